/*
 * Answers the panel's questions from public fields and files incoming commands by the entry point
 * they came through. A test sets the fields, runs the code under test, then reads the vectors and
 * counters. No getter derives its answer from another field, so a test can set combinations that
 * contradict each other, such as an idle capture state with a recording snapshot that allows
 * ending.
 */
#pragma once

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "base/bridge/AudioCommand.h"
#include "features/recording/panel/host/AudioPanelFlow.h"

namespace norvale {

// An AudioPanelFlow for tests: plain fields a test sets, and a record of
// every call. Calls change nothing unless a test's hook does.
class FakeAudioPanelFlow final : public AudioPanelFlow {
 public:
  struct Handled {
    AudioCommand command;
    // Only whether preferences were given is kept, not their values.
    bool directPreferences = false;
    // The callback's answer during the call, not the callback itself.
    bool startIsCurrent = true;
    bool stopWithoutSummary = false;
  };

  bool valid() const override { return isValid; }
  std::int64_t epoch() const override { return currentEpoch; }
  bool canAct() const override { return acting; }
  std::string state() const override { return captureState; }
  std::string visibleCaptureState() const override { return visibleState; }
  bool hasSessionInfo() const override { return sessionInfo; }
  bool transcriptDraftOpen() const override { return draftOpen; }
  nlohmann::json snapshot() const override { return panelState; }
  nlohmann::json recordingSnapshot() const override { return recording; }

  void handle(const AudioCommand& command,
              const std::optional<CapturePreferences>& directPreferences,
              std::function<bool()> startIsCurrent, bool stopWithoutSummary) override {
    // Asked once, while the call runs, so a later change in the answer does not reach the record.
    // An empty callback is recorded as false instead of being called, which would throw.
    handled.push_back({command, directPreferences.has_value(),
                       startIsCurrent ? startIsCurrent() : false, stopWithoutSummary});
    // Runs after the record is stored, so a hook already finds its command in handled.back().
    if (onHandle) onHandle(command);
  }
  void setActiveTranscriptLanguage(const std::string& language, std::int64_t version) override {
    activeLanguages.emplace_back(language, version);
  }
  void handleTemplateCatalogue(const AudioCommand& command,
                               std::function<bool()> presentationCurrent) override {
    catalogue.push_back(command);
    // Kept without being asked, so a test can ask it after the presentation has changed. The
    // editor call writes the same field, which therefore holds the callback of the latest call of
    // either kind.
    catalogueCurrent = presentationCurrent;
  }
  void handleTemplateEditor(const AudioCommand& command,
                            std::function<bool()> presentationCurrent) override {
    editor.push_back(command);
    catalogueCurrent = presentationCurrent;
  }
  void refreshSummaryDetails() override { ++summaryRefreshes; }
  void stopPlayback() override { ++playbackStops; }
  void invalidate() override {
    // Only valid() changes its answer; canAct() and epoch() keep what the test set. A repeated
    // call is counted again.
    isValid = false;
    ++invalidations;
  }

  bool isValid = true;
  std::int64_t currentEpoch = 1;
  bool acting = true;
  std::string captureState = "IDLE";
  std::string visibleState = "IDLE";
  bool sessionInfo = false;
  bool draftOpen = false;
  nlohmann::json panelState = nlohmann::json::object();
  nlohmann::json recording = nlohmann::json::object();
  std::function<void(const AudioCommand&)> onHandle;

  std::vector<Handled> handled;
  std::vector<std::pair<std::string, std::int64_t>> activeLanguages;
  std::vector<AudioCommand> catalogue;
  std::vector<AudioCommand> editor;
  std::function<bool()> catalogueCurrent;
  int summaryRefreshes = 0;
  int playbackStops = 0;
  int invalidations = 0;
};

}  // namespace norvale
