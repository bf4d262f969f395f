/*
 * Converts a timing record to a JSON object whose keys appear only for values that are present,
 * apart from the event, source and outOfRange, which are written each time.
 */
#include "features/recording/ingress/AudioTimingRecord.h"

#include <nlohmann/json.hpp>

namespace norvale {
namespace {

const char* eventName(AudioTimingRecord::Event event) {
  switch (event) {
    case AudioTimingRecord::Event::observation:
      return "observation";
    case AudioTimingRecord::Event::discontinuity:
      return "discontinuity";
    case AudioTimingRecord::Event::summary:
      return "summary";
  }
  // Reached only by a value outside the enumerators. Having no default label lets compilers warn
  // when a new event is not handled above.
  return "observation";
}

template <class T>
void putIfPresent(nlohmann::json& json, const char* key, const std::optional<T>& value) {
  // An absent value leaves no key at all, so a reader can tell it from zero and need not expect
  // null.
  if (value) json[key] = *value;
}

}  // namespace

// The JSON library finds this function by its name and argument types when a json value is built
// from a record.
void to_json(nlohmann::json& json, const AudioTimingRecord& record) {
  json = nlohmann::json::object();
  json["event"] = eventName(record.event);
  json["source"] = record.source;
  putIfPresent(json, "ptsDeltaNS", record.ptsDeltaNS);
  putIfPresent(json, "arrivalDeltaNS", record.arrivalDeltaNS);
  putIfPresent(json, "gapDeltaNS", record.gapDeltaNS);
  putIfPresent(json, "sampleCount", record.sampleCount);
  putIfPresent(json, "sampleDurationNS", record.sampleDurationNS);
  putIfPresent(json, "frameLength", record.frameLength);
  putIfPresent(json, "sampleRate", record.sampleRate);
  putIfPresent(json, "channels", record.channels);
  putIfPresent(json, "previousFrameLength", record.previousFrameLength);
  putIfPresent(json, "previousSampleRate", record.previousSampleRate);
  putIfPresent(json, "previousSampleDurationNS", record.previousSampleDurationNS);
  if (record.reason)
    json["reason"] =
        *record.reason == AudioTimingRecord::Reason::forwardGap ? "forwardGap" : "overlap";
  json["outOfRange"] = record.outOfRange;
  putIfPresent(json, "cumulative", record.cumulative);
}

}  // namespace norvale
