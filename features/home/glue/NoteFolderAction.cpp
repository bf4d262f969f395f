/*
 * Opens and runs the folder panel for the selected notes. open() freezes the selection and lets
 * the shared opening settle, after which commit() builds a coordinator whose callbacks lead back
 * here. Those callbacks act only for the coordinator currently held, and its service calls pass
 * authorized() or sendable() first. invalidate() withdraws that permission at once but frees the
 * coordinator later, and close() adds the refreshes a finished panel needs.
 */
#include "features/home/glue/NoteFolderAction.h"

#include <nlohmann/json.hpp>
#include <utility>

#include "base/async/Executor.h"
#include "features/folders/navigation/NoteFolderPanelCoordinator.h"
#include "features/home/flows/HomeState.h"
#include "features/home/glue/HomeNoteSelection.h"
#include "features/home/glue/NoteFolderActionEnvironment.h"
#include "features/home/rules/SelectedNoteSet.h"

namespace norvale {

using json = nlohmann::json;

NoteFolderAction::NoteFolderAction(HomeState& home, NoteSelectionPanelOpeningEnvironment& opening,
                                   std::unique_ptr<NoteFolderActionEnvironment> environment,
                                   HomeNoteSelection& selection, HomeChat& chat)
    : home_(home),
      environment_(std::move(environment)),
      selection_(selection),
      opening_(home, opening, selection, chat) {}

// Runs while the members still exist. The release it posts finds the weak pointer null afterwards,
// and the retired coordinator is freed with retired_ instead.
NoteFolderAction::~NoteFolderAction() {
  invalidate();
}

// Does nothing if the selection cannot be frozen for this epoch and revision, or if the opening
// refuses, which takes into account a panel already open. The panel itself appears only when
// settle() calls back.
void NoteFolderAction::open(const EpochRevisionPayload& selection, bool create) {
  std::optional<SelectedNoteSelection::Frozen> frozen =
      selection_.selection().freezeForOrganization(selection);
  if (!frozen || opening_.refuses(coordinator_ != nullptr)) return;
  // Copied before frozen is moved into the opening on the next line.
  std::vector<std::string> notes = frozen->notes.ids();
  std::optional<Context> context = opening_.begin(std::move(frozen));
  if (!context) return;
  opening_.settle(std::move(*context), [weak = weak_.weakPtr(), notes = std::move(notes),
                                        create](const Context& context) mutable {
    if (NoteFolderAction* self = weak.get()) self->commit(std::move(notes), context, create);
  });
}

void NoteFolderAction::commit(std::vector<std::string> notes, const Context& context, bool create) {
  NoteFolderActionEnvironment& env = *environment_;
  // authorized() compares this token with the one in each callback's context, so calls belonging
  // to an earlier opening stop matching.
  owner_ = context.token;
  // The opening is over: the shell shows the panel opening no longer.
  home_.noteFolderOpening.reset();
  const WeakPtr<NoteFolderAction> weak = weak_.weakPtr();
  NoteFolderPanelCoordinator::Setup setup;
  setup.workspace = context.scope.workspace;
  setup.actor = context.scope.user;
  setup.notes = std::move(notes);
  setup.create = create;
  setup.authorized = [weak, context] { return weak && weak->authorized(context); };
  // The container paths are read and written with the management-v3
  // projection their records are checked against.
  setup.call = [this, context](NoteFolderPanelCoordinator::Request request) -> Task<json> {
    const bool managed = request.path.starts_with("/v1/containers");
    // The permission check is passed along as a function, so it can be evaluated when a call is
    // about to go and not just when it is made.
    return opening_.call(
        context, [this, context](bool read) { return sendable(context, read); },
        std::move(request.path), std::move(request.method), std::move(request.body),
        std::move(request.key), std::move(request.query), managed);
  };
  coordinator_ = std::make_unique<NoteFolderPanelCoordinator>(env.executor(), std::move(setup));
  NoteFolderPanelCoordinator* made = coordinator_.get();
  // The pointer is kept only for comparison: a retired coordinator that still reports a change
  // differs from the one held and is ignored.
  made->onChange = [weak, made] {
    NoteFolderAction* self = weak.get();
    if (self == nullptr || self->coordinator_.get() != made) return;
    // A queued call may have become sendable, or stopped being so.
    self->environment_->wakeFolderOperations();
    self->environment_->publishShell();
  };
  made->onMutation = [weak, made](const std::string& kind, const std::string& id) {
    NoteFolderAction* self = weak.get();
    if (self == nullptr || self->coordinator_.get() != made) return;
    // Set for each kind of mutation, not just "CREATE", since close() uses it to decide whether
    // the list must be read again.
    self->changed_ = true;
    // The folder tree shows a folder made here at once.
    if (kind == "CREATE") self->environment_->folderCreated(id);
  };
  made->onClose = [weak, made] {
    if (NoteFolderAction* self = weak.get()) self->close(made);
  };
  // Started after the callbacks are in place, so whatever it reports while starting is not lost.
  made->start();
  env.publishShell();
}

bool NoteFolderAction::authorized(const Context& context) const {
  return opening_.current(context) && owner_ == context.token && coordinator_ != nullptr;
}

// A read needs only an authorized panel; a write also needs a pending operation in the
// coordinator. Without one, a queued write is held to be not sendable.
bool NoteFolderAction::sendable(const Context& context, bool read) const {
  return authorized(context) && (read || (coordinator_ && coordinator_->hasPending()));
}

DispatchContext::Panel NoteFolderAction::panel() {
  DispatchContext::Panel panel;
  panel.open = coordinator_ != nullptr;
  if (panel.open) {
    // The handler may outlive the panel it was made for, so both this object and the coordinator
    // are looked up again when a command arrives.
    panel.handle = [weak = weak_.weakPtr()](const std::string& action, const json& payload) {
      if (NoteFolderAction* self = weak.get(); self != nullptr && self->coordinator_)
        self->coordinator_->handle(action, payload);
    };
  }
  return panel;
}

std::optional<json> NoteFolderAction::snapshot() const {
  if (!coordinator_) return std::nullopt;
  return coordinator_->snapshot();
}

void NoteFolderAction::departureBlocked() {
  if (coordinator_) coordinator_->departureBlocked();
}

// Ignores a request from a coordinator already replaced, and keeps the panel open while an
// operation is pending.
void NoteFolderAction::close(const NoteFolderPanelCoordinator* coordinator) {
  if (!coordinator_ || coordinator_.get() != coordinator || coordinator_->hasPending()) return;
  // Read before invalidate(), which resets it.
  const bool changed = changed_;
  invalidate();
  if (changed) {
    // After a change the old selection is dropped before it is refreshed, and the list is read
    // again; without a change the selection is only refreshed.
    selection_.selection().invalidate();
    selection_.refresh();
    environment_->refreshShownList();
  } else {
    selection_.refresh();
  }
  environment_->publishShell();
}

// Can be called with no panel open. Clearing the owner makes authorized() false, so calls still
// queued are refused.
void NoteFolderAction::invalidate() {
  home_.noteFolderOpening.reset();
  owner_.reset();
  changed_ = false;
  if (!coordinator_) return;
  coordinator_->invalidate();
  // The coordinator may be on the stack (its close or a command): free it
  // on a later turn.
  retired_.push_back(std::move(coordinator_));
  environment_->executor().post([weak = weak_.weakPtr()] {
    if (NoteFolderAction* self = weak.get()) self->retired_.clear();
  });
}

}  // namespace norvale
