/*
 * Connects the settings screen to the rest of the application: queries read the owners, windows,
 * launch state and services at each call, and commands are forwarded to whichever of them does the
 * work. Two adapters in the unnamed namespace put the recording's preference and microphone
 * coordinators behind the section interfaces the screen drives. The microphone one reaches back
 * through ScreenMicrophoneHost, which holds this environment weakly and so must check that it is
 * still there before using it. Optional services have a query of their own or a fallback result,
 * and some commands rely on the caller having asked that query first.
 */
#include "app/composition/AppSettingsEnvironment.h"

#include <nlohmann/json.hpp>
#include <stdexcept>
#include <string_view>
#include <utility>
#include <vector>

#include "app/AppOwners.h"
#include "app/AppServices.h"
#include "app/DelegateOperations.h"
#include "app/LaunchState.h"
#include "app/WindowState.h"
#include "app/lifecycle/TerminationController.h"
#include "features/account/flows/AccountFlows.h"
#include "features/account/flows/AccountSessionIdentity.h"
#include "features/chat/flows/ChatState.h"
#include "features/folders/flows/FolderState.h"
#include "features/folders/rules/FolderOperationArbiter.h"
#include "features/home/flows/HomeFlows.h"
#include "features/launch/rules/NativeStartupCoordinator.h"
#include "features/notes/editor/host/NoteEditorHost.h"
#include "features/recording/coordinator/AudioPlatform.h"
#include "features/recording/coordinator/NativeAudioFlowCoordinator.h"
#include "features/recording/devices/NativeMicrophoneMode.h"
#include "features/recording/flows/CapturePredicates.h"
#include "features/recording/flows/RecordingFlows.h"
#include "features/recording/panel/rules/CapturePreferencesStore.h"
#include "features/recording/panel/settings/SettingsMicrophoneHost.h"
#include "features/recording/panel/settings/SettingsMicrophoneInputCoordinator.h"
#include "features/recording/panel/settings/SettingsPreferencesCoordinator.h"
#include "features/recording/spool/KeychainAudioSpoolKeyStore.h"
#include "features/session/client/APIClient.h"
#include "features/session/rules/KeychainFixtureStore.h"
#include "features/session/rules/KeychainRefreshVault.h"
#include "features/settings/glue/SettingsAiPreferencesSection.h"
#include "features/settings/glue/SettingsLiveMicrophone.h"
#include "features/settings/glue/SettingsMicrophoneScreen.h"
#include "features/settings/glue/SettingsMicrophoneSection.h"
#include "features/shell/host/ShellHost.h"
#include "features/shell/window/InactiveCover.h"
#include "platform/net/HTTPTransport.h"
#include "platform/preferences/UserDefaults.h"

namespace norvale {

namespace {

using json = nlohmann::json;

// The AI preferences section over the recording's preferences coordinator,
// as the settings screen drives it (never for the transcript language).
class AiPreferencesSection final : public SettingsAiPreferencesSection {
 public:
  explicit AiPreferencesSection(std::unique_ptr<SettingsPreferencesCoordinator> coordinator)
      : coordinator_(std::move(coordinator)) {}

  void start() override { coordinator_->start(); }
  void load() override { coordinator_->load(false); }
  void savePersonal(const json& draft) override { coordinator_->savePersonal(draft, false); }
  void saveWorkspace(const json& entries) override { coordinator_->saveWorkspace(entries); }
  void close() override { coordinator_->close(); }
  json snapshot() const override { return coordinator_->snapshot(); }

 private:
  std::unique_ptr<SettingsPreferencesCoordinator> coordinator_;
};

// The microphone section over the recording's microphone coordinator.
class MicrophoneSection final : public SettingsMicrophoneSection {
 public:
  explicit MicrophoneSection(std::unique_ptr<SettingsMicrophoneInputCoordinator> coordinator)
      : coordinator_(std::move(coordinator)) {}

