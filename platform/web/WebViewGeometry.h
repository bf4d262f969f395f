#pragma once

#include <cstdint>
#include <functional>
#include <optional>

namespace norvale {

class WebView;

// Where web views lie in their windows, what the window's hit test finds at
// a point, and when a view moves or changes size: what the control cursor
// mirror measures with. Coordinates are the window's: origin at the top
// left, y growing downwards, in points.
//
// Main thread only. Frame-change callbacks run from the main loop, never
// inside the call that registered them.
class WebViewGeometry {
 public:
  struct Placement {
    // The identity of the window the view is in.
    std::uint64_t window = 0;
    double x = 0;
    double y = 0;
    double width = 0;
    double height = 0;
  };

  virtual ~WebViewGeometry() = default;

  // None when the view is in no window, or it or an ancestor is hidden.
  virtual std::optional<Placement> placement(const WebView& web) const = 0;
  // True when pointer input at (x, y) of the window holding `web` lands in
  // `web` itself, not in a view over it.
  virtual bool landsIn(const WebView& web, double x, double y) const = 0;
  // Calls `changed` whenever `web` moves or changes size, until the returned
  // function is called (which must happen before this object goes).
  virtual std::function<void()> observeFrame(const WebView& web, std::function<void()> changed) = 0;
};

}  // namespace norvale
