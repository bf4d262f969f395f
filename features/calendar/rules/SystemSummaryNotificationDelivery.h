#pragma once

#include <cstdint>
#include <map>
#include <string>

#include "features/calendar/rules/SummaryNotificationDelivery.h"

namespace norvale {

class DesktopNotifications;

// Summary-ready notifications on the desktop's notification service. The
// desktop has no permission to ask for: the word is "AUTHORIZED" while a
// service answers and "UNAVAILABLE" otherwise, and a request is granted.
// Nor does it say when a notification would show in front of the
// application: whether the watch is still live is asked right before
// posting. Keeps the service's id per identifier to withdraw it.
// Main thread; one object for the whole run.
class SystemSummaryNotificationDelivery final : public SummaryNotificationDelivery {
 public:
  static constexpr const char* title = "Zunka";
  static constexpr const char* body = "要約の候補ができました。Zunkaで確認してください。";
  static constexpr const char* desktopEntry = "jp.quorel.foundation";

  explicit SystemSummaryNotificationDelivery(DesktopNotifications& notifications);

  Task<std::string> permission() override;
  Task<bool> requestPermission() override;
  Task<void> add(std::string identifier) override;
  void remove(std::vector<std::string> identifiers) override;

 private:
  DesktopNotifications& notifications_;
  std::map<std::string, std::uint32_t, std::less<>> posted_;
};

}  // namespace norvale
