#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>

#include "base/async/Task.h"
#include "base/check/WeakPtr.h"

namespace norvale {

class EditorNoteRewriteHost;
class Executor;
class NoteRewriteCoordinator;
template <std::size_t Arity>
class PageFunction;
struct EditorHostState;
struct NoteRewriteUndoTarget;
struct PageCallResult;
enum class RewriteTransferStage;

// The note rewrite's road through the editor page: the review of a proposed
// rewrite shown inside the note, the page's account of the rewrite it holds,
// the target, the preparation and publication transfers with their
// receipts, the release of the input the page holds for it, the chat's undo
// and the owners of the rewrites in the page's history. RewriteEditor has
// the contracts the editor host answers with it.
//
// It reads the session from the host's state and keeps its own part there
// (the review, the identity and token, the receipt waiter, the history
// owners). Main thread only; a page answer that comes after it is gone, or
// after the web view or the binding changed, is a refusal.
class EditorNoteRewrite {
 public:
  EditorNoteRewrite(Executor& executor, EditorHostState& state, EditorNoteRewriteHost& host);
  EditorNoteRewrite(const EditorNoteRewrite&) = delete;
  EditorNoteRewrite& operator=(const EditorNoteRewrite&) = delete;

  void showReview(const nlohmann::json& candidate, const nlohmann::json& witness,
                  std::int64_t remainingMS,
                  std::function<void(std::optional<nlohmann::json>)> completion);
  void focusReview();
  void closeReview();
  // Each throws SummaryInputFailure where a refusal is an answer.
  Task<nlohmann::json> pageAccount();
  Task<nlohmann::json> target(std::string operation, std::function<bool()> isCurrent);
  Task<nlohmann::json> prepare(nlohmann::json identity, nlohmann::json candidate,
                               nlohmann::json target);
  Task<bool> publish(nlohmann::json note, std::string applyHash);
  Task<bool> publishHistory(nlohmann::json note, nlohmann::json metadata, std::string applyHash);
  Task<bool> release(std::string reason);
  Task<bool> abandonUnprepared();
  // The chat's undo of the applied rewrite `target` may be asked of the page
  // now: the pane is seen and free, and shows the note the rewrite left.
  bool canUndo(const NoteRewriteUndoTarget& target) const;
  void undo(const NoteRewriteUndoTarget& target);
  // The coordinator owning the candidate's history republishes its state.
  void tellHistoryOwner(const std::string& candidateID);
  void registerHistoryOwner(const std::string& candidateID,
                            std::shared_ptr<NoteRewriteCoordinator> owner);
  // Asks the page to give back the input it holds for a history request
  // under `identity` that nobody takes; only a page that will not fails the
  // editor.
  Task<void> releaseDeclinedHistory(nlohmann::json identity, std::string token);

 private:
  // One of the page's rewrite functions, raced against the answer limit.
  Task<nlohmann::json> direct(const PageFunction<1>& function, nlohmann::json request);
  // Sends `payload` to the page in chunks and waits for the receipt that
  // names the transfer; none after 8 seconds or when the session ends.
  // Throws blocked without a rewrite identity, while another transfer
  // waits, or for a payload that is empty or over 32 MiB.
  Task<std::optional<nlohmann::json>> transfer(nlohmann::json payload, RewriteTransferStage stage);
  // The same with the payload's canonical text already written.
  Task<std::optional<nlohmann::json>> transferText(std::string payloadText,
                                                   RewriteTransferStage stage);
  Task<bool> publishCommitted(nlohmann::json payload, nlohmann::json note);
  void undoAnswered(const std::string& session, const std::string& operation,
                    const std::string& candidateID, const PageCallResult& answer);

  Executor& executor_;
  EditorHostState& state_;
  EditorNoteRewriteHost& host_;
  // Last: page answers, receipt deadlines and transfers that outlive it
  // find it gone.
  WeakPtrFactory<EditorNoteRewrite> weakFactory_{this};
};

}  // namespace norvale
