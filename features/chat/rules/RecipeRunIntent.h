#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>

#include "features/chat/rules/ChatScope.h"

namespace norvale {

// One recipe run as the recipes feature prepared it for a chat: the scope
// and model it runs over, the question's body (with its "workspace_id"),
// that body exactly as serialised, its idempotency key, and the recipes
// feature's own ticket. A plain value.
struct RecipeRunIntent {
  ChatScope scope;
  std::string model;
  nlohmann::json body;
  std::string bytes;
  std::string key;
  std::int64_t ticket = 0;
};

}  // namespace norvale
