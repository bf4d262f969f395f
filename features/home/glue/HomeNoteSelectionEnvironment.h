#pragma once

#include <cstdint>
#include <nlohmann/json_fwd.hpp>
#include <optional>

#include "base/bridge/ShellScreen.h"
#include "features/account/flows/AccountSession.h"

namespace norvale {

struct HomeState;

// What the home list's note selection reads of the application to know
// which rows are shown, under which origin, and whether the user may change
// the selection now. Implemented by the composition; main thread only;
// nothing here changes anything.
class HomeNoteSelectionEnvironment {
 public:
  virtual ~HomeNoteSelectionEnvironment() = default;

  // The session the origin is made of: client, user and workspace.
  virtual AccountSession account() const = 0;
  virtual bool sessionUsable() const = 0;
  virtual bool shellOperational() const = 0;
  virtual bool settingsOpen() const = 0;
  virtual ShellScreen shellScreen() const = 0;
  // The home list's pages and the search shown.
  virtual const HomeState& home() const = 0;
  // The note loads' generation: a new one starts a fresh selection.
  virtual std::int64_t requestGeneration() const = 0;
  // The home chat covers the list.
  virtual bool homeChatObscured() const = 0;
  // A chat over selected notes is being entered or is shown, or its way
  // back is under way and not yet focusing the list.
  virtual bool selectedChatHoldsSelection() const = 0;
  // Whether a folder's coordinator is bound (never off the folders
  // screen), and while one is: its snapshot, whether it may be left now and
  // the revision of its state.
  virtual bool foldersBound() const = 0;
  virtual nlohmann::json boundFolderSnapshot() const = 0;
  virtual bool boundFoldersCanLeave() const = 0;
  virtual std::optional<std::uint64_t> folderStateRevision() const = 0;
  // Something else holds the screen: the auxiliary panel, the metadata
  // sheet, a recipe or folder entry under way, a panel over selected notes.
  virtual bool auxiliaryPanelUp() const = 0;
  virtual bool metadataSheetUp() const = 0;
  virtual bool recipeEntryPending() const = 0;
  virtual bool folderEntryPending() const = 0;
  virtual bool notePanelOpen() const = 0;
  // The chat is answering, sending or attaching.
  virtual bool chatBusy() const = 0;
};

}  // namespace norvale
