// Not built yet: the calendar's empty slot until the calendar is built.
#pragma once

#include <nlohmann/json_fwd.hpp>
#include <optional>

namespace norvale {

// So far only the static empty state, the slot while no coordinator exists.
class CalendarCoordinator {
 public:
  CalendarCoordinator() = delete;

  // A fresh object each time.
  static nlohmann::json empty();
};

}  // namespace norvale
