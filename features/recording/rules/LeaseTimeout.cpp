/*
 * Recognises an expired capture lease in three unrelated error types. The first type that matches
 * settles the answer, and an error of another type is not a lease timeout.
 */
#include "features/recording/rules/LeaseTimeout.h"

#include "base/check/ExceptionAs.h"
#include "features/recording/stream/AudioStreamFailure.h"
#include "features/session/http/HTTPFailure.h"
#include "platform/audio/AudioCaptureFailure.h"

namespace norvale {

bool LeaseTimeout::matches(const std::exception_ptr& error) {
  if (const auto* failure = exceptionAs<AudioCaptureFailure>(error))
    return failure->kind() == AudioCaptureFailure::Kind::leaseExpired;
  // Both parts are needed: a 409 with another code is a different conflict.
  if (const auto* failure = exceptionAs<HTTPFailure>(error))
    return failure->status() == 409 && failure->safeCode() == "CAPTURE_EXPIRED";
  if (const auto* failure = exceptionAs<AudioStreamFailure>(error))
    return AudioStreamFailure::isLeaseTimeout(failure->kind());
  return false;
}

}  // namespace norvale
