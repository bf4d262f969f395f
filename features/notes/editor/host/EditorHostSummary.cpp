#include <chrono>
#include <nlohmann/json.hpp>
#include <utility>

#include "base/async/CancellationError.h"
#include "base/async/Completion.h"
#include "base/async/Executor.h"
#include "base/async/Sleep.h"
#include "base/async/TaskScope.h"
#include "base/crypto/UUID.h"
#include "base/json/BridgeValues.h"
#include "features/notes/editor/host/EditorHost.h"
#include "features/notes/editor/host/EditorHostPageHelpers.h"
#include "features/notes/editor/host/EditorHostState.h"
#include "features/notes/editor/host/EditorPage.h"
#include "features/notes/editor/rules/SummaryInputFailure.h"
#include "platform/panes/WKDocumentModality.h"
#include "platform/web/PageCall.h"

namespace norvale {

namespace {

using json = nlohmann::json;
using namespace std::chrono_literals;

using editor_host::kPageAnswerLimit;
constexpr Nanoseconds kPreparationLimit = 15s;
constexpr Nanoseconds kPreparationInterval = 50ms;
constexpr Nanoseconds kReplacementInterval = 10ms;

using editor_host::noteInteger;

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

Task<std::optional<SummaryInputState>> EditorHost::summaryInputQuery(
    std::string operation, bool prepare, std::optional<std::int64_t> localRevision) {
  EditorHostState& s = *state_;
  if (!s.binding || s.stopped || !s.ready || !s.applied || !s.web) co_return std::nullopt;
  const std::string session = s.binding->sessionID();
  const std::uint64_t asked = s.webIdentity;
  json request = {{"operation", operation},
                  {"session_id", session},
                  {"document_handle", s.binding->handle()},
                  {"nonce", s.binding->nonce()},
                  {"mode", prepare ? "PREPARE" : "INSPECT"},
                  {"local_revision", localRevision ? json(*localRevision) : json(nullptr)}};
  PageFunctionCall call = EditorPage::summaryInput(std::move(request));
  WeakPtr<EditorHost> alive = weakFactory_.weakPtr();
  const PageCallResult answer = co_await callPage(s.web, std::move(call), kPageAnswerLimit);
  if (!alive) co_return std::nullopt;
  const EditorHostState& now = *state_;
  if (now.webIdentity != asked || !sessionIs(now.binding, session) || now.stopped ||
      !answer.succeeded)
    co_return std::nullopt;
  co_return SummaryInputState::parse(answer.value);
}

Task<SummaryInputReceipt> EditorHost::prepareSummaryInput(std::string operation,
                                                          std::function<bool()> isCurrent) {
  using Kind = SummaryInputFailure::Kind;
  EditorHostState& s = *state_;
  const json* kind = s.note ? member(*s.note, "kind") : nullptr;
  if (s.summaryPreparation || !s.binding || kind == nullptr || !kind->is_string() || s.readOnly ||
      s.modalInputInhibited)
    failInput(Kind::blocked);
  const std::string session = s.binding->sessionID();
  const std::string capturedKind = kind->get<std::string>();
  s.summaryPreparation = operation;

  // The slot is freed on every exit, the abandonment of this task included,
  // unless a newer preparation took it meanwhile.
  struct FreeSlot {
    WeakPtr<EditorHost> alive;
    std::string operation;
    ~FreeSlot() {
      if (alive && alive->state_->summaryPreparation == operation)
        alive->state_->summaryPreparation.reset();
    }
  } freeSlot{weakFactory_.weakPtr(), operation};
  const WeakPtr<EditorHost>& alive = freeSlot.alive;

  const CancellationToken cancellation = co_await currentCancellation();
  const Executor& executor = co_await currentExecutor();
  const Clock& clock = executor.clock();
  const Nanoseconds deadline = clock.now(ClockKind::continuous) + kPreparationLimit;
  auto stillPreparing = [&] {
    return alive && isCurrent() && sessionIs(state_->binding, session) &&
           state_->summaryPreparation == operation;
  };
  std::optional<std::int64_t> previous;
  while (clock.now(ClockKind::continuous) < deadline) {
    if (cancellation.isCancelled() || !stillPreparing() || state_->stopped)
      failInput(Kind::changed);
    const std::optional<SummaryInputState> answer =
        co_await summaryInputQuery(operation, true, previous);
    if (!answer) failInput(cancellation.isCancelled() ? Kind::changed : Kind::blocked);
    if (!stillPreparing()) failInput(Kind::changed);
    if (previous && answer->localRevision != *previous) failInput(Kind::changed);
    switch (answer->state) {
      case SummaryInputState::State::composing:
        failInput(Kind::composing);
      case SummaryInputState::State::blocked:
        // The page holds its input a moment while a save's result is
        // delivered to it: the end of the very save waited for.
        if (deliveringSave()) break;
        failInput(Kind::blocked);
      case SummaryInputState::State::stale:
        failInput(Kind::changed);
      case SummaryInputState::State::ready:
        if (answer->localRevision == state_->draftState.latestRevision() &&
            noteInteger(state_->note, "revision") == answer->revision &&
            noteInteger(state_->note, "order_version") == answer->orderVersion && summaryReady())
          co_return SummaryInputReceipt{operation,
                                        session,
                                        capturedKind,
                                        answer->revision,
                                        answer->orderVersion,
                                        answer->localRevision,
                                        answer->meaningfulText};
        break;
      case SummaryInputState::State::wait:
        break;
    }
    previous = answer->localRevision;
    try {
      co_await sleepFor(ClockKind::continuous, kPreparationInterval);
    } catch (const CancellationError&) {
      failInput(Kind::changed);
    }
  }
  failInput(Kind::timedOut);
}

bool EditorHost::deliveringSave() const {
  const EditorHostState& s = *state_;
  const std::string* purpose = s.recoveryHold && s.recoveryHold->request
                                   ? stringAt(*s.recoveryHold->request, "purpose")
                                   : nullptr;
  return purpose != nullptr && *purpose == "DELIVERY";
}

bool EditorHost::ownsSummaryInput(const SummaryInputReceipt& receipt) const {
  const EditorHostState& s = *state_;
  return sessionIs(s.binding, receipt.session) && !s.stopped && s.applied &&
         s.draftState.latestRevision() == receipt.localRevision &&
         noteInteger(s.note, "revision") == receipt.revision &&
         noteInteger(s.note, "order_version") == receipt.orderVersion && !s.pendingChatUndo &&
         !hasEditorDraft();
}

bool EditorHost::canPrepareSummaryInput() const {
  const EditorHostState& s = *state_;
  return s.binding && !s.stopped && s.ready && s.applied && !s.readOnly && !s.modalInputInhibited &&
         !s.settingsObscured && !s.summaryPreparation;
}

bool EditorHost::summaryReady() const {
  const EditorHostState& s = *state_;
  return !s.remoteFailureTerminal && s.historyState.revision() &&
         !s.historyState.pendingRequestID() && s.binding && !s.stopped && s.ready && s.applied &&
         !s.readOnly && !s.pendingChatUndo && !hasEditorDraft() && !s.outstandingSnapshot &&
         !s.pendingRemote && !s.settingsObscured;
}

Task<std::optional<SummaryAdmission>> EditorHost::acquireSummary(std::string operation) {
  EditorHostState& s = *state_;
  const std::optional<std::int64_t> revision = noteInteger(s.note, "revision");
  const std::optional<std::int64_t> order = noteInteger(s.note, "order_version");
  if (!summaryReady() || s.modalInputInhibited || s.summaryOperation || !s.binding || !revision ||
      !order)
    co_return std::nullopt;
  const std::int64_t local = s.draftState.latestRevision();
  const std::string session = s.binding->sessionID();
  json request = {{"operation", operation},
                  {"session_id", session},
                  {"document_handle", s.binding->handle()},
                  {"nonce", s.binding->nonce()},
                  {"revision", *revision},
                  {"order_version", *order},
                  {"local_revision", local}};
  WKDocumentModality& modality = documentModality();
  WeakPtr<EditorHost> alive = weakFactory_.weakPtr();
  // While the page is asked, a recomputation of the document's modality
  // must not displace the acquisition (see setModalInputInhibited).
  s.summaryAcquiring = operation;
  struct EndAcquiring {
    WeakPtr<EditorHost> alive;
    std::string operation;
    ~EndAcquiring() {
      if (alive && alive->state_->summaryAcquiring == operation)
        alive->state_->summaryAcquiring.reset();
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
  EditorHostState& now = *state_;
  if (summaryReady() && sessionIs(now.binding, session) &&
      now.draftState.latestRevision() == local) {
    now.summaryOperation = operation;
    now.modalInputInhibited = true;
    co_return SummaryAdmission{operation, session, *revision, local};
  }
  if (modalityHeldFor(now.documentModality.get(), operation))
    now.documentModality->set(false, true, nullptr);
  co_return std::nullopt;
}

bool EditorHost::ownsSummary(const SummaryAdmission& admission) const {
  const EditorHostState& s = *state_;
  return s.summaryOperation == admission.operation && sessionIs(s.binding, admission.session) &&
         summaryReady() && s.modalInputInhibited &&
         modalityHeldFor(s.documentModality.get(), admission.operation) &&
         noteInteger(s.note, "revision") == admission.revision &&
         s.draftState.latestRevision() == admission.localRevision;
}

Task<bool> EditorHost::awaitSummaryReplacement(std::string operation, std::string previousSession,
                                               std::function<bool()> isCurrent) {
  const EditorHostState& s = *state_;
  if (s.summaryOperation != operation || !s.binding || s.binding->sessionID() == previousSession)
    co_return false;
  const std::string session = s.binding->sessionID();
  WeakPtr<EditorHost> alive = weakFactory_.weakPtr();
  const CancellationToken cancellation = co_await currentCancellation();
  const Executor& executor = co_await currentExecutor();
  const Clock& clock = executor.clock();
  const Nanoseconds deadline = clock.now(ClockKind::continuous) +
                               std::chrono::duration_cast<Nanoseconds>(
                                   std::chrono::duration<double>(s.initializationTimeout));
  while (clock.now(ClockKind::continuous) < deadline) {
    if (cancellation.isCancelled() || !isCurrent() || !alive) co_return false;
    const EditorHostState& now = *state_;
    if (now.summaryOperation != operation || !sessionIs(now.binding, session) || now.stopped)
      co_return false;
    if (now.applied && !now.outstandingSnapshot &&
        modalityHeldFor(now.documentModality.get(), operation))
      co_return true;
    try {
      co_await sleepFor(ClockKind::continuous, kReplacementInterval);
    } catch (const CancellationError&) {
      co_return false;
    }
  }
  co_return false;
}

const std::optional<std::string>& EditorHost::summaryOperation() const {
  return state_->summaryOperation;
}

bool EditorHost::releaseSummaryOperation(const std::string& operation) {
  if (state_->summaryOperation != operation) return false;
  state_->summaryOperation.reset();
  drainRemote();
  return true;
}

void EditorHost::refreshInputProjection() {
  auto& s = *state_;
  s.inputInspection = crypto::UUID::random().lowercaseString();
  documentTasks().spawn(projectInput(s.inputInspection));
}

Task<void> EditorHost::projectInput(std::string token) {
  const auto alive = weakFactory_.weakPtr();
  const std::optional<SummaryInputState> answer =
      co_await summaryInputQuery(token, false, std::nullopt);
  // A newer refresh supersedes this one.
  if (!alive || !answer || state_->inputInspection != token) co_return;
  if (callbacks().onInputProjection) {
    auto onProjection = callbacks().onInputProjection;
    onProjection(answer->meaningfulText);
  }
}

}  // namespace norvale
