/*
 * Carries an account session from start-up to its end. A restore signs a stored production account
 * in again and leaves its client in the account's restoringClient; adoption makes an authenticated
 * client the account's own, installs the state handler on it and applies its present state at
 * once. From then on the client's state reports go through sessionChanged, which loads the other
 * owners' data when active and tears the session's content down when it ends. contextChanged
 * clears what depended on the former user, workspace or client. The login generation tells a
 * restore that has been overtaken while it waited.
 */
#include "app/owners/account/SessionAdoption.h"

#include <utility>

#include "app/owners/account/AccountEnvironment.h"
#include "app/owners/account/AccountOwner.h"
#include "app/owners/account/AccountOwnerHelpers.h"
#include "base/async/Cancellation.h"
#include "base/crypto/UUID.h"
#include "features/account/flows/AccountSessionIdentity.h"
#include "features/account/rules/StoredProductionAccount.h"
#include "features/launch/rules/NativeStartupCoordinator.h"
#include "features/notes/editor/host/NoteEditorHost.h"
#include "features/recording/spool/owned/AudioSpoolFactory.h"
#include "features/session/client/APIClient.h"
#include "features/session/rules/SessionFailure.h"
#include "platform/net/HTTPTransport.h"
#include "platform/preferences/UserDefaults.h"
#include "platform/secrets/GenericPasswordStore.h"
#include "platform/ui/UITextField.h"

