/*
 * Receives the panel's commands, decides whether each may run in the present state, and starts the
 * work for those that may. handle does the checks and the first state change synchronously, then
 * spawns commandTask, which calls start, control or refresh and passes a failure to fail. The
 * epoch, the busy flag, the capture state and a pending control request are the shared gates, so
 * their order in handle matters. Cancelling a start and switching the microphone during a
 * recording take paths of their own, because neither can wait for the normal command sequence.
 */
#include <nlohmann/json.hpp>

#include "base/async/Cancellation.h"
#include "base/bridge/AudioCommand.h"
#include "base/json/CanonicalJSON.h"
#include "base/log/Log.h"
#include "features/recording/capture/native/AudioFlowCapture.h"
#include "features/recording/coordinator/AudioDeviceHost.h"
#include "features/recording/coordinator/CaptureControlAction.h"
#include "features/recording/coordinator/CaptureInputRecovery.h"
#include "features/recording/coordinator/NativeAudioFlowCoordinator.h"
#include "features/recording/coordinator/NativeAudioFlowHelpers.h"
#include "features/recording/coordinator/RecordingPlayback.h"
#include "features/recording/coordinator/SummaryApply.h"
#include "features/recording/coordinator/UnsentAudioRecovery.h"
#include "features/recording/rules/CapturePath.h"
#include "features/session/connection/ConnectionFailure.h"
#include "features/summaries/rules/CaptureSummaryChoice.h"
#include "features/summaries/rules/SummaryTemplateCoordinator.h"
#include "features/summaries/templates-editor/PanelTemplateEditing.h"
#include "platform/audio/AudioCaptureFailure.h"

