#include "app/MenuController.h"

#include <algorithm>
#include <optional>

#include "app/AppDelegate.h"
#include "base/log/Log.h"
#include "features/notes/editor/rules/EditMenu.h"
#include "features/shell/rules/ShellActionTable.h"
#include "platform/ui/AppMenu.h"

namespace norvale {

namespace {

// The owner that acts on a command, for the commands that are not the
// lifecycle's own.
std::optional<Feature> ownerOf(MainMenuCommand command) {
  switch (command) {
    case MainMenuCommand::settings:
      return Feature::settings;
    case MainMenuCommand::stopRecording:
      return Feature::recording;
    case MainMenuCommand::login:
    case MainMenuCommand::logout:
    case MainMenuCommand::pilotManagement:
      return Feature::account;
    case MainMenuCommand::development:
    case MainMenuCommand::checkForUpdates:
    case MainMenuCommand::quit:
      return std::nullopt;
  }
  return std::nullopt;
}

std::string accelerator(const EditMenuItem& item) {
  return std::string("<Primary>") + (item.shift ? "<Shift>" : "") + item.key;
}

}  // namespace

void MenuController::install(bool fixtureMode, bool hasUpdater) {
  items_ = mainMenuItems(fixtureMode, hasUpdater);
  std::vector<AppMenuItem> application;
  for (const MainMenuItem& item : items_) {
    std::optional<std::string> key;
    if (item.accelerator) key = std::string(*item.accelerator);
    application.push_back({std::string(item.action), std::string(item.title), std::move(key)});
  }
  std::vector<AppMenuItem> edit;
  for (const EditMenuItem& item : EditMenu::make())
    edit.push_back({std::string(item.command), std::string(item.title), accelerator(item)});
  AppMenu& menu = delegate_.services().menu;
  WeakPtr<AppDelegate> weak = delegate_.weakPtr();
  menu.onActivate = [weak](std::string_view action) {
    AppDelegate* self = weak.get();
    if (self == nullptr) return;
    if (std::optional<MainMenuCommand> command = mainMenuCommand(action))
      self->performMenuCommand(*command);
  };
  menu.install(std::move(application), std::string(EditMenu::title), std::move(edit));
  refreshEnabled();
}

void MenuController::refreshEnabled() {
  AppMenu& menu = delegate_.services().menu;
  for (const MainMenuItem& item : items_)
    menu.setEnabled(item.action, delegate_.validateMenuItem(item.command));
}

void MenuController::perform(MainMenuCommand command) {
  AppDelegate& d = delegate_;
  if (std::optional<Feature> owner = ownerOf(command)) {
    const std::string name(featureName(*owner));
    const auto& standingIn = d.owners().standingIn;
    if (std::find(standingIn.begin(), standingIn.end(), name) != standingIn.end()) {
      if (logged_.insert(command).second) {
        auto item = std::find_if(items_.begin(), items_.end(),
                                 [command](const MainMenuItem& i) { return i.command == command; });
        const std::string action = item != items_.end() ? std::string(item->action) : "";
        log::info(log::Domain::app,
                  "menu action " + action + " needs " + name + " (not built yet)");
      }
      return;
    }
  }
  if (!d.validateMenuItem(command)) return;
  AppOwners& owners = d.owners();
  switch (command) {
    case MainMenuCommand::settings:
      owners.settings->openSettingsSection("preferences");
      break;
    case MainMenuCommand::stopRecording:
      owners.recording->stopRecordingFromNativeUI();
      break;
    case MainMenuCommand::development:
      d.showDevelopment();
      break;
    case MainMenuCommand::login:
      owners.account->showLogin();
      break;
    case MainMenuCommand::logout:
      owners.account->signOut();
      break;
    case MainMenuCommand::pilotManagement:
      owners.account->showPilotManagement();
      break;
    case MainMenuCommand::checkForUpdates:
      if (d.launch().updateController) d.launch().updateController->checkForUpdates();
      break;
    case MainMenuCommand::quit:
      d.termination().request(QuitSource::menu);
      break;
  }
}

}  // namespace norvale
