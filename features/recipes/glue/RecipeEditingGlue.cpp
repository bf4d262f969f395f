/*
 * Ties a recipe editing service, the draft store under it and the web pane it edits in to the
 * recipe coordinator now in use. configure builds the service; open asks it to start, present
 * raises document modality for it, and presented creates the pane once that is acknowledged. From
 * then on snapshots go out through publish and page commands come in through route, until
 * requestExit, hostFailed or invalidate takes the pane down. Many steps finish in later callbacks,
 * so these hold weak pointers and compare service, coordinator, session and epochs with the
 * captured ones before they act.
 */
#include "features/recipes/glue/RecipeEditingGlue.h"

#include <nlohmann/json.hpp>
#include <utility>

#include "base/crypto/UUID.h"
#include "base/json/BridgeValues.h"
#include "base/log/Log.h"
#include "features/account/flows/AccountSession.h"
#include "features/account/flows/AccountSessionIdentity.h"
#include "features/drafts/rules/DraftStoreRefusal.h"
#include "features/drafts/store/KeychainSealedDraftKeys.h"
#include "features/notes/editor/host/NoteEditorHost.h"
#include "features/recipes/flows/RecipeFlows.h"
#include "features/recipes/flows/RecipeState.h"
#include "features/recipes/glue/RecipeEnvironment.h"
#include "features/recipes/host/RecipeEditorHost.h"
#include "features/recipes/host/RecipeEditorPlatform.h"
#include "features/recipes/palette/RecipeCoordinator.h"
#include "features/recipes/rules/RecipeDraftCheckout.h"
#include "features/recipes/rules/RecipeDraftFailure.h"
#include "features/recipes/rules/RecipeDraftScope.h"
#include "features/recipes/rules/RecipeEditorEntry.h"
#include "features/recipes/rules/UnstoredDraftAlert.h"
#include "features/session/client/APIClient.h"
#include "features/session/rules/SessionFailure.h"
#include "platform/secrets/GenericPasswordStore.h"
#include "platform/ui/DesktopSettings.h"
#include "platform/ui/appearance/NorvaleAppearance.h"

