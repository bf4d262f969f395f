#include "features/settings/glue/SettingsScreenOwner.h"

#include <cctype>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <stdexcept>
#include <string_view>
#include <utility>

#include "base/crypto/UUID.h"
#include "base/files/BoundedRead.h"
#include "base/json/BridgeValues.h"
#include "base/json/CanonicalJSON.h"
#include "features/calendar/flows/CalendarFlows.h"
#include "features/meetings/activity/ActivitySettings.h"
#include "features/meetings/activity/MeetingActivityNotificationPreferences.h"
#include "features/meetings/flows/MeetingActivityFlows.h"
#include "features/notes/editor/host/NoteEditorHost.h"
#include "features/notes/flows/NoteDocumentFlows.h"
#include "features/session/client/APIClient.h"
#include "features/session/rules/SessionState.h"
#include "features/settings/glue/SettingsAiPreferencesSection.h"
#include "features/settings/glue/SettingsEnvironment.h"
#include "features/settings/glue/SettingsMicrophoneScreen.h"
#include "features/settings/glue/SettingsMicrophoneSection.h"
#include "features/settings/rules/LaunchAtLoginCoordinator.h"
#include "features/settings/rules/LocalDiagnosticExporter.h"
#include "features/settings/rules/LocalDiagnosticReport.h"
#include "features/settings/rules/LocalDiagnosticsCoordinator.h"
#include "features/settings/rules/OSRelease.h"
#include "features/settings/rules/SettingsAudioPermissionsCoordinator.h"
#include "features/settings/rules/SettingsAudioPermissionsHost.h"
#include "features/settings/rules/SettingsExitGuard.h"
#include "features/settings/rules/SettingsProfileCoordinator.h"
#include "features/settings/rules/SettingsProfileFields.h"
#include "features/settings/rules/SettingsSummaryCoordinator.h"
#include "features/settings/rules/XdgAutostartLoginItem.h"
#include "features/settings/update/AppUpdateController.h"
#include "features/settings/update/FeedUpdater.h"
#include "features/settings/update/FeedUpdaterHost.h"
#include "features/settings/update/UpdateCheckReport.h"
#include "platform/browser/BrowserOpener.h"
#include "platform/net/HTTPTransport.h"
#include "platform/net/TransportError.h"
#include "platform/ui/AlertPresenter.h"
#include "platform/ui/DesktopSettings.h"

namespace norvale {

namespace {

using json = nlohmann::json;

constexpr char kSelfTestArgument[] = "--signed-keychain-self-test";

bool sectionName(const std::string& section) {
  return section == "preferences" || section == "calendar";
}

// A file URL of an absolute path, every byte outside the unreserved set and
// "/" percent-encoded.
std::string fileURL(const std::filesystem::path& path) {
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
  Task<void> change(bool enabled) override {
    item_->change(enabled);
    co_return;
  }
  void openSettings() override {
    // The folder of the desktop's autostart entries, in the file manager.
    if (SettingsEnvironment* self = screen_.get())
      self->browser().open(fileURL(item_->autostartFolder()));
  }
  bool canRegister() override {
    SettingsEnvironment* self = screen_.get();
    return packaged_ && self && self->launchConfigurationDurable();
  }
  bool canAct() override { return screenCurrent_(); }

 private:
  std::unique_ptr<XdgAutostartLoginItem> item_;
  WeakPtr<SettingsEnvironment> screen_;
  bool packaged_;
  std::function<bool()> screenCurrent_;
};

// The audio permissions section's screen: its checks and its relay are the
// ones every section of this opening shares; the permission is read through
// the recording's platform side.
class ScreenAudioPermissionsHost final : public SettingsAudioPermissionsHost {
 public:
  ScreenAudioPermissionsHost(WeakPtr<SettingsEnvironment> screen,
                             std::function<bool()> screenCurrent,
                             std::function<MicrophoneAuthorizationStatus()> read,
                             std::function<void()> changed)
      : screen_(std::move(screen)),
        screenCurrent_(std::move(screenCurrent)),
        read_(std::move(read)),
        changed_(std::move(changed)) {}

  bool canAct() override { return screenCurrent_(); }
  std::int64_t contextEpoch() override {
    SettingsEnvironment* self = screen_.get();
    return self ? self->shellContextEpoch() : -1;
  }
  MicrophoneAuthorizationStatus readMicrophone() override { return read_(); }
  void audioPermissionsChanged() override { changed_(); }

