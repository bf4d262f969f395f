/*
 * Takes a recording from a request to running capture: it checks microphone, readiness and
 * retention policy, resets what the previous recording left, opens a session at the service, then
 * opens the spool, acquires the capture and starts the background work. start() is one long
 * coroutine over the coordinator's members, and those may change while it waits, so it checks the
 * epoch and a snapshot of the preferences again between steps. failureStage_ is set ahead of each
 * group of steps, so that a thrown failure can be placed. Missing readiness is no failure: the
 * flow goes back to idle with a message.
 */
#include <nlohmann/json.hpp>

#include "base/async/Cancellation.h"
#include "base/json/BridgeValues.h"
#include "base/log/Log.h"
#include "features/recording/capture/native/AudioFlowCapture.h"
#include "features/recording/coordinator/AudioDeviceHost.h"
#include "features/recording/coordinator/LeaseHeartbeat.h"
#include "features/recording/coordinator/NativeAudioFlowCoordinator.h"
#include "features/recording/coordinator/NativeAudioFlowCoordinatorRetentionState.h"
#include "features/recording/coordinator/NativeAudioFlowCoordinatorStreamState.h"
#include "features/recording/coordinator/RecordingNoteHost.h"
#include "features/recording/coordinator/RecordingSpool.h"
#include "features/recording/coordinator/RetainedChunkUploader.h"
#include "features/recording/coordinator/StreamReconnect.h"
#include "features/recording/coordinator/SummaryApply.h"
#include "features/recording/coordinator/TranscriptPages.h"
#include "features/recording/devices/NativeMicrophoneDevices.h"
#include "features/recording/rules/CapturePath.h"
#include "features/recording/rules/OperationFailure.h"
#include "features/recording/rules/RecordingDiagnostics.h"
#include "features/recording/transcripts/TranscriptCorrectionCoordinator.h"
#include "features/session/connection/ConnectionFailure.h"
#include "features/session/http/HTTPFailure.h"
#include "platform/audio/AudioCaptureFailure.h"
#include "platform/preferences/UserDefaults.h"

namespace norvale {

namespace {

using json = nlohmann::json;
using Kind = AudioCaptureFailure::Kind;

// The policy a wire text the panel or the preferences admitted names.
AudioRetentionPolicy retentionPolicy(std::string_view text) {
  // An unknown text ends the start; falling back to discard would silently drop audio that was
  // meant to be kept.
  const std::optional<AudioRetentionPolicy> policy = audioRetentionPolicyFromRawValue(text);
  if (!policy) throw AudioCaptureFailure(Kind::invalidState);
  return *policy;
}

[[noreturn]] void invalidState() {
  throw AudioCaptureFailure(Kind::invalidState);
}

std::string requiredPath(const std::optional<std::string>& path) {
  if (!path) invalidState();
  return *path;
}

// Runs the title autosave's resume action once, on every way out.
class ResumeAction {
 public:
  void hold(std::function<void()> action) { action_ = std::move(action); }
  void run() {
    if (!action_) return;
    // The member is emptied before the call, so the destructor's run() after an explicit one finds
    // nothing to do. The explicit null is needed because a moved-from std::function may still hold
    // something.
    std::function<void()> action = std::move(action_);
    action_ = nullptr;
    action();
  }
  ~ResumeAction() { run(); }

