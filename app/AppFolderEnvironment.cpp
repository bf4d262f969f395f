#include "app/AppFolderEnvironment.h"

#include <utility>

#include "app/AppDelegate.h"

namespace norvale {

AppFolderEnvironment::AppFolderEnvironment(AppDelegate& delegate, AppOwners& owners)
    : delegate_(delegate) {
  owners.onDelegateGone.push_back([weak = weak_.weakPtr()] {
    if (FolderEnvironment* held = weak.get()) {
      auto* self = static_cast<AppFolderEnvironment*>(held);
      self->delegateGone_ = true;
      self->weak_.invalidateWeakPtrs();
    }
  });
}

AppFolderEnvironment::~AppFolderEnvironment() = default;

WeakPtr<FolderEnvironment> AppFolderEnvironment::weakPtr() {
  return delegateGone_ ? WeakPtr<FolderEnvironment>() : weak_.weakPtr();
}

AppServices& AppFolderEnvironment::services() {
  return delegate_.services();
}

TaskScope& AppFolderEnvironment::tasks() {
  return delegate_.tasks();
}

FolderOperationArbiter& AppFolderEnvironment::folderOperations() {
  return delegate_.folderOperations();
}

FolderState& AppFolderEnvironment::folders() {
  return delegate_.folders();
}

const AccountState& AppFolderEnvironment::account() const {
  return delegate_.account();
}

bool AppFolderEnvironment::sessionUsable() const {
  return delegate_.sessionUsable();
}

const NoteState& AppFolderEnvironment::note() const {
  return delegate_.note();
}

void AppFolderEnvironment::setNoteStatus(std::string status) {
  delegate_.note().status = std::move(status);
}

void AppFolderEnvironment::setNoteKindSegment(int segment) {
  delegate_.note().kindSegment = segment;
}

void AppFolderEnvironment::setNoteMeetingInput(const std::string& meeting) {
  if (delegate_.note().meetingInput) delegate_.note().meetingInput->setText(meeting);
}

void AppFolderEnvironment::forgetOpenNote() {
  delegate_.note().open.reset();
}

void AppFolderEnvironment::advanceRequestGeneration() {
  delegate_.advanceRequestGeneration();
}

ShellScreen AppFolderEnvironment::shellScreen() const {
  return delegate_.shellScreen();
}

void AppFolderEnvironment::setShellScreen(ShellScreen screen) {
  delegate_.setShellScreen(screen);
}

bool AppFolderEnvironment::settingsOpen() const {
  return delegate_.settings().settingsOpen;
}

bool AppFolderEnvironment::modalSurfaceUp() const {
  return delegate_.modalSurfaceUp();
}

bool AppFolderEnvironment::auxiliaryPanelUp() const {
  return delegate_.windows().auxiliaryPanel != nullptr;
}

bool AppFolderEnvironment::terminating() const {
  return delegate_.launch().terminating;
}

bool AppFolderEnvironment::audioCaptureRequiresEnd() {
  return delegate_.audioCaptureRequiresEnd();
}

const RecipeState& AppFolderEnvironment::recipes() const {
  return delegate_.recipes();
}

const ChatState& AppFolderEnvironment::chat() const {
  return delegate_.chat();
}

const HomeState& AppFolderEnvironment::home() const {
  return delegate_.home();
}

const RecordingState& AppFolderEnvironment::recording() const {
  return delegate_.recording();
}

MainWindow* AppFolderEnvironment::mainWindow() const {
  return delegate_.windows().window;
}

ShellHost* AppFolderEnvironment::shell() const {
  return delegate_.windows().shell.get();
}

std::uint64_t AppFolderEnvironment::shellSerial() const {
  return delegate_.windows().shellSerial;
}

bool AppFolderEnvironment::shellOperational() const {
  return delegate_.windows().shellOperational;
}

NoteEditorHost* AppFolderEnvironment::editor() const {
  return delegate_.windows().editor.get();
}

bool AppFolderEnvironment::documentTransitionRunning() const {
  return delegate_.windows().documentTransition.has_value();
}

std::int64_t AppFolderEnvironment::shellContextEpoch() const {
  return delegate_.launch().shellContext.epoch();
}

void AppFolderEnvironment::advanceShellContextEpoch() {
  delegate_.advanceShellContextEpoch();
}

void AppFolderEnvironment::publishShell(bool audioOwnedTransition) {
  delegate_.publishShell(audioOwnedTransition);
}

void AppFolderEnvironment::dispatchShell(const ShellCommand& command,
                                         bool folderNavigationPopupOnly) {
  delegate_.dispatchShell(command, folderNavigationPopupOnly);
}

void AppFolderEnvironment::closeAuxiliaryPresentationOnly() {
  delegate_.closeAuxiliaryPresentationOnly();
}

void AppFolderEnvironment::returnToSearch(const FolderNavigationRoute::Search& search) {
  HomeState& home = delegate_.home();
  home.searchFilter = search.filter;
  home.searchDateFilter = search.dateFilter;
  home.searchScope = search.scope;
  home.searchSourceKind = search.sourceKind;
  delegate_.showSearchResults(search.query);
}

FolderFlows& AppFolderEnvironment::folderFlows() {
  return *delegate_.owners().folders;
}

AccountFlows& AppFolderEnvironment::accountFlows() {
  return *delegate_.owners().account;
}

std::shared_ptr<NoteDocumentFlows> AppFolderEnvironment::noteDocuments() {
  return delegate_.owners().notes;
}

RecordingFlows& AppFolderEnvironment::recordingFlows() {
  return *delegate_.owners().recording;
}

SummaryFlows& AppFolderEnvironment::summaries() {
  return *delegate_.owners().summaries;
}

RecipeFlows& AppFolderEnvironment::recipeFlows() {
  return *delegate_.owners().recipes;
}

MeetingActivityFlows& AppFolderEnvironment::meetingActivity() {
  return *delegate_.owners().activity;
}

SettingsFlows& AppFolderEnvironment::settingsFlows() {
  return *delegate_.owners().settings;
}

ChatFlows& AppFolderEnvironment::chatFlows() {
  return *delegate_.owners().chat;
}

HomeFlows& AppFolderEnvironment::homeFlows() {
  return *delegate_.owners().home;
}

}  // namespace norvale