 private:
  const WeakPtr<SettingsEnvironment> screen_;
  const std::function<bool()> screenCurrent_;
  const std::function<MicrophoneAuthorizationStatus()> read_;
  const std::function<void()> changed_;
};

// A text member of a JSON object, none when absent or of another type.
std::optional<std::string> bundleText(const json& info, std::string_view key) {
  const std::string* text = stringAt(info, key);
  return text ? std::optional(*text) : std::nullopt;
}

}  // namespace

struct SettingsScreenOwner::Sections {
  std::unique_ptr<SettingsSummaryCoordinator> summary;
  std::unique_ptr<LaunchAtLoginCoordinator> launchAtLogin;
  std::unique_ptr<SettingsProfileCoordinator> profile;
  std::unique_ptr<SettingsAiPreferencesSection> preferences;
  std::unique_ptr<LocalDiagnosticsCoordinator> diagnostics;
  std::unique_ptr<SettingsMicrophoneSection> microphone;
  std::unique_ptr<SettingsAudioPermissionsCoordinator> audioPermissions;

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

SettingsScreenOwner::SettingsScreenOwner(std::unique_ptr<SettingsEnvironment> environment,
                                         std::shared_ptr<SettingsLiveMicrophone> recording)
    : environment_(std::move(environment)),
      state_(environment_->localPreferences()),
      recording_(std::move(recording)),
      exitGuard_(std::make_unique<SettingsExitGuard>(environment_->main())) {}

SettingsScreenOwner::~SettingsScreenOwner() {
  if (sections_) sections_->closeAll();
}

bool SettingsScreenOwner::runKeychainSelfTestIfRequested(
    const std::vector<std::string>& arguments) {
  bool asked = false;
  for (const std::string& argument : arguments) asked = asked || argument == kSelfTestArgument;
  if (!asked) return false;
  json result = {{"audio_capture", "NOT_RUN"},
                 {"developer_id_distribution", "NOT_VERIFIED_BY_PROBE"},
                 {"production_auth", "NOT_RUN"},
                 {"provider_api", "NOT_RUN"},
                 {"scope", "SIGNED_APP_DATA_PROTECTION_KEYCHAIN"}};
  SettingsEnvironment& d = *environment_;
  // The round trip runs only in a signed, packaged installation of this
  // application; every other build says so and touches no secret.
  const bool signedContext = d.validSignedLaunchBundle() && d.keychainAvailable();
  if (!signedContext) {
    result["status"] = "BLOCKED_SIGNED_PROFILE_REQUIRED";
  } else {
    const KeychainFixtureProbe::Result outcome = d.keychainRoundTrip();
    result["status"] = outcome.status;
    result["cleanup"] = outcome.cleanup;
  }
  const std::string line = canonicalJSONData(result) + "\n";
  std::fwrite(line.data(), 1, line.size(), stdout);
  std::fflush(stdout);
  return true;
}

void SettingsScreenOwner::publish() {
  environment_->publishShell(false);
}

void SettingsScreenOwner::openSettingsSection(std::string section) {
  SettingsEnvironment& d = *environment_;
  if (d.noteFolderOpening()) return;
  if (d.homeNoteActionHolds()) return;
  if (d.guideShown()) return;
  if (!sectionName(section)) return;
  // A pending start from a meeting notice is withdrawn only once opening
  // is certain (openAfterRelease): a refusal below must not cost it.
  if (refuseForTranscriptDraft()) return;

  // What can be let go of first is asked to go, and opening starts over
  // from its completion.
  const WeakPtr<SettingsEnvironment> weak = d.weakPtr();
  const auto again = [weak, section] {
    if (SettingsEnvironment* self = weak.get()) self->settingsFlows().openSettingsSection(section);
  };
  if (d.selectedChatPresented()) {
    d.closeSelectedChat(again);
    return;
  }
  if (d.selectedChatEntryPending()) return;
  if (d.folderEntryPending()) {
    d.foldersDepartureBlocked();
    return;
  }
  // A folder change whose outcome stayed unknown may be given up here, once
  // the user says so; anything else holding the folders screen is said.
  if (d.shellScreen() == ShellScreen::folders && d.foldersHold()) {
    d.foldersDepartureBlocked();
    return;
  }
  if (d.recipeOpening()) return;
  if (d.recipeEditorOpen()) {
    d.requestRecipeEditorExit([again](bool closed) {
      if (closed) again();
    });
    return;
  }
  // A recipe's answer stays where it is, in front of the user.
  if (d.recipePanelOpen()) {
    d.bringRecipePanelToFront();
    return;
  }
  if (d.recipeResultPending()) return;
  if (!state_.settingsOpen) {
    const WeakPtr<SettingsScreenOwner> alive = weakFactory_.weakPtr();
    // After a release, opening runs its own checks again; when it still
    // refuses, the documents go back to what the screen needs.
    const auto openReleased = [this, alive, weak, section] {
      SettingsEnvironment* self = weak.get();
      if (!self || !alive) return;
      if (!openAfterRelease(section)) self->settingsFlows().synchronizeDocumentModality();
    };
    if (d.templateEditorShown()) {
      d.requestTemplateExit([weak, openReleased](bool closed) {
        SettingsEnvironment* self = weak.get();
        if (!closed || !self) return;
        // The panel the editor had: closed when it was opened for the
        // editor alone, else back on the summary.
        self->settleRecordingAfterTemplateExit();
        openReleased();
      });
      return;
    }
    if (d.releaseRecordingPanelForSettings(openReleased)) return;
  }
  openAfterRelease(section);
}

bool SettingsScreenOwner::refuseForTranscriptDraft() {
  SettingsEnvironment& d = *environment_;
  if (!d.transcriptDraftOpen()) return false;
  d.noteDocuments().setNoteStatus(
      "文字起こしの訂正を保存またはキャンセルしてから設定を開いてください。");
  d.bringRecordingPanelToFront();
  publish();
  return true;
}

bool SettingsScreenOwner::openAfterRelease(const std::string& section) {
  SettingsEnvironment& d = *environment_;
  if (d.noteFolderOpening()) return false;
  if (d.homeNoteActionHolds()) return false;
  if (refuseForTranscriptDraft()) return false;
  // Closed even when a check below refuses.
  d.closeFolderNavigationPopup();
  std::shared_ptr<APIClient> api = d.api();
  if (!sectionName(section) || state_.settingsOpen || !api || !isUsable(api->state()) ||
      !d.hasMainWindow() || !d.shellOperational() || d.auxiliaryPanelShown() ||
      d.activity().metadataSheet() || d.modalSurfaceUp())
    return false;
  // Opening is certain now: only then is a pending start from a meeting
  // notice withdrawn.
  d.activity().cancelActivityStart();

  beginPresentation(section);
  SettingsState& state = state_;
  // The summary notifications' section starts from a fresh permission
  // reading with no operation of an earlier screen.
  d.calendar().prepareSummaryNotifications();
  d.calendar().resetSummaryNotificationSettings();
  makeSections(state.settingsSessionID);
  publish();
  if (d.hasShell()) d.focusShellHome();
  if (!sections_) return true;
  sections_->summary->load();
  if (sections_->profile) sections_->profile->start();
  if (sections_->preferences) sections_->preferences->start();
  sections_->launchAtLogin->refresh();
  return true;
}

void SettingsScreenOwner::beginPresentation(const std::string& section) {
  SettingsEnvironment& d = *environment_;
  d.closeNoteRewriteReview();
  SettingsState& state = state_;
  state.calendarMenuDisplaySaveFailed = false;
  state.calendarZeroParticipantsSaveFailed = false;
  // A notice about the stored capture preferences belongs to the opening
  // that made it.
  d.setCapturePreferencesMessage("");
  state.settingsInitialSection = section;
  // Read before the editor is covered: a hidden view has no focus.
  NoteEditorHost* editor = d.editor();
  focusedEditor_ =
      editor && editor->ownsKeyboardFocus() ? std::optional(editor->serial()) : std::nullopt;
  focusedChat_ = !focusedEditor_ && d.chatHasKeyboardFocus();
  // The folder navigation lets go of its folder while settings show.
  d.detachFolderNavigation();
  state.settingsOpen = true;
  state.settingsSessionID = crypto::UUID::random().lowercaseString();
  d.advanceShellContextEpoch();
  setObscured(true);
}

void SettingsScreenOwner::setObscured(bool obscured) {
  SettingsEnvironment& d = *environment_;
  if (NoteEditorHost* editor = d.editor()) editor->setSettingsObscured(obscured);
  d.setDocumentsObscured(obscured);
}

// The microphone section's screen: this opening's checks and relay, and
// whether the section made for it is still the one shown (changes of a
// section from an earlier opening are not shown).
class SettingsScreenOwner::OpeningMicrophoneScreen final : public SettingsMicrophoneScreen {
 public:
  OpeningMicrophoneScreen(WeakPtr<SettingsEnvironment> weak, WeakPtr<SettingsScreenOwner> alive,
                          std::function<bool()> sessionCheck, std::function<void()> relay)
      : weak_(std::move(weak)),
        alive_(std::move(alive)),
        sessionCheck_(std::move(sessionCheck)),
        relay_(std::move(relay)) {}

