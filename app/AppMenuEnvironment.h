#pragma once

#include <memory>

#include "app/MenuEnvironment.h"

namespace norvale {

class CalendarFlows;
class DelegateOperations;
class TerminationController;
struct LaunchState;

// The application menu's environment over the parts of the application the
// composition hands it (Parts): each member reads or calls exactly the part it
// names. Main thread only; it lives no longer than those parts.
class AppMenuEnvironment final : public MenuEnvironment {
 public:
  struct Parts {
    AppMenu& menu;
    const LaunchState& launch;
    TerminationController& termination;
    DelegateOperations& operations;
    // The names of the features standing in, as the composition lists them.
    const std::vector<std::string>& standingIn;
    // The owners' slots, read when asked: the composition fills them after.
    const std::shared_ptr<AccountFlows>& accountFlows;
    const std::shared_ptr<RecordingFlows>& recordingFlows;
    const std::shared_ptr<SettingsFlows>& settingsFlows;
    const std::shared_ptr<CalendarFlows>& calendarFlows;
  };

  explicit AppMenuEnvironment(const Parts& parts);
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
  bool statusItemShown() override;
  bool statusItemAllowed(WindowAction action) override;
  void performStatusItemAction(WindowAction action) override;

 private:
  const Parts parts_;
  WeakPtrFactory<MenuEnvironment> weak_{this};
};

}  // namespace norvale
