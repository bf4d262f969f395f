#pragma once

#include <memory>

#include "features/recording/devices/SystemAudioCleanupClock.h"

namespace norvale {

class Executor;
class MicrophoneHALSafetyGate;
class SerialQueue;
class SystemAudioOwnershipGate;

// The audio machinery that outlives every capture and every access check of
// one run of the application: the control queue on which recordings build
// and tear down their system-audio taps, the onboarding's own control queue
// for its access check, the timer thread behind the system-audio cleanup
// clock, the system-audio ownership gate (on that clock) and the microphone
// safety gate. The audio runtime makes one when audio is first used and
// hands its parts to the capture driver and the onboarding.
//
// shutDown() (also run by the destructor) stops everything in order at quit:
//  1. both control queues finish the jobs already queued (a tap's cleanup
//     among them), the onboarding's first;
//  2. the ownership gate goes, with the record of a retired owner and its
//     cleanup, which cancels its alarm while the timer thread still runs;
//  3. the control queues stop and join (work queued after step 1 is dropped);
//  4. the timer thread stops (alarms not yet due are dropped);
//  5. the microphone gate goes, except a unit it retained because it could
//     not be stopped: that unit may still call back, so it is kept until the
//     process ends.
// Whoever received a part (capture drivers, sessions, the onboarding) must be
// gone before shutDown(). Main thread only; the parts themselves say which
// threads may use them.
class AudioMachinery {
 public:
  AudioMachinery();
  ~AudioMachinery();
  AudioMachinery(const AudioMachinery&) = delete;
  AudioMachinery& operator=(const AudioMachinery&) = delete;

  // Idempotent. The accessors below must not be called afterwards.
  void shutDown();
  bool isShutDown() const { return shutDown_; }

  // "jp.quorel.system-audio-control": builds, re-validates and tears down
  // the system-audio taps of recordings.
  Executor& systemAudioControlQueue();
  // "jp.quorel.onboarding-audio-control": stages and cleans up the
  // onboarding's system-audio access check.
  Executor& onboardingControlQueue();
  // The capture lifetime clock, with alarms on this machinery's timer thread.
  SystemAudioCleanupClock cleanupClock();
  // Admits one capture of other applications' sound at a time, recording or
  // access check alike.
  const std::shared_ptr<SystemAudioOwnershipGate>& systemAudioGate();
  // At most one microphone unit in the process.
  MicrophoneHALSafetyGate& microphoneGate();

 private:
  std::unique_ptr<SerialQueue> alarms_;
  std::unique_ptr<SerialQueue> systemAudioControl_;
  std::unique_ptr<SerialQueue> onboardingControl_;
  std::shared_ptr<SystemAudioOwnershipGate> systemAudioGate_;
  std::unique_ptr<MicrophoneHALSafetyGate> microphoneGate_;
  bool shutDown_ = false;
};

}  // namespace norvale
