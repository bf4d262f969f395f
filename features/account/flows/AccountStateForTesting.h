#pragma once

#include "features/account/flows/AccountFlows.h"

namespace norvale {

// Test support: the account state of whichever account flows a test runs
// with, to set up a client, ids or a restored login the way a test needs.
inline AccountState& accountStateForTesting(AccountFlows& flows) {
  return flows.ownAccountState();
}

}  // namespace norvale
