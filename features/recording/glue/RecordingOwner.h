#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <set>
#include <string>

#include "base/check/WeakPtr.h"
#include "features/recording/flows/RecordingFlows.h"
#include "features/recording/glue/RecordingPanelSettingsReach.h"
#include "features/recording/glue/TemplateEditingReach.h"
#include "features/recording/panel/host/AudioPanelCommandRouter.h"
#include "features/recording/panel/rules/AudioPanelPresentation.h"
#include "features/recording/panel/rules/CapturePreferencesStore.h"

namespace norvale {

class APIClient;
class RecordingEnvironment;
class AudioFlowCapture;
class AudioPanelHost;
class DocumentModality;
class NativeAudioFlowCoordinator;
class RecordingPanelSettings;
class RecordingQuitTrap;
class TemplateEditingGlue;
class WebView;
class NoteGenerationEntry;
struct AudioPlatform;
struct RecordingShellFacts;

// The recording owner of the application: it builds the recording flow of
// the open note's meeting (one coordinator with its capture driver, bound to
// the session, workspace, note load and meeting it was built for), opens the
// recording panel on it, routes the panel's commands, closes the panel while
// the recording goes on, tears both down when the note or session changes,
// and offers the native stop and the recording controls of the shell's
// failure view.
//
// A recording's summary is written into the open note under the editor's
// summary hand-off (EndedSummaryGlue).
//
// It also owns the panel's settings sections (microphone picker, transcript
// language, transcript tail; RecordingPanelSettings) and the document
// modality of the main window's pages around the panel (DocumentModality),
// which the settings flows call for.
//
// The panel's summary template editor and its session's editing service
// are TemplateEditingGlue's.
//
// The capture permission prompt is not here: the capture driver asks for
// access itself.
//
// Main thread only. Everything it hands out holds it or the environment
// weakly. A coordinator that ends itself from inside its own publication is
// released on a later turn of the main loop, never from inside that call.
class RecordingOwner final : public RecordingFlows,
                             public AudioPanelRoutingContext,
                             private TemplateEditingReach,
                             private RecordingPanelSettingsReach {
 public:
  WeakPtr<RecordingOwner> weakPtr() { return weakFactory_.weakPtr(); }
  RecordingOwner(std::unique_ptr<RecordingEnvironment> environment,
                 std::shared_ptr<AudioPlatform> platform);
  ~RecordingOwner() override;
  RecordingOwner(const RecordingOwner&) = delete;
  RecordingOwner& operator=(const RecordingOwner&) = delete;

  // RecordingFlows
  std::optional<AudioFlowFacts> flowFacts() override;
  std::optional<AudioPanelView> panel() override;
  bool transcriptDraft() override;
  std::set<std::string> protectedSpoolSessionIDs() override;
  const RecordingState& recordingState() const override { return state_; }
  void keepRecordingThroughShellFailure() override;
  void expectStart(std::string intent) override;
  void beginSummaryApplication(std::string operation) override;
  void endSummaryApplication(const std::string& operation) override;
  void setCapturePreferencesMessage(std::string message) override;
  std::optional<std::map<std::string, std::int64_t>> settleOpenerAtPublication(
      bool audioOwnedTransition) override;
  void closeAudio() override;
  void detachFailedAudioPanel() override;
  void updateShellFailureRecordingControls() override;
  void finishCloseAudio(bool restoreFocus) override;
  void bringPanelToFront() override;
  void settleAfterTemplateExit() override;
  void setSettingsObscured(bool obscured) override;
  bool releasePanelForSettings(std::function<void()> completion) override;
  void stopRecordingFromNativeUI() override;
  void manualStopRecording() override;
  void resumeRecording() override;
  void handleShellFailureRecordingAction() override;
  void noteAdopted(const NoteAdoption& adoption) override;
  void rawInputProjected(bool meaningful) override;
  void republishFlow() override;
  Task<void> checkRecordingAccessAfterShellFailure() override;
  void showAudio(const ShowAudioRequest& request) override;
  void publishRecordingClock(const std::optional<AudioFlowFacts>& flow) override;
  std::optional<std::chrono::nanoseconds> recordingClockTurnsIn() override;
  std::shared_ptr<NativeAudioFlowCoordinator> audioFlow() override;
  void generateNoteFromCurrentInput(const std::optional<SummaryTemplateChoice>& choice) override;

  // AudioPanelRoutingContext
  bool documentTransitionRunning() const override;
  const AudioPanelHost* currentPanel() const override { return panel_.get(); }
  // The open panel's web view when `identity` names it; else none.
  std::shared_ptr<WebView> panelWebView(std::uint64_t identity) const;
  const AudioPanelFlow* currentFlow() const override;
  bool mainWindowFree() const override;
  bool templateDetached() const override { return templateDetached_; }
  bool startPending() const override;
  bool captureRequiresEnd() const override;
  SettingsMicrophoneInputCoordinator* prepareAudioMicrophoneInput() override;
  SettingsPreferencesCoordinator* transcriptPreferences() override;
  void handleDetachedTemplateCommand(const AudioCommand& command) override;
  void openSettingsSection(const std::string& section) override;
  void requestCloseAudio(bool restoreFocus) override;

  // The settings flows' part: the pages' modality policy, and the close of
  // the panel's language control.
  void synchronizeDocumentModality();
  void closeTranscriptPreferences();

  // The meeting's flow: the existing one, else a new one for these
  // arguments; none when no capture driver can be made.
  std::shared_ptr<NativeAudioFlowCoordinator> prepareAudioFlow(std::shared_ptr<APIClient> client,
                                                               const std::string& meetingID,
                                                               const std::string& workspaceID,
                                                               std::int64_t generation);
  NativeAudioFlowCoordinator* flowForTesting() const;
  RecordingPanelSettings& panelSettingsForTesting() { return panelSettings(); }
  DocumentModality& documentModalityForTesting() { return documentModality(); }
  TemplateEditingGlue& templateEditingForTesting() { return templateEditing(); }
  // The template editing glue once the panel made it; none before.
  TemplateEditingGlue* templateEditingIfMade() const { return templateEditing_.get(); }
  std::int64_t audioPanelEpoch() const { return audioPanelEpoch_; }
  // What a quit asks while the recording must still be ended.
  std::shared_ptr<RecordingQuitTrap> quitTrap() const { return quitTrap_; }

 private:
  // Tests reach the state itself through it; only they define it.
  friend struct RecordingOwnerStateForTesting;
  // The coordinator with the capture driver it borrows; the driver goes
  // last.
  struct Flow;
  // What the open panel reports, for that panel (RecordingOwner.cpp).
  class PanelOwner;
  // What the application decides for a flow (RecordingOwnerFlowHosts.h).
  class FlowAdmission;
  // The note's side of a flow (RecordingOwnerFlowHosts.h).
  class FlowNote;
  // The application's side of a flow's summaries (RecordingOwnerFlowHosts.h).
  class FlowSummaries;

  void update(const std::shared_ptr<NativeAudioFlowCoordinator>& flow, const std::string& binding,
              nlohmann::json snapshot);
  void presentAudioEntry(AudioPanelTab tab, AudioPanelMode mode);
  void bindOpener(std::int64_t serial, bool summary);
  void installRestoreOpener(std::int64_t serial);
  void installPanelOwner(AudioPanelHost& panel);
  void releaseFlow();
  // Made on first use: they hold this owner weakly.
  DocumentModality& documentModality();
  RecordingPanelSettings& panelSettings();
  TemplateEditingGlue& templateEditing();
  // The panel shown now, and which one it is, for helpers that outlive
  // neither this owner nor the panel's replacement.
  std::function<AudioPanelHost*()> panelLookup();
  std::function<std::uint64_t()> panelIdentityLookup();
  void refreshVisibleTemplateCatalogue();
  // RecordingPanelSettingsReach (templateDetached as above).
  AudioPanelHost* settingsPanel() const override { return panel_.get(); }
  std::uint64_t settingsPanelIdentity() const override { return panel_ ? audioOpenerSerial_ : 0; }
  std::shared_ptr<NativeAudioFlowCoordinator> settingsFlow() const override;
  std::string settingsFlowIdentity() const override;
  // TemplateEditingReach (mainWindowFree and templateDetached as above).
  AudioPanelHost* templatePanel() override { return panel_.get(); }
  std::shared_ptr<NativeAudioFlowCoordinator> templateFlow() override;
  void transitionTemplateDocuments(bool shellInhibited, bool editorInhibited,
                                   std::function<void(bool)> completion) override;
  void restoreTemplateDocuments() override { synchronizeDocumentModality(); }
  // The panel of a detached template editor shows the editor's state over
  // an empty recording.
  void publishDetachedTemplate() override;
  void closeTemplatePanel() override { requestCloseAudio(true); }
  void transitionThenPresentDetails(AudioPanelTab tab);
  bool failureRecording() const;
  // An open chat closes, its draft kept, before the panel opens or a
  // recording starts; true when it took the opening over.
  bool closeChatFirst(const ShowAudioRequest& request, const std::string& meetingID,
                      std::int64_t generation, std::int64_t boundary);

  // Goes last of all, after everything that reaches it.
  const std::unique_ptr<RecordingEnvironment> ownedEnvironment_;
  RecordingEnvironment& environment_;
  const std::shared_ptr<AudioPlatform> platform_;
  // The panel's binding, the pending start, the opener and the summary
  // application that others read through recordingState().
  RecordingState state_;
  CapturePreferencesStore preferences_;
  std::shared_ptr<Flow> flow_;
  std::unique_ptr<AudioPanelHost> panel_;
  std::unique_ptr<PanelOwner> panelOwner_;
  // The open panel's web view as the cursor mirrors name it.
  std::uint64_t panelWebIdentity_ = 0;
  std::uint64_t audioOpenerSerial_ = 0;
  std::int64_t audioPanelEpoch_ = 1;
  std::int64_t audioStartBoundary_ = 0;
  // What the settings screen was last said to do to the panel.
  bool settingsObscured_ = false;
  // The recording went while the template editor was open: the panel stays
  // for the editor alone, its coordinator invalidated.
  bool templateDetached_ = false;
  std::shared_ptr<NoteGenerationEntry> generationEntry_;
  std::shared_ptr<DocumentModality> modality_;
  std::shared_ptr<RecordingPanelSettings> panelSettings_;
  std::unique_ptr<TemplateEditingGlue> templateEditing_;
  // Whether the open note's raw notes hold something to enhance, by meeting.
  std::optional<std::pair<std::string, bool>> rawMeaningful_;
  // What the shell read of the recording at its last publication; none
  // until then and after the flow was released.
  std::unique_ptr<RecordingShellFacts> updateShellFacts_;
  std::shared_ptr<RecordingQuitTrap> quitTrap_;
  // Main thread only, so callbacks and tasks tie to it weakly with these;
  // last members.
  WeakPtrFactory<RecordingPanelSettingsReach> settingsReachFactory_{this};
  WeakPtrFactory<RecordingOwner> weakFactory_{this};
};

}  // namespace norvale
