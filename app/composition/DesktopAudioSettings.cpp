#include "app/composition/DesktopAudioSettings.h"

#include <gio/gio.h>

#include "platform/glib/GLibPtr.h"
#include "platform/glib/GObjectPtr.h"

namespace norvale {

std::vector<std::string> DesktopAudioSettings::commandFor(OnboardingAudioStep step) {
  // Both steps lead to the sound panel: it lists the inputs and their
  // levels, the nearest thing to the permission the page talks about.
  switch (step) {
    case OnboardingAudioStep::microphone:
    case OnboardingAudioStep::systemAudio:
      break;
  }
  return {"/usr/bin/gnome-control-center", "sound"};
}

bool DesktopAudioSettings::launch(const std::vector<std::string>& argv) {
  if (argv.empty() || !g_path_is_absolute(argv[0].c_str()) ||
      !g_file_test(argv[0].c_str(), G_FILE_TEST_IS_REGULAR) ||
      !g_file_test(argv[0].c_str(), G_FILE_TEST_IS_EXECUTABLE))
    return false;
  std::vector<const char*> arguments;
  arguments.reserve(argv.size() + 1);
  for (const auto& argument : argv) arguments.push_back(argument.c_str());
  arguments.push_back(nullptr);
  GErrorPtr error;
  // GLib reaps the child on its worker thread once it exits, so dropping our
  // reference right away leaves no zombie behind.
  auto process = GObjectPtr<GSubprocess>::adopt(
      g_subprocess_newv(arguments.data(),
                        static_cast<GSubprocessFlags>(G_SUBPROCESS_FLAGS_STDOUT_SILENCE |
                                                      G_SUBPROCESS_FLAGS_STDERR_SILENCE),
                        error.out()));
  return static_cast<bool>(process);
}

}  // namespace norvale
