#pragma once

#include <memory>

#include "base/async/TaskScope.h"
#include "features/account/rules/AccountProjection.h"

namespace norvale {

class APIClient;
class AccountOwner;
class AccountEnvironment;

// Loads the signed-in user's profile once per client into the account
// projection; a reply for a replaced session or projection is dropped.
// Main thread only.
class AccountProfileLoader {
 public:
  AccountProfileLoader(AccountEnvironment& environment, AccountOwner& owner);
  ~AccountProfileLoader();

  void loadAccountProfile();

 private:
  Task<void> load(std::weak_ptr<APIClient> client, AccountProjection::Ticket ticket);

  AccountEnvironment& environment_;
  AccountOwner& owner_;
  TaskScope scope_;
};

}  // namespace norvale
