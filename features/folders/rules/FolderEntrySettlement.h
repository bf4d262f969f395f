#pragma once

#include <functional>
#include <memory>

#include "base/async/Task.h"
#include "features/folders/rules/FolderEntryPreparation.h"

namespace norvale {

// The ordered steps before the main window switches into a folder or a
// folder's chat: the open note is brought to a state it may be left in, then
// the chat pane is prepared, and the switch is committed only if the request
// that started it is still current at the very end. It knows nothing of
// documents, chats or folders; the caller passes every step in.
//
// Main thread only. The preparation's `release` runs exactly once on every
// path, after `commit` when `commit` runs and before the caller sees the
// result. The completion handed to `prepareChat` must be called (on the main
// thread); only its first call counts.
class FolderEntrySettlement {
 public:
  FolderEntrySettlement() = delete;

  struct Steps {
    // Whether the request that started the entry is still the current one.
    std::function<bool()> isCurrent;
    // The switch itself.
    std::function<void()> commit;
    // The document and chat steps and their release; shared because the
    // chat's completion, which may be called late, holds it too.
    std::shared_ptr<FolderEntryPreparation> preparation;
  };

  // True exactly when `commit` was called. Never throws.
  static Task<bool> run(Steps steps);
};

}  // namespace norvale
