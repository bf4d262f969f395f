#pragma once

#include <nlohmann/json_fwd.hpp>
#include <optional>

namespace norvale {

// The rectangle of the control that opened the summary menu, in the shell
// page's coordinates (origin top left, points). An immutable value; from()
// trusts nothing. Any thread.
class SummaryMenuAnchor {
 public:
  // An object with exactly "x", "y", "width", "height", each a finite
  // number (never a boolean) within 0 ... 100000, width and height also
  // above 0 and at most 10000; otherwise nothing.
  static std::optional<SummaryMenuAnchor> from(const nlohmann::json& value);

  double x() const { return x_; }
  double y() const { return y_; }
  double width() const { return width_; }
  double height() const { return height_; }

  bool operator==(const SummaryMenuAnchor&) const = default;

 private:
  SummaryMenuAnchor(double x, double y, double width, double height)
      : x_(x), y_(y), width_(width), height_(height) {}

  double x_;
  double y_;
  double width_;
  double height_;
};

}  // namespace norvale
