#pragma once

#include <string>

#include "features/chat/rules/ChatCommand.h"

namespace norvale {

// What the pane tells the party that shows it. Set once when the pane becomes
// a presentation; the pane keeps it shared so a report that makes the owner
// replace it still finishes. Each implementation holds its owner weakly and
// checks the pane it was made for on every call.
class ChatHostListener {
 public:
  virtual ~ChatHostListener() = default;

  // Whether the note chat may slide away instead of closing.
  virtual bool allowsNoteDisengagement() = 0;
  virtual void command(const ChatCommand& command) = 0;
  // The user closed the pane from its own close control.
  virtual void closeRequested() = 0;
  // The pane closed itself.
  virtual void closed() = 0;
  // The pane could not start or lost its page; the text is not shown.
  virtual void failed(const std::string& code) = 0;
  // The composer footer's height in points.
  virtual void footerGeometryChanged(double height) = 0;
  // An inline pane's wished and least heights.
  virtual void folderContentSizing(double desired, double minimum) = 0;
  virtual void manuallyResized() = 0;
  virtual void compactComposerFocusLost() = 0;
  virtual void notePresentationChanged() = 0;
  // The chat beside a note now covers the lowest `height` points of the
  // window's content (0: none), where it is meant to end up.
  virtual void noteCoverChanged(double height) = 0;
};

}  // namespace norvale
