/*
 * Turns a page's measured regions into rectangles the target page can use, in two steps.
 * regionsOfReply() judges the reply as a whole and copies its regions out unread; project() then
 * validates one region, moves it into window coordinates, tests it there, clips it to the target
 * and shifts it to the target's origin. Both answer none for unusable input instead of throwing,
 * and neither keeps state.
 */
#include "features/notes/editor/rules/ControlCursorProjection.h"

#include <algorithm>
#include <cmath>
#include <nlohmann/json.hpp>

namespace norvale {

namespace {

// Strings, booleans and null are not numbers to the JSON library, so they give none just like a
// missing key.
std::optional<double> finiteNumber(const nlohmann::json& object, const char* key) {
  const auto found = object.find(key);
  if (found == object.end() || !found->is_number()) return std::nullopt;
  const double value = found->get<double>();
  if (!std::isfinite(value)) return std::nullopt;
  return value;
}

}  // namespace

std::optional<std::vector<nlohmann::json>> ControlCursorProjection::regionsOfReply(
    const nlohmann::json& reply, double sourceWidth, double sourceHeight, std::size_t limit) {
  if (!reply.is_object()) return std::nullopt;
  const std::optional<double> width = finiteNumber(reply, "width");
  const std::optional<double> height = finiteNumber(reply, "height");
  // A difference of exactly 1 is already too much: for a source 400 wide, 400.5 counts and 401
  // does not.
  if (!width || !height || std::abs(*width - sourceWidth) >= 1 ||
      std::abs(*height - sourceHeight) >= 1)
    return std::nullopt;
  const auto regions = reply.find("regions");
  if (regions == reply.end() || !regions->is_array() || regions->size() > limit)
    return std::nullopt;
  std::vector<nlohmann::json> out;
  for (const nlohmann::json& region : *regions) {
    // One entry that is not an object voids the whole reply, whereas bad fields inside a region
    // cost only that region, in project().
    if (!region.is_object()) return std::nullopt;
    out.push_back(region);
  }
  return out;
}

std::optional<nlohmann::json> ControlCursorProjection::project(const nlohmann::json& region,
                                                               const CursorProjectionSpace& space) {
  if (!region.is_object()) return std::nullopt;
  const std::optional<double> x = finiteNumber(region, "x");
  const std::optional<double> y = finiteNumber(region, "y");
  const std::optional<double> width = finiteNumber(region, "width");
  const std::optional<double> height = finiteNumber(region, "height");
  const CursorRect& source = space.source;
  if (!x || !y || !width || !height || *width <= 0 || *height <= 0 || *width > source.width + 1 ||
      *height > source.height + 1)
    return std::nullopt;
  const auto cursor = region.find("cursor");
  if (cursor == region.end() || !cursor->is_string() ||
      (*cursor != "pointer" && *cursor != "default" && *cursor != "text"))
    return std::nullopt;
  const auto radii = region.find("radii");
  if (radii == region.end() || !radii->is_array() || radii->size() != 4) return std::nullopt;
  double corners[4];
  for (std::size_t index = 0; index < 4; ++index) {
    const nlohmann::json& radius = (*radii)[index];
    // The type is checked first because get<double>() would throw on a string. Both ends of the
    // range, 0 and 4096, are accepted.
    if (!radius.is_number()) return std::nullopt;
    corners[index] = radius.get<double>();
    if (!std::isfinite(corners[index]) || corners[index] < 0 || corners[index] > 4096)
      return std::nullopt;
  }

  // The region in window coordinates; it must lie wholly in the source view.
  const CursorRect placed{source.x + *x, source.y + *y, *width, *height};
  if (placed.x < source.x || placed.y < source.y || placed.maxX() > source.maxX() ||
      placed.maxY() > source.maxY())
    return std::nullopt;
  // A control under another view is not the source's to show.
  if (!space.landsInSource ||
      !space.landsInSource(placed.x + placed.width / 2, placed.y + placed.height / 2))
    return std::nullopt;

  // Clips to the part both rectangles share. The hit test above used the centre of the unclipped
  // region, which may lie outside the target.
  const CursorRect& target = space.target;
  const double left = std::max(placed.x, target.x);
  const double top = std::max(placed.y, target.y);
  const double right = std::min(placed.maxX(), target.maxX());
  const double bottom = std::min(placed.maxY(), target.maxY());
  // Rectangles that merely touch share no area and count as a miss.
  if (right <= left || bottom <= top) return std::nullopt;
  // A region running past the target's right edge was clipped to maxX() and so is dropped here;
  // the other three sides may be cut. For a target ending at 800, the region may end at 784 at
  // most.
  if (right > target.maxX() - kRightEdgeClearance) return std::nullopt;

  const double clippedWidth = right - left;
  const double clippedHeight = bottom - top;
  // Measured after clipping, so the corners fit the visible part: for 40 x 10 the limit is 5,
  // which turns a radius of 20 into 5 and leaves 3 alone.
  const double largest = std::min(clippedWidth, clippedHeight) / 2;
  nlohmann::json limited = nlohmann::json::array();
  for (double corner : corners) limited.push_back(std::min(corner, largest));
  return nlohmann::json{{"x", left - target.x},
                        {"y", top - target.y},
                        {"width", clippedWidth},
                        {"height", clippedHeight},
                        {"cursor", cursor->get<std::string>()},
                        {"radii", std::move(limited)}};
}

}  // namespace norvale
