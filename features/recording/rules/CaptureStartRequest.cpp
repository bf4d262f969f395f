/*
 * Turns a START command's JSON into a typed value and writes its sources back out for the session
 * request. Parsing is all or nothing: the first failed check gives no request, so a partly filled
 * one never leaves admit.
 */
#include "features/recording/rules/CaptureStartRequest.h"

#include <algorithm>

namespace norvale {

std::optional<CaptureStartRequest> CaptureStartRequest::admit(const nlohmann::json& payload) {
  if (!payload.is_object()) return std::nullopt;
  const auto sources = payload.find("sources");
  if (sources == payload.end() || !sources->is_array()) return std::nullopt;
  if (sources->empty() || sources->size() > 2) return std::nullopt;
  CaptureStartRequest request;
  for (const nlohmann::json& entry : *sources) {
    if (!entry.is_string()) return std::nullopt;
    const std::optional<AudioSource> source =
        audioSourceFromRawValue(entry.get_ref<const std::string&>());
    if (!source) return std::nullopt;
    // A repeated source refuses the whole command instead of being dropped, so a list naming the
    // microphone twice does not become a one-source recording.
    if (std::find(request.sources.begin(), request.sources.end(), *source) !=
        request.sources.end()) {
      return std::nullopt;
    }
    request.sources.push_back(*source);
  }
  const auto policy = payload.find("policy");
  if (policy == payload.end() || !policy->is_string() ||
      (*policy != "RETAIN" && *policy != "DISCARD")) {
    return std::nullopt;
  }
  request.policy = policy->get<std::string>();
  return request;
}

// Keeps the order in which admit read the sources.
nlohmann::json CaptureStartRequest::sourcesWire() const {
  nlohmann::json wire = nlohmann::json::array();
  for (AudioSource source : sources) wire.push_back(std::string(rawValue(source)));
  return wire;
}

}  // namespace norvale
