#pragma once

#include <optional>

#include "features/recording/rules/InputRecovery.h"
#include "features/recording/rules/InputRecoveryBudget.h"

namespace norvale {

// What the recording coordinator keeps while it carries a recording through
// interruptions: an input recovery or wake resumption in progress (shared
// with the resumption after the machine's sleep, which owns the park, and
// with the re-admission in a new capture session, which opens one while it
// acquires the sources again) and the budget of recoveries. Part of the
// coordinator (main thread only); kept apart so that its header stays small.
struct NativeAudioFlowCoordinatorResilienceState {
  std::optional<InputRecovery> inputRecovery;
  InputRecoveryBudget recentInputRecoveries;
};

}  // namespace norvale
