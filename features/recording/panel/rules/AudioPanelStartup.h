#pragma once

#include <string_view>

namespace norvale {

// How far a recording panel has come since its host was made, and why it
// failed. A host fails once: the first failure stops and closes it.
struct AudioPanelStartup {
  enum class Stage { navigation, bootstrap, ready, closed };
  enum class Failure {
    navigationTimeout,
    bootstrapTimeout,
    navigationFailed,
    bootstrapRejected,
    stateRejected,
    processTerminated,
  };

  // "AUDIO_NAVIGATION_TIMEOUT", "AUDIO_BOOTSTRAP_TIMEOUT",
  // "AUDIO_NAVIGATION_FAILED", "AUDIO_BOOTSTRAP_REJECTED",
  // "AUDIO_STATE_REJECTED", "AUDIO_PROCESS_TERMINATED".
  static std::string_view code(Failure failure);

  Stage stage = Stage::navigation;
};

}  // namespace norvale