namespace norvale {

namespace {

using json = nlohmann::json;

constexpr std::string_view kEditingUnavailable =
    "この接続ではレシピ編集の端末保存を利用できません。";

// The screen's own epoch, read from a fresh coordinator snapshot at each call. open captures it
// and compares it later, so a pane asked for at epoch 12 is not presented once the screen stands
// at 13.
std::optional<std::int64_t> recipeEpoch(RecipeCoordinator* flow) {
  if (flow == nullptr) return std::nullopt;
  const json snapshot = flow->snapshot();
  return integer(member(snapshot, "epoch"), 0, kMaxSafeInteger);
}

}  // namespace

// The environment and the state are held by reference and must outlive this object. recipes is a
// getter, not a coordinator: it is asked again at each use, and its answer is compared with the
// coordinator the service was built for.
RecipeEditingGlue::RecipeEditingGlue(RecipeEnvironment& environment, RecipeState& state,
                                     std::function<RecipeCoordinator*()> recipes)
    : environment_(environment),
      state_(state),
      recipes_(std::move(recipes)),
      exit_(environment.main()) {}

// invalidate writes the state and posts to the main executor, so both must still exist when this
// is destroyed.
RecipeEditingGlue::~RecipeEditingGlue() {
  invalidate();
}

// Covers an editor from the first request to the pane's end: the service still opening, the ticket
// waiting for modality, then the host itself.
bool RecipeEditingGlue::engaged() const {
  return host_ != nullptr || busyOpening() || state_.recipeEditorOpening.has_value();
}

// The local draft condition: a local-mode launch of the installed developer
// build.
std::optional<std::filesystem::path> RecipeEditingGlue::draftRoot() const {
  // Without a developer checkout there is no root, and configure then reports editing as
  // unavailable.
  const std::optional<std::filesystem::path> checkout = environment_.developerCheckout();
  if (!checkout) return std::nullopt;
  return RecipeDraftCheckout::draftRoot(*checkout);
}

// Compares identity first: a service that was replaced can still be alive in a posted task or a
// locked weak pointer, and it must not pass for the held one.
bool RecipeEditingGlue::serviceHolds(const RecipeEditingService& service) const {
  return service_.get() == &service && !service.invalid() && service.current();
}

// Binds the service to this coordinator and the account's present client. It may be called again
// at any time: an unchanged binding is kept, a changed one is torn down and rebuilt. With no
// client, or a scope that cannot be built, it returns before touching the old binding.
void RecipeEditingGlue::configure(RecipeCoordinator& flow) {
  RecipeEnvironment& d = environment_;
  const std::shared_ptr<APIClient>& client = d.account().client();
  if (!client) return;
  std::optional<RecipeDraftScope> scope;
  try {
    scope.emplace(client->normalizedOrigin(), d.account().userID(), d.account().workspace());
  } catch (const std::exception&) {
    return;  // nothing changes
  }
  const WeakPtr<RecipeEditingGlue> weak = weakFactory_.weakPtr();
  // The coordinator keeps this closure and calls it when it wants the editing facts, so it looks
  // the service up anew each time. After invalidate it yields a default projection instead of
  // reaching a dead service.
  const auto project = [weak] {
    RecipeEditingGlue* self = weak.get();
    RecipeCoordinator::EditingProjection projection;
    if (self == nullptr || !self->service_) return projection;
    projection.open = self->service_->hasEditor() || self->service_->busyOpening();
    projection.inventory = self->service_->draftInventory();
    return projection;
  };
  // Scope, service, coordinator and client must all be the same for the service to stay, and with
  // it an open editor. A new client for the same user and workspace therefore still rebuilds.
  // client is not null here, so an expired client_ cannot match it.
  if (service_ && service_->scope() == *scope && serviceHolds(*service_) && flow_ == &flow &&
      client_.lock() == client) {
    flow.editorUnavailable("");
    flow.editingProjection = project;
    return;
  }
  // From here on there is no service, also on the paths below that end as unavailable.
  invalidate();

  const std::optional<std::filesystem::path> root = draftRoot();
  const auto unavailable = [&flow] {
    flow.editingProjection = nullptr;
    flow.editorUnavailable(kEditingUnavailable);
  };
  if (!root || !d.recipeEditor()) return unavailable();
  try {
    // The store depends only on the root, so it outlives a change of user or workspace. It is
    // built on the keys and the keys on the secrets, so it is dropped first and the keys next,
    // before secrets_ is replaced.
    if (!store_ || storeRoot_ != *root) {
      store_.reset();
      keys_.reset();
      secrets_ = d.draftKeychain();
      // The store is already null here, so the next configure tries again even if the root is
      // unchanged.
      if (!secrets_) return unavailable();
      keys_ =
          std::make_unique<KeychainSealedDraftKeys>(*secrets_, RecipeDraftTraits::keychainService);
      store_ = std::make_unique<RecipeDraftStore>(*root, *keys_, d.draftWriteFault());
      storeRoot_ = *root;
    }
  } catch (const std::exception& error) {
    log::warning(log::Domain::shell, std::string("recipe drafts unavailable: ") + error.what());
    // A half-built set is dropped, so that the next configure starts over rather than finding a
    // store or keys left from this attempt.
    store_.reset();
    keys_.reset();
    return unavailable();
  }

  const std::weak_ptr<APIClient> weakClient = client;
  const RecipeDraftScope bound = *scope;
  // The drafts belong to this client's user in this workspace, whatever
  // becomes of the client's session lifetime.
  const SignedInScope signedIn{client->serial(), client->native().lifetimeIdentity(),
                               bound.workspace(), bound.actor()};
  const WeakPtr<RecipeEnvironment> weakDelegate = d.weakPtr();
  // The service's own test of whether it may go on, evaluated at each call and not once here. It
  // holds the client and the environment weakly, so a service kept alive a little longer prolongs
  // neither.
  auto current = [weakDelegate, weakClient, bound, signedIn] {
    RecipeEnvironment* self = weakDelegate.get();
    std::shared_ptr<APIClient> held = weakClient.lock();
    return self != nullptr && held && !self->terminating() &&
           stillSignedInAs(self->account(), signedIn) &&
           held->normalizedOrigin() == bound.origin() && self->sessionUsable();
  };
  service_ = std::make_shared<RecipeEditingService>(d.main(), bound, *store_, std::move(current),
                                                    makeCall(flow));
  client_ = client;
  flow_ = &flow;
  // Models, coordinator and projection are in place before the host is set, because
  // refreshInventory may report back through it and boundFlow needs service_ and flow_ by then.
  service_->models = flow.models();
  flow.editorUnavailable("");
  flow.editingProjection = project;
  service_->setHost(hostFactory_.weakPtr());
  service_->refreshInventory();
}

// Builds the function through which the service reaches the API. Each call captures the session,
// shell and editor it was made in, and goes ahead only while they are unchanged.
RecipeEditingService::Call RecipeEditingGlue::makeCall(RecipeCoordinator& flow) {
  const WeakPtr<RecipeEditingGlue> weak = weakFactory_.weakPtr();
  RecipeCoordinator* bound = &flow;
  return [weak, bound](std::string path, std::string method, std::optional<json> body,
                       std::optional<std::string> key, RecipeEditingService::QueryItems query,
                       std::function<void()> beforeDispatch) -> Task<json> {
    RecipeEditingGlue* self = weak.get();
    // bound is only compared, never dereferenced, so a coordinator that has since been destroyed
    // does no harm here.
    if (self == nullptr || !self->service_ || self->recipes_() != bound)
      throw SessionFailure(SessionFailure::Kind::ended);
    RecipeEnvironment& d = self->environment_;
    // The client is held strongly for the length of the call, the service only weakly: a request
    // under way does not keep an ended service alive.
    std::shared_ptr<APIClient> api = self->client_.lock();
    const std::weak_ptr<RecipeEditingService> service = self->service_;
    ShellHost* shell = d.shell();
    const std::int64_t generation = d.requestGeneration();
    const std::int64_t epoch = d.shellContextEpoch();
    // No editor and an editor without a generation stay distinct, as nullopt and an empty string.
    // A call made before an editor opened is therefore refused once one is open, and the reverse.
    const std::optional<json> snapshot = self->service_->editorSnapshot();
    const std::optional<std::string> editing =
        snapshot ? std::optional<std::string>(snapshot->value("editingGeneration", ""))
                 : std::nullopt;
    // The world the call was made in still holds.
    auto authority = [weak, bound, service, api, shell, generation, epoch, editing] {
      RecipeEditingGlue* glue = weak.get();
      std::shared_ptr<RecipeEditingService> held = service.lock();
      if (glue == nullptr || !held || !api || glue->service_ != held || glue->recipes_() != bound ||
          !glue->serviceHolds(*held))
        return false;
      // Equality with the captured numbers is required, not order: a call made at request
      // generation 4 fails at 5. A pending exit also fails it, so no request goes out while the
      // editor is closing.
      RecipeEnvironment& app = glue->environment_;
      const std::optional<json> now = held->editorSnapshot();
      const std::optional<std::string> nowEditing =
          now ? std::optional<std::string>(now->value("editingGeneration", "")) : std::nullopt;
      return isAccountClient(app.account(), api) && app.shell() == shell && shell != nullptr &&
             app.requestGeneration() == generation && app.shellContextEpoch() == epoch &&
             app.shellScreen() == ShellScreen::recipes && !app.settingsOpen() &&
             !app.recipeFlows().recipePanelOpen() && !glue->exit_.isPending() &&
             app.shellOperational() && !app.auxiliaryPanelUp() && !app.modalSurfaceUp() &&
             nowEditing == editing;
    };
    // Asked here before any request is handed over, and again in the hook given to the client,
    // since the session or screen can change between the two.
    if (!api || !authority()) throw SessionFailure(SessionFailure::Kind::ended);
    co_return co_await api->call(std::move(path), std::move(method), std::move(body),
                                 std::move(key), NativeSessionClient::queryOf(std::move(query)),
                                 [authority, beforeDispatch = std::move(beforeDispatch)] {
                                   if (!authority())
                                     throw SessionFailure(SessionFailure::Kind::ended);
                                   // The service's own step comes after the second check, so it
                                   // does not run for a request refused there.
                                   if (beforeDispatch) beforeDispatch();
                                 });
  };
}

// The service calls only while it is the one held here: it loses this
// host before it is let go of.
RecipeCoordinator* RecipeEditingGlue::boundFlow() const {
  // Null also when the getter now names another coordinator. flow_ is compared before it is handed
  // out, so a stale pointer is not used.
  return service_ && flow_ != nullptr && recipes_() == flow_ ? flow_ : nullptr;
}

// Page first, then the list, then the shell. The service's status goes to the list only when no
// editor is open.
void RecipeEditingGlue::recipeEditingChanged() {
  RecipeCoordinator* flow = boundFlow();
  if (flow == nullptr) return;
  publish(false);
  if (!service_->hasEditor() && !service_->status().empty()) flow->editorStatus(service_->status());
  environment_.publishShell(false);
}

void RecipeEditingGlue::recipeEditorReplayed() {
  if (!service_ || environment_.shellScreen() != ShellScreen::recipes ||
      environment_.settingsOpen())
    return;
  // Forced, unlike the publishes that follow a change.
  publish(true);
}

void RecipeEditingGlue::recipeCloseInvalidated() {
  if (service_) exit_.cancel();
}

void RecipeEditingGlue::presentRecipeEditor() {
  if (service_) present(*service_);
}

// Nobody waits for the outcome: a refused exit leaves the editor up and the request is dropped.
void RecipeEditingGlue::recipeEditorCloseRequested() {
  if (service_) requestExit(false, [](bool) {});
}

void RecipeEditingGlue::recipeCatalogChanged(const std::string& itemID, bool deleted) {
  if (RecipeCoordinator* flow = boundFlow()) flow->editorChanged(itemID, deleted);
}

// Runs in three stages: the coordinator adopts the saved version, the editor exits with the detail
// kept, and only then is the selection consumed. If adoption or the exit fails, the selection
// stays unconsumed.
void RecipeEditingGlue::useSavedRecipe(const RecipeEditingSelection& selection) {
  RecipeCoordinator* flow = boundFlow();
  if (flow == nullptr || !service_->validatesSelection(selection)) return;
  const std::weak_ptr<RecipeEditingService> service = service_;
  const WeakPtr<RecipeEditingGlue> weakSelf = weakFactory_.weakPtr();
  flow->adoptEdited({selection.id, selection.version},
                    [weakSelf, service, flow, selection](bool adopted) {
                      // Adoption may end much later, so the service, the coordinator and the
                      // selection are checked again; the editor may have moved on to another
                      // version meanwhile.
                      RecipeEditingGlue* glue = weakSelf.get();
                      std::shared_ptr<RecipeEditingService> held = service.lock();
                      if (!adopted || glue == nullptr || !held || glue->service_ != held ||
                          glue->recipes_() != flow || !held->validatesSelection(selection))
                        return;
                      glue->requestExit(true, [weakSelf, service, flow, selection](bool closed) {
                        RecipeEditingGlue* again = weakSelf.get();
                        std::shared_ptr<RecipeEditingService> still = service.lock();
                        if (closed && again != nullptr && still && again->service_ == still &&
                            again->recipes_() == flow)
                          still->consumeSelection(selection);
                      });
                    });
}

// Ends service and pane together and leaves the object ready for another configure. It may be
// called with nothing held. The exit is cancelled first, while service_ and host_ are still set,
// because the callbacks given to it work on both.
void RecipeEditingGlue::invalidate() {
  exit_.cancel();
  state_.recipeEditorOpening.reset();
  state_.recipeEditorReleasing = false;
  // The member is emptied before the service is told to end, so a callback that re-enters finds no
  // service. Weak pointers to it still lock until the posted task has run, which is why closures
  // compare with service_ and do not rely on lock alone.
  std::shared_ptr<RecipeEditingService> service = std::move(service_);
  service_.reset();
  flow_ = nullptr;
  client_.reset();
  if (service) {
    // Quiet first: nothing the service reports while it ends reaches here.
    service->setHost({});
    service->invalidate();
    // Ended now, destroyed later: this may run inside one of its own tasks.
    environment_.main().post([service] {});
  }
  // Taken out of host_ before close, so the pane's own callbacks no longer match and are ignored.
  if (std::unique_ptr<RecipeEditorHost> host = std::move(host_)) {
    host->close();
    // This may run inside one of the host's own callbacks.
    environment_.main().post([gone = std::shared_ptr<RecipeEditorHost>(std::move(host))] {});
  }
}

// Sends nothing unless the service is still current, so a pane left over from an ended session
// gets no further draft content.
void RecipeEditingGlue::publish(bool force) {
  if (!service_ || !host_ || service_->invalid() || !service_->current()) return;
  if (std::optional<json> snapshot = service_->editorSnapshot()) host_->publish(*snapshot, force);
}

// Runs on any coordinator change but acts only when the models differ, which spares the page a
// publish for unrelated changes.
void RecipeEditingGlue::coordinatorChanged(RecipeCoordinator& flow) {
  if (!service_ || flow_ != &flow || service_->models == flow.models()) return;
  service_->models = flow.models();
  publish(false);
}

// The shell is free for an editor pane now: nothing else covers it.
bool RecipeEditingGlue::presentationAllowed() const {
  // Includes host_ being empty, so it can hold only before a pane exists; route has its own list
  // of conditions for a pane already up.
  RecipeEnvironment& d = environment_;
  return d.shellScreen() == ShellScreen::recipes && !d.settingsOpen() &&
         !d.recipeFlows().recipePanelOpen() && host_ == nullptr && d.shellOperational() &&
         !d.auxiliaryPanelUp() && !d.metadataSheetOpen() && !d.modalSurfaceUp();
}

// Starts an editor; the pane itself comes later, through present. Refusals here are silent, since
// nothing has begun that would need undoing.
void RecipeEditingGlue::open(const RecipeEditorEntry& entry) {
  RecipeEnvironment& d = environment_;
  RecipeCoordinator* flow = recipes_();
  // One editor at a time: a result pane on its way, an opening ticket or an existing host each
  // stops a second entry.
  if (d.shellScreen() != ShellScreen::recipes || d.settingsOpen() ||
      d.recipeFlows().recipePanelOpen() || state_.recipeResultOpening ||
      state_.recipeEditorOpening || host_)
    return;
  if (flow == nullptr || !flow->allowsEditor(entry)) return;
  if (!service_ || !d.account().client() || !d.shell()) return;
  const WeakPtr<RecipeEditingGlue> weak = weakFactory_.weakPtr();
  const std::weak_ptr<RecipeEditingService> service = service_;
  const std::weak_ptr<APIClient> client = d.account().client();
  ShellHost* shell = d.shell();
  const std::int64_t generation = d.requestGeneration();
  const std::int64_t epoch = d.shellContextEpoch();
  const std::optional<std::int64_t> screenEpoch = recipeEpoch(flow);
  // Handed to the service to ask whether the pane may still come up. The coordinator is matched
  // before its epoch is read, so recipeEpoch does not touch one that was replaced.
  auto presentation = [weak, service, client, shell, flow, generation, epoch, screenEpoch] {
    RecipeEditingGlue* self = weak.get();
    std::shared_ptr<RecipeEditingService> held = service.lock();
    std::shared_ptr<APIClient> api = client.lock();
    if (self == nullptr || !held || !api || self->service_ != held || self->recipes_() != flow)
      return false;
    RecipeEnvironment& app = self->environment_;
    return isAccountClient(app.account(), api) && app.shell() == shell &&
           app.requestGeneration() == generation && app.shellContextEpoch() == epoch &&
           recipeEpoch(flow) == screenEpoch && self->presentationAllowed();
  };
  service_->open(entry, std::move(presentation));
}

// First half of showing the pane: it records the present session, sets a ticket and asks the shell
// to make the document modal. presented does the rest on acknowledgement.
void RecipeEditingGlue::present(RecipeEditingService& service) {
  RecipeEnvironment& d = environment_;
  if (service_.get() != &service || !service.hasEditor() || host_ || state_.recipeEditorOpening ||
      d.shellScreen() != ShellScreen::recipes || d.settingsOpen() || !d.shell() ||
      recipes_() == nullptr || !d.account().client() || !d.recipeEditor()) {
    // The service has an editor waiting for its pane and must hear of the refusal.
    service.presentationFailed();
    return;
  }
  const std::string ticket = crypto::UUID::random().lowercaseString();
  // Kept as long as the pane is up: route measures each page command against this scope,
  // generation and epoch.
  presentation_ = {signedInScope(d.account()), d.requestGeneration(), d.shellContextEpoch()};
  // Set before modality is asked for, so that presented finds it however soon the answer comes.
  state_.recipeEditorOpening = ticket;
  d.publishShell(false);
  const WeakPtr<RecipeEditingGlue> weak = weakFactory_.weakPtr();
  d.setDocumentModality(true, [weak, ticket](bool acknowledged) {
    if (RecipeEditingGlue* self = weak.get()) self->presented(ticket, acknowledged);
  });
}

// Second half of showing the pane. Time has passed since present, so session, screen and editor
// are checked again before a host is made.
void RecipeEditingGlue::presented(const std::string& ticket, bool acknowledged) {
  RecipeEnvironment& d = environment_;
  // An answer for a ticket no longer held belongs to an opening that already ended. If ticket A
  // was reset and B took its place, A's late answer must neither show nor fail B's pane.
  if (!service_ || state_.recipeEditorOpening != ticket) return;
  RecipeEditingService& service = *service_;
  const bool holds = acknowledged && d.shell() && recipes_() != nullptr &&
                     stillSignedInAs(d.account(), presentation_.scope) &&
                     d.requestGeneration() == presentation_.generation &&
                     d.shellContextEpoch() == presentation_.epoch &&
                     d.shellScreen() == ShellScreen::recipes && !d.settingsOpen() &&
                     service.hasEditor();
  // The ticket is cleared first, so the modality and shell updates at the end no longer see an
  // editor opening.
  const auto failed = [&] {
    state_.recipeEditorOpening.reset();
    service.presentationFailed();
    d.synchronizeDocumentModality();
    d.publishShell(false);
  };
  if (!holds) return failed();
  // The local shared pointer keeps the platform alive while the reference below is used.
  const std::shared_ptr<RecipeEditorPlatform> editorPlatform = d.recipeEditor();
  const RecipeEditorPlatform& platform = *editorPlatform;
  RecipeEditorHostEnvironment environment;
  environment.webViews = &d.webViews();
  environment.executor = &d.main();
  environment.root = platform.resources;
  environment.mountFor = platform.placePane;
  environment.pageColor =
      NorvaleAppearance::resolve(NorvaleAppearance::page, d.desktop().appearance());
  std::unique_ptr<RecipeEditorHost> host;
  try {
    // A throwing constructor leaves host_ empty and ends like any other refused presentation.
    host = std::make_unique<RecipeEditorHost>(std::move(environment));
  } catch (const std::exception& error) {
    log::error(log::Domain::shell, std::string("recipe editor pane: ") + error.what());
    return failed();
  }
  // Ticket and host change places with nothing run in between, so engaged stays true across the
  // step.
  state_.recipeEditorOpening.reset();
  host_ = std::move(host);
  const WeakPtr<RecipeEditingGlue> weak = weakFactory_.weakPtr();
  RecipeEditorHost* made = host_.get();
  // The raw pointer serves only as an identity: a late command from a pane that was closed or
  // replaced does not match host_ and is dropped.
  host_->onCommand = [weak, made](const RecipeEditorCommand& command) {
    RecipeEditingGlue* self = weak.get();
    if (self != nullptr && self->host_.get() == made) self->route(command);
  };
  host_->onFailure = [weak, made] {
    RecipeEditingGlue* self = weak.get();
    if (self != nullptr && self->host_.get() == made) self->hostFailed();
  };
  // The page gets its first snapshot before the pane is shown.
  publish(false);
  // Checked again because publish may have led to a failure callback that took the host away.
  if (host_) host_->present();
  d.synchronizeDocumentModality();
}

// Lets a page command through only in the session and epochs the pane was presented in, with
// nothing covering it. Others are dropped without an answer to the page.
void RecipeEditingGlue::route(const RecipeEditorCommand& command) {
  RecipeEnvironment& d = environment_;
  if (!service_ || d.shellScreen() != ShellScreen::recipes || d.settingsOpen() ||
      !d.shellOperational() || !stillSignedInAs(d.account(), presentation_.scope) ||
      d.requestGeneration() != presentation_.generation ||
      d.shellContextEpoch() != presentation_.epoch || d.auxiliaryPanelUp() ||
      d.metadataSheetOpen() || d.modalSurfaceUp())
    return;
  service_->handle(command.action, command.payload, command.contextEpoch);
}

// Expects a host that is already closed, so a caller that decides on failure itself closes it
// first. The service stays; only its presentation is reported as failed.
void RecipeEditingGlue::hostFailed() {
  RecipeEnvironment& d = environment_;
  if (!service_) return;
  exit_.cancel();
  // Emptied before the service and the shell are told, so neither finds a pane that is gone.
  std::unique_ptr<RecipeEditorHost> host = std::move(host_);
  state_.recipeEditorReleasing = false;
  service_->presentationFailed();
  d.synchronizeDocumentModality();
  d.publishShell(false);
  // The host closed itself before it told: it goes once this call is over.
  if (host) d.main().post([gone = std::shared_ptr<RecipeEditorHost>(std::move(host))] {});
}

// Hands the exit coordinator the steps of a guarded close: get the page's latest draft, store it
// for a ticket, release modality, finish. False means nothing started and completion is not called
// from here. Everything the exit relies on is captured now and compared by current at each later
// step.
bool RecipeEditingGlue::requestExit(bool keepDetail, std::function<void(bool)> completion) {
  RecipeEnvironment& d = environment_;
  RecipeCoordinator* flow = recipes_();
  if (!service_ || !service_->hasEditor() || !host_ || !d.shell() || flow == nullptr ||
      !d.account().client() || d.settingsOpen() || state_.recipeEditorOpening)
    return false;
  const WeakPtr<RecipeEditingGlue> weak = weakFactory_.weakPtr();
  const std::weak_ptr<RecipeEditingService> service = service_;
  RecipeEditorHost* host = host_.get();
  ShellHost* shell = d.shell();
  const std::weak_ptr<APIClient> client = d.account().client();
  const std::int64_t generation = d.requestGeneration();
  const std::int64_t epoch = d.shellContextEpoch();
  const SignedInScope scope = signedInScope(d.account());

  auto current = [weak, service, host, shell, flow, client, generation, epoch, scope] {
    RecipeEditingGlue* self = weak.get();
    std::shared_ptr<RecipeEditingService> held = service.lock();
    std::shared_ptr<APIClient> api = client.lock();
    // The host pointer is compared, not used: once finish has emptied host_, this test fails for
    // the rest of the exit.
    if (self == nullptr || !held || !api || self->service_ != held || !self->serviceHolds(*held) ||
        self->host_.get() != host || self->recipes_() != flow)
      return false;
    RecipeEnvironment& app = self->environment_;
    return !app.terminating() && app.shell() == shell && stillSignedInAs(app.account(), scope) &&
           app.requestGeneration() == generation && app.shellContextEpoch() == epoch &&
           app.shellScreen() == ShellScreen::recipes && !app.settingsOpen() &&
           app.shellOperational();
  };
  // A ticket names both the service generation and the editor's own close, so one issued before
  // either changed no longer closes anything.
  auto validates = [weak, service](const Ticket& ticket) {
    RecipeEditingGlue* self = weak.get();
    std::shared_ptr<RecipeEditingService> held = service.lock();
    return self != nullptr && held && self->serviceHolds(*held) &&
           ticket.service == held->generation() && held->editor() != nullptr &&
           held->editor()->validatesClose(ticket.editor);
  };
  // When the page's draft was asked for; cleared once it answered.
  auto asked = std::make_shared<std::optional<Nanoseconds>>();
  // Null once this exit was given up.
  const WeakPtr<RecipeEditingGlue> attempt = exitAttemptFactory_.weakPtr();
  // Asks the page for its draft and reports a ticket through done, or nullopt when the exit cannot
  // go on. It returns false only when there is nothing to ask.
  auto prepare = [weak, service, current, asked,
                  attempt](std::function<void(std::optional<Ticket>)> done) {
    RecipeEditingGlue* self = weak.get();
    if (self == nullptr || !self->host_ || !service.lock()) return false;
    *asked = self->environment_.main().clock().now(ClockKind::uptime);
    self->host_->freshSnapshot([weak, service, current, done, asked,
                                attempt](std::optional<RecipeEditorSnapshot> page) {
      // Any reply clears the time, even an empty one: cancelNative treats only complete silence as
      // a broken page.
      asked->reset();
      std::shared_ptr<RecipeEditingService> held = service.lock();
      if (!page) log::warning(log::Domain::shell, "recipe editor exit: the page gave no draft");
      if (!page || !held || !current()) return done(std::nullopt);
      RecipeEditingService::PageSnapshot snapshot{page->generation, page->draft,
                                                  page->sequence,   page->composition,
                                                  page->composing,  page->fields};
      try {
        // done is passed as a copy, so the handlers below can still report through it.
        held->prepareFreshClose(snapshot, done);
      } catch (const RecipeDraftFailure& failure) {
        const std::optional<DraftStoreRefusal> refusal = DraftStoreRefusal::of(failure);
        RecipeEditingGlue* glue = weak.get();
        log::warning(
            log::Domain::shell,
            std::string("recipe editor exit: the page's draft was not stored: ") + failure.what());
        // Only a failure that maps to a store refusal is put to the person; any other one gives up
        // the exit and leaves the editor open.
        if (!refusal || glue == nullptr) return done(std::nullopt);
        glue->askToCloseUnstored(*refusal, service, current, done, attempt);
      } catch (const std::exception& error) {
        log::warning(
            log::Domain::shell,
            std::string("recipe editor exit: the page's draft was refused: ") + error.what());
        done(std::nullopt);
      }
    });
    return true;
  };
  auto release = [weak, current](std::function<void(bool)> callback) {
    RecipeEditingGlue* self = weak.get();
    if (self == nullptr || !self->environment_.shell() || !current()) return callback(false);
    // Raised before the shell is asked, and lowered again by finish, rollback, hostFailed or
    // invalidate.
    self->state_.recipeEditorReleasing = true;
    self->environment_.setDocumentModality(false, std::move(callback));
  };
  // The point of no return lies at finishClose: up to there each failed check leaves the pane in
  // place, after it the pane is closed and the list told.
  auto finish = [weak, service, current, validates, keepDetail, epoch](const Ticket& ticket) {
    RecipeEditingGlue* self = weak.get();
    std::shared_ptr<RecipeEditingService> held = service.lock();
    if (self == nullptr || !held || !current() || !validates(ticket)) return false;
    RecipeCoordinator* flow = self->recipes_();
    if (flow == nullptr) return false;
    flow->prepareEditorClose(keepDetail);
    // Closed without what could not be stored: the screen says so once its
    // list is back.
    const bool abandoned = held->editor() != nullptr && held->editor()->closeAbandoned();
    // current is asked again because prepareEditorClose has just run coordinator code that could
    // have changed the screen.
    if (!current() || !held->finishClose(ticket)) return false;
    RecipeEnvironment& app = self->environment_;
    std::unique_ptr<RecipeEditorHost> closing = std::move(self->host_);
    if (closing) closing->close();
    self->state_.recipeEditorReleasing = false;
    flow->editorDidClose(keepDetail,
                         abandoned ? DraftStoreRefusal::kClosedWithoutChanges : std::string());
    app.publishShell(false);
    // The screen's epoch is read after editorDidClose, so it already includes whatever that call
    // changed.
    if (const std::optional<std::int64_t> screen = recipeEpoch(flow); screen && app.shell())
      app.focusRecipeEditor(epoch, *screen);
    // Destroyed once this exit has unwound.
    app.main().post([gone = std::shared_ptr<RecipeEditorHost>(std::move(closing))] {});
    return true;
  };
  // Runs when the exit is given up. Attempts have their own weak factory, so invalidating it
  // silences a pending question without cutting off the object's other callbacks.
  auto cancelNative = [weak, service, host, asked] {
    if (RecipeEditingGlue* self = weak.get()) self->exitAttemptFactory_.invalidateWeakPtrs();
    if (std::shared_ptr<RecipeEditingService> held = service.lock()) held->cancelClose();
    RecipeEditingGlue* self = weak.get();
    if (self == nullptr || !asked->has_value()) return;
    // A page that never gave its draft for the whole exit is broken: the
    // pane goes as a failed one once this exit has unwound, and its draft
    // stays on disk to be opened again.
    Executor& main = self->environment_.main();
    // For a draft asked for at uptime t, a cancel before t + kDeadline keeps the pane, while one
    // at exactly t + kDeadline or later goes on to close it.
    if (main.clock().now(ClockKind::uptime) - **asked <
        TemplateEditorExitCoordinator<Ticket>::kDeadline)
      return;
    log::warning(log::Domain::shell, "recipe editor exit: the page never gave its draft");
    main.post([weak, host] {
      RecipeEditingGlue* glue = weak.get();
      // By the time this runs the pane may be gone or another may be up, and only the silent one
      // is to be closed.
      if (glue == nullptr || glue->host_.get() != host) return;
      glue->host_->close();
      glue->hostFailed();
    });
  };
  // Undoes release: the flag is lowered first, then modality is brought back in line with the
  // editor that stays.
  auto rollback = [weak] {
    RecipeEditingGlue* self = weak.get();
    if (self == nullptr) return;
    self->state_.recipeEditorReleasing = false;
    self->environment_.synchronizeDocumentModality();
  };
  // The closures above took copies of current, so moving the original here leaves theirs intact.
  return exit_.request(std::move(current), std::move(prepare), std::move(validates),
                       std::move(release), std::move(finish), std::move(cancelNative),
                       std::move(rollback), std::move(completion));
}

// The draft the exit would close on cannot be stored: the person is asked
// (after this turn, outside the page's reply) whether to go back to the
// editor or to close without what could not be stored. The exit's deadline
// waits meanwhile; an exit given up while the question is up ends as it was.
void RecipeEditingGlue::askToCloseUnstored(DraftStoreRefusal refusal,
                                           std::weak_ptr<RecipeEditingService> service,
                                           std::function<bool()> current,
                                           std::function<void(std::optional<Ticket>)> done,
                                           WeakPtr<RecipeEditingGlue> attempt) {
  exit_.holdDeadline();
  // Bound to the attempt and not to the object: if the exit is cancelled before this turn comes,
  // no question appears.
  environment_.main().post([attempt, refusal, service, current, done] {
    RecipeEditingGlue* self = attempt.get();
    if (self == nullptr) return;
    const std::shared_ptr<RecipeEditingService> asking = service.lock();
    const UnstoredDraftAlert::After after = asking && asking->takeUnrecordedDiscard()
                                                ? UnstoredDraftAlert::After::unrecordedDiscard
                                                : UnstoredDraftAlert::After::editing;
    // The answer arrives as a return value, and other events may have been handled by then.
    // Attempt, service and screen are therefore looked up again before it is acted on.
    const UnstoredDraftAlert::Answer answer =
        UnstoredDraftAlert::ask(self->environment_.alerts(), refusal, after);
    self = attempt.get();
    // The attempt was given up while the question was up, so there is no deadline to resume and
    // nobody to report to.
    if (self == nullptr) return;
    self->exit_.resumeDeadline();
    std::shared_ptr<RecipeEditingService> held = service.lock();
    if (answer == UnstoredDraftAlert::Answer::keepEditing || !held || !current())
      return done(std::nullopt);
    try {
      // The service reports through the same done as an ordinary close, so the exit carries on as
      // usual; finish learns of the loss from closeAbandoned.
      held->abandonClose(done);
    } catch (const std::exception& error) {
      log::warning(log::Domain::shell,
                   std::string("recipe editor exit: the close was refused: ") + error.what());
      done(std::nullopt);
    }
  });
}

}  // namespace norvale
