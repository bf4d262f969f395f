#pragma once

#include <memory>

#include "base/async/TaskScope.h"
#include "features/account/rules/AccountProjection.h"

namespace norvale {

class APIClient;
class AccountOwner;
class AppDelegate;

// Loads the signed-in user's profile once per client into the account
// projection; a reply for a replaced session or projection is dropped.
// Main thread only.
class AccountProfileLoader {
 public:
  AccountProfileLoader(AppDelegate& delegate, AccountOwner& owner);
  ~AccountProfileLoader();

  void loadAccountProfile();

 private:
  Task<void> load(std::weak_ptr<APIClient> client, AccountProjection::Ticket ticket);

  AppDelegate& delegate_;
  AccountOwner& owner_;
  TaskScope scope_;
};

}  // namespace norvale
