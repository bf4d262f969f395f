#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "base/async/Task.h"
#include "base/bridge/ShellScreen.h"
#include "features/account/access/ProductionAPI.h"
#include "features/account/flows/AccountState.h"
#include "features/launch/rules/NativeLaunchConfiguration.h"
#include "platform/ui/LoginWelcomeView.h"
#include "platform/ui/UIGeometry.h"

namespace norvale {

class APIClient;
class AccessSheet;
class AlertPresenter;
class Clipboard;
class Executor;
class GenericPasswordStore;
class HTTPTransport;
class LoginSheet;
class MainWindow;
class ModalRegistry;
class NativeStartupCoordinator;
class PilotManagementPanelView;
class UserDefaults;

// What the account glue (login, session adoption and restore, workspace
// resolution, sign-out, the guides) needs of the application, and nothing
// more: the account's own state, the session context it sets, the launch
// and window facts it reads, the platform services and sheets it uses, the
// steps it asks of the other features when a session begins or ends, and
// the few application steps it asks for. Other features include the
// account, so it names none of theirs: each step is a member here. The
// composition root implements it over the application delegate.
//
// Main thread only; the account owner holds it for the run.
class AccountEnvironment {
 public:
  virtual ~AccountEnvironment() = default;

  // The main loop's executor.
  virtual Executor& executor() = 0;

  // --- the account's own state ---
  // The account owner's, lent here when the owner takes this environment,
  // so that its parts reach it wherever they reach the environment.
  AccountState& account() { return *account_; }

  // --- the launch ---
  virtual bool fixtureMode() const = 0;
  // The teardown began; never cleared.
  virtual bool terminating() const = 0;
  virtual const std::optional<std::string>& productionOrigin() const = 0;
  virtual const std::optional<NativeLaunchConfiguration>& launchConfiguration() const = 0;
  // The start-up coordinator; none before the launch made it.
  virtual NativeStartupCoordinator* startup() const = 0;

  // --- the main window ---
  virtual MainWindow* mainWindow() const = 0;
  virtual bool launchCoverShown() const = 0;
  // The shell host exists and its renderer has not failed.
  virtual bool shellOperational() const = 0;
  // Holds the shell's projection back (true) or lets it go, and returns
  // whether it was held before, so that an outer holder keeps its hold.
  virtual bool holdShellProjection(bool held) = 0;

  // --- the platform ---
  virtual UserDefaults& userDefaults() = 0;
  virtual ModalRegistry& modals() = 0;
  virtual AlertPresenter& alerts() = 0;
  virtual Clipboard& clipboard() = 0;
  virtual ProductionAPI productionAPI() const = 0;
  // Brings the application in front of the others.
  virtual void activateApplication() = 0;
  virtual std::unique_ptr<HTTPTransport> makeTransport() = 0;
  // The secret store for "keychain" storage; null: there is none.
  virtual std::shared_ptr<GenericPasswordStore> keychain() = 0;
  // The login welcome sheet with its three actions, the access stage's sheet
  // fitted into a parent of `parent`'s size, and the operator window's panel.
  virtual std::unique_ptr<LoginSheet> makeLoginSheet(LoginWelcomeActions actions) = 0;
  virtual std::unique_ptr<AccessSheet> makeAccessSheet(std::string title, UISize parent) = 0;
  virtual std::unique_ptr<PilotManagementPanelView> makePilotManagementPanel() = 0;

  // --- what the guides keep for one device scope ---
  virtual bool meetingGuideCompleted(const std::string& deviceScope) = 0;
  virtual void markMeetingGuideCompleted(const std::string& deviceScope) = 0;
  // Stores the recording's capture preferences as they stand; false: they
  // could not be stored.
  virtual bool saveCapturePreferences(const std::string& deviceScope,
                                      const std::string& workspace) = 0;
  virtual bool microphonePreferenceValid(const std::string& deviceScope,
                                         const std::string& workspace) = 0;
  // The line the recording settings show about the capture preferences.
  virtual void setCapturePreferencesMessage(std::string message) = 0;

