/*
 * Drives a two-step audio permission setup, microphone first and system audio second, from
 * commands sent by a page. handle checks a message and act picks the command; the longer requests
 * run as coroutines in scope_ and write their results into the fields that snapshot turns into
 * JSON. One request runs at a time, and generation_, closed_ and canAct_ together decide whether a
 * late result may still land. The owner's callback may close or destroy this object, so notify
 * either comes last or is followed by a check that the object still exists.
 */
#include "NorvaleJP/onboarding/OnboardingAudioPermissionsCoordinator.h"

#include <exception>
#include <nlohmann/json.hpp>
#include <utility>

#include "NorvaleJP/onboarding/OnboardingAudioPermissionFailure.h"
#include "core/async/Executor.h"
#include "core/base/Verify.h"
#include "core/crypto/UUID.h"
#include "strict-json/BridgeValues.h"

namespace norvale {

namespace {

using json = nlohmann::json;
using Step = OnboardingAudioStep;

constexpr char kPreferencesSaveFailed[] = "AUDIO_SETUP_PREFERENCES_SAVE_FAILED";

}  // namespace

// self_ is a shared cell that holds this object's address. Coroutines and guards around outside
// calls keep weak pointers to it, which expire when the object is destroyed, so a strong reference
// must not be held beyond a short lookup.
OnboardingAudioPermissionsCoordinator::OnboardingAudioPermissionsCoordinator(
    Executor& executor, std::function<bool()> canAct, ReadMicrophone readMicrophone,
    RequestMicrophone requestMicrophone, RequestSystemAudio requestSystemAudio,
    OpenSettings openSettings, PlayTestSound playTestSound, SavePreferences savePreferences,
    std::function<void()> openRecordingSettings, std::function<void()> onFinish)
    : nonce_(crypto::UUID::random().lowercaseString()),
      canAct_(std::move(canAct)),
      readMicrophone_(std::move(readMicrophone)),
      requestMicrophone_(std::move(requestMicrophone)),
      requestSystemAudio_(std::move(requestSystemAudio)),
      openSettings_(std::move(openSettings)),
      playTestSound_(std::move(playTestSound)),
      openRecordingSettings_(std::move(openRecordingSettings)),
      savePreferences_(std::move(savePreferences)),
      onFinish_(std::move(onFinish)),
      self_(std::make_shared<OnboardingAudioPermissionsCoordinator*>(this)),
      scope_(executor) {
  // openRecordingSettings_ is the one callable that may be empty: snapshot then reports
  // canOpenRecordingSettings as false and act ignores the command.
  VERIFY(canAct_ && readMicrophone_ && requestMicrophone_ && requestSystemAudio_ && openSettings_ &&
         playTestSound_ && savePreferences_ && onFinish_);
}

OnboardingAudioPermissionsCoordinator::~OnboardingAudioPermissionsCoordinator() = default;

std::string OnboardingAudioPermissionsCoordinator::microphoneValue(
    MicrophoneAuthorizationStatus status) {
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
  // A value outside the four cases ends here, so it is never taken for a grant.
  return "UNKNOWN";
}

// --- state and notice ---

bool OnboardingAudioPermissionsCoordinator::mayAct() const {
  return !closed_ && canAct_();
}

// Tells whether work begun at the given generation may still change the state. A request started
// at generation 3 is stale once a cancel or close has raised the counter to 4.
bool OnboardingAudioPermissionsCoordinator::current(std::int64_t generation) const {
  return mayAct() && generation_ == generation;
}

bool OnboardingAudioPermissionsCoordinator::canContinue() const {
  if (!mayAct() || busy()) return false;
  // REQUEST_ISSUED is not enough to leave the system-audio step; the check must have observed
  // access.
  return step_ == Step::systemAudio ? systemAudio_ == "ACCESS_OBSERVED"
                                    : microphone_ == "AUTHORIZED";
}

void OnboardingAudioPermissionsCoordinator::notify() {
  // A copy: the owner may clear or replace it, or close us, while it runs.
  if (auto callback = onChange) callback();
}

void OnboardingAudioPermissionsCoordinator::clearNotice() {
  code_.clear();
  message_.clear();
  osStatus_.reset();
}

void OnboardingAudioPermissionsCoordinator::setNotice(std::string code, std::string message,
                                                      std::optional<std::int32_t> osStatus) {
  code_ = std::move(code);
  message_ = std::move(message);
  osStatus_ = osStatus;
}

// Rebuilds the notice from microphone_ alone. AUTHORIZED gives a message without a code, and
// NOT_DETERMINED leaves the notice empty.
void OnboardingAudioPermissionsCoordinator::microphoneGuidance() {
  clearNotice();
  if (microphone_ == "AUTHORIZED") {
    message_ = "マイクへのアクセスは許可されています。";
  } else if (microphone_ == "DENIED") {
    setNotice("MICROPHONE_PERMISSION_DENIED",
              "マイクへのアクセスが許可されていません。システム設定の「サウンド」→「入力」でマイク"
              "を許可してください。",
              std::nullopt);
  } else if (microphone_ == "RESTRICTED") {
    setNotice("MICROPHONE_PERMISSION_RESTRICTED",
              "このPCではマイクへのアクセスが制限されています。端末の管理設定を確認してください。",
              std::nullopt);
  } else if (microphone_ == "UNKNOWN") {
    setNotice(
        "MICROPHONE_PERMISSION_UNKNOWN",
        "マイクの許可状態を確認できませんでした。システム設定で確認し、もう一度お試しください。",
        std::nullopt);
  }
}

json OnboardingAudioPermissionsCoordinator::snapshot() const {
  bool acting = mayAct();
  // The can... flags follow the conditions under which act accepts the matching commands, so the
  // two have to change together. While a check runs, canCancelCheck and perhaps canPlayTestSound
  // are true and canOpenSettings is false; once it ends this turns round.
  json state = {
      {"version", 1},
      {"nonce", nonce_},
      {"step", std::string(rawValue(step_))},
      {"microphone", microphone_},
      {"systemAudio", systemAudio_},
      {"busy", busy()},
      {"canContinue", canContinue()},
      {"message", message_},
      {"code", code_},
      {"canOpenRecordingSettings", acting && !busy() && step_ == Step::systemAudio &&
                                       code_ == kPreferencesSaveFailed &&
                                       static_cast<bool>(openRecordingSettings_)},
      {"canPlayTestSound", acting && busy() && systemAudio_ == "AWAITING_TEST"},
      {"canCancelCheck", acting && busy() && step_ == Step::systemAudio},
      {"canOpenSettings", acting && !busy()},
  };
  // Without a status the key is absent rather than null.
  if (osStatus_) state["osStatus"] = *osStatus_;
  return state;
}

// --- the owner's calls ---

void OnboardingAudioPermissionsCoordinator::refreshMicrophone() {
  if (!mayAct() || busy()) return;
  std::int64_t generation = generation_;
  MicrophoneAuthorizationStatus status = readMicrophone_();
  // Reading the status calls outside code, which may close this object or change what canAct_
  // answers, so the right to act is checked again before the result is stored.
  if (!current(generation)) return;
  microphone_ = microphoneValue(status);
  // At the system-audio step the notice belongs to the check.
  if (step_ == Step::microphone) microphoneGuidance();
  notify();
}

// Moves a running check from REQUESTING to AWAITING_TEST, which is what lets the page play the
// test sound. A report that comes when no request is in flight is dropped.
void OnboardingAudioPermissionsCoordinator::systemReadyForTest() {
  if (!mayAct() || !busy() || step_ != Step::systemAudio) return;
  systemAudio_ = "AWAITING_TEST";
  notify();
}

// A second call does nothing. The flag, the new generation and the cleared onChange all come
// before the cancel, so whatever the cancel sets running at once can neither store a result nor
// reach the owner.
void OnboardingAudioPermissionsCoordinator::close() {
  if (closed_) return;
  closed_ = true;
  ++generation_;
  onChange = nullptr;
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
  if (!mayAct() || !started_) return;
  // The members looked up below are dereferenced without a null test, which relies on this key
  // check having passed.
  if (!keys(message, {"version", "nonce", "action"})) return;
  if (!integer(member(message, "version"), 1, 1)) return;
  const json* nonce = member(message, "nonce");
  // The nonce is drawn once per coordinator and reaches the page through snapshot, so a command
  // meant for an earlier coordinator is ignored.
  if (!nonce->is_string() || nonce->get_ref<const std::string&>() != nonce_) return;
  const json* action = member(message, "action");
  if (!action->is_string()) return;
  act(action->get<std::string>());
}

void OnboardingAudioPermissionsCoordinator::act(const std::string& action) {
  if (action == "CANCEL_PERMISSION_CHECK" && step_ == Step::systemAudio && busy()) {
    // Raised before the cancel, so the coroutine finds itself stale and cannot overwrite the
    // UNCONFIRMED set below. It then leaves without touching task_, which is why task_ is emptied
    // here.
    ++generation_;
    TaskHandle task = *task_;
    task_.reset();
    task.cancel();
    systemAudio_ = "UNCONFIRMED";
    setNotice("SYSTEM_AUDIO_CHECK_CANCELLED",
              "アプリ音声の確認を停止しました。許可を変更する場合はシステム設定を開いてください。",
              std::nullopt);
    notify();
    return;
  }
  // Accepted while busy, because the sound is played for the check in flight.
  if (action == "PLAY_TEST_SOUND" && step_ == Step::systemAudio && busy() &&
      systemAudio_ == "AWAITING_TEST") {
    playTestSound();
    return;
  }
  // Everything else waits until the request in flight has ended.
  if (busy()) return;

  if (action == "REQUEST_MICROPHONE" && step_ == Step::microphone) {
    requestMic();
  } else if (action == "REQUEST_SYSTEM_AUDIO" && step_ == Step::systemAudio) {
    requestSystem();
  } else if (action == "REFRESH_PERMISSIONS") {
    refreshMicrophone();
  } else if (action == "OPEN_PERMISSION_SETTINGS") {
    // notify and openSettings_ may both end this object; the local weak pointer can be asked about
    // that without touching a member.
    std::weak_ptr<OnboardingAudioPermissionsCoordinator*> alive = self_;
    Step step = step_;
    if (step == Step::systemAudio) {
      // Going to the settings drops the earlier result: ACCESS_OBSERVED becomes NOT_REQUESTED, so
      // canContinue is false until the check has been run again.
      systemAudio_ = "NOT_REQUESTED";
      clearNotice();
      notify();
      if (alive.expired()) return;
    }
    bool opened = openSettings_(step);
    if (alive.expired() || opened) return;
    setNotice("AUDIO_SETTINGS_OPEN_FAILED",
              "システム設定を開けませんでした。「サウンド」から音声の設定を確認してください。",
              std::nullopt);
    notify();
  } else if (action == "OPEN_RECORDING_SETTINGS" && step_ == Step::systemAudio &&
             code_ == kPreferencesSaveFailed) {
    if (!openRecordingSettings_) return;
    // Copied out so that the callable outlives the member it came from, even if running it
    // destroys this object.
    auto open = openRecordingSettings_;
    close();
    open();  // may destroy us: nothing of this object is touched afterwards
  } else if (action == "BACK" && step_ == Step::systemAudio) {
    systemAudio_ = "NOT_REQUESTED";
    // The step has to change before the refresh, because refreshMicrophone replaces the notice
    // only at the microphone step.
    step_ = Step::microphone;
    refreshMicrophone();
  } else if (action == "NEXT" && canContinue()) {
    next();
  }
}

// Turns a failure to play into a notice. The check goes on and systemAudio_ stays AWAITING_TEST,
// so the sound can be tried again.
void OnboardingAudioPermissionsCoordinator::playTestSound() {
  std::weak_ptr<OnboardingAudioPermissionsCoordinator*> alive = self_;
  try {
    playTestSound_();
  } catch (const OnboardingAudioPermissionFailure& failure) {
    if (alive.expired()) return;
    setNotice(failure.code(), failure.message(), failure.osStatus());
    notify();
    return;
  } catch (...) {
    if (alive.expired()) return;
    setNotice("AUDIO_TEST_SOUND_FAILED",
              "テスト音を再生できませんでした。PCの音声出力を確認し、もう一度お試しください。",
              std::nullopt);
    notify();
    return;
  }
  if (alive.expired() || !mayAct()) return;
  clearNotice();
  notify();
}

void OnboardingAudioPermissionsCoordinator::next() {
  std::int64_t generation = generation_;
  // canContinue judged the stored value; the permission may have been withdrawn since, so it is
  // read afresh before moving on.
  MicrophoneAuthorizationStatus status = readMicrophone_();
  if (!current(generation)) return;
  microphone_ = microphoneValue(status);
  if (microphone_ != "AUTHORIZED") {
    // Without the microphone neither step can go on: back to the first.
    systemAudio_ = "NOT_REQUESTED";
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
  std::weak_ptr<OnboardingAudioPermissionsCoordinator*> alive = self_;
  bool saved = savePreferences_();
  if (alive.expired() || !current(generation)) return;
  if (saved) {
    auto finish = onFinish_;
    // Closed before finish runs, so the owner gets no more change callbacks and later page
    // commands are ignored.
    close();
    finish();  // may destroy us: nothing of this object is touched afterwards
    return;
  }
  // This code is what makes act accept OPEN_RECORDING_SETTINGS. systemAudio_ is left at
  // ACCESS_OBSERVED, so NEXT can be tried again at once.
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
  MicrophoneAuthorizationStatus status = readMicrophone_();
  if (!current(generation)) return;
  microphone_ = microphoneValue(status);
  if (status != MicrophoneAuthorizationStatus::notDetermined) {
    // Decided already: the prompt would not appear, so guide instead.
    microphoneGuidance();
    notify();
    return;
  }
  clearNotice();
  // Stored before notify, so an owner that takes a snapshot in the callback already sees the
  // request as running.
  task_ = scope_.spawn(runMicrophoneRequest(self_, generation_));
  notify();
}

// Has no status to read beforehand, unlike requestMic, so each request runs the check.
// systemAudio_ goes from REQUESTING, through AWAITING_TEST if the check reports ready, to the
// outcome that runSystemRequest stores.
void OnboardingAudioPermissionsCoordinator::requestSystem() {
  clearNotice();
  systemAudio_ = "REQUESTING";
  task_ = scope_.spawn(runSystemRequest(self_, generation_));
  notify();
}

// Reaches the object only through the weak pointer, since it may be destroyed while the prompt is
// open. After the prompt the status is read again, as the prompt itself returns no answer.
Task<void> OnboardingAudioPermissionsCoordinator::runMicrophoneRequest(
    std::weak_ptr<OnboardingAudioPermissionsCoordinator*> weak, std::int64_t generation) {
  CancellationToken token = co_await currentCancellation();
  // The coordinator, when it still exists and this request is still its own.
  auto usable = [&]() -> OnboardingAudioPermissionsCoordinator* {
    auto self = weak.lock();
    if (!self || token.isCancelled() || !(*self)->current(generation)) return nullptr;
    return *self;
  };
  // The raw pointer keeps nothing alive, so it holds good only until the next await or outside
  // call, after which usable is asked again.
  auto* coordinator = usable();
  if (!coordinator) co_return;
  // A copy: the callable and whatever it captured live as long as this frame.
  RequestMicrophone request = coordinator->requestMicrophone_;
  std::exception_ptr error;
  try {
    Task<void> prompt = request();
    co_await std::move(prompt);
  } catch (...) {
    // Kept rather than reported here, because whether it matters depends on the status read
    // afterwards.
    error = std::current_exception();
  }
  if (!(coordinator = usable())) co_return;
  MicrophoneAuthorizationStatus status = coordinator->readMicrophone_();
  if (!(coordinator = usable())) co_return;
  coordinator->microphone_ = microphoneValue(status);
  // With an error and DENIED the page gets the denied guidance; with an error and NOT_DETERMINED
  // it gets the failure notice. A status outside the four known values counts as undecided too.
  bool decided = status == MicrophoneAuthorizationStatus::restricted ||
                 status == MicrophoneAuthorizationStatus::denied ||
                 status == MicrophoneAuthorizationStatus::authorized;
  if (!error || decided) {
    // The user's answer shows in the status; a failed prompt that still
    // left a decision is not worth a notice of its own.
    coordinator->microphoneGuidance();
  } else {
    try {
      std::rethrow_exception(error);
    } catch (const OnboardingAudioPermissionFailure& failure) {
      coordinator->setNotice(failure.code(), failure.message(), failure.osStatus());
    } catch (...) {
      coordinator->setNotice("MICROPHONE_PERMISSION_REQUEST_FAILED",
                             "マイクの許可要求を完了できませんでした。システム設定で許可を確認し、"
                             "もう一度お試しください。",
                             std::nullopt);
    }
  }
  // Emptied before notify, so the callback sees an idle coordinator that can take the next
  // command.
  coordinator->task_.reset();
  coordinator->notify();
}

// Follows runMicrophoneRequest, but the outcome comes from the check's own result instead of a
// status read afterwards.
Task<void> OnboardingAudioPermissionsCoordinator::runSystemRequest(
    std::weak_ptr<OnboardingAudioPermissionsCoordinator*> weak, std::int64_t generation) {
  CancellationToken token = co_await currentCancellation();
  auto usable = [&]() -> OnboardingAudioPermissionsCoordinator* {
    auto self = weak.lock();
    if (!self || token.isCancelled() || !(*self)->current(generation)) return nullptr;
    return *self;
  };
  auto* coordinator = usable();
  if (!coordinator) co_return;
  RequestSystemAudio request = coordinator->requestSystemAudio_;
  std::optional<OnboardingSystemAudioResult> result;
  std::exception_ptr error;
  try {
    Task<OnboardingSystemAudioResult> check = request();
    result = co_await std::move(check);
  } catch (...) {
    error = std::current_exception();
  }
  // A cancelled check's own failure never lands: the checks fail first.
  if (!(coordinator = usable())) co_return;
  // An issued request also counts as a completed check and clears the notice, though canContinue
  // stays false for it.
  if (result) {
    coordinator->clearNotice();
    coordinator->systemAudio_ = *result == OnboardingSystemAudioResult::requestIssued
                                    ? "REQUEST_ISSUED"
                                    : "ACCESS_OBSERVED";
  } else {
    coordinator->systemAudio_ = "UNCONFIRMED";
    // error is set whenever result is empty, because the try block either assigns the result or
    // throws.
    auto failure = OnboardingAudioPermissionFailure::system(error);
    coordinator->setNotice(failure.code(), failure.message(), failure.osStatus());
  }
  coordinator->task_.reset();
  coordinator->notify();
}

}  // namespace norvale
