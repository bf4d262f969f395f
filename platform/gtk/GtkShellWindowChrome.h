#pragma once

#include <functional>
#include <memory>

#include "platform/ui/TitlebarChrome.h"

typedef struct _GtkWidget GtkWidget;

namespace norvale {

class GtkShellWindow;
struct WindowButtonLayout;

// Makes a GtkShellWindow look and behave as a window whose title bar is the
// page it shows: the window is decorated by the client with no title bar of
// its own (the desktop keeps its resize edges and shadow), a transparent
// band along the top takes pointer input only where the behaviour's input
// rectangles say and turns it into window moves, the title-bar double-click
// action, the window menu and so on, and close, minimise and maximise
// buttons sit over the page: at the leading or the trailing edge, in the
// order and with only the buttons the desktop's decoration layout names
// (followed as it changes), the behaviour's frames giving their size,
// spacing and distance from the edge. Closing goes through the
// window's own close (the shell window only hides). In full screen the band
// and the buttons are hidden. Build it before the window is first shown;
// it must not outlive the window. Needs GTK; main thread only.
class GtkShellWindowChrome final {
 public:
  GtkShellWindowChrome(GtkShellWindow& window, TitlebarBehaviour behaviour);
  ~GtkShellWindowChrome();
  GtkShellWindowChrome(const GtkShellWindowChrome&) = delete;
  GtkShellWindowChrome& operator=(const GtkShellWindowChrome&) = delete;

  // The desktop's drag threshold, in pixels.
  static double dragThreshold();

  GtkWidget* band() const;
  // Reads the behaviour's input rectangles again (the page's controls moved).
  void reshape();
  // 0 close, 1 minimise, 2 maximise.
  GtkWidget* button(int index) const;
  // Where the desktop's layout puts the buttons now.
  const WindowButtonLayout& buttonLayout() const;
  // How far the buttons at the leading edge reach in from it (0 without
  // any), and the trailing view's distance from the trailing edge.
  double leadingButtonsExtent() const;
  double trailingViewMargin() const;
  // Told after the buttons moved for a new decoration layout.
  std::function<void()> onButtonLayout;
  // Puts `view` (the application's menu button) at the trailing end of the
  // band, centred on the buttons' line; replaces the view set before. It
  // takes its own clicks and is hidden in full screen with the buttons.
  void setTrailingView(GtkWidget* view);
  GtkWidget* trailingView() const;

  // Told each gesture after it was carried out.
  std::function<void(TitlebarGesture)> onGesture;

  struct State;

 private:
  std::unique_ptr<State> state_;
};

}  // namespace norvale
