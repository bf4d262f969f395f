#pragma once

#include <cstdint>

#include "platform/ui/UIColor.h"

namespace norvale {

// The small palette every native view shares. Each entry holds one
// 0xRRGGBB value for the light and one for the dark appearance; a view
// resolves it under the appearance it is drawn in, and resolves it again
// when that appearance changes. The values are compile-time constants, so
// they are shared by every thread without any set-up.
namespace NorvaleAppearance {

// A palette entry that follows the appearance. Light value first.
constexpr UIColorPair color(std::uint32_t light, std::uint32_t dark) {
  return UIColorPair{light, dark};
}

// Background of the main window, the web-pane hosts, panels, sheets and the
// launch cover.
inline constexpr UIColorPair page = color(0xF7F8F3, 0x292929);
inline constexpr UIColorPair raised = color(0xFFFFFF, 0x363636);
// Native text.
inline constexpr UIColorPair text = color(0x242420, 0xEEEEEC);
inline constexpr UIColorPair secondary = color(0x686861, 0xA3A39F);
inline constexpr UIColorPair border = color(0xD9D9D1, 0x4A4A48);
inline constexpr UIColorPair action = color(0x215E73, 0x215E73);
// What invites an action over content: the frame and text of a drop that
// would be taken, light enough to read on the dark appearance.
inline constexpr UIColorPair accent = color(0x215E73, 0x79B7CB);

// The sRGB colour (alpha 1) of `entry` under `appearance`: the dark value
// under the dark appearance, the light value otherwise.
UIColor resolve(UIColorPair entry, Appearance appearance);

}  // namespace NorvaleAppearance

}  // namespace norvale
