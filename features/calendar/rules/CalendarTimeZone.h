#pragma once

#include <chrono>
#include <optional>
#include <string_view>

namespace norvale {

// The few time zone facts the calendar needs, over ICU, kept out of the
// calendar's headers. Pure; any thread.
class CalendarTimeZone {
 public:
  CalendarTimeZone() = delete;

  // "UTC", or an identifier ICU resolves to a zone of its own (never to
  // its "unknown" zone).
  static bool known(std::string_view identifier);
  // The civil day that `instant` falls on in the zone, or nothing for a zone
  // that is not known.
  static std::optional<std::chrono::year_month_day> day(std::chrono::sys_seconds instant,
                                                        std::string_view identifier);
  // The wall time of `instant` in the zone, as a local time, or nothing for
  // a zone that is not known.
  static std::optional<std::chrono::local_seconds> local(std::chrono::sys_seconds instant,
                                                         std::string_view identifier);
};

}  // namespace norvale
