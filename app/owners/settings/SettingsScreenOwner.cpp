/*
 * Runs the settings screen: it decides whether settings may open, builds one set of section
 * coordinators for each opening, routes the page's commands to them and takes them down at
 * closing. An opening is identified by `settingsSessionID`, and callbacks compare it, the
 * signed-in scope or the shell epoch before they act. Changes bump `revision_` and then publish
 * the shell, which shows the state that `snapshots()` collects. The exit question, the keychain
 * self-test and the updater live here too, and deferred work reaches the application through weak
 * pointers.
 */
#include "app/owners/settings/SettingsScreenOwner.h"

#include <cctype>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <stdexcept>
#include <string_view>
#include <utility>

#include "app/AppServices.h"
#include "app/WindowState.h"
#include "app/lifecycle/TerminationController.h"
#include "app/owners/settings/SettingsEnvironment.h"
#include "app/owners/settings/SettingsLiveMicrophone.h"
#include "base/crypto/UUID.h"
#include "base/files/BoundedRead.h"
#include "base/json/BridgeValues.h"
#include "base/json/CanonicalJSON.h"
#include "features/account/flows/AccountSessionIdentity.h"
#include "features/calendar/flows/CalendarFlows.h"
#include "features/folders/rules/FolderOperationArbiter.h"
#include "features/meetings/activity/ActivitySettings.h"
#include "features/meetings/activity/MeetingActivityNotificationPreferences.h"
#include "features/notes/editor/host/NoteEditorHost.h"
#include "features/recording/coordinator/AudioPlatform.h"
#include "features/recording/coordinator/NativeAudioFlowCoordinator.h"
#include "features/recording/devices/NativeMicrophoneMode.h"
#include "features/recording/flows/CapturePredicates.h"
#include "features/recording/flows/RecordingFlows.h"
#include "features/recording/panel/rules/CapturePreferencesStore.h"
#include "features/recording/panel/settings/SettingsMicrophoneInputCoordinator.h"
#include "features/recording/panel/settings/SettingsPreferencesCoordinator.h"
#include "features/recording/spool/KeychainAudioSpoolKeyStore.h"
#include "features/session/client/APIClient.h"
#include "features/session/rules/KeychainFixtureProbe.h"
#include "features/session/rules/KeychainFixtureStore.h"
#include "features/session/rules/KeychainRefreshVault.h"
#include "features/session/rules/SessionState.h"
#include "features/settings/rules/LaunchAtLoginCoordinator.h"
#include "features/settings/rules/LocalDiagnosticExporter.h"
#include "features/settings/rules/LocalDiagnosticReport.h"
#include "features/settings/rules/LocalDiagnosticsCoordinator.h"
#include "features/settings/rules/OSRelease.h"
#include "features/settings/rules/SettingsAudioPermissionsCoordinator.h"
#include "features/settings/rules/SettingsExitGuard.h"
#include "features/settings/rules/SettingsProfileCoordinator.h"
#include "features/settings/rules/SettingsProfileFields.h"
#include "features/settings/rules/SettingsSummaryCoordinator.h"
#include "features/settings/rules/XdgAutostartLoginItem.h"
#include "features/settings/update/AppUpdateController.h"
#include "features/settings/update/FeedUpdater.h"
#include "features/settings/update/UpdateCheckReport.h"
#include "features/shell/host/ShellHost.h"
#include "features/shell/window/InactiveCover.h"
#include "platform/browser/BrowserOpener.h"
#include "platform/net/HTTPTransport.h"
#include "platform/net/TransportError.h"
#include "platform/ui/AlertPresenter.h"
#include "platform/ui/DesktopSettings.h"

namespace norvale {

namespace {

using json = nlohmann::json;

constexpr char kSelfTestArgument[] = "--signed-keychain-self-test";

// The names an opening accepts; `openSettingsSection` and `openAfterRelease` both turn down any
// other.
bool sectionName(const std::string& section) {
  return section == "preferences" || section == "calendar";
}

// A file URL of an absolute path, every byte outside the unreserved set and
// "/" percent-encoded.
std::string fileURL(const std::filesystem::path& path) {
  // Indexed by half a byte, so a space (0x20) gives digits 2 and 0, "%20", and the two UTF-8 bytes
  // C3 A9 give "%C3%A9". The loop variable has to be unsigned: a negative char would index before
  // the table.
  static constexpr char hex[] = "0123456789ABCDEF";
  std::string url = "file://";
  for (unsigned char c : path.string()) {
    if (std::isalnum(c) || c == '/' || c == '-' || c == '.' || c == '_' || c == '~') {
      url += static_cast<char>(c);
    } else {
      url += '%';
      url += hex[c >> 4];
      url += hex[c & 0xF];
    }
  }
  return url;
}

// The launch-at-login switch's desktop: the autostart entry, the file
// manager for its folder, and whether this installation and screen allow it.
class AutostartLoginHost final : public LaunchAtLoginHost {
 public:
  AutostartLoginHost(std::unique_ptr<XdgAutostartLoginItem> item,
                     WeakPtr<SettingsEnvironment> screen, bool packaged,
                     std::function<bool()> screenCurrent)
      : item_(std::move(item)),
        screen_(std::move(screen)),
        packaged_(packaged),
        screenCurrent_(std::move(screenCurrent)) {}

  LoginItemState read() override { return item_->status(); }
  // The change itself runs in the body; `co_return` makes this a coroutine, so an exception from
  // the item goes to the task's promise instead of straight to the caller.
  Task<void> change(bool enabled) override {
    item_->change(enabled);
    co_return;
  }
  void openSettings() override {
    // The folder of the desktop's autostart entries, in the file manager.
    if (SettingsEnvironment* self = screen_.get())
      self->services().browser.open(fileURL(item_->autostartFolder()));
  }
  // Needs three things: a packaged installation, an application that is still there, and a launch
  // configuration that is durable. Without a launch configuration the answer is false.
  bool canRegister() override {
    SettingsEnvironment* self = screen_.get();
    return packaged_ && self && self->launch().launchConfiguration &&
           self->launch().launchConfiguration->durable();
  }
  // Answers with the `contextCheck` of `makeSections`, so a switch left over from another user or
  // workspace cannot act.
  bool canAct() override { return screenCurrent_(); }

