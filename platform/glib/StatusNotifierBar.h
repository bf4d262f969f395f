#pragma once

#include <memory>
#include <string>

#include "platform/ui/StatusItemBar.h"

namespace norvale {

struct StatusNotifierBarWatch;

// The desktop's menu bar as the StatusNotifierItem protocol has it: items
// register with org.kde.StatusNotifierWatcher while a watcher owns that
// name, and count as shown while it reports a host. Follows the watcher's
// name, so items come back when a watcher appears and stop counting when it
// goes; follows the watcher's host signals the same way.
//
// Main thread only: everything arrives on the thread-default main context of
// the thread that made it. Signals count only from the watcher's owner.
class StatusNotifierBar final : public StatusItemBar {
 public:
  // The bar of the bus at `address`; none when it cannot connect.
  static std::unique_ptr<StatusNotifierBar> connect(const std::string& address);
  // The bar of the session bus; none without one.
  static std::unique_ptr<StatusNotifierBar> sessionBus();
  ~StatusNotifierBar() override;
  StatusNotifierBar(const StatusNotifierBar&) = delete;
  StatusNotifierBar& operator=(const StatusNotifierBar&) = delete;

  std::unique_ptr<StatusItem> add(const std::string& role, StatusItemLook look) override;

  bool watcherPresent() const;
  bool hostPresent() const;

 private:
  explicit StatusNotifierBar(std::shared_ptr<StatusNotifierBarWatch> watch);
  std::shared_ptr<StatusNotifierBarWatch> watch_;
};

}  // namespace norvale
