#pragma once

#include <mutex>

#include "base/crypto/UUID.h"
#include "features/local-backend/records/LocalBackendRequest.h"
#include "features/local-backend/records/LocalBackendSupervisorClock.h"

namespace norvale {

// The one-shot permission to hand the original bytes of one request to the
// agent: granted at most once, only for that very request, before `until`
// and while the client has not given the exchange up. Thread-safe (its own
// lock; taken inside the transport's lock only by the transport).
class LocalBackendSendAuthority {
 public:
  LocalBackendSendAuthority(LocalBackendRequest request, double until,
                            LocalBackendSupervisorClock clock)
      : id_(crypto::UUID::random()),
        request_(std::move(request)),
        until_(until),
        clock_(std::move(clock)) {}

  const crypto::UUID& id() const { return id_; }
  const LocalBackendRequest& request() const { return request_; }
  double until() const { return until_; }

  // True, and `sent` set, exactly when `request` is this authority's, it is
  // not retired, not yet sent and the clock is before `until`.
  bool admitOriginal(const LocalBackendRequest& request);
  // The same test without sending: the exchange may still go on.
  bool isCurrentFor(const LocalBackendRequest& request) const;
  void retire();
  bool isRetired() const;
  bool isSent() const;

 private:
  const crypto::UUID id_;
  const LocalBackendRequest request_;
  const double until_;
  const LocalBackendSupervisorClock clock_;
  mutable std::mutex mutex_;
  bool retired_ = false;
  bool sent_ = false;
};

}  // namespace norvale
