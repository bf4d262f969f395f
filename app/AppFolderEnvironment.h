#pragma once

#include "app/owners/folders/FolderEnvironment.h"

namespace norvale {

class AppDelegate;
struct AppOwners;

// The folders owners' environment over the application delegate: each
// member reads or writes exactly the delegate's state or flows it names.
// Main thread only; it holds the delegate by reference and lives no longer
// than it. Once the delegate begins to go (AppOwners::onDelegateGone),
// its weak pointers are null, as the delegate's are.
class AppFolderEnvironment final : public FolderEnvironment {
 public:
  // Registers itself in `owners` to hear when the delegate goes.
  AppFolderEnvironment(AppDelegate& delegate, AppOwners& owners);
  ~AppFolderEnvironment() override;
  AppFolderEnvironment(const AppFolderEnvironment&) = delete;
  AppFolderEnvironment& operator=(const AppFolderEnvironment&) = delete;

  WeakPtr<FolderEnvironment> weakPtr() override;
  AppServices& services() override;
  TaskScope& tasks() override;
  FolderOperationArbiter& folderOperations() override;
  FolderState& folders() override;
  const AccountState& account() const override;
  bool sessionUsable() const override;
  const NoteState& note() const override;
  void setNoteStatus(std::string status) override;
  void setNoteKindSegment(int segment) override;
  void setNoteMeetingInput(const std::string& meeting) override;
  void forgetOpenNote() override;
  void advanceRequestGeneration() override;
  ShellScreen shellScreen() const override;
  void setShellScreen(ShellScreen screen) override;
  bool settingsOpen() const override;
  bool modalSurfaceUp() const override;
  bool auxiliaryPanelUp() const override;
  bool terminating() const override;
  bool audioCaptureRequiresEnd() override;
  const RecipeState& recipes() const override;
  const ChatState& chat() const override;
  const HomeState& home() const override;
  const RecordingState& recording() const override;
  MainWindow* mainWindow() const override;
  ShellHost* shell() const override;
  std::uint64_t shellSerial() const override;
  bool shellOperational() const override;
  NoteEditorHost* editor() const override;
  bool documentTransitionRunning() const override;
  std::int64_t shellContextEpoch() const override;
  void advanceShellContextEpoch() override;
  void publishShell(bool audioOwnedTransition) override;
  void dispatchShell(const ShellCommand& command, bool folderNavigationPopupOnly) override;
  void closeAuxiliaryPresentationOnly() override;
  void returnToSearch(const FolderNavigationRoute::Search& search) override;
  FolderFlows& folderFlows() override;
  AccountFlows& accountFlows() override;
  std::shared_ptr<NoteDocumentFlows> noteDocuments() override;
  RecordingFlows& recordingFlows() override;
  SummaryFlows& summaries() override;
  RecipeFlows& recipeFlows() override;
  MeetingActivityFlows& meetingActivity() override;
  SettingsFlows& settingsFlows() override;
  ChatFlows& chatFlows() override;
  HomeFlows& homeFlows() override;

 private:
  AppDelegate& delegate_;
  bool delegateGone_ = false;
  WeakPtrFactory<FolderEnvironment> weak_{this};
};

}  // namespace norvale
