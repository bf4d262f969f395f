#pragma once

// Helpers shared by the audio tests only.

#include <array>
#include <cstdio>
#include <functional>
#include <optional>

#include "base/crypto/UUID.h"
#include "platform/audio/AudioCaptureFailure.h"

namespace norvale::testing {

// A fixed, readable UUID per seed.
inline crypto::UUID uuidForTesting(unsigned seed) {
  std::array<char, 37> text{};
  std::snprintf(text.data(), text.size(), "%08x-0000-4000-8000-000000000000", seed);
  return *crypto::UUID::parse(text.data());
}

// The AudioCaptureFailure the action threw, or nothing when it returned.
inline std::optional<AudioCaptureFailure::Kind> failureOf(const std::function<void()>& action) {
  try {
    action();
  } catch (const AudioCaptureFailure& failure) {
    return failure.kind();
  }
  return std::nullopt;
}

}  // namespace norvale::testing
