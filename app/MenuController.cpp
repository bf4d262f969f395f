/*
 * Builds the application menu from the launch mode's item list, keeps its enabled flags current
 * and carries out chosen commands. A click goes from the menu's activation handler to the
 * environment, and `perform` is where a command reaches the flow that acts on it. `install` has to
 * run first, because it fills the item list and version text that `refreshEnabled` reads.
 * `perform` asks for validation itself, so it doesn't depend on the enabled flags being up to
 * date.
 */
#include "app/MenuController.h"

#include <algorithm>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app/MenuEnvironment.h"
#include "base/log/Log.h"
#include "features/account/flows/AccountFlows.h"
#include "features/calendar/rules/ZunkaStatusItem.h"
#include "features/notes/editor/rules/EditMenu.h"
#include "features/recording/flows/RecordingFlows.h"
#include "features/settings/flows/SettingsFlows.h"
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

// The action of the menu-bar item's new-note entry where this menu carries it.
constexpr std::string_view kNewNoteAction = "new-note";

// The shift marker goes between the primary modifier and the key: key "z" gives "<Primary>z", and
// with `shift` set "<Primary><Shift>z".
std::string accelerator(const EditMenuItem& item) {
  return std::string("<Primary>") + (item.shift ? "<Shift>" : "") + item.key;
}

}  // namespace

MenuController::MenuController(std::unique_ptr<MenuEnvironment> environment)
    : environment_(std::move(environment)) {}

MenuController::~MenuController() = default;

void MenuController::install(bool fixtureMode, bool hasUpdater, const std::string& version) {
  items_ = mainMenuItems(fixtureMode, hasUpdater);
  version_ = version;
  std::vector<AppMenuItem> application;
  for (const MainMenuItem& item : items_) {
    std::optional<std::string> key;
    if (item.accelerator) key = std::string(*item.accelerator);
    application.push_back({std::string(item.action), std::string(item.title), std::move(key)});
  }
  std::vector<AppMenuItem> edit;
  for (const EditMenuItem& item : EditMenu::make())
    edit.push_back({std::string(item.command), std::string(item.title), accelerator(item)});
  AppMenu& menu = environment_->menu();
  // The menu keeps the handler, so the handler holds the environment weakly and drops a click that
  // arrives once the environment is gone.
  WeakPtr<MenuEnvironment> weak = environment_->weakPtr();
  menu.onActivate = [weak](std::string_view action) {
    MenuEnvironment* self = weak.get();
    if (self == nullptr) return;
    // Tested before the command lookup because this entry is run as a window action of the
    // menu-bar item, not as a main menu command.
    if (action == kNewNoteAction) {
      self->performStatusItemAction(WindowAction::newNote);
      return;
    }
    if (std::optional<MainMenuCommand> command = mainMenuCommand(action))
      self->performMenuCommand(*command);
  };
  menu.install(std::move(application), std::string(EditMenu::title), std::move(edit));
  // Has to follow `menu.install`, since the flags are set by action on entries that must already
  // be there.
  refreshEnabled();
}

void MenuController::refreshEnabled() {
  AppMenu& menu = environment_->menu();
  for (const MainMenuItem& item : items_)
    menu.setEnabled(item.action, environment_->validateMenuItem(item.command));
  const bool supplement = !environment_->statusItemShown();
  // An empty optional differs from both true and false, so the first refresh sets the supplement
  // whichever way it goes. After that it is touched only on a change: item shown, shown, hidden
  // gives one call with empty lists, no call, then one with the entries.
  if (supplemented_ != supplement) {
    supplemented_ = supplement;
    if (supplement)
      menu.setSupplement({{std::string(kNewNoteAction), ZunkaStatusItem::kNewNoteTitle, {}}},
                         {{"", ZunkaStatusItem::kVersionPrefix + version_, {}}});
    else
      menu.setSupplement({}, {});
  }
  // Runs on every refresh and not just when the entries are placed, because permission for a new
  // note can change while the item stays hidden.
  if (supplement)
    menu.setEnabled(kNewNoteAction, environment_->statusItemAllowed(WindowAction::newNote));
}

void MenuController::perform(MainMenuCommand command) {
  MenuEnvironment& d = *environment_;
  if (std::optional<Feature> owner = ownerOf(command)) {
    const std::string name(featureName(*owner));
    const std::vector<std::string>& standingIn = d.standingIn();
    if (std::find(standingIn.begin(), standingIn.end(), name) != standingIn.end()) {
      // `insert` reports true only for a command not yet in the set. The set holds commands, not
      // owners, so login and logout each get their own line although both belong to account.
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
  switch (command) {
    case MainMenuCommand::settings:
      d.settingsFlows().openSettingsSection("preferences");
      break;
    case MainMenuCommand::stopRecording:
      d.recordingFlows().stopRecordingFromNativeUI();
      break;
    case MainMenuCommand::development:
      d.showDevelopment();
      break;
    case MainMenuCommand::login:
      d.accountFlows().showLogin();
      break;
    case MainMenuCommand::logout:
      d.accountFlows().signOut();
      break;
    case MainMenuCommand::pilotManagement:
      d.accountFlows().showPilotManagement();
      break;
    case MainMenuCommand::checkForUpdates:
      if (AppUpdater* updater = d.updater()) updater->checkForUpdates();
      break;
    case MainMenuCommand::quit:
      d.requestQuit(QuitSource::menu);
      break;
  }
}

}  // namespace norvale
