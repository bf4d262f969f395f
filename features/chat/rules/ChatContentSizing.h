#pragma once

#include <optional>

namespace norvale {

// The chat panel's heights as its pane host keeps them: the base height the
// user chose by dragging (without the content's extra height), the page's
// last applied measurement, one that arrived during a drag, and whether a
// drag runs. The host starts and ends drags and routes measurements; this
// value holds the two rules that are its own. Lengths are points.
struct ChatContentSizing {
  struct Measurement {
    double extra = 0;    // height the content needs beyond the base height
    double minimum = 0;  // the least height the content accepts
    bool operator==(const Measurement&) const = default;
  };

  std::optional<double> manualBase;
  Measurement measurement;
  std::optional<Measurement> pending;
  bool dragging = false;

  // A drag asks for `target` under a parent that allows `parentMaximum`:
  // keeps the base it leaves, never below 225. Nothing unless both are
  // finite and a drag runs.
  void drag(double target, double parentMaximum);
  // The inline folder chat's height: 88 to 600.
  double folderHeight() const;
};

}  // namespace norvale
