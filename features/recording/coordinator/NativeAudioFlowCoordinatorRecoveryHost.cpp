/*
 * Gives spool recovery access to the coordinator through `c_`, with each method forwarding one
 * call or field. Recovery code takes an epoch here, passes it along with its requests and
 * failures, and can ask current() whether it still holds. The busy flag, status text and publish
 * step are the coordinator's own, so changes made here show in the same panel.
 */
#include <nlohmann/json.hpp>

#include "features/recording/coordinator/NativeAudioFlowCoordinatorHosts.h"
#include "features/recording/coordinator/RecordingSpool.h"

namespace norvale {

namespace {

using json = nlohmann::json;

}  // namespace

std::int64_t NativeAudioFlowCoordinator::RecoveryHost::epoch() const {
  return c_.epoch_;
}

bool NativeAudioFlowCoordinator::RecoveryHost::current(std::int64_t e) const {
  return c_.current(e);
}

// Tells whether the coordinator holds a session record, whatever state that record is in.
bool NativeAudioFlowCoordinator::RecoveryHost::sessionHeld() const {
  return static_cast<bool>(c_.sessionInfo_);
}

bool NativeAudioFlowCoordinator::RecoveryHost::busy() const {
  return c_.busy_;
}

// Changes the flag without publishing; the caller calls publish() when the panel should see it,
// and the same goes for setStatus.
void NativeAudioFlowCoordinator::RecoveryHost::setBusy(bool busy) {
  c_.busy_ = busy;
}

Task<json> NativeAudioFlowCoordinator::RecoveryHost::request(std::string path, std::string method,
                                                             std::optional<json> body,
                                                             std::optional<std::string> key,
                                                             std::int64_t e) {
  return c_.request(std::move(path), std::move(method), std::move(body), std::move(key),
                    std::nullopt, e);
}

void NativeAudioFlowCoordinator::RecoveryHost::releaseEndedSpool() {
  c_.spool_->release();
}

std::set<std::string> NativeAudioFlowCoordinator::RecoveryHost::protectedSpoolSessionIDs() const {
  return c_.protectedSpoolSessionIDs();
}

void NativeAudioFlowCoordinator::RecoveryHost::setStatus(std::string status) {
  c_.status_ = std::move(status);
}

void NativeAudioFlowCoordinator::RecoveryHost::publish() {
  c_.publish();
}

// Passes no failure stage and no capture run, so the failure is tied to the epoch alone.
void NativeAudioFlowCoordinator::RecoveryHost::recoveryFailed(std::exception_ptr error,
                                                              std::int64_t e) {
  c_.fail(std::move(error), e, std::nullopt, std::nullopt, false, true);
}

Task<void> NativeAudioFlowCoordinator::RecoveryHost::sleepNS(std::uint64_t ns) {
  return c_.sleepNS(ns);
}

}  // namespace norvale
