#include "features/recording/stream/StreamRetry.h"

#include "features/recording/stream/AudioReconnectNeeded.h"
#include "features/session/http/HTTPFailure.h"
#include "platform/net/TransportError.h"

namespace norvale {

bool StreamRetry::retryable(const std::exception_ptr& error) {
  if (!error) return false;
  try {
    std::rethrow_exception(error);
  } catch (const AudioReconnectNeeded&) {
    return true;
  } catch (const TransportError& failure) {
    switch (failure.kind()) {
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
  } catch (const HTTPFailure& failure) {
    switch (failure.status()) {
      case 408:
      case 429:
      case 500:
      case 502:
      case 503:
      case 504:
        return true;
      case 409:
        return failure.safeCode() == "CONCURRENT_CHANGE" ||
               failure.safeCode() == "DIRECT_STT_GRANT_EXPIRED";
      default:
        return false;
    }
  } catch (...) {
  }
  return false;
}

}  // namespace norvale
