// Not built yet: the summary notifications' empty slot until they are built.
#pragma once

#include <nlohmann/json_fwd.hpp>
#include <optional>

namespace norvale {

// So far only the static empty state, the slot while no coordinator exists.
class SummaryNotificationCoordinator {
 public:
  SummaryNotificationCoordinator() = delete;

  // A fresh object each time.
  static nlohmann::json empty();
};

}  // namespace norvale

namespace norvale {

// The settings slot's summary notification block while the coordinator is
// not shown: the empty state with the stored choice (off when nothing is
// stored).
nlohmann::json summaryNotificationEmpty(std::optional<bool> stored);

}  // namespace norvale
