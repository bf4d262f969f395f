#include "features/settings/rules/LaunchAtLoginCoordinator.h"

#include <nlohmann/json.hpp>

namespace norvale {

nlohmann::json LaunchAtLoginCoordinator::empty() {
  return {{"loaded", false},
          {"loading", false},
          {"status", "UNAVAILABLE"},
          {"message", ""},
          {"canRegister", false}};
}

}  // namespace norvale
