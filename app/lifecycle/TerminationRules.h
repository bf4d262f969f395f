#pragma once

#include <cstddef>
#include <string_view>

namespace norvale {

// The three answers to a quit request: stay, quit now, or answer later (the
// flow that was started owes exactly one answer).
enum class TerminateReply { cancel, now, later };

// Everything the quit decision reads, in the order of its rules.
struct TerminationInputs {
  bool noteFolderOpening = false;
  bool noteFolderAction = false;
  bool noteTrashAction = false;
  bool transcriptDraft = false;  // the recording flow's transcript correction has a draft
  bool selectedChatEntryPending = false;
  bool selectedChatClosing = false;
  bool selectedChatReturnPending = false;
  bool selectedChatPresented = false;
  bool exitRequestPending = false;
  bool chatCoordinator = false;
  bool chatCanCloseSelected = false;
  bool chatSendIntent = false;
  bool folderFilesCannotLeave = false;  // folder documents exist and cannot be left
  bool folderEntryPending = false;
  bool foldersPresent = false;
  bool foldersPendingOperation = false;
  bool noteTitleQuitPending = false;
  std::size_t pendingTitleAutosaves = 0;
  bool mainWindow = false;
  bool workspaceClient = false;
  bool templateQuitPending = false;
  bool recipeBusyOpening = false;
  bool recipeEditorOpening = false;
  bool recipeEditorOpen = false;
  bool recipeEditorExitPending = false;
  bool recipeEntryPending = false;
  bool recipeResultOpening = false;
  bool recipePanel = false;
  bool templateEditorOpenOrOpening = false;
  bool templateExitPending = false;
  bool settingsOpen = false;
  bool metadataSheet = false;   // the meeting's attendee sheet is shown
  bool auxiliaryPanel = false;  // a panel (sharing, development) is shown as a sheet
};

// What the caller does with the decision before it answers.
enum class TerminationEffect {
  none,
  noteFolderDepartureBlocked,
  noteTrashDepartureBlocked,
  transcriptDraftStatus,  // status line + recording panel to the front
  chatSendUnknownStatus,  // status line + publication
  closeSelectedChat,      // set exitRequestPending; flow A
  flushTitles,            // set noteTitleQuitPending; flow B
  filesDepartureBlocked,
  foldersDepartureBlocked,
  exitRecipeEditor,    // set exitRequestPending; flow C
  closeRecipeResult,   // set exitRequestPending; completion R
  exitTemplateEditor,  // set templateQuitPending; flow E
  exitSettings,        // set exitRequestPending; flow F
  // Ask confirmDiscard(false): now when it agrees, cancel otherwise.
  confirmDiscard,
  // Close the metadata sheet and the auxiliary panel as their own close
  // would (neither asks: a press outside or 閉じる drops what they hold),
  // then confirmDiscard. The discard check refuses while either is up, and
  // a session's logout must not be refused by a panel left open.
  closePanelsThenConfirmDiscard,
};

struct TerminationDecision {
  TerminateReply reply;
  TerminationEffect effect;
  std::string_view rule;  // "7.15" etc., for tests and the log
};

// The quit decision: the first rule that applies gives the reply and the
// effect. With effect confirmDiscard (or closePanelsThenConfirmDiscard) the reply is now, to be
// turned into cancel when the discard confirmation refuses. Without a main window the reply is now
// once the earlier rules pass; during workspace resolution it is confirmDiscard. Pure.
TerminationDecision decideTermination(const TerminationInputs& inputs);

}  // namespace norvale
