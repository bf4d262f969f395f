#pragma once

#include <cstdint>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>

namespace norvale {

// How much microphone audio passed each stage of one capture run, and three
// facts of the microphone's set-up. A plain value; its JSON form has the
// field names as keys, absent flags left out.
struct AudioInputStageRecord {
  static constexpr std::int64_t counterLimit = 1'000'000'000;

  std::string event = "microphoneInputStages";
  std::int64_t tapCallbacks = 0;
  std::int64_t copiedFrames = 0;
  std::int64_t converterInputFrames = 0;
  std::int64_t convertedSamples = 0;
  std::int64_t enqueuedFrames = 0;
  std::int64_t enqueuedSamples = 0;
  std::optional<bool> hardwareInputValid;
  std::optional<bool> engineRunning;
  std::optional<bool> routingSetterUsed;

  bool operator==(const AudioInputStageRecord&) const = default;
};

void to_json(nlohmann::json& json, const AudioInputStageRecord& record);
// Requires "event" and the six counters (integers); the flags are optional
// booleans. Throws nlohmann::json exceptions otherwise.
void from_json(const nlohmann::json& json, AudioInputStageRecord& record);

}  // namespace norvale