 private:
  std::function<void()> action_;
};

}  // namespace

// Gives the identifier stored for the current device scope, making one when there is none or when
// the stored value is not a UUID string. Without a scope or preferences each call returns a new
// random identifier and stores nothing.
std::string NativeAudioFlowCoordinator::deviceIdentifier() {
  const std::string scope = api_->deviceScopeKey();
  if (scope.empty() || userDefaults_ == nullptr) return crypto::UUID::random().lowercaseString();
  const std::string key = deviceIDKey(scope);
  std::optional<crypto::UUID> id;
  if (const std::optional<json> stored = userDefaults_->value(key); stored && stored->is_string()) {
    id = crypto::UUID::parse(stored->get_ref<const std::string&>());
  }
  if (!id) id = crypto::UUID::random();
  const std::string text = id->lowercaseString();
  // Written back even when it was found, which brings it to lowercase. A failed write is only
  // logged: this recording still uses the identifier, but the next call may make another.
  if (!userDefaults_->setValue(key, text)) {
    log::warning(log::Domain::recording, "the device identifier could not be stored");
  }
  return text;
}

Task<void> NativeAudioFlowCoordinator::start(std::optional<CaptureStartRequest> startRequest,
                                             std::int64_t e,
                                             std::optional<CapturePreferences> directPreferences,
                                             std::function<bool()> startIsCurrent) {
  const CancellationToken cancellation = co_await currentCancellation();
  // The caller has to move the state to requestingPermission first, and no earlier session may
  // still be held.
  if (state_ != CaptureFlowState::requestingPermission || sessionInfo_) invalidState();

  // A payload that was not admitted fails here, as the start's own failure.
  if (!startRequest) invalidState();
  // Sources are compared as sets, so order and repeats do not matter: microphone listed twice
  // equals microphone listed once.
  const std::set<AudioSource> requestedSet(startRequest->sources.begin(),
                                           startRequest->sources.end());
  const bool microphone = requestedSet.count(AudioSource::microphone) > 0;

  // The preferences snapshot and its fence.
  std::optional<CapturePreferences> snapshot = directPreferences;
  // The snapshot may still be empty after this; the fence then checks only that the start was not
  // withdrawn.
  if (!snapshot) snapshot = admission_->capturePreferences();
  const auto preferencesFence = [&] {
    if (!startIsCurrent()) throw StartWithdrawn();
    if (!snapshot) return;
    // Preferences that can no longer be read are compared as unconfigured, not passed over.
    const CapturePreferences now =
        admission_->capturePreferences().value_or(CapturePreferences::unconfigured());
    bool matches = now.sources == snapshot->sources && now.policy == snapshot->policy;
    // Microphone settings count only when the microphone is recorded; changing them does not stop
    // a start without it.
    if (microphone) {
      matches = matches && now.microphoneMode == snapshot->microphoneMode &&
                now.microphoneUID == snapshot->microphoneUID &&
                now.microphonePreferenceValid == snapshot->microphonePreferenceValid;
    }
    // The snapshot must also name exactly the requested sources, so a request made from other
    // preferences already fails at the first fence.
    const std::set<AudioSource> snapshotSources(snapshot->sources.begin(), snapshot->sources.end());
    if (!matches || snapshotSources != requestedSet) throw PreferencesChanged();
  };
  const auto fences = [&] {
    fence(e, cancellation);
    preferencesFence();
  };
  preferencesFence();

  // The previous recording's microphone and reason must not survive: a leftover reason would
  // choose the wrong status text at the end of the start.
  sessionMicrophoneUID_.reset();
  sessionMicrophoneReason_.reset();
  liveMicUnavailable_ = false;
  if (microphone) {
    failureStage_ = FailureStage::device;
    if (snapshot && !snapshot->microphonePreferenceValid) {
      throw AudioCaptureFailure(Kind::deviceUnavailable);
    }
    // AUTO waits until the permissions are answered. Only DEVICE passes a stored identifier on;
    // any other mode, or no snapshot, lets resolveMicrophone choose.
    if (!snapshot || snapshot->microphoneMode != "AUTO") {
      const std::optional<std::string> uid =
          snapshot && snapshot->microphoneMode == "DEVICE" ? snapshot->microphoneUID : std::nullopt;
      sessionMicrophoneUID_ = capture_.resolveMicrophone(uid).uid;
    }
    preferencesFence();
  }
  co_await refreshReadiness(e);

  // Readiness, meeting and policy.
  preferencesFence();
  if (!readiness_ || !readiness_->canRecord()) {
    busy_ = false;
    state_ = CaptureFlowState::idle;
    status_ = readiness_ ? readiness_->message() : "録音を開始できません。";
    publish();
    co_return;
  }
  failureStage_ = FailureStage::policy;
  const std::string meetingPath = requiredPath(CapturePath::meeting(meetingID_));
  json meeting = co_await request(meetingPath, "GET", std::nullopt, std::nullopt, std::nullopt, e);
  preferencesFence();
  adoptScopedAudioAccess(AudioPanelAccess(meeting));
  // Whether the transcript may be corrected follows the rights just read.
  transcriptAuthoring().updateCapability(access_.transcript && access_.editTranscript);
  updateRetentionLock(meeting);
  AudioRetentionPolicy policy = AudioRetentionPolicy::discard;
  // A lock wins over the preferences, and discard is the last resort: locked to retain with a
  // preference for discard gives retain.
  const auto expectedPolicy = [&]() -> AudioRetentionPolicy {
    if (lockedRetention_) return *lockedRetention_;
    if (snapshot && snapshot->policy) return retentionPolicy(*snapshot->policy);
    return AudioRetentionPolicy::discard;
  };
  // A direct start takes the expected policy. A panel start brings its own, which must agree with
  // the expected one: if nothing is locked, a request for retain fails once the preferences say
  // discard.
  if (directPreferences) {
    policy = expectedPolicy();
  } else {
    policy = retentionPolicy(startRequest->policy);
    if (snapshot && expectedPolicy() != policy) throw PreferencesChanged();
  }
  if (rejectLockedPolicy(policy)) co_return;
  // Readiness is looked at again because the start was suspended for the meeting request.
  // Retaining also needs canRetain(), which a discarding start does without.
  if (!readiness_ || !readiness_->canRecord() ||
      (policy == AudioRetentionPolicy::retain && !readiness_->canRetain())) {
    busy_ = false;
    state_ = CaptureFlowState::idle;
    status_ = readiness_ && !readiness_->message().empty()
                  ? readiness_->message()
                  : "音声の保存先設定が完了していないため、保存する録音を開始できません。";
    publish();
    co_return;
  }
  // The transcript is brought up to date before the new recording's rows
  // arrive; only a lost right to it stops the start.
  if (access_.transcript && (pages_->laterAvailable() || !pages_->window().page())) {
    std::exception_ptr refreshFailure;
    try {
      auto refreshing = refreshTranscript(e, true, std::nullopt);
      co_await std::move(refreshing);
    } catch (...) {
      refreshFailure = std::current_exception();
    }
    if (refreshFailure && RecordingDiagnostics::authorizationDenial(refreshFailure))
      std::rethrow_exception(refreshFailure);
    preferencesFence();
  }
  {
    auto caching = summaryApply_->learnOwnSummaryRevision(e);
    co_await std::move(caching);
  }

  // Reset of the per-recording state.
  fences();
  // The epoch was checked just above because everything from here overwrites members that a newer
  // start could already be using.
  cancelEndDispatch(true);
  summaryState_ = SummaryProgress::idle;
  // A gap this panel saw in an earlier recording is not one of this
  // recording's: from here the gap flag says only what the transcript the
  // service sent says, until this recording loses input of its own.
  observedInputGap_ = false;
  transcriptHasGap_ = pages_->window().page() && pages_->window().page()->hasGap();
  sources_ = requestedSet;
  // The previous recording's spool is locked and dropped; its audio stays
  // on disk for recovery.
  spool_->drop();
  policy_ = policy;
  busy_ = true;
  state_ = CaptureFlowState::requestingPermission;
  status_ = "選択した音源のアクセス権を確認しています。";
  heartbeat_->clearRenewal();
  // Published before the wait, so the panel shows what is being asked for as long as the
  // permission answer takes.
  publish();
  failureStage_ = FailureStage::permission;
  if (devices_) co_await devices_->permissions(requestedSet);
  // The start's steps go to the log so that a start that stalls shows
  // which step it waits on.
  log::info(log::Domain::recording, "start: permissions answered");

  fences();
  status_ = "収録を準備しています。";
  publish();
  fences();
  // The automatic choice is made only now, with permissions answered, and its identifier is
  // validated before anything relies on it.
  if (microphone && snapshot && snapshot->microphoneMode == "AUTO") {
    failureStage_ = FailureStage::device;
    if (!devices_) throw AudioCaptureFailure(Kind::deviceUnavailable);
    const NativeMicrophoneAutoResolution resolution = devices_->resolveAutomaticMicrophone();
    fences();
    if (!NativeMicrophoneDevices::validUID(resolution.route.uid)) {
      throw AudioCaptureFailure(Kind::deviceUnavailable);
    }
    sessionMicrophoneUID_ = resolution.route.uid;
    sessionMicrophoneReason_ = resolution.reason;
  }
  std::optional<NativeMicrophoneRoute> route;
  if (microphone) {
    // Each microphone mode has to have fixed an identifier by now, either before the readiness
    // check or in the AUTO branch above.
    if (!sessionMicrophoneUID_) invalidState();
    failureStage_ = FailureStage::device;
    // The device may have gone while the start waited. It is resolved again by its identifier, and
    // a substitute with another identifier is refused.
    route = capture_.resolveMicrophone(sessionMicrophoneUID_);
    if (route->uid != *sessionMicrophoneUID_) throw AudioCaptureFailure(Kind::deviceUnavailable);
    preferencesFence();
  }

  failureStage_ = FailureStage::policy;
  // Declared before the autosave is suspended, so that a throw or early return below resumes it
  // through the destructor.
  ResumeAction resume;
  if (noteHost_) {
    if (std::optional<std::function<void()>> action = co_await noteHost_->suspendTitleAutosave()) {
      resume.hold(std::move(*action));
    }
  }
  fences();
  log::info(log::Domain::recording, "start: reading the meeting");
  meeting = co_await request(meetingPath, "GET", std::nullopt, std::nullopt, std::nullopt, e);

  // Policy and audio policy.
  preferencesFence();
  // The meeting was read afresh, so a lock or policy may differ from the first read; the same
  // agreement and rejection checks are repeated before anything is changed at the service.
  updateRetentionLock(meeting);
  recordingMeetingGeneration_ = integer(member(meeting, "meeting_generation"), 1, kMaxSafeInteger);
  if (snapshot && expectedPolicy() != policy) throw PreferencesChanged();
  if (rejectLockedPolicy(policy)) co_return;
  // The PATCH is sent only when the policy differs, and its reply replaces the meeting. If version
  // 7 was read and the reply carries 8, the session request below expects 8.
  if (!RecordingDiagnostics::stringEquals(meeting, "audio_policy", rawValue(policy))) {
    const json body = {{"expected_version", RecordingDiagnostics::integer(meeting, "version")},
                       {"policy", rawValue(policy)}};
    log::info(log::Domain::recording, "start: setting the audio policy");
    meeting = co_await request(requiredPath(CapturePath::audioPolicy(meetingID_)), "PATCH", body,
                               crypto::UUID::random().lowercaseString(), std::nullopt, e);
  }

  // The capture session.
  preferencesFence();
  state_ = CaptureFlowState::starting;
  publish();
  const std::string deviceID = deviceIdentifier();
  failureStage_ = FailureStage::session;
  originNS_ = nowNS_();
  // Both times are taken before the request leaves. Taken after the reply, they would hide the
  // round trip from the lease and from the spool's authorization.
  const std::uint64_t leaseSent = leaseNowNS_();
  const double spoolSent = spoolNow_();
  preferencesFence();
  // The origin travels as a decimal string because nanosecond counts can exceed 2^53, beyond which
  // a JSON reader using doubles loses digits.
  const json body = {
      {"expected_meeting_version", RecordingDiagnostics::integer(meeting, "version")},
      {"device_id", deviceID},
      {"client_mono_origin_ns", std::to_string(originNS_)},
      {"sources", startRequest->sourcesWire()}};
  json reply;
  std::exception_ptr failure;
  log::info(log::Domain::recording, "start: opening the capture session");
  try {
    // This goes to api_ directly, without the epoch, so a reply arriving after the epoch moved
    // still reaches the check below that ends the new session.
    reply = co_await api_->call(requiredPath(CapturePath::captureSessions(meetingID_)), "POST",
                                body, crypto::UUID::random().lowercaseString(), {}, {});
  } catch (...) {
    failure = std::current_exception();
  }
  // The autosave resumes as soon as the call is over, before a failure is rethrown and before the
  // release request of a cancelled start.
  resume.run();
  if (failure) {
    reportTransport(failure);
    std::rethrow_exception(failure);
  }
  if (!current(e)) {
    // Only the epoch moved (an END cancelled this start): end the session
    // the service just made. A closed coordinator leaves it to its lease.
    const bool onlyEpochMoved = valid_ && admission_->canAct();
    // The identifier goes into a request path, so it must be a string that parses as a UUID.
    const json* id = reply.is_object() && reply.contains("id") ? &reply["id"] : nullptr;
    if (onlyEpochMoved && id && id->is_string() &&
        crypto::UUID::parse(id->get_ref<const std::string&>())) {
      const json* version = member(reply, "version");
      const json* captureState = member(reply, "capture_state");
      // A version or state absent from the reply is sent as 0 or an empty text, so the END still
      // goes out.
      const json release = {{"expected_session_version", version ? *version : json(0)},
                            {"expected_capture_state", captureState ? *captureState : json("")},
                            {"action", "END"},
                            {"reason", "USER"},
                            {"summary_choice", {{"mode", "SKIP"}}}};
      std::exception_ptr releaseFailure;
      try {
        if (const std::optional<std::string> path = CapturePath::control(id->get<std::string>())) {
          co_await api_->call(*path, "POST", release, crypto::UUID::random().lowercaseString(), {},
                              {});
        }
      } catch (...) {
        releaseFailure = std::current_exception();
      }
      // A failed release is only reported; the start ends with staleEpoch either way.
      if (releaseFailure) reportTransport(releaseFailure);
    }
    throw AudioCaptureFailure(Kind::staleEpoch);
  }
  setSessionInfo(reply);
  resetStream();
  // From here expectedPolicy() returns this recording's policy whatever the preferences say.
  lockedRetention_ = policy;
  preferencesFence();
  lease_ =
      CaptureLease(RecordingDiagnostics::integer(reply, "lease_version"),
                   RecordingDiagnostics::integer(reply, "heartbeat_seq"), leaseSent, leaseNowNS_());
  if (policy == AudioRetentionPolicy::retain) {
    failureStage_ = FailureStage::storage;
    // The session identifier must parse and the reply must name this device before any audio is
    // kept under them. The spool opens ahead of acquire(), so it is in place before capture
    // begins.
    const std::optional<crypto::UUID> sid = crypto::UUID::parse(sessionID());
    if (!sid) invalidState();
    if (!RecordingDiagnostics::stringEquals(reply, "device_id", deviceID)) invalidState();
    spool_->open(reply, spoolSent);
  }

  co_await acquire(e);
  preferencesFence();
  failureStage_ = FailureStage::recording;
  startedAt_ = nowDate_();
  stoppedAt_.reset();
  busy_ = false;
  state_ = CaptureFlowState::recording;
  // A reason exists only when the microphone was chosen automatically; the status then explains
  // that choice.
  status_ = sessionMicrophoneReason_ ? std::string(recordingStatus(*sessionMicrophoneReason_))
                                     : std::string("収録中です。");
  heartbeat_->begin(e, captureRun_);
  // Deferral and the uploading flag are cleared before the uploader begins, since a flag left over
  // from the last recording would make a stop wait for an upload that is not running.
  retention_->clearDeferral();
  retention_->uploading = false;
  uploader_->begin(e, 0, captureRun_);
  // Nothing else publishes a started recording until the live stream
  // reports in: the panel would show it starting for good.
  publish();
  // Backlog watching is tied to the capture's own epoch, so it and the reconnect start only when
  // acquire() left one.
  if (streaming() && capture_.epoch()) {
    monitorLiveBacklog(e, *capture_.epoch());
    reconnect_->begin(e, false);
  }
}

}  // namespace norvale
