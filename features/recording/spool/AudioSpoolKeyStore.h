#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace norvale::crypto {
class UUID;
}

namespace norvale {

// Where the one key of each retained session lives. Every operation may fail
// by throwing (AudioCaptureFailure(spoolFailure) for the real store). Main
// thread only.
class AudioSpoolKeyStore {
 public:
  virtual ~AudioSpoolKeyStore() = default;

  // The session's key bytes, or nothing when there is none.
  virtual std::optional<std::vector<std::uint8_t>> read(const crypto::UUID& sessionID) = 0;
  virtual void write(std::span<const std::uint8_t> key, const crypto::UUID& sessionID) = 0;
  // Removing a missing key succeeds.
  virtual void remove(const crypto::UUID& sessionID) = 0;
  // The sessions that have a key here, whatever their folder's state.
  virtual std::vector<crypto::UUID> sessionsWithKeys() = 0;
};

}  // namespace norvale
