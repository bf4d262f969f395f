/*
 * Signs the user out, either from the adopted session or from a login still held in
 * workspaceClient. signOut first passes a row of checks that may stop it, put it off or ask the
 * user, and only then clears the screens and starts the request. Unsaved titles take a detour
 * through flushTitles, which calls signOut again from the top. Both request coroutines hold the
 * client weakly and compare the logout revision when the reply arrives, so a late reply does not
 * overwrite the status of a newer sign-out. The login itself is brought back by the client's state
 * handler and not by these coroutines.
 */
#include "features/account/glue/SignOutFlow.h"

#include <nlohmann/json.hpp>

#include "features/account/access/AccessRequestCoordinator.h"
#include "features/account/access/InvitationCoordinator.h"
#include "features/account/flows/AccountSessionIdentity.h"
#include "features/account/glue/AccountEnvironment.h"
#include "features/account/glue/AccountOwner.h"
#include "features/account/glue/AccountOwnerHelpers.h"
#include "features/account/glue/WorkspaceResolutionStage.h"
#include "features/account/rules/StoredProductionAccount.h"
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
    : environment_(environment), owner_(owner), scope_(environment.executor()) {}

SignOutFlow::~SignOutFlow() = default;

void SignOutFlow::signOut() {
  AccountEnvironment& d = environment_;
  AccountState& account = d.account();
  const bool foldersPresent = d.foldersPresent();
  if (d.folderEntryPending()) {
    if (foldersPresent) d.foldersDepartureBlocked();
    return;
  }
  // A folder change whose outcome stayed unknown may be given up here, once
  // the user says so; anything else holding the folders screen is said.
  if (foldersPresent && !d.foldersCanLeave() && !d.abandonPendingFolderChange()) {
    d.foldersDepartureBlocked();
    return;
  }
  const WeakPtr<AccountOwner> weak = owner_.weakPtr();
  // A deferred sign-out starts again from the top, so every check is made afresh. The owner is
  // held weakly because it may have gone by then.
  if (d.deferTemplateNavigation([weak] {
        if (AccountOwner* owner = weak.get()) owner->signOut();
      }))
    return;
  if (account.workspaceClient) {
    logoutPendingWorkspace();
    return;
  }
  if (d.noteTitleSignOutPending() || account.logoutReturn.isInFlight()) return;
  // Whether the session can sign out is asked before the discard check, so
  // a sign-out that will refuse leaves the note and the panels alone.
  const std::shared_ptr<APIClient> api = account.api;
  if (!api) return;
  const SessionState state = api->state();
  // A storage failure is let through so that a sign-out whose secret could not be deleted can be
  // tried again. A session that has already ended stops here.
  if (!isUsable(state) && state != SessionState::storageFailure) return;
  if (!d.confirmNoteDiscard()) return;
  // With 2 titles still saving, the sign-out stops here and flushTitles calls it again after the
  // wait; it gets past this point once the count is 0. The flag turns away further sign-out
  // requests in the meantime.
  if (d.pendingTitleAutosaves() > 0) {
    d.setNoteTitleSignOutPending(true);
    scope_.spawn(flushTitles(api));
    return;
  }

  owner_.closeMeetingGuide();
  d.retireNoteTitleDrafts();
  d.closeTranscriptPreferences();
  d.invalidateTemplateEditing(true);
  d.clearMeetingList(true);
  d.resetSettings();
  d.closeAudioSweeper(true);
  account.accountProjection.clear();
  // The signed-out client counts as loaded, so no profile load starts for it.
  account.accountClientSerial = api->serial();
  d.calendarSessionEnded();
  d.publishShell(false);
  owner_.cancelLogin();
  // The revision goes along with the request, so the reply can tell whether another sign-out has
  // begun since. No revision means the policy did not start one, and no request is sent.
  const std::optional<std::int64_t> revision = account.logoutReturn.begin();
  if (!revision) return;
  scope_.spawn(logout(api, *revision));
}

Task<void> SignOutFlow::flushTitles(std::weak_ptr<APIClient> weakClient) {
  const WeakPtr<AccountOwner> weak = owner_.weakPtr();
  const bool stillPending = co_await environment_.flushTitleAutosaves();
  AccountOwner* owner = weak.get();
  if (owner == nullptr) co_return;
  AccountEnvironment& d = owner->environment();
  // Has to be cleared before signOut() below, which returns at once while the flag is set, and
  // before the early exits, which would otherwise block later sign-outs.
  d.setNoteTitleSignOutPending(false);
  const std::shared_ptr<APIClient> client = weakClient.lock();
  if (!isAccountClient(d.account(), client)) co_return;
  if (stillPending) {
    d.advanceShellContextEpoch();
    d.publishShell(false);
    const AlertChoice choice =
        d.alerts().run({"保存できていないタイトルがあります",
                        "このまま進むと、保存できていないタイトルの変更が失われます。",
                        "編集に戻る", "破棄してログアウト"});
    // The owner may have gone while the alert was up, so it is checked again before `d` is used.
    if (weak.get() == nullptr) co_return;
    d.advanceShellContextEpoch();
    d.publishShell(false);
    if (choice == AlertChoice::first) co_return;
    d.retireNoteTitleDrafts();
  }
  owner->signOut();
}