  // The section this screen serves, once it is made.
  void made(const SettingsMicrophoneSection* section) { made_ = section; }

  bool canAct() override { return sessionCheck_(); }
  std::int64_t contextEpoch() override {
    SettingsEnvironment* self = weak_.get();
    return self ? self->shellContextEpoch() : -1;
  }
  bool showsSection() override {
    const SettingsScreenOwner* owner = alive_.get();
    return weak_.get() && owner && owner->sections_ && owner->sections_->microphone.get() == made_;
  }
  void sectionChanged() override { relay_(); }

 private:
  const WeakPtr<SettingsEnvironment> weak_;
  const WeakPtr<SettingsScreenOwner> alive_;
  const std::function<bool()> sessionCheck_;
  const std::function<void()> relay_;
  const SettingsMicrophoneSection* made_ = nullptr;
};

void SettingsScreenOwner::makeSections(const std::string& sessionID) {
  SettingsEnvironment& d = *environment_;
  Executor& main = d.main();
  const WeakPtr<SettingsEnvironment> weak = d.weakPtr();
  const std::shared_ptr<APIClient> api = d.api();
  const std::weak_ptr<APIClient> weakAPI = api;
  const SignedInScope scope = d.signedInScope();
  const std::string workspace = scope.workspace;
  const std::string userID = scope.user;

  const WeakPtr<SettingsScreenOwner> alive = weakFactory_.weakPtr();
  // The same settings screen, client, workspace and user as at opening.
  const auto contextCheck = [weak, alive, weakAPI, scope] {
    SettingsEnvironment* self = weak.get();
    const SettingsScreenOwner* owner = alive.get();
    std::shared_ptr<APIClient> client = weakAPI.lock();
    return self && owner && client && owner->state_.settingsOpen && self->shellOperational() &&
           self->stillSignedInAs(scope) && isUsable(client->state());
  };
  const auto sessionCheck = [weak, alive, contextCheck, sessionID] {
    SettingsEnvironment* self = weak.get();
    const SettingsScreenOwner* owner = alive.get();
    return contextCheck() && self && owner && !self->terminating() &&
           owner->state_.settingsSessionID == sessionID;
  };
  const SettingsServiceCall call = [api](std::string path, std::string method,
                                         std::optional<json> body, std::optional<std::string> key,
                                         SettingsQuery query) {
    // The client reports transport failures to its connection callback
    // before they come back here.
    return api->call(std::move(path), std::move(method), std::move(body), std::move(key),
                     NativeSessionClient::queryOf(std::move(query)));
  };
  const auto relay = [this, weak, alive] {
    SettingsEnvironment* self = weak.get();
    if (!self || !alive) return;
    revision_.bump();
    self->publishShell(false);
  };

  auto sections = std::make_unique<Sections>();
  sections->summary =
      std::make_unique<SettingsSummaryCoordinator>(main, workspace, call, contextCheck);
  sections->summary->onChange = relay;

  // Registering at login is for a packaged installation; a build run from
  // its build folder has no login item to show.
  const LaunchEnvironment& environment = d.launchEnvironment();
  std::error_code noProgram;
  const bool packaged = d.validSignedLaunchBundle();
  auto item = std::make_unique<XdgAutostartLoginItem>(XdgAutostartLoginItem::placesFrom(
      environment("HOME"), environment("XDG_CONFIG_HOME"), environment("XDG_DATA_HOME"),
      environment("XDG_DATA_DIRS"), std::filesystem::canonical("/proc/self/exe", noProgram),
      packaged));
  sections->launchAtLogin = std::make_unique<LaunchAtLoginCoordinator>(
      main, std::make_unique<AutostartLoginHost>(std::move(item), weak, packaged, contextCheck));
  sections->launchAtLogin->onChange = relay;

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
      if (!self || !alive || !sections_ || sections_->profile.get() != coordinator ||
          !self->stillSignedInAs(scope) || !state_.settingsOpen)
        return;
      self->acceptSavedProfile(saved, actor);
      // The section shows the saved profile already; its change signal
      // comes after this publication.
      revision_.bump();
      self->publishShell(false);
    };
  }
  if (std::optional<crypto::UUID> id = crypto::UUID::parse(workspace)) {
    sections->preferences = d.makeAiPreferencesSection(*id, call, contextCheck, relay);
  }

