/*
 * Opens, parks and closes the one chat shown at a time: over a meeting, selected notes, a folder,
 * the user's own notes or the home list. showChat() builds a pane and a coordinator, joins them
 * through closures and a listener, and fills chatPanel_, chatCoordinator_, chatScope_ and
 * chatScopeKey_ together; closing or parking empties them together. A hidden home chat lives on in
 * retainedHomeChat_. Leaving a chat asks its page for the draft, and the late answer is checked
 * against the chat and tokens captured with the question. Changes are reported through onChange.
 */
#include "features/chat/rules/ChatPresenter.h"

#include <algorithm>
#include <cmath>
#include <nlohmann/json.hpp>
#include <utility>

#include "base/crypto/UUID.h"
#include "base/json/BridgeValues.h"
#include "features/chat/rules/ChatAttachmentPicker.h"
#include "features/chat/rules/ChatPaneFactory.h"
#include "features/chat/rules/ChatPresentationLifecycle.h"
#include "features/chat/rules/ChatPresenterEnvironment.h"
#include "features/chat/rules/ClosingDraft.h"
#include "features/folders/rules/FolderEntrySettlement.h"
#include "features/session/rules/SessionFailure.h"
#include "platform/ui/FileChooser.h"

namespace norvale {

namespace {

// Keeps the chooser alive for as long as its dialog is up.
Task<std::vector<ChatPickedFile>> pickWith(std::shared_ptr<FileChooser> chooser) {
  // The chooser is a by-value parameter, so the coroutine's frame owns a share of it until pick()
  // has finished; the plain reference handed to pick() keeps nothing alive.
  co_return co_await ChatAttachmentPicker::pick(*chooser);
}

using json = nlohmann::json;

constexpr char kInitializationFailed[] =
    "チャット画面の初期化に失敗しました。ノート一覧からもう一度開いてください。"
    "（確認コード: CHAT_SCREEN_INITIALIZATION_FAILED）";
constexpr char kAccessDenied[] = "チャットへのアクセスを確認できないため、表示を閉じました。";
constexpr char kPaneFailed[] = "チャット画面を開けませんでした。ホームを再読み込みしてください。";
constexpr char kEntryChanged[] =
    "入力や会話の処理が変わったため、選択したノートのチャットを開きませんでした。"
    "入力を確定してもう一度お試しください。（確認コード: CHAT_SELECTION_ENTRY_CHANGED）";
constexpr char kCloseBusy[] =
    "質問の送信・停止・添付処理が終わるまで、このチャットを閉じられません。"
    "処理の完了を待ってからもう一度お試しください。（確認コード: CHAT_CLOSE_BUSY）";
constexpr char kCloseNotConfirmed[] =
    "入力の確定と画面の状態を確認できなかったため、チャットを閉じませんでした。"
    "文字の変換や開いているメニューを確定して、もう一度お試しください。"
    "（確認コード: CHAT_CLOSE_NOT_CONFIRMED）";
constexpr char kDepartureBusy[] =
    "チャットの生成・添付・送信結果を確認してから移動してください。原稿は保持しています。";
constexpr char kDepartureNotConfirmed[] =
    "入力の確定を確認できないため、移動しませんでした。変換やメニューを確定して操作し直してください"
    "。"
    "（確認コード: CHAT_CLOSE_NOT_CONFIRMED）";

constexpr double kLeastClearance = 32;
constexpr double kMostClearance = 4096;

// A fresh token names one entry, close, departure or presentation. Answers that arrive later carry
// the token they were asked under and are dropped when the member no longer holds it.
std::string newToken() {
  return crypto::UUID::random().lowercaseString();
}

// A snapshot's counter in 0 ... 2^53 - 1, or none.
std::optional<std::int64_t> counter(const json& snapshot, const char* key) {
  return integer(member(snapshot, key), 0, kMaxSafeInteger);
}

// Has three outcomes, so callers compare with == true or == false instead of testing the value: a
// missing or non-boolean "busy" is neither, and a command that requires busy to be false is then
// refused.
std::optional<bool> flag(const json& snapshot, const char* key) {
  const json* value = member(snapshot, key);
  if (value == nullptr || !value->is_boolean()) return std::nullopt;
  return value->get<bool>();
}

}  // namespace

// The executor, environment and factory are kept by reference and not owned, so they must outlive
// the presenter.
ChatPresenter::ChatPresenter(Executor& executor, ChatPresenterEnvironment& environment,
                             ChatPaneFactory& factory)
    : executor_(executor),
      environment_(environment),
      factory_(factory),
      tasks_(std::make_unique<TaskScope>(executor)) {}

ChatPresenter::~ChatPresenter() {
  // Destroyed here, ahead of the automatic destruction of the members, so whatever the scope does
  // as it goes still finds the presenter's other members alive.
  tasks_.reset();
}

void ChatPresenter::changed() {
  if (onChange) onChange();
}

// --- scope, keys and bindings ---

std::optional<std::string> ChatPresenter::homeBinding() const {
  // Client, user and workspace make up the identity, for example "7:u1:w1"; without a client there
  // is none. updateHomeChat() compares it with homeChatFailedBinding_ so that a home chat that
  // failed is not rebuilt on each run for the same identity.
  const auto client = environment_.client();
  if (!client) return std::nullopt;
  return std::to_string(*client) + ":" + environment_.userID() + ":" + environment_.workspace();
}

// Extends the home identity with the session lifetime, request generation and context epoch, for
// example "7:u1:w1|s1|3|12". A failure recorded under it blocks new tries in updateMineChat() only
// until one of these parts moves, such as generation 3 becoming 4.
std::optional<std::string> ChatPresenter::mineChatBinding() const {
  const auto home = homeBinding();
  const auto lifetime = environment_.sessionLifetime();
  if (!home || !lifetime) return std::nullopt;
  return *home + "|" + *lifetime + "|" + std::to_string(environment_.requestGeneration()) + "|" +
         std::to_string(environment_.shellContextEpoch());
}

std::string ChatPresenter::bindingKey(const ChatScope& scope,
                                      const std::string& workspaceID) const {
  // The result is the key under which chatResumes_ keeps a closed chat's resume. A selected chat's
  // key holds the request generation, so a resume kept at generation 3 is not found again at 4.
  // Folder and own-notes chats take the cacheKey of their presentation, which must therefore be
  // set before showChat() runs.
  switch (scope.kind()) {
    case ChatScope::Kind::selected:
      return std::to_string(environment_.client().value_or(0)) + "|" + environment_.userID() + "|" +
             workspaceID + "|" + std::to_string(environment_.requestGeneration()) + "|" +
             scope.key(workspaceID);
    case ChatScope::Kind::folder:
    case ChatScope::Kind::mine:
      if (folderChatPresentation_) return folderChatPresentation_->cacheKey;
      return scope.key(workspaceID);
    case ChatScope::Kind::meeting:
    case ChatScope::Kind::workspace:
      break;
  }
  return scope.key(workspaceID);
}

bool ChatPresenter::isChatScopeCurrent(const ChatScope& scope,
                                       const std::string& workspaceID) const {
  // Tells whether the screen, workspace and session still match what a chat was opened over. It is
  // asked before opening, before commands are routed and, through canAct() and requestAllowed(),
  // around requests. Folder, own-notes and selected chats also need their presentation member, so
  // they stop being current as soon as closeChat() clears it.
  const ChatPresenterEnvironment& env = environment_;
  switch (scope.kind()) {
    case ChatScope::Kind::meeting: {
      const auto meeting = env.loadedMeeting();
      return env.shellScreen() == ShellScreen::note && meeting &&
             meeting->first == scope.ids().front() && meeting->second == workspaceID;
    }
    case ChatScope::Kind::selected: {
      const auto& presentation = selectedChatPresentation_;
      const auto client = env.client();
      // Ids alone are not enough: the frozen selection must also still be the one in force, and
      // client, user, workspace and generation must be those it was frozen under. The const_cast
      // is there because noteSelection() cannot be called on a const environment.
      return presentation && client && presentation->selection.notes.ids() == scope.ids() &&
             presentation->actor == env.userID() && presentation->workspace == workspaceID &&
             env.workspace() == workspaceID && presentation->client == *client &&
             presentation->generation == env.requestGeneration() &&
             const_cast<ChatPresenterEnvironment&>(env).noteSelection().isCurrent(
                 presentation->selection);
    }
    case ChatScope::Kind::folder: {
      const auto client = env.client();
      const auto context = env.folderChatContext();
      const auto& presentation = folderChatPresentation_;
      // The epoch ties the chat to one visit of the folder context: when the context's folderEpoch
      // differs from the presentation's, the chat is stale even though the folder id is the same.
      // A missing session lifetime is compared as an empty string, the same way it was recorded
      // for a binding.
      return client && context && presentation && env.shellScreen() == ShellScreen::folders &&
             env.workspace() == workspaceID && context->id == scope.ids().front() &&
             presentation->client == *client &&
             presentation->lifetime == env.sessionLifetime().value_or("") &&
             presentation->actor == env.userID() && presentation->workspace == workspaceID &&
             presentation->folder == context->id && presentation->epoch == context->folderEpoch;
    }
    case ChatScope::Kind::workspace:
      return env.shellScreen() == ShellScreen::list && env.listView() == HomeListView::all &&
             env.workspace() == workspaceID;
    case ChatScope::Kind::mine: {
      const auto client = env.client();
      const auto lifetime = env.sessionLifetime();
      return client && lifetime && folderChatPresentation_ &&
             env.shellScreen() == ShellScreen::list && env.listView() == HomeListView::mine &&
             env.workspace() == workspaceID &&
             folderChatPresentation_->ownsMine(*client, *lifetime, env.userID(), workspaceID);
    }
  }
  return false;
}

// --- opening ---

void ChatPresenter::showChat() {
  ChatPresenterEnvironment& env = environment_;
  const auto meeting = env.loadedMeeting();
  if (!meeting) return;
  const ChatScope scope = ChatScope::meeting(meeting->first);
  const std::string workspaceID = meeting->second;
  // With no shell host there is no page to ask for the opener's frame, and without a client the
  // request could not be tied to one. The other overload then runs at once without an opener and
  // applies its own checks, including the one for a client.
  if (!env.hasShellHost() || !env.client()) {
    showChat(scope, workspaceID, true);
    return;
  }
  // The pill's frame arrives later: the chat opens only if nothing the user
  // sees or is signed in as changed meanwhile.
  struct Asked {
    std::optional<std::uint64_t> shell;
    std::optional<std::uint64_t> client;
    std::string user;
    std::int64_t generation;
    std::int64_t contextEpoch;
  };
  const Asked asked{env.shellHostSerial(), env.client(), env.userID(), env.requestGeneration(),
                    env.shellContextEpoch()};
  WeakPtr<ChatPresenter> weak = weak_.weakPtr();
  env.requestNoteChatOpener([weak, asked, scope, workspaceID](std::optional<UIRect> opener) {
    ChatPresenter* self = weak.get();
    if (!self) return;
    ChatPresenterEnvironment& env = self->environment_;
    // Everything the user could have changed while the frame was on its way is compared again, and
    // a mismatch ends the request silently. The scope check catches a move to another meeting,
    // which the captured ids alone would not show.
    if (env.shellHostSerial() != asked.shell || env.client() != asked.client ||
        env.userID() != asked.user || env.requestGeneration() != asked.generation ||
        env.shellContextEpoch() != asked.contextEpoch || !env.shellOperational() ||
        env.settingsOpen() || env.surfaceUp() || !env.sessionUsable() ||
        !self->isChatScopeCurrent(scope, workspaceID))
      return;
    self->showChat(scope, workspaceID, true, opener);
  });
}

void ChatPresenter::showChat(const ChatScope& scope, const std::string& workspaceID, bool activate,
                             std::optional<UIRect> noteOpener) {
  // The checks run from cheapest effect to largest: refusals first, then reuse of the chat already
  // shown, then the factory, and only after that is the old chat closed. A refusal before that
  // point leaves the shown chat untouched. The later returns, a denied home lifetime or a pane
  // that cannot be made, happen with the old chat already gone.
  ChatPresenterEnvironment& env = environment_;
  if (env.settingsOpen()) return;
  if (env.recordingBlocksChat()) {
    env.showAudioCloseNotice();
    return;
  }
  // The same scope is not rebuilt, which keeps its conversation and draft in place. With activate
  // false the opener and the window order stay as they are, so a background refresh does not pull
  // the chat forward.
  if (chatPanel_ && chatScope_ == scope) {
    env.bindNoteRewrite();
    if (activate) {
      chatPanel_->setNoteOpener(noteOpener);
      chatPanel_->bringToFront();
    }
    return;
  }
  if (env.surfaceUp() || !env.hasMainWindow()) return;
  if (!env.client() || !isChatScopeCurrent(scope, workspaceID)) return;
  // A build without a chat pane stops here, before anything shown changes;
  // only a chat the user asked for is logged, not the home chat's own tries.
  if (!factory_.available()) {
    if (activate) env.chatPaneUnavailable(scope.kind());
    return;
  }
  // closeChat() also clears the folder and selected presentations, unless it parks the home chat
  // instead. A caller whose scope depends on such a presentation must therefore close the old chat
  // before setting it, as openSelectedChat() does, or come here with no chat shown, as
  // updateMineChat() does.
  if (chatPanel_) closeChat(false);
  // Brings the home lifetime in line with the current owner before its key and denied flag are
  // read below.
  env.synchronizeHomeOwner();

  const std::string key = bindingKey(scope, workspaceID);
  std::optional<std::string> homeKey;
  // A home chat needs a lifetime key, because ownsHomeChat() later compares it to decide whether
  // the chat may be parked, resumed or given a draft.
  if (scope.kind() == ChatScope::Kind::workspace) {
    const HomeCacheLifetime& lifetime = env.homeLifetime();
    if (lifetime.denied || !lifetime.key) return;
    homeKey = lifetime.key;
  }
  std::optional<std::string> selectedToken;
  if (scope.kind() == ChatScope::Kind::selected && selectedChatPresentation_)
    selectedToken = selectedChatPresentation_->token;

  // The identity is copied at this moment. The closures and the listener compare it with the live
  // environment later, so a pane opened under one client, session or user does not act under the
  // next.
  Binding binding{scope,         workspaceID,
                  *env.client(), env.sessionLifetime().value_or(""),
                  env.userID(),  env.requestGeneration(),
                  homeKey};

  std::shared_ptr<ChatHost> host;
  // An exception and an empty pointer are treated alike: both end in paneCreationFailed(), with
  // none of the four chat members set yet.
  try {
    host = factory_.makeHost();
  } catch (const std::exception&) {
    host.reset();
  }
  if (!host) {
    paneCreationFailed(scope, selectedToken);
    return;
  }

  ChatResume resume;
  // The resume is copied and stays in the map. closeChat(false) overwrites it with a newer one,
  // and closeChat(true) or discarding the home chat erases it.
  if (auto kept = chatResumes_.find(key); kept != chatResumes_.end()) resume = kept->second;
  // The closures refuse to act until the members below name this host, so a request made while the
  // coordinator is still being constructed ends with SessionFailure.
  std::shared_ptr<ChatCoordinator> coordinator =
      factory_.makeCoordinator(scope, workspaceID, std::move(resume), makeClosures(binding, host));

  chatPanel_ = host;
  chatCoordinator_ = coordinator;
  chatScope_ = scope;
  chatScopeKey_ = key;
  // A home chat is retained from the moment it is shown, not first when it is hidden. That is how
  // closeChat(false) recognises it and parks it instead of closing it, and how canAct() goes on
  // accepting it while it is parked.
  if (homeKey) retainedHomeChat_ = RetainedHomeChat{host, coordinator, *homeKey, key};
  env.bindNoteRewrite();
  installHooks(binding, host, coordinator);
  host->setNoteOpener(noteOpener);

  // In each case the snapshot is published before the pane is shown, so the page has its state by
  // then. Meeting, selected and home chats use show(), while folder and own-notes chats are placed
  // inside the page with showInline().
  switch (scope.kind()) {
    case ChatScope::Kind::meeting:
    case ChatScope::Kind::selected:
      host->publish(coordinator->snapshot());
      host->show(false, activate);
      break;
    case ChatScope::Kind::workspace:
      host->setHomeSelectionToolbarVisible(env.homeNoteSelectionToolbarVisible());
      host->publish(coordinator->snapshot());
      host->show(true, activate);
      break;
    case ChatScope::Kind::folder:
    case ChatScope::Kind::mine:
      host->publish(coordinator->snapshot());
      host->showInline();
      if (scope.kind() == ChatScope::Kind::folder) {
        const auto context = env.folderChatContext();
        coordinator->setFolderReadiness(
            folderChatSourcesReady(context ? context->hasNotes : std::nullopt));
      }
      break;
  }
  // Showing a pane can lead to reports through its listener, and those may close or replace the
  // chat. The comparison keeps a coordinator that is no longer the shown one from being refreshed.
  if (chatCoordinator_ == coordinator && coordinator->interactive()) coordinator->refresh();
  changed();
}

// Undoes what the caller prepared for a pane that was not made. Home and own-notes chats open by
// themselves, so their identity is recorded to stop the next update from trying again at once; a
// meeting, folder or selected chat records nothing. The selected chat is closed only if its token
// is still the one the attempt began with.
void ChatPresenter::paneCreationFailed(const ChatScope& scope,
                                       const std::optional<std::string>& selectedToken) {
  ChatPresenterEnvironment& env = environment_;
  switch (scope.kind()) {
    case ChatScope::Kind::selected:
      if (selectedToken && selectedChatPresentation_ &&
          selectedChatPresentation_->token == *selectedToken)
        closeChat(false);
      break;
    case ChatScope::Kind::mine:
      folderChatPresentation_.reset();
      mineChatFailedBinding_ = mineChatBinding();
      break;
    case ChatScope::Kind::folder:
      folderChatPresentation_.reset();
      break;
    case ChatScope::Kind::workspace:
      homeChatFailedBinding_ = homeBinding();
      break;
    case ChatScope::Kind::meeting:
      break;
  }
  env.setStatus(kInitializationFailed);
  if (scope.kind() == ChatScope::Kind::workspace) env.setListStatus(kInitializationFailed);
  changed();
  env.publishShell();
}

// --- closing ---

void ChatPresenter::closeChat(bool forget) {
  // With forget false the conversation's resume is stored for a later showChat(), and an owned
  // home chat is parked instead of closed. With forget true the stored resume and the retained
  // home chat go as well; that is the path after access was denied. It also works with no chat
  // shown, in which case it just clears the remaining presentation state.
  ChatPresenterEnvironment& env = environment_;
  env.closeNoteRewriteReview();
  if (forget) {
    discardRetainedHomeChat();
  } else if (chatScope_ && chatScope_->kind() == ChatScope::Kind::workspace && retainedHomeChat_ &&
             ownsHomeChat(retainedHomeChat_->panel, retainedHomeChat_->flow,
                          retainedHomeChat_->key)) {
    parkHomeChat();
    return;
  }
  // The pair moves into locals and the members are emptied before close() is called further down.
  // A closed() report from the pane then finds that chatPanel_ is another pane or none, and does
  // not enter closeChat() a second time.
  std::shared_ptr<ChatCoordinator> coordinator = std::move(chatCoordinator_);
  std::shared_ptr<ChatHost> panel = std::move(chatPanel_);
  if (coordinator) coordinator->clearCompactComposerFocus();
  if (chatScopeKey_) {
    if (forget)
      chatResumes_.erase(*chatScopeKey_);
    else if (coordinator)
      chatResumes_[*chatScopeKey_] = coordinator->resume();
  }
  chatCoordinator_.reset();
  chatPanel_.reset();
  chatScope_.reset();
  chatScopeKey_.reset();
  folderChatPresentation_.reset();
  folderChatAnchorTicket_.reset();
  selectedChatPresentation_.reset();
  selectedChatClosing_.reset();
  // An ordinary close leaves the return pending: selectedCloseAnswered() sets it just before
  // calling closeChat(false) and needs it afterwards to recognise its own return.
  if (forget) {
    selectedChatReturnPending_.reset();
    selectedChatReturnFocusing_ = false;
  }
  if (coordinator) coordinator->close();
  if (panel) panel->close();
  if (panel) env.setNoteChatCover(0);
  // With the chat gone the list needs just the least clearance. No value means there is nothing to
  // adjust, and an equal value is not applied again.
  if (const auto clearance = env.homeComposerClearance();
      clearance && *clearance != kLeastClearance)
    env.applyHomeComposerClearance(kLeastClearance);
  env.synchronizeNoteControlCursors();
  env.synchronizeDocumentModality();
  changed();
}

// --- the closures of a presentation ---

bool ChatPresenter::windowUnobstructed() const {
  return !environment_.settingsOpen() && !environment_.surfaceUp();
}

// The least a chat needs to go on living: the same client, session, user and workspace as when it
// was opened, and a pane that is still the presenter's. It is weaker than requestAllowed(), which
// adds conditions for requests that are not GET.
bool ChatPresenter::canAct(const Binding& binding, const std::shared_ptr<ChatHost>& host) const {
  const ChatPresenterEnvironment& env = environment_;
  if (!host) return false;
  const auto client = env.client();
  if (env.terminating() || !client || *client != binding.client ||
      env.sessionLifetime().value_or("") != binding.lifetime || env.userID() != binding.actor ||
      env.workspace() != binding.workspace)
    return false;
  // The home chat is checked against retainedHomeChat_ and not chatPanel_, so it stays able to act
  // while parked. In return its lifetime key and owner must still match, and the lifetime must not
  // be denied.
  if (binding.scope.kind() == ChatScope::Kind::workspace && binding.homeKey) {
    const HomeCacheLifetime& lifetime = env.homeLifetime();
    return env.shellOperational() && retainedHomeChat_ && retainedHomeChat_->panel == host &&
           lifetime.key == binding.homeKey && lifetime.owner == env.currentHomeOwner() &&
           !lifetime.denied && env.sessionUsable();
  }
  if (chatPanel_ != host || chatScope_ != binding.scope) return false;
  // The note chat outlives a reload of the list; every other chat ends with
  // it.
  if (binding.scope.kind() != ChatScope::Kind::meeting &&
      env.requestGeneration() != binding.generation)
    return false;
  return env.shellOperational() && isChatScopeCurrent(binding.scope, binding.workspace) &&
         env.sessionUsable();
}

// Separates reading from changing. A GET passes once the chat may act, so a parked home chat can
// still fetch. Other methods also need the chat to be the shown one with no settings or surface
// over it, and outside the home chat the pane must be presented, not suspended and not slid away.
bool ChatPresenter::requestAllowed(const Binding& binding, const std::shared_ptr<ChatHost>& host,
                                   const std::string& method) const {
  if (!canAct(binding, host)) return false;
  if (binding.scope.kind() == ChatScope::Kind::workspace && binding.homeKey) {
    if (!retainedHomeChat_ ||
        !ownsHomeChat(retainedHomeChat_->panel, retainedHomeChat_->flow, *binding.homeKey))
      return false;
    if (method == "GET") return true;
    return chatPanel_ == host && chatCoordinator_ == retainedHomeChat_->flow &&
           isChatScopeCurrent(ChatScope::workspace(), binding.workspace) && windowUnobstructed();
  }
  if (method == "GET") return true;
  return chatCoordinator_ && chatPanel_ == host &&
         isChatScopeCurrent(binding.scope, binding.workspace) && windowUnobstructed() &&
         host->isPresented() && !host->isHomeSuspended() && !host->noteDisengaged();
}

ChatCoordinatorClosures ChatPresenter::makeClosures(const Binding& binding,
                                                    const std::weak_ptr<ChatHost>& host) {
  // The coordinator keeps these closures, and they hold the presenter and the pane weakly. When
  // either is gone, canAct answers false and a request ends with SessionFailure instead of
  // reaching a destroyed object.
  ChatCoordinatorClosures closures;
  WeakPtr<ChatPresenter> weak = weak_.weakPtr();
  closures.canAct = [weak, binding, host] {
    ChatPresenter* self = weak.get();
    return self != nullptr && self->canAct(binding, host.lock());
  };
  closures.transport = [weak, binding, host](
                           std::string path, std::string method, std::optional<json> body,
                           std::optional<std::string> key,
                           ChatCoordinatorClosures::QueryItems query) -> Task<json> {
    // Captured by copy because it outlives this call: the environment keeps it as the gate for the
    // moment of sending. A pane that has gone locks to null, which canAct() refuses.
    const auto allowed = [weak, binding, host, method] {
      ChatPresenter* self = weak.get();
      return self != nullptr && self->requestAllowed(binding, host.lock(), method);
    };
    ChatPresenter* self = weak.get();
    // This lambda is a plain function that returns a task and not a coroutine itself. The refusal
    // is therefore thrown at the call, before there is a task to await, and the returned task does
    // not rely on the lambda's captures.
    if (self == nullptr || !allowed()) throw SessionFailure(SessionFailure::Kind::ended);
    // The presentation may stop being current while the request waits to be
    // sent: the gate is asked again right before it leaves.
    return self->environment_.call(std::move(path), method, std::move(body), std::move(key),
                                   std::move(query), [allowed] {
                                     if (!allowed())
                                       throw SessionFailure(SessionFailure::Kind::ended);
                                   });
  };
  if (binding.scope.kind() == ChatScope::Kind::folder) {
    closures.folderDocumentSelection = [weak, folder = binding.scope.ids().front()] {
      ChatPresenter* self = weak.get();
      return self != nullptr ? self->environment_.folderDocumentSelection(folder)
                             : std::vector<std::string>{};
    };
  }
  // Whether a chooser exists is decided when the chat is built; without one both attachment
  // closures stay empty. The chooser itself is fetched again for each pick, since it may be gone
  // by then.
  if (environment_.attachmentChooser()) {
    closures.pickAttachments = [weak, binding, host]() -> Task<std::vector<ChatPickedFile>> {
      ChatPresenter* self = weak.get();
      std::shared_ptr<ChatHost> pane = host.lock();
      std::shared_ptr<FileChooser> chooser =
          self != nullptr ? self->environment_.attachmentChooser() : nullptr;
      // Picking a file is judged as a POST although nothing is sent yet, so the dialog does not
      // open for a chat that is parked, covered or slid away.
      if (self == nullptr || !chooser || !self->requestAllowed(binding, pane, "POST") ||
          self->environment_.settingsOpen() || self->chatPanel_ != pane ||
          !self->environment_.hasMainWindow())
        throw SessionFailure(SessionFailure::Kind::ended);
      return pickWith(std::move(chooser));
    };
    closures.uploadAttachment = [weak, binding, host](std::string id, std::string bytes,
                                                      std::string key) -> Task<json> {
      const auto allowed = [weak, binding, host] {
        ChatPresenter* self = weak.get();
        return self != nullptr && self->requestAllowed(binding, host.lock(), "POST");
      };
      ChatPresenter* self = weak.get();
      if (self == nullptr || !allowed()) throw SessionFailure(SessionFailure::Kind::ended);
      // The same gate runs once before the upload is handed over and again when the environment
      // calls it, because the chat can be closed or covered while the bytes wait.
      return self->environment_.uploadAttachment(
          std::move(id), std::move(bytes), std::move(key), [allowed] {
            if (!allowed()) throw SessionFailure(SessionFailure::Kind::ended);
          });
    };
  }
  return closures;
}

// Holds the presenter (it may go before the pane), the pane and its
// coordinator (the presenter replaces them) weakly: a report does nothing
// once what it needs is gone.
class ChatPresenter::PaneListener final : public ChatHostListener {
 public:
  PaneListener(WeakPtr<ChatPresenter> presenter, const std::shared_ptr<ChatHost>& pane,
               const std::shared_ptr<ChatCoordinator>& flow, Binding binding)
      : presenter_(std::move(presenter)), pane_(pane), flow_(flow), binding_(std::move(binding)) {}

