/*
 * Signs the account out by one of two paths: the client in account.workspaceClient goes first,
 * otherwise account.api. signOut() works through its refusals and questions, then clears notes,
 * home, settings and calendar and spawns logout(); pending title autosaves send it through
 * flushTitles(), which calls signOut() again from the top. logoutPendingWorkspace() and
 * stageLogout() do the same work for the workspace client. Both paths take a revision from
 * account.logoutReturn before the request and complete it afterwards, which tells a late answer
 * from a current one. The coroutines hold weak pointers and check them again after each wait.
 */
#include "app/owners/account/SignOutFlow.h"

#include <nlohmann/json.hpp>

#include "app/owners/account/AccountEnvironment.h"
#include "app/owners/account/AccountOwner.h"
#include "app/owners/account/AccountOwnerHelpers.h"
#include "app/owners/account/WorkspaceResolutionStage.h"
#include "features/account/access/AccessRequestCoordinator.h"
#include "features/account/access/InvitationCoordinator.h"
#include "features/account/flows/AccountSessionIdentity.h"
#include "features/account/rules/StoredProductionAccount.h"
#include "features/recording/spool/owned/AudioSpoolFactory.h"
#include "features/session/client/APIClient.h"
#include "features/session/rules/LogoutResult.h"
#include "features/session/rules/SessionState.h"
#include "platform/preferences/UserDefaults.h"
#include "platform/ui/AlertPresenter.h"

