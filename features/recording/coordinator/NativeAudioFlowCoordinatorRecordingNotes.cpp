// Notes from the recording: the note pane's generate or enhance footer and
// the panel's finish-and-generate. A finished candidate on offer goes to the
// end-of-recording apply; otherwise a summary job is requested whose
// candidate takes the same way. The job request is stored before it leaves
// and sent again unchanged (same key, same body) until the service has
// answered it for good, so one press never makes two jobs.

#include <nlohmann/json.hpp>

#include "base/async/Cancellation.h"
#include "base/json/BridgeValues.h"
#include "features/recording/coordinator/NativeAudioFlowCoordinator.h"
#include "features/recording/coordinator/NativeAudioFlowCoordinatorSummaryState.h"
#include "features/recording/coordinator/RecordingNoteHost.h"
#include "features/recording/coordinator/RecordingSummaryHost.h"
#include "features/recording/coordinator/SummaryApply.h"
#include "features/recording/coordinator/SummaryModelChoice.h"
#include "features/recording/rules/CapturePath.h"
#include "features/recording/rules/RecordingDiagnostics.h"
#include "features/summaries/rules/RawNotesContent.h"
#include "features/summaries/rules/SummaryGenerationSlot.h"
#include "features/summaries/rules/SummaryPanelFacts.h"
#include "features/summaries/rules/SummaryTemplateCoordinator.h"
#include "platform/audio/AudioCaptureFailure.h"

