#pragma once

#include <map>

#include "platform/session/WorkspaceNotifications.h"

namespace norvale {

// A notification centre for tests: `post` delivers one notification to the
// handlers registered for it at that moment, synchronously.
class FakeWorkspaceNotifications final : public WorkspaceNotifications {
 public:
  Token addObserver(WorkspaceNotification name, std::function<void()> handler) override;
  void removeObserver(Token token) override;

  void post(WorkspaceNotification name);
  std::size_t observerCount() const { return registrations_.size(); }

 private:
  struct Registration {
    WorkspaceNotification name;
    std::function<void()> handler;
  };
  std::map<Token, Registration> registrations_;
  Token nextToken_ = 1;
};

}  // namespace norvale
