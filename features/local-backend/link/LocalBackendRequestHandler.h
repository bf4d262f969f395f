#pragma once

#include "base/async/Task.h"
#include "features/local-backend/records/LocalBackendAdmissionContext.h"
#include "features/local-backend/records/LocalBackendReply.h"
#include "features/local-backend/records/LocalBackendRequest.h"

namespace norvale {

// What the listener hands each admitted request to (the dispatcher). Runs
// on the handler's own executor; a thrown failure closes the connection
// without a reply.
class LocalBackendRequestHandler {
 public:
  virtual ~LocalBackendRequestHandler() = default;
  virtual Task<LocalBackendReply> handle(LocalBackendRequest request,
                                         LocalBackendAdmissionContext admission) = 0;
};

}  // namespace norvale
