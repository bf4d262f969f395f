#pragma once

#include <nlohmann/json_fwd.hpp>

namespace norvale {

// Reads one recipe item of the service (a list entry or a single-recipe
// reply) into the palette's eleven-key item: "id", "revision", "name",
// "description", "prompt", "scenario", "target", "origin", "saved",
// "canEdit", "canCopy". Trusts nothing: any failed check throws
// HTTPFailure with status 0, so malformed replies take the same path as
// refusals. "canEdit" holds only beside a "can_copy" member, so a service
// that never heard of copying never offers editing. Any thread.
class RecipeListItem {
 public:
  RecipeListItem() = delete;
  static nlohmann::json parsed(const nlohmann::json& item);
};

}  // namespace norvale
