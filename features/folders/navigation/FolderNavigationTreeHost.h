#pragma once

#include <string>

#include "base/async/Task.h"
#include "features/folders/navigation/FolderNavigationRoute.h"

namespace norvale {

// How a way back along a kept route ended: the user is there, it failed
// (and stays for another try), or there is no way there any more.
enum class FolderNavigationReturnOutcome { returned, failed, unavailable };

// What the folder tree asks of the application it is shown in: to hear of
// each published change, where the user is before an open, and to carry out
// an open and a way back. Main thread only.
class FolderNavigationTreeHost {
 public:
  virtual ~FolderNavigationTreeHost() = default;

  // Runs synchronously after each published change, and once more when the
  // tree retires; must not destroy the tree.
  virtual void treeChanged() = 0;
  // Where the user is before an open.
  virtual FolderNavigationRoute origin() = 0;
  // Opens the folder under the ticket; true when it was opened. Awaited; may
  // do anything.
  virtual Task<bool> open(std::string folderID, std::string ticket) = 0;
  // Goes back along `route` under the ticket. Awaited; may do anything.
  virtual Task<FolderNavigationReturnOutcome> back(FolderNavigationRoute route,
                                                   std::string ticket) = 0;
};

}  // namespace norvale
