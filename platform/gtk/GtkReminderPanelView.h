#pragma once

#include <functional>
#include <memory>

#include "platform/ui/ReminderPanelView.h"

typedef struct _GtkWindow GtkWindow;

namespace norvale {

// The reminder panel as a GTK window: undecorated, above other windows, on
// every workspace, never focused, 360 x 145, corners rounded 14 px, the
// texts as labels. While the main window is shown it lies 18 px in from
// that window's right edge and below its header (the title band and the
// screen's header row, whose controls stay reachable), like an in-app
// notice; otherwise 18 px in from the top right of the primary monitor's
// work area. X11 places it there; under Wayland the position is the
// compositor's. Main thread only.
class GtkReminderPanelView final : public ReminderPanelView {
 public:
  // `mainWindow` answers the application's main window, or null.
  explicit GtkReminderPanelView(std::function<GtkWindow*()> mainWindow = nullptr);
  ~GtkReminderPanelView() override;
  GtkReminderPanelView(const GtkReminderPanelView&) = delete;
  GtkReminderPanelView& operator=(const GtkReminderPanelView&) = delete;

  bool present(const std::optional<Content>& content) override;

  // For tests: the window on screen (a GtkWindow*), or nullptr.
  void* windowForTesting() const;

 private:
  struct Window;
  std::function<GtkWindow*()> mainWindow_;
  std::unique_ptr<Window> window_;
};

}  // namespace norvale
