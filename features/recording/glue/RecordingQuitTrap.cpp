#include "features/recording/glue/RecordingQuitTrap.h"

#include <string>
#include <utility>

#include "base/async/Executor.h"
#include "base/json/BridgeValues.h"
#include "base/log/Log.h"

namespace norvale {

namespace {

constexpr char kRecording[] = "録音中です";
constexpr char kRecordingReason[] = "終了する前に録音を停止します。";
constexpr char kStopAndQuit[] = "録音を停止して終了";
constexpr char kEnding[] = "録音を終了しています";
constexpr char kEndingReason[] = "録音の終了を待ってから終了します。";
constexpr char kWaitAndQuit[] = "終了を待って終了";
constexpr char kControlUnknown[] = "録音の状態を確認しています";
constexpr char kStopping[] = "録音を停止しています";
constexpr char kStoppingReason[] = "サービスの応答を待っています。停止が終わると終了します。";
constexpr char kStopFailed[] = "録音を停止できませんでした";
constexpr char kQuit[] = "終了";
constexpr char kRetainedStays[] =
    "終了しても、端末に保存した音声は残ります。あとで録音画面から復旧できます。";
constexpr char kUnsentLost[] = "終了すると、まだ送信していない音声は失われます。";
// The recording panel's own notice for this state.
constexpr char kCaptureOutcomeUnknown[] =
    "前回の収録操作の結果を確認しています。音声画面の「更新」で確定結果を確認してから移動してくださ"
    "い"
    "。マイクは自動再開しません。（確認コード: CAPTURE_CONTROL_OUTCOME_UNKNOWN）";

std::string captureState(const AudioFlowFacts& facts) {
  const nlohmann::json* state = member(facts.snapshot, "captureState");
  return state != nullptr && state->is_string() ? state->get<std::string>() : "IDLE";
}

// The states an end can be handed to (a start still running is cancelled).
bool endable(const std::string& state) {
  return oneOf(state, {"RECORDING", "NETWORK_WAIT", "PAUSED", "STARTING", "REQUESTING_PERMISSION"});
}

bool ending(const std::string& state) {
  return oneOf(state, {"STOPPING", "FINALIZING"});
}

}  // namespace

RecordingQuitTrap::RecordingQuitTrap(Executor& main, Environment environment)
    : main_(main), environment_(std::move(environment)) {}

std::optional<QuitQuestion> RecordingQuitTrap::quitQuestion() {
  const std::optional<AudioFlowFacts> facts = environment_.facts();
  // A failure is asked about while the flow still stands where it failed.
  if (failure_ && facts && captureState(*facts) == "ERROR" && !audioCaptureRequiresEnd(facts))
    return failureQuestion();
  if (!audioCaptureRequiresEnd(facts)) return std::nullopt;
  const std::string state = captureState(*facts);
  WeakPtr<RecordingQuitTrap> weak = weak_.weakPtr();
  const auto stop = [weak](std::function<void(QuitWayOutResult)> done) {
    if (RecordingQuitTrap* self = weak.get())
      self->takeStop(std::move(done));
    else
      done(QuitWayOutResult::refused);
  };
  const QuitWait waiting{kStopping, kStoppingReason};
  if (endable(state) && !(facts->valid && facts->pendingCaptureControl))
    return QuitQuestion{kRecording, kRecordingReason, {{kStopAndQuit, stop, waiting}}, 0};
  if (ending(state))
    return QuitQuestion{kEnding, kEndingReason, {{kWaitAndQuit, stop, waiting}}, 0};
  // A control whose outcome is unknown: the panel's 「更新」 settles it, and
  // nothing here may guess.
  return QuitQuestion{kControlUnknown, kCaptureOutcomeUnknown, {}, std::nullopt};
}

QuitQuestion RecordingQuitTrap::failureQuestion() const {
  // Read when asked: the flow publishes its failed state before the
  // sentence that says why.
  std::string reason = environment_.status();
  if (!reason.empty()) reason += "\n";
  reason += failure_->retained ? kRetainedStays : kUnsentLost;
  WeakPtr<RecordingQuitTrap> weak = weak_.weakPtr();
  // Quitting leaves the failed recording as it is: the trap lets go.
  const auto quit = [weak](std::function<void(QuitWayOutResult)> done) {
    if (RecordingQuitTrap* self = weak.get()) self->failure_.reset();
    done(QuitWayOutResult::cleared);
  };
  return QuitQuestion{kStopFailed, std::move(reason), {{kQuit, quit}}, 0};
}

void RecordingQuitTrap::takeStop(std::function<void(QuitWayOutResult)> done) {
  if (pending_) pending_(QuitWayOutResult::refused);
  pending_ = std::move(done);
  endSeen_ = false;
  failure_.reset();
  retained_ = environment_.retainsAudio();
  environment_.showPanel();
  advance();
}

void RecordingQuitTrap::captureChanged() {
  if (pending_) {
    advance();
    return;
  }
  // Whatever the flow does next (a refresh, a new recording) is no longer
  // the failure asked about.
  const std::optional<AudioFlowFacts> facts = environment_.facts();
  if (failure_ && !(facts && captureState(*facts) == "ERROR")) failure_.reset();
}

void RecordingQuitTrap::advance() {
  const std::optional<AudioFlowFacts> facts = environment_.facts();
  retained_ = retained_ || environment_.retainsAudio();
  const bool failed = facts && captureState(*facts) == "ERROR";
  if (failed) {
    // The person is asked again, with the failure's own sentence; with a
    // control whose outcome is unknown that question is the panel's notice.
    if (!audioCaptureRequiresEnd(facts)) failure_ = Failure{retained_};
    finish(QuitWayOutResult::askAgain);
    return;
  }
  if (!audioCaptureRequiresEnd(facts)) {
    finish(QuitWayOutResult::cleared);
    return;
  }
  const std::string state = captureState(*facts);
  if (ending(state)) {
    endSeen_ = true;
    return;
  }
  if (!endable(state)) return;
  if (endSeen_) {
    // The end went back to recording: it did not take, and asking again
    // would loop.
    log::info(log::Domain::lifecycle, "the recording's end before quitting did not take");
    environment_.showPanel();
    finish(QuitWayOutResult::refused);
    return;
  }
  // The flow drops an end while a control is still on its way; the next
  // change hands it again.
  if (facts->valid && facts->pendingCaptureControl) return;
  environment_.stop();
}

void RecordingQuitTrap::finish(QuitWayOutResult result) {
  std::function<void(QuitWayOutResult)> done = std::move(pending_);
  pending_ = nullptr;
  if (!done) return;
  // Never from inside the flow's publication: the answer may close the
  // panel and the flow.
  WeakPtr<RecordingQuitTrap> weak = weak_.weakPtr();
  main_.post([weak, done = std::move(done), result] {
    if (weak.get()) done(result);
  });
}

}  // namespace norvale
