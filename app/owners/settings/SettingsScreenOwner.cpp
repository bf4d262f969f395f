#include "app/owners/settings/SettingsScreenOwner.h"

#include <cctype>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <stdexcept>
#include <utility>

#include "app/AppDelegate.h"
#include "app/AppServices.h"
#include "app/lifecycle/TerminationController.h"
#include "base/crypto/UUID.h"
#include "base/files/BoundedRead.h"
#include "base/json/BridgeValues.h"
#include "base/json/CanonicalJSON.h"
#include "features/folders/rules/FolderOperationArbiter.h"
#include "features/meetings/activity/ActivitySettings.h"
#include "features/meetings/activity/MeetingActivityNotificationPreferences.h"
#include "features/recording/coordinator/AudioPlatform.h"
#include "features/recording/devices/NativeMicrophoneMode.h"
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
#include "features/settings/rules/SettingsAudioPermissionsCoordinator.h"
#include "features/settings/rules/SettingsExitGuard.h"
#include "features/settings/rules/SettingsProfileCoordinator.h"
#include "features/settings/rules/SettingsProfileFields.h"
#include "features/settings/rules/SettingsSummaryCoordinator.h"
#include "features/settings/rules/XdgAutostartLoginItem.h"
#include "features/shell/host/ShellHost.h"
#include "platform/browser/BrowserOpener.h"
#include "platform/ui/AlertPresenter.h"
#include "platform/ui/DesktopSettings.h"

namespace norvale {

namespace {

using json = nlohmann::json;

constexpr char kSelfTestArgument[] = "--signed-keychain-self-test";

bool sectionName(const std::string& section) {
  return section == "preferences" || section == "calendar";
}

std::optional<bool> enabledOf(const json& payload) {
  const json* value = member(payload, "enabled");
  if (value == nullptr || !value->is_boolean()) return std::nullopt;
  return value->get<bool>();
}

std::optional<std::string> tokenOf(const json& payload) {
  const json* value = member(payload, "token");
  if (value == nullptr || !value->is_string()) return std::nullopt;
  return value->get<std::string>();
}

// VERSION_ID of /etc/os-release ("12", "22.04"); empty when unreadable.
std::string osReleaseVersion() {
  std::string text;
  try {
    text = files::readFileBoundedAsString("/etc/os-release", 64 * 1024);
  } catch (...) {
    // No readable release file: the report says UNKNOWN parts (zeros).
    return {};
  }
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(start, end - start);
    start = end + 1;
    if (line.rfind("VERSION_ID=", 0) != 0) continue;
    std::string value = line.substr(11);
    if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') &&
        value.back() == value.front())
      value = value.substr(1, value.size() - 2);
    return value;
  }
  return {};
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

// The self-test's round trip over throw-away items of two fresh services:
// a spool key and a refresh token of a fictional origin that never resolves.
KeychainFixtureProbe::Result keychainRoundTrip(std::shared_ptr<GenericPasswordStore> store) {
  if (!store) return {"FAILED_KEYCHAIN_ROUNDTRIP", "NOT_RUN"};
  const std::string prefix =
      "jp.norvale-jp.signed-acceptance." + crypto::UUID::random().lowercaseString();
  const crypto::UUID session = crypto::UUID::random();
  auto spool = std::make_shared<KeychainAudioSpoolKeyStore>(store, prefix + ".spool");
  auto vault = std::make_shared<KeychainRefreshVault>(
      store, "https://signed-acceptance.invalid", session.lowercaseString(), prefix + ".refresh");
  const auto text = [](const KeychainFixtureStore::Bytes& bytes) {
    return std::string(bytes.begin(), bytes.end());
  };
  KeychainFixtureStore spoolStore(
      [spool, session] { return spool->read(session); },
      [spool, session](const KeychainFixtureStore::Bytes& bytes) { spool->write(bytes, session); },
      [spool, session] { spool->remove(session); });
  KeychainFixtureStore refreshStore(
      [vault]() -> std::optional<KeychainFixtureStore::Bytes> {
        std::optional<std::string> stored = vault->read();
        if (!stored) return std::nullopt;
        return KeychainFixtureStore::Bytes(stored->begin(), stored->end());
      },
      [vault, text](const KeychainFixtureStore::Bytes& bytes) { vault->create(text(bytes)); },
      [vault] { vault->remove(); });
  return KeychainFixtureProbe::run(
      spoolStore, refreshStore,
      [vault, text](const KeychainFixtureStore::Bytes& bytes) { vault->write(text(bytes)); });
}

std::optional<std::string> bundleText(const json& info, std::string_view key) {
  const std::string* text = stringAt(info, key);
  return text ? std::optional(*text) : std::nullopt;
}

}  // namespace

