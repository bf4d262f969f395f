/*
 * Connects the coordinator's transcript commands to the page store behind `pages_` and to the
 * correction editor, which reaches back into the coordinator through CorrectionHost. Commands
 * enter through handleTranscriptCommand, which either passes them on at once or spawns a task on
 * `scope_`. Asynchronous work takes the epoch at its start and hands it on or checks it, so that
 * work begun under an older epoch can be told apart after a wait. Outcomes reach the panel through
 * `status_` and `busy_` followed by publish(), while an authorization denial during a page or
 * access read leads to invalidate() instead of a status line.
 */
#include <nlohmann/json.hpp>
#include <set>

#include "base/async/Cancellation.h"
#include "base/json/CanonicalJSON.h"
#include "features/recording/coordinator/NativeAudioFlowCoordinator.h"
#include "features/recording/coordinator/NativeAudioFlowCoordinatorHosts.h"
#include "features/recording/coordinator/TranscriptPages.h"
#include "features/recording/panel/rules/AudioPanelAccess.h"
#include "features/recording/rules/CapturePath.h"
#include "features/recording/rules/RecordingDiagnostics.h"
#include "features/recording/transcripts/TranscriptCorrectionCoordinator.h"
#include "platform/audio/AudioCaptureFailure.h"

namespace norvale {

namespace {

using json = nlohmann::json;

constexpr const char* kFirstPageSentence =
    "文字起こしのページを読み込めませんでした。表示中のページは保持しています。先頭へ戻るか、同じペ"
    "ージ操作をやり直してください。";
constexpr const char* kPageSuffix = "（TRANSCRIPT_PAGE_UNAVAILABLE）";
constexpr const char* kAuthorityUnverified =
    "訂正権限の再確認に失敗しました。訂正は停止しています。状態を更新して確認してください。";
// Shown when an open correction draft blocks a command: the user has to save or cancel the
// correction first.
constexpr const char* kDraftOpenStatus =
    "文字起こしの訂正を保存またはキャンセルしてから操作してください。結果確認中は同じ操作の確認を続"
    "けてください。";

}  // namespace

// With `latest` false and no loading direction, this is the read that TRANSCRIPT_FIRST runs.
Task<void> NativeAudioFlowCoordinator::refreshTranscript(
    std::int64_t e, bool latest, std::optional<std::string> loadingDirection) {
  return pages_->refresh(e, latest, std::move(loadingDirection));
}

Task<void> NativeAudioFlowCoordinator::refreshTranscriptTailForPresentation() {
  return pages_->refreshTailForPresentation();
}

void NativeAudioFlowCoordinator::adoptTranscriptWindow(const TranscriptWindow& window) {
  pages_->adopt(window);
}

void NativeAudioFlowCoordinator::appendLiveTranscriptUtterance(
    const TranscriptUtterance& utterance) {
  pages_->appendLive(utterance);
}

Task<AuthoritativeTranscriptPage> NativeAudioFlowCoordinator::refreshTranscriptSelection(
    std::vector<std::string> ids, std::int64_t e) {
  return pages_->readSelection(std::move(ids), e);
}

const TranscriptWindow& NativeAudioFlowCoordinator::transcriptWindow() const {
  return pages_->window();
}
const std::vector<json>& NativeAudioFlowCoordinator::transcriptRows() const {
  return pages_->rows();
}
bool NativeAudioFlowCoordinator::transcriptWindowDirty() const {
  return pages_->dirty();
}
bool NativeAudioFlowCoordinator::transcriptLoading() const {
  return pages_->loading();
}
const std::optional<std::string>& NativeAudioFlowCoordinator::transcriptLoadError() const {
  return pages_->loadError();
}
const std::optional<std::string>& NativeAudioFlowCoordinator::transcriptLoadDirection() const {
  return pages_->loadDirection();
}
std::int64_t NativeAudioFlowCoordinator::transcriptReadGeneration() const {
  return pages_->readGeneration();
}
std::int64_t NativeAudioFlowCoordinator::transcriptPlaybackRevision() const {
  return pages_->playbackRevision();
}

// Covers only the states in which a capture is being set up or wound down. TRANSCRIPT_EDIT_BEGIN
// is ignored during them.
bool NativeAudioFlowCoordinator::recordingInTransition() const {
  return stateIn(state_, {CaptureFlowState::requestingPermission, CaptureFlowState::starting,
                          CaptureFlowState::stopping, CaptureFlowState::finalizing});
}

// True means the action is used up, even if it was refused or ignored; false leaves it to the
// caller. START, for example, returns false without a draft, but with a draft open it sets the
// status line and returns true.
bool NativeAudioFlowCoordinator::handleTranscriptCommand(const std::string& action,
                                                         const json& payload) {
  // This check comes first because the refused actions are not otherwise handled here and would
  // fall through to the final false. Actions outside the set, such as TRANSCRIPT_NEXT or the edit
  // actions, go on even with a draft open.
  if (transcriptDraftOpen()) {
    static const std::set<std::string, std::less<>> refused = {"START",
                                                               "REFRESH",
                                                               "CLOSE",
                                                               "SET_PRESENTATION",
                                                               "GENERATE_SUMMARY",
                                                               "APPLY_SUMMARY",
                                                               "FINISH_AND_GENERATE",
                                                               "OPEN_RECORDING_SETTINGS"};
    if (refused.contains(action)) {
      status_ = kDraftOpenStatus;
      publish();
      return true;
    }
  }
  if (action.starts_with("TRANSCRIPT_EDIT_")) {
    // Only BEGIN is held back, and without a status line. The other edit actions still get through
    // while busy, so a draft that is already open can be worked on.
    if (action == "TRANSCRIPT_EDIT_BEGIN" && (busy_ || recordingInTransition())) return true;
    if (action == "TRANSCRIPT_EDIT_BEGIN") stopPlayback();
    transcriptAuthoring().handle(action, payload);
    return true;
  }
  if (action == "TRANSCRIPT_PREVIOUS" || action == "TRANSCRIPT_NEXT") {
    pages_->loadMore(action == "TRANSCRIPT_PREVIOUS");
    return true;
  }
  if (action == "TRANSCRIPT_LATEST") {
    pages_->retryLatest();
    return true;
  }
  if (action != "TRANSCRIPT_FIRST") return false;
  if (transcriptDraftOpen()) {
    status_ = kDraftOpenStatus;
    publish();
    return true;
  }
  // A repeated request during other work is swallowed. Otherwise `busy_` is set and published
  // before the task starts, and firstTranscriptPageTask clears it.
  if (busy_) return true;
  busy_ = true;
  publish();
  scope_.spawn(firstTranscriptPageTask(epoch_));
  return true;
}

Task<void> NativeAudioFlowCoordinator::firstTranscriptPageTask(std::int64_t e) {
  std::exception_ptr failure;
  try {
    auto refresh = refreshTranscript(e, false, std::nullopt);
    co_await std::move(refresh);
  } catch (...) {
    failure = std::current_exception();
  }
  // After an epoch change nothing is touched, not even `busy_`, which may by then belong to newer
  // work.
  if (!current(e)) co_return;
  if (failure && RecordingDiagnostics::authorizationDenial(failure)) {
    invalidate();
    co_return;
  }
  busy_ = false;
  // On success the previous status line stays as it was.
  if (failure) status_ = TranscriptPages::failureLine(failure, kFirstPageSentence, kPageSuffix);
  publish();
}

// Before the first edit there is no authoring object, so this answers false without creating one.
bool NativeAudioFlowCoordinator::transcriptDraftOpen() const {
  return transcriptAuthoring_ && transcriptAuthoring_->draft();
}

// Creates the host and the authoring object on first use and returns the same object afterwards.
// The host has to come first because the authoring object is given a reference to it.
TranscriptCorrectionCoordinator& NativeAudioFlowCoordinator::transcriptAuthoring() {
  if (transcriptAuthoring_) return *transcriptAuthoring_;
  // The correction lives inside this coordinator and dies with it, before
  // its host.
  correctionHost_ = std::make_unique<CorrectionHost>(*this);
  transcriptAuthoring_ =
      std::make_unique<TranscriptCorrectionCoordinator>(meetingID_, *correctionHost_, executor_);
  return *transcriptAuthoring_;
}

bool NativeAudioFlowCoordinator::CorrectionHost::correctionCurrent() {
  return c_.valid_ && c_.admission_->canAct();
}

std::int64_t NativeAudioFlowCoordinator::CorrectionHost::correctionEpoch() {
  return c_.epoch_;
}

Task<json> NativeAudioFlowCoordinator::CorrectionHost::sendRevision(json body, std::string key,
                                                                    std::function<void()> guard) {
  return c_.correctionCall(std::move(body), std::move(key), std::move(guard));
}

// The epoch is read at the time of the call, so the refresh belongs to whichever epoch is current
// then.
Task<void> NativeAudioFlowCoordinator::CorrectionHost::refreshAfterCorrection() {
  return c_.pages_->refreshAfterCorrection(c_.epoch_);
}

Task<AuthoritativeTranscriptPage> NativeAudioFlowCoordinator::CorrectionHost::readSelection(
    std::vector<std::string> ids) {
  return c_.pages_->readSelection(std::move(ids), c_.epoch_);
}

// Tries the slot on a copy of the snapshot and measures its canonical JSON, leaving the published
// state alone. A size exactly at the bound is admitted; a snapshot or serialization that throws
// counts as not admitted.
bool NativeAudioFlowCoordinator::CorrectionHost::admitsProjection(const json& slot) {
  try {
    json state = c_.snapshot();
    state["transcriptAuthoring"] = slot;
    return canonicalJSONData(state).size() <= TranscriptPages::panelStateBound;
  } catch (const std::exception&) {
    return false;
  }
}

void NativeAudioFlowCoordinator::CorrectionHost::showCorrectionStatus(const std::string& line) {
  c_.status_ = line;
  c_.publish();
}

void NativeAudioFlowCoordinator::CorrectionHost::correctionChanged() {
  c_.publish();
}

// A refused correction does not invalidate at once: the access is read again first, since perhaps
// only transcript editing was withdrawn.
void NativeAudioFlowCoordinator::CorrectionHost::correctionForbidden() {
  if (c_.valid_) c_.scope_.spawn(c_.refreshTranscriptAuthority());
}

// Runs the fence and the caller's guard three times: on entry, right before dispatch and after the
// reply. Neither returns a result, so each can stop the call only by throwing.
Task<json> NativeAudioFlowCoordinator::correctionCall(json body, std::string key,
                                                      std::function<void()> guard) {
  const CancellationToken cancellation = co_await currentCancellation();
  const std::int64_t e = epoch_;
  fence(e, cancellation);
  guard();
  const std::optional<std::string> meeting = CapturePath::meeting(meetingID_);
  if (!meeting) throw AudioCaptureFailure(AudioCaptureFailure::Kind::invalidState);
  // The guard is copied into the callback, not moved, because it is needed again after the reply.
  AudioFlowAPI::BeforeDispatch beforeDispatch = [this, e, cancellation, guard] {
    fence(e, cancellation);
    guard();
  };
  std::exception_ptr failure;
  json reply;
  try {
    auto sending = api_->call(*meeting + "/transcript-revisions", "POST", std::move(body),
                              std::move(key), {}, std::move(beforeDispatch));
    reply = co_await std::move(sending);
  } catch (...) {
    failure = std::current_exception();
  }
  // The failure is reported and then rethrown, so the correction editor still sees it.
  if (failure) {
    reportTransport(failure);
    std::rethrow_exception(failure);
  }
  // A reply that comes too late is withheld from the caller, although the service may already have
  // stored the revision.
  fence(e, cancellation);
  guard();
  co_return reply;
}

Task<void> NativeAudioFlowCoordinator::refreshTranscriptAuthority() {
  const std::int64_t e = epoch_;
  std::exception_ptr failure;
  try {
    const std::optional<std::string> path = CapturePath::meeting(meetingID_);
    if (!path) throw AudioCaptureFailure(AudioCaptureFailure::Kind::invalidState);
    auto read = request(*path, "GET", std::nullopt, std::nullopt, std::nullopt, e);
    const json reply = co_await std::move(read);
    const AudioPanelAccess access(reply);
    // Losing raw, edit or manage access that was held before invalidates the whole coordinator.
    // Losing only editTranscript does not: it continues below and just updates the editor's
    // capability.
    if ((access_.raw && !access.raw) || (access_.edit && !access.edit) ||
        (access_.manage && !access.manage)) {
      invalidate();
      co_return;
    }
    adoptScopedAudioAccess(access);
    // Correcting also requires reading: with transcript false and editTranscript true, the
    // capability passed on is false.
    transcriptAuthoring().updateCapability(access_.transcript ? access_.editTranscript : false);
    publish();
  } catch (...) {
    failure = std::current_exception();
  }
  // Success ends here, and so does a failure from an epoch that is no longer current.
  if (!failure || !current(e)) co_return;
  if (RecordingDiagnostics::authorizationDenial(failure)) {
    invalidate();
    co_return;
  }
  status_ = TranscriptPages::failureLine(failure, kAuthorityUnverified,
                                         "（TRANSCRIPT_ACCESS_UNVERIFIED）");
  publish();
}

}  // namespace norvale