  void refresh() override { coordinator_->refresh(); }
  void selectMode(const std::string& mode, const std::optional<std::string>& token,
                  std::int64_t revision) override {
    // Only "DEFAULT" and "DEVICE" are matched; any other text, an unknown mode included, selects
    // automatic. With "DEVICE", the token is passed on beside the mode to say which device is
    // meant.
    const NativeMicrophoneMode chosen = mode == "DEFAULT"  ? NativeMicrophoneMode::systemDefault
                                        : mode == "DEVICE" ? NativeMicrophoneMode::device
                                                           : NativeMicrophoneMode::automatic;
    coordinator_->select(chosen, token, revision);
  }
  void selectDevice(const std::optional<std::string>& token, std::int64_t revision) override {
    coordinator_->select(token, revision);
  }
  void close() override { coordinator_->close(); }
  void settle() override { coordinator_->settle(); }
  json snapshot() override { return coordinator_->snapshot(); }

 private:
  std::unique_ptr<SettingsMicrophoneInputCoordinator> coordinator_;
};

// The settings screen's microphone host. The application (`weak`) and the
// recording in progress (`live`) are held weakly; the screen's own checks
// come in `parts`.
class ScreenMicrophoneHost final : public SettingsMicrophoneHost {
 public:
  ScreenMicrophoneHost(WeakPtr<SettingsEnvironment> weak, UserDefaults& defaults,
                       std::shared_ptr<AudioPlatform> platform,
                       SettingsEnvironment::MicrophoneSectionParts parts)
      : weak_(std::move(weak)),
        defaults_(defaults),
        platform_(std::move(platform)),
        parts_(std::move(parts)),
        weakAPI_(parts_.api) {}

  bool canAct() override { return parts_.screen->canAct(); }
  std::int64_t contextEpoch() override { return parts_.screen->contextEpoch(); }
  // Preferences are stored per device scope and workspace, and the scope comes from the client.
  // Without the application or a client there is no key to read under, so the unconfigured value
  // is given instead of somebody else's settings.
  CapturePreferences preferences() override {
    std::shared_ptr<APIClient> client = weakAPI_.lock();
    if (!weak_.get() || !client) return CapturePreferences::unconfigured();
    return CapturePreferencesStore(defaults_).value(client->deviceScopeKey(), parts_.workspace);
  }
  // False covers both a store that refused the write and a missing application or client, in which
  // case nothing was written.
  bool save(const CapturePreferences& preferences) override {
    std::shared_ptr<APIClient> client = weakAPI_.lock();
    if (!weak_.get() || !client) return false;
    return CapturePreferencesStore(defaults_).save(preferences, client->deviceScopeKey(),
                                                   parts_.workspace);
  }
  // A platform that cannot list microphones gives an empty list here, while resolve throws in the
  // same situation: an empty list is a valid answer, but there is no route to return for a
  // microphone that cannot be checked.
  std::vector<NativeMicrophoneDevice> catalog() override {
    return platform_->microphoneCatalog ? platform_->microphoneCatalog()
                                        : std::vector<NativeMicrophoneDevice>{};
  }
  NativeMicrophoneRoute resolve(const std::optional<std::string>& uid) override {
    if (!platform_->resolveMicrophone) throw std::runtime_error("no microphone can be checked");
    return platform_->resolveMicrophone(uid);
  }

