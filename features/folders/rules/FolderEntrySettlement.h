#pragma once

#include <functional>

#include "base/async/Task.h"

namespace norvale {

// The ordered steps before the main window switches into a folder or a
// folder's chat: the open note is brought to a state it may be left in, then
// the chat pane is prepared, and the switch is committed only if the request
// that started it is still current at the very end. It knows nothing of
// documents, chats or folders; the caller passes every step in.
//
// Main thread only. `release` runs exactly once on every path, after
// `commit` when `commit` runs and before the caller sees the result. The
// completion handed to `prepareChat` must be called (on the main thread);
// only its first call counts.
class FolderEntrySettlement {
 public:
  FolderEntrySettlement() = delete;

  struct Steps {
    // Whether the request that started the entry is still the current one.
    std::function<bool()> isCurrent;
    // Brings the open note to a state it may be left in; true when it may
    // be left. An error counts as false.
    std::function<Task<bool>()> prepareDocument;
    // Whether the state `prepareDocument` established still holds.
    std::function<bool()> documentCurrent;
    // Prepares the chat pane and calls the completion with whether it is
    // ready.
    std::function<void(std::function<void(bool)>)> prepareChat;
    // The switch itself.
    std::function<void()> commit;
    // Gives back what the caller holds for the entry.
    std::function<void()> release;
  };

  // True exactly when `commit` was called. Never throws.
  static Task<bool> run(Steps steps);
};

}  // namespace norvale