  sections->diagnostics = std::make_unique<LocalDiagnosticsCoordinator>(
      sessionCheck,
      [weak]() {
        SettingsEnvironment* self = weak.get();
        const json info = self ? self->bundleInfo() : json::object();
        std::optional<std::string> startup;
        std::optional<std::string> session;
        if (self) startup = self->startupPhase();
        if (self)
          if (const std::shared_ptr<APIClient> client = self->api())
            session = std::string(rawValue(client->state()));
        // The open meeting's recording and summary states, as its flow shows them.
        std::optional<std::string> capture;
        std::optional<std::string> summary;
        if (self)
          if (const std::optional<json> snapshot = self->audioFlowSnapshot()) {
            capture = bundleText(*snapshot, "captureState");
            summary = bundleText(*snapshot, "summaryState");
          }
        return LocalDiagnosticReport(bundleText(info, "CFBundleShortVersionString"),
                                     bundleText(info, "CFBundleVersion"),
                                     LocalDiagnosticReport::osVersionFrom(OSRelease::versionID()),
                                     startup, session, capture, summary);
      },
      [weak](const LocalDiagnosticReport& report) {
        SettingsEnvironment* self = weak.get();
        if (!self) throw std::runtime_error("the application is gone");
        const LaunchEnvironment& environment = self->launchEnvironment();
        const std::optional<std::string> home = environment("HOME");
        if (!home) throw std::runtime_error("no home folder");
        std::filesystem::path config = environment("XDG_CONFIG_HOME").value_or("");
        if (config.empty() || !config.is_absolute())
          config = std::filesystem::path(*home) / ".config";
        std::string userDirs;
        try {
          userDirs = files::readFileBoundedAsString(config / "user-dirs.dirs", 64 * 1024);
        } catch (...) {
          // Without the desktop's list the folder is "Downloads".
        }
        LocalDiagnosticExporter(*home, LocalDiagnosticExporter::downloadsFolderName(userDirs))
            .save(report);
      });
  sections->diagnostics->onChange = relay;

