/*
 * Supplies the facts that decide whether a panel for selected notes may open, and the few actions
 * that opening needs. The checks gather state from the windows, launch state, owners and delegate
 * without changing anything here; each covers one obstacle, so the caller has to combine them.
 * Folder work goes through the shared queue rather than running directly.
 */
#include "app/composition/AppNoteSelectionPanelOpeningEnvironment.h"

#include <nlohmann/json.hpp>
#include <utility>

#include "app/AppOwners.h"
#include "app/DelegateOperations.h"
#include "app/LaunchState.h"
#include "app/WindowState.h"
#include "features/chat/flows/ChatState.h"
#include "features/folders/rules/FolderOperationArbiter.h"
#include "features/notes/flows/NoteDocumentFlows.h"
#include "features/settings/flows/SettingsFlows.h"
#include "features/shell/host/ShellHost.h"

namespace norvale {

bool AppNoteSelectionPanelOpeningEnvironment::terminating() const {
  return parts_.launch.terminating;
}

bool AppNoteSelectionPanelOpeningEnvironment::settingsOpen() const {
  return parts_.owners.settings->settingsOpen();
}

bool AppNoteSelectionPanelOpeningEnvironment::shellOperational() const {
  return parts_.windows.shellOperational;
}

ShellScreen AppNoteSelectionPanelOpeningEnvironment::shellScreen() const {
  return parts_.delegate.shellScreen();
}

std::int64_t AppNoteSelectionPanelOpeningEnvironment::requestGeneration() const {
  // The request generation belongs to the notes owner and the context epoch below to the launch
  // state. They are separate numbers, so a match in one says nothing about the other.
  return parts_.owners.notes->noteRequestGeneration();
}

std::int64_t AppNoteSelectionPanelOpeningEnvironment::shellContextEpoch() const {
  return parts_.launch.shellContext.epoch();
}

WKDocumentModality* AppNoteSelectionPanelOpeningEnvironment::shellModality() const {
  // Null without a shell; otherwise it points into the shell and must not outlive it.
  return parts_.windows.shell ? &parts_.windows.shell->documentModality() : nullptr;
}

std::optional<std::uint64_t> AppNoteSelectionPanelOpeningEnvironment::shellSerial() const {
  // Without a shell the stored number is withheld: with shellSerial at 4 and no shell, the answer
  // is empty, not 4.
  if (!parts_.windows.shell) return std::nullopt;
  return parts_.windows.shellSerial;
}

bool AppNoteSelectionPanelOpeningEnvironment::notePanelOpen() const {
  // Either panel counts, the folder one or the trash one, so they exclude each other when the
  // caller heeds this.
  return parts_.owners.home->noteFolderActionSnapshot().has_value() ||
         parts_.owners.home->noteTrashActionSnapshot().has_value();
}

bool AppNoteSelectionPanelOpeningEnvironment::recordingPanelShown() const {
  return parts_.owners.recording->panel().has_value();
}

bool AppNoteSelectionPanelOpeningEnvironment::audioCaptureRequiresEnd() {
  return parts_.delegate.audioCaptureRequiresEnd();
}

bool AppNoteSelectionPanelOpeningEnvironment::auxiliaryPanelUp() const {
  return parts_.windows.auxiliaryPanel != nullptr;
}

bool AppNoteSelectionPanelOpeningEnvironment::metadataSheetUp() const {
  return parts_.owners.activity->metadataSheet().has_value();
}

bool AppNoteSelectionPanelOpeningEnvironment::modalSurfaceUp() const {
  return parts_.delegate.modalSurfaceUp();
}

bool AppNoteSelectionPanelOpeningEnvironment::foldersCannotLeave() const {
  FolderFlows& folders = *parts_.owners.folders;
  // True only when folders are present and refuse to leave; absent folders block nothing.
  return folders.foldersPresent() && !folders.foldersCanLeave();
}

bool AppNoteSelectionPanelOpeningEnvironment::chatSending() const {
  // The send intent is asked for only once a coordinator is known to be present.
  return parts_.owners.chat->coordinatorPresent() && parts_.owners.chat->sendIntent();
}

void AppNoteSelectionPanelOpeningEnvironment::setStatus(const std::string& text) {
  parts_.owners.notes->setNoteStatus(text);
}

void AppNoteSelectionPanelOpeningEnvironment::synchronizeDocumentModality() {
  parts_.owners.settings->synchronizeDocumentModality();
}

void AppNoteSelectionPanelOpeningEnvironment::publishShell() {
  parts_.delegate.publishShell(false);
}

bool AppNoteSelectionPanelOpeningEnvironment::selectedChatEntered() const {
  const ChatState& chat = parts_.owners.chat->chatState();
  // Covers both the entry still pending and the chat already shown, so there is no gap between
  // them.
  return chat.selectedChatEntryPending || chat.selectedChatPresented;
}

Task<nlohmann::json> AppNoteSelectionPanelOpeningEnvironment::queueFolderOperation(
    bool read, std::function<bool()> current, std::function<Task<nlohmann::json>()> work) {
  // The flag picks only the priority: true queues as explicitRead, false as mutation. The currency
  // check and the work move into the queue, whose task is returned.
  return parts_.folderOperations.perform(read ? FolderOperationArbiter::Priority::explicitRead
                                              : FolderOperationArbiter::Priority::mutation,
                                         std::move(current), std::move(work));
}

}  // namespace norvale
