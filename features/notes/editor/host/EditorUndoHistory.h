#pragma once

#include <memory>
#include <string>

#include "base/check/WeakPtr.h"
#include "features/notes/editor/rules/EditorHistoryAction.h"

namespace norvale {

class EditorHostViews;
class EditorUndoHistoryHost;
class Executor;
class WebView;
struct EditorHostState;

// The editor host's mirror of the page's undo history: when undo or redo
// may run (a bound, ready, applied and writable session whose page holds
// the keyboard focus, with nothing in flight or covering it), the request
// to the page, and its 5-second watchdog: a request the page leaves
// unanswered makes both actions unavailable until the page reports its
// history again, and tells the user.
//
// It reads the session from the host's state and keeps its own part of it
// there (the history the page reported, the pending request, the watchdog).
// Main thread only; the watchdog does nothing once the mirror is gone or
// the session it was started in ended.
class EditorUndoHistory {
 public:
  struct Environment {
    Executor* executor = nullptr;
    // The native views of the pane.
    std::shared_ptr<EditorHostViews> views;
  };

  EditorUndoHistory(Environment environment, EditorHostState& state, EditorUndoHistoryHost& host);
  EditorUndoHistory(const EditorUndoHistory&) = delete;
  EditorUndoHistory& operator=(const EditorUndoHistory&) = delete;

  // Forgets the page's history and any pending request.
  void reset();
  // Undo or redo may be asked of the page now.
  bool eligible() const;
  bool available(EditorHistoryAction action) const;
  // Asks the page to undo or redo; false when it may not.
  bool perform(EditorHistoryAction action);
  // The Edit menu or an undo key reached the web view `web`: whether this
  // mirror answers for it.
  bool ownsMenuContext(const WebView* web) const;
  // The same as perform, from the menu of `from`: an undo only while the
  // page's history is as recent as the draft.
  bool performFromMenu(EditorHistoryAction action, const WebView* from);
  // The pending request `requestID` got no answer (its watchdog ran out or
  // its frame never reached the page): both actions become unavailable
  // until the page reports again.
  void requestLost(const std::string& requestID);

 private:
  const Environment environment_;
  EditorHostState& state_;
  EditorUndoHistoryHost& host_;
  // Last: the watchdog's closure holds its pointer.
  WeakPtrFactory<EditorUndoHistory> weakFactory_{this};
};

}  // namespace norvale