  // The recording in progress: one that lost its microphone asks for a new
  // choice here, and a choice made meanwhile moves it at once.
  SettingsEnvironment::MicrophoneSectionParts microphone;
  auto screen = std::make_unique<OpeningMicrophoneScreen>(weak, alive, sessionCheck, relay);
  OpeningMicrophoneScreen& opening = *screen;
  microphone.screen = std::move(screen);
  microphone.api = api;
  microphone.workspace = workspace;
  microphone.live = recording_;
  sections->microphone = d.makeMicrophoneSection(std::move(microphone));
  // Without the platform side there is no section, and the screen went
  // with the parts.
  if (sections->microphone) opening.made(sections->microphone.get());
  if (std::function<MicrophoneAuthorizationStatus()> read = d.microphoneAuthorization()) {
    sections->audioPermissions = std::make_unique<SettingsAudioPermissionsCoordinator>(
        std::make_unique<ScreenAudioPermissionsHost>(weak, sessionCheck, std::move(read), relay));
  }
  sections_ = std::move(sections);
  revision_.bump();
}

void SettingsScreenOwner::closeSettings() {
  SettingsEnvironment& d = *environment_;
  if (!state_.settingsOpen) return;
  const std::optional<std::uint64_t> focusedEditor = focusedEditor_;
  const bool focusedChat = focusedChat_;
  resetSettings();
  // The folder navigation returns to the folder it showed, where that is
  // still the same folder of the same session (its own checks).
  if (d.shellScreen() == ShellScreen::folders) d.synchronizeFolderNavigation();
  d.wakeFolderOperations();
  publish();
  d.updateHomeChat();
  if (d.recordingPanelCoversDocuments()) {
    d.bringRecordingPanelToFront();
    return;
  }
  // The same note's editor, shown again, takes the typing back.
  NoteEditorHost* editor = d.editor();
  if (editor && focusedEditor == editor->serial() && d.shellScreen() == ShellScreen::note &&
      editor->liveWebIdentity()) {
    editor->focusEditor();
    return;
  }
  // The chat's page, where the chat agrees (the compact home composer does
  // not: it would grow).
  if (focusedChat && d.restoreChatKeyboardFocus()) return;
  if (d.hasShell()) d.focusShellHome();
}

void SettingsScreenOwner::resetSettings() {
  SettingsEnvironment& d = *environment_;
  revision_.bump();
  SettingsState& state = state_;
  state.localSettings.meetingActivityMessage.clear();
  exitGuard_->cancel();
  if (std::unique_ptr<Sections> sections = std::move(sections_)) {
    sections->closeAll();
    // A coordinator may be inside one of its own steps: it goes once the
    // current job is over.
    std::shared_ptr<Sections> held = std::move(sections);
    d.main().post([held] {});
  }
  d.calendar().resetSummaryNotificationSettings();
  state.calendarMenuDisplaySaveFailed = false;
  state.calendarZeroParticipantsSaveFailed = false;
  d.setCapturePreferencesMessage("");
  if (state.settingsOpen) {
    state.settingsOpen = false;
    d.advanceShellContextEpoch();
  }
  state.settingsSessionID.clear();
  state.settingsInitialSection = "preferences";
  focusedEditor_.reset();
  focusedChat_ = false;
  setObscured(false);
  d.bindNoteRewriteToCurrentChat();
}

void SettingsScreenOwner::checkOpenAudioPermissions() {
  if (!sections_ || !sections_->audioPermissions) return;
  if (!environment_->canRecheckMicrophoneAuthorization()) {
    sections_->audioPermissions->check();
    return;
  }
  const std::string session = state_.settingsSessionID;
  if (permissionCheck_ == session) return;
  permissionCheck_ = session;
  const WeakPtr<SettingsEnvironment> weak = environment_->weakPtr();
  const WeakPtr<SettingsScreenOwner> alive = weakFactory_.weakPtr();
  environment_->recheckMicrophoneAuthorization([this, weak, alive, session] {
    SettingsEnvironment* self = weak.get();
    if (!self || !alive) return;
    if (permissionCheck_ == session) permissionCheck_.reset();
    // The section reads what the sound server said, for the same session.
    if (state_.settingsSessionID == session && sections_ && sections_->audioPermissions)
      sections_->audioPermissions->check();
  });
}

void SettingsScreenOwner::cancelSettingsExit() {
  exitGuard_->cancel();
}

void SettingsScreenOwner::refreshLaunchAtLogin() {
  revision_.bump();
  if (sections_ && sections_->launchAtLogin) sections_->launchAtLogin->refresh();
}

// What a save's message belongs to: this opening of the settings, for this
// session.
SettingsScreenOwner::Freshness SettingsScreenOwner::freshness() const {
  SettingsEnvironment& d = *environment_;
  return {state_.settingsSessionID, d.shellContextEpoch(), d.signedInScope()};
}