struct SettingsScreenOwner::Sections {
  std::unique_ptr<SettingsSummaryCoordinator> summary;
  std::unique_ptr<LaunchAtLoginCoordinator> launchAtLogin;
  std::unique_ptr<SettingsProfileCoordinator> profile;
  std::unique_ptr<SettingsPreferencesCoordinator> preferences;
  std::unique_ptr<LocalDiagnosticsCoordinator> diagnostics;
  std::unique_ptr<SettingsMicrophoneInputCoordinator> microphone;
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

SettingsScreenOwner::SettingsScreenOwner(AppDelegate& delegate)
    : delegate_(delegate),
      exitGuard_(std::make_unique<SettingsExitGuard>(delegate.services().main)) {}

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
  AppServices& services = delegate_.services();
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
  std::fflush(stdout);
  return true;
}

void SettingsScreenOwner::publish() {
  delegate_.publishShell(false);
}

void SettingsScreenOwner::openSettingsSection(std::string section) {
  AppDelegate& d = delegate_;
  if (!sectionName(section)) return;
  if (d.settings().settingsOpen) return;
  openAfterRelease(section);
}

bool SettingsScreenOwner::openAfterRelease(const std::string& section) {
  AppDelegate& d = delegate_;
  std::shared_ptr<APIClient> api = d.account().api;
  if (!sectionName(section) || d.settings().settingsOpen || !api || !isUsable(api->state()) ||
      d.windows().window == nullptr || !d.windows().shellOperational ||
      d.windows().auxiliaryPanel || d.owners().activity->metadataSheet() || d.modalSurfaceUp())
    return false;
  // Opening is certain now: only then is a pending start from a meeting
  // notice withdrawn.
  d.owners().activity->cancelActivityStart();

  SettingsState& state = d.settings();
  state.calendarMenuDisplaySaveFailed = false;
  state.calendarZeroParticipantsSaveFailed = false;
  state.settingsInitialSection = section;
  state.settingsOpen = true;
  state.settingsSessionID = crypto::UUID::random().lowercaseString();
  d.advanceShellContextEpoch();
  // The summary notifications' section starts from a fresh permission
  // reading with no operation of an earlier screen.
  d.owners().calendar->prepareSummaryNotifications();
  d.owners().calendar->resetSummaryNotificationSettings();
  makeSections(state.settingsSessionID);
  publish();
  if (d.windows().shell) d.windows().shell->focusHome();
  if (!sections_) return true;
  sections_->summary->load();
  if (sections_->profile) sections_->profile->start();
  if (sections_->preferences) sections_->preferences->start();
  sections_->launchAtLogin->refresh();
  return true;
}

