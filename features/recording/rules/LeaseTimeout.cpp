#include "features/recording/rules/LeaseTimeout.h"

#include "features/recording/stream/AudioStreamFailure.h"
#include "features/session/http/HTTPFailure.h"
#include "platform/audio/AudioCaptureFailure.h"

namespace norvale {

bool LeaseTimeout::matches(const std::exception_ptr& error) {
  if (!error) return false;
  try {
    std::rethrow_exception(error);
  } catch (const AudioCaptureFailure& failure) {
    return failure.kind() == AudioCaptureFailure::Kind::leaseExpired;
  } catch (const HTTPFailure& failure) {
    return failure.status() == 409 && failure.safeCode() == "CAPTURE_EXPIRED";
  } catch (const AudioStreamFailure& failure) {
    return AudioStreamFailure::isLeaseTimeout(failure.kind());
  } catch (...) {
  }
  return false;
}

}  // namespace norvale