bool SettingsScreenOwner::stillFresh(const Freshness& before) const {
  SettingsEnvironment& d = *environment_;
  return state_.settingsOpen && state_.settingsSessionID == before.sessionID &&
         d.shellContextEpoch() == before.epoch && d.stillSignedInAs(before.scope) &&
         d.sessionUsable();
}

// Stored for this device and workspace; the next recording uses it, and the
// panel of a coordinator that exists shows it at once.
void SettingsScreenOwner::setCaptureRetentionPolicy(const CaptureRetentionPolicyPayload& payload) {
  revision_.bump();
  SettingsEnvironment& d = *environment_;
  const std::string& policy = payload.policy;
  const SettingsState& state = state_;
  const std::shared_ptr<APIClient> api = d.api();
  if (!state.settingsOpen || !api) return;
  const std::string sessionID = state.settingsSessionID;
  const std::int64_t epoch = d.shellContextEpoch();
  const SignedInScope signedIn = d.signedInScope();
  const std::string& workspace = signedIn.workspace;
  const std::string scope = api->deviceScopeKey();

  const SettingsEnvironment::RetentionSave stored =
      d.saveCaptureRetentionPolicy(policy, scope, workspace);
  const bool saved = stored.saved;
  // The value stays saved either way; its message belongs to this opening.
  if (!state_.settingsOpen || state_.settingsSessionID != sessionID ||
      d.shellContextEpoch() != epoch || !d.stillSignedInAs(signedIn) || !d.sessionUsable())
    return;
  d.setCapturePreferencesMessage(saved ? "保存しました。次の録音から適用します。"
                                 : stored.microphonePreferenceValid
                                     ? "録音設定を保存できませんでした。もう一度お試しください。"
                                     : "マイクの設定を確認できませんでした。選び直してください。");
  d.publishCapturePreferences();
}

SettingsScreenOwner::Sections* SettingsScreenOwner::commandSections() {
  // A command may change a section without its change callback.
  revision_.bump();
  if (!state_.settingsOpen) return nullptr;
  return sections_.get();
}

// Device-local preferences, changed only from the open settings.
LocalSettingsPreferences* SettingsScreenOwner::localSwitches() {
  revision_.bump();
  SettingsState& state = state_;
  return state.settingsOpen ? &state.localSettings : nullptr;
}

void SettingsScreenOwner::setAppearance(const AppearancePayload& payload) {
  LocalSettingsPreferences* local = localSwitches();
  if (!local) return;
  DesktopSettings& desktop = environment_->desktop();
  local->setTheme(payload.theme, [&desktop](std::optional<Appearance> chosen) {
    desktop.setAppearanceOverride(chosen);
  });
}

void SettingsScreenOwner::setMissionControl(const EnabledPayload& payload) {
  LocalSettingsPreferences* local = localSwitches();
  if (!local) return;
  local->setMissionControl(payload.enabled);
  // An overview shown now gets or loses its cover at once.
  environment_->presentMissionControlCover(payload.enabled);
}

void SettingsScreenOwner::setRecordingPreferences(const RecordingPreferencesPayload& payload) {
  LocalSettingsPreferences* local = localSwitches();
  if (!local) return;
  SettingsEnvironment& d = *environment_;
  local->setRecording({payload.indicator, payload.reposition, payload.pauseMedia});
  // The indicator follows at once, not at the recording's next change.
  d.calendar().updateRecordingPresentation(d.visibleCaptureState());
}

void SettingsScreenOwner::setCalendarMenuDisplay(const EnabledPayload& payload) {
  LocalSettingsPreferences* local = localSwitches();
  if (!local) return;
  SettingsEnvironment& d = *environment_;
  const Freshness before = freshness();
  const bool written = local->setCalendarMenuDisplay(payload.enabled);
  if (!stillFresh(before)) return;
  state_.calendarMenuDisplaySaveFailed = !written;
  // The menu-bar item shows the change at once, not on its next tick.
  CalendarFlows& calendar = d.calendar();
  calendar.updateCalendarMenu();
  if (calendar.calendarMenuCanRefresh()) calendar.refreshCalendarIfDue();
}

void SettingsScreenOwner::setCalendarZeroParticipants(const EnabledPayload& payload) {
  LocalSettingsPreferences* local = localSwitches();
  if (!local) return;
  const Freshness before = freshness();
  const bool written = local->setCalendarShowZeroParticipants(payload.enabled);
  if (stillFresh(before)) state_.calendarZeroParticipantsSaveFailed = !written;
}

void SettingsScreenOwner::setMeetingActivityNotifications(
    const MeetingActivityNotificationsPayload& payload) {
  revision_.bump();
  SettingsEnvironment& d = *environment_;
  const std::shared_ptr<APIClient> api = d.api();
  const std::optional<SessionState> session =
      api ? std::optional<SessionState>(api->state()) : std::nullopt;
  const SignedInScope scope = d.signedInScope();
  if (!state_.settingsOpen || !activitySettingsActive(session, scope.user, scope.workspace)) return;
  d.activity().activitySettingsChanging();
  state_.localSettings.setMeetingActivity(payload.preferences);
}

