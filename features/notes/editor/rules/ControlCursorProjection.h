#pragma once

#include <cstddef>
#include <functional>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <vector>

namespace norvale {

// A rectangle in window coordinates: origin at the window's top left, y
// growing downwards, in points.
struct CursorRect {
  double x = 0;
  double y = 0;
  double width = 0;
  double height = 0;
  double maxX() const { return x + width; }
  double maxY() const { return y + height; }
};

// Where one source pane and the target pane lie in their shared window at
// the moment of one reply, and the window's hit test.
struct CursorProjectionSpace {
  CursorRect source;
  CursorRect target;
  // True when pointer input at this window point lands in the source view
  // (or a view inside it), not in a view over it.
  std::function<bool(double x, double y)> landsInSource;
};

// The geometry of the control cursor mirror: which regions a source page's
// measurement contributes, and where each one lies in the target page.
// Regions are {"x", "y", "width", "height", "cursor", "radii"} in CSS
// pixels of their page's viewport. Replies are untrusted page output:
// anything out of shape contributes nothing; a region that does not
// validate or is covered is dropped alone.
//
// Pure; any thread.
class ControlCursorProjection {
 public:
  // Regions reaching into this many points at the target's right edge (its
  // scroll bar) are dropped.
  static constexpr double kRightEdgeClearance = 16;

  // The regions of a source page's reply when the reply counts: an object
  // whose "width" and "height" are numbers within 1 point of the source
  // view's size and whose "regions" is an array of at most `limit` objects.
  static std::optional<std::vector<nlohmann::json>> regionsOfReply(const nlohmann::json& reply,
                                                                   double sourceWidth,
                                                                   double sourceHeight,
                                                                   std::size_t limit);

  // One source region in the target page's coordinates, or none when it
  // does not validate, does not lie inside the source view, is covered at
  // its centre, misses the target or reaches into its right edge.
  static std::optional<nlohmann::json> project(const nlohmann::json& region,
                                               const CursorProjectionSpace& space);
};

}  // namespace norvale
