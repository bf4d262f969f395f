/*
 * Builds the preferences state for use before loading, where loaded is false and both versions are
 * 0. The braces form a JSON object only while each entry is a pair starting with a string.
 */
#include "core/settings/SettingsPreferencesCoordinator.h"

#include <nlohmann/json.hpp>

namespace norvale {

nlohmann::json SettingsPreferencesCoordinator::empty() {
  return {{"loaded", false},
          {"loading", false},
          {"version", 0},
          {"workspaceVersion", 0},
          {"asrLanguage", "multi"},
          {"summaryLanguage", "ja"},
          {"personalGlossary", nlohmann::json::array()},
          {"workspaceGlossary", nlohmann::json::array()},
          {"canEditWorkspaceGlossary", false},
          {"message", ""}};
}

}  // namespace norvale
