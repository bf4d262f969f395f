#pragma once

#include <array>
#include <functional>

#include "features/shell/window/ShellWindowDragRegion.h"
#include "platform/ui/TitlebarChrome.h"
#include "platform/ui/UIGeometry.h"

namespace norvale {

// Turns presses, motion and releases over the drag band into window
// actions, the way a desktop title bar behaves: a primary press that moves
// further than the drag threshold starts a window move (so a plain click or
// a double click never does), a primary double click runs the configured
// title-bar action, a secondary press opens the window menu. Points are in
// the band's own coordinates; presses outside the band's dragging parts
// (the page's title-bar controls, as `controls` reports them now) are not
// taken. Main thread only.
class ShellWindowDragGesture {
 public:
  using ControlsSource = std::function<ShellWindowDragRegion::Controls()>;

  explicit ShellWindowDragGesture(double dragThreshold, ControlsSource controls = {})
      : threshold_(dragThreshold), controls_(std::move(controls)) {}

  // `clickCount` is 1 for a press, 2 for the second press of a double click.
  TitlebarGesture press(UIPoint point, UISize band, bool bandHidden, int button, int clickCount,
                        TitlebarDoubleClick doubleClick);
  TitlebarGesture motion(UIPoint point);
  void release();
  bool armed() const { return armed_; }
  // The same, for a view that reports through TitlebarBehaviour.
  TitlebarGesture handle(const TitlebarPointer& pointer, UISize band);

  // The main window's title bar: the 48-point band with the page's controls
  // (as `controls` reports them) left out, a gesture with the given
  // threshold, and the window buttons where the page leaves room for them.
  static TitlebarBehaviour shellTitlebar(double dragThreshold, ControlsSource controls);

 private:
  ShellWindowDragRegion::Controls controls() const {
    return controls_ ? controls_() : std::nullopt;
  }

  double threshold_;
  ControlsSource controls_;
  bool armed_ = false;
  UIPoint start_;
};

// The native window buttons (close, minimise, maximise) that sit in the
// page's title bar: square buttons of `size` points spaced `spacing` apart,
// the close button centred 24 points from the left, all on the centre line
// 24 points below the top. Pure.
struct ShellWindowButtons {
  static constexpr double kSize = 24;
  static constexpr double kSpacing = 8;
  static std::array<UIRect, 3> frames(double size = kSize, double spacing = kSpacing);
};

}  // namespace norvale
