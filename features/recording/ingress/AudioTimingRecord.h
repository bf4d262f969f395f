#pragma once

#include <cstdint>
#include <nlohmann/json_fwd.hpp>
#include <optional>

#include "features/recording/ingress/AudioClockSummary.h"
#include "platform/audio/AudioSource.h"

namespace norvale {

// One line of the audio timing diagnostics: an observation of one input
// buffer, a source's first discontinuity, or a source's clock summary. Values
// that failed a plausibility check are absent and outOfRange is set. A plain
// value.
struct AudioTimingRecord {
  enum class Event { observation, discontinuity, summary };
  enum class Reason { forwardGap, overlap };

  Event event = Event::observation;
  AudioSource source = AudioSource::microphone;
  std::optional<std::int64_t> ptsDeltaNS;
  std::optional<std::int64_t> arrivalDeltaNS;
  std::optional<std::int64_t> gapDeltaNS;
  std::optional<std::int64_t> sampleCount;
  std::optional<std::int64_t> sampleDurationNS;
  std::optional<std::uint32_t> frameLength;
  std::optional<double> sampleRate;
  std::optional<std::uint32_t> channels;
  std::optional<std::uint32_t> previousFrameLength;
  std::optional<double> previousSampleRate;
  std::optional<std::int64_t> previousSampleDurationNS;
  std::optional<Reason> reason;
  bool outOfRange = false;
  std::optional<AudioClockSummary> cumulative;

  bool operator==(const AudioTimingRecord&) const = default;
};

// Keys are the field names; absent optionals are left out, outOfRange is
// always present; event and reason are their case names, source its raw value.
void to_json(nlohmann::json& json, const AudioTimingRecord& record);

}  // namespace norvale
