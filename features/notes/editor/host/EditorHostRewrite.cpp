/*
 * Hands the host's rewrite calls to rewrite_, moving owned arguments on and returning its tasks
 * unchanged, so a refusal or failure reaches the caller just as rewrite_ produced it. Two members
 * do more than forward: rewriteEditor() builds the adapter on first use and keeps it, and
 * declineRewriteHistoryRequest() checks a payload before it starts work in the document's task
 * scope. The active history comes straight from the shared state_.
 */
#include <memory>
#include <nlohmann/json.hpp>
#include <utility>

#include "base/async/TaskScope.h"
#include "base/json/BridgeValues.h"
#include "features/notes/editor/host/EditorHost.h"
#include "features/notes/editor/host/EditorHostRewriteEditor.h"
#include "features/notes/editor/host/EditorHostState.h"
#include "features/notes/editor/host/EditorNoteRewrite.h"
#include "features/notes/editor/host/EditorPageMessages.h"
#include "features/notes/rewrite/NoteRewriteUndoTarget.h"

// The note rewrite calls of the host's public face, each answered by its
// EditorNoteRewrite, and the host's own share: the rewrite editor it hands
// out and the history requests it declines.

namespace norvale {

using json = nlohmann::json;

// Returns a reference to the state's own pointer, so the result follows later changes of the
// state. A caller that needs the coordinator to stay alive must copy it, as the adapter does by
// returning by value.
const std::shared_ptr<NoteRewriteCoordinator>& EditorHost::activeRewriteHistory() const {
  return state_->activeRewriteHistory;
}

std::shared_ptr<RewriteEditor> EditorHost::rewriteEditor() {
  // Built once, so later calls give the same pointer. The host owns the adapter and the adapter
  // has just a weak pointer back, which keeps the two from holding each other alive.
  if (!rewriteEditor_)
    rewriteEditor_ = std::make_shared<EditorHostRewriteEditor>(weakFactory_.weakPtr(),
                                                               *environment_.executor, serial_);
  return rewriteEditor_;
}

void EditorHost::declineRewriteHistoryRequest(const json& payload) {
  const EditorHostState& s = *state_;
  const std::string* token = stringAt(payload, "prepared_token");
  // Both checks come before the spawn because the token is dereferenced in its arguments. A
  // payload without a string token, or a host without a binding, ends in fail() and starts no
  // task.
  if (!s.binding || token == nullptr) return fail();
  // Started and not awaited: the caller gets no result, and the release runs on in the document's
  // task scope.
  documentTasks().spawn(
      rewrite_->releaseDeclinedHistory(messages_->rewriteHistoryIdentity(payload), *token));
}

void EditorHost::showRewriteReview(const json& candidate, const json& witness,
                                   std::int64_t remainingMS,
                                   std::function<void(std::optional<json>)> completion) {
  rewrite_->showReview(candidate, witness, remainingMS, std::move(completion));
}

void EditorHost::focusRewriteReview() {
  rewrite_->focusReview();
}

void EditorHost::closeRewriteReview() {
  rewrite_->closeReview();
}

Task<json> EditorHost::rewriteStatus() {
  return rewrite_->pageAccount();
}

Task<json> EditorHost::rewriteTarget(std::string operation, std::function<bool()> isCurrent) {
  return rewrite_->target(std::move(operation), std::move(isCurrent));
}

Task<json> EditorHost::prepareRewrite(json identity, json candidate, json target) {
  return rewrite_->prepare(std::move(identity), std::move(candidate), std::move(target));
}

Task<bool> EditorHost::publishRewrite(json note, std::string applyHash) {
  return rewrite_->publish(std::move(note), std::move(applyHash));
}

Task<bool> EditorHost::publishRewriteHistory(json note, json metadata, std::string applyHash) {
  return rewrite_->publishHistory(std::move(note), std::move(metadata), std::move(applyHash));
}

Task<bool> EditorHost::releaseRewrite(std::string reason) {
  return rewrite_->release(std::move(reason));
}

Task<bool> EditorHost::abandonUnpreparedRewrite() {
  return rewrite_->abandonUnprepared();
}

bool EditorHost::canUndoRewrite(const NoteRewriteUndoTarget& target) const {
  return rewrite_->canUndo(target);
}

void EditorHost::undoRewrite(const NoteRewriteUndoTarget& target) {
  rewrite_->undo(target);
}

void EditorHost::registerRewriteHistoryOwner(const std::string& candidateID,
                                             std::shared_ptr<NoteRewriteCoordinator> owner) {
  rewrite_->registerHistoryOwner(candidateID, std::move(owner));
}

}  // namespace norvale
