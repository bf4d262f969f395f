#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <span>
#include <vector>

#include "features/recording/ingress/AudioDeviceBuffers.h"
#include "features/recording/ingress/AudioIngressMetadata.h"
#include "features/recording/ingress/AudioIngressOwnedCopy.h"
#include "features/recording/ingress/AudioIngressTicket.h"
#include "platform/audio/AudioFailureRouting.h"

namespace norvale {

// The bounded hand-over queue between the audio device threads and the
// ingress's conversion queue, and the keeper of a capture run's accepting
// state. A device thread reserves a slot, a byte count and a media duration
// (at most 256 buffers, 4 MiB, and 2 s of audio per source held at once),
// copies its buffer into the ticket's room and publishes it; the conversion
// queue takes published copies strictly in admission order.
//
// The budget is sized for the catch-up after a stall: when the process or the
// conversion queue was held up for a while, the device's reader hands over
// everything the sound server kept meanwhile, faster than it is converted. A
// buffer that does not fit lets the oldest published copies go (of its own
// source first), and when nothing can go it is itself let go. What was let go
// is told to the next buffer of that source (droppedBeforeNS), so the
// conversion marks it as a gap. Only an impossible request (no bytes, no
// duration, or more than the whole budget) retires the memory.
//
// The room for the copies is allocated once, at construction, as pages of
// 4 KiB; a ticket gets whole pages at admission, and the page pool is large
// enough that every admission within the byte and slot limits finds its pages.
// So reserve(), publish(), admit(), release(), the retirements and the copy's
// write() are real-time safe: short sections under one mutex, no allocation, and
// nothing built per call that is larger than a few words. The wake action is
// the one call out of this class, always made after the lock is released.
//
// Threads: device threads reserve, publish and release; the conversion queue
// takes next and releases; any thread may retire. Lock order: the ingress's
// lock before this one, this one before the RAM buffer's.
class AudioIngressMemory {
 public:
  using Ticket = AudioIngressTicket;
  using Metadata = AudioIngressMetadata;

  static constexpr std::size_t slotCount = 256;
  static constexpr std::int64_t maximumBytes = 4'194'304;
  static constexpr std::uint64_t maximumMediaNS = 2'000'000'000;
  // The largest single buffer (larger than any device callback the ingress
  // accepts).
  static constexpr std::int64_t maximumEntryBytes = 1'572'864;
  static constexpr std::size_t pageBytes = 4'096;
  static constexpr std::size_t maximumPagesPerEntry = maximumEntryBytes / pageBytes;
  // Each held ticket wastes less than one page, so the byte limit plus one
  // page per slot always suffices.
  static constexpr std::size_t pageCount = maximumBytes / pageBytes + slotCount;
  static constexpr std::int64_t lockedCopyBytes = 16'384;

  // What a retirement did: whether the run was active until then, and how
  // many published copies, not yet taken by the queue, it returned to the
  // pool (their room is free once the retirement returns).
  struct Retirement {
    bool wasActive = false;
    std::size_t ownerCount = 0;
  };

  struct Admission {
    // dropped: the buffer was let go (no room could be made); the run goes on.
    enum class Kind { admitted, dropped, exhausted, closed };
    Kind kind = Kind::closed;
    Ticket ticket;                         // admitted
    std::optional<Retirement> retirement;  // exhausted
    // admit() only: the caller must call wake() once its own locks are released.
    bool wakeDue = false;
  };

  struct Work {
    AudioIngressOwnedCopy owner;
    Metadata metadata;
  };

  struct Next {
    enum class Kind { work, finish, idle };
    // Declared, not defaulted: the implicit constructor zero-fills the whole
    // room of the optional work (some 170 bytes) on every take.
    Next() noexcept {}
    Kind kind = Kind::idle;
    std::optional<Work> work;
  };

  struct Usage {
    std::size_t count = 0;
    std::int64_t bytes = 0;
    std::uint64_t microphoneMediaNS = 0;
    std::uint64_t systemMediaNS = 0;
    std::size_t freePages = 0;
    // Media let go so far, per source.
    std::uint64_t microphoneDroppedNS = 0;
    std::uint64_t systemDroppedNS = 0;
  };

  AudioIngressMemory();
  ~AudioIngressMemory();
  AudioIngressMemory(const AudioIngressMemory&) = delete;
  AudioIngressMemory& operator=(const AudioIngressMemory&) = delete;

  // Installed once, before any other call: dispatches the pump.
  void setWake(std::function<void()> wake);
  // Paced conversion: from now on a buffer handed over wakes the pump only
  // once a source holds at least `holdNS` of audio not yet taken; the owner
  // takes the rest on its own pace (the ingress's 100 ms check), so that the
  // conversion queue wakes once for several device buffers of both sources
  // instead of once for each. 0 (the default): each buffer that finds the
  // pump idle wakes it. Any thread.
  void setPacedHold(std::uint64_t holdNS);

