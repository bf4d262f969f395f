/*
 * Carries a note's rewrite from a chat intent through proposal, apply, undo or redo, and stopping.
 * A command typically checks the state, raises `serial_` and starts a coroutine with that number
 * as its token; after a wait the coroutine asks live() whether it is still the newest step.
 * `dispatched_` divates nothing by itself but marks the turning point: before it a rewrite can be
 * dropped and the page's input released, after it a failure may leave the outcome unknown. Bodies
 * and keys are kept so reconcile() can repeat a request unchanged. `identity_` records the page's
 * input hold until its release is confirmed.
 */
#include "features/notes/rewrite/coordinator/ServiceNoteRewriteCoordinator.h"

#include <chrono>

#include "base/async/CancellationError.h"
#include "base/check/ExceptionAs.h"
#include "base/crypto/Sha256.h"
#include "base/json/BridgeValues.h"
#include "base/json/CanonicalJSON.h"
#include "features/notes/editor/rules/SummaryInputFailure.h"
#include "features/notes/rewrite/NoteRewriteDomainFailure.h"
#include "features/notes/rewrite/NoteRewriteTexts.h"
#include "features/notes/rewrite/NoteRewriteWire.h"
#include "features/notes/rewrite/coordinator/RewriteApplyRequest.h"
#include "features/session/connection/ConnectionFailure.h"
#include "features/session/http/HTTPFailure.h"
#include "features/session/http/ServicePath.h"

