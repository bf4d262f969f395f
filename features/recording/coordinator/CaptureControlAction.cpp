/*
 * Translates control actions to their wire names and back, with the spellings kept in one switch.
 */
#include "features/recording/coordinator/CaptureControlAction.h"

namespace norvale {

std::string_view wireName(CaptureControlAction action) {
  switch (action) {
    case CaptureControlAction::pause:
      return "PAUSE";
    case CaptureControlAction::resume:
      return "RESUME";
    case CaptureControlAction::end:
      break;
  }
  return "END";
}

std::optional<CaptureControlAction> captureControlActionFromWire(std::string_view name) {
  // Each action must be listed here, or its name would not parse back: "END" is matched on the
  // third pass.
  for (CaptureControlAction action :
       {CaptureControlAction::pause, CaptureControlAction::resume, CaptureControlAction::end}) {
    if (wireName(action) == name) return action;
  }
  return std::nullopt;
}

}  // namespace norvale
