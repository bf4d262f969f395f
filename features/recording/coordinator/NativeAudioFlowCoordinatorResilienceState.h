#pragma once

#include <optional>

#include "base/async/TaskScope.h"
#include "base/crypto/UUID.h"
#include "features/recording/rules/InputRecovery.h"
#include "features/recording/rules/InputRecoveryBudget.h"
#include "features/recording/rules/RecordingReadmission.h"

namespace norvale {

// What the recording coordinator keeps while it carries a recording through
// interruptions: an input recovery or wake resumption in progress (shared
// with the resumption after the machine's sleep, which owns the park) and
// the budget of recoveries, and a pending re-admission in a new capture
// session. Part of the coordinator (main thread only); kept apart so that
// its header stays small.
struct NativeAudioFlowCoordinatorResilienceState {
  std::optional<InputRecovery> inputRecovery;
  InputRecoveryBudget recentInputRecoveries;

  std::optional<RecordingReadmission> recordingReadmission;
  std::optional<TaskHandle> readmissionTask;
  // The recovery record a re-admission opened while it acquires the sources
  // again; it is cleared with the re-admission.
  std::optional<crypto::UUID> readmissionRecovery;
};

}  // namespace norvale
