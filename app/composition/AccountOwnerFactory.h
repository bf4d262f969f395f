#pragma once

#include <memory>

namespace norvale {

class AccountEnvironment;
class AccountFlows;
struct AppServices;

// The account, login and access owner of this build over `environment`,
// with the production browser login, invitation store and guide stages
// made of `services`. Made once; it lives no longer than the application
// its environment and `services` reach.
std::shared_ptr<AccountFlows> makeAccountOwner(std::unique_ptr<AccountEnvironment> environment,
                                               AppServices& services);

}  // namespace norvale
