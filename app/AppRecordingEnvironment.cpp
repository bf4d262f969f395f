#include "app/AppRecordingEnvironment.h"

#include <utility>

#include "app/AppDelegate.h"
#include "app/owners/notes/OrdinaryNoteCreation.h"

namespace norvale {

AppRecordingEnvironment::AppRecordingEnvironment(AppDelegate& delegate, AppOwners& owners)
    : delegate_(delegate) {
  owners.onDelegateGone.push_back([weak = weak_.weakPtr()] {
    if (RecordingEnvironment* held = weak.get()) {
      auto* self = static_cast<AppRecordingEnvironment*>(held);
      self->delegateGone_ = true;
      self->weak_.invalidateWeakPtrs();
    }
  });
}

AppRecordingEnvironment::~AppRecordingEnvironment() = default;

WeakPtr<RecordingEnvironment> AppRecordingEnvironment::weakPtr() {
  return delegateGone_ ? WeakPtr<RecordingEnvironment>() : weak_.weakPtr();
}

AppServices& AppRecordingEnvironment::services() {
  return delegate_.services();
}

TaskScope& AppRecordingEnvironment::tasks() {
  return delegate_.tasks();
}

RecordingState& AppRecordingEnvironment::recording() {
  return delegate_.recording();
}

const AccountState& AppRecordingEnvironment::account() const {
  return delegate_.account();
}

const NoteState& AppRecordingEnvironment::note() const {
  return delegate_.note();
}

bool AppRecordingEnvironment::sessionUsable() const {
  return delegate_.sessionUsable();
}

bool AppRecordingEnvironment::activityOwnerCurrent(const ActivityOwner& owner,
                                                   const APIClient& client) {
  return OrdinaryNoteCreation::activityOwnerCurrent(delegate_.account(),
                                                    delegate_.launch().terminating, owner, client);
}

void AppRecordingEnvironment::setNoteStatus(std::string status) {
  delegate_.note().status = std::move(status);
}

void AppRecordingEnvironment::setNotePolling(bool polling) {
  delegate_.note().polling = polling;
}

void AppRecordingEnvironment::setNoteKindSegment(int segment) {
  delegate_.note().kindSegment = segment;
}

ShellScreen AppRecordingEnvironment::shellScreen() const {
  return delegate_.shellScreen();
}

bool AppRecordingEnvironment::settingsOpen() const {
  return delegate_.settings().settingsOpen;
}

bool AppRecordingEnvironment::modalSurfaceUp() const {
  return delegate_.modalSurfaceUp();
}

bool AppRecordingEnvironment::auxiliaryPanelUp() const {
  return delegate_.windows().auxiliaryPanel != nullptr;
}

bool AppRecordingEnvironment::terminating() const {
  return delegate_.launch().terminating;
}

const RecipeState& AppRecordingEnvironment::recipes() const {
  return delegate_.recipes();
}

const ChatState& AppRecordingEnvironment::chat() const {
  return delegate_.chat();
}

const HomeState& AppRecordingEnvironment::home() const {
  return delegate_.home();
}

const ActivityState& AppRecordingEnvironment::activity() const {
  return delegate_.activity();
}

MainWindow* AppRecordingEnvironment::mainWindow() const {
  return delegate_.windows().window;
}

ShellHost* AppRecordingEnvironment::shell() const {
  return delegate_.windows().shell.get();
}

std::uint64_t AppRecordingEnvironment::shellSerial() const {
  return delegate_.windows().shellSerial;
}

bool AppRecordingEnvironment::shellOperational() const {
  return delegate_.windows().shellOperational;
}

FailureNoticeView* AppRecordingEnvironment::shellFailure() const {
  return delegate_.windows().shellFailure;
}

NoteEditorHost* AppRecordingEnvironment::editor() const {
  return delegate_.windows().editor.get();
}

bool AppRecordingEnvironment::documentTransitionRunning() const {
  return delegate_.windows().documentTransition.has_value();
}

void AppRecordingEnvironment::setDocumentTransition(std::optional<std::string> token) {
  delegate_.windows().documentTransition = std::move(token);
}

bool AppRecordingEnvironment::fixtureMode() const {
  return delegate_.launch().fixtureMode;
}

const std::optional<NativeLaunchConfiguration>& AppRecordingEnvironment::launchConfiguration()
    const {
  return delegate_.launch().launchConfiguration;
}

std::int64_t AppRecordingEnvironment::shellContextEpoch() const {
  return delegate_.launch().shellContext.epoch();
}

std::string AppRecordingEnvironment::shellContextNonAudioFingerprint() const {
  return delegate_.launch().shellContext.nonAudioFingerprint();
}

void AppRecordingEnvironment::publishShell(bool audioOwnedTransition) {
  delegate_.publishShell(audioOwnedTransition);
}

void AppRecordingEnvironment::refreshShellContext() {
  delegate_.refreshShellContext();
}

void AppRecordingEnvironment::synchronizeNoteControlCursors() {
  delegate_.synchronizeNoteControlCursors();
}

bool AppRecordingEnvironment::audioCaptureRequiresEnd() {
  return delegate_.audioCaptureRequiresEnd();
}

bool AppRecordingEnvironment::nativeRecordingCanStop() {
  return delegate_.nativeRecordingCanStop();
}

RecordingFlows& AppRecordingEnvironment::recordingFlows() {
  return *delegate_.owners().recording;
}

std::shared_ptr<NoteDocumentFlows> AppRecordingEnvironment::noteDocuments() {
  return delegate_.owners().notes;
}

CalendarFlows& AppRecordingEnvironment::calendar() {
  return *delegate_.owners().calendar;
}

MeetingActivityFlows& AppRecordingEnvironment::meetingActivity() {
  return *delegate_.owners().activity;
}

RecipeFlows& AppRecordingEnvironment::recipeFlows() {
  return *delegate_.owners().recipes;
}

SettingsFlows& AppRecordingEnvironment::settingsFlows() {
  return *delegate_.owners().settings;
}

SummaryFlows& AppRecordingEnvironment::summaries() {
  return *delegate_.owners().summaries;
}

ChatFlows& AppRecordingEnvironment::chatFlows() {
  return *delegate_.owners().chat;
}

HomeFlows& AppRecordingEnvironment::homeFlows() {
  return *delegate_.owners().home;
}

}  // namespace norvale
