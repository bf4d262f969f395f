#pragma once

#include <exception>

namespace norvale {

// Whether a recording's failure says that its capture lease ran out: the
// capture's leaseExpired, an HTTPFailure 409 CAPTURE_EXPIRED, or the stream's
// SOCKET_LEASE_EXPIRED, CAPTURE_EXPIRED and INVALIDATED_EXPIRED. The error is
// judged as given (an OperationFailure is not unwrapped). Pure; any thread.
class LeaseTimeout {
 public:
  LeaseTimeout() = delete;

  static bool matches(const std::exception_ptr& error);
};

}  // namespace norvale