  Admission reserve(std::int64_t bytes, std::uint64_t mediaNS, const Metadata& metadata);
  // reserve(), the copy of the first metadata.bufferCount buffers of `pcm`
  // (metadata.bytesPerBuffer bytes of each, stored one after the other) and
  // publish() in one section under the lock, for small buffers: at most
  // lockedCopyBytes in all, copied in about the time the lock hand-offs of
  // the separate steps take. An admitted copy is published (no retirement
  // comes between); wakeDue then says whether the caller must call wake().
  Admission admit(std::int64_t bytes, std::uint64_t mediaNS, const Metadata& metadata,
                  const AudioDeviceBuffers& pcm);
  // Dispatches the pump for an admission that asked for it; never under a lock.
  void wake() { callWake(); }
  // Moves `copy` into its entry and returns true when the memory is active and
  // the entry is still being copied; otherwise leaves `copy` with the caller.
  bool publish(AudioIngressOwnedCopy& copy);
  // `finished`, when given, is the work the caller is done with: it is
  // released first, under the same lock.
  Next takeNext(AudioIngressOwnedCopy* finished = nullptr);

  // Ends the run's acceptance for good: active and accepting become false and
  // the room of the published copies is returned.
  Retirement retire();
  // The same, unless the failure counts only while accepting and the run no
  // longer accepts.
  std::optional<Retirement> retireUnlessClosed(FailureAdmission admission);

  bool isActive() const;
  bool isAccepting() const;
  bool isActiveAndAccepting() const;
  // The finish request: no new buffers; the queued ones are still handed out.
  void close();
  // The pump's yield after its last item of a dispatch; releases `finished`
  // first, as takeNext does.
  void pumpYielded(AudioIngressOwnedCopy* finished = nullptr);

  // Runs `action` under the lock while the run is active; returns whether it
  // ran. Exceptions pass through (the lock is released).
  template <class Action>
  bool whileActive(Action&& action) {
    std::lock_guard guard(lock_);
    if (!active_) return false;
    action();
    return true;
  }

  Usage usage() const;

 private:
  friend class AudioIngressOwnedCopy;
  // ready: published; the memory owns the copy until the queue takes it.
  enum class State { copying, ready, inflight };
  struct Entry {
    bool occupied = false;
    Ticket ticket;
    Metadata metadata;
    State state = State::copying;
    std::size_t pageCount = 0;
    std::array<std::uint16_t, maximumPagesPerEntry> pages{};
  };

  std::optional<Ticket> reserveLocked(std::int64_t bytes, std::uint64_t mediaNS,
                                      const Metadata& metadata, Admission& admission);
  // The published copy to let go so that a buffer of `source` may fit, or
  // none when nothing can go.
  std::optional<std::size_t> victimLocked(AudioSource source, std::uint64_t mediaNS,
                                          std::int64_t bytes, std::size_t pagesNeeded) const;
  // Lets the published copy in `slot` go and tells its source's next buffer.
  void dropLocked(std::size_t slot);
  std::uint64_t& droppedPendingOf(AudioSource source);
  void release(const Ticket& ticket) noexcept;
  // Frees the entry's room; false when `ticket` no longer names a held copy.
  bool releaseLocked(const Ticket& ticket) noexcept;
  void copyIn(const Ticket& ticket, std::size_t offset, std::span<const std::uint8_t> bytes);
  void copyOut(const Ticket& ticket, std::span<std::uint8_t> out) const;
  std::span<const std::uint8_t> contiguousRoom(const Ticket& ticket) const;
  Retirement retireLocked();
  // Whether the pump must be dispatched now; `arrival` for a buffer just
  // handed over, which a paced memory leaves to the owner's pace.
  enum class WakeCause { arrival, other };
  bool wakeLocked(WakeCause cause = WakeCause::other);
  void callWake();
  std::uint64_t& mediaOf(AudioSource source);

  mutable std::mutex lock_;
  std::vector<Entry> entries_;
  std::size_t head_ = 0;
  std::size_t tail_ = 0;
  std::size_t count_ = 0;
  std::int64_t bytes_ = 0;
  std::uint64_t microphoneMedia_ = 0;
  std::uint64_t systemMedia_ = 0;
  // Media let go after the newest held buffer of each source, for its next one.
  std::uint64_t microphoneDroppedPending_ = 0;
  std::uint64_t systemDroppedPending_ = 0;
  std::uint64_t microphoneDropped_ = 0;
  std::uint64_t systemDropped_ = 0;
  std::uint64_t nextOrdinal_ = 0;
  bool active_ = true;
  bool accepting_ = true;
  bool closing_ = false;
  bool finishing_ = false;
  bool pumpScheduled_ = false;
  std::uint64_t pacedHoldNS_ = 0;
  std::function<void()> wake_;
  std::vector<std::uint8_t> pageStorage_;
  std::uint8_t* pool_ = nullptr;  // the first page boundary in pageStorage_
  std::vector<std::uint16_t> freePages_;
};

}  // namespace norvale
