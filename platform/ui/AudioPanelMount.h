#pragma once

#include <memory>
#include <optional>
#include <string>

#include "platform/ui/AudioPanelMountListener.h"

namespace norvale {

class PaneSurface;

// The recording panel's place in its window: the card that holds the
// panel's web view, docked over the bottom of the window's content, or a
// sheet on a dimming backdrop that covers the whole content and takes every
// pointer press meant for what lies behind it. While mounted it watches the
// window's key presses and pointer presses (offered to its listener before
// anything in the window handles them) and the window's closing.
//
// Main thread only. The listener may unmount or drop the mount.
class AudioPanelMount {
 public:
  enum class Layout { docked, sheet };

  virtual ~AudioPanelMount() = default;

  // The view the card is drawn in, for the presentation gate.
  virtual std::shared_ptr<PaneSurface> surface() const = 0;

  // Places the card in `layout` (the backdrop only with the sheet),
  // replacing the previous placement.
  virtual void mount(Layout layout) = 0;
  // Takes the card and the backdrop out of the window and stops watching.
  virtual void unmount() = 0;
  virtual bool mounted() const = 0;
  // The backdrop's dimming is drawn (once the sheet has painted) or not.
  virtual void setBackdropShown(bool shown) = 0;
  // Hides the card and the backdrop while something covers the panel.
  virtual void setHidden(bool hidden) = 0;
  // The window's keyboard focus is in the card's web view.
  virtual bool ownsKeyboardFocus() const = 0;
  // A line of text over the bottom edge of the window's content, outside
  // the card (the panel's modality status); none hides it.
  virtual void setStatusLine(std::optional<std::string> text) = 0;

  // Who hears the card; none: nobody. The owner sets it and clears it
  // before it goes.
  void setListener(AudioPanelMountListener* listener) { listener_ = listener; }
  AudioPanelMountListener* listener() const { return listener_; }

 private:
  AudioPanelMountListener* listener_ = nullptr;
};

}  // namespace norvale