namespace norvale {

namespace {

using nlohmann::json;

// Status 0 stands for a reply or precondition that failed its check here, not for an answer by the
// service. Being noreturn, it lets callers dereference what they have just tested without an else.
[[noreturn]] void refuseReply() {
  throw HTTPFailure(0);
}

// Empty when the member is not an integer from `minimum` up to kMaxSafeInteger. Callers compare
// the optionals directly, so an unusable number never equals a usable one.
std::optional<std::int64_t> countAt(const json& object, std::string_view key,
                                    std::int64_t minimum) {
  return integer(member(object, key), minimum, kMaxSafeInteger);
}

bool phaseIn(NoteRewritePhase phase, std::initializer_list<NoteRewritePhase> phases) {
  for (NoteRewritePhase one : phases)
    if (phase == one) return true;
  return false;
}

// A candidate path segment: only an id that is a canonical lower-case UUID
// reaches a path.
std::string candidatePath(const json& candidate, std::string_view suffix = {}) {
  // The order of the two tests matters: get_ref throws a JSON type error on anything but a string,
  // so it runs only after uuid() has accepted the member. With the suffix "/apply" the result is
  // the candidate's own path followed by "/apply".
  const json* id = member(candidate, "id");
  if (!NoteRewriteWire::uuid(id) || !ServicePath::canonicalID(id->get_ref<const std::string&>()))
    refuseReply();
  return "/v1/chat/rewrite-candidates/" + id->get<std::string>() + std::string(suffix);
}

// The job itself may report that its outcome is unknown. Callers treat this like a lost
// connection, so the rewrite goes to the unknown phase, where it can be checked again, and not to
// failed.
bool outcomeUnknownFailure(const std::exception_ptr& error) {
  const NoteRewriteDomainFailure* domain = exceptionAs<NoteRewriteDomainFailure>(error);
  return domain != nullptr && domain->code() == "REWRITE_OUTCOME_UNKNOWN";
}

// Two missing members count as equal, one missing member as different. An explicit null is a
// present value here, so it does not match a missing one unless member() reports it as missing.
bool sameMemberOf(const json& a, const json& b, std::string_view key) {
  const json* left = member(a, key);
  const json* right = member(b, key);
  if (left == nullptr || right == nullptr) return left == right;
  return *left == *right;
}

constexpr const char* kCanceledMessage = "書き換え候補を破棄しました。本文は変更していません。";

}  // namespace

// The initialisers of `interaction_`, `scope_` and `operation_` read `dependencies_`, so it must
// be declared before them in the class. Until bindInteraction() is called, `interaction_` is
// simply the test for the current note. The editor is held weakly and may vanish during any wait.
ServiceNoteRewriteCoordinator::ServiceNoteRewriteCoordinator(std::string meeting, std::string kind,
                                                             std::weak_ptr<RewriteEditor> editor,
                                                             Dependencies dependencies)
    : meeting_(std::move(meeting)),
      kind_(std::move(kind)),
      editor_(std::move(editor)),
      dependencies_(std::move(dependencies)),
      interaction_(dependencies_.current),
      scope_(*dependencies_.executor),
      operation_(dependencies_.newKey()) {}

ServiceNoteRewriteCoordinator::~ServiceNoteRewriteCoordinator() = default;

// --- state questions ---

bool ServiceNoteRewriteCoordinator::current() const {
  return dependencies_.current && dependencies_.current();
}

bool ServiceNoteRewriteCoordinator::editorAlive() const {
  return !editor_.expired();
}

// The condition for commands from the chat. presented() is the condition for the inline review: it
// asks `presentation_` if there is one, so a review in the note can act while the chat's own
// interaction is off.
bool ServiceNoteRewriteCoordinator::interactive() const {
  return current() && editorAlive() && interaction_ && interaction_();
}

bool ServiceNoteRewriteCoordinator::presented() const {
  if (!current() || !editorAlive()) return false;
  if (presentation_) return presentation_();
  return interaction_ && interaction_();
}

// The test a coroutine makes after a wait. Each new step raises `serial_`, so one started with
// token 4 finds itself stale as soon as step 5 begins, even if its cancellation has not reached it
// yet.
bool ServiceNoteRewriteCoordinator::live(std::uint64_t token) const {
  return current() && editorAlive() && serial_ == token;
}

std::optional<json> ServiceNoteRewriteCoordinator::witness() const {
  if (!generation_) return std::nullopt;
  return generation_->witness();
}

// Seconds on the continuous clock, not a date; 0 means there is no candidate.
double ServiceNoteRewriteCoordinator::candidateDeadline() const {
  if (!generation_ || !candidate_) return 0;
  return std::chrono::duration<double>(generation_->candidateDeadline()).count();
}

// Having no candidate counts as expired, so callers need no separate case. The deadline itself is
// already too late: a proposal due at 602 s can be applied just before 602 s, not at it.
bool ServiceNoteRewriteCoordinator::proposalExpired() const {
  return !generation_ || !candidate_ ||
         dependencies_.clock->now(ClockKind::continuous) >= generation_->candidateDeadline();
}

std::optional<json> ServiceNoteRewriteCoordinator::noteContext() const {
  if (!current() || !editorAlive()) return std::nullopt;
  return json{{"meeting_id", meeting_}, {"kind", kind_}};
}

// A held `identity_` blocks in whatever phase, because the page's input is still held even when
// the note is saved. A plain proposal does not block: observe() replaces it with the newer intent.
bool ServiceNoteRewriteCoordinator::blocksNewSend() const {
  return pendingHistory_.has_value() || identity_.has_value() ||
         phaseIn(status_.phase, {NoteRewritePhase::preparing, NoteRewritePhase::generating,
                                 NoteRewritePhase::applying, NoteRewritePhase::unknown});
}

NoteRewriteProjection::Inputs ServiceNoteRewriteCoordinator::projectionInputs() const {
  NoteRewriteProjection::Inputs in;
  in.status = status_;
  in.presented = presented();
  if (intent_) {
    if (const std::string* id = stringAt(*intent_, "id")) in.intentID = *id;
  }
  in.operation = operation_;
  in.kind = kind_;
  if (candidate_) {
    if (const std::string* id = stringAt(*candidate_, "id")) in.candidateID = *id;
    in.candidateVersion = countAt(*candidate_, "version", 0);
  }
  if (std::optional<json> w = witness()) {
    if (const json* target = member(*w, "target"))
      if (const std::string* mode = stringAt(*target, "mode")) in.targetMode = *mode;
  }
  in.reviewOpen = isReviewOpen && isReviewOpen();
  in.taskRunning = flight_.has_value();
  in.dispatched = dispatched_;
  in.cancelOnly = cancelOnly_;
  in.pendingSupersession = pendingSupersession_.has_value();
  in.pendingHistory = pendingHistory_.has_value();
  in.identityHeld = identity_.has_value();
  in.releaseBlocked = releaseBlocked_;
  in.knownSaved = knownSaved_.has_value();
  in.undoStateMatches = undoTarget().has_value();
  // Asked only in the proposed phase, since proposalExpired() is also true when there is no
  // candidate at all.
  in.proposalExpired = status_.phase == NoteRewritePhase::proposed && proposalExpired();
  return in;
}

json ServiceNoteRewriteCoordinator::projection() const {
  return NoteRewriteProjection::make(projectionInputs());
}

bool ServiceNoteRewriteCoordinator::canStop() const {
  return NoteRewriteProjection::canStop(projectionInputs());
}

// Offers an undo only when the rewrite is fully settled: no stage or error left, no input hold, no
// task and no other history request. The editor has the last word, as only it knows whether the
// text has moved on.
std::optional<NoteRewriteUndoTarget> ServiceNoteRewriteCoordinator::undoTarget() const {
  if (status_.phase != NoteRewritePhase::applied || status_.stage || status_.errorCode ||
      identity_ || flight_ || pendingHistory_ || !candidate_ || !knownSaved_ || !undoLocalRevision_)
    return std::nullopt;
  const std::string* id = stringAt(*candidate_, "id");
  const std::optional<std::int64_t> version = countAt(*candidate_, "version", 1);
  const std::optional<std::int64_t> revision = countAt(*knownSaved_, "revision", 0);
  const std::optional<std::int64_t> expected = countAt(*candidate_, "expected_note_revision", 0);
  const std::optional<std::int64_t> order = countAt(*knownSaved_, "order_version", 0);
  // The saved note must be newer than the one the candidate was made for. A candidate expecting
  // revision 7 can be undone from a saved revision 8, but a saved 7 gives no target.
  if (id == nullptr || !version || !revision || !expected || !order || *revision <= *expected)
    return std::nullopt;
  NoteRewriteUndoTarget target{*id, *version, *revision, *order, *undoLocalRevision_};
  const std::shared_ptr<RewriteEditor> held = editor();
  if (!held || !held->canUndoRewrite(target)) return std::nullopt;
  return target;
}

// --- visible changes ---

void ServiceNoteRewriteCoordinator::changed() {
  if (current() && editorAlive() && onChange) onChange();
}

void ServiceNoteRewriteCoordinator::notifyChange() {
  changed();
}

void ServiceNoteRewriteCoordinator::set(NoteRewritePhase phase, std::string message,
                                        std::optional<std::string> stage) {
  // Read before the status changes, and used to close the preview in each phase but the proposed
  // one. Listeners are told last, so a projection they ask for already shows the new state.
  const bool proposed = phase == NoteRewritePhase::proposed;
  status_.set(phase, std::move(message), std::move(stage));
  if (!proposed && onClosePreview) onClosePreview();
  changed();
}

void ServiceNoteRewriteCoordinator::fail(std::exception_ptr error, std::string_view stage,
                                         bool unknown) {
  // fail() runs inside the flight, so `flight_` would still be set when listeners are told.
  // Dropping it here shows the unanswered stop as open to a recheck at once. The doubt stays
  // recorded until a stop is answered or a new intent is taken up.
  if (unknown && stage == "INTENT") {
    flight_.reset();
    cancelOutcomeUncertain_ = true;
  }
  status_.fail(error, stage, unknown);
  // The apply or history request went out and no saved note is known. From now on
  // handleDispatchedFailure() reports each further failure as unknown, until a saved note is
  // accepted.
  if (unknown && stage != "INTENT" && dispatched_ && !knownSaved_) applyOutcomeUncertain_ = true;
  if (onClosePreview) onClosePreview();
  changed();
  // With an undo or redo in hand, the editor is asked to draw attention to this coordinator, as
  // acceptHistory() does for requests that did not come from the chat.
  if (historyBody_ || pendingHistory_) {
    if (const std::shared_ptr<RewriteEditor> held = editor())
      held->requestRewriteHistoryAttention(shared_from_this());
  }
}

void ServiceNoteRewriteCoordinator::preDispatchReleaseIssue() {
  // Phase failed together with stage "RELEASE" is the pair that retryRelease() recognises for
  // input held by an unsent change. A caller with a more exact code or message must write it after
  // this call and then call changed() again.
  status_.phase = NoteRewritePhase::failed;
  status_.stage = "RELEASE";
  status_.errorCode = "NOTE_REWRITE_INPUT_RELEASE_UNCONFIRMED";
  status_.httpStatus.reset();
  status_.requestID.reset();
  status_.message =
      rejectedHistoryCancellation_
          ? "元に戻す操作は本文へ送信していません。" +
                NoteRewriteTexts::cancelRejectionCause(*rejectedHistoryCancellation_) +
                "元の停止依頼と原稿を保持しています。「操作の再開を確認」で未反映の元に戻す操作だけ"
                "を取り消し、編集を再開できます。"
          : "本文への書き換えはまだ送信していません。入力の再開を確認できないため、原稿を保持して"
            "います。原稿をコピーできます。候補を破棄すると、操作の再開をもう一度確認します。";
  changed();
}

void ServiceNoteRewriteCoordinator::localIssue(std::string code, std::string stage) {
  // The phase stays applied because the note is saved; only its display or the input is in doubt.
  // `identity_` is left alone, which keeps undoTarget() empty and lets retryRelease() try again.
  // The message is chosen before `stage` is moved away.
  status_.phase = NoteRewritePhase::applied;
  status_.message =
      stage == "PUBLISH"
          ? "書き換えは保存済みですが、この画面への反映を確認できません。本文と履歴を保持しています"
            "。"
            "操作の再開を確認するか、警告を確認して最新の本文を開けます。"
          : "書き換えは保存済みですが、入力を再開できるか確認できません。操作の再開を確認してくだ"
            "さい。";
  status_.stage = std::move(stage);
  status_.errorCode = std::move(code);
  changed();
  if (historyBody_ || pendingHistory_) {
    if (const std::shared_ptr<RewriteEditor> held = editor())
      held->requestRewriteHistoryAttention(shared_from_this());
  }
}

void ServiceNoteRewriteCoordinator::finishPublication() {
  // The revision for a later undo has to be read from `identity_` before that is reset. After an
  // undo nothing is left to undo, so the revision is cleared; after an apply or a redo it is the
  // local revision the change was prepared with.
  const std::string* direction = historyBody_ ? stringAt(*historyBody_, "direction") : nullptr;
  if (direction != nullptr && *direction == "UNDO")
    undoLocalRevision_.reset();
  else
    undoLocalRevision_ = identity_ ? countAt(*identity_, "local_revision", 0) : std::nullopt;
  identity_.reset();
  std::string message = "ノートに変更を反映しました。";
  if (direction != nullptr && *direction == "UNDO") message = "変更を元に戻しました。";
  if (direction != nullptr && *direction == "REDO") message = "ノートに変更を反映し直しました。";
  set(NoteRewritePhase::applied, std::move(message), std::nullopt);
}

void ServiceNoteRewriteCoordinator::previewCandidate() {
  if (!onPreview || !candidate_) return;
  // The preview's callbacks hold the coordinator weakly, so an open preview does not keep it alive
  // and a late tap after its end does nothing. Confirming here applies the whole candidate.
  std::weak_ptr<ServiceNoteRewriteCoordinator> weak = weak_from_this();
  onPreview(
      *candidate_,
      [weak] {
        if (auto self = weak.lock()) self->apply(std::nullopt, false);
      },
      [weak] {
        if (auto self = weak.lock()) self->discard(false);
      });
}

// --- tasks ---

RewriteGeneration::Hooks ServiceNoteRewriteCoordinator::hooks(std::uint64_t token) {
  // `live` is tied to the token of one step, so hooks must be made anew for each step. `set` makes
  // no such test itself and relies on the generation asking `live` before it reports.
  RewriteGeneration::Hooks h;
  h.call = dependencies_.call;
  h.clock = dependencies_.clock;
  h.live = [this, token] { return live(token); };
  h.set = [this](NoteRewritePhase phase, std::string message, std::optional<std::string> stage) {
    // The proposal is kept before the chat hears of it.
    if (phase == NoteRewritePhase::proposed && generation_) candidate_ = generation_->candidate();
    set(phase, std::move(message), std::move(stage));
  };
  h.newKey = dependencies_.newKey;
  return h;
}

Task<void> ServiceNoteRewriteCoordinator::closing(std::uint64_t token, Task<void> body) {
  // Clears `flight_` only while this step is still the newest. If it began another step on its
  // way, as a supersession does through observe(), `flight_` already belongs to that one. The
  // closing changed() matters because the projection shows whether a task is running.
  co_await std::move(body);
  if (serial_ != token) co_return;
  flight_.reset();
  changed();
}

void ServiceNoteRewriteCoordinator::start(
    Task<void> (ServiceNoteRewriteCoordinator::*body)(std::uint64_t)) {
  // The caller raises `serial_` beforehand, and this number becomes the token. Only the token is
  // passed to the body, so other arguments travel in members such as `selectedBlocks_` and
  // `retrySent_`.
  const std::uint64_t token = serial_;
  flight_ = scope_.spawn(closing(token, (this->*body)(token)));
}

void ServiceNoteRewriteCoordinator::cancelFlight() {
  // Cancelling alone is not enough: callers raise `serial_` first, so that a coroutine which still
  // gets to run finds itself stale.
  if (flight_) flight_->cancel();
  flight_.reset();
}

// Lets go of the input hold of a rewrite prepared in the page but never
// sent (abandoning it there when the release fails); false when the caller
// must stop: a newer step took over, or the hold could not be let go.
Task<bool> ServiceNoteRewriteCoordinator::releaseUndispatched(std::uint64_t token) {
  if (!identity_) co_return true;
  bool released = co_await release("CANCELED_BEFORE_DISPATCH");
  // release() gives false for a refusal and for a failure alike, and either way the editor is
  // asked to abandon the prepared rewrite instead.
  if (!released) {
    if (const std::shared_ptr<RewriteEditor> held = editor())
      released = co_await held->abandonUnpreparedRewrite();
  }
  // Tested before `identity_` is touched, since by now it may describe the hold of a newer step.
  if (!live(token)) co_return false;
  if (!released) {
    preDispatchReleaseIssue();
    co_return false;
  }
  identity_.reset();
  co_return true;
}

Task<bool> ServiceNoteRewriteCoordinator::release(std::string reason) {
  const std::shared_ptr<RewriteEditor> held = editor();
  if (!held) co_return false;
  try {
    co_return co_await held->releaseRewrite(std::move(reason));
  } catch (const CancellationError&) {
    throw;
  } catch (...) {
    // Dropped: the failure being handled is the one reported.
  }
  co_return false;
}

// --- intents (the road to a proposal) ---

void ServiceNoteRewriteCoordinator::observe(const json& intent, std::int64_t epoch) {
  // The wire check comes first; the indexing below relies on the members it has verified.
  // `handled_` keeps an intent that is observed repeatedly from being taken up twice.
  if (!interactive() || !NoteRewriteWire::intent(&intent)) return;
  if (intent["meeting_id"] != meeting_ || intent["kind"] != kind_ ||
      handled_.contains(intent["id"].get<std::string>()) || intent["state"] != "AVAILABLE" ||
      countAt(intent, "remaining_ms", 0).value_or(0) <= 0)
    return;
  // An unsent proposal gives way to the newer intent, but its own intent has to be stopped at the
  // service first. The new one waits in `pendingSupersession_` with its epoch until that is done.
  if (status_.phase == NoteRewritePhase::proposed && !dispatched_ && !flight_) {
    pendingSupersession_ = std::make_pair(intent, epoch);
    startSupersession();
    return;
  }
  // Otherwise an intent is taken up only from rest: hidden, or finished with no input still held.
  // An intent turned away here is not marked as handled, so it can be observed again later.
  if (status_.phase != NoteRewritePhase::hidden &&
      !(phaseIn(status_.phase, {NoteRewritePhase::applied, NoteRewritePhase::failed,
                                NoteRewritePhase::canceled}) &&
        !identity_))
    return;
  takeUp(intent, epoch);
}

void ServiceNoteRewriteCoordinator::takeUp(const json& intent, std::int64_t epoch) {
  // Marks the intent and clears what belonged to the previous rewrite, above all the kept bodies
  // and keys: reconcileTask() picks its request by which of them exist. `historyCandidates_` is
  // left as it is, so earlier rewrites can still be undone or redone.
  handled_.insert(intent["id"].get<std::string>());
  intent_ = intent;
  generation_ = std::make_shared<RewriteGeneration>(meeting_, kind_, intent);
  pendingSupersession_.reset();
  pendingHistory_.reset();
  rejectedHistoryOnly_ = false;
  onRejectedHistoryReleased_ = nullptr;
  rejectedHistoryCancellation_.reset();
  cancelOnly_ = cancelOutcomeUncertain_ = false;
  contextEpoch_ = epoch;
  // handle() accepts a command only with this operation and epoch, so a control drawn for the
  // previous rewrite has no effect on the new one.
  operation_ = dependencies_.newKey();
  candidate_.reset();
  selectedBlocks_.reset();
  cancellation_.reset();
  historyBody_.reset();
  historyKey_.reset();
  historyMetadata_.reset();
  applyBody_.reset();
  applyKey_.reset();
  knownSaved_.reset();
  applyOutcomeUncertain_ = dispatched_ = releaseBlocked_ = false;
  ++serial_;
  set(NoteRewritePhase::preparing, "書き換える範囲と本文の保存を確認しています。", "TARGET");
  start(&ServiceNoteRewriteCoordinator::intentTask);
}

void ServiceNoteRewriteCoordinator::generationEnded(RewriteGeneration::Outcome outcome) {
  // A stale outcome changes nothing, as the state belongs to a newer step. Canceled and no change
  // both drop the candidate; the generation has already reported their phase and message.
  if (outcome == RewriteGeneration::Outcome::proposed) {
    candidate_ = generation_->candidate();
    previewCandidate();
  } else if (outcome != RewriteGeneration::Outcome::stale) {
    candidate_.reset();
  }
}

Task<void> ServiceNoteRewriteCoordinator::intentTask(std::uint64_t token) {
  std::exception_ptr error;
  try {
    const std::shared_ptr<RewriteEditor> held = editor();
    if (!held) co_return;
    // A copy of the pointer keeps this generation alive through the waits even if takeUp()
    // replaces `generation_` meanwhile.
    const std::shared_ptr<RewriteGeneration> generation = generation_;
    json target = co_await held->rewriteTarget(operation_, [this, token] { return live(token); });
    if (!live(token)) co_return;
    generation->targetChosen(std::move(target), hooks(token));
    const RewriteGeneration::Outcome outcome =
        co_await generation->reserveAndGenerate(hooks(token));
    if (live(token)) generationEnded(outcome);
  } catch (const CancellationError&) {
    throw;
  } catch (...) {
    error = std::current_exception();
  }
  if (!error || !live(token)) co_return;
  // Before a lease request exists nothing was sent, so even a connection failure is an ordinary
  // one. Afterwards a lost reply leaves the outcome open, and reconcile() can repeat the kept
  // request.
  const bool unknown = generation_->hasLeaseRequest() &&
                       (ConnectionFailure::isTransport(error) || outcomeUnknownFailure(error));
  fail(error, generation_->jobID() ? "GENERATION" : "TARGET", unknown);
}

// --- supersession and stopping ---

void ServiceNoteRewriteCoordinator::startSupersession() {
  if (!pendingSupersession_ || dispatched_ || flight_) return;
  ++serial_;
  set(NoteRewritePhase::preparing, "前の候補を破棄して、新しい書き換え依頼の対象を確認しています。",
      "INTENT");
  start(&ServiceNoteRewriteCoordinator::supersessionTask);
}

Task<void> ServiceNoteRewriteCoordinator::supersessionTask(std::uint64_t token) {
  std::exception_ptr error;
  try {
    co_await completeSupersession(token);
  } catch (const CancellationError&) {
    throw;
  } catch (...) {
    error = std::current_exception();
  }
  if (!error || !live(token)) co_return;
  // A stop whose earlier attempt went unanswered stays unknown even if this attempt failed for
  // another reason, because the first may have taken effect.
  fail(error, "INTENT", ConnectionFailure::isTransport(error) || cancelOutcomeUncertain_);
}

Task<void> ServiceNoteRewriteCoordinator::completeSupersession(std::uint64_t token) {
  if (!pendingSupersession_ || !intent_ || !stringAt(*intent_, "id")) refuseReply();
  co_await cancelCurrentIntent(token);
  if (!live(token)) co_return;
  // Taken out before observe() is called, so the waiting intent is used once.
  const auto [intent, epoch] = *std::exchange(pendingSupersession_, std::nullopt);
  // observe() accepts an intent only from a resting phase with no hold, so the old proposal is
  // cleared away first. The phase is written directly, without telling listeners of a moment when
  // nothing is shown. If the new intent has meanwhile run out of time, the phase simply stays
  // hidden.
  status_.phase = NoteRewritePhase::hidden;
  candidate_.reset();
  identity_.reset();
  if (onClosePreview) onClosePreview();
  observe(intent, epoch);
}

Task<void> ServiceNoteRewriteCoordinator::cancelCurrentIntent(std::uint64_t token) {
  // Created once and kept until another intent is taken up, so a repeated stop goes out with the
  // same expected version and key and the service can recognise it.
  if (!cancellation_) {
    // Intents never carry "intent_version": the candidate's is the newest
    // version the service moved the intent to.
    cancellation_.emplace(RewriteCancellation::expectedVersion(
                              candidate_, generation_ ? generation_->intentVersion() : 1),
                          dependencies_.newKey());
  }
  std::optional<json> stopped;
  std::exception_ptr error;
  try {
    stopped = co_await cancellation_->run(
        hooks(token), *intent_, generation_ ? generation_->jobID() : std::nullopt, meeting_, kind_);
  } catch (const CancellationError&) {
    throw;
  } catch (...) {
    error = std::current_exception();
  }
  // The refusal is recorded before the error goes on, because handleRecoveryFailure() reads it to
  // choose between handing the input back and reporting a failed stop.
  if (error) {
    // A stop the service refused outright for an undo or redo waiting on
    // it: the history request cannot proceed, and asking again would be
    // refused again.
    if (live(token) && cancelOnly_ && pendingHistory_ && !dispatched_ && !cancelOutcomeUncertain_ &&
        RewriteCancellation::definiteRefusal(error))
      rejectedHistoryCancellation_ = *exceptionAs<HTTPFailure>(error);
    std::rethrow_exception(error);
  }
  if (!stopped || !live(token)) co_return;
  // The stop has been answered, so neither an earlier lost attempt nor an earlier refusal has a
  // say any longer.
  cancelOutcomeUncertain_ = false;
  rejectedHistoryCancellation_.reset();
}

void ServiceNoteRewriteCoordinator::startCancellation() {
  // Raised before the cancellation, so whatever the old step still does finds it stale. A waiting
  // newer intent is dropped too: the user asked to stop. `cancelOnly_` makes reconcile() repeat
  // the stop and not the lease or the apply.
  ++serial_;
  cancelFlight();
  pendingSupersession_.reset();
  cancelOnly_ = true;
  rejectedHistoryCancellation_.reset();
  set(NoteRewritePhase::preparing, "停止または候補の破棄の結果を確認しています。", "INTENT");
  start(&ServiceNoteRewriteCoordinator::discardTask);
}

Task<void> ServiceNoteRewriteCoordinator::discardTask(std::uint64_t token) {
  // C++ does not allow co_await inside a catch handler, and the recovery has to wait. The
  // exception is therefore carried out of the handler, here and in the other tasks; cancellation
  // alone goes straight through.
  std::exception_ptr error;
  try {
    co_await completeDiscard(token);
  } catch (const CancellationError&) {
    throw;
  } catch (...) {
    error = std::current_exception();
  }
  if (error) co_await handleRecoveryFailure(error, token, "INTENT");
}

Task<void> ServiceNoteRewriteCoordinator::completeDiscard(std::uint64_t token) {
  if (!intent_ || !stringAt(*intent_, "id")) refuseReply();
  // Must come before the stop, which names the intent version it expects. If the reply to a lease
  // or candidate request was lost, the service may be at version 3 while this side still knows 2,
  // and the stop would name the wrong one.
  co_await resolveCancellationVersion(token);
  if (!live(token)) co_return;
  co_await cancelCurrentIntent(token);
  if (!live(token)) co_return;
  // This stop was only clearing the way for an undo or redo, so the same step carries on with it
  // and no canceled message is shown.
  if (pendingHistory_) {
    cancelOnly_ = false;
    co_await continuePendingHistory(token);
    co_return;
  }
  // If the hold cannot be let go, `cancelOnly_` stays set and the phase is failed. Discarding
  // again then repeats the kept stop and tries the release once more.
  if (!co_await releaseUndispatched(token)) co_return;
  cancelOnly_ = false;
  candidate_.reset();
  set(NoteRewritePhase::canceled, kCanceledMessage, std::nullopt);
}

Task<void> ServiceNoteRewriteCoordinator::resolveCancellationVersion(std::uint64_t token) {
  if (const std::shared_ptr<RewriteGeneration> generation = generation_)
    co_await generation->resolveIntentVersion(hooks(token));
}

// --- the chat's commands ---

void ServiceNoteRewriteCoordinator::bindInteraction(std::function<bool()> interaction,
                                                    std::function<bool()> presentation) {
  interaction_ = std::move(interaction);
  presentation_ = std::move(presentation);
  changed();
}

void ServiceNoteRewriteCoordinator::presentRetainedProposal() {
  if (!interactive() || status_.phase != NoteRewritePhase::proposed || flight_ || !candidate_ ||
      proposalExpired())
    return;
  previewCandidate();
}

void ServiceNoteRewriteCoordinator::reviewUnavailable() {
  if (!interactive() || status_.phase != NoteRewritePhase::proposed) return;
  fail(std::make_exception_ptr(NoteRewriteDomainFailure("REWRITE_TARGET_CHANGED",
                                                        "書き換え対象を確認できませんでした。")),
       "TARGET", false);
}

void ServiceNoteRewriteCoordinator::contextChanged() {
  if (onClosePreview) onClosePreview();
  // Once something was sent its task must run on, as its answer decides what became of the note.
  // Before that the step is only dropped here; no stop is sent to the service.
  if (dispatched_) return;
  ++serial_;
  cancelFlight();
  status_.phase = NoteRewritePhase::hidden;
}

void ServiceNoteRewriteCoordinator::handle(std::int64_t contextEpoch, const std::string& action,
                                           const json& payload) {
  // The epoch has to match twice, as the caller's argument and inside the payload, and the
  // operation must be the current one. A missing or malformed number gives an empty optional,
  // which never equals the epoch. While a task runs, commands are ignored.
  if (!interactive() || contextEpoch != contextEpoch_) return;
  if (integer(member(payload, "contextEpoch"), 0, kMaxSafeInteger) != contextEpoch_) return;
  const std::string* operation = stringAt(payload, "operationId");
  if (operation == nullptr || *operation != operation_ || flight_) return;
  if (action == "APPLY_NOTE_REWRITE") {
    // The chat's apply command only opens the preview; the candidate is applied when the preview's
    // own callback confirms it.
    if (candidate_) previewCandidate();
  } else if (action == "UNDO_NOTE_REWRITE") {
    if (std::optional<NoteRewriteUndoTarget> target = undoTarget())
      if (const std::shared_ptr<RewriteEditor> held = editor()) held->undoRewrite(*target);
  } else if (action == "DISCARD_NOTE_REWRITE") {
    discard(false);
  } else if (action == "RECONCILE_NOTE_REWRITE") {
    reconcile();
  } else if (action == "RETRY_NOTE_REWRITE_INPUT_RELEASE") {
    retryRelease(false);
  } else if (action == "LOAD_LATEST_NOTE_REWRITE") {
    loadLatest();
  }
}

void ServiceNoteRewriteCoordinator::discard(bool fromInlineReview) {
  if (!current() || !editorAlive()) return;
  // For an unsent undo or redo, discarding means giving the held input back, not stopping an
  // intent at the service.
  if (rejectedHistoryOnly_ || (pendingHistory_ && status_.phase == NoteRewritePhase::failed &&
                               status_.stage == "RELEASE")) {
    retryRelease(false);
    return;
  }
  // The inline review can discard only the proposal it shows. The chat can discard in other phases
  // too, but only while it is interactive.
  if (fromInlineReview ? !(presented() && status_.phase == NoteRewritePhase::proposed)
                       : !interactive())
    return;
  // A stop is already being confirmed; a second would only cancel and repeat it.
  if (status_.phase == NoteRewritePhase::preparing && status_.stage == "INTENT") return;
  // A rewrite whose outcome became unknown before anything reached the
  // note (a lease or job reply that failed its checks) can only be ended
  // here: the note is untouched and the service lets the intent expire.
  if (status_.phase == NoteRewritePhase::unknown && !dispatched_ && !cancelOnly_ &&
      !pendingSupersession_ && !pendingHistory_ && !identity_ && !flight_ &&
      status_.stage != "INTENT") {
    ++serial_;
    candidate_.reset();
    set(NoteRewritePhase::canceled, kCanceledMessage, std::nullopt);
    return;
  }
  // Covers what can be stopped at the service before anything was sent. A pending undo or redo
  // bars this way unless the stop is the one it is waiting for.
  if (!dispatched_ &&
      phaseIn(status_.phase,
              {NoteRewritePhase::preparing, NoteRewritePhase::generating,
               NoteRewritePhase::proposed, NoteRewritePhase::failed, NoteRewritePhase::canceled}) &&
      intent_ && (!pendingHistory_ || cancelOnly_))
    startCancellation();
}

// --- applying ---

void ServiceNoteRewriteCoordinator::apply(std::optional<std::vector<std::string>> selectedBlockIDs,
                                          bool fromInlineReview) {
  if (!current() || !editorAlive()) return;
  if (fromInlineReview ? !presented() : !interactive()) return;
  // Everything the task dereferences without asking is tested here: the candidate with id and
  // version, the job id and the witness. Expiry is tested too, though the service still decides
  // when the request arrives.
  if (status_.phase != NoteRewritePhase::proposed || flight_ || !candidate_ ||
      !stringAt(*candidate_, "id") || !countAt(*candidate_, "version", 1) || !generation_ ||
      !generation_->jobID() || !generation_->witness() || proposalExpired())
    return;
  ++serial_;
  // Empty means the whole candidate; a list means only those blocks.
  selectedBlocks_ = std::move(selectedBlockIDs);
  set(NoteRewritePhase::applying, "書き換えを反映しています。結果を確認するまでお待ちください。",
      "APPLY");
  start(&ServiceNoteRewriteCoordinator::applyTask);
}

Task<void> ServiceNoteRewriteCoordinator::applyTask(std::uint64_t token) {
  std::exception_ptr error;
  try {
    const std::shared_ptr<RewriteEditor> held = editor();
    if (!held) co_return;
    // A copy, since a newer step may reset `candidate_` during the waits below.
    const json candidate = *candidate_;
    const json target =
        co_await held->rewriteTarget(operation_, [this, token] { return live(token); });
    if (!live(token)) co_return;
    // Compares the editor's answer with the one the proposal was made from, as a whole and
    // independent of key order. If the witness had local revision 5 and the editor now answers 6,
    // the rewrite is refused before the page is asked to prepare anything.
    if (canonicalJSONData(target) != canonicalJSONData(*generation_->witness()))
      throw NoteRewriteDomainFailure(
          "REWRITE_TARGET_CHANGED",
          "本文または選択範囲が変わったため、候補を反映できません。現在の内容で新しく依頼してく"
          "ださい。 ");
    const json identity = RewriteApplyRequest::identity(target, operation_, candidate);
    json body = RewriteApplyRequest::body(candidate, std::nullopt, std::nullopt);
    if (!selectedBlocks_) {
      // Set before the wait, so that if preparing fails halfway the clean-up below still knows
      // there may be a hold to release.
      identity_ = identity;
      co_await held->prepareRewrite(identity, candidate, candidate["target"]);
    } else {
      const std::vector<std::string> chosen = *selectedBlocks_;
      if (!RewriteApplyRequest::selectionAdmitted(chosen)) refuseReply();
      // The service builds the partial candidate from the comma-joined ids, so two chosen blocks
      // are sent as one value with one comma. It has to pass the checks of the full candidate and
      // carry exactly as many operations as blocks were chosen.
      std::string joined;
      for (const std::string& id : chosen) joined += (joined.empty() ? "" : ",") + id;
      const json partial =
          co_await dependencies_.call(candidatePath(candidate), "GET", std::nullopt, std::nullopt,
                                      {{"selected_blocks", joined}});
      // Throws where other places return; the end of this task sees the step is stale and leaves
      // without reporting.
      if (!live(token)) refuseReply();
      if (!generation_->validCandidate(partial, candidate["id"].get<std::string>(),
                                       *countAt(candidate, "version", 1), *generation_->jobID()) ||
          countAt(partial, "operation_count", 0) != static_cast<std::int64_t>(chosen.size()) ||
          !partial["proposed_note"].is_object())
        refuseReply();
      body = RewriteApplyRequest::body(candidate, chosen, partial);
      identity_ = identity;
      co_await held->prepareRewrite(identity, partial, candidate["target"]);
    }
    if (!live(token)) {
      // A newer step took over before anything was sent: the page must
      // not keep the input held for a rewrite no one will send.
      if (!dispatched_ && current() && editorAlive()) {
        bool released = co_await release("CANCELED_BEFORE_DISPATCH");
        if (!released) released = co_await held->abandonUnpreparedRewrite();
        // Asked again after the waits: if a newer step has sent something meanwhile, `identity_`
        // is needed for that change and must stay.
        if (released && !dispatched_) identity_.reset();
      }
      co_return;
    }
    applyBody_ = std::move(body);
    // Made once per apply, after the page is prepared. A recheck goes through dispatchApply() with
    // this body and key, which lets the service treat it as the same request.
    applyKey_ = dependencies_.newKey();
    co_await dispatchApply(token);
  } catch (const CancellationError&) {
    throw;
  } catch (...) {
    error = std::current_exception();
  }
  if (!error || !live(token)) co_return;
  // The failure's meaning depends on whether the request went out. If so, the note may have
  // changed and the answer is weighed further; if not, releasing the input settles the matter and
  // the failure is an ordinary one.
  if (dispatched_) {
    co_await handleDispatchedFailure(error, "APPLY");
    co_return;
  }
  if (!co_await releaseUndispatched(token)) co_return;
  fail(error, "TARGET", false);
}

Task<void> ServiceNoteRewriteCoordinator::dispatchApply(std::uint64_t token) {
  if (!candidate_ || !applyBody_ || !applyKey_ || !editorAlive()) refuseReply();
  const json candidate = *candidate_;
  const std::string path = candidatePath(candidate, "/apply");
  // Set before the call, because a request whose reply is lost must count as sent. It comes after
  // the path is built, since a refused id throws there while nothing has gone out.
  dispatched_ = true;
  const json saved = co_await dependencies_.call(path, "POST", *applyBody_, *applyKey_, {});
  if (!live(token)) refuseReply();
  if (!RewriteApplyRequest::savedNoteAccepted(saved, candidate, meeting_, kind_)) refuseReply();
  // From here on the note is known to be saved, so later trouble with the page is reported as a
  // display or input problem and not as a failed rewrite.
  knownSaved_ = saved;
  applyOutcomeUncertain_ = false;
  if (intent_) {
    const std::string id = candidate["id"].get<std::string>();
    // Kept by candidate id so acceptHistory() can find the candidate and intent again, even after
    // newer intents were taken up. The editor gets only a weak reference to this owner.
    historyCandidates_[id] = {candidate, *intent_};
    if (const std::shared_ptr<RewriteEditor> held = editor())
      held->registerRewriteHistoryOwner(id, weak_from_this());
  }
  set(NoteRewritePhase::applied, "書き換えは保存済みです。画面への反映を確認しています。",
      "PUBLISH");
  // The hash is taken over the canonical form of the very body that was sent. releaseTask()
  // derives it again from the kept body, so both give the page the same value.
  co_await publish(token, saved, std::nullopt, crypto::sha256Hex(canonicalJSONData(*applyBody_)));
}

Task<void> ServiceNoteRewriteCoordinator::publish(std::uint64_t token, json note,
                                                  std::optional<json> metadata, std::string hash) {
  const std::shared_ptr<RewriteEditor> held = editor();
  if (!held) co_return;
  std::optional<json> status;
  try {
    // The page is asked first because it may already show the change, for instance when an apply
    // is repeated. In the state "APPLIED" publishing is skipped and only the release is left.
    status = co_await held->rewriteStatus();
  } catch (const CancellationError&) {
    throw;
  } catch (...) {
  }
  if (!live(token)) co_return;
  // No status is no reason to call the rewrite failed, as the note is saved. The hold stays and
  // the user can retry.
  if (!status) {
    localIssue("NOTE_REWRITE_PUBLICATION_UNCONFIRMED", "PUBLISH");
    co_return;
  }
  const std::string* state = stringAt(*status, "state");
  if (state == nullptr || *state != "APPLIED") {
    bool shown = false;
    try {
      shown = metadata ? co_await held->publishRewriteHistory(note, *metadata, hash)
                       : co_await held->publishRewrite(note, hash);
    } catch (const CancellationError&) {
      throw;
    } catch (...) {
    }
    if (!live(token)) co_return;
    if (!shown) {
      localIssue("NOTE_REWRITE_PUBLICATION_UNCONFIRMED", "PUBLISH");
      co_return;
    }
  }
  bool released = false;
  bool threw = false;
  try {
    released = co_await held->releaseRewrite("APPLIED_NATIVE_SETTLED");
  } catch (const CancellationError&) {
    throw;
  } catch (...) {
    threw = true;
  }
  // Only a throw makes the step ask whether it is still wanted. A definite answer is acted on in
  // any case, as it tells how the input really stands.
  if (threw && !live(token)) co_return;
  if (released)
    finishPublication();
  else
    localIssue("NOTE_REWRITE_INPUT_RELEASE_UNCONFIRMED", "RELEASE");
}

Task<void> ServiceNoteRewriteCoordinator::handleDispatchedFailure(std::exception_ptr error,
                                                                  std::string stage) {
  // Once one attempt went unanswered, a later refusal says nothing about it: if the first apply
  // was lost and the repeat is refused, the first may still have been saved. So the outcome stays
  // unknown.
  if (applyOutcomeUncertain_) {
    fail(error, stage, true);
    co_return;
  }
  if (RewriteApplyRequest::classify(error, false, knownSaved_.has_value(), editorAlive()) ==
      RewriteApplyRequest::DispatchedFailure::refusedBeforeCommit) {
    // The service refused before saving, so the input can be given back and the rewrite counts as
    // unsent again. If the page does not confirm the release, control falls through and the
    // outcome is reported as unknown with the hold kept.
    if (co_await release("SERVER_REJECTED_BEFORE_COMMIT")) {
      identity_.reset();
      dispatched_ = false;
      fail(error, stage, false);
      co_return;
    }
  }
  applyOutcomeUncertain_ = true;
  fail(error, stage, true);
}

// --- an unknown outcome, checked again ---

void ServiceNoteRewriteCoordinator::reconcile() {
  if (!interactive() || status_.phase != NoteRewritePhase::unknown || flight_) return;
  ++serial_;
  // Only a repeated stop shows itself as preparing here; the other steps report their own phases
  // as they go.
  if (cancelOnly_ || pendingSupersession_)
    set(NoteRewritePhase::preparing,
        "元の停止依頼の結果を確認しています。確認が終わるまで本文と編集履歴を保持します。",
        "INTENT");
  start(&ServiceNoteRewriteCoordinator::reconcileTask);
}

Task<void> ServiceNoteRewriteCoordinator::reconcileTask(std::uint64_t token) {
  std::exception_ptr error;
  // Decided before the waits, so the failure is reported under the stage in which the check began.
  const std::string fallback =
      generation_ && generation_->hasDraftRequest() ? "GENERATION" : "TARGET";
  try {
    // The order decides what is repeated. A stop comes before anything else. History comes before
    // apply because `applyBody_` is still kept after a finished apply; with the order reversed, a
    // recheck of an undo would send the old apply again.
    if (pendingSupersession_) {
      co_await completeSupersession(token);
    } else if (cancelOnly_) {
      co_await completeDiscard(token);
    } else if (historyBody_) {
      co_await dispatchHistory(token);
    } else if (applyBody_) {
      co_await dispatchApply(token);
    } else if (const std::shared_ptr<RewriteGeneration> generation = generation_) {
      // With a candidate request already made, generate() repeats that one; reserving again would
      // be a step back to the lease.
      const RewriteGeneration::Outcome outcome =
          generation->hasDraftRequest() ? co_await generation->generate(hooks(token))
                                        : co_await generation->reserveAndGenerate(hooks(token));
      if (live(token)) generationEnded(outcome);
    }
  } catch (const CancellationError&) {
    throw;
  } catch (...) {
    error = std::current_exception();
  }
  if (error) co_await handleRecoveryFailure(error, token, fallback);
}

Task<void> ServiceNoteRewriteCoordinator::handleRecoveryFailure(std::exception_ptr error,
                                                                std::uint64_t token,
                                                                std::string fallbackStage) {
  if (!live(token)) co_return;
  const bool transport = ConnectionFailure::isTransport(error) || outcomeUnknownFailure(error);
  if (!cancelOnly_ && !pendingSupersession_) {
    // An undo or redo that was accepted but not sent: its identity is put back, because
    // retryRelease() does nothing without one, and the user is offered the release.
    if (pendingHistory_ && !dispatched_) {
      identity_ = pendingHistory_->identity;
      preDispatchReleaseIssue();
    } else if (dispatched_) {
      co_await handleDispatchedFailure(error, "APPLY");
    } else {
      fail(error, fallbackStage, transport);
    }
    co_return;
  }
  // The service plainly refused the stop that this undo or redo was waiting for. Asking again
  // would not help, so the way out is to give the input back.
  if (pendingHistory_ && !dispatched_ && !cancelOutcomeUncertain_ && rejectedHistoryCancellation_) {
    identity_ = pendingHistory_->identity;
    preDispatchReleaseIssue();
    co_return;
  }
  fail(error, "INTENT", transport || cancelOutcomeUncertain_);
}

// --- undo and redo ---

bool ServiceNoteRewriteCoordinator::acceptHistory(const json& payload, const json& identity,
                                                  bool fromChat) {
  // True means the request was taken and will be carried out or reported on; false leaves the
  // caller to deal with the page's prepared change. One request can wait at a time.
  if (!current() || !editorAlive() || pendingHistory_ || !NoteRewriteWire::historyRequest(payload))
    return false;
  const std::string* id = stringAt(payload, "candidate_id");
  if (id == nullptr) return false;
  const auto found = historyCandidates_.find(*id);
  if (found == historyCandidates_.end()) return false;
  const std::optional<std::int64_t> asked = countAt(payload, "candidate_version", 0);
  // `asked` must be present on its own account, as two empty optionals would compare equal.
  if (!asked || asked != countAt(found->second.first, "version", 0)) return false;
  // A change sent earlier must be settled completely, saved, released and with no task, before its
  // state can be replaced by that of the undo or redo.
  if (dispatched_ && (!knownSaved_ || identity_ || flight_)) return false;
  pendingHistory_ = PendingHistory{payload, identity, found->second.first, found->second.second};
  if (!fromChat) {
    if (const std::shared_ptr<RewriteEditor> held = editor())
      held->requestRewriteHistoryAttention(shared_from_this());
  }
  // An unsent rewrite still in progress has to be stopped first. completeDiscard() then finds
  // `pendingHistory_` and continues with it.
  if (!dispatched_ && intent_ &&
      !phaseIn(status_.phase, {NoteRewritePhase::applied, NoteRewritePhase::canceled})) {
    startCancellation();
    return true;
  }
  ++serial_;
  start(&ServiceNoteRewriteCoordinator::historyTask);
  return true;
}

Task<void> ServiceNoteRewriteCoordinator::historyTask(std::uint64_t token) {
  std::exception_ptr error;
  try {
    co_await continuePendingHistory(token);
  } catch (const CancellationError&) {
    throw;
  } catch (...) {
    error = std::current_exception();
  }
  if (error) co_await handleRecoveryFailure(error, token, "APPLY");
}

Task<void> ServiceNoteRewriteCoordinator::continuePendingHistory(std::uint64_t token) {
  const std::shared_ptr<RewriteEditor> held = editor();
  if (!live(token) || !pendingHistory_ || !held) refuseReply();
  // A copy, because `pendingHistory_` is reset further down while `request` still refers to this
  // one.
  const PendingHistory pending = *pendingHistory_;
  operation_ = pending.request["operation_id"].get<std::string>();
  candidate_ = pending.candidate;
  intent_ = pending.intent;
  identity_ = pending.identity;
  // The saved note, uncertainty and metadata belong to the previous change. Left in place, they
  // would make this one look saved before it was sent.
  knownSaved_.reset();
  applyOutcomeUncertain_ = false;
  historyMetadata_.reset();
  dispatched_ = false;
  cancelOnly_ = false;
  const json status = co_await held->rewriteStatus();
  if (!live(token)) refuseReply();
  const json* composing = member(status, "composing");
  // The page must still hold exactly the change this request was made for, with the same token,
  // and `composing` must be present and false. Text being composed, or a missing answer, blocks
  // the operation before anything is sent.
  if (!oneOf(member(status, "state"), {"PREPARED"}) ||
      !sameMemberOf(status, pending.request, "prepared_token") || composing == nullptr ||
      *composing != false)
    throw SummaryInputFailure(SummaryInputFailure::Kind::blocked);
  // Another problem has stopped ordinary editing. Nothing was sent, and `pendingHistory_` stays
  // set so that discarding leads to the release and not to a stop. The more exact code is written
  // after the general one, hence the second changed().
  if (const json* blocked = member(status, "ordinary_blocked"); blocked && *blocked == true) {
    releaseBlocked_ = true;
    preDispatchReleaseIssue();
    status_.errorCode = "NOTE_REWRITE_INPUT_RELEASE_BLOCKED";
    changed();
    co_return;
  }
  const json& request = pending.request;
  historyBody_ = json{{"direction", request["direction"]},
                      {"expected_note_revision", request["revision"]},
                      {"expected_order_version", request["order_version"]},
                      {"expected_history_version", request["history_version"]},
                      {"source_content_sha256", request["source_content_sha256"]},
                      {"restored_block_ids", request["restored_block_ids"]}};
  historyKey_ = dependencies_.newKey();
  historyTargetHash_.reset();
  if (const std::string* hash = stringAt(request, "target_content_sha256"))
    historyTargetHash_ = *hash;
  releaseBlocked_ = false;
  // The hand-over: from pending to sent, before the request goes out. A failure from here on is
  // treated as one whose outcome may be unknown, and a recheck finds `historyBody_`.
  pendingHistory_.reset();
  dispatched_ = true;
  set(NoteRewritePhase::applying,
      request["direction"] == "UNDO" ? "書き換えを元に戻す内容を保存しています。"
                                     : "書き換えをやり直す内容を保存しています。",
      "APPLY");
  co_await dispatchHistory(token);
}

Task<void> ServiceNoteRewriteCoordinator::dispatchHistory(std::uint64_t token) {
  if (!candidate_ || !historyBody_ || !historyKey_ || !editorAlive()) refuseReply();
  const std::string path = candidatePath(*candidate_, "/history");
  const json reply = co_await dependencies_.call(path, "POST", *historyBody_, *historyKey_, {});
  if (!live(token)) refuseReply();
  const json* note = member(reply, "note");
  // A missing or null version means there is no history yet and counts as 0, so the reply must say
  // 1; an expected 3 must be answered with 4. A malformed value leaves this empty and the reply is
  // refused below.
  const std::optional<std::int64_t> expected =
      member(*historyBody_, "expected_history_version") == nullptr ||
              (*historyBody_)["expected_history_version"].is_null()
          ? std::optional<std::int64_t>(0)
          : countAt(*historyBody_, "expected_history_version", 0);
  const std::string* source = stringAt(reply, "source_content_sha256");
  const bool sourceMatches = historyTargetHash_
                                 ? (source != nullptr && *source == *historyTargetHash_)
                                 : member(reply, "source_content_sha256") == nullptr;
  // The order protects the later tests: keys() first, since indexing a const JSON object by a
  // missing key is undefined, then the note and `expected` before each is dereferenced. The
  // aliases must be exactly the block ids that were sent.
  if (!keys(reply, {"note", "history_version", "source_content_sha256", "block_aliases"}) ||
      note == nullptr || !note->is_object() ||
      !NoteRewriteWire::canonicalNote(*note, meeting_, kind_) || !expected ||
      countAt(reply, "history_version", 0) != *expected + 1 || !sourceMatches ||
      canonicalJSONData(reply["block_aliases"]) !=
          canonicalJSONData((*historyBody_)["restored_block_ids"]))
    refuseReply();
  knownSaved_ = *note;
  applyOutcomeUncertain_ = false;
  // Kept beyond this call, because releaseTask() needs it to show the saved note if the page does
  // not take it now.
  historyMetadata_ = json{{"direction", (*historyBody_)["direction"]},
                          {"history_version", reply["history_version"]},
                          {"source_content_sha256", reply["source_content_sha256"]},
                          {"block_aliases", reply["block_aliases"]}};
  set(NoteRewritePhase::applied, "編集履歴の操作は保存済みです。画面への反映を確認しています。",
      "PUBLISH");
  co_await publish(token, *note, historyMetadata_,
                   crypto::sha256Hex(canonicalJSONData(*historyBody_)));
}

// --- giving held input back ---

void ServiceNoteRewriteCoordinator::retryRelease(bool allowHidden) {
  // `allowHidden` is for a recovery coordinator, which has to give the input back even where the
  // chat is not interactive.
  const bool admitted =
      interactive() || (allowHidden && rejectedHistoryOnly_ && current() && editorAlive());
  if (!admitted) return;
  // Two situations may retry: a saved change whose display or release was not confirmed, and an
  // unsent one stuck at its release. Both need a held `identity_`.
  const bool unsentRelease =
      status_.phase == NoteRewritePhase::failed && status_.stage == "RELEASE" && !dispatched_;
  if ((status_.phase != NoteRewritePhase::applied && !unsentRelease) || !identity_ || flight_)
    return;
  ++serial_;
  retrySent_ = dispatched_;
  start(&ServiceNoteRewriteCoordinator::releaseTask);
}

Task<void> ServiceNoteRewriteCoordinator::releaseTask(std::uint64_t token) {
  const std::shared_ptr<RewriteEditor> held = editor();
  if (!held) co_return;
  const bool sent = retrySent_;
  // Taken before the waits; it decides whether an unreadable status is reported as a display or an
  // input problem.
  const bool publishing = sent && status_.stage == "PUBLISH";
  std::optional<json> status;
  try {
    status = co_await held->rewriteStatus();
  } catch (const CancellationError&) {
    throw;
  } catch (...) {
  }
  if (!live(token)) co_return;
  if (!status) {
    if (!sent)
      preDispatchReleaseIssue();
    else if (publishing)
      localIssue("NOTE_REWRITE_PUBLICATION_UNCONFIRMED", "PUBLISH");
    else
      localIssue("NOTE_REWRITE_INPUT_RELEASE_UNCONFIRMED", "RELEASE");
    co_return;
  }
  // The page's own save-failure hold may have ended since: a retry reads
  // it again rather than staying blocked for ever.
  const json* blocked = member(*status, "ordinary_blocked");
  releaseBlocked_ = blocked != nullptr && *blocked == true;
  if (releaseBlocked_) {
    if (sent) {
      localIssue("NOTE_REWRITE_INPUT_RELEASE_BLOCKED", "RELEASE");
      co_return;
    }
    preDispatchReleaseIssue();
    // Replaces the code and message that preDispatchReleaseIssue() has just written, so these
    // lines must follow it, as must the second changed().
    status_.errorCode = "NOTE_REWRITE_INPUT_RELEASE_BLOCKED";
    status_.message =
        "本文への書き換えは未送信です。別の保存エラーにより編集が停止しています。原稿をコピーして、"
        "本文の接続・保存状態を確認してください。";
    if (rejectedHistoryCancellation_)
      status_.message += NoteRewriteTexts::cancelRejectionCause(*rejectedHistoryCancellation_);
    changed();
    co_return;
  }
  if (!sent) {
    // Whatever a newer step did meanwhile, the page's answer is what holds
    // for the input.
    bool released = co_await release("CANCELED_BEFORE_DISPATCH");
    if (!released) released = co_await held->abandonUnpreparedRewrite();
    if (released)
      completeLocalHistoryRelease();
    else
      preDispatchReleaseIssue();
    co_return;
  }
  const std::string* state = stringAt(*status, "state");
  // The page itself cannot tell whether it shows the saved note, so the input is not released on
  // top of that doubt.
  if (state != nullptr && *state == "UNCONFIRMED") {
    localIssue("NOTE_REWRITE_PUBLICATION_UNCONFIRMED", "PUBLISH");
    co_return;
  }
  if (state != nullptr && *state == "PREPARED") {
    // The page still holds the prepared rewrite and has not shown the
    // saved note: show it first.
    bool shown = false;
    bool attempted = false;
    try {
      // History goes first for the same reason as in reconcileTask(): `applyBody_` outlives the
      // apply. If neither kept set is complete, nothing is attempted and the display is reported
      // as unconfirmed.
      if (knownSaved_ && historyMetadata_ && historyBody_) {
        attempted = true;
        shown = co_await held->publishRewriteHistory(
            *knownSaved_, *historyMetadata_, crypto::sha256Hex(canonicalJSONData(*historyBody_)));
      } else if (knownSaved_ && applyBody_) {
        attempted = true;
        shown = co_await held->publishRewrite(*knownSaved_,
                                              crypto::sha256Hex(canonicalJSONData(*applyBody_)));
      }
    } catch (const CancellationError&) {
      throw;
    } catch (...) {
      shown = false;
    }
    if (!live(token)) co_return;
    if (!attempted || !shown) {
      localIssue("NOTE_REWRITE_PUBLICATION_UNCONFIRMED", "PUBLISH");
      co_return;
    }
  }
  bool released = false;
  bool threw = false;
  try {
    const std::shared_ptr<RewriteEditor> editorNow = editor();
    if (editorNow) released = co_await editorNow->releaseRewrite("APPLIED_NATIVE_SETTLED");
  } catch (const CancellationError&) {
    throw;
  } catch (...) {
    threw = true;
  }
  if (threw && !live(token)) co_return;
  if (released)
    finishPublication();
  else
    localIssue("NOTE_REWRITE_INPUT_RELEASE_UNCONFIRMED", "RELEASE");
}

void ServiceNoteRewriteCoordinator::completeLocalHistoryRelease() {
  identity_.reset();
  pendingHistory_.reset();
  // Two endings share this release. Without a recorded refusal the change was simply never sent;
  // with one, the refusal is what the user is told about, under the stage "INTENT".
  if (!rejectedHistoryCancellation_) {
    set(NoteRewritePhase::failed,
        "書き換えの送信前に入力を再開しました。候補を破棄するか、現在のノートで新しく依頼してくだ"
        "さい。",
        "TARGET");
  } else {
    const HTTPFailure& refusal = *rejectedHistoryCancellation_;
    status_.phase = NoteRewritePhase::failed;
    status_.stage = "INTENT";
    const std::optional<std::string>& code = refusal.safeCode();
    // Only codes made for display are shown; any other, or none, becomes the general one, while
    // status and request id keep the details.
    status_.errorCode =
        code && NoteRewriteWire::isPresentationErrorCode(*code) ? *code : "HTTP_ERROR";
    status_.httpStatus = refusal.status();
    status_.requestID = refusal.requestID();
    status_.message = "元に戻す操作は反映せず、編集を再開しました。" +
                      NoteRewriteTexts::cancelRejectionCause(refusal) +
                      "元の停止依頼を保持しています。現在のノートで新しく依頼できます。";
    changed();
  }
  // A copy: the owner may replace this coordinator while being told.
  if (auto released = onRejectedHistoryReleased_) released();
}

std::shared_ptr<NoteRewriteCoordinator> ServiceNoteRewriteCoordinator::rejectedHistoryRecovery(
    const json& request, const json& identity, std::shared_ptr<RewriteEditor> editor,
    std::function<void()> released) {
  // A separate coordinator whose one task is to give back input held for a history request that
  // was not accepted. It gets this one's context and candidates, but no generation, so it has no
  // lease or job to repeat.
  auto recovery = std::make_shared<ServiceNoteRewriteCoordinator>(
      meeting_, kind_, editor ? std::weak_ptr<RewriteEditor>(editor) : editor_, dependencies_);
  recovery->interaction_ = interaction_;
  recovery->presentation_ = presentation_;
  recovery->contextEpoch_ = contextEpoch_;
  if (const std::string* operation = stringAt(request, "operation_id"))
    recovery->operation_ = *operation;
  // Without this the retry below would return at once, as it has nothing to release.
  recovery->identity_ = identity;
  recovery->historyCandidates_ = historyCandidates_;
  recovery->rejectedHistoryOnly_ = true;
  recovery->onRejectedHistoryReleased_ = std::move(released);
  const std::string* candidateID = stringAt(request, "candidate_id");
  const auto found =
      candidateID != nullptr ? historyCandidates_.find(*candidateID) : historyCandidates_.end();
  // Falls back to this coordinator's own candidate and intent when the request names none that is
  // known.
  if (found != historyCandidates_.end()) {
    recovery->candidate_ = found->second.first;
    recovery->intent_ = found->second.second;
  } else {
    recovery->candidate_ = candidate_;
    recovery->intent_ = intent_;
  }
  // Must precede the retry: it sets phase failed and stage "RELEASE", the only state in which
  // retryRelease() accepts an unsent change.
  recovery->preDispatchReleaseIssue();
  recovery->retryRelease(true);
  return recovery;
}

// --- opening the latest saved note instead ---

void ServiceNoteRewriteCoordinator::loadLatest() {
  // Allowed only while a change may have reached the note and its input hold remains; a stop in
  // progress or a waiting undo or redo has to be settled first.
  if (!interactive() ||
      !phaseIn(status_.phase, {NoteRewritePhase::unknown, NoteRewritePhase::applied}) ||
      status_.stage == "INTENT" || cancelOnly_ || pendingHistory_ || flight_ || !identity_ ||
      !onLoadLatest)
    return;
  ++serial_;
  start(&ServiceNoteRewriteCoordinator::loadLatestTask);
}

Task<void> ServiceNoteRewriteCoordinator::loadLatestTask(std::uint64_t token) {
  // What the saved note should be at least: the candidate's expectations,
  // or those of the undo or redo on its way.
  std::optional<json> expected = candidate_;
  if (historyBody_) {
    json record = candidate_.value_or(json::object());
    // An undo or redo starts from a later note than the candidate did, so its own expectations
    // replace the candidate's while the other members stay.
    record["expected_note_revision"] = (*historyBody_)["expected_note_revision"];
    record["expected_order_version"] = (*historyBody_)["expected_order_version"];
    expected = std::move(record);
  }
  // Copied so that the callable lives through the wait even if `onLoadLatest` is replaced
  // meanwhile.
  const auto open = onLoadLatest;
  const bool opened = co_await open(knownSaved_, std::move(expected));
  // If the latest note was not opened, the hold and the phase stay as they were and the user can
  // choose again. Once it is open, the held change has no meaning any more and is forgotten.
  if (!opened || !live(token)) co_return;
  identity_.reset();
  status_.phase = NoteRewritePhase::hidden;
  changed();
}

}  // namespace norvale
