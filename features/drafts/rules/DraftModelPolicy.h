#pragma once

#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>

namespace norvale {

// How an edited recipe or summary template picks its model: "AUTO", or
// "MANUAL" with a model id. Compared by canonical equivalence of the texts.
// The content rules of each editor judge the values; this only holds and
// codes them. A plain value; any thread.
struct DraftModelPolicy {
  std::string mode;  // "AUTO" or "MANUAL"
  std::optional<std::string> modelId;

  bool operator==(const DraftModelPolicy& other) const;

  // The page's coding: "mode" and "modelId", null when there is none.
  nlohmann::json wire() const;
  // None unless exactly "mode" (a string) and "modelId" (a string or null).
  static std::optional<DraftModelPolicy> fromWire(const nlohmann::json& wire);
  // The service's contents coding: "mode" and "model_id", null when none.
  nlohmann::json savedContents() const;
  // The page's coding of the service's; none unless exactly "mode" and
  // "model_id" (the values are left to fromWire).
  static std::optional<nlohmann::json> wireOfSavedContents(const nlohmann::json& contents);

  // The stored coding: "mode", and "modelId" when there is one.
  nlohmann::json stored() const;
  // None when it is not an object, "mode" is not a string, or "modelId" is
  // present and neither a string nor null.
  static std::optional<DraftModelPolicy> fromStored(const nlohmann::json& stored);
};

}  // namespace norvale
