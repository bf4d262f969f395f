/*
 * Keeps one acquisition's frames in a ring and re-examines the lease whenever a call names an
 * epoch, except in begin() and stop(). That step, validateAcquisition(), is more than a check:
 * depending on the time passed in, it can empty the queue, end the acquisition or turn it
 * local-only. No timer runs here, so a lapsed lease takes effect only when such a call arrives.
 * The private helpers expect lock_ to be held, except notifyChange(), which takes it itself and
 * would deadlock under it.
 */
#include "features/recording/ingress/CaptureRAMBuffer.h"

#include "base/check/Verify.h"
#include "base/log/Log.h"

namespace norvale {

namespace {

using Kind = AudioCaptureFailure::Kind;

// Must not be zero: positions are taken modulo the slot count, and doubling zero would never grow
// the ring.
constexpr std::size_t kInitialSlots = 64;

}  // namespace

CaptureRAMBuffer::CaptureRAMBuffer(std::int64_t byteLimit) : byteLimit_(byteLimit) {
  VERIFY(byteLimit >= 1 && byteLimit <= maximumBytes);
  slots_.resize(kInitialSlots);
}

// Position 0 is the oldest entry. With 64 slots and head_ at 62, position 3 is slot 65 % 64 = 1.
// The reference is good only until the ring next pops that entry or grows, so copy out of it
// before releasing the lock.
const CaptureRAMBuffer::Entry& CaptureRAMBuffer::entryAt(std::size_t position) const {
  VERIFY(position < count_);
  const auto& slot = slots_[(head_ + position) % slots_.size()];
  VERIFY(slot.has_value());
  return *slot;
}

// Leaves bytes_ to the caller. The larger ring is allocated before any entry moves, so a failed
// allocation leaves the queue as it was.
void CaptureRAMBuffer::pushBack(Entry entry) {
  if (count_ == slots_.size()) {
    // Full: move the entries, oldest first, into a ring twice the size. Never
    // write into an occupied slot.
    std::vector<std::optional<Entry>> grown(slots_.size() * 2);
    for (std::size_t position = 0; position < count_; ++position)
      grown[position] = std::move(slots_[(head_ + position) % slots_.size()]);
    slots_ = std::move(grown);
    // The copy loop unrolled the ring, so the oldest entry now sits in slot 0; the old head_ would
    // point into the middle.
    head_ = 0;
  }
  auto& slot = slots_[(head_ + count_) % slots_.size()];
  VERIFY(!slot.has_value());
  slot.emplace(std::move(entry));
  ++count_;
}

// Does not adjust bytes_: acknowledge() subtracts the frame's size beforehand, and clearEntries()
// zeroes the total afterwards.
void CaptureRAMBuffer::popFront() noexcept {
  VERIFY(count_ > 0);
  slots_[head_].reset();
  head_ = (head_ + 1) % slots_.size();
  --count_;
}

void CaptureRAMBuffer::clearEntries() noexcept {
  while (count_ > 0) popFront();
  head_ = 0;
  bytes_ = 0;
}

// begin() sets neither admission_ nor minimumMediaStartNS_; it relies on the reset here to start
// leased and without a media start bound. The ring keeps its grown size for the next acquisition.
void CaptureRAMBuffer::endAcquisition(Kind failure) noexcept {
  clearEntries();
  epoch_.reset();
  deadline_ = 0;
  failure_ = failure;
  admission_ = Admission::leased;
  minimumMediaStartNS_ = 0;
}

void CaptureRAMBuffer::validateAcquisition(const crypto::UUID& epoch, std::uint64_t nowNS) {
  // While an acquisition runs failure_ is empty, so a foreign epoch gets staleEpoch. After one has
  // ended, every epoch gets the recorded reason until the next begin().
  if (!epoch_ || *epoch_ != epoch) throw AudioCaptureFailure(failure_.value_or(Kind::staleEpoch));
  // Local-only has no deadline to meet and an empty queue, so time no longer matters; only
  // readmission or stop() leaves this state.
  if (admission_ == Admission::localOnly) return;
  if (nowNS < deadline_) {
    if (count_ > 0) {
      const std::uint64_t queuedNS = entryAt(0).queuedNS;
      // A frame queued "after" now is not an error: the capture side may read
      // the clock after the caller of this check did and still take the lock
      // first. Such a frame has simply not aged yet.
      if (queuedNS <= nowNS && nowNS - queuedNS >= maximumAgeNS) {
        log::error(log::Domain::audio,
                   "ramLimit: the oldest frame in RAM waited too long for its upload");
        endAcquisition(Kind::ramLimit);
        throw AudioCaptureFailure(Kind::ramLimit);
      }
    }
    return;
  }
  if (admission_ == Admission::keepAcquisitionOnExpiry) {
    clearEntries();
    admission_ = Admission::localOnly;
    return;
  }
  endAcquisition(Kind::leaseExpired);
  throw AudioCaptureFailure(Kind::leaseExpired);
}

// Call it after validateAcquisition(), which may have switched to local-only within the same call.
// An armed acquisition still counts as leased until its deadline.
void CaptureRAMBuffer::requireLeased() const {
  if (admission_ == Admission::localOnly) throw AudioCaptureFailure(Kind::leaseExpired);
}

void CaptureRAMBuffer::begin(const crypto::UUID& epoch, std::uint64_t leaseDeadlineNS,
                             std::uint64_t nowNS) {
  std::lock_guard guard(lock_);
  // The deadline is compared with now before the subtraction; with the tests swapped, a past
  // deadline would wrap to a huge unsigned distance.
  if (epoch_ || leaseDeadlineNS <= nowNS || leaseDeadlineNS - nowNS > maximumLeaseAheadNS)
    throw AudioCaptureFailure(Kind::invalidState);
  clearEntries();
  failure_.reset();
  epoch_ = epoch;
  deadline_ = leaseDeadlineNS;
}

void CaptureRAMBuffer::enqueue(const NativeAudioFrame& frame, std::uint64_t nowNS, Notice notice) {
  // Declared before the lock guard, so it is destroyed after it: the observer runs with the mutex
  // released, also when this function throws. With Notice::deferred even a refusal goes
  // unannounced here, and the caller has to call tellChange().
  struct Notify {
    const CaptureRAMBuffer& buffer;
    const bool now;
    ~Notify() {
      if (now) buffer.notifyChange();
    }
  } notify{*this, notice == Notice::now};
  std::lock_guard guard(lock_);
  validateAcquisition(frame.epoch(), nowNS);
  if (admission_ == Admission::localOnly || frame.monoStartNS() < minimumMediaStartNS_) return;
  const auto frameBytes = static_cast<std::int64_t>(frame.pcm16LE().size());
  // bytes_ never exceeds byteLimit_, so the difference is the room left. With a limit of 4,800 and
  // 4,800 queued, a 2-byte frame finds 0 left and ends the acquisition, dropping the queued frames
  // too.
  if (byteLimit_ - bytes_ < frameBytes) {
    log::error(log::Domain::audio, "ramLimit: the frames in RAM reached their byte limit");
    endAcquisition(Kind::ramLimit);
    throw AudioCaptureFailure(Kind::ramLimit);
  }
  pushBack(Entry{frame, nowNS});
  bytes_ += frameBytes;
}

std::optional<NativeAudioFrame> CaptureRAMBuffer::peek(const crypto::UUID& epoch,
                                                       std::uint64_t nowNS) {
  std::lock_guard guard(lock_);
  validateAcquisition(epoch, nowNS);
  requireLeased();
  if (count_ == 0) return std::nullopt;
  return entryAt(0).frame;
}

std::vector<NativeAudioFrame> CaptureRAMBuffer::peekBatch(const crypto::UUID& epoch,
                                                          std::uint64_t nowNS, std::int64_t maximum,
                                                          std::int64_t offset) {
  std::vector<NativeAudioFrame> frames;
  // Reserve before locking so the critical section does not allocate.
  if (maximum >= 1 && maximum <= maximumBatch) frames.reserve(static_cast<std::size_t>(maximum));
  std::lock_guard guard(lock_);
  validateAcquisition(epoch, nowNS);
  requireLeased();
  if (maximum < 1 || maximum > maximumBatch || offset < 0)
    throw AudioCaptureFailure(Kind::invalidState);
  const auto first = static_cast<std::uint64_t>(offset);
  // An offset at or past the end gives an empty batch, not an error. With 5 frames queued, offset
  // 3 and maximum 3 yield positions 3 and 4.
  for (std::uint64_t position = first;
       position < count_ && position - first < static_cast<std::uint64_t>(maximum); ++position)
    frames.push_back(entryAt(static_cast<std::size_t>(position)).frame);
  return frames;
}

void CaptureRAMBuffer::acknowledge(const crypto::UUID& frameID, const crypto::UUID& epoch,
                                   std::uint64_t nowNS) {
  std::lock_guard guard(lock_);
  validateAcquisition(epoch, nowNS);
  requireLeased();
  if (count_ == 0 || entryAt(0).frame.id() != frameID)
    throw AudioCaptureFailure(Kind::invalidReceipt);
  // The size has to be read before popFront() destroys the entry.
  bytes_ -= static_cast<std::int64_t>(entryAt(0).frame.pcm16LE().size());
  popFront();
}

void CaptureRAMBuffer::check(const crypto::UUID& epoch, std::uint64_t nowNS) {
  std::lock_guard guard(lock_);
  validateAcquisition(epoch, nowNS);
  requireLeased();
}

void CaptureRAMBuffer::checkAcquisition(const crypto::UUID& epoch, std::uint64_t nowNS) {
  std::lock_guard guard(lock_);
  validateAcquisition(epoch, nowNS);
}

std::uint64_t CaptureRAMBuffer::remainingLeaseNS(const crypto::UUID& epoch, std::uint64_t nowNS) {
  std::lock_guard guard(lock_);
  validateAcquisition(epoch, nowNS);
  requireLeased();
  // validateAcquisition passed while leased, so now is before the deadline.
  return deadline_ - nowNS;
}

void CaptureRAMBuffer::renew(const crypto::UUID& epoch, std::uint64_t deadlineNS,
                             std::uint64_t nowNS) {
  std::lock_guard guard(lock_);
  validateAcquisition(epoch, nowNS);
  requireLeased();
  if (deadlineNS <= nowNS || deadlineNS < deadline_ || deadlineNS - nowNS > maximumLeaseAheadNS)
    throw AudioCaptureFailure(Kind::invalidState);
  deadline_ = deadlineNS;
}

void CaptureRAMBuffer::armLocalOnlyOnLeaseExpiration(const crypto::UUID& epoch,
                                                     AudioRetentionPolicy policy,
                                                     std::uint64_t nowNS) {
  std::lock_guard guard(lock_);
  // The policy is tested first, so a wrong policy is reported even when the epoch is stale or the
  // lease has lapsed.
  if (policy != AudioRetentionPolicy::discard) throw AudioCaptureFailure(Kind::invalidState);
  validateAcquisition(epoch, nowNS);
  requireLeased();
  admission_ = Admission::keepAcquisitionOnExpiry;
}

bool CaptureRAMBuffer::isAcquiringLocallyOnly(const crypto::UUID& epoch, std::uint64_t nowNS) {
  std::lock_guard guard(lock_);
  validateAcquisition(epoch, nowNS);
  return admission_ == Admission::localOnly;
}

void CaptureRAMBuffer::readmitAfterLocalOnly(const crypto::UUID& epoch,
                                             std::uint64_t leaseDeadlineNS,
                                             std::uint64_t minimumMediaStartNS,
                                             std::uint64_t nowNS) {
  std::lock_guard guard(lock_);
  validateAcquisition(epoch, nowNS);
  if (admission_ != Admission::localOnly || leaseDeadlineNS <= nowNS ||
      leaseDeadlineNS - nowNS > maximumLeaseAheadNS || minimumMediaStartNS < minimumMediaStartNS_)
    throw AudioCaptureFailure(Kind::invalidState);
  minimumMediaStartNS_ = minimumMediaStartNS;
  deadline_ = leaseDeadlineNS;
  // Returns to the armed state, not to plain leased, so the next lapse goes local-only again
  // without a second arming call.
  admission_ = Admission::keepAcquisitionOnExpiry;
}

void CaptureRAMBuffer::stop(const crypto::UUID& epoch, Kind reason) noexcept {
  {
    std::lock_guard guard(lock_);
    // A late stop for an earlier acquisition neither ends the current one nor wakes the observer.
    if (!epoch_ || !(*epoch_ == epoch)) return;
    endAcquisition(reason);
  }
  notifyChange();
}

void CaptureRAMBuffer::setOnChange(std::function<void()> observer) {
  auto shared =
      observer ? std::make_shared<const std::function<void()>>(std::move(observer)) : nullptr;
  std::lock_guard guard(lock_);
  onChange_ = std::move(shared);
}

void CaptureRAMBuffer::notifyChange() const noexcept {
  std::shared_ptr<const std::function<void()>> observer;
  {
    std::lock_guard guard(lock_);
    // The copy keeps the observer alive while it runs unlocked. An observer just replaced by
    // setOnChange() may therefore still be called once more, so what it refers to must outlive
    // that call.
    observer = onChange_;
  }
  if (!observer) return;
  try {
    (*observer)();
  } catch (...) {
    // An observer that cannot tell its consumer costs that consumer a turn,
    // never the frame.
  }
}

std::int64_t CaptureRAMBuffer::queuedBytes() const {
  std::lock_guard guard(lock_);
  return bytes_;
}

// Counts without validating: frames of a lapsed lease are still included until a call that checks
// the lease clears them.
std::int64_t CaptureRAMBuffer::queuedCount() const {
  std::lock_guard guard(lock_);
  return static_cast<std::int64_t>(count_);
}

}  // namespace norvale
