#pragma once

#include <cstdint>
#include <memory>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>

#include "base/async/Task.h"
#include "base/async/TaskScope.h"
#include "base/check/WeakPtr.h"
#include "features/onboarding/audio/OnboardingAudioCommand.h"
#include "features/onboarding/audio/OnboardingAudioPermissionsHost.h"
#include "features/onboarding/audio/OnboardingAudioStep.h"
#include "features/onboarding/audio/OnboardingAudioValidator.h"
#include "features/onboarding/audio/OnboardingMicrophoneState.h"
#include "features/onboarding/audio/OnboardingSystemAudioResult.h"
#include "features/onboarding/audio/OnboardingSystemAudioState.h"
#include "platform/audio/MicrophoneAuthorization.h"

namespace norvale {

class Executor;

// The state machine behind the onboarding's audio setup page: the microphone
// authorisation as last read, the state of the system-audio check, the
// current step and the notice under it. It answers the page's commands, runs
// at most one request at a time (the microphone prompt or the system-audio
// check) and tells its host after every change of its whole state.
//
// It makes no platform call itself: everything goes through its host, which
// it holds weakly (a command being handled may outlive the setup that owns
// the coordinator); a host that is gone lets it do nothing more. Main thread
// only; its requests run as tasks on `executor` (the main-thread executor)
// and check after every await that the coordinator is still open, the host
// is there and can act, the generation they started under is current and
// their task was not cancelled. Page commands are untrusted: `handle` takes
// any JSON value, admits it through the page's OnboardingAudioValidator
// (which reports what it refuses) and ignores what is not a command for the
// current state. Any call of its host may close or destroy the coordinator;
// it touches nothing of itself after such a call.
class OnboardingAudioPermissionsCoordinator {
 public:
  using Step = OnboardingAudioStep;

  // `host` must be live now.
  OnboardingAudioPermissionsCoordinator(Executor& executor,
                                        WeakPtr<OnboardingAudioPermissionsHost> host);
  ~OnboardingAudioPermissionsCoordinator();
  OnboardingAudioPermissionsCoordinator(const OnboardingAudioPermissionsCoordinator&) = delete;
  OnboardingAudioPermissionsCoordinator& operator=(const OnboardingAudioPermissionsCoordinator&) =
      delete;

  // The state the page renders; readable after close too.
  nlohmann::json snapshot() const;

  // One message as the page posted it (any value), admitted by the page's
  // validator; the ready report is not a command here and is dropped.
  void handle(const nlohmann::json& message);
  // One command the page's validator already admitted.
  void handle(OnboardingAudioCommand command);
  // Admits this page document's messages (its nonce is this coordinator's).
  const OnboardingAudioValidator& validator() const { return validator_; }
  // Re-reads the microphone authorisation; declines while a request runs.
  void refreshMicrophone();
  // The system-audio check's tap runs and the test sound can be heard.
  void systemReadyForTest();
  // Ends the coordinator for good: cancels the request in flight and tells
  // the host nothing more, not even of this. Idempotent.
  void close();

  // Set by the owner once the page reported that it is ready; until then
  // every page command is ignored.
  void setStarted() { started_ = true; }

  const std::string& nonce() const { return nonce_; }
  Step step() const { return step_; }
  OnboardingMicrophoneState microphone() const { return microphone_; }
  OnboardingSystemAudioState systemAudio() const { return systemAudio_; }
  const std::string& message() const { return message_; }
  const std::string& code() const { return code_; }
  std::optional<std::int32_t> osStatus() const { return osStatus_; }
  std::int64_t generation() const { return generation_; }
  bool closed() const { return closed_; }
  bool started() const { return started_; }
  bool busy() const { return task_.has_value(); }

 private:
  // The host while it is there.
  OnboardingAudioPermissionsHost* host() const { return host_.get(); }
  bool canContinue() const;
  bool mayAct() const;
  bool current(std::int64_t generation) const;
  void notify();
  void clearNotice();
  void setNotice(std::string code, std::string message, std::optional<std::int32_t> osStatus);
  void microphoneGuidance();
  void act(OnboardingAudioCommand command);
  void playTestSound();
  void next();
  void requestMic();
  void requestSystem();

  // The coordinator behind `weak` while the request of `generation` is still
  // its own and was not cancelled; null otherwise.
  static OnboardingAudioPermissionsCoordinator* owner(
      const WeakPtr<OnboardingAudioPermissionsCoordinator>& weak, const CancellationToken& token,
      std::int64_t generation);
  static Task<void> runMicrophoneRequest(WeakPtr<OnboardingAudioPermissionsCoordinator> weak,
                                         std::int64_t generation);
  static Task<void> runSystemRequest(WeakPtr<OnboardingAudioPermissionsCoordinator> weak,
                                     std::int64_t generation);

  Executor& executor_;
  std::string nonce_;
  OnboardingAudioValidator validator_;
  Step step_ = Step::microphone;
  OnboardingMicrophoneState microphone_ = OnboardingMicrophoneState::unknown;
  OnboardingSystemAudioState systemAudio_ = OnboardingSystemAudioState::notRequested;
  std::string message_;
  std::string code_;
  std::optional<std::int32_t> osStatus_;
  std::int64_t generation_ = 0;
  bool closed_ = false;
  bool started_ = false;
  std::optional<TaskHandle> task_;

  WeakPtr<OnboardingAudioPermissionsHost> host_;

  TaskScope scope_;
  // Last: request tasks and callbacks hold pointers from it, which turn null
  // before any other member goes.
  WeakPtrFactory<OnboardingAudioPermissionsCoordinator> weakFactory_{this};
};

}  // namespace norvale
