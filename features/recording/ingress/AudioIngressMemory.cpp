#include "features/recording/ingress/AudioIngressMemory.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <utility>

#include "base/check/Verify.h"

namespace norvale {

AudioIngressMemory::AudioIngressMemory()
    : entries_(slotCount), pageStorage_((pageCount + 1) * pageBytes), freePages_(pageCount) {
  // Rooms start on page boundaries, so the vector loops that copy and read
  // them never split a load or store across two cache lines. Filling the
  // storage (the vector zeroes it) also makes the system back every page
  // now rather than at a device thread's first write.
  void* base = pageStorage_.data();
  std::size_t space = pageStorage_.size();
  pool_ = static_cast<std::uint8_t*>(std::align(pageBytes, pageCount * pageBytes, base, space));
  VERIFY(pool_);
  // Highest index on top of the stack, so the first pages handed out are
  // the lowest; the order only matters for locality.
  for (std::size_t i = 0; i < pageCount; ++i)
    freePages_[i] = static_cast<std::uint16_t>(pageCount - 1 - i);
}

AudioIngressMemory::~AudioIngressMemory() {
  // Published copies still parked here die with the memory; copies held
  // elsewhere must be gone already (they point into it).
  wake_ = nullptr;
}

void AudioIngressMemory::setWake(std::function<void()> wake) {
  std::lock_guard guard(lock_);
  wake_ = std::move(wake);
}

void AudioIngressMemory::setPacedHold(std::uint64_t holdNS) {
  std::lock_guard guard(lock_);
  pacedHoldNS_ = holdNS;
}

std::uint64_t& AudioIngressMemory::mediaOf(AudioSource source) {
  return source == AudioSource::microphone ? microphoneMedia_ : systemMedia_;
}

AudioIngressMemory::Admission AudioIngressMemory::reserve(std::int64_t bytes, std::uint64_t mediaNS,
                                                          const Metadata& metadata) {
  Admission admission;
  std::lock_guard guard(lock_);
  reserveLocked(bytes, mediaNS, metadata, admission);
  return admission;
}

AudioIngressMemory::Admission AudioIngressMemory::admit(std::int64_t bytes, std::uint64_t mediaNS,
                                                        const Metadata& metadata,
                                                        const AudioDeviceBuffers& pcm) {
  VERIFY(bytes <= lockedCopyBytes &&
         std::int64_t{metadata.bytesPerBuffer} * metadata.bufferCount == bytes);
  Admission admission;
  std::lock_guard guard(lock_);
  const auto ticket = reserveLocked(bytes, mediaNS, metadata, admission);
  if (!ticket) return admission;
  for (std::uint32_t i = 0; i < metadata.bufferCount; ++i)
    copyIn(*ticket, std::size_t{i} * metadata.bytesPerBuffer,
           {static_cast<const std::uint8_t*>(pcm.buffers[i].data), metadata.bytesPerBuffer});
  entries_[ticket->slot].state = State::ready;
  admission.wakeDue = wakeLocked(WakeCause::arrival);
  return admission;
}

std::uint64_t& AudioIngressMemory::droppedPendingOf(AudioSource source) {
  return source == AudioSource::microphone ? microphoneDroppedPending_ : systemDroppedPending_;
}

std::optional<AudioIngressMemory::Ticket> AudioIngressMemory::reserveLocked(
    std::int64_t bytes, std::uint64_t mediaNS, const Metadata& metadata, Admission& admission) {
  if (!active_ || !accepting_) return std::nullopt;
  const std::size_t pagesNeeded =
      bytes > 0 ? (static_cast<std::size_t>(bytes) + pageBytes - 1) / pageBytes : 0;
  if (bytes <= 0 || mediaNS == 0 || bytes > maximumEntryBytes || mediaNS > maximumMediaNS) {
    admission.kind = Admission::Kind::exhausted;
    admission.retirement.emplace(retireLocked());
    return std::nullopt;
  }
  std::uint64_t& held = mediaOf(metadata.source);
  // An occupied tail slot (possible only after a newer copy was released
  // before older ones while the ring was full) counts as no room: every
  // stated limit still holds, and the order of the ring stays intact.
  const auto fits = [&] {
    return count_ < slotCount && bytes <= maximumBytes - bytes_ &&
           mediaNS <= maximumMediaNS - held && !entries_[tail_].occupied &&
           pagesNeeded <= freePages_.size();
  };
  while (!fits()) {
    const auto victim = victimLocked(metadata.source, mediaNS, bytes, pagesNeeded);
    if (!victim) {
      // Nothing can go (every held copy is still being written or converted):
      // this buffer goes instead, and its source's next one says so.
      droppedPendingOf(metadata.source) += mediaNS;
      (metadata.source == AudioSource::microphone ? microphoneDropped_ : systemDropped_) += mediaNS;
      admission.kind = Admission::Kind::dropped;
      return std::nullopt;
    }
    dropLocked(*victim);
  }
  const Ticket ticket{nextOrdinal_++, tail_, metadata.source, bytes, mediaNS};
  Entry& entry = entries_[tail_];
  entry.occupied = true;
  entry.ticket = ticket;
  entry.metadata = metadata;
  std::uint64_t& pending = droppedPendingOf(metadata.source);
  entry.metadata.droppedBeforeNS += pending;
  pending = 0;
  entry.state = State::copying;
  entry.pageCount = pagesNeeded;
  for (std::size_t i = 0; i < pagesNeeded; ++i) {
    entry.pages[i] = freePages_.back();
    freePages_.pop_back();  // never reallocates: capacity stays pageCount
  }
  tail_ = (tail_ + 1) % slotCount;
  ++count_;
  bytes_ += bytes;
  held += mediaNS;
  admission.kind = Admission::Kind::admitted;
  admission.ticket = ticket;
  return ticket;
}

std::optional<std::size_t> AudioIngressMemory::victimLocked(AudioSource source,
                                                            std::uint64_t mediaNS,
                                                            std::int64_t bytes,
                                                            std::size_t pagesNeeded) const {
  const auto ready = [this](std::size_t slot) {
    return entries_[slot].occupied && entries_[slot].state == State::ready;
  };
  // The ring wrapped onto a held copy: only that copy, the oldest, frees it.
  if (entries_[tail_].occupied) {
    if (ready(tail_)) return tail_;
    return std::nullopt;
  }
  const bool ownMediaFull =
      mediaNS >
      maximumMediaNS - (source == AudioSource::microphone ? microphoneMedia_ : systemMedia_);
  const bool sharedRoomFull =
      count_ >= slotCount || bytes > maximumBytes - bytes_ || pagesNeeded > freePages_.size();
  std::optional<std::size_t> otherSource;
  for (std::size_t i = 0, slot = head_; i < count_ && slot != tail_;
       slot = (slot + 1) % slotCount) {
    if (!entries_[slot].occupied) continue;
    ++i;
    if (!ready(slot)) continue;
    if (entries_[slot].ticket.source == source) return slot;
    if (!otherSource) otherSource = slot;
  }
  // The other source's audio goes only for room the two share.
  if (!ownMediaFull && sharedRoomFull) return otherSource;
  return std::nullopt;
}

void AudioIngressMemory::dropLocked(std::size_t slot) {
  Entry& victim = entries_[slot];
  const AudioSource source = victim.ticket.source;
  const std::uint64_t lost = victim.ticket.mediaNS + victim.metadata.droppedBeforeNS;
  (source == AudioSource::microphone ? microphoneDropped_ : systemDropped_) +=
      victim.ticket.mediaNS;
  // The gap lies just before the source's next held buffer, or before its
  // next admission when this was its newest.
  bool told = false;
  for (std::size_t next = (slot + 1) % slotCount; next != tail_; next = (next + 1) % slotCount) {
    Entry& entry = entries_[next];
    if (entry.occupied && entry.ticket.source == source) {
      entry.metadata.droppedBeforeNS += lost;
      told = true;
      break;
    }
  }
  if (!told) droppedPendingOf(source) += lost;
  releaseLocked(victim.ticket);
}

bool AudioIngressMemory::publish(AudioIngressOwnedCopy& copy) {
  bool wake = false;
  {
    std::lock_guard guard(lock_);
    if (copy.isReleased()) return false;
    Entry& entry = entries_[copy.ticket().slot];
    if (!active_ || !entry.occupied || entry.ticket != copy.ticket() ||
        entry.state != State::copying)
      return false;
    copy.disown();
    entry.state = State::ready;
    wake = wakeLocked(WakeCause::arrival);
  }
  if (wake) callWake();
  return true;
}

AudioIngressMemory::Next AudioIngressMemory::takeNext(AudioIngressOwnedCopy* finished) {
  Next next;
  std::lock_guard guard(lock_);
  if (finished && !finished->isReleased()) {
    releaseLocked(finished->ticket());
    finished->disown();
  }
  if (!active_) {
    pumpScheduled_ = false;
    return next;
  }
  if (count_ > 0) {
    Entry& entry = entries_[head_];
    if (entry.occupied && entry.state == State::ready) {
      next.kind = Next::Kind::work;
      next.work.emplace(Work{AudioIngressOwnedCopy(*this, entry.ticket), entry.metadata});
      entry.state = State::inflight;
      return next;
    }
    pumpScheduled_ = false;
    return next;
  }
  if (closing_ && !finishing_) {
    finishing_ = true;
    next.kind = Next::Kind::finish;
    return next;
  }
  pumpScheduled_ = false;
  return next;
}

void AudioIngressMemory::release(const Ticket& ticket) noexcept {
  bool wake = false;
  {
    std::lock_guard guard(lock_);
    // A published copy belongs to the memory: only the queue's copy of it or
    // a retirement returns its room.
    const Entry& entry = entries_[ticket.slot];
    if (entry.state == State::ready && entry.ticket == ticket) return;
    if (!releaseLocked(ticket)) return;
    wake = wakeLocked();
  }
  if (wake) callWake();
}

bool AudioIngressMemory::releaseLocked(const Ticket& ticket) noexcept {
  Entry& entry = entries_[ticket.slot];
  if (!entry.occupied || entry.ticket != ticket) return false;
  entry.occupied = false;
  // Last page first, so that the next admission of the same size takes the
  // pages back in ascending order: its room is then one contiguous run.
  for (std::size_t i = entry.pageCount; i-- > 0;) freePages_.push_back(entry.pages[i]);
  entry.pageCount = 0;
  --count_;
  bytes_ -= ticket.bytes;
  mediaOf(ticket.source) -= ticket.mediaNS;
  if (count_ > 0) {
    while (!entries_[head_].occupied) head_ = (head_ + 1) % slotCount;
  } else {
    // An empty ring starts over at its first slot: a queue that keeps up
    // then reuses the same few entries, whose memory stays in the cache.
    head_ = 0;
    tail_ = 0;
  }
  return true;
}

void AudioIngressMemory::copyIn(const Ticket& ticket, std::size_t offset,
                                std::span<const std::uint8_t> bytes) {
  VERIFY(offset <= static_cast<std::size_t>(ticket.bytes) &&
         bytes.size() <= static_cast<std::size_t>(ticket.bytes) - offset);
  // The pages of a held ticket change only at admission and release, both of
  // which happen-before or after the holder's use, so no lock is needed here.
  const Entry& entry = entries_[ticket.slot];
  std::size_t done = 0;
  while (done < bytes.size()) {
    const std::size_t position = offset + done;
    const std::size_t first = position / pageBytes;
    const std::size_t within = position % pageBytes;
    // One copy for each run of consecutive pages (a room usually is one).
    std::size_t n = std::min(pageBytes - within, bytes.size() - done);
    for (std::size_t page = first;
         done + n < bytes.size() && entry.pages[page + 1] == entry.pages[page] + 1; ++page)
      n += std::min(pageBytes, bytes.size() - done - n);
    std::memcpy(pool_ + std::size_t{entry.pages[first]} * pageBytes + within, bytes.data() + done,
                n);
    done += n;
  }
}

void AudioIngressMemory::copyOut(const Ticket& ticket, std::span<std::uint8_t> out) const {
  VERIFY(out.size() == static_cast<std::size_t>(ticket.bytes));
  const Entry& entry = entries_[ticket.slot];
  std::size_t done = 0;
  while (done < out.size()) {
    const std::size_t n = std::min(pageBytes, out.size() - done);
    std::memcpy(out.data() + done, pool_ + entry.pages[done / pageBytes] * pageBytes, n);
    done += n;
  }
}

std::span<const std::uint8_t> AudioIngressMemory::contiguousRoom(const Ticket& ticket) const {
  // Like copyOut, needs no lock: the holder owns the pages.
  const Entry& entry = entries_[ticket.slot];
  if (entry.pageCount == 0) return {};
  for (std::size_t i = 1; i < entry.pageCount; ++i) {
    if (entry.pages[i] != entry.pages[0] + i) return {};
  }
  return {pool_ + std::size_t{entry.pages[0]} * pageBytes, static_cast<std::size_t>(ticket.bytes)};
}

AudioIngressMemory::Retirement AudioIngressMemory::retireLocked() {
  Retirement retirement;
  retirement.wasActive = active_;
  active_ = false;
  accepting_ = false;
  // Copies still being written or being converted are returned by their
  // holders; the published ones have none but the memory.
  for (auto& entry : entries_) {
    if (!entry.occupied || entry.state != State::ready) continue;
    releaseLocked(entry.ticket);
    ++retirement.ownerCount;
  }
  return retirement;
}

AudioIngressMemory::Retirement AudioIngressMemory::retire() {
  std::lock_guard guard(lock_);
  return retireLocked();
}

std::optional<AudioIngressMemory::Retirement> AudioIngressMemory::retireUnlessClosed(
    FailureAdmission admission) {
  std::lock_guard guard(lock_);
  if (admission == FailureAdmission::whileAccepting && !accepting_) return std::nullopt;
  return retireLocked();
}

bool AudioIngressMemory::wakeLocked(WakeCause cause) {
  if (!active_ || finishing_ || pumpScheduled_ || !wake_) return false;
  const bool finishDue = count_ == 0 && closing_;
  const Entry& headEntry = entries_[head_];
  const bool workDue = count_ > 0 && headEntry.occupied && headEntry.state == State::ready;
  if (!finishDue && !workDue) return false;
  // A finish never waits for the pace; a backlog past the hold neither.
  if (cause == WakeCause::arrival && pacedHoldNS_ > 0 && !closing_ &&
      microphoneMedia_ < pacedHoldNS_ && systemMedia_ < pacedHoldNS_)
    return false;
  pumpScheduled_ = true;
  return true;
}

void AudioIngressMemory::callWake() {
  // wake_ is installed before the memory is shared and never changes.
  wake_();
}

bool AudioIngressMemory::isActive() const {
  std::lock_guard guard(lock_);
  return active_;
}

bool AudioIngressMemory::isAccepting() const {
  std::lock_guard guard(lock_);
  return accepting_;
}

bool AudioIngressMemory::isActiveAndAccepting() const {
  std::lock_guard guard(lock_);
  return active_ && accepting_;
}

void AudioIngressMemory::close() {
  bool wake = false;
  {
    std::lock_guard guard(lock_);
    accepting_ = false;
    closing_ = true;
    wake = wakeLocked();
  }
  if (wake) callWake();
}

void AudioIngressMemory::pumpYielded(AudioIngressOwnedCopy* finished) {
  bool wake = false;
  {
    std::lock_guard guard(lock_);
    if (finished && !finished->isReleased()) {
      releaseLocked(finished->ticket());
      finished->disown();
    }
    pumpScheduled_ = false;
    wake = wakeLocked();
  }
  if (wake) callWake();
}

AudioIngressMemory::Usage AudioIngressMemory::usage() const {
  std::lock_guard guard(lock_);
  return Usage{
      count_,        bytes_, microphoneMedia_, systemMedia_, freePages_.size(), microphoneDropped_,
      systemDropped_};
}

}  // namespace norvale
