#pragma once

#include <functional>
#include <memory>
#include <string>

#include "platform/ui/StatusItemBar.h"

namespace norvale {

struct StatusNotifierItemExport;

// One status item on the desktop's menu bar, exported over D-Bus as an
// org.kde.StatusNotifierItem with its menu as com.canonical.dbusmenu. It
// has a bus connection of its own, so that its unique name is the item:
// registering hands the watcher that name, and closing the connection takes
// the item off every host at once.
//
// Main thread only: method calls arrive on the thread-default main context
// of the thread that made it. Calls from the bus are outside input: unknown
// ids and events are refused or ignored, never trusted.
class StatusNotifierItem final : public StatusItem {
 public:
  // `address` is the bus's address; `hostPresent` answers whether the
  // watcher reports a host, `changed` is told whenever shown() may differ
  // and `gone` when the item is destroyed.
  StatusNotifierItem(const std::string& address, const std::string& role, StatusItemLook look,
                     std::function<bool()> hostPresent, std::function<void()> changed,
                     std::function<void(StatusNotifierItem*)> gone);
  ~StatusNotifierItem() override;
  StatusNotifierItem(const StatusNotifierItem&) = delete;
  StatusNotifierItem& operator=(const StatusNotifierItem&) = delete;

  void setLook(StatusItemLook look) override;
  bool shown() const override;

  // The watcher appeared (register with it) or went away (forget it).
  void watcherAppeared();
  void watcherVanished();
  // The item's unique bus name; empty when it could not connect.
  std::string busName() const;

 private:
  std::shared_ptr<StatusNotifierItemExport> export_;
  std::function<void(StatusNotifierItem*)> gone_;
};

}  // namespace norvale
