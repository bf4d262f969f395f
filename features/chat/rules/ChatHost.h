#pragma once

#include <memory>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>

#include "features/chat/rules/ChatHostListener.h"
#include "features/chat/rules/ChatNavigationReceipt.h"
#include "platform/ui/UIGeometry.h"

namespace norvale {

// The chat pane: one web view showing one chat coordinator's state in the
// main window, beside the note, under the home list or inline in the shell
// page. The application owns at most one shown pane; a parked home chat's
// pane is kept hidden.
//
// Main thread only. Completions run later on the main thread, never inside
// the call that took them, and exactly once: `prepareClose` and
// `prepareNavigation` answer none at once (posted) when the page cannot be
// asked, and none once the page was asked twice, 0.5 s each, without an
// answer.
class ChatHost {
 public:
  virtual ~ChatHost() = default;

  // None: nobody hears the pane any more.
  virtual void setListener(std::shared_ptr<ChatHostListener> listener) = 0;

  // Shows the pane in the main window, as the home chat or beside the note;
  // `activate` brings the window and the pane forward.
  virtual void show(bool home, bool activate) = 0;
  // Shows the pane inline in the shell page, hidden until a frame is set.
  virtual void showInline() = 0;
  // Places the inline pane over the shell page's slot, in the window's
  // content coordinates; none hides it.
  virtual void setInlineFrame(std::optional<UIRect> frame) = 0;
  virtual void publish(const nlohmann::json& snapshot) = 0;
  // The recording notes an ordinary note's chat shows in place of the
  // shell's footer; none takes them away. The last state is delivered again
  // with them.
  virtual void setRecordingNotes(const std::optional<nlohmann::json>& notes) = 0;
  // Whether an ordinary note's chat is on screen now.
  virtual bool presentsRecordingNotesSurface() const = 0;
  // The frame of the control a note chat was opened from, in the window's
  // content coordinates: the chat over the note opens out of it (and closes
  // back into it) until the window changes size. None: out of the strip
  // along the card's bottom.
  virtual void setNoteOpener(std::optional<UIRect> opener) = 0;
  virtual void bringToFront() = 0;
  virtual void close() = 0;

  // Asks the page for its draft before the pane goes away.
  virtual void prepareClose(ChatReceiptCompletion completion) = 0;
  // Asks the page to settle its input for the navigation named by
  // `operation` (a lower-case UUID) and to report its draft. Refused at once
  // unless the chat is live and idle (no answer running but for a selected
  // notes close, `allowSelectedJob`), no dialog is up and no other
  // navigation is held. The draft comes once the page's answer and its
  // barrier message agree; the page then holds the barrier until
  // `releaseNavigation`, a command it posts after it, or a state of another
  // conversation, draft revision or thread.
  virtual void prepareNavigation(const std::string& operation, bool allowSelectedJob,
                                 ChatReceiptCompletion completion) = 0;
  // The page can be asked (it loaded and took its first state).
  virtual bool navigationReady() const = 0;
  // The navigation's barrier holds, under the state it was asked in.
  virtual bool navigationContextCurrent(const std::string& operation) const = 0;
  virtual void releaseNavigation(const std::string& operation) = 0;
  // The page gave its draft for a close that kept the pane (slid away or
  // collapsed): it takes input again.
  virtual void releaseClose() = 0;

  // The home chat's parking and layout.
  virtual void suspendHome() = 0;
  virtual void resumeHome(bool activate) = 0;
  virtual void setHomeLayout(bool sidebar, bool obscured) = 0;
  virtual void setSettingsObscured(bool obscured) = 0;
  virtual void setHomeSelectionToolbarVisible(bool visible) = 0;
  // The recovery cards above the content (0, 96 or 160 points each; any
  // other height is ignored) keep the panel's top below them.
  virtual void setRecoveryNotice(double noteCardHeight, double globalCardHeight) = 0;

  // The presentation gate has opened (the page showed the first state).
  virtual bool isPresented() const = 0;
  // The page holds the window's keyboard focus.
  virtual bool pageHasKeyboardFocus() const = 0;
  // Asked when a surface that covered the window closes, of the control
  // that had the keyboard before it: false exactly when that was the page
  // of the compact home composer, which grows when it takes the focus.
  virtual bool shouldRestoreCompactHomeFocus(bool responderInPage) const = 0;
  // Gives the shown page the keyboard focus.
  virtual void focusPage() = 0;
  virtual bool isHomeSuspended() const = 0;
  // The note chat slid away.
  virtual bool noteDisengaged() const = 0;
  // Shown inline and not hidden.
  virtual bool inlineShown() const = 0;
  // Slides the note chat away; false when it may not.
  virtual bool dismissNoteChat(bool releaseFocus) = 0;
};

}  // namespace norvale
