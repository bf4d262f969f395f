#pragma once

#include <functional>
#include <string>
#include <vector>

#include "base/async/Task.h"

namespace norvale {

// Where summary-ready notifications go: the desktop's notification service.
// Main thread only. The identifiers are the coordinator's; an
// implementation may refuse to act on identifiers that are not its kind.
class SummaryNotificationDelivery {
 public:
  virtual ~SummaryNotificationDelivery() = default;

  // Asked right before a notification is shown while the application is in
  // front: whether its watch is still live. Set by the coordinator.
  std::function<bool(const std::string& identifier)> shouldPresent;

  // One of the permission words ("AUTHORIZED", "DENIED", ...); throws when
  // it cannot be read.
  virtual Task<std::string> permission() = 0;
  // Asks the user; answers whether it was granted. Throws on failure.
  virtual Task<bool> requestPermission() = 0;
  // Posts "the summary candidate is ready" under `identifier`. Throws on
  // failure.
  virtual Task<void> add(std::string identifier) = 0;
  // Withdraws the notifications with these identifiers, shown or pending.
  virtual void remove(std::vector<std::string> identifiers) = 0;
};

}  // namespace norvale
