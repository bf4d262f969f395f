#pragma once

#include <cstdint>
#include <string>

namespace norvale {

// A saved recipe the editor hands back to the recipes screen.
struct RecipeEditingSelection {
  std::string id;
  std::int64_t version = 0;
  bool operator==(const RecipeEditingSelection&) const = default;
};

}  // namespace norvale
