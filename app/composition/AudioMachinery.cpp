/*
 * Builds the queues and gates that audio work shares, hands them out through checked accessors and
 * takes them apart in a fixed order at quit. Shut-down first lets queued jobs finish, then
 * destroys each part before the one it relies on.
 */
#include "app/composition/AudioMachinery.h"

#include <chrono>
#include <future>
#include <mutex>
#include <utility>
#include <vector>

#include "base/async/SerialQueue.h"
#include "base/check/Verify.h"
#include "base/log/Log.h"
#include "features/recording/capture/MicrophoneHALSafetyGate.h"
#include "features/recording/devices/SystemAudioOwnershipGate.h"
#include "platform/audio/MicrophoneInputHAL.h"

namespace norvale {

namespace {

// How long shutDown() waits for one control queue's queued work; a queue
// still busy after that stops once its running job ends.
constexpr auto kDrainLimit = std::chrono::seconds(3);

// Posts a marker behind the jobs already queued; once it has run, they have all ended.
void drain(SerialQueue& queue) {
  // Shared with the marker job because a wait that times out returns while that job is still
  // queued; a promise on the stack would be gone when it ran.
  auto drained = std::make_shared<std::promise<void>>();
  auto done = drained->get_future();
  queue.post([drained] { drained->set_value(); });
  if (done.wait_for(kDrainLimit) != std::future_status::ready)
    log::warning(log::Domain::audio, queue.name() + " still busy at quit");
}

// A microphone unit that could not be stopped may still call back until the
// process ends, so it is never destroyed.
void keepUntilExit(std::shared_ptr<MicrophoneInputHAL> unit) {
  static std::mutex mutex;
  // Allocated and never deleted, so static destruction at exit doesn't release the units either.
  static auto* kept = new std::vector<std::shared_ptr<MicrophoneInputHAL>>;
  std::lock_guard lock(mutex);
  kept->push_back(std::move(unit));
}

}  // namespace

// Members are initialized in the order the class declares them, so alarms_ must stay declared
// before the gate, whose clock uses it.
AudioMachinery::AudioMachinery()
    : alarms_(std::make_unique<SerialQueue>("system-audio-cleanup-alarm")),
      systemAudioControl_(std::make_unique<SerialQueue>("jp.quorel.system-audio-control")),
      onboardingControl_(std::make_unique<SerialQueue>("jp.quorel.onboarding-audio-control")),
      systemAudioGate_(
          SystemAudioOwnershipGate::make(SystemAudioCleanupClock::continuous(*alarms_))),
      microphoneGate_(std::make_unique<MicrophoneHALSafetyGate>()) {}

AudioMachinery::~AudioMachinery() {
  shutDown();
}

void AudioMachinery::shutDown() {
  if (shutDown_) return;
  // Set before draining, so the accessors already refuse while the last jobs run.
  shutDown_ = true;
  drain(*onboardingControl_);
  drain(*systemAudioControl_);
  systemAudioGate_.reset();
  onboardingControl_.reset();
  systemAudioControl_.reset();
  alarms_.reset();
  // The unit is moved out first; otherwise resetting the gate could release it.
  if (microphoneGate_->retainedFailure) keepUntilExit(std::move(microphoneGate_->retainedFailure));
  microphoneGate_.reset();
}

Executor& AudioMachinery::systemAudioControlQueue() {
  VERIFY(!shutDown_);
  return *systemAudioControl_;
}

Executor& AudioMachinery::onboardingControlQueue() {
  VERIFY(!shutDown_);
  return *onboardingControl_;
}

SystemAudioCleanupClock AudioMachinery::cleanupClock() {
  VERIFY(!shutDown_);
  return SystemAudioCleanupClock::continuous(*alarms_);
}

const std::shared_ptr<SystemAudioOwnershipGate>& AudioMachinery::systemAudioGate() {
  VERIFY(!shutDown_);
  return systemAudioGate_;
}

MicrophoneHALSafetyGate& AudioMachinery::microphoneGate() {
  VERIFY(!shutDown_);
  return *microphoneGate_;
}

}  // namespace norvale
