/*
 * Builds two interchangeable lookups, one asking getenv on each call and one answering from a map
 * fixed at creation.
 */
#include "base/files/LaunchEnvironment.h"

#include <cstdlib>
#include <memory>
#include <utility>

namespace norvale {

LaunchEnvironment processLaunchEnvironment() {
  return [](std::string_view name) -> std::optional<std::string> {
    // getenv needs a terminated name.
    const std::string terminated(name);
    if (const char* value = std::getenv(terminated.c_str())) return std::string(value);
    return std::nullopt;
  };
}

LaunchEnvironment launchEnvironmentFrom(std::map<std::string, std::string, std::less<>> variables) {
  // Copying a std::function copies its captures; through the shared pointer all copies of the
  // lookup use one immutable map.
  auto shared =
      std::make_shared<const std::map<std::string, std::string, std::less<>>>(std::move(variables));
  return [shared](std::string_view name) -> std::optional<std::string> {
    auto it = shared->find(name);
    if (it == shared->end()) return std::nullopt;
    return it->second;
  };
}

}  // namespace norvale
