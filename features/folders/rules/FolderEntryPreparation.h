#pragma once

#include <functional>

#include "base/async/Task.h"

namespace norvale {

// What a switch into a folder or a folder's chat holds still while it
// settles: the open document first, then the chat pane, and everything taken
// is given back once at the end. FolderEntrySettlement calls the steps in
// that order and keeps the preparation alive for as long as the chat's
// completion may still be called.
//
// Main thread only.
class FolderEntryPreparation {
 public:
  virtual ~FolderEntryPreparation() = default;

  // Brings the open document to a state it may be left in; true when it may
  // be left. An error counts as false.
  virtual Task<bool> prepareDocument() = 0;
  // Whether the state `prepareDocument` established still holds.
  virtual bool documentCurrent() const = 0;
  // Prepares the chat pane and calls `done` with whether it is ready; `done`
  // may run after this returns.
  virtual void prepareChat(std::function<void(bool)> done) = 0;
  // Gives back what the switch holds.
  virtual void release() = 0;
};

}  // namespace norvale