  // Does nothing once the application is gone or the screen no longer shows the section, so a late
  // change neither clears the notice nor redraws another section.
  void microphoneSectionChanged() override {
    SettingsEnvironment* self = weak_.get();
    if (!self || !parts_.screen->showsSection()) return;
    // The notice that the stored microphone cannot be trusted (the
    // meeting guide's names its check code) goes once a valid one is stored.
    const std::string& notice = self->capturePreferencesMessage();
    constexpr std::string_view distrusted =
        "マイクの設定を確認できませんでした。選び直してください。";
    // The notice matches either as the exact sentence or as that sentence followed by the opening
    // of a check code; other notices are left alone. The store is read only after a match, and the
    // notice is cleared only if the stored microphone preference is now valid. `notice` refers to
    // the live text, so it must not be read after the clearing.
    if ((notice == distrusted || notice.starts_with(std::string(distrusted) + "（確認コード: ")) &&
        CapturePreferencesStore(defaults_)
            .value(parts_.api->deviceScopeKey(), parts_.workspace)
            .microphonePreferenceValid)
      self->setCapturePreferencesMessage("");
    // A recording in progress is told before the screen is. When the weak pointer has expired
    // there is no recording to update, and the screen alone hears of the change.
    if (const std::shared_ptr<SettingsLiveMicrophone> recording = parts_.live.lock())
      recording->publishCapturePreferences();
    parts_.screen->sectionChanged();
  }
  bool needsLiveMicrophoneSelection() override {
    const std::shared_ptr<SettingsLiveMicrophone> recording = parts_.live.lock();
    return recording && recording->needsLiveMicrophoneSelection();
  }
  // False without a recording in progress, and the completion is then dropped without being
  // called, so the caller must go by the return value and not wait for it.
  bool applyLive(const CapturePreferences& preferences, LiveCompletion completion) override {
    const std::shared_ptr<SettingsLiveMicrophone> recording = parts_.live.lock();
    return recording && recording->applyLiveMicrophone(preferences, std::move(completion));
  }

