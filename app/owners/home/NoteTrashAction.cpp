#include "app/owners/home/NoteTrashAction.h"

#include <nlohmann/json.hpp>

#include "app/AppDelegate.h"
#include "app/owners/home/HomeNoteSelection.h"
#include "base/async/Completion.h"
#include "base/async/Executor.h"
#include "base/async/TaskScope.h"
#include "base/crypto/UUID.h"
#include "base/json/BridgeValues.h"
#include "base/json/ExactJSONIntegers.h"
#include "features/chat/rules/ChatCoordinator.h"
#include "features/chat/rules/ChatHost.h"
#include "features/chat/rules/ChatNavigationReceipt.h"
#include "features/chat/rules/ChatPresenter.h"
#include "features/chat/rules/ChatResume.h"
#include "features/folders/rules/FolderEntrySettlement.h"
#include "features/folders/rules/FolderOperationArbiter.h"
#include "features/home/rules/NoteTrashCoordinator.h"
#include "features/home/rules/SelectedNoteSet.h"
#include "features/session/client/APIClient.h"
#include "features/session/rules/SessionFailure.h"
#include "features/session/rules/SessionState.h"
#include "features/shell/host/ShellHost.h"
#include "platform/panes/WKDocumentModality.h"
#include "platform/ui/ModalRegistry.h"

