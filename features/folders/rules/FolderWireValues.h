#pragma once

#include <nlohmann/json_fwd.hpp>

#include "features/recipes/rules/RecipeWire.h"

// Value rules the folder frame readers share.
namespace norvale::folders {

// A revision or epoch of the folder frames: a number of at least 1.
inline bool counter(const nlohmann::json* value) {
  return RecipeWire::number(value, 1);
}

}  // namespace norvale::folders