void SettingsScreenOwner::makeSections(const std::string& sessionID) {
  AppDelegate& d = delegate_;
  Executor& main = d.services().main;
  const WeakPtr<AppDelegate> weak = d.weakPtr();
  const std::shared_ptr<APIClient> api = d.account().api;
  const std::weak_ptr<APIClient> weakAPI = api;
  const std::string workspace = d.account().workspace;
  const std::string userID = d.account().userID;

  // The same settings screen, client, workspace and user as at opening.
  const auto contextCheck = [weak, weakAPI, workspace, userID] {
    AppDelegate* self = weak.get();
    std::shared_ptr<APIClient> client = weakAPI.lock();
    return self && client && self->settings().settingsOpen && self->windows().shellOperational &&
           self->account().api == client && self->account().workspace == workspace &&
           self->account().userID == userID && isUsable(client->state());
  };
  const auto sessionCheck = [weak, contextCheck, sessionID] {
    AppDelegate* self = weak.get();
    return contextCheck() && self && !self->launch().terminating &&
           self->settings().settingsSessionID == sessionID;
  };
  const auto epoch = [weak]() -> std::int64_t {
    AppDelegate* self = weak.get();
    return self ? self->launch().shellContext.epoch() : -1;
  };
  const SettingsServiceCall call = [api](std::string path, std::string method,
                                         std::optional<json> body, std::optional<std::string> key,
                                         SettingsQuery query) {
    NativeSessionClient::Query items;
    for (auto& [name, value] : query) items.push_back({std::move(name), std::move(value)});
    // The client reports transport failures to its connection callback
    // before they come back here.
    return api->call(std::move(path), std::move(method), std::move(body), std::move(key),
                     std::move(items));
  };
  const std::weak_ptr<bool> alive = alive_;
  const auto relay = [weak, alive] {
    if (AppDelegate* self = weak.get(); self && !alive.expired()) self->publishShell(false);
  };

  auto sections = std::make_unique<Sections>();
  sections->summary =
      std::make_unique<SettingsSummaryCoordinator>(main, workspace, call, contextCheck);
  sections->summary->onChange = relay;

  // Registering at login is for a packaged installation; a build run from
  // its build folder has no login item to show.
  const LaunchEnvironment& environment = d.services().environment;
  std::error_code noProgram;
  const bool packaged =
      d.services().validSignedLaunchBundle && d.services().validSignedLaunchBundle();
  auto item = std::make_shared<XdgAutostartLoginItem>(XdgAutostartLoginItem::placesFrom(
      environment("HOME"), environment("XDG_CONFIG_HOME"), environment("XDG_DATA_HOME"),
      environment("XDG_DATA_DIRS"), std::filesystem::canonical("/proc/self/exe", noProgram),
      packaged));
  sections->launchAtLogin = std::make_unique<LaunchAtLoginCoordinator>(
      main, [item] { return item->status(); },
      [item](bool enabled) -> Task<void> {
        item->change(enabled);
        co_return;
      },
      [weak, folder = item->autostartFolder()] {
        // The folder of the desktop's autostart entries, in the file manager.
        if (AppDelegate* self = weak.get()) self->services().browser.open(fileURL(folder));
      },
      [packaged, weak] {
        AppDelegate* self = weak.get();
        return packaged && self && self->launch().launchConfiguration &&
               self->launch().launchConfiguration->durable();
      },
      contextCheck);
  sections->launchAtLogin->onChange = relay;

  if (std::optional<crypto::UUID> actor = crypto::UUID::parse(userID)) {
    sections->profile =
        std::make_unique<SettingsProfileCoordinator>(main, *actor, call, contextCheck);
    sections->profile->onChange = relay;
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

  sections->diagnostics = std::make_unique<LocalDiagnosticsCoordinator>(
      sessionCheck,
      [weak]() {
        AppDelegate* self = weak.get();
        const json info =
            self && self->services().bundleInfo ? self->services().bundleInfo() : json::object();
        std::optional<std::string> startup;
        std::optional<std::string> session;
        if (self && self->launch().startup)
          startup =
              std::string(NativeStartupCoordinator::rawValue(self->launch().startup->phase()));
        if (self && self->account().api)
          session = std::string(rawValue(self->account().api->state()));
        return LocalDiagnosticReport(bundleText(info, "CFBundleShortVersionString"),
                                     bundleText(info, "CFBundleVersion"),
                                     LocalDiagnosticReport::osVersionFrom(osReleaseVersion()),
                                     startup, session, std::nullopt, std::nullopt);
      },
      [weak](const LocalDiagnosticReport& report) {
        AppDelegate* self = weak.get();
        if (!self) throw std::runtime_error("the application is gone");
        const LaunchEnvironment& environment = self->services().environment;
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

  const std::shared_ptr<AudioPlatform> platform = d.services().audio;
  if (platform) {
    SettingsMicrophoneInputCoordinator::Operations operations;
    operations.canAct = sessionCheck;
    operations.contextEpoch = epoch;
    operations.preferences = [weak, weakAPI, workspace] {
      AppDelegate* self = weak.get();
      std::shared_ptr<APIClient> client = weakAPI.lock();
      if (!self || !client) return CapturePreferences::unconfigured();
      return CapturePreferencesStore(*self->services().userDefaults)
          .value(client->deviceScopeKey(), workspace);
    };
    operations.save = [weak, weakAPI, workspace](const CapturePreferences& preferences) {
      AppDelegate* self = weak.get();
      std::shared_ptr<APIClient> client = weakAPI.lock();
      if (!self || !client) return false;
      return CapturePreferencesStore(*self->services().userDefaults)
          .save(preferences, client->deviceScopeKey(), workspace);
    };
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
    sections->microphone->onChange = relay;
    if (platform->microphoneAuthorizationStatus) {
      sections->audioPermissions = std::make_unique<SettingsAudioPermissionsCoordinator>(
          sessionCheck, epoch, platform->microphoneAuthorizationStatus);
      sections->audioPermissions->onChange = relay;
    }
  }
  sections_ = std::move(sections);
}

void SettingsScreenOwner::closeSettings() {
  AppDelegate& d = delegate_;
  if (!d.settings().settingsOpen) return;
  resetSettings();
  d.folderOperations().wake();
  publish();
  if (d.windows().shell) d.windows().shell->focusHome();
}

void SettingsScreenOwner::resetSettings() {
  AppDelegate& d = delegate_;
  SettingsState& state = d.settings();
  state.localSettings.meetingActivityMessage.clear();
  exitGuard_->cancel();
  if (std::unique_ptr<Sections> sections = std::move(sections_)) {
    sections->closeAll();
    // A coordinator may be inside one of its own steps: it goes once the
    // current job is over.
    std::shared_ptr<Sections> held = std::move(sections);
    d.services().main.post([held] {});
  }
  d.owners().calendar->resetSummaryNotificationSettings();
  state.calendarMenuDisplaySaveFailed = false;
  state.calendarZeroParticipantsSaveFailed = false;
  if (state.settingsOpen) {
    state.settingsOpen = false;
    d.advanceShellContextEpoch();
  }
  state.settingsSessionID.clear();
  state.settingsInitialSection = "preferences";
}

void SettingsScreenOwner::cancelSettingsExit() {
  exitGuard_->cancel();
}

void SettingsScreenOwner::refreshLaunchAtLogin() {
  if (sections_ && sections_->launchAtLogin) sections_->launchAtLogin->refresh();
}

void SettingsScreenOwner::handleSettingsCommand(const std::string& action, const json& payload) {
  AppDelegate& d = delegate_;
  SettingsState& state = d.settings();
  LocalSettingsPreferences& local = state.localSettings;
  // Device-local preferences.
  if (action == "SET_APPEARANCE") {
    const std::string* theme = stringAt(payload, "theme");
    std::optional<LocalAppearance> appearance = theme ? localAppearance(*theme) : std::nullopt;
    if (!appearance) return;
    DesktopSettings& desktop = d.services().desktop;
    local.setTheme(*appearance, [&desktop](std::optional<Appearance> chosen) {
      desktop.setAppearanceOverride(chosen);
    });
    return;
  }
  if (action == "SET_MISSION_CONTROL") {
    if (std::optional<bool> enabled = enabledOf(payload)) local.setMissionControl(*enabled);
    return;
  }
  if (action == "SET_RECORDING_PREFERENCES") {
    const json* indicator = member(payload, "indicator");
    const json* reposition = member(payload, "reposition");
    const json* pauseMedia = member(payload, "pauseMedia");
    if (!indicator || !reposition || !pauseMedia || !indicator->is_boolean() ||
        !reposition->is_boolean() || !pauseMedia->is_boolean())
      return;
    local.setRecording({indicator->get<bool>(), reposition->get<bool>(), pauseMedia->get<bool>()});
    return;
  }
  if (action == "SET_CALENDAR_MENU_DISPLAY") {
    if (std::optional<bool> enabled = enabledOf(payload))
      state.calendarMenuDisplaySaveFailed = !local.setCalendarMenuDisplay(*enabled);
    return;
  }
  if (action == "SET_MEETING_ACTIVITY_NOTIFICATIONS") {
    const AccountState& account = d.account();
    const std::optional<SessionState> session =
        account.api ? std::optional<SessionState>(account.api->state()) : std::nullopt;
    const std::optional<MeetingActivityNotificationPreferences> preferences =
        MeetingActivityNotificationPreferences::payload(payload);
    if (!state.settingsOpen || !preferences ||
        !activitySettingsActive(session, account.userID, account.workspace))
      return;
    d.owners().activity->activitySettingsChanging();
    local.setMeetingActivity(*preferences);
    return;
  }
  if (action == "SET_CALENDAR_ZERO_PARTICIPANTS") {
    if (std::optional<bool> enabled = enabledOf(payload))
      state.calendarZeroParticipantsSaveFailed = !local.setCalendarShowZeroParticipants(*enabled);
    return;
  }

  // The sections of the open settings session.
  if (!state.settingsOpen || !sections_) return;
  Sections& s = *sections_;
  if (action == "REFRESH_SUMMARY_PREFERENCE") {
    s.summary->load();
  } else if (action == "SET_SUMMARY_PREFERENCE") {
    if (const std::string* model = stringAt(payload, "modelId")) s.summary->set(*model);
  } else if (action == "REFRESH_PROFILE") {
    if (s.profile) s.profile->load();
  } else if (action == "SAVE_PROFILE") {
    std::optional<SettingsProfileFields> fields =
        SettingsProfileFields::make(payload, SettingsProfileFields::EmptyName::refused);
    if (s.profile && fields) s.profile->save(*fields);
  } else if (action == "REFRESH_AI_PREFERENCES") {
    if (s.preferences) s.preferences->load(false);
  } else if (action == "SAVE_AI_PREFERENCES") {
    if (s.preferences) s.preferences->savePersonal(payload, false);
  } else if (action == "SAVE_WORKSPACE_GLOSSARY") {
    const json* entries = member(payload, "entries");
    if (s.preferences && entries) s.preferences->saveWorkspace(*entries);
  } else if (action == "PREPARE_LOCAL_DIAGNOSTICS") {
    s.diagnostics->prepare();
  } else if (action == "SAVE_LOCAL_DIAGNOSTICS") {
    s.diagnostics->save();
  } else if (action == "CANCEL_LOCAL_DIAGNOSTICS") {
    s.diagnostics->cancel();
  } else if (action == "SET_LOGIN_ITEM") {
    if (std::optional<bool> enabled = enabledOf(payload)) s.launchAtLogin->set(*enabled);
  } else if (action == "REFRESH_LOGIN_ITEM") {
    s.launchAtLogin->refresh();
  } else if (action == "OPEN_LOGIN_ITEM_SETTINGS") {
    s.launchAtLogin->showSystemSettings();
  } else if (action == "CHECK_AUDIO_PERMISSIONS") {
    if (s.audioPermissions) s.audioPermissions->check();
  } else if (action == "REFRESH_MICROPHONE_DEVICES") {
    if (s.microphone) s.microphone->refresh();
  } else if (action == "SET_MICROPHONE_SELECTION" || action == "SET_MICROPHONE_DEVICE") {
    std::optional<std::int64_t> revision = integer(member(payload, "revision"), 0, kMaxSafeInteger);
    if (!s.microphone || !revision) return;
    if (action == "SET_MICROPHONE_DEVICE") {
      s.microphone->select(tokenOf(payload), *revision);
      return;
    }
    const std::string* mode = stringAt(payload, "mode");
    if (mode == nullptr) return;
    if (*mode == "DEFAULT")
      s.microphone->select(NativeMicrophoneMode::systemDefault, tokenOf(payload), *revision);
    else if (*mode == "DEVICE")
      s.microphone->select(NativeMicrophoneMode::device, tokenOf(payload), *revision);
    else if (*mode == "AUTO")
      s.microphone->select(NativeMicrophoneMode::automatic, tokenOf(payload), *revision);
  }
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
  const WeakPtr<AppDelegate> weak = delegate_.weakPtr();
  const std::weak_ptr<bool> alive = alive_;
  delegate_.services().main.post([this, weak, alive] {
    AppDelegate* self = weak.get();
    if (!self || alive.expired()) return;
    if (!self->windows().shell) {
      self->launch().exitRequestPending = false;
      self->termination().reply(false);
      return;
    }
    self->launch().exitRequestPending = true;
    const std::string sessionID = self->settings().settingsSessionID;
    const std::weak_ptr<APIClient> client = self->account().api;
    const bool hadClient = self->account().api != nullptr;
    const auto sameClient = [weak, client, hadClient] {
      AppDelegate* d = weak.get();
      if (!d) return false;
      return hadClient ? (d->account().api && d->account().api == client.lock())
                       : d->account().api == nullptr;
    };
    exitGuard_->request(
        sessionID,
        [weak](std::function<void(std::optional<json>)> answer) {
          AppDelegate* d = weak.get();
          if (!d || !d->windows().shell) {
            answer(std::nullopt);
            return;
          }
          d->windows().shell->readSettingsDraftState(std::move(answer));
        },
        [weak, sessionID, sameClient] {
          AppDelegate* d = weak.get();
          if (!d || d->launch().terminating || !d->settings().settingsOpen ||
              d->settings().settingsSessionID != sessionID || !sameClient())
            return false;
          return d->windows().shellOperational;
        },
        [weak](bool dirty) {
          AppDelegate* d = weak.get();
          if (!d) return false;
          if (!dirty) return true;
          d->advanceShellContextEpoch();
          d->publishShell(false);
          const AlertChoice choice = d->services().alerts.run(
              {"設定の変更を破棄しますか？", "保存していない設定の変更があります。", "編集を続ける",
               "変更を破棄して閉じる"});
          if (AppDelegate* after = weak.get()) {
            after->advanceShellContextEpoch();
            after->publishShell(false);
          }
          return choice == AlertChoice::second;
        },
        std::chrono::seconds(2),
        [weak, sessionID, sameClient](bool ok) {
          AppDelegate* d = weak.get();
          if (!d) return;
          const bool decision = ok && d->owners().notes->confirmDiscard(false) &&
                                !d->launch().terminating && d->settings().settingsOpen &&
                                d->settings().settingsSessionID == sessionID && sameClient();
          d->launch().exitRequestPending = false;
          d->termination().reply(decision);
        });
  });
}

std::unique_ptr<AppUpdater> SettingsScreenOwner::makeUpdater(std::function<bool()>) {
  // No update feed is configured for this installation: no updater and no
  // menu item.
  return nullptr;
}

std::shared_ptr<SettingsFlows> makeSettingsScreenOwner(AppDelegate& delegate) {
  return std::make_shared<SettingsScreenOwner>(delegate);
}

}  // namespace norvale
