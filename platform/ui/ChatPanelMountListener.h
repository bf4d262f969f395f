#pragma once

namespace norvale {

// What the chat card reports to the pane that placed it. Main thread only;
// a report may unmount or drop the mount.
class ChatPanelMountListener {
 public:
  virtual ~ChatPanelMountListener() = default;

  // Any pointer press in the window, with whether it lies outside the card;
  // the press still reaches its target.
  virtual void pointerPressed(bool outsideCard) = 0;
  virtual void windowClosing() = 0;
  // The grip pressed, dragged and released; y in the content's coordinates.
  virtual void resizeBegan(double y) = 0;
  virtual void resizeMoved(double y) = 0;
  virtual void resizeEnded() = 0;
  // The content changed size (the window was resized).
  virtual void contentResized() = 0;
  // An animated placement reached its rectangle.
  virtual void moveEnded() = 0;
};

}  // namespace norvale
