#pragma once

#include <string_view>

#include "app/lifecycle/ShellDispatcher.h"
#include "base/async/Clock.h"

namespace norvale {

// Hooks through which a development build's testing control watches the
// application. Called on the main thread, after the event; must not call
// back into the application.
class AppObserver {
 public:
  virtual ~AppObserver() = default;

  // The shell page was shown for the first time (`uptime` on the uptime
  // clock).
  virtual void firstPresentation(Nanoseconds uptime) = 0;
  virtual void dispatched(std::string_view action, const DispatchResult& result) = 0;
  // A not-built line as it went to the log.
  virtual void notBuilt(std::string_view line) = 0;
};

}  // namespace norvale
