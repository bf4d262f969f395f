#pragma once

#include <cstdint>
#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "base/async/Clock.h"
#include "base/async/Task.h"
#include "base/async/TaskScope.h"
#include "features/notes/rewrite/NoteRewriteCoordinator.h"
#include "features/notes/rewrite/NoteRewriteUndoTarget.h"
#include "features/notes/rewrite/RewriteEditor.h"
#include "features/notes/rewrite/coordinator/NoteRewriteProjection.h"
#include "features/notes/rewrite/coordinator/NoteRewriteStatus.h"
#include "features/notes/rewrite/coordinator/RewriteCancellation.h"
#include "features/notes/rewrite/coordinator/RewriteGeneration.h"
#include "features/session/http/HTTPFailure.h"

namespace norvale {

class Executor;

// The AI rewrites of one open note and kind against the service: takes up
// the intents the chat reports, reserves the editor's target, waits for the
// candidate, has the editor show it for review, applies it, and carries the
// editor's undo and redo of an applied rewrite to the service. Every request
// body and idempotency key is made once, so "結果を確認" repeats exactly the
// request whose outcome is unknown.
//
// One task at a time; every start moves `serial_` on and a task whose token
// is no longer current changes nothing. Main thread only.
class ServiceNoteRewriteCoordinator final
    : public NoteRewriteCoordinator,
      public std::enable_shared_from_this<ServiceNoteRewriteCoordinator> {
 public:
  struct Dependencies {
    Executor* executor = nullptr;
    RewriteGeneration::Call call;
    const Clock* clock = nullptr;
    // The coordinator still belongs to the open note.
    std::function<bool()> current;
    // Fresh lower-case UUIDs (operations and idempotency keys).
    std::function<std::string()> newKey;
  };

  ServiceNoteRewriteCoordinator(std::string meeting, std::string kind,
                                std::weak_ptr<RewriteEditor> editor, Dependencies dependencies);
  ~ServiceNoteRewriteCoordinator() override;

  // --- NoteRewriteCoordinator ---
  bool acceptHistory(const nlohmann::json& payload, const nlohmann::json& identity,
                     bool fromChat) override;
  const std::string& operation() const override { return operation_; }
  bool rejectedHistoryOnly() const override { return rejectedHistoryOnly_; }
  std::shared_ptr<NoteRewriteCoordinator> rejectedHistoryRecovery(
      const nlohmann::json& request, const nlohmann::json& identity,
      std::shared_ptr<RewriteEditor> editor, std::function<void()> released) override;
  const std::string& meeting() const override { return meeting_; }
  const std::string& kind() const override { return kind_; }
  bool current() const override;
  bool editorAlive() const override;
  NoteRewritePhase phase() const override { return status_.phase; }
  std::optional<nlohmann::json> witness() const override;
  double candidateDeadline() const override;
  void bindInteraction(std::function<bool()> interaction,
                       std::function<bool()> presentation) override;
  void presentRetainedProposal() override;
  void apply(std::optional<std::vector<std::string>> selectedBlockIDs,
             bool fromInlineReview) override;
  void discard(bool fromInlineReview) override;
  void reviewUnavailable() override;
  void notifyChange() override;
  void observe(const nlohmann::json& intent, std::int64_t epoch) override;
  std::optional<nlohmann::json> noteContext() const override;
  nlohmann::json projection() const override;
  bool blocksNewSend() const override;
  bool canStop() const override;
  void handle(std::int64_t contextEpoch, const std::string& action,
              const nlohmann::json& payload) override;
  void contextChanged() override;
  void setContextEpoch(std::int64_t epoch) override { contextEpoch_ = epoch; }

  // What the chat's undo button undoes; none while an undo is not possible.
  std::optional<NoteRewriteUndoTarget> undoTarget() const;
  const NoteRewriteStatus& status() const { return status_; }
  bool dispatched() const { return dispatched_; }
  bool taskRunning() const { return flight_.has_value(); }
  const std::optional<nlohmann::json>& identity() const { return identity_; }

 private:
  struct PendingHistory {
    nlohmann::json request;
    nlohmann::json identity;
    nlohmann::json candidate;
    nlohmann::json intent;
  };

  bool interactive() const;
  bool presented() const;
  bool live(std::uint64_t token) const;
  std::shared_ptr<RewriteEditor> editor() const { return editor_.lock(); }
  NoteRewriteProjection::Inputs projectionInputs() const;
  bool proposalExpired() const;
  RewriteGeneration::Hooks hooks(std::uint64_t token);
  void start(Task<void> (ServiceNoteRewriteCoordinator::*body)(std::uint64_t));
  void cancelFlight();
  Task<void> closing(std::uint64_t token, Task<void> body);

  void set(NoteRewritePhase phase, std::string message, std::optional<std::string> stage);
  void fail(std::exception_ptr error, std::string_view stage, bool unknown);
  void changed();
  void previewCandidate();
  void takeUp(const nlohmann::json& intent, std::int64_t epoch);
  void startSupersession();
  void startCancellation();
  void reconcile();
  // Gives the held input back (or confirms the saved rewrite is shown
  // first). `allowHidden`: a recovery coordinator may run while the chat is
  // not shown.
  void retryRelease(bool allowHidden);
  // The end of a released rewrite or history request that was never sent.
  void completeLocalHistoryRelease();
  void loadLatest();
  void generationEnded(RewriteGeneration::Outcome outcome);

  // The tasks, each with its token.
  Task<void> intentTask(std::uint64_t token);
  Task<void> applyTask(std::uint64_t token);
  Task<void> reconcileTask(std::uint64_t token);
  Task<void> supersessionTask(std::uint64_t token);
  Task<void> discardTask(std::uint64_t token);
  Task<void> historyTask(std::uint64_t token);
  Task<void> releaseTask(std::uint64_t token);
  Task<void> loadLatestTask(std::uint64_t token);

  Task<void> dispatchApply(std::uint64_t token);
  Task<void> publish(std::uint64_t token, nlohmann::json note,
                     std::optional<nlohmann::json> metadata, std::string hash);
  Task<void> completeDiscard(std::uint64_t token);
  // Repeats the last request that may have moved the intent on (its own
  // body and key), so the stop names the version the service holds.
  Task<void> resolveCancellationVersion(std::uint64_t token);
  Task<void> completeSupersession(std::uint64_t token);
  Task<void> cancelCurrentIntent(std::uint64_t token);
  Task<void> continuePendingHistory(std::uint64_t token);
  Task<void> dispatchHistory(std::uint64_t token);
  Task<bool> release(std::string reason);
  Task<bool> releaseUndispatched(std::uint64_t token);
  Task<void> handleDispatchedFailure(std::exception_ptr error, std::string stage);
  Task<void> handleRecoveryFailure(std::exception_ptr error, std::uint64_t token,
                                   std::string fallbackStage);
  void preDispatchReleaseIssue();
  void localIssue(std::string code, std::string stage);
  void finishPublication();

  std::string meeting_;
  std::string kind_;
  std::weak_ptr<RewriteEditor> editor_;
  Dependencies dependencies_;
  std::function<bool()> interaction_;
  std::function<bool()> presentation_;
  TaskScope scope_;
  std::uint64_t serial_ = 0;
  std::optional<TaskHandle> flight_;
  std::set<std::string> handled_;

  std::optional<nlohmann::json> intent_;
  // Shared with the task that runs it, so a newer intent cannot pull it
  // from under a step still finishing.
  std::shared_ptr<RewriteGeneration> generation_;
  std::optional<nlohmann::json> candidate_;
  std::optional<nlohmann::json> identity_;
  std::optional<std::vector<std::string>> selectedBlocks_;
  bool cancelOnly_ = false;
  bool cancelOutcomeUncertain_ = false;
  std::optional<RewriteCancellation> cancellation_;
  std::optional<std::pair<nlohmann::json, std::int64_t>> pendingSupersession_;
  std::optional<PendingHistory> pendingHistory_;
  std::optional<nlohmann::json> applyBody_;
  std::optional<std::string> applyKey_;
  std::optional<nlohmann::json> historyBody_;
  std::optional<std::string> historyKey_;
  std::optional<nlohmann::json> historyMetadata_;
  std::optional<std::string> historyTargetHash_;
  std::map<std::string, std::pair<nlohmann::json, nlohmann::json>> historyCandidates_;
  bool applyOutcomeUncertain_ = false;
  std::optional<nlohmann::json> knownSaved_;
  bool dispatched_ = false;
  bool releaseBlocked_ = false;
  // Whether the rewrite whose input the running retry gives back was sent.
  bool retrySent_ = false;
  // Made only to give back the input of a history request the editor could
  // not hand to its owner; told when it has.
  bool rejectedHistoryOnly_ = false;
  std::function<void()> onRejectedHistoryReleased_;
  // The service's definite refusal of the stop a waiting history request
  // needed.
  std::optional<HTTPFailure> rejectedHistoryCancellation_;
  std::optional<std::int64_t> undoLocalRevision_;

  NoteRewriteStatus status_;
  std::string operation_;
  std::int64_t contextEpoch_ = 1;
};

}  // namespace norvale
