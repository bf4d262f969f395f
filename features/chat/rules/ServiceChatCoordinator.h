#pragma once

#include <cstdint>
#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "base/async/Executor.h"
#include "base/async/TaskScope.h"
#include "base/check/WeakPtr.h"
#include "features/chat/rules/ChatCoordinator.h"
#include "features/chat/rules/ChatCoordinatorClosures.h"
#include "features/chat/rules/ChatScope.h"

namespace norvale {

// The chat coordinator that talks to the service: loads the models and the
// scope's threads, binds a thread and reads it once a second for as long as
// it stays bound (1 s after a good read, backing off 1, 2, 4 … 30 s after
// failed ones), sends each question exactly once under a frozen body and
// idempotency key (repeated unchanged only on the user's request), stops an
// answer, deletes a thread, opens citations, uploads attachments and runs
// recipes as questions. Everything it shows is in `snapshot()`.
//
// Main thread only. It reaches the service only through the closures it is
// given, and re-checks, after every request, that it is still alive, allowed
// to act and on the same ticket (`generation`), so a late reply changes
// nothing. Its tasks live in its own scope and die with it; `make` hands it
// out so that its last owner may let go of it from inside its own callbacks.
// Service replies are untrusted and checked before they are used; ids must
// be canonical lower-case UUID text before they reach a path or the pane.
class ServiceChatCoordinator final : public ChatCoordinator {
 public:
  // Waits between polls; the argument is in seconds. A throw ends polling.
  using Pause = std::function<Task<void>(std::uint64_t seconds)>;
  // Runs a blocking read away from the main thread and gives its bytes.
  using BackgroundRead = std::function<Task<std::string>(std::function<std::string()> read)>;

  struct Options {
    Pause pause;                    // default: sleeps on the uptime clock
    BackgroundRead backgroundRead;  // default: a thread of its own per read
  };

  // The coordinator, destroyed in a later job on `main` once the last owner
  // let go, never inside one of its own tasks.
  static std::shared_ptr<ServiceChatCoordinator> make(Executor& main, ChatScope scope,
                                                      std::string workspaceID, ChatResume resume,
                                                      ChatCoordinatorClosures closures,
                                                      Options options = {});

  ServiceChatCoordinator(Executor& main, ChatScope scope, std::string workspaceID,
                         ChatResume resume, ChatCoordinatorClosures closures, Options options);
  ~ServiceChatCoordinator() override;
  ServiceChatCoordinator(const ServiceChatCoordinator&) = delete;
  ServiceChatCoordinator& operator=(const ServiceChatCoordinator&) = delete;

  void setHooks(ChatCoordinatorHooks hooks) override { hooks_ = std::move(hooks); }
  nlohmann::json snapshot() const override;
  ChatResume resume() const override { return resume_; }
  bool interactive() const override;
  bool isSuspended() const override { return suspended_; }
  bool canLeaveForRecipe() const override;
  bool canCloseSelected() const override;
  bool canCloseRecipePresentation() const override;
  void refresh() override;
  void close() override;
  void suspend() override;
  void resumeHome() override;
  void collapse() override;
  void clearCompactComposerFocus() override;
  void markManuallyResized() override;
  void retainClosingDraft(const std::string& text, std::int64_t epoch,
                          std::int64_t revision) override;
  void showNavigationNotice(const std::string& text) override;
  void setFolderReadiness(std::optional<bool> hasNotes) override;
  void deleteThread() override;
  void attachNoteRewrite(std::shared_ptr<NoteRewriteCoordinator> rewrite) override;
  void handle(const ChatCommand& command) override;
  Task<RecipeReceipt> submitRecipe(RecipeRunIntent intent,
                                   std::vector<nlohmann::json> models) override;

  // Reached through `handle`; public for the application's own paths.
  void send(const std::string& text, const std::string& model);
  void reconcileSend();
  void stop();
  void openCitation(const std::string& citationID);
  void pickFiles();
  void revalidate();
  void loadMoreThreads();
  void bind(std::optional<std::string> threadID);

  bool canReconcileSend() const;
  std::int64_t generation() const { return generation_; }
  std::uint64_t retrySecondsForTesting() const { return retrySeconds_; }

  static constexpr char kPreferredModel[] = "openai:gpt-6-luna";

 private:
  enum class CommandOperation { ordinary, submission, deletion };
  using QueryItems = ChatCoordinatorClosures::QueryItems;

  bool valid() const;
  bool folderIDCanonical() const;
  bool blocksNewSend() const;
  // The note rewrite attached to this chat, when its scope is a note.
  NoteRewriteCoordinator* noteRewrite() const;
  bool canSend() const;
  bool canStop() const;
  // The rewrite proposal `projection` names is in an answer now shown.
  bool hasVisibleRewriteIntent(const nlohmann::json& projection) const;
  // The note's rewrite as the pane shows it ({"phase": "HIDDEN"} without).
  nlohmann::json rewriteProjection() const;
  bool canAttach() const;
  bool anyUploading() const;
  std::int64_t attachmentBytes() const;
  void publish();
  void dropHistory();
  void clearCitation();
  void preferModel();
  void invalidateScope();
  bool readFailure(const std::exception_ptr& error, bool retryableLoad, bool preservingHistory);
  void restartPolling(bool preservingHistory, bool keepingCurrentPage);
  bool current(std::int64_t ticket) const { return valid() && generation_ == ticket; }

