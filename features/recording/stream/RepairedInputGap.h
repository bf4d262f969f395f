#pragma once

#include <cstdint>
#include <nlohmann/json_fwd.hpp>

#include "platform/audio/AudioSource.h"

namespace norvale {

// A GAP event with reason "INPUT_GAP_REPAIRED": the relay repaired a gap the
// client itself sent as an input-gap frame. The caller still has to find
// that frame among the pending ones.
struct RepairedInputGap {
  AudioSource source = AudioSource::microphone;
  std::int64_t generation = 0;
  std::uint64_t firstSample = 0;
  std::uint64_t nextSample = 0;

  std::uint64_t sampleCount() const { return nextSample - firstSample; }
  // The gap's length in whole milliseconds, rounded to nearest.
  std::uint64_t milliseconds() const { return (sampleCount() + 12) / 24; }

  // Exactly the seven keys; canonical decimal sample positions; a gap of
  // 240 ... 2400 samples; "start_ms" = ⌊first / 24⌋ and "end_ms" =
  // ⌈next / 24⌉. Anything else throws AudioCaptureFailure(invalidReceipt).
  static RepairedInputGap read(const nlohmann::json& payload);
};

}  // namespace norvale
