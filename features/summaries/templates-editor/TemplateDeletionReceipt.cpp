/*
 * Turns a deletion receipt into the JSON kept in a draft record and back, and compares two
 * receipts field by field.
 */
#include "features/summaries/templates-editor/TemplateDeletionReceipt.h"

#include <nlohmann/json.hpp>

#include "features/drafts/rules/DraftText.h"
#include "features/summaries/templates-editor/TemplateDraftStoredValues.h"

namespace norvale {

TemplateDeletionReceipt::TemplateDeletionReceipt(std::string id, std::int64_t version)
    : id(std::move(id)), version(version), state("DELETED") {}

nlohmann::json TemplateDeletionReceipt::stored() const {
  return nlohmann::json{{"id", id}, {"version", version}, {"state", state}};
}

TemplateDeletionReceipt TemplateDeletionReceipt::fromStored(const nlohmann::json& stored) {
  using read = TemplateDraftStored;
  // The constructor always sets "DELETED", so the stored state must be written over it next;
  // otherwise a record holding another state would read as a proper receipt.
  TemplateDeletionReceipt receipt(read::string(stored, "id"), read::integer(stored, "version"));
  receipt.state = read::string(stored, "state");
  return receipt;
}

bool TemplateDeletionReceipt::operator==(const TemplateDeletionReceipt& other) const {
  return sameUnicodeText(id, other.id) && version == other.version &&
         sameUnicodeText(state, other.state);
}

}  // namespace norvale
