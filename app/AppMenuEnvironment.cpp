#include "app/AppMenuEnvironment.h"

#include <utility>

#include "app/DelegateOperations.h"
#include "app/LaunchState.h"
#include "app/lifecycle/TerminationController.h"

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

AppUpdater* AppMenuEnvironment::updater() {
  return parts_.launch.updateController.get();
}

void AppMenuEnvironment::requestQuit(QuitSource source) {
  parts_.termination.request(source);
}

}  // namespace norvale
