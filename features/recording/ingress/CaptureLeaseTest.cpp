/*
 * Drives the lease with literal times, so no clock is read and boundaries are hit to the
 * nanosecond. The two tables spoil one value per row, in the constructor's arguments or in a reply
 * to accept(), so a failing row points at one check. After refused replies the lease is read back
 * to show that nothing moved. The last test takes one heartbeat through request() and accept(),
 * then repeats its reply.
 */
#include <gtest/gtest.h>

#include <limits>

#include "features/recording/ingress/AudioTesting.h"
#include "features/recording/ingress/CaptureLease.h"

namespace norvale {
namespace {

using testing::failureOf;
using testing::uuidForTesting;
using Kind = AudioCaptureFailure::Kind;

constexpr std::uint64_t kSecond = 1'000'000'000;
// Equal to CaptureLease::termNS but kept apart from it, so the deadlines expected below do not
// follow a change there.
constexpr std::uint64_t kTerm = 60 * kSecond;
constexpr std::uint64_t kSent = 100 * kSecond;

// With a send time of 100 s the term ends at 160 s, and a reply at exactly 160 s is already late.
// In the last row sent + kTerm is exactly 2^64 − 1: it still fits, yet it is refused as a
// deadline.
TEST(CaptureLease, GrantIsAcceptedOnlyWhileItsTermRuns) {
  const struct {
    const char* name;
    std::int64_t version;
    std::int64_t sequence;
    std::uint64_t sent;
    std::uint64_t received;
    bool accepted;
  } cases[] = {
      {"received just before the term ends", 1, 0, kSent, kSent + kTerm - 1, true},
      {"received as the term ends", 1, 0, kSent, kSent + kTerm, false},
      {"received at once", 3, 9, kSent, kSent, true},
      {"received before it was sent", 1, 0, kSent, kSent - 1, false},
      {"version 0", 0, 0, kSent, kSent, false},
      {"negative sequence", 1, -1, kSent, kSent, false},
      {"send time too late for a deadline", 1, 0, std::numeric_limits<std::uint64_t>::max() - kTerm,
       std::numeric_limits<std::uint64_t>::max() - kTerm, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // CaptureLease has no default constructor; emplace lets the constructor throw inside failureOf
    // and leaves the optional empty when it does.
    std::optional<CaptureLease> lease;
    const auto failure =
        failureOf([&] { lease.emplace(c.version, c.sequence, c.sent, c.received); });
    if (!c.accepted) {
      EXPECT_EQ(failure, Kind::leaseExpired);
      continue;
    }
    ASSERT_TRUE(lease);
    EXPECT_EQ(lease->deadlineNS(), c.sent + kTerm);
    EXPECT_EQ(lease->version(), c.version);
    EXPECT_EQ(lease->heartbeatSequence(), c.sequence);
    EXPECT_FALSE(lease->pending());
  }
}

TEST(CaptureLease, OneHeartbeatInFlightBeforeTheDeadline) {
  CaptureLease lease(1, 4, kSent, kSent + kSecond);
  EXPECT_EQ(failureOf([&] { lease.request(uuidForTesting(1), kSent + kTerm); }),
            Kind::invalidState);
  EXPECT_EQ(lease.request(uuidForTesting(1), kSent + 10 * kSecond), 5);
  EXPECT_EQ(lease.heartbeatSequence(), 4);  // changes only when the reply is accepted
  EXPECT_EQ(failureOf([&] { lease.request(uuidForTesting(2), kSent + 11 * kSecond); }),
            Kind::invalidState);
  // Abandoning does not use up the number: heartbeatSequence is still 4, so the next request sends
  // 5 again.
  lease.abandonRequest();
  EXPECT_EQ(lease.request(uuidForTesting(2), kSent + 11 * kSecond), 5);

  // The time is well inside the lease and nothing is pending, so the sequence limit is the only
  // ground for refusal.
  CaptureLease exhausted(1, CaptureLease::maximumSafeInteger, kSent, kSent);
  EXPECT_EQ(failureOf([&] { exhausted.request(uuidForTesting(1), kSent); }), Kind::invalidState);
}

TEST(CaptureLease, UnacceptableRepliesLeaveTheHeartbeatPending) {
  const std::uint64_t sent = kSent + 10 * kSecond;
  const struct {
    const char* name;
    unsigned id;
    std::int64_t sequence;
    std::int64_t version;
    std::uint64_t received;
  } cases[] = {
      {"same version", 1, 5, 2, sent + 1},
      {"older version", 1, 5, 1, sent + 1},
      {"other sequence", 1, 6, 3, sent + 1},
      {"other request id", 9, 5, 3, sent + 1},
      {"version 2^53", 1, 5, CaptureLease::maximumSafeInteger + 1, sent + 1},
      {"arrived at the old deadline", 1, 5, 3, kSent + kTerm},
      {"arrived before it was sent", 1, 5, 3, sent - 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The lease starts at version 2 and sequence 4, so an acceptable reply carries sequence 5 and
    // a version of at least 3.
    CaptureLease lease(2, 4, kSent, kSent);
    lease.request(uuidForTesting(1), sent);
    EXPECT_EQ(
        failureOf([&] { lease.accept(uuidForTesting(c.id), c.sequence, c.version, c.received); }),
        Kind::leaseExpired);
    ASSERT_TRUE(lease.pending());
    EXPECT_EQ(lease.pending()->sequence, 5);
    EXPECT_EQ(lease.version(), 2);
    EXPECT_EQ(lease.deadlineNS(), kSent + kTerm);
  }
}

TEST(CaptureLease, AcceptedReplyExtendsFromTheSendTimeNotTheArrival) {
  CaptureLease lease(2, 4, kSent, kSent);
  const std::uint64_t sent = kSent + 10 * kSecond;
  lease.request(uuidForTesting(1), sent);
  // Sent at 110 s and received 1 ns before the old deadline of 160 s: the new deadline is 170 s,
  // not nearly 220 s.
  lease.accept(uuidForTesting(1), 5, CaptureLease::maximumSafeInteger, kSent + kTerm - 1);
  EXPECT_EQ(lease.deadlineNS(), sent + kTerm);
  EXPECT_EQ(lease.version(), CaptureLease::maximumSafeInteger);
  EXPECT_EQ(lease.heartbeatSequence(), 5);
  EXPECT_FALSE(lease.pending());
  EXPECT_EQ(failureOf([&] { lease.accept(uuidForTesting(1), 5, 3, sent); }), Kind::leaseExpired);
}

}  // namespace
}  // namespace norvale
