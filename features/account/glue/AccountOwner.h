#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "base/async/TaskScope.h"
#include "base/check/WeakPtr.h"
#include "features/account/flows/AccountFlows.h"
#include "features/account/glue/GuideStages.h"
#include "features/account/login/OAuthProvider.h"
#include "features/session/rules/SessionState.h"

namespace norvale {

class AccessRequestCoordinator;
class AccessRequestView;
class AccessSheet;
class AccountProfileLoader;
class AccountEnvironment;
class BrowserLogin;
class InteractiveLogin;
class InvitationCoordinator;
class InvitationResumePersistence;
class MeetingGuideFlow;
class PilotManagementWindow;
class PersonalWorkspaceCoordinator;
class SessionAdoption;
class SheetSlot;
class SignOutFlow;
class WorkspaceResolutionStage;

// The account, login and access owner: restores and adopts the session and
// follows its state, runs the interactive login, the personal workspace
// stage with its access request and invitation flows, the sign-out, the
// profile load and the meeting guide. It holds one collaborator per concern
// (each built with the environment and this owner, calling the others
// through it) and the objects they share. Main thread only; it owns its
// environment, which the composition root binds to the application, and
// every callback it hands out holds it weakly.
class AccountOwner final : public AccountFlows {
 public:
  struct Options {
    // A browser login against `origin`; throws for an origin it refuses.
    std::function<std::unique_ptr<BrowserLogin>(const std::string& origin)> makeBrowserLogin;
    GuideStages guide;
    // The invitation resume record of one origin and actor; throws
    // InvitationResumeFailure when it cannot be kept.
    std::function<std::unique_ptr<InvitationResumePersistence>(const std::string& origin,
                                                               const std::string& actor)>
        invitationStore;
  };

  AccountOwner(std::unique_ptr<AccountEnvironment> environment, Options options);
  ~AccountOwner() override;
  AccountOwner(const AccountOwner&) = delete;
  AccountOwner& operator=(const AccountOwner&) = delete;

  // --- AccountFlows ---
  const AccountState& accountState() const override;
  void sessionContextChanged(SessionContextField field) override;
  void observeSession() override;
  void sessionChanged() override;
  void setSharingEnabled(bool enabled) override;
  Task<void> restoreProductionLogin() override;
  bool beginWorkspaceResolution(std::shared_ptr<APIClient> client, std::string actor,
                                std::int64_t generation, bool allowInvitationResume) override;
  bool adoptAuthenticatedClient(std::shared_ptr<APIClient> client, std::string actor,
                                std::string workspace) override;
  void showLogin() override;
  void signOut() override;
  void showPilotManagement() override;
  void cancelLogin() override;
  void closeMeetingGuide() override;
  void presentLaunchSheetIfReady() override;
  void retireNoteTitleDrafts() override;
  void purgeHomeMemory(bool denied) override;

  // --- the rest of the account surface ---
  // The login sheet's provider buttons.
  void beginLogin(OAuthProvider provider);
  // Closes whatever sheet the slot holds and the access stage's views.
  void dismissLoginPanel();
  // Sign-out from the access stage (also its change-account action).
  void logoutPendingWorkspace();
  void retryWorkspaceResolution();
  void closeWorkspaceResolution();
  void presentMeetingGuide(std::shared_ptr<APIClient> client);
  void presentPracticeGuide(std::shared_ptr<APIClient> client);
  void loadAccountProfile();
  // Applies one session state of the adopted client to the application.
  void applySessionState(SessionState state);
  // Clears, closes and drops the operator window when one is open.
  void closeOperatorWindow();

  // --- shared between the collaborators ---
  AccountEnvironment& environment() { return *environment_; }
  const Options& options() const { return options_; }
  SheetSlot& sheets() { return *sheets_; }
  SessionAdoption& adoption() { return *adoption_; }
  InteractiveLogin& login() { return *login_; }
  WorkspaceResolutionStage& stage() { return *stage_; }
  SignOutFlow& signOutFlow() { return *signOut_; }
  MeetingGuideFlow& guide() { return *guide_; }
  // The operator window while one is open.
  PilotManagementWindow* operatorWindow() const { return pilot_.get(); }
  TaskScope& tasks() { return tasks_; }
  WeakPtr<AccountOwner> weakPtr() const { return weak_.weakPtr(); }

 private:
  AccountState& ownAccountState() override;

  // Before the environment that borrows it and the parts that reach it.
  AccountState state_;
  std::unique_ptr<AccountEnvironment> environment_;
  Options options_;
  std::unique_ptr<SheetSlot> sheets_;
  std::unique_ptr<SessionAdoption> adoption_;
  std::unique_ptr<InteractiveLogin> login_;
  std::unique_ptr<WorkspaceResolutionStage> stage_;
  std::unique_ptr<SignOutFlow> signOut_;
  std::unique_ptr<AccountProfileLoader> profile_;
  std::unique_ptr<MeetingGuideFlow> guide_;
  std::unique_ptr<PilotManagementWindow> pilot_;
  TaskScope tasks_;
  WeakPtrFactory<AccountOwner> weak_{this};
};

}  // namespace norvale
