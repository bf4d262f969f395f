#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace norvale {

class UserDefaults;

// The user id of the last production login on an origin, kept in the
// preferences under "NorvaleProductionAccount|" + the configured origin
// (nothing after the bar without one). Main thread.
struct StoredProductionAccount {
  static std::string key(const std::optional<std::string>& productionOrigin);
  // The stored id when it is UUID text; none otherwise.
  static std::optional<std::string> read(const UserDefaults& defaults,
                                         const std::optional<std::string>& productionOrigin);
  static bool write(UserDefaults& defaults, const std::optional<std::string>& productionOrigin,
                    std::string_view userID);
  static bool remove(UserDefaults& defaults, const std::optional<std::string>& productionOrigin);
};

}  // namespace norvale
