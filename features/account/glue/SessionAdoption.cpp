/*
 * Moves the application into, between and out of signed-in sessions by changing AccountState and
 * calling the environment and the owner. A restore at launch parks its client in restoringClient
 * while it waits, and loginGeneration tells it afterwards whether a newer attempt has taken over.
 * Adoption makes a client the account's api, installs a state handler on it and runs its present
 * state through sessionChanged. The handler later sends each new state the same way, then asks the
 * logout policy whether the login has to come back. sessionChanged loads data for an active
 * session and tears everything down for an ended one.
 */
#include "features/account/glue/SessionAdoption.h"

#include <utility>

#include "base/async/Cancellation.h"
#include "base/crypto/UUID.h"
#include "features/account/flows/AccountSessionIdentity.h"
#include "features/account/glue/AccountEnvironment.h"
#include "features/account/glue/AccountOwner.h"
#include "features/account/glue/AccountOwnerHelpers.h"
#include "features/account/rules/StoredProductionAccount.h"
#include "features/launch/rules/NativeStartupCoordinator.h"
#include "features/session/client/APIClient.h"
#include "features/session/rules/SessionFailure.h"
#include "platform/net/HTTPTransport.h"
#include "platform/preferences/UserDefaults.h"
#include "platform/secrets/GenericPasswordStore.h"

