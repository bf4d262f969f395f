/*
 * Starts a summary generation for the open note, either directly through the coordinator or as an
 * ENHANCE that first has the editor prove its raw notes. A request settles the template or resumes
 * pending work; an ENHANCE with no pending operation then gets a fresh id and spawns a coroutine
 * that waits for the editor's receipt. The context remembered at the start is compared with the
 * live application after that wait. On success the receipt and a check closure stay in the entry,
 * so a later request can send the same operation again while the proof still holds.
 */
#include "features/recording/glue/NoteGenerationEntry.h"

#include <exception>
#include <nlohmann/json.hpp>
#include <utility>

#include "base/async/TaskScope.h"
#include "base/crypto/UUID.h"
#include "base/json/BridgeValues.h"
#include "features/account/flows/AccountSession.h"
#include "features/account/flows/AccountSessionIdentity.h"
#include "features/meetings/flows/MeetingActivityFlows.h"
#include "features/notes/editor/host/NoteEditorHost.h"
#include "features/notes/editor/host/SummaryEditor.h"
#include "features/notes/editor/rules/SummaryInputFailure.h"
#include "features/notes/flows/NoteDocumentFlows.h"
#include "features/recipes/flows/RecipeFlows.h"
#include "features/recording/coordinator/NativeAudioFlowCoordinator.h"
#include "features/recording/flows/RecordingFlows.h"
#include "features/recording/glue/RecordingEnvironment.h"
#include "features/session/client/APIClient.h"
#include "features/session/rules/SessionState.h"
#include "features/summaries/rules/NoteSummaryVariantSwitch.h"
#include "platform/ui/MainWindow.h"
#include "platform/ui/ModalRegistry.h"

