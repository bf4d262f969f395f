/*
 * Passes rewrite requests on to the host through a weak reference that each member after the
 * constructor resolves afresh, so nothing here keeps the host alive. With the host gone the answer
 * depends on the kind of call: getters give a fallback, bool tasks give false, tasks that ask for
 * JSON or prepare a rewrite fail as blocked, and a review's completion is posted with no decision.
 * The attention callback is kept on the host, where setRewriteHistoryAttention puts it and
 * requestRewriteHistoryAttention finds it.
 */
#include "features/notes/editor/host/EditorHostRewriteEditor.h"

#include <nlohmann/json.hpp>
#include <utility>

#include "base/async/Executor.h"
#include "features/notes/editor/host/EditorHost.h"
#include "features/notes/editor/rules/SummaryInputFailure.h"
#include "features/notes/rewrite/NoteRewriteCoordinator.h"
#include "features/notes/rewrite/NoteRewriteUndoTarget.h"
#include "platform/web/WebView.h"

namespace norvale {

// The executor is held by reference and is used when the host is already gone, so it has to
// outlive this object, not just the host.
EditorHostRewriteEditor::EditorHostRewriteEditor(WeakPtr<EditorHost> host, Executor& executor,
                                                 std::uint64_t serial)
    : host_(std::move(host)), executor_(executor), serial_(serial) {}

std::string_view EditorHostRewriteEditor::initializationStage() const {
  const EditorHost* host = host_.get();
  return host != nullptr ? host->initializationStage() : "STARTING";
}

const std::optional<Binding>& EditorHostRewriteEditor::binding() const {
  // Static because the method returns a reference: an empty optional local to the call would be
  // gone before the caller read it.
  static const std::optional<Binding> none;
  const EditorHost* host = host_.get();
  return host != nullptr ? host->binding() : none;
}

std::shared_ptr<NoteRewriteCoordinator> EditorHostRewriteEditor::activeRewriteHistory() const {
  const EditorHost* host = host_.get();
  return host != nullptr ? host->activeRewriteHistory() : nullptr;
}

void EditorHostRewriteEditor::setRewriteHistoryAttention(HistoryAttention attention) {
  // Stored on the host and not here, so a callback set after the host is gone is simply dropped.
  if (EditorHost* host = host_.get()) host->onRewriteHistoryAttention = std::move(attention);
}

void EditorHostRewriteEditor::showRewriteReview(const nlohmann::json& candidate,
                                                const nlohmann::json& witness,
                                                std::int64_t remainingMS,
                                                ReviewCompletion completion) {
  if (EditorHost* host = host_.get()) {
    host->showRewriteReview(candidate, witness, remainingMS, std::move(completion));
    return;
  }
  // Posted, not called, so that the completion does not run inside the caller's own
  // showRewriteReview call. Callers can finish their bookkeeping first and still get exactly one
  // answer.
  executor_.post([completion = std::move(completion)] { completion(std::nullopt); });
}

void EditorHostRewriteEditor::focusRewriteReview() {
  if (EditorHost* host = host_.get()) host->focusRewriteReview();
}

void EditorHostRewriteEditor::closeRewriteReview() {
  if (EditorHost* host = host_.get()) host->closeRewriteReview();
}

void EditorHostRewriteEditor::focusEditor() {
  EditorHost* host = host_.get();
  // Two things can be missing: the host, or the host's web view. Either way the focus request does
  // nothing.
  if (WebView* web = host != nullptr ? host->web() : nullptr) web->focus();
}

Task<nlohmann::json> EditorHostRewriteEditor::rewriteStatus() {
  EditorHost* host = host_.get();
  // The co_return below makes this a coroutine, so the failure is delivered through the task to
  // whoever awaits it and does not leave the plain call.
  if (host == nullptr) throw SummaryInputFailure(SummaryInputFailure::Kind::blocked);
  // The raw host pointer is used before the suspension and not after it. Code added below the
  // co_await would have to resolve host_ again, since the host may have been destroyed in between.
  Task<nlohmann::json> status = host->rewriteStatus();
  co_return co_await std::move(status);
}

Task<bool> EditorHostRewriteEditor::waitForInitialAdmission(std::string session,
                                                            std::function<bool()> isCurrent) {
  EditorHost* host = host_.get();
  // False is also what a refused admission gives, so the caller cannot tell a missing host from a
  // refusal. The other bool tasks here work the same way.
  if (host == nullptr) co_return false;
  Task<bool> admitted = host->waitForInitialAdmission(std::move(session), std::move(isCurrent));
  co_return co_await std::move(admitted);
}

// The host's own tasks are awaited here so that a host gone meanwhile
// answers as a refusal rather than touching freed state.

Task<nlohmann::json> EditorHostRewriteEditor::rewriteTarget(std::string operation,
                                                            std::function<bool()> isCurrent) {
  EditorHost* host = host_.get();
  if (host == nullptr) throw SummaryInputFailure(SummaryInputFailure::Kind::blocked);
  Task<nlohmann::json> asked = host->rewriteTarget(std::move(operation), std::move(isCurrent));
  co_return co_await std::move(asked);
}

Task<void> EditorHostRewriteEditor::prepareRewrite(nlohmann::json identity,
                                                   nlohmann::json candidate,
                                                   nlohmann::json target) {
  EditorHost* host = host_.get();
  if (host == nullptr) throw SummaryInputFailure(SummaryInputFailure::Kind::blocked);
  Task<nlohmann::json> asked =
      host->prepareRewrite(std::move(identity), std::move(candidate), std::move(target));
  // The host's JSON answer is dropped because the interface promises completion only; a failure
  // still travels through the await to the caller.
  co_await std::move(asked);
}

Task<bool> EditorHostRewriteEditor::publishRewrite(nlohmann::json note, std::string applyHash) {
  EditorHost* host = host_.get();
  if (host == nullptr) co_return false;
  Task<bool> asked = host->publishRewrite(std::move(note), std::move(applyHash));
  co_return co_await std::move(asked);
}

Task<bool> EditorHostRewriteEditor::publishRewriteHistory(nlohmann::json note,
                                                          nlohmann::json metadata,
                                                          std::string applyHash) {
  EditorHost* host = host_.get();
  if (host == nullptr) co_return false;
  Task<bool> asked =
      host->publishRewriteHistory(std::move(note), std::move(metadata), std::move(applyHash));
  co_return co_await std::move(asked);
}

Task<bool> EditorHostRewriteEditor::releaseRewrite(std::string reason) {
  EditorHost* host = host_.get();
  if (host == nullptr) co_return false;
  Task<bool> asked = host->releaseRewrite(std::move(reason));
  co_return co_await std::move(asked);
}

Task<bool> EditorHostRewriteEditor::abandonUnpreparedRewrite() {
  EditorHost* host = host_.get();
  if (host == nullptr) co_return false;
  Task<bool> asked = host->abandonUnpreparedRewrite();
  co_return co_await std::move(asked);
}

bool EditorHostRewriteEditor::canUndoRewrite(const NoteRewriteUndoTarget& target) const {
  const EditorHost* host = host_.get();
  return host != nullptr && host->canUndoRewrite(target);
}

void EditorHostRewriteEditor::undoRewrite(const NoteRewriteUndoTarget& target) {
  if (EditorHost* host = host_.get()) host->undoRewrite(target);
}

void EditorHostRewriteEditor::registerRewriteHistoryOwner(
    const std::string& candidateID, std::weak_ptr<NoteRewriteCoordinator> owner) {
  // The weak owner is locked at the moment of the call, so an owner that has already gone reaches
  // the host as a null pointer.
  if (EditorHost* host = host_.get()) host->registerRewriteHistoryOwner(candidateID, owner.lock());
}

// Runs a copy of the host's callback. Assigning a new callback to the member destroys the old
// closure, and without the copy a callback that rebinds itself would lose its captures halfway
// through.
void EditorHostRewriteEditor::requestRewriteHistoryAttention(
    const std::shared_ptr<NoteRewriteCoordinator>& owner) {
  EditorHost* host = host_.get();
  if (host == nullptr) return;
  // A copy: the callback may bind a new one in its place while it runs.
  if (auto attention = host->onRewriteHistoryAttention) attention(owner);
}

}  // namespace norvale
