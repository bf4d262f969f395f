#pragma once

#include <exception>
#include <functional>
#include <optional>
#include <string>

#include "platform/audio/AudioCaptureFailure.h"

namespace norvale::testing {

// What a call threw, as a short name: "ok", an AudioCaptureFailure's code
// ("invalidState", ...), or "other".
inline std::string outcome(const std::function<void()>& call) {
  try {
    call();
  } catch (const AudioCaptureFailure& failure) {
    return std::string(failure.code());
  } catch (...) {
    // Recorded as "other", which the cases then check.
    return "other";
  }
  return "ok";
}

}  // namespace norvale::testing
