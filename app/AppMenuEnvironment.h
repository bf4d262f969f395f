#pragma once

#include "app/MenuEnvironment.h"

namespace norvale {

class AppDelegate;

// The application menu's environment over the application delegate: each
// member reads or calls exactly what of the delegate it names. Main thread
// only; it holds the delegate by reference and lives no longer than it.
class AppMenuEnvironment final : public MenuEnvironment {
 public:
  explicit AppMenuEnvironment(AppDelegate& delegate);
  ~AppMenuEnvironment() override;
  AppMenuEnvironment(const AppMenuEnvironment&) = delete;
  AppMenuEnvironment& operator=(const AppMenuEnvironment&) = delete;

  WeakPtr<MenuEnvironment> weakPtr() override;
  AppMenu& menu() override;
  bool validateMenuItem(MainMenuCommand command) override;
  void performMenuCommand(MainMenuCommand command) override;
  const std::vector<std::string>& standingIn() const override;
  SettingsFlows& settingsFlows() override;
  RecordingFlows& recordingFlows() override;
  AccountFlows& accountFlows() override;
  void showDevelopment() override;
  AppUpdater* updater() override;
  void requestQuit(QuitSource source) override;

 private:
  AppDelegate& delegate_;
  WeakPtrFactory<MenuEnvironment> weak_{this};
};

}  // namespace norvale
