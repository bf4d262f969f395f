/*
 * Answers the note selection's questions about the rest of the application by reading the owners,
 * window state and delegate at the moment of each call. No answer is cached, so two calls may
 * differ if the state moved in between. The two questions about the bound folders' contents
 * dereference them, so foldersBound() must have answered true first, with no change of binding
 * since.
 */
#include "app/composition/AppHomeNoteSelectionEnvironment.h"

#include <nlohmann/json.hpp>

#include "app/AppOwners.h"
#include "app/DelegateOperations.h"
#include "app/WindowState.h"
#include "features/chat/flows/ChatState.h"
#include "features/folders/flows/FolderState.h"
#include "features/folders/rules/FolderCoordinator.h"
#include "features/notes/flows/NoteDocumentFlows.h"
#include "features/settings/flows/SettingsFlows.h"

namespace norvale {

// The selection is made before the home owner that keeps it; the list it
// selects from is read from that owner once the owners are all made.
const HomeState& AppHomeNoteSelectionEnvironment::home() const {
  return parts_.owners.home->homeState();
}

bool AppHomeNoteSelectionEnvironment::homeChatObscured() const {
  return parts_.owners.chat->chatState().homeChatObscured;
}

// A return to the list still holds the selection while it is pending, and lets go once focusing
// has begun: pending with focusing set gives false, unless an entry is pending or the chat is
// presented.
bool AppHomeNoteSelectionEnvironment::selectedChatHoldsSelection() const {
  const ChatState& chat = parts_.owners.chat->chatState();
  return chat.selectedChatEntryPending || chat.selectedChatPresented ||
         (chat.selectedChatReturnPending && !chat.selectedChatReturnFocusing);
}

bool AppHomeNoteSelectionEnvironment::sessionUsable() const {
  return parts_.delegate.sessionUsable();
}

bool AppHomeNoteSelectionEnvironment::shellOperational() const {
  return parts_.windows.shellOperational;
}

bool AppHomeNoteSelectionEnvironment::settingsOpen() const {
  return parts_.owners.settings->settingsOpen();
}

ShellScreen AppHomeNoteSelectionEnvironment::shellScreen() const {
  return parts_.delegate.shellScreen();
}

std::int64_t AppHomeNoteSelectionEnvironment::requestGeneration() const {
  return parts_.owners.notes->noteRequestGeneration();
}

bool AppHomeNoteSelectionEnvironment::foldersBound() const {
  return parts_.owners.folders->boundFolders() != nullptr;
}

// Needs bound folders: the pointer is not tested here, so ask foldersBound() first.
nlohmann::json AppHomeNoteSelectionEnvironment::boundFolderSnapshot() const {
  return parts_.owners.folders->boundFolders()->snapshot();
}

// Has the same precondition as boundFolderSnapshot().
bool AppHomeNoteSelectionEnvironment::boundFoldersCanLeave() const {
  return parts_.owners.folders->boundFolders()->canLeave();
}

std::optional<std::uint64_t> AppHomeNoteSelectionEnvironment::folderStateRevision() const {
  return parts_.owners.folders->folderStateRevision();
}

bool AppHomeNoteSelectionEnvironment::auxiliaryPanelUp() const {
  return parts_.windows.auxiliaryPanel != nullptr;
}

bool AppHomeNoteSelectionEnvironment::metadataSheetUp() const {
  return parts_.owners.activity->metadataSheet().has_value();
}

bool AppHomeNoteSelectionEnvironment::recipeEntryPending() const {
  return parts_.owners.recipes->recipeEntryPending();
}

bool AppHomeNoteSelectionEnvironment::folderEntryPending() const {
  return parts_.owners.folders->screenState().folderEntryPending.has_value();
}

// Either action snapshot is enough, as the trash and folder panels are tracked separately.
bool AppHomeNoteSelectionEnvironment::notePanelOpen() const {
  return parts_.owners.home->noteTrashActionSnapshot().has_value() ||
         parts_.owners.home->noteFolderActionSnapshot().has_value();
}

// Without a coordinator there is nothing to wait for, so the answer is false and canLeave() is not
// asked.
bool AppHomeNoteSelectionEnvironment::chatBusy() const {
  return parts_.owners.chat->coordinatorPresent() && !parts_.owners.chat->canLeave();
}

}  // namespace norvale
