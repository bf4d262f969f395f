/*
 * Turns a JSON value into an anchor or into nothing: the key set is checked first, then each
 * number on its own, then the tighter limits on the sizes.
 */
#include "features/shell/rules/SummaryMenuAnchor.h"

#include <cmath>
#include <nlohmann/json.hpp>

#include "base/json/BridgeValues.h"

namespace norvale {

namespace {

std::optional<double> coordinate(const nlohmann::json* value) {
  // is_number() is false for a JSON boolean, so true is refused here, not read as 1.
  if (value == nullptr || !value->is_number()) return std::nullopt;
  const double number = value->get<double>();
  if (!std::isfinite(number) || number < 0 || number > 100000) return std::nullopt;
  return number;
}

}  // namespace

std::optional<SummaryMenuAnchor> SummaryMenuAnchor::from(const nlohmann::json& value) {
  if (!keys(value, {"x", "y", "width", "height"})) return std::nullopt;
  const std::optional<double> x = coordinate(member(value, "x"));
  const std::optional<double> y = coordinate(member(value, "y"));
  const std::optional<double> width = coordinate(member(value, "width"));
  const std::optional<double> height = coordinate(member(value, "height"));
  if (!x || !y || !width || !height) return std::nullopt;
  // coordinate() lets 0 and 10001 through; as sizes both stop here.
  if (*width <= 0 || *width > 10000 || *height <= 0 || *height > 10000) return std::nullopt;
  return SummaryMenuAnchor(*x, *y, *width, *height);
}

}  // namespace norvale
