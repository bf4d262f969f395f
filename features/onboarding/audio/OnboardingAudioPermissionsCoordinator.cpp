/*
 * Turns page commands and the host's answers into changes of step, microphone, system-audio state
 * and notice. A command passes the started and consent checks, then the validator, then `act`,
 * which picks a handler by the current step and by whether a request is in flight. The two
 * requests run as coroutines in the scope and return through `owner`, which compares the
 * generation they were started with against the present one. `close` and a cancelled check raise
 * that number before they cancel, so a late answer finds no coordinator to write to. `notify`
 * carries no data: the host reads the new state back through `snapshot`.
 */
#include "features/onboarding/audio/OnboardingAudioPermissionsCoordinator.h"

#include <exception>
#include <nlohmann/json.hpp>
#include <utility>

#include "base/async/Executor.h"
#include "base/check/ExceptionAs.h"
#include "base/check/Verify.h"
#include "base/crypto/UUID.h"
#include "features/onboarding/audio/OnboardingAudioPermissionFailure.h"
#include "features/onboarding/audio/OnboardingAudioValidator.h"

namespace norvale {

namespace {

using json = nlohmann::json;
using Command = OnboardingAudioCommand;
using Step = OnboardingAudioStep;
using Microphone = OnboardingMicrophoneState;
using SystemAudio = OnboardingSystemAudioState;

// More than a text for the page: `snapshot` and `act` compare the current code with it, so
// clearing or replacing the notice also withdraws the way to the recording settings.
constexpr char kPreferencesSaveFailed[] = "AUDIO_SETUP_PREFERENCES_SAVE_FAILED";

}  // namespace

// The validator is built from `nonce_`, which works because `nonce_` is declared ahead of it:
// members are initialised in declaration order, whatever the order of this list.
OnboardingAudioPermissionsCoordinator::OnboardingAudioPermissionsCoordinator(
    Executor& executor, WeakPtr<OnboardingAudioPermissionsHost> host)
    : executor_(executor),
      nonce_(crypto::UUID::random().lowercaseString()),
      validator_(nonce_),
      host_(std::move(host)),
      scope_(executor) {
  // Tests the member, since the parameter has been moved from by now.
  VERIFY(host_);
}

OnboardingAudioPermissionsCoordinator::~OnboardingAudioPermissionsCoordinator() = default;

// --- state and notice ---

bool OnboardingAudioPermissionsCoordinator::mayAct() const {
  // The consent is asked for at each use and not stored, because the host may change its answer
  // between two calls. Once closed, the host is not asked at all.
  OnboardingAudioPermissionsHost* owner = host();
  return !closed_ && owner && owner->canAct();
}

// The generation only ever rises, by one in `close` and by one in a cancelled check. A request
// started at 0 and then cancelled compares its 0 with 1 and is turned away.
bool OnboardingAudioPermissionsCoordinator::current(std::int64_t generation) const {
  return mayAct() && generation_ == generation;
}

bool OnboardingAudioPermissionsCoordinator::canContinue() const {
  // Works on the microphone status as last read and, at the system-audio step, does not look at
  // it; `next` therefore reads it again before moving on. A check that ended in `requestIssued`
  // does not count as enough.
  if (!mayAct() || busy()) return false;
  return step_ == Step::systemAudio ? systemAudio_ == SystemAudio::accessObserved
                                    : microphone_ == Microphone::authorized;
}

// The host may close or destroy this object inside `changed`, so callers make this their last use
// of it or test a weak pointer afterwards.
void OnboardingAudioPermissionsCoordinator::notify() {
  if (closed_) return;
  if (OnboardingAudioPermissionsHost* owner = host()) owner->changed();
}

void OnboardingAudioPermissionsCoordinator::clearNotice() {
  code_.clear();
  message_.clear();
  osStatus_.reset();
}

// Replaces all three parts together, so a notice cannot keep the OS status of the one before it:
// after a failure with status 7, a notice given `nullopt` leaves no `osStatus` in the snapshot.
void OnboardingAudioPermissionsCoordinator::setNotice(std::string code, std::string message,
                                                      std::optional<std::int32_t> osStatus) {
  code_ = std::move(code);
  message_ = std::move(message);
  osStatus_ = osStatus;
}

// Clears first, so `notDetermined`, which has no branch here, ends with an empty notice. An
// authorised microphone gets a message but no code. Publishing is left to the caller.
void OnboardingAudioPermissionsCoordinator::microphoneGuidance() {
  clearNotice();
  if (microphone_ == Microphone::authorized) {
    message_ = "マイクへのアクセスは許可されています。";
  } else if (microphone_ == Microphone::denied) {
    setNotice("MICROPHONE_PERMISSION_DENIED",
              "マイクへのアクセスが許可されていません。システム設定の「サウンド」→「入力」でマイク"
              "を許可してください。",
              std::nullopt);
  } else if (microphone_ == Microphone::restricted) {
    setNotice("MICROPHONE_PERMISSION_RESTRICTED",
              "このPCではマイクへのアクセスが制限されています。端末の管理設定を確認してください。",
              std::nullopt);
  } else if (microphone_ == Microphone::unknown) {
    setNotice(
        "MICROPHONE_PERMISSION_UNKNOWN",
        "マイクの許可状態を確認できませんでした。システム設定で確認し、もう一度お試しください。",
        std::nullopt);
  }
}

json OnboardingAudioPermissionsCoordinator::snapshot() const {
  // The flags below follow the guards in `act`, so a change to one belongs in the other as well.
  // `started_` is not part of them: before the start `canOpenSettings` is already true, though
  // page commands are still ignored.
  bool acting = mayAct();
  json state = {
      {"version", 1},
      {"nonce", nonce_},
      {"step", std::string(rawValue(step_))},
      {"microphone", rawValue(microphone_)},
      {"systemAudio", rawValue(systemAudio_)},
      {"busy", busy()},
      {"canContinue", canContinue()},
      {"message", message_},
      {"code", code_},
      {"canOpenRecordingSettings", acting && !busy() && step_ == Step::systemAudio &&
                                       code_ == kPreferencesSaveFailed && host() &&
                                       host()->offersRecordingSettings()},
      {"canPlayTestSound", acting && busy() && systemAudio_ == SystemAudio::awaitingTest},
      {"canCancelCheck", acting && busy() && step_ == Step::systemAudio},
      {"canOpenSettings", acting && !busy()},
  };
  // The key is left out, not set to null, when there is no status.
  if (osStatus_) state["osStatus"] = *osStatus_;
  return state;
}

// --- the owner's calls ---

void OnboardingAudioPermissionsCoordinator::refreshMicrophone() {
  VERIFY(executor_.isCurrent());
  if (!mayAct() || busy()) return;
  // Taken before the host is called: if the host closes the coordinator during the read, the
  // generation has moved on and the status is dropped.
  std::int64_t generation = generation_;
  MicrophoneAuthorizationStatus status = host()->readMicrophone();
  if (!current(generation)) return;
  microphone_ = onboardingMicrophoneState(status);
  // At the system-audio step the notice belongs to the check.
  if (step_ == Step::microphone) microphoneGuidance();
  // Sent even when the status is the same as before.
  notify();
}

void OnboardingAudioPermissionsCoordinator::systemReadyForTest() {
  VERIFY(executor_.isCurrent());
  // After a cancel `busy()` is false, so a late report from the old check does not put
  // `awaitingTest` over `unconfirmed`.
  if (!mayAct() || !busy() || step_ != Step::systemAudio) return;
  systemAudio_ = SystemAudio::awaitingTest;
  notify();
}

void OnboardingAudioPermissionsCoordinator::close() {
  VERIFY(executor_.isCurrent());
  if (closed_) return;
  // The flag and the generation change before the task is cancelled, so whatever the cancellation
  // sets off already finds the coordinator closed.
  closed_ = true;
  ++generation_;
  if (task_) {
    TaskHandle task = *task_;
    task_.reset();
    // The running request observes this (a system-audio check releases its
    // tap through it) and drops its result: the generation moved on.
    task.cancel();
  }
}

// --- page commands ---

void OnboardingAudioPermissionsCoordinator::handle(const json& message) {
  VERIFY(executor_.isCurrent());
  // Checked ahead of the validator, so a message that comes too early is dropped without being
  // examined. The overload below repeats the checks because it can also be called directly.
  if (!mayAct() || !started_) return;
  if (const std::optional<Command> command = validator_.admit(message)) handle(*command);
}

void OnboardingAudioPermissionsCoordinator::handle(Command command) {
  VERIFY(executor_.isCurrent());
  // The ready report is the owner's to take, not a command of this machine.
  if (!mayAct() || !started_ || command == Command::ready) return;
  act(command);
}

// The two commands that are meant for a running check come first; past the `busy()` test the
// remaining branches can rely on no request being in flight.
void OnboardingAudioPermissionsCoordinator::act(Command command) {
  // The step test keeps a microphone prompt out of this: it is busy too, but at the other step.
  if (command == Command::cancelPermissionCheck && step_ == Step::systemAudio && busy()) {
    ++generation_;
    TaskHandle task = *task_;
    task_.reset();
    task.cancel();
    // Set here because the cancelled request no longer gets to report an outcome.
    systemAudio_ = SystemAudio::unconfirmed;
    setNotice("SYSTEM_AUDIO_CHECK_CANCELLED",
              "アプリ音声の確認を停止しました。許可を変更する場合はシステム設定を開いてください。",
              std::nullopt);
    notify();
    return;
  }
  if (command == Command::playTestSound && step_ == Step::systemAudio && busy() &&
      systemAudio_ == SystemAudio::awaitingTest) {
    playTestSound();
    return;
  }
  // Everything else waits until the request in flight has ended.
  if (busy()) return;

  if (command == Command::requestMicrophone && step_ == Step::microphone) {
    requestMic();
  } else if (command == Command::requestSystemAudio && step_ == Step::systemAudio) {
    requestSystem();
  } else if (command == Command::refreshPermissions) {
    refreshMicrophone();
  } else if (command == Command::openPermissionSettings) {
    // Both `notify` and `openSettings` enter the host, which may destroy this object, so `alive`
    // is tested after each before a member is touched.
    WeakPtr<OnboardingAudioPermissionsCoordinator> alive = weakFactory_.weakPtr();
    Step step = step_;
    if (step == Step::systemAudio) {
      // The permission may change in the settings, so an access observed earlier no longer counts
      // and `canContinue` stays false until a new check.
      systemAudio_ = SystemAudio::notRequested;
      clearNotice();
      notify();
      if (!alive) return;
    }
    OnboardingAudioPermissionsHost* owner = host();
    if (!owner) return;
    bool opened = owner->openSettings(step);
    if (!alive || opened) return;
    setNotice("AUDIO_SETTINGS_OPEN_FAILED",
              "システム設定を開けませんでした。「サウンド」から音声の設定を確認してください。",
              std::nullopt);
    notify();
  } else if (command == Command::openRecordingSettings && step_ == Step::systemAudio &&
             code_ == kPreferencesSaveFailed) {
    OnboardingAudioPermissionsHost* owner = host();
    if (!owner || !owner->offersRecordingSettings()) return;
    // The host pointer is already in a local, and closing first means the host gets no further
    // `changed` from here on.
    close();
    owner->openRecordingSettings();  // may destroy us: nothing of this object is touched afterwards
  } else if (command == Command::back && step_ == Step::systemAudio) {
    systemAudio_ = SystemAudio::notRequested;
    // Set before the refresh, which gives guidance only at the microphone step and also publishes
    // the change.
    step_ = Step::microphone;
    refreshMicrophone();
  } else if (command == Command::next && canContinue()) {
    next();
  }
}

void OnboardingAudioPermissionsCoordinator::playTestSound() {
  // The host may destroy the coordinator and still throw, so the handlers test this too before
  // they write a notice.
  WeakPtr<OnboardingAudioPermissionsCoordinator> alive = weakFactory_.weakPtr();
  try {
    if (OnboardingAudioPermissionsHost* owner = host()) owner->playTestSound();
  } catch (const OnboardingAudioPermissionFailure& failure) {
    if (!alive) return;
    setNotice(failure.code(), failure.message(), failure.osStatus());
    notify();
    return;
  } catch (...) {
    if (!alive) return;
    setNotice("AUDIO_TEST_SOUND_FAILED",
              "テスト音を再生できませんでした。PCの音声出力を確認し、もう一度お試しください。",
              std::nullopt);
    notify();
    return;
  }
  if (!alive || !mayAct()) return;
  // A sound that played removes the notice of an earlier failed attempt. The check itself goes on,
  // since `task_` is not touched.
  clearNotice();
  notify();
}

void OnboardingAudioPermissionsCoordinator::next() {
  std::int64_t generation = generation_;
  // `canContinue` judged by the last status read, which may have changed in the system settings
  // since then.
  MicrophoneAuthorizationStatus status = host()->readMicrophone();
  if (!current(generation)) return;
  microphone_ = onboardingMicrophoneState(status);
  if (microphone_ != Microphone::authorized) {
    // Without the microphone neither step can go on: back to the first.
    systemAudio_ = SystemAudio::notRequested;
    step_ = Step::microphone;
    microphoneGuidance();
    notify();
    return;
  }
  if (step_ == Step::microphone) {
    step_ = Step::systemAudio;
    clearNotice();
    notify();
    return;
  }
  WeakPtr<OnboardingAudioPermissionsCoordinator> alive = weakFactory_.weakPtr();
  bool saved = host()->savePreferences();
  // `alive` has to come first, because `current` reads members.
  if (!alive || !current(generation)) return;
  if (saved) {
    OnboardingAudioPermissionsHost* owner = host();
    // Closing before `finished` makes a second next command a no-op, so the preferences are not
    // saved twice.
    close();
    owner->finished();  // may destroy us: nothing of this object is touched afterwards
    return;
  }
  // The step and the observed access stay as they are, so the same command can be given again to
  // retry the save.
  setNotice(kPreferencesSaveFailed,
            "録音元の設定をこのPCに保存できませんでした。「使い方を試す」をもう一度押してください。"
            "繰り返す場合は「Zunkaの録音設定を開く」でマイクの選択と録音元を確認してください。設定"
            "後にアプリを起動し直すと、初期設定から再開できます。",
            std::nullopt);
  notify();
}

// --- requests ---

void OnboardingAudioPermissionsCoordinator::requestMic() {
  std::int64_t generation = generation_;
  MicrophoneAuthorizationStatus status = host()->readMicrophone();
  if (!current(generation)) return;
  microphone_ = onboardingMicrophoneState(status);
  if (status != MicrophoneAuthorizationStatus::notDetermined) {
    // Decided already: the prompt would not appear, so guide instead.
    microphoneGuidance();
    notify();
    return;
  }
  clearNotice();
  // Stored before `notify`, so the snapshot the host takes already says busy. The request gets a
  // weak pointer, not `this`, as the coordinator may go while the prompt is up.
  task_ = scope_.spawn(runMicrophoneRequest(weakFactory_.weakPtr(), generation_));
  notify();
}

void OnboardingAudioPermissionsCoordinator::requestSystem() {
  clearNotice();
  systemAudio_ = SystemAudio::requesting;
  task_ = scope_.spawn(runSystemRequest(weakFactory_.weakPtr(), generation_));
  notify();
}

// The returned pointer holds only until the next await or host call, which is why the requests
// fetch it again after each.
OnboardingAudioPermissionsCoordinator* OnboardingAudioPermissionsCoordinator::owner(
    const WeakPtr<OnboardingAudioPermissionsCoordinator>& weak, const CancellationToken& token,
    std::int64_t generation) {
  auto* coordinator = weak.get();
  if (!coordinator || token.isCancelled() || !coordinator->current(generation)) return nullptr;
  return coordinator;
}

Task<void> OnboardingAudioPermissionsCoordinator::runMicrophoneRequest(
    WeakPtr<OnboardingAudioPermissionsCoordinator> weak, std::int64_t generation) {
  CancellationToken token = co_await currentCancellation();
  auto* coordinator = owner(weak, token, generation);
  if (!coordinator) co_return;
  // Kept for later, because whether the error matters depends on the status read after the prompt.
  std::exception_ptr error;
  try {
    Task<void> prompt = coordinator->host()->requestMicrophone();
    co_await std::move(prompt);
  } catch (...) {
    error = std::current_exception();
  }
  if (!(coordinator = owner(weak, token, generation))) co_return;
  MicrophoneAuthorizationStatus status = coordinator->host()->readMicrophone();
  if (!(coordinator = owner(weak, token, generation))) co_return;
  coordinator->microphone_ = onboardingMicrophoneState(status);
  // Leaves out `notDetermined` and values outside the known ones. A prompt that failed with the
  // status now `denied` gives the guidance for a denial; one that failed with `notDetermined`
  // gives the failure notice.
  bool decided = status == MicrophoneAuthorizationStatus::restricted ||
                 status == MicrophoneAuthorizationStatus::denied ||
                 status == MicrophoneAuthorizationStatus::authorized;
  if (!error || decided) {
    // The user's answer shows in the status; a failed prompt that still
    // left a decision is not worth a notice of its own.
    coordinator->microphoneGuidance();
  } else {
    if (const auto* failure = exceptionAs<OnboardingAudioPermissionFailure>(error)) {
      coordinator->setNotice(failure->code(), failure->message(), failure->osStatus());
    } else {
      coordinator->setNotice("MICROPHONE_PERMISSION_REQUEST_FAILED",
                             "マイクの許可要求を完了できませんでした。システム設定で許可を確認し、"
                             "もう一度お試しください。",
                             std::nullopt);
    }
  }
  // Emptied before `notify`, so the snapshot shows the request as ended and the next command is
  // accepted.
  coordinator->task_.reset();
  coordinator->notify();
}

Task<void> OnboardingAudioPermissionsCoordinator::runSystemRequest(
    WeakPtr<OnboardingAudioPermissionsCoordinator> weak, std::int64_t generation) {
  CancellationToken token = co_await currentCancellation();
  auto* coordinator = owner(weak, token, generation);
  if (!coordinator) co_return;
  // Still empty after the await exactly when the check threw.
  std::optional<OnboardingSystemAudioResult> result;
  std::exception_ptr error;
  try {
    Task<OnboardingSystemAudioResult> check = coordinator->host()->requestSystemAudio();
    result = co_await std::move(check);
  } catch (...) {
    error = std::current_exception();
  }
  // A cancelled check's own failure never lands: the checks fail first.
  if (!(coordinator = owner(weak, token, generation))) co_return;
  if (result) {
    coordinator->clearNotice();
    coordinator->systemAudio_ = *result == OnboardingSystemAudioResult::requestIssued
                                    ? SystemAudio::requestIssued
                                    : SystemAudio::accessObserved;
  } else {
    coordinator->systemAudio_ = SystemAudio::unconfirmed;
    // Any exception is turned into a failure with a code, so a check that threw does not end
    // without a notice.
    auto failure = OnboardingAudioPermissionFailure::system(error);
    coordinator->setNotice(failure.code(), failure.message(), failure.osStatus());
  }
  coordinator->task_.reset();
  coordinator->notify();
}

}  // namespace norvale
