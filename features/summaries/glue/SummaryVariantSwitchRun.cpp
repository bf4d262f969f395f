/*
 * Switches the open note to another summary variant as one coroutine. start() captures what the
 * switch began on and claims the summary operation slot; runSwitch() then has the editor prepare
 * its input, holds the shell page, selects the variant at the service and loads the enhanced note.
 * After awaits the captured values are compared with the live ones through isCurrent, because the
 * user may have moved on meanwhile. A select whose outcome is unknown stays in the owner's
 * pendingSwitch() so that a later run can repeat it, and the slot is given back at the end.
 */
#include "features/summaries/glue/SummaryVariantSwitchRun.h"

#include <exception>
#include <nlohmann/json.hpp>
#include <optional>
#include <utility>

#include "base/async/Completion.h"
#include "base/crypto/UUID.h"
#include "base/json/BridgeValues.h"
#include "base/log/Log.h"
#include "features/notes/editor/host/EndSummaryApplication.h"
#include "features/notes/editor/host/NoteEditorHost.h"
#include "features/notes/editor/host/SummaryEditor.h"
#include "features/notes/editor/rules/SummaryInputFailure.h"
#include "features/notes/flows/NoteDocumentFlows.h"
#include "features/session/client/APIClient.h"
#include "features/session/http/HTTPFailure.h"
#include "features/session/http/ServicePath.h"
#include "features/shell/host/ShellHost.h"
#include "features/summaries/glue/SummaryVariantsEnvironment.h"
#include "features/summaries/glue/SummaryVariantsOwner.h"
#include "features/summaries/rules/NoteSummaryVariantSwitch.h"
#include "platform/audio/AudioCaptureFailure.h"
#include "platform/panes/WKDocumentModality.h"
#include "platform/ui/MainWindow.h"
#include "platform/ui/ModalRegistry.h"