  Task<nlohmann::json> call(std::string path, std::string method,
                            std::optional<nlohmann::json> body, std::optional<std::string> key,
                            QueryItems query);
  Task<void> loadTask(std::int64_t ticket);
  Task<void> revalidateTask(std::int64_t ticket);
  Task<void> moreThreadsTask(std::int64_t ticket, std::string cursor);
  Task<void> fetchThreads(std::optional<std::string> cursor, std::int64_t ticket);
  std::vector<nlohmann::json> readModels(const nlohmann::json& reply) const;
  Task<void> pollLoop(std::int64_t ticket, bool preservingHistory);
  Task<void> poll(std::int64_t ticket);
  Task<void> followJob(std::int64_t ticket, std::string job);
  void applyPage(std::vector<nlohmann::json> records, std::map<std::string, std::string> excerpts,
                 std::map<std::string, std::string> labels,
                 std::map<std::string, std::string> documents);
  void dispatchSend(nlohmann::json body, ChatSendIntent intent, std::string text,
                    std::int64_t sentDraftRevision);
  Task<void> sendTask(std::int64_t ticket, nlohmann::json body, ChatSendIntent intent,
                      std::string text, std::int64_t sentDraftRevision);
  // Reads each chosen folder document just before the question goes out:
  // every one must be an available document of this folder. False when a
  // newer step took over meanwhile; throws FolderDocumentPreflightFailure.
  Task<bool> confirmFolderDocuments(std::int64_t ticket, nlohmann::json documents,
                                    ChatSendIntent intent);
  void sendFailed(const std::exception_ptr& error, const ChatSendIntent& intent);
  Task<void> stopTask(std::int64_t ticket, std::string job);
  Task<void> deleteTask(std::int64_t ticket, std::string thread);
  Task<void> citationTask(std::int64_t ticket, std::int64_t fence, std::string citation);
  Task<void> pickTask(std::int64_t ticket);
  bool fileFailed(std::int64_t ticket, const std::exception_ptr& error, const std::string& localID);
  void pickFailed(std::int64_t ticket, const std::exception_ptr& error);
  Task<RecipeReceipt> recipeTask(std::int64_t ticket, RecipeRunIntent intent);
  ChatComposerAttachment* attachment(const std::string& localID);

  Executor& main_;
  TaskScope tasks_;
  ChatCoordinatorClosures closures_;
  Options options_;
  ChatCoordinatorHooks hooks_;
  const ChatScope scope_;
  const std::string workspaceID_;
  ChatResume resume_;

  bool suspended_ = false;
  bool revalidating_ = false;
  CommandOperation commandOperation_ = CommandOperation::ordinary;
  bool recipeResult_ = false;
  bool alive_ = true;
  // The state the pane was last given.
  std::optional<nlohmann::json> lastPublished_;
  bool accessDenied_ = false;
  std::int64_t generation_ = 1;
  std::int64_t epoch_ = 1;
  std::int64_t draftRevision_ = 1;
  bool scopeInvalid_ = false;
  std::optional<bool> folderHasNotes_;
  bool working_ = true;
  bool stopping_ = false;
  bool historyTrusted_ = false;
  bool retryableLoadFailure_ = false;
  std::string status_ = "チャットを準備しています…";
  // A refusal or an unknown send outcome stays on the status line until the
  // user acts again, instead of giving way to the next poll's idle text; a
  // read failure meanwhile shows until the next good read brings it back.
  std::optional<std::string> stickyStatus_;
  std::vector<nlohmann::json> models_;
  std::vector<nlohmann::json> threads_;
  std::vector<nlohmann::json> messages_;
  std::optional<std::string> threadsCursor_;
  bool historyHasMore_ = false;
  std::int64_t historyPage_ = 0;
  std::optional<std::string> pendingJob_;
  std::optional<nlohmann::json> citation_;
  std::optional<std::string> citationID_;
  std::int64_t contentFence_ = 0;
  std::map<std::string, std::string> currentExcerptLabels_;
  std::map<std::string, std::string> currentExcerpts_;
  // The folder document each shown citation of one opens (one not deleted).
  std::map<std::string, std::string> currentCitedDocuments_;
  TaskHandle loop_;
  TaskHandle commandTask_;
  std::uint64_t retrySeconds_ = 1;
  // Last: a rewrite's change signal, which may outlive the chat, holds it
  // weakly.
  WeakPtrFactory<ServiceChatCoordinator> weak_{this};
};

}  // namespace norvale
