/*
 * Moves, fills, reads and returns one room of the ingress memory; a non-null memory_ marks that
 * this copy still owns the room, and its ticket says which room is meant.
 */
#include "features/recording/ingress/AudioIngressOwnedCopy.h"

#include <utility>

#include "base/check/Verify.h"
#include "features/recording/ingress/AudioIngressMemory.h"

namespace norvale {

AudioIngressOwnedCopy::AudioIngressOwnedCopy(AudioIngressOwnedCopy&& other) noexcept
    : memory_(std::exchange(other.memory_, nullptr)), ticket_(other.ticket_) {}

AudioIngressOwnedCopy& AudioIngressOwnedCopy::operator=(AudioIngressOwnedCopy&& other) noexcept {
  if (this != &other) {
    // Gives back the room held so far; overwriting memory_ first would lose it.
    release();
    memory_ = std::exchange(other.memory_, nullptr);
    ticket_ = other.ticket_;
  }
  return *this;
}

void AudioIngressOwnedCopy::write(std::size_t offset, std::span<const std::uint8_t> bytes) const {
  VERIFY(memory_);
  memory_->copyIn(ticket_, offset, bytes);
}

void AudioIngressOwnedCopy::read(std::span<std::uint8_t> out) const {
  VERIFY(memory_);
  memory_->copyOut(ticket_, out);
}

std::span<const std::uint8_t> AudioIngressOwnedCopy::contiguous() const {
  VERIFY(memory_);
  return memory_->contiguousRoom(ticket_);
}

// Clears memory_ before the call, so a second release, or the destructor after one, finds null and
// returns nothing twice.
void AudioIngressOwnedCopy::release() noexcept {
  if (auto* memory = std::exchange(memory_, nullptr)) memory->release(ticket_);
}

}  // namespace norvale
