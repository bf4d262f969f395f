#pragma once

#include <chrono>
#include <nlohmann/json_fwd.hpp>
#include <optional>

namespace norvale {

// Format rules of the calendar's service data. So far the date reader.
// Pure; any thread.
class CalendarWire {
 public:
  CalendarWire() = delete;

  using Date = std::chrono::sys_time<std::chrono::microseconds>;

  // An RFC 3339 date-time text, with fractional seconds or without; none
  // for anything else (other types included).
  static std::optional<Date> date(const nlohmann::json& value);
};

}  // namespace norvale
