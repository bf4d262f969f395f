#include "platform/session/FakeWorkspaceNotifications.h"

#include <vector>

namespace norvale {

WorkspaceNotifications::Token FakeWorkspaceNotifications::addObserver(
    WorkspaceNotification name, std::function<void()> handler) {
  auto token = nextToken_++;
  registrations_.emplace(token, Registration{name, std::move(handler)});
  return token;
}

void FakeWorkspaceNotifications::removeObserver(Token token) {
  registrations_.erase(token);
}

void FakeWorkspaceNotifications::post(WorkspaceNotification name) {
  // Handlers may add or remove registrations: deliver to a snapshot of the
  // tokens and skip any removed meanwhile.
  std::vector<Token> tokens;
  for (const auto& [token, registration] : registrations_) {
    if (registration.name == name) tokens.push_back(token);
  }
  for (auto token : tokens) {
    auto found = registrations_.find(token);
    if (found == registrations_.end()) continue;
    auto handler = found->second.handler;
    handler();
  }
}

}  // namespace norvale
