/*
 * Runs the recipes screen from entry to departure, with one coordinator shown and others parked,
 * each tied to a client, user and workspace. An entry goes from openRecipes, which first settles
 * what is open, to enterRecipes, which records in entry_ where the user came from and binds a
 * coordinator. A departure goes from leave, which has editor, result pane and drafts settled, to
 * commitDeparture, which picks folder, note or list from entry_. These steps wait on pages and
 * replies, so their continuations compare captured tokens, generations and epochs with the present
 * ones. The recipeEntryPending token in state_ holds off commands while an entry or a return to a
 * note is under way.
 */
#include "features/recipes/glue/RecipeOwner.h"

#include <nlohmann/json.hpp>
#include <utility>

#include "base/async/Executor.h"
#include "base/crypto/UUID.h"
#include "base/json/BridgeValues.h"
#include "base/log/Log.h"
#include "features/account/flows/AccountSession.h"
#include "features/account/flows/AccountSessionIdentity.h"
#include "features/chat/rules/ChatCoordinator.h"
#include "features/chat/rules/ChatHost.h"
#include "features/chat/rules/ChatPresenter.h"
#include "features/chat/rules/FolderChatRecipeReturnEnvironment.h"
#include "features/folders/flows/FolderFlows.h"
#include "features/folders/rules/FolderChatContext.h"
#include "features/home/flows/HomeFlows.h"
#include "features/notes/document/rules/AuthoritativeNoteLoader.h"
#include "features/notes/document/rules/NoteKind.h"
#include "features/notes/document/rules/NoteReplyRules.h"
#include "features/notes/editor/host/NoteEditorHost.h"
#include "features/notes/flows/NoteDocumentFlows.h"
#include "features/recipes/flows/RecipeFlows.h"
#include "features/recipes/flows/RecipeState.h"
#include "features/recipes/glue/RecipeEditingGlue.h"
#include "features/recipes/glue/RecipeEnvironment.h"
#include "features/recipes/palette/RecipeCoordinator.h"
#include "features/recipes/palette/RecipeEntryHandOff.h"
#include "features/recipes/rules/RecipeDeparture.h"
#include "features/recipes/rules/RecipeWire.h"
#include "features/session/client/APIClient.h"
#include "features/session/http/HTTPFailure.h"
#include "features/session/http/ServicePath.h"
#include "features/session/rules/SessionFailure.h"

namespace norvale {

namespace {

using json = nlohmann::json;

// The screens an entry may start from. The origin that passes here is what enterRecipes uses to
// decide the way back.
bool entryScreen(ShellScreen screen) {
  return screen == ShellScreen::list || screen == ShellScreen::note ||
         screen == ShellScreen::recipes || screen == ShellScreen::folders;
}

}  // namespace

// The result pane's view of the application.
class RecipeOwner::ResultEnvironment final : public RecipeResultPaneEnvironment {
 public:
  ResultEnvironment(RecipeOwner& owner, RecipeEnvironment& environment)
      : owner_(owner), environment_(environment) {}

  // A result waits while an entry or a return is pending or the recipe editor is open or opening,
  // so the pane does not come up over a screen that is about to change.
  bool resultMayShow() const override {
    const RecipeState& state = owner_.state_;
    return commandsCount() && !state.recipeEntryPending && !state.recipeEditorOpening &&
           !owner_.recipeEditorOpen() && !owner_.recipeBusyOpening();
  }
  bool commandsCount() const override {
    return environment_.shellScreen() == ShellScreen::recipes && !environment_.settingsOpen();
  }
  // The binding is compared with a freshly built key, so a coordinator left from another client,
  // user or workspace yields null rather than its result.
  std::shared_ptr<ChatCoordinator> currentResult(const std::string& ticket) const override {
    if (!owner_.recipes_ || owner_.binding_ != owner_.bindingKey(owner_.entry_.mine))
      return nullptr;
    return owner_.recipes_->result(ticket);
  }
  // Joins what a pane's work depends on into one comparable string. Client serial 3, user u1,
  // workspace w1, generation 12 and shell serial 2 give "3|u1|w1|12|2"; moving to another note
  // load changes the 12 and so the whole string. Without a client the first part is 0.
  std::string identity() const override {
    RecipeEnvironment& d = environment_;
    const std::shared_ptr<APIClient>& api = d.account().client();
    return std::to_string(api ? api->serial() : 0) + "|" + d.account().userID() + "|" +
           d.account().workspace() + "|" + std::to_string(d.requestGeneration()) + "|" +
           std::to_string(d.shellSerial());
  }
  bool shellPresent() const override { return environment_.shell() != nullptr; }
  // Without a page the answer is false and comes before this returns, so a caller must be ready
  // for its callback to run inside the call.
  void setShellInert(bool inert, std::function<void(bool)> answer) override {
    if (!environment_.shell()) return answer(false);
    environment_.setDocumentModality(inert, std::move(answer));
  }
  std::shared_ptr<ChatHost> makeHost() override { return owner_.chatPanes_.makeHost(); }
  void synchronizeDocumentModality() override { environment_.synchronizeDocumentModality(); }
  void showStatus(const std::string& text) override {
    environment_.setNoteStatus(text);
    environment_.publishShell(false);
  }
  void publishShell() override { environment_.publishShell(false); }
  void focusRecipeResult() override { environment_.focusRecipeResult(); }