void SettingsScreenOwner::refreshSummaryPreference() {
  if (Sections* s = commandSections()) s->summary->load();
}

void SettingsScreenOwner::setSummaryPreference(const SummaryPreferencePayload& payload) {
  if (Sections* s = commandSections()) s->summary->set(payload.modelId);
}

void SettingsScreenOwner::refreshProfile() {
  if (Sections* s = commandSections(); s && s->profile) s->profile->load();
}

void SettingsScreenOwner::saveProfile(const ProfilePayload& payload) {
  if (Sections* s = commandSections(); s && s->profile) s->profile->save(payload.fields);
}

void SettingsScreenOwner::refreshAiPreferences() {
  if (Sections* s = commandSections(); s && s->preferences) s->preferences->load();
}

void SettingsScreenOwner::saveAiPreferences(const AiPreferencesPayload& payload) {
  // The coordinator takes the draft as the page wrote it, as the transcript
  // preferences hand theirs over.
  if (Sections* s = commandSections(); s && s->preferences)
    s->preferences->savePersonal({{"asrLanguage", payload.asrLanguage},
                                  {"summaryLanguage", payload.summaryLanguage},
                                  {"personalGlossary", payload.personalGlossary}});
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
  if (commandSections()) checkOpenAudioPermissions();
}

void SettingsScreenOwner::refreshMicrophoneDevices() {
  if (Sections* s = commandSections(); s && s->microphone) s->microphone->refresh();
}

void SettingsScreenOwner::setMicrophoneSelection(const MicrophoneSelectionPayload& payload) {
  Sections* s = commandSections();
  if (!s || !s->microphone) return;
  s->microphone->selectMode(payload.mode, payload.token, payload.revision);
}

void SettingsScreenOwner::setMicrophoneDevice(const MicrophoneDevicePayload& payload) {
  if (Sections* s = commandSections(); s && s->microphone)
    s->microphone->selectDevice(payload.token, payload.revision);
}

void SettingsScreenOwner::settleSections() {
  if (!sections_ || !sections_->microphone) return;
  SettingsMicrophoneSection& microphone = *sections_->microphone;
  microphone.settle();
  std::string shown = microphone.snapshot().dump();
  if (shown == settledMicrophone_) return;
  settledMicrophone_ = std::move(shown);
  revision_.bump();
}

SettingsSnapshots SettingsScreenOwner::snapshots() {
  SettingsSnapshots snapshots;
  if (!sections_) return snapshots;
  Sections& s = *sections_;
  snapshots.summary = s.summary->snapshot();
  snapshots.launchAtLogin = s.launchAtLogin->snapshot();
  if (s.profile) snapshots.profile = s.profile->snapshot();
  if (s.preferences) snapshots.preferences = s.preferences->snapshot();
  snapshots.diagnostics = s.diagnostics->snapshot();
  if (s.microphone) snapshots.microphoneInput = s.microphone->snapshot();
  if (s.audioPermissions) snapshots.audioPermissions = s.audioPermissions->snapshot();
  return snapshots;
}

void SettingsScreenOwner::requestSettingsExit(bool, bool) {
  // The termination path asked inside its own evaluation: the guard starts
  // from the main loop, once that evaluation said the answer comes later.
  const WeakPtr<SettingsEnvironment> weak = environment_->weakPtr();
  const WeakPtr<SettingsScreenOwner> alive = weakFactory_.weakPtr();
  environment_->main().post([this, weak, alive] {
    SettingsEnvironment* self = weak.get();
    if (!self || !alive) return;
    if (!self->hasShell()) {
      self->setExitRequestPending(false);
      self->replyToTermination(false);
      return;
    }
    self->setExitRequestPending(true);
    const std::string sessionID = state_.settingsSessionID;
    // The exit was asked for with this client, or with none.
    const SignedInScope scope = self->signedInScope();
    const bool hadClient = static_cast<bool>(self->api());
    const auto sameClient = [weak, scope, hadClient] {
      SettingsEnvironment* d = weak.get();
      if (!d) return false;
      return hadClient ? d->stillOnClient(scope) : !d->api();
    };
    exitGuard_->request(
        sessionID,
        [weak](std::function<void(std::optional<json>)> answer) {
          SettingsEnvironment* d = weak.get();
          if (!d || !d->hasShell()) {
            answer(std::nullopt);
            return;
          }
          d->readSettingsDraftState(std::move(answer));
        },
        [weak, alive, sessionID, sameClient] {
          SettingsEnvironment* d = weak.get();
          const SettingsScreenOwner* owner = alive.get();
          if (!d || !owner || d->terminating() || !owner->state_.settingsOpen ||
              owner->state_.settingsSessionID != sessionID || !sameClient())
            return false;
          return d->shellOperational();
        },
        [weak](bool dirty) {
          SettingsEnvironment* d = weak.get();
          if (!d) return false;
          if (!dirty) return true;
          d->advanceShellContextEpoch();
          d->publishShell(false);
          const AlertChoice choice =
              d->alerts().run({"設定の変更を破棄しますか？", "保存していない設定の変更があります。",
                               "編集を続ける", "変更を破棄して閉じる"});
          if (SettingsEnvironment* after = weak.get()) {
            after->advanceShellContextEpoch();
            after->publishShell(false);
          }
          return choice == AlertChoice::second;
        },
        std::chrono::seconds(2),
        [weak, alive, sessionID, sameClient](bool ok) {
          SettingsEnvironment* d = weak.get();
          if (!d) return;
          // A screen already gone is no longer open.
          const SettingsScreenOwner* owner = alive.get();
          const bool decision = ok && d->noteDocuments().confirmDiscard(false) &&
                                !d->terminating() && owner && owner->state_.settingsOpen &&
                                owner->state_.settingsSessionID == sessionID && sameClient();
          d->setExitRequestPending(false);
          d->replyToTermination(decision);
        });
  });
}

