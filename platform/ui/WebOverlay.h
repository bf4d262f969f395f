#pragma once

#include <functional>
#include <optional>

#include "platform/ui/UIGeometry.h"

namespace norvale {

// The kind of pointer input being routed.
enum class PointerInput { motion, press, release, scroll };

// Decides, for a point in the upper view's own coordinates, whether the
// input there belongs to the view underneath. Runs on every pointer event
// over the upper view, so it must only read stored state. `input` is empty
// when the question is not about a particular event.
using PassThroughRule = std::function<bool(UIPoint point, std::optional<PointerInput> input)>;

// Two views of the same size stacked in one container, the upper one drawn
// transparently over the lower one. Pointer input over the upper view goes
// to it unless the rule gives that point to the lower view. A press routed
// to one view keeps its motion and release with that view until the button
// is released, so a drag never changes hands half-way. Main thread only.
class WebOverlay {
 public:
  virtual ~WebOverlay() = default;

  // An empty rule gives every point to the upper view.
  virtual void setPassThroughRule(PassThroughRule rule) = 0;
};

}  // namespace norvale