namespace norvale {

namespace recordingnotes {

using json = nlohmann::json;
using Kind = AudioCaptureFailure::Kind;

// These texts are shown when an attempt fails while its job request is still stored. The service
// may or may not have created the job, so both ask the user to settle the same operation first.
constexpr const char* kGenerateUnknown =
    "生成結果を確認できません。同じ生成操作を再試行して結果を確認してください。";
constexpr const char* kEnhanceUnknown =
    "生成結果を確認できません。同じメモの操作結果を確認してから再実行してください。（SUMMARY."
    "OUTCOME_UNKNOWN）";

using norvale::oneOf;

}  // namespace recordingnotes

// Reads a revision between 0 and kMaxSafeInteger. A reply without an acceptable value throws
// invalidState, so a missing revision cannot slip into a job request or a comparison as 0.
std::int64_t NativeAudioFlowCoordinator::summaryRevision(const nlohmann::json& reply,
                                                         std::string_view key) {
  const auto value = integer(member(reply, key), 0, kMaxSafeInteger);
  if (!value) throw AudioCaptureFailure(AudioCaptureFailure::Kind::invalidState);
  return *value;
}

bool NativeAudioFlowCoordinator::meaningfulRaw(const nlohmann::json& document) {
  return RawNotesContent::meaningful(document);
}

// Collects what the slot rules need. Most facts are values frozen at the time of the call, but the
// four callbacks ask again whenever they are invoked. Three of them hold their own copy of
// admission_, while canPrepareEnhance captures `this`, so the facts must not outlive the
// coordinator. canGenerate and canApply both rest on the same admission question.
SummaryPanelFacts NativeAudioFlowCoordinator::summaryFacts() const {
  SummaryPanelFacts facts;
  facts.valid = valid_;
  facts.canAct = [admission = admission_] { return admission->canAct(); };
  facts.canGenerate = [admission = admission_] { return admission->canApply(); };
  facts.canApply = [admission = admission_] { return admission->canApply(); };
  facts.canPrepareEnhance = [this] { return noteHost_ && noteHost_->canPrepareEnhance(); };
  facts.state = state();
  facts.summaryState = std::string(wireName(summaryState_));
  facts.busy = busy_;
  facts.hasSessionInfo = static_cast<bool>(sessionInfo_);
  facts.recordingStarted = startedAt_.has_value();
  facts.accessRaw = access_.raw;
  facts.accessTranscript = access_.transcript;
  if (readiness_) facts.recordingReason = readiness_->recordingReason();
  facts.rawMeaningful = summary_->rawMeaningful;
  facts.summaryTranscriptAvailable = summary_->summaryTranscriptAvailable;
  facts.savedSummaryAvailable = savedSummaryAvailable_;
  facts.recordingNotesFailed = recordingNotesFailed_;
  facts.recordingNotesFinished = summary_->recordingNotesFinished;
  facts.hasCandidate = summary_->candidate.has_value();
  facts.generationActivity = summary_->generationActivity.has_value();
  facts.recordingGeneration = summary_->recordingGeneration.has_value();
  facts.enhancePreparing = summary_->enhancePreparing;
  facts.endApplyActive = summaryApply_->active();
  facts.endApplyIntent = summaryApply_->intentStored();
  facts.endCandidate = summary_->endCandidate.has_value();
  facts.endEligibleJob = endEligibleJob_.has_value();
  facts.pendingCaptureControl = pendingCaptureControl_.has_value();
  return facts;
}

SummaryGenerationSlot NativeAudioFlowCoordinator::summaryGenerationSnapshot() const {
  return SummaryGenerationSlot::generation(summaryFacts());
}

SummaryGenerationSlot NativeAudioFlowCoordinator::recordingNotesFooterSnapshot() const {
  return SummaryGenerationSlot::footer(summaryFacts());
}

// Names the enhance operation that still has work outstanding: a stored request, a stored apply,
// an eligible job or an end candidate. Without any of these the result is empty even if
// enhanceInput still remembers operation "A", so a finished operation does not block the next one.
std::optional<std::string> NativeAudioFlowCoordinator::pendingEnhanceOperation() const {
  if (!summary_->recordingGeneration && !summaryApply_->intentStored() && !endEligibleJob_ &&
      !summary_->endCandidate)
    return std::nullopt;
  if (summary_->enhanceInput) return summary_->enhanceInput->operation;
  return std::nullopt;
}

void NativeAudioFlowCoordinator::setEnhancePreparing(bool preparing) {
  // An unchanged value returns early, so repeated calls do not publish again.
  if (summary_->enhancePreparing == preparing) return;
  summary_->enhancePreparing = preparing;
  publish();
}

void NativeAudioFlowCoordinator::setRawMeaningful(bool meaningful) {
  if (summary_->rawMeaningful == meaningful) return;
  summary_->rawMeaningful = meaningful;
  publish();
}

bool NativeAudioFlowCoordinator::recordingGenerationPendingForTesting() const {
  return summary_->recordingGeneration.has_value();
}

// True when the remembered input belongs to this operation and its callback still agrees. The
// callback is tested for emptiness first because calling an empty std::function throws.
bool NativeAudioFlowCoordinator::enhanceInputCurrent(const std::string& operation) const {
  const auto& input = summary_->enhanceInput;
  return input && input->operation == operation && input->current && input->current();
}

void NativeAudioFlowCoordinator::markExplicitEligibleJob(const std::string& job) {
  summary_->explicitEligibleJob = job;
  // The job is tied to the enhance operation just when an input exists; a plain generate leaves
  // enhanceJob untouched.
  if (summary_->enhanceInput) summary_->enhanceJob = job;
}

// Fixes the selected template as the choice for the coming summary. Once a request, a stored apply
// or a job exists, the choice belongs to that work, and a later change of the selection must not
// alter it.
void NativeAudioFlowCoordinator::bindGenerationChoiceIfNeeded() {
  if (summary_->recordingGeneration || summaryApply_->intentStored() || endEligibleJob_ ||
      summary_->preferFreshSummary)
    return;
  templates().snapshot();
  summary_->generationChoice = templates().selected();
  summary_->generationChoiceKnown = true;
}

// An end dispatch counts as superseded only when nothing of it has materialised: no stored
// request, no stored apply, no eligible job and no end candidate. The result is passed on to
// cancelEndDispatch.
void NativeAudioFlowCoordinator::cancelSupersededEndDispatch() {
  const bool superseding = !summary_->recordingGeneration && !summaryApply_->intentStored() &&
                           !endEligibleJob_ && !summary_->endCandidate;
  cancelEndDispatch(superseding);
}

void NativeAudioFlowCoordinator::finishRecordingForNotes() {
  // Raised before END is handled, so the handler already finds the explicit request in place.
  explicitFinishRequested_ = true;
  handle(epoch_, "END", nlohmann::json::object(), std::nullopt, {}, false);
}

// Picks the cheapest way to notes. An eligible job is observed again, a running or paused
// recording is ended first, a stored apply is handed on, and otherwise a generation task is
// started. A pending capture control blocks the press altogether, because the session's state is
// still undecided.
void NativeAudioFlowCoordinator::generateRecordingNotes() {
  using recordingnotes::oneOf;
  if (pendingCaptureControl_) return;
  // A running recording is ended first with the summary asked of the end,
  // as a paused one is: the panel offers to finish and summarise while it
  // records, and the recording's input is present once it has ended.
  const bool running =
      stateIn(state_, {CaptureFlowState::recording, CaptureFlowState::networkWait});
  SummaryPanelFacts facts = summaryFacts();
  // This changes the local copy alone; state_ keeps its running value, which is why `running` is
  // tested again further down.
  if (running) facts.state = "PAUSED";
  if (!SummaryGenerationSlot::generation(facts).canGenerate) return;
  // A job already exists for this recording, so it is watched again instead of requesting a second
  // one.
  if (endEligibleJob_) {
    retryPendingSummaryObservation();
    return;
  }
  bindGenerationChoiceIfNeeded();
  cancelSupersededEndDispatch();
  recordingNotesFailed_ = false;
  if (running || state_ == CaptureFlowState::paused) {
    // Nothing is generated from here: the summary is asked of the end, and the input is complete
    // only after it.
    finishRecordingForNotes();
    return;
  }
  if (summaryApply_->intentStored() && summaryHost_) {
    if (summaryApply_->active()) return;
    summaryApply_->handOnStored();
    publish();
    return;
  }
  // The random ID marks this one press. The task hands it back to endGenerationActivity together
  // with the epoch, so the end of one activity can be told from that of another.
  const crypto::UUID activity = crypto::UUID::random();
  summary_->generationActivity = activity;
  // Set and published before the task starts, so the panel already shows the work and enhanceNotes
  // refuses a press made meanwhile.
  busy_ = true;
  publish();
  scope_.spawn(recordingGenerationTask(activity, epoch_, false));
}

// Starts or repeats an enhance of the raw notes under the caller's operation ID. Presses that fail
// a precondition return silently and change nothing. Otherwise the order follows
// generateRecordingNotes: watch an existing job, end a paused recording, hand on a candidate, or
// request a new job.
void NativeAudioFlowCoordinator::enhanceNotes(std::string operation,
                                              std::optional<std::int64_t> rawRevision,
                                              std::function<bool()> isCurrent) {
  using recordingnotes::oneOf;
  if (pendingCaptureControl_ || !valid_ || !admission_->canAct() || busy_ ||
      summaryApply_->active() || !summary_->rawMeaningful || !access_.raw || !access_.transcript ||
      !access_.edit)
    return;
  if (!readiness_ || readiness_->recordingReason() == "NOT_OWNER") return;
  // The callback tells whether the caller's note is still the one pressed on. It must be present
  // and true here, and generateRecordingFallback asks it again around its requests.
  if (!admission_->canApply() || !isCurrent || !isCurrent()) return;
  if (!stateIn(state_,
               {CaptureFlowState::idle, CaptureFlowState::error, CaptureFlowState::completed,
                CaptureFlowState::ended, CaptureFlowState::paused}))
    return;
  if (summaryState_ == SummaryProgress::queued || summaryState_ == SummaryProgress::running) {
    return;
  }
  const std::optional<std::string> owed = pendingEnhanceOperation();
  // Outstanding work belongs to one operation. While "A" is owed, a press for "B" is refused, and
  // a repeated "A" passes and continues where it stopped.
  if (owed && *owed != operation) return;

  if (endEligibleJob_) {
    retryPendingSummaryObservation();
    return;
  }
  bindGenerationChoiceIfNeeded();
  cancelSupersededEndDispatch();
  // A repeat of the same operation keeps its first raw revision and callback, so a retry is judged
  // against the note it started from. A new operation replaces them and drops the job tied to the
  // earlier one.
  if (!summary_->enhanceInput || summary_->enhanceInput->operation != operation) {
    summary_->enhanceInput = NativeAudioFlowCoordinatorSummaryState::EnhanceInput{
        operation, rawRevision, std::move(isCurrent)};
    summary_->enhanceJob.reset();
  }
  recordingNotesFailed_ = false;
  summary_->recordingNotesFinished = false;
  if (state_ == CaptureFlowState::paused) {
    finishRecordingForNotes();
    return;
  }
  // A stored apply wins over the candidate on offer, since its application has already been
  // decided.
  std::optional<EndSummaryCandidate> handOn;
  if (summaryApply_->intentStored())
    handOn = *summaryApply_->storedCandidate();
  else
    handOn = summary_->endCandidate;
  const crypto::UUID activity = crypto::UUID::random();
  // No candidate exists yet, so a job has to be requested; the last argument marks the run as an
  // enhance, which rules out reusing an old candidate.
  if (!handOn) {
    summary_->generationActivity = activity;
    busy_ = true;
    publish();
    scope_.spawn(recordingGenerationTask(activity, epoch_, true));
    return;
  }
  // A candidate produced from another operation's input must not be applied as the answer to this
  // press.
  if (handOn->inputOperation != operation) return;
  summary_->generationActivity = activity;
  publish();
  // Everything reaches the coroutine as parameters, which are copied into its frame. Captures
  // would live in the temporary closure, which is gone once this statement ends, while the task
  // may still be suspended.
  scope_.spawn([](NativeAudioFlowCoordinator* self, EndSummaryCandidate candidate,
                  crypto::UUID activity, std::int64_t e) -> Task<void> {
    if (self->summaryHost_) {
      auto application = self->summaryHost_->applyEndSummary(std::move(candidate));
      co_await std::move(application);
    }
    self->endGenerationActivity(activity, e);
  }(this, *handOn, activity, epoch_));
}

// Body of one generate or enhance press. It either reads back a candidate already present and
// applies it, or goes through generateRecordingFallback. Exceptions from both ways are held in
// `failure`, so the activity is ended on success and failure alike.
Task<void> NativeAudioFlowCoordinator::recordingGenerationTask(crypto::UUID activity,
                                                               std::int64_t e, bool enhance) {
  using json = nlohmann::json;
  using Kind = AudioCaptureFailure::Kind;
  const CancellationToken cancellation = co_await currentCancellation();
  // Repeated after the wait for the service, because the epoch, the cancellation or the admission
  // may have changed while the task was suspended.
  const auto check = [&] {
    fence(e, cancellation);
    if (!admission_->canApply()) throw AudioCaptureFailure(Kind::staleEpoch);
  };
  std::exception_ptr failure;
  try {
    check();
    // Reuse is for generate alone, and only with no stored request to settle, a candidate with a
    // string ID and a known job. A wish for a fresh summary also rules it out, unless an end
    // candidate is on offer.
    const bool reuse = !enhance && !summary_->recordingGeneration &&
                       (!summary_->preferFreshSummary || summary_->endCandidate) &&
                       summary_->candidate && summary_->candidate->is_object() &&
                       member(*summary_->candidate, "id") &&
                       member(*summary_->candidate, "id")->is_string() && summary_->candidateJob;
    if (reuse) {
      const std::string id = (*summary_->candidate)["id"].get<std::string>();
      const std::string job = *summary_->candidateJob;
      auto read = request("/v1/summary-candidates/" + id, "GET", std::nullopt, std::nullopt,
                          std::nullopt, e);
      const json reply = co_await std::move(read);
      check();
      // Both sides are compared: the local candidate must still be the one asked for, and the
      // reply must name the same candidate, job and meeting and be AVAILABLE. A candidate replaced
      // during the read therefore ends in staleEpoch instead of being applied.
      const bool same = summary_->candidate && summary_->candidate->is_object() &&
                        RecordingDiagnostics::stringEquals(*summary_->candidate, "id", id) &&
                        summary_->candidateJob == job &&
                        RecordingDiagnostics::stringEquals(reply, "id", id) &&
                        RecordingDiagnostics::stringEquals(reply, "job_id", job) &&
                        RecordingDiagnostics::stringEquals(reply, "meeting_id", meetingID_) &&
                        RecordingDiagnostics::stringEquals(reply, "state", "AVAILABLE");
      if (!same) throw AudioCaptureFailure(Kind::staleEpoch);
      const std::int64_t expected = summaryRevision(reply, "expected_note_revision");
      const std::int64_t current = summaryRevision(reply, "current_note_revision");
      // The revisions differ when the note has moved on since the candidate was made. Expected 4
      // with current 5 is refused, so the newer note is not overwritten.
      if (expected != current) throw AudioCaptureFailure(Kind::invalidState);
      // An offer already present is kept with its own fields; otherwise one is built and marked as
      // explicitly requested.
      if (!summary_->endCandidate) {
        EndSummaryCandidate offer;
        offer.jobID = job;
        offer.candidateID = id;
        offer.expectedRevision = expected;
        offer.explicitlyRequested = true;
        summary_->endCandidate = offer;
        summary_->generationChoiceKnown = false;
      }
      // Released before the apply, so the panel is not held busy while the host applies the
      // candidate.
      busy_ = false;
      publish();
      if (summaryHost_) {
        auto application = summaryHost_->applyEndSummary(*summary_->endCandidate);
        co_await std::move(application);
      }
    } else {
      auto fallback = generateRecordingFallback(e);
      co_await std::move(fallback);
    }
  } catch (...) {
    failure = std::current_exception();
  }
  // A failure that belongs to an invalidated coordinator or an earlier epoch leaves the present
  // status alone.
  if (failure && valid_ && epoch_ == e) {
    busy_ = false;
    recordingNotesFailed_ = true;
    // A request still stored means its outcome is open, so the text asks for the same operation
    // again. With none stored, the failure is final for this attempt and is worded as a summary
    // failure.
    if (summary_->recordingGeneration) {
      status_ = enhance ? recordingnotes::kEnhanceUnknown : recordingnotes::kGenerateUnknown;
      publish();
    } else {
      summaryFailure(failure, e);
    }
  }
  endGenerationActivity(activity, e);
}

// Requests a summary job and hands it to observation. With a request already stored, the
// preparation is skipped and the stored key and body are sent again; otherwise the inputs are
// read, pinned by revision and stored first.
Task<void> NativeAudioFlowCoordinator::generateRecordingFallback(std::int64_t e) {
  using json = nlohmann::json;
  using Kind = AudioCaptureFailure::Kind;
  using recordingnotes::oneOf;
  const CancellationToken cancellation = co_await currentCancellation();
  // Captures by value, because a copy of this check travels into the callback given to
  // summaryRequest.
  const auto check = [this, e, cancellation] {
    fence(e, cancellation);
    if (!admission_->canApply()) throw AudioCaptureFailure(Kind::staleEpoch);
    // Three situations have input: an ended recording, an available transcript with no session
    // held, or an enhance input in idle or error. In the error state with no session and no
    // transcript, for instance, generate is stale but an enhance may proceed.
    const bool input = stateIn(state_, {CaptureFlowState::completed, CaptureFlowState::ended}) ||
                       (summary_->summaryTranscriptAvailable && !sessionInfo_ &&
                        stateIn(state_, {CaptureFlowState::idle, CaptureFlowState::error,
                                         CaptureFlowState::completed, CaptureFlowState::ended})) ||
                       (summary_->enhanceInput &&
                        stateIn(state_, {CaptureFlowState::idle, CaptureFlowState::error}));
    if (!input) throw AudioCaptureFailure(Kind::staleEpoch);
    if (summary_->enhanceInput &&
        (!summary_->enhanceInput->current || !summary_->enhanceInput->current()))
      throw AudioCaptureFailure(Kind::staleEpoch);
  };
  const std::optional<std::string> meetingPath = CapturePath::meeting(meetingID_);
  if (!meetingPath) throw AudioCaptureFailure(Kind::invalidState);

  const bool replay = summary_->recordingGeneration.has_value();
  if (replay) {
    check();
  } else {
    const json snapshot = templates().snapshot();
    // The selection revision goes into the preflight, so the ticket stands for the template
    // selected at this moment.
    const auto selection = integer(member(snapshot, "selectionRevision"), 0, kMaxSafeInteger);
    auto preflight = templates().preflight(
        selection, [admission = admission_] { return admission->canApply(); });
    const SummaryTemplateCoordinator::Ticket ticket = co_await std::move(preflight);
    // Checks the run and the template ticket on both sides of each GET, so a change during any of
    // the reads stops the run before a job is built from mixed inputs. The reference captures hold
    // because each read is awaited within this block.
    const auto read = [&](std::string path) -> Task<json> {
      check();
      templates().validate(ticket);
      auto get = request(std::move(path), "GET", std::nullopt, std::nullopt, std::nullopt, e);
      json reply = co_await std::move(get);
      check();
      templates().validate(ticket);
      co_return reply;
    };
    const json transcript = co_await read(*meetingPath + "/transcript");
    const json raw = co_await read(*meetingPath + "/notes/RAW");
    const json enhanced = co_await read(*meetingPath + "/notes/ENHANCED");
    const json preferences = co_await read("/v1/users/me/summary-preferences");
    if (summary_->enhanceInput) {
      const std::int64_t rawRevision = summaryRevision(raw, "revision");
      // An enhance needs raw notes with content, at the revision the caller saw. If the caller
      // passed 3 and the service now holds 4, the run is stale; without a passed revision, any is
      // accepted.
      if (!meaningfulRaw(raw) || (summary_->enhanceInput->rawRevision &&
                                  *summary_->enhanceInput->rawRevision != rawRevision))
        throw AudioCaptureFailure(Kind::staleEpoch);
    }
    const std::string& model = models_->selected();
    // Each revision comes from the reads above, so the service can tell exactly which inputs were
    // meant. An empty model name is sent as JSON null, not as an empty string.
    json body = {{"transcript_revision", summaryRevision(transcript, "revision")},
                 {"raw_revision", summaryRevision(raw, "revision")},
                 {"expected_note_revision", summaryRevision(enhanced, "revision")},
                 {"template_id", ticket.choice.id},
                 {"template_revision", ticket.choice.version},
                 {"model_id", model.empty() ? json(nullptr) : json(model)},
                 {"profile_revision", summaryRevision(preferences, "profile_revision")}};
    summary_->recordingGeneration =
        NativeAudioFlowCoordinatorSummaryState::RecordingGenerationIntent{
            crypto::UUID::random().lowercaseString(), std::move(body)};
    check();
  }

  // Copied, because the stored request may be reset or replaced while the POST is suspended; the
  // copied key also serves to recognise it afterwards.
  const std::string key = summary_->recordingGeneration->key;
  const json body = summary_->recordingGeneration->body;
  // Shared with the callback and set once its checks have passed, so a failure before that point
  // can be told from one after it.
  auto dispatched = std::make_shared<bool>(false);
  json reply;
  std::exception_ptr failure;
  try {
    auto post = summaryRequest(
        *meetingPath + "/summary-jobs", "POST", body, key, e, [this, key, check, dispatched] {
          // If the stored request was dropped or replaced before the callback runs, the old one
          // must not go out.
          if (!summary_->recordingGeneration || summary_->recordingGeneration->key != key)
            throw AudioCaptureFailure(Kind::staleEpoch);
          check();
          *dispatched = true;
        });
    reply = co_await std::move(post);
  } catch (...) {
    failure = std::current_exception();
  }
  if (failure) {
    // Only a first send may drop the stored request: when it never passed the callback, or when
    // the service answered with one of these statuses. A 409 on the first send lets the next press
    // build a new body, whereas a lost connection after dispatch keeps the request for an
    // identical resend. A replay keeps it, since an earlier send may have succeeded.
    if (!replay && summary_->recordingGeneration && summary_->recordingGeneration->key == key &&
        (!*dispatched ||
         RecordingDiagnostics::httpStatusIn(failure, {400, 401, 403, 404, 409, 410, 422})))
      summary_->recordingGeneration.reset();
    std::rethrow_exception(failure);
  }
  fence(e, cancellation);
  const json* id = member(reply, "id");
  // Without a canonical job ID the request stays stored, so the next press sends the same key
  // again and can learn the job from that reply.
  if (!id || !id->is_string() || !crypto::UUID::isCanonical(id->get_ref<const std::string&>()))
    throw AudioCaptureFailure(Kind::invalidState);
  const std::string job = id->get<std::string>();
  // The stored request gives way to the job ID with no suspension in between, so the guards that
  // look for outstanding work find one or the other.
  summary_->recordingGeneration.reset();
  summary_->preferFreshSummary = false;
  busy_ = false;
  endEligibleJob_ = job;
  summary_->explicitEligibleJob = job;
  if (summary_->enhanceInput) summary_->enhanceJob = job;
  // The new job is handed off before its observation begins.
  handoffNewSummaryJob(job, e);
  observeJob(job, e, false, std::nullopt);
}

}  // namespace norvale
