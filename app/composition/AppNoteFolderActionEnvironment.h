#pragma once

#include "features/home/glue/NoteFolderActionEnvironment.h"

namespace norvale {

class DelegateOperations;
class FolderOperationArbiter;
struct AppOwners;

// The environment of the panel that puts selected notes into a folder, over
// the state, queue, owners and delegate operations it forwards to. Main
// thread only; made for the home owner, it lives no longer than the
// delegate whose parts it holds.
class AppNoteFolderActionEnvironment final : public NoteFolderActionEnvironment {
 public:
  struct Parts {
    Executor& executor;
    FolderOperationArbiter& folderOperations;
    // Read at each call: the owners are made one after another.
    AppOwners& owners;
    DelegateOperations& delegate;
  };
  explicit AppNoteFolderActionEnvironment(Parts parts) : parts_(parts) {}

  Executor& executor() override { return parts_.executor; }
  void wakeFolderOperations() override;
  void publishShell() override;
  void folderCreated(const std::string& id) override;
  void refreshShownList() override;

 private:
  Parts parts_;
};

}  // namespace norvale
