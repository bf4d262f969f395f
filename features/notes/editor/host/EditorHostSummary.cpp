// The summary hand-off's place in the session (the hand-off itself is
// EditorSummaryHandOff) and the input projection.

#include <nlohmann/json.hpp>
#include <utility>

#include "base/async/TaskScope.h"
#include "base/crypto/UUID.h"
#include "base/json/BridgeValues.h"
#include "features/notes/editor/host/EditorHost.h"
#include "features/notes/editor/host/EditorHostPageHelpers.h"
#include "features/notes/editor/host/EditorHostState.h"
#include "features/notes/editor/host/EditorSummaryHandOff.h"
#include "features/notes/editor/host/EditorSummaryHandOffHost.h"
#include "features/notes/editor/host/NoteEditorOwnerHost.h"
#include "platform/web/PageCall.h"

namespace norvale {

namespace {

using json = nlohmann::json;

using editor_host::kPageAnswerLimit;
using editor_host::noteInteger;
using editor_host::sessionIs;

}  // namespace

// Returns a fresh value on every call, so a caller that suspends has to ask again to see later
// changes. `kind` keeps its default when the note is absent or its "kind" is not a string, because
// `get` would throw on another type.
EditorSummarySession EditorHost::summarySession() const {
  const EditorHostState& s = *state_;
  EditorSummarySession session;
  session.binding = s.binding;
  session.stopped = s.stopped;
  session.ready = s.ready;
  session.applied = s.applied;
  session.readOnly = s.readOnly;
  session.inputInhibited = s.modalInputInhibited;
  session.settingsObscured = s.settingsObscured;
  const json* kind = s.note ? member(*s.note, "kind") : nullptr;
  if (kind != nullptr && kind->is_string()) session.kind = kind->get<std::string>();
  session.revision = noteInteger(s.note, "revision");
  session.orderVersion = noteInteger(s.note, "order_version");
  session.localRevision = s.draftState.latestRevision();
  session.draftSettled = !s.pendingChatUndo && !hasEditorDraft();
  // Reads `draftSettled`, so it must come after that assignment. A history that has not reported a
  // revision counts as not quiet, just as one with a request pending does.
  session.quiet = !s.remoteFailureTerminal && s.historyState.revision() &&
                  !s.historyState.pendingRequestID() && session.draftSettled &&
                  !s.outstandingSnapshot && !s.pendingRemote;
  session.snapshotOutstanding = s.outstandingSnapshot.has_value();
  session.deliveringSave = deliveringSave();
  return session;
}

// Asks the page of the current session and gives its answer, or nothing when there is no session,
// the call fails, or the session has moved on meanwhile.
Task<std::optional<json>> EditorHost::sessionPageCall(PageFunctionCall call) {
  const EditorHostState& s = *state_;
  if (!s.binding || !s.web) co_return std::nullopt;
  // The session and view identity are copied before the suspension, so that the answer can be
  // compared with what was asked and not with what is bound by then.
  const std::string session = s.binding->sessionID();
  const std::uint64_t asked = s.webIdentity;
  WeakPtr<EditorHost> alive = weakFactory_.weakPtr();
  const PageCallResult answer = co_await callPage(s.web, std::move(call), kPageAnswerLimit);
  // The host may be destroyed during the wait. Until this check passes, neither `this` nor the
  // reference `s` may be used, which is why the state is fetched again below.
  if (!alive) co_return std::nullopt;
  const EditorHostState& now = *state_;
  // Both identities are needed: the view can be replaced, or another session can be bound, and an
  // answer from the earlier page must not be taken for the present one.
  if (now.webIdentity != asked || !sessionIs(now.binding, session) || now.stopped ||
      !answer.succeeded)
    co_return std::nullopt;
  co_return answer.value;
}

// True while the recovery hold's request has the purpose "DELIVERY". No hold, a hold without a
// request, or a request without that purpose all give false.
bool EditorHost::deliveringSave() const {
  const EditorHostState& s = *state_;
  const std::string* purpose = s.recoveryHold && s.recoveryHold->request
                                   ? stringAt(*s.recoveryHold->request, "purpose")
                                   : nullptr;
  return purpose != nullptr && *purpose == "DELIVERY";
}

Task<SummaryInputReceipt> EditorHost::prepareSummaryInput(std::string operation,
                                                          std::function<bool()> isCurrent) {
  return summary_->prepareInput(std::move(operation), std::move(isCurrent));
}

bool EditorHost::ownsSummaryInput(const SummaryInputReceipt& receipt) const {
  return summary_->ownsInput(receipt);
}

bool EditorHost::canPrepareSummaryInput() const {
  return summary_->canPrepareInput();
}

bool EditorHost::summaryReady() const {
  return summary_->ready();
}

Task<std::optional<SummaryAdmission>> EditorHost::acquireSummary(std::string operation) {
  return summary_->acquire(std::move(operation));
}

bool EditorHost::ownsSummary(const SummaryAdmission& admission) const {
  return summary_->owns(admission);
}

Task<bool> EditorHost::awaitSummaryReplacement(std::string operation, std::string previousSession,
                                               std::function<bool()> isCurrent) {
  return summary_->awaitReplacement(std::move(operation), std::move(previousSession),
                                    std::move(isCurrent));
}

const std::optional<std::string>& EditorHost::summaryOperation() const {
  return summary_->operation();
}

bool EditorHost::releaseSummaryOperation(const std::string& operation) {
  return summary_->release(operation);
}

// The new token is stored before the task starts. If two refreshes follow each other, the first
// task finds a token other than its own and drops its answer, so the owner hears the latest one.
void EditorHost::refreshInputProjection() {
  auto& s = *state_;
  s.inputInspection = crypto::UUID::random().lowercaseString();
  documentTasks().spawn(projectInput(s.inputInspection));
}

// The token is taken by value because the coroutine can outlive the caller's string, and
// `inputInspection` itself is overwritten by the next refresh.
Task<void> EditorHost::projectInput(std::string token) {
  const auto alive = weakFactory_.weakPtr();
  const std::optional<SummaryInputState> answer =
      co_await summary_->query(token, false, std::nullopt);
  // A newer refresh supersedes this one.
  if (!alive || !answer || state_->inputInspection != token) co_return;
  // The local shared pointer keeps the owner alive for the length of the call, even if the
  // callbacks are changed from within it.
  if (std::shared_ptr<NoteEditorOwnerHost> owner = callbacks().owner)
    owner->inputProjected(answer->meaningfulText);
}

}  // namespace norvale
