#pragma once

#include "base/bridge/ShellScreen.h"

namespace norvale {

class Executor;
struct HomeState;

// What the trash and restore panel over selected notes needs of the
// application, beyond the opening it shares with the other panels over
// selected notes. Implemented by the composition; main thread only.
class NoteTrashActionEnvironment {
 public:
  virtual ~NoteTrashActionEnvironment() = default;

  virtual Executor& executor() = 0;
  virtual ShellScreen shellScreen() const = 0;
  // The home list's pages and the search shown, read to check a restore and
  // to search again after a change.
  virtual HomeState& home() = 0;
  // The panel's opening is over, opened or not: the shell shows it opening
  // no longer.
  virtual void openingEnded() = 0;
  // A queued folder operation may have become sendable, or stopped being so.
  virtual void wakeFolderOperations() = 0;
  virtual void publishShell() = 0;
  // The home list is read again.
  virtual void refreshList() = 0;
};

}  // namespace norvale