namespace norvale {

namespace {

using json = nlohmann::json;

// Lets callers pass on a missing host and test only the result.
SummaryEditor* summaryEditorOf(NoteEditorHost* host) {
  return host ? host->summaryEditor() : nullptr;
}

// What the operation captured when it started, and what it learns on the
// way.
struct Operation {
  // Names the operation in the environment's slot and in the editor, and also goes into the
  // request of a first select. When a pending switch is continued, the request keeps the id of the
  // earlier run instead.
  std::string id;
  std::string templateID;
  std::string meetingID;
  NoteKind kind = NoteKind::raw;
  std::int64_t generation = 0;
  SignedInScope scope;
  // This and the shell pointer are only compared with the live ones and never dereferenced, since
  // the objects may be gone by then.
  const NoteEditorHost* editor = nullptr;
  const ShellHost* shell = nullptr;
  std::uint64_t panel = 0;  // the recording panel's identity, 0 for none
  // Set only when the editor has prepared its input, so it may be read only once that has
  // succeeded.
  std::optional<SummaryInputReceipt> receipt;
  std::optional<std::string> message;
  // The service confirmed the select. It can be true while `shown` is false, when the note failed
  // to load afterwards; the user then gets a different message.
  bool switched = false;
  bool shown = false;
};

std::uint64_t panelIdentity(SummaryVariantsEnvironment& d) {
  return d.recordingPanelIdentity();
}

// True only while the slot, sign-in, note, editor, shell and panel are those the switch began
// with, and no settings, sheet, modal or transition has come up. The weak pointers are tested
// first, because the rest reads through them.
bool current(SummaryVariantsEnvironment* d, const WeakPtr<SummaryVariantsOwner>& weakOwner,
             const Operation& op) {
  SummaryVariantsOwner* owner = weakOwner.get();
  if (!d || !owner || d->summaryOperation() != op.id) return false;
  if (!d->stillIn(op.scope)) return false;
  if (d->noteDocuments()->noteRequestGeneration() != op.generation || !d->editor() ||
      d->editor() != op.editor || !d->shell() || d->shell() != op.shell ||
      panelIdentity(*d) != op.panel)
    return false;
  if (d->shellScreen() != ShellScreen::note || d->noteDocuments()->openNoteID() != op.meetingID)
    return false;
  if (!d->shellOperational() || !owner->canUseSummaryVariants()) return false;
  if (d->settingsOpen() || d->documentTransitionRunning()) return false;
  if (d->metadataSheetOpen() || d->auxiliaryPanelUp()) return false;
  const MainWindow* window = d->mainWindow();
  if (d->modals().hasApplicationModal() || (window && d->modals().sheetOn(window->identity())))
    return false;
  return !d->audioCaptureRequiresEnd();
}

// The pages become live again once nothing else holds them (the lifecycle's
// own modality computation runs first).
void releaseDocuments(SummaryVariantsEnvironment& d) {
  d.synchronizeDocumentModality();
  // An operation still in the slot also stops the release, so the caller must end its own
  // operation before calling this.
  if (d.settingsOpen() || d.documentTransitionRunning() || d.modalSurfaceUp() ||
      d.summaryOperation())
    return;
  if (ShellHost* shell = d.shell()) shell->documentModality().set(false, true, {});
  if (SummaryEditor* editor = summaryEditorOf(d.editor()))
    editor->setModalInputInhibited(false, true, {});
}

Task<void> runSwitch(WeakPtr<SummaryVariantsEnvironment> environment,
                     WeakPtr<SummaryVariantsOwner> owner, std::shared_ptr<Operation> op) {
  // Holds weak references to the environment and owner, so a waiting switch does not keep them
  // alive; once either is gone the answer is false.
  const std::function<bool()> isCurrent = [environment, owner, op] {
    return current(environment.get(), owner, *op);
  };
  SummaryVariantsEnvironment* d = environment.get();
  if (!d) co_return;
  SummaryEditor* editor = summaryEditorOf(d->editor());
  // Weak for the same reason: the client is locked only when the request is about to be made.
  std::weak_ptr<APIClient> weakClient = d->client();
  bool prepared = false;
  bool completed = false;

  if (editor && isCurrent()) {
    try {
      op->receipt = co_await editor->prepareSummaryInput(op->id, isCurrent);
      prepared = true;
    } catch (const SummaryInputFailure& failure) {
      op->message = NoteSummaryVariantSwitch::inputFailureMessage(failure.code());
    } catch (const std::exception& error) {
      // Leaves the message unset, so the user gets the general text chosen near the end and the
      // details go to the log only.
      log::warning(log::Domain::summaries,
                   std::string("the note input was not prepared: ") + error.what());
    }
  }

  // The order matters: the receipt exists only if `prepared` is true, and the editor pointer dates
  // from before the await, so isCurrent() has to confirm the host before it is used again.
  const bool inputOwned = prepared && isCurrent() && editor->ownsSummaryInput(*op->receipt);
  if (inputOwned) {
    // This lambda and the two below are coroutines whose captures live in the lambda objects. They
    // are named locals so that they outlast the awaited run() call.
    const auto inhibitShell = [environment, op]() -> Task<bool> {
      SummaryVariantsEnvironment* d = environment.get();
      if (!d || d->shell() != op->shell) co_return false;
      // Captured as a pointer copy: a reference captured by reference in
      // this coroutine lambda reached set() with another object's address
      // (clang 16; UBSan saw a call through a null executor).
      WKDocumentModality* modality = &d->shell()->documentModality();
      co_return co_await CompletionAwaiter<bool>(
          [modality](Completion<bool> completion, const TaskContext&) -> std::function<void()> {
            modality->set(true, false,
                          [completion](bool confirmed) { completion.resolve(confirmed); });
            return {};
          });
    };

    // Sends the select and returns true only after the reply was confirmed. Failures inside the
    // try block become a message and false and do not leave the lambda.
    const auto apply = [owner, op, weakClient,
                        isCurrent](EndSummaryApplication::Guard guard) -> Task<bool> {
      SummaryVariantsOwner* held = owner.get();
      std::shared_ptr<APIClient> api = weakClient.lock();
      if (!held || !api) co_return false;
      // Copied: the owner is looked up again after every await.
      const std::optional<NoteSummaryVariantSwitch> pending = held->pendingSwitch();
      // Shared with the callback given to the select call, so the catch block can tell whether the
      // request had got past its guard.
      auto dispatched = std::make_shared<bool>(false);
      try {
        // Its result is not used, so it can stop the step only by throwing, which leads to the
        // catch block. It runs again after the document was read, since that await takes time.
        guard();
        NoteSummaryVariantSwitch chosen;
        if (pending) {
          // Only the variant of the unsettled select may go on, and with
          // exactly its request.
          if (pending->templateID != op->templateID)
            throw AudioCaptureFailure(AudioCaptureFailure::Kind::staleEpoch);
          chosen = *pending;
        } else if (op->kind == NoteKind::raw) {
          // A raw note's receipt does not describe the enhanced document, so the values for the
          // select are read from the service first. In the other branch they come from the
          // receipt.
          const std::optional<std::string> notePath =
              ServicePath::meetingNote(op->meetingID, "ENHANCED");
          if (!notePath) throw AudioCaptureFailure(AudioCaptureFailure::Kind::invalidState);
          const json document =
              co_await api->call(*notePath, "GET", std::nullopt, std::nullopt, {}, guard);
          chosen = NoteSummaryVariantSwitch::fromSummaryDocument(document, op->meetingID,
                                                                 op->templateID, op->id);
        } else {
          chosen = {op->templateID, op->id, op->receipt->revision, op->receipt->orderVersion};
        }
        guard();
        // Stored before the request goes out. If the reply is lost, the same template, key and
        // body are still there for the next run, which then repeats this select instead of making
        // a second one.
        if (SummaryVariantsOwner* stored = owner.get()) stored->pendingSwitch() = chosen;
        const std::optional<std::string> selectPath =
            ServicePath::meetingSummaryVariantSelection(op->meetingID);
        if (!selectPath) throw AudioCaptureFailure(AudioCaptureFailure::Kind::invalidState);
        const json reply = co_await api->call(*selectPath, "POST", chosen.body(), chosen.key, {},
                                              [guard, dispatched] {
                                                guard();
                                                *dispatched = true;
                                              });
        // The returned value is not needed; an exception from here reaches the catch block before
        // the switch counts as done.
        chosen.confirmedRevision(reply);
        op->switched = true;
        // If the operation is no longer current, the owner's pending switch is left alone, as it
        // may belong to a newer one.
        if (isCurrent())
          if (SummaryVariantsOwner* stored = owner.get()) stored->pendingSwitch().reset();
        co_return true;
      } catch (const std::exception& error) {
        std::optional<std::int64_t> status;
        std::string suffix;
        if (const auto* http = dynamic_cast<const HTTPFailure*>(&error)) {
          status = http->status();
          suffix = http->safePresentationSuffix();
        }
        // Only a switch first stored by this run may be forgotten, and only if the rule allows it
        // for this status. A failed retry keeps the pending request, because the first attempt may
        // have taken effect.
        if (isCurrent() && !pending &&
            NoteSummaryVariantSwitch::clearedAfterFailure(*dispatched, status))
          if (SummaryVariantsOwner* stored = owner.get()) stored->pendingSwitch().reset();
        op->message = std::string(NoteSummaryVariantSwitch::kSwitchFailed) + suffix;
        log::warning(log::Domain::summaries,
                     std::string("the summary variant was not selected: ") + error.what());
      }
      co_return false;
    };

    const auto replace = [environment, op, isCurrent]() -> Task<void> {
      SummaryVariantsEnvironment* d = environment.get();
      if (!d) co_return;
      // Segment 1 is the enhanced note and 0 the raw one. It is set before loading, and put right
      // further down if the switch does not come through.
      d->noteDocuments()->setNoteKindSegment(1);
      const std::optional<Binding>& binding = d->editor()->binding();
      // Copied as a string before the load, because the binding it comes from may be replaced by
      // then. The editor later gets it as the session to be succeeded.
      const std::string previous = binding ? binding->sessionID() : std::string();
      co_await d->noteDocuments()->load(op->meetingID, op->generation, "ENHANCED", true, false,
                                        std::nullopt);
      // The environment may have gone during the load, so the pointer is fetched again and not
      // reused.
      d = environment.get();
      if (!d || !isCurrent()) co_return;
      SummaryEditor* editor = summaryEditorOf(d->editor());
      if (!editor) co_return;
      op->shown = co_await editor->awaitSummaryReplacement(op->id, previous, isCurrent);
    };

    if (isCurrent()) {
      try {
        completed = co_await EndSummaryApplication::run(op->id, *editor, isCurrent, inhibitShell,
                                                        apply, replace);
      } catch (const std::exception& error) {
        log::warning(log::Domain::summaries,
                     std::string("the summary variant switch ended: ") + error.what());
      }
    }
  }

  d = environment.get();
  if (!d) co_return;
  // What the user is told: nothing when the note shows the variant, or when
  // the note is no longer the one the switch began on.
  const bool quiet = prepared && !inputOwned;
  // Skipped when the switch came through, and when the input was prepared but is no longer owned.
  // A failed preparation is still reported as long as the operation is current.
  if (!quiet && !(completed && op->shown) && isCurrent()) {
    NoteDocumentFlows& notes = *d->noteDocuments();
    // Set from the kind the note has now, so the control matches what is on screen even if only
    // part of the switch happened.
    notes.setNoteKindSegment(notes.noteKind() == NoteKind::raw ? 0 : 1);
    // A specific message wins. Without one, a confirmed select that was not shown gets kSwitched,
    // and anything that ended earlier gets kSettleFirst.
    notes.setNoteStatus(op->message    ? *op->message
                        : op->switched ? std::string(NoteSummaryVariantSwitch::kSwitched)
                                       : std::string(NoteSummaryVariantSwitch::kSettleFirst));
    if (SummaryVariantsOwner* held = owner.get()) held->refreshSummaryVariants(true);
  }

  // Clean-up, only while the slot still names this operation.
  if (d->summaryOperation() != op->id) co_return;
  // Has to come before releaseDocuments(), which returns early while an operation is in the slot.
  d->endSummaryOperation(op->id);
  // Released only if the editor is still the same and still names this operation.
  if (d->editor() == op->editor) {
    SummaryEditor* held = summaryEditorOf(d->editor());
    if (held && held->summaryOperation() == op->id) held->releaseSummaryOperation(op->id);
  }
  releaseDocuments(*d);
  // Comes last, so the published state no longer contains the operation.
  d->publishShell(false);
}

}  // namespace

void SummaryVariantSwitchRun::start(SummaryVariantsEnvironment& d,
                                    WeakPtr<SummaryVariantsOwner> owner, std::string templateID) {
  SummaryVariantsOwner* held = owner.get();
  const std::shared_ptr<APIClient>& api = d.client();
  const std::optional<std::string> meetingID = d.noteDocuments()->openNoteID();
  // A request that cannot start is dropped silently: the slot is not taken and no state is
  // published.
  if (!held || !held->canSwitchSummaryVariant() || !api || !d.editor() || !d.shell() || !meetingID)
    return;
  // Shared, because the coroutine and the lambdas it hands out all read and write the same record.
  auto op = std::make_shared<Operation>();
  op->id = crypto::UUID::random().lowercaseString();
  op->templateID = std::move(templateID);
  op->meetingID = *meetingID;
  op->kind = d.noteDocuments()->noteKind();
  op->generation = d.noteDocuments()->noteRequestGeneration();
  op->scope = d.signedInScope();
  op->editor = d.editor();
  op->shell = d.shell();
  op->panel = panelIdentity(d);
  // The slot must be taken before the coroutine starts, since current() fails unless it names this
  // id. Publishing right after it lets the shell state reflect the running switch.
  d.beginSummaryOperation(op->id);
  d.publishShell(false);
  d.tasks().spawn(runSwitch(d.weakPtr(), std::move(owner), std::move(op)));
}

}  // namespace norvale
