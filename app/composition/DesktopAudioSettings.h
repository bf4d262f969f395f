#pragma once

#include <string>
#include <vector>

#include "features/onboarding/audio/OnboardingAudioStep.h"

namespace norvale {

// Opens the desktop's own sound settings, where Linux users choose and
// check their input devices; the desktop has no per-application microphone
// or screen-audio privacy pane to send them to. Main thread only.
class DesktopAudioSettings {
 public:
  // The fixed program (an absolute path) and arguments that open the
  // settings for `step`.
  static std::vector<std::string> commandFor(OnboardingAudioStep step);

  // Starts argv[0], which must be an absolute path to an executable file,
  // with the rest as its arguments: no shell, no PATH search, the
  // application's environment, standard input from and output to the null
  // device. Does not wait for the program. False when argv is empty, the
  // program is missing or not executable, or it could not be started.
  static bool launch(const std::vector<std::string>& argv);

  static bool open(OnboardingAudioStep step) { return launch(commandFor(step)); }
};

}  // namespace norvale
