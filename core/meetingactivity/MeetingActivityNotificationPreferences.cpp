/*
 * Reads the notification settings out of JSON, all or nothing, and lists the disabled kinds as raw
 * strings. The payload reader checks the key set, then the flag, then hands the list to kinds();
 * the first breach yields nullopt, so no partly read value gets out.
 */
#include "core/meetingactivity/MeetingActivityNotificationPreferences.h"

#include <nlohmann/json.hpp>

#include "strict-json/BridgeValues.h"

namespace norvale {

// Walks the fixed array of kinds rather than the stored set, so the output order follows that
// array: a payload with BROWSER before ZOOM is listed as ZOOM, BROWSER.
std::vector<std::string_view> MeetingActivityNotificationPreferences::orderedKinds() const {
  std::vector<std::string_view> raw;
  for (MeetingActivitySourceKind kind : kMeetingActivitySourceKinds) {
    if (disabledKinds_.contains(kind)) raw.push_back(rawValue(kind));
  }
  return raw;
}

std::optional<std::set<MeetingActivitySourceKind>> MeetingActivityNotificationPreferences::kinds(
    const nlohmann::json* value) {
  if (value == nullptr || !value->is_array()) return std::nullopt;
  for (const nlohmann::json& element : *value) {
    if (!element.is_string()) return std::nullopt;
  }
  if (value->size() > 3) return std::nullopt;
  // Holds views into strings owned by the JSON array, which outlives the loop. A repeat fails the
  // insert, so ["ZOOM","ZOOM"] is refused rather than merged.
  std::set<std::string_view> seen;
  std::set<MeetingActivitySourceKind> result;
  for (const nlohmann::json& element : *value) {
    const std::string& raw = element.get_ref<const std::string&>();
    if (!seen.insert(raw).second) return std::nullopt;
    std::optional<MeetingActivitySourceKind> kind = meetingActivitySourceKind(raw);
    if (!kind) return std::nullopt;
    result.insert(*kind);
  }
  return result;
}

std::optional<MeetingActivityNotificationPreferences>
MeetingActivityNotificationPreferences::payload(const nlohmann::json& payload) {
  if (!keys(payload, {"enabled", "disabledKinds"})) return std::nullopt;
  const nlohmann::json* enabled = member(payload, "enabled");
  // Dereferences without a null check, so the key check above has to come first.
  if (!enabled->is_boolean()) return std::nullopt;
  std::optional<std::set<MeetingActivitySourceKind>> disabled =
      kinds(member(payload, "disabledKinds"));
  if (!disabled) return std::nullopt;
  return MeetingActivityNotificationPreferences(enabled->get<bool>(), std::move(*disabled));
}

}  // namespace norvale
