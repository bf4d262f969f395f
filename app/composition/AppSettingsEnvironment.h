/*
 * Declares the adapter through which settings code reaches recording, folder, note, account,
 * window and quit state without depending on their concrete types. The composition fills a Parts
 * struct and passes it to the constructor; calls then arrive through the SettingsEnvironment
 * interface. Results come back in three ways: directly, through a callback for work that may
 * finish later, or as a newly made object the caller owns. Code that outlives a call should hold
 * weakPtr() rather than a plain reference.
 */
#pragma once

#include "features/settings/glue/SettingsEnvironment.h"

namespace norvale {

// Forward declarations are enough here, since Parts holds these types only by reference or as the
// argument of a weak pointer.
class AppDelegate;
class DelegateOperations;
class FolderOperationArbiter;
struct AppOwners;
struct AppServices;
struct FolderState;
struct LaunchState;
struct WindowState;

// The SettingsEnvironment over the parts of the application the composition
// hands it (Parts): each member reads or calls exactly the parts it names,
// and the recording's settings sections are made here over the recording's
// coordinators. Main thread only; it lives no longer than those parts.
class AppSettingsEnvironment final : public SettingsEnvironment {
 public:
  // Reference members make this a set of bindings, not a snapshot: copying it copies no
  // application state, and each referenced object must outlive the environment.
  struct Parts {
    LaunchState& launch;
    WindowState& windows;
    AppOwners& owners;
    AppServices& services;
    FolderOperationArbiter& folderOperations;
    DelegateOperations& operations;
    // Its weak pointers turn null once this does.
    WeakPtr<AppDelegate> delegateAlive;
  };

  explicit AppSettingsEnvironment(const Parts& parts);

  UserDefaults& localPreferences() override;
  const std::string& capturePreferencesMessage() const override;
  void setCapturePreferencesMessage(std::string message) override;
  std::shared_ptr<APIClient> api() const override;
  // Take the scope before starting asynchronous work and hand it back to one of the two checks
  // below when the work ends, so that a late result is not applied to another session.
  SignedInScope signedInScope() const override;
  bool stillSignedInAs(const SignedInScope& scope) const override;
  bool stillOnClient(const SignedInScope& scope) const override;
  bool sessionUsable() const override;
  void acceptSavedProfile(const nlohmann::json& saved, const crypto::UUID& actor) override;
  bool guideShown() const override;
  bool noteFolderOpening() const override;
  bool homeNoteActionHolds() override;
  bool selectedChatPresented() const override;
  bool selectedChatEntryPending() const override;
  void closeSelectedChat(std::function<void()> closed) override;
  bool folderEntryPending() const override;
  void foldersDepartureBlocked() override;
  bool foldersHold() override;
  void closeFolderNavigationPopup() override;
  void detachFolderNavigation() override;
  void synchronizeFolderNavigation() override;
  void wakeFolderOperations() override;
  bool recipeOpening() const override;
  bool recipeResultPending() const override;
  bool recipeEditorOpen() override;
  // The outcome comes only through the completion: go on with whatever needed the editor gone only
  // when `closed` is true.
  void requestRecipeEditorExit(std::function<void(bool closed)> completion) override;
  bool recipePanelOpen() override;
  void bringRecipePanelToFront() override;
  bool templateEditorShown() override;
  void requestTemplateExit(std::function<void(bool closed)> completion) override;
  void settleRecordingAfterTemplateExit() override;
  bool releaseRecordingPanelForSettings(std::function<void()> released) override;
  bool transcriptDraftOpen() override;
  bool recordingPanelCoversDocuments() override;
  void bringRecordingPanelToFront() override;
  void closeNoteRewriteReview() override;
  void bindNoteRewriteToCurrentChat() override;
  void updateHomeChat() override;
  bool chatHasKeyboardFocus() override;
  bool restoreChatKeyboardFocus() override;
  void setDocumentsObscured(bool obscured) override;
  // This and the next three return references, so they cannot report a missing object; the flows
  // must exist when they are called. editor() below returns a pointer, which has to be tested.
  NoteDocumentFlows& noteDocuments() override;
  CalendarFlows& calendar() override;
  MeetingActivityFlows& activity() override;
  SettingsFlows& settingsFlows() override;
  std::string visibleCaptureState() override;
  std::optional<nlohmann::json> audioFlowSnapshot() override;
  ShellScreen shellScreen() const override;
  bool modalSurfaceUp() const override;
  bool hasMainWindow() const override;
  bool shellOperational() const override;
  bool auxiliaryPanelShown() const override;
  NoteEditorHost* editor() override;
  bool hasShell() const override;
  void focusShellHome() override;
  // The draft arrives through `answer`, so nothing may rely on it when this call returns. An empty
  // optional is distinct from a JSON null.
  void readSettingsDraftState(std::function<void(std::optional<nlohmann::json>)> answer) override;
  void presentMissionControlCover(bool enabled) override;
  void advanceShellContextEpoch() override;
  void publishShell(bool audioOwnedTransition) override;
  // `canAct` is a function rather than a bool, so permission can be asked at the moment of an
  // action instead of being fixed when the section is made.
  std::unique_ptr<SettingsAiPreferencesSection> makeAiPreferencesSection(
      const crypto::UUID& workspace, SettingsServiceCall call, std::function<bool()> canAct,
      std::function<void()> changed) override;
  std::unique_ptr<SettingsMicrophoneSection> makeMicrophoneSection(
      MicrophoneSectionParts parts) override;
  // Hands back a callable rather than a status, so its holder can ask again later without going
  // through the environment.
  std::function<MicrophoneAuthorizationStatus()> microphoneAuthorization() override;
  bool canRecheckMicrophoneAuthorization() const override;
  void recheckMicrophoneAuthorization(std::function<void()> done) override;
  RetentionSave saveCaptureRetentionPolicy(const std::string& policy,
                                           const std::string& deviceScope,
                                           const std::string& workspace) override;
  void publishCapturePreferences() override;
  // Keep the number and compare it later to notice that advanceShellContextEpoch() has run in
  // between.
  std::int64_t shellContextEpoch() const override;
  bool terminating() const override;
  void setExitRequestPending(bool pending) override;
  void replyToTermination(bool quit) override;
  void requestQuit() override;
  bool quitUnderWay() const override;
  bool launchConfigurationDurable() const override;
  std::optional<std::string> startupPhase() const override;
  Executor& main() override;
  const LaunchEnvironment& launchEnvironment() const override;
  nlohmann::json bundleInfo() const override;
  bool validSignedLaunchBundle() const override;
  bool keychainAvailable() const override;
  KeychainFixtureProbe::Result keychainRoundTrip() override;
  bool makesTransports() const override;
  std::unique_ptr<HTTPTransport> makeTransport() override;
  bool relaunches() const override;
  void relaunchAfterExit(bool relaunch) override;
  AlertPresenter& alerts() override;
  BrowserOpener& browser() override;
  DesktopSettings& desktop() override;
  WeakPtr<SettingsEnvironment> weakPtr() const override;

 private:
  // The const fixes the bindings, not what they refer to: const members can still change the
  // referenced objects.
  const Parts parts_;
  // Follows `Parts::delegateAlive`: null once the delegate starts going away.
  WeakPtrFactory<SettingsEnvironment> weak_;
};

}  // namespace norvale
