/*
 * Turns the recording panel's state and the main window's recording controls into JSON
 * dictionaries, and makes the parsed blocks that both embed. A block is built once, from text or
 * from a value, and is then only read; its copies share one parsed value through a const pointer.
 * The panel's dictionary is written in two layers, plain fields with neutral entries first and the
 * blocks over them.
 */
#include "features/recording/rules/RecordingPanelSnapshot.h"

#include <nlohmann/json.hpp>
#include <utility>

#include "base/json/CanonicalJSON.h"

namespace norvale {

namespace {

nlohmann::json optionalText(const std::optional<std::string>& value) {
  return value ? nlohmann::json(*value) : nlohmann::json(nullptr);
}

// The canonical text writes an integral double as an integer: a value with
// a double in it may differ from what its text parses to.
bool holdsDouble(const nlohmann::json& value) {
  // A single double at any depth is enough; the walk goes through arrays and through the member
  // values of objects.
  if (value.is_number_float()) return true;
  if (!value.is_structured()) return false;
  for (const nlohmann::json& member : value)
    if (holdsDouble(member)) return true;
  return false;
}

}  // namespace

// Parses the member, not the parameter, which is already moved from by then. This relies on text_
// being declared before value_, and so initialised first.
RecordingPanelBlock::RecordingPanelBlock(std::string text)
    : text_(std::move(text)),
      value_(std::make_shared<const nlohmann::json>(nlohmann::json::parse(text_))) {}

RecordingPanelBlock::RecordingPanelBlock(std::string text,
                                         std::shared_ptr<const nlohmann::json> value)
    : text_(std::move(text)), value_(std::move(value)) {}

RecordingPanelBlock RecordingPanelBlock::of(nlohmann::json value) {
  std::string text = canonicalJSONData(value);
  // A 1000.0 is written as 1000, which parses back to an integer. Parsing the text again makes
  // value() hold that integer instead of the double.
  if (holdsDouble(value)) return RecordingPanelBlock(std::move(text));
  return RecordingPanelBlock(std::move(text),
                             std::make_shared<const nlohmann::json>(std::move(value)));
}

nlohmann::json RecordingPanelSnapshot::json() const {
  nlohmann::json state = {
      {"epoch", epoch},
      {"active", active},
      {"canCapture", canCapture},
      {"canRetain", canRetain},
      {"captureUnavailableReason", captureUnavailableReason},
      {"canSummarize", canSummarize},
      {"canResume", canResume},
      {"captureState", captureState},
      {"busy", busy},
      {"status", status},
      {"loadRetry", optionalText(loadRetry)},
      {"elapsedSeconds", elapsedSeconds},
      {"transcriptHasGap", transcriptHasGap},
      {"transcriptHasMore", transcriptHasMore},
      {"transcriptCanBack", transcriptCanBack},
      {"transcriptLoading", transcriptLoading},
      {"transcriptLoadError", optionalText(transcriptLoadError)},
      {"transcriptLoadDirection", optionalText(transcriptLoadDirection)},
      {"partialText", partialText},
      {"transcript", nlohmann::json::array()},
      {"models", nlohmann::json::array()},
      {"selectedModelId", selectedModelId},
      {"summaryState", summaryState},
      {"candidate", nullptr},
      {"recoveries", nlohmann::json::array()},
      {"assets", nlohmann::json::array()},
      {"playingAssetId", optionalText(playingAssetId)},
      {"preferredSources", preferredSources},
      {"preferredRetention", optionalText(preferredRetention)},
      {"lockedRetention", optionalText(lockedRetention)},
      {"retention", optionalText(retention)},
      {"sources", sources},
  };
  if (retentionIncomplete) state["retentionIncomplete"] = true;
  // Has to follow the initialiser: a block under "transcript" replaces the empty array set there,
  // and a key not listed there, such as "templates", adds an entry. A key equal to a plain field's
  // name would replace that field as well.
  for (const auto& [key, block] : blocks) state[key] = block.value();
  return state;
}

nlohmann::json RecordingControlsSnapshot::json() const {
  return {{"notes", notes.value()}, {"captureState", captureState},     {"busy", busy},
          {"status", status},       {"elapsedSeconds", elapsedSeconds}, {"canStart", canStart},
          {"canPause", canPause},   {"canResume", canResume},           {"canEnd", canEnd}};
}

}  // namespace norvale
