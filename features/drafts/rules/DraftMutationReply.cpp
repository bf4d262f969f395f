/*
 * Confirms a deletion from the service's reply by checking its key set, id, version and state in
 * turn, and hands back the id only when all of them agree with the request.
 */
#include "features/drafts/rules/DraftMutationReply.h"

#include <nlohmann/json.hpp>

#include "base/json/BridgeValues.h"

namespace norvale {

std::optional<std::string> DraftMutationReply::deletedItem(const nlohmann::json& reply,
                                                           std::string_view collection,
                                                           const std::string& path,
                                                           std::int64_t baseVersion) {
  if (!keys(reply, {"id", "version", "state"})) return std::nullopt;
  const std::string* id = stringAt(reply, "id");
  if (id == nullptr || std::string(collection) + "/" + *id != path) return std::nullopt;
  // An unusable version gives an empty optional, which compares unequal to any number and is
  // refused as well. With baseVersion 4, only 5 passes.
  if (integer(member(reply, "version"), 1, kMaxSafeInteger) != baseVersion + 1) {
    return std::nullopt;
  }
  if (!oneOf(member(reply, "state"), {"DELETED"})) return std::nullopt;
  return *id;
}

}  // namespace norvale