namespace norvale {

namespace {

using json = nlohmann::json;

constexpr const char* kOutcomeUnknown =
    "前の生成・反映結果を確認できません。候補の状態を確認してください。（SUMMARY.OUTCOME_UNKNOWN）";

}  // namespace

// What the ENHANCE entry remembered when it started.
struct NoteGenerationEntry::Context {
  std::string operation;
  // The window and editor pointers are only compared by address; the live objects are fetched from
  // the environment again before use.
  const MainWindow* window = nullptr;
  const NoteEditorHost* editor = nullptr;
  std::weak_ptr<APIClient> client;
  std::weak_ptr<NativeAudioFlowCoordinator> flow;
  std::optional<std::string> binding;
  std::int64_t generation = 0;
  std::int64_t epoch = 0;
  SignedInScope scope;
  std::string meetingID;
  NoteKind kind = NoteKind::raw;
};

NoteGenerationEntry::NoteGenerationEntry(RecordingEnvironment& environment)
    : environment_(environment) {}

// Shares its refusals with startEnhance (a preparation under way, a document transition, a summary
// being applied) and adds the editor's own readiness.
bool NoteGenerationEntry::canPrepareEnhance() const {
  RecordingEnvironment& d = environment_;
  NoteEditorHost* editor = d.editor();
  SummaryEditor* summary = editor ? editor->summaryEditor() : nullptr;
  return summary && summary->canPrepareSummaryInput() && !preparation_ &&
         !d.documentTransitionRunning() && !d.recordingFlows().recordingState().endSummaryOperation;
}

// A preparation still waiting for the editor is not cancelled here; when it resumes, preparation_
// no longer equals its operation and its receipt is dropped.
void NoteGenerationEntry::reset() {
  preparation_.reset();
  receipt_.reset();
  inputCurrent_ = nullptr;
}

void NoteGenerationEntry::generate(const std::shared_ptr<NativeAudioFlowCoordinator>& flow,
                                   const json& notes,
                                   const std::optional<SummaryTemplateChoice>& choice) {
  const json* canGenerate = member(notes, "canGenerate");
  // A missing or non-boolean canGenerate counts as no, so a malformed block starts nothing.
  if (!flow || !canGenerate || !canGenerate->is_boolean() || !canGenerate->get<bool>()) return;
  const bool pendingWork = flow->endApplyIntentStored() || flow->pendingSummaryTemplateID() ||
                           flow->pendingEnhanceOperation();
  const std::optional<std::string> pendingTemplate = flow->pendingSummaryTemplateID();
  // A template is fixed anew only when nothing is pending or the menu picked another one. With
  // template A pending, choosing A or using the footer (no choice) resumes the pending work, while
  // choosing B prepares B.
  if (!pendingWork || (choice && choice->id != pendingTemplate)) {
    if (!flow->prepareSummaryTemplateChoice(choice)) return;
  } else {
    // Resuming has an order: the pending observation is retried first and ends the request if it
    // takes it on, then a stored apply intent continues through the ordinary generation, and only
    // after both is the action read.
    if (flow->retryPendingSummaryObservation()) return;
    if (flow->endApplyIntentStored()) {
      flow->generateRecordingNotes();
      return;
    }
  }
  const json* action = member(notes, "action");
  if (!action || !action->is_string() || action->get<std::string>() != "ENHANCE") {
    flow->generateRecordingNotes();
    return;
  }
  startEnhance(flow);
}

// One check in two strengths. With preparing set, the window, sheets, settings, recipe panels and
// operation id count too. Without it they are left out, because the proof has to survive a sheet
// opened during the generation, and preparation_ is already empty by then.
bool NoteGenerationEntry::contextHolds(const Context& c, bool preparing) const {
  RecordingEnvironment& d = environment_;
  std::shared_ptr<APIClient> client = c.client.lock();
  std::shared_ptr<NativeAudioFlowCoordinator> flow = c.flow.lock();
  if (!client || !flow || !stillSignedInAs(d.account(), c.scope) || d.editor() != c.editor ||
      !c.editor || d.recordingFlows().audioFlow() != flow)
    return false;
  if (d.recordingFlows().recordingState().audioBinding != c.binding ||
      d.noteDocuments()->noteRequestGeneration() != c.generation ||
      d.shellContextEpoch() != c.epoch)
    return false;
  if (d.noteDocuments()->openNoteID() != c.meetingID || d.noteDocuments()->noteKind() != c.kind)
    return false;
  if (d.shellScreen() != ShellScreen::note || !d.shellOperational()) return false;
  if (preparing) {
    if (d.mainWindow() != c.window || d.terminating() || d.settingsOpen() ||
        d.meetingActivity().metadataSheet() || d.auxiliaryPanelUp() ||
        d.documentTransitionRunning())
      return false;
    const MainWindow* window = d.mainWindow();
    if (!window || d.modals().sheetOn(window->identity()) || d.modals().hasApplicationModal())
      return false;
    RecipeFlows& recipes = d.recipeFlows();
    if (recipes.recipePanelOpen() || recipes.recipeEditorOpen() || recipes.templateEditorOpen())
      return false;
    if (preparation_ != c.operation) return false;
  }
  return isUsable(client->state());
}

void NoteGenerationEntry::startEnhance(const std::shared_ptr<NativeAudioFlowCoordinator>& flow) {
  RecordingEnvironment& d = environment_;
  NoteEditorHost* editor = d.editor();
  const std::optional<std::string> meetingID = d.noteDocuments()->openNoteID();
  if (preparation_ || d.recordingFlows().recordingState().endSummaryOperation ||
      d.documentTransitionRunning() || !editor || !editor->summaryEditor() ||
      !d.account().client() || !meetingID)
    return;
  auto context = std::make_shared<Context>();
  context->window = d.mainWindow();
  context->editor = editor;
  context->client = d.account().client();
  context->flow = flow;
  context->binding = d.recordingFlows().recordingState().audioBinding;
  context->generation = d.noteDocuments()->noteRequestGeneration();
  context->epoch = d.shellContextEpoch();
  context->scope = signedInScope(d.account());
  context->meetingID = *meetingID;
  context->kind = d.noteDocuments()->noteKind();

  const auto rawRevision = [](const SummaryInputReceipt& receipt) -> std::optional<std::int64_t> {
    if (receipt.kind == "RAW") return receipt.revision;
    return std::nullopt;
  };

  // A pending operation is sent again under its own id, and only with the receipt of that very
  // operation. If "a" is pending and the kept receipt belongs to "b", nothing is sent and the
  // status line says the outcome is unknown.
  if (const std::optional<std::string> pending = flow->pendingEnhanceOperation()) {
    if (receipt_ && receipt_->operation == *pending && inputCurrent_ && inputCurrent_()) {
      flow->enhanceNotes(*pending, rawRevision(*receipt_), inputCurrent_);
    } else {
      // The outcome of the earlier operation can no longer be proved.
      flow->setEnhancePreparing(false);
      d.setNoteStatus(kOutcomeUnknown);
      d.publishShell(false);
    }
    return;
  }

  context->operation = crypto::UUID::random().lowercaseString();
  preparation_ = context->operation;
  flow->setEnhancePreparing(true);
  WeakPtr<NoteGenerationEntry> weak = weakFactory_.weakPtr();
  // The lambda captures nothing and takes its state as parameters: those are copied into the
  // coroutine frame, whereas captures would live in the closure object, which may be gone when the
  // coroutine resumes.
  d.tasks().spawn([](WeakPtr<NoteGenerationEntry> weak, std::shared_ptr<Context> context,
                     decltype(rawRevision) rawRevision) -> Task<void> {
    NoteGenerationEntry* self = weak.get();
    if (!self) co_return;
    SummaryEditor* editor = self->environment_.editor() == context->editor
                                ? self->environment_.editor()->summaryEditor()
                                : nullptr;
    if (!editor || context->flow.expired() || context->client.expired()) co_return;
    const std::function<bool()> preparing = [weak, context] {
      NoteGenerationEntry* self = weak.get();
      return self && self->contextHolds(*context, true);
    };
    self = nullptr;  // looked up again after the await
    std::optional<SummaryInputReceipt> receipt;
    std::optional<std::string> message;
    try {
      receipt = co_await editor->prepareSummaryInput(context->operation, preparing);
    } catch (const SummaryInputFailure& failure) {
      message = NoteSummaryVariantSwitch::inputFailureMessage(failure.code());
    } catch (const std::exception&) {
      message = NoteSummaryVariantSwitch::inputFailureMessage("blocked");
    }
    self = weak.get();
    if (!self) co_return;
    std::shared_ptr<NativeAudioFlowCoordinator> flow = context->flow.lock();
    // The strict check runs again after the await, so a receipt is kept only if everything it was
    // requested for is still in place.
    if (flow && preparing()) {
      if (receipt) {
        self->receipt_ = receipt;
        const SummaryInputReceipt proved = *receipt;
        self->inputCurrent_ = [weak, context, proved] {
          NoteGenerationEntry* self = weak.get();
          if (!self || !self->contextHolds(*context, false)) return false;
          // A receipt of a newer operation, or none after reset, ends the validity of this older
          // proof.
          if (!self->receipt_ || self->receipt_->operation != proved.operation) return false;
          NoteEditorHost* host = self->environment_.editor();
          SummaryEditor* summary = host ? host->summaryEditor() : nullptr;
          return summary && summary->ownsSummaryInput(proved);
        };
        // Emptied before the hand-over, which makes the cleanup at the end skip this finished
        // attempt.
        self->preparation_.reset();
        flow->setEnhancePreparing(false);
        flow->enhanceNotes(context->operation, rawRevision(proved), self->inputCurrent_);
      } else if (message) {
        self->environment_.setNoteStatus(*message);
        flow->enhancePreparationFailed(*message);
        self->environment_.publishShell(false);
      }
    }
    // Still equal only when the attempt ended without a hand-over and was not replaced; a newer
    // preparation has another id and stays untouched.
    if (self->preparation_ == context->operation) {
      self->preparation_.reset();
      if (flow) flow->setEnhancePreparing(false);
    }
  }(std::move(weak), std::move(context), rawRevision));
}

}  // namespace norvale