 private:
  RecipeOwner& owner_;
  RecipeEnvironment& environment_;
};

// What going back into the folder's chat the screen was entered from reads
// and changes in the application.
class RecipeOwner::FolderReturnEnvironment final : public FolderChatRecipeReturnEnvironment {
 public:
  FolderReturnEnvironment(RecipeOwner& owner, RecipeEnvironment& environment)
      : owner_(owner), environment_(environment) {}

  FolderCoordinator* folders() override { return environment_.folderFlows().boundFolders(); }
  FolderNavigationCoordinator* folderNavigation() override {
    return environment_.folderFlows().boundFolderNavigation();
  }
  std::optional<std::uint64_t> client() const override {
    return accountClientSerial(environment_.account());
  }
  std::optional<std::string> sessionLifetime() const override {
    return accountSessionLifetime(environment_.account());
  }
  std::string userID() const override { return environment_.account().userID(); }
  std::string workspace() const override { return environment_.account().workspace(); }
  std::int64_t requestGeneration() const override { return environment_.requestGeneration(); }
  ShellScreen shellScreen() const override { return environment_.shellScreen(); }
  bool settingsOpen() const override { return environment_.settingsOpen(); }
  std::optional<std::string> recipeFolderLifetime() const override {
    return owner_.entry_.folderLifetime;
  }
  bool recipeEntryFolderScoped() const override { return owner_.entry_.folderScoped; }
  // Folder and lifetime go together, because commitDeparture needs both to go back into a folder.
  // The folderScoped flag stays as it was until the next entry sets it.
  void forgetRecipeEntryFolder() override {
    owner_.entry_.folder.reset();
    owner_.entry_.folderLifetime.reset();
  }
  const std::optional<std::string>& folderEntryPending() const override {
    return environment_.folderEntryPending();
  }
  void setFolderEntryPending(std::optional<std::string> ticket) override {
    environment_.setFolderEntryPending(std::move(ticket));
  }
  // Hides the coordinator and leaves entryReturn_ alone, unlike the owner's own hideRecipes;
  // commitDeparture has cancelled that return before it starts the way back into a folder.
  void hideRecipes() override {
    if (owner_.recipes_) owner_.recipes_->hide();
  }
  void advanceRequestGeneration() override { environment_.advanceRequestGeneration(); }
  void setShellScreen(ShellScreen screen) override { environment_.setShellScreen(screen); }
  void setStatus(const std::string& text) override { environment_.setNoteStatus(text); }
  void publishShell() override { environment_.publishShell(false); }

