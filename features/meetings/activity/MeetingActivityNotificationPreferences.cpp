#include "features/meetings/activity/MeetingActivityNotificationPreferences.h"

#include <cmath>
#include <nlohmann/json.hpp>

#include "base/json/BridgeValues.h"

namespace norvale {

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
  if (!enabled->is_boolean()) return std::nullopt;
  std::optional<std::set<MeetingActivitySourceKind>> disabled =
      kinds(member(payload, "disabledKinds"));
  if (!disabled) return std::nullopt;
  return MeetingActivityNotificationPreferences(enabled->get<bool>(), std::move(*disabled));
}

MeetingActivityNotificationPreferences::Stored MeetingActivityNotificationPreferences::decode(
    const std::optional<nlohmann::json>& stored) {
  using Kind = Stored::Kind;
  if (!stored) return {Kind::missing, std::nullopt};
  const nlohmann::json& value = *stored;
  if (!value.is_object() || value.empty()) return {Kind::invalid, std::nullopt};
  const nlohmann::json* version = member(value, "schema_version");
  if (version == nullptr || !version->is_number()) return {Kind::invalid, std::nullopt};
  const double number = version->get<double>();
  if (!std::isfinite(number) || std::trunc(number) != number) return {Kind::invalid, std::nullopt};
  if (number != 1) return {number > 1 ? Kind::future : Kind::invalid, std::nullopt};
  if (!keys(value, {"schema_version", "enabled", "disabled_kinds"})) {
    return {Kind::invalid, std::nullopt};
  }
  std::optional<MeetingActivityNotificationPreferences> preferences =
      payload({{"enabled", value.at("enabled")}, {"disabledKinds", value.at("disabled_kinds")}});
  if (!preferences) return {Kind::invalid, std::nullopt};
  const std::vector<std::string_view> ordered = preferences->orderedKinds();
  const nlohmann::json& storedKinds = value.at("disabled_kinds");
  if (storedKinds.size() != ordered.size()) return {Kind::invalid, std::nullopt};
  for (std::size_t i = 0; i < ordered.size(); ++i) {
    if (storedKinds[i].get_ref<const std::string&>() != ordered[i]) {
      return {Kind::invalid, std::nullopt};
    }
  }
  return {Kind::valid, std::move(preferences)};
}

nlohmann::json MeetingActivityNotificationPreferences::storage() const {
  nlohmann::json kinds = nlohmann::json::array();
  for (std::string_view kind : orderedKinds()) kinds.push_back(kind);
  return {{"schema_version", 1}, {"enabled", enabled_}, {"disabled_kinds", std::move(kinds)}};
}

}  // namespace norvale
