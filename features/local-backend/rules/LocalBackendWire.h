#pragma once

#include <nlohmann/json_fwd.hpp>
#include <set>
#include <string>
#include <string_view>

namespace norvale {

// Format rules between the shell page and the local backend controller: the
// four local backend actions and their payload rule, the check of the shell
// state's "localBackend" slot, and the room the local backend notice takes.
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

  // Check of the "localBackend" slot: null, or the controller's projection
  // with exactly its ten keys and their rules.
  static bool projection(const nlohmann::json& value);
  // `active` and `startupReady`, and a projection that is not null and passes.
  static bool controllerVisible(bool active, bool startupReady, const nlohmann::json* projection);
  // 160 above the note for a visible controller; `existing` otherwise.
  static double noteClearance(bool note, bool active, bool startupReady,
                              const nlohmann::json& controller, double existing);
  // The global notice card: 0 on the note or before start-up is ready; 160
  // for an active session with a valid controller; 96 while the connection
  // line shows; else 0.
  static int globalHeight(bool note, bool active, bool startupReady,
                          const nlohmann::json& controller, bool connectionVisible);
};

}  // namespace norvale
