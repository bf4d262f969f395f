#pragma once

#include <cstdint>
#include <nlohmann/json_fwd.hpp>

#include "platform/audio/AudioSource.h"

namespace norvale {

// One entry of a capture session record's "stream_checkpoints": how far the
// service admitted a source's live stream, and on which connection
// generation. The record is untrusted service data.
struct StreamCheckpoint {
  static constexpr std::int64_t maximumGeneration = 9007199254740990;  // 2^53 − 2

  AudioSource source = AudioSource::microphone;
  std::uint64_t nextSample = 0;
  std::int64_t generation = 1;

  // "source" MIC or SYSTEM, "next_sample" a lenient decimal string,
  // "connection_generation" 1 ... 2^53 − 2 and "delivery_status" exactly
  // "ADMITTED_OUTCOME_UNCERTAIN"; other keys are ignored. Anything else
  // throws AudioCaptureFailure(invalidState).
  static StreamCheckpoint read(const nlohmann::json& element);

  // Whether `sessionInfo`'s checkpoints (when they are an array of objects)
  // hold one for `source` whose "next_sample" is, as text, exactly the
  // canonical decimal of `firstSample`. Never throws.
  static bool hasRelayCheckpoint(const nlohmann::json* sessionInfo, AudioSource source,
                                 std::uint64_t firstSample);
};

}  // namespace norvale
