#pragma once

#include "base/async/Task.h"
#include "features/settings/rules/LoginItemState.h"

namespace norvale {

// What the launch-at-login switch asks of the desktop and the settings
// screen around it. Main thread only.
class LaunchAtLoginHost {
 public:
  virtual ~LaunchAtLoginHost() = default;

  // The login item's state as the desktop has it now.
  virtual LoginItemState read() = 0;
  // Registers (true) or unregisters (false); throws on failure.
  virtual Task<void> change(bool enabled) = 0;
  // Opens the desktop's place for login entries.
  virtual void openSettings() = 0;
  // Registering is allowed here (a packaged installation on durable
  // connection settings).
  virtual bool canRegister() = 0;
  // The settings screen still wants this switch; false closes it for good.
  virtual bool canAct() = 0;
};

}  // namespace norvale