 private:
  RecipeOwner& owner_;
  RecipeEnvironment& environment_;
};

// The owner holds the environment, so closures that capture both this and the weak environment
// test the weak one first: once it is null, this must not be touched. The result pane and the
// editing glue are handed parts of state_, which therefore has to be declared before them. The
// glue asks for the coordinator through a closure because bind replaces recipes_.
RecipeOwner::RecipeOwner(std::unique_ptr<RecipeEnvironment> environment)
    : ownedEnvironment_(std::move(environment)),
      environment_(*ownedEnvironment_),
      chatPanes_(environment_.main(), environment_.webViews(), environment_.chatPanes()),
      resultEnvironment_(std::make_unique<ResultEnvironment>(*this, environment_)),
      resultPane_(*resultEnvironment_, state_.recipeResultOpening, state_.recipeResultClosing,
                  state_.recipeResultReleasing),
      editing_(std::make_unique<RecipeEditingGlue>(environment_, state_,
                                                   [this] { return recipes_.get(); })),
      tasks_(environment_.main()) {}

// Work that could still call back is ended while the members it uses exist. The folder return goes
// first, then the tasks, the editor, the pane and the coordinators, parked ones included, since
// their closures capture this owner.
RecipeOwner::~RecipeOwner() {
  folderReturn_.reset();
  tasks_.cancelAll();
  editing_->invalidate();
  resultPane_.dismiss();
  if (recipes_) recipes_->invalidate();
  for (auto& [key, parked] : parked_) parked->invalidate();
}

// Names what a coordinator is bound to. Client serial 7, user u1 and workspace w1 give "7:u1:w1",
// and an entry from the own-notes list gives "7:u1:w1:MINE", so the two entries keep separate
// coordinators. Callers test recipes_ as well as the key, since a match says nothing about whether
// a coordinator exists.
std::string RecipeOwner::bindingKey(bool mine) const {
  const AccountSession account = environment_.account();
  if (!account.client()) return "";
  std::string key = std::to_string(account.client()->serial()) + ":" + account.userID() + ":" +
                    account.workspace();
  if (mine) key += ":MINE";
  return key;
}

// Takes the coordinator over, which leaves the caller's pointer null. A null argument is accepted,
// and bind relies on that when the parking slot was empty.
void RecipeOwner::retire(std::unique_ptr<RecipeCoordinator> coordinator) {
  if (!coordinator) return;
  coordinator->invalidate();
  // Ended now, destroyed later: this may run inside one of its own tasks.
  std::shared_ptr<RecipeCoordinator> retired(std::move(coordinator));
  // The posted task does nothing itself; it holds the last reference, so the coordinator is
  // destroyed when the executor lets go of the task.
  environment_.main().post([retired] {});
}

void RecipeOwner::closeRecipeResult(std::function<void(bool)> completion) {
  resultPane_.close(std::move(completion));
}

void RecipeOwner::bringRecipePanelToFront() {
  if (const std::shared_ptr<ChatHost>& host = resultPane_.host()) host->bringToFront();
}

bool RecipeOwner::recipeEditorOpen() {
  return editing_->editorOpen();
}

bool RecipeOwner::recipeBusyOpening() {
  return editing_->busyOpening();
}

bool RecipeOwner::recipeEditorExitPending() {
  return editing_->exitPending();
}

bool RecipeOwner::requestRecipeEditorExit(bool keepDetail, std::function<void(bool)> completion) {
  return editing_->requestExit(keepDetail, std::move(completion));
}

// An entry that no longer belongs to the bound session, or that arrives while the screen is being
// entered or left for a note, is dropped without a message.
void RecipeOwner::openRecipeEditor(const RecipeEditorEntry& entry) {
  if (!recipes_ || binding_ != bindingKey(entry_.mine) || state_.recipeEntryPending) return;
  editing_->open(entry);
}

// Ends everything tied to the session. The editor and the pane go before the coordinators they
// work with. Retiring a parked coordinator empties its slot without erasing it, so the loop stays
// valid and the map is cleared afterwards. Resetting entry_ also drops the way back, so a later
// session cannot return to this one's note or folder.
void RecipeOwner::invalidateRecipes() {
  editing_->invalidate();
  resultPane_.dismiss();
  retire(std::move(recipes_));
  for (auto& [key, parked] : parked_) retire(std::move(parked));
  parked_.clear();
  binding_.clear();
  bindingClient_ = 0;
  bindingLifetime_.clear();
  entryReturn_.cancel();
  entry_ = {};
}

// Answers none without a coordinator or when the binding is not the present session's, so one
// user's recipes are not published after another has signed in.
std::optional<json> RecipeOwner::recipeSnapshot() {
  if (!recipes_ || binding_ != bindingKey(entry_.mine)) return std::nullopt;
  json snapshot = recipes_->snapshot();
  // A slot the page's check refuses would take the shell down: none is
  // published instead, and the fault is logged.
  if (!RecipeWire::state(snapshot)) {
    log::error(log::Domain::shell, "recipes slot refused by its own check");
    return std::nullopt;
  }
  return snapshot;
}

// The application's side of one coordinator: its changes reach the editing
// glue and the shell while the application lives, a run's chat comes from
// the chat panes, and only the coordinator now shown presents a result. The
// coordinator owns it; the owner outlives both.
class RecipeOwner::PaletteHost final : public RecipePaletteHost {
 public:
  PaletteHost(RecipeOwner& owner, WeakPtr<RecipeEnvironment> weak, std::string workspace,
              ChatCoordinatorClosures closures, std::function<bool()> authorized)
      : owner_(owner),
        weak_(std::move(weak)),
        workspace_(std::move(workspace)),
        closures_(std::move(closures)),
        authorized_(std::move(authorized)) {}

  // The coordinator it speaks for, once made.
  RecipeCoordinator* palette = nullptr;

  bool authorized() const override { return authorized_(); }
  // Parked coordinators report through here as well, so the glue is told which one changed. The
  // palette pointer is dereferenced, so it must be set before the first change is reported.
  void paletteChanged() override {
    RecipeEnvironment* self = weak_.get();
    if (self == nullptr) return;
    owner_.editing_->coordinatorChanged(*palette);
    self->publishShell(false);
  }
  // The stored closures are copied because each chat gets its own canAct: the run's condition and
  // the binding's must both hold. A chat thus stops acting when the session ends even if its run
  // would still allow it. Null is returned when no chat pane is available.
  std::shared_ptr<ChatCoordinator> makeChat(const ChatScope& scope,
                                            std::function<bool()> canAct) override {
    ChatCoordinatorClosures given = closures_;
    given.canAct = [canAct = std::move(canAct), authorized = authorized_] {
      return canAct() && authorized();
    };
    return owner_.chatPanes_.available() ? owner_.chatPanes_.makeCoordinator(
                                               scope, workspace_, ChatResume{}, std::move(given))
                                         : nullptr;
  }
  // Compared by pointer: a run that ends in a parked coordinator does not put its result over the
  // one now shown.
  void presentResult(const std::string& ticket, std::shared_ptr<ChatCoordinator> chat) override {
    if (owner_.recipes_.get() == palette) owner_.resultPane_.show(ticket, std::move(chat));
  }

