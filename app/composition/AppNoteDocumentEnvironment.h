/*
 * Declares the single interface through which note documents reach windows, services and the other
 * features, so that they need not know the delegate or the owners directly. The composition fills
 * in Parts and constructs the environment from it; after that the set of parts is fixed, while the
 * objects behind the references go on changing. Members that return pointers or references lend
 * what the application holds, and the transport is the exception, made anew and given away.
 */
#pragma once

#include "app/AppOwners.h"
#include "app/AppServices.h"
#include "app/LaunchState.h"
#include "app/WindowState.h"
#include "features/account/flows/AccountSession.h"
#include "features/folders/flows/FolderState.h"
#include "features/home/flows/HomeState.h"
#include "features/notes/glue/NoteDocumentEnvironment.h"
#include "features/recording/flows/RecordingState.h"
#include "features/settings/flows/SettingsFlows.h"

namespace norvale {

// A declaration is enough for these two: the header only names them in a weak pointer and a
// reference, and the source file includes the operations it calls.
class AppDelegate;
class DelegateOperations;

// The note documents' environment over the parts of the application the
// composition hands it (Parts): each member reads or calls exactly the part it
// names. Main thread only; it lives no longer than those parts.
class AppNoteDocumentEnvironment final : public NoteDocumentEnvironment {
 public:
  struct Parts {
    // Held by value, so Parts carries its own session object, whereas the home list's environment
    // asks the account owner for one at each call.
    AccountSession account;
    // Not const, unlike the launch state below, because setShellProjectionSuppressed writes to it.
    WindowState& windows;
    const LaunchState& launch;
    // Kept as the whole set rather than as separate owners, so a pointer filled in or replaced
    // after construction is seen by the next call.
    AppOwners& owners;
    AppServices& services;
    TaskScope& tasks;
    DelegateOperations& operations;
    // Its weak pointers turn null once this does.
    WeakPtr<AppDelegate> delegateAlive;
  };

  explicit AppNoteDocumentEnvironment(const Parts& parts);

  AccountSession account() const override { return parts_.account; }
  std::optional<std::string> sharingMeetingID() const override;
  bool terminating() const override;
  // A reference to the optional in the launch state: it may be empty, and a later change to that
  // state shows through it.
  const std::optional<NativeLaunchConfiguration>& launchConfiguration() const override;
  MainWindow* mainWindow() const override;
  bool shellOperational() const override;
  void setShellProjectionSuppressed(bool suppressed) override;
  // Lent, not given: the window state keeps the owning pointer. Null means there is no editor, so
  // callers test before use and do not hold on to the result past a change of editor.
  NoteEditorHost* editor() const override;
  bool auxiliaryPanelUp() const override;
  bool documentTransitionRunning() const override;
  Executor& executor() override;
  AlertPresenter& alerts() override;
  // The caller owns the result and decides how long it lives.
  std::unique_ptr<HTTPTransport> makeTransport() override;
  const NoteTitleAutosave::Factory& titleAutosaves() const override;
  TaskScope& tasks() override;
  NoteDocumentFlows* noteDocuments() override;
  // Shares ownership, so a caller's copy keeps the creation alive even if the owners let go of
  // theirs; it is null when they hold none.
  std::shared_ptr<OrdinaryNoteCreation> noteEntry() override;
  AccountFlows& accountFlows() override;
  // Refers to the home list's own items rather than a copy. A caller that needs a record after the
  // list may have changed copies it first.
  const std::vector<nlohmann::json>& listedNotes() const override;
  bool homeListBusy() const override;
  std::optional<std::chrono::nanoseconds> lastHomeListRefresh() const override;
  void refreshHomeList() override;
  void recheckHomeList() override;
  void showRenamedNote(const nlohmann::json& record) override;
  void clearHomeListDenied() override;
  bool noteFolderOpening() const override;
  bool noteFolderPanelOpen() override;
  void noteFolderDepartureBlocked() override;
  bool trashPanelOpen() override;
  void noteTrashDepartureBlocked() override;
  std::string noteDateCaption(const nlohmann::json& meeting) const override;
  void closeChat(bool forget) override;
  void forgetChatResumes() override;
  bool chatCoordinatorPresent() override;
  void bindNoteRewriteToCurrentChat() override;
  void closeNoteRewriteReview() override;
  bool folderEntryPending() const override;
  bool foldersPresent() override;
  bool foldersCanLeave() override;
  bool abandonPendingFolderChange() override;
  void foldersDepartureBlocked() override;
  void closeFolderNavigationPopup() override;
  void detachFolderNavigation() override;
  void hideFolders() override;
  bool metadataSheetOpen() override;
  void closeMetadataSheet() override;
  void cancelActivityStart() override;
  bool recordingFlowExists() override;
  bool recordingCoordinatorExists() override;
  bool recordingPanelShown() override;
  bool transcriptDraft() override;
  bool captureControlPending() override;
  bool endSummaryRunning() const override;
  void closeAudio() override;
  void bringRecordingPanelToFront() override;
  void republishRecordingFlow() override;
  void rawInputProjected(bool meaningful) override;
  void noteAdopted(const NoteAdoption& adoption) override;
  Task<void> checkRecordingAccessAfterShellFailure() override;
  void showTranscript(bool startRecording, std::function<bool()> isCurrent) override;
  bool losesRecordingRights(const nlohmann::json& before,
                            const nlohmann::json& after) const override;
  bool recordingMayStart(const nlohmann::json& record) const override;
  void refreshSummaryVariants(bool replaceInFlight) override;
  bool recipePanelOpen() override;
  bool recipeEditorOpen() override;
  bool recipeBusyOpening() override;
  bool recipeResultOpening() const override;
  bool recipeEntryPending() const override;
  bool templateEditorOpen() override;
  bool templateOpening() override;
  bool deferTemplateNavigation(std::function<void()> navigation) override;
  bool settingsOpen() const override;
  ShellScreen shellScreen() const override;
  void setShellScreen(ShellScreen screen) override;
  bool sessionUsable() const override;
  bool modalSurfaceUp() const override;
  bool audioCaptureRequiresEnd() override;
  ShellWindowActionPolicy windowActionPolicy() override;
  void errorStatus(std::exception_ptr error) override;
  void closeAuxiliaryPresentationOnly() override;
  void advanceRequestGeneration() override;
  void advanceShellContextEpoch() override;
  void resetSearch() override;
  void publishShell(bool audioOwnedTransition) override;
  WeakPtr<NoteDocumentEnvironment> weakPtr() const override;

 private:
  // Const fixes which parts are used, not what they contain: members, const ones included, can
  // still change state through the references. It is declared before the weak factory, so the
  // factory is destroyed first.
  const Parts parts_;
  // Follows `Parts::delegateAlive`: null once the delegate starts going away.
  WeakPtrFactory<NoteDocumentEnvironment> weak_;
};

}  // namespace norvale
