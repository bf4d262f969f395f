/*
 * Gives the application a single entry point for sign-in, session, workspace and guide work, and
 * passes most calls on to the flow objects it owns. Those flows hold the delegate, and all but the
 * sheet slot also get this owner, so they can call back into it. Session changes arrive either
 * from the current client or as an explicit state, and both routes end in the same adoption call.
 * The bodies hold almost no logic, so a change of behaviour usually belongs in the flow that is
 * called.
 */
#include "NorvaleJP/account/AccountOwner.h"

#include "NorvaleJP/account/AccountProfileLoader.h"
#include "NorvaleJP/account/BrowserLogin.h"
#include "NorvaleJP/account/InteractiveLogin.h"
#include "NorvaleJP/account/MeetingGuideFlow.h"
#include "NorvaleJP/account/SessionAdoption.h"
#include "NorvaleJP/account/SheetSlot.h"
#include "NorvaleJP/account/SignOutFlow.h"
#include "NorvaleJP/account/WorkspaceResolutionStage.h"
#include "NorvaleJP/app/AppDelegate.h"
#include "core/apiclient/APIClient.h"
#include "core/log/Log.h"

namespace norvale {

// The flows receive *this while the owner is still being built, so their constructors may keep the
// reference but must not call back through it: flows initialised later do not exist yet.
// Initialisation follows the order in which the class declares its members, not the order written
// here.
AccountOwner::AccountOwner(AppDelegate& delegate, Options options)
    : delegate_(delegate),
      options_(std::move(options)),
      sheets_(std::make_unique<SheetSlot>(delegate)),
      adoption_(std::make_unique<SessionAdoption>(delegate, *this)),
      login_(std::make_unique<InteractiveLogin>(delegate, *this)),
      stage_(std::make_unique<WorkspaceResolutionStage>(delegate, *this)),
      signOut_(std::make_unique<SignOutFlow>(delegate, *this)),
      profile_(std::make_unique<AccountProfileLoader>(delegate, *this)),
      guide_(std::make_unique<MeetingGuideFlow>(delegate, *this)),
      tasks_(delegate.services().main) {}

// Defined here, where the included headers make the flow types complete, because unique_ptr needs
// the complete type to delete its object.
AccountOwner::~AccountOwner() = default;

void AccountOwner::sessionContextChanged(SessionContextField field) {
  adoption_->contextChanged(field);
}

void AccountOwner::observeSession() {
  adoption_->observeSession();
}

// Reads the state from the current client, and does nothing when there is none. The local
// shared_ptr keeps the client alive through the call, even if adoption replaces the one in the
// account state.
void AccountOwner::sessionChanged() {
  if (const std::shared_ptr<APIClient> api = delegate_.account().api)
    adoption_->sessionChanged(api->state());
}

// Takes the state from the caller, so unlike sessionChanged it also works without a client.
void AccountOwner::applySessionState(SessionState state) {
  adoption_->sessionChanged(state);
}

void AccountOwner::setSharingEnabled(bool enabled) {
  adoption_->setSharingEnabled(enabled);
}

Task<void> AccountOwner::restoreProductionLogin() {
  return adoption_->restoreProductionLogin();
}

void AccountOwner::beginWorkspaceResolution(std::shared_ptr<APIClient> client, std::string actor,
                                            std::int64_t generation, bool allowInvitationResume) {
  stage_->beginWorkspaceResolution(std::move(client), std::move(actor), generation,
                                   allowInvitationResume);
}

void AccountOwner::adoptAuthenticatedClient(std::shared_ptr<APIClient> client, std::string actor,
                                            std::string workspace) {
  adoption_->adoptAuthenticatedClient(std::move(client), std::move(actor), std::move(workspace));
}

void AccountOwner::showLogin() {
  login_->showLogin();
}

void AccountOwner::signOut() {
  signOut_->signOut();
}

void AccountOwner::showPilotManagement() {
  // The operator window is a later piece of work; say so once.
  static bool said = false;
  // The flag is static, so the line is logged once per process, not once per owner.
  if (!said) {
    said = true;
    log::info("account", "trial user management is not built yet");
  }
}

void AccountOwner::closeOperatorWindow() {
  // No operator window can be open in this build.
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

// The drafts belong to the note documents, so this goes through the delegate to another owner,
// which must be set by then.
void AccountOwner::retireNoteTitleDrafts() {
  delegate_.owners().notes->retireNoteTitleDrafts();
}

void AccountOwner::purgeHomeMemory(bool denied) {
  signOut_->purgeHomeMemory(denied);
}

void AccountOwner::beginLogin(OAuthProvider provider) {
  login_->beginLogin(provider);
}

void AccountOwner::dismissLoginPanel() {
  login_->dismissLoginPanel();
}

// Leaving a pending workspace counts as a sign-out, so it goes to the sign-out flow and not to the
// resolution stage that handles retry and close.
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
