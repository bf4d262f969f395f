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
// under and whether the owner was refused. So far the record with its
// starting values; binding and authorising come with the home list. A plain
// value; main thread.
struct HomeCacheLifetime {
  std::optional<HomeCacheOwner> owner;
  std::optional<std::string> key;
  bool denied = false;
};

}  // namespace norvale
