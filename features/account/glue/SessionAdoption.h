#pragma once

#include <memory>
#include <string>

#include "base/async/Task.h"
#include "features/account/flows/AccountFlows.h"
#include "features/session/rules/SessionState.h"

namespace norvale {

class APIClient;
class AccountOwner;
class AccountEnvironment;

// The adopted session: restoring the stored production login at start,
// adopting an authenticated client, following its state (the teardown when
// it ends) and the resets when the client, the user or the workspace really
// changes. Main thread only.
class SessionAdoption {
 public:
  SessionAdoption(AccountEnvironment& environment, AccountOwner& owner);

  Task<void> restoreProductionLogin();
  bool adoptAuthenticatedClient(std::shared_ptr<APIClient> client, std::string actor,
                                std::string workspace);
  // Installs the session handler on the client in `api`.
  void observeSession();
  void sessionChanged(SessionState state);
  void contextChanged(AccountFlows::SessionContextField field);
  void setSharingEnabled(bool enabled);

 private:
  void installSessionHandler(const std::shared_ptr<APIClient>& client);
  void teardown(SessionState state);
  std::shared_ptr<APIClient> makeProductionClient(const std::string& userID);

  AccountEnvironment& environment_;
  AccountOwner& owner_;
};

}  // namespace norvale
