#pragma once

#include <cstdint>
#include <string>

#include "base/async/Task.h"

namespace norvale {

// The desktop's notification service. Main thread; every call ends within
// 2 s, by an answer or a failure.
class DesktopNotifications {
 public:
  struct Notification {
    std::string appName;
    std::string summary;
    std::string body;
    // The application's desktop entry, so the desktop can name and group it.
    std::string desktopEntry;
    bool silent = true;
  };

  virtual ~DesktopNotifications() = default;

  // Whether a notification service answers now.
  virtual Task<bool> available() = 0;
  // Posts a notification; answers the service's id for it. Throws when
  // there is no service, it refuses or does not answer.
  virtual Task<std::uint32_t> post(Notification notification) = 0;
  // Withdraws a posted notification, shown or not; failures are ignored.
  virtual void close(std::uint32_t id) = 0;
};

}  // namespace norvale
