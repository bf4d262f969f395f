// The panel's template catalogue and template editor as the recording
// coordinator routes them, and the template a generation from the
// recording runs with when it is chosen outside the catalogue (the note's
// summary menu): fixed only while nothing summary-related is under way, and
// never changed under a generation whose outcome is still owed, only
// repeated.

#include <nlohmann/json.hpp>

#include "base/bridge/AudioCommand.h"
#include "features/recording/coordinator/NativeAudioFlowCoordinator.h"
#include "features/recording/coordinator/NativeAudioFlowCoordinatorHosts.h"
#include "features/recording/coordinator/NativeAudioFlowCoordinatorSummaryState.h"
#include "features/recording/coordinator/SummaryApply.h"
#include "features/recording/coordinator/SummaryJobObservation.h"
#include "features/summaries/rules/SummaryTemplateCoordinator.h"
#include "features/summaries/templates-editor/PanelTemplateEditing.h"

namespace norvale {

namespace templatehooks {

// Shown by prepareSummaryTemplateChoice when recording, control or summary work is still running;
// the choice is dropped and has to be made again.
constexpr const char* kOperationPending =
    "前の録音・要約処理が終わってからテンプレートを選んでください。（確認コード: "
    "SUMMARY_OPERATION_PENDING）";
// Shown when a generation is still owed an outcome and the new choice differs from the one it runs
// with, or when that one is not known.
constexpr const char* kOutcomeUnknown =
    "前の要約の生成・反映結果を確認してから、別のテンプレートを選んでください。同じ操作の再試行で"
    "は元のテンプレートを保持します。（確認コード: SUMMARY_OUTCOME_UNKNOWN）";
constexpr const char* kNotReady =
    "テンプレートの選択を確定できません。一覧の読み込みを待って、もう一度選んでください。（確認コ"
    "ード: SUMMARY_TEMPLATE_NOT_READY）";

// An absent choice answers false here, so a caller that treats absence as the standard template
// has to test for it separately, as repeats does.
bool standard(const std::optional<SummaryTemplateChoice>& choice) {
  return choice && choice->id == SummaryTemplateChoice::standardID;
}

// The same template as the pending generation's: equal id and version, both
// absent, or the standard template against an absent one.
bool repeats(const std::optional<SummaryTemplateChoice>& choice,
             const std::optional<SummaryTemplateChoice>& pending) {
  if (!choice && !pending) return true;
  if (choice && pending) return choice->id == pending->id && choice->version == pending->version;
  // Reached with exactly one side present. The absent side answers false, so the result is whether
  // the present one is the standard template, whatever its version: nothing against standardID
  // repeats, nothing against another id does not.
  return standard(choice) || standard(pending);
}

constexpr const char* kDetachedStatus =
    "ノートを利用できなくなりました。テンプレートの編集内容を保存して閉じてください。";

// Used for the live panel and for the detached snapshot, so both offer editing under the same
// condition.
bool editable(const PanelTemplateEditing& service) {
  return !service.invalid() && service.current();
}

}  // namespace templatehooks

Task<nlohmann::json> NativeAudioFlowCoordinator::TemplatesHost::templateRequest(
    std::string path, std::string method, std::optional<nlohmann::json> body,
    std::optional<std::string> key, ServiceQuery query) {
  // The epoch is read at the moment of the call, which ties the request to the coordinator's
  // present epoch: request refuses a stale epoch and drops a reply that arrives after the epoch
  // has moved on.
  return c_.request(std::move(path), std::move(method), std::move(body), std::move(key),
                    std::optional<AudioFlowAPI::Query>(std::move(query)), c_.epoch_);
}

Task<nlohmann::json> NativeAudioFlowCoordinator::TemplatesHost::savedTemplateRequest(
    std::string path, nlohmann::json body, std::string key, std::function<void()> commit) {
  return c_.summaryRequest(std::move(path), "PUT", std::move(body), std::move(key), c_.epoch_,
                           std::move(commit));
}

bool NativeAudioFlowCoordinator::TemplatesHost::templatesCurrent() {
  return c_.valid_ && c_.admission_->canAct();
}

std::int64_t NativeAudioFlowCoordinator::TemplatesHost::templateEpoch() {
  return c_.epoch_;
}

bool NativeAudioFlowCoordinator::TemplatesHost::templateEditingAvailable() {
  // A null service means no editor is attached yet, which counts as unavailable.
  const std::shared_ptr<PanelTemplateEditing>& service = c_.summary_->templateEditing;
  return service && templatehooks::editable(*service);
}

void NativeAudioFlowCoordinator::TemplatesHost::templatesChanged() {
  c_.publish();
}

std::function<bool()> NativeAudioFlowCoordinator::templatePresentation(
    std::function<bool()> presentationCurrent) {
  // The handle is a shared pointer to the raw coordinator pointer, made once and owned by the
  // summary state. Closures keep a weak reference to it, so they neither keep the coordinator
  // alive nor reach it once the handle is gone.
  if (!summary_->self) summary_->self = std::make_shared<NativeAudioFlowCoordinator*>(this);
  std::weak_ptr<NativeAudioFlowCoordinator*> weak = summary_->self;
  // The epoch is captured by value: a check made in epoch 3 answers false as soon as the
  // coordinator is in epoch 4, even if the page still looks current. The page's own check comes
  // last, so it is not asked for a coordinator that is gone, invalid or unable to act.
  return [weak, e = epoch_, presentationCurrent = std::move(presentationCurrent)] {
    const std::shared_ptr<NativeAudioFlowCoordinator*> self = weak.lock();
    if (!self) return false;
    NativeAudioFlowCoordinator& c = **self;
    return c.valid_ && c.epoch_ == e && c.admission_->canAct() && presentationCurrent();
  };
}

void NativeAudioFlowCoordinator::handleTemplateCatalogue(
    const AudioCommand& command, std::function<bool()> presentationCurrent) {
  // The page's check is called here directly, before it is moved into the longer-lived check
  // below.
  if (!valid_ || !admission_->canAct() || command.contextEpoch != epoch_ || !presentationCurrent())
    return;
  // The catalogue shows which templates have a draft kept on this device.
  if (command.action == "LOAD_SUMMARY_TEMPLATES" && summary_->templateEditing)
    summary_->templateEditing->refreshInventory();
  templates().handle(command.contextEpoch, command.action, command.payload,
                     templatePresentation(std::move(presentationCurrent)));
}

void NativeAudioFlowCoordinator::refreshTemplateCatalogue(std::int64_t presentation,
                                                          std::function<bool()> current) {
  if (!valid_ || !admission_->canAct()) return;
  templates().refreshIfNeeded(presentation, templatePresentation(std::move(current)));
}

void NativeAudioFlowCoordinator::attachTemplateEditing(
    std::shared_ptr<PanelTemplateEditing> service) {
  summary_->templateEditing = std::move(service);
  publish();
}

void NativeAudioFlowCoordinator::publishTemplateEditing() {
  if (const std::shared_ptr<PanelTemplateEditing>& service = summary_->templateEditing) {
    // The stored revision makes one failure reported once, however often the editor publishes:
    // with 2 stored and 3 read, 3 is stored and the failure passed on, and the next call with 3
    // skips it. Storing comes before reporting, so a nested call would already find the two equal.
    const std::int64_t revision = service->entryFailureRevision();
    if (revision != summary_->templateEntryFailureRevision) {
      summary_->templateEntryFailureRevision = revision;
      templates().editorEntryFailed(service->status());
    }
  }
  publish();
}

void NativeAudioFlowCoordinator::handleTemplateEditor(const AudioCommand& command,
                                                      std::function<bool()> presentationCurrent) {
  // Unlike the catalogue's guard, this one does not ask the page's check; that check travels to
  // the service inside the combined one built next.
  if (!valid_ || !admission_->canAct() || command.contextEpoch != epoch_ ||
      !PanelTemplateEditing::isEditorAction(command.action) || !summary_->templateEditing)
    return;
  // This call must come before the weak reference is copied, because it is what creates the handle
  // on first use. With the two lines swapped, the first editor command would copy an empty
  // reference and its admission callback would answer false.
  std::function<bool()> current = templatePresentation(std::move(presentationCurrent));
  std::weak_ptr<NativeAudioFlowCoordinator*> weak = summary_->self;
  // Kept alive for the call: the editor may report a change from inside.
  const std::shared_ptr<PanelTemplateEditing> service = summary_->templateEditing;
  service->handle(
      command,
      [weak](const AudioCommand& asked) {
        // Admission is asked of the catalogue when the editor calls back, not beforehand, so it
        // reflects the state at that moment. A coordinator that is gone admits nothing.
        const std::shared_ptr<NativeAudioFlowCoordinator*> self = weak.lock();
        return self &&
               (*self)->templates().admitsEditor(asked.contextEpoch, asked.action, asked.payload);
      },
      std::move(current));
}

void NativeAudioFlowCoordinator::templateEdited(const std::string& id, bool deleted) {
  if (!valid_) return;
  templates().invalidateEdited(id, deleted);
}

nlohmann::json NativeAudioFlowCoordinator::templateOnlySnapshot(const PanelTemplateEditing& service,
                                                                std::int64_t epoch) {
  using json = nlohmann::json;
  // Read once, so that the active flag, the editing flag and the preferred sources in one snapshot
  // cannot disagree.
  const bool editable = templatehooks::editable(service);
  json slot = SummaryTemplateCoordinator::empty();
  slot["schemaVersion"] = 4;
  slot["saveAvailable"] = false;
  slot["saveOperation"] = nullptr;
  slot["canPrevious"] = false;
  slot["tab"] = "MINE";
  slot["editingAvailable"] = editable;
  // A complete panel state with the recording and summary parts idle or empty. The editor's
  // projection is laid over it afterwards and replaces entries of the same name.
  json state = {{"epoch", epoch},
                {"active", editable},
                {"canCapture", false},
                {"canRetain", false},
                {"captureUnavailableReason", "この画面では録音を開始できません。"},
                {"canSummarize", false},
                {"captureState", "IDLE"},
                {"busy", false},
                {"status", templatehooks::kDetachedStatus},
                {"elapsedSeconds", 0},
                {"partialText", ""},
                {"transcriptHasGap", false},
                {"transcriptHasMore", false},
                {"transcriptCanBack", false},
                {"transcript", json::array()},
                {"models", json::array()},
                {"selectedModelId", ""},
                {"summaryState", "IDLE"},
                {"candidate", nullptr},
                {"assets", json::array()},
                {"recoveries", json::array()},
                {"playingAssetId", nullptr},
                {"lockedRetention", nullptr},
                {"retention", nullptr},
                {"sources", json::array()},
                {"preferredSources", editable ? json::array({"MIC"}) : json::array()},
                {"preferredRetention", nullptr},
                {"templates", std::move(slot)}};
  const json projection = service.projection();
  if (projection.is_object())
    for (const auto& [key, value] : projection.items()) state[key] = value;
  // An editor without a recording behind it has no generation to hand a
  // template to.
  if (const auto editor = state.find("templateEditor");
      editor != state.end() && editor->is_object())
    (*editor)["canSelect"] = false;
  // Applied last, so a status from the service wins over both the detached line and a status in
  // the projection. An empty one leaves the text already there.
  if (std::string status = service.status(); !status.empty()) state["status"] = std::move(status);
  return state;
}

bool NativeAudioFlowCoordinator::generationPending() const {
  // Any one of the three is enough: a generation from the recording, a stored intent to apply a
  // summary, or a job eligible from the end of the recording.
  return summary_->recordingGeneration || summaryApply_->intentStored() || endEligibleJob_;
}

bool NativeAudioFlowCoordinator::prepareSummaryTemplateChoice(
    const std::optional<SummaryTemplateChoice>& choice) {
  if (!valid_ || !admission_->canAct()) return false;
  // A paused recording counts as settled here, so a template may be chosen during a pause. States
  // not listed, such as a running capture, block the choice.
  const bool operationRunning =
      busy_ || summary_->enhancePreparing || summaryApply_->active() ||
      summary_->generationActivity || pendingCaptureControl_ || endDispatchPending() ||
      summaryState_ == SummaryProgress::queued || summaryState_ == SummaryProgress::running ||
      !(state_ == CaptureFlowState::idle || state_ == CaptureFlowState::error ||
        state_ == CaptureFlowState::completed || state_ == CaptureFlowState::ended ||
        state_ == CaptureFlowState::paused);
  if (operationRunning) {
    status_ = templatehooks::kOperationPending;
    publish();
    return false;
  }
  if (generationPending()) {
    // Repeating the same template lets the caller retry the pending generation. Nothing is written
    // on this path, so the stored choice and the job being followed stay as they are.
    if (summary_->generationChoiceKnown &&
        templatehooks::repeats(choice, summary_->generationChoice))
      return true;
    status_ = templatehooks::kOutcomeUnknown;
    publish();
    return false;
  }
  // Asked after both refusals, so a choice that is turned away for running or unsettled work never
  // reaches the catalogue.
  if (!templates().prepareGenerationChoice(choice)) {
    status_ = templatehooks::kNotReady;
    publish();
    return false;
  }
  if (summary_->candidate || summary_->endCandidate) {
    // A new template replaces the summary on offer from the former
    // recording: its job is no longer followed.
    cancelEndDispatch(false);
    // The job is stopped and overtaken before its candidates and ids are cleared below, so
    // following ends first and the records go after it.
    jobs_->stop();
    jobs_->overtake();
    summary_->endCandidate.reset();
    summary_->candidate.reset();
    summary_->candidateJob.reset();
    endEligibleJob_.reset();
    summary_->explicitEligibleJob.reset();
    summary_->enhanceInput.reset();
    summary_->enhanceJob.reset();
    summaryState_ = SummaryProgress::idle;
  }
  summary_->generationChoice = choice;
  // Needed beside the choice itself, because an absent choice is a valid value meaning the
  // standard template. Without the flag it could not be told from a generation whose template is
  // unknown.
  summary_->generationChoiceKnown = true;
  summary_->preferFreshSummary = true;
  publish();
  return true;
}

std::optional<std::string> NativeAudioFlowCoordinator::pendingSummaryTemplateID() const {
  // No id is given when nothing is pending or the template is unknown. A known but absent choice
  // is reported as the standard id.
  if (!generationPending() || !summary_->generationChoiceKnown) return std::nullopt;
  if (summary_->generationChoice) return summary_->generationChoice->id;
  return std::string(SummaryTemplateChoice::standardID);
}

}  // namespace norvale
