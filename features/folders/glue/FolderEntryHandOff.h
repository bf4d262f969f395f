#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "features/folders/rules/FolderEntryPreparation.h"

namespace norvale {

class FolderEntryChat;
class FolderEnvironment;
class NoteEditorHost;

// The note and chat steps of a switch into the folders screen (entering it,
// or sending a folder's deletion from it): the open note's editor gives up
// its input (a departure of an unconfirmed input release, a read-only
// document made inert, or a writable document's settled input and summary
// slot), the chat pane hands over its composer draft, and everything taken
// is given back in `release`. `preparation` makes FolderEntrySettlement's
// preparation of them; the caller keeps `isCurrent` and `commit`.
//
// Main thread only. The editor is looked up through `editor` at each step
// and used only while it is still the one the switch was made for.
struct FolderEntryHandOff {
  // The lower-case text of the switch's token, given to the editor and the
  // chat pane.
  std::string operation;
  // The switch's whole currency check.
  std::function<bool()> isCurrent;
  // The editor shown now (null: none).
  std::function<NoteEditorHost*()> editor;
  // Whether the switch leaves the note screen, the editor it found there and
  // the session of its binding; the editor is settled only when all three
  // are present.
  bool leavesNote = false;
  const NoteEditorHost* snapshotEditor = nullptr;
  std::optional<std::string> session;
  // A note whose input release is unconfirmed may be left through the
  // editor's recovery departure (the folders entry offers it, a deletion
  // does not).
  bool recoveryDeparture = true;
  // The chat shown when the switch began; none: no chat to hand over.
  std::shared_ptr<const FolderEntryChat> chat;
  // A chat with a send whose outcome is unconfirmed keeps the switch out.
  bool refuseSendIntent = false;
  // The application's recomputation of which documents are inert.
  std::function<void()> synchronizeDocumentModality;

  // The settlement's document, chat and release steps of `handOff`.
  static std::shared_ptr<FolderEntryPreparation> preparation(FolderEntryHandOff handOff);
};

// The note editor and the chat a switch settles, as `environment` shows them
// when the switch begins; `stillShown` tells whether they are the ones it
// shows now. `handOff` makes the hand-off for them, with the environment's
// editor lookup and modality recomputation, for the caller to complete
// (`leavesNote`, `recoveryDeparture`, `refuseSendIntent`).
struct FolderEntryParts {
  const NoteEditorHost* editor = nullptr;
  std::optional<std::string> session;
  std::shared_ptr<const FolderEntryChat> chat;

  static FolderEntryParts shown(FolderEnvironment& environment);
  bool stillShown(FolderEnvironment& environment) const;
  FolderEntryHandOff handOff(FolderEnvironment& environment, std::string operation,
                             std::function<bool()> isCurrent) const;
};

}  // namespace norvale
