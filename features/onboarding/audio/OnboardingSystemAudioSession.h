#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "base/async/Task.h"
#include "base/crypto/UUID.h"
#include "features/recording/devices/RetirementObservers.h"
#include "features/recording/devices/SystemAudioCleanupClock.h"
#include "features/recording/devices/SystemAudioOwnedSession.h"
#include "platform/audio/AudioFormat.h"

namespace norvale {

class Executor;
class OnboardingSystemAudioWitness;
class OnboardingTestSound;
class SystemAudioTapHAL;

// The short capture of other applications' sound that proves access during
// onboarding: builds the tap, the capture device, its IO callback and change
// listeners step by step on its control queue, feeds every captured buffer
// to a witness, lets the test sound play while it runs, and tears everything
// down in the ownership gate's cleanup, resuming where a failed cleanup
// stopped. Its whole life, staging and every test-sound play included, is
// bounded by `deadline` (creation + budget on the cleanup clock).
//
// On PulseAudio the tap is the default sink's monitor, which also carries
// this application's own playback; the test tone comes from a separate
// player process either way. That layer reports every sink or source event
// (its own stream starting included) as a change, so a reported change is
// checked on the queue and retires the session only when the tap's identity,
// the device's life or a format actually changed.
//
// Threads: start() is awaited from the main thread and resumes on the
// caller's executor; staging and cleanup run on the control queue, one after
// the other, so the platform object fields need no lock; the witness runs on
// the tap's IO thread; a listener change calls retire() from the tap's event
// thread; the start deadline fires on the clock's alarm thread. `lock_`
// guards retired, soundReady, the witness and the retirement observers; it
// is released before the witness's lock is taken or an observer runs.
// Held by shared_ptr (the access check, the gate, queued jobs): jobs on the
// control queue and callbacks on the tap's threads keep it alive past the
// main thread's reference, which a main-thread WeakPtr cannot do.
class OnboardingSystemAudioSession final
    : public SystemAudioOwnedSession,
      public std::enable_shared_from_this<OnboardingSystemAudioSession> {
 public:
  // The lifetime budget the onboarding gives a session.
  static constexpr std::uint64_t kOnboardingBudgetNS = 120'000'000'000;

  // `queue` runs staging and cleanup (the application's
  // "jp.quorel.onboarding-audio-control"); it must outlive the session's
  // queued work.
  static std::shared_ptr<OnboardingSystemAudioSession> make(
      std::shared_ptr<SystemAudioTapHAL> hal, SystemAudioCleanupClock clock, std::uint64_t budgetNS,
      std::unique_ptr<OnboardingTestSound> sound, Executor& queue);
  ~OnboardingSystemAudioSession() override;

  // Returns once the tap runs and the test sound may be played. Throws the
  // staging's failure (OnboardingAudioPermissionFailure or
  // AudioCaptureFailure), "SYSTEM_AUDIO_REQUEST_TIMEOUT" when the deadline
  // passes first, AudioCaptureFailure(interrupted) when the task is
  // cancelled while staging (the session is then retired), CancellationError
  // when it was cancelled before.
  Task<void> start();

  // Plays the test sound while running and before the deadline; otherwise
  // throws AudioCaptureFailure(interrupted). The player's failures pass
  // through. Holds the lock while the player launches.
  void playTestSound();

  // The running tap's witness, if any (read under the lock).
  std::shared_ptr<OnboardingSystemAudioWitness> witness() const;
  bool isRetired() const;
  std::uint64_t deadline() const { return deadline_; }
  const SystemAudioCleanupClock& clock() const { return clock_; }

  const crypto::UUID& ownerID() const override { return ownerID_; }
  void retire() override;
  void admissionFence() override;
  std::uint64_t recoveryBudgetNS() override;
  Cancel observeRetirement(std::function<void()> callback) override;
  void performCleanup(std::uint64_t deadline, std::function<std::uint64_t()> now,
                      CleanupCompletion completion) override;

  // Whether any platform object is still on record.
  bool holdsResourcesForTesting() const;

 private:
  class StartWaiter;

  OnboardingSystemAudioSession(std::shared_ptr<SystemAudioTapHAL> hal,
                               SystemAudioCleanupClock clock, std::uint64_t budgetNS,
                               std::unique_ptr<OnboardingTestSound> sound, Executor& queue);
  void startStaging(const std::shared_ptr<StartWaiter>& waiter);
  void stageSteps();
  void stage(const std::string& name, const std::function<void()>& body);
  // Queued by the change listeners: retires unless the tap and the capture
  // device are still the ones that were staged.
  void configurationChanged();
  void cleanupSteps(std::uint64_t deadline, const std::function<std::uint64_t()>& now);

  const crypto::UUID ownerID_;
  Executor& queue_;
  mutable std::mutex lock_;
  const std::shared_ptr<SystemAudioTapHAL> hal_;
  const SystemAudioCleanupClock clock_;
  const std::uint64_t deadline_;

  // Guarded by lock_.
  bool retired_ = false;
  bool soundReady_ = false;
  std::shared_ptr<OnboardingSystemAudioWitness> witness_;
  // Played under lock_; stopped on the queue after retirement.
  const std::unique_ptr<OnboardingTestSound> sound_;

  // Control queue only.
  std::optional<std::uint32_t> tap_;
  std::optional<std::uint32_t> aggregate_;
  bool io_ = false;
  bool listeners_ = false;
  bool started_ = false;
  std::optional<AudioFormat> tapFormat_;
  std::optional<std::string> tapUID_;

  // Thread-safe on its own.
  RetirementObservers retirementObservers_;
};

}  // namespace norvale