namespace norvale {
namespace {

using accountowner::kConfigurationMissing;
constexpr char kConfigurationNeeded[] = "接続設定が必要です";
constexpr char kRestoreFailed[] =
    "ログイン状態を復元できませんでした。もう一度ログインしてください。";

using accountowner::personalDiscovery;

// Moving the pointer out empties restoringClient before close() runs, so code reached from close()
// no longer finds the client there. Does nothing when no restore is parked.
void closeAndClearRestoring(AccountState& account) {
  if (std::shared_ptr<APIClient> restoring = std::move(account.restoringClient)) restoring->close();
}

}  // namespace

SessionAdoption::SessionAdoption(AccountEnvironment& environment, AccountOwner& owner)
    : environment_(environment), owner_(owner) {}

// Needs a set productionOrigin, which restoreProductionLogin checks before it calls. Throws
// SessionFailure(storage) when the environment has no keychain, so no client is built that could
// not keep its secrets. Images get a transport separate from the one for the session.
std::shared_ptr<APIClient> SessionAdoption::makeProductionClient(const std::string& userID) {
  AccountEnvironment& d = environment_;
  APIClient::Parameters parameters;
  parameters.url = *d.productionOrigin();
  parameters.userID = userID;
  parameters.storage = "keychain";
  parameters.production = true;
  APIClient::Services clientServices;
  clientServices.session = d.makeTransport();
  clientServices.imageSession = d.makeTransport();
  clientServices.keychain = d.keychain();
  if (!clientServices.keychain) throw SessionFailure(SessionFailure::Kind::storage);
  return std::make_shared<APIClient>(std::move(parameters), std::move(clientServices),
                                     d.executor());
}

Task<void> SessionAdoption::restoreProductionLogin() {
  AccountEnvironment& d = environment_;
  // With personal discovery the workspace is not looked at, so an empty one passes; otherwise it
  // must already parse as a UUID.
  if (!d.productionOrigin() || !d.launchConfiguration() ||
      (!personalDiscovery(d.launchConfiguration()) &&
       !crypto::UUID::parse(d.account().workspace))) {
    d.setNoteStatus(kConfigurationMissing);
    d.account().sessionStatus = kConfigurationNeeded;
    co_return;
  }
  // A restore belongs to the restoring phase of the launch only. Called in another phase, it ends
  // without touching the status or the generation.
  NativeStartupCoordinator* startup = d.startup();
  if (startup == nullptr || startup->phase() != NativeStartupCoordinator::Phase::restoring ||
      d.terminating()) {
    co_return;
  }
  const std::optional<std::string> stored =
      StoredProductionAccount::read(d.userDefaults(), d.productionOrigin());
  if (!stored) co_return;

  // Makes an earlier restore that is still waiting stale. If the counter stood at 4, this restore
  // holds 5; should something raise it to 6 during the wait, the comparison below fails and this
  // one gives up too.
  const std::int64_t generation = ++d.account().loginGeneration;
  const WeakPtr<AccountOwner> weak = owner_.weakPtr();
  std::shared_ptr<APIClient> client;
  try {
    client = makeProductionClient(*stored);
  } catch (const std::exception&) {
    if (!d.terminating() && d.account().loginGeneration == generation) {
      closeAndClearRestoring(d.account());
      d.setNoteStatus(kRestoreFailed);
    }
    co_return;
  }
  // Closes the client of an earlier restore before its slot is reused, so that it is not dropped
  // while still open.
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
  const CancellationToken cancellation = co_await currentCancellation();
  // The owner, and this object with it, may have gone during the wait. From here on the code
  // reaches the environment through the weak pointer and no longer through `d` or the members.
  AccountOwner* owner = weak.get();
  if (owner == nullptr) {
    client->close();
    co_return;
  }
  AccountEnvironment& self = owner->environment();
  AccountState& account = self.account();
  const bool current = !self.terminating() && account.loginGeneration == generation;
  // A failure is shown only if this restore is still the current one and was not cancelled;
  // otherwise it closes its own client and says nothing.
  if (failed) {
    if (current && !cancellation.isCancelled()) {
      closeAndClearRestoring(account);
      self.setNoteStatus(kRestoreFailed);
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
  // On success the client stays open in restoringClient and only the user id is set; making it the
  // account's api is left to adoptAuthenticatedClient. A plain false means there was no login to
  // restore, so the client is closed without an error text.
  if (restored) {
    self.setUserID(*stored);
  } else {
    account.restoringClient.reset();
    client->close();
  }
}

// Returns false before anything is changed when the client is null or unusable, or when the
// workspace is not a UUID. Past those checks the adoption runs to its end and returns true.
bool SessionAdoption::adoptAuthenticatedClient(std::shared_ptr<APIClient> client, std::string actor,
                                               std::string workspace) {
  AccountEnvironment& d = environment_;
  // A client renewing its tokens is a session: its requests wait for the
  // renewal, and the session handler follows where the renewal ends.
  if (!client || !isUsable(client->state())) return false;
  if (!crypto::UUID::parse(workspace)) return false;
  AccountState& account = d.account();
  account.logoutReturn.cancel();
  // Adopting the account's present client again must not close it. A client that is replaced loses
  // its handler before close(), so the states it reports while closing do not reach the account.
  if (account.api && !isAccountClient(account, client)) {
    std::shared_ptr<APIClient> previous = account.api;
    previous->native().setOnState({});
    previous->close();
  }
  d.setUserID(std::move(actor));
  d.setWorkspace(std::move(workspace));
  d.setAPI(client);
  account.fixedPilotActive = client->native().pilotActive();
  installSessionHandler(client);
  // Runs the present state through the same steps as a later change, without waiting for one.
  // fixedPilotActive is set above first, so the active branch sees no change in the flag and
  // leaves opening the guide to the call below.
  sessionChanged(client->state());
  owner_.dismissLoginPanel();
  d.setNoteStatus("");
  if (!d.fixtureMode() &&
      (personalDiscovery(d.launchConfiguration()) || client->native().pilotActive()))
    owner_.presentMeetingGuide(client);
  d.refreshHomeList();
  return true;
}

void SessionAdoption::observeSession() {
  if (std::shared_ptr<APIClient> client = environment_.account().api) installSessionHandler(client);
}

// The client is captured weakly because the handler is kept on the client's side, and a strong
// pointer would form a cycle that keeps it alive. The identity check drops states from a client
// that is no longer the account's.
void SessionAdoption::installSessionHandler(const std::shared_ptr<APIClient>& client) {
  const WeakPtr<AccountOwner> weak = owner_.weakPtr();
  const std::weak_ptr<APIClient> weakClient = client;
  client->native().setOnState([weak, weakClient](SessionState state) {
    AccountOwner* owner = weak.get();
    const std::shared_ptr<APIClient> self = weakClient.lock();
    if (owner == nullptr || !isAccountClient(owner->environment().account(), self)) return;
    owner->adoption().sessionChanged(state);
    AccountEnvironment& d = owner->environment();
    // Asked only after sessionChanged, so the login opens over an application whose teardown is
    // complete.
    switch (d.account().logoutReturn.sessionStateChanged(state)) {
      case LogoutReturnPolicy::Reaction::showWelcome:
        if (!d.fixtureMode()) {
          // Without the stored account, the next restoreProductionLogin finds nothing to read and
          // returns before it builds a client.
          StoredProductionAccount::remove(d.userDefaults(), d.productionOrigin());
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
  // What the steps below publish on their own (closing the recording panel
  // does) would show the page a half torn-down application: the shell is
  // projected only once the change is complete. An outer holder keeps its
  // hold.
  const bool held = d.holdShellProjection(true);
  switch (state) {
    case SessionState::active: {
      const std::shared_ptr<APIClient> api = account.api;
      // Outside personal discovery the guide follows the pilot flag. fixedPilotActive keeps the
      // last value seen, so becoming active again with the same flag, for example after a token
      // renewal, changes nothing; false to true opens the guide and true to false closes it.
      if (!d.fixtureMode() && !personalDiscovery(d.launchConfiguration()) && api &&
          api->native().pilotActive() != account.fixedPilotActive) {
        account.fixedPilotActive = api->native().pilotActive();
        if (account.fixedPilotActive)
          owner_.presentMeetingGuide(api);
        else
          owner_.closeMeetingGuide();
      }
      d.setActivitySession(api);
      d.updateMeetingActivityObservation();
      d.synchronizeFolderNavigation();
      d.cleanExpiredAudio();
      owner_.loadAccountProfile();
      d.loadCalendar();
      if (!d.fixtureMode())
        account.sessionStatus = "ログイン済み";
      else if (account.credentialStorage == "memory")
        account.sessionStatus = "架空セッションで接続中\n資格情報はこの起動中のみ";
      else
        account.sessionStatus = "架空セッションで接続中（Keychain）";
      break;
    }
    // A renewal is not an end of the session: the loaded data stays and only the status text
    // changes.
    case SessionState::refreshing:
      account.sessionStatus = "ログイン状態を更新中…";
      break;
    case SessionState::signedOut:
    case SessionState::reloginRequired:
    case SessionState::storageFailure: {
      teardown(state);
      const char* text = state == SessionState::storageFailure
                             ? "資格情報の保存・削除に失敗しました。接続は停止しています。"
                         : state == SessionState::reloginRequired
                             ? "再ログインが必要です。未保存の内容は消去しました。"
                             : "ログアウトしました";
      account.sessionStatus = text;
      d.setNoteStatus(text);
      break;
    }
  }
  d.publishShell(false);
  // Puts back the value found on entry instead of simply releasing the hold. Inside an outer hold
  // `held` is true and the projection stays held; otherwise it is false and the publish after it
  // can show the finished change.
  d.holdShellProjection(held);
  d.publishShell(false);
}

// Clears what the ended session left in the panels, caches and lists. It leaves account.api alone:
// on a sign-out, SignOutFlow::logout drops the client once the local secret is removed.
void SessionAdoption::teardown(SessionState state) {
  AccountEnvironment& d = environment_;
  AccountState& account = d.account();
  owner_.closeMeetingGuide();
  owner_.closeOperatorWindow();
  d.retireNoteTitleDrafts();
  d.closeTranscriptPreferences();
  d.retireNoteRecovery(false);
  d.retireConnectionTracker();
  d.retireMeetingActivityOwner();
  d.setActivitySession(nullptr);
  d.invalidateHomeFolders();
  d.invalidateRecipes();
  d.setShellScreen(ShellScreen::list);
  d.resetNoteKind();
  // True for signedOut and reloginRequired, false for storageFailure alone.
  d.invalidateTemplateEditing(state != SessionState::storageFailure);
  if (personalDiscovery(d.launchConfiguration())) d.setWorkspace("");
  d.resetSettings();
  d.closeAudioSweeper(true);
  account.accountProjection.clear();
  // With no serial recorded, no client counts as loaded, so the next active session can load its
  // profile. signOut stores the leaving client's serial for the opposite effect.
  account.accountClientSerial.reset();
  d.resetSearch();
  d.calendarSessionEnded();
  d.closeHomeChat(true);
  d.forgetChatResumes();
  d.advanceRequestGeneration();
  d.revokeEditorForSignOut();
  d.closeRecordingAudio();
  d.closeFolderNavigationPopup();
  d.closeHomeChat(false);
  d.closeAuxiliaryPresentationOnly();
  d.forgetOpenNote();
  d.closeMetadataSheet();
  d.clearMeetingList(false);
  setSharingEnabled(false);
  d.resetNoteHeader();
}

// A new user or workspace resets only what depends on that identity and returns early. Any other
// field takes the wider reset below, which also ends the guide, the editor's image work, the home
// chat and the loaded account profile.
void SessionAdoption::contextChanged(AccountFlows::SessionContextField field) {
  AccountEnvironment& d = environment_;
  using Field = AccountFlows::SessionContextField;
  if (field == Field::userID || field == Field::workspace) {
    d.retireMeetingActivityOwner();
    d.clearMeetingList(false);
    d.invalidateHomeFolders();
    d.invalidateTemplateEditing(false);
    d.calendarIdentityChanged();
    // Settings and search survive a change of the user id alone.
    if (field == Field::workspace) {
      d.resetSettings();
      d.resetSearch();
      d.closeSearch();
    }
    return;
  }
  owner_.closeMeetingGuide();
  d.closeNoteRewriteReview();
  d.stopEditorImageWork();
  d.retireMeetingActivityOwner();
  d.clearMeetingList(false);
  d.invalidateHomeFolders();
  d.invalidateRecipes();
  d.invalidateTemplateEditing(false);
  d.resetSettings();
  d.closeAudioSweeper(false);
  d.account().accountProjection.clear();
  d.account().accountClientSerial.reset();
  d.resetSearch();
  d.closeSearch();
  d.calendarSessionEnded();
  d.closeHomeChat(true);
  d.invalidateHomeSelection();
  d.forgetChatResumes();
}

void SessionAdoption::setSharingEnabled(bool enabled) {
  AccountEnvironment& d = environment_;
  // An open sharing panel is closed before the feature goes off, so it does not outlast it.
  // Turning sharing on opens nothing.
  if (!enabled && d.sharingPanelOpen()) {
    d.closeFolderNavigationPopup();
    d.closeHomeChat(false);
    d.closeAuxiliaryPresentationOnly();
  }
  d.setNoteSharingEnabled(enabled);
}

}  // namespace norvale
