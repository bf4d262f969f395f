/*
 * Answers the calendar feature's questions about the account, shell, settings and notes, and
 * carries out its navigation requests, by going through the references in `parts_`. Stored
 * preferences are read from the defaults each time, so a change shows at the next call. Owner
 * slots are dereferenced when used and must be filled by then. Work that outlives a call can hold
 * the weak pointer given out here and test it before coming back.
 */
#include "app/composition/AppCalendarEnvironment.h"

#include <optional>
#include <utility>

#include "app/DelegateOperations.h"
#include "app/LaunchState.h"
#include "app/WindowState.h"
#include "features/account/flows/AccountSessionIdentity.h"
#include "features/home/flows/HomeFlows.h"
#include "features/home/rules/CurrentTimeZone.h"
#include "features/meetings/flows/MeetingActivityFlows.h"
#include "features/notes/flows/NoteDocumentFlows.h"
#include "features/recipes/flows/RecipeFlows.h"
#include "features/settings/flows/SettingsFlows.h"
#include "features/settings/rules/LocalSettingsPreferences.h"
#include "platform/preferences/UserDefaults.h"
#include "platform/ui/UITextField.h"

namespace norvale {

// The weak factory takes its lifetime signal from the incoming `parts`, and is set up with `this`
// before any caller can ask for a pointer.
AppCalendarEnvironment::AppCalendarEnvironment(const Parts& parts)
    : parts_(parts), weak_(this, parts.delegateAlive) {}

std::shared_ptr<APIClient> AppCalendarEnvironment::client() const {
  return parts_.account.client();
}

std::string AppCalendarEnvironment::workspace() const {
  return parts_.account.workspace();
}

std::string AppCalendarEnvironment::userID() const {
  return parts_.account.userID();
}

SignedInScope AppCalendarEnvironment::signedInScope() const {
  // The namespace qualifier is needed: inside the class the plain name finds the member, which
  // takes no arguments and hides the free function. The three scope checks below are qualified for
  // the same reason.
  return norvale::signedInScope(parts_.account);
}

bool AppCalendarEnvironment::stillSignedInAs(const SignedInScope& scope) const {
  return norvale::stillSignedInAs(parts_.account, scope);
}

bool AppCalendarEnvironment::stillInWorkspace(const SignedInScope& scope) const {
  return norvale::stillInWorkspace(parts_.account, scope);
}

bool AppCalendarEnvironment::stillOnClient(const SignedInScope& scope) const {
  return norvale::stillOnClient(parts_.account, scope);
}

ShellScreen AppCalendarEnvironment::shellScreen() const {
  return parts_.operations.shellScreen();
}

HomeListView AppCalendarEnvironment::listView() const {
  return parts_.homeFlows->homeState().pages.view;
}

bool AppCalendarEnvironment::settingsOpen() const {
  return parts_.settingsFlows->settingsOpen();
}

std::string AppCalendarEnvironment::settingsSessionID() const {
  return parts_.settingsFlows->settingsSessionID();
}

bool AppCalendarEnvironment::noteFolderOrTrashActionOpen() {
  // Any one of the three is enough, and the tests stop at the first that holds, so the snapshots
  // are taken only when no folder is being opened.
  return parts_.homeFlows->homeState().noteFolderOpening ||
         parts_.homeFlows->noteFolderActionSnapshot() ||
         parts_.homeFlows->noteTrashActionSnapshot();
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

// A preference that was never stored counts as off.
bool AppCalendarEnvironment::summaryNotificationsEnabled() const {
  return LocalSettingsPreferences(*parts_.userDefaults)
      .storedSummaryNotifications()
      .value_or(false);
}

bool AppCalendarEnvironment::saveSummaryNotifications(bool enabled) {
  UserDefaults& store = *parts_.userDefaults;
  store.setValue(LocalSettingsPreferences::summaryNotificationsKey, enabled);
  // Success is judged by reading the value back. An empty result equals neither true nor false, so
  // if false is saved and nothing can be read, this returns false even though
  // summaryNotificationsEnabled would also report off.
  return LocalSettingsPreferences(store).storedSummaryNotifications() == enabled;
}

bool AppCalendarEnvironment::calendarMenuDisplayed() const {
  return LocalSettingsPreferences(*parts_.userDefaults).storedCalendarMenuDisplay().value_or(false);
}

RecordingPreferences AppCalendarEnvironment::recordingPreferences() const {
  const LocalSettingsPreferences local(*parts_.userDefaults);
  RecordingPreferences preferences;
  preferences.indicator = local.flag(LocalSettingsPreferences::recordingIndicatorKey);
  preferences.reposition = local.flag(LocalSettingsPreferences::recordingRepositionKey);
  preferences.pauseMedia = local.flag(LocalSettingsPreferences::recordingPauseMediaKey);
  return preferences;
}

bool AppCalendarEnvironment::selectedChatOwnsNavigation() {
  return parts_.homeFlows->selectedChatOwnsNavigation();
}

bool AppCalendarEnvironment::deferSelectedChatNavigation(std::function<void()> navigation) {
  return parts_.homeFlows->deferSelectedChatNavigation(std::move(navigation));
}

bool AppCalendarEnvironment::deferTemplateNavigation(std::function<void()> navigation) {
  return parts_.recipeFlows->deferTemplateNavigation(std::move(navigation));
}

void AppCalendarEnvironment::goHome() {
  parts_.homeFlows->goHome();
}

bool AppCalendarEnvironment::confirmNoteDiscard() {
  // Holds its own share of the note flows for the length of the call. The slot is a reference to a
  // pointer that others may reset meanwhile; without this copy the object could be destroyed while
  // its method is still running.
  const std::shared_ptr<NoteDocumentFlows> documents = parts_.noteDocuments;
  return documents->confirmDiscard(false);
}

void AppCalendarEnvironment::openMeetingNote(const std::string& meeting) {
  const std::shared_ptr<NoteDocumentFlows> documents = parts_.noteDocuments;
  // The meeting and the kind are set before opening, so the open starts from this meeting and not
  // from input left by an earlier note. This method does not ask about unsaved changes itself; a
  // caller that wants that answer calls confirmNoteDiscard first.
  documents->setNoteMeetingInput(meeting);
  documents->setNoteKindSegment(0);
  documents->openConfirmed(false, false, false, std::nullopt);
}

void AppCalendarEnvironment::openCalendarSettings() {
  parts_.settingsFlows->openSettingsSection("calendar");
}

void AppCalendarEnvironment::activityReminderShown() {
  parts_.activityFlows->activityReminderShown();
}

void AppCalendarEnvironment::activityAvailabilityChanged() {
  parts_.activityFlows->activityAvailabilityChanged();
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

// Copies the pointer out of the services' slot at call time, so the caller shares ownership and
// keeps this platform even if the slot is later changed.
std::shared_ptr<CalendarPlatform> AppCalendarEnvironment::calendarPlatform() {
  return parts_.calendarPlatform;
}

std::string AppCalendarEnvironment::timeZoneID() const {
  return currentTimeZoneID();
}

void AppCalendarEnvironment::refreshShellContext() {
  parts_.operations.refreshShellContext();
}

void AppCalendarEnvironment::publishShell(bool audioOwnedTransition) {
  parts_.operations.publishShell(audioOwnedTransition);
}

// Callers must test the pointer on each use, since it turns null when the delegate goes away,
// which can be before this object is destroyed.
WeakPtr<CalendarEnvironment> AppCalendarEnvironment::weakPtr() const {
  return weak_.weakPtr();
}

}  // namespace norvale
