#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>

#include "base/bridge/ShellScreen.h"
#include "base/check/WeakPtr.h"
#include "base/crypto/UUID.h"
#include "base/files/LaunchEnvironment.h"
#include "features/session/rules/KeychainFixtureProbe.h"
#include "features/session/rules/SignedInScope.h"
#include "features/settings/rules/SettingsServiceCall.h"
#include "platform/audio/MicrophoneAuthorization.h"

namespace norvale {

class APIClient;
class AlertPresenter;
class BrowserOpener;
class CalendarFlows;
class DesktopSettings;
class Executor;
class HTTPTransport;
class MeetingActivityFlows;
class NoteDocumentFlows;
class NoteEditorHost;
class SettingsAiPreferencesSection;
class SettingsFlows;
class SettingsLiveMicrophone;
class SettingsMicrophoneScreen;
class SettingsMicrophoneSection;
class UserDefaults;

// What the settings screen's glue (the screen, its sections, the update
// check and the quit question while a section loads or saves) needs of the
// application, and nothing more: the store its device-local preferences
// live in, the session it serves, what the other features answer before it
// opens and do when it opens or closes, the recording's sections it shows,
// the launch's exit request and the termination it answers, and the
// platform services it uses. The composition root implements it; every other feature is reached
// through a member here, never by its own types.
//
// Main thread only. Callbacks that may outlive the settings owner capture
// weakPtr(), which turns null once the application is going away.
class SettingsEnvironment {
 public:
  virtual ~SettingsEnvironment() = default;

  // --- the preferences' store ---
  virtual UserDefaults& localPreferences() = 0;
  // The recording's notice about the stored capture preferences, which the
  // settings screen reads, sets and clears ("").
  virtual const std::string& capturePreferencesMessage() const = 0;
  virtual void setCapturePreferencesMessage(std::string message) = 0;

  // --- the session ---
  virtual std::shared_ptr<APIClient> api() const = 0;
  virtual SignedInScope signedInScope() const = 0;
  // The same client, workspace and user as `scope` (the session may have
  // moved on).
  virtual bool stillSignedInAs(const SignedInScope& scope) const = 0;
  // The same client object as `scope`.
  virtual bool stillOnClient(const SignedInScope& scope) const = 0;
  virtual bool sessionUsable() const = 0;
  // A profile the service saved for `actor` becomes the account's name.
  virtual void acceptSavedProfile(const nlohmann::json& saved, const crypto::UUID& actor) = 0;

  // --- what stands in the way of opening, and the screens it replaces ---
  // The meeting guide or the onboarding audio set-up is shown.
  virtual bool guideShown() const = 0;
  virtual bool noteFolderOpening() const = 0;
  // A note folder or trash action is under way on the home list; true once
  // the user was told why the screen stays.
  virtual bool homeNoteActionHolds() = 0;
  virtual bool selectedChatPresented() const = 0;
  virtual bool selectedChatEntryPending() const = 0;
  // Closes the selected-notes chat; `closed` runs once it did.
  virtual void closeSelectedChat(std::function<void()> closed) = 0;
  virtual bool folderEntryPending() const = 0;
  virtual void foldersDepartureBlocked() = 0;
  // The folders screen holds (a change it cannot leave and the user would
  // not give up).
  virtual bool foldersHold() = 0;
  virtual void closeFolderNavigationPopup() = 0;
  virtual void detachFolderNavigation() = 0;
  virtual void synchronizeFolderNavigation() = 0;
  virtual void wakeFolderOperations() = 0;
  virtual bool recipeOpening() const = 0;
  virtual bool recipeResultPending() const = 0;
  virtual bool recipeEditorOpen() = 0;
  virtual void requestRecipeEditorExit(std::function<void(bool closed)> completion) = 0;
  virtual bool recipePanelOpen() = 0;
  virtual void bringRecipePanelToFront() = 0;
  virtual bool templateEditorShown() = 0;
  // Asks the template editor to close before settings open; `completion`
  // hears whether it closed.
  virtual void requestTemplateExit(std::function<void(bool closed)> completion) = 0;
  // After the template editor closed for settings: its panel closes or
  // returns to the summary.
  virtual void settleRecordingAfterTemplateExit() = 0;
  // True when the recording panel lets go first and calls `released`.
  virtual bool releaseRecordingPanelForSettings(std::function<void()> released) = 0;
  virtual bool transcriptDraftOpen() = 0;
  virtual bool recordingPanelCoversDocuments() = 0;
  virtual void bringRecordingPanelToFront() = 0;
  virtual void closeNoteRewriteReview() = 0;
  virtual void bindNoteRewriteToCurrentChat() = 0;
  virtual void updateHomeChat() = 0;
  virtual bool chatHasKeyboardFocus() = 0;
  virtual bool restoreChatKeyboardFocus() = 0;
  // The chat and the recording panel are covered (or uncovered) by settings.
  virtual void setDocumentsObscured(bool obscured) = 0;
  virtual NoteDocumentFlows& noteDocuments() = 0;
  virtual CalendarFlows& calendar() = 0;
  virtual MeetingActivityFlows& activity() = 0;
  // The settings flows as the application holds them (wrapped by the
  // recording's settings hooks).
  virtual SettingsFlows& settingsFlows() = 0;
  // The recording's visible capture state ("IDLE" without a recording).
  virtual std::string visibleCaptureState() = 0;
  // The open meeting's recording flow snapshot; none without one.
  virtual std::optional<nlohmann::json> audioFlowSnapshot() = 0;

