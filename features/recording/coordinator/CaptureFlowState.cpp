/*
 * Gives each flow state the upper-case name that is shown outside the flow.
 */
#include "features/recording/coordinator/CaptureFlowState.h"

namespace norvale {

std::string_view captureFlowStateName(CaptureFlowState state) {
  switch (state) {
    case CaptureFlowState::idle:
      return "IDLE";
    case CaptureFlowState::requestingPermission:
      return "REQUESTING_PERMISSION";
    case CaptureFlowState::starting:
      return "STARTING";
    case CaptureFlowState::recording:
      return "RECORDING";
    case CaptureFlowState::networkWait:
      return "NETWORK_WAIT";
    case CaptureFlowState::paused:
      return "PAUSED";
    case CaptureFlowState::stopping:
      return "STOPPING";
    case CaptureFlowState::finalizing:
      return "FINALIZING";
    case CaptureFlowState::completed:
      return "COMPLETED";
    case CaptureFlowState::ended:
      return "ENDED";
    case CaptureFlowState::error:
      return "ERROR";
  }
  // Reached only by a value outside the enumerators, such as a cast integer. Having no default
  // case lets compilers warn when a new state lacks a name.
  return "ERROR";
}

}  // namespace norvale
