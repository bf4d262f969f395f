#pragma once

#include <functional>
#include <optional>
#include <string>

#include "features/recording/flows/AudioOpenerBinding.h"

namespace norvale {

// The recording owner's state, with the starting values of a fresh process;
// others read it through RecordingFlows::recordingState() and change it
// only by the flows' steps. Plain fields; main thread.
struct RecordingState {
  std::optional<std::string> audioBinding;      // binding of the panel to its flow
  std::optional<std::string> audioStartIntent;  // a start asked for and not yet settled
  std::optional<AudioOpenerBindingValue> audioOpenerBinding;
  std::function<void(bool)> audioRestoreOpener;
  std::function<bool()> audioOpenerMayRebind;
  std::optional<std::string> endSummaryOperation;
  // The binding kept when the shell failed during a capture.
  std::optional<std::string> shellFailureRecordingBinding;
  std::string capturePreferencesMessage;
};

}  // namespace norvale
