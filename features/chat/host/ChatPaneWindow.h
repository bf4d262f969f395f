#pragma once

#include <memory>

namespace norvale {

class ChatPanelMount;
class WebView;

// What the main window gives the chat pane's host: the card's place for the
// pane's web view, and what the desktop says of motion and of modal
// surfaces. The composition root gives it; main thread only.
class ChatPaneWindow {
 public:
  virtual ~ChatPaneWindow() = default;

  // The card's place in the main window for `web`, which also gives the
  // view. Throws when the window has no place for it.
  virtual std::shared_ptr<ChatPanelMount> mountFor(WebView& web) = 0;
  // The desktop asks for reduced motion.
  virtual bool reducedMotion() const = 0;
  // An alert or another application-modal surface is up.
  virtual bool modalShown() const = 0;
};

}  // namespace norvale