Task<void> SignOutFlow::logout(std::weak_ptr<APIClient> weakClient, std::int64_t revision) {
  const WeakPtr<AccountOwner> weak = owner_.weakPtr();
  LogoutResult result;
  {
    // This strong pointer keeps the client alive during the request only. After the block, the
    // second lock fails if nothing else has kept the client.
    const std::shared_ptr<APIClient> client = weakClient.lock();
    if (!client) co_return;
    result = co_await client->native().logout();
  }
  AccountOwner* owner = weak.get();
  const std::shared_ptr<APIClient> client = weakClient.lock();
  if (owner == nullptr || !client) co_return;
  AccountEnvironment& d = owner->environment();
  AccountState& account = d.account();
  if (d.terminating() || !isAccountClient(account, client)) co_return;
  // If revision 3 is answered when the policy already stands at 4, the reply still completes its
  // own revision but leaves the status text alone.
  const bool current = account.logoutReturn.revision() == revision;
  account.logoutReturn.complete(revision);
  // Only the local secret decides here; an unconfirmed end on the server changes the text but not
  // the outcome. If the secret remains, the client stays in place for another try. Clearing the
  // api before closing makes the session handler ignore what the client reports as it closes.
  if (result.localSecretRemoved) {
    d.setAPI(nullptr);
    closeClient(client);
  }
  if (current) {
    const char* text = !result.localSecretRemoved ? kCouldNotDelete
                       : result.remoteConfirmed
                           ? "ログアウトしました"
                           : "この端末からログアウトしました。サーバーへの終了通知は未確認です。";
    account.sessionStatus = text;
    d.setNoteStatus(text);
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
  // Makes login work that holds the old number stale. The handler and stageLogout carry the new
  // one, so a login begun later shuts them out in turn.
  const std::int64_t generation = ++account.loginGeneration;
  stage.closeResolution();
  const std::optional<std::int64_t> revision = account.logoutReturn.begin();
  if (!revision) return;
  const std::shared_ptr<APIClient> client = account.workspaceClient;
  const WeakPtr<AccountOwner> weak = owner_.weakPtr();
  const std::weak_ptr<APIClient> weakClient = client;
  client->native().setOnState([weak, weakClient, generation](SessionState state) {
    AccountOwner* owner = weak.get();
    const std::shared_ptr<APIClient> self = weakClient.lock();
    if (owner == nullptr || !self) return;
    AccountEnvironment& d = owner->environment();
    AccountState& account = d.account();
    if (d.terminating() || account.workspaceClient != self ||
        account.loginGeneration != generation || !account.logoutReturn.welcomePending())
      return;
    if (account.logoutReturn.sessionStateChanged(state) !=
        LogoutReturnPolicy::Reaction::showWelcome)
      return;
    if (d.fixtureMode()) return;
    StoredProductionAccount::remove(d.userDefaults(), d.productionOrigin());
    // Removing the handler keeps later states from opening the login a second time. The local
    // `self` holds the client past the reset below, and the pending state is cleared before
    // showLogin so the new login starts without it.
    self->native().setOnState({});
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
  // The state handler may already have released workspaceClient during the request, so the client
  // can be gone here with nothing left to close.
  const std::shared_ptr<APIClient> client = weakClient.lock();
  if (owner == nullptr || !client) co_return;
  AccountEnvironment& d = owner->environment();
  AccountState& account = d.account();
  if (d.terminating()) co_return;
  const bool revisionCurrent = account.logoutReturn.revision() == revision;
  account.logoutReturn.complete(revision);
  // Both numbers must match: a newer sign-out changes the revision, a newer login the generation.
  const bool current = revisionCurrent && account.loginGeneration == generation;
  if (result.localSecretRemoved) {
    closeClient(client);
    if (current) {
      d.setNoteStatus("この端末からログアウトしました。");
      d.publishShell(false);
    }
    co_return;
  }
  if (!current) co_return;
  if (account.workspaceClient == client) {
    // logoutPendingWorkspace returns at once while this flag is set, so it is cleared to let the
    // user try again.
    account.workspaceLogoutPending = false;
    if (owner->stage().accessFlow())
      owner->stage().accessFlow()->presentWorkspace(
          "ログイン情報を削除できませんでした。アカウントの変更をもう一度お試しください。", false);
  }
  d.setNoteStatus(kCouldNotDelete);
  d.publishShell(false);
}

}  // namespace norvale
