#include "app/composition/AppNoteDocumentEnvironment.h"

#include "app/DelegateOperations.h"
#include "platform/net/HTTPTransport.h"

namespace norvale {

AppNoteDocumentEnvironment::AppNoteDocumentEnvironment(const Parts& parts)
    : parts_(parts), weak_(this, parts.delegateAlive) {}

NoteState& AppNoteDocumentEnvironment::note() {
  return parts_.note;
}

AccountState& AppNoteDocumentEnvironment::account() {
  return parts_.account;
}

HomeState& AppNoteDocumentEnvironment::home() {
  return parts_.home;
}

ActivityState& AppNoteDocumentEnvironment::activity() {
  return parts_.activity;
}

const SettingsState& AppNoteDocumentEnvironment::settings() const {
  return parts_.settings;
}

const RecordingState& AppNoteDocumentEnvironment::recording() const {
  return parts_.recording;
}

const SharingState& AppNoteDocumentEnvironment::sharing() const {
  return parts_.sharing;
}

const RecipeState& AppNoteDocumentEnvironment::recipes() const {
  return parts_.recipes;
}

const FolderState& AppNoteDocumentEnvironment::folders() const {
  return parts_.folders;
}

bool AppNoteDocumentEnvironment::terminating() const {
  return parts_.launch.terminating;
}

const std::optional<NativeLaunchConfiguration>& AppNoteDocumentEnvironment::launchConfiguration()
    const {
  return parts_.launch.launchConfiguration;
}

MainWindow* AppNoteDocumentEnvironment::mainWindow() const {
  return parts_.windows.window;
}

bool AppNoteDocumentEnvironment::shellOperational() const {
  return parts_.windows.shellOperational;
}

void AppNoteDocumentEnvironment::setShellProjectionSuppressed(bool suppressed) {
  parts_.windows.suppressShellProjection = suppressed;
}

NoteEditorHost* AppNoteDocumentEnvironment::editor() const {
  return parts_.windows.editor.get();
}

bool AppNoteDocumentEnvironment::auxiliaryPanelUp() const {
  return parts_.windows.auxiliaryPanel != nullptr;
}

bool AppNoteDocumentEnvironment::documentTransitionRunning() const {
  return parts_.windows.documentTransition.has_value();
}

Executor& AppNoteDocumentEnvironment::executor() {
  return parts_.services.main;
}

AlertPresenter& AppNoteDocumentEnvironment::alerts() {
  return parts_.services.alerts;
}

std::unique_ptr<HTTPTransport> AppNoteDocumentEnvironment::makeTransport() {
  return parts_.services.makeTransport();
}

const NoteTitleAutosave::Factory& AppNoteDocumentEnvironment::titleAutosaves() const {
  return parts_.services.makeTitleAutosave;
}

TaskScope& AppNoteDocumentEnvironment::tasks() {
  return parts_.tasks;
}

NoteDocumentFlows* AppNoteDocumentEnvironment::noteDocuments() {
  return parts_.owners.notes.get();
}

std::shared_ptr<OrdinaryNoteCreation> AppNoteDocumentEnvironment::noteEntry() {
  return parts_.owners.noteEntry;
}

AccountFlows& AppNoteDocumentEnvironment::accountFlows() {
  return *parts_.owners.account;
}

RecordingFlows& AppNoteDocumentEnvironment::recordingFlows() {
  return *parts_.owners.recording;
}

SummaryFlows& AppNoteDocumentEnvironment::summaryFlows() {
  return *parts_.owners.summaries;
}

HomeFlows& AppNoteDocumentEnvironment::homeFlows() {
  return *parts_.owners.home;
}

ChatFlows& AppNoteDocumentEnvironment::chatFlows() {
  return *parts_.owners.chat;
}

FolderFlows& AppNoteDocumentEnvironment::folderFlows() {
  return *parts_.owners.folders;
}

RecipeFlows& AppNoteDocumentEnvironment::recipeFlows() {
  return *parts_.owners.recipes;
}

MeetingActivityFlows& AppNoteDocumentEnvironment::meetingActivity() {
  return *parts_.owners.activity;
}

ShellScreen AppNoteDocumentEnvironment::shellScreen() const {
  return parts_.operations.shellScreen();
}

void AppNoteDocumentEnvironment::setShellScreen(ShellScreen screen) {
  parts_.operations.setShellScreen(screen);
}

bool AppNoteDocumentEnvironment::sessionUsable() const {
  return parts_.operations.sessionUsable();
}

bool AppNoteDocumentEnvironment::modalSurfaceUp() const {
  return parts_.operations.modalSurfaceUp();
}

bool AppNoteDocumentEnvironment::audioCaptureRequiresEnd() {
  return parts_.operations.audioCaptureRequiresEnd();
}

ShellWindowActionPolicy AppNoteDocumentEnvironment::windowActionPolicy() {
  return parts_.operations.windowActionPolicy();
}

void AppNoteDocumentEnvironment::errorStatus(std::exception_ptr error) {
  parts_.operations.errorStatus(std::move(error));
}

void AppNoteDocumentEnvironment::closeAuxiliaryPresentationOnly() {
  parts_.operations.closeAuxiliaryPresentationOnly();
}

void AppNoteDocumentEnvironment::advanceRequestGeneration() {
  parts_.operations.advanceRequestGeneration();
}

void AppNoteDocumentEnvironment::advanceShellContextEpoch() {
  parts_.operations.advanceShellContextEpoch();
}

void AppNoteDocumentEnvironment::resetSearch() {
  parts_.operations.resetSearch();
}

void AppNoteDocumentEnvironment::publishShell(bool audioOwnedTransition) {
  parts_.operations.publishShell(audioOwnedTransition);
}

WeakPtr<NoteDocumentEnvironment> AppNoteDocumentEnvironment::weakPtr() const {
  return weak_.weakPtr();
}

}  // namespace norvale
