#include "app/AppMenuEnvironment.h"

#include <utility>

#include "app/AppDelegate.h"

namespace norvale {

AppMenuEnvironment::AppMenuEnvironment(AppDelegate& delegate) : delegate_(delegate) {}

AppMenuEnvironment::~AppMenuEnvironment() = default;

WeakPtr<MenuEnvironment> AppMenuEnvironment::weakPtr() {
  return weak_.weakPtr();
}

AppMenu& AppMenuEnvironment::menu() {
  return delegate_.services().menu;
}

bool AppMenuEnvironment::validateMenuItem(MainMenuCommand command) {
  return delegate_.validateMenuItem(command);
}

void AppMenuEnvironment::performMenuCommand(MainMenuCommand command) {
  delegate_.performMenuCommand(command);
}

const std::vector<std::string>& AppMenuEnvironment::standingIn() const {
  return delegate_.owners().standingIn;
}

SettingsFlows& AppMenuEnvironment::settingsFlows() {
  return *delegate_.owners().settings;
}

RecordingFlows& AppMenuEnvironment::recordingFlows() {
  return *delegate_.owners().recording;
}

AccountFlows& AppMenuEnvironment::accountFlows() {
  return *delegate_.owners().account;
}

void AppMenuEnvironment::showDevelopment() {
  delegate_.showDevelopment();
}

AppUpdater* AppMenuEnvironment::updater() {
  return delegate_.launch().updateController.get();
}

void AppMenuEnvironment::requestQuit(QuitSource source) {
  delegate_.termination().request(source);
}

}  // namespace norvale
