#pragma once

#include <memory>
#include <set>
#include <string>
#include <vector>

#include "app/lifecycle/MainMenuModel.h"

namespace norvale {

class MenuEnvironment;

// The application menu: installs the items of the launch mode with the edit
// menu, sets each item's enabled state from the menu rules after every
// publication, and runs a chosen item. An item whose owner is not built yet
// logs "menu action <action> needs <owner> (not built yet)" once per run and
// does nothing else.
//
// Main thread only; never throws.
class MenuController {
 public:
  explicit MenuController(std::unique_ptr<MenuEnvironment> environment);
  ~MenuController();

  void install(bool fixtureMode, bool hasUpdater);
  void refreshEnabled();
  void perform(MainMenuCommand command);

 private:
  std::unique_ptr<MenuEnvironment> environment_;
  std::vector<MainMenuItem> items_;
  std::set<MainMenuCommand> logged_;
};

}  // namespace norvale
