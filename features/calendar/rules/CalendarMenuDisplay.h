#pragma once

#include <cstdint>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "features/calendar/rules/CalendarWire.h"

namespace norvale {

class CalendarUpcoming;

// The menu-bar text of the next meeting ("14:30 予定", or with its date when
// it is not today) and the check that a connector's sync reply may back it.
// Pure; any thread.
class CalendarMenuDisplay {
 public:
  CalendarMenuDisplay() = delete;

  // The earliest timed, not cancelled event starting after `now` (ties: the
  // lower id), in `timeZone`; nothing without one or for an unknown zone.
  static std::optional<std::string> text(const nlohmann::json& events, CalendarWire::Date now,
                                         std::string_view timeZone);
  // The same, with `upcoming` made from `events` as they are now.
  static std::optional<std::string> text(const nlohmann::json& events,
                                         const CalendarUpcoming& upcoming, CalendarWire::Date now,
                                         std::string_view timeZone);
  // The sync reply is exactly this connector's at this version, and the
  // connector's recorded last sync is not earlier than the reply's.
  static bool validSync(const nlohmann::json& receipt, std::string_view connector,
                        std::int64_t version, const nlohmann::json& lastSyncedAt);
};

}  // namespace norvale
