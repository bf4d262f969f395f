#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <vector>

#include "base/async/Task.h"
#include "features/notes/rewrite/NoteRewritePhase.h"

namespace norvale {

class RewriteEditor;

// The AI rewrites the chat proposes for one note and kind: the intent, the
// candidate the user reviews in the editor, its apply, discard, undo and
// redo. The note rewrite subsystem implements it; the editor host asks it to
// take over undo and redo requests of a rewrite in the page's history, and
// the chat binding gives it its hooks and decides when its review may show.
//
// Main thread only; members never throw. The hooks are set by the chat
// binding and may be empty.
class NoteRewriteCoordinator {
 public:
  virtual ~NoteRewriteCoordinator() = default;

  // --- the editor's history ---
  // True when the request matches the coordinator's current candidate and
  // it takes the request over.
  virtual bool acceptHistory(const nlohmann::json& payload, const nlohmann::json& identity,
                             bool fromChat) = 0;
  // The operation the coordinator runs.
  virtual const std::string& operation() const = 0;
  // True for a coordinator made only to recover a request the host could
  // not hand over.
  virtual bool rejectedHistoryOnly() const = 0;
  // Made by the owner of the request's candidate for an undo or redo
  // request it did not take: the new coordinator gives the editor's held
  // input back without sending anything (even while the chat is not shown)
  // and calls `released` once it has. Null when none can be made.
  virtual std::shared_ptr<NoteRewriteCoordinator> rejectedHistoryRecovery(
      const nlohmann::json& request, const nlohmann::json& identity,
      std::shared_ptr<RewriteEditor> editor, std::function<void()> released) = 0;

  // --- the chat binding ---
  virtual const std::string& meeting() const = 0;
  // "RAW" or "ENHANCED".
  virtual const std::string& kind() const = 0;
  // Whether the note it was made for is still the one shown.
  virtual bool current() const = 0;
  // Whether the editor it was made for still exists.
  virtual bool editorAlive() const = 0;
  // `proposed` while a candidate awaits review.
  virtual NoteRewritePhase phase() const = 0;
  // Passed to the review with the candidate; none before a candidate.
  virtual std::optional<nlohmann::json> witness() const = 0;
  // The continuous clock's second (it counts through a suspend, as the
  // service's candidate lifetime does) at which the candidate expires.
  virtual double candidateDeadline() const = 0;
  virtual void bindInteraction(std::function<bool()> interaction,
                               std::function<bool()> presentation) = 0;
  virtual void presentRetainedProposal() = 0;
  // All blocks when `selectedBlockIDs` is none.
  virtual void apply(std::optional<std::vector<std::string>> selectedBlockIDs,
                     bool fromInlineReview) = 0;
  virtual void discard(bool fromInlineReview) = 0;
  // The review could not be shown or answered; the coordinator shows why.
  virtual void reviewUnavailable() = 0;
  // Lets the attached chat republish the rewrite's projection.
  virtual void notifyChange() = 0;

  // --- the chat ---
  // An intent the chat's poll found, under the chat context `epoch`.
  virtual void observe(const nlohmann::json& intent, std::int64_t epoch) = 0;
  // {"meeting_id", "kind"} for a chat message about this note; none when
  // the note is no longer shown.
  virtual std::optional<nlohmann::json> noteContext() const = 0;
  // The chat pane's "noteRewrite" slot.
  virtual nlohmann::json projection() const = 0;
  // The chat may not send while this is true.
  virtual bool blocksNewSend() const = 0;
  // The chat's stop button stops this rewrite.
  virtual bool canStop() const = 0;
  // One of the chat pane's rewrite actions, posted under `contextEpoch`.
  virtual void handle(std::int64_t contextEpoch, const std::string& action,
                      const nlohmann::json& payload) = 0;
  // The chat bound another thread or context.
  virtual void contextChanged() = 0;
  virtual void setContextEpoch(std::int64_t epoch) = 0;

  // Set by the chat: the projection may have changed.
  std::function<void()> onChange;

  std::function<bool()> isReviewOpen;
  // The candidate to review; the two callbacks are the coordinator's own
  // apply and discard, unused where the review answers through its editor.
  std::function<void(const nlohmann::json& candidate, std::function<void()> applied,
                     std::function<void()> discarded)>
      onPreview;
  std::function<void()> onClosePreview;
  // Offers to open the latest saved note after a rewrite that may be saved;
  // true only when it was opened.
  std::function<Task<bool>(std::optional<nlohmann::json> saved,
                           std::optional<nlohmann::json> expected)>
      onLoadLatest;
};

}  // namespace norvale