  bool allowsNoteDisengagement() override {
    ChatPresenter* self = presenter_.get();
    return self != nullptr && self->environment_.noteDisengagementAllowed();
  }
  void command(const ChatCommand& command) override {
    live([&](ChatPresenter& self, const std::shared_ptr<ChatHost>& pane,
             const std::shared_ptr<ChatCoordinator>& flow) {
      self.routeCommand(binding_, pane, flow, command);
    });
  }
  void closeRequested() override {
    live([&](ChatPresenter& self, const std::shared_ptr<ChatHost>& pane,
             const std::shared_ptr<ChatCoordinator>& flow) {
      self.requestClose(binding_, pane, flow);
    });
  }
  void closed() override {
    ChatPresenter* self = presenter_.get();
    auto pane = pane_.lock();
    // Acts only for the pane that is still shown. A pane that closeChat() itself is closing, or
    // one already replaced, has left chatPanel_ by now, so its report ends here.
    if (self && pane && self->chatPanel_ == pane) self->closeChat(false);
  }
  void failed(const std::string&) override {
    ChatPresenter* self = presenter_.get();
    // The message is not used; the presenter shows its own text. The coordinator is not needed
    // either, so the failure is handled even after it has gone.
    if (auto pane = pane_.lock(); self && pane) self->failed(binding_, pane);
  }
  void footerGeometryChanged(double height) override {
    ChatPresenter* self = presenter_.get();
    if (auto pane = pane_.lock(); self && pane) self->footerGeometryChanged(binding_, pane, height);
  }
  void folderContentSizing(double desired, double minimum) override {
    live([&](ChatPresenter& self, const std::shared_ptr<ChatHost>& pane,
             const std::shared_ptr<ChatCoordinator>& flow) {
      if (self.chatPanel_ != pane || self.chatCoordinator_ != flow) return;
      // A size the page cannot have meant counts as none.
      self.folderChatDesiredHeight_ = std::isfinite(desired) && desired > 0 ? desired : 0;
      self.folderChatMinimumHeight_ = std::isfinite(minimum) && minimum > 0 ? minimum : 0;
      // The slot is recomputed from a fresh snapshot because a measurement arrives without the
      // chat's state, unlike the onUpdate hook, which is given it.
      self.updateFolderChatSlot(flow->snapshot());
    });
  }
  void manuallyResized() override {
    live([&](ChatPresenter& self, const std::shared_ptr<ChatHost>& pane,
             const std::shared_ptr<ChatCoordinator>& flow) {
      if (self.chatPanel_ == pane && self.chatCoordinator_ == flow && self.canAct(binding_, pane))
        flow->markManuallyResized();
    });
  }
  void compactComposerFocusLost() override {
    live([](ChatPresenter& self, const std::shared_ptr<ChatHost>& pane,
            const std::shared_ptr<ChatCoordinator>& flow) {
      if (self.chatPanel_ == pane && self.chatCoordinator_ == flow)
        flow->clearCompactComposerFocus();
    });
  }
  // The shell page shows whether the note's chat is in or slid away.
  void notePresentationChanged() override {
    ChatPresenter* self = presenter_.get();
    auto pane = pane_.lock();
    if (self && pane && self->chatPanel_ == pane) self->environment_.publishShell();
  }
  // What floats over the note (the rewrite's review) keeps above the chat.
  void noteCoverChanged(double height) override {
    ChatPresenter* self = presenter_.get();
    auto pane = pane_.lock();
    if (self && pane && self->chatPanel_ == pane) self->environment_.setNoteChatCover(height);
  }

