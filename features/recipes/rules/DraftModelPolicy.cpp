/*
 * Compares a draft's model choice and converts it to and from its stored JSON. stored() and
 * fromStored() must agree on the key names, or a saved policy would not read back.
 */
#include "features/recipes/rules/DraftModelPolicy.h"

#include <nlohmann/json.hpp>

#include "base/json/BridgeValues.h"
#include "features/recipes/rules/RecipeDraftFields.h"

namespace norvale {

bool DraftModelPolicy::operator==(const DraftModelPolicy& other) const {
  if (!sameUnicodeText(mode, other.mode)) return false;
  if (modelId.has_value() != other.modelId.has_value()) return false;
  // Both sides hold an id or neither does by now, so dereferencing the other one is sound.
  return !modelId || sameUnicodeText(*modelId, *other.modelId);
}

nlohmann::json DraftModelPolicy::stored() const {
  nlohmann::json out = nlohmann::json::object();
  out["mode"] = mode;
  // Without an id the key is left out; an empty id is still written, so the two stay distinct.
  if (modelId) out["modelId"] = *modelId;
  return out;
}

std::optional<DraftModelPolicy> DraftModelPolicy::fromStored(const nlohmann::json& stored) {
  if (!stored.is_object()) return std::nullopt;
  const std::string* mode = stringAt(stored, "mode");
  if (mode == nullptr) return std::nullopt;
  DraftModelPolicy policy{*mode, std::nullopt};
  const nlohmann::json* modelId = member(stored, "modelId");
  if (modelId != nullptr && modelId->is_string()) {
    policy.modelId = modelId->get<std::string>();
  } else if (modelId != nullptr && !modelId->is_null()) {
    // A number such as 7 refuses the whole policy, whereas null reads as no id.
    return std::nullopt;
  }
  return policy;
}

}  // namespace norvale
