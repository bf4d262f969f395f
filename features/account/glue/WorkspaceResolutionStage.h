#pragma once

#include <cstdint>
#include <memory>
#include <string>

namespace norvale {

class APIClient;
class AccessRequestCoordinator;
class AccountOwner;
class AccountEnvironment;
class InvitationCoordinator;
class PersonalWorkspaceCoordinator;

// The access stage of a personal-discovery login: asks the service for the
// user's personal workspace and adopts the client once there is exactly
// one; meanwhile the sheet "Zunkaの利用を開始" shows the access request and
// invitation flows. Every callback it hands out holds the owner and the
// client weakly and checks the login generation. Main thread only.
class WorkspaceResolutionStage {
 public:
  WorkspaceResolutionStage(AccountEnvironment& environment, AccountOwner& owner);
  ~WorkspaceResolutionStage();

  // False, with the client closed, when the stage could not start.
  bool beginWorkspaceResolution(std::shared_ptr<APIClient> client, std::string actor,
                                std::int64_t generation, bool allowInvitationResume);
  void retryWorkspaceResolution();
  void closeWorkspaceResolution();
  // Clears the previous session before a new stage.
  void clearDiscoverySurface();
  // Closes the access view and forgets the access and invitation flows.
  void dropAccessSurface();

  const std::shared_ptr<AccessRequestCoordinator>& accessFlow() const { return accessFlow_; }
  const std::shared_ptr<InvitationCoordinator>& invitation() const { return invitation_; }
  // Takes the workspace coordinator out of the stage and closes it.
  void closeResolution();

 private:
  struct AccessPanel;
  // The workspace coordinator's host: holds the owner and the client weakly,
  // as every other callback of the stage does.
  class ResolutionHost;

  AccountEnvironment& environment_;
  AccountOwner& owner_;
  std::shared_ptr<PersonalWorkspaceCoordinator> resolution_;
  std::shared_ptr<AccessRequestCoordinator> accessFlow_;
  std::shared_ptr<InvitationCoordinator> invitation_;
  std::weak_ptr<AccessPanel> panel_;
};

}  // namespace norvale
