// Not built yet: the reminders' empty slot until the calendar's reminders are built.
#pragma once

#include <nlohmann/json_fwd.hpp>
#include <optional>

namespace norvale {

// So far only the static empty state, the slot while no coordinator exists.
class CalendarReminderCoordinator {
 public:
  CalendarReminderCoordinator() = delete;

  // A fresh object each time.
  static nlohmann::json empty();
};

}  // namespace norvale
