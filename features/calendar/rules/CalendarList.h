#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>

namespace norvale {

// One connector's calendars as the service listed them, checked.
struct CalendarList {
  std::int64_t version = 0;
  // {"id", "name", "selected"} records in reply order.
  nlohmann::json calendars;
  // JSON null or the date text, as sent.
  nlohmann::json lastSyncedAt;
};

}  // namespace norvale
