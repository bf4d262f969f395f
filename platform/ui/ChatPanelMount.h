#pragma once

#include <functional>
#include <memory>
#include <optional>

#include "platform/ui/ChatPanelMountListener.h"
#include "platform/ui/UIGeometry.h"

namespace norvale {

class PaneSurface;

// The band a floating composer keeps at the window's bottom, in the
// content's coordinates: `opaque` is filled with the page's colour, and the
// `fade` points above it fade from that colour to nothing, so that what
// lies beneath does not show through around the card.
struct FooterBackdropBand {
  UIRect opaque;
  double fade = 0;
  bool operator==(const FooterBackdropBand&) const = default;
};

// The chat pane's card in the main window: the pane's web view in a
// rounded card laid over the window's content at the rectangle its host
// computes, with a resize grip along its top edge. Pointer presses beside the card go on to
// what lies below. While mounted it offers every pointer press in the window
// to its listener, reports the grip's drags and the content's resizes, and
// reports the window's closing.
//
// Main thread only. The listener may unmount or drop the mount.
class ChatPanelMount {
 public:
  virtual ~ChatPanelMount() = default;

  // The view the card is drawn in.
  virtual std::shared_ptr<PaneSurface> surface() const = 0;
  virtual void mount() = 0;
  virtual void unmount() = 0;
  virtual bool mounted() const = 0;
  // Hides the card while something covers the chat or it is parked.
  virtual void setHidden(bool hidden) = 0;
  virtual bool hidden() const = 0;
  // The size of the content the card lies over; none while it has no
  // window.
  virtual std::optional<UISize> contentSize() const = 0;
  // Places the card at `frame` in the content's coordinates. `animate`
  // moves it there over 0.2 s, eased in and out, from where it is drawn
  // now; otherwise it jumps. A move already going to `frame` goes on.
  virtual void place(UIRect frame, bool animate) = 0;
  virtual UIRect frame() const = 0;
  // A placement is moving the card now.
  virtual bool moving() const = 0;
  virtual void setResizeHandleShown(bool shown) = 0;
  // The page's view inside the card: `height` tall with its bottom on the
  // card's, so that the card reveals more or less of it without the page
  // being laid out again; only the card's rectangle of it is drawn and
  // takes presses. None: exactly the card's size.
  virtual void setViewHeight(std::optional<double> height) = 0;
  // Morphs the card between `source` (in the card's own coordinates) and
  // its whole rounded rectangle over 0.24 s: the outline it is clipped to
  // and the page's opacity, opening (source to whole) or closing (whole to
  // source). A morph started while one runs goes on from where that one is
  // drawn, in either direction, and the earlier one's completion never
  // runs. Without `animate` it ends at once. The completion runs once, when
  // the morph ends; it may start another.
  virtual void morph(UIRect source, bool opening, bool animate,
                     std::function<void()> completion) = 0;
  // Ends the running morph now, running its completion.
  virtual void finishMorph() = 0;
  // Stops the running morph without its completion; the card is whole.
  virtual void cancelMorph() = 0;
  virtual bool morphing() const = 0;
  // Draws the band directly below the card; none: nothing. Presses on its
  // opaque part are taken (they reach `onPointerPress` as outside the
  // card, and nothing below), scrolling there goes on to what lies below.
  // While a morph runs the band is revealed from the window's bottom up to
  // 32 points above the outline's top (opening: up to 64 points above the
  // card's top), with a 32-point fade at that edge.
  virtual void setFooterBackdrop(std::optional<FooterBackdropBand> band) = 0;
  // Gives the card's web view the keyboard focus.
  virtual void focus() = 0;
  // Embedded in the page below it (the folder page's chat area): square
  // corners instead of the floating card's rounded ones.
  virtual void setEmbedded(bool embedded) = 0;
  // Fades the card in while it rises the last 6 points into place, over
  // 0.18 s; without `animate` (or while hidden) it is simply there. A
  // placement or hiding ends it.
  virtual void enter(bool animate) = 0;
  virtual bool entering() const = 0;

  // Who hears the card; none: nobody. The owner sets it and clears it
  // before it goes.
  void setListener(ChatPanelMountListener* listener) { listener_ = listener; }
  ChatPanelMountListener* listener() const { return listener_; }

 private:
  ChatPanelMountListener* listener_ = nullptr;
};

}  // namespace norvale
