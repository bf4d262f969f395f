#pragma once

#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "app/lifecycle/MainMenuModel.h"

namespace norvale {

class MenuEnvironment;

// The application menu: installs the items of the launch mode with the edit
// menu, sets each item's enabled state from the menu rules after every
// publication, and runs a chosen item. While the desktop shows no menu-bar
// item, the menu also carries that item's entries it lacks itself: "New
// Note" first, enabled and run as the item's own entry, and the version
// line last. An item whose owner is not built yet
// logs "menu action <action> needs <owner> (not built yet)" once per run and
// does nothing else.
//
// Main thread only; never throws.
class MenuController {
 public:
  explicit MenuController(std::unique_ptr<MenuEnvironment> environment);
  ~MenuController();

  // `version` is the application's, as the menu-bar item shows it.
  void install(bool fixtureMode, bool hasUpdater, const std::string& version);
  void refreshEnabled();
  void perform(MainMenuCommand command);

 private:
  std::unique_ptr<MenuEnvironment> environment_;
  std::vector<MainMenuItem> items_;
  std::string version_;
  // Whether the menu carries the menu-bar item's entries; none before the
  // first refresh.
  std::optional<bool> supplemented_;
  std::set<MainMenuCommand> logged_;
};

}  // namespace norvale
