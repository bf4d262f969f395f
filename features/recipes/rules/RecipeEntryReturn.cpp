/*
 * Issues a random one-time token per return and accepts it once, so a stale or repeated finish
 * changes nothing.
 */
#include "features/recipes/rules/RecipeEntryReturn.h"

#include "base/crypto/UUID.h"

namespace norvale {

std::string RecipeEntryReturn::begin() {
  pending_ = crypto::UUID::random().lowercaseString();
  return *pending_;
}

bool RecipeEntryReturn::finish(const std::string& token) {
  if (!pending_ || *pending_ != token) return false;
  pending_.reset();
  return true;
}

}  // namespace norvale
