#pragma once

#include <memory>

#include "platform/ui/PopupPanelView.h"

typedef struct _GtkWidget GtkWidget;

namespace norvale {

class GtkShellWindow;

// A popup panel as the top layer of a GtkShellWindow: an inner view with its
// own GDK window, rounded to a 12-point radius, that holds `content` and
// fills it, inside a frame that draws the panel's shadow (opacity 0.18,
// radius 10, 3 points down). The frame reaches 16 points past the panel on
// every side for the shadow and lets the pointer through there; only the
// panel itself takes input. Positioned exactly at frame() in the window's
// content coordinates, whatever the other layers do.
//
// Takes `content` out of any parent it had. remove() and the destructor take
// the layer out of the window (the content goes with it unless someone else
// holds it). The window must outlive the panel. Needs GTK; main thread only.
class GtkPopupPanel final : public PopupPanelView {
 public:
  static constexpr double kShadowMargin = 16;
  static constexpr double kCornerRadius = 12;

  GtkPopupPanel(GtkShellWindow& window, GtkWidget* content);
  ~GtkPopupPanel() override;
  GtkPopupPanel(const GtkPopupPanel&) = delete;
  GtkPopupPanel& operator=(const GtkPopupPanel&) = delete;

  void setFrame(UIRect frame) override;
  UIRect frame() const override;
  void remove() override;
  bool isInWindow() const override;

  // The whole layer (shadow and panel): what a presentation gate conceals.
  GtkWidget* layer() const;
  // The panel that holds the content.
  GtkWidget* panel() const;

  struct State;

 private:
  std::unique_ptr<State> state_;
};

}  // namespace norvale
