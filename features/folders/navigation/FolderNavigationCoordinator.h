#pragma once

#include <optional>
#include <set>
#include <string>

#include "features/folders/rules/FolderNavigationCurrent.h"

namespace norvale {

// The folder tree beside the folders screen as the folders pane, the folder
// chat and the note-folder panel see it: which folder the pane shows, the
// global folder catalogue, and folder changes the application made itself.
// FolderNavigationTreeCoordinator implements it.
//
// Main thread only; members never throw.
class FolderNavigationCoordinator {
 public:
  virtual ~FolderNavigationCoordinator() = default;

  // The folder the folders pane shows now (none: no folder) and, when
  // given, whether it is shown as a scoped detail that offers going back.
  virtual void attachCurrent(const std::optional<FolderNavigationCurrent>& current,
                             std::optional<bool> scoped) = 0;
  // The user went to the global folder catalogue: no way back is offered.
  virtual void enterGlobalCatalog() = 0;
  // A folder change the application made itself ("CREATE", "CREATE_CHILD",
  // "RENAME", "MOVE" ...) on folder `id`, with its parents before and after.
  virtual void knownWrite(const std::string& kind, const std::optional<std::string>& oldParent,
                          const std::optional<std::string>& newParent, const std::string& id) = 0;
  // These folders (a deleted folder and everything below it) are gone.
  virtual void deletedSubtree(const std::set<std::string>& ids) = 0;
};

}  // namespace norvale
