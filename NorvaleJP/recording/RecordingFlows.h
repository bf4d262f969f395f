#pragma once

#include <cstdint>
#include <optional>
#include <set>
#include <string>

#include "core/lifecycle/CapturePredicates.h"

namespace norvale {

// The recording panel as the lifecycle sees it.
struct AudioPanelView {
  enum class Mode { recordingDetails, summary, templates, templateEditor };
  std::uint64_t identity = 0;  // serial of the panel host
  Mode mode = Mode::recordingDetails;
  std::optional<std::uint64_t> web;  // its web view, for the cursor mirrors
};

// What the application lifecycle asks of the recording flow and its panel.
// Main thread only; nothing is thrown.
class RecordingFlows {
 public:
  virtual ~RecordingFlows() = default;

  // The flow's facts for the capture tests; none without a flow.
  virtual std::optional<AudioFlowFacts> flowFacts() = 0;
  // The panel, when one is shown.
  virtual std::optional<AudioPanelView> panel() = 0;
  // The flow's transcript correction holds an unsaved draft.
  virtual bool transcriptDraft() = 0;
  // Capture sessions the flow protects from the retained-audio sweep.
  virtual std::set<std::string> protectedSpoolSessionIDs() = 0;

  // Closes the panel and its flow for good.
  virtual void closeAudio() = 0;
  // Drops a shown panel after a renderer failure; the recording goes on.
  virtual void detachFailedAudioPanel() = 0;
  virtual void updateShellFailureRecordingControls() = 0;
  virtual void finishCloseAudio(bool restoreFocus) = 0;
  virtual void bringPanelToFront() = 0;
  virtual void setSettingsObscured(bool obscured) = 0;
  // The native stop controls (menu item, fallback button).
  virtual void stopRecordingFromNativeUI() = 0;
  virtual void handleShellFailureRecordingAction() = 0;
};

}  // namespace norvale
