/*
 * Runs the trash and restore panel: trashSelected and restore check a command, start takes it
 * through the shared opening, and commit builds the coordinator behind the panel. PanelHost brings
 * the coordinator's reports back, and the moved notes gathered in changed_ help close decide what
 * to read again. A non-null coordinator_ means the panel is open; owner_ and openContext_ are set
 * with it, and invalidate drops all three. A dropped coordinator may still be running, so it waits
 * in retired_ to be freed.
 */
#include "features/home/glue/NoteTrashAction.h"

#include <nlohmann/json.hpp>

#include "base/async/Completion.h"
#include "base/async/Executor.h"
#include "base/async/TaskScope.h"
#include "base/crypto/UUID.h"
#include "base/json/BridgeValues.h"
#include "base/json/ExactJSONIntegers.h"
#include "features/home/flows/HomeState.h"
#include "features/home/glue/HomeChat.h"
#include "features/home/glue/HomeNoteSelection.h"
#include "features/home/glue/NoteTrashActionEnvironment.h"
#include "features/home/rules/NoteTrashCoordinator.h"
#include "features/home/rules/SelectedNoteSet.h"
#include "features/session/client/APIClient.h"
#include "features/session/rules/SessionFailure.h"
#include "features/session/rules/SessionState.h"
#include "platform/panes/WKDocumentModality.h"
#include "platform/ui/ModalRegistry.h"

namespace norvale {

namespace {

using json = nlohmann::json;

}  // namespace

class NoteTrashAction::PanelHost final : public NoteTrashHost {
 public:
  PanelHost(NoteTrashAction& action, Context context)
      : action_(action.weak_.weakPtr()), context_(std::move(context)) {}

  // The coordinator takes its host on construction, so the host exists first and learns the
  // pointer afterwards. commit does this before it starts the coordinator.
  void attach(const NoteTrashCoordinator* coordinator) { coordinator_ = coordinator; }

  bool trashAuthorized() const override { return action_ && action_->authorized(context_); }
  void trashChanged() override {
    NoteTrashAction* action = open();
    if (action == nullptr) return;
    // A queued call may have become sendable, or stopped being so.
    action->environment_->wakeFolderOperations();
    action->environment_->publishShell();
  }
  void noteMoved(const std::string& id) override {
    if (NoteTrashAction* action = open()) action->changed_.insert(id);
  }
  // Does not go through open(), because close compares the coordinator itself.
  void trashClosed() override {
    if (NoteTrashAction* action = action_.get()) action->close(coordinator_);
  }

 private:
  // The action while it is there and this panel is still its open one.
  NoteTrashAction* open() const {
    // A late report from a replaced coordinator fails this comparison, so it is not credited to a
    // newer panel.
    NoteTrashAction* action = action_.get();
    return action != nullptr && action->coordinator_.get() == coordinator_ ? action : nullptr;
  }

