#pragma once

#include "features/home/flows/HomeFlows.h"

namespace norvale {

// Test support: the home state of whichever home flows a test runs with,
// to set up a list, a view or search inputs the way a test needs them.
inline HomeState& homeStateForTesting(HomeFlows& flows) {
  return flows.ownHomeState();
}

}  // namespace norvale
