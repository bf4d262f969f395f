/*
 * Brings the application up once through the services and owners the delegate holds, then keeps
 * answering the status item and running the retained-audio sweep. run() settles identity,
 * credential storage and launch mode first, because the session, shell, updater and menu are built
 * from them. A part that cannot be made leaves a null pointer or an empty optional, which later
 * steps test, so the launch carries on and shows a message. The first headline is chosen just
 * before the first publication. Callbacks that can outlive a step hold the delegate weakly and
 * look it up on each call.
 */
#include "app/LaunchSequence.h"

#include <algorithm>
#include <nlohmann/json.hpp>

#include "app/AppDelegate.h"
#include "app/AppTimers.h"
#include "app/MenuController.h"
#include "app/ShellAssembly.h"
#include "app/lifecycle/LaunchInputs.h"
#include "base/crypto/UUID.h"
#include "base/log/Log.h"
#include "features/account/flows/AccountFlows.h"
#include "features/account/flows/AccountSessionIdentity.h"
#include "features/notes/editor/host/NoteEditorHost.h"
#include "features/session/client/APIClient.h"
#include "features/session/rules/SessionFailure.h"
#include "features/shell/host/MissionControlMonitor.h"
#include "features/shell/host/ShellHost.h"
#include "features/shell/rules/ShellActionTable.h"
#include "platform/net/HTTPTransport.h"
#include "platform/secrets/GenericPasswordStore.h"
#include "platform/ui/ApplicationControl.h"
#include "platform/ui/MainWindow.h"

