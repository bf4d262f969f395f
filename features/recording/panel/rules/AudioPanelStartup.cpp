/*
 * Maps each startup failure to a fixed code string; the views point at string literals, so they
 * stay valid for the whole run.
 */
#include "features/recording/panel/rules/AudioPanelStartup.h"

namespace norvale {

std::string_view AudioPanelStartup::code(Failure failure) {
  switch (failure) {
    case Failure::navigationTimeout:
      return "AUDIO_NAVIGATION_TIMEOUT";
    case Failure::bootstrapTimeout:
      return "AUDIO_BOOTSTRAP_TIMEOUT";
    case Failure::navigationFailed:
      return "AUDIO_NAVIGATION_FAILED";
    case Failure::bootstrapRejected:
      return "AUDIO_BOOTSTRAP_REJECTED";
    case Failure::stateRejected:
      return "AUDIO_STATE_REJECTED";
    case Failure::processTerminated:
      return "AUDIO_PROCESS_TERMINATED";
  }
  // A value outside the enumerators is reported as a rejected state.
  return "AUDIO_STATE_REJECTED";
}

}  // namespace norvale
