/*
 * Turns the host's microphone status into a JSON section that stays empty until a check succeeds
 * and becomes empty again on closing. Host calls may reenter, so after them the code compares
 * closed_ and generation_ with what held before.
 */
#include "features/settings/rules/SettingsAudioPermissionsCoordinator.h"

#include <nlohmann/json.hpp>
#include <utility>

namespace norvale {

namespace {

const char* microphoneText(MicrophoneAuthorizationStatus status) {
  switch (status) {
    case MicrophoneAuthorizationStatus::notDetermined:
      return "NOT_DETERMINED";
    case MicrophoneAuthorizationStatus::restricted:
      return "RESTRICTED";
    case MicrophoneAuthorizationStatus::denied:
      return "DENIED";
    case MicrophoneAuthorizationStatus::authorized:
      return "AUTHORIZED";
  }
  return "UNKNOWN";
}

}  // namespace

SettingsAudioPermissionsCoordinator::SettingsAudioPermissionsCoordinator(
    std::unique_ptr<SettingsAudioPermissionsHost> host)
    : host_(std::move(host)), value_(std::make_unique<nlohmann::json>(empty())) {}

SettingsAudioPermissionsCoordinator::~SettingsAudioPermissionsCoordinator() = default;

nlohmann::json SettingsAudioPermissionsCoordinator::empty() {
  return {{"checked", false}, {"microphone", "UNKNOWN"}, {"systemAudio", "CHECK_ON_START"}};
}

nlohmann::json SettingsAudioPermissionsCoordinator::snapshot() {
  if (closed_) return empty();
  const std::uint64_t noted = generation_;
  // A host that refuses here ends the coordinator, so a later snapshot stays empty even if canAct
  // turns true again.
  if (!host_->canAct()) {
    close();
    return empty();
  }
  if (closed_ || generation_ != noted) return empty();
  return *value_;
}

void SettingsAudioPermissionsCoordinator::check() {
  // A check started from inside the read or the change notice returns here.
  if (reading_ || closed_) return;
  const std::uint64_t noted = generation_;
  auto holds = [&] { return !closed_ && generation_ == noted; };
  auto mayAct = [&] {
    if (!host_->canAct()) {
      close();
      return false;
    }
    return holds();
  };
  if (!mayAct()) return;
  // Noted before the read: if it is 3 here and 4 afterwards, the status is dropped and the
  // coordinator closes.
  const std::int64_t epoch = host_->contextEpoch();
  if (!holds() || !mayAct()) return;
  reading_ = true;
  const MicrophoneAuthorizationStatus status = host_->readMicrophone();
  // Each test may run the owner's code, so each is followed by the
  // coordinator's own check again.
  const bool publish = holds() && host_->canAct() && holds() && host_->contextEpoch() == epoch &&
                       holds() && host_->canAct() && holds();
  if (!publish) {
    close();
    reading_ = false;
    return;
  }
  *value_ = {
      {"checked", true}, {"microphone", microphoneText(status)}, {"systemAudio", "CHECK_ON_START"}};
  // The new value is already in place, so the host can take a snapshot from within this call. The
  // reading flag is cleared only afterwards, which stops a nested check from looping.
  host_->audioPermissionsChanged();
  reading_ = false;
}

void SettingsAudioPermissionsCoordinator::close() {
  closed_ = true;
  generation_ += 1;
  *value_ = empty();
}

}  // namespace norvale
