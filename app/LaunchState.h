#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "app/lifecycle/ShellContextTracker.h"
#include "features/launch/rules/NativeLaunchConfiguration.h"
#include "features/launch/rules/NativeStartupCoordinator.h"

namespace norvale {

class AppUpdater;
class LocalBackendController;

// The launch mode, the start-up and the quit marks, with the starting values
// of a fresh process. Plain fields; main thread.
struct LaunchState {
  LaunchState();
  ~LaunchState();

  bool fixtureMode = false;
  std::optional<std::string> productionOrigin;
  std::optional<NativeLaunchConfiguration> launchConfiguration;
  std::unique_ptr<NativeStartupCoordinator> startup;
  std::uint64_t startupSerial = 0;  // of the coordinator in `startup`
  std::unique_ptr<LocalBackendController> localBackendController;
  std::uint64_t localBackendSerial = 0;
  std::unique_ptr<AppUpdater> updateController;
  ShellContextTracker shellContext;
  // Set once the teardown began; never cleared.
  bool terminating = false;
  // A quit answer is owed by a guarded exit (selected chat, recipe editor,
  // recipe result, settings) or by the template editor's exit.
  bool exitRequestPending = false;
  bool templateQuitPending = false;
};

}  // namespace norvale
