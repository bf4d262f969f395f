#pragma once

#include <memory>

#include "platform/ui/WebOverlay.h"

typedef struct _GtkWidget GtkWidget;

namespace norvale {

// Two views stacked in one GtkOverlay, the upper one over the lower one at
// the same size. Pointer input reaching the upper view is offered to the
// rule first; what the rule gives to the lower view is delivered to it (in
// its own coordinates) and withheld from the upper view. A press keeps its
// motion and release with the view that took it until the button is up.
// Holds a reference to both views and, when destroyed, takes them out of
// the overlay and drops it (a view nobody else holds goes with it). Every
// area of the whole window invalidated over the upper view, by whichever
// view or layer, is taken with its mirror image top to bottom within that
// view, for the engine's way of filling a drawn area there (see the .cpp).
// Needs GTK; main thread only.
class GtkWebOverlay final : public WebOverlay {
 public:
  GtkWebOverlay(GtkWidget* lower, GtkWidget* upper);
  ~GtkWebOverlay() override;
  GtkWebOverlay(const GtkWebOverlay&) = delete;
  GtkWebOverlay& operator=(const GtkWebOverlay&) = delete;

  void setPassThroughRule(PassThroughRule rule) override;

  // The overlay to place in a window.
  GtkWidget* widget() const;

  struct State;

 private:
  std::unique_ptr<State> state_;
};

}  // namespace norvale