 private:
  std::unique_ptr<XdgAutostartLoginItem> item_;
  WeakPtr<SettingsEnvironment> screen_;
  // Taken once when the sections are made, and not asked again during that opening.
  bool packaged_;
  std::function<bool()> screenCurrent_;
};

// The self-test's round trip over throw-away items of two fresh services:
// a spool key and a refresh token of a fictional origin that never resolves.
KeychainFixtureProbe::Result keychainRoundTrip(std::shared_ptr<GenericPasswordStore> store) {
  // A missing store is reported as a failed round trip with no cleanup run, since nothing was
  // written that would need removing.
  if (!store) return {"FAILED_KEYCHAIN_ROUNDTRIP", "NOT_RUN"};
  // The random part gives each run service names of its own, so the probe neither finds nor
  // removes items of the real application or of an earlier run. The suffixes ".spool" and
  // ".refresh" keep its two items apart.
  const std::string prefix =
      "jp.norvale-jp.signed-acceptance." + crypto::UUID::random().lowercaseString();
  const crypto::UUID session = crypto::UUID::random();
  // Shared ownership, because the read, write and remove closures below each hold the same store
  // object.
  auto spool = std::make_shared<KeychainAudioSpoolKeyStore>(store, prefix + ".spool");
  auto vault = std::make_shared<KeychainRefreshVault>(
      store, "https://signed-acceptance.invalid", session.lowercaseString(), prefix + ".refresh");
  const auto text = [](const KeychainFixtureStore::Bytes& bytes) {
    return std::string(bytes.begin(), bytes.end());
  };
  // The probe works on plain read, write and remove functions. These adapters give it that shape
  // over the two real store classes, so the test goes through the code the application itself
  // uses.
  KeychainFixtureStore spoolStore(
      [spool, session] { return spool->read(session); },
      [spool, session](const KeychainFixtureStore::Bytes& bytes) { spool->write(bytes, session); },
      [spool, session] { spool->remove(session); });
  // The vault stores text while the probe compares bytes, so values are converted both ways. This
  // store's write function is the vault's `create`, for a first token.
  KeychainFixtureStore refreshStore(
      [vault]() -> std::optional<KeychainFixtureStore::Bytes> {
        std::optional<std::string> stored = vault->read();
        if (!stored) return std::nullopt;
        return KeychainFixtureStore::Bytes(stored->begin(), stored->end());
      },
      [vault, text](const KeychainFixtureStore::Bytes& bytes) { vault->create(text(bytes)); },
      [vault] { vault->remove(); });
  // The extra function reaches the vault's `write`, which the refresh adapter above does not use;
  // the probe can thus exercise both ways of storing a token.
  return KeychainFixtureProbe::run(
      spoolStore, refreshStore,
      [vault, text](const KeychainFixtureStore::Bytes& bytes) { vault->write(text(bytes)); });
}

// A text member of a JSON object, none when absent or of another type.
std::optional<std::string> bundleText(const json& info, std::string_view key) {
  const std::string* text = stringAt(info, key);
  return text ? std::optional(*text) : std::nullopt;
}

// Whether the recording panel shows anything but a recording's details (a
// summary, the templates or the template editor): settings cover it then.
bool panelCoversDocuments(SettingsEnvironment& d) {
  const std::optional<AudioPanelView> panel = d.owners().recording->panel();
  return panel && panel->mode != AudioPanelView::Mode::recordingDetails;
}

}  // namespace

// The coordinators of one opening. `summary`, `launchAtLogin` and `diagnostics` are made for every
// opening and are used without a test. `profile` needs a user ID that parses as a UUID,
// `preferences` needs such a workspace ID, and the two microphone sections need an audio platform,
// so these four must be tested before use.
struct SettingsScreenOwner::Sections {
  std::unique_ptr<SettingsSummaryCoordinator> summary;
  std::unique_ptr<LaunchAtLoginCoordinator> launchAtLogin;
  std::unique_ptr<SettingsProfileCoordinator> profile;
  std::unique_ptr<SettingsPreferencesCoordinator> preferences;
  std::unique_ptr<LocalDiagnosticsCoordinator> diagnostics;
  std::unique_ptr<SettingsMicrophoneInputCoordinator> microphone;
  std::unique_ptr<SettingsAudioPermissionsCoordinator> audioPermissions;

