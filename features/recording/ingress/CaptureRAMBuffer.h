#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "base/crypto/UUID.h"
#include "features/recording/ingress/AudioRetentionPolicy.h"
#include "features/recording/ingress/NativeAudioFrame.h"
#include "platform/audio/AudioCaptureFailure.h"

namespace norvale {

// The bounded queue of captured frames between capture and the service. It
// owns the queued frames of one acquisition (named by its epoch) and enforces
// the capture lease: once the lease deadline passes, a frame has waited 60 s,
// or the byte limit would be exceeded, the acquisition ends and every later
// call for it reports why. For discarded-audio meetings it can outlive the
// lease as a local-only acquisition (frames dropped on arrival) until the
// service re-admits the session.
//
// Threads: shared by the capture side (enqueue, the checks) and the main
// thread (everything else). One mutex guards all state; every public method
// holds it for its whole duration and never calls out while holding it. Times
// are the lease clock's (CaptureLifetimeClock) and come from the caller; a
// frame's own monoStartNS is compared only with the minimum media start.
//
// Cost: the queue is a ring of slots that grows by doubling and never shrinks,
// so once it has reached its working size, enqueue and acknowledge allocate
// nothing; frames share their PCM, so peek copies no audio. Not real-time safe
// in the strict sense (it locks, and may grow the ring); it is meant for the
// ingress's conversion queue and the main thread.
class CaptureRAMBuffer {
 public:
  enum class Admission { leased, keepAcquisitionOnExpiry, localOnly };

  static constexpr std::int64_t maximumBytes = 16'777'216;
  static constexpr std::uint64_t maximumAgeNS = 60'000'000'000;
  static constexpr std::uint64_t maximumLeaseAheadNS = 60'000'000'000;
  static constexpr std::int64_t maximumBatch = 200;

  // byteLimit must lie in 1...maximumBytes (checked with VERIFY: a caller bug).
  explicit CaptureRAMBuffer(std::int64_t byteLimit);

  CaptureRAMBuffer(const CaptureRAMBuffer&) = delete;
  CaptureRAMBuffer& operator=(const CaptureRAMBuffer&) = delete;

  // Starts an acquisition. invalidState while one runs or unless
  // now < deadline ≤ now + 60 s.
  void begin(const crypto::UUID& epoch, std::uint64_t leaseDeadlineNS, std::uint64_t nowNS);
  // Whether enqueue() tells the observer at once, or leaves that to the
  // caller's tellChange() once it queued a batch (one wake of the consumer
  // for the frames of both sources that one conversion pass completed).
  enum class Notice { now, deferred };

  // Queues a frame of the acquisition its epoch names. Dropped silently while
  // local-only or when it starts before the minimum media start; ramLimit (and
  // the acquisition ends) when it does not fit the byte limit.
  void enqueue(const NativeAudioFrame& frame, std::uint64_t nowNS, Notice notice = Notice::now);
  std::optional<NativeAudioFrame> peek(const crypto::UUID& epoch, std::uint64_t nowNS);
  // Up to `maximum` (1...200) frames after skipping `offset` (≥ 0), oldest first.
  std::vector<NativeAudioFrame> peekBatch(const crypto::UUID& epoch, std::uint64_t nowNS,
                                          std::int64_t maximum, std::int64_t offset);
  // Removes the oldest frame, which must carry frameID (else invalidReceipt;
  // the acquisition goes on).
  void acknowledge(const crypto::UUID& frameID, const crypto::UUID& epoch, std::uint64_t nowNS);
  // Validation only; check also refuses a local-only acquisition (leaseExpired).
  void check(const crypto::UUID& epoch, std::uint64_t nowNS);
  void checkAcquisition(const crypto::UUID& epoch, std::uint64_t nowNS);
  std::uint64_t remainingLeaseNS(const crypto::UUID& epoch, std::uint64_t nowNS);
  // Moves the deadline after a heartbeat: now < d, d ≥ current deadline,
  // d − now ≤ 60 s, else invalidState.
  void renew(const crypto::UUID& epoch, std::uint64_t deadlineNS, std::uint64_t nowNS);
  // Only for discarded audio (else invalidState): keep acquiring locally once
  // the lease passes.
  void armLocalOnlyOnLeaseExpiration(const crypto::UUID& epoch, AudioRetentionPolicy policy,
                                     std::uint64_t nowNS);
  bool isAcquiringLocallyOnly(const crypto::UUID& epoch, std::uint64_t nowNS);
  void readmitAfterLocalOnly(const crypto::UUID& epoch, std::uint64_t leaseDeadlineNS,
                             std::uint64_t minimumMediaStartNS, std::uint64_t nowNS);
  // Ends the acquisition with `reason` when it is the current one; never fails.
  void stop(const crypto::UUID& epoch, AudioCaptureFailure::Kind reason) noexcept;
  // Told after every enqueue (a frame queued or refused) and every stop, on
  // the calling thread and outside the lock, so that a consumer can wait for
  // frames instead of polling. It must be quick and safe on any thread; an
  // empty function removes it.
  void setOnChange(std::function<void()> observer);
  // Tells the observer of the deferred enqueues (outside the lock).
  void tellChange() const noexcept { notifyChange(); }

  std::int64_t queuedBytes() const;
  std::int64_t queuedCount() const;

 private:
  struct Entry {
    NativeAudioFrame frame;
    std::uint64_t queuedNS;
  };

  void validateAcquisition(const crypto::UUID& epoch, std::uint64_t nowNS);
  void requireLeased() const;
  void endAcquisition(AudioCaptureFailure::Kind failure) noexcept;
  void clearEntries() noexcept;
  const Entry& entryAt(std::size_t position) const;
  void pushBack(Entry entry);
  void popFront() noexcept;

  void notifyChange() const noexcept;

  mutable std::mutex lock_;
  std::shared_ptr<const std::function<void()>> onChange_;
  // A ring: count_ entries starting at head_, wrapping around slots_.size().
  std::vector<std::optional<Entry>> slots_;
  std::size_t head_ = 0;
  std::size_t count_ = 0;
  std::int64_t bytes_ = 0;
  std::optional<crypto::UUID> epoch_;
  std::uint64_t deadline_ = 0;
  std::optional<AudioCaptureFailure::Kind> failure_;
  Admission admission_ = Admission::leased;
  std::uint64_t minimumMediaStartNS_ = 0;
  const std::int64_t byteLimit_;
};

}  // namespace norvale
