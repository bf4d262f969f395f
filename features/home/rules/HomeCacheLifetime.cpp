/*
 * Moves the cache binding between unbound, keyed and denied, so that a key exists only while an
 * owner is bound and not denied.
 */
#include "features/home/rules/HomeCacheLifetime.h"

#include "base/crypto/UUID.h"

namespace norvale {

namespace {

std::string freshKey() {
  return crypto::UUID::random().lowercaseString();
}

}  // namespace

bool HomeCacheLifetime::bind(const std::optional<HomeCacheOwner>& next) {
  if (next == owner) return false;
  owner = next;
  denied = false;
  key = owner ? std::optional<std::string>(freshKey()) : std::nullopt;
  return true;
}

void HomeCacheLifetime::authorize() {
  // Without an owner a denial stays as well, until clear() or a newly bound owner lifts it.
  if (!owner) return;
  denied = false;
  if (!key) key = freshKey();
}

void HomeCacheLifetime::deny() {
  denied = true;
  key.reset();
}

void HomeCacheLifetime::clear() {
  owner.reset();
  key.reset();
  denied = false;
}

}  // namespace norvale
