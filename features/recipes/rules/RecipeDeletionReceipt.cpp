/*
 * Converts a deletion receipt to and from its stored JSON object and compares two receipts.
 */
#include "features/recipes/rules/RecipeDeletionReceipt.h"

#include <nlohmann/json.hpp>

#include "features/recipes/rules/RecipeDraftFields.h"
#include "features/recipes/rules/RecipeDraftStoredValues.h"

namespace norvale {

nlohmann::json RecipeDeletionReceipt::stored() const {
  return nlohmann::json{{"id", id}, {"version", version}};
}

RecipeDeletionReceipt RecipeDeletionReceipt::fromStored(const nlohmann::json& stored) {
  using read = RecipeDraftStored;
  return RecipeDeletionReceipt{read::string(stored, "id"), read::integer(stored, "version")};
}

// Ids match as Unicode text, not bytes: an accented letter matches its decomposed form. Versions
// must be equal.
bool RecipeDeletionReceipt::operator==(const RecipeDeletionReceipt& other) const {
  return sameUnicodeText(id, other.id) && version == other.version;
}

}  // namespace norvale
