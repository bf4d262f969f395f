#include "app/owners/home/NoteTrashAction.h"

#include <nlohmann/json.hpp>

#include "app/AppDelegate.h"
#include "app/owners/home/HomeNoteSelection.h"
#include "base/async/Executor.h"
#include "base/crypto/UUID.h"
#include "base/json/BridgeValues.h"
#include "features/home/rules/NoteTrashCoordinator.h"
#include "features/home/rules/SelectedNoteSet.h"
#include "features/session/client/APIClient.h"
#include "features/session/rules/SessionFailure.h"
#include "features/session/rules/SessionState.h"
#include "platform/ui/ModalRegistry.h"

namespace norvale {

namespace {

using json = nlohmann::json;

}  // namespace

NoteTrashAction::NoteTrashAction(AppDelegate& delegate, HomeNoteSelection& selection)
    : delegate_(delegate), selection_(selection) {}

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
  if (!actionCurrent(context)) return;

  owner_ = context.token;
  std::weak_ptr<const bool> alive = alive_;
  auto check = [this, alive, context] { return !alive.expired() && authorized(context); };
  // Not a coroutine: the request is checked and made when the coordinator
  // asks for it, and the task it returns owns everything it needs.
  auto call = [this, alive, context, check](std::string path, std::string method,
                                            std::optional<json> body,
                                            std::optional<std::string> key,
                                            NoteTrashCoordinator::QueryItems items) -> Task<json> {
    std::shared_ptr<APIClient> client = context.client.lock();
    if (!client || !check()) throw SessionFailure(SessionFailure::Kind::ended);
    NativeSessionClient::Query query;
    for (auto& [name, value] : items) query.push_back({std::move(name), std::move(value)});
    // A write leaves only while its panel is still open and waiting for it.
    const bool read = method == "GET";
    return client->call(std::move(path), std::move(method), std::move(body), std::move(key),
                        std::move(query), [this, alive, check, read] {
                          if (!check() || (!read && (alive.expired() || !coordinator_ ||
                                                     !coordinator_->hasPending())))
                            throw SessionFailure(SessionFailure::Kind::ended);
                        });
  };
  coordinator_ = std::make_unique<NoteTrashCoordinator>(d.services().main, context.workspace,
                                                        std::move(notes), restore, check, call);
  NoteTrashCoordinator* made = coordinator_.get();
  made->onChange = [this, alive, made] {
    if (!alive.expired() && coordinator_.get() == made) delegate_.publishShell(false);
  };
  made->onMutation = [this, alive, made](const std::string& id) {
    if (!alive.expired() && coordinator_.get() == made) changed_.insert(id);
  };
  made->onClose = [this, alive, made] {
    if (!alive.expired()) close(made);
  };
  made->start();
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
  return !d.launch().terminating && d.account().api == client &&
         client->native().lifetimeIdentity() == context.lifetime &&
         d.account().userID == context.userID && d.account().workspace == context.workspace &&
         d.note().requestGeneration == context.requestGeneration &&
         d.launch().shellContext.epoch() == context.contextEpoch &&
         d.shellScreen() == context.screen && d.home().pages.view == context.view &&
         !d.settings().settingsOpen && d.windows().shellOperational && isUsable(client->state());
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
  const bool changed = !changed_.empty();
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
