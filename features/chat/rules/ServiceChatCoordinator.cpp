/*
 * Runs one chat for a pane: it loads models and threads, polls the open thread, sends questions,
 * uploads attachments, stops answers and submits recipe runs. Commands mostly enter through
 * handle(), change resume_ and the fields beside it, and start a coroutine on tasks_; publish()
 * then gives the pane a snapshot. Coroutines carry a ticket drawn from generation_ and drop their
 * result once that counter has moved on. working_ keeps most commands from overlapping, loop_
 * holds the polling, and epoch_ ties the pane's commands to the thread they were made for. Hooks
 * run by publish() can re-enter.
 */
#include "features/chat/rules/ServiceChatCoordinator.h"

#include <algorithm>
#include <chrono>
#include <set>
#include <thread>
#include <utility>

#include "base/async/CancellationError.h"
#include "base/async/Completion.h"
#include "base/async/Sleep.h"
#include "base/check/ExceptionAs.h"
#include "base/crypto/Sha256.h"
#include "base/crypto/UUID.h"
#include "base/files/AttachmentFailure.h"
#include "base/json/BridgeValues.h"
#include "base/json/CanonicalJSON.h"
#include "base/json/StrictJSON.h"
#include "base/text/UnicodeText.h"
#include "features/chat/rules/ChatMessageDecoder.h"
#include "features/chat/rules/ChatServiceReplies.h"
#include "features/chat/rules/ChatWireChecks.h"
#include "features/chat/rules/FolderDocumentPreflightFailure.h"
#include "features/folders/files/FolderDocumentCitation.h"
#include "features/folders/files/FolderFilesHTTP.h"
#include "features/notes/rewrite/NoteRewriteCoordinator.h"
#include "features/notes/rewrite/NoteRewriteWire.h"
#include "features/session/failures/FolderFilesFailure.h"
#include "features/session/http/HTTPFailure.h"
#include "features/session/rules/SessionFailure.h"

