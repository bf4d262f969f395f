/*
 * Handles stream checkpoints in two ways. `read` parses one entry and throws on a bad one, while
 * `hasRelayCheckpoint` searches a session record and answers false for whatever it cannot use.
 */
#include "features/recording/stream/StreamCheckpoint.h"

#include <nlohmann/json.hpp>

#include "base/json/BridgeValues.h"
#include "features/recording/stream/StreamDecimal.h"
#include "platform/audio/AudioCaptureFailure.h"

namespace norvale {

StreamCheckpoint StreamCheckpoint::read(const nlohmann::json& element) {
  const auto refuse = [] { throw AudioCaptureFailure(AudioCaptureFailure::Kind::invalidState); };
  if (!element.is_object()) refuse();
  const nlohmann::json* sourceText = member(element, "source");
  const std::optional<AudioSource> source =
      sourceText && sourceText->is_string()
          ? audioSourceFromRawValue(sourceText->get_ref<const std::string&>())
          : std::nullopt;
  if (!source) refuse();
  const nlohmann::json* next = member(element, "next_sample");
  if (!next || !next->is_string()) refuse();
  const std::optional<std::uint64_t> nextSample =
      StreamDecimal::lenient(next->get_ref<const std::string&>());
  const std::optional<std::int64_t> generation =
      integer(member(element, "connection_generation"), 1, maximumGeneration);
  const nlohmann::json* status = member(element, "delivery_status");
  // The optionals are tested here, before they are dereferenced below.
  if (!nextSample || !generation || !status || *status != "ADMITTED_OUTCOME_UNCERTAIN") refuse();
  return StreamCheckpoint{*source, *nextSample, *generation};
}

bool StreamCheckpoint::hasRelayCheckpoint(const nlohmann::json* sessionInfo, AudioSource source,
                                          std::uint64_t firstSample) {
  if (!sessionInfo) return false;
  const nlohmann::json* checkpoints = member(*sessionInfo, "stream_checkpoints");
  if (!checkpoints || !checkpoints->is_array()) return false;
  // One element that is not an object spoils the whole list, even when a matching entry stands
  // before it, so this pass runs ahead of the search.
  for (const nlohmann::json& element : *checkpoints) {
    if (!element.is_object()) return false;
  }
  // Comparing text rather than numbers means "048000" does not match 48000, although `read`
  // accepts it as that position. An entry with a missing or mistyped field is passed over and the
  // search goes on.
  const std::string text = StreamDecimal::text(firstSample);
  for (const nlohmann::json& element : *checkpoints) {
    const nlohmann::json* sourceText = member(element, "source");
    const nlohmann::json* next = member(element, "next_sample");
    if (sourceText && sourceText->is_string() && *sourceText == rawValue(source) && next &&
        next->is_string() && *next == text) {
      return true;
    }
  }
  return false;
}

}  // namespace norvale
