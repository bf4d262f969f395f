/*
 * Serves the exchange of capture controls with the service, such as ending or resuming, on the
 * coordinator's state. The pending control is stored there, so fail() can see that an outcome is
 * still open and keep the session for it. The write itself goes directly to the API with the
 * control's own key and a commit callback.
 */
#include <exception>
#include <nlohmann/json.hpp>
#include <utility>

#include "features/recording/coordinator/CaptureControlAction.h"
#include "features/recording/coordinator/LeaseHeartbeat.h"
#include "features/recording/coordinator/NativeAudioFlowCoordinatorHosts.h"

namespace norvale {

bool NativeAudioFlowCoordinator::ExchangeHost::controlCurrent(
    std::int64_t e, const crypto::UUID& attempt, const std::string& sessionID,
    CaptureFlowState expectedState) const {
  return c_.controlCurrent(e, attempt, sessionID, expectedState);
}

Task<nlohmann::json> NativeAudioFlowCoordinator::ExchangeHost::request(
    std::string path, std::string method, std::optional<nlohmann::json> body,
    std::optional<std::string> key, std::int64_t e) {
  return c_.request(std::move(path), std::move(method), std::move(body), std::move(key),
                    std::nullopt, e);
}

Task<nlohmann::json> NativeAudioFlowCoordinator::ExchangeHost::writeCommitted(
    std::string path, PendingCaptureControl control, std::function<void()> commit) {
  try {
    // Awaited inside the try, so a failure of the call itself is caught, reported as transport
    // trouble and passed on to the caller.
    co_return co_await c_.api_->call(std::move(path), "POST", control.bodyValue(), control.key, {},
                                     std::move(commit));
  } catch (...) {
    c_.reportTransport(std::current_exception());
    throw;
  }
}

std::optional<PendingCaptureControl> NativeAudioFlowCoordinator::ExchangeHost::pendingControl()
    const {
  return c_.pendingCaptureControl_;
}

void NativeAudioFlowCoordinator::ExchangeHost::storePendingControl(PendingCaptureControl control) {
  c_.pendingCaptureControl_ = std::move(control);
  // A confirmation belongs to the previous control and must not carry over.
  c_.pendingResumeConfirmed_ = false;
}

bool NativeAudioFlowCoordinator::ExchangeHost::inputUnconfirmed() const {
  return c_.captureInputUnconfirmed_;
}

void NativeAudioFlowCoordinator::ExchangeHost::adoptSession(const nlohmann::json& session) {
  c_.setSessionInfo(session);
}

void NativeAudioFlowCoordinator::ExchangeHost::writing(CaptureControlAction action) {
  if (action == CaptureControlAction::end) c_.heartbeat_->cancel();
  // While this is set, receiveEvents treats a receive error on the current socket as expected and
  // ends quietly. A resume clears it, so a broken stream counts again.
  c_.awaitingStopControlResponse_ = action != CaptureControlAction::resume;
}

void NativeAudioFlowCoordinator::ExchangeHost::retainLease(const nlohmann::json& reply) {
  c_.retainControlLease(reply);
}

}  // namespace norvale