namespace {

// The menu's update item over the update controller.
class UpdateMenuTarget final : public AppUpdater {
 public:
  explicit UpdateMenuTarget(std::unique_ptr<AppUpdateController> controller)
      : controller_(std::move(controller)) {}

  void start() override { controller_->startUpdater(); }
  void checkInBackgroundIfDue() override { controller_->checkInBackgroundIfDue(); }
  void checkForUpdates() override { controller_->checkForUpdates(); }
  bool validateMenuItem() override { return controller_->validateMenuItem(); }

 private:
  std::unique_ptr<AppUpdateController> controller_;
};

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
  d.alerts().run({title, report.message(), "OK", ""});
}

// The updater's application: transports, the installed build's entries,
// the relaunch alert and the reports, all while the application is there.
// A relaunch the delegate postponed may come after the settings screen went;
// the host holds only the application weakly.
class ApplicationUpdaterHost final : public FeedUpdaterHost {
 public:
  explicit ApplicationUpdaterHost(WeakPtr<SettingsEnvironment> weak) : weak_(std::move(weak)) {}

  std::unique_ptr<HTTPTransport> makeTransport() override {
    SettingsEnvironment* d = weak_.get();
    if (!d) throw TransportError(TransportErrorKind::cancelled);
    return d->makeTransport();
  }
  // The package manager replaces the installed files under a running
  // program: the entries on disk name the build installed now.
  std::optional<std::uint64_t> installedVersion() override {
    SettingsEnvironment* d = weak_.get();
    if (!d) return std::nullopt;
    return buildVersionOf(d->bundleInfo());
  }
  bool askToRelaunch() override {
    SettingsEnvironment* d = weak_.get();
    if (!d || !d->relaunches()) return false;
    return d->alerts().run({"新しいバージョンがインストールされました",
                            "再起動すると新しいバージョンを使えます。", "あとで", "再起動"}) ==
           AlertChoice::second;
  }
  void relaunch() override {
    SettingsEnvironment* d = weak_.get();
    if (!d || d->terminating() || !d->relaunches()) return;
    d->relaunchAfterExit(true);
    d->requestQuit();
    // Kept working (an unsaved change, say): no relaunch at a later
    // quit. A quit that goes through is only scheduled here (the
    // teardown runs next), and it relaunches.
    if (SettingsEnvironment* after = weak_.get();
        after && !after->terminating() && !after->quitUnderWay())
      after->relaunchAfterExit(false);
  }
  void report(const UpdateCheckReport& report) override {
    if (SettingsEnvironment* d = weak_.get()) showUpdateReport(*d, report);
  }

 private:
  const WeakPtr<SettingsEnvironment> weak_;
};

}  // namespace

std::unique_ptr<AppUpdater> SettingsScreenOwner::makeUpdater(std::function<bool()> isRecording) {
  SettingsEnvironment& environment = *environment_;
  const json info = environment.bundleInfo();
  // Without a feed, a signed-feed requirement and the key to check it
  // with, this installation has no updater and no menu item.
  const std::optional<FeedUpdater::Settings> settings = FeedUpdater::Settings::from(info);
  if (!settings || !environment.makesTransports()) return nullptr;
  WeakPtr<SettingsEnvironment> weak = environment.weakPtr();
  Executor& main = environment.main();
  std::unique_ptr<AppUpdateController> controller = AppUpdateController::make(
      info, std::move(isRecording), main,
      [weak, settings, &main](UpdaterDelegate& updaterDelegate) -> std::unique_ptr<Updater> {
        return std::make_unique<FeedUpdater>(main, *settings, updaterDelegate,
                                             std::make_shared<ApplicationUpdaterHost>(weak));
      });
  if (!controller) return nullptr;
  return std::make_unique<UpdateMenuTarget>(std::move(controller));
}

std::shared_ptr<SettingsFlows> makeSettingsScreenOwner(
    std::unique_ptr<SettingsEnvironment> environment,
    std::shared_ptr<SettingsLiveMicrophone> recording) {
  return std::make_shared<SettingsScreenOwner>(std::move(environment), std::move(recording));
}

}  // namespace norvale
