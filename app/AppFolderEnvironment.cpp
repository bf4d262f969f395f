#include "app/AppFolderEnvironment.h"

#include <utility>

#include "app/AppOwners.h"
#include "app/DelegateOperations.h"
#include "app/LaunchState.h"
#include "app/WindowState.h"
#include "features/folders/flows/FolderState.h"
#include "features/home/flows/HomeState.h"
#include "features/notes/flows/NoteState.h"
#include "features/settings/flows/SettingsState.h"

namespace norvale {

AppFolderEnvironment::AppFolderEnvironment(const Parts& parts, AppOwners& owners)
    : AppSessionReads(parts.account, parts.note, parts.operations), parts_(parts) {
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
  return parts_.services;
}

TaskScope& AppFolderEnvironment::tasks() {
  return parts_.tasks;
}

FolderOperationArbiter& AppFolderEnvironment::folderOperations() {
  return parts_.folderOperations;
}

FolderState& AppFolderEnvironment::folders() {
  return parts_.folders;
}

void AppFolderEnvironment::setNoteStatus(std::string status) {
  parts_.note.status = std::move(status);
}

void AppFolderEnvironment::setNoteKindSegment(int segment) {
  parts_.note.kindSegment = segment;
}

void AppFolderEnvironment::setNoteMeetingInput(const std::string& meeting) {
  if (parts_.note.meetingInput) parts_.note.meetingInput->setText(meeting);
}

void AppFolderEnvironment::forgetOpenNote() {
  parts_.note.open.reset();
}

void AppFolderEnvironment::advanceRequestGeneration() {
  parts_.operations.advanceRequestGeneration();
}

void AppFolderEnvironment::setShellScreen(ShellScreen screen) {
  parts_.operations.setShellScreen(screen);
}

bool AppFolderEnvironment::settingsOpen() const {
  return parts_.settings.settingsOpen;
}

bool AppFolderEnvironment::modalSurfaceUp() const {
  return parts_.operations.modalSurfaceUp();
}

bool AppFolderEnvironment::auxiliaryPanelUp() const {
  return parts_.windows.auxiliaryPanel != nullptr;
}

bool AppFolderEnvironment::terminating() const {
  return parts_.launch.terminating;
}

bool AppFolderEnvironment::audioCaptureRequiresEnd() {
  return parts_.operations.audioCaptureRequiresEnd();
}

const RecipeState& AppFolderEnvironment::recipes() const {
  return parts_.recipes;
}

const ChatState& AppFolderEnvironment::chat() const {
  return parts_.chat;
}

const HomeState& AppFolderEnvironment::home() const {
  return parts_.home;
}

MainWindow* AppFolderEnvironment::mainWindow() const {
  return parts_.windows.window;
}

ShellHost* AppFolderEnvironment::shell() const {
  return parts_.windows.shell.get();
}

std::uint64_t AppFolderEnvironment::shellSerial() const {
  return parts_.windows.shellSerial;
}

bool AppFolderEnvironment::shellOperational() const {
  return parts_.windows.shellOperational;
}

NoteEditorHost* AppFolderEnvironment::editor() const {
  return parts_.windows.editor.get();
}

bool AppFolderEnvironment::documentTransitionRunning() const {
  return parts_.windows.documentTransition.has_value();
}

std::int64_t AppFolderEnvironment::shellContextEpoch() const {
  return parts_.launch.shellContext.epoch();
}

void AppFolderEnvironment::advanceShellContextEpoch() {
  parts_.operations.advanceShellContextEpoch();
}

void AppFolderEnvironment::publishShell(bool audioOwnedTransition) {
  parts_.operations.publishShell(audioOwnedTransition);
}

void AppFolderEnvironment::dispatchShell(const ShellCommand& command,
                                         bool folderNavigationPopupOnly) {
  parts_.operations.dispatchShell(command, folderNavigationPopupOnly);
}

void AppFolderEnvironment::closeAuxiliaryPresentationOnly() {
  parts_.operations.closeAuxiliaryPresentationOnly();
}

void AppFolderEnvironment::returnToSearch(const FolderNavigationRoute::Search& search) {
  HomeState& home = parts_.home;
  home.searchFilter = search.filter;
  home.searchDateFilter = search.dateFilter;
  home.searchScope = search.scope;
  home.searchSourceKind = search.sourceKind;
  parts_.operations.showSearchResults(search.query);
}

FolderFlows& AppFolderEnvironment::folderFlows() {
  return *parts_.folderFlows;
}

AccountFlows& AppFolderEnvironment::accountFlows() {
  return *parts_.accountFlows;
}

std::shared_ptr<NoteDocumentFlows> AppFolderEnvironment::noteDocuments() {
  return parts_.noteDocuments;
}

RecordingFlows& AppFolderEnvironment::recordingFlows() {
  return *parts_.recordingFlows;
}

SummaryFlows& AppFolderEnvironment::summaries() {
  return *parts_.summaryFlows;
}

RecipeFlows& AppFolderEnvironment::recipeFlows() {
  return *parts_.recipeFlows;
}

MeetingActivityFlows& AppFolderEnvironment::meetingActivity() {
  return *parts_.activityFlows;
}

SettingsFlows& AppFolderEnvironment::settingsFlows() {
  return *parts_.settingsFlows;
}

ChatFlows& AppFolderEnvironment::chatFlows() {
  return *parts_.chatFlows;
}

HomeFlows& AppFolderEnvironment::homeFlows() {
  return *parts_.homeFlows;
}

}  // namespace norvale
