#pragma once

#include <cstddef>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <vector>

#include "platform/ui/UIGeometry.h"

namespace norvale {

// The shell page's report of where its controls lie in the window's
// title-bar band, so that the band drags the window only where the page has
// none: "TITLEBAR_CONTROLS" on the page's "titlebar" channel, with the
// payload {"controls": [[x, y, width, height], ...]}: at most 64 rectangles
// in the page's coordinates, each four whole numbers with x and y from 0 to
// 16384 and width and height from 1 to 16384. Untrusted; refused whole when
// anything differs. Pure.
struct ShellTitlebarControls {
  static constexpr const char* kAction = "TITLEBAR_CONTROLS";
  static constexpr std::size_t kMaxControls = 64;
  static constexpr std::int64_t kMaxCoordinate = 16384;

  static std::optional<std::vector<UIRect>> admit(const nlohmann::json& payload);
};

}  // namespace norvale
