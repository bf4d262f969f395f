#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "features/recording/ingress/AudioIngressTicket.h"

namespace norvale {

class AudioIngressMemory;

// The owned copy of one device buffer: it holds a ticket of the ingress memory
// and the audio stored in that ticket's room. Releasing it returns the room,
// exactly once: explicitly, or in the destructor at the latest. Move-only.
//
// Whoever holds the copy may write and read its room without a lock (the room
// belongs to the ticket until it is released). write(), read() and release()
// and contiguous() allocate nothing; release() takes the memory's lock briefly.
class AudioIngressOwnedCopy {
 public:
  AudioIngressOwnedCopy(AudioIngressMemory& memory, const AudioIngressTicket& ticket) noexcept
      : memory_(&memory), ticket_(ticket) {}
  AudioIngressOwnedCopy(AudioIngressOwnedCopy&& other) noexcept;
  AudioIngressOwnedCopy& operator=(AudioIngressOwnedCopy&& other) noexcept;
  AudioIngressOwnedCopy(const AudioIngressOwnedCopy&) = delete;
  AudioIngressOwnedCopy& operator=(const AudioIngressOwnedCopy&) = delete;
  ~AudioIngressOwnedCopy() { release(); }

  // Copies `bytes` into the room from `offset` on; the room is ticket().bytes
  // long and the range must lie inside it (checked with VERIFY).
  void write(std::size_t offset, std::span<const std::uint8_t> bytes) const;
  // Copies the whole room into `out` (exactly ticket().bytes long).
  void read(std::span<std::uint8_t> out) const;
  // The room itself, to read in place, when it lies in one run of memory
  // (always so for a room of one page); otherwise empty: read() gathers it.
  // Valid until the copy is released.
  std::span<const std::uint8_t> contiguous() const;
  // Returns the room; later calls do nothing.
  void release() noexcept;

  bool isReleased() const { return memory_ == nullptr; }
  const AudioIngressTicket& ticket() const { return ticket_; }

 private:
  // Publishing hands the room to the memory without returning it.
  friend class AudioIngressMemory;
  void disown() noexcept { memory_ = nullptr; }

  AudioIngressMemory* memory_;
  AudioIngressTicket ticket_;
};

}  // namespace norvale
