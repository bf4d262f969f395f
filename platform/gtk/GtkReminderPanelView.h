#pragma once

#include <memory>

#include "platform/ui/ReminderPanelView.h"

namespace norvale {

// The reminder panel as a GTK window: undecorated, above other windows, on
// every workspace, never focused, 360 x 145 at 18 px in from the top right
// of the primary monitor's work area (X11 places it there; under Wayland
// the position is the compositor's), corners rounded 14 px, the texts as
// labels. Main thread only.
class GtkReminderPanelView final : public ReminderPanelView {
 public:
  GtkReminderPanelView();
  ~GtkReminderPanelView() override;
  GtkReminderPanelView(const GtkReminderPanelView&) = delete;
  GtkReminderPanelView& operator=(const GtkReminderPanelView&) = delete;

  bool present(const std::optional<Content>& content) override;

  // For tests: the window on screen (a GtkWindow*), or nullptr.
  void* windowForTesting() const;

 private:
  struct Window;
  std::unique_ptr<Window> window_;
};

}  // namespace norvale
