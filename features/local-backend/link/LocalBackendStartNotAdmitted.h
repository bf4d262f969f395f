/*
 * Carries the refused START together with the agent's snapshot, both held by value, so a handler
 * can still read them after the transport has dropped its entry.
 */
#pragma once

#include <exception>

#include "features/local-backend/records/LocalBackendOperationSnapshot.h"
#include "features/local-backend/records/LocalBackendRequest.h"

namespace norvale {

// The agent's state (another operation it follows) does not allow this START.
class LocalBackendStartNotAdmitted : public std::exception {
 public:
  LocalBackendStartNotAdmitted(LocalBackendRequest request, LocalBackendOperationSnapshot snapshot)
      : request_(std::move(request)), snapshot_(std::move(snapshot)) {}
  const LocalBackendRequest& request() const { return request_; }
  const LocalBackendOperationSnapshot& snapshot() const { return snapshot_; }
  // A literal, so nothing is allocated and the noexcept promise holds.
  const char* what() const noexcept override { return "LocalBackendStartNotAdmitted"; }

 private:
  LocalBackendRequest request_;
  LocalBackendOperationSnapshot snapshot_;
};

}  // namespace norvale
