#pragma once

#include <cstdint>
#include <functional>

namespace norvale {

// The desktop session's events that interrupt audio capture.
enum class WorkspaceNotification {
  willSleep,               // the machine is about to suspend
  sessionDidResignActive,  // another session was switched to (a lock is not)
  didWake,                 // the machine resumed from suspend
};

// A notification centre for the desktop session's sleep, wake and session
// events. Handlers run on the main thread, in registration order, one
// notification at a time; a handler may add or remove registrations.
// Main thread only.
class WorkspaceNotifications {
 public:
  using Token = std::uint64_t;

  virtual ~WorkspaceNotifications() = default;

  // Registers `handler` for every later delivery of `name`. Never 0.
  virtual Token addObserver(WorkspaceNotification name, std::function<void()> handler) = 0;
  // Removes one registration; an unknown or already removed token is ignored.
  virtual void removeObserver(Token token) = 0;
};

}  // namespace norvale
