#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "app/AppServices.h"
#include "base/files/LaunchEnvironment.h"

namespace norvale {

class AudioRuntime;
class GLibExecutor;
class GtkAlertPresenter;
class GtkAppMenu;
class GtkApplicationHost;
class GtkMainWindowKit;
class GtkSheetPanelPresenter;
class ModalRegistry;
class OnboardingPresenterFactory;

// Everything the application runs on, made once in the GtkApplication's
// start-up: the main executor on GLib's default main context (with the
// system clocks), libsoup transports, the Secret Service store (made on
// first use), the preference file under $XDG_CONFIG_HOME, the installation's
// launch settings and information entries, the packaged-bundle check, the
// desktop settings, the menu, alerts, sheet panels and the modal registry,
// WebKitGTK views, the main window kit, the audio runtime (not started) and
// the onboarding presenter factory.
//
// appServices() hands the delegate its services (once: the preference store
// moves out with them). Needs GTK initialised; main thread only. The host
// must outlive it; the delegate made from it must go first.
class LinuxAppServices {
 public:
  LinuxAppServices(GtkApplicationHost& host, LaunchEnvironment environment,
                   std::vector<std::string> arguments);
  ~LinuxAppServices();
  LinuxAppServices(const LinuxAppServices&) = delete;
  LinuxAppServices& operator=(const LinuxAppServices&) = delete;

  AppServices appServices(AppObserver* observer);

  GLibExecutor& executor();
  GtkApplicationHost& host();
  GtkMainWindowKit& windowKit();
  GtkAppMenu& menu();
  GtkSheetPanelPresenter& panels();
  GtkAlertPresenter& alerts();
  ModalRegistry& modals();
  AudioRuntime& audio();
  OnboardingPresenterFactory& onboarding();

  // Test builds: every transport made from now on checks server
  // certificates against the PEM file `authorities` only.
  void trustOnlyAuthoritiesForTesting(std::filesystem::path authorities);

  struct State;

 private:
  std::unique_ptr<State> state_;
};

}  // namespace norvale
