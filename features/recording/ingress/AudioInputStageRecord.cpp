/*
 * Converts an AudioInputStageRecord to and from a JSON object, through the hooks nlohmann::json
 * finds by argument-dependent lookup. The event and counters are required in both directions,
 * while an optional flag exists as a key only when it has a value.
 */
#include "features/recording/ingress/AudioInputStageRecord.h"

#include <nlohmann/json.hpp>

namespace norvale {

void to_json(nlohmann::json& json, const AudioInputStageRecord& record) {
  json = nlohmann::json::object();
  json["event"] = record.event;
  json["tapCallbacks"] = record.tapCallbacks;
  json["copiedFrames"] = record.copiedFrames;
  json["converterInputFrames"] = record.converterInputFrames;
  json["convertedSamples"] = record.convertedSamples;
  json["enqueuedFrames"] = record.enqueuedFrames;
  json["enqueuedSamples"] = record.enqueuedSamples;
  // Tests whether the optional holds a value, not the value itself, so a known false is still
  // written.
  if (record.hardwareInputValid) json["hardwareInputValid"] = *record.hardwareInputValid;
  if (record.engineRunning) json["engineRunning"] = *record.engineRunning;
  if (record.routingSetterUsed) json["routingSetterUsed"] = *record.routingSetterUsed;
}

void from_json(const nlohmann::json& json, AudioInputStageRecord& record) {
  AudioInputStageRecord decoded;
  decoded.event = json.at("event").get<std::string>();
  // A missing key throws from at(). The integer check matters because get would silently truncate
  // a float, turning 2.5 into 2.
  const auto counter = [&json](const char* key) {
    const auto& value = json.at(key);
    if (!value.is_number_integer())
      throw nlohmann::json::type_error::create(302, std::string(key) + " is not an integer",
                                               &value);
    return value.get<std::int64_t>();
  };
  decoded.tapCallbacks = counter("tapCallbacks");
  decoded.copiedFrames = counter("copiedFrames");
  decoded.converterInputFrames = counter("converterInputFrames");
  decoded.convertedSamples = counter("convertedSamples");
  decoded.enqueuedFrames = counter("enqueuedFrames");
  decoded.enqueuedSamples = counter("enqueuedSamples");
  // Only an absent key gives nullopt; an explicit null or a number throws in get.
  const auto flag = [&json](const char* key) -> std::optional<bool> {
    if (!json.contains(key)) return std::nullopt;
    return json.at(key).get<bool>();
  };
  decoded.hardwareInputValid = flag("hardwareInputValid");
  decoded.engineRunning = flag("engineRunning");
  decoded.routingSetterUsed = flag("routingSetterUsed");
  // Assigned last, so a throw above leaves the caller's record unchanged.
  record = std::move(decoded);
}

}  // namespace norvale
