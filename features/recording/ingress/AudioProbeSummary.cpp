/*
 * Turns the probe records into nested JSON: assigning a member in the window converter runs the
 * converter of that member's type, down to the endpoints. Each converter replaces whatever the
 * target held.
 */
#include "features/recording/ingress/AudioProbeSummary.h"

#include <nlohmann/json.hpp>

namespace norvale {

namespace {

// Both branches are built as json because the conditional operator needs one common type; 0 stays
// 0, and just an absent value becomes null.
template <typename T>
nlohmann::json orNull(const std::optional<T>& value) {
  return value ? nlohmann::json(*value) : nlohmann::json(nullptr);
}

}  // namespace

void to_json(nlohmann::json& json, const AudioProbeEndpointSummary& summary) {
  json = nlohmann::json::object();
  // Tests presence, not value: an arrival exactly at the start is written as 0, while a source
  // with no arrivals gets no key.
  if (summary.firstArrivalRelativeNS)
    json["firstArrivalRelativeNS"] = *summary.firstArrivalRelativeNS;
  if (summary.lastArrivalRelativeNS) json["lastArrivalRelativeNS"] = *summary.lastArrivalRelativeNS;
  json["clock"] = summary.clock;
}

void to_json(nlohmann::json& json, const AudioProbeSourceSummary& summary) {
  // The library reads a braced list of string-first pairs as an object, not an array.
  json = nlohmann::json{
      {"source", summary.source}, {"full", summary.full}, {"postWarmup", summary.postWarmup}};
}

void to_json(nlohmann::json& json, const AudioProbePairSummary& summary) {
  json = nlohmann::json::object();
  json["pairedInternalResidualDifferenceNS"] = orNull(summary.pairedInternalResidualDifferenceNS);
  json["unavailableReason"] = orNull(summary.unavailableReason);
  json["startArrivalSkewNS"] = orNull(summary.startArrivalSkewNS);
  json["endArrivalSkewNS"] = orNull(summary.endArrivalSkewNS);
  json["crossSourcePTSOffset"] = summary.crossSourcePTSOffset;
  json["acousticAlignment"] = summary.acousticAlignment;
}

void to_json(nlohmann::json& json, const AudioProbeWindowSummary& summary) {
  json = nlohmann::json::object();
  json["requestedSeconds"] = summary.requestedSeconds;
  json["armed"] = summary.armed;
  json["frozen"] = summary.frozen;
  json["invalidClock"] = summary.invalidClock;
  json["ignoredBeforeArm"] = summary.ignoredBeforeArm;
  json["ignoredOutsideWindow"] = summary.ignoredOutsideWindow;
  json["ignoredAfterFreeze"] = summary.ignoredAfterFreeze;
  json["sources"] = summary.sources;
  json["pair"] = summary.pair;
}

}  // namespace norvale
