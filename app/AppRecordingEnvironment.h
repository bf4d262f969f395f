#pragma once

#include "app/owners/recording/RecordingEnvironment.h"

namespace norvale {

class AppDelegate;
struct AppOwners;

// The recording owner's environment over the application delegate: each
// member reads or writes exactly the delegate's state or flows it names.
// Main thread only; it holds the delegate by reference and lives no longer
// than it. Once the delegate begins to go (AppOwners::onDelegateGone),
// its weak pointers are null, as the delegate's are.
class AppRecordingEnvironment final : public RecordingEnvironment {
 public:
  // Registers itself in `owners` to hear when the delegate goes.
  AppRecordingEnvironment(AppDelegate& delegate, AppOwners& owners);
  ~AppRecordingEnvironment() override;
  AppRecordingEnvironment(const AppRecordingEnvironment&) = delete;
  AppRecordingEnvironment& operator=(const AppRecordingEnvironment&) = delete;

  WeakPtr<RecordingEnvironment> weakPtr() override;
  AppServices& services() override;
  TaskScope& tasks() override;
  RecordingState& recording() override;
  const AccountState& account() const override;
  const NoteState& note() const override;
  bool sessionUsable() const override;
  bool activityOwnerCurrent(const ActivityOwner& owner, const APIClient& client) override;
  void setNoteStatus(std::string status) override;
  void setNotePolling(bool polling) override;
  void setNoteKindSegment(int segment) override;
  ShellScreen shellScreen() const override;
  bool settingsOpen() const override;
  bool modalSurfaceUp() const override;
  bool auxiliaryPanelUp() const override;
  bool terminating() const override;
  const RecipeState& recipes() const override;
  const ChatState& chat() const override;
  const HomeState& home() const override;
  const ActivityState& activity() const override;
  MainWindow* mainWindow() const override;
  ShellHost* shell() const override;
  std::uint64_t shellSerial() const override;
  bool shellOperational() const override;
  FailureNoticeView* shellFailure() const override;
  NoteEditorHost* editor() const override;
  bool documentTransitionRunning() const override;
  void setDocumentTransition(std::optional<std::string> token) override;
  bool fixtureMode() const override;
  const std::optional<NativeLaunchConfiguration>& launchConfiguration() const override;
  std::int64_t shellContextEpoch() const override;
  std::string shellContextNonAudioFingerprint() const override;
  void publishShell(bool audioOwnedTransition) override;
  void refreshShellContext() override;
  void synchronizeNoteControlCursors() override;
  bool audioCaptureRequiresEnd() override;
  bool nativeRecordingCanStop() override;
  RecordingFlows& recordingFlows() override;
  std::shared_ptr<NoteDocumentFlows> noteDocuments() override;
  CalendarFlows& calendar() override;
  MeetingActivityFlows& meetingActivity() override;
  RecipeFlows& recipeFlows() override;
  SettingsFlows& settingsFlows() override;
  SummaryFlows& summaries() override;
  ChatFlows& chatFlows() override;
  HomeFlows& homeFlows() override;

 private:
  AppDelegate& delegate_;
  bool delegateGone_ = false;
  WeakPtrFactory<RecordingEnvironment> weak_{this};
};

}  // namespace norvale
