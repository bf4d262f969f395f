#pragma once

#include <cstdint>
#include <memory>

#include "base/async/Task.h"
#include "base/async/TaskScope.h"

namespace norvale {

class APIClient;
class AccountOwner;
class AccountEnvironment;

// Signing out: from an adopted session (nothing unsaved lost, the signed-in
// surfaces torn down, the client logs out) or from the access stage. A
// sign-out that will refuse does so before it changes anything; one runs
// at a time. Main thread only.
class SignOutFlow {
 public:
  SignOutFlow(AccountEnvironment& environment, AccountOwner& owner);
  ~SignOutFlow();

  void signOut();
  void logoutPendingWorkspace();

 private:
  Task<void> flushTitles(std::weak_ptr<APIClient> client);
  Task<void> logout(std::weak_ptr<APIClient> client, std::int64_t revision);
  Task<void> stageLogout(std::weak_ptr<APIClient> client, std::int64_t revision,
                         std::int64_t generation);

  AccountEnvironment& environment_;
  AccountOwner& owner_;
  TaskScope scope_;
};

}  // namespace norvale
