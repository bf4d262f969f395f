#include "app/composition/AppCalendarEnvironment.h"

#include <utility>

#include "app/AppDelegate.h"

namespace norvale {

AppCalendarEnvironment::AppCalendarEnvironment(AppDelegate& delegate)
    : delegate_(delegate), weak_(this, delegate.weakPtr()) {}

CalendarState& AppCalendarEnvironment::calendar() {
  return delegate_.calendar();
}

NoteState& AppCalendarEnvironment::note() {
  return delegate_.note();
}

const AccountState& AppCalendarEnvironment::account() const {
  return delegate_.account();
}

const LaunchState& AppCalendarEnvironment::launch() const {
  return delegate_.launch();
}

const SettingsState& AppCalendarEnvironment::settings() const {
  return delegate_.settings();
}

const HomeState& AppCalendarEnvironment::home() const {
  return delegate_.home();
}

const WindowState& AppCalendarEnvironment::windows() const {
  return delegate_.windows();
}

ShellScreen AppCalendarEnvironment::shellScreen() const {
  return delegate_.shellScreen();
}

AppOwners& AppCalendarEnvironment::owners() {
  return delegate_.owners();
}

AppServices& AppCalendarEnvironment::services() {
  return delegate_.services();
}

void AppCalendarEnvironment::refreshShellContext() {
  delegate_.refreshShellContext();
}

void AppCalendarEnvironment::publishShell(bool audioOwnedTransition) {
  delegate_.publishShell(audioOwnedTransition);
}

WeakPtr<CalendarEnvironment> AppCalendarEnvironment::weakPtr() const {
  return weak_.weakPtr();
}

}  // namespace norvale
