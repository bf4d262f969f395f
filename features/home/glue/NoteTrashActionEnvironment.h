#pragma once

#include "base/bridge/ShellScreen.h"

namespace norvale {

class Executor;

// What the trash and restore panel over selected notes needs of the
// application, beyond the opening it shares with the other panels over
// selected notes. Implemented by the composition; main thread only.
class NoteTrashActionEnvironment {
 public:
  virtual ~NoteTrashActionEnvironment() = default;

  virtual Executor& executor() = 0;
  virtual ShellScreen shellScreen() const = 0;
  // A queued folder operation may have become sendable, or stopped being so.
  virtual void wakeFolderOperations() = 0;
  virtual void publishShell() = 0;
  // The home list is read again.
  virtual void refreshList() = 0;
};

}  // namespace norvale
