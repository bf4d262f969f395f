/*
 * Turns the JSON payloads of two calendar commands into plain structs, all or nothing: the first
 * failed check returns nullopt, so a caller never gets a half-filled value.
 */
#include "features/calendar/rules/CalendarCommands.h"

#include <nlohmann/json.hpp>

#include "base/json/BridgeValues.h"

namespace norvale {

std::optional<SelectCalendarsPayload> SelectCalendarsPayload::read(const nlohmann::json& payload) {
  if (!keys(payload, {"ids"})) return std::nullopt;
  std::optional<std::vector<std::string>> ids =
      distinctTexts(member(payload, "ids"), 0, 10, &BridgeValues::uuid);
  // Tests the optional, not the list: an empty list that was read still makes a payload.
  if (!ids) return std::nullopt;
  return SelectCalendarsPayload{std::move(*ids)};
}

std::optional<CalendarRemindersPayload> CalendarRemindersPayload::read(
    const nlohmann::json& payload) {
  if (!keys(payload, {"enabled", "disabledApps"}) ||
      !BridgeValues::boolean(member(payload, "enabled")))
    return std::nullopt;
  // Three distinct names are permitted, so a list without repeats never needs more than three
  // entries.
  std::optional<std::vector<std::string>> disabled =
      distinctTexts(member(payload, "disabledApps"), 0, 3, [](const nlohmann::json* app) {
        return oneOf(app, {"MEET", "ZOOM", "TEAMS"});
      });
  if (!disabled) return std::nullopt;
  // Dereferencing `enabled` relies on the boolean check above; `get<bool>()` throws on any other
  // JSON type.
  return CalendarRemindersPayload{member(payload, "enabled")->get<bool>(), std::move(*disabled)};
}

}  // namespace norvale
