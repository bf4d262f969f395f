#pragma once

#include <functional>
#include <optional>
#include <set>
#include <string>

#include "base/async/Task.h"
#include "features/folders/rules/FolderNavigationCurrent.h"

namespace norvale {

// What the folders pane tells the application it is shown in, and the one
// thing it asks of it: settling the user's unsaved input before a deletion.
// The pane calls these synchronously from inside the operation that caused
// them; none may destroy the pane. Main thread only.
class FolderPaneHost {
 public:
  virtual ~FolderPaneHost() = default;

  // The pane's state changed; its snapshot may be published.
  virtual void paneChanged() = 0;
  // The user opened note `noteID` from the open folder's list.
  virtual void openNote(const std::string& noteID) = 0;
  // Settles the user's unsaved input before a deletion is sent; calls
  // `commit` while `isCurrent` holds to send it. Gives whether it settled.
  virtual Task<bool> prepareDelete(std::string settlement, std::function<bool()> isCurrent,
                                   std::function<void()> commit) = 0;

  // What the folder navigation beside the pane follows: the user went to
  // the whole folder list, the pane settled on a folder (none for the
  // list), a change of `kind` to folder `id` was read back (moving it
  // from one parent to another), and a deletion took these folders.
  virtual void navigationEnteredCatalog() = 0;
  virtual void navigationSettled(std::optional<FolderNavigationCurrent> current) = 0;
  virtual void navigationWrote(const std::string& kind, std::optional<std::string> parentBefore,
                               std::optional<std::string> parentAfter, const std::string& id) = 0;
  virtual void deletedSubtree(const std::set<std::string>& folderIDs) = 0;
};

}  // namespace norvale
