#pragma once

#include <cstdint>
#include <nlohmann/json_fwd.hpp>
#include <string>

namespace norvale {

// The service's confirmation that a saved template was deleted: its id, the
// version the deletion produced and its state. A plain value.
struct TemplateDeletionReceipt {
  // The state is always "DELETED" when built here; a stored one is read as
  // it stands and the record's validation judges it.
  TemplateDeletionReceipt(std::string id, std::int64_t version);

  std::string id;
  std::int64_t version = 0;
  std::string state;

  nlohmann::json stored() const;
  // Presence and types only; throws TemplateDraftFailure(invalid).
  static TemplateDeletionReceipt fromStored(const nlohmann::json& stored);

  bool operator==(const TemplateDeletionReceipt& other) const;
};

}  // namespace norvale