namespace norvale {

namespace {

constexpr log::Domain kLaunchLogDomain = log::Domain::app;
constexpr char kFixtureSessionFailed[] =
    "検証セッションを開始できません。Keychainと接続設定を確認してください。";
constexpr char kShellFailure[] = "画面を読み込めませんでした。アプリを開き直してください。";
constexpr char kEditorFilesMissing[] =
    "エディターの同梱ファイルがありません。ビルドを確認してください。";
// The launch tests compare this message, the next one and kFixtureSessionFailed with literal text,
// so a change of wording has to be made there too.
constexpr char kFixtureLoginMissing[] = "検証用ログイン設定がありません。";
constexpr char kFixtureReady[] = "検証セッションで接続できます";
constexpr char kDefaultVersion[] = "0.1.0";

bool standingIn(AppDelegate& delegate, Feature feature) {
  const auto& names = delegate.owners().standingIn;
  return std::find(names.begin(), names.end(), featureName(feature)) != names.end();
}

// The separator goes in front of a name once the text has content: {"a", "b"} gives "a, b", and an
// empty list gives "".
std::string joined(const std::vector<std::string>& names) {
  std::string text;
  for (const std::string& name : names) text += (text.empty() ? "" : ", ") + name;
  return text;
}

}  // namespace

// The mark is set before any work, so a second call does nothing even when the first one left
// early after the self-test.
void LaunchSequence::run() {
  if (ran_) return;
  ran_ = true;
  AppDelegate& d = delegate_;
  AppServices& services = d.services();
  AppOwners& owners = d.owners();

  // Said in every run, so that a run with no stand-in says so too.
  log::info(kLaunchLogDomain,
            "not built yet, standing in: " +
                (owners.standingIn.empty() ? std::string("none") : joined(owners.standingIn)));
  if (!owners.unbound.empty())
    log::warning(kLaunchLogDomain, "unbound between owners: " + joined(owners.unbound));

  services.application.setIcon(services.icon);
  // A self-test run ends here: it asks to quit and returns before any session, window or timer is
  // made.
  if (owners.settings->runKeychainSelfTestIfRequested(services.arguments)) {
    d.termination().request(QuitSource::menu);
    return;
  }
  // With no usable session yet this returns at its guard and makes no sweeper; the timer started
  // next repeats the attempt later.
  cleanExpiredAudio();
  d.timers().startAudioCleanup();

  // The token variables left the process environment in main, before any
  // thread started; their values reach the launch only through here.
  const LaunchInputs inputs = readLaunchInputs(services.environment);
  // These three setters come before buildFixtureSession, which reads the user and the storage back
  // from the account state and not from the inputs.
  d.setWorkspace(inputs.workspace);
  owners.account->setCredentialStorage(inputs.credentialStorage);
  d.setUserID(inputs.userID);
  // The user is tested as the account state holds it after setUserID. When it is empty no client
  // is attempted, and the session status keeps its earlier text.
  if (inputs.fixtureMode && !owners.account->accountState().userID.empty())
    buildFixtureSession(inputs);

  d.windows().editor = owners.editors->make(std::chrono::seconds(15));
  if (d.windows().editor) {
    // The note controls' cursors follow each page the editor loads.
    d.windows().editor->callbacks().onCursorDocumentReady = [weak = d.weakPtr()] {
      if (AppDelegate* self = weak.get()) self->synchronizeNoteControlCursors();
    };
    owners.notes->attachEditor();
  }

  LaunchState& launch = d.launch();
  launch.fixtureMode = inputs.fixtureMode;
  if (!launch.fixtureMode) {
    // Outside fixture mode the storage and user taken from the variables are overwritten, so a
    // leftover NORVALE_USER_ID names nobody. The workspace then comes from the launch
    // configuration alone.
    owners.account->setCredentialStorage("keychain");
    d.setUserID("");
    // A configuration that cannot be built is no reason to stop: the launch goes on without an
    // origin or a workspace, and the start-up reports CONFIGURATION_REQUIRED.
    try {
      launch.launchConfiguration.emplace(services.environment, services.launchSettings(),
                                         services.validSignedLaunchBundle());
    } catch (const std::exception& error) {
      log::info(kLaunchLogDomain, std::string("no launch configuration: ") + error.what());
      launch.launchConfiguration.reset();
    }
    if (launch.launchConfiguration) {
      launch.productionOrigin = launch.launchConfiguration->origin();
      d.setWorkspace(launch.launchConfiguration->workspace());
    } else {
      launch.productionOrigin.reset();
      d.setWorkspace("");
    }
  }

  // The profile depends on launch.fixtureMode, so the mode has to be stored before this call.
  d.assembly().buildShell(std::nullopt, true, parseUIProfile(inputs.uiProfile, launch.fixtureMode));
  // The page loads in its own process while the rest of the launch runs;
  // it is handed its first state once both are done.
  if (d.windows().shell) d.windows().shell->start();

  const nlohmann::json info = services.bundleInfo();
  // A missing key or a value that is not a string falls back to kDefaultVersion; a number 2, for
  // example, yields "0.1.0". Without the type test, get would throw.
  auto found = info.find("CFBundleShortVersionString");
  const std::string version =
      found != info.end() && found->is_string() ? found->get<std::string>() : kDefaultVersion;
  WeakPtr<AppDelegate> weak = d.weakPtr();
  // The policy is asked each time the status item calls, not captured here. Once the delegate is
  // gone, nothing is allowed and nothing is performed.
  owners.calendar->installStatusItem(
      version,
      [weak](WindowAction action) {
        AppDelegate* self = weak.get();
        return self != nullptr && self->launchSequence().statusItemAllowed(action);
      },
      [weak](WindowAction action) {
        if (AppDelegate* self = weak.get()) self->launchSequence().performStatusItemAction(action);
      });

  // The menu is installed in its final order, the update item included
  // when an updater could be made.
  if (!launch.fixtureMode && launch.launchConfiguration &&
      launch.launchConfiguration->mode() == NativeLaunchConfiguration::Mode::production)
    launch.updateController = owners.settings->makeUpdater([weak] {
      AppDelegate* self = weak.get();
      if (self == nullptr) return true;
      return self->owners().recording->recordingState().audioStartIntent.has_value() ||
             self->audioCaptureRequiresEnd();
    });
  // The menu is told whether an updater exists, so the updater is made before this line, though it
  // starts only after the first publication.
  d.menu().install(launch.fixtureMode, launch.updateController != nullptr, version);

  // The client is looked up again after observeSession, so sessionChanged runs only if there is
  // still one.
  if (owners.account->accountState().api) {
    owners.account->observeSession();
    if (owners.account->accountState().api) owners.account->sessionChanged();
  }

  owners.account->setSharingEnabled(false);
  WindowState& windows = d.windows();
  windows.window->center();
  windows.window->present();
  services.application.activateIgnoringOtherApps();
  if (windows.missionControlMonitor) windows.missionControlMonitor->start();

  // This has to precede publishShell, so that the first published state already carries the chosen
  // headline.
  decideFirstScreen();

  d.publishShell(false);
  if (launch.updateController) {
    launch.updateController->start();
    launch.updateController->checkInBackgroundIfDue();
  }
  d.timers().start();
}

// Failure here is not fatal: an exception is logged and becomes a session status, the account
// keeps no new client, and decideFirstScreen then reports the missing login.
void LaunchSequence::buildFixtureSession(const LaunchInputs& inputs) {
  AppDelegate& d = delegate_;
  AppServices& services = d.services();
  APIClient::Parameters parameters;
  parameters.url = inputs.apiURL;
  parameters.userID = d.owners().account->accountState().userID;
  parameters.access = inputs.accessToken;
  parameters.refresh = inputs.refreshToken;
  parameters.expiresIn = inputs.accessExpiresIn;
  parameters.storage = d.owners().account->accountState().credentialStorage;
  parameters.production = false;
  try {
    APIClient::Services clientServices;
    clientServices.session = services.makeTransport();
    clientServices.imageSession = services.makeTransport();
    // Only "keychain" storage needs a secret store. An absent factory and a factory that returns
    // null both end in the same SessionFailure, caught below. The check reads parameters, so it
    // must stay ahead of the move into the client.
    if (parameters.storage == "keychain") {
      if (services.keychain) clientServices.keychain = services.keychain();
      if (!clientServices.keychain) throw SessionFailure(SessionFailure::Kind::storage);
    }
    d.setAPI(std::make_shared<APIClient>(std::move(parameters), std::move(clientServices),
                                         services.main));
  } catch (const std::exception& error) {
    log::warning(kLaunchLogDomain,
                 std::string("the fixture session could not start: ") + error.what());
    d.owners().account->setSessionStatus(kFixtureSessionFailed);
  }
}

// The checks run from the most basic part outwards: shell, editor, then session. Only the path
// outside fixture mode with nothing missing reaches prepareStartup; each earlier return leaves the
// start-up unmade.
void LaunchSequence::decideFirstScreen() {
  AppDelegate& d = delegate_;
  NoteDocumentFlows& notes = *d.owners().notes;
  if (!d.windows().shell) {
    notes.setNoteStatus(kShellFailure);
    return;
  }
  if (!d.windows().editor) {
    // A missing editor is an error only when the feature is really expected. If it is listed as
    // standing in, the launch continues to the session checks.
    if (!standingIn(d, Feature::noteEditor)) {
      notes.setNoteStatus(kEditorFilesMissing);
      return;
    }
    log::info(kLaunchLogDomain, "the note editor is not built yet; its status is left alone");
  }
  if (d.launch().fixtureMode) {
    const AccountState& account = d.owners().account->accountState();
    // A client alone is not enough. With a valid user and the workspace "home" the client exists,
    // yet the UUID test fails and the login counts as missing.
    if (!account.api || !crypto::UUID::parse(account.workspace)) {
      notes.setNoteStatus(kFixtureLoginMissing);
    } else {
      notes.setNoteStatus(kFixtureReady);
      d.owners().home->refreshList();
    }
    return;
  }
  // The start-up shows its own phase and message; the headline has nothing
  // to add until a step reports.
  notes.setNoteStatus(std::string());
  d.prepareStartup();
}

// Can be called at any time: it returns while suspended or without a usable session, ticks the
// sweeper it has, and otherwise makes one and ticks it at once.
void LaunchSequence::cleanExpiredAudio() {
  AppDelegate& d = delegate_;
  if (audioCleanupSuspended_ || !d.sessionUsable()) return;
  if (audioSweeper_) {
    audioSweeper_->tick();
    return;
  }
  const std::shared_ptr<APIClient> api = d.owners().account->accountState().api;
  // The scope is fixed when the sweeper is made. After a change of client the comparison in
  // `current` fails, so an old sweeper no longer counts as current.
  const SignedInScope madeFor = signedInScope(d.owners().account->accountState());
  WeakPtr<AppDelegate> weak = d.weakPtr();
  auto current = [weak, madeFor] {
    AppDelegate* self = weak.get();
    return self != nullptr && stillOnClient(self->owners().account->accountState(), madeFor) &&
           !self->launchSequence().audioCleanupSuspended() && self->sessionUsable();
  };
  auto protectedSessions = [weak]() -> std::set<std::string> {
    AppDelegate* self = weak.get();
    return self ? self->owners().recording->protectedSpoolSessionIDs() : std::set<std::string>{};
  };
  try {
    // A failure leaves no sweeper behind, so the next call tries again. The null test below also
    // covers a factory that returns nothing.
    audioSweeper_ = d.owners().spool->owned(api, current, protectedSessions);
  } catch (const std::exception& error) {
    log::warning(kLaunchLogDomain,
                 std::string("the audio sweeper could not be made: ") + error.what());
    audioSweeper_.reset();
  }
  if (audioSweeper_) audioSweeper_->tick();
}

// Moving the sweeper into a local empties the member before close() runs, and the sweeper is
// destroyed as the statement ends.
void LaunchSequence::suspendAudioCleanup() {
  if (std::unique_ptr<AudioSweeper> sweeper = std::move(audioSweeper_)) sweeper->close();
  audioCleanupSuspended_ = true;
}

void LaunchSequence::restartAudioCleanup() {
  if (std::unique_ptr<AudioSweeper> sweeper = std::move(audioSweeper_)) sweeper->close();
  audioCleanupSuspended_ = false;
}

bool LaunchSequence::statusItemAllowed(WindowAction action) {
  return delegate_.windowActionPolicy().allows(action);
}

// The status item may ask for something that is no longer allowed, so the policy is checked before
// the window is touched. Without a window the raising is skipped, but the action still runs.
void LaunchSequence::performStatusItemAction(WindowAction action) {
  AppDelegate& d = delegate_;
  if (!d.windowActionPolicy().allows(action)) return;
  if (MainWindow* window = d.windows().window) {
    if (window->presence().minimized) window->deminiaturize();
    window->present();
    d.services().application.activateIgnoringOtherApps();
    d.owners().home->bindNoteRewriteToCurrentChat();
  }
  // Raising the window may have changed what is allowed.
  if (!d.windowActionPolicy().allows(action)) return;
  switch (action) {
    case WindowAction::open:
      // Raising the window above was the whole action.
      break;
    case WindowAction::newNote:
      d.owners().notes->createNote(true);
      break;
    case WindowAction::settings:
      d.owners().settings->openSettingsSection("preferences");
      break;
    case WindowAction::quit:
      d.termination().request(QuitSource::statusItem);
      break;
  }
}

}  // namespace norvale
