#pragma once

#include <memory>

namespace norvale {

class AccountFlows;
class AppDelegate;

// The account, login and access owner of this build (NorvaleJP/accountowner
// makes it); none while the stand-in serves. Made once, for the delegate it
// is given, and lives no longer than it.
std::shared_ptr<AccountFlows> makeAccountOwner(AppDelegate& delegate);

}  // namespace norvale
