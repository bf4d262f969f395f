#pragma once

#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <vector>

namespace norvale {

// The payloads of the calendar's shell commands, each read whole by its
// `read` (the rule the bridge admits it by). Plain values; any thread.

// {"ids"}: at most ten calendars, each once, to read events from.
struct SelectCalendarsPayload {
  std::vector<std::string> ids;

  static std::optional<SelectCalendarsPayload> read(const nlohmann::json& payload);
};

// {"enabled", "disabledApps"}: the meeting reminders switched, and the
// meeting apps ("MEET", "ZOOM", "TEAMS", each at most once) they leave out.
struct CalendarRemindersPayload {
  bool enabled = false;
  std::vector<std::string> disabledApps;

  static std::optional<CalendarRemindersPayload> read(const nlohmann::json& payload);
};

}  // namespace norvale
