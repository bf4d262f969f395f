#pragma once

#include <cstdint>
#include <optional>

#include "features/notes/editor/rules/CursorMirrorPlan.h"

namespace norvale {

// The two control cursor mirrors (into the note editor's page and into the
// shell's page). apply() keeps a mirror whose target is unchanged and only
// updates its sources, replaces one whose target changed, and stops and
// drops one the plan leaves out. Main thread only.
class ControlCursorMirrors {
 public:
  virtual ~ControlCursorMirrors() = default;

  virtual void apply(const CursorMirrorPlan& plan, std::uint64_t shellWeb,
                     std::optional<std::uint64_t> editorWeb) = 0;
};

}  // namespace norvale
