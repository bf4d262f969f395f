#pragma once

#include <cstdint>
#include <exception>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/async/Completion.h"
#include "base/async/TaskScope.h"
#include "features/calendar/rules/SummaryNotificationDelivery.h"

namespace norvale {

class DesktopNotifications;
class Executor;

// Summary-ready notifications on the desktop's notification service. The
// desktop has no permission to ask for: the word is "AUTHORIZED" while a
// service answers and "UNAVAILABLE" otherwise, and a request is granted.
// Nor does it say when a notification would show in front of the
// application: whether the watch is still live is asked right before
// posting. Keeps the service's id per identifier to withdraw it.
//
// A post runs in this object's own scope, not its caller's: it outlives the
// coordinators that ask for it, so a reply that comes after its caller went
// (the session closed during the call) still tells the id, and a notice
// withdrawn meanwhile is taken off the desktop then.
// Main thread; one object for the whole run.
class SystemSummaryNotificationDelivery final : public SummaryNotificationDelivery {
 public:
  static constexpr const char* title = "Zunka";
  static constexpr const char* body = "要約の候補ができました。Zunkaで確認してください。";
  static constexpr const char* desktopEntry = "jp.quorel.foundation";

  SystemSummaryNotificationDelivery(Executor& executor, DesktopNotifications& notifications);

  Task<std::string> permission() override;
  Task<bool> requestPermission() override;
  Task<void> add(std::string identifier) override;
  void remove(std::vector<std::string> identifiers) override;

 private:
  // One post on its way to the service.
  struct Post {
    std::string identifier;
    // Cleared by remove(): the id that comes back is withdrawn at once.
    bool wanted = true;
    bool done = false;
    std::exception_ptr failure;
    // The add() awaiting it, while its caller still waits.
    std::optional<Completion<void>> waiting;
  };
  Task<void> deliver(std::shared_ptr<Post> post);

  DesktopNotifications& notifications_;
  std::map<std::string, std::uint32_t, std::less<>> posted_;
  std::vector<std::shared_ptr<Post>> inFlight_;
  // Last: destroying it ends the posts before the fields they use go.
  TaskScope posts_;
};

}  // namespace norvale
