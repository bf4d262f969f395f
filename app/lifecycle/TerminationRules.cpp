#include "app/lifecycle/TerminationRules.h"

namespace norvale {

TerminationDecision decideTermination(const TerminationInputs& in) {
  using R = TerminateReply;
  using E = TerminationEffect;
  if (in.noteFolderOpening) return {R::cancel, E::none, "1"};
  if (in.noteFolderAction) return {R::cancel, E::noteFolderDepartureBlocked, "2"};
  if (in.noteTrashAction) return {R::cancel, E::noteTrashDepartureBlocked, "3"};
  if (in.transcriptDraft) return {R::cancel, E::transcriptDraftStatus, "4"};
  if (in.selectedChatEntryPending || in.selectedChatClosing || in.selectedChatReturnPending) {
    return {R::cancel, E::none, "5"};
  }
  if (in.selectedChatPresented) {
    if (in.exitRequestPending) return {R::cancel, E::none, "6.1"};
    if (!in.chatCoordinator || !in.chatCanCloseSelected) return {R::cancel, E::none, "6.2"};
    if (in.chatSendIntent) return {R::cancel, E::chatSendUnknownStatus, "6.3"};
    return {R::later, E::closeSelectedChat, "6.4"};
  }
  if (in.folderFilesCannotLeave) return {R::cancel, E::filesDepartureBlocked, "7.1"};
  if (in.folderEntryPending) {
    return {R::cancel, in.foldersPresent ? E::foldersDepartureBlocked : E::none, "7.2"};
  }
  if (in.foldersPresent && in.foldersPendingOperation) {
    return {R::cancel, E::foldersDepartureBlocked, "7.3"};
  }
  if (in.noteTitleQuitPending) return {R::later, E::none, "7.4"};
  if (in.pendingTitleAutosaves > 0) return {R::later, E::flushTitles, "7.5"};
  // Before the window exists nothing of a note, editor or settings can be
  // open, and a termination signal must be able to quit.
  if (!in.mainWindow) return {R::now, E::none, "7.6"};
  // A workspace resolution may coexist with an open note or a capture: the
  // discard confirmation still decides (it agrees at once when nothing is
  // open).
  if (in.workspaceClient) return {R::now, E::confirmDiscard, "7.7"};
  if (in.exitRequestPending || in.templateQuitPending) return {R::cancel, E::none, "7.8"};
  if (in.recipeBusyOpening || in.recipeEditorOpening) return {R::cancel, E::none, "7.9"};
  if (in.recipeEditorOpen) {
    if (in.recipeEditorExitPending) return {R::cancel, E::none, "7.10"};
    return {R::later, E::exitRecipeEditor, "7.10"};
  }
  if (in.recipeEntryPending || in.recipeResultOpening) return {R::cancel, E::none, "7.11"};
  if (in.recipePanel) return {R::later, E::closeRecipeResult, "7.12"};
  if (in.templateEditorOpenOrOpening) {
    if (in.templateExitPending) return {R::cancel, E::none, "7.13"};
    return {R::later, E::exitTemplateEditor, "7.13"};
  }
  if (in.settingsOpen) return {R::later, E::exitSettings, "7.14"};
  if (in.metadataSheet || in.auxiliaryPanel)
    return {R::now, E::closePanelsThenConfirmDiscard, "7.15"};
  return {R::now, E::confirmDiscard, "7.15"};
}

}  // namespace norvale
