#pragma once

#include <cstdint>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <vector>

#include "features/recording/ingress/AudioClockSummary.h"
#include "features/recording/ingress/AudioProbeSource.h"

// The records of one probe window's JSON document, kept together because they
// only ever appear nested in one another. Plain values; JSON keys are the
// field names.
namespace norvale {

struct AudioProbeEndpointSummary {
  std::optional<std::uint64_t> firstArrivalRelativeNS;  // left out of the JSON when absent
  std::optional<std::uint64_t> lastArrivalRelativeNS;   // left out of the JSON when absent
  AudioClockSummary clock;

  bool operator==(const AudioProbeEndpointSummary&) const = default;
};

struct AudioProbeSourceSummary {
  AudioProbeSource source = AudioProbeSource::system;
  AudioProbeEndpointSummary full;
  AudioProbeEndpointSummary postWarmup;

  bool operator==(const AudioProbeSourceSummary&) const = default;
};

// Every key is always written; an absent value as null.
struct AudioProbePairSummary {
  std::optional<std::int64_t> pairedInternalResidualDifferenceNS;
  std::optional<std::string> unavailableReason;
  std::optional<std::uint64_t> startArrivalSkewNS;
  std::optional<std::uint64_t> endArrivalSkewNS;
  std::string crossSourcePTSOffset = "UNMEASURED";
  std::string acousticAlignment = "UNMEASURED";

  bool operator==(const AudioProbePairSummary&) const = default;
};

struct AudioProbeWindowSummary {
  std::int64_t requestedSeconds = 0;
  bool armed = false;
  bool frozen = false;
  bool invalidClock = false;
  std::uint64_t ignoredBeforeArm = 0;
  std::uint64_t ignoredOutsideWindow = 0;
  std::uint64_t ignoredAfterFreeze = 0;
  std::vector<AudioProbeSourceSummary> sources;
  AudioProbePairSummary pair;

  bool operator==(const AudioProbeWindowSummary&) const = default;
};

void to_json(nlohmann::json& json, const AudioProbeEndpointSummary& summary);
void to_json(nlohmann::json& json, const AudioProbeSourceSummary& summary);
void to_json(nlohmann::json& json, const AudioProbePairSummary& summary);
void to_json(nlohmann::json& json, const AudioProbeWindowSummary& summary);

}  // namespace norvale
