#pragma once

namespace norvale {

// What the recording panel's card reports to the panel that placed it.
// Main thread only; a report may unmount or drop the mount.
class AudioPanelMountListener {
 public:
  virtual ~AudioPanelMountListener() = default;

  // A left press on the backdrop, outside the card (other buttons do
  // nothing).
  virtual void backdropDismissed() = 0;
  // Any pointer press in the window, with whether it lies outside the card;
  // the press still reaches its target.
  virtual void pointerPressed(bool outsideCard) = 0;
  // A key press in the window, before the focused view sees it; true keeps
  // it from the window.
  virtual bool keyPressed() = 0;
  virtual void windowClosing() = 0;
};

}  // namespace norvale
