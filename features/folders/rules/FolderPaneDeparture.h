#pragma once

namespace norvale {

class FolderPaneCoordinator;

// What holds the folders pane besides its own state when the user leaves
// it: the open folder's documents (an open text editor, a write not yet
// confirmed). Whoever makes the pane answers it; there is no default, so a
// pane cannot be made that forgets its documents. Main thread only.
class FolderPaneDeparture {
 public:
  virtual ~FolderPaneDeparture() = default;

  // Whether the documents beside `pane` let it be left now; a pane that is
  // no longer the one shown is never left by.
  virtual bool documentsCanLeave(const FolderPaneCoordinator& pane) const = 0;
};

}  // namespace norvale
