#pragma once

#include <cstdint>
#include <memory>

#include "platform/ui/PaneSurface.h"

typedef struct _GtkWidget GtkWidget;

namespace norvale {

// The pane machinery's view of one GTK widget: the widget a web pane (or a
// panel holding one) is shown in. Holds the widget weakly: once GTK has
// destroyed it, every query answers "not shown, no window" and every change
// does nothing.
//
// Mapping: alpha is the widget's opacity; hit testing off gives the
// outermost GDK windows in the widget (its own, when it has one) an empty
// input shape, which keeps every view inside from input, and lets the
// pointer through an overlay layer when the widget is one (turning it back
// on restores the layer's own setting); the background is painted over the
// widget's allocation before the widget draws itself and its children, and
// stays with the widget after this object is gone; the window id is a
// number attached to the toplevel the first time it is asked for, never
// reused. GTK 3 has no switch that hides one widget from assistive
// technology, so the hidden flag is only recorded (a concealed view is
// transparent and takes no input). Needs GTK; main thread only.
class GtkPaneSurface final : public PaneSurface {
 public:
  explicit GtkPaneSurface(GtkWidget* widget);
  ~GtkPaneSurface() override;
  GtkPaneSurface(const GtkPaneSurface&) = delete;
  GtkPaneSurface& operator=(const GtkPaneSurface&) = delete;

  void setAlpha(double alpha) override;
  bool isAccessibilityHidden() const override;
  void setAccessibilityHidden(bool hidden) override;
  void setHitTesting(bool enabled) override;
  void releaseFocus() override;
  void setBackgroundColor(UIColor color) override;
  std::uint64_t windowID() const override;
  bool isShownInVisibleWindow() const override;
  bool isInKeyWindow() const override;
  bool isBlockedByModal() const override;

  bool hitTesting() const;
  // The widget, or null once it is gone.
  GtkWidget* widget() const;

  struct State;

 private:
  std::unique_ptr<State> state_;
};

}  // namespace norvale
