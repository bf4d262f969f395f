/*
 * Exercises the buffer by passing times in by hand, so a lease or a frame's age runs out without
 * waiting. Refusals are read through failureOf, which gives the failure kind, or nullopt when the
 * call succeeds. Byte limits are mostly small multiples of the default frame, so one or two frames
 * fill a buffer. Because an expired or refused call can end the acquisition, the order of the
 * calls within a test matters. One test near the end uses a real second thread, and the last one
 * watches the observer.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "features/recording/ingress/AudioTesting.h"
#include "features/recording/ingress/CaptureRAMBuffer.h"

namespace norvale {
namespace {

using testing::failureOf;
using testing::uuidForTesting;
using Kind = AudioCaptureFailure::Kind;

constexpr std::uint64_t kBufferSecond = 1'000'000'000;
constexpr std::uint64_t kNow = 1'000 * kBufferSecond;
// On this scale now is 1,000 s and the lease ends at 1,030 s.
constexpr std::uint64_t kDeadline = kNow + 30 * kBufferSecond;

const crypto::UUID kEpoch = uuidForTesting(100);
const crypto::UUID kOtherEpoch = uuidForTesting(200);

// The default of 4,800 bytes fills a buffer limited to 4,800 exactly. A monoStart of 0 passes
// until a readmission raises the minimum media start.
NativeAudioFrame frame(unsigned id, std::size_t bytes = 4'800, std::uint64_t monoStart = 0,
                       const crypto::UUID& epoch = kEpoch) {
  return NativeAudioFrame(uuidForTesting(id), epoch, AudioSource::microphone, uuidForTesting(1), 0,
                          monoStart, PCMBytes(std::vector<std::uint8_t>(bytes, 1)), false);
}

TEST(CaptureRAMBuffer, BeginAcceptsDeadlinesWithinTheNextMinuteOnly) {
  const struct {
    const char* name;
    std::uint64_t deadline;
    bool accepted;
  } cases[] = {
      {"deadline now", kNow, false},
      {"deadline in the past", kNow - 1, false},
      {"one nanosecond ahead", kNow + 1, true},
      {"exactly 60 s ahead", kNow + 60 * kBufferSecond, true},
      {"60 s and 1 ns ahead", kNow + 60 * kBufferSecond + 1, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A new buffer for each row: an accepted begin leaves an acquisition running, and the next
    // begin would be refused whatever its deadline.
    CaptureRAMBuffer buffer(4'800);
    const auto failure = failureOf([&] { buffer.begin(kEpoch, c.deadline, kNow); });
    EXPECT_EQ(failure, c.accepted ? std::nullopt : std::optional(Kind::invalidState));
  }

  CaptureRAMBuffer buffer(4'800);
  buffer.begin(kEpoch, kDeadline, kNow);
  // The deadline is acceptable, so the refusal comes from the acquisition already running; the
  // check after it shows that one undisturbed.
  EXPECT_EQ(failureOf([&] { buffer.begin(kOtherEpoch, kDeadline, kNow); }), Kind::invalidState);
  EXPECT_NO_THROW(buffer.check(kEpoch, kNow));
}

TEST(CaptureRAMBuffer, CallsForAnotherAcquisitionReportWhyTheirsEnded) {
  CaptureRAMBuffer buffer(4'800);
  // Nothing has run yet and no failure is recorded, hence staleEpoch.
  EXPECT_EQ(failureOf([&] { buffer.peek(kEpoch, kNow); }), Kind::staleEpoch);
  buffer.begin(kEpoch, kDeadline, kNow);
  buffer.enqueue(frame(1), kNow);
  EXPECT_EQ(failureOf([&] { buffer.peek(kOtherEpoch, kNow); }), Kind::staleEpoch);
  EXPECT_EQ(buffer.queuedCount(), 1);  // the running acquisition is not disturbed

  buffer.stop(kOtherEpoch, Kind::interrupted);
  EXPECT_EQ(buffer.queuedCount(), 1);
  buffer.stop(kEpoch, Kind::interrupted);
  EXPECT_EQ(buffer.queuedCount(), 0);
  EXPECT_EQ(buffer.queuedBytes(), 0);
  EXPECT_EQ(failureOf([&] { buffer.peek(kEpoch, kNow); }), Kind::interrupted);
  EXPECT_EQ(failureOf([&] { buffer.enqueue(frame(2), kNow); }), Kind::interrupted);

  // The next acquisition clears the recorded failure.
  buffer.begin(kOtherEpoch, kDeadline, kNow);
  // kEpoch ended as interrupted, but that reason went with the new begin, so its calls now see
  // only a foreign epoch.
  EXPECT_EQ(failureOf([&] { buffer.peek(kEpoch, kNow); }), Kind::staleEpoch);
}

TEST(CaptureRAMBuffer, ByteLimitEndsTheAcquisition) {
  CaptureRAMBuffer buffer(4'800);
  buffer.begin(kEpoch, kDeadline, kNow);
  buffer.enqueue(frame(1), kNow);
  EXPECT_EQ(buffer.queuedBytes(), 4'800);
  // No room is left, so even 2 bytes end the acquisition, and the frame already queued is lost
  // with it.
  EXPECT_EQ(failureOf([&] { buffer.enqueue(frame(2, 2), kNow); }), Kind::ramLimit);
  EXPECT_EQ(buffer.queuedCount(), 0);
  EXPECT_EQ(failureOf([&] { buffer.peek(kEpoch, kNow); }), Kind::ramLimit);
}

TEST(CaptureRAMBuffer, FramesMayWaitJustUnderAMinute) {
  CaptureRAMBuffer buffer(4'800);
  const std::uint64_t deadline = kNow + 60 * kBufferSecond;
  buffer.begin(kEpoch, deadline, kNow);
  buffer.enqueue(frame(1), kNow);
  // Moves the deadline to 119 s after kNow. Without this the lease would end at 60 s, the same
  // moment as the frame's age limit, and the expected failure would be leaseExpired instead of
  // ramLimit.
  buffer.renew(kEpoch, kNow + 59 * kBufferSecond + 60 * kBufferSecond, kNow + 59 * kBufferSecond);
  EXPECT_NO_THROW(buffer.check(kEpoch, kNow + 60 * kBufferSecond - 1));
  EXPECT_EQ(failureOf([&] { buffer.check(kEpoch, kNow + 60 * kBufferSecond); }), Kind::ramLimit);
  EXPECT_EQ(buffer.queuedCount(), 0);
}

TEST(CaptureRAMBuffer, FrameQueuedAfterTheCallersClockReadingIsNotAnError) {
  // The main thread reads the clock, then a capture thread reads a later time
  // and takes the lock first. That frame has not aged; it is no reason to end
  // the acquisition.
  CaptureRAMBuffer buffer(9'600);
  buffer.begin(kEpoch, kDeadline, kNow);
  // Queued 5 ns after the time used in the check below. Subtracting the two unsigned values
  // directly would wrap to an enormous age and end the acquisition.
  buffer.enqueue(frame(1), kNow + 5);
  EXPECT_NO_THROW(buffer.check(kEpoch, kNow));
  const auto peeked = buffer.peek(kEpoch, kNow);
  ASSERT_TRUE(peeked);
  EXPECT_EQ(peeked->id(), uuidForTesting(1));
}

TEST(CaptureRAMBuffer, LeaseExpiryEndsALeasedAcquisition) {
  CaptureRAMBuffer buffer(9'600);
  buffer.begin(kEpoch, kDeadline, kNow);
  buffer.enqueue(frame(1), kNow);
  EXPECT_EQ(buffer.remainingLeaseNS(kEpoch, kDeadline - 7), 7u);
  EXPECT_EQ(failureOf([&] { buffer.peek(kEpoch, kDeadline); }), Kind::leaseExpired);
  EXPECT_EQ(buffer.queuedCount(), 0);
  // The time passed is before the deadline again, yet the call fails: expiry is recorded when
  // first noticed and not worked out anew.
  EXPECT_EQ(failureOf([&] { buffer.check(kEpoch, kNow); }), Kind::leaseExpired);
}

TEST(CaptureRAMBuffer, ArmedAcquisitionTurnsLocalOnlyAtTheDeadlineAndIsReadmitted) {
  CaptureRAMBuffer buffer(9'600);
  buffer.begin(kEpoch, kDeadline, kNow);
  EXPECT_EQ(failureOf([&] {
              buffer.armLocalOnlyOnLeaseExpiration(kEpoch, AudioRetentionPolicy::retain, kNow);
            }),
            Kind::invalidState);
  buffer.armLocalOnlyOnLeaseExpiration(kEpoch, AudioRetentionPolicy::discard, kNow);
  buffer.enqueue(frame(1), kNow);
  EXPECT_FALSE(buffer.isAcquiringLocallyOnly(kEpoch, kNow));

  // At the deadline: the queue empties, frames are dropped without error and
  // everything that would send audio reports the lapsed lease.
  EXPECT_NO_THROW(buffer.enqueue(frame(2), kDeadline));
  // Frame 1 went when this enqueue noticed the deadline, frame 2 was dropped on arrival.
  EXPECT_EQ(buffer.queuedCount(), 0);
  EXPECT_TRUE(buffer.isAcquiringLocallyOnly(kEpoch, kDeadline));
  EXPECT_NO_THROW(buffer.checkAcquisition(kEpoch, kDeadline + kBufferSecond));
  // The lease state is examined before the other arguments matter: acknowledge names a frame that
  // is gone but reports leaseExpired, not invalidReceipt.
  for (const auto& [name, action] : std::vector<std::pair<const char*, std::function<void()>>>{
           {"check", [&] { buffer.check(kEpoch, kDeadline); }},
           {"peek", [&] { buffer.peek(kEpoch, kDeadline); }},
           {"peekBatch", [&] { buffer.peekBatch(kEpoch, kDeadline, 1, 0); }},
           {"acknowledge", [&] { buffer.acknowledge(uuidForTesting(1), kEpoch, kDeadline); }},
           {"remainingLeaseNS", [&] { buffer.remainingLeaseNS(kEpoch, kDeadline); }},
           {"renew", [&] { buffer.renew(kEpoch, kDeadline + kBufferSecond, kDeadline); }},
           {"arm again",
            [&] {
              buffer.armLocalOnlyOnLeaseExpiration(kEpoch, AudioRetentionPolicy::discard,
                                                   kDeadline);
            }},
       }) {
    SCOPED_TRACE(name);
    EXPECT_EQ(failureOf(action), Kind::leaseExpired);
  }
  // None of the refusals above ended the local-only acquisition.
  EXPECT_TRUE(buffer.isAcquiringLocallyOnly(kEpoch, kDeadline));

  // Re-admission: a deadline within the next minute and a media start that
  // does not move backwards.
  const std::uint64_t now = kDeadline + 10 * kBufferSecond;
  // Far below now, which is 1,040 s, and still valid: a media start is compared with frames'
  // monoStartNS and the previous minimum, not with the lease clock.
  const std::uint64_t mediaStart = 500 * kBufferSecond;
  EXPECT_EQ(failureOf([&] { buffer.readmitAfterLocalOnly(kEpoch, now, mediaStart, now); }),
            Kind::invalidState);
  EXPECT_EQ(failureOf([&] {
              buffer.readmitAfterLocalOnly(kEpoch, now + 61 * kBufferSecond, mediaStart, now);
            }),
            Kind::invalidState);
  buffer.readmitAfterLocalOnly(kEpoch, now + 30 * kBufferSecond, mediaStart, now);
  EXPECT_FALSE(buffer.isAcquiringLocallyOnly(kEpoch, now));
  // One nanosecond before the minimum media start: dropped without an error, while the next frame,
  // starting exactly on it, is queued.
  buffer.enqueue(frame(3, 4'800, mediaStart - 1), now);
  EXPECT_EQ(buffer.queuedCount(), 0);
  buffer.enqueue(frame(4, 4'800, mediaStart), now);
  EXPECT_EQ(buffer.queuedCount(), 1);
  EXPECT_EQ(failureOf([&] {
              buffer.readmitAfterLocalOnly(kEpoch, now + 30 * kBufferSecond, mediaStart, now);
            }),
            Kind::invalidState);  // not local-only any more

  // Still armed: the next deadline turns it local-only again.
  EXPECT_TRUE(buffer.isAcquiringLocallyOnly(kEpoch, now + 30 * kBufferSecond));
  // The lease lapsed at now + 30 s, so the buffer is local-only, and the proposed deadline is 9 s
  // ahead. That leaves the earlier media start as the only ground for refusal.
  EXPECT_EQ(failureOf([&] {
              buffer.readmitAfterLocalOnly(kEpoch, now + 40 * kBufferSecond, mediaStart - 1,
                                           now + 31 * kBufferSecond);
            }),
            Kind::invalidState);  // media start moved backwards
}

TEST(CaptureRAMBuffer, AcknowledgementsFollowQueueOrder) {
  CaptureRAMBuffer buffer(16'000);
  buffer.begin(kEpoch, kDeadline, kNow);
  // Acknowledging on an empty queue is a bad receipt, not a failure of the acquisition, which goes
  // on.
  EXPECT_EQ(failureOf([&] { buffer.acknowledge(uuidForTesting(1), kEpoch, kNow); }),
            Kind::invalidReceipt);
  buffer.enqueue(frame(1, 100), kNow);
  buffer.enqueue(frame(2, 200), kNow);
  EXPECT_EQ(failureOf([&] { buffer.acknowledge(uuidForTesting(2), kEpoch, kNow); }),
            Kind::invalidReceipt);
  EXPECT_EQ(buffer.queuedCount(), 2);
  buffer.acknowledge(uuidForTesting(1), kEpoch, kNow);
  // The queue held 100 + 200 bytes; removing the first frame leaves 200.
  EXPECT_EQ(buffer.queuedBytes(), 200);
  EXPECT_EQ(buffer.peek(kEpoch, kNow)->id(), uuidForTesting(2));
}

TEST(CaptureRAMBuffer, PeekBatchBoundsAndWindows) {
  CaptureRAMBuffer buffer(4'800);
  buffer.begin(kEpoch, kDeadline, kNow);
  for (unsigned id = 1; id <= 5; ++id) buffer.enqueue(frame(id, 2), kNow);
  // The batch size must lie in 1...200 and the offset must not be negative; each pair breaks one
  // of these bounds.
  for (const auto& [maximum, offset] :
       std::vector<std::pair<std::int64_t, std::int64_t>>{{0, 0}, {201, 0}, {1, -1}})
    EXPECT_EQ(failureOf([&] { buffer.peekBatch(kEpoch, kNow, maximum, offset); }),
              Kind::invalidState);
  EXPECT_TRUE(buffer.peekBatch(kEpoch, kNow, 3, 5).empty());
  // Ids start at 1 and offsets at 0, so skipping 3 of the 5 frames begins with frame 4, and only
  // two remain for a batch of 3.
  const auto batch = buffer.peekBatch(kEpoch, kNow, 3, 3);
  ASSERT_EQ(batch.size(), 2u);
  EXPECT_EQ(batch[0].id(), uuidForTesting(4));
  EXPECT_EQ(batch[1].id(), uuidForTesting(5));
  EXPECT_EQ(buffer.peekBatch(kEpoch, kNow, 200, 0).size(), 5u);
  EXPECT_EQ(buffer.queuedCount(), 5);
}

TEST(CaptureRAMBuffer, RenewalMovesTheDeadlineForwardOnly) {
  CaptureRAMBuffer buffer(4'800);
  buffer.begin(kEpoch, kDeadline, kNow);
  const std::uint64_t now = kNow + 10 * kBufferSecond;
  // With now at 1,010 s these are a deadline already reached, one 1 ns earlier than the current
  // 1,030 s, and one 1 ns beyond the 60 s allowed ahead.
  for (const std::uint64_t refused : {now, kDeadline - 1, now + 60 * kBufferSecond + 1})
    EXPECT_EQ(failureOf([&] { buffer.renew(kEpoch, refused, now); }), Kind::invalidState);
  buffer.renew(kEpoch, now + 60 * kBufferSecond, now);
  EXPECT_EQ(buffer.remainingLeaseNS(kEpoch, now), 60 * kBufferSecond);
}

TEST(CaptureRAMBuffer, RingKeepsOrderWhileWrappingAndGrowing) {
  // Interleave enqueues and acknowledgements so the ring wraps several times
  // and grows while wrapped; the order must survive every step.
  CaptureRAMBuffer buffer(CaptureRAMBuffer::maximumBytes);
  buffer.begin(kEpoch, kDeadline, kNow);
  unsigned nextIn = 1;
  unsigned nextOut = 1;
  // Round r adds 7 + r frames and removes 5. The ring first fills its 64 slots in round 9, after
  // 45 removals, so it grows with head_ at slot 45 and its entries wrapped.
  for (int round = 0; round < 40; ++round) {
    for (int i = 0; i < 7 + round; ++i) buffer.enqueue(frame(nextIn++, 2), kNow);
    for (int i = 0; i < 5; ++i) {
      ASSERT_EQ(buffer.peek(kEpoch, kNow)->id(), uuidForTesting(nextOut));
      buffer.acknowledge(uuidForTesting(nextOut++), kEpoch, kNow);
    }
  }
  // 1,060 frames went in and 200 came out, so 860 remain and the loop below needs five batches.
  ASSERT_GT(buffer.queuedCount(), 200);
  for (std::int64_t offset = 0; offset < buffer.queuedCount(); offset += 200) {
    for (const auto& queued : buffer.peekBatch(kEpoch, kNow, 200, offset))
      ASSERT_EQ(queued.id(), uuidForTesting(nextOut++));
  }
  EXPECT_EQ(nextOut, nextIn);
}

// The 2,000 frames of 480 bytes come to 960,000 bytes, far below the limit, so a slow drain cannot
// end the acquisition.
TEST(CaptureRAMBuffer, CaptureThreadAndDrainShareTheBuffer) {
  CaptureRAMBuffer buffer(CaptureRAMBuffer::maximumBytes);
  buffer.begin(kEpoch, kDeadline, kNow);
  constexpr unsigned kFrames = 2'000;
  std::vector<NativeAudioFrame> frames;
  for (unsigned id = 1; id <= kFrames; ++id) frames.push_back(frame(id, 480));
  std::thread producer([&] {
    for (const auto& f : frames) buffer.enqueue(f, kNow);
  });
  unsigned acknowledged = 0;
  while (acknowledged < kFrames) {
    const auto oldest = buffer.peek(kEpoch, kNow);
    if (!oldest) {
      std::this_thread::yield();
      continue;
    }
    ASSERT_EQ(oldest->id(), uuidForTesting(acknowledged + 1));
    // Only this thread removes frames, so the one just peeked is still the oldest however many the
    // producer adds in between.
    buffer.acknowledge(oldest->id(), kEpoch, kNow);
    ++acknowledged;
  }
  producer.join();
  EXPECT_EQ(buffer.queuedCount(), 0);
  EXPECT_EQ(buffer.queuedBytes(), 0);
}

// The consumer's wake: told after each enqueue, taken or refused, and each
// stop of the current acquisition, with the lock released (the observer may
// read the buffer) and what it is told about already visible.
TEST(CaptureRAMBuffer, ItsObserverHearsEveryChangeAfterTheLockIsReleased) {
  CaptureRAMBuffer buffer(9'600);
  std::vector<std::int64_t> seen;
  // queuedCount() takes the buffer's mutex, so this observer could not return if it were called
  // with the lock held.
  buffer.setOnChange([&] { seen.push_back(buffer.queuedCount()); });
  buffer.begin(kEpoch, kDeadline, kNow);
  EXPECT_TRUE(seen.empty()) << "a begin is no change for the consumer";

  buffer.enqueue(frame(1), kNow);
  buffer.enqueue(frame(2), kNow);
  EXPECT_EQ(seen, (std::vector<std::int64_t>{1, 2}));
  // Two default frames fill the 9,600 bytes; the third is refused and empties the queue.
  EXPECT_EQ(failureOf([&] { buffer.enqueue(frame(3), kNow); }), Kind::ramLimit);
  EXPECT_EQ(seen.size(), 3u) << "a refused frame ends the acquisition: the consumer must hear";

  CaptureRAMBuffer stopped(4'800);
  int stops = 0;
  stopped.setOnChange([&] { ++stops; });
  stopped.begin(kEpoch, kDeadline, kNow);
  stopped.stop(kOtherEpoch, Kind::interrupted);
  EXPECT_EQ(stops, 0);
  stopped.stop(kEpoch, Kind::interrupted);
  EXPECT_EQ(stops, 1);

  stopped.setOnChange({});
  stopped.begin(kOtherEpoch, kDeadline, kNow);
  // The frame must carry kOtherEpoch, the epoch now running. It is queued, but stops stays at 1
  // because the empty function removed the observer.
  stopped.enqueue(frame(4, 4'800, 0, kOtherEpoch), kNow);
  EXPECT_EQ(stops, 1);
}

}  // namespace
}  // namespace norvale
