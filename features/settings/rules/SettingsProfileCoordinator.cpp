#include "features/settings/rules/SettingsProfileCoordinator.h"

#include <nlohmann/json.hpp>

namespace norvale {

nlohmann::json SettingsProfileCoordinator::empty() {
  return {{"loaded", false},
          {"loading", false},
          {"version", 0},
          {"displayName", ""},
          {"email", ""},
          {"jobTitle", ""},
          {"companyName", ""},
          {"linkedinUsername", ""},
          {"companyDescription", ""},
          {"message", ""}};
}

}  // namespace norvale
