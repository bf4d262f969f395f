/*
 * Admits exactly two payload shapes and turns each into a section name.
 */
#include "features/settings/rules/OpenSettingsPayload.h"

#include <nlohmann/json.hpp>

#include "base/json/BridgeValues.h"

namespace norvale {

std::optional<OpenSettingsPayload> OpenSettingsPayload::read(const nlohmann::json& payload) {
  if (payload.is_object() && payload.empty()) return OpenSettingsPayload{"preferences"};
  if (!keys(payload, {"section"})) return std::nullopt;
  const std::string* section = stringAt(payload, "section");
  // Even {"section": "preferences"} is refused, since that section is reached through {} alone.
  if (section == nullptr || *section != "calendar") return std::nullopt;
  return OpenSettingsPayload{*section};
}

}  // namespace norvale
