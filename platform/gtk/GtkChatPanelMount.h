#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "platform/ui/ChatPanelMount.h"
#include "platform/ui/UIColor.h"

typedef struct _GtkWidget GtkWidget;

namespace norvale {

class DesktopSettings;

// The chat pane's card as a layer of the GtkOverlay over the main window's
// content, at the rectangle it is given: the web view inside a window-less
// frame that clips its drawing to a rounded outline (18 points, or the
// morph's shape while one runs, on the overlay's frame clock with the
// curve (0.2, 0.8, 0.2, 1.0) and the frame's opacity), with a 6-point grip
// layered along
// its top edge (inset 20 points each side; drawn while the pointer is over
// it, with the up-down resize cursor). A placement that animates moves the
// card's rectangle on the overlay's frame clock over 0.2 s, eased in and
// out. Only the card's and the grip's areas take input; the rest of the
// overlay's children see their presses as before. Pointer presses are
// watched through an emission hook on every widget's "button-press-event"
// (offered once, never consumed); the toplevel's "hide" and "destroy" count
// as its closing; the overlay's new allocations as the content's resizes.
//
// The footer backdrop is a window-less layer directly below the card,
// painted in `pageColour` (under `appearance`'s current appearance, the
// light one without it) with its fade; its window takes input only over
// the opaque part, absorbs presses there and hands scrolling on to the
// window below the pointer. During a morph it is masked by a gradient that
// follows the card's outline on the same clock.
//
// Holds the overlay, the card, the grip and the backdrop. Needs GTK; main
// thread only.
class GtkChatPanelMount final : public ChatPanelMount {
 public:
  GtkChatPanelMount(GtkWidget* overlay, GtkWidget* card, DesktopSettings* appearance = nullptr,
                    UIColorPair pageColour = {0xF7F8F3, 0x292929});
  ~GtkChatPanelMount() override;
  GtkChatPanelMount(const GtkChatPanelMount&) = delete;
  GtkChatPanelMount& operator=(const GtkChatPanelMount&) = delete;

  // From the next mount on, the card's layers go directly above the
  // overlay's base, under every layer the overlay held before (a window's
  // covers, notices, popups and title band stay above the card).
  void mountBelowOtherLayers();

  std::shared_ptr<PaneSurface> surface() const override;
  void mount() override;
  void unmount() override;
  bool mounted() const override;
  void setHidden(bool hidden) override;
  bool hidden() const override;
  std::optional<UISize> contentSize() const override;
  void place(UIRect frame, bool animate) override;
  UIRect frame() const override;
  bool moving() const override;
  void setResizeHandleShown(bool shown) override;
  void setViewHeight(std::optional<double> height) override;
  void morph(UIRect source, bool opening, bool animate, std::function<void()> completion) override;
  void finishMorph() override;
  void cancelMorph() override;
  bool morphing() const override;
  void setFooterBackdrop(std::optional<FooterBackdropBand> band) override;
  void focus() override;
  void setEmbedded(bool embedded) override;
  void enter(bool animate) override;
  bool entering() const override;

  // The frames the card was drawn at during the last animation, with their
  // frame-clock times in microseconds.
  struct Frame {
    std::int64_t time;
    UIRect rect;
  };
  const std::vector<Frame>& animationFramesForTesting() const;
  GtkWidget* gripForTesting() const;
  // The same for the last morph, and the outline it is drawn at now (none:
  // the whole card).
  const std::vector<Frame>& morphFramesForTesting() const;
  std::optional<UIRect> morphShapeForTesting() const;
  // The backdrop's layer (null while it draws nothing) and how far up from
  // the content's bottom a running morph reveals it (none: wholly).
  GtkWidget* backdropForTesting() const;
  std::optional<double> backdropRevealForTesting() const;

  struct State;

 private:
  std::unique_ptr<State> state_;
};

}  // namespace norvale
