/*
 * Lends the editor's document to a summary, checking the host's state again after waiting.
 * `prepareInput` repeats `query` until page and host agree on the same revisions and returns a
 * receipt; `acquire` takes the page's modality and fills the slot's operation; `awaitReplacement`
 * follows that operation into a new session; `release` empties the slot. Session snapshots are
 * copies that may be out of date after a suspension, so the code takes a new one and looks at its
 * weak pointer before it touches members again.
 */
#include "features/notes/editor/host/EditorSummaryHandOff.h"

#include <chrono>
#include <nlohmann/json.hpp>
#include <utility>

#include "base/async/CancellationError.h"
#include "base/async/Completion.h"
#include "base/async/Executor.h"
#include "base/async/Sleep.h"
#include "base/async/TaskScope.h"
#include "features/notes/editor/host/EditorHostPageHelpers.h"
#include "features/notes/editor/host/EditorPage.h"
#include "features/notes/editor/host/EditorSummaryHandOffHost.h"
#include "features/notes/editor/host/EditorSummarySlot.h"
#include "features/notes/editor/rules/SummaryInputFailure.h"
#include "platform/panes/WKDocumentModality.h"

namespace norvale {

namespace {

using json = nlohmann::json;
using namespace std::chrono_literals;

constexpr Nanoseconds kPreparationLimit = 15s;
constexpr Nanoseconds kPreparationInterval = 50ms;
constexpr Nanoseconds kReplacementInterval = 10ms;

using editor_host::sessionIs;

[[noreturn]] void failInput(SummaryInputFailure::Kind kind) {
  throw SummaryInputFailure(kind);
}

// Whether the page's modality is held for `operation`: granted to it,
// confirmed and still wanted.
bool modalityHeldFor(const WKDocumentModality* modality, const std::string& operation) {
  return modality && modality->admittedOperation() == operation && modality->acknowledged() &&
         modality->desired();
}

}  // namespace

// Both references are kept, so the slot and the host must outlive this object.
EditorSummaryHandOff::EditorSummaryHandOff(EditorSummarySlot& slot, EditorSummaryHandOffHost& host)
    : slot_(slot), host_(host) {}

Task<std::optional<SummaryInputState>> EditorSummaryHandOff::query(
    std::string operation, bool prepare, std::optional<std::int64_t> localRevision) {
  const EditorSummarySession s = host_.summarySession();
  if (!s.binding || s.stopped || !s.ready || !s.applied) co_return std::nullopt;
  json request = {{"operation", operation},
                  {"session_id", s.binding->sessionID()},
                  {"document_handle", s.binding->handle()},
                  {"nonce", s.binding->nonce()},
                  {"mode", prepare ? "PREPARE" : "INSPECT"},
                  {"local_revision", localRevision ? json(*localRevision) : json(nullptr)}};
  // The hand-off may be destroyed while the page is answering, so the pointer is taken before the
  // wait and tested after it.
  WeakPtr<EditorSummaryHandOff> alive = weakFactory_.weakPtr();
  const std::optional<json> answer =
      co_await host_.callSessionPage(EditorPage::summaryInput(std::move(request)));
  if (!alive || !answer) co_return std::nullopt;
  co_return SummaryInputState::parse(*answer);
}

Task<SummaryInputReceipt> EditorSummaryHandOff::prepareInput(std::string operation,
                                                             std::function<bool()> isCurrent) {
  using Kind = SummaryInputFailure::Kind;
  const EditorSummarySession s = host_.summarySession();
  // A session that is not ready or not applied passes this check, but `query` then returns
  // nothing, which ends the preparation as `blocked` unless it was cancelled.
  if (slot_.preparation || !s.binding || !s.kind || s.readOnly || s.inputInhibited)
    failInput(Kind::blocked);
  const std::string session = s.binding->sessionID();
  const std::string capturedKind = *s.kind;
  // Taken before the first suspension, so a second call made during the waits finds the slot in
  // use and is refused.
  slot_.preparation = operation;

  // The slot is freed on every exit, the abandonment of this task included,
  // unless a newer preparation took it meanwhile.
  struct FreeSlot {
    WeakPtr<EditorSummaryHandOff> alive;
    std::string operation;
    ~FreeSlot() {
      if (alive && alive->slot_.preparation == operation) alive->slot_.preparation.reset();
    }
  } freeSlot{weakFactory_.weakPtr(), operation};
  const WeakPtr<EditorSummaryHandOff>& alive = freeSlot.alive;

  const CancellationToken cancellation = co_await currentCancellation();
  const Executor& executor = co_await currentExecutor();
  const Clock& clock = executor.clock();
  const Nanoseconds deadline = clock.now(ClockKind::continuous) + kPreparationLimit;
  // `alive` comes first because the later tests reach through this object to the host and the
  // slot.
  auto stillPreparing = [&] {
    return alive && isCurrent() && sessionIs(host_.summarySession().binding, session) &&
           slot_.preparation == operation;
  };
  std::optional<std::int64_t> previous;
  while (clock.now(ClockKind::continuous) < deadline) {
    // A stopped session is caught before the question; `query` would return nothing for it and the
    // failure would read `blocked` instead of `changed`.
    if (cancellation.isCancelled() || !stillPreparing() || host_.summarySession().stopped)
      failInput(Kind::changed);
    const std::optional<SummaryInputState> answer = co_await query(operation, true, previous);
    // An empty answer is put down to the cancellation when there is one. This uses locals alone,
    // as the hand-off itself may be gone by now.
    if (!answer) failInput(cancellation.isCancelled() ? Kind::changed : Kind::blocked);
    if (!stillPreparing()) failInput(Kind::changed);
    // Two answers in a row must be at the same draft: 6 and then 7 means the draft moved while the
    // page was being prepared, even if 7 is the host's latest.
    if (previous && answer->localRevision != *previous) failInput(Kind::changed);
    switch (answer->state) {
      case SummaryInputState::State::composing:
        failInput(Kind::composing);
      case SummaryInputState::State::blocked:
        // The page holds its input a moment while a save's result is
        // delivered to it: the end of the very save waited for.
        if (host_.summarySession().deliveringSave) break;
        failInput(Kind::blocked);
      case SummaryInputState::State::stale:
        failInput(Kind::changed);
      case SummaryInputState::State::ready: {
        // The host may have moved during the question, so the answer is compared with a new
        // snapshot. If the page is ready at revision 4 while the host is at 5, or the document is
        // not quiet yet, the page is asked again after the interval.
        const EditorSummarySession now = host_.summarySession();
        if (answer->localRevision == now.localRevision && now.revision == answer->revision &&
            now.orderVersion == answer->orderVersion && ready())
          co_return SummaryInputReceipt{operation,
                                        session,
                                        capturedKind,
                                        answer->revision,
                                        answer->orderVersion,
                                        answer->localRevision,
                                        answer->meaningfulText};
        break;
      }
      case SummaryInputState::State::wait:
        break;
    }
    previous = answer->localRevision;
    // Cancellation during the sleep is turned into `changed`, so the caller sees it as the same
    // failure type as the other endings.
    try {
      co_await sleepFor(ClockKind::continuous, kPreparationInterval);
    } catch (const CancellationError&) {
      failInput(Kind::changed);
    }
  }
  failInput(Kind::timedOut);
}

// Compares the receipt with the present session and nothing else: the slot was freed when the
// preparation ended, and held input does not void a receipt.
bool EditorSummaryHandOff::ownsInput(const SummaryInputReceipt& receipt) const {
  const EditorSummarySession s = host_.summarySession();
  return sessionIs(s.binding, receipt.session) && !s.stopped && s.applied &&
         s.localRevision == receipt.localRevision && s.revision == receipt.revision &&
         s.orderVersion == receipt.orderVersion && s.draftSettled;
}

// Unlike `ready`, this does not ask for `quiet`, as a save under way may finish during the
// polling, but it does refuse while the input is held.
bool EditorSummaryHandOff::canPrepareInput() const {
  const EditorSummarySession s = host_.summarySession();
  return s.binding && !s.stopped && s.ready && s.applied && !s.readOnly && !s.inputInhibited &&
         !s.settingsObscured && !slot_.preparation;
}

// Does not look at `inputInhibited`: `owns` needs `ready` to hold after `acquire` has inhibited
// the input.
bool EditorSummaryHandOff::ready() const {
  const EditorSummarySession s = host_.summarySession();
  return s.quiet && s.binding && !s.stopped && s.ready && s.applied && !s.readOnly &&
         !s.settingsObscured;
}

Task<std::optional<SummaryAdmission>> EditorSummaryHandOff::acquire(std::string operation) {
  const EditorSummarySession s = host_.summarySession();
  if (!ready() || s.inputInhibited || slot_.operation || !s.binding || !s.revision ||
      !s.orderVersion)
    co_return std::nullopt;
  const std::int64_t revision = *s.revision;
  const std::int64_t local = s.localRevision;
  const std::string session = s.binding->sessionID();
  json request = {{"operation", operation},
                  {"session_id", session},
                  {"document_handle", s.binding->handle()},
                  {"nonce", s.binding->nonce()},
                  {"revision", revision},
                  {"order_version", *s.orderVersion},
                  {"local_revision", local}};
  WKDocumentModality& modality = host_.documentModality();
  WeakPtr<EditorSummaryHandOff> alive = weakFactory_.weakPtr();
  // While the page is asked, a recomputation of the document's modality
  // must not displace the acquisition (see EditorHost::setModalInputInhibited).
  slot_.acquiring = operation;
  // Runs on each way out and clears `acquiring` if it still names this operation. On success
  // `operation` is already set by then, so the slot is not left empty in between.
  struct EndAcquiring {
    WeakPtr<EditorSummaryHandOff> alive;
    std::string operation;
    ~EndAcquiring() {
      if (alive && alive->slot_.acquiring == operation) alive->slot_.acquiring.reset();
    }
  } endAcquiring{alive, operation};
  // The modality answers every request (the page, its own deadline, or a
  // displacement), and lives as long as the host.
  CompletionAwaiter<bool> grant(
      [&modality, request = std::move(request)](Completion<bool> completion,
                                                const TaskContext&) -> std::function<void()> {
        modality.acquireEditor(request, [completion](bool ok) { completion.resolve(ok); });
        return {};
      });
  const bool granted = co_await std::move(grant);
  if (!alive || !granted) co_return std::nullopt;
  const EditorSummarySession now = host_.summarySession();
  // A grant is not yet an admission: the draft may have moved from 7 to 8 while the page was
  // asked, and the summary would then work on old text.
  if (ready() && sessionIs(now.binding, session) && now.localRevision == local) {
    slot_.operation = operation;
    host_.inhibitInput();
    co_return SummaryAdmission{operation, session, revision, local};
  }
  // The document moved on during the request. The modality is touched just while this operation
  // still holds it, so a later holder is left alone.
  if (modalityHeldFor(host_.madeDocumentModality(), operation))
    host_.documentModality().set(false, true, nullptr);
  co_return std::nullopt;
}

// Reads the modality through `madeDocumentModality`, so a mere check does not create one; a null
// counts as not held.
bool EditorSummaryHandOff::owns(const SummaryAdmission& admission) const {
  const EditorSummarySession s = host_.summarySession();
  return slot_.operation == admission.operation && sessionIs(s.binding, admission.session) &&
         ready() && s.inputInhibited &&
         modalityHeldFor(host_.madeDocumentModality(), admission.operation) &&
         s.revision == admission.revision && s.localRevision == admission.localRevision;
}

Task<bool> EditorSummaryHandOff::awaitReplacement(std::string operation,
                                                  std::string previousSession,
                                                  std::function<bool()> isCurrent) {
  const EditorSummarySession s = host_.summarySession();
  // The new session must already be bound at the call: if the binding is still the previous one,
  // the answer is false at once, without waiting.
  if (slot_.operation != operation || !s.binding || s.binding->sessionID() == previousSession)
    co_return false;
  const std::string session = s.binding->sessionID();
  WeakPtr<EditorSummaryHandOff> alive = weakFactory_.weakPtr();
  const CancellationToken cancellation = co_await currentCancellation();
  const Executor& executor = co_await currentExecutor();
  const Clock& clock = executor.clock();
  const Nanoseconds deadline = clock.now(ClockKind::continuous) +
                               std::chrono::duration_cast<Nanoseconds>(
                                   std::chrono::duration<double>(host_.initializationTimeout()));
  while (clock.now(ClockKind::continuous) < deadline) {
    if (cancellation.isCancelled() || !isCurrent() || !alive) co_return false;
    const EditorSummarySession now = host_.summarySession();
    if (slot_.operation != operation || !sessionIs(now.binding, session) || now.stopped)
      co_return false;
    if (now.applied && !now.snapshotOutstanding &&
        modalityHeldFor(host_.madeDocumentModality(), operation))
      co_return true;
    try {
      co_await sleepFor(ClockKind::continuous, kReplacementInterval);
    } catch (const CancellationError&) {
      co_return false;
    }
  }
  co_return false;
}

// The reference is to the slot's own field and shows later changes; copy it to keep the value.
const std::optional<std::string>& EditorSummaryHandOff::operation() const {
  return slot_.operation;
}

bool EditorSummaryHandOff::release(const std::string& operation) {
  if (slot_.operation != operation) return false;
  // Emptied before `drainRemote`, so the host sees a free slot while it applies the waiting
  // changes.
  slot_.operation.reset();
  host_.drainRemote();
  return true;
}

}  // namespace norvale
