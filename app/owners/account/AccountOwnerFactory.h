#pragma once

#include <memory>

namespace norvale {

class AccountEnvironment;
class AccountFlows;

// The account, login and access owner of this build over `environment`,
// with the production browser login, invitation store and guide stages.
// Made once; it lives no longer than the application its environment
// reaches.
std::shared_ptr<AccountFlows> makeAccountOwner(std::unique_ptr<AccountEnvironment> environment);

}  // namespace norvale
