/*
 * Checks when an offered selection still leads back to its editor, and which draft may withdraw
 * it. The first test runs a table of cases through one cycle: ask before anything is issued, issue
 * at sequence 4, ask again, withdraw and ask once more. The second follows a single issued
 * selection through withdrawals by a foreign draft and then by its own.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "base/crypto/UUID.h"
#include "features/drafts/rules/IssuedDraftSelection.h"

namespace norvale {
namespace {

struct Chosen {
  std::string id;
  std::int64_t version = 0;
  // stillOffered compares selections with this, so the same id at version 8 does not match an
  // offer of version 7.
  bool operator==(const Chosen&) const = default;
};

// Has just what stillOffered and the test's callbacks read: a record with its draft sequence, and
// a flag for whether the item is still offered.
struct Editor {
  struct Record {
    std::int64_t draftSeq = 4;
  };
  const Record& record() const { return record_; }
  Record record_;
  bool offers = true;
};

// A selection holds only as offered: the same item and version, from an
// editor that is still there, still offers it and has not moved on.
TEST(IssuedDraftSelectionTest, ASelectionHoldsOnlyWhileItsDraftIsWhereItWasOffered) {
  const crypto::UUID draft = crypto::UUID::random();
  const Chosen offered{"0b8c3c4e-6f47-4a3e-9a51-3d1f0c2b7e10", 7};
  struct Case {
    const char* name;
    Chosen asked;
    bool editorThere;
    bool offers;
    std::int64_t sequenceNow;
    bool holds;
  };
  // Each row after the first changes one condition, so a failure points at the check that missed
  // it.
  const Case cases[] = {
      {"as offered", offered, true, true, 4, true},
      {"another version", Chosen{offered.id, 8}, true, true, 4, false},
      {"another item", Chosen{"6a0e1f52-2b7d-4c39-8f0a-5e4d3c2b1a09", 7}, true, true, 4, false},
      {"editor gone", offered, false, true, 4, false},
      {"no longer offered", offered, true, false, 4, false},
      {"edited since", offered, true, true, 5, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Editor editor;
    editor.offers = c.offers;
    // Set before the offer, which is issued at 4 regardless; a row with 5 therefore looks like a
    // draft edited since.
    editor.record_.draftSeq = c.sequenceNow;
    IssuedDraftSelection<Chosen> issued;
    const auto find = [&](const crypto::UUID& id) -> Editor* {
      return c.editorThere && id == draft ? &editor : nullptr;
    };
    const auto offers = [](const Editor& e) { return e.offers; };
    EXPECT_EQ(issued.stillOffered(c.asked, find, offers), nullptr) << "nothing offered yet";
    issued.issue(offered, draft, 4);
    EXPECT_EQ(issued.stillOffered(c.asked, find, offers), c.holds ? &editor : nullptr);
    issued.withdraw();
    EXPECT_EQ(issued.stillOffered(c.asked, find, offers), nullptr) << "withdrawn";
  }
}

TEST(IssuedDraftSelectionTest, OnlyItsOwnDraftWithdrawsIt) {
  const crypto::UUID draft = crypto::UUID::random();
  IssuedDraftSelection<Chosen> issued;
  EXPECT_FALSE(issued.from(draft));
  issued.issue(Chosen{"a", 1}, draft, 2);
  issued.withdrawFrom(crypto::UUID::random());
  // Stops the test here if the selection is gone, because draft() and selection() dereference the
  // optional unchecked.
  ASSERT_TRUE(issued.issued());
  EXPECT_TRUE(issued.from(draft));
  EXPECT_EQ(issued.draft(), draft);
  // The extra parentheses keep the comma inside the braces from splitting the macro's arguments.
  EXPECT_EQ(issued.selection(), (Chosen{"a", 1}));
  issued.withdrawFrom(draft);
  EXPECT_FALSE(issued.issued());
  EXPECT_FALSE(issued.from(draft));
}

}  // namespace
}  // namespace norvale
