#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <vector>

namespace norvale {

// One block of the panel state: its canonical JSON text and the value that
// text parses to. The value is parsed once, when the block is made, and
// shared by every copy: a snapshot published once a second with the same
// block costs no parse.
class RecordingPanelBlock {
 public:
  // Throws nlohmann::json::parse_error for a text that is not JSON.
  explicit RecordingPanelBlock(std::string text);
  // The block of a value: its canonical text, and the value itself where it
  // is what that text parses back to (no floating-point number in it), so
  // that a block made once a second from rows held as values costs no parse.
  // Throws as canonicalJSONData does.
  static RecordingPanelBlock of(nlohmann::json value);

  const std::string& text() const { return text_; }
  const nlohmann::json& value() const { return *value_; }

  // Blocks of the same text are the same block.
  bool operator==(const RecordingPanelBlock& other) const { return text_ == other.text_; }

 private:
  RecordingPanelBlock(std::string text, std::shared_ptr<const nlohmann::json> value);

  std::string text_;
  std::shared_ptr<const nlohmann::json> value_;
};

// The recording panel's state as the recording coordinator computes it, one
// field per state key. The blocks other subsystems produce (transcript rows,
// models, candidate, assets, recoveries, template catalogue, microphone and
// language blocks, playback and authoring projections) travel as canonical
// JSON under their state key in `blocks`; an absent required block is
// sent in its neutral form (an empty array, or null for "candidate"), an
// absent optional block is left out. A plain value.
struct RecordingPanelSnapshot {
  std::int64_t epoch = 1;
  bool active = false;
  bool canCapture = false;
  bool canRetain = false;
  std::string captureUnavailableReason;
  bool canSummarize = false;
  bool canResume = false;
  std::string captureState = "IDLE";
  bool busy = false;
  std::string status;
  std::optional<std::string> loadRetry;
  std::int64_t elapsedSeconds = 0;
  bool transcriptHasGap = false;
  bool transcriptHasMore = false;
  bool transcriptCanBack = false;
  bool transcriptLoading = false;
  std::optional<std::string> transcriptLoadError;
  std::optional<std::string> transcriptLoadDirection;
  std::string partialText;
  std::string selectedModelId;
  std::string summaryState = "IDLE";
  std::optional<std::string> playingAssetId;
  std::vector<std::string> preferredSources;
  std::optional<std::string> preferredRetention;
  std::optional<std::string> lockedRetention;
  std::optional<std::string> retention;
  // This device has stopped keeping the recording's audio (a full or failing
  // spool): the retention line must not promise that everything is kept.
  // Sent as "retentionIncomplete" only while true.
  bool retentionIncomplete = false;
  std::vector<std::string> sources;  // sorted: "MIC" before "SYSTEM"
  std::map<std::string, RecordingPanelBlock> blocks;

  // The panel state dictionary.
  nlohmann::json json() const;
};

// The recording block of the main window's shell state.
struct RecordingControlsSnapshot {
  RecordingPanelBlock notes{"{}"};  // the recording notes footer block
  std::string captureState;
  bool busy = false;
  std::string status;
  std::int64_t elapsedSeconds = 0;
  bool canStart = false;
  bool canPause = false;
  bool canResume = false;
  bool canEnd = false;

  nlohmann::json json() const;
  bool operator==(const RecordingControlsSnapshot&) const = default;
};

}  // namespace norvale