namespace norvale {
namespace {

using accountowner::kConfigurationMissing;
constexpr char kConfigurationNeeded[] = "接続設定が必要です";
constexpr char kRestoreFailed[] =
    "ログイン状態を復元できませんでした。もう一度ログインしてください。";

using accountowner::personalDiscovery;

// The pointer is moved out before the close, so the account no longer names the client while it is
// closing.
void closeAndClearRestoring(AccountState& account) {
  if (std::shared_ptr<APIClient> restoring = std::move(account.restoringClient)) restoring->close();
}

}  // namespace

SessionAdoption::SessionAdoption(AccountEnvironment& environment, AccountOwner& owner)
    : environment_(environment), owner_(owner) {}

// The production origin must be set, as it is read here unchecked. Without a keychain this throws
// a storage failure, which restoreProductionLogin turns into its failed-restore message.
std::shared_ptr<APIClient> SessionAdoption::makeProductionClient(const std::string& userID) {
  AppServices& services = environment_.services();
  APIClient::Parameters parameters;
  parameters.url = *environment_.launch().productionOrigin;
  parameters.userID = userID;
  parameters.storage = "keychain";
  parameters.production = true;
  APIClient::Services clientServices;
  clientServices.session = services.makeTransport();
  clientServices.imageSession = services.makeTransport();
  if (services.keychain) clientServices.keychain = services.keychain();
  if (!clientServices.keychain) throw SessionFailure(SessionFailure::Kind::storage);
  return std::make_shared<APIClient>(std::move(parameters), std::move(clientServices),
                                     services.main);
}

Task<void> SessionAdoption::restoreProductionLogin() {
  AccountEnvironment& d = environment_;
  const LaunchState& launch = d.launch();
  // A fixed workspace must already be a UUID before a login can be restored; personal discovery
  // may start without one.
  if (!launch.productionOrigin || !launch.launchConfiguration ||
      (!personalDiscovery(d.launch()) && !crypto::UUID::parse(d.account().workspace))) {
    d.note().status = kConfigurationMissing;
    d.account().sessionStatus = kConfigurationNeeded;
    co_return;
  }
  // Restoring belongs to one start-up phase only; called at any other time, or while terminating,
  // it leaves without a message.
  if (!launch.startup || launch.startup->phase() != NativeStartupCoordinator::Phase::restoring ||
      launch.terminating) {
    co_return;
  }
  const std::optional<std::string> stored =
      StoredProductionAccount::read(*d.services().userDefaults, launch.productionOrigin);
  if (!stored) co_return;

  // Raising the generation makes any attempt with an older number stale. If this restore takes 5
  // and another attempt raises it to 6 during the wait, the comparison below fails and this result
  // is dropped.
  const std::int64_t generation = ++d.account().loginGeneration;
  const WeakPtr<AccountOwner> weak = owner_.weakPtr();
  std::shared_ptr<APIClient> client;
  try {
    client = makeProductionClient(*stored);
  } catch (const std::exception&) {
    if (!launch.terminating && d.account().loginGeneration == generation) {
      closeAndClearRestoring(d.account());
      d.note().status = kRestoreFailed;
    }
    co_return;
  }
  // The former restoring client is replaced only once the new one has been built, and is closed so
  // that two restores do not stay open.
  closeAndClearRestoring(d.account());
  d.account().restoringClient = client;

  bool restored = false;
  bool failed = false;
  try {
    restored = co_await client->native().restoreLogin();
  } catch (const std::exception&) {
    // The error itself (a secret store or service failure) is not shown.
    failed = true;
  }
  // The owner may have gone during the wait, so from here the state is reached again through the
  // weak pointer and not through the references taken above.
  const CancellationToken cancellation = co_await currentCancellation();
  AccountOwner* owner = weak.get();
  if (owner == nullptr) {
    client->close();
    co_return;
  }
  AccountEnvironment& self = owner->environment();
  AccountState& account = self.account();
  const bool current = !self.launch().terminating && account.loginGeneration == generation;
  if (failed) {
    // Only the restore that is still current may clear the shared state and show the failure; a
    // stale or cancelled one closes just its own client.
    if (current && !cancellation.isCancelled()) {
      closeAndClearRestoring(account);
      self.note().status = kRestoreFailed;
    } else {
      client->close();
    }
    co_return;
  }
  if (!current || cancellation.isCancelled() || account.restoringClient != client) {
    // A stale restore ends its own client and leaves the newer state alone.
    client->close();
    co_return;
  }
  // Success sets the user ID and leaves the client open in restoringClient, still to be adopted. A
  // restore that finds no login drops the client without an error message.
  if (restored) {
    self.setUserID(*stored);
  } else {
    account.restoringClient.reset();
    client->close();
  }
}

// Returns false, with nothing changed, for a null client, one whose state is not usable, or a
// workspace that is not a UUID.
bool SessionAdoption::adoptAuthenticatedClient(std::shared_ptr<APIClient> client, std::string actor,
                                               std::string workspace) {
  AccountEnvironment& d = environment_;
  // A client renewing its tokens is a session: its requests wait for the
  // renewal, and the session handler follows where the renewal ends.
  if (!client || !isUsable(client->state())) return false;
  if (!crypto::UUID::parse(workspace)) return false;
  AccountState& account = d.account();
  account.logoutReturn.cancel();
  if (account.api && !isAccountClient(account, client)) {
    std::shared_ptr<APIClient> previous = account.api;
    // The handler comes off before the close, so the old client's last state changes cannot tear
    // down the session that replaces it. A client the account already holds is not closed.
    previous->native().setOnState({});
    previous->close();
  }
  // All three context values are set before sessionChanged runs, because changing them clears the
  // data that an active session then loads.
  d.setUserID(std::move(actor));
  d.setWorkspace(std::move(workspace));
  d.setAPI(client);
  // Set ahead of sessionChanged, which therefore sees no pilot change and does not present the
  // guide itself. The guide is presented further down, after the login panel is dismissed, as both
  // use the same sheet slot.
  account.fixedPilotActive = client->native().pilotActive();
  installSessionHandler(client);
  sessionChanged(client->state());
  owner_.dismissLoginPanel();
  d.note().status.clear();
  if (!d.launch().fixtureMode && (personalDiscovery(d.launch()) || client->native().pilotActive()))
    owner_.presentMeetingGuide(client);
  d.owners().home->refreshList();
  return true;
}

void SessionAdoption::observeSession() {
  if (std::shared_ptr<APIClient> client = environment_.account().api) installSessionHandler(client);
}

// The client keeps this handler, so it captures the client weakly; a strong capture would keep the
// client alive through itself.
void SessionAdoption::installSessionHandler(const std::shared_ptr<APIClient>& client) {
  const WeakPtr<AccountOwner> weak = owner_.weakPtr();
  const std::weak_ptr<APIClient> weakClient = client;
  client->native().setOnState([weak, weakClient](SessionState state) {
    AccountOwner* owner = weak.get();
    const std::shared_ptr<APIClient> self = weakClient.lock();
    // A report from a client the account no longer holds is ignored.
    if (owner == nullptr || !isAccountClient(owner->environment().account(), self)) return;
    owner->adoption().sessionChanged(state);
    AccountEnvironment& d = owner->environment();
    // Asked only after sessionChanged, so the login panel appears once the teardown is finished.
    switch (d.account().logoutReturn.sessionStateChanged(state)) {
      case LogoutReturnPolicy::Reaction::showWelcome:
        if (!d.launch().fixtureMode) {
          // Forgetting the stored account keeps the next start from restoring a login the user has
          // left.
          StoredProductionAccount::remove(*d.services().userDefaults, d.launch().productionOrigin);
          owner->showLogin();
        }
        break;
      case LogoutReturnPolicy::Reaction::showNothing:
      case LogoutReturnPolicy::Reaction::none:
        break;
    }
  });
}

void SessionAdoption::sessionChanged(SessionState state) {
  AccountEnvironment& d = environment_;
  AccountState& account = d.account();
  AppOwners& owners = d.owners();
  // What the steps below publish on their own (closing the recording panel
  // does) would show the page a half torn-down application: the shell is
  // projected only once the change is complete. An outer holder keeps its
  // hold.
  bool& suppress = d.windows().suppressShellProjection;
  const bool held = std::exchange(suppress, true);
  switch (state) {
    case SessionState::active: {
      const std::shared_ptr<APIClient> api = account.api;
      // The pilot can switch on or off within a fixed-workspace session. Comparing with the
      // remembered value opens or closes the guide on a change only, not at each repeated active
      // report.
      if (!d.launch().fixtureMode && !personalDiscovery(d.launch()) && api &&
          api->native().pilotActive() != account.fixedPilotActive) {
        account.fixedPilotActive = api->native().pilotActive();
        if (account.fixedPilotActive)
          owner_.presentMeetingGuide(api);
        else
          owner_.closeMeetingGuide();
      }
      ActivityState& activity = d.activity();
      // Serial and lifetime identity together name the session the activity data belongs to; they
      // are set before the observation is updated below.
      if (api) {
        activity.activitySessionClient = api->serial();
        activity.activitySessionLifetime = api->native().lifetimeIdentity();
      } else {
        activity.activitySessionClient.reset();
        activity.activitySessionLifetime.reset();
      }
      owners.activity->updateMeetingActivityObservation();
      owners.folders->synchronizeFolderNavigation();
      d.cleanExpiredAudio();
      owner_.loadAccountProfile();
      owners.calendar->loadCalendar();
      if (!d.launch().fixtureMode)
        account.sessionStatus = "ログイン済み";
      else if (account.credentialStorage == "memory")
        account.sessionStatus = "架空セッションで接続中\n資格情報はこの起動中のみ";
      else
        account.sessionStatus = "架空セッションで接続中（Keychain）";
      break;
    }
    // Only the status text changes during a renewal; what the session has loaded stays in place.
    case SessionState::refreshing:
      account.sessionStatus = "ログイン状態を更新中…";
      break;
    case SessionState::signedOut:
    case SessionState::reloginRequired:
    case SessionState::storageFailure: {
      // The texts are written after the teardown, so none of its steps can replace them.
      teardown(state);
      const char* text = state == SessionState::storageFailure
                             ? "資格情報の保存・削除に失敗しました。接続は停止しています。"
                         : state == SessionState::reloginRequired
                             ? "再ログインが必要です。未保存の内容は消去しました。"
                             : "ログアウトしました";
      account.sessionStatus = text;
      d.note().status = text;
      break;
    }
  }
  d.publishShell(false);
  suppress = held;
  d.publishShell(false);
}

// Clears what the ended session showed or kept, for all three ending states. The account keeps its
// client and user ID here; in personal discovery the workspace is emptied, otherwise it stays.
void SessionAdoption::teardown(SessionState state) {
  AccountEnvironment& d = environment_;
  AppOwners& owners = d.owners();
  AccountState& account = d.account();
  owner_.closeMeetingGuide();
  owner_.closeOperatorWindow();
  owners.notes->retireNoteTitleDrafts();
  owners.settings->closeTranscriptPreferences();
  owners.notes->retireNoteRecovery(false);
  owners.notes->retireConnectionTracker();
  owners.activity->retireMeetingActivityOwner();
  d.activity().activitySessionClient.reset();
  d.activity().activitySessionLifetime.reset();
  owners.home->invalidateFolders();
  owners.recipes->invalidateRecipes();
  d.setShellScreen(ShellScreen::list);
  d.note().kind = NoteKind::enhanced;
  // The flag is true for a sign-out or a needed new login, and false for a storage failure.
  owners.recipes->invalidateTemplateEditing(state != SessionState::storageFailure);
  if (personalDiscovery(d.launch())) d.setWorkspace("");
  owners.settings->resetSettings();
  d.suspendAudioCleanup();
  account.accountProjection.clear();
  account.accountClientSerial.reset();
  d.resetSearch();
  owners.calendar->sessionEnded();
  owners.home->closeChat(true);
  owners.chat->forgetResumes();
  d.advanceRequestGeneration();
  if (d.windows().editor) d.windows().editor->revoke(EditorRevokeReason::signedOut);
  owners.recording->closeAudio();
  owners.folders->closeFolderNavigationPopup();
  owners.home->closeChat(false);
  d.closeAuxiliaryPresentationOnly();
  d.note().open.reset();
  owners.activity->closeMetadataSheet();
  owners.home->clearMeetingList(std::nullopt, false);
  setSharingEnabled(false);
  NoteState& note = d.note();
  note.title = "ノート";
  note.metadataButtonTitle = "日時・参加者";
  // The input fields may not exist yet; those that do are emptied, so no text of the ended session
  // stays visible.
  if (note.meetingInput) note.meetingInput->setText("");
  if (note.titleInput) note.titleInput->setText("");
}

// A new user or workspace clears the lists, folders, template editing and calendar identity, and a
// new workspace also the settings and search. Both return early; a client change goes on to the
// wider reset below.
void SessionAdoption::contextChanged(AccountFlows::SessionContextField field) {
  AccountEnvironment& d = environment_;
  AppOwners& owners = d.owners();
  using Field = AccountFlows::SessionContextField;
  if (field == Field::userID || field == Field::workspace) {
    owners.activity->retireMeetingActivityOwner();
    owners.home->clearMeetingList(std::nullopt, false);
    owners.home->invalidateFolders();
    owners.recipes->invalidateTemplateEditing(false);
    owners.calendar->identityChanged();
    if (field == Field::workspace) {
      owners.settings->resetSettings();
      d.resetSearch();
      d.closeSearch();
    }
    return;
  }
  owner_.closeMeetingGuide();
  owners.home->closeNoteRewriteReview();
  if (d.windows().editor) d.windows().editor->stopImageWork();
  owners.activity->retireMeetingActivityOwner();
  owners.home->clearMeetingList(std::nullopt, false);
  owners.home->invalidateFolders();
  owners.recipes->invalidateRecipes();
  owners.recipes->invalidateTemplateEditing(false);
  owners.settings->resetSettings();
  // Unlike the teardown, which suspends the retained-audio sweep, a change of client starts it
  // over.
  d.restartAudioCleanup();
  // The projection and the client serial are cleared together, so the former client's profile is
  // not taken for the new one's.
  d.account().accountProjection.clear();
  d.account().accountClientSerial.reset();
  d.resetSearch();
  d.closeSearch();
  owners.calendar->sessionEnded();
  owners.home->closeChat(true);
  owners.home->invalidateSelection();
  owners.chat->forgetResumes();
}

void SessionAdoption::setSharingEnabled(bool enabled) {
  AccountEnvironment& d = environment_;
  // Turning sharing off while a meeting's sharing panel is open closes the panel first; with none
  // open, or when turning sharing on, only the flag changes.
  if (!enabled && d.sharingMeetingID()) {
    d.owners().folders->closeFolderNavigationPopup();
    d.owners().home->closeChat(false);
    d.closeAuxiliaryPresentationOnly();
  }
  d.note().sharingEnabled = enabled;
}

}  // namespace norvale
