#pragma once

#include <functional>
#include <memory>

namespace norvale {

class PaneSurface;

// The chat pane's place in the main window: a card holding the pane's web
// view, beside the note (along the right edge of the window's content) or
// along the bottom of the home list, clipped to its rounded card. Pointer
// presses beside the card go on to what lies below. While mounted it offers
// every pointer press in the window to `onPointerPress` and reports the
// window's closing.
//
// Main thread only. The callbacks may unmount or drop the mount.
class ChatPanelMount {
 public:
  enum class Layout { note, home };
  virtual ~ChatPanelMount() = default;

  // The view the card is drawn in.
  virtual std::shared_ptr<PaneSurface> surface() const = 0;
  // Places the card in `layout`, replacing the previous placement.
  virtual void mount(Layout layout) = 0;
  virtual void unmount() = 0;
  virtual bool mounted() const = 0;
  // Hides the card while something covers the chat or it is parked.
  virtual void setHidden(bool hidden) = 0;
  // The card's height in points along the bottom; the note layout takes
  // the height of the content.
  virtual void setHeight(double points) = 0;
  // Gives the card's web view the keyboard focus.
  virtual void focus() = 0;

  // Any pointer press in the window, with whether it lies outside the card;
  // the press still reaches its target.
  std::function<void(bool outsideCard)> onPointerPress;
  std::function<void()> onWindowClosing;
};

}  // namespace norvale
