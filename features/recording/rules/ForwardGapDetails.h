#pragma once

#include <optional>
#include <string>

#include "features/recording/ingress/AudioForwardGapWitness.h"

namespace norvale {

// The detail appended to the message of a recording stopped by a forward
// gap in its audio timestamps: "（マイク・音声タイムスタンプ・13 ms以上）".
// Pure; any thread.
class ForwardGapDetails {
 public:
  ForwardGapDetails() = delete;

  // Empty without a witness. The delta is rounded half away from zero; a
  // delta that is not finite or lies beyond a 64-bit integer is written as
  // "不明" rather than as a number it cannot be.
  static std::string text(const std::optional<AudioForwardGapWitness>& witness);
};

}  // namespace norvale
