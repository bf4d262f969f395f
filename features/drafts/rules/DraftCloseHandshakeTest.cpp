/*
 * Drives the close handshake through its public calls, with no editor behind it. Each test builds
 * its own handshake, starts a request, grants a ticket made for that request's id, and then asks
 * holds with the editor's state passed in as plain numbers. Together they cover a ticket going out
 * of date, a request being replaced, an abandoned close being given up, and what cancel returns.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "base/crypto/UUID.h"
#include "features/drafts/rules/DraftCloseHandshake.h"

namespace norvale {
namespace draft_close_handshake_test {

DraftCloseTicket ticketFor(const crypto::UUID& request) {
  // Sequence 4 and composition 2 are the values the holds calls below pass for an editor that has
  // not moved.
  return DraftCloseTicket{request, crypto::UUID::random(), crypto::UUID::random(), 4, 2};
}

TEST(DraftCloseHandshake, AStoredTicketHoldsOnlyWhileNothingHasMoved) {
  DraftCloseHandshake close;
  const crypto::UUID request = close.start();
  const DraftCloseTicket ticket = ticketFor(request);
  close.grant(ticket);

  struct Case {
    const char* what;
    std::int64_t sequence;
    std::int64_t composition;
    bool durable;
    bool holds;
  };
  // Each row after the first changes one argument, so a failure points to the single condition in
  // holds that let it through.
  const std::vector<Case> cases = {
      {"as granted", 4, 2, true, true},
      {"a later edit", 5, 2, true, false},
      {"a later composition", 4, 3, true, false},
      {"the draft not stored", 4, 2, false, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(close.holds(ticket, c.sequence, c.composition, c.durable), c.holds) << c.what;
  }

  DraftCloseTicket forged = ticket;
  // Only the draft differs, so the id, sequence and composition still match and the comparison of
  // the whole ticket must refuse it.
  forged.draft = crypto::UUID::random();
  EXPECT_FALSE(close.holds(forged, 4, 2, true)) << "a ticket it did not grant";
}

TEST(DraftCloseHandshake, ANewRequestDropsTheTicketOfTheLastOne) {
  DraftCloseHandshake close;
  const DraftCloseTicket first = ticketFor(close.start());
  close.grant(first);
  // The first id survives in the ticket, which copied it before this call replaced the request.
  const crypto::UUID second = close.start();

  EXPECT_FALSE(second == first.id);
  EXPECT_FALSE(close.ticket().has_value());
  EXPECT_FALSE(close.holds(first, 4, 2, true));
  EXPECT_TRUE(close.answers(second));
  EXPECT_FALSE(close.answers(first.id));
}

// Closing without storing is the person's choice for one request: giving
// the close up must not leave it standing for the next, or a later close
// would leave unsaved edits behind without asking.
TEST(DraftCloseHandshake, AnAbandonedCloseHoldsUnstoredUntilItIsGivenUp) {
  DraftCloseHandshake close;
  const DraftCloseTicket abandoned = ticketFor(close.start());
  close.grant(abandoned, true);
  EXPECT_TRUE(close.abandoned());
  EXPECT_TRUE(close.holds(abandoned, 4, 2, false));
  EXPECT_FALSE(close.holds(abandoned, 5, 2, false)) << "an edit after the choice";

  EXPECT_TRUE(close.cancel());
  EXPECT_FALSE(close.abandoned());
  EXPECT_FALSE(close.request().has_value());
  EXPECT_FALSE(close.holds(abandoned, 4, 2, false));

  const DraftCloseTicket next = ticketFor(close.start());
  close.grant(next);
  // Granted without the abandoned flag, so this would pass only if the earlier choice had outlived
  // cancel.
  EXPECT_FALSE(close.holds(next, 4, 2, false));
  EXPECT_TRUE(close.holds(next, 4, 2, true));
}

TEST(DraftCloseHandshake, CancelSaysWhetherARequestWasPending) {
  DraftCloseHandshake close;
  EXPECT_FALSE(close.cancel());
  close.start();
  EXPECT_TRUE(close.cancel());
  EXPECT_FALSE(close.cancel());
}

}  // namespace draft_close_handshake_test
}  // namespace norvale
