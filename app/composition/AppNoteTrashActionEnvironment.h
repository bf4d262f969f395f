#pragma once

#include "features/home/glue/NoteTrashActionEnvironment.h"

namespace norvale {

class DelegateOperations;
class FolderOperationArbiter;
struct AppOwners;

// The trash and restore panel's environment over the state, queue, owners
// and delegate operations it forwards to. Main thread only; made for the
// home owner, it lives no longer than the delegate whose parts it holds.
class AppNoteTrashActionEnvironment final : public NoteTrashActionEnvironment {
 public:
  struct Parts {
    Executor& executor;
    FolderOperationArbiter& folderOperations;
    // Read at each call: the owners are made one after another.
    AppOwners& owners;
    DelegateOperations& delegate;
  };
  explicit AppNoteTrashActionEnvironment(Parts parts) : parts_(parts) {}

  Executor& executor() override { return parts_.executor; }
  ShellScreen shellScreen() const override;
  void wakeFolderOperations() override;
  void publishShell() override;
  void refreshList() override;

 private:
  Parts parts_;
};

}  // namespace norvale