namespace norvale {

namespace {

using json = nlohmann::json;
using Kind = ChatScope::Kind;

constexpr char kLoadingHistory[] = "履歴を読み込んでいます…";
constexpr char kEmptyFolder[] =
    "このフォルダーにノートか読み取り済みの資料を追加すると、チャットを始められます。";
constexpr char kReadFailure[] =
    "履歴のアクセス権を確認できません。原稿を残して再接続を待っています。";
constexpr char kReadConflict[] =
    "チャット履歴の更新が競合しています。原稿は保持しています。時間をおいて再試行してください。";
constexpr char kAccessDenied[] =
    "このチャットにアクセスできません。ログイン状態と参照元のアクセス権を確認してください。";
constexpr char kAnswering[] = "回答を作成しています…";
constexpr char kIdle[] = "回答は参照元とあわせて確認してください。";
// applyPage() recognises this text and the next one in status_ and leaves them standing over later
// polls. setFolderReadiness() does a similar comparison with kEmptyFolder, so the wording of these
// texts is also a marker and must stay distinct.
constexpr char kFolderChanged[] =
    "フォルダーの内容が変わったため、この回答の生成を止めました。現在の内容で新しく質問できます。";
constexpr char kSourcesChanged[] =
    "参照情報の状態が変わったため、この回答の生成を止めました。現在の内容で新しく質問できます。";
constexpr char kTotalTooLarge[] = "1回に送信できる添付の合計は50MBです。一部を外してください。";
constexpr char kUploadInterrupted[] = "アップロードが中断されました。外して選び直してください。";
constexpr char kSending[] = "質問の送信結果を確認しています…";
constexpr char kSendUnknown[] =
    "質問の送信結果を確認できません。原稿と送信内容を保持しています。「送信結果を確認」を押すと元の"
    "内容で確認します。（確認コード: CHAT_SEND_OUTCOME_UNKNOWN）";
constexpr char kFilesInvalid[] =
    "FilesでAIに参照させる資料を20件まで選択してください。（確認コード: FILES_SELECTION_INVALID）";
constexpr char kFilesUnavailable[] =
    "選択した資料の現在の参照権限と読み取り完了を確認できません。Filesで資料を更新して選び直してく"
    "だ"
    "さい。質問はまだ送信していません。原稿は保持しています。（確認コード: "
    "FILES_SELECTION_UNAVAILABLE）";
constexpr char kStopping[] = "回答の停止を確認しています…";
constexpr char kStopRecheck[] = "停止結果を再確認しています…";
constexpr char kCitationFailed[] =
    "参照元を読み込めませんでした。接続を確認して、もう一度参照元を選んでください。（操作: "
    "CITATION_READ）";
constexpr char kCitationFailedCode[] = "（確認コード: CHAT_CITATION_READ_FAILED）";
constexpr char kPickFailed[] = "ファイルを選べませんでした。添付は20件までです。";
constexpr char kFileFailed[] =
    "添付できませんでした。PDF・TXT・PNG・JPEG、20MiB以内を選んでください。";
constexpr char kAttachReview[] = "添付を確認してから質問を送信してください。";
constexpr char kRecipeRunning[] = "レシピを実行しています…";
constexpr char kRecipeUnknown[] = "実行結果を確認できません。";

// Counted in decimal megabytes, as the 50MB in kTotalTooLarge. The checks use a plain
// greater-than, so a total of exactly 50000000 bytes may still be sent.
constexpr std::int64_t kTotalAttachmentBytes = 50000000;
// 20 times 1024 times 1024 bytes for one file. Two files of that size come to 41943040 and fit the
// total above; a third brings it to 62914560 and blocks sending.
constexpr std::size_t kFileBytes = 20971520;
constexpr std::size_t kThreadLimit = 1000;
constexpr std::size_t kPageBytes = 1600000;

// Draws a new key on each call. A request that may have to be repeated under the same key
// therefore stores it first: send() in the send intent, pickTask() in the thread reservation key.
std::string upperKey() {
  return crypto::UUID::random().uppercaseString();
}

bool isSessionEnded(const std::exception_ptr& error) {
  const auto* failure = exceptionAs<SessionFailure>(error);
  return failure != nullptr && failure->kind() == SessionFailure::Kind::ended;
}

bool hasCode(const std::exception_ptr& error, std::initializer_list<std::string_view> codes) {
  const auto code = ChatServiceReplies::safeCode(error);
  return code && oneOf(*code, codes);
}

bool isPreflightFailure(const std::exception_ptr& error) {
  return exceptionIs<FolderDocumentPreflightFailure>(error);
}

// A send whose ticket went stale before it posted anything.
struct StaleSend {};

bool isStatus(const std::exception_ptr& error, std::initializer_list<std::int64_t> statuses) {
  const auto status = HTTPFailure::statusOf(error);
  return status && std::find(statuses.begin(), statuses.end(), *status) != statuses.end();
}

// A blocking read on a thread of its own: a pick reads a handful of files,
// one after another, so no pool is kept for them.
Task<std::string> readOnThread(std::function<std::string()> read) {
  co_return co_await CompletionAwaiter<std::string>(
      [read = std::move(read)](Completion<std::string> completion, const TaskContext&) {
        std::thread([read, completion] {
          // An exception that left a std::thread's function would end the program, so it is caught
          // here and handed to the awaiting coroutine instead.
          try {
            completion.resolve(read());
          } catch (...) {
            completion.reject(std::current_exception());
          }
        }).detach();
        // Nothing here interrupts a read already running; pickTask() looks at its ticket and token
        // after the read and drops the bytes if they are no longer wanted.
        return std::function<void()>{};
      });
}

Task<void> sleepSeconds(std::uint64_t seconds) {
  co_await sleepFor(ClockKind::uptime, std::chrono::seconds(seconds));
}

// Accepts at most 20 identifiers, each canonical and none repeated: the set's insert reports false
// for a second copy, so one duplicate refuses the list. An empty list passes, which is why send()
// tests for emptiness itself and then leaves the field out of the body.
bool validFolderDocumentIDs(const std::vector<std::string>& ids) {
  if (ids.size() > 20) return false;
  std::set<std::string> seen;
  for (const auto& id : ids)
    if (!crypto::UUID::isCanonical(id) || !seen.insert(id).second) return false;
  return true;
}

}  // namespace

// --- construction and lifetime ---

std::shared_ptr<ServiceChatCoordinator> ServiceChatCoordinator::make(
    Executor& main, ChatScope scope, std::string workspaceID, ChatResume resume,
    ChatCoordinatorClosures closures, Options options) {
  // The deleter does not delete but queues a job on main that does. The last reference can go
  // while one of the chat's own methods is running, for example when a hook called by publish()
  // drops the chat, and the object must still be there when that hook returns. The deleter holds
  // main by reference, so main has to outlive the references to the chat.
  auto* coordinator =
      new ServiceChatCoordinator(main, std::move(scope), std::move(workspaceID), std::move(resume),
                                 std::move(closures), std::move(options));
  // The job owns the coordinator: a job the loop never runs (the program
  // ending after its loop stopped) destroys it as the executor drops it.
  return std::shared_ptr<ServiceChatCoordinator>(coordinator, [&main](ServiceChatCoordinator* c) {
    main.post([owned = std::shared_ptr<ServiceChatCoordinator>(c)]() mutable { owned.reset(); });
  });
}

ServiceChatCoordinator::ServiceChatCoordinator(Executor& main, ChatScope scope,
                                               std::string workspaceID, ChatResume resume,
                                               ChatCoordinatorClosures closures, Options options)
    : main_(main),
      tasks_(main),
      closures_(std::move(closures)),
      options_(std::move(options)),
      scope_(std::move(scope)),
      workspaceID_(std::move(workspaceID)) {
  if (!options_.pause) options_.pause = sleepSeconds;
  if (!options_.backgroundRead) options_.backgroundRead = readOnThread;
  const std::string key = scope_.key(workspaceID_);
  // State saved for another scope or workspace is dropped whole, and the chat starts with a fresh
  // one. State without a scope key is taken over and stamped with this chat's key on the next
  // line.
  if (!resume.scopeKey || *resume.scopeKey == key) resume_ = std::move(resume);
  resume_.scopeKey = key;
  if (scope_.kind() == Kind::meeting && !resume_.manuallySized) resume_.expanded = false;
  if (scope_.kind() == Kind::workspace) resume_.composerFocused = false;
  // No task of this coordinator is uploading yet, so an entry still marked as uploading would not
  // move on, and canSend(), canLeaveForRecipe() and the close checks would refuse for as long as
  // it stayed. Once marked as failed, it can be removed by the user.
  for (auto& attachment : resume_.attachments) {
    if (attachment.state != ChatComposerAttachment::State::uploading) continue;
    attachment.state = ChatComposerAttachment::State::failed;
    attachment.status = kUploadInterrupted;
  }
  // Checked apart from the state's own key, because a state without one was accepted above. A
  // stored question is repeated as it stands, so it may only be kept for the scope and workspace
  // it was written for.
  if (resume_.sendIntent &&
      (resume_.sendIntent->scopeKey != key || resume_.sendIntent->workspaceID != workspaceID_))
    resume_.sendIntent.reset();
}

ServiceChatCoordinator::~ServiceChatCoordinator() = default;

// --- validity and the snapshot ---

bool ServiceChatCoordinator::folderIDCanonical() const {
  // Scopes other than a folder have no identifier to check here. For a folder the size test
  // guarantees one element, which confirmFolderDocuments() relies on when it reads ids().front().
  return scope_.kind() != Kind::folder ||
         (scope_.ids().size() == 1 && crypto::UUID::isCanonical(scope_.ids().front()));
}

// A suspended chat is still valid; what is about to talk to the service asks interactive()
// instead. canAct is asked again on each call, so the answer can change between two awaits, and an
// unset canAct counts as a refusal.
bool ServiceChatCoordinator::valid() const {
  return alive_ && !accessDenied_ && folderIDCanonical() && closures_.canAct && closures_.canAct();
}

bool ServiceChatCoordinator::interactive() const {
  return valid() && !suspended_;
}

bool ServiceChatCoordinator::anyUploading() const {
  return std::any_of(resume_.attachments.begin(), resume_.attachments.end(), [](const auto& a) {
    return a.state == ChatComposerAttachment::State::uploading;
  });
}

std::int64_t ServiceChatCoordinator::attachmentBytes() const {
  std::int64_t total = 0;
  for (const auto& attachment : resume_.attachments) total += attachment.byteCount;
  return total;
}

// Open only while an intent is held, the very state in which canSend() and canAttach() refuse. A
// recipe chat is excluded: its intent is repeated through submitRecipe().
bool ServiceChatCoordinator::canReconcileSend() const {
  return valid() && !suspended_ && !revalidating_ && !recipeResult_ && !scopeInvalid_ &&
         resume_.sendIntent && !working_ && !stopping_ && !pendingJob_ && !anyUploading();
}

bool ServiceChatCoordinator::canAttach() const {
  return interactive() && !revalidating_ && !blocksNewSend() && !scopeInvalid_ &&
         !resume_.sendIntent && !working_ && !stopping_ && !pendingJob_ &&
         resume_.attachments.size() < 20 && closures_.pickAttachments && closures_.uploadAttachment;
}

// Reach the rewrite through this method and not through resume_, which may hold one even where it
// must not act: chats other than a meeting's, and recipe results, see none here.
NoteRewriteCoordinator* ServiceChatCoordinator::noteRewrite() const {
  if (scope_.kind() != Kind::meeting || recipeResult_) return nullptr;
  return resume_.noteRewrite.get();
}

bool ServiceChatCoordinator::blocksNewSend() const {
  const NoteRewriteCoordinator* rewrite = noteRewrite();
  return rewrite != nullptr && rewrite->blocksNewSend();
}

bool ServiceChatCoordinator::canSend() const {
  if (blocksNewSend() || !interactive() || revalidating_) return false;
  const bool anyReady =
      std::any_of(resume_.attachments.begin(), resume_.attachments.end(), [](const auto& a) {
        return a.state == ChatComposerAttachment::State::ready && a.serverID.has_value();
      });
  // folderHasNotes_ has three values, and an unknown one compares unequal to true. A folder not
  // yet known to have notes therefore needs a ready attachment before a question can go out,
  // exactly like an empty one.
  if (scope_.kind() == Kind::folder && !recipeResult_ && folderHasNotes_ != true && !anyReady)
    return false;
  if (scopeInvalid_ || resume_.sendIntent) return false;
  for (const auto& attachment : resume_.attachments)
    if (attachment.state != ChatComposerAttachment::State::ready || !attachment.serverID)
      return false;
  if (attachmentBytes() > kTotalAttachmentBytes) return false;
  // With a thread open, its history has to be read first. This also holds for a thread that
  // pickTask() has just reserved, so a question with a first attachment waits for a successful
  // poll of that thread.
  if (working_ || stopping_ || pendingJob_ || (resume_.threadID && !historyTrusted_)) return false;
  return std::any_of(models_.begin(), models_.end(), [this](const json& model) {
    return model["id"] == resume_.modelID && model["available"] == true;
  });
}

bool ServiceChatCoordinator::canStop() const {
  if (!interactive() || revalidating_ || working_ || stopping_) return false;
  if (pendingJob_) return true;
  const NoteRewriteCoordinator* rewrite = noteRewrite();
  return rewrite != nullptr && rewrite->canStop();
}

bool ServiceChatCoordinator::hasVisibleRewriteIntent(const json& projection) const {
  const std::string* intent = stringAt(projection, "intentId");
  if (!historyTrusted_ || intent == nullptr) return false;
  return std::any_of(messages_.begin(), messages_.end(), [intent](const json& message) {
    const std::string* shown = stringAt(message, "rewriteIntentId");
    return shown != nullptr && *shown == *intent;
  });
}

json ServiceChatCoordinator::rewriteProjection() const {
  const NoteRewriteCoordinator* rewrite = noteRewrite();
  if (rewrite == nullptr || !valid()) return {{"phase", "HIDDEN"}};
  json projection = rewrite->projection();
  // Undoing a proposal needs the proposal in view: while the answer that
  // made it is not among the shown messages, it cannot be undone from here.
  if (const json* undo = member(projection, "canUndo");
      undo != nullptr && *undo == true && !hasVisibleRewriteIntent(projection))
    projection["canUndo"] = false;
  return projection;
}

json ServiceChatCoordinator::snapshot() const {
  const bool v = valid();
  json attachments = json::array();
  if (v) {
    for (const auto& a : resume_.attachments)
      attachments.push_back({{"id", a.id},
                             {"name", a.name},
                             {"kind", ChatComposerAttachment::wireName(a.kind)},
                             {"state", ChatComposerAttachment::wireName(a.state)},
                             {"status", a.status}});
  }
  const bool modelListed = std::any_of(models_.begin(), models_.end(), [this](const json& model) {
    return model["id"] == resume_.modelID;
  });
  std::string scopeKind;
  switch (scope_.kind()) {
    case Kind::meeting:
    case Kind::selected:
      scopeKind = "MEETINGS";
      break;
    default:
      scopeKind = std::string(ChatScope::kindName(scope_.kind()));
  }
  return {
      {"noteRewrite", rewriteProjection()},
      {"revalidating", v && scope_.kind() == Kind::workspace && !recipeResult_ && revalidating_},
      {"canRetryLoad", v && !scopeInvalid_ && retryableLoadFailure_ && !working_ && !stopping_},
      {"canReconcileSend", canReconcileSend()},
      {"hasPendingSend", v && resume_.sendIntent.has_value()},
      {"scopeContext", scope_.context()},
      {"recipeResult", recipeResult_},
      {"composerFocused", v && resume_.composerFocused},
      {"scopeKind", scopeKind},
      {"expanded", v && resume_.expanded},
      {"attachments", attachments},
      {"canAttach", canAttach()},
      {"epoch", epoch_},
      {"active", v},
      {"busy", working_},
      {"status", status_},
      {"threadId", resume_.threadID ? json(*resume_.threadID) : json(nullptr)},
      {"threads", threads_},
      {"threadsHasMore", threadsCursor_.has_value()},
      {"historyHasMore", historyHasMore_},
      {"messages", historyTrusted_ ? json(messages_) : json::array()},
      {"models", models_},
      {"selectedModelId", modelListed ? resume_.modelID : std::string()},
      {"canSend", canSend()},
      {"canStop", canStop()},
      {"stopping", stopping_},
      {"draft", resume_.draft},
      {"draftRevision", draftRevision_},
      {"citation", citation_ ? *citation_ : json(nullptr)},
  };
}

// A chat whose canAct refuses says nothing more. A suspended one sends no snapshot but still
// reports the session change. The hooks may run commands or close() before this returns, so a
// caller that goes on to start a task compares its ticket with generation_ first.
void ServiceChatCoordinator::publish() {
  if (!alive_ || !closures_.canAct || !closures_.canAct()) return;
  if (!suspended_ && hooks_.onUpdate) {
    lastPublished_ = snapshot();
    // The hook may close or drop the chat: what comes after reads only
    // what it copies first.
    const std::function<void()> changed = hooks_.onSessionChange;
    hooks_.onUpdate(*lastPublished_);
    if (changed) changed();
    return;
  }
  if (hooks_.onSessionChange) hooks_.onSessionChange();
}

// --- presentation and lifecycle ---

bool ServiceChatCoordinator::canLeaveForRecipe() const {
  const bool intentBlocks =
      (scope_.kind() == Kind::folder || scope_.kind() == Kind::mine) && resume_.sendIntent;
  return valid() && !suspended_ && !intentBlocks && !working_ && !stopping_ && !pendingJob_ &&
         !anyUploading();
}

bool ServiceChatCoordinator::canCloseSelected() const {
  return scope_.kind() == Kind::selected && alive_ && !accessDenied_ && closures_.canAct &&
         closures_.canAct() && !working_ && !stopping_ && !anyUploading();
}

bool ServiceChatCoordinator::canCloseRecipePresentation() const {
  return valid() && !suspended_ && !working_ && !stopping_ && !anyUploading();
}

// Ends the chat for good: nothing sets alive_ again. The counter is raised before the tasks are
// cancelled, so a coroutine that still gets to run finds its ticket stale. resume_ is emptied too,
// so whoever wants to hand the state to a next presentation has to take it beforehand.
void ServiceChatCoordinator::close() {
  alive_ = false;
  ++generation_;
  loop_.cancel();
  commandTask_.cancel();
  loop_ = {};
  commandTask_ = {};
  messages_.clear();
  clearCitation();
  ++contentFence_;
  threads_.clear();
  models_.clear();
  resume_ = ChatResume{};
  pendingJob_.reset();
  historyTrusted_ = false;
  historyHasMore_ = false;
  threadsCursor_.reset();
  working_ = false;
  stopping_ = false;
  revalidating_ = false;
  retryableLoadFailure_ = false;
  hooks_ = {};
}

void ServiceChatCoordinator::suspend() {
  if (scope_.kind() != Kind::workspace || recipeResult_ || suspended_ || !alive_) return;
  suspended_ = true;
  loop_.cancel();
  loop_ = {};
  // A question being posted or a thread being deleted is left to finish: raising generation_ here
  // would throw away its outcome, and a question already accepted would then look unsettled. Other
  // commands are cut off, and with them an upload under way, whose entry is marked as failed.
  if (commandOperation_ != CommandOperation::ordinary) return;
  ++generation_;
  commandTask_.cancel();
  commandTask_ = {};
  working_ = false;
  stopping_ = false;
  for (auto& attachment : resume_.attachments) {
    if (attachment.state != ChatComposerAttachment::State::uploading) continue;
    attachment.state = ChatComposerAttachment::State::failed;
    attachment.status = kUploadInterrupted;
  }
}

void ServiceChatCoordinator::resumeHome() {
  if (scope_.kind() != Kind::workspace || recipeResult_ || !suspended_ || !alive_ ||
      accessDenied_ || !closures_.canAct || !closures_.canAct())
    return;
  suspended_ = false;
  // Trusted messages come back on view at once, while revalidating_ keeps sending, attaching and
  // stopping shut until a fresh read has confirmed them. applyPage() clears it, or
  // revalidateTask() when there is no thread.
  revalidating_ = true;
  publish();
  // revalidate() would raise generation_ and lose the outcome of a submission or deletion that
  // outlasted the suspension. sendTask() looks at revalidating_ when it ends and starts the read
  // itself; a successful deletion ends in bind(), which clears the flag.
  if (working_ && commandOperation_ != CommandOperation::ordinary) return;
  revalidate();
}

void ServiceChatCoordinator::collapse() {
  if (!valid()) return;
  resume_.expanded = false;
  resume_.manuallySized = true;
  resume_.composerFocused = false;
  publish();
}

void ServiceChatCoordinator::clearCompactComposerFocus() {
  if (!valid() || scope_.kind() != Kind::workspace) return;
  if (resume_.expanded || !resume_.composerFocused) return;
  resume_.composerFocused = false;
  publish();
}

void ServiceChatCoordinator::markManuallyResized() {
  if (valid()) resume_.manuallySized = true;
}

void ServiceChatCoordinator::setFolderReadiness(std::optional<bool> hasNotes) {
  if (scope_.kind() != Kind::folder || !alive_ || accessDenied_ || !folderIDCanonical() ||
      !closures_.canAct || !closures_.canAct())
    return;
  // No value means not known yet, which differs from false: only a definite false brings the
  // empty-folder text. A repeated report ends here without publishing.
  if (hasNotes == folderHasNotes_) return;
  folderHasNotes_ = hasNotes;
  if (hasNotes == false && !resume_.threadID && !working_) status_ = kEmptyFolder;
  // Notes or documents that arrived after the empty folder was said make
  // the folder askable again: the empty-folder text goes with them.
  if (hasNotes != false && status_ == kEmptyFolder && !working_)
    status_ = resume_.threadID ? std::string(kIdle) : scope_.readyText();
  publish();
}

void ServiceChatCoordinator::showNavigationNotice(const std::string& text) {
  if (!valid()) return;
  status_ = text;
  publish();
}

void ServiceChatCoordinator::retainClosingDraft(const std::string& text, std::int64_t epoch,
                                                std::int64_t revision) {
  if (!alive_ || suspended_ || !valid()) return;
  // The text comes from a pane that is closing and may be late. It must belong to the current
  // epoch, and to the current draft revision unless the caller passes -1 to accept any. With the
  // draft at revision 8, text from revision 7 is dropped, so it cannot overwrite newer typing.
  // Nothing is published.
  if (epoch != epoch_ || (revision != -1 && revision != draftRevision_)) return;
  const json value = text;
  if (!chatText(&value, 20000)) return;
  if (text == resume_.draft) return;
  resume_.draft = text;
  ++draftRevision_;
}

void ServiceChatCoordinator::attachNoteRewrite(std::shared_ptr<NoteRewriteCoordinator> rewrite) {
  // The chat also keeps it so that the next presentation hands it on.
  resume_.noteRewrite = std::move(rewrite);
  NoteRewriteCoordinator* attached = noteRewrite();
  if (attached == nullptr) return;
  attached->setContextEpoch(epoch_);
  // resume_ hands the rewrite on to a next presentation, so it can outlive this chat; the callback
  // therefore holds only a weak link and does nothing once the chat is gone. A strong one would
  // also form a cycle, as the chat holds the rewrite.
  attached->onChange = [weak = weak_.weakPtr()] {
    ServiceChatCoordinator* self = weak.get();
    if (self == nullptr || !self->alive_) return;
    // A rewrite reports after every step, most of which change nothing the
    // pane shows: the pane hears only of a state it does not have yet.
    if (self->lastPublished_ && *self->lastPublished_ == self->snapshot()) return;
    self->publish();
  };
  publish();
}

// --- the guarded service call ---

Task<json> ServiceChatCoordinator::call(std::string path, std::string method,
                                        std::optional<json> body, std::optional<std::string> key,
                                        QueryItems query) {
  // Requests pass this gate before they leave, apart from the picker and the byte upload, which
  // have closures of their own. A refusal here is thrown before the transport runs, and
  // sendFailed() counts on that to treat an ended session as nothing sent. The answer is not
  // checked against a ticket: callers do so after their await.
  CancellationToken token = co_await currentCancellation();
  if (!interactive() || token.isCancelled() || !closures_.transport)
    throw SessionFailure(SessionFailure::Kind::ended);
  co_return co_await closures_.transport(std::move(path), std::move(method), std::move(body),
                                         std::move(key), std::move(query));
}

// --- history, threads and models ---

void ServiceChatCoordinator::clearCitation() {
  citation_.reset();
  citationID_.reset();
  currentExcerpts_.clear();
  currentExcerptLabels_.clear();
  currentCitedDocuments_.clear();
}

// Raising contentFence_ makes a citation request still on its way fail its check, so its passage
// cannot appear beside history that was taken down.
void ServiceChatCoordinator::dropHistory() {
  historyTrusted_ = false;
  messages_.clear();
  clearCitation();
  ++contentFence_;
}

// Keeps the current model while it is listed, even if marked unavailable; canSend() then refuses
// until another is chosen. Otherwise the preferred model is taken if the list has it, and failing
// both the choice is left empty.
void ServiceChatCoordinator::preferModel() {
  const auto has = [this](const std::string& id) {
    return std::any_of(models_.begin(), models_.end(),
                       [&id](const json& model) { return model["id"] == id; });
  };
  if (has(resume_.modelID)) return;
  resume_.modelID = has(kPreferredModel) ? kPreferredModel : "";
}

// Loads everything anew and takes the shown history down at once; revalidate() is the gentler
// counterpart that leaves it on view. The ticket is taken before the old tasks are cancelled, so
// whatever they still return is stale.
void ServiceChatCoordinator::refresh() {
  if (!valid() || suspended_) return;
  revalidating_ = false;
  commandOperation_ = CommandOperation::ordinary;
  retryableLoadFailure_ = false;
  stickyStatus_.reset();
  const std::int64_t ticket = ++generation_;
  loop_.cancel();
  commandTask_.cancel();
  dropHistory();
  working_ = true;
  publish();
  // publish() may have led to another command with a newer ticket; starting the load then would
  // replace that command's task in commandTask_.
  if (generation_ != ticket) return;
  commandTask_ = tasks_.spawn(loadTask(ticket));
}

Task<void> ServiceChatCoordinator::loadTask(std::int64_t ticket) {
  try {
    const json reply =
        co_await call("/v1/ai/summary-models", "GET", std::nullopt, std::nullopt, {});
    if (!current(ticket)) co_return;
    models_ = readModels(reply);
    preferModel();
    co_await fetchThreads(std::nullopt, ticket);
    if (!current(ticket)) co_return;
    working_ = false;
    status_ = scope_.kind() == Kind::folder && folderHasNotes_ == false ? std::string(kEmptyFolder)
                                                                        : scope_.readyText();
    publish();
    if (current(ticket) && resume_.threadID) restartPolling(false, false);
  } catch (...) {
    const auto error = std::current_exception();
    if (!current(ticket)) co_return;
    working_ = false;
    readFailure(error, true, false);
    publish();
  }
}

void ServiceChatCoordinator::revalidate() {
  if (!valid() || suspended_) return;
  revalidating_ = true;
  commandOperation_ = CommandOperation::ordinary;
  retryableLoadFailure_ = false;
  const std::int64_t ticket = ++generation_;
  loop_.cancel();
  commandTask_.cancel();
  publish();
  if (generation_ != ticket) return;
  commandTask_ = tasks_.spawn(revalidateTask(ticket));
}

Task<void> ServiceChatCoordinator::revalidateTask(std::int64_t ticket) {
  const auto still = [this, ticket] { return current(ticket) && !suspended_; };
  try {
    const json reply =
        co_await call("/v1/ai/summary-models", "GET", std::nullopt, std::nullopt, {});
    if (!still()) co_return;
    std::vector<json> models = readModels(reply);
    co_await fetchThreads(std::nullopt, ticket);
    if (!still()) co_return;
    models_ = std::move(models);
    preferModel();
    if (resume_.threadID) {
      restartPolling(true, false);
    } else {
      revalidating_ = false;
      publish();
    }
  } catch (...) {
    const auto error = std::current_exception();
    if (!still()) co_return;
    // With history preserved, a passing failure leaves revalidating_ set: the messages can be read
    // but not acted on, and a REFRESH command comes back to revalidate().
    readFailure(error, true, true);
  }
}

void ServiceChatCoordinator::loadMoreThreads() {
  if (!valid() || suspended_ || revalidating_ || working_ || !threadsCursor_) return;
  commandOperation_ = CommandOperation::ordinary;
  retryableLoadFailure_ = false;
  working_ = true;
  publish();
  if (!threadsCursor_) return;
  // generation_ is passed as it stands and not raised, so the polling loop keeps its ticket and
  // goes on beside this request.
  commandTask_ = tasks_.spawn(moreThreadsTask(generation_, *threadsCursor_));
}

Task<void> ServiceChatCoordinator::moreThreadsTask(std::int64_t ticket, std::string cursor) {
  try {
    co_await fetchThreads(cursor, ticket);
    if (!current(ticket)) co_return;
    working_ = false;
    publish();
  } catch (...) {
    const auto error = std::current_exception();
    if (!current(ticket)) co_return;
    working_ = false;
    readFailure(error, true, false);
  }
}

Task<void> ServiceChatCoordinator::fetchThreads(std::optional<std::string> cursor,
                                                std::int64_t ticket) {
  // Without a cursor the page replaces the list, with one it is appended. The reply is checked in
  // full and gathered in page before threads_ is touched, so a malformed entry leaves the old list
  // as it was.
  QueryItems query{{"workspace_id", workspaceID_}, {"limit", "100"}};
  if (cursor) query.emplace_back("cursor", *cursor);
  const json reply = co_await call("/v1/chat/threads", "GET", std::nullopt, std::nullopt, query);
  if (!current(ticket)) co_return;
  const json* items = member(reply, "items");
  const json* next = member(reply, "next_cursor");
  if (items == nullptr || !items->is_array() || items->size() > 100 || next == nullptr ||
      !(next->is_null() || next->is_string()))
    throw HTTPFailure(0);
  std::vector<json> page;
  std::set<std::string> pageIDs;
  for (const json& item : *items) {
    const json* id = member(item, "id");
    const json* title = member(item, "display_title");
    const json* scope = member(item, "scope");
    const json* scopeState = member(item, "scope_state");
    if (!item.is_object() || !chatUUID(id) || !chatText(title, 100) || scope == nullptr ||
        !scope->is_object() || scopeState == nullptr || !scopeState->is_string())
      throw HTTPFailure(0);
    // A thread twice in one page makes the reply malformed. A thread already listed from an
    // earlier page is only skipped further down, as can happen when the order shifts between two
    // requests.
    if (!pageIDs.insert(id->get<std::string>()).second) throw HTTPFailure(0);
    // Threads of other scopes, or whose scope is no longer current, are passed over without an
    // error. Of 100 items three may fit: the list then grows by three at most, and the cursor
    // still offers more.
    if (*scopeState != "CURRENT" || !scope_.matches(*scope)) continue;
    page.push_back({{"id", *id}, {"label", *title}});
  }
  if (!cursor) threads_.clear();
  for (auto& entry : page) {
    const bool listed = std::any_of(threads_.begin(), threads_.end(),
                                    [&entry](const json& t) { return t["id"] == entry["id"]; });
    if (listed) continue;
    // The pane shows at most 1000 threads: the list stops there.
    if (threads_.size() >= kThreadLimit) break;
    threads_.push_back(std::move(entry));
  }
  threadsCursor_.reset();
  if (next->is_string() && threads_.size() < kThreadLimit)
    threadsCursor_ = next->get<std::string>();
}

// Returns a checked list without storing it, so the caller decides when to replace models_. One
// bad entry or a repeated id refuses the whole reply; an empty list is accepted and leaves nothing
// to choose.
std::vector<json> ServiceChatCoordinator::readModels(const json& reply) const {
  const json* models = member(reply, "models");
  if (models == nullptr || !models->is_array() || models->size() > 100) throw HTTPFailure(0);
  std::vector<json> read;
  std::set<std::string> ids;
  for (const json& model : *models) {
    const json* id = member(model, "id");
    const json* label = member(model, "label");
    const json* available = member(model, "available");
    // Labels are bounded in scalars as well as in characters: the pane
    // counts scalars.
    if (!validChatModelIdentifier(id) || !chatText(label, 200) || !chatBool(available) ||
        graphemePrefix(label->get<std::string>(), 200) != label->get<std::string>())
      throw HTTPFailure(0);
    if (!ids.insert(id->get<std::string>()).second) throw HTTPFailure(0);
    read.push_back({{"id", *id}, {"label", *label}, {"available", *available}});
  }
  return read;
}

// Moves the chat to another thread, or to none. Raising epoch_ makes handle() drop commands the
// pane rendered for the old thread. Attachments and the reservation key belong to that thread and
// go with it; the draft is kept. Without a thread nothing is read here, so callers follow up with
// refresh().
void ServiceChatCoordinator::bind(std::optional<std::string> threadID) {
  scopeInvalid_ = false;
  revalidating_ = false;
  retryableLoadFailure_ = false;
  stickyStatus_.reset();
  ++generation_;
  ++epoch_;
  if (NoteRewriteCoordinator* rewrite = noteRewrite()) {
    rewrite->contextChanged();
    rewrite->setContextEpoch(epoch_);
  }
  loop_.cancel();
  commandTask_.cancel();
  dropHistory();
  pendingJob_.reset();
  stopping_ = false;
  historyHasMore_ = false;
  historyPage_ = 0;
  if (scope_.kind() == Kind::workspace) {
    resume_.expanded = threadID.has_value();
    resume_.composerFocused = true;
    resume_.manuallySized = false;
  }
  resume_.threadID = std::move(threadID);
  resume_.attachments.clear();
  resume_.threadReservationKey.reset();
  status_ = resume_.threadID ? std::string(kLoadingHistory) : scope_.readyText();
  publish();
  if (resume_.threadID) restartPolling(false, false);
}

// Used when the sources behind the chat have changed. scopeInvalid_ keeps sending, attaching,
// reconciling and load retries shut until bind() clears it. A folder chat is spared by the
// callers, since it can go on with its current contents. For a workspace chat the change counts as
// a denial, which nothing here takes back.
void ServiceChatCoordinator::invalidateScope() {
  scopeInvalid_ = true;
  dropHistory();
  pendingJob_.reset();
  loop_.cancel();
  resume_.attachments.clear();
  resume_.sendIntent.reset();
  resume_.threadReservationKey.reset();
  if (scope_.kind() == Kind::workspace && !recipeResult_) {
    accessDenied_ = true;
    if (hooks_.onDenied) hooks_.onDenied();
  }
}

// Returns true when the reading has to end, and false for a passing failure after which the caller
// may try again. A denial is tested first, so it wins over a scope code in the same error.
bool ServiceChatCoordinator::readFailure(const std::exception_ptr& error, bool retryableLoad,
                                         bool preservingHistory) {
  retryableLoadFailure_ = false;
  const bool denied = ChatServiceReplies::isDenied(error);
  if (!denied && hasCode(error, {"CHAT_SCOPE_CHANGED", "CHAT_SOURCE_STATE_CHANGED"})) {
    if (scope_.kind() != Kind::folder) invalidateScope();
    working_ = false;
    stopping_ = false;
    status_ = ChatServiceReplies::inputFailure(error, scope_.kind()).value_or(kReadFailure);
    stickyStatus_ = status_;
    publish();
    return true;
  }
  if (preservingHistory && !denied)
    revalidating_ = true;
  else
    dropHistory();
  const std::string suffix = ChatServiceReplies::suffix(error);
  if (!denied) {
    status_ =
        (ChatServiceReplies::isHistoryReadConflict(error) ? kReadConflict : kReadFailure) + suffix;
    retryableLoadFailure_ = retryableLoad;
    publish();
    return false;
  }
  // From here on the chat is shut: accessDenied_ is not reset, tickets go stale, and draft, stored
  // question, attachments and lists are wiped so that none of them can be shown or sent. publish()
  // runs before onDenied, so the final status goes out before the owner is told.
  accessDenied_ = true;
  ++generation_;
  loop_.cancel();
  commandTask_.cancel();
  working_ = false;
  stopping_ = false;
  pendingJob_.reset();
  threads_.clear();
  models_.clear();
  resume_.modelID.clear();
  resume_.draft.clear();
  resume_.sendIntent.reset();
  resume_.attachments.clear();
  resume_.threadReservationKey.reset();
  ++draftRevision_;
  status_ = kAccessDenied + suffix;
  publish();
  if (hooks_.onDenied) hooks_.onDenied();
  return true;
}

// --- polling ---

void ServiceChatCoordinator::restartPolling(bool preservingHistory, bool keepingCurrentPage) {
  retryableLoadFailure_ = false;
  commandOperation_ = CommandOperation::ordinary;
  loop_.cancel();
  const std::int64_t ticket = ++generation_;
  retrySeconds_ = 1;
  if (!interactive()) return;
  if (!preservingHistory) {
    // Taking the messages down also bars sending until a page has arrived. A folder chat keeps its
    // messages, and so does a send into the thread already on view, while an open citation is
    // closed for them too.
    if (scope_.kind() != Kind::folder && !keepingCurrentPage) {
      historyTrusted_ = false;
      messages_.clear();
    }
    clearCitation();
    ++contentFence_;
  }
  publish();
  if (!interactive() || generation_ != ticket) return;
  loop_ = tasks_.spawn(pollLoop(ticket, preservingHistory));
}

Task<void> ServiceChatCoordinator::pollLoop(std::int64_t ticket, bool preservingHistory) {
  // The first history conflict after a good read is passed over in silence and tried again after
  // one second; a further one before the next good read is reported.
  bool conflict = false;
  for (;;) {
    CancellationToken token = co_await currentCancellation();
    if (token.isCancelled() || !current(ticket) || !resume_.threadID) co_return;
    std::exception_ptr failure;
    try {
      co_await poll(ticket);
    } catch (...) {
      failure = std::current_exception();
    }
    std::uint64_t wait = 1;
    if (!failure) {
      retrySeconds_ = 1;
      conflict = false;
    } else {
      if (token.isCancelled() || !current(ticket) || isCancellation(failure)) co_return;
      if (!conflict && ChatServiceReplies::isHistoryReadConflict(failure)) {
        conflict = true;
      } else {
        if (readFailure(failure, true, preservingHistory)) co_return;
        // The delay doubles up to a cap: reported failures in a row wait 1, 2, 4, 8, 16, then 30
        // seconds, as twice 16 is cut from 32 to 30. A good read starts the row again.
        wait = retrySeconds_;
        retrySeconds_ = std::min<std::uint64_t>(2 * wait, 30);
      }
    }
    if (!current(ticket)) co_return;
    try {
      co_await options_.pause(wait);
    } catch (...) {
      co_return;
    }
  }
}

// Walks from the newest page to the one the user asked for, on every round, because each cursor
// comes only with the page before it. With historyPage_ at 2 that takes three requests: page 0
// supplies the pending job and the rewrite proposal, page 2 the messages to show.
Task<void> ServiceChatCoordinator::poll(std::int64_t ticket) {
  if (!resume_.threadID) co_return;
  const std::string thread = *resume_.threadID;
  const bool folder = scope_.kind() == Kind::folder;
  const bool rewrites = scope_.kind() == Kind::meeting && !recipeResult_;
  std::int64_t page = 0;
  std::optional<std::string> cursor;
  // Cursors already used: a reply that points back to one of them would otherwise lead round in a
  // circle. The page number is capped too.
  std::set<std::string> followed;
  std::optional<std::string> jobID;
  std::optional<json> rewriteIntent;
  std::vector<json> records;
  json raws;
  // Points into reply and is read after the loop, which is why reply is declared out here and not
  // inside the loop body.
  const json* next = nullptr;
  json reply;
  for (;;) {
    QueryItems query{{"limit", "100"}};
    if (cursor) query.emplace_back("cursor", *cursor);
    reply = co_await call("/v1/chat/threads/" + thread, "GET", std::nullopt, std::nullopt, query);
    CancellationToken token = co_await currentCancellation();
    if (!current(ticket) || token.isCancelled()) co_return;
    const json* threadID = member(reply, "thread_id");
    const json* messages = member(reply, "messages");
    next = member(reply, "next_cursor");
    if (threadID == nullptr || *threadID != thread || messages == nullptr ||
        !messages->is_array() || messages->size() > 100 || next == nullptr ||
        !(next->is_null() || next->is_string()))
      throw HTTPFailure(0);
    records.clear();
    std::set<std::string> ids;
    std::set<std::string> intents;
    for (const json& raw : *messages) {
      records.push_back(ChatMessageDecoder::message(raw, folder, rewrites));
      // The pane refuses a state with the same message, or the same
      // rewrite proposal, twice.
      if (!ids.insert(records.back()["id"].get<std::string>()).second) throw HTTPFailure(0);
      if (const std::string* intent = stringAt(records.back(), "rewriteIntentId"))
        if (!intents.insert(*intent).second) throw HTTPFailure(0);
    }
    ChatMessageDecoder::validateLoadedPairs(records, folder);
    if (page == 0) {
      // The newest answer may propose to rewrite the note.
      for (const json& raw : *messages) {
        if (raw["role"] != "ASSISTANT") continue;
        const json* intent = member(raw, "note_rewrite_intent");
        if (raw["state"] == "VISIBLE" && intent != nullptr && NoteRewriteWire::intent(intent))
          rewriteIntent = *intent;
        // Messages come newest first, so the first answer found is the newest one. The search ends
        // there even when it proposes nothing; an older proposal is not brought back.
        break;
      }
      for (const json& raw : *messages) {
        if (raw["state"] != "PENDING") continue;
        const json* job = member(raw, "job_id");
        if (job != nullptr && job->is_string()) {
          // The job id goes into a request path: only a canonical id may.
          if (!chatUUID(job)) throw HTTPFailure(0);
          jobID = job->get<std::string>();
        }
        break;
      }
    }
    if (page >= historyPage_) {
      raws = *messages;
      break;
    }
    if (next->is_string() && !followed.count(next->get<std::string>()) && page != 1000) {
      followed.insert(next->get<std::string>());
      cursor = next->get<std::string>();
      ++page;
      continue;
    }
    // The thread now has fewer pages than were asked for. The next round starts from the newest
    // page, and this one fails so that a page other than the one chosen is not shown in its place.
    if (next->is_null()) historyPage_ = 0;
    throw HTTPFailure(0);
  }
  historyHasMore_ = next->is_string();

  std::map<std::string, std::string> excerpts;
  std::map<std::string, std::string> labels;
  std::map<std::string, std::string> documents;
  for (const json& raw : raws) {
    if (oneOf(member(raw, "state"), {"FAILED", "ACCESS_INVALIDATED", "SOURCE_DELETED"})) continue;
    const json* citations = member(raw, "citations");
    if (citations == nullptr || !citations->is_array()) continue;
    for (const json& citation : *citations) {
      if (oneOf(member(citation, "kind"), {"FOLDER_DOCUMENT"})) {
        const FolderDocumentCitation document(citation);
        excerpts[document.id()] = document.displayText();
        labels[document.id()] = document.label();
        if (document.state() != "SOURCE_DELETED") documents[document.id()] = document.document();
        continue;
      }
      const json* excerpt = member(citation, "excerpt");
      if (!oneOf(member(citation, "state"), {"AVAILABLE"}) || !chatUUID(member(citation, "id")) ||
          !chatText(excerpt, 4000))
        continue;
      excerpts[citation["id"].get<std::string>()] = excerpt->get<std::string>();
    }
  }
  if (!current(ticket)) co_return;
  try {
    if (canonicalJSONSize(json(records)) > kPageBytes) throw HTTPFailure(0);
  } catch (const nlohmann::json::exception&) {
    // A page that cannot be measured is not refused for it.
  }
  if (scope_.kind() != Kind::meeting || recipeResult_) {
    if (!resume_.manuallySized && (!records.empty() || jobID)) resume_.expanded = true;
    // In a folder the job followed so far may vanish from the page without a reason. Its own
    // record is asked how it ended, because a job cancelled over changed contents gets a text of
    // its own. pendingJob_ moves on only at a final state; a job still running is asked about
    // again on the next round.
    if (folder && pendingJob_ && jobID != pendingJob_) {
      const std::string job = *pendingJob_;
      std::optional<std::string> pageJob = jobID;
      try {
        const json record = co_await call("/v1/jobs/" + job, "GET", std::nullopt, std::nullopt, {});
        if (!current(ticket) || pendingJob_ != job) co_return;
        const json* id = member(record, "id");
        if (id == nullptr || *id != job || !integer(member(record, "version"), 1, kMaxSafeInteger))
          throw HTTPFailure(0);
        const std::string* state = stringAt(record, "state");
        const std::string* code = stringAt(record, "error_code");
        if (state != nullptr && *state == "CANCELED" && code != nullptr &&
            oneOf(*code, {"CHAT_SCOPE_CHANGED", "CHAT_SOURCE_STATE_CHANGED"})) {
          pendingJob_ = pageJob;
          status_ = *code == "CHAT_SCOPE_CHANGED" ? kFolderChanged : kSourcesChanged;
        } else if (state != nullptr && oneOf(*state, {"SUCCEEDED", "FAILED", "CANCELED"})) {
          pendingJob_ = pageJob;
        }
      } catch (...) {
        const auto error = std::current_exception();
        if (!current(ticket)) co_return;
        // Only a denial ends the round. After another failure the page is still shown and
        // pendingJob_ stays, so the next round asks again.
        if (ChatServiceReplies::isDenied(error)) {
          readFailure(error, false, false);
          co_return;
        }
      }
      applyPage(std::move(records), std::move(excerpts), std::move(labels), std::move(documents));
      co_return;
    }
  }
  // Here the newest page alone decides: once no message is pending there, jobID is empty and the
  // answer counts as finished.
  pendingJob_ = jobID;
  applyPage(std::move(records), std::move(excerpts), std::move(labels), std::move(documents));
  // Reported after the page is in place, because hasVisibleRewriteIntent() looks for the proposal
  // among messages_. The ticket is checked again, as applyPage() publishes.
  if (rewriteIntent && current(ticket)) {
    if (NoteRewriteCoordinator* rewrite = noteRewrite()) rewrite->observe(*rewriteIntent, epoch_);
  }
}

void ServiceChatCoordinator::applyPage(std::vector<json> records,
                                       std::map<std::string, std::string> excerpts,
                                       std::map<std::string, std::string> labels,
                                       std::map<std::string, std::string> documents) {
  retryableLoadFailure_ = false;
  revalidating_ = false;
  // Records arrive newest first and are shown oldest first. records keeps its order, which the
  // search for the newest answer below depends on.
  messages_.assign(records.rbegin(), records.rend());
  historyTrusted_ = true;
  // A citation request still out is overtaken by this step. The passage is taken from the new page
  // below if it has one, and otherwise the citation is closed.
  ++contentFence_;
  currentExcerpts_ = std::move(excerpts);
  currentExcerptLabels_ = std::move(labels);
  currentCitedDocuments_ = std::move(documents);
  if (citationID_) {
    if (auto found = currentExcerpts_.find(*citationID_); found != currentExcerpts_.end()) {
      auto label = currentExcerptLabels_.find(*citationID_);
      citation_ = json{
          {"label", label != currentExcerptLabels_.end() ? label->second : std::string("参照元")},
          {"text", found->second}};
      if (auto cited = currentCitedDocuments_.find(*citationID_);
          cited != currentCitedDocuments_.end())
        (*citation_)["document"] = cited->second;
    } else {
      citation_.reset();
      citationID_.reset();
    }
  }
  if (stopping_) {
    messages_.clear();
    historyTrusted_ = false;
  } else {
    // The status is chosen by rank: the stop reason of the newest answer, a stop text already
    // showing, a sticky text, a pending answer, an empty folder, and last the idle text. The stop
    // reason counts only when no job is pending, so it gives way to a new question. Oversized
    // attachments overrule them all after this block.
    std::optional<std::string> stopReason;
    for (const json& record : records) {
      if (record["role"] != "ASSISTANT") continue;
      if (record["stopReason"].is_string()) stopReason = record["stopReason"].get<std::string>();
      break;
    }
    if (!pendingJob_ && stopReason &&
        oneOf(*stopReason, {"SCOPE_CHANGED", "SOURCE_FENCE_CHANGED"})) {
      status_ = *stopReason == "SCOPE_CHANGED" ? kFolderChanged : kSourcesChanged;
    } else if (status_ == kFolderChanged || status_ == kSourcesChanged) {
      // The stop texts stay until something else is said.
    } else if (stickyStatus_) {
      // A refusal or an unknown send outcome stays until the user acts,
      // and comes back once a failed read in between is over.
      status_ = *stickyStatus_;
    } else if (pendingJob_) {
      status_ = kAnswering;
    } else if (scope_.kind() == Kind::folder && folderHasNotes_ == false) {
      status_ = kEmptyFolder;
    } else {
      status_ = kIdle;
    }
  }
  if (attachmentBytes() > kTotalAttachmentBytes) status_ = kTotalTooLarge;
  publish();
}

// --- commands ---

void ServiceChatCoordinator::handle(const ChatCommand& command) {
  if (!alive_ || accessDenied_ || !folderIDCanonical() || !closures_.canAct ||
      !closures_.canAct() || suspended_ || command.contextEpoch != epoch_)
    return;
  const std::string& action = command.action;
  if (NoteRewriteWire::isChatAction(action)) {
    NoteRewriteCoordinator* rewrite = noteRewrite();
    if (rewrite == nullptr) return;
    // An undo is offered only while its proposal is shown (see the
    // snapshot); a click rendered from an older state is dropped.
    if (action == "UNDO_NOTE_REWRITE" && !hasVisibleRewriteIntent(rewrite->projection())) return;
    rewrite->handle(command.contextEpoch, action, command.payload);
    return;
  }
  // While the note's rewrite is under way the conversation stays as it is:
  // another thread, model or attachment would end the rewrite's context.
  if (blocksNewSend() && oneOf(action, {"SEND", "SELECT_THREAD", "NEW_THREAD", "DELETE_THREAD",
                                        "SELECT_MODEL", "PICK_ATTACHMENTS", "REMOVE_ATTACHMENT"}))
    return;
  // While the outcome of a question is open, the thread, model and attachments must stay as they
  // were sent, so that RECONCILE_SEND can repeat it. Editing the draft, refreshing and opening
  // citations remain possible.
  if (resume_.sendIntent && !recipeResult_ &&
      oneOf(action, {"SEND", "SELECT_MODEL", "PICK_ATTACHMENTS", "REMOVE_ATTACHMENT", "NEW_THREAD",
                     "SELECT_THREAD", "DELETE_THREAD", "MORE_THREADS", "MORE_HISTORY"}))
    return;
  if (recipeResult_ &&
      oneOf(action, {"NEW_THREAD", "SELECT_THREAD", "DELETE_THREAD", "MORE_THREADS"}))
    return;
  const json& payload = command.payload;
  const auto text = [&payload](const char* key) -> const std::string* {
    return stringAt(payload, key);
  };
  const auto listed = [](const std::vector<json>& list, const std::string& id) {
    return std::any_of(list.begin(), list.end(),
                       [&id](const json& entry) { return entry["id"] == id; });
  };
  if (action == "DRAFT_CHANGED") {
    if (const std::string* draft = text("text")) {
      resume_.draft = *draft;
      ++draftRevision_;
      publish();
    }
  } else if (action == "RECONCILE_SEND") {
    reconcileSend();
  } else if (action == "SEND") {
    const std::string* body = text("text");
    const std::string* model = text("modelId");
    if (body && model) send(*body, *model);
  } else if (action == "FOCUS_COMPOSER") {
    if (oneOf(ChatScope::kindName(scope_.kind()), {"FOLDER", "WORKSPACE", "MINE"}) &&
        !resume_.expanded) {
      resume_.composerFocused = true;
      publish();
    }
  } else if (action == "TOGGLE_EXPANDED") {
    resume_.expanded = !resume_.expanded;
    resume_.manuallySized = true;
    publish();
  } else if (action == "PICK_ATTACHMENTS") {
    pickFiles();
  } else if (action == "REMOVE_ATTACHMENT") {
    const std::string* id = text("attachmentId");
    if (id && !working_ && !stopping_ && !pendingJob_) {
      std::erase_if(resume_.attachments, [id](const auto& a) { return a.id == *id; });
      publish();
    }
  } else if (action == "STOP") {
    // The stop button stops a rewrite on its way before the chat's own job.
    if (NoteRewriteCoordinator* rewrite = noteRewrite(); rewrite && rewrite->canStop())
      rewrite->discard(false);
    else
      stop();
  } else if (action == "SELECT_MODEL") {
    const std::string* model = text("modelId");
    if (model && !working_ && !pendingJob_ &&
        std::any_of(models_.begin(), models_.end(), [model](const json& entry) {
          return entry["id"] == *model && entry["available"] == true;
        })) {
      resume_.modelID = *model;
      publish();
    }
  } else if (action == "SELECT_THREAD") {
    const std::string* thread = text("threadId");
    // Only a listed thread can be opened, so an id from the pane reaches a request path only if
    // the service supplied it.
    if (thread && !working_ && listed(threads_, *thread)) bind(*thread);
  } else if (action == "NEW_THREAD") {
    if (!working_) {
      resume_.sendIntent.reset();
      bind(std::nullopt);
      refresh();
    }
  } else if (action == "MORE_THREADS") {
    loadMoreThreads();
  } else if (action == "MORE_HISTORY") {
    if (!working_ && historyHasMore_) {
      ++historyPage_;
      restartPolling(false, false);
    }
  } else if (action == "OPEN_CITATION") {
    if (const std::string* citation = text("citationId")) openCitation(*citation);
  } else if (action == "CLOSE_CITATION") {
    citation_.reset();
    citationID_.reset();
    publish();
  } else if (action == "REFRESH") {
    if (!working_) {
      historyPage_ = 0;
      stickyStatus_.reset();
      // A recipe chat reads only its thread again, because its models came with the run and
      // refresh() would load the thread list too. A chat waiting for confirmation keeps its
      // messages by going through revalidate().
      if (recipeResult_)
        restartPolling(false, false);
      else if (revalidating_)
        revalidate();
      else
        refresh();
    }
  }
}

// --- sending ---

void ServiceChatCoordinator::send(const std::string& text, const std::string& model) {
  if (!canSend()) return;
  const auto scalars = unicodeScalarCount(text);
  if (!hasNonBlankScalar(text) || !scalars || *scalars > 20000) return;
  if (!std::any_of(models_.begin(), models_.end(), [&model](const json& entry) {
        return entry["id"] == model && entry["available"] == true;
      }))
    return;
  if (scope_.kind() != Kind::meeting) resume_.expanded = true;
  resume_.draft = text;
  ++draftRevision_;
  resume_.modelID = model;
  json attachmentIDs = json::array();
  for (const auto& attachment : resume_.attachments)
    if (attachment.serverID) attachmentIDs.push_back(*attachment.serverID);
  json body = {
      {"workspace_id", workspaceID_},
      {"thread_id", resume_.threadID ? json(*resume_.threadID) : json(nullptr)},
      {"scope", scope_.wire()},
      {"message", text},
      {"attachment_ids", attachmentIDs},
      {"model_policy", {{"mode", "MANUAL"}, {"model_id", model}}},
  };
  // A question about the open note says which note, so that the answer may
  // propose to rewrite it.
  if (const NoteRewriteCoordinator* rewrite = noteRewrite()) {
    if (std::optional<json> context = rewrite->noteContext()) body["note_context"] = *context;
  }
  if (scope_.kind() == Kind::folder && closures_.folderDocumentSelection) {
    const std::vector<std::string> documents = closures_.folderDocumentSelection();
    if (!documents.empty()) {
      if (!validFolderDocumentIDs(documents)) {
        status_ = kFilesInvalid;
        publish();
        return;
      }
      body["folder_document_ids"] = documents;
    }
  }
  std::string bytes;
  try {
    bytes = canonicalJSONData(body);
  } catch (const nlohmann::json::exception&) {
    // A body that cannot be written is not sent; nothing was stored yet.
    return;
  }
  stickyStatus_.reset();
  // One key is drawn per question and kept with its exact bytes. Repeating both together lets the
  // service recognise a question it has already taken. The intent is stored before dispatching,
  // because dispatchSend() refuses one that does not match resume_.
  ChatSendIntent intent{scope_.key(workspaceID_), workspaceID_, std::move(bytes), upperKey()};
  resume_.sendIntent = intent;
  dispatchSend(std::move(body), std::move(intent), text, draftRevision_);
}

// Repeats the stored question under its first key. The bytes are parsed and checked anew: the set
// of fields, the workspace, the scope and the document ids. At a mismatch nothing is sent and the
// intent stays.
void ServiceChatCoordinator::reconcileSend() {
  if (!canReconcileSend() || !resume_.sendIntent) return;
  const ChatSendIntent intent = *resume_.sendIntent;
  if (intent.scopeKey != scope_.key(workspaceID_) || intent.workspaceID != workspaceID_) return;
  json body;
  try {
    body = StrictJSON::parse(intent.bytes, 4 * 1024 * 1024);
  } catch (...) {
    // Stored bytes that no longer read are not sent again; the intent waits.
    return;
  }
  if (!body.is_object()) return;
  std::vector<std::string_view> expected = {"workspace_id", "thread_id",      "scope",
                                            "message",      "attachment_ids", "model_policy"};
  if (body.contains("note_context")) expected.push_back("note_context");
  if (body.contains("folder_document_ids")) expected.push_back("folder_document_ids");
  if (!keys(body, expected)) return;
  if (const json* documents = member(body, "folder_document_ids")) {
    if (scope_.kind() != Kind::folder || !documents->is_array()) return;
    std::vector<std::string> ids;
    for (const json& id : *documents) {
      if (!id.is_string()) return;
      ids.push_back(id.get<std::string>());
    }
    if (!validFolderDocumentIDs(ids)) return;
  }
  const std::string* workspace = stringAt(body, "workspace_id");
  const std::string* message = stringAt(body, "message");
  if (workspace == nullptr || *workspace != workspaceID_ || !scope_.matches(body["scope"]) ||
      message == nullptr)
    return;
  try {
    // Writing the parsed body again must give the same bytes, as otherwise the key would go out
    // with a different request than the first time.
    if (canonicalJSONData(body) != intent.bytes) return;
  } catch (const nlohmann::json::exception&) {
    return;
  }
  // message points into body, which is moved in the next statement, so the text is copied first.
  const std::string text = *message;
  dispatchSend(std::move(body), intent, text, draftRevision_);
}

void ServiceChatCoordinator::dispatchSend(json body, ChatSendIntent intent, std::string text,
                                          std::int64_t sentDraftRevision) {
  if (!interactive() || revalidating_) return;
  if (!resume_.sendIntent || resume_.sendIntent->key != intent.key ||
      resume_.sendIntent->bytes != intent.bytes)
    return;
  retryableLoadFailure_ = false;
  // Marks the task as one that suspend() leaves running. Polling stops meanwhile, so the ways out
  // of sendTask() have to start it again when a thread is open.
  commandOperation_ = CommandOperation::submission;
  const std::int64_t ticket = ++generation_;
  loop_.cancel();
  working_ = true;
  stickyStatus_.reset();
  status_ = kSending;
  publish();
  if (generation_ != ticket) return;
  commandTask_ = tasks_.spawn(
      sendTask(ticket, std::move(body), std::move(intent), std::move(text), sentDraftRevision));
}

Task<void> ServiceChatCoordinator::sendTask(std::int64_t ticket, json body, ChatSendIntent intent,
                                            std::string text, std::int64_t sentDraftRevision) {
  std::exception_ptr failure;
  try {
    if (const json* documents = member(body, "folder_document_ids")) {
      const bool confirmed = co_await confirmFolderDocuments(ticket, *documents, intent);
      if (!confirmed) throw StaleSend{};
    }
    const json reply = co_await call("/v1/chat/messages", "POST", body, intent.key, {});
    if (current(ticket) && resume_.sendIntent && resume_.sendIntent->key == intent.key) {
      // All four ids are checked before any state changes. Two of them are used later in request
      // paths, and a failure here leaves the question's intent in place for sendFailed() to decide
      // on.
      for (const char* key : {"thread_id", "job_id", "assistant_message_id", "message_id"})
        if (!chatUUID(member(reply, key))) throw HTTPFailure(0);
      const std::string thread = reply["thread_id"].get<std::string>();
      if (body["thread_id"].is_string() && body["thread_id"] != thread) throw HTTPFailure(0);
      // Compared before threadID is replaced: a question in the thread on view keeps its messages
      // in place, while a new thread starts empty.
      const bool keepPage = resume_.threadID == thread && historyTrusted_;
      resume_.threadID = thread;
      pendingJob_ = reply["job_id"].get<std::string>();
      resume_.sendIntent.reset();
      std::set<std::string> sent;
      for (const json& id : body["attachment_ids"]) sent.insert(id.get<std::string>());
      std::erase_if(resume_.attachments,
                    [&sent](const auto& a) { return a.serverID && sent.count(*a.serverID); });
      historyPage_ = 0;
      // The draft is cleared only if nobody typed on. Sent at revision 7, a draft now at revision
      // 8 stays.
      if (draftRevision_ == sentDraftRevision && resume_.draft == text) {
        resume_.draft.clear();
        ++draftRevision_;
      }
      working_ = false;
      status_ = kAnswering;
      if (revalidating_ && !suspended_)
        revalidate();
      else
        restartPolling(false, keepPage);
    }
  } catch (const StaleSend&) {
    // A newer step took over during the preflight: nothing was sent.
  } catch (...) {
    failure = std::current_exception();
  }
  if (failure && current(ticket)) sendFailed(failure, intent);
  if (!alive_) co_return;
  // restartPolling() and revalidate() raise generation_ and reset the marker themselves. This
  // covers the endings that started neither, such as a failed question without a thread.
  if (generation_ == ticket && commandOperation_ == CommandOperation::submission)
    commandOperation_ = CommandOperation::ordinary;
  // resumeHome() leaves the fresh read to a submission that outlasted the suspension, and it is
  // made up for here. With an invalid scope there is nothing to read, so only the flag is cleared.
  if (revalidating_ && interactive()) {
    if (scopeInvalid_) {
      revalidating_ = false;
      publish();
    } else if (!working_) {
      revalidate();
    }
  }
}

// Reads the documents one after another and returns false when a newer step has taken over. A
// document that cannot be used is thrown as a preflight failure, by which sendFailed() knows that
// nothing was posted.
Task<bool> ServiceChatCoordinator::confirmFolderDocuments(std::int64_t ticket, json documents,
                                                          ChatSendIntent intent) {
  std::vector<std::string> ids;
  if (documents.is_array())
    for (const json& id : documents)
      if (id.is_string()) ids.push_back(id.get<std::string>());
  if (scope_.kind() != Kind::folder || !documents.is_array() || ids.size() != documents.size() ||
      !validFolderDocumentIDs(ids))
    throw FolderDocumentPreflightFailure();
  const std::string& folder = scope_.ids().front();
  for (const std::string& id : ids) {
    try {
      const json reply =
          co_await call("/v1/folder-documents/" + id, "GET", std::nullopt, std::nullopt, {});
      if (!current(ticket) || !resume_.sendIntent || resume_.sendIntent->key != intent.key)
        co_return false;
      const FolderFilesHTTP::Content content = FolderFilesHTTP::content(reply, folder, id);
      if (!oneOf(member(content.document, "state"), {"AVAILABLE"}))
        throw FolderDocumentPreflightFailure();
    } catch (const FolderFilesFailure&) {
      throw FolderDocumentPreflightFailure();
    } catch (const HTTPFailure& failure) {
      const std::int64_t status = failure.status();
      if (status == 401 || status == 403 || status == 404 || status == 409 || status == 410)
        throw FolderDocumentPreflightFailure();
      throw;
    }
  }
  co_return true;
}

// The branches differ in what becomes of the intent. It is dropped where nothing was sent or the
// service refused the question, so that a new one can be asked. It is kept where the outcome is
// unknown, since asking anew under another key could then put the same question twice.
void ServiceChatCoordinator::sendFailed(const std::exception_ptr& error,
                                        const ChatSendIntent& intent) {
  working_ = false;
  if (isPreflightFailure(error)) {
    resume_.sendIntent.reset();
    status_ = kFilesUnavailable;
    stickyStatus_ = status_;
    // Nothing was posted; the thread, if any, is read on as before.
    if (resume_.threadID && interactive())
      restartPolling(true, true);
    else
      publish();
    return;
  }
  if (ChatServiceReplies::isDenied(error)) {
    readFailure(error, false, false);
    return;
  }
  if (isSessionEnded(error)) {
    // The gate refused before the request left: nothing was sent, so the
    // intent goes and the draft stays, without a word.
    if (resume_.sendIntent && resume_.sendIntent->key == intent.key) resume_.sendIntent.reset();
    status_ = resume_.threadID ? std::string(kIdle) : scope_.readyText();
    if (resume_.threadID) {
      restartPolling(true, true);
    } else {
      publish();
    }
    return;
  }
  if (auto sentence = ChatServiceReplies::inputFailure(error, scope_.kind())) {
    if (hasCode(error, {"CHAT_SCOPE_CHANGED"}) && scope_.kind() != Kind::folder) invalidateScope();
    resume_.sendIntent.reset();
    status_ = *sentence;
    stickyStatus_ = status_;
    // Polling stopped for the send: it goes on, or a refused question would
    // leave the thread unread until the next command.
    if (resume_.threadID && !scopeInvalid_ && interactive())
      restartPolling(true, true);
    else
      publish();
    return;
  }
  status_ = kSendUnknown + ChatServiceReplies::suffix(error);
  stickyStatus_ = status_;
  if (!resume_.threadID) {
    dropHistory();
    publish();
  } else if (revalidating_ && interactive()) {
    revalidate();
  } else {
    restartPolling(false, false);
  }
}

// --- stopping ---

void ServiceChatCoordinator::stop() {
  if (!interactive() || revalidating_ || working_ || stopping_ || !pendingJob_) return;
  // Copied because publish() below may lead to a change of pendingJob_. History is taken down as
  // well and stays so while stopping_ is set.
  const std::string job = *pendingJob_;
  commandOperation_ = CommandOperation::ordinary;
  retryableLoadFailure_ = false;
  const std::int64_t ticket = ++generation_;
  loop_.cancel();
  working_ = true;
  stopping_ = true;
  stickyStatus_.reset();
  dropHistory();
  status_ = kStopping;
  publish();
  if (generation_ != ticket) return;
  commandTask_ = tasks_.spawn(stopTask(ticket, job));
}

Task<void> ServiceChatCoordinator::stopTask(std::int64_t ticket, std::string job) {
  try {
    const json record = co_await call("/v1/jobs/" + job, "GET", std::nullopt, std::nullopt, {});
    if (!current(ticket)) co_return;
    const json* id = member(record, "id");
    // The version is read first and sent back as expected_version, so the request names the state
    // it was based on. A job that has already ended is not cancelled; the thread is just read
    // again.
    const auto version = integer(member(record, "version"), 1, kMaxSafeInteger);
    if (id == nullptr || *id != job || !version) throw HTTPFailure(0);
    const std::string* state = stringAt(record, "state");
    if (state != nullptr && oneOf(*state, {"QUEUED", "RUNNING", "RETRY_WAIT"})) {
      co_await call("/v1/jobs/" + job + "/cancel", "POST", json{{"expected_version", *version}},
                    upperKey(), {});
      if (!current(ticket)) co_return;
    }
    working_ = false;
    stopping_ = false;
    restartPolling(false, false);
  } catch (...) {
    const auto error = std::current_exception();
    if (!current(ticket)) co_return;
    working_ = false;
    stopping_ = false;
    if (ChatServiceReplies::isDenied(error)) {
      readFailure(error, false, false);
    } else {
      status_ = kStopRecheck;
      restartPolling(false, false);
    }
  }
}

// --- deletion and citations ---

void ServiceChatCoordinator::deleteThread() {
  if (!valid() || suspended_ || revalidating_ || working_ || resume_.sendIntent ||
      !resume_.threadID)
    return;
  commandOperation_ = CommandOperation::deletion;
  retryableLoadFailure_ = false;
  const std::int64_t ticket = ++generation_;
  loop_.cancel();
  working_ = true;
  publish();
  if (generation_ != ticket || !resume_.threadID) return;
  commandTask_ = tasks_.spawn(deleteTask(ticket, *resume_.threadID));
}

Task<void> ServiceChatCoordinator::deleteTask(std::int64_t ticket, std::string thread) {
  try {
    co_await call("/v1/chat/threads/" + thread, "DELETE", std::nullopt, upperKey(), {});
    if (!current(ticket)) co_return;
    working_ = false;
    commandOperation_ = CommandOperation::ordinary;
    // The chat moves off the deleted thread before refresh() reloads, since loadTask() would
    // otherwise go back to polling it. bind() makes this ticket stale, so nothing after it may
    // depend on the ticket.
    bind(std::nullopt);
    refresh();
  } catch (...) {
    const auto error = std::current_exception();
    if (!current(ticket)) co_return;
    working_ = false;
    commandOperation_ = CommandOperation::ordinary;
    if (!readFailure(error, false, false)) restartPolling(false, false);
  }
}

void ServiceChatCoordinator::openCitation(const std::string& citationID) {
  if (!valid() || suspended_ || working_ || !historyTrusted_) return;
  // Only citations of the messages on view can be opened, so the id placed in the request path is
  // one that came with the history.
  const bool shown = std::any_of(messages_.begin(), messages_.end(), [&](const json& message) {
    const json& citations = message["citations"];
    return std::any_of(citations.begin(), citations.end(),
                       [&](const json& citation) { return citation["id"] == citationID; });
  });
  if (!shown) return;
  commandOperation_ = CommandOperation::ordinary;
  citationID_ = citationID;
  commandTask_ = tasks_.spawn(citationTask(generation_, contentFence_, citationID));
}

Task<void> ServiceChatCoordinator::citationTask(std::int64_t ticket, std::int64_t fence,
                                                std::string citation) {
  // The ticket was not raised for this request, so polling goes on beside it and the other
  // conditions are needed. Choosing another citation, closing it or a new page makes this false,
  // and the answer or the failure is dropped without a word.
  const auto still = [this, ticket, fence, &citation] {
    return current(ticket) && contentFence_ == fence && citationID_ == citation && historyTrusted_;
  };
  try {
    const json record =
        co_await call("/v1/citations/" + citation, "GET", std::nullopt, std::nullopt, {});
    if (!still()) co_return;
    const json* id = member(record, "id");
    if (id == nullptr || *id != citation) throw HTTPFailure(0);
    if (oneOf(member(record, "kind"), {"FOLDER_DOCUMENT"})) {
      const FolderDocumentCitation document(record);
      citation_ = json{{"label", document.label()}, {"text", document.displayText()}};
      // A passage of a document still there opens that document too.
      if (document.state() != "SOURCE_DELETED") (*citation_)["document"] = document.document();
    } else {
      const json* excerpt = member(record, "excerpt");
      if (!oneOf(member(record, "state"), {"AVAILABLE"}) || !chatText(excerpt, 4000))
        throw HTTPFailure(0);
      citation_ = json{{"label", "参照元"}, {"text", *excerpt}};
    }
    publish();
  } catch (...) {
    const auto error = std::current_exception();
    if (!still()) co_return;
    if (ChatServiceReplies::isDenied(error)) {
      readFailure(error, false, false);
      co_return;
    }
    citation_.reset();
    citationID_.reset();
    const std::string suffix = ChatServiceReplies::suffix(error);
    status_ = kCitationFailed + (suffix.empty() ? std::string(kCitationFailedCode) : suffix);
    publish();
  }
}

// --- attachments ---

ChatComposerAttachment* ServiceChatCoordinator::attachment(const std::string& localID) {
  // Returns a pointer into a vector, good only until the list changes. pickTask() therefore keeps
  // the local id across its awaits and looks the entry up again each time; null means it is gone.
  for (auto& entry : resume_.attachments)
    if (entry.id == localID) return &entry;
  return nullptr;
}

void ServiceChatCoordinator::pickFiles() {
  if (!canAttach()) return;
  commandOperation_ = CommandOperation::ordinary;
  retryableLoadFailure_ = false;
  working_ = true;
  // Taken without raising the counter, so polling goes on while files are picked. A command that
  // raises it ends the pick.
  const std::int64_t ticket = generation_;
  publish();
  if (!current(ticket)) return;
  commandTask_ = tasks_.spawn(pickTask(ticket));
}

Task<void> ServiceChatCoordinator::pickTask(std::int64_t ticket) {
  // Asked again after the awaits, as the chat may have moved on. A lambda coroutine reaches its
  // captures through the closure object, which must outlive it; as a local of pickTask(), live
  // does.
  const auto live = [this, ticket]() -> Task<bool> {
    CancellationToken token = co_await currentCancellation();
    co_return interactive() && generation_ == ticket && !token.isCancelled();
  };
  std::vector<ChatPickedFile> picked;
  try {
    if (!co_await live()) co_return;
    picked = co_await closures_.pickAttachments();
    if (!co_await live()) co_return;
    // The whole pick is refused if it goes past 20, and no part of it is added: 18 entries and
    // three files make 21.
    if (resume_.attachments.size() + picked.size() > 20)
      throw files::AttachmentFailure(files::AttachmentFailure::Kind::tooLarge);
    if (picked.empty()) {
      working_ = false;
      publish();
      co_return;
    }
    if (!resume_.threadID) {
      // An attachment is registered under a thread, so a chat without one reserves it first. The
      // key stays in resume_ until a valid reply arrives, so a pick after a failed attempt asks
      // again with the same key and the service can recognise the repeat.
      if (!resume_.threadReservationKey) resume_.threadReservationKey = upperKey();
      const json reply =
          co_await call("/v1/chat/threads", "POST",
                        json{{"workspace_id", workspaceID_}, {"scope", scope_.wire()}},
                        *resume_.threadReservationKey, {});
      if (!co_await live()) co_return;
      if (!chatUUID(member(reply, "thread_id"))) throw HTTPFailure(0);
      resume_.threadID = reply["thread_id"].get<std::string>();
      resume_.threadReservationKey.reset();
    }
  } catch (...) {
    pickFailed(ticket, std::current_exception());
    co_return;
  }

  // Files go one at a time through four steps: read, register, upload, complete. An entry that
  // fails is marked and the next file follows, unless fileFailed() ends the pick.
  for (const ChatPickedFile& file : picked) {
    try {
      if (!co_await live()) co_return;
      const json name = file.name;
      if (file.name.empty() || !chatText(&name, 200) ||
          !oneOf(file.mediaType, {"application/pdf", "text/plain", "image/png", "image/jpeg"}))
        throw files::AttachmentFailure(files::AttachmentFailure::Kind::unsupported);
    } catch (...) {
      pickFailed(ticket, std::current_exception());
      co_return;
    }
    ChatComposerAttachment entry;
    entry.id = crypto::UUID::random().lowercaseString();
    entry.name = file.name;
    entry.kind = file.mediaType.rfind("image/", 0) == 0 ? ChatComposerAttachment::Kind::image
                                                        : ChatComposerAttachment::Kind::file;
    entry.state = ChatComposerAttachment::State::uploading;
    entry.status = "準備しています…";
    const std::string localID = entry.id;
    resume_.attachments.push_back(std::move(entry));
    publish();
    try {
      const std::string content = co_await options_.backgroundRead(file.read);
      if (!co_await live()) co_return;
      if (content.empty() || content.size() > kFileBytes)
        throw files::AttachmentFailure(files::AttachmentFailure::Kind::tooLarge);
      const json registration = co_await call("/v1/attachments", "POST",
                                              json{{"workspace_id", workspaceID_},
                                                   {"owner_kind", "CHAT"},
                                                   {"owner_id", *resume_.threadID},
                                                   {"filename", file.name},
                                                   {"media_type", file.mediaType},
                                                   {"bytes", content.size()},
                                                   {"sha256", crypto::sha256Hex(content)}},
                                              upperKey(), {});
      if (!co_await live()) co_return;
      const auto registered =
          ChatServiceReplies::attachmentResult(registration, std::nullopt, {"UPLOADING"});
      if (auto* a = attachment(localID)) {
        a->serverID = registered.id;
        a->version = registered.version;
        a->byteCount = static_cast<std::int64_t>(content.size());
        a->status = "アップロードしています…";
      }
      publish();
      if (!co_await live()) co_return;
      const json uploaded = co_await closures_.uploadAttachment(registered.id, content, upperKey());
      if (!co_await live()) co_return;
      const auto upload =
          ChatServiceReplies::attachmentResult(uploaded, registered.id, {"UPLOADING", "SCANNING"});
      // A version may stay or rise from step to step but not fall: registered at 3, an upload
      // reply with 2 is refused. The completion is held to the upload's version in the same way.
      if (upload.version < registered.version) throw HTTPFailure(0);
      if (auto* a = attachment(localID)) {
        a->version = upload.version;
        a->status = "ファイルを検査しています…";
      }
      publish();
      const json completed =
          co_await call("/v1/attachments/" + registered.id + "/complete", "POST",
                        json{{"expected_version", upload.version}}, upperKey(), {});
      if (!co_await live()) co_return;
      const auto completion =
          ChatServiceReplies::attachmentResult(completed, registered.id, {"AVAILABLE", "REJECTED"});
      if (completion.version < upload.version) throw HTTPFailure(0);
      if (auto* a = attachment(localID)) a->applyCompletion(completion.state, completion.version);
      publish();
    } catch (...) {
      if (!fileFailed(ticket, std::current_exception(), localID)) co_return;
    }
  }

  if (!current(ticket)) co_return;
  working_ = false;
  if (!resume_.manuallySized && (scope_.kind() != Kind::meeting || recipeResult_))
    resume_.expanded = true;
  status_ = attachmentBytes() > kTotalAttachmentBytes ? kTotalTooLarge : kAttachReview;
  // Publishes the status, and reads the thread so that its history becomes trusted; without that
  // canSend() would refuse a question in a thread just reserved.
  restartPolling(false, false);
}

// Returns true when the next file may be tried. A stale ticket, a cancellation, a changed scope or
// a lost right concern the whole pick and end it; other failures mark only this entry.
bool ServiceChatCoordinator::fileFailed(std::int64_t ticket, const std::exception_ptr& error,
                                        const std::string& localID) {
  if (!current(ticket) || isCancellation(error)) return false;
  if (hasCode(error, {"CHAT_SCOPE_CHANGED"})) {
    working_ = false;
    if (scope_.kind() != Kind::folder) invalidateScope();
    status_ = ChatServiceReplies::inputFailure(error, scope_.kind()).value_or(kFileFailed);
    publish();
    return false;
  }
  if (isStatus(error, {401, 403})) {
    working_ = false;
    readFailure(error, false, false);
    return false;
  }
  if (auto* a = attachment(localID)) {
    a->state = ChatComposerAttachment::State::failed;
    a->status = kFileFailed;
    publish();
  }
  return current(ticket);
}

void ServiceChatCoordinator::pickFailed(std::int64_t ticket, const std::exception_ptr& error) {
  if (!current(ticket)) return;
  working_ = false;
  if (ChatServiceReplies::isDenied(error)) {
    readFailure(error, false, false);
    return;
  }
  if (hasCode(error, {"CHAT_SCOPE_CHANGED"}) && scope_.kind() != Kind::folder) invalidateScope();
  status_ = ChatServiceReplies::inputFailure(error, scope_.kind()).value_or(kPickFailed);
  publish();
}

// --- recipe runs ---

Task<RecipeReceipt> ServiceChatCoordinator::submitRecipe(RecipeRunIntent intent,
                                                         std::vector<json> models) {
  // This is a plain function and not a coroutine, so a misfit is thrown at the call, before any
  // state changes. A run needs a chat without thread or attachments; status 422 marks an intent
  // that does not fit this chat, 409 one that clashes with a question already held.
  const auto misfit = [] { return HTTPFailure(422); };
  if (!interactive() || resume_.threadID || !resume_.attachments.empty() ||
      !(intent.scope == scope_))
    throw misfit();
  const std::string* workspace = stringAt(intent.body, "workspace_id");
  if (workspace == nullptr || *workspace != workspaceID_) throw misfit();
  if (!std::any_of(models.begin(), models.end(), [&intent](const json& model) {
        return model.is_object() && model.value("id", json()) == intent.model &&
               model.value("available", json()) == true;
      }))
    throw misfit();
  if (resume_.sendIntent &&
      (resume_.sendIntent->bytes != intent.bytes || resume_.sendIntent->key != intent.key))
    throw HTTPFailure(409);
  recipeResult_ = true;
  models_ = std::move(models);
  resume_.modelID = intent.model;
  resume_.expanded = true;
  resume_.sendIntent =
      ChatSendIntent{scope_.key(workspaceID_), workspaceID_, intent.bytes, intent.key};
  const std::int64_t ticket = ++generation_;
  working_ = true;
  status_ = kRecipeRunning;
  publish();
  return tasks_.run(recipeTask(ticket, std::move(intent)),
                    std::make_exception_ptr(SessionFailure(SessionFailure::Kind::ended)));
}

Task<RecipeReceipt> ServiceChatCoordinator::recipeTask(std::int64_t ticket,
                                                       RecipeRunIntent intent) {
  try {
    const json reply = co_await call("/v1/chat/messages", "POST", intent.body, intent.key, {});
    // The caller waits for a receipt, so a stale ticket has to end in an exception and cannot
    // return quietly. The service may have taken the run all the same.
    if (!current(ticket)) throw SessionFailure(SessionFailure::Kind::ended);
    RecipeReceipt receipt = RecipeReceipt::fromReply(reply);
    resume_.threadID = receipt.threadID;
    pendingJob_ = receipt.jobID;
    resume_.sendIntent.reset();
    historyPage_ = 0;
    working_ = false;
    status_ = kAnswering;
    restartPolling(false, false);
    co_return receipt;
  } catch (...) {
    // The state is touched only if the ticket is still current, but the failure goes to the caller
    // in either case. The intent is not cleared here, so the same run, with equal bytes and key,
    // can be submitted again.
    if (current(ticket)) {
      working_ = false;
      status_ = kRecipeUnknown;
      publish();
    }
    throw;
  }
}

}  // namespace norvale
