#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "base/crypto/UUID.h"
#include "features/recording/spool/MemoryAudioSpoolKeyStore.h"
#include "platform/audio/AudioCaptureFailure.h"

namespace norvale {

// Test-only helpers of the spool's suites.

// The AudioCaptureFailure kind `call` throws, or nothing when it returns.
template <typename Call>
std::optional<AudioCaptureFailure::Kind> spoolFailureOf(Call call) {
  try {
    call();
  } catch (const AudioCaptureFailure& failure) {
    return failure.kind();
  }
  return std::nullopt;
}

// A key store over a test's shared memory store, for code that makes a key
// store of its own for each use (the sweeper's purge).
class SharedMemoryKeyStoreForTesting final : public AudioSpoolKeyStore {
 public:
  explicit SharedMemoryKeyStoreForTesting(std::shared_ptr<MemoryAudioSpoolKeyStore> keys)
      : keys_(std::move(keys)) {}

  std::optional<std::vector<std::uint8_t>> read(const crypto::UUID& id) override {
    return keys_->read(id);
  }
  void write(std::span<const std::uint8_t> key, const crypto::UUID& id) override {
    keys_->write(key, id);
  }
  void remove(const crypto::UUID& id) override { keys_->remove(id); }
  std::vector<crypto::UUID> sessionsWithKeys() override { return keys_->sessionsWithKeys(); }

 private:
  std::shared_ptr<MemoryAudioSpoolKeyStore> keys_;
};

}  // namespace norvale
