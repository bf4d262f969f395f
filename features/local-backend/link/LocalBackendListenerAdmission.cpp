/*
 * Keeps two tables under one lock: each connection with its current token, and each token with its
 * connection. A request enters both in begin and leaves both in finish, while disconnect touches
 * only the first, so work that is still running keeps its place.
 */
#include "features/local-backend/link/LocalBackendListenerAdmission.h"

namespace norvale {

namespace {
constexpr std::size_t kMaximum = 8;
}

std::optional<LocalBackendListenerAdmission::ID> LocalBackendListenerAdmission::connect() {
  std::lock_guard lock(mutex_);
  if (connections_.size() >= kMaximum) return std::nullopt;
  const ID id = crypto::UUID::random().bytes();
  connections_.emplace(id, std::nullopt);
  return id;
}

std::optional<LocalBackendListenerAdmission::ID> LocalBackendListenerAdmission::begin(
    const ID& connection) {
  std::lock_guard lock(mutex_);
  auto it = connections_.find(connection);
  // With eight requests running, one connection may leave and another take its place, yet the
  // newcomer is refused here until a finish frees room.
  if (it == connections_.end() || it->second || activeRequests_.size() >= kMaximum)
    return std::nullopt;
  const ID token = crypto::UUID::random().bytes();
  it->second = token;
  activeRequests_.emplace(token, connection);
  return token;
}

bool LocalBackendListenerAdmission::finish(const ID& connection, const ID& request) {
  std::lock_guard lock(mutex_);
  auto active = activeRequests_.find(request);
  // A token presented with the wrong connection is left in place, so its real owner can still
  // finish it.
  if (active == activeRequests_.end() || active->second != connection) return false;
  // Erased before the connection is looked up, so a request whose connection has left still frees
  // its place.
  activeRequests_.erase(active);
  auto it = connections_.find(connection);
  if (it == connections_.end() || it->second != request) return false;
  it->second.reset();
  return true;
}

void LocalBackendListenerAdmission::disconnect(const ID& connection) {
  std::lock_guard lock(mutex_);
  connections_.erase(connection);
}

std::pair<std::size_t, std::size_t> LocalBackendListenerAdmission::counts() const {
  std::lock_guard lock(mutex_);
  return {connections_.size(), activeRequests_.size()};
}

}  // namespace norvale
