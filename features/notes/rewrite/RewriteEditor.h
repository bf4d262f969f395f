#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "base/async/Task.h"
#include "base/bridge/Binding.h"

namespace norvale {

class NoteRewriteCoordinator;
struct NoteRewriteUndoTarget;

// The note editor as the note rewrite binding uses it: the document it
// holds, the rewrite whose undo history it keeps, and the review of a
// proposed rewrite shown inside the note. The editor host implements it.
//
// Main thread only. The review completion runs later on the main loop, at
// most once: with the review's answer, or none when it could not be shown
// or its answer is unusable; a review closed or replaced before it was
// answered never completes. The tasks resume on the main thread.
class RewriteEditor {
 public:
  using ReviewCompletion = std::function<void(std::optional<nlohmann::json> answer)>;
  using HistoryAttention = std::function<void(const std::shared_ptr<NoteRewriteCoordinator>&)>;

  virtual ~RewriteEditor() = default;

  // Never reused by another editor of the run.
  virtual std::uint64_t serial() const = 0;
  // "STARTING", "NAVIGATION_FINISHED", "READY" or "APPLIED".
  virtual std::string_view initializationStage() const = 0;
  virtual const std::optional<Binding>& binding() const = 0;
  // The rewrite whose undo history the page holds; none when none does.
  virtual std::shared_ptr<NoteRewriteCoordinator> activeRewriteHistory() const = 0;
  // Called when the history meets a rewrite that needs its coordinator.
  virtual void setRewriteHistoryAttention(HistoryAttention attention) = 0;
  virtual void showRewriteReview(const nlohmann::json& candidate, const nlohmann::json& witness,
                                 std::int64_t remainingMS, ReviewCompletion completion) = 0;
  virtual void focusRewriteReview() = 0;
  // Takes the review off screen; its completion then never runs.
  virtual void closeRewriteReview() = 0;
  // Makes the editor's web view the window's first responder.
  virtual void focusEditor() = 0;
  // The page's account of the rewrite it holds: "state", "composing",
  // "local_revision" and the rest of its reply. Throws SummaryInputFailure
  // when the page cannot be asked or its reply is off its shape.
  virtual Task<nlohmann::json> rewriteStatus() = 0;
  // Waits until the document of `session` was first shown and nothing
  // moved it since; false as soon as `isCurrent` fails or the session ends.
  virtual Task<bool> waitForInitialAdmission(std::string session,
                                             std::function<bool()> isCurrent) = 0;

  // --- a rewrite's road through the editor ---
  // What to rewrite: the editor's identity ("session_id", "document_handle",
  // "nonce"), "local_revision", "selection_revision", the note's "revision"
  // and "order_version", and "target". Throws SummaryInputFailure when the
  // page refuses (composing, save blocked, input changed, no answer) or when
  // `isCurrent` fails meanwhile.
  virtual Task<nlohmann::json> rewriteTarget(std::string operation,
                                             std::function<bool()> isCurrent) = 0;
  // Has the page take the proposal and hold the user's input under
  // `identity`. Throws SummaryInputFailure when it does not.
  virtual Task<void> prepareRewrite(nlohmann::json identity, nlohmann::json candidate,
                                    nlohmann::json target) = 0;
  // Shows the saved note as one step of the page's history; true once shown.
  virtual Task<bool> publishRewrite(nlohmann::json note, std::string applyHash) = 0;
  // The same for an undo or redo, with the service's history metadata.
  virtual Task<bool> publishRewriteHistory(nlohmann::json note, nlohmann::json metadata,
                                           std::string applyHash) = 0;
  // Gives the held input back: "CANCELED_BEFORE_DISPATCH",
  // "SERVER_REJECTED_BEFORE_COMMIT" or "APPLIED_NATIVE_SETTLED". True once
  // the page confirmed it.
  virtual Task<bool> releaseRewrite(std::string reason) = 0;
  // Drops a rewrite the page had not finished preparing; never throws.
  virtual Task<bool> abandonUnpreparedRewrite() = 0;
  // Whether the page's history still ends with the state `target` left.
  virtual bool canUndoRewrite(const NoteRewriteUndoTarget& target) const = 0;
  // Asks the page to undo that rewrite; the page answers with a history
  // request the host hands to the rewrite's owner.
  virtual void undoRewrite(const NoteRewriteUndoTarget& target) = 0;
  // The coordinator that owns later undo and redo requests of a candidate.
  virtual void registerRewriteHistoryOwner(const std::string& candidateID,
                                           std::weak_ptr<NoteRewriteCoordinator> owner) = 0;
  // Draws the user's attention to a history request that needs it.
  virtual void requestRewriteHistoryAttention(
      const std::shared_ptr<NoteRewriteCoordinator>& owner) = 0;
};

}  // namespace norvale
