#include "app/composition/AppMeetingActivityEnvironment.h"

#include <utility>

#include "app/AppDelegate.h"

namespace norvale {

AppMeetingActivityEnvironment::AppMeetingActivityEnvironment(AppDelegate& delegate)
    : delegate_(delegate), weak_(this, delegate.weakPtr()) {}

ActivityState& AppMeetingActivityEnvironment::activity() {
  return delegate_.activity();
}

NoteState& AppMeetingActivityEnvironment::note() {
  return delegate_.note();
}

RecordingState& AppMeetingActivityEnvironment::recording() {
  return delegate_.recording();
}

WindowState& AppMeetingActivityEnvironment::windows() {
  return delegate_.windows();
}

const AccountState& AppMeetingActivityEnvironment::account() const {
  return delegate_.account();
}

const LaunchState& AppMeetingActivityEnvironment::launch() const {
  return delegate_.launch();
}

const SettingsState& AppMeetingActivityEnvironment::settings() const {
  return delegate_.settings();
}

const HomeState& AppMeetingActivityEnvironment::home() const {
  return delegate_.home();
}

const ChatState& AppMeetingActivityEnvironment::chat() const {
  return delegate_.chat();
}

const CalendarState& AppMeetingActivityEnvironment::calendar() const {
  return delegate_.calendar();
}

const FolderState& AppMeetingActivityEnvironment::folders() const {
  return delegate_.folders();
}

const RecipeState& AppMeetingActivityEnvironment::recipes() const {
  return delegate_.recipes();
}

ShellScreen AppMeetingActivityEnvironment::shellScreen() const {
  return delegate_.shellScreen();
}

bool AppMeetingActivityEnvironment::modalSurfaceUp() const {
  return delegate_.modalSurfaceUp();
}

bool AppMeetingActivityEnvironment::audioCaptureRequiresEnd() {
  return delegate_.audioCaptureRequiresEnd();
}

AppOwners& AppMeetingActivityEnvironment::owners() {
  return delegate_.owners();
}

AppServices& AppMeetingActivityEnvironment::services() {
  return delegate_.services();
}

TaskScope& AppMeetingActivityEnvironment::tasks() {
  return delegate_.tasks();
}

void AppMeetingActivityEnvironment::errorStatus(std::exception_ptr error) {
  delegate_.errorStatus(std::move(error));
}

void AppMeetingActivityEnvironment::publishShell(bool audioOwnedTransition) {
  delegate_.publishShell(audioOwnedTransition);
}

std::uint64_t AppMeetingActivityEnvironment::activityNow() const {
  return delegate_.activityNow();
}

WeakPtr<MeetingActivityEnvironment> AppMeetingActivityEnvironment::weakPtr() const {
  return weak_.weakPtr();
}

}  // namespace norvale