  // Closes the coordinators without destroying them, so a caller can let them live until a step
  // that is still on the stack has returned.
  void closeAll() {
    if (microphone) microphone->close();
    if (audioPermissions) audioPermissions->close();
    if (diagnostics) diagnostics->close();
    if (preferences) preferences->close();
    if (summary) summary->close();
    if (profile) profile->close();
    if (launchAtLogin) launchAtLogin->close();
  }
};

// `exitGuard_` is built from `environment_`, not from the parameter, which has been moved from by
// then. Members are initialised in the order of their declaration, so `environment_` has to stay
// declared ahead of `exitGuard_`.
SettingsScreenOwner::SettingsScreenOwner(std::unique_ptr<SettingsEnvironment> environment,
                                         std::shared_ptr<SettingsLiveMicrophone> recording)
    : environment_(std::move(environment)),
      recording_(std::move(recording)),
      exitGuard_(std::make_unique<SettingsExitGuard>(environment_->services().main)) {}

// Has to be defined after `Sections` is complete, because destroying the `unique_ptr` deletes one.
// The coordinators are closed before they are destroyed.
SettingsScreenOwner::~SettingsScreenOwner() {
  if (sections_) sections_->closeAll();
}

// True means that the self-test was asked for and its one line of JSON was written, whether it
// passed, failed or was blocked; the result is in "status". False means the argument was absent
// and nothing was printed.
bool SettingsScreenOwner::runKeychainSelfTestIfRequested(
    const std::vector<std::string>& arguments) {
  bool asked = false;
  for (const std::string& argument : arguments) asked = asked || argument == kSelfTestArgument;
  if (!asked) return false;
  // The areas this test does not touch are named with fixed values, so a reader of the line cannot
  // take its status for theirs. "status" is added below in either case, "cleanup" only when the
  // round trip was tried.
  json result = {{"audio_capture", "NOT_RUN"},
                 {"developer_id_distribution", "NOT_VERIFIED_BY_PROBE"},
                 {"production_auth", "NOT_RUN"},
                 {"provider_api", "NOT_RUN"},
                 {"scope", "SIGNED_APP_DATA_PROTECTION_KEYCHAIN"}};
  AppServices& services = environment_->services();
  // The round trip runs only in a signed, packaged installation of this
  // application; every other build says so and touches no secret.
  const bool signedContext =
      services.validSignedLaunchBundle && services.validSignedLaunchBundle() && services.keychain;
  if (!signedContext) {
    result["status"] = "BLOCKED_SIGNED_PROFILE_REQUIRED";
  } else {
    const KeychainFixtureProbe::Result outcome = keychainRoundTrip(services.keychain());
    result["status"] = outcome.status;
    result["cleanup"] = outcome.cleanup;
  }
  const std::string line = canonicalJSONData(result) + "\n";
  std::fwrite(line.data(), 1, line.size(), stdout);
  // Output to a pipe or file may stay in the buffer; flushing hands the whole line over before the
  // caller learns that the test is done.
  std::fflush(stdout);
  return true;
}

// For changes of the settings themselves, which are never a transition owned by the audio side.
void SettingsScreenOwner::publish() {
  environment_->publishShell(false);
}

// Walks through everything that may hold the screen, from blockers that refuse outright to
// surfaces that can be asked to close. A surface that closes later starts the opening over, so
// each pass deals with the next obstacle: with a chat and a recipe editor open, the first pass
// closes the chat, the second asks the editor, and a later one reaches `openAfterRelease`.
void SettingsScreenOwner::openSettingsSection(std::string section) {
  SettingsEnvironment& d = *environment_;
  AppOwners& owners = d.owners();
  // A folder still opening is a short state of its own, so the request is dropped without a
  // notice; an action already on show gets its owner's departure notice instead.
  if (d.home().noteFolderOpening) return;
  if (owners.home->noteFolderActionSnapshot()) {
    owners.home->noteFolderDepartureBlocked();
    return;
  }
  if (owners.home->noteTrashActionSnapshot()) {
    owners.home->noteTrashDepartureBlocked();
    return;
  }
  if (d.account().meetingGuideShown || d.account().onboardingAudioShown) return;
  // Tested before any surface is asked to close, so an unknown name does not cost the user an open
  // chat or editor.
  if (!sectionName(section)) return;
  // A pending start from a meeting notice is withdrawn only once opening
  // is certain (openAfterRelease): a refusal below must not cost it.
  if (refuseForTranscriptDraft()) return;

  // What can be let go of first is asked to go, and opening starts over
  // from its completion.
  const WeakPtr<SettingsEnvironment> weak = d.weakPtr();
  // Goes through the installed settings owner and captures no `this`. The retry therefore passes
  // any wrapper around this object again, and needs only the environment to be alive.
  const auto again = [weak, section] {
    if (SettingsEnvironment* self = weak.get())
      self->owners().settings->openSettingsSection(section);
  };
  // The retry comes from the first callback alone; the outcome given to the second is ignored.
  if (d.chat().selectedChatPresented) {
    owners.home->closeSelectedChat(again, [](bool) {});
    return;
  }
  if (d.chat().selectedChatEntryPending) return;
  FolderFlows& folders = *owners.folders;
  if (d.folders().folderEntryPending) {
    folders.foldersDepartureBlocked();
    return;
  }
  // A folder change whose outcome stayed unknown may be given up here, once
  // the user says so; anything else holding the folders screen is said.
  if (d.shellScreen() == ShellScreen::folders && folders.foldersPresent() &&
      !folders.foldersCanLeave() && !folders.abandonPendingFolderChange()) {
    folders.foldersDepartureBlocked();
    return;
  }
  RecipeFlows& recipes = *owners.recipes;
  if (recipes.recipeBusyOpening() || d.recipes().recipeEditorOpening) return;
  if (recipes.recipeEditorOpen()) {
    // If the user keeps the editor, nothing further happens and the request to open settings is
    // forgotten.
    recipes.requestRecipeEditorExit(false, [again](bool closed) {
      if (closed) again();
    });
    return;
  }
  // A recipe's answer stays where it is, in front of the user.
  if (recipes.recipePanelOpen()) {
    recipes.bringRecipePanelToFront();
    return;
  }
  if (d.recipes().recipeResultOpening || d.recipes().recipeEntryPending) return;
  // When settings are open already, this block is skipped and `openAfterRelease` refuses at its
  // `settingsOpen` test. The section on show does not change.
  if (!d.settings().settingsOpen) {
    const WeakPtr<SettingsScreenOwner> alive = weakFactory_.weakPtr();
    // After a release, opening runs its own checks again; when it still
    // refuses, the documents go back to what the screen needs.
    const auto openReleased = [this, alive, weak, section] {
      // `this` is captured bare, so both pointers are tested before it is used: `weak` for the
      // application, `alive` for this owner.
      SettingsEnvironment* self = weak.get();
      if (!self || !alive) return;
      if (!openAfterRelease(section)) self->owners().settings->synchronizeDocumentModality();
    };
    if (recipes.templateEditorOpen() || recipes.templateOpening()) {
      // An editor still opening is treated like an open one. When the exit is declined, settings
      // stay closed and the recording panel is left alone.
      recipes.requestTemplateExit(false, true, [weak, openReleased](bool closed) {
        SettingsEnvironment* self = weak.get();
        if (!closed || !self) return;
        // The panel the editor had: closed when it was opened for the
        // editor alone, else back on the summary.
        self->owners().recording->settleAfterTemplateExit();
        openReleased();
      });
      return;
    }
    // True means the panel has taken `openReleased` and the opening continues from there; going on
    // to the call below as well would try to open twice. False means there is nothing to release.
    if (owners.recording->releasePanelForSettings(openReleased)) return;
  }
  openAfterRelease(section);
}

// True means that opening was refused: the note's status says why and the panel with the unsaved
// correction comes to the front. Without a recording flow, or without a draft, it answers false
// and changes nothing. Callers must return on true.
bool SettingsScreenOwner::refuseForTranscriptDraft() {
  SettingsEnvironment& d = *environment_;
  RecordingFlows& recording = *d.owners().recording;
  if (!recording.flowFacts() || !recording.transcriptDraft()) return false;
  d.note().status = "文字起こしの訂正を保存またはキャンセルしてから設定を開いてください。";
  recording.bringPanelToFront();
  publish();
  return true;
}

// The last gate before settings show. It repeats the folder, trash and draft tests of
// `openSettingsSection`, because time may have passed while a panel or an editor was closing. True
// means settings were opened; a caller that released something first uses false to restore the
// document modality.
bool SettingsScreenOwner::openAfterRelease(const std::string& section) {
  SettingsEnvironment& d = *environment_;
  AppOwners& owners = d.owners();
  if (d.home().noteFolderOpening) return false;
  if (owners.home->noteFolderActionSnapshot()) {
    owners.home->noteFolderDepartureBlocked();
    return false;
  }
  if (owners.home->noteTrashActionSnapshot()) {
    owners.home->noteTrashDepartureBlocked();
    return false;
  }
  if (refuseForTranscriptDraft()) return false;
  // Closed even when a check below refuses.
  owners.folders->closeFolderNavigationPopup();
  // Opening needs a usable session and an operational main window with no auxiliary panel,
  // metadata sheet or other modal surface over it. These refusals are silent.
  std::shared_ptr<APIClient> api = d.account().api;
  if (!sectionName(section) || d.settings().settingsOpen || !api || !isUsable(api->state()) ||
      d.windows().window == nullptr || !d.windows().shellOperational ||
      d.windows().auxiliaryPanel || owners.activity->metadataSheet() || d.modalSurfaceUp())
    return false;
  // Opening is certain now: only then is a pending start from a meeting
  // notice withdrawn.
  owners.activity->cancelActivityStart();

  // Has to come before `makeSections`, because it creates the session ID the sections are bound to
  // and sets `settingsOpen`, which their checks demand.
  beginPresentation(section);
  SettingsState& state = d.settings();
  // The summary notifications' section starts from a fresh permission
  // reading with no operation of an earlier screen.
  d.owners().calendar->prepareSummaryNotifications();
  d.owners().calendar->resetSummaryNotificationSettings();
  // The sections exist before the shell is published, so the first publication already finds their
  // snapshots.
  makeSections(state.settingsSessionID);
  publish();
  if (d.windows().shell) d.windows().shell->focusHome();
  // Publishing and moving the focus run code outside this class. If that led to a reset,
  // `sections_` is empty and there is nothing left to load, though the opening did take place.
  if (!sections_) return true;
  // Loading starts only after `sections_` is installed: the profile's and the microphone's
  // callbacks compare themselves with it and would ignore a result that came earlier.
  sections_->summary->load();
  if (sections_->profile) sections_->profile->start();
  if (sections_->preferences) sections_->preferences->start();
  sections_->launchAtLogin->refresh();
  return true;
}

// Puts the application into the open state: clears the notices of earlier openings, remembers who
// had the keyboard, creates a new session ID and covers the documents. It makes no sections and
// publishes nothing; `openAfterRelease` does both next.
void SettingsScreenOwner::beginPresentation(const std::string& section) {
  SettingsEnvironment& d = *environment_;
  AppOwners& owners = d.owners();
  owners.home->closeNoteRewriteReview();
  SettingsState& state = d.settings();
  state.calendarMenuDisplaySaveFailed = false;
  state.calendarZeroParticipantsSaveFailed = false;
  // A notice about the stored capture preferences belongs to the opening
  // that made it.
  d.recording().capturePreferencesMessage.clear();
  state.settingsInitialSection = section;
  // Read before the editor is covered: a hidden view has no focus.
  NoteEditorHost* editor = d.windows().editor.get();
  // Kept as a serial and not as a pointer, since the editor may be replaced while settings show.
  // `closeSettings` gives the focus back only to an editor with the same serial.
  focusedEditor_ =
      editor && editor->ownsKeyboardFocus() ? std::optional(editor->serial()) : std::nullopt;
  // At most one of the two is remembered, and the editor goes first; the chat is asked only when
  // no editor had the focus.
  focusedChat_ = !focusedEditor_ && owners.chat->pageHasKeyboardFocus();
  // The folder navigation lets go of its folder while settings show.
  owners.folders->detachFolderNavigation();
  state.settingsOpen = true;
  // A fresh ID for each opening. Two openings by the same user look alike to a test of
  // `settingsOpen`, but differ in this value.
  state.settingsSessionID = crypto::UUID::random().lowercaseString();
  // Advanced after the new state is set, so work that noted the epoch before the opening no longer
  // matches.
  d.advanceShellContextEpoch();
  setObscured(true);
}

// Covers or uncovers the editor, the chat and the recording panel together. `beginPresentation`
// and `resetSettings` call it as a pair, and the window may have no editor.
void SettingsScreenOwner::setObscured(bool obscured) {
  SettingsEnvironment& d = *environment_;
  if (d.windows().editor) d.windows().editor->setSettingsObscured(obscured);
  d.owners().chat->setSettingsObscured(obscured);
  d.owners().recording->setSettingsObscured(obscured);
}

// Builds the coordinators for the opening `sessionID` in a local object and installs them at the
// end. Client, workspace and user are taken once here, so a later change of account makes the
// checks fail and does not redirect a running section to the new account.
void SettingsScreenOwner::makeSections(const std::string& sessionID) {
  SettingsEnvironment& d = *environment_;
  Executor& main = d.services().main;
  const WeakPtr<SettingsEnvironment> weak = d.weakPtr();
  const std::shared_ptr<APIClient> api = d.account().api;
  const std::weak_ptr<APIClient> weakAPI = api;
  const std::string workspace = d.account().workspace;
  const std::string userID = d.account().userID;
  const SignedInScope scope = signedInScope(d.account());

  // The same settings screen, client, workspace and user as at opening.
  const auto contextCheck = [weak, weakAPI, scope] {
    SettingsEnvironment* self = weak.get();
    std::shared_ptr<APIClient> client = weakAPI.lock();
    return self && client && self->settings().settingsOpen && self->windows().shellOperational &&
           stillSignedInAs(self->account(), scope) && isUsable(client->state());
  };
  // Stricter than `contextCheck`, which becomes true again when the same user closes and reopens
  // settings. If the first opening had ID A and the second has B, a callback left over from A
  // compares A with B and stops here. It also stops once termination has begun.
  const auto sessionCheck = [weak, contextCheck, sessionID] {
    SettingsEnvironment* self = weak.get();
    return contextCheck() && self && !self->launch().terminating &&
           self->settings().settingsSessionID == sessionID;
  };
  // -1 stands for an application that is going away.
  const auto epoch = [weak]() -> std::int64_t {
    SettingsEnvironment* self = weak.get();
    return self ? self->launch().shellContext.epoch() : -1;
  };
  // Holds the client strongly, unlike the checks, so a coordinator can always make its call. The
  // client therefore lives at least as long as the coordinators that hold a copy.
  const SettingsServiceCall call = [api](std::string path, std::string method,
                                         std::optional<json> body, std::optional<std::string> key,
                                         SettingsQuery query) {
    // The client reports transport failures to its connection callback
    // before they come back here.
    return api->call(std::move(path), std::move(method), std::move(body), std::move(key),
                     NativeSessionClient::queryOf(std::move(query)));
  };
  const WeakPtr<SettingsScreenOwner> alive = weakFactory_.weakPtr();
  // The common change callback. The revision is bumped before publishing, so whoever compares
  // revisions during the publication sees that the settings changed.
  const auto relay = [this, weak, alive] {
    SettingsEnvironment* self = weak.get();
    if (!self || !alive) return;
    revision_.bump();
    self->publishShell(false);
  };

  // Not yet in `sections_`; callbacks that compare with the installed set do nothing until the
  // last step of this method.
  auto sections = std::make_unique<Sections>();
  sections->summary =
      std::make_unique<SettingsSummaryCoordinator>(main, workspace, call, contextCheck);
  sections->summary->onChange = relay;

  // Registering at login is for a packaged installation; a build run from
  // its build folder has no login item to show.
  const LaunchEnvironment& environment = d.services().environment;
  // Passing an error code keeps `canonical` from throwing when the link to the running program
  // cannot be read. The path is then empty, and settings open all the same.
  std::error_code noProgram;
  const bool packaged =
      d.services().validSignedLaunchBundle && d.services().validSignedLaunchBundle();
  auto item = std::make_unique<XdgAutostartLoginItem>(XdgAutostartLoginItem::placesFrom(
      environment("HOME"), environment("XDG_CONFIG_HOME"), environment("XDG_DATA_HOME"),
      environment("XDG_DATA_DIRS"), std::filesystem::canonical("/proc/self/exe", noProgram),
      packaged));
  // The host asks `contextCheck` before it acts, and `packaged` decides whether it may register at
  // all.
  sections->launchAtLogin = std::make_unique<LaunchAtLoginCoordinator>(
      main, std::make_unique<AutostartLoginHost>(std::move(item), weak, packaged, contextCheck));
  sections->launchAtLogin->onChange = relay;

  // A user ID that is no UUID leaves the section out, and its snapshot stays empty. The same holds
  // for `preferences` and the workspace ID below.
  if (std::optional<crypto::UUID> actor = crypto::UUID::parse(userID)) {
    sections->profile =
        std::make_unique<SettingsProfileCoordinator>(main, *actor, call, contextCheck);
    sections->profile->onChange = relay;
    // A saved profile is the account's new name at once, for the same
    // screen, client, workspace and user as at opening.
    const SettingsProfileCoordinator* coordinator = sections->profile.get();
    sections->profile->onSaved = [this, alive, weak, coordinator, scope,
                                  actor = *actor](const json& saved) {
      SettingsEnvironment* self = weak.get();
      // A save can finish after settings were closed, reopened or moved to another account. Its
      // answer may then not become the name of the account on show.
      if (!self || !alive || !sections_ || sections_->profile.get() != coordinator ||
          !stillSignedInAs(self->account(), scope) || !self->settings().settingsOpen)
        return;
      AccountProjection& projection = self->account().accountProjection;
      projection.accept(saved, projection.begin(actor));
      // The section shows the saved profile already; its change signal
      // comes after this publication.
      revision_.bump();
      self->publishShell(false);
    };
  }
  if (std::optional<crypto::UUID> id = crypto::UUID::parse(workspace)) {
    sections->preferences = std::make_unique<SettingsPreferencesCoordinator>(
        main, *id,
        [call](std::string path, std::string method, std::optional<json> body,
               std::optional<std::string> key, SettingsPreferencesCoordinator::Query query) {
          return call(std::move(path), std::move(method), std::move(body), std::move(key),
                      std::move(query));
        },
        contextCheck);
    sections->preferences->onChange = relay;
  }

  // Takes three functions: whether it may still act, how to collect a report, and how to save it.
  // They use the strict check, so a report prepared in one opening is not saved from the next.
  sections->diagnostics = std::make_unique<LocalDiagnosticsCoordinator>(
      sessionCheck,
      [weak]() {
        // Collecting never fails for lack of a source. Without an application, a client or an open
        // meeting the matching entries stay empty and the report is still made.
        SettingsEnvironment* self = weak.get();
        const json info =
            self && self->services().bundleInfo ? self->services().bundleInfo() : json::object();
        std::optional<std::string> startup;
        std::optional<std::string> session;
        if (self && self->launch().startup)
          startup =
              std::string(NativeStartupCoordinator::rawValue(self->launch().startup->phase()));
        if (self && self->account().api)
          session = std::string(rawValue(self->account().api->state()));
        // The open meeting's recording and summary states, as its flow shows them.
        std::optional<std::string> capture;
        std::optional<std::string> summary;
        if (self)
          if (std::shared_ptr<NativeAudioFlowCoordinator> flow =
                  self->owners().recording->audioFlow()) {
            // One snapshot serves both values, so the capture state and the summary state come
            // from the same moment.
            const json snapshot = flow->snapshot();
            capture = bundleText(snapshot, "captureState");
            summary = bundleText(snapshot, "summaryState");
          }
        return LocalDiagnosticReport(bundleText(info, "CFBundleShortVersionString"),
                                     bundleText(info, "CFBundleVersion"),
                                     LocalDiagnosticReport::osVersionFrom(OSRelease::versionID()),
                                     startup, session, capture, summary);
      },
      [weak](const LocalDiagnosticReport& report) {
        SettingsEnvironment* self = weak.get();
        // Saving has no useful fallback, so a missing application or home folder is thrown as an
        // error and not passed over as if a file had been written.
        if (!self) throw std::runtime_error("the application is gone");
        const LaunchEnvironment& environment = self->services().environment;
        const std::optional<std::string> home = environment("HOME");
        if (!home) throw std::runtime_error("no home folder");
        std::filesystem::path config = environment("XDG_CONFIG_HOME").value_or("");
        // A relative XDG_CONFIG_HOME is ignored, as the XDG base directory rules ask. With
        // HOME=/home/u and XDG_CONFIG_HOME=conf, the list is read from
        // /home/u/.config/user-dirs.dirs.
        if (config.empty() || !config.is_absolute())
          config = std::filesystem::path(*home) / ".config";
        std::string userDirs;
        try {
          // The read is bounded to 64 * 1024 = 65536 bytes, so an oversized file cannot fill
          // memory.
          userDirs = files::readFileBoundedAsString(config / "user-dirs.dirs", 64 * 1024);
        } catch (...) {
          // Without the desktop's list the folder is "Downloads".
        }
        LocalDiagnosticExporter(*home, LocalDiagnosticExporter::downloadsFolderName(userDirs))
            .save(report);
      });
  sections->diagnostics->onChange = relay;

  const std::shared_ptr<AudioPlatform> platform = d.services().audio;
  // Without an audio platform, both microphone sections stay null and their commands do nothing.
  if (platform) {
    SettingsMicrophoneInputCoordinator::Operations operations;
    operations.canAct = sessionCheck;
    operations.contextEpoch = epoch;
    // Reads the store on each call, under the device scope and the workspace, so a change made
    // elsewhere in the application is seen. When the client is gone it answers as if nothing had
    // been configured.
    operations.preferences = [weak, weakAPI, workspace] {
      SettingsEnvironment* self = weak.get();
      std::shared_ptr<APIClient> client = weakAPI.lock();
      if (!self || !client) return CapturePreferences::unconfigured();
      return CapturePreferencesStore(*self->services().userDefaults)
          .value(client->deviceScopeKey(), workspace);
    };
    operations.save = [weak, weakAPI, workspace](const CapturePreferences& preferences) {
      SettingsEnvironment* self = weak.get();
      std::shared_ptr<APIClient> client = weakAPI.lock();
      // False reports the save as failed; the choice is not written for a client that no longer
      // exists.
      if (!self || !client) return false;
      return CapturePreferencesStore(*self->services().userDefaults)
          .save(preferences, client->deviceScopeKey(), workspace);
    };
    // A platform that cannot list devices shows an empty list, while one that cannot resolve a
    // device throws below, since a choice may not pass as checked.
    operations.catalog = [platform] {
      return platform->microphoneCatalog ? platform->microphoneCatalog()
                                         : std::vector<NativeMicrophoneDevice>{};
    };
    operations.resolve = [platform](const std::optional<std::string>& uid) {
      if (!platform->resolveMicrophone) throw std::runtime_error("no microphone can be checked");
      return platform->resolveMicrophone(uid);
    };
    sections->microphone =
        std::make_unique<SettingsMicrophoneInputCoordinator>(std::move(operations), 0);
    // The recording in progress: one that lost its microphone asks for a
    // new choice here, and a choice made meanwhile moves it at once.
    const std::weak_ptr<SettingsLiveMicrophone> live = recording_;
    sections->microphone->needsLiveMicrophoneSelection = [live] {
      const std::shared_ptr<SettingsLiveMicrophone> recording = live.lock();
      return recording && recording->needsLiveMicrophoneSelection();
    };
    sections->microphone->applyLive =
        [live](const CapturePreferences& preferences,
               SettingsMicrophoneInputCoordinator::LiveCompletion completion) {
          const std::shared_ptr<SettingsLiveMicrophone> recording = live.lock();
          // False covers both a missing recording link and a recording that turned the choice
          // down.
          return recording && recording->applyLiveMicrophone(preferences, std::move(completion));
        };
    const SettingsMicrophoneInputCoordinator* microphone = sections->microphone.get();
    // Used in place of `relay`, because a microphone change has two more effects: it may settle
    // the notice, and it is passed to the recording in progress. Both come before the publication,
    // so the page gets them in one update.
    sections->microphone->onChange = [this, weak, alive, live, api, workspace, microphone] {
      SettingsEnvironment* self = weak.get();
      if (!self || !alive || !sections_ || sections_->microphone.get() != microphone) return;
      // The notice that the stored microphone cannot be trusted (the
      // meeting guide's names its check code) goes once a valid one is stored.
      std::string& notice = self->recording().capturePreferencesMessage;
      constexpr std::string_view distrusted =
          "マイクの設定を確認できませんでした。選び直してください。";
      // The notice matches in its plain form and with the check code appended. Other texts, such
      // as the one for a saved retention policy, do not match and stay. The stored value is read
      // again, so a failed save leaves the notice up.
      if ((notice == distrusted ||
           notice.starts_with(std::string(distrusted) + "（確認コード: ")) &&
          CapturePreferencesStore(*self->services().userDefaults)
              .value(api->deviceScopeKey(), workspace)
              .microphonePreferenceValid)
        notice.clear();
      if (const std::shared_ptr<SettingsLiveMicrophone> recording = live.lock())
        recording->publishCapturePreferences();
      revision_.bump();
      self->publishShell(false);
    };
    // A platform may offer devices without a way to read the permission; then only this section is
    // missing.
    if (platform->microphoneAuthorizationStatus) {
      sections->audioPermissions = std::make_unique<SettingsAudioPermissionsCoordinator>(
          sessionCheck, epoch, platform->microphoneAuthorizationStatus);
      sections->audioPermissions->onChange = relay;
    }
  }
  // Installed in one step, so `snapshots()` never sees a half-built set. From here on the guarded
  // callbacks recognise their coordinators.
  sections_ = std::move(sections);
  revision_.bump();
}

// The orderly way to close: it resets the state, publishes and gives the keyboard back.
// `resetSettings` alone does the first of these. When settings are not open it does nothing.
void SettingsScreenOwner::closeSettings() {
  SettingsEnvironment& d = *environment_;
  if (!d.settings().settingsOpen) return;
  // Copied first, because `resetSettings` clears both members.
  const std::optional<std::uint64_t> focusedEditor = focusedEditor_;
  const bool focusedChat = focusedChat_;
  resetSettings();
  AppOwners& owners = d.owners();
  // The folder navigation returns to the folder it showed, where that is
  // still the same folder of the same session (its own checks).
  if (d.shellScreen() == ShellScreen::folders) owners.folders->synchronizeFolderNavigation();
  // Comes after the reset, so whatever the folder queue runs finds settings already closed.
  d.folderOperations().wake();
  publish();
  owners.home->updateHomeChat();
  // A panel showing something other than a recording's details lies over the documents, so it gets
  // the front and the focus is not sent behind it.
  if (panelCoversDocuments(d)) {
    owners.recording->bringPanelToFront();
    return;
  }
  // The same note's editor, shown again, takes the typing back.
  NoteEditorHost* editor = d.windows().editor.get();
  // An empty `focusedEditor` equals no serial, so this holds only when the editor had the focus at
  // opening, is still the same one, is on the note screen and has a live page.
  if (editor && focusedEditor == editor->serial() && d.shellScreen() == ShellScreen::note &&
      editor->liveWebIdentity()) {
    editor->focusEditor();
    return;
  }
  // The chat's page, where the chat agrees (the compact home composer does
  // not: it would grow).
  if (focusedChat && owners.chat->restoreKeyboardFocus()) return;
  // The fallback when neither the editor nor the chat took the keyboard back.
  if (d.windows().shell) d.windows().shell->focusHome();
}

// Takes the state back to closed without publishing or moving the focus. It may run when settings
// are not open; then it clears leftovers and does not advance the epoch. Callers that need the
// page updated publish afterwards, as `closeSettings` does.
void SettingsScreenOwner::resetSettings() {
  SettingsEnvironment& d = *environment_;
  revision_.bump();
  SettingsState& state = d.settings();
  state.localSettings.meetingActivityMessage.clear();
  exitGuard_->cancel();
  // Moved out before closing, so `sections_` is already null if closing a coordinator calls back,
  // and the guarded callbacks return.
  if (std::unique_ptr<Sections> sections = std::move(sections_)) {
    sections->closeAll();
    // A coordinator may be inside one of its own steps: it goes once the
    // current job is over.
    std::shared_ptr<Sections> held = std::move(sections);
    // The posted job does nothing; holding the last reference is its purpose. The coordinators are
    // destroyed when the main loop drops it. Shared ownership also keeps the closure copyable,
    // which a `unique_ptr` capture would not.
    d.services().main.post([held] {});
  }
  d.owners().calendar->resetSummaryNotificationSettings();
  state.calendarMenuDisplaySaveFailed = false;
  state.calendarZeroParticipantsSaveFailed = false;
  d.recording().capturePreferencesMessage.clear();
  // The epoch moves only when an open screen was really closed, so a repeated reset does not
  // invalidate work that settings never touched.
  if (state.settingsOpen) {
    state.settingsOpen = false;
    d.advanceShellContextEpoch();
  }
  state.settingsSessionID.clear();
  state.settingsInitialSection = "preferences";
  focusedEditor_.reset();
  focusedChat_ = false;
  // Runs on every reset, so the editor, the chat and the panel cannot stay covered after the
  // settings state is gone.
  setObscured(false);
  d.owners().home->bindNoteRewriteToCurrentChat();
}

// Starts the permission check of the open section. When the platform has a check of its own, which
// answers later, the section reads the result only after that answer; otherwise it reads at once.
void SettingsScreenOwner::checkOpenAudioPermissions() {
  if (!sections_ || !sections_->audioPermissions) return;
  const std::shared_ptr<AudioPlatform> platform = environment_->services().audio;
  if (!platform || !platform->checkMicrophoneAuthorization) {
    sections_->audioPermissions->check();
    return;
  }
  const std::string session = environment_->settings().settingsSessionID;
  // One check at a time for each opening: a second request while the first is waiting is dropped.
  // A new opening has another ID and may start its own.
  if (permissionCheck_ == session) return;
  permissionCheck_ = session;
  const WeakPtr<SettingsEnvironment> weak = environment_->weakPtr();
  const WeakPtr<SettingsScreenOwner> alive = weakFactory_.weakPtr();
  platform->checkMicrophoneAuthorization([this, weak, alive, session] {
    SettingsEnvironment* self = weak.get();
    if (!self || !alive) return;
    // Clears only its own mark. If settings were reopened meanwhile, the mark names the newer
    // session, and the late answer must leave it standing.
    if (permissionCheck_ == session) permissionCheck_.reset();
    // The section reads what the sound server said, for the same session.
    if (self->settings().settingsSessionID == session && sections_ && sections_->audioPermissions)
      sections_->audioPermissions->check();
  });
}

void SettingsScreenOwner::cancelSettingsExit() {
  exitGuard_->cancel();
}

// Also called while settings are closed; then only the revision moves.
void SettingsScreenOwner::refreshLaunchAtLogin() {
  revision_.bump();
  if (sections_ && sections_->launchAtLogin) sections_->launchAtLogin->refresh();
}

// What a save's message belongs to: this opening of the settings, for this
// session.
SettingsScreenOwner::Freshness SettingsScreenOwner::freshness() const {
  // Taken before a write and compared by `stillFresh` after it: the opening, the shell epoch and
  // the signed-in scope together.
  SettingsEnvironment& d = *environment_;
  return {d.settings().settingsSessionID, d.launch().shellContext.epoch(),
          signedInScope(d.account())};
}

bool SettingsScreenOwner::stillFresh(const Freshness& before) const {
  // Every part has to match, and the session must still be usable. Otherwise the result of a save
  // is not shown, though the saved value itself stays.
  SettingsEnvironment& d = *environment_;
  return d.settings().settingsOpen && d.settings().settingsSessionID == before.sessionID &&
         d.launch().shellContext.epoch() == before.epoch &&
         stillSignedInAs(d.account(), before.scope) && d.sessionUsable();
}

// Stored for this device and workspace; the next recording uses it, and the
// panel of a coordinator that exists shows it at once.
void SettingsScreenOwner::setCaptureRetentionPolicy(const CaptureRetentionPolicyPayload& payload) {
  revision_.bump();
  SettingsEnvironment& d = *environment_;
  const std::string& policy = payload.policy;
  const SettingsState& state = d.settings();
  const std::shared_ptr<APIClient> api = d.account().api;
  if (!state.settingsOpen || !api) return;
  // Noted before the store is touched, for the comparison after the save.
  const std::string sessionID = state.settingsSessionID;
  const std::int64_t epoch = d.launch().shellContext.epoch();
  const SignedInScope signedIn = signedInScope(d.account());
  const std::string& workspace = signedIn.workspace;
  const std::string scope = api->deviceScopeKey();

  CapturePreferencesStore store(*d.services().userDefaults);
  // The whole record is read, one field is replaced and the record is written back, so the other
  // capture preferences keep their values.
  const CapturePreferences stored = store.recordingValue(scope, workspace);
  const bool saved = store.save(stored.settingRetentionPolicy(policy), scope, workspace);
  // The value stays saved either way; its message belongs to this opening.
  if (!d.settings().settingsOpen || d.settings().settingsSessionID != sessionID ||
      d.launch().shellContext.epoch() != epoch || !stillSignedInAs(d.account(), signedIn) ||
      !d.sessionUsable())
    return;
  // Three outcomes: saved, failed with a valid stored microphone (try again), and failed because
  // the stored microphone is not valid (choose one again). The last two are told apart by the
  // record read before the save.
  d.recording().capturePreferencesMessage =
      saved ? "保存しました。次の録音から適用します。"
      : stored.microphonePreferenceValid
          ? "録音設定を保存できませんでした。もう一度お試しください。"
          : "マイクの設定を確認できませんでした。選び直してください。";
  // Runs after a failed save as well, so the panel is told in either case.
  if (const std::shared_ptr<NativeAudioFlowCoordinator> flow = d.owners().recording->audioFlow())
    flow->publishCapturePreferences();
}

// The entry for commands that go to a coordinator. Null means settings are closed or have no
// sections, and the command is dropped. A caller still has to test the coordinators that may be
// missing.
SettingsScreenOwner::Sections* SettingsScreenOwner::commandSections() {
  // A command may change a section without its change callback.
  revision_.bump();
  if (!environment_->settings().settingsOpen) return nullptr;
  return sections_.get();
}

// Device-local preferences, changed only from the open settings.
LocalSettingsPreferences* SettingsScreenOwner::localSwitches() {
  // The counterpart of `commandSections` for switches kept on this device. Null means settings are
  // closed. The pointer leads into the application's own state, so it is for use within the
  // command and not for keeping.
  revision_.bump();
  SettingsState& state = environment_->settings();
  return state.settingsOpen ? &state.localSettings : nullptr;
}

void SettingsScreenOwner::setAppearance(const AppearancePayload& payload) {
  LocalSettingsPreferences* local = localSwitches();
  if (!local) return;
  DesktopSettings& desktop = environment_->services().desktop;
  // The setter works out the appearance and this function hands it to the desktop; an empty value
  // clears the override.
  local->setTheme(payload.theme, [&desktop](std::optional<Appearance> chosen) {
    desktop.setAppearanceOverride(chosen);
  });
}

void SettingsScreenOwner::setMissionControl(const EnabledPayload& payload) {
  LocalSettingsPreferences* local = localSwitches();
  if (!local) return;
  local->setMissionControl(payload.enabled);
  // An overview shown now gets or loses its cover at once.
  WindowState& windows = environment_->windows();
  if (windows.inactiveCover)
    windows.inactiveCover->setPresented(payload.enabled && windows.missionControlPresented);
}

void SettingsScreenOwner::setRecordingPreferences(const RecordingPreferencesPayload& payload) {
  LocalSettingsPreferences* local = localSwitches();
  if (!local) return;
  SettingsEnvironment& d = *environment_;
  local->setRecording({payload.indicator, payload.reposition, payload.pauseMedia});
  // The indicator follows at once, not at the recording's next change.
  const std::optional<AudioFlowFacts> flow = d.owners().recording->flowFacts();
  // Without a recording flow the state passed on is "IDLE", so the indicator is still updated with
  // the new switches.
  d.owners().calendar->updateRecordingPresentation(flow ? flow->visibleCaptureState : "IDLE");
}

void SettingsScreenOwner::setCalendarMenuDisplay(const EnabledPayload& payload) {
  LocalSettingsPreferences* local = localSwitches();
  if (!local) return;
  SettingsEnvironment& d = *environment_;
  // Taken before the write, so that a failure is reported only to the opening that asked for it.
  const Freshness before = freshness();
  const bool written = local->setCalendarMenuDisplay(payload.enabled);
  // Returns before the menu is updated too, so the menu is not refreshed for a session that has
  // changed.
  if (!stillFresh(before)) return;
  d.settings().calendarMenuDisplaySaveFailed = !written;
  // The menu-bar item shows the change at once, not on its next tick.
  CalendarFlows& calendar = *d.owners().calendar;
  calendar.updateCalendarMenu();
  if (calendar.calendarMenuCanRefresh()) calendar.refreshCalendarIfDue();
}

void SettingsScreenOwner::setCalendarZeroParticipants(const EnabledPayload& payload) {
  LocalSettingsPreferences* local = localSwitches();
  if (!local) return;
  const Freshness before = freshness();
  const bool written = local->setCalendarShowZeroParticipants(payload.enabled);
  // Only the failure flag depends on freshness. A successful write in the same opening clears a
  // flag left by an earlier failure.
  if (stillFresh(before)) environment_->settings().calendarZeroParticipantsSaveFailed = !written;
}

void SettingsScreenOwner::setMeetingActivityNotifications(
    const MeetingActivityNotificationsPayload& payload) {
  // Does not use `localSwitches`, because an open screen is not enough here: the session, the user
  // and the workspace must also allow activity settings. With no client the session state is
  // passed as empty.
  revision_.bump();
  SettingsEnvironment& d = *environment_;
  const AccountState& account = d.account();
  const std::optional<SessionState> session =
      account.api ? std::optional<SessionState>(account.api->state()) : std::nullopt;
  if (!d.settings().settingsOpen ||
      !activitySettingsActive(session, account.userID, account.workspace))
    return;
  // Told before the new preferences are stored, so the activity side can still see the old ones.
  d.owners().activity->activitySettingsChanging();
  d.settings().localSettings.setMeetingActivity(payload.preferences);
}

void SettingsScreenOwner::refreshSummaryPreference() {
  // No test of `summary` is needed: every set that `makeSections` installs has one.
  if (Sections* s = commandSections()) s->summary->load();
}

void SettingsScreenOwner::setSummaryPreference(const SummaryPreferencePayload& payload) {
  if (Sections* s = commandSections()) s->summary->set(payload.modelId);
}

void SettingsScreenOwner::refreshProfile() {
  // The profile may be missing from an open screen, hence the second test; the command is then
  // ignored.
  if (Sections* s = commandSections(); s && s->profile) s->profile->load();
}

void SettingsScreenOwner::saveProfile(const ProfilePayload& payload) {
  if (Sections* s = commandSections(); s && s->profile) s->profile->save(payload.fields);
}

void SettingsScreenOwner::refreshAiPreferences() {
  if (Sections* s = commandSections(); s && s->preferences) s->preferences->load(false);
}

void SettingsScreenOwner::saveAiPreferences(const AiPreferencesPayload& payload) {
  // The coordinator takes the draft as the page wrote it, as the transcript
  // preferences hand theirs over.
  if (Sections* s = commandSections(); s && s->preferences)
    s->preferences->savePersonal({{"asrLanguage", payload.asrLanguage},
                                  {"summaryLanguage", payload.summaryLanguage},
                                  {"personalGlossary", payload.personalGlossary}},
                                 false);
}

void SettingsScreenOwner::saveWorkspaceGlossary(const WorkspaceGlossaryPayload& payload) {
  if (Sections* s = commandSections(); s && s->preferences)
    s->preferences->saveWorkspace(json(payload.entries));
}

void SettingsScreenOwner::prepareLocalDiagnostics() {
  if (Sections* s = commandSections()) s->diagnostics->prepare();
}

void SettingsScreenOwner::saveLocalDiagnostics() {
  if (Sections* s = commandSections()) s->diagnostics->save();
}

void SettingsScreenOwner::cancelLocalDiagnostics() {
  if (Sections* s = commandSections()) s->diagnostics->cancel();
}

void SettingsScreenOwner::refreshLoginItem() {
  if (Sections* s = commandSections()) s->launchAtLogin->refresh();
}

void SettingsScreenOwner::setLoginItem(const EnabledPayload& payload) {
  if (Sections* s = commandSections()) s->launchAtLogin->set(payload.enabled);
}

void SettingsScreenOwner::openLoginItemSettings() {
  if (Sections* s = commandSections()) s->launchAtLogin->showSystemSettings();
}

void SettingsScreenOwner::checkAudioPermissions() {
  // The sections are fetched only as a test that settings are open; the method called looks them
  // up itself.
  if (commandSections()) checkOpenAudioPermissions();
}

void SettingsScreenOwner::refreshMicrophoneDevices() {
  if (Sections* s = commandSections(); s && s->microphone) s->microphone->refresh();
}

void SettingsScreenOwner::setMicrophoneSelection(const MicrophoneSelectionPayload& payload) {
  Sections* s = commandSections();
  if (!s || !s->microphone) return;
  // "DEFAULT" and "DEVICE" are matched exactly, and any other text selects the automatic mode.
  const NativeMicrophoneMode mode = payload.mode == "DEFAULT"  ? NativeMicrophoneMode::systemDefault
                                    : payload.mode == "DEVICE" ? NativeMicrophoneMode::device
                                                               : NativeMicrophoneMode::automatic;
  // Token and revision go along unchanged, so the coordinator can tell which device list the page
  // chose from.
  s->microphone->select(mode, payload.token, payload.revision);
}

void SettingsScreenOwner::setMicrophoneDevice(const MicrophoneDevicePayload& payload) {
  if (Sections* s = commandSections(); s && s->microphone)
    s->microphone->select(payload.token, payload.revision);
}

// Collects what the page shows of the sections. With settings closed all entries are empty, and
// the entry of a missing coordinator stays empty too. `SettingsQuitTrap` reads its busy flags from
// this result.
SettingsSnapshots SettingsScreenOwner::snapshots() {
  SettingsSnapshots snapshots;
  if (!sections_) return snapshots;
  Sections& s = *sections_;
  snapshots.summary = s.summary->snapshot();
  snapshots.launchAtLogin = s.launchAtLogin->snapshot();
  if (s.profile) snapshots.profile = s.profile->snapshot();
  if (s.preferences) snapshots.preferences = s.preferences->snapshot();
  snapshots.diagnostics = s.diagnostics->snapshot();
  if (s.microphone) {
    // Settling comes before the snapshot, so the snapshot shows the settled state.
    s.microphone->settle();
    snapshots.microphoneInput = s.microphone->snapshot();
  }
  if (s.audioPermissions) snapshots.audioPermissions = s.audioPermissions->snapshot();
  return snapshots;
}

// Both arguments are ignored. The answer to the termination controller always comes later through
// `reply`, from a job on the main loop, unless the application or this owner is gone by then.
void SettingsScreenOwner::requestSettingsExit(bool, bool) {
  // The termination path asked inside its own evaluation: the guard starts
  // from the main loop, once that evaluation said the answer comes later.
  const WeakPtr<SettingsEnvironment> weak = environment_->weakPtr();
  const WeakPtr<SettingsScreenOwner> alive = weakFactory_.weakPtr();
  environment_->services().main.post([this, weak, alive] {
    SettingsEnvironment* self = weak.get();
    if (!self || !alive) return;
    // Without a shell the page's draft cannot be read, so the exit is refused and not granted
    // unseen.
    if (!self->windows().shell) {
      self->launch().exitRequestPending = false;
      self->termination().reply(false);
      return;
    }
    self->launch().exitRequestPending = true;
    // Read when the job runs, not when the exit was requested, so it names the opening that is on
    // show at this point.
    const std::string sessionID = self->settings().settingsSessionID;
    // The exit was asked for with this client, or with none.
    const SignedInScope scope = signedInScope(self->account());
    const bool hadClient = static_cast<bool>(self->account().api);
    const auto sameClient = [weak, scope, hadClient] {
      SettingsEnvironment* d = weak.get();
      if (!d) return false;
      // An exit asked for without a client stays valid only while there is still none; signing in
      // meanwhile counts as a change.
      return hadClient ? stillOnClient(d->account(), scope) : !d->account().api;
    };
    // The guard gets the session, a way to read the page's draft, a test that the request still
    // holds, the question to the user, a duration and the final step. Each function finds the
    // application again through the weak pointer, as it may be gone between them.
    exitGuard_->request(
        sessionID,
        [weak](std::function<void(std::optional<json>)> answer) {
          SettingsEnvironment* d = weak.get();
          if (!d || !d->windows().shell) {
            // The answer is given even when nothing can be read; otherwise the guard would be left
            // waiting for it.
            answer(std::nullopt);
            return;
          }
          d->windows().shell->readSettingsDraftState(std::move(answer));
        },
        [weak, sessionID, sameClient] {
          SettingsEnvironment* d = weak.get();
          if (!d || d->launch().terminating || !d->settings().settingsOpen ||
              d->settings().settingsSessionID != sessionID || !sameClient())
            return false;
          return d->windows().shellOperational;
        },
        [weak](bool dirty) {
          SettingsEnvironment* d = weak.get();
          if (!d) return false;
          // Nothing unsaved means no question, and the exit may go on.
          if (!dirty) return true;
          // The epoch is advanced and the shell published on both sides of the alert, so work
          // started before the question, or while it was up, no longer matches. The application is
          // looked up again afterwards because the alert runs while other things may happen.
          d->advanceShellContextEpoch();
          d->publishShell(false);
          const AlertChoice choice = d->services().alerts.run(
              {"設定の変更を破棄しますか？", "保存していない設定の変更があります。", "編集を続ける",
               "変更を破棄して閉じる"});
          if (SettingsEnvironment* after = weak.get()) {
            after->advanceShellContextEpoch();
            after->publishShell(false);
          }
          // The second button discards the changes and closes; every other result keeps the user
          // editing.
          return choice == AlertChoice::second;
        },
        std::chrono::seconds(2),
        [weak, sessionID, sameClient](bool ok) {
          SettingsEnvironment* d = weak.get();
          if (!d) return;
          // The notes are asked only if the guard agreed. The remaining tests stand after
          // `confirmDiscard`, so they judge the state as it is when that call has returned.
          const bool decision = ok && d->owners().notes->confirmDiscard(false) &&
                                !d->launch().terminating && d->settings().settingsOpen &&
                                d->settings().settingsSessionID == sessionID && sameClient();
          // Cleared before the reply, so code run by the reply no longer sees a pending request.
          // The reply is sent for a refusal too, since the termination waits for one.
          d->launch().exitRequestPending = false;
          d->termination().reply(decision);
        });
  });
}

namespace {

// The menu's update item over the update controller.
class UpdateMenuTarget final : public AppUpdater {
 public:
  // Adapts the controller to `AppUpdater` and owns it, so the controller lives exactly as long as
  // the updater handed out by `makeUpdater`.
  explicit UpdateMenuTarget(std::unique_ptr<AppUpdateController> controller)
      : controller_(std::move(controller)) {}

