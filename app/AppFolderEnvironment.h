#pragma once

#include <memory>

#include "app/AppSessionReads.h"
#include "app/owners/folders/FolderEnvironment.h"

namespace norvale {

class DelegateOperations;
struct LaunchState;
struct SettingsState;
struct WindowState;
struct AppOwners;

// The folders owners' environment over the parts of the application the
// composition hands it (Parts): each member reads or calls exactly the part it
// names. Main thread only; it lives no longer than those parts. Once the
// delegate begins to go (AppOwners::onDelegateGone), its weak pointers are
// null, as the delegate's are.
class AppFolderEnvironment final : public AppSessionReads<FolderEnvironment> {
 public:
  struct Parts {
    AppServices& services;
    TaskScope& tasks;
    FolderOperationArbiter& folderOperations;
    FolderState& folders;
    NoteState& note;
    HomeState& home;
    const AccountState& account;
    const RecipeState& recipes;
    const ChatState& chat;
    const SettingsState& settings;
    const LaunchState& launch;
    const WindowState& windows;
    DelegateOperations& operations;
    // The owners' slots, read when asked: the composition fills them after.
    const std::shared_ptr<FolderFlows>& folderFlows;
    const std::shared_ptr<AccountFlows>& accountFlows;
    const std::shared_ptr<NoteDocumentFlows>& noteDocuments;
    const std::shared_ptr<RecordingFlows>& recordingFlows;
    const std::shared_ptr<SummaryFlows>& summaryFlows;
    const std::shared_ptr<RecipeFlows>& recipeFlows;
    const std::shared_ptr<MeetingActivityFlows>& activityFlows;
    const std::shared_ptr<SettingsFlows>& settingsFlows;
    const std::shared_ptr<ChatFlows>& chatFlows;
    const std::shared_ptr<HomeFlows>& homeFlows;
  };

  // Registers itself in `owners` to hear when the delegate goes.
  AppFolderEnvironment(const Parts& parts, AppOwners& owners);
  ~AppFolderEnvironment() override;
  AppFolderEnvironment(const AppFolderEnvironment&) = delete;
  AppFolderEnvironment& operator=(const AppFolderEnvironment&) = delete;

  WeakPtr<FolderEnvironment> weakPtr() override;
  AppServices& services() override;
  TaskScope& tasks() override;
  FolderOperationArbiter& folderOperations() override;
  FolderState& folders() override;
  void setNoteStatus(std::string status) override;
  void setNoteKindSegment(int segment) override;
  void setNoteMeetingInput(const std::string& meeting) override;
  void forgetOpenNote() override;
  void advanceRequestGeneration() override;
  void setShellScreen(ShellScreen screen) override;
  bool settingsOpen() const override;
  bool modalSurfaceUp() const override;
  bool auxiliaryPanelUp() const override;
  bool terminating() const override;
  bool audioCaptureRequiresEnd() override;
  const RecipeState& recipes() const override;
  const ChatState& chat() const override;
  const HomeState& home() const override;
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
  const Parts parts_;
  bool delegateGone_ = false;
  WeakPtrFactory<FolderEnvironment> weak_{this};
};

}  // namespace norvale
