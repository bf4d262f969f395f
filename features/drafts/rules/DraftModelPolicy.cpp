/*
 * Converts a model choice between three JSON codings, which differ in key names and in how they
 * treat a missing model id. The page's coding and the service's both write an explicit null, while
 * the stored one leaves the key out. Contents from the service become a policy in two steps,
 * wireOfSavedContents and then fromWire. No reader here checks that the mode is a known one or
 * that it agrees with the model id.
 */
#include "features/drafts/rules/DraftModelPolicy.h"

#include <nlohmann/json.hpp>

#include "base/json/BridgeValues.h"
#include "features/drafts/rules/DraftText.h"

namespace norvale {

bool DraftModelPolicy::operator==(const DraftModelPolicy& other) const {
  if (!sameUnicodeText(mode, other.mode)) return false;
  // Past this check both ids are present or both absent, so testing one is enough before
  // dereferencing both.
  if (modelId.has_value() != other.modelId.has_value()) return false;
  return !modelId || sameUnicodeText(*modelId, *other.modelId);
}

nlohmann::json DraftModelPolicy::wire() const {
  nlohmann::json out = nlohmann::json::object();
  out["mode"] = mode;
  out["modelId"] = modelId ? nlohmann::json(*modelId) : nlohmann::json(nullptr);
  return out;
}

std::optional<DraftModelPolicy> DraftModelPolicy::fromWire(const nlohmann::json& wire) {
  if (!keys(wire, {"mode", "modelId"})) return std::nullopt;
  const std::string* mode = stringAt(wire, "mode");
  if (mode == nullptr) return std::nullopt;
  DraftModelPolicy policy{*mode, std::nullopt};
  const nlohmann::json& modelId = wire.at("modelId");
  if (modelId.is_string()) {
    policy.modelId = modelId.get<std::string>();
  } else if (!modelId.is_null()) {
    return std::nullopt;
  }
  return policy;
}

nlohmann::json DraftModelPolicy::savedContents() const {
  nlohmann::json out = nlohmann::json::object();
  out["mode"] = mode;
  out["model_id"] = modelId ? nlohmann::json(*modelId) : nlohmann::json(nullptr);
  return out;
}

std::optional<nlohmann::json> DraftModelPolicy::wireOfSavedContents(
    const nlohmann::json& contents) {
  if (!keys(contents, {"mode", "model_id"})) return std::nullopt;
  // Only the keys are renamed: a numeric mode passes through here and is turned down by fromWire.
  return nlohmann::json{{"mode", contents.at("mode")}, {"modelId", contents.at("model_id")}};
}

nlohmann::json DraftModelPolicy::stored() const {
  nlohmann::json out = nlohmann::json::object();
  out["mode"] = mode;
  if (modelId) out["modelId"] = *modelId;
  return out;
}

std::optional<DraftModelPolicy> DraftModelPolicy::fromStored(const nlohmann::json& stored) {
  if (!stored.is_object()) return std::nullopt;
  const std::string* mode = stringAt(stored, "mode");
  if (mode == nullptr) return std::nullopt;
  DraftModelPolicy policy{*mode, std::nullopt};
  // An absent key and an explicit null both read as no model id, but a number fails the whole
  // policy.
  const nlohmann::json* modelId = member(stored, "modelId");
  if (modelId != nullptr && modelId->is_string()) {
    policy.modelId = modelId->get<std::string>();
  } else if (modelId != nullptr && !modelId->is_null()) {
    return std::nullopt;
  }
  return policy;
}

}  // namespace norvale
