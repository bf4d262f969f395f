/*
 * Decides under one lock whether a request may be sent or continued; retiring is final.
 */
#include "features/local-backend/link/LocalBackendSendAuthority.h"

namespace norvale {

bool LocalBackendSendAuthority::admitOriginal(const LocalBackendRequest& request) {
  std::lock_guard lock(mutex_);
  // Testing and setting share the lock, so two racing callers cannot both get true. A clock
  // exactly at until_ is already too late.
  if (!(request == request_) || retired_ || sent_ || !(clock_.now() < until_)) return false;
  sent_ = true;
  return true;
}

bool LocalBackendSendAuthority::isCurrentFor(const LocalBackendRequest& request) const {
  std::lock_guard lock(mutex_);
  // Ignores sent_, so it stays true after the send.
  return request == request_ && !retired_ && clock_.now() < until_;
}

void LocalBackendSendAuthority::retire() {
  std::lock_guard lock(mutex_);
  retired_ = true;
}

bool LocalBackendSendAuthority::isRetired() const {
  std::lock_guard lock(mutex_);
  return retired_;
}

bool LocalBackendSendAuthority::isSent() const {
  std::lock_guard lock(mutex_);
  return sent_;
}

}  // namespace norvale
