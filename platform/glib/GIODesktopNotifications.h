#pragma once

#include "platform/notify/DesktopNotifications.h"

typedef struct _GDBusConnection GDBusConnection;

namespace norvale {

// org.freedesktop.Notifications on the session bus, called directly (GIO's
// own notifications report no failure). Calls are asynchronous on the main
// context with a 2 s time-out; a missing bus or service is a failure.
class GIODesktopNotifications final : public DesktopNotifications {
 public:
  GIODesktopNotifications();
  ~GIODesktopNotifications() override;
  GIODesktopNotifications(const GIODesktopNotifications&) = delete;
  GIODesktopNotifications& operator=(const GIODesktopNotifications&) = delete;

  Task<bool> available() override;
  Task<std::uint32_t> post(Notification notification) override;
  void close(std::uint32_t id) override;

 private:
  GDBusConnection* connection_ = nullptr;
};

}  // namespace norvale
