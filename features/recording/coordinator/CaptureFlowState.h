#pragma once

#include <algorithm>
#include <initializer_list>
#include <string_view>

namespace norvale {

// Where the recording flow stands. The page and the application see the
// upper-case names (`captureFlowStateName`); inside the flow the state is
// this type, so a misspelt state cannot compile.
enum class CaptureFlowState {
  idle,
  requestingPermission,
  starting,
  recording,
  networkWait,
  paused,
  stopping,
  finalizing,
  completed,
  ended,
  error,
};

// "IDLE", "REQUESTING_PERMISSION", ... as the snapshot carries them.
std::string_view captureFlowStateName(CaptureFlowState state);

inline bool stateIn(CaptureFlowState state, std::initializer_list<CaptureFlowState> choices) {
  return std::find(choices.begin(), choices.end(), state) != choices.end();
}

}  // namespace norvale
