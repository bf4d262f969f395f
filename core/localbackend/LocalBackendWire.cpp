/*
 * Accepts a local backend command when its action is known and its payload holds a valid epoch and
 * nothing else.
 */
#include "core/localbackend/LocalBackendWire.h"

#include <nlohmann/json.hpp>

#include "strict-json/BridgeValues.h"

namespace norvale {

const std::set<std::string, std::less<>>& LocalBackendWire::actions() {
  static const std::set<std::string, std::less<>> set = {
      "START_LOCAL_BACKEND", "CHECK_LOCAL_BACKEND_STATUS", "REGISTER_LOCAL_BACKEND_SERVICE",
      "OPEN_LOCAL_BACKEND_SERVICE_SETTINGS"};
  return set;
}

bool LocalBackendWire::command(std::string_view action, const nlohmann::json& payload) {
  // The tests stop at the first failure, so the epoch is read only from a payload with the right
  // keys.
  return actions().contains(action) && keys(payload, {"epoch"}) &&
         integer(member(payload, "epoch"), 1, kMaxSafeInteger).has_value();
}

}  // namespace norvale
