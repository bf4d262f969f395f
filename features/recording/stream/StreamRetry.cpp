/*
 * Classifies a caught exception by its type, then by its kind or status. Whatever matches no
 * branch, a null pointer included, is not retryable, so a new failure type ends the recording
 * until it is added here.
 */
#include "features/recording/stream/StreamRetry.h"

#include "base/check/ExceptionAs.h"
#include "features/recording/stream/AudioReconnectNeeded.h"
#include "features/session/http/HTTPFailure.h"
#include "platform/net/TransportError.h"

namespace norvale {

bool StreamRetry::retryable(const std::exception_ptr& error) {
  if (exceptionIs<AudioReconnectNeeded>(error)) return true;
  if (const auto* failure = exceptionAs<TransportError>(error)) {
    switch (failure->kind()) {
      case TransportErrorKind::networkConnectionLost:
      case TransportErrorKind::notConnectedToInternet:
      case TransportErrorKind::timedOut:
      case TransportErrorKind::cannotConnectToHost:
      case TransportErrorKind::cannotFindHost:
      case TransportErrorKind::dnsLookupFailed:
        return true;
      default:
        return false;
    }
  }
  if (const auto* failure = exceptionAs<HTTPFailure>(error)) {
    switch (failure->status()) {
      case 408:
      case 429:
      case 500:
      case 502:
      case 503:
      case 504:
        return true;
      // A 409 alone does not say whether another try can help, so the safe code decides:
      // CONCURRENT_CHANGE retries, CAPTURE_EXPIRED does not.
      case 409:
        return failure->safeCode() == "CONCURRENT_CHANGE" ||
               failure->safeCode() == "DIRECT_STT_GRANT_EXPIRED";
      default:
        return false;
    }
  }
  return false;
}

}  // namespace norvale
