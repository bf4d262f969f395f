#include "features/calendar/rules/SystemSummaryNotificationDelivery.h"

#include "platform/notify/DesktopNotifications.h"

namespace norvale {

namespace {

constexpr std::string_view kOurs = "quorel.summary.";

}  // namespace

SystemSummaryNotificationDelivery::SystemSummaryNotificationDelivery(
    DesktopNotifications& notifications)
    : notifications_(notifications) {}

Task<std::string> SystemSummaryNotificationDelivery::permission() {
  co_return co_await notifications_.available() ? "AUTHORIZED" : "UNAVAILABLE";
}

Task<bool> SystemSummaryNotificationDelivery::requestPermission() {
  co_return true;
}

Task<void> SystemSummaryNotificationDelivery::add(std::string identifier) {
  if (shouldPresent && !shouldPresent(identifier)) co_return;
  const std::uint32_t id = co_await notifications_.post(
      {.appName = title, .summary = title, .body = body, .desktopEntry = desktopEntry});
  posted_[identifier] = id;
}

void SystemSummaryNotificationDelivery::remove(std::vector<std::string> identifiers) {
  for (const std::string& identifier : identifiers) {
    if (!identifier.starts_with(kOurs)) continue;
    const auto found = posted_.find(identifier);
    if (found == posted_.end()) continue;
    notifications_.close(found->second);
    posted_.erase(found);
  }
}

}  // namespace norvale
