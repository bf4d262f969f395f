/*
 * Stores the completion mark under one preference key per device scope, built by key() for both
 * reading and writing.
 */
#include "features/onboarding/meeting-guide/rules/MeetingGuideProgress.h"

#include <nlohmann/json.hpp>

#include "platform/preferences/UserDefaults.h"

namespace norvale {

std::string MeetingGuideProgress::key(std::string_view deviceScopeKey) {
  return "Zunka.MeetingGuide.Completed|" + std::string(deviceScopeKey);
}

bool MeetingGuideProgress::completed(const UserDefaults& defaults,
                                     std::string_view deviceScopeKey) {
  const std::optional<nlohmann::json> stored = defaults.value(key(deviceScopeKey));
  // The type check comes first, since reading a bool from another JSON type throws; a stored 1 or
  // "true" gives false.
  return stored && stored->is_boolean() && stored->get<bool>();
}

bool MeetingGuideProgress::markCompleted(UserDefaults& defaults, std::string_view deviceScopeKey) {
  return defaults.setValue(key(deviceScopeKey), true);
}

}  // namespace norvale