 private:
  const WeakPtr<SettingsEnvironment> weak_;
  UserDefaults& defaults_;
  const std::shared_ptr<AudioPlatform> platform_;
  // Holds `api` while the section is, as the section's closures did.
  const SettingsEnvironment::MicrophoneSectionParts parts_;
  // Initialised from parts_.api, so it must stay declared after parts_: members are initialised in
  // the order of declaration, whatever the order in the constructor's list.
  const std::weak_ptr<APIClient> weakAPI_;
};

}  // namespace

// The weak pointers given out by weakPtr() are tied to delegateAlive as well as to this object, so
// their holders have to test them at each use.
AppSettingsEnvironment::AppSettingsEnvironment(const Parts& parts)
    : parts_(parts), weak_(this, parts.delegateAlive) {}

UserDefaults& AppSettingsEnvironment::localPreferences() {
  return *parts_.services.userDefaults;
}

// Refers to the recording's own state, not to a copy: the text seen through the reference changes
// when the message is set.
const std::string& AppSettingsEnvironment::capturePreferencesMessage() const {
  return parts_.owners.recording->recordingState().capturePreferencesMessage;
}

void AppSettingsEnvironment::setCapturePreferencesMessage(std::string message) {
  parts_.owners.recording->setCapturePreferencesMessage(std::move(message));
}

// Read from the account state at each call, so after a change of account it gives the new client.
// Callers that must stay with one client keep the returned pointer or compare scopes.
std::shared_ptr<APIClient> AppSettingsEnvironment::api() const {
  return parts_.owners.account->accountState().api;
}

SignedInScope AppSettingsEnvironment::signedInScope() const {
  // The namespace is needed here and in the two checks below: the member of the same name hides
  // the free function, and an unqualified call would find the member and not compile.
  return norvale::signedInScope(parts_.owners.account->accountState());
}

// Compares a scope taken earlier, such as before a service call, with the account as it is now.
// The scope itself is never refreshed.
bool AppSettingsEnvironment::stillSignedInAs(const SignedInScope& scope) const {
  return norvale::stillSignedInAs(parts_.owners.account->accountState(), scope);
}

bool AppSettingsEnvironment::stillOnClient(const SignedInScope& scope) const {
  return norvale::stillOnClient(parts_.owners.account->accountState(), scope);
}

bool AppSettingsEnvironment::sessionUsable() const {
  return parts_.operations.sessionUsable();
}

void AppSettingsEnvironment::acceptSavedProfile(const json& saved, const crypto::UUID& actor) {
  parts_.owners.account->acceptSavedProfile(saved, actor);
}

bool AppSettingsEnvironment::guideShown() const {
  const AccountState& account = parts_.owners.account->accountState();
  return account.meetingGuideShown || account.onboardingAudioShown;
}

bool AppSettingsEnvironment::noteFolderOpening() const {
  return parts_.owners.home->homeState().noteFolderOpening.has_value();
}

// More than a query: when an action on a note is under way, its flow is also told that a departure
// was blocked. The folder action is asked first, so if both were under way only that one would be
// told.
bool AppSettingsEnvironment::homeNoteActionHolds() {
  HomeFlows& home = *parts_.owners.home;
  if (home.noteFolderActionSnapshot()) {
    home.noteFolderDepartureBlocked();
    return true;
  }
  if (home.noteTrashActionSnapshot()) {
    home.noteTrashDepartureBlocked();
    return true;
  }
  return false;
}

bool AppSettingsEnvironment::selectedChatPresented() const {
  return parts_.owners.chat->chatState().selectedChatPresented;
}

bool AppSettingsEnvironment::selectedChatEntryPending() const {
  return parts_.owners.chat->chatState().selectedChatEntryPending.has_value();
}

// The home flow also takes a callback with a bool, which is ignored here; only `closed` reaches
// the caller.
void AppSettingsEnvironment::closeSelectedChat(std::function<void()> closed) {
  parts_.owners.home->closeSelectedChat(std::move(closed), [](bool) {});
}

bool AppSettingsEnvironment::folderEntryPending() const {
  return parts_.owners.folders->screenState().folderEntryPending.has_value();
}

void AppSettingsEnvironment::foldersDepartureBlocked() {
  parts_.owners.folders->foldersDepartureBlocked();
}

bool AppSettingsEnvironment::foldersHold() {
  FolderFlows& folders = *parts_.owners.folders;
  // The order matters because the last step acts: a pending folder change is abandoned only if the
  // folders are present and cannot leave. If they are present, cannot leave, and the change is
  // abandoned, the result is false and settings may go on; if abandoning fails too, it is true.
  return folders.foldersPresent() && !folders.foldersCanLeave() &&
         !folders.abandonPendingFolderChange();
}

void AppSettingsEnvironment::closeFolderNavigationPopup() {
  parts_.owners.folders->closeFolderNavigationPopup();
}

void AppSettingsEnvironment::detachFolderNavigation() {
  parts_.owners.folders->detachFolderNavigation();
}

void AppSettingsEnvironment::synchronizeFolderNavigation() {
  parts_.owners.folders->synchronizeFolderNavigation();
}

void AppSettingsEnvironment::wakeFolderOperations() {
  parts_.folderOperations.wake();
}

// True for either kind of opening, the recipe or its editor; an editor that is already open is
// reported by recipeEditorOpen instead.
bool AppSettingsEnvironment::recipeOpening() const {
  return parts_.owners.recipes->recipeBusyOpening() || parts_.owners.recipes->recipeEditorOpening();
}

bool AppSettingsEnvironment::recipeResultPending() const {
  return parts_.owners.recipes->recipeResultOpening() ||
         parts_.owners.recipes->recipeEntryPending();
}

bool AppSettingsEnvironment::recipeEditorOpen() {
  return parts_.owners.recipes->recipeEditorOpen();
}

void AppSettingsEnvironment::requestRecipeEditorExit(std::function<void(bool closed)> completion) {
  parts_.owners.recipes->requestRecipeEditorExit(false, std::move(completion));
}

bool AppSettingsEnvironment::recipePanelOpen() {
  return parts_.owners.recipes->recipePanelOpen();
}

void AppSettingsEnvironment::bringRecipePanelToFront() {
  parts_.owners.recipes->bringRecipePanelToFront();
}

// A template still opening counts as shown, so the caller treats it like an open editor.
bool AppSettingsEnvironment::templateEditorShown() {
  RecipeFlows& recipes = *parts_.owners.recipes;
  return recipes.templateEditorOpen() || recipes.templateOpening();
}

void AppSettingsEnvironment::requestTemplateExit(std::function<void(bool closed)> completion) {
  parts_.owners.recipes->requestTemplateExit(false, true, std::move(completion));
}

void AppSettingsEnvironment::settleRecordingAfterTemplateExit() {
  parts_.owners.recording->settleAfterTemplateExit();
}

bool AppSettingsEnvironment::releaseRecordingPanelForSettings(std::function<void()> released) {
  return parts_.owners.recording->releasePanelForSettings(std::move(released));
}

// The draft is asked for only when there is an audio flow; without one the answer is false.
bool AppSettingsEnvironment::transcriptDraftOpen() {
  RecordingFlows& recording = *parts_.owners.recording;
  return recording.flowFacts() && recording.transcriptDraft();
}

// Whether the recording panel shows anything but a recording's details (a
// summary, the templates or the template editor): settings cover it then.
bool AppSettingsEnvironment::recordingPanelCoversDocuments() {
  // No panel at all also gives false, as nothing is there to be covered.
  const std::optional<AudioPanelView> panel = parts_.owners.recording->panel();
  return panel && panel->mode != AudioPanelView::Mode::recordingDetails;
}

void AppSettingsEnvironment::bringRecordingPanelToFront() {
  parts_.owners.recording->bringPanelToFront();
}

void AppSettingsEnvironment::closeNoteRewriteReview() {
  parts_.owners.home->closeNoteRewriteReview();
}

void AppSettingsEnvironment::bindNoteRewriteToCurrentChat() {
  parts_.owners.home->bindNoteRewriteToCurrentChat();
}

void AppSettingsEnvironment::updateHomeChat() {
  parts_.owners.home->updateHomeChat();
}

bool AppSettingsEnvironment::chatHasKeyboardFocus() {
  return parts_.owners.chat->pageHasKeyboardFocus();
}

bool AppSettingsEnvironment::restoreChatKeyboardFocus() {
  return parts_.owners.chat->restoreKeyboardFocus();
}

// Chat and recording must get the same value; telling only one would leave the two disagreeing on
// whether settings cover them.
void AppSettingsEnvironment::setDocumentsObscured(bool obscured) {
  parts_.owners.chat->setSettingsObscured(obscured);
  parts_.owners.recording->setSettingsObscured(obscured);
}

NoteDocumentFlows& AppSettingsEnvironment::noteDocuments() {
  return *parts_.owners.notes;
}

CalendarFlows& AppSettingsEnvironment::calendar() {
  return *parts_.owners.calendar;
}

MeetingActivityFlows& AppSettingsEnvironment::activity() {
  return *parts_.owners.activity;
}

SettingsFlows& AppSettingsEnvironment::settingsFlows() {
  return *parts_.owners.settings;
}

std::string AppSettingsEnvironment::visibleCaptureState() {
  const std::optional<AudioFlowFacts> flow = parts_.owners.recording->flowFacts();
  // No audio flow reads as "IDLE", so callers can compare states without a separate case for its
  // absence.
  return flow ? flow->visibleCaptureState : "IDLE";
}

// Here a missing flow stays visible as nullopt, unlike in visibleCaptureState, where it becomes a
// state name.
std::optional<json> AppSettingsEnvironment::audioFlowSnapshot() {
  if (std::shared_ptr<NativeAudioFlowCoordinator> flow = parts_.owners.recording->audioFlow())
    return flow->snapshot();
  return std::nullopt;
}

ShellScreen AppSettingsEnvironment::shellScreen() const {
  return parts_.operations.shellScreen();
}

bool AppSettingsEnvironment::modalSurfaceUp() const {
  return parts_.operations.modalSurfaceUp();
}

bool AppSettingsEnvironment::hasMainWindow() const {
  return parts_.windows.window != nullptr;
}

bool AppSettingsEnvironment::shellOperational() const {
  return parts_.windows.shellOperational;
}

bool AppSettingsEnvironment::auxiliaryPanelShown() const {
  return static_cast<bool>(parts_.windows.auxiliaryPanel);
}

NoteEditorHost* AppSettingsEnvironment::editor() {
  return parts_.windows.editor.get();
}

bool AppSettingsEnvironment::hasShell() const {
  return static_cast<bool>(parts_.windows.shell);
}

void AppSettingsEnvironment::focusShellHome() {
  if (parts_.windows.shell) parts_.windows.shell->focusHome();
}

// The answer is called exactly once without a shell, and before this returns, so callers must be
// ready for it to run inside their own call. With a shell, the callback is handed over and the
// shell decides when to answer.
void AppSettingsEnvironment::readSettingsDraftState(
    std::function<void(std::optional<json>)> answer) {
  if (!parts_.windows.shell) {
    answer(std::nullopt);
    return;
  }
  parts_.windows.shell->readSettingsDraftState(std::move(answer));
}

// Enabling only permits the cover: it shows if Mission Control is presented as well. With
// `enabled` true and Mission Control away, the cover is taken down, just as with `enabled` false.
// Without a cover nothing happens.
void AppSettingsEnvironment::presentMissionControlCover(bool enabled) {
  WindowState& windows = parts_.windows;
  if (windows.inactiveCover)
    windows.inactiveCover->setPresented(enabled && windows.missionControlPresented);
}

void AppSettingsEnvironment::advanceShellContextEpoch() {
  parts_.operations.advanceShellContextEpoch();
}

void AppSettingsEnvironment::publishShell(bool audioOwnedTransition) {
  parts_.operations.publishShell(audioOwnedTransition);
}

std::unique_ptr<SettingsAiPreferencesSection> AppSettingsEnvironment::makeAiPreferencesSection(
    const crypto::UUID& workspace, SettingsServiceCall call, std::function<bool()> canAct,
    std::function<void()> changed) {
  auto coordinator = std::make_unique<SettingsPreferencesCoordinator>(
      parts_.services.main, workspace, std::move(call), std::move(canAct));
  // Set before the section is handed out, so the caller cannot start or load it while changes
  // still have nowhere to go.
  coordinator->onChange = std::move(changed);
  return std::make_unique<AiPreferencesSection>(std::move(coordinator));
}

std::unique_ptr<SettingsMicrophoneSection> AppSettingsEnvironment::makeMicrophoneSection(
    MicrophoneSectionParts parts) {
  const std::shared_ptr<AudioPlatform> platform = parts_.services.audio;
  // Null means that there is no audio platform, and so no microphone section to show; callers have
  // to test for it.
  if (!platform) return nullptr;
  // Used only while the application is there, as the defaults are.
  UserDefaults* defaults = parts_.services.userDefaults.get();
  // The coordinator gets the host, the host gets a weak pointer to this environment, and the
  // section returned owns the coordinator. Closing or dropping the section therefore never depends
  // on this object.
  auto coordinator = std::make_unique<SettingsMicrophoneInputCoordinator>(
      std::make_shared<ScreenMicrophoneHost>(weakPtr(), *defaults, platform, std::move(parts)), 0);
  return std::make_unique<MicrophoneSection>(std::move(coordinator));
}

// Gives the function itself, not a status, so the caller can ask again later. It may be empty, as
// it is without an audio platform, and must be tested before it is called.
std::function<MicrophoneAuthorizationStatus()> AppSettingsEnvironment::microphoneAuthorization() {
  const std::shared_ptr<AudioPlatform> platform = parts_.services.audio;
  if (!platform) return {};
  return platform->microphoneAuthorizationStatus;
}

bool AppSettingsEnvironment::canRecheckMicrophoneAuthorization() const {
  const std::shared_ptr<AudioPlatform> platform = parts_.services.audio;
  return platform && platform->checkMicrophoneAuthorization;
}

// When no recheck is possible `done` is not called, so a caller that waits for it should ask
// canRecheckMicrophoneAuthorization first.
void AppSettingsEnvironment::recheckMicrophoneAuthorization(std::function<void()> done) {
  if (canRecheckMicrophoneAuthorization())
    parts_.services.audio->checkMicrophoneAuthorization(std::move(done));
}

SettingsEnvironment::RetentionSave AppSettingsEnvironment::saveCaptureRetentionPolicy(
    const std::string& policy, const std::string& deviceScope, const std::string& workspace) {
  CapturePreferencesStore store(*parts_.services.userDefaults);
  // The whole stored value is read first and only its retention policy replaced, so the other
  // preferences, the microphone among them, are written back as they were read.
  const CapturePreferences stored = store.recordingValue(deviceScope, workspace);
  const bool saved = store.save(stored.settingRetentionPolicy(policy), deviceScope, workspace);
  // The second field tells whether the microphone preference was valid when read. It is
  // independent of the first: a save can succeed while the stored microphone still has to be
  // chosen again.
  return {saved, stored.microphonePreferenceValid};
}

void AppSettingsEnvironment::publishCapturePreferences() {
  if (const std::shared_ptr<NativeAudioFlowCoordinator> flow = parts_.owners.recording->audioFlow())
    flow->publishCapturePreferences();
}

std::int64_t AppSettingsEnvironment::shellContextEpoch() const {
  return parts_.launch.shellContext.epoch();
}

bool AppSettingsEnvironment::terminating() const {
  return parts_.launch.terminating;
}

// Writes into the shared launch state, so the flag is seen by everything that reads it and has to
// be reset by whoever set it.
void AppSettingsEnvironment::setExitRequestPending(bool pending) {
  parts_.launch.exitRequestPending = pending;
}

void AppSettingsEnvironment::replyToTermination(bool quit) {
  parts_.operations.termination().reply(quit);
}

void AppSettingsEnvironment::requestQuit() {
  parts_.operations.termination().request(QuitSource::menu);
}

// Covers both a termination that has happened and one still waiting for its answer, which
// replyToTermination gives.
bool AppSettingsEnvironment::quitUnderWay() const {
  const TerminationController& termination = parts_.operations.termination();
  return termination.terminated() || termination.answerOwed();
}

// False also when there is no launch configuration yet.
bool AppSettingsEnvironment::launchConfigurationDurable() const {
  return parts_.launch.launchConfiguration && parts_.launch.launchConfiguration->durable();
}

// Nullopt means that there is no startup coordinator, which is different from any phase it could
// report.
std::optional<std::string> AppSettingsEnvironment::startupPhase() const {
  if (!parts_.launch.startup) return std::nullopt;
  return std::string(NativeStartupCoordinator::rawValue(parts_.launch.startup->phase()));
}

Executor& AppSettingsEnvironment::main() {
  return parts_.services.main;
}

const LaunchEnvironment& AppSettingsEnvironment::launchEnvironment() const {
  return parts_.services.environment;
}

// A missing source gives an empty object, not null, so callers can look up keys in it without a
// special case.
json AppSettingsEnvironment::bundleInfo() const {
  return parts_.services.bundleInfo ? parts_.services.bundleInfo() : json::object();
}

// Without a check to run, the bundle counts as not valid.
bool AppSettingsEnvironment::validSignedLaunchBundle() const {
  return parts_.services.validSignedLaunchBundle && parts_.services.validSignedLaunchBundle();
}

// Tells only that a keychain factory is there. The factory may still return no store, which
// keychainRoundTrip tests for itself.
bool AppSettingsEnvironment::keychainAvailable() const {
  return static_cast<bool>(parts_.services.keychain);
}

// The round trip over throw-away items of two fresh services: a spool key
// and a refresh token of a fictional origin that never resolves.
KeychainFixtureProbe::Result AppSettingsEnvironment::keychainRoundTrip() {
  std::shared_ptr<GenericPasswordStore> store =
      parts_.services.keychain ? parts_.services.keychain() : nullptr;
  // The first text reports the failed round trip, the second that the other half was not run,
  // since neither can start without a store.
  if (!store) return {"FAILED_KEYCHAIN_ROUNDTRIP", "NOT_RUN"};
  // A random part in the service prefix gives each run its own items: two runs differ in the
  // prefix and cannot read or remove each other's. The suffixes ".spool" and ".refresh" keep the
  // two kinds apart within a run.
  const std::string prefix =
      "jp.norvale-jp.signed-acceptance." + crypto::UUID::random().lowercaseString();
  const crypto::UUID session = crypto::UUID::random();
  auto spool = std::make_shared<KeychainAudioSpoolKeyStore>(store, prefix + ".spool");
  auto vault = std::make_shared<KeychainRefreshVault>(
      store, "https://signed-acceptance.invalid", session.lowercaseString(), prefix + ".refresh");
  const auto text = [](const KeychainFixtureStore::Bytes& bytes) {
    return std::string(bytes.begin(), bytes.end());
  };
  // The closures share ownership of the spool store and copy the session, so they stay usable
  // wherever the fixture store is passed.
  KeychainFixtureStore spoolStore(
      [spool, session] { return spool->read(session); },
      [spool, session](const KeychainFixtureStore::Bytes& bytes) { spool->write(bytes, session); },
      [spool, session] { spool->remove(session); });
  KeychainFixtureStore refreshStore(
      [vault]() -> std::optional<KeychainFixtureStore::Bytes> {
        std::optional<std::string> stored = vault->read();
        // An absent token stays nullopt and is not turned into empty bytes, so the probe can tell
        // "nothing stored" from "stored but empty".
        if (!stored) return std::nullopt;
        return KeychainFixtureStore::Bytes(stored->begin(), stored->end());
      },
      [vault, text](const KeychainFixtureStore::Bytes& bytes) { vault->create(text(bytes)); },
      [vault] { vault->remove(); });
  // The vault has separate calls for creating and for overwriting. The fixture store's own write
  // goes to create, so the overwrite is handed to the probe as a third argument.
  return KeychainFixtureProbe::run(
      spoolStore, refreshStore,
      [vault, text](const KeychainFixtureStore::Bytes& bytes) { vault->write(text(bytes)); });
}

bool AppSettingsEnvironment::makesTransports() const {
  return static_cast<bool>(parts_.services.makeTransport);
}

// Ask makesTransports first: the factory is called here without a test of whether it is set.
std::unique_ptr<HTTPTransport> AppSettingsEnvironment::makeTransport() {
  return parts_.services.makeTransport();
}

bool AppSettingsEnvironment::relaunches() const {
  return static_cast<bool>(parts_.services.relaunchAfterExit);
}

// Has the same precondition through relaunches. The flag is passed on, so false goes to the
// service too instead of being skipped here.
void AppSettingsEnvironment::relaunchAfterExit(bool relaunch) {
  parts_.services.relaunchAfterExit(relaunch);
}

AlertPresenter& AppSettingsEnvironment::alerts() {
  return parts_.services.alerts;
}

BrowserOpener& AppSettingsEnvironment::browser() {
  return parts_.services.browser;
}

DesktopSettings& AppSettingsEnvironment::desktop() {
  return parts_.services.desktop;
}

WeakPtr<SettingsEnvironment> AppSettingsEnvironment::weakPtr() const {
  return weak_.weakPtr();
}

}  // namespace norvale
