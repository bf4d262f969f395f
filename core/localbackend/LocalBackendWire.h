#pragma once

#include <nlohmann/json_fwd.hpp>
#include <set>
#include <string>
#include <string_view>

namespace norvale {

// Format rules between the shell page and the local backend controller. So
// far: the four local backend actions and their payload rule.
//
// Pure functions over values parsed by StrictJSON::parse; none throws or
// keeps state. Callable from any thread.
class LocalBackendWire {
 public:
  LocalBackendWire() = delete;

  // "START_LOCAL_BACKEND", "CHECK_LOCAL_BACKEND_STATUS",
  // "REGISTER_LOCAL_BACKEND_SERVICE", "OPEN_LOCAL_BACKEND_SERVICE_SETTINGS".
  static const std::set<std::string, std::less<>>& actions();

  // True when `action` is in actions() and `payload` has exactly the key
  // "epoch", an integer 1 ... 2^53 - 1.
  static bool command(std::string_view action, const nlohmann::json& payload);
};

}  // namespace norvale