 private:
  // Runs `body` with the live presenter, pane and coordinator; nothing once
  // one of them is gone.
  template <typename Body>
  void live(Body&& body) const {
    ChatPresenter* self = presenter_.get();
    auto pane = pane_.lock();
    auto flow = flow_.lock();
    if (self && pane && flow) body(*self, pane, flow);
  }

  WeakPtr<ChatPresenter> presenter_;
  std::weak_ptr<ChatHost> pane_;
  std::weak_ptr<ChatCoordinator> flow_;
  Binding binding_;
};

void ChatPresenter::installHooks(const Binding& binding, const std::shared_ptr<ChatHost>& host,
                                 const std::shared_ptr<ChatCoordinator>& coordinator) {
  WeakPtr<ChatPresenter> weak = weak_.weakPtr();
  std::weak_ptr<ChatHost> weakHost = host;
  // The hooks are stored in the coordinator itself. A shared pointer to it in their captures would
  // form a cycle and keep it alive for good, so they lock a weak one for the length of a call.
  std::weak_ptr<ChatCoordinator> weakFlow = coordinator;
  // Runs `body` with the live presenter, pane and coordinator; nothing once
  // one of them is gone.
  const auto live = [weak, weakHost, weakFlow](auto body) {
    return [weak, weakHost, weakFlow, body](auto&&... arguments) {
      ChatPresenter* self = weak.get();
      auto pane = weakHost.lock();
      auto flow = weakFlow.lock();
      if (self && pane && flow) body(*self, pane, flow, arguments...);
    };
  };

  ChatCoordinatorHooks flowHooks;
  flowHooks.onUpdate = live([](ChatPresenter& self, const std::shared_ptr<ChatHost>& pane,
                               const std::shared_ptr<ChatCoordinator>& flow, const json& state) {
    // A parked home chat is not published.
    if (self.chatPanel_ != pane || self.chatCoordinator_ != flow) return;
    pane->publish(state);
    self.updateFolderChatSlot(state);
  });
  flowHooks.onDenied = live([binding](ChatPresenter& self, const std::shared_ptr<ChatHost>& pane,
                                      const std::shared_ptr<ChatCoordinator>& flow) {
    self.denied(binding, pane, flow);
  });
  coordinator->setHooks(std::move(flowHooks));

  // The listener is installed after the coordinator's hooks and before showChat() publishes or
  // shows anything, so the first report from the page already has a receiver.
  host->setListener(std::make_shared<PaneListener>(weak, host, coordinator, binding));
}

void ChatPresenter::footerGeometryChanged(const Binding& binding,
                                          const std::shared_ptr<ChatHost>& host, double height) {
  if (binding.scope.kind() != ChatScope::Kind::workspace) return;
  // Reports from a parked pane or from outside the full list are ignored. Writing the test as
  // !(height > 0) also turns away a height that is not a number, which height <= 0 would let
  // through.
  if (chatPanel_ != host || environment_.shellScreen() != ShellScreen::list ||
      environment_.listView() != HomeListView::all || !(height > 0))
    return;
  // The footer gets 16 points of air: a height of 88 gives a clearance of 104. The value is
  // remembered so that updateHomeChat() can apply it again when it resumes the chat, without
  // waiting for a new report.
  const double clearance = height + 16;
  retainedHomeComposerClearance_ = clearance;
  applyClearance(clearance);
}

void ChatPresenter::applyClearance(double clearance) {
  const auto current = environment_.homeComposerClearance();
  if (!current || !std::isfinite(clearance)) return;
  // Rounded up to whole points and held within 32 to 4096, so 103.2 becomes 104 and 10 becomes 32.
  // An unchanged value is not applied again.
  const double value = std::clamp(std::ceil(clearance), kLeastClearance, kMostClearance);
  if (*current != value) environment_.applyHomeComposerClearance(value);
}

// --- the pane's commands, close, denial and failure ---

void ChatPresenter::routeCommand(const Binding& binding, const std::shared_ptr<ChatHost>& host,
                                 const std::shared_ptr<ChatCoordinator>& coordinator,
                                 const ChatCommand& command) {
  ChatPresenterEnvironment& env = environment_;
  const ChatScope::Kind kind = binding.scope.kind();
  const bool inlineChat = kind == ChatScope::Kind::folder || kind == ChatScope::Kind::mine;
  // A page can send a command just as its chat is replaced, parked or covered. Such commands are
  // dropped as a whole, CLOSE included, because the user no longer sees the chat they were meant
  // for.
  if (chatPanel_ != host || chatCoordinator_ != coordinator ||
      !isChatScopeCurrent(binding.scope, binding.workspace) || host->isHomeSuspended() ||
      coordinator->isSuspended() || !windowUnobstructed())
    return;
  if (inlineChat && (!host->inlineShown() || folderChatIsObscured())) return;

  const json state = coordinator->snapshot();
  // Shows whether the page sent the command under the conversation epoch the coordinator is in
  // now. Actions that depend on what the page displayed require it; CLOSE does not, so a chat can
  // be closed from an outdated page.
  const bool epochCurrent = counter(state, "epoch") == command.contextEpoch;
  const std::string& action = command.action;
  if (action == "OPEN_FOLDER_RECIPES") {
    const json* citation = member(state, "citation");
    // The citation must be present and JSON null, meaning no passage is open. A missing key is not
    // taken as null. The coordinator must also agree that the chat can be left.
    if (inlineChat && host->isPresented() && !host->noteDisengaged() && epochCurrent &&
        citation != nullptr && citation->is_null() && coordinator->canLeaveForRecipe())
      env.openRecipes();
  } else if (action == "OPEN_CITED_DOCUMENT") {
    // The open passage of a folder document opens that document in the
    // folder's 資料 tab.
    const json* citation = member(state, "citation");
    const json* document =
        citation != nullptr && citation->is_object() ? member(*citation, "document") : nullptr;
    if (kind == ChatScope::Kind::folder && epochCurrent && document != nullptr &&
        document->is_string())
      env.openCitedFolderDocument(binding.scope.ids().front(), document->get<std::string>());
  } else if (action == "GENERATE_RECORDING_NOTES") {
    // Comparing the optional flags with true and false refuses the command when the snapshot lacks
    // either one. Leaving the comparison out would accept a "busy" that is present but false as if
    // it were set.
    if (kind == ChatScope::Kind::meeting && epochCurrent && flag(state, "active") == true &&
        flag(state, "busy") == false && env.canGenerateRecordingNotes())
      env.generateNoteFromCurrentInput();
  } else if (action == "CLOSE") {
    switch (kind) {
      case ChatScope::Kind::meeting:
        // The pane is first asked to slide the note chat away, which keeps it. When it answers
        // false the chat is closed in full, with its resume stored.
        if (!host->dismissNoteChat(true)) closeChat(false);
        break;
      case ChatScope::Kind::selected:
        closeSelectedChat({}, {});
        break;
      case ChatScope::Kind::folder:
      case ChatScope::Kind::mine:
        coordinator->collapse();
        break;
      case ChatScope::Kind::workspace:
        coordinator->collapse();
        if (env.hasShellHost()) env.focusHome();
        break;
    }
  } else if (action == "HOME_SEARCH" || action == "HOME_SIDEBAR") {
    if ((kind == ChatScope::Kind::workspace || kind == ChatScope::Kind::mine) && epochCurrent &&
        env.hasShellHost())
      env.performHomeShortcut(action == "HOME_SEARCH" ? "SEARCH" : "SIDEBAR");
  } else if (action == "DELETE_THREAD") {
    const json* thread = member(state, "threadId");
    // A thread is deleted only when the page and the coordinator agree on the epoch, nothing is
    // running, no send is pending and a thread exists. The id is copied because the snapshot may
    // be outdated once the alert has been answered.
    if (!epochCurrent || flag(state, "busy") != false || coordinator->resume().sendIntent ||
        thread == nullptr || !thread->is_string())
      return;
    const std::string threadID = thread->get<std::string>();
    if (!env.confirmDeleteThread()) return;
    // The alert let anything happen meanwhile.
    if (chatCoordinator_ != coordinator) return;
    // A new snapshot must still show the thread and epoch the user confirmed and an idle chat. If
    // the conversation moved from thread A to B while the alert was up, nothing is deleted.
    const json after = coordinator->snapshot();
    const json* afterThread = member(after, "threadId");
    if (afterThread != nullptr && afterThread->is_string() && *afterThread == threadID &&
        counter(after, "epoch") == command.contextEpoch && flag(after, "busy") == false)
      coordinator->deleteThread();
  } else {
    // Actions the presenter does not know go on to the coordinator, which holds the conversation.
    // The checks on pane, scope and cover above have been passed by then, but the epoch has not
    // been compared.
    coordinator->handle(command);
  }
}

void ChatPresenter::requestClose(const Binding& binding, const std::shared_ptr<ChatHost>& host,
                                 const std::shared_ptr<ChatCoordinator>& coordinator) {
  // Handles a close asked for by the pane. Inline chats just collapse, and a selected chat takes
  // its own confirmed route. Meeting and home chats first ask the page for its draft and then hide
  // even if no receipt comes, in which case the draft is left as the coordinator has it.
  if (chatPanel_ != host || chatCoordinator_ != coordinator) return;
  switch (binding.scope.kind()) {
    case ChatScope::Kind::folder:
    case ChatScope::Kind::mine:
      coordinator->collapse();
      return;
    case ChatScope::Kind::selected:
      closeSelectedChat({}, {});
      return;
    case ChatScope::Kind::meeting:
    case ChatScope::Kind::workspace:
      break;
  }
  // Read before the page is asked and passed on with its answer, so the coordinator learns which
  // draft revision the text belongs to. A snapshot without a usable number gives -1.
  const std::int64_t revision =
      integer(member(coordinator->snapshot(), "draftRevision"), INT64_MIN, INT64_MAX).value_or(-1);
  WeakPtr<ChatPresenter> weak = weak_.weakPtr();
  std::weak_ptr<ChatHost> weakHost = host;
  std::weak_ptr<ChatCoordinator> weakFlow = coordinator;
  const ChatScope::Kind kind = binding.scope.kind();
  host->prepareClose(
      [weak, weakHost, weakFlow, revision, kind](std::optional<ChatNavigationReceipt> receipt) {
        ChatPresenter* self = weak.get();
        auto pane = weakHost.lock();
        auto flow = weakFlow.lock();
        if (!self || !pane || !flow || self->chatPanel_ != pane || self->chatCoordinator_ != flow)
          return;
        if (receipt) flow->retainClosingDraft(receipt->text, receipt->epoch, revision);
        if (kind == ChatScope::Kind::meeting) {
          // When the pane cannot dismiss the chat, closeChat() closes the pane itself, so there is
          // no page left to release and the function returns early.
          if (!pane->dismissNoteChat(true)) {
            self->closeChat(false);
            return;
          }
        } else {
          flow->collapse();
          if (self->environment_.hasShellHost()) self->environment_.focusHome();
        }
        // The pane stays: its page, held for the close, takes input again.
        pane->releaseClose();
      });
}

void ChatPresenter::denied(const Binding& binding, const std::shared_ptr<ChatHost>& host,
                           const std::shared_ptr<ChatCoordinator>& coordinator) {
  ChatPresenterEnvironment& env = environment_;
  const ChatScope::Kind kind = binding.scope.kind();
  // A denial counts from the shown chat or from the parked home chat. One from a coordinator that
  // was already replaced must not close its successor.
  if (chatCoordinator_ != coordinator &&
      !(kind == ChatScope::Kind::workspace && retainedHomeChat_ &&
        retainedHomeChat_->flow == coordinator))
    return;
  // Both branches forget: the resume is erased along with the chat, so no draft or conversation
  // position is restored after access was refused.
  if (chatPanel_ == host)
    closeChat(true);
  else
    discardRetainedHomeChat();
  switch (kind) {
    case ChatScope::Kind::selected:
      env.noteSelection().invalidate();
      break;
    case ChatScope::Kind::mine:
      mineChatFailedBinding_ = mineChatBinding();
      break;
    case ChatScope::Kind::workspace:
      env.clearMeetingList(true);
      // Written in the form of homeBinding(), but with the client the chat was opened under. It
      // has to stay in step with that function, because updateHomeChat() compares the two strings.
      homeChatFailedBinding_ =
          std::to_string(binding.client) + ":" + env.userID() + ":" + env.workspace();
      break;
    case ChatScope::Kind::meeting:
    case ChatScope::Kind::folder:
      break;
  }
  env.setStatus(kAccessDenied);
  if (kind == ChatScope::Kind::workspace) env.setListStatus(kAccessDenied);
  changed();
  env.publishShell();
}

void ChatPresenter::failed(const Binding& binding, const std::shared_ptr<ChatHost>& host) {
  ChatPresenterEnvironment& env = environment_;
  const ChatScope::Kind kind = binding.scope.kind();
  const bool current = chatPanel_ == host;
  if (kind == ChatScope::Kind::workspace) {
    // A home pane may fail while parked, so the retained one is accepted as well as the shown one.
    // For the other scopes a pane that is not shown no longer matters.
    if (!current && !(retainedHomeChat_ && retainedHomeChat_->panel == host)) return;
    // The marker is set before the chat is discarded, since discarding reports a change; an update
    // prompted by that report then finds the failure recorded and does not build the same chat
    // again.
    homeChatFailedBinding_ =
        std::to_string(binding.client) + ":" + env.userID() + ":" + env.workspace();
    discardRetainedHomeChat();
    // A home chat that was shown but never retained closes here.
    if (chatPanel_ == host) closeChat(false);
  } else {
    if (!current) return;
    if (kind == ChatScope::Kind::mine) mineChatFailedBinding_ = mineChatBinding();
    closeChat(false);
  }
  env.setStatus(kPaneFailed);
  if (kind == ChatScope::Kind::workspace) env.setListStatus(kPaneFailed);
  changed();
  env.publishShell();
}

// --- the home chat ---

bool ChatPresenter::ownsHomeChat(const std::shared_ptr<ChatHost>& panel,
                                 const std::shared_ptr<ChatCoordinator>& flow,
                                 const std::string& key) const {
  // Pane, coordinator and key must be the retained ones, and the key must still be that of a home
  // lifetime that is not denied and belongs to the current owner. Callers use it before parking,
  // resuming, sending or storing a draft, so a chat left from an earlier owner is not reused.
  const HomeCacheLifetime& lifetime = environment_.homeLifetime();
  return retainedHomeChat_ && retainedHomeChat_->panel == panel &&
         retainedHomeChat_->flow == flow && retainedHomeChat_->key == key && lifetime.key == key &&
         !lifetime.denied && lifetime.owner == environment_.currentHomeOwner();
}

void ChatPresenter::homeChatLayout(bool sidebar, bool obscured) {
  if (environment_.shellScreen() != ShellScreen::list ||
      environment_.listView() != HomeListView::all)
    return;
  homeChatSidebar_ = sidebar;
  homeChatObscured_ = obscured;
  // Notes the context epoch the layout was reported under. updateHomeChat() leaves a parked chat
  // hidden until this equals the current epoch, so it does not reappear in a place measured for an
  // earlier page.
  homeChatLayoutEpoch_ = environment_.shellContextEpoch();
  changed();
  updateHomeChat();
}

void ChatPresenter::updateHomeChat() {
  // Brings the home chat in line with the present state and may be called repeatedly: it parks,
  // resumes, builds or leaves the chat alone as needed. The own-notes chat is updated on the way,
  // except while an entry into the recipes holds the shown home chat. From the first layout
  // decision on, each way out raises the launch cover, because showing a pane may have put it
  // above the cover.
  ChatPresenterEnvironment& env = environment_;
  if (!env.hasMainWindow() || env.launchCoverWaiting()) return;
  env.synchronizeHomeOwner();
  const HomeCacheLifetime& lifetime = env.homeLifetime();
  // States whether the home chat belongs on this screen at all. Passing covers such as settings or
  // a note panel are judged separately below. A pending return from a selected chat rules the home
  // chat out, so that it does not come up before the return is finished.
  const bool eligible = !env.recipeEntryPending() && env.shellOperational() &&
                        env.shellScreen() == ShellScreen::list &&
                        env.listView() == HomeListView::all && env.currentHomeOwner() &&
                        lifetime.key && !lifetime.denied && !selectedChatReturnPending_;
  const bool homeShown = chatScope_ && chatScope_->kind() == ChatScope::Kind::workspace;
  const auto keepCoverOnTop = [&env] { env.raiseLaunchCover(); };
  // An entry into the recipes is taking the shown home chat's draft and
  // checks that the same chat is still shown when it answers: parking it in
  // between would refuse every entry from the list. The entry parks it
  // itself once it goes ahead.
  if (homeShown && env.recipeEntryPending()) {
    keepCoverOnTop();
    return;
  }
  // The own-notes chat shares the list: it is brought in line on every run,
  // after the home chat left or before it is looked at.
  if (homeShown && !eligible) {
    // For a chat still owned this parks it and keeps its draft; if the owner or the lifetime
    // changed, it closes for good. chatPanel_ is empty either way, which updateMineChat() needs
    // before it can show its own chat.
    closeChat(false);
    updateMineChat();
    keepCoverOnTop();
    return;
  }
  updateMineChat();
  if (!eligible || !env.client()) {
    keepCoverOnTop();
    return;
  }
  // A note panel still opening has asked this chat for its draft: it stays
  // until the panel is open.
  if (env.notePanelOpen() || env.settingsOpen() || homeChatObscured_ || env.surfaceUp()) {
    // Does nothing unless the home chat is the one shown, so this branch is harmless when a
    // meeting or selected chat is up or no chat is.
    parkHomeChat();
    keepCoverOnTop();
    return;
  }
  if (!selectedChatEntryPending_ && !chatPanel_ && env.mainWindowVisible()) {
    if (retainedHomeChat_ &&
        ownsHomeChat(retainedHomeChat_->panel, retainedHomeChat_->flow, retainedHomeChat_->key)) {
      // After a shell context change the page reports its layout first.
      if (homeChatLayoutEpoch_ != env.shellContextEpoch()) {
        keepCoverOnTop();
        return;
      }
      // A copy, because the calls below can lead back into the presenter and clear
      // retainedHomeChat_ while the pane and coordinator are still being used.
      const RetainedHomeChat retained = *retainedHomeChat_;
      // The four members are set before the coordinator and the pane are resumed: the onUpdate
      // hook publishes only for the chat they name, so an update during resumeHome() would
      // otherwise be lost.
      chatPanel_ = retained.panel;
      chatCoordinator_ = retained.flow;
      chatScope_ = ChatScope::workspace();
      chatScopeKey_ = retained.scopeKey;
      if (retainedHomeComposerClearance_) applyClearance(*retainedHomeComposerClearance_);
      retained.panel->setHomeSelectionToolbarVisible(env.homeNoteSelectionToolbarVisible());
      retained.panel->setSettingsObscured(false);
      retained.panel->setHomeLayout(homeChatSidebar_, false);
      retained.flow->resumeHome();
      retained.panel->resumeHome(false);
      // Parking held the page for its draft: back on the list it takes
      // input again.
      retained.panel->releaseClose();
      changed();
    }
    if (!chatPanel_ && env.mainWindowVisible()) {
      const auto binding = homeBinding();
      // Reached when nothing could be resumed. A failed identity is skipped until it changes, for
      // instance by another workspace, or until clearFailedBindings() runs. The chat opens with
      // activate false, so it neither takes the front nor logs a build without a chat pane.
      if (!homeChatFailedBinding_ || homeChatFailedBinding_ != binding)
        showChat(ChatScope::workspace(), env.workspace(), false);
    }
  }
  if (chatScope_ && chatScope_->kind() == ChatScope::Kind::workspace && chatPanel_)
    chatPanel_->setHomeLayout(homeChatSidebar_, false);
  keepCoverOnTop();
}

void ChatPresenter::parkHomeChat() {
  // Hides the home chat without ending it: the members are emptied at once while retainedHomeChat_
  // keeps pane, coordinator and key for updateHomeChat(). Nothing happens for another scope or
  // when the chat is no longer owned.
  if (!chatScope_ || chatScope_->kind() != ChatScope::Kind::workspace || !retainedHomeChat_ ||
      chatPanel_ != retainedHomeChat_->panel ||
      !ownsHomeChat(retainedHomeChat_->panel, retainedHomeChat_->flow, retainedHomeChat_->key))
    return;
  const RetainedHomeChat retained = *retainedHomeChat_;
  const std::int64_t revision =
      integer(member(retained.flow->snapshot(), "draftRevision"), INT64_MIN, INT64_MAX)
          .value_or(-1);
  WeakPtr<ChatPresenter> weak = weak_.weakPtr();
  std::weak_ptr<ChatHost> weakHost = retained.panel;
  std::weak_ptr<ChatCoordinator> weakFlow = retained.flow;
  const std::string key = retained.key;
  // The page is asked first, and its answer may come after the chat is suspended. The callback
  // therefore checks ownsHomeChat() and not chatPanel_, which is empty by then. Without a receipt
  // the coordinator keeps the draft it has. The page stays held until the chat is resumed and
  // released.
  retained.panel->prepareClose(
      [weak, weakHost, weakFlow, key, revision](std::optional<ChatNavigationReceipt> receipt) {
        ChatPresenter* self = weak.get();
        auto pane = weakHost.lock();
        auto flow = weakFlow.lock();
        if (self && pane && flow && receipt && self->ownsHomeChat(pane, flow, key))
          flow->retainClosingDraft(receipt->text, receipt->epoch, revision);
      });
  retained.flow->suspend();
  retained.panel->suspendHome();
  chatPanel_.reset();
  chatCoordinator_.reset();
  chatScope_.reset();
  chatScopeKey_.reset();
  environment_.synchronizeNoteControlCursors();
  changed();
}

void ChatPresenter::discardRetainedHomeChat() {
  if (!retainedHomeChat_) return;
  // Moved out and cleared before either object is closed, so a report during close() finds no
  // retained chat and cannot discard it twice. The shown members are emptied only if they name
  // this very pane; another chat stays up.
  const RetainedHomeChat retained = std::move(*retainedHomeChat_);
  retainedHomeChat_.reset();
  if (chatPanel_ == retained.panel) {
    chatPanel_.reset();
    chatCoordinator_.reset();
    chatScope_.reset();
    chatScopeKey_.reset();
  }
  // The stored resume goes too, so the next home chat under this key starts afresh.
  chatResumes_.erase(retained.scopeKey);
  retained.flow->close();
  retained.panel->close();
  changed();
}

void ChatPresenter::homeOwnerChanged() {
  // Drops what was learned under the previous owner: the chat with its draft, the failure marker,
  // the reported layout and the composer's clearance. The new owner's page has to report its
  // layout and footer again.
  discardRetainedHomeChat();
  homeChatFailedBinding_.reset();
  homeChatSidebar_ = false;
  homeChatObscured_ = false;
  homeChatLayoutEpoch_.reset();
  retainedHomeComposerClearance_.reset();
  changed();
}

void ChatPresenter::clearFailedBindings() {
  // Lets the next update try the home and own-notes chats again under an unchanged identity. It
  // builds nothing itself.
  homeChatFailedBinding_.reset();
  mineChatFailedBinding_.reset();
  changed();
}

// --- the chat over selected notes ---

bool ChatPresenter::selectedChatNavigationOwned() const {
  return ChatPresentationLifecycle::navigationOwned(
      selectedChatEntryPending_,
      selectedChatPresentation_ ? std::optional<std::string>(selectedChatPresentation_->token)
                                : std::nullopt,
      selectedChatClosing_, selectedChatReturnPending_);
}

void ChatPresenter::openSelectedChat(const EpochRevisionPayload& selection) {
  // Starts an entry that finishes later: the selection is frozen, the shell page and the present
  // chat are settled, and only then does the commit step swap the chats. Until then
  // selectedChatEntryPending_ holds the token, which makes deferSelectedChatNavigation() hold
  // other navigation and keeps home and own-notes chats from opening.
  ChatPresenterEnvironment& env = environment_;
  if (selectedChatEntryPending_ || selectedChatPresentation_) return;
  if (env.settingsOpen() || !env.client()) return;
  // Freezing fixes the set of notes the chat is about. No frozen result means the given epoch and
  // revision could not be turned into a selection, and the request ends without a message.
  std::optional<SelectedNoteSelection::Frozen> frozen = env.noteSelection().freeze(selection);
  if (!frozen) return;
  if (env.recordingBlocksChat() || env.surfaceUp()) return;
  if (env.foldersCannotLeave()) return;
  // Without a chat pane the entry would settle into a chat that never opens.
  if (!factory_.available()) {
    env.chatPaneUnavailable(ChatScope::Kind::selected);
    return;
  }

  const std::string token = newToken();
  SelectedChatPresentation presentation{token,
                                        *frozen,
                                        env.userID(),
                                        env.workspace(),
                                        *env.client(),
                                        env.requestGeneration(),
                                        env.shellContextEpoch(),
                                        selection.epoch,
                                        selection.revision};
  std::weak_ptr<ChatHost> pane = chatPanel_;
  std::weak_ptr<ChatCoordinator> flow = chatCoordinator_;
  // A weak pointer cannot tell "there was no pane" from "the pane has gone". The two flags keep
  // that difference: with hadPane false the entry requires that there still is none, with hadPane
  // true that the very same pane is shown.
  const bool hadPane = chatPanel_ != nullptr;
  const bool hadFlow = chatCoordinator_ != nullptr;
  selectedChatEntryPending_ = token;
  changed();
  env.publishShell();

  WeakPtr<ChatPresenter> weak = weak_.weakPtr();
  // Answers whether the world is still as it was at the click: same token, client, user,
  // workspace, generation, context epoch, selection, pane and coordinator. It is used by the
  // settlement and again when the page hands over its draft; an entry that fails it ends with the
  // notice from finishSelectedEntry().
  const auto isCurrent = [weak, token, presentation, pane, flow, hadPane, hadFlow] {
    ChatPresenter* self = weak.get();
    if (self == nullptr) return false;
    ChatPresenterEnvironment& env = self->environment_;
    const auto samePane =
        hadPane ? self->chatPanel_ && self->chatPanel_ == pane.lock() : self->chatPanel_ == nullptr;
    const auto sameFlow = hadFlow ? self->chatCoordinator_ && self->chatCoordinator_ == flow.lock()
                                  : self->chatCoordinator_ == nullptr;
    return self->selectedChatEntryPending_ == token && env.client() == presentation.client &&
           env.userID() == presentation.actor && env.workspace() == presentation.workspace &&
           env.requestGeneration() == presentation.generation &&
           env.shellContextEpoch() == presentation.contextEpoch && !env.settingsOpen() &&
           env.noteSelection().isCurrent(presentation.selection) && samePane && sameFlow &&
           env.shellOperational();
  };

  // The shell page goes still, then the chat pane hands over its draft; at
  // the end the pane's barrier and the documents' modality are given back.
  class SelectedEntry final : public FolderEntryPreparation {
   public:
    SelectedEntry(WeakPtr<ChatPresenter> weak, std::weak_ptr<ChatHost> pane,
                  std::weak_ptr<ChatCoordinator> flow, bool hadPane, bool hadFlow,
                  std::string token, std::function<bool()> isCurrent)
        : weak_(std::move(weak)),
          pane_(std::move(pane)),
          flow_(std::move(flow)),
          hadPane_(hadPane),
          hadFlow_(hadFlow),
          token_(std::move(token)),
          isCurrent_(std::move(isCurrent)) {}

    Task<bool> prepareDocument() override {
      ChatPresenter* self = weak_.get();
      if (self == nullptr || !self->environment_.hasShellHost()) co_return false;
      co_return co_await self->environment_.setShellInert(true);
    }
    bool documentCurrent() const override {
      ChatPresenter* self = weak_.get();
      return self != nullptr && self->environment_.hasShellHost() &&
             self->environment_.shellInertAcknowledged();
    }
    void prepareChat(std::function<void(bool)> done) override {
      // Without a chat on screen there is no draft to take, and the step succeeds at once. Having
      // just one of pane and coordinator, or having lost either since, counts as a failure.
      if (!hadPane_ && !hadFlow_) return done(true);
      auto host = pane_.lock();
      auto coordinator = flow_.lock();
      if (!hadPane_ || !hadFlow_ || !host || !coordinator) return done(false);
      const json state = coordinator->snapshot();
      const auto epoch = counter(state, "epoch");
      const auto revision = counter(state, "draftRevision");
      host->prepareNavigation(
          token_, false,
          [pane = pane_, flow = flow_, token = token_, epoch, revision, isCurrent = isCurrent_,
           done](std::optional<ChatNavigationReceipt> receipt) {
            // The receipt is accepted only if it belongs to the same conversation and the draft
            // did not move while the page was answering. With revision 5 at the question and 6 at
            // the answer the entry is refused, since the text could be behind what was typed.
            auto host = pane.lock();
            auto coordinator = flow.lock();
            if (!host || !coordinator || !isCurrent() || !host->navigationReady() ||
                !host->navigationContextCurrent(token) || !receipt || !epoch ||
                *epoch != receipt->epoch ||
                counter(coordinator->snapshot(), "draftRevision") != revision ||
                !coordinator->canLeaveForRecipe())
              return done(false);
            // Stored in the coordinator now, because the commit step closes that chat and
            // closeChat() then files its resume, or parks it if it is the home chat.
            coordinator->retainClosingDraft(receipt->text, receipt->epoch, revision.value_or(-1));
            done(true);
          });
    }
    void release() override {
      // Gives back the hold taken under this token, if a pane was there and still exists. The
      // modality is synchronised in either case, because the shell page was made inert even when
      // no chat was open.
      if (auto host = pane_.lock(); hadPane_ && host) host->releaseNavigation(token_);
      if (ChatPresenter* self = weak_.get()) self->environment_.synchronizeDocumentModality();
    }

   private:
    const WeakPtr<ChatPresenter> weak_;
    const std::weak_ptr<ChatHost> pane_;
    const std::weak_ptr<ChatCoordinator> flow_;
    const bool hadPane_;
    const bool hadFlow_;
    const std::string token_;
    const std::function<bool()> isCurrent_;
  };

  FolderEntrySettlement::Steps steps;
  steps.isCurrent = isCurrent;
  steps.preparation =
      std::make_shared<SelectedEntry>(weak, pane, flow, hadPane, hadFlow, token, isCurrent);
  steps.commit = [weak, presentation] {
    ChatPresenter* self = weak.get();
    if (self == nullptr) return;
    // The old chat closes first: closeChat() clears selectedChatPresentation_, so setting the new
    // one earlier would lose it. It must in turn be set before showChat(), whose scope check reads
    // it. If the pane then cannot be made, paneCreationFailed() finds the token and clears it
    // again.
    self->closeChat(false);
    self->selectedChatPresentation_ = presentation;
    self->selectedChatEntryPending_.reset();
    self->showChat(ChatScope::selected(presentation.selection.notes), presentation.workspace, true);
    self->changed();
    self->environment_.publishShell();
  };
  // The lambda captures nothing and takes its data as parameters. Those are copied into the
  // coroutine's frame, whereas captures would be destroyed with the temporary lambda while the
  // task is still suspended.
  tasks_->spawn([](WeakPtr<ChatPresenter> weak, std::string token,
                   FolderEntrySettlement::Steps steps) -> Task<void> {
    const bool committed = co_await FolderEntrySettlement::run(std::move(steps));
    if (ChatPresenter* self = weak.get()) self->finishSelectedEntry(token, committed);
  }(weak, token, std::move(steps)));
}

void ChatPresenter::finishSelectedEntry(const std::string& token, bool committed) {
  // After a commit the pending token is already cleared and nothing is left to do. A different
  // token means that this entry was superseded, so neither its state nor the status line is
  // touched.
  if (committed || selectedChatEntryPending_ != token) return;
  selectedChatEntryPending_.reset();
  environment_.setStatus(kEntryChanged);
  changed();
  environment_.publishShell();
}

bool ChatPresenter::presentationCurrent(const SelectedChatPresentation& presentation) const {
  // Asks whether the place to return to is still there after the chat has closed. Unlike
  // isChatScopeCurrent() it takes the presentation as an argument, because the member is empty by
  // then, and it compares the context epoch as well.
  const ChatPresenterEnvironment& env = environment_;
  return env.client() == presentation.client && env.userID() == presentation.actor &&
         env.workspace() == presentation.workspace &&
         env.requestGeneration() == presentation.generation &&
         env.shellContextEpoch() == presentation.contextEpoch &&
         const_cast<ChatPresenterEnvironment&>(env).noteSelection().isCurrent(
             presentation.selection);
}

void ChatPresenter::closeSelectedChat(std::function<void()> after,
                                      std::function<void(bool)> completion) {
  ChatPresenterEnvironment& env = environment_;
  // A refused close reports busy if a selected chat is up and stays silent otherwise. The
  // completion is told false in both cases, and after is not run.
  const auto refuse = [&] {
    if (selectedChatPresentation_) {
      env.setStatus(kCloseBusy);
      env.publishShell();
    }
    if (completion) completion(false);
  };
  if (selectedChatClosing_ || !selectedChatPresentation_ || !chatPanel_ || !chatCoordinator_ ||
      !chatCoordinator_->canCloseSelected())
    return refuse();
  const std::string token = newToken();
  // Set before the page is asked, so a second close request is refused while the first one waits,
  // and the callback can tell whether it still answers the current request.
  selectedChatClosing_ = token;
  changed();
  const json state = chatCoordinator_->snapshot();
  // Epoch and revision are noted before the question goes out. selectedCloseAnswered() compares
  // them with the receipt and the later snapshot to find out whether the draft moved meanwhile.
  const auto epoch = counter(state, "epoch");
  const auto revision = counter(state, "draftRevision");
  WeakPtr<ChatPresenter> weak = weak_.weakPtr();
  std::weak_ptr<ChatHost> pane = chatPanel_;
  std::weak_ptr<ChatCoordinator> flow = chatCoordinator_;
  const SelectedChatPresentation presentation = *selectedChatPresentation_;
  chatPanel_->prepareNavigation(
      token, true,
      [weak, pane, flow, token, presentation, epoch, revision, after = std::move(after),
       completion = std::move(completion)](std::optional<ChatNavigationReceipt> receipt) {
        ChatPresenter* self = weak.get();
        auto host = pane.lock();
        auto coordinator = flow.lock();
        if (!self || !host || !coordinator || self->selectedChatClosing_ != token) {
          if (completion) completion(false);
          return;
        }
        self->selectedCloseAnswered(token, host, coordinator, presentation, epoch, revision,
                                    std::move(receipt), after, completion);
      });
}

void ChatPresenter::selectedCloseAnswered(
    const std::string& token, const std::shared_ptr<ChatHost>& host,
    const std::shared_ptr<ChatCoordinator>& coordinator,
    const SelectedChatPresentation& presentation, std::optional<std::int64_t> epoch,
    std::optional<std::int64_t> revision, std::optional<ChatNavigationReceipt> receipt,
    std::function<void()> after, std::function<void(bool)> completion) {
  ChatPresenterEnvironment& env = environment_;
  // Cleared before the outcome is known, so after a refusal the user can try to close again.
  selectedChatClosing_.reset();
  // The chat closes only if it is still the same presentation over the same notes, the page
  // answered and is ready, the receipt's epoch and the draft revision match those noted at the
  // question, and the coordinator still allows it. A single miss keeps the chat open with its
  // draft.
  const bool confirmed =
      chatPanel_ == host && chatCoordinator_ == coordinator && selectedChatPresentation_ &&
      selectedChatPresentation_->token == presentation.token &&
      isChatScopeCurrent(ChatScope::selected(presentation.selection.notes),
                         presentation.workspace) &&
      receipt && host->navigationReady() && host->navigationContextCurrent(token) && epoch &&
      *epoch == receipt->epoch && counter(coordinator->snapshot(), "draftRevision") == revision &&
      coordinator->canCloseSelected();
  if (!confirmed) {
    // Takes the hold off the page so that the chat, which stays, accepts input again. The message
    // follows only if this presentation is still the one shown.
    host->releaseNavigation(token);
    if (chatPanel_ == host && selectedChatPresentation_ &&
        selectedChatPresentation_->token == presentation.token) {
      env.setStatus(kCloseNotConfirmed);
      changed();
      env.publishShell();
    }
    if (completion) completion(false);
    return;
  }
  // The draft must reach the coordinator before closeChat(), which reads its resume and stores it.
  // In the other order the last text typed would be missing from the stored resume.
  coordinator->retainClosingDraft(receipt->text, receipt->epoch, revision.value_or(-1));
  // Set before closeChat() so that an update prompted by the close already sees the return and
  // leaves the home and own-notes chats out until it is done.
  selectedChatReturnPending_ = token;
  selectedChatReturnFocusing_ = false;
  closeChat(false);
  env.publishShell();
  if (!env.hasShellHost()) {
    selectedChatReturnPending_.reset();
    changed();
    if (completion) completion(false);
    return;
  }
  WeakPtr<ChatPresenter> weak = weak_.weakPtr();
  tasks_->spawn([](WeakPtr<ChatPresenter> weak, std::string token,
                   SelectedChatPresentation presentation, std::function<void()> after,
                   std::function<void(bool)> completion) -> Task<void> {
    ChatPresenter* self = weak.get();
    if (self == nullptr) co_return;
    const bool ok = co_await self->environment_.setShellInert(false);
    // The presenter can be destroyed while the shell page answers, so the pointer is looked up
    // again after the wait and the earlier one is not used.
    self = weak.get();
    if (self == nullptr) {
      if (completion) completion(false);
      co_return;
    }
    self->selectedReturn(token, presentation, ok, std::move(after), std::move(completion));
  }(weak, token, presentation, std::move(after), std::move(completion)));
}

void ChatPresenter::selectedReturn(const std::string& token,
                                   const SelectedChatPresentation& presentation, bool ok,
                                   std::function<void()> after,
                                   std::function<void(bool)> completion) {
  ChatPresenterEnvironment& env = environment_;
  if (selectedChatReturnPending_ != token) {
    if (completion) completion(false);
    return;
  }
  // The return goes on only if no other selected chat or entry has begun, the page became active
  // again and the session and selection are unchanged. Otherwise the pending state is cleared,
  // which frees navigation, and the completion is told false.
  const bool current = !selectedChatPresentation_ && !selectedChatEntryPending_ && ok &&
                       presentationCurrent(presentation);
  if (!current) {
    selectedChatReturnPending_.reset();
    selectedChatReturnFocusing_ = false;
    changed();
    env.publishShell();
    if (completion) completion(false);
    return;
  }
  // A navigation that waited for the close replaces the return to the list. The pending state is
  // cleared first: if the navigation asks deferSelectedChatNavigation() again, it must not be told
  // to wait for this very return.
  if (after) {
    selectedChatReturnPending_.reset();
    selectedChatReturnFocusing_ = false;
    changed();
    after();
    env.publishShell();
    if (completion) completion(true);
    return;
  }
  selectedChatReturnFocusing_ = true;
  changed();
  env.publishShell();
  WeakPtr<ChatPresenter> weak = weak_.weakPtr();
  // Takes the user back to the control the selection was opened from, identified by the
  // selection's epoch and revision. The answer's own value is not used; the completion reports
  // whether the presentation's session and selection still hold at that moment.
  env.restoreNoteSelectionOpener(
      presentation.selectionEpoch, presentation.selectionRevision,
      [weak, token, presentation, completion](bool) {
        ChatPresenter* self = weak.get();
        if (self == nullptr || self->selectedChatReturnPending_ != token) {
          if (completion) completion(false);
          return;
        }
        const bool stillCurrent = self->presentationCurrent(presentation);
        self->selectedChatReturnPending_.reset();
        self->selectedChatReturnFocusing_ = false;
        self->changed();
        self->environment_.publishShell();
        if (completion) completion(stillCurrent);
      });
}

bool ChatPresenter::deferSelectedChatNavigation(std::function<void()> navigation) {
  // True tells the caller to stop, as the navigation is being handled or must not happen now.
  // While an entry, close or return is under way the given function is not kept. With a selected
  // chat open it runs after a confirmed close and not after a refused one. False leaves the
  // navigation to the caller.
  if (selectedChatEntryPending_ || selectedChatClosing_ || selectedChatReturnPending_) return true;
  if (selectedChatPresentation_) {
    closeSelectedChat(std::move(navigation), {});
    return true;
  }
  return false;
}

// --- the chat over the user's own notes ---

void ChatPresenter::updateMineChat() {
  ChatPresenterEnvironment& env = environment_;
  const bool mineShown = chatScope_ && chatScope_->kind() == ChatScope::Kind::mine;
  // These conditions mean the chat has no place on the screen, so a shown one is closed. The
  // longer list that follows merely postpones opening; it includes chatPanel_, which is also where
  // a run with the chat already shown ends.
  if (env.shellScreen() != ShellScreen::list || env.listView() != HomeListView::mine ||
      !env.shellOperational() || !env.client() || !env.sessionUsable()) {
    if (mineShown) closeChat(false);
    return;
  }
  // Held back, not closed: the next run tries again.
  if (env.settingsOpen() || chatPanel_ || !env.mainWindowVisible() || !env.sessionActive() ||
      env.notePanelOpen() || env.notePanelOpening() || selectedChatEntryPending_ ||
      selectedChatPresentation_ || selectedChatReturnPending_ || env.recipeEntryPending() ||
      env.folderEntryPending() || folderChatDeparture_ || env.recordingBlocksChat() ||
      env.surfaceUp())
    return;
  const auto binding = mineChatBinding();
  // The same identity is not tried again after a failure; a new generation, context epoch or
  // session gives a new binding and thus a new try.
  if (!binding || mineChatFailedBinding_ == binding) return;

  folderChatDesiredHeight_ = 260;
  folderChatMinimumHeight_ = 0;
  FolderChatPresentation presentation;
  presentation.token = newToken();
  presentation.client = *env.client();
  presentation.lifetime = env.sessionLifetime().value_or("");
  presentation.actor = env.userID();
  presentation.workspace = env.workspace();
  presentation.epoch = env.shellContextEpoch();
  // Without the request generation or context epoch: the conversation
  // outlives reloads of the list within one session.
  presentation.cacheKey = *homeBinding() + "|" + presentation.lifetime + "|MINE";
  presentation.revision = 1;
  presentation.height = 112;
  presentation.mode = FolderChatPresentation::Mode::idle;
  // In place before showChat(), which reads it twice: for the scope check and for the key of the
  // stored resume.
  folderChatPresentation_ = std::move(presentation);
  showChat(ChatScope::mine(), env.workspace(), false);
  // showChat() reports no result. If the own-notes chat is not the shown scope afterwards, the
  // presentation is taken back, so it does not describe a slot without a chat.
  if (!chatScope_ || chatScope_->kind() != ChatScope::Kind::mine) folderChatPresentation_.reset();
}

std::optional<json> ChatPresenter::mineChatProjection() const {
  const ChatPresenterEnvironment& env = environment_;
  // Gives the slot's wire form only while the own-notes chat is shown and still current; otherwise
  // none, so an outdated slot is not handed on.
  if (env.settingsOpen() || !chatScope_ || chatScope_->kind() != ChatScope::Kind::mine ||
      !env.client() || !env.sessionUsable() || !folderChatPresentation_ ||
      !isChatScopeCurrent(ChatScope::mine(), env.workspace()))
    return std::nullopt;
  return folderChatPresentation_->wire();
}

// --- leaving an inline chat ---

bool ChatPresenter::deferMineChatDeparture(std::function<void()> resume) {
  if (!chatScope_ || chatScope_->kind() != ChatScope::Kind::mine) return false;
  return deferFolderChatDeparture(std::move(resume));
}

bool ChatPresenter::deferFolderChatDeparture(std::function<void()> resume) {
  // False means there is no inline chat to leave and the caller goes on by itself. True means the
  // caller stops: the chat was closed and resume has run, the page was asked and resume runs after
  // a confirmed answer, or the chat is busy and resume is dropped with a notice.
  ChatPresenterEnvironment& env = environment_;
  if (!chatScope_ || (chatScope_->kind() != ChatScope::Kind::folder &&
                      chatScope_->kind() != ChatScope::Kind::mine))
    return false;
  if (!chatPanel_ || !chatCoordinator_) return false;
  // A mine chat never shown, or a folder chat whose page never started,
  // holds no draft to hand over: it closes at once.
  if ((chatScope_->kind() == ChatScope::Kind::mine && !chatPanel_->isPresented()) ||
      (chatScope_->kind() == ChatScope::Kind::folder && !chatPanel_->navigationReady()) ||
      chatPanel_->isHomeSuspended() || chatPanel_->noteDisengaged()) {
    closeChat(false);
    if (resume) resume();
    return true;
  }
  // A second departure while the first waits for its answer is refused as well, so the first one's
  // resume is not overwritten.
  if (folderChatDeparture_ || !chatCoordinator_->canLeaveForRecipe() ||
      chatCoordinator_->resume().sendIntent) {
    env.setStatus(kDepartureBusy);
    chatCoordinator_->showNavigationNotice(kDepartureBusy);
    env.publishShell();
    return true;
  }
  const json state = chatCoordinator_->snapshot();
  // Captures the pane, coordinator, slot, session and screen together with the draft's marks, so
  // departureAnswered() can tell whether the answer still belongs to the chat the user was
  // leaving.
  Departure departure;
  departure.operation = newToken();
  departure.resume = std::move(resume);
  departure.pane = chatPanel_;
  departure.coordinator = chatCoordinator_;
  if (folderChatPresentation_) departure.slotToken = folderChatPresentation_->token;
  departure.client = env.client();
  departure.lifetime = env.sessionLifetime();
  departure.actor = env.userID();
  departure.workspace = env.workspace();
  departure.generation = env.requestGeneration();
  departure.screen = env.shellScreen();
  departure.contextEpoch = env.shellContextEpoch();
  departure.epoch = counter(state, "epoch");
  departure.draftRevision = counter(state, "draftRevision");
  const std::string operation = departure.operation;
  // Stored before the page is asked, so even an answer that comes during the call finds the
  // departure it belongs to.
  folderChatDeparture_ = operation;
  departure_ = std::move(departure);
  changed();
  WeakPtr<ChatPresenter> weak = weak_.weakPtr();
  chatPanel_->prepareNavigation(operation, false,
                                [weak, operation](std::optional<ChatNavigationReceipt> receipt) {
                                  if (ChatPresenter* self = weak.get())
                                    self->departureAnswered(operation, std::move(receipt));
                                });
  return true;
}

void ChatPresenter::departureAnswered(const std::string& operation,
                                      std::optional<ChatNavigationReceipt> receipt) {
  if (folderChatDeparture_ != operation || !departure_) return;
  ChatPresenterEnvironment& env = environment_;
  // Taken out and cleared before anything else runs: a repeated answer then ends at the check
  // above, and the resume function may itself start another departure.
  Departure departure = std::move(*departure_);
  departure_.reset();
  folderChatDeparture_.reset();
  auto pane = departure.pane.lock();
  auto flow = departure.coordinator.lock();
  const std::optional<std::string> slotToken =
      folderChatPresentation_ ? std::optional<std::string>(folderChatPresentation_->token)
                              : std::nullopt;
  const bool confirmed =
      pane && flow && chatPanel_ == pane && chatCoordinator_ == flow &&
      env.client() == departure.client && env.sessionLifetime() == departure.lifetime &&
      env.userID() == departure.actor && env.workspace() == departure.workspace &&
      env.requestGeneration() == departure.generation && env.shellScreen() == departure.screen &&
      env.shellContextEpoch() == departure.contextEpoch && slotToken == departure.slotToken &&
      !env.settingsOpen() && receipt &&
      closingDraftHolds(flow->snapshot(), {departure.epoch, departure.draftRevision}, *receipt) &&
      flow->canLeaveForRecipe() && !flow->resume().sendIntent;
  if (confirmed) {
    // The revision as it is now: the page's own last typing may have moved it.
    flow->retainClosingDraft(receipt->text, receipt->epoch,
                             chatDraftMark(flow->snapshot()).revision.value_or(-1));
    // The chat closes before resume runs, so the navigation finds no inline chat to defer to. The
    // pane is held by the local pointer meanwhile, and its navigation hold is released last.
    closeChat(false);
    if (departure.resume) departure.resume();
    if (pane) pane->releaseNavigation(operation);
    return;
  }
  // The chat stays as it is and the navigation is not run. The notice goes to the status line and
  // into the chat that is shown now, if there is one, and the page is released so that the user
  // can go on typing and try again.
  env.setStatus(kDepartureNotConfirmed);
  if (chatCoordinator_) chatCoordinator_->showNavigationNotice(kDepartureNotConfirmed);
  changed();
  env.publishShell();
  if (pane) pane->releaseNavigation(operation);
}

}  // namespace norvale
