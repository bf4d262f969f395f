#include "features/shell/rules/ShellTitlebarControls.h"

#include <nlohmann/json.hpp>

#include "base/json/BridgeValues.h"

namespace norvale {

std::optional<std::vector<UIRect>> ShellTitlebarControls::admit(const nlohmann::json& payload) {
  if (!payload.is_object() || payload.size() != 1) return std::nullopt;
  const nlohmann::json* controls = member(payload, "controls");
  if (controls == nullptr || !controls->is_array() || controls->size() > kMaxControls)
    return std::nullopt;
  std::vector<UIRect> rects;
  rects.reserve(controls->size());
  for (const nlohmann::json& control : *controls) {
    if (!control.is_array() || control.size() != 4) return std::nullopt;
    const std::optional<std::int64_t> x = integer(&control[0], 0, kMaxCoordinate);
    const std::optional<std::int64_t> y = integer(&control[1], 0, kMaxCoordinate);
    const std::optional<std::int64_t> width = integer(&control[2], 1, kMaxCoordinate);
    const std::optional<std::int64_t> height = integer(&control[3], 1, kMaxCoordinate);
    if (!x || !y || !width || !height) return std::nullopt;
    rects.push_back({static_cast<double>(*x), static_cast<double>(*y), static_cast<double>(*width),
                     static_cast<double>(*height)});
  }
  return rects;
}

}  // namespace norvale