  // --- the note screen and the note documents ---
  // The status line under the note.
  virtual void setNoteStatus(std::string status) = 0;
  // A sign-out waits for the title autosaves.
  virtual bool noteTitleSignOutPending() const = 0;
  virtual void setNoteTitleSignOutPending(bool pending) = 0;
  virtual void setNoteSharingEnabled(bool enabled) = 0;
  // The note screen back to an empty note: no open note, the default kind,
  // title and metadata button, empty title and meeting inputs.
  virtual void forgetOpenNote() = 0;
  virtual void resetNoteKind() = 0;
  virtual void resetNoteHeader() = 0;
  // The editor's document revoked for the sign-out, and its image work
  // stopped (nothing without an editor).
  virtual void revokeEditorForSignOut() = 0;
  virtual void stopEditorImageWork() = 0;
  // Whether the open note may be left (false: the person kept it).
  virtual bool confirmNoteDiscard() = 0;
  virtual std::size_t pendingTitleAutosaves() = 0;
  // True when titles are still unsaved once the autosaves ran.
  virtual Task<bool> flushTitleAutosaves() = 0;
  virtual void retireNoteTitleDrafts() = 0;
  virtual void retireNoteRecovery(bool releaseEditor) = 0;
  virtual void retireConnectionTracker() = 0;

  // --- the folders ---
  // A folder is being entered.
  virtual bool folderEntryPending() const = 0;
  // The folders screen is shown, may be left, and may give up a change
  // whose outcome stayed unknown (asking the person first).
  virtual bool foldersPresent() = 0;
  virtual bool foldersCanLeave() = 0;
  virtual bool abandonPendingFolderChange() = 0;
  // Tells the person that the folders screen holds the departure.
  virtual void foldersDepartureBlocked() = 0;
  virtual void closeFolderNavigationPopup() = 0;
  virtual void synchronizeFolderNavigation() = 0;

  // --- the meeting activity ---
  // Binds the meeting activity to `api`'s session (none: to no session).
  virtual void setActivitySession(const std::shared_ptr<APIClient>& api) = 0;
  virtual void updateMeetingActivityObservation() = 0;
  virtual void retireMeetingActivityOwner() = 0;
  virtual void closeMetadataSheet() = 0;

  // --- the calendar and the settings ---
  virtual void loadCalendar() = 0;
  virtual void calendarSessionEnded() = 0;
  virtual void calendarIdentityChanged() = 0;
  virtual void closeTranscriptPreferences() = 0;
  virtual void resetSettings() = 0;
  virtual void openSettingsSection(std::string section) = 0;

  // --- the sharing, the home, the chat, the recipes and the recording ---
  // A sharing panel is open for a meeting.
  virtual bool sharingPanelOpen() const = 0;
  virtual void refreshHomeList() = 0;
  virtual void clearMeetingList(bool homeDenied) = 0;
  virtual void invalidateHomeFolders() = 0;
  virtual void invalidateHomeSelection() = 0;
  virtual void closeHomeChat(bool forget) = 0;
  virtual void closeNoteRewriteReview() = 0;
  virtual void forgetChatResumes() = 0;
  virtual void invalidateRecipes() = 0;
  virtual void invalidateTemplateEditing(bool purge) = 0;
  // The template editor holds the navigation: true, and `resume` runs once
  // it lets go.
  virtual bool deferTemplateNavigation(std::function<void()> resume) = 0;
  virtual void closeRecordingAudio() = 0;
  // Closes the audio spool's sweeper and suspends the cleanup of expired
  // audio (or lets it run again).
  virtual void closeAudioSweeper(bool suspendCleanup) = 0;
  // Forgets what the home keeps of the session (its pages, list and chat
  // layout); `denied`: the home was refused, and that is kept instead.
  virtual void purgeHomeMemory(bool denied) = 0;

  // --- the session context; each change runs the account flows' handling ---
  virtual void setAPI(std::shared_ptr<APIClient> api) = 0;
  virtual void setUserID(std::string userID) = 0;
  virtual void setWorkspace(std::string workspace) = 0;

  // --- application steps ---
  virtual void setShellScreen(ShellScreen screen) = 0;
  virtual bool audioCaptureRequiresEnd() = 0;
  virtual void resetSearch() = 0;
  virtual void closeSearch() = 0;
  virtual void closeAuxiliaryPresentationOnly() = 0;
  virtual void advanceRequestGeneration() = 0;
  virtual void advanceShellContextEpoch() = 0;
  virtual void cleanExpiredAudio() = 0;
  virtual void publishShell(bool audioOwnedTransition) = 0;

 private:
  friend class AccountOwner;
  AccountState* account_ = nullptr;
};

}  // namespace norvale
