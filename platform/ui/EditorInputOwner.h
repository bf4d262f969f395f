#pragma once

#include <string>
#include <vector>

namespace norvale {

// What a rich-text web view asks its owner before the page sees input: the
// undo keys (the primary modifier with Z, and with Shift for redo) and the
// Edit menu's undo and redo go to the owner's own history instead of the
// engine's; key and button presses are swallowed while the owner holds the
// document modal; only files dragged in from outside the application may be
// dropped, and only when the owner accepts them. Main thread only; called
// from event handlers, never re-entrantly from the owner's own calls.
class EditorInputOwner {
 public:
  virtual ~EditorInputOwner() = default;

  // Key and button presses reach neither the page nor the engine.
  virtual bool inputInhibited() const = 0;
  // The undo key (redo: with Shift). True when the owner took it; false
  // leaves it to the engine.
  virtual bool historyKey(bool redo) = 0;
  // The Edit menu's undo or redo on this view.
  virtual void historyMenu(bool redo) = 0;
  // Whether files dragged in from outside the application may drop here now.
  virtual bool acceptsFileDrop() const = 0;
  // The dropped files (local paths); true when taken.
  virtual bool dropFiles(const std::vector<std::string>& paths) = 0;
};

}  // namespace norvale