namespace norvale {

namespace {

using json = nlohmann::json;

constexpr char kEntryChanged[] =
    "入力や送信の状態が変わったため、ノートの操作を開始しませんでした。"
    "入力を確定してもう一度お試しください。（確認コード: CHAT_SELECTION_ENTRY_CHANGED）";

std::optional<std::int64_t> counter(const json& snapshot, const char* key) {
  return integer(member(snapshot, key), 0, kMaxSafeInteger);
}

// Makes the shell page inert (or live) and gives the page's confirmation.
CompletionAwaiter<bool> shellInert(WKDocumentModality& modality, bool inert) {
  return CompletionAwaiter<bool>([&modality, inert](Completion<bool> done, const TaskContext&) {
    modality.set(inert, true, [done](bool ok) { done.resolve(ok); });
    return std::function<void()>{};
  });
}

}  // namespace

NoteTrashAction::NoteTrashAction(AppDelegate& delegate, HomeNoteSelection& selection,
                                 ChatPresenter& chat)
    : delegate_(delegate),
      selection_(selection),
      chat_(chat),
      tasks_(std::make_unique<TaskScope>(delegate.services().main)) {}

NoteTrashAction::~NoteTrashAction() {
  invalidate();
}

bool NoteTrashAction::guardRefuses() const {
  AppDelegate& d = delegate_;
  AppOwners& owners = d.owners();
  const ChatState& chat = d.chat();
  return coordinator_ || d.home().noteFolderOpening || owners.home->noteFolderActionSnapshot() ||
         chat.selectedChatEntryPending || chat.selectedChatPresented || d.settings().settingsOpen ||
         !d.account().api || owners.recording->panel() || d.audioCaptureRequiresEnd() ||
         d.windows().auxiliaryPanel || owners.activity->metadataSheet() || d.modalSurfaceUp() ||
         (owners.folders->foldersPresent() && !owners.folders->foldersCanLeave()) ||
         (owners.chat->coordinatorPresent() && owners.chat->sendIntent());
}

void NoteTrashAction::open(const json& payload, bool restore) {
  AppDelegate& d = delegate_;
  if (!restore) {
    std::optional<SelectedNoteSelection::Frozen> frozen =
        selection_.selection().freezeForOrganization(payload);
    if (!frozen) return;
    std::vector<std::string> notes = frozen->notes.ids();
    start(std::move(notes), std::move(frozen), false);
    return;
  }
  const HomeState& home = d.home();
  if (!keys(payload, {"id"}) || d.shellScreen() != "LIST" || home.pages.view != "TRASH" ||
      home.pages.stale || home.listBusy)
    return;
  const json* id = member(payload, "id");
  if (!id->is_string() || !crypto::UUID::isCanonical(id->get_ref<const std::string&>())) return;
  const std::string& note = id->get_ref<const std::string&>();
  bool manageable = false;
  for (const json& item : home.pages.items) {
    const json* itemID = member(item, "id");
    const json* canManage = member(item, "can_manage");
    if (itemID != nullptr && *itemID == note && canManage != nullptr && canManage->is_boolean() &&
        canManage->get<bool>()) {
      manageable = true;
      break;
    }
  }
  if (!manageable || !SelectedNoteSet::make({note})) return;
  start({note}, std::nullopt, true);
}

void NoteTrashAction::start(std::vector<std::string> notes,
                            std::optional<SelectedNoteSelection::Frozen> frozen, bool restore) {
  AppDelegate& d = delegate_;
  if (guardRefuses()) return;
  const std::shared_ptr<APIClient>& api = d.account().api;
  Context context;
  context.token = crypto::UUID::random().lowercaseString();
  context.userID = d.account().userID;
  context.workspace = d.account().workspace;
  context.requestGeneration = d.note().requestGeneration;
  context.contextEpoch = d.launch().shellContext.epoch();
  context.client = api;
  context.lifetime = api->native().lifetimeIdentity();
  context.screen = d.shellScreen();
  context.view = d.home().pages.view;
  context.selection = std::move(frozen);
  if (d.windows().shell) context.shellSerial = d.windows().shellSerial;
  context.chatPanel = chat_.chatPanel();
  context.chatCoordinator = chat_.chatCoordinator();
  context.hadChatPanel = chat_.chatPanel() != nullptr;
  context.hadChatCoordinator = chat_.chatCoordinator() != nullptr;
  if (!actionCurrent(context)) return;
  // Until the opening ends the selection is not editable and the
  // dispatcher drops every command.
  d.home().noteFolderOpening = context.token;
  d.publishShell(false);
  settle(std::move(notes), std::move(context), restore);
}

// The panel appears only once the shell page is inert and the chat pane has
// handed over its draft, and only if nothing the opening was made for
// changed meanwhile.
void NoteTrashAction::settle(std::vector<std::string> notes, Context context, bool restore) {
  std::weak_ptr<const bool> alive = alive_;
  const std::string token = context.token;
  auto isCurrent = [this, alive, context] { return !alive.expired() && openingCurrent(context); };
  FolderEntrySettlement::Steps steps;
  steps.isCurrent = isCurrent;
  steps.prepareDocument = [this, alive]() -> Task<bool> {
    if (alive.expired()) co_return false;
    ShellHost* shell = delegate_.windows().shell.get();
    if (shell == nullptr) co_return false;
    co_return co_await shellInert(shell->documentModality(), true);
  };
  steps.documentCurrent = [this, alive] {
    if (alive.expired()) return false;
    ShellHost* shell = delegate_.windows().shell.get();
    return shell != nullptr && shell->documentModality().acknowledged();
  };
  steps.prepareChat = [context, token, isCurrent](std::function<void(bool)> done) {
    if (!context.hadChatPanel) return done(!context.hadChatCoordinator);
    std::shared_ptr<ChatHost> pane = context.chatPanel.lock();
    std::shared_ptr<ChatCoordinator> flow = context.chatCoordinator.lock();
    if (!context.hadChatCoordinator || !pane || !flow) return done(false);
    const json state = flow->snapshot();
    const std::optional<std::int64_t> epoch = counter(state, "epoch");
    const std::optional<std::int64_t> revision = counter(state, "draftRevision");
    std::weak_ptr<ChatHost> weakPane = pane;
    std::weak_ptr<ChatCoordinator> weakFlow = flow;
    pane->prepareNavigation(
        token, false,
        [weakPane, weakFlow, token, epoch, revision, isCurrent,
         done](std::optional<ChatNavigationReceipt> receipt) {
          std::shared_ptr<ChatHost> pane = weakPane.lock();
          std::shared_ptr<ChatCoordinator> flow = weakFlow.lock();
          if (!pane || !flow || !isCurrent() || !pane->navigationReady() ||
              !pane->navigationContextCurrent(token) || !receipt || !epoch ||
              *epoch != receipt->epoch || counter(flow->snapshot(), "draftRevision") != revision)
            return done(false);
          if (!flow->canLeaveForRecipe() || flow->resume().sendIntent) return done(false);
          flow->retainClosingDraft(receipt->text, receipt->epoch, revision.value_or(-1));
          done(true);
        });
  };
  steps.commit = [this, alive, notes = std::move(notes), context, restore]() mutable {
    if (!alive.expired()) commit(std::move(notes), context, restore);
  };
  steps.release = [this, alive, context, token] {
    if (std::shared_ptr<ChatHost> pane = context.chatPanel.lock(); context.hadChatPanel && pane)
      pane->releaseNavigation(token);
    if (!alive.expired()) delegate_.owners().settings->synchronizeDocumentModality();
  };
  tasks_->spawn([](NoteTrashAction* self, std::weak_ptr<const bool> alive, std::string token,
                   FolderEntrySettlement::Steps steps) -> Task<void> {
    const bool committed = co_await FolderEntrySettlement::run(std::move(steps));
    if (!committed && !alive.expired()) self->openingFailed(token);
  }(this, alive, token, std::move(steps)));
}

void NoteTrashAction::openingFailed(const std::string& token) {
  AppDelegate& d = delegate_;
  if (d.home().noteFolderOpening != token) return;
  d.home().noteFolderOpening.reset();
  d.note().status = kEntryChanged;
  d.owners().settings->synchronizeDocumentModality();
  d.publishShell(false);
  chat_.updateHomeChat();
}

void NoteTrashAction::commit(std::vector<std::string> notes, const Context& context, bool restore) {
  AppDelegate& d = delegate_;
  owner_ = context.token;
  openContext_ = context;
  d.home().noteFolderOpening.reset();
  std::weak_ptr<const bool> alive = alive_;
  auto check = [this, alive, context] { return !alive.expired() && authorized(context); };
  // Not a coroutine: the request is checked and queued when the coordinator
  // asks for it, and the task it returns owns everything it needs.
  auto call = [this, alive, context](std::string path, std::string method, std::optional<json> body,
                                     std::optional<std::string> key,
                                     NoteTrashCoordinator::QueryItems items) -> Task<json> {
    std::shared_ptr<APIClient> client = context.client.lock();
    if (!client || alive.expired() || !authorized(context))
      throw SessionFailure(SessionFailure::Kind::ended);
    NativeSessionClient::Query query;
    for (auto& [name, value] : items) query.push_back({std::move(name), std::move(value)});
    const bool read = method == "GET";
    // Checked while queued and again right before the request leaves.
    auto current = [this, alive, context, read] {
      return !alive.expired() && sendable(context, read);
    };
    std::weak_ptr<APIClient> weakClient = client;
    FolderOperationArbiter::Work work = [weakClient, path, method, body, key, query,
                                         current]() -> Task<json> {
      std::shared_ptr<APIClient> client = weakClient.lock();
      if (!client || !current()) throw SessionFailure(SessionFailure::Kind::ended);
      return client->call(path, method, body, key, query, [current] {
        if (!current()) throw SessionFailure(SessionFailure::Kind::ended);
      });
    };
    return delegate_.folderOperations().perform(read
                                                    ? FolderOperationArbiter::Priority::explicitRead
                                                    : FolderOperationArbiter::Priority::mutation,
                                                std::move(current), std::move(work));
  };
  coordinator_ = std::make_unique<NoteTrashCoordinator>(d.services().main, context.workspace,
                                                        std::move(notes), restore, check, call);
  NoteTrashCoordinator* made = coordinator_.get();
  made->onChange = [this, alive, made] {
    if (alive.expired() || coordinator_.get() != made) return;
    // A queued call may have become sendable, or stopped being so.
    delegate_.folderOperations().wake();
    delegate_.publishShell(false);
  };
  made->onMutation = [this, alive, made](const std::string& id) {
    if (!alive.expired() && coordinator_.get() == made) changed_.insert(id);
  };
  made->onClose = [this, alive, made] {
    if (!alive.expired()) close(made);
  };
  chat_.updateHomeChat();
  chat_.refreshFolderChatAnchor();
  made->start();
}

bool NoteTrashAction::openingCurrent(const Context& context) const {
  const bool samePane = context.hadChatPanel
                            ? chat_.chatPanel() && chat_.chatPanel() == context.chatPanel.lock()
                            : chat_.chatPanel() == nullptr;
  const bool sameFlow =
      context.hadChatCoordinator
          ? chat_.chatCoordinator() && chat_.chatCoordinator() == context.chatCoordinator.lock()
          : chat_.chatCoordinator() == nullptr;
  return actionCurrent(context) && delegate_.home().noteFolderOpening == context.token &&
         samePane && sameFlow;
}

bool NoteTrashAction::sendable(const Context& context, bool read) const {
  return authorized(context) && (read || (coordinator_ && coordinator_->hasPending()));
}

bool NoteTrashAction::callSendableForTesting(const std::string& method) const {
  return openContext_ && sendable(*openContext_, method == "GET");
}

bool NoteTrashAction::actionCurrent(const Context& context) const {
  AppDelegate& d = delegate_;
  const std::shared_ptr<APIClient> client = context.client.lock();
  if (!client) return false;
  if (context.selection) {
    if (!selection_.selection().isCurrent(*context.selection) ||
        selection_.origin() != context.selection->origin)
      return false;
  } else if (d.shellScreen() != "LIST" || d.home().pages.view != "TRASH") {
    return false;
  }
  std::optional<std::uint64_t> shellSerial;
  if (d.windows().shell) shellSerial = d.windows().shellSerial;
  return !d.launch().terminating && d.account().api == client &&
         client->native().lifetimeIdentity() == context.lifetime &&
         d.account().userID == context.userID && d.account().workspace == context.workspace &&
         d.note().requestGeneration == context.requestGeneration &&
         d.launch().shellContext.epoch() == context.contextEpoch &&
         d.shellScreen() == context.screen && d.home().pages.view == context.view &&
         !d.settings().settingsOpen && d.windows().shellOperational &&
         shellSerial == context.shellSerial && isUsable(client->state());
}

bool NoteTrashAction::authorized(const Context& context) const {
  return actionCurrent(context) && owner_ == context.token && coordinator_ != nullptr;
}

DispatchContext::Panel NoteTrashAction::panel() {
  DispatchContext::Panel panel;
  panel.open = coordinator_ != nullptr;
  if (panel.open) {
    std::weak_ptr<const bool> alive = alive_;
    panel.handle = [this, alive](const std::string& action, const json& payload) {
      if (!alive.expired() && coordinator_) coordinator_->handle(action, payload);
    };
  }
  return panel;
}

std::optional<json> NoteTrashAction::snapshot() const {
  if (!coordinator_) return std::nullopt;
  return coordinator_->snapshot();
}

void NoteTrashAction::departureBlocked() {
  if (coordinator_) coordinator_->departureBlocked();
}

void NoteTrashAction::close(const NoteTrashCoordinator* coordinator) {
  AppDelegate& d = delegate_;
  if (!coordinator_ || coordinator_.get() != coordinator || coordinator_->hasPending()) return;
  // A write given up on unconfirmed may have been applied all the same.
  const bool changed = !changed_.empty() || coordinator_->abandoned();
  const bool done = coordinator_->phase() == "DONE";
  invalidate();
  if (changed || done) {
    selection_.selection().invalidate();
    selection_.refresh();
    HomeState& home = d.home();
    if (changed && d.shellScreen() == "LIST") {
      d.owners().home->refreshList();
    } else if (changed && d.shellScreen() == "SEARCH" && home.searchCoordinator) {
      home.searchCoordinator->search(home.searchCommittedQuery, home.searchFilter,
                                     home.searchDateFilter, home.searchScope,
                                     home.searchSourceKind);
    }
  } else {
    selection_.refresh();
  }
  d.publishShell(false);
}

void NoteTrashAction::invalidate() {
  AppDelegate& d = delegate_;
  d.home().noteFolderOpening.reset();
  owner_.reset();
  openContext_.reset();
  changed_.clear();
  if (!coordinator_) return;
  coordinator_->invalidate();
  // The coordinator may be on the stack (its close or a command): free it
  // on a later turn.
  retired_.push_back(std::move(coordinator_));
  std::weak_ptr<const bool> alive = alive_;
  d.services().main.post([this, alive] {
    if (!alive.expired()) retired_.clear();
  });
}

}  // namespace norvale
