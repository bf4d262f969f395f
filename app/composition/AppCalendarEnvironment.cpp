#include "app/composition/AppCalendarEnvironment.h"

#include <utility>

#include "app/DelegateOperations.h"
#include "app/LaunchState.h"
#include "app/WindowState.h"

namespace norvale {

AppCalendarEnvironment::AppCalendarEnvironment(const Parts& parts)
    : parts_(parts), weak_(this, parts.delegateAlive) {}

CalendarState& AppCalendarEnvironment::calendar() {
  return parts_.calendar;
}

NoteState& AppCalendarEnvironment::note() {
  return parts_.note;
}

const AccountState& AppCalendarEnvironment::account() const {
  return parts_.account;
}

const SettingsState& AppCalendarEnvironment::settings() const {
  return parts_.settings;
}

const HomeState& AppCalendarEnvironment::home() const {
  return parts_.home;
}

ShellScreen AppCalendarEnvironment::shellScreen() const {
  return parts_.operations.shellScreen();
}

bool AppCalendarEnvironment::terminating() const {
  return parts_.launch.terminating;
}

std::int64_t AppCalendarEnvironment::shellContextEpoch() const {
  return parts_.launch.shellContext.epoch();
}

MainWindow* AppCalendarEnvironment::mainWindow() const {
  return parts_.windows.window;
}

bool AppCalendarEnvironment::shellOperational() const {
  return parts_.windows.shellOperational;
}

HomeFlows& AppCalendarEnvironment::homeFlows() {
  return *parts_.homeFlows;
}

std::shared_ptr<NoteDocumentFlows> AppCalendarEnvironment::noteDocuments() {
  return parts_.noteDocuments;
}

SettingsFlows& AppCalendarEnvironment::settingsFlows() {
  return *parts_.settingsFlows;
}

MeetingActivityFlows& AppCalendarEnvironment::meetingActivity() {
  return *parts_.activityFlows;
}

RecipeFlows& AppCalendarEnvironment::recipeFlows() {
  return *parts_.recipeFlows;
}

Executor& AppCalendarEnvironment::mainExecutor() {
  return parts_.mainExecutor;
}

const LaunchEnvironment& AppCalendarEnvironment::launchEnvironment() const {
  return parts_.launchEnvironment;
}

BrowserOpener& AppCalendarEnvironment::browser() {
  return parts_.browser;
}

UserDefaults& AppCalendarEnvironment::userDefaults() {
  return *parts_.userDefaults;
}

std::shared_ptr<CalendarPlatform> AppCalendarEnvironment::calendarPlatform() {
  return parts_.calendarPlatform;
}

void AppCalendarEnvironment::refreshShellContext() {
  parts_.operations.refreshShellContext();
}

void AppCalendarEnvironment::publishShell(bool audioOwnedTransition) {
  parts_.operations.publishShell(audioOwnedTransition);
}

WeakPtr<CalendarEnvironment> AppCalendarEnvironment::weakPtr() const {
  return weak_.weakPtr();
}

}  // namespace norvale