namespace norvale {

namespace {

using json = nlohmann::json;
using Kind = AudioCaptureFailure::Kind;

// Used both for an END without a summary and for ending a session whose start was cancelled.
const char* const skipChoice = R"({"mode":"SKIP"})";

using recording_flow::oneOf;

}  // namespace

// Works as a chain of gates: playback and panel commands return early, and only the five recording
// commands reach the lower half. Nothing is changed for START, PAUSE, RESUME, END or REFRESH until
// the checks have passed, apart from playback being stopped and the failure mark cleared for a
// pending resume.
void NativeAudioFlowCoordinator::handle(std::int64_t contextEpoch, const std::string& action,
                                        const json& payload,
                                        std::optional<CapturePreferences> directPreferences,
                                        std::function<bool()> startIsCurrent,
                                        bool stopWithoutSummary) {
  // A command issued under an earlier epoch refers to a session the panel no longer shows, so it
  // is dropped without a message.
  if (contextEpoch != epoch_ || !valid_ || !admission_->canAct()) return;
  if (action == "PLAY") return play(payload, epoch_);
  if (action == "PLAY_TRANSCRIPT") return playTranscript(payload, epoch_);
  if (action == "STOP_PLAY") return stopPlayback();
  // Starting or resuming a recording, paging away and reloading end any
  // playback first; with none shown there is nothing to publish.
  if (oneOf(action, {"START", "RESUME", "TRANSCRIPT_NEXT", "TRANSCRIPT_PREVIOUS",
                     "TRANSCRIPT_FIRST", "REFRESH"}) &&
      playback_->shown())
    stopPlayback();
  // A true result means the command was dealt with there, and the checks below must not see it.
  if (handleTranscriptCommand(action, payload)) return;
  if (action == "CLOSE") {
    // Closing while the outcome of a control request is unknown would lose the session needed to
    // find that outcome, so the session is kept and the user is asked to refresh.
    if (pendingCaptureControl_) {
      status_ =
          "前回の収録操作の結果を確認するまで、この音声セッションを保持します。更新して同じ操作の結"
          "果"
          "を確認してください。（確認コード: CAPTURE_CONTROL_OUTCOME_UNKNOWN）";
      publish();
    } else {
      invalidate();
    }
    return;
  }
  if (PanelTemplateEditing::isEditorAction(action))
    return handleTemplateEditor(AudioCommand{contextEpoch, action, payload}, [] { return true; });
  if (oneOf(action,
            {"LOAD_SUMMARY_TEMPLATES", "MORE_SUMMARY_TEMPLATES", "PREVIOUS_SUMMARY_TEMPLATES",
             "SET_SUMMARY_TEMPLATE_SAVED", "PREVIEW_SUMMARY_TEMPLATE", "SELECT_SUMMARY_TEMPLATE"}))
    return handleTemplateCatalogue(AudioCommand{contextEpoch, action, payload},
                                   [] { return true; });
  if (action == "APPLY_SUMMARY") return summaryApply_->applyCommand(payload);
  if (action == "GENERATE_SUMMARY") return generateSummaryCommand(payload);
  if (action == "SELECT_MODEL") return selectModelCommand(payload);
  if (action == "RECOVER_PENDING") return recovery_->command(payload);
  if (action == "FINISH_AND_GENERATE") return generateRecordingNotes();
  // Any other command the panel may send has no owner here and is dropped.
  if (!oneOf(action, {"START", "PAUSE", "RESUME", "END", "REFRESH"})) return;
  if (handleResilienceEnd(action, stopWithoutSummary)) return;
  // Must come before the busy check: START has set busy_, and an END in these two states is not
  // among the exceptions there, so it would be dropped.
  if (action == "END" &&
      stateIn(state_, {CaptureFlowState::requestingPermission, CaptureFlowState::starting})) {
    cancelStart();
    return;
  }
  // A running command blocks others, except an END while recording, waiting for the network or
  // paused. A resume, for example, sets busy_ here but leaves the state at paused, so an END can
  // still pass this gate.
  if (busy_ && !(action == "END" &&
                 stateIn(state_, {CaptureFlowState::recording, CaptureFlowState::networkWait,
                                  CaptureFlowState::paused}))) {
    return;
  }
  // A held session rules out a second START even if the state looks finished.
  if (action == "START" &&
      (savingTranscriptLanguage() || sessionInfo_ ||
       !stateIn(state_, {CaptureFlowState::idle, CaptureFlowState::error, CaptureFlowState::ended,
                         CaptureFlowState::completed}))) {
    return;
  }
  const bool controlAction = oneOf(action, {"START", "RESUME", "PAUSE", "END"});
  // With an unresolved control request, a new control action is refused unless it is a RESUME that
  // may settle it. REFRESH is not a control action and passes.
  if (pendingCaptureControl_ && controlAction && !(action == "RESUME" && canResumePending())) {
    return;
  }
  if (action == "RESUME") {
    const bool pending = canResumePending();
    if (state_ != CaptureFlowState::paused && !pending) return;
    // The failure that left this resume pending was already recorded; clearing the mark lets a
    // failure of the new try be recorded too.
    if (pending) captureFailureRecorded_ = false;
  }
  if (action == "PAUSE" &&
      !stateIn(state_, {CaptureFlowState::recording, CaptureFlowState::networkWait}))
    return;
  if (action == "END" &&
      !stateIn(state_, {CaptureFlowState::recording, CaptureFlowState::networkWait,
                        CaptureFlowState::paused}))
    return;

  std::optional<std::string> summaryChoice;
  // An END that wants a summary names the template and model it is to be
  // made with: the user's choice, or the standard template.
  if (action == "END" && stopWithoutSummary) summaryChoice = skipChoice;
  if (action == "END" && !stopWithoutSummary) {
    // An empty model name means none was chosen and is passed as no value. If endChoice yields
    // nothing, the END goes out without a summary choice.
    const std::string& model = selectedSummaryModel();
    if (const auto choice =
            templates().endChoice(model.empty() ? std::nullopt : std::optional(model))) {
      summaryChoice = choice->wire().dump();
    }
  }
  if (action == "RESUME" || action == "START") {
    endEligibleJob_.reset();
    recordingNotesFailed_ = false;
  }
  loadRetry_.reset();
  // Set before the task is spawned, so a second command that arrives before the task first runs
  // already meets the busy gate.
  busy_ = true;
  if (action == "START") {
    // A new recording must not inherit pause time, gaps, a finish request or failure marks from
    // the last one. The new run id also separates late failures of the earlier run from this one.
    captureInputUnconfirmed_ = false;
    pausedAt_.reset();
    pausedDuration_ = 0;
    explicitFinishRequested_ = false;
    captureRun_ = crypto::UUID::random();
    captureFailureRecorded_ = false;
    inputRecovery_->resetBudget();
    controlAttempt_.reset();
    awaitingStopControlResponse_ = false;
    state_ = CaptureFlowState::requestingPermission;
    startedAt_.reset();
    stoppedAt_.reset();
    failureStage_ = FailureStage::setup;
  }
  // These states must match the expectedState that control derives for the same action, otherwise
  // its currency check would fail at once. RESUME changes no state here.
  if (action == "PAUSE") state_ = CaptureFlowState::stopping;
  if (action == "END") state_ = CaptureFlowState::finalizing;
  publish();
  // The arguments are handed over by value because the task can outlive this call and the caller's
  // payload. The run id is fixed now, so a late failure names the run the command was given for.
  scope_.spawn(commandTask(
      epoch_, action, action == "START" ? CaptureStartRequest::admit(payload) : std::nullopt,
      std::move(directPreferences),
      startIsCurrent ? std::move(startIsCurrent) : [] { return true; }, std::move(summaryChoice),
      captureRun_));
}

void NativeAudioFlowCoordinator::handle(const AudioCommand& command,
                                        const std::optional<CapturePreferences>& directPreferences,
                                        std::function<bool()> startIsCurrent,
                                        bool stopWithoutSummary) {
  handle(command.contextEpoch, command.action, command.payload, directPreferences,
         std::move(startIsCurrent), stopWithoutSummary);
}

// Catches whatever the command throws and reports it once, after the handler. A failed REFRESH is
// reported without a run id, since it does not belong to a recording.
Task<void> NativeAudioFlowCoordinator::commandTask(
    std::int64_t e, std::string action, std::optional<CaptureStartRequest> startRequest,
    std::optional<CapturePreferences> directPreferences, std::function<bool()> startIsCurrent,
    std::optional<std::string> summaryChoice, std::optional<crypto::UUID> run) {
  const CancellationToken cancellation = co_await currentCancellation();
  std::exception_ptr failure;
  try {
    fence(e, cancellation);
    if (action == "START") {
      co_await start(std::move(startRequest), e, std::move(directPreferences),
                     std::move(startIsCurrent));
    } else if (action == "PAUSE" || action == "RESUME") {
      co_await control(*captureControlActionFromWire(action), e, std::nullopt);
    } else if (action == "END") {
      co_await control(CaptureControlAction::end, e, std::move(summaryChoice));
    } else if (action == "REFRESH") {
      co_await refresh(true, true);
    }
  } catch (...) {
    failure = std::current_exception();
  }
  if (failure) {
    const bool recordingAction =
        action == "START" || action == "PAUSE" || action == "RESUME" || action == "END";
    fail(failure, e, std::nullopt, recordingAction ? run : std::nullopt, false, true);
  }
}

// Gives up a start that may already have created a session on the service. The local state is
// settled at once, while the END for that session is sent by a separate task that nobody waits
// for.
void NativeAudioFlowCoordinator::cancelStart() {
  // The shared pointer keeps the session's values readable after the member is reset, for building
  // the request below.
  const std::shared_ptr<const json> old = sessionInfo_;
  sessionInfo_.reset();
  lease_.reset();
  if (old && old->is_object()) {
    const auto id = old->find("id");
    if (id != old->end() && id->is_string() &&
        crypto::UUID::parse(id->get_ref<const std::string&>())) {
      // States the version and capture state last seen here, with 0 and an empty string standing
      // in when the reply lacked them.
      const json body = {{"expected_session_version", old->value("version", json(0))},
                         {"expected_capture_state", old->value("capture_state", json(""))},
                         {"action", "END"},
                         {"reason", "USER"},
                         {"summary_choice", json::parse(skipChoice)}};
      scope_.spawn(releaseAbandonedSession(id->get<std::string>(), body));
    }
  }
  // The start still in flight holds the old number: if it began at 7, epoch_ is now 8 and its
  // epoch no longer matches.
  epoch_ += 1;
  busy_ = false;
  state_ = CaptureFlowState::ended;
  status_ = "収録開始を取り消しました。";
  capture_.invalidate();
  publish();
}

// Takes no epoch, because cancelStart has already moved on to the next one. A failure is reported
// and logged but leaves the panel's state alone, as the user has already been told the start was
// cancelled.
Task<void> NativeAudioFlowCoordinator::releaseAbandonedSession(std::string sessionID, json body) {
  if (!valid_ || !admission_->canAct()) co_return;
  const std::optional<std::string> path = CapturePath::control(sessionID);
  if (!path) co_return;
  std::exception_ptr failure;
  try {
    co_await api_->call(*path, "POST", std::move(body), crypto::UUID::random().lowercaseString(),
                        {}, {});
  } catch (...) {
    failure = std::current_exception();
  }
  if (failure) {
    reportTransport(failure);
    log::caught(log::Domain::recording, "releasing an abandoned capture session", failure);
  }
}

// Builds the same payload the panel would send and goes through handle, so a start from
// preferences meets the same gates. A policy other than RETAIN is sent as DISCARD.
void NativeAudioFlowCoordinator::startUsingPreferences(std::function<bool()> isCurrent) {
  const CapturePreferences preferences =
      admission_->capturePreferences().value_or(CapturePreferences::unconfigured());
  json sources = json::array();
  for (AudioSource source : preferences.sources) sources.push_back(std::string(rawValue(source)));
  const json payload = {{"sources", sources},
                        {"policy", preferences.policy == "RETAIN" ? "RETAIN" : "DISCARD"}};
  handle(epoch_, "START", payload, preferences, std::move(isCurrent), false);
}

// On false nothing was started and the completion is not called, so the caller must deal with that
// case itself. On true the result arrives through the completion.
bool NativeAudioFlowCoordinator::applyLiveMicrophone(
    const CapturePreferences& preferences, std::function<void(bool, std::string)> completion) {
  if (!valid_ || !admission_->canAct() ||
      !stateIn(state_, {CaptureFlowState::recording, CaptureFlowState::networkWait}) ||
      sources_.count(AudioSource::microphone) == 0 || pendingCaptureControl_ || !captureRun_ ||
      !capture_.epoch()) {
    return false;
  }
  scope_.spawn(
      switchMicrophone(preferences, *captureRun_, *capture_.epoch(), std::move(completion)));
  return true;
}

// Changes the input device without a control request, so the recording goes on meanwhile. Run and
// capture epoch are those seen when the change was accepted, and a result for another recording is
// discarded.
Task<void> NativeAudioFlowCoordinator::switchMicrophone(
    CapturePreferences preferences, crypto::UUID run, crypto::UUID captureEpoch,
    std::function<void(bool, std::string)> completion) {
  const auto stillCurrent = [&] {
    return captureRun_ == run && capture_.epoch() == captureEpoch && valid_ && admission_->canAct();
  };
  // Checked again because the recording may have stopped between the spawn and this first step.
  if (!stillCurrent() || pendingCaptureControl_) {
    completion(false, "現在の録音には反映されませんでした。");
    co_return;
  }
  const char* const notSwitched =
      "マイクを切り替えられませんでした。接続を確認して、選び直してください。";
  NativeMicrophoneRoute route;
  std::optional<MicrophoneAutoReason> reason;
  try {
    // AUTO needs the device host to pick a route and gives a reason for it. DEVICE resolves the
    // saved id, and another mode resolves with no id.
    if (preferences.microphoneMode == "AUTO") {
      if (!devices_) throw AudioCaptureFailure(Kind::deviceUnavailable);
      const NativeMicrophoneAutoResolution resolution = devices_->resolveAutomaticMicrophone();
      route = resolution.route;
      reason = resolution.reason;
    } else {
      route = capture_.resolveMicrophone(
          preferences.microphoneMode == "DEVICE" ? preferences.microphoneUID : std::nullopt);
    }
  } catch (...) {
    // An unresolvable microphone is reported to the caller as not switched.
    completion(false, notSwitched);
    co_return;
  }
  std::optional<LiveMicrophoneChange> change;
  try {
    change = co_await capture_.switchMicrophone(route);
  } catch (...) {
    // No change is reported to the caller as not switched, below.
  }
  if (!change) {
    completion(false, notSwitched);
    co_return;
  }
  // The switch itself may have taken long enough for the recording to end or restart; the
  // session's microphone fields then belong to something else and stay untouched.
  if (!stillCurrent()) {
    completion(false, "現在の録音には反映されませんでした。");
    co_return;
  }
  switch (*change) {
    case LiveMicrophoneChange::switched:
      liveMicUnavailable_ = false;
      sessionMicrophoneUID_ = route.uid;
      sessionMicrophoneReason_ = reason;
      completion(true, "マイクを切り替えました。録音は継続中です。");
      break;
    // The stored id and reason are left as they are, since they still describe the microphone in
    // use.
    case LiveMicrophoneChange::revertedToPrevious:
      liveMicUnavailable_ = false;
      completion(false, "マイクを切り替えられませんでした。元のマイクで録音を続けています。");
      break;
    // Neither the new nor the old microphone delivers sound, so the transcript is marked as having
    // a gap from here.
    case LiveMicrophoneChange::unavailable:
      liveMicUnavailable_ = true;
      transcriptHasGap_ = true;
      completion(false, "マイク音声を収録できません。接続を確認し、マイクを選び直してください。");
      break;
  }
  publish();
}

void NativeAudioFlowCoordinator::startRefresh(bool reserved, bool includingTranscript) {
  scope_.spawn(refresh(reserved, includingTranscript));
}

}  // namespace norvale
