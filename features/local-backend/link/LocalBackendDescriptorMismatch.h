/*
 * Carries a digest mismatch to the catching code as one exception that holds the request, the
 * operation snapshot and the dispatch flag by value, so they remain available after the throwing
 * code's locals are gone.
 */
#pragma once

#include <exception>

#include "features/local-backend/records/LocalBackendOperationSnapshot.h"
#include "features/local-backend/records/LocalBackendRequest.h"

namespace norvale {

// The agent reports another descriptor digest than this installation's;
// `originalStartNotDispatched` tells whether a START's bytes stayed here.
class LocalBackendDescriptorMismatch : public std::exception {
 public:
  LocalBackendDescriptorMismatch(LocalBackendRequest request,
                                 LocalBackendOperationSnapshot snapshot,
                                 bool originalStartNotDispatched)
      : request_(std::move(request)),
        snapshot_(std::move(snapshot)),
        originalStartNotDispatched_(originalStartNotDispatched) {}
  // This reference and the snapshot's live only as long as the exception object; copy what must
  // outlast the catch block or the std::exception_ptr that holds it.
  const LocalBackendRequest& request() const { return request_; }
  const LocalBackendOperationSnapshot& snapshot() const { return snapshot_; }
  bool originalStartNotDispatched() const { return originalStartNotDispatched_; }
  const char* what() const noexcept override { return "LocalBackendDescriptorMismatch"; }

 private:
  LocalBackendRequest request_;
  LocalBackendOperationSnapshot snapshot_;
  bool originalStartNotDispatched_;
};

}  // namespace norvale