 private:
  RecipeOwner& owner_;
  const WeakPtr<RecipeEnvironment> weak_;
  const std::string workspace_;
  const ChatCoordinatorClosures closures_;
  const std::function<bool()> authorized_;
};

// Builds a coordinator whose every request passes the same gate. The key is captured by value, so
// after another bind the closures still know which binding they belong to. The caller must have a
// signed-in client.
std::unique_ptr<RecipeCoordinator> RecipeOwner::makeCoordinator(const std::string& key) {
  RecipeEnvironment& d = environment_;
  WeakPtr<RecipeEnvironment> weak = d.weakPtr();
  // Held weakly so that a parked coordinator does not keep an ended session's client alive; a
  // request made after the client is gone fails as an ended session.
  std::weak_ptr<APIClient> weakClient = d.account().client();
  const std::string workspace = d.account().workspace();
  // The binding is still the application's session, user and workspace; a
  // parked coordinator stays authorized, so it can be shown again.
  auto authorized = [this, weak, key, scope = signedInScope(d.account())] {
    RecipeEnvironment* self = weak.get();
    return self != nullptr && !self->terminating() && stillIn(self->account(), scope) &&
           (binding_ == key || parked_.contains(key)) && self->sessionUsable();
  };
  // Sends one request for the coordinator or for a run's chat. The locked client is a local of the
  // coroutine, so it stays alive until the reply arrives.
  auto call = [this, weak, weakClient, key, authorized](
                  std::string path, std::string method, std::optional<json> body,
                  std::optional<std::string> idempotencyKey,
                  RecipeCoordinator::QueryItems items) -> Task<json> {
    RecipeEnvironment* self = weak.get();
    std::shared_ptr<APIClient> api = weakClient.lock();
    if (self == nullptr || !api || !authorized()) throw SessionFailure(SessionFailure::Kind::ended);
    // The target search is posted but only reads.
    const bool mutating = method != "GET" && path != "/v1/palette/query";
    // The coordinator shown when the request began. It is null for a parked one, whose writes are
    // therefore refused while its reads may go on.
    RecipeCoordinator* caller = binding_ == key ? recipes_.get() : nullptr;
    const std::int64_t generation = self->requestGeneration();
    // Reads need only a valid binding; writes also need the same visible coordinator, the recipes
    // screen and an unchanged generation. A write begun at generation 12 is refused once a
    // navigation has made it 13, while a read begun then still passes. The test is made here and
    // again in the hook given to the client, because the state may change in between.
    auto dispatchable = [this, weak, authorized, mutating, caller, key, generation] {
      if (!authorized()) return false;
      if (!mutating) return true;
      RecipeEnvironment* current = weak.get();
      return current != nullptr && caller != nullptr && binding_ == key &&
             recipes_.get() == caller && caller->visible() &&
             current->requestGeneration() == generation &&
             current->shellScreen() == ShellScreen::recipes && !current->settingsOpen() &&
             !state_.recipeResultClosing;
    };
    if (!dispatchable()) throw SessionFailure(SessionFailure::Kind::ended);
    NativeSessionClient::Query query;
    for (auto& [name, value] : items) query.push_back({std::move(name), std::move(value)});
    co_return co_await api->call(std::move(path), std::move(method), std::move(body),
                                 std::move(idempotencyKey), std::move(query), [dispatchable] {
                                   if (!dispatchable())
                                     throw SessionFailure(SessionFailure::Kind::ended);
                                 });
  };
  // A run's chat goes through the palette's own gated call; it attaches
  // nothing.
  ChatCoordinatorClosures closures;
  closures.transport = call;
  auto host =
      std::make_unique<PaletteHost>(*this, weak, workspace, std::move(closures), authorized);
  // The host is about to be moved into the coordinator, yet needs a pointer back to it. This
  // reference stays good because moving the unique_ptr does not move the object.
  PaletteHost& bound = *host;
  auto coordinator =
      std::make_unique<RecipeCoordinator>(d.main(), workspace, std::move(host), std::move(call));
  bound.palette = coordinator.get();
  return coordinator;
}

// Makes the coordinator for the key current. In the same session the old one is parked and a
// parked one for the new key is taken back, so going from "7:u1:w1" to "7:u1:w1:MINE" and back
// finds the first as it was left. In a new session all of them are retired. A client must be
// present, as it is dereferenced at once.
void RecipeOwner::bind(const std::string& key) {
  const std::uint64_t client = environment_.account().client()->serial();
  const std::string lifetime = environment_.account().client()->native().lifetimeIdentity().key();
  // The lifetime is compared too because the key does not contain it: the same client serial with
  // a new lifetime would give an equal key for a different session.
  const bool sameSession = client == bindingClient_ && lifetime == bindingLifetime_;
  if (key == binding_ && sameSession && recipes_) return;
  if (sameSession && recipes_) {
    // Indexing makes an empty slot if there was none; anything already parked under this key is
    // ended before it is overwritten.
    retire(std::move(parked_[binding_]));
    parked_[binding_] = std::move(recipes_);
  } else {
    retire(std::move(recipes_));
    for (auto& [parkedKey, parked] : parked_) retire(std::move(parked));
    parked_.clear();
  }
  // Set before makeCoordinator runs, so the new coordinator's authorization test already finds its
  // own key as the current binding.
  binding_ = key;
  bindingClient_ = client;
  bindingLifetime_ = lifetime;
  if (auto found = parked_.find(key); found != parked_.end()) {
    recipes_ = std::move(found->second);
    parked_.erase(found);
  } else {
    recipes_ = makeCoordinator(key);
  }
}

// Made on first use and kept. Null means the application has no chat presenter of its own, and
// commitDeparture then goes on to its other destinations. The environment is made first because
// the return object is given a reference to it.
FolderChatRecipeReturn* RecipeOwner::folderReturn() {
  if (folderReturn_) return folderReturn_.get();
  ChatPresenter* chat = environment_.chatPresenter();
  if (chat == nullptr) return nullptr;
  folderReturnEnvironment_ = std::make_unique<FolderReturnEnvironment>(*this, environment_);
  folderReturn_ = std::make_unique<FolderChatRecipeReturn>(environment_.main(), *chat,
                                                           *folderReturnEnvironment_);
  return folderReturn_.get();
}

void RecipeOwner::configureRecipeEditing() {
  editing_->configure(*recipes_);
}

// Settles one obstacle at a time: a chat over notes, an open editor, an unsaved note, then a draft
// in the shown chat. Steps that must wait are handed the closure below, which starts the whole
// method again, so the earlier checks are repeated on the state found then.
void RecipeOwner::openRecipes() {
  RecipeEnvironment& d = environment_;
  WeakPtr<RecipeEnvironment> weak = d.weakPtr();
  const auto again = [weak] {
    if (RecipeEnvironment* self = weak.get()) self->recipeFlows().openRecipes();
  };
  d.folderFlows().closeFolderNavigationPopup();
  // The chat over the selected notes, or the own-notes chat, closes (its
  // draft kept) first.
  if (d.homeFlows().deferSelectedChatNavigation(again)) return;
  if (d.homeFlows().deferMineChatDeparture(again)) return;
  if (d.settingsOpen() || state_.recipeEntryPending || recipePanelOpen()) return;
  const ShellScreen origin = d.shellScreen();
  if (!entryScreen(origin) || !d.account().client() || origin == ShellScreen::recipes) return;
  if (deferTemplateNavigation(again)) return;
  if (!d.noteDocuments()->confirmDiscard(false)) return;
  // Tested again because the session or the shell may have changed while the question about
  // discarding was up.
  if (!d.shellOperational() || !d.account().client() || !d.sessionUsable()) return;

  auto [host, chat] = d.homeFlows().shownChat();
  if (chat && !chat->canLeaveForRecipe()) {
    d.setNoteStatus("チャットの処理が終わってからレシピを開いてください。");
    d.publishShell(false);
    return;
  }
  // A page that has not started yet (the home list's chat just after the
  // launch) holds nothing typed: there is no draft to wait for.
  if (!host || !chat || !host->navigationReady()) return enterRecipes(origin);
  // The shown chat's page hands over what is typed in it first.
  const std::string token = crypto::UUID::random().lowercaseString();
  // The token marks this one hand-off. While it is set, a second opening, recipe commands and a
  // departure are turned away, and an answer that belongs to an earlier hand-off does not match
  // it.
  state_.recipeEntryPending = token;
  d.publishShell(false);
  handOffChatDraft(
      host, chat,
      [this, weak, token] { return weak.get() != nullptr && state_.recipeEntryPending == token; },
      [weak](const ChatHost& h, const ChatCoordinator& c) {
        RecipeEnvironment* self = weak.get();
        if (self == nullptr) return false;
        auto [shownHost, shownChat] = self->homeFlows().shownChat();
        return shownHost.get() == &h && shownChat.get() == &c;
      },
      [this, weak, origin] {
        RecipeEnvironment* self = weak.get();
        if (self == nullptr) return;
        state_.recipeEntryPending.reset();
        // The world may have moved while the page answered.
        if (self->settingsOpen() || self->shellScreen() != origin || !self->shellOperational() ||
            !self->account().client() || !self->sessionUsable()) {
          // The entry is given up quietly, but the pending state was published before and has to
          // be withdrawn from the page.
          self->publishShell(false);
          return;
        }
        enterRecipes(origin);
      },
      [this, weak] {
        RecipeEnvironment* self = weak.get();
        if (self == nullptr) return;
        state_.recipeEntryPending.reset();
        self->setNoteStatus("チャットの入力を確定してからレシピを開いてください。");
        self->publishShell(false);
      });
}

// Records the way back, clears the other features away and shows the coordinator. The folder's
// context and scope are read before folder navigation is detached and the folders are hidden.
void RecipeOwner::enterRecipes(ShellScreen origin) {
  RecipeEnvironment& d = environment_;
  d.homeFlows().closeChat(false);
  // A note counts as the way back only from the note screen; one still open behind the list or a
  // folder is not returned to.
  entry_.note = origin == ShellScreen::note ? d.openNoteID() : std::nullopt;
  entry_.kind = d.openNoteKind();
  entry_.mine = origin == ShellScreen::list && d.homeListView() == "MINE";
  entry_.folder.reset();
  entry_.folderLifetime.reset();
  entry_.folderScoped = false;
  // From a folder, the folder is offered as the run's target, and leaving
  // goes back into its chat under the same session.
  std::optional<RecipeCoordinator::ContextFolder> folder;
  if (origin == ShellScreen::folders)
    if (std::optional<FolderChatContext> context = d.folderFlows().folderChatContext()) {
      // Recorded before the check below, so a folder whose id or label is refused is still gone
      // back to; it is merely not offered as the run's target.
      entry_.folder = *context;
      entry_.folderLifetime = accountSessionLifetime(d.account());
      entry_.folderScoped = d.folderFlows().folderNavigationScoped();
      // Only a folder the screen's slot can name (the shell refuses others).
      const json id = context->id;
      const json label = context->label;
      if (BridgeValues::uuid(&id) && BridgeValues::text(&label, 500, false))
        folder = RecipeCoordinator::ContextFolder{context->id, context->label};
    }
  d.folderFlows().closeFolderNavigationPopup();
  d.folderFlows().detachFolderNavigation();
  d.folderFlows().hideFolders();
  if (d.editor()) d.editor()->revoke(EditorRevokeReason::navigated);
  // Generation and screen are set before the coordinator is bound and shown, because its writes
  // capture the one and require the other; advancing the generation after show() would refuse a
  // write that show() had begun.
  d.advanceRequestGeneration();
  d.setShellScreen(ShellScreen::recipes);
  bind(bindingKey(entry_.mine));
  recipes_->setContextTarget(folder, entry_.mine);
  configureRecipeEditing();
  recipes_->show();
  d.publishShell(false);
  d.focusShellHome();
}

void RecipeOwner::handleRecipeCommand(const RecipeCommand& command) {
  if (!recipes_ || environment_.shellScreen() != ShellScreen::recipes ||
      binding_ != bindingKey(entry_.mine) || state_.recipeEntryPending)
    return;
  recipes_->handle(command);
}

// A view with no destination from the present screen leaves everything as it is, and afterList is
// not run.
void RecipeOwner::leaveRecipesToList(std::string view, std::function<void()> afterList) {
  if (std::optional<RecipeExitDestination> destination =
          RecipeExitDestination::sidebar(environment_.shellScreen(), view))
    leave(*destination, std::move(afterList));
}

void RecipeOwner::hideRecipes() {
  entryReturn_.cancel();
  if (recipes_) recipes_->hide();
}

void RecipeOwner::leaveRecipesToEntry() {
  leave(RecipeExitDestination::entry(), nullptr);
}

// An open editor is closed first and leave then starts over, so all conditions are read anew.
// After that the departure is prepared in steps, each of which may wait, and nothing of the screen
// changes until commitDeparture.
void RecipeOwner::leave(RecipeExitDestination destination, std::function<void()> afterList) {
  RecipeEnvironment& d = environment_;
  if (d.shellScreen() != ShellScreen::recipes) return;
  if (editing_->engaged()) {
    // The editor closes (its draft stored) first; then the screen is left.
    const WeakPtr<RecipeEnvironment> weak = d.weakPtr();
    requestRecipeEditorExit(false, [this, weak, destination, afterList](bool closed) {
      if (closed && weak.get() != nullptr) leave(destination, afterList);
    });
    return;
  }
  if (state_.recipeEntryPending || state_.recipeResultOpening) return;
  if (!recipes_ || !d.account().client() || !d.shell()) return;
  WeakPtr<RecipeEnvironment> weak = d.weakPtr();
  RecipeCoordinator* coordinator = recipes_.get();
  ShellHost* shell = d.shell();
  const SignedInScope scope = signedInScope(d.account());
  const std::int64_t generation = d.requestGeneration();
  // Shared so that the confirming step can move it for isCurrent as well. If the epoch is 5 at the
  // start and 6 after the question, isCurrent fails until confirmedContext accepts the change and
  // 6 is stored here.
  auto epoch = std::make_shared<std::int64_t>(d.shellContextEpoch());
  // Everything that must stay the same except the epoch, which the question itself may move. A
  // closing result pane is not an obstacle here, because the departure closes that pane itself.
  auto owner = [this, weak, coordinator, scope, shell, generation] {
    RecipeEnvironment* self = weak.get();
    return self != nullptr && recipes_.get() == coordinator &&
           stillSignedInAs(self->account(), scope) && self->shell() == shell &&
           self->requestGeneration() == generation && self->shellScreen() == ShellScreen::recipes &&
           !self->settingsOpen() && !state_.recipeEntryPending && !state_.recipeResultOpening &&
           !self->modalSurfaceUp() && self->shellOperational() && self->sessionUsable();
  };
  auto isCurrent = [weak, owner, epoch] {
    RecipeEnvironment* self = weak.get();
    return self != nullptr && owner() && self->shellContextEpoch() == *epoch;
  };
  RecipeDeparture::prepare(
      destination, isCurrent,
      [this](std::function<void(bool)> report) {
        if (!recipePanelOpen()) {
          report(true);
          return;
        }
        closeRecipeResult(std::move(report));
      },
      [weak, owner, isCurrent, epoch] {
        RecipeEnvironment* self = weak.get();
        if (self == nullptr || !isCurrent()) return false;
        // Epoch and draft state are taken before the question, as they may differ once it has been
        // answered.
        const std::int64_t before = self->shellContextEpoch();
        const bool alert = self->editor() && self->editor()->hasEditorDraft();
        if (!self->noteDocuments()->confirmDiscard(false)) return false;
        std::optional<std::int64_t> confirmed =
            RecipeDeparture::confirmedContext(before, self->shellContextEpoch(), alert, owner());
        if (!confirmed) return false;
        *epoch = *confirmed;
        return true;
      },
      [this, weak, afterList](RecipeExitDestination chosen) {
        if (weak.get() != nullptr && recipes_) commitDeparture(chosen, afterList);
      });
}

// Tries the destinations in order: the entry folder, the entry note, then the list. An entry from
// the own-notes list goes back to that list, and an entry folder whose session has ended leads to
// the full list. afterList runs only on the list path.
void RecipeOwner::commitDeparture(RecipeExitDestination destination,
                                  const std::function<void()>& afterList) {
  RecipeEnvironment& d = environment_;
  entryReturn_.cancel();
  // The lifetime must be present as well as equal, since two missing lifetimes would compare equal
  // and pass for the same session.
  if (destination.isEntry() && entry_.folder && entry_.folderLifetime &&
      entry_.folderLifetime == accountSessionLifetime(d.account()))
    if (FolderChatRecipeReturn* back = folderReturn()) {
      // The recipes screen stays until the folder is entered again.
      back->enterFolderChatRecipeReturn(*entry_.folder, d.account().client()->serial());
      return;
    }
  if (destination.isEntry() && entry_.note) return returnToEntryNote();
  // A view chosen in the sidebar wins; without one the entry decides, own notes or all.
  const HomeListView view =
      destination.view().value_or(entry_.mine ? HomeListView::mine : HomeListView::all);
  recipes_->hide();
  d.setShellScreen(ShellScreen::list);
  d.advanceRequestGeneration();
  d.resetSearch();
  d.folderFlows().closeFolderNavigationPopup();
  d.homeFlows().closeChat(false);
  d.closeAuxiliaryPresentationOnly();
  if (d.editor()) d.editor()->revoke(EditorRevokeReason::navigated);
  d.forgetOpenNote();
  d.disableSharing();
  d.resetNoteHeader();
  d.homeFlows().selectView(view);
  if (view == HomeListView::all) d.refreshCalendarIfDue();
  d.publishShell(false);
  // Run last, when the list is in place and published, so a follow-up action starts from the
  // finished screen.
  if (afterList) afterList();
}

// Starts reading the entry note while the recipes screen stays up. The generation is advanced
// first and then captured: going from 12 to 13 abandons older loads, and any further advance
// abandons this one. The caller has checked that entry_.note is set.
void RecipeOwner::returnToEntryNote() {
  RecipeEnvironment& d = environment_;
  d.advanceRequestGeneration();
  NoteReturn wanted;
  wanted.meeting = *entry_.note;
  wanted.kind = entry_.kind;
  wanted.generation = d.requestGeneration();
  wanted.token = entryReturn_.begin();
  state_.recipeEntryPending = wanted.token;
  // The screen shows itself as loading ("ノートを開いています…") meanwhile.
  d.publishShell(false);
  // Read after the publication, so an epoch that the publication itself moved is not mistaken for
  // a change that ends the return.
  wanted.epoch = d.shellContextEpoch();
  tasks_.spawn(readEntryNote(std::move(wanted)));
}

// Takes its request by value, since the coroutine outlives the call that started it. What was
// current at the start is captured, and the note is opened only if all of it still holds when the
// reply is in.
Task<void> RecipeOwner::readEntryNote(NoteReturn wanted) {
  RecipeEnvironment& d = environment_;
  const WeakPtr<RecipeEnvironment> weak = d.weakPtr();
  RecipeCoordinator* coordinator = recipes_.get();
  const std::shared_ptr<APIClient> client = d.account().client();
  ShellHost* shell = d.shell();
  const SignedInScope scope = signedInScope(d.account());
  if (coordinator == nullptr || !client) co_return;
  const WeakPtr<RecipeOwner> owner = weakFactory_.weakPtr();
  // The captured coordinator and shell are compared, not dereferenced, so it does no harm if they
  // are gone by then.
  auto holds = [owner, weak, coordinator, scope, shell, wanted] {
    RecipeEnvironment* self = weak.get();
    RecipeOwner* recipes = owner.get();
    return self != nullptr && recipes != nullptr && !self->terminating() &&
           recipes->recipes_.get() == coordinator && stillSignedInAs(self->account(), scope) &&
           self->shell() == shell && self->shellContextEpoch() == wanted.epoch &&
           self->requestGeneration() == wanted.generation &&
           self->shellScreen() == ShellScreen::recipes &&
           recipes->state_.recipeEntryPending == wanted.token && !self->settingsOpen() &&
           self->shellOperational() && self->sessionUsable();
  };
  // A path that could not be built counts as a failed request. The hook ends the request as an
  // ended session once the return is no longer wanted.
  auto get = [client, holds](std::optional<std::string> path) -> Task<json> {
    if (!path) throw HTTPFailure(0);
    co_return co_await client->call(*path, "GET", std::nullopt, std::nullopt, {}, [holds] {
      if (!holds()) throw SessionFailure(SessionFailure::Kind::ended);
    });
  };
  std::exception_ptr error;
  AuthoritativeNoteLoader::Result result = AuthoritativeNoteLoader::Superseded{};
  try {
    Task<AuthoritativeNoteLoader::Result> fetching = AuthoritativeNoteLoader::fetch(
        [get, wanted] { return get(ServicePath::meeting(wanted.meeting)); },
        [get, wanted] {
          return get(ServicePath::meetingNote(wanted.meeting, rawValue(wanted.kind)));
        },
        holds, [] { return false; });
    result = co_await std::move(fetching);
  } catch (...) {
    // Kept rather than handled here, so a thrown failure and a refused reply take the same way
    // below.
    error = std::current_exception();
  }
  RecipeEnvironment* self = weak.get();
  if (self == nullptr) co_return;
  const auto* loaded = std::get_if<AuthoritativeNoteLoader::Loaded>(&result);
  // A reply that is not this note of this workspace is a failed read.
  if (!error && loaded &&
      !NoteReplyRules::acceptedKind(loaded->meeting, loaded->note, wanted.meeting, scope.workspace,
                                    rawValue(wanted.kind), false))
    error = std::make_exception_ptr(HTTPFailure(0));
  // Needs an unchanged world, an outcome and a return still open under this token. A superseded
  // load has neither error nor note and goes on to the clean-up. holds() must run before the
  // pending token is cleared, because it compares that token.
  if (holds() && (error || loaded) && entryReturn_.finish(wanted.token)) {
    state_.recipeEntryPending.reset();
    recipes_->hide();
    if (error) {
      // Not shown: the list is where the user can go on from.
      self->setShellScreen(ShellScreen::list);
      self->homeFlows().goHome();
    } else {
      openReturnedNote(loaded->meeting, loaded->note, wanted, client);
    }
  }
  // Reached with the token still set when the return was superseded or its conditions failed. Only
  // its own token is cleared: if pending has gone from A to B meanwhile, B belongs to a newer
  // entry and stays.
  if (state_.recipeEntryPending == wanted.token) {
    state_.recipeEntryPending.reset();
    entryReturn_.cancel();
    self->publishShell(false);
  }
}

// Puts the note screen together as if the note had been opened there. The caller has just checked
// that session, generation and token still hold.
void RecipeOwner::openReturnedNote(const json& meeting, const json& document,
                                   const NoteReturn& wanted,
                                   const std::shared_ptr<APIClient>& client) {
  RecipeEnvironment& d = environment_;
  // One publication at the end, of the note as a whole.
  const bool suppressed = d.suppressShellProjection(true);
  d.resetSearch();
  d.folderFlows().closeFolderNavigationPopup();
  d.homeFlows().closeChat(false);
  d.closeAuxiliaryPresentationOnly();
  d.setNoteMeetingInput(wanted.meeting);
  // The raw note is segment 0 and any other kind is segment 1.
  d.setNoteKindSegment(wanted.kind == NoteKind::raw ? 0 : 1);
  d.setShellScreen(ShellScreen::note);
  d.setNoteStatus(std::string());
  // The note owner takes it as its own load's end: the meeting, its header
  // and sharing, the editor bound read-only unless the meeting lets this
  // user edit the note.
  d.noteDocuments()->adoptAuthoritativeNote(meeting, document, wanted.meeting,
                                            std::string(rawValue(wanted.kind)), client,
                                            wanted.generation, false);
  // Puts back the earlier setting rather than false, so a caller that was already holding the
  // projection back keeps it held.
  d.suppressShellProjection(suppressed);
  d.publishShell(false);
}

// --- The summary template editor ------------------------------------------------------

void RecipeOwner::setTemplateEditing(std::unique_ptr<SummaryTemplateEditor> templateEditor) {
  // Takes ownership and destroys any editor set before. With none set, the queries below answer
  // false and the requests do nothing.
  templateEditor_ = std::move(templateEditor);
}

bool RecipeOwner::templateEditorOpen() {
  return templateEditor_ && templateEditor_->editorPresented();
}

bool RecipeOwner::templateOpening() {
  return templateEditor_ && templateEditor_->editorOpening();
}

bool RecipeOwner::templateExitPending() {
  return templateEditor_ && templateEditor_->exitPending();
}

void RecipeOwner::invalidateTemplateEditing(bool purge) {
  if (templateEditor_) templateEditor_->invalidate(purge);
}

// False also when there is no template editor, and completion is then not called, so a caller must
// not wait for it.
bool RecipeOwner::requestTemplateExit(bool shellInhibited, bool editorInhibited,
                                      std::function<void(bool)> completion) {
  return templateEditor_ &&
         templateEditor_->requestExit(shellInhibited, editorInhibited, std::move(completion));
}

// Answers whether the navigation was taken over. On true the caller must stop, since resume runs
// it again after the editor has closed; on false it goes on at once. If both editors are open, the
// recipe editor closes first and the repeated navigation deals with the template editor when it
// comes back here.
bool RecipeOwner::deferTemplateNavigation(std::function<void()> resume) {
  if (editing_->engaged()) {
    // Refused while the editor is still opening: the navigation is dropped.
    requestRecipeEditorExit(false, [resume = std::move(resume)](bool closed) {
      if (closed && resume) resume();
    });
    return true;
  }
  if (!templateEditorOpen() && !templateOpening()) return false;
  // The editor closes first, then the panel, then the navigation runs
  // again; a refused or given-up exit drops the navigation.
  const WeakPtr<RecipeEnvironment> environment = environment_.weakPtr();
  // The owner is held weakly too, because the template editor is reached through it after the
  // wait. It is looked up again since it may have been replaced or removed.
  const WeakPtr<RecipeOwner> owner = weakFactory_.weakPtr();
  requestTemplateExit(false, false, [environment, owner, resume = std::move(resume)](bool closed) {
    if (!closed || environment.get() == nullptr) return;
    if (RecipeOwner* held = owner.get(); held && held->templateEditor_)
      held->templateEditor_->closePanel();
    if (resume) resume();
  });
  return true;
}

}  // namespace norvale
