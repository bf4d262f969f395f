/*
 * Builds the JSON object from scratch, so nothing the caller's value held before survives;
 * counters and flags are written even when zero or false.
 */
#include "features/recording/ingress/AudioClockSummary.h"

#include <nlohmann/json.hpp>

namespace norvale {

void to_json(nlohmann::json& json, const AudioClockSummary& summary) {
  json = nlohmann::json::object();
  json["observations"] = summary.observations;
  // Tests whether a value is present, not whether it is non-zero, so a measured 0 still appears.
  if (summary.elapsedPTSNS) json["elapsedPTSNS"] = *summary.elapsedPTSNS;
  if (summary.expectedElapsedNS) json["expectedElapsedNS"] = *summary.expectedElapsedNS;
  if (summary.residualNS) json["residualNS"] = *summary.residualNS;
  json["maximumAbsoluteResidualNS"] = summary.maximumAbsoluteResidualNS;
  if (summary.rateErrorPPM) json["rateErrorPPM"] = *summary.rateErrorPPM;
  json["fallbackCount"] = summary.fallbackCount;
  json["continuityBreaches"] = summary.continuityBreaches;
  json["maximumAdjacentResidualNS"] = summary.maximumAdjacentResidualNS;
  json["outOfRange"] = summary.outOfRange;
  json["comparable"] = summary.comparable;
}

}  // namespace norvale
