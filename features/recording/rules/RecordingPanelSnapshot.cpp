#include "features/recording/rules/RecordingPanelSnapshot.h"

#include <nlohmann/json.hpp>
#include <utility>

namespace norvale {

namespace {

nlohmann::json optionalText(const std::optional<std::string>& value) {
  return value ? nlohmann::json(*value) : nlohmann::json(nullptr);
}

}  // namespace

RecordingPanelBlock::RecordingPanelBlock(std::string text)
    : text_(std::move(text)),
      value_(std::make_shared<const nlohmann::json>(nlohmann::json::parse(text_))) {}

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
  for (const auto& [key, block] : blocks) state[key] = block.value();
  return state;
}

nlohmann::json RecordingControlsSnapshot::json() const {
  return {{"notes", nlohmann::json::parse(notes)},
          {"captureState", captureState},
          {"busy", busy},
          {"status", status},
          {"elapsedSeconds", elapsedSeconds},
          {"canStart", canStart},
          {"canPause", canPause},
          {"canResume", canResume},
          {"canEnd", canEnd}};
}

}  // namespace norvale
