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
    std::function<bool()> canAct, std::function<std::int64_t()> contextEpoch,
    std::function<MicrophoneAuthorizationStatus()> read)
    : canAct_(std::move(canAct)),
      contextEpoch_(std::move(contextEpoch)),
      read_(std::move(read)),
      value_(std::make_unique<nlohmann::json>(empty())) {}

SettingsAudioPermissionsCoordinator::~SettingsAudioPermissionsCoordinator() = default;

nlohmann::json SettingsAudioPermissionsCoordinator::empty() {
  return {{"checked", false}, {"microphone", "UNKNOWN"}, {"systemAudio", "CHECK_ON_START"}};
}

nlohmann::json SettingsAudioPermissionsCoordinator::snapshot() {
  if (closed_) return empty();
  const std::uint64_t noted = generation_;
  if (!canAct_()) {
    close();
    return empty();
  }
  if (closed_ || generation_ != noted) return empty();
  return *value_;
}

void SettingsAudioPermissionsCoordinator::check() {
  if (reading_ || closed_) return;
  const std::uint64_t noted = generation_;
  auto holds = [&] { return !closed_ && generation_ == noted; };
  auto mayAct = [&] {
    if (!canAct_()) {
      close();
      return false;
    }
    return holds();
  };
  if (!mayAct()) return;
  const std::int64_t epoch = contextEpoch_();
  if (!holds() || !mayAct()) return;
  reading_ = true;
  const MicrophoneAuthorizationStatus status = read_();
  // Each test may run the owner's code, so each is followed by the
  // coordinator's own check again.
  const bool publish = holds() && canAct_() && holds() && contextEpoch_() == epoch && holds() &&
                       canAct_() && holds();
  if (!publish) {
    close();
    reading_ = false;
    return;
  }
  *value_ = {
      {"checked", true}, {"microphone", microphoneText(status)}, {"systemAudio", "CHECK_ON_START"}};
  if (onChange) {
    std::function<void()> callback = onChange;
    callback();
  }
  reading_ = false;
}

void SettingsAudioPermissionsCoordinator::close() {
  closed_ = true;
  generation_ += 1;
  *value_ = empty();
  onChange = nullptr;
}

}  // namespace norvale
