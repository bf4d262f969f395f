#include "features/calendar/rules/CalendarWire.h"

#include <nlohmann/json.hpp>
#include <string>

#include "base/text/InternetDateTime.h"

namespace norvale {

std::optional<CalendarWire::Date> CalendarWire::date(const nlohmann::json& value) {
  if (!value.is_string()) return std::nullopt;
  const std::optional<InternetDateTime> parsed =
      InternetDateTime::parse(value.get_ref<const std::string&>(), {.yearZero = false});
  if (!parsed) return std::nullopt;
  return Date(std::chrono::seconds(parsed->unixSeconds) +
              std::chrono::microseconds(parsed->nanoseconds / 1000));
}

}  // namespace norvale