  void start() override { controller_->startUpdater(); }
  void checkInBackgroundIfDue() override { controller_->checkInBackgroundIfDue(); }
  void checkForUpdates() override { controller_->checkForUpdates(); }
  bool validateMenuItem() override { return controller_->validateMenuItem(); }

 private:
  std::unique_ptr<AppUpdateController> controller_;
};

// Empty when the entry is absent, is no text, or is not read as a number by `decimalDigits`.
std::optional<std::uint64_t> buildVersionOf(const json& info) {
  const std::string* version = stringAt(info, "CFBundleVersion");
  return version ? decimalDigits(*version) : std::nullopt;
}

void showUpdateReport(SettingsEnvironment& d, const UpdateCheckReport& report) {
  // A check nobody asked for speaks up only about a release to install.
  if (!report.userInitiated && report.outcome != UpdateCheckReport::Outcome::updateAvailable)
    return;
  const char* title = report.outcome == UpdateCheckReport::Outcome::updateAvailable
                          ? "アップデートがあります"
                          : "アップデートの確認";
  d.services().alerts.run({title, report.message(), "OK", ""});
}

}  // namespace

// Null means that this installation gets no updater, so callers have to test the result. The hooks
// hold only weak pointers to the environment, while the executor is used by reference and has to
// outlive the updater.
std::unique_ptr<AppUpdater> SettingsScreenOwner::makeUpdater(std::function<bool()> isRecording) {
  AppServices& services = environment_->services();
  const json info = services.bundleInfo ? services.bundleInfo() : json::object();
  // Without a feed, a signed-feed requirement and the key to check it
  // with, this installation has no updater and no menu item.
  const std::optional<FeedUpdater::Settings> settings = FeedUpdater::Settings::from(info);
  if (!settings || !services.makeTransport) return nullptr;
  WeakPtr<SettingsEnvironment> weak = environment_->weakPtr();
  Executor& main = services.main;
  std::unique_ptr<AppUpdateController> controller = AppUpdateController::make(
      info, std::move(isRecording), main,
      [weak, settings, &main](UpdaterDelegate& updaterDelegate) -> std::unique_ptr<Updater> {
        FeedUpdater::Hooks hooks;
        hooks.makeTransport = [weak]() -> std::unique_ptr<HTTPTransport> {
          SettingsEnvironment* d = weak.get();
          // The hook has to return a transport or throw; a closing application is reported as a
          // cancelled transfer.
          if (!d) throw TransportError(TransportErrorKind::cancelled);
          return d->services().makeTransport();
        };
        // The package manager replaces the installed files under a running
        // program: the entries on disk name the build installed now.
        hooks.installedVersion = [weak]() -> std::optional<std::uint64_t> {
          // Reads the bundle information anew on each call, unlike `info` above, which describes
          // the installation as it was when the updater was made.
          SettingsEnvironment* d = weak.get();
          if (!d || !d->services().bundleInfo) return std::nullopt;
          return buildVersionOf(d->services().bundleInfo());
        };
        hooks.askToRelaunch = [weak] {
          SettingsEnvironment* d = weak.get();
          // No question is asked when a relaunch is not available, since the answer could not be
          // carried out.
          if (!d || !d->services().relaunchAfterExit) return false;
          return d->services().alerts.run({"新しいバージョンがインストールされました",
                                           "再起動すると新しいバージョンを使えます。", "あとで",
                                           "再起動"}) == AlertChoice::second;
        };
        hooks.relaunch = [weak] {
          SettingsEnvironment* d = weak.get();
          if (!d || d->launch().terminating || !d->services().relaunchAfterExit) return;
          // Set before the quit is requested, so the wish is already in place if the quit goes
          // through at once.
          d->services().relaunchAfterExit(true);
          d->termination().request(QuitSource::menu);
          // Kept working (an unsaved change, say): no relaunch at a later
          // quit. A quit that goes through is only scheduled here (the
          // teardown runs next), and it relaunches.
          if (SettingsEnvironment* after = weak.get(); after && !after->launch().terminating &&
                                                       !after->termination().terminated() &&
                                                       !after->termination().answerOwed())
            after->services().relaunchAfterExit(false);
        };
        hooks.report = [weak](const UpdateCheckReport& report) {
          if (SettingsEnvironment* d = weak.get()) showUpdateReport(*d, report);
        };
        return std::make_unique<FeedUpdater>(main, *settings, updaterDelegate, std::move(hooks));
      });
  if (!controller) return nullptr;
  return std::make_unique<UpdateMenuTarget>(std::move(controller));
}

// Lets callers create the owner while knowing only the `SettingsFlows` interface.
std::shared_ptr<SettingsFlows> makeSettingsScreenOwner(
    std::unique_ptr<SettingsEnvironment> environment,
    std::shared_ptr<SettingsLiveMicrophone> recording) {
  return std::make_shared<SettingsScreenOwner>(std::move(environment), std::move(recording));
}

}  // namespace norvale