  const WeakPtr<NoteTrashAction> action_;
  Context context_;
  // Serves only as an identity to compare; nothing is called through it.
  const NoteTrashCoordinator* coordinator_ = nullptr;
};

NoteTrashAction::NoteTrashAction(HomeState& home, NoteSelectionPanelOpeningEnvironment& opening,
                                 std::unique_ptr<NoteTrashActionEnvironment> environment,
                                 HomeNoteSelection& selection, HomeChat& chat)
    : home_(home),
      environment_(std::move(environment)),
      selection_(selection),
      chat_(chat),
      opening_(home, opening, selection, chat) {}

NoteTrashAction::~NoteTrashAction() {
  // Runs while the environment and the executor are still there. The clean-up it posts then finds
  // the weak pointer empty, and retired_ is freed with the other members.
  invalidate();
}

void NoteTrashAction::trashSelected(const EpochRevisionPayload& selection) {
  std::optional<SelectedNoteSelection::Frozen> frozen =
      selection_.selection().freezeForOrganization(selection);
  if (!frozen) return;
  // The ids are taken out first, because the next line moves the frozen selection away.
  std::vector<std::string> notes = frozen->notes.ids();
  start(std::move(notes), std::move(frozen), false);
}

void NoteTrashAction::restore(const std::string& note) {
  NoteTrashActionEnvironment& env = *environment_;
  const HomeState& home = home_;
  // The note is looked up in the list's items below, so they must be the trash view's, neither
  // stale nor being loaded.
  if (env.shellScreen() != ShellScreen::list || home.pages.view != HomeListView::trash ||
      home.pages.stale || home.listBusy())
    return;
  bool manageable = false;
  for (const json& item : home.pages.items) {
    const json* itemID = member(item, "id");
    const json* canManage = member(item, "can_manage");
    // The note must be listed with can_manage as the JSON value true. A missing field, the string
    // "true" or the number 1 all refuse it.
    if (itemID != nullptr && *itemID == note && canManage != nullptr && canManage->is_boolean() &&
        canManage->get<bool>()) {
      manageable = true;
      break;
    }
  }
  // The set is built only to see whether the id is accepted; its value is not kept.
  if (!manageable || !SelectedNoteSet::make({note})) return;
  // Passing no selection makes the context depend on the trash view staying shown.
  start({note}, std::nullopt, true);
}

void NoteTrashAction::start(std::vector<std::string> notes,
                            std::optional<SelectedNoteSelection::Frozen> frozen, bool restore) {
  if (opening_.refuses(coordinator_ != nullptr)) return;
  std::optional<Context> context = opening_.begin(std::move(frozen));
  if (!context) return;
  // mutable lets the callback move the notes out, so it can deliver them only once.
  opening_.settle(std::move(*context), [weak = weak_.weakPtr(), notes = std::move(notes),
                                        restore](const Context& context) mutable {
    if (NoteTrashAction* self = weak.get()) self->commit(std::move(notes), context, restore);
  });
}

void NoteTrashAction::commit(std::vector<std::string> notes, const Context& context, bool restore) {
  NoteTrashActionEnvironment& env = *environment_;
  // Both are set before the coordinator starts, since authorized compares owner_ with the
  // context's token and would refuse the first call.
  owner_ = context.token;
  openContext_ = context;
  // The opening is over: the shell shows the panel opening no longer.
  home_.noteFolderOpening.reset();
  auto call = [this, context](std::string path, std::string method, std::optional<json> body,
                              std::optional<std::string> key,
                              NoteTrashCoordinator::QueryItems items) -> Task<json> {
    // The inner condition uses a bare this. The opening, a member of this action, tests its own
    // weak pointer before asking it, so a queued call does not reach a destroyed action.
    return opening_.call(
        context, [this, context](bool read) { return sendable(context, read); }, std::move(path),
        std::move(method), std::move(body), std::move(key), std::move(items));
  };
  auto host = std::make_unique<PanelHost>(*this, context);
  // Taken before the host is moved into the coordinator. The move hands over ownership only, so
  // the reference stays good.
  PanelHost& panelHost = *host;
  coordinator_ = std::make_unique<NoteTrashCoordinator>(
      env.executor(), context.scope.workspace, std::move(notes), restore, std::move(host), call);
  NoteTrashCoordinator* made = coordinator_.get();
  panelHost.attach(made);
  chat_.updateHomeChat();
  chat_.refreshFolderChatAnchor();
  // Comes last, because the coordinator's calls and reports rely on coordinator_ and the attached
  // host.
  made->start();
}

bool NoteTrashAction::sendable(const Context& context, bool read) const {
  return authorized(context) && (read || (coordinator_ && coordinator_->hasPending()));
}

bool NoteTrashAction::callSendableForTesting(const std::string& method) const {
  return openContext_ && sendable(*openContext_, method == "GET");
}

bool NoteTrashAction::authorized(const Context& context) const {
  // The token ties a call to its own panel: if panel A has closed and B is open, a call made for A
  // fails even where A's context still matches the screen.
  return opening_.current(context) && owner_ == context.token && coordinator_ != nullptr;
}

DispatchContext::Panel NoteTrashAction::panel() {
  DispatchContext::Panel panel;
  panel.open = coordinator_ != nullptr;
  if (panel.open) {
    panel.handle = [weak = weak_.weakPtr()](const std::string& action, const json& payload) {
      // The handler may be kept longer than the panel, so both the action and its coordinator are
      // looked up at each command.
      if (NoteTrashAction* self = weak.get(); self != nullptr && self->coordinator_)
        self->coordinator_->handle(action, payload);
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
  NoteTrashActionEnvironment& env = *environment_;
  // A close from a coordinator that is no longer the open one is ignored, and a panel with a
  // pending write stays open.
  if (!coordinator_ || coordinator_.get() != coordinator || coordinator_->hasPending()) return;
  // A write given up on unconfirmed may have been applied all the same.
  const bool changed = !changed_.empty() || coordinator_->abandoned();
  // This and changed are read before invalidate, which empties changed_ and takes the coordinator
  // away.
  const bool done = coordinator_->phase() == NoteTrashCoordinator::Phase::done;
  invalidate();
  // A finished panel drops the selection even if no note moved, but the list or search is read
  // again only after a change. With phase done, changed_ empty and nothing abandoned, only the
  // selection is renewed; a panel left unfinished and unchanged keeps the selection.
  if (changed || done) {
    selection_.selection().invalidate();
    selection_.refresh();
    HomeState& home = home_;
    if (changed && env.shellScreen() == ShellScreen::list) {
      env.refreshList();
    } else if (changed && env.shellScreen() == ShellScreen::search && home.searchCoordinator) {
      home.searchCoordinator->search(home.searchCommittedQuery, home.searchFilter,
                                     home.searchDateFilter, home.searchScope,
                                     home.searchSourceKind);
    }
  } else {
    selection_.refresh();
  }
  // Published last, so that the shell sees the panel gone and the selection already refreshed.
  env.publishShell();
}

void NoteTrashAction::invalidate() {
  // Also stops an opening under way, since openingCurrent no longer finds its token.
  home_.noteFolderOpening.reset();
  owner_.reset();
  openContext_.reset();
  changed_.clear();
  if (!coordinator_) return;
  // The move below leaves coordinator_ null, so isOpen and authorized turn false at once although
  // the object lives on.
  coordinator_->invalidate();
  // The coordinator may be on the stack (its close or a command): free it
  // on a later turn.
  retired_.push_back(std::move(coordinator_));
  // Holds the action weakly, so nothing happens if it is destroyed before that turn. One run frees
  // every coordinator retired by then.
  environment_->executor().post([weak = weak_.weakPtr()] {
    if (NoteTrashAction* self = weak.get()) self->retired_.clear();
  });
}

}  // namespace norvale
