/*
 * Answers the application menu and the status item by passing each request on to one part of the
 * application: commands and window actions to the operations object, quitting to the termination
 * controller, feature work to the owners' flows. The Parts bundle is copied at construction, but
 * its members are references, so an owner's slot filled afterwards is seen by later calls.
 */
#include "app/AppMenuEnvironment.h"

#include <utility>

#include "app/DelegateOperations.h"
#include "app/LaunchState.h"
#include "app/lifecycle/TerminationController.h"
#include "features/calendar/flows/CalendarFlows.h"

namespace norvale {

AppMenuEnvironment::AppMenuEnvironment(const Parts& parts) : parts_(parts) {}

AppMenuEnvironment::~AppMenuEnvironment() = default;

WeakPtr<MenuEnvironment> AppMenuEnvironment::weakPtr() {
  return weak_.weakPtr();
}

AppMenu& AppMenuEnvironment::menu() {
  return parts_.menu;
}

bool AppMenuEnvironment::validateMenuItem(MainMenuCommand command) {
  return parts_.operations.validateMenuItem(command);
}

void AppMenuEnvironment::performMenuCommand(MainMenuCommand command) {
  parts_.operations.performMenuCommand(command);
}

const std::vector<std::string>& AppMenuEnvironment::standingIn() const {
  return parts_.standingIn;
}

// Dereferences the slot without a null test, so it must be filled before this is called. The same
// holds for recordingFlows, accountFlows and statusItemShown.
SettingsFlows& AppMenuEnvironment::settingsFlows() {
  return *parts_.settingsFlows;
}

RecordingFlows& AppMenuEnvironment::recordingFlows() {
  return *parts_.recordingFlows;
}

AccountFlows& AppMenuEnvironment::accountFlows() {
  return *parts_.accountFlows;
}

void AppMenuEnvironment::showDevelopment() {
  parts_.operations.showDevelopment();
}

// Null while the launch state holds no update controller.
AppUpdater* AppMenuEnvironment::updater() {
  return parts_.launch.updateController.get();
}

void AppMenuEnvironment::requestQuit(QuitSource source) {
  parts_.termination.request(source);
}

bool AppMenuEnvironment::statusItemShown() {
  return parts_.calendarFlows->statusItemShown();
}

bool AppMenuEnvironment::statusItemAllowed(WindowAction action) {
  return parts_.operations.windowActionPolicy().allows(action);
}

void AppMenuEnvironment::performStatusItemAction(WindowAction action) {
  parts_.operations.performStatusItemAction(action);
}

}  // namespace norvale