namespace norvale {
namespace {

constexpr char kCouldNotDelete[] =
    "ログイン情報を削除できませんでした。ログアウトをやり直してください。";

using accountowner::closeClient;

}  // namespace

SignOutFlow::SignOutFlow(AccountEnvironment& environment, AccountOwner& owner)
    : environment_(environment), owner_(owner), scope_(environment.services().main) {}

SignOutFlow::~SignOutFlow() = default;

void SignOutFlow::signOut() {
  AccountEnvironment& d = environment_;
  AppOwners& owners = d.owners();
  AccountState& account = d.account();
  const bool foldersPresent = owners.folders->foldersPresent();
  // A pending folder entry stops the sign-out outright; the folders screen is told only if it is
  // there to say so.
  if (d.folders().folderEntryPending) {
    if (foldersPresent) owners.folders->foldersDepartureBlocked();
    return;
  }
  // A folder change whose outcome stayed unknown may be given up here, once
  // the user says so; anything else holding the folders screen is said.
  if (foldersPresent && !owners.folders->foldersCanLeave() &&
      !owners.folders->abandonPendingFolderChange()) {
    owners.folders->foldersDepartureBlocked();
    return;
  }
  const WeakPtr<AccountOwner> weak = owner_.weakPtr();
  // When template editing defers the departure, its callback runs the whole sign-out again, so the
  // folder checks above are repeated at that time.
  if (owners.recipes->deferTemplateNavigation([weak] {
        if (AccountOwner* owner = weak.get()) owner->signOut();
      }))
    return;
  if (account.workspaceClient) {
    logoutPendingWorkspace();
    return;
  }
  // A second request while titles are being flushed or a logout is in flight does nothing, so
  // neither is started twice.
  if (d.note().noteTitleSignOutPending || account.logoutReturn.isInFlight()) return;
  // Whether the session can sign out is asked before the discard check, so
  // a sign-out that will refuse leaves the note and the panels alone.
  const std::shared_ptr<APIClient> api = account.api;
  if (!api) return;
  const SessionState state = api->state();
  // A session in storageFailure may sign out although it is not usable; the other unusable states
  // stop here.
  if (!isUsable(state) && state != SessionState::storageFailure) return;
  if (!owners.notes->confirmDiscard(false)) return;
  if (owners.notes->pendingTitleAutosaves() > 0) {
    // Stays set until flushTitles() resumes, and the guard above turns further requests away until
    // then.
    d.note().noteTitleSignOutPending = true;
    scope_.spawn(flushTitles(api));
    return;
  }

  // The user's questions are over. The steps from here discard state, and logout() does not bring
  // it back if the secret cannot be removed.
  owner_.closeMeetingGuide();
  owners.notes->retireNoteTitleDrafts();
  owners.settings->closeTranscriptPreferences();
  owners.recipes->invalidateTemplateEditing(true);
  owners.home->clearMeetingList(std::nullopt, true);
  owners.settings->resetSettings();
  d.suspendAudioCleanup();
  account.accountProjection.clear();
  // The signed-out client counts as loaded, so no profile load starts for it.
  account.accountClientSerial = api->serial();
  owners.calendar->sessionEnded();
  d.publishShell(false);
  owner_.cancelLogin();
  const std::optional<std::int64_t> revision = account.logoutReturn.begin();
  if (!revision) return;
  scope_.spawn(logout(api, *revision));
}

Task<void> SignOutFlow::flushTitles(std::weak_ptr<APIClient> weakClient) {
  const WeakPtr<AccountOwner> weak = owner_.weakPtr();
  const bool stillPending = co_await environment_.owners().notes->flushTitleAutosaves();
  AccountOwner* owner = weak.get();
  if (owner == nullptr) co_return;
  AccountEnvironment& d = owner->environment();
  // Cleared before the returns below, and before the final signOut(), which would otherwise refuse
  // because of this very flag.
  d.note().noteTitleSignOutPending = false;
  const std::shared_ptr<APIClient> client = weakClient.lock();
  // Another client may have taken over during the flush; a sign-out asked of the old one must not
  // end the new one.
  if (!isAccountClient(d.account(), client)) co_return;
  if (stillPending) {
    // The epoch moves on before and after the alert, so work that captured an earlier epoch no
    // longer matches it.
    d.advanceShellContextEpoch();
    d.publishShell(false);
    const AlertChoice choice =
        d.services().alerts.run({"保存できていないタイトルがあります",
                                 "このまま進むと、保存できていないタイトルの変更が失われます。",
                                 "編集に戻る", "破棄してログアウト"});
    // The owner may have gone while the alert was up, so it is checked again before d is touched.
    if (weak.get() == nullptr) co_return;
    d.advanceShellContextEpoch();
    d.publishShell(false);
    if (choice == AlertChoice::first) co_return;
    // The drafts go before signOut() runs again, because it counts the pending autosaves afresh.
    d.owners().notes->retireNoteTitleDrafts();
  }
  owner->signOut();
}

Task<void> SignOutFlow::logout(std::weak_ptr<APIClient> weakClient, std::int64_t revision) {
  const WeakPtr<AccountOwner> weak = owner_.weakPtr();
  LogoutResult result;
  {
    // The strong reference lasts for the request only; after this block the client may go away,
    // which is why it is locked again below.
    const std::shared_ptr<APIClient> client = weakClient.lock();
    if (!client) co_return;
    result = co_await client->native().logout();
  }
  AccountOwner* owner = weak.get();
  const std::shared_ptr<APIClient> client = weakClient.lock();
  if (owner == nullptr || !client) co_return;
  AccountEnvironment& d = owner->environment();
  AccountState& account = d.account();
  if (d.launch().terminating || !isAccountClient(account, client)) co_return;
  const bool current = account.logoutReturn.revision() == revision;
  account.logoutReturn.complete(revision);
  // The client is given up only once its local secret is gone. This holds for an outdated revision
  // too; just the status texts depend on current.
  if (result.localSecretRemoved) {
    d.setAPI(nullptr);
    closeClient(client);
  }
  if (current) {
    // A secret left behind decides the text whatever the server said. With the secret removed and
    // remoteConfirmed false, the user reads that this device is signed out but the server's side
    // is unconfirmed.
    const char* text = !result.localSecretRemoved ? kCouldNotDelete
                       : result.remoteConfirmed
                           ? "ログアウトしました"
                           : "この端末からログアウトしました。サーバーへの終了通知は未確認です。";
    account.sessionStatus = text;
    d.note().status = text;
  }
  d.publishShell(false);
}

void SignOutFlow::logoutPendingWorkspace() {
  AccountEnvironment& d = environment_;
  AccountState& account = d.account();
  if (account.workspaceLogoutPending || account.logoutReturn.isInFlight() ||
      !account.workspaceClient)
    return;
  WorkspaceResolutionStage& stage = owner_.stage();
  if (stage.invitation()) stage.invitation()->discardPending();
  owner_.closeOperatorWindow();
  if (stage.accessFlow()) stage.accessFlow()->presentWorkspace("ログアウトしています…", true);
  account.workspaceLogoutPending = true;
  // Raising the counter from 4 to 5 makes 5 this sign-out's number; if it later reaches 6, the
  // state callback and stageLogout() both treat themselves as outdated.
  const std::int64_t generation = ++account.loginGeneration;
  stage.closeResolution();
  const std::optional<std::int64_t> revision = account.logoutReturn.begin();
  if (!revision) return;
  const std::shared_ptr<APIClient> client = account.workspaceClient;
  const WeakPtr<AccountOwner> weak = owner_.weakPtr();
  const std::weak_ptr<APIClient> weakClient = client;
  // Installed before the request is spawned, so a state change during it is heard. The client is
  // captured weakly, since a callback stored in the client would otherwise keep it alive.
  client->native().setOnState([weak, weakClient, generation](SessionState state) {
    AccountOwner* owner = weak.get();
    const std::shared_ptr<APIClient> self = weakClient.lock();
    if (owner == nullptr || !self) return;
    AccountEnvironment& d = owner->environment();
    AccountState& account = d.account();
    if (d.launch().terminating || account.workspaceClient != self ||
        account.loginGeneration != generation || !account.logoutReturn.welcomePending())
      return;
    if (account.logoutReturn.sessionStateChanged(state) !=
        LogoutReturnPolicy::Reaction::showWelcome)
      return;
    if (d.launch().fixtureMode) return;
    StoredProductionAccount::remove(*d.services().userDefaults, d.launch().productionOrigin);
    self->native().setOnState({});
    // self still holds the client, so this reset does not destroy it inside its own callback.
    account.workspaceClient.reset();
    account.workspaceLogoutPending = false;
    d.setWorkspace("");
    d.setUserID("");
    owner->dismissLoginPanel();
    owner->showLogin();
  });
  scope_.spawn(stageLogout(client, *revision, generation));
}

Task<void> SignOutFlow::stageLogout(std::weak_ptr<APIClient> weakClient, std::int64_t revision,
                                    std::int64_t generation) {
  const WeakPtr<AccountOwner> weak = owner_.weakPtr();
  LogoutResult result;
  {
    const std::shared_ptr<APIClient> client = weakClient.lock();
    if (!client) co_return;
    result = co_await client->native().logout();
  }
  AccountOwner* owner = weak.get();
  const std::shared_ptr<APIClient> client = weakClient.lock();
  if (owner == nullptr || !client) co_return;
  AccountEnvironment& d = owner->environment();
  AccountState& account = d.account();
  if (d.launch().terminating) co_return;
  const bool revisionCurrent = account.logoutReturn.revision() == revision;
  account.logoutReturn.complete(revision);
  // Both numbers must match: a newer logout changes the revision, a newer login step the
  // generation.
  const bool current = revisionCurrent && account.loginGeneration == generation;
  if (result.localSecretRemoved) {
    closeClient(client);
    if (current) {
      d.note().status = "この端末からログアウトしました。";
      d.publishShell(false);
    }
    // The return to the login screen is left to the state callback set in
    // logoutPendingWorkspace().
    co_return;
  }
  if (!current) co_return;
  if (account.workspaceClient == client) {
    // Lowering the flag lets logoutPendingWorkspace() run again for a retry; a different client in
    // its place is left alone.
    account.workspaceLogoutPending = false;
    if (owner->stage().accessFlow())
      owner->stage().accessFlow()->presentWorkspace(
          "ログイン情報を削除できませんでした。アカウントの変更をもう一度お試しください。", false);
  }
  d.note().status = kCouldNotDelete;
  d.publishShell(false);
}

void SignOutFlow::purgeHomeMemory(bool denied) {
  AccountEnvironment& d = environment_;
  HomeState& home = d.home();
  // A denial is kept together with the current home owner and without a key, while an ordinary
  // purge starts from a blank lifetime. The retained pages and chat go in both cases.
  if (denied) {
    home.homeLifetime.owner = d.owners().home->currentHomeOwner();
    home.homeLifetime.denied = true;
    home.homeLifetime.key.reset();
  } else {
    home.homeLifetime = HomeCacheLifetime{};
  }
  d.owners().home->discardRetainedHomeChat();
  home.retainedHomePages.reset();
  home.listHasLoaded = false;
  ChatState& chat = d.chat();
  chat.homeChatSidebar = false;
  chat.homeChatObscured = false;
  chat.homeChatLayoutEpoch.reset();
}

}  // namespace norvale