  // --- the screen and its windows ---
  virtual ShellScreen shellScreen() const = 0;
  virtual bool modalSurfaceUp() const = 0;
  virtual bool hasMainWindow() const = 0;
  virtual bool shellOperational() const = 0;
  virtual bool auxiliaryPanelShown() const = 0;
  virtual NoteEditorHost* editor() = 0;
  virtual bool hasShell() const = 0;
  virtual void focusShellHome() = 0;
  // The settings page's unsaved-edit state; none without a shell page.
  virtual void readSettingsDraftState(
      std::function<void(std::optional<nlohmann::json>)> answer) = 0;
  // The inactive window cover of an overview shown now follows `enabled`.
  virtual void presentMissionControlCover(bool enabled) = 0;
  virtual void advanceShellContextEpoch() = 0;
  virtual void publishShell(bool audioOwnedTransition) = 0;

  // --- the recording's sections of the settings screen ---
  // The AI preferences of `workspace`; `canAct` says whether the screen that
  // made it is still current, `changed` hears each change.
  virtual std::unique_ptr<SettingsAiPreferencesSection> makeAiPreferencesSection(
      const crypto::UUID& workspace, SettingsServiceCall call, std::function<bool()> canAct,
      std::function<void()> changed) = 0;
  // The microphone input of `workspace` over `api` (held while the section
  // is); none without the recording's platform side. The section asks
  // `screen` whether it may act and is still shown, and tells it of each
  // change; the recording in progress is reached through `live` (none: no
  // recording takes a choice over).
  struct MicrophoneSectionParts {
    std::unique_ptr<SettingsMicrophoneScreen> screen;
    std::shared_ptr<APIClient> api;
    std::string workspace;
    std::weak_ptr<SettingsLiveMicrophone> live;
  };
  virtual std::unique_ptr<SettingsMicrophoneSection> makeMicrophoneSection(
      MicrophoneSectionParts parts) = 0;
  // Reads the microphone permission; empty without the recording's platform
  // side, or when it cannot say.
  virtual std::function<MicrophoneAuthorizationStatus()> microphoneAuthorization() = 0;
  // Whether the sound server can be asked again before the permission is
  // read; when it can, recheckMicrophoneAuthorization calls `done` after.
  virtual bool canRecheckMicrophoneAuthorization() const = 0;
  virtual void recheckMicrophoneAuthorization(std::function<void()> done) = 0;
  struct RetentionSave {
    bool saved = false;
    bool microphonePreferenceValid = false;
  };
  // Stores the capture retention `policy` for this device and workspace.
  virtual RetentionSave saveCaptureRetentionPolicy(const std::string& policy,
                                                   const std::string& deviceScope,
                                                   const std::string& workspace) = 0;
  // The open meeting's recording shows the stored capture preferences again.
  virtual void publishCapturePreferences() = 0;

  // --- the launch and the quit it answers ---
  virtual std::int64_t shellContextEpoch() const = 0;
  virtual bool terminating() const = 0;
  virtual void setExitRequestPending(bool pending) = 0;
  virtual void replyToTermination(bool quit) = 0;
  // A quit from the menu.
  virtual void requestQuit() = 0;
  // The quit went through or waits for an answer.
  virtual bool quitUnderWay() const = 0;
  virtual bool launchConfigurationDurable() const = 0;
  // The start-up's phase; none before it began.
  virtual std::optional<std::string> startupPhase() const = 0;

  // --- the installation and the platform ---
  virtual Executor& main() = 0;
  virtual const LaunchEnvironment& launchEnvironment() const = 0;
  // The installation's information entries (an empty object without).
  virtual nlohmann::json bundleInfo() const = 0;
  virtual bool validSignedLaunchBundle() const = 0;
  virtual bool keychainAvailable() const = 0;
  // The signed installation's keychain round trip over throw-away items.
  virtual KeychainFixtureProbe::Result keychainRoundTrip() = 0;
  virtual bool makesTransports() const = 0;
  virtual std::unique_ptr<HTTPTransport> makeTransport() = 0;
  virtual bool relaunches() const = 0;
  virtual void relaunchAfterExit(bool relaunch) = 0;
  virtual AlertPresenter& alerts() = 0;
  virtual BrowserOpener& browser() = 0;
  virtual DesktopSettings& desktop() = 0;

  virtual WeakPtr<SettingsEnvironment> weakPtr() const = 0;
};

}  // namespace norvale
