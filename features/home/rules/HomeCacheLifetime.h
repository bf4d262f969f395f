#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace norvale {

// Whose home cache is shown: the client (its serial), the user and the
// workspace. Equal when all three are.
struct HomeCacheOwner {
  std::uint64_t client = 0;
  std::string actor;
  std::string workspace;
  bool operator==(const HomeCacheOwner&) const = default;
};

// The home cache's binding to its owner: the key the page caches the list
// under (a fresh lower-case UUID for each new owner) and whether access was
// denied, in which case there is no key and nothing cached may be shown
// until a successful read authorises the owner again. A plain value; main
// thread.
struct HomeCacheLifetime {
  std::optional<HomeCacheOwner> owner;
  std::optional<std::string> key;
  bool denied = false;

  // Binds `next`; true when it differs from the bound owner, which draws a
  // new key (none for no owner) and lifts a denial. The same owner changes
  // nothing, so a denial stays.
  bool bind(const std::optional<HomeCacheOwner>& next);
  // A successful read: lifts a denial and draws a key when there is none.
  // Nothing without an owner.
  void authorize();
  // Access was denied: drops the key, keeps the owner.
  void deny();
  void clear();
};

}  // namespace norvale
