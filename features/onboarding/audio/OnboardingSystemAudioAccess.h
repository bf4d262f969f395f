#pragma once

#include <exception>
#include <functional>
#include <memory>
#include <nlohmann/json_fwd.hpp>

#include "base/async/Task.h"
#include "features/onboarding/audio/OnboardingAudioPermissionFailure.h"
#include "features/onboarding/audio/OnboardingSystemAudioResult.h"

namespace norvale {

class OnboardingSystemAudioSession;
class SystemAudioOwnershipGate;

// One proof that other applications' sound reaches the application: owns
// system audio through the gate with its session, starts the capture, tells
// the page the test sound may be played, and polls the session's witness
// until it heard something or the session's deadline passed. Whatever
// happens the session is retired at the gate and, unless the task was
// cancelled, its cleanup has finished or failed before request() reports; a
// failed cleanup replaces the proof's own outcome.
//
// Used once. Main thread: request() runs on the main executor and is
// suspended (not blocked) while the session stages on its queue. The task
// keeps what it needs alive, so the object may be released while it runs;
// release retires the session at the gate.
class OnboardingSystemAudioAccess {
 public:
  // The pause between two looks at the witness; throws when cancelled.
  using Sleep = std::function<Task<void>()>;
  static constexpr char kUsageDescriptionKey[] = "NSAudioCaptureUsageDescription";

  // `bundleInfo`: the application's packaged settings object (untrusted
  // shape; the usage description must be a non-empty string in it).
  OnboardingSystemAudioAccess(std::shared_ptr<SystemAudioOwnershipGate> gate,
                              std::shared_ptr<OnboardingSystemAudioSession> session,
                              const nlohmann::json& bundleInfo, Sleep sleep = defaultSleep());
  ~OnboardingSystemAudioAccess();
  OnboardingSystemAudioAccess(const OnboardingSystemAudioAccess&) = delete;
  OnboardingSystemAudioAccess& operator=(const OnboardingSystemAudioAccess&) = delete;

  // Returns accessObserved once the capture heard something and its cleanup
  // finished. `onReadyToTest` runs once, on the main thread, when the test
  // sound can be heard. Throws AudioCaptureFailure(invalidState) on a second
  // call, OnboardingAudioPermissionFailure for a missing usage description,
  // an unconfirmed access or a failed cleanup, and the gate's, session's or
  // cancellation's errors.
  Task<OnboardingSystemAudioResult> request(std::function<void()> onReadyToTest);

  // The failure that reports an unfinished cleanup, with the cleanup step and
  // platform status as far as `cleanup` (or else `original`) tells them.
  static OnboardingAudioPermissionFailure cleanupFailure(const std::exception_ptr& cleanup,
                                                         const std::exception_ptr& original);

  // 100 ms on the task's executor.
  static Sleep defaultSleep();

 private:
  const std::shared_ptr<SystemAudioOwnershipGate> gate_;
  const std::shared_ptr<OnboardingSystemAudioSession> session_;
  const bool usageDescribed_;
  const Sleep sleep_;
  bool begun_ = false;
};

}  // namespace norvale
