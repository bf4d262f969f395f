#include "features/notes/editor/rules/EditDocument.h"

#include "base/crypto/UUID.h"
#include "base/json/BridgeValues.h"

namespace norvale {

std::optional<EditDocument> EditDocument::read(const nlohmann::json& document) {
  if (!keys(document, {"edit_id", "local_revision", "request"})) return std::nullopt;
  const nlohmann::json* editID = member(document, "edit_id");
  auto localRevision = integer(member(document, "local_revision"), 0, kMaxSafeInteger);
  // One spelling per edit: the page's lower-case text, nothing else.
  if (!editID->is_string() || !crypto::UUID::isCanonical(editID->get_ref<const std::string&>()) ||
      !localRevision) {
    return std::nullopt;
  }
  const nlohmann::json& request = *member(document, "request");
  if (!keys(request, {"base_revision", "base_order_version", "block_operations"}))
    return std::nullopt;
  if (!integer(member(request, "base_revision"), 0, kMaxSafeInteger) ||
      !integer(member(request, "base_order_version"), 0, kMaxSafeInteger)) {
    return std::nullopt;
  }
  const nlohmann::json& operations = *member(request, "block_operations");
  if (!operations.is_array() || operations.empty() || operations.size() > maximumOperations)
    return std::nullopt;
  for (const auto& operation : operations)
    if (!operation.is_object()) return std::nullopt;
  return EditDocument{editID->get<std::string>(), *localRevision, request};
}

}  // namespace norvale
