/*
 * Builds the account's collaborators around one shared AccountState and routes calls to the one
 * that handles them. The environment lends that state back to the parts, so they and this owner
 * read and change the same object. Most methods only forward; the operator window is the
 * exception, as it is opened, checked for being current and closed here.
 */
#include "features/account/glue/AccountOwner.h"

#include "features/account/access/ProductionAPI.h"
#include "features/account/flows/AccountSessionIdentity.h"
#include "features/account/glue/AccountEnvironment.h"
#include "features/account/glue/AccountProfileLoader.h"
#include "features/account/glue/BrowserLogin.h"
#include "features/account/glue/InteractiveLogin.h"
#include "features/account/glue/MeetingGuideFlow.h"
#include "features/account/glue/PilotManagementWindow.h"
#include "features/account/glue/SessionAdoption.h"
#include "features/account/glue/SheetSlot.h"
#include "features/account/glue/SignOutFlow.h"
#include "features/account/glue/WorkspaceResolutionStage.h"
#include "features/session/client/APIClient.h"
#include "features/session/rules/SessionState.h"
#include "platform/ui/PilotManagementPanelView.h"

namespace norvale {

// Members are made in the order the header declares them, and that order matters: the state exists
// before it is lent, and the environment before the parts that borrow it. A part receives this
// owner while later members are not yet built, so its constructor may keep the reference but must
// not reach those members through it.
AccountOwner::AccountOwner(std::unique_ptr<AccountEnvironment> environment, Options options)
    : environment_([&] {
        // Lent before the parts are made, which reach it from their start.
        environment->account_ = &state_;
        // The lambda captures the parameter by reference, so returning it needs an explicit move.
        return std::move(environment);
      }()),
      options_(std::move(options)),
      sheets_(std::make_unique<SheetSlot>(*environment_)),
      adoption_(std::make_unique<SessionAdoption>(*environment_, *this)),
      login_(std::make_unique<InteractiveLogin>(*environment_, *this)),
      stage_(std::make_unique<WorkspaceResolutionStage>(*environment_, *this)),
      signOut_(std::make_unique<SignOutFlow>(*environment_, *this)),
      profile_(std::make_unique<AccountProfileLoader>(*environment_, *this)),
      guide_(std::make_unique<MeetingGuideFlow>(*environment_, *this)),
      tasks_(environment_->executor()) {}

// Defined here, where the collaborators' types are complete; the header only declares them, and
// unique_ptr needs the full type to delete.
AccountOwner::~AccountOwner() = default;

const AccountState& AccountOwner::accountState() const {
  return state_;
}

AccountState& AccountOwner::ownAccountState() {
  return state_;
}

void AccountOwner::sessionContextChanged(SessionContextField field) {
  adoption_->contextChanged(field);
}

void AccountOwner::observeSession() {
  adoption_->observeSession();
}

void AccountOwner::sessionChanged() {
  // The local copy keeps the client alive during the call, even if the handling replaces
  // state_.api. Without a client there is no state to apply.
  if (const std::shared_ptr<APIClient> api = state_.api) adoption_->sessionChanged(api->state());
}

void AccountOwner::applySessionState(SessionState state) {
  adoption_->sessionChanged(state);
}

void AccountOwner::setSharingEnabled(bool enabled) {
  adoption_->setSharingEnabled(enabled);
}

Task<void> AccountOwner::restoreProductionLogin() {
  return adoption_->restoreProductionLogin();
}

bool AccountOwner::beginWorkspaceResolution(std::shared_ptr<APIClient> client, std::string actor,
                                            std::int64_t generation, bool allowInvitationResume) {
  return stage_->beginWorkspaceResolution(std::move(client), std::move(actor), generation,
                                          allowInvitationResume);
}

bool AccountOwner::adoptAuthenticatedClient(std::shared_ptr<APIClient> client, std::string actor,
                                            std::string workspace) {
  return adoption_->adoptAuthenticatedClient(std::move(client), std::move(actor),
                                             std::move(workspace));
}

void AccountOwner::showLogin() {
  login_->showLogin();
}

void AccountOwner::signOut() {
  signOut_->signOut();
}

// Works for the adopted client or, before adoption, for the one whose workspace is being resolved.
// When a condition refuses, a window that is already open stays as it is, since the closing comes
// after the checks.
void AccountOwner::showPilotManagement() {
  AccountEnvironment& d = *environment_;
  AccountState& account = d.account();
  if (account.meetingGuideShown || account.onboardingAudioShown) return;
  const std::shared_ptr<APIClient> client = account.api ? account.api : account.workspaceClient;
  if (!client || client->state() != SessionState::active || d.fixtureMode()) return;
  closeOperatorWindow();
  const std::int64_t generation = account.loginGeneration;
  const WeakPtr<AccountOwner> weak = weakPtr();
  const std::weak_ptr<APIClient> weakClient = client;
  // Tells the window whether it still belongs to the present login. Opened at generation 4, it
  // stops being current once the generation is 5, even with the same client. Adoption alone does
  // not end it: a client that moves from workspaceClient to api passes one test or the other.
  // Opening needs an active session, while staying current needs only a usable one. The captures
  // are weak, so the check itself keeps neither owner nor client alive.
  auto current = [weak, weakClient, generation] {
    AccountOwner* owner = weak.get();
    const std::shared_ptr<APIClient> held = weakClient.lock();
    if (owner == nullptr || !held) return false;
    AccountEnvironment& d = owner->environment();
    const AccountState& account = d.account();
    const SessionState state = held->state();
    return !d.terminating() && account.loginGeneration == generation &&
           (isAccountClient(account, held) || account.workspaceClient == held) && isUsable(state);
  };
  pilot_ = std::make_unique<PilotManagementWindow>(d.executor(), client, std::move(current),
                                                   d.makePilotManagementPanel(), d.clipboard(),
                                                   d.productionAPI());
  pilot_->panel().show();
  pilot_->fetch(std::nullopt);
}

void AccountOwner::closeOperatorWindow() {
  // Emptying pilot_ first means a nested call during the closing finds no window and returns. The
  // local then destroys the window after its contents are cleared and its panel closed.
  if (std::unique_ptr<PilotManagementWindow> window = std::move(pilot_)) {
    window->clearContents();
    window->panel().close();
  }
}

void AccountOwner::cancelLogin() {
  login_->cancelLogin();
}

void AccountOwner::closeMeetingGuide() {
  guide_->closeMeetingGuide();
}

void AccountOwner::presentLaunchSheetIfReady() {
  login_->presentLaunchSheetIfReady();
}

// No collaborator takes part in this step or in purgeHomeMemory: the environment carries them out,
// and callers that know only AccountFlows reach them here.
void AccountOwner::retireNoteTitleDrafts() {
  environment_->retireNoteTitleDrafts();
}

void AccountOwner::purgeHomeMemory(bool denied) {
  environment_->purgeHomeMemory(denied);
}

void AccountOwner::beginLogin(OAuthProvider provider) {
  login_->beginLogin(provider);
}

void AccountOwner::dismissLoginPanel() {
  login_->dismissLoginPanel();
}

void AccountOwner::logoutPendingWorkspace() {
  signOut_->logoutPendingWorkspace();
}

void AccountOwner::retryWorkspaceResolution() {
  stage_->retryWorkspaceResolution();
}

void AccountOwner::closeWorkspaceResolution() {
  stage_->closeWorkspaceResolution();
}

void AccountOwner::presentMeetingGuide(std::shared_ptr<APIClient> client) {
  guide_->presentMeetingGuide(std::move(client));
}

void AccountOwner::presentPracticeGuide(std::shared_ptr<APIClient> client) {
  guide_->presentPracticeGuide(std::move(client));
}

void AccountOwner::loadAccountProfile() {
  profile_->loadAccountProfile();
}

}  // namespace norvale
