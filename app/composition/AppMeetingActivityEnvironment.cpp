#include "app/composition/AppMeetingActivityEnvironment.h"

#include <utility>

#include "app/DelegateOperations.h"

namespace norvale {

AppMeetingActivityEnvironment::AppMeetingActivityEnvironment(const Parts& parts)
    : parts_(parts), weak_(this, parts.delegateAlive) {}

ActivityState& AppMeetingActivityEnvironment::activity() {
  return parts_.activity;
}

NoteState& AppMeetingActivityEnvironment::note() {
  return parts_.note;
}

RecordingState& AppMeetingActivityEnvironment::recording() {
  return parts_.recording;
}

const WindowState& AppMeetingActivityEnvironment::windows() const {
  return parts_.windows;
}

const AccountState& AppMeetingActivityEnvironment::account() const {
  return parts_.account;
}

const LaunchState& AppMeetingActivityEnvironment::launch() const {
  return parts_.launch;
}

const SettingsState& AppMeetingActivityEnvironment::settings() const {
  return parts_.settings;
}

const HomeState& AppMeetingActivityEnvironment::home() const {
  return parts_.home;
}

const ChatState& AppMeetingActivityEnvironment::chat() const {
  return parts_.chat;
}

const CalendarState& AppMeetingActivityEnvironment::calendar() const {
  return parts_.owners.calendar->calendarState();
}

const FolderState& AppMeetingActivityEnvironment::folders() const {
  return parts_.folders;
}

const RecipeState& AppMeetingActivityEnvironment::recipes() const {
  return parts_.recipes;
}

ShellScreen AppMeetingActivityEnvironment::shellScreen() const {
  return parts_.operations.shellScreen();
}

bool AppMeetingActivityEnvironment::modalSurfaceUp() const {
  return parts_.operations.modalSurfaceUp();
}

bool AppMeetingActivityEnvironment::audioCaptureRequiresEnd() {
  return parts_.operations.audioCaptureRequiresEnd();
}

AppOwners& AppMeetingActivityEnvironment::owners() {
  return parts_.owners;
}

AppServices& AppMeetingActivityEnvironment::services() {
  return parts_.services;
}

TaskScope& AppMeetingActivityEnvironment::tasks() {
  return parts_.tasks;
}

void AppMeetingActivityEnvironment::errorStatus(std::exception_ptr error) {
  parts_.operations.errorStatus(std::move(error));
}

void AppMeetingActivityEnvironment::publishShell(bool audioOwnedTransition) {
  parts_.operations.publishShell(audioOwnedTransition);
}

std::uint64_t AppMeetingActivityEnvironment::activityNow() const {
  return parts_.operations.activityNow();
}

WeakPtr<MeetingActivityEnvironment> AppMeetingActivityEnvironment::weakPtr() const {
  return weak_.weakPtr();
}

}  // namespace norvale
