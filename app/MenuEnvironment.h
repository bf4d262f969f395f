#pragma once

#include <string>
#include <vector>

#include "app/lifecycle/MainMenuModel.h"
#include "app/lifecycle/TerminationController.h"
#include "base/check/WeakPtr.h"
#include "features/calendar/flows/ShellWindowActionPolicy.h"

namespace norvale {

class AccountFlows;
class AppMenu;
class AppUpdater;
class RecordingFlows;
class SettingsFlows;

// What the application menu needs of the rest of the application: the
// platform's menu, the delegate's validation and handling of a command, the
// owners that act on one (and which of them stand in for an unbuilt
// feature), the updater, the quit, and the menu-bar item whose entries the
// menu carries while the desktop does not show it.
//
// Main thread only. The composition root implements it over the delegate;
// the weak pointer it gives turns null when it goes.
class MenuEnvironment {
 public:
  virtual ~MenuEnvironment() = default;

  virtual WeakPtr<MenuEnvironment> weakPtr() = 0;
  virtual AppMenu& menu() = 0;
  virtual bool validateMenuItem(MainMenuCommand command) = 0;
  // A chosen item, as the delegate takes it (it asks this menu again).
  virtual void performMenuCommand(MainMenuCommand command) = 0;
  // The names of the features whose stand-ins are in use.
  virtual const std::vector<std::string>& standingIn() const = 0;
  virtual SettingsFlows& settingsFlows() = 0;
  virtual RecordingFlows& recordingFlows() = 0;
  virtual AccountFlows& accountFlows() = 0;
  virtual void showDevelopment() = 0;
  // None while this launch has no updater.
  virtual AppUpdater* updater() = 0;
  virtual void requestQuit(QuitSource source) = 0;
  // The menu-bar item is on screen now, and its actions as the item itself
  // asks and runs them.
  virtual bool statusItemShown() = 0;
  virtual bool statusItemAllowed(WindowAction action) = 0;
  virtual void performStatusItemAction(WindowAction action) = 0;
};

}  // namespace norvale
