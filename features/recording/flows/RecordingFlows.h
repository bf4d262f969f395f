#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>

#include "base/async/Task.h"
#include "features/notes/flows/NoteAdoption.h"
#include "features/recording/flows/CapturePredicates.h"
#include "features/recording/flows/RecordingState.h"
#include "features/summaries/rules/SummaryTemplateChoice.h"

namespace norvale {

// The recording panel as the lifecycle sees it.
struct AudioPanelView {
  enum class Mode { recordingDetails, summary, templates, templateEditor };
  std::uint64_t identity = 0;  // serial of the panel host
  Mode mode = Mode::recordingDetails;
  std::optional<std::uint64_t> web;  // its web view, for the cursor mirrors
};

class APIClient;
class NativeAudioFlowCoordinator;

// A request to open or raise the recording panel of the current meeting.
struct ShowAudioRequest {
  enum class Tab { transcript, summary, audio };
  bool startRecording = false;
  std::optional<std::string> intent;  // a lower-case UUID
  std::optional<Tab> initialTab;
  std::optional<AudioPanelView::Mode> initialMode;
  std::function<bool()> isCurrent;
  std::optional<std::filesystem::path> resourceOverride;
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
  // The recording's own state, read only: what the shell, the quit and the
  // other features check before they act.
  virtual const RecordingState& recordingState() const = 0;

  // --- the few changes others make to that state, each as its step ---
  // The shell page failed during a capture: the failure view keeps the
  // recording controls of the panel's current binding.
  virtual void keepRecordingThroughShellFailure() = 0;
  // The meeting activity asks for a start the panel settles.
  virtual void expectStart(std::string intent) = 0;
  // One summary application runs at a time (an ended recording's summary,
  // a switch of summary variant): `operation` starts, and ends only itself,
  // never a newer one.
  virtual void beginSummaryApplication(std::string operation) = 0;
  virtual void endSummaryApplication(const std::string& operation) = 0;
  // The line the capture preferences show ("" clears it).
  virtual void setCapturePreferencesMessage(std::string message) = 0;
  // A shell publication: the control that opened the panel is carried over
  // to the current context epoch (only within a transition of the panel
  // itself; the answer is then the page's rebind record) or forgotten with
  // its restore and rebind callbacks.
  virtual std::optional<std::map<std::string, std::int64_t>> settleOpenerAtPublication(
      bool audioOwnedTransition) = 0;

  // Closes the panel and its flow for good.
  virtual void closeAudio() = 0;
  // Drops a shown panel after a renderer failure; the recording goes on.
  virtual void detachFailedAudioPanel() = 0;
  virtual void updateShellFailureRecordingControls() = 0;
  virtual void finishCloseAudio(bool restoreFocus) = 0;
  virtual void bringPanelToFront() = 0;
  // The summary template editor let go of the panel for the settings
  // screen: a panel opened for the editor alone finishes closing, any other
  // shows the summary tab in summary mode.
  virtual void settleAfterTemplateExit() = 0;
  virtual void setSettingsObscured(bool obscured) = 0;
  // Settings are about to cover a panel that shows anything but a
  // recording's details: its documents are made ready for that first.
  // False when there is no such panel (settings may open at once); true
  // when a transition was started (`completion` then hears true once, when
  // settings may open; a failed one shows its line on the panel) or one
  // already runs (`completion` is dropped).
  virtual bool releasePanelForSettings(std::function<void()> completion) = 0;
  // The native stop controls (menu item, fallback button).
  virtual void stopRecordingFromNativeUI() = 0;
  // The shell's recording controls: ending without a summary, resuming;
  // nothing without a flow.
  virtual void manualStopRecording() = 0;
  virtual void resumeRecording() = 0;
  // Pushes the running recording's clock to an open panel. `flow` is this
  // shell publication's flowFacts(), read once for all of it.
  virtual void publishRecordingClock(const std::optional<AudioFlowFacts>& flow) = 0;
  // How long the running recording's clock keeps showing the same second;
  // none while no clock runs.
  virtual std::optional<std::chrono::nanoseconds> recordingClockTurnsIn() = 0;
  virtual void handleShellFailureRecordingAction() = 0;
  // A note was loaded into the editor: its recording flow is prepared, so
  // that what the note offers (a summary of its memo) is known before any
  // panel opens.
  virtual void noteAdopted(const NoteAdoption& adoption) = 0;
  // The editor said whether its page holds meaningful text now (the raw
  // notes typed since the load).
  virtual void rawInputProjected(bool meaningful) = 0;
  // The open note's flow publishes its state again (a status of the editor
  // changed what it may offer).
  virtual void republishFlow() = 0;
  // Re-checks the recording controls after the shell page failed.
  virtual Task<void> checkRecordingAccessAfterShellFailure() = 0;
  virtual void showAudio(const ShowAudioRequest& request) = 0;
  // The open note's recording coordinator, for the summary variants menu;
  // none while there is none.
  virtual std::shared_ptr<NativeAudioFlowCoordinator> audioFlow() = 0;
  // Generates the note's summary from its current input, with `choice` as
  // the template (none: the generate footer's, the standard one); nothing
  // without a coordinator that offers a generation.
  virtual void generateNoteFromCurrentInput(const std::optional<SummaryTemplateChoice>& choice) = 0;
};

}  // namespace norvale
