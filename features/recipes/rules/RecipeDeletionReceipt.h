#pragma once

#include <cstdint>
#include <nlohmann/json_fwd.hpp>
#include <string>

namespace norvale {

// The service's confirmation that a saved recipe was deleted: its id and the
// version the deletion produced. A plain value.
struct RecipeDeletionReceipt {
  std::string id;
  std::int64_t version = 0;

  nlohmann::json stored() const;
  // Presence and types only; throws RecipeDraftFailure(invalid).
  static RecipeDeletionReceipt fromStored(const nlohmann::json& stored);

  bool operator==(const RecipeDeletionReceipt& other) const;
};

}  // namespace norvale
