#pragma once

#include <string>

namespace norvale {

class Executor;

// What the panel that puts selected notes into a folder needs of the
// application, beyond the opening it shares with the other panels over
// selected notes. Implemented by the composition; main thread only.
class NoteFolderActionEnvironment {
 public:
  virtual ~NoteFolderActionEnvironment() = default;

  virtual Executor& executor() = 0;
  // A queued folder operation may have become sendable, or stopped being so.
  virtual void wakeFolderOperations() = 0;
  virtual void publishShell() = 0;
  // The folder tree shows a folder made by the panel at once.
  virtual void folderCreated(const std::string& id) = 0;
  // The home list is read again when it is the screen shown.
  virtual void refreshShownList() = 0;
};

}  // namespace norvale
