/*
 * Declares the adapter that lets the account feature work through an interface instead of
 * depending on the application's own state and owners. The composition builds a bundle of
 * references and passes it to the constructor; each override then goes through that bundle when
 * called. State belongs to the referenced objects, so two adapters over the same bundle would see
 * and change the same things.
 */
#pragma once

#include <memory>

#include "app/AppOwners.h"
#include "app/AppServices.h"
#include "app/LaunchState.h"
#include "app/WindowState.h"
#include "features/account/glue/AccountEnvironment.h"
#include "features/chat/flows/ChatState.h"
#include "features/folders/flows/FolderState.h"
#include "features/home/flows/HomeState.h"
#include "features/recording/flows/RecordingState.h"
#include "features/sharing/flows/SharingState.h"

namespace norvale {

// A forward declaration is enough here because Parts holds only a reference; the implementation
// includes the full type to call it.
class DelegateOperations;

// The account glue's environment over the parts of the application the
// composition hands it (Parts): each member reads or calls exactly the part it
// names. Main thread only; it lives no longer than those parts.
class AppAccountEnvironment final : public AccountEnvironment {
 public:
  // Being made of references, a Parts value is cheap to copy but cannot be empty or reassigned.
  // Every member must be bound when it is created, and each object must outlive the environment.
  struct Parts {
    // Not const, because holdShellProjection writes the suppression flag in it.
    WindowState& windows;
    // Const, so this environment can observe the launch but not alter it, and values such as
    // `terminating` still change under it when their owner sets them.
    const LaunchState& launch;
    AppOwners& owners;
    AppServices& services;
    DelegateOperations& operations;
  };

  explicit AppAccountEnvironment(const Parts& parts);

  Executor& executor() override;
  // The flags here are plain reads at call time. Code that suspends should ask again after
  // resuming instead of relying on an earlier answer.
  bool fixtureMode() const override;
  bool terminating() const override;
  // This and the launch configuration are returned by reference to the launch state's own
  // optionals. Either may be empty, and a caller that needs the value beyond the launch state's
  // lifetime has to copy it.
  const std::optional<std::string>& productionOrigin() const override;
  const std::optional<NativeLaunchConfiguration>& launchConfiguration() const override;
  NativeStartupCoordinator* startup() const override;
  MainWindow* mainWindow() const override;
  bool launchCoverShown() const override;
  bool shellOperational() const override;
  bool holdShellProjection(bool held) override;
  UserDefaults& userDefaults() override;
  ModalRegistry& modals() override;
  AlertPresenter& alerts() override;
  Clipboard& clipboard() override;
  ProductionAPI productionAPI() const override;
  void activateApplication() override;
  std::unique_ptr<HTTPTransport> makeTransport() override;
  std::shared_ptr<GenericPasswordStore> keychain() override;
  // The three sheet and panel factories hand over ownership: the object lives only as long as the
  // caller, or whoever it passes it to, keeps the pointer.
  std::unique_ptr<LoginSheet> makeLoginSheet(LoginWelcomeActions actions) override;
  std::unique_ptr<AccessSheet> makeAccessSheet(std::string title, UISize parent) override;
  std::unique_ptr<PilotManagementPanelView> makePilotManagementPanel() override;
  bool meetingGuideCompleted(const std::string& deviceScope) override;
  void markMeetingGuideCompleted(const std::string& deviceScope) override;
  bool saveCapturePreferences(const std::string& deviceScope,
                              const std::string& workspace) override;
  bool microphonePreferenceValid(const std::string& deviceScope,
                                 const std::string& workspace) override;
  void setCapturePreferencesMessage(std::string message) override;
  void setNoteStatus(std::string status) override;
  bool noteTitleSignOutPending() const override;
  void setNoteTitleSignOutPending(bool pending) override;
  void setNoteSharingEnabled(bool enabled) override;
  void forgetOpenNote() override;
  void resetNoteKind() override;
  void resetNoteHeader() override;
  void revokeEditorForSignOut() override;
  void stopEditorImageWork() override;
  bool confirmNoteDiscard() override;
  std::size_t pendingTitleAutosaves() override;
  Task<bool> flushTitleAutosaves() override;
  void retireNoteTitleDrafts() override;
  void retireNoteRecovery(bool releaseEditor) override;
  void retireConnectionTracker() override;
  bool folderEntryPending() const override;
  bool foldersPresent() override;
  bool foldersCanLeave() override;
  bool abandonPendingFolderChange() override;
  void foldersDepartureBlocked() override;
  void closeFolderNavigationPopup() override;
  void synchronizeFolderNavigation() override;
  void setActivitySession(const std::shared_ptr<APIClient>& api) override;
  void updateMeetingActivityObservation() override;
  void retireMeetingActivityOwner() override;
  void closeMetadataSheet() override;
  void loadCalendar() override;
  void calendarSessionEnded() override;
  void calendarIdentityChanged() override;
  void closeTranscriptPreferences() override;
  void resetSettings() override;
  void openSettingsSection(std::string section) override;
  bool sharingPanelOpen() const override;
  void refreshHomeList() override;
  void clearMeetingList(bool homeDenied) override;
  void invalidateHomeFolders() override;
  void invalidateHomeSelection() override;
  void closeHomeChat(bool forget) override;
  void closeNoteRewriteReview() override;
  void forgetChatResumes() override;
  void invalidateRecipes() override;
  void invalidateTemplateEditing(bool purge) override;
  bool deferTemplateNavigation(std::function<void()> resume) override;
  void closeRecordingAudio() override;
  void closeAudioSweeper(bool suspendCleanup) override;
  void purgeHomeMemory(bool denied) override;
  void setAPI(std::shared_ptr<APIClient> api) override;
  void setUserID(std::string userID) override;
  void setWorkspace(std::string workspace) override;
  void setShellScreen(ShellScreen screen) override;
  bool audioCaptureRequiresEnd() override;
  void resetSearch() override;
  void closeSearch() override;
  void closeAuxiliaryPresentationOnly() override;
  void advanceRequestGeneration() override;
  void advanceShellContextEpoch() override;
  void cleanExpiredAudio() override;
  void publishShell(bool audioOwnedTransition) override;

 private:
  // Const fixes the bundle itself but does not reach through its references. That is why a method
  // can still change the window state or call non-const operations, and why const getters can
  // reach the owners. The reference members also rule out copy assignment for the class.
  const Parts parts_;
};

}  // namespace norvale
