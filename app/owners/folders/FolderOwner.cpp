/*
 * Runs the folders screen: it owns the coordinator behind the screen, decides when the screen may
 * be entered and routes shell commands and service calls. An entry goes from openFolders through
 * enterFolders, whose commit step builds a new coordinator and switches the screen; later commands
 * reach that coordinator through handleFolderCommand. Service calls go the other way, from the
 * coordinator through the arbiter to the session client. Two values mark stale work: lifetime_,
 * raised with each coordinator, and the folderEntryPending token, replaced by each screen entry or
 * folder opening. Coroutines capture these and compare them later to learn whether their work is
 * still wanted.
 */
#include "app/owners/folders/FolderOwner.h"

#include <nlohmann/json.hpp>
#include <utility>

#include "app/AppDelegate.h"
#include "app/AppServices.h"
#include "app/WindowState.h"
#include "base/async/Executor.h"
#include "base/async/TaskScope.h"
#include "base/crypto/UUID.h"
#include "base/log/Log.h"
#include "features/account/flows/AccountState.h"
#include "features/folders/flows/FolderState.h"
#include "features/folders/rules/FolderConfirmationFailure.h"
#include "features/folders/rules/FolderEntrySettlement.h"
#include "features/folders/rules/FolderOperationArbiter.h"
#include "features/folders/rules/FolderOperationFailure.h"
#include "features/folders/rules/FolderPaneCoordinator.h"
#include "features/folders/rules/FolderWire.h"
#include "features/notes/flows/NoteDocumentFlows.h"
#include "features/notes/flows/NoteState.h"
#include "features/session/client/APIClient.h"
#include "features/session/rules/SessionFailure.h"
#include "features/settings/flows/SettingsFlows.h"
#include "features/settings/flows/SettingsState.h"
#include "features/shell/host/ShellHost.h"
#include "platform/ui/ModalRegistry.h"

namespace norvale {

namespace {

using json = nlohmann::json;
using Request = FolderPaneCoordinator::Request;

// Becomes the note status when enterFolders ends without entering while its token is still
// pending; an entry replaced by a newer one does not show it.
constexpr std::string_view kEntryUnsettled =
    "フォルダへ移動できませんでした。本文やチャットの入力を保持しています。文字の変換と保存状態を確"
    "認して、もう一度お試しください。（確認コード: FOLDER.ENTRY_INPUT_UNSETTLED）";

// Copies pair by pair into the client's own query type, in the request's order; an empty query
// stays empty.
NativeSessionClient::Query queryOf(const Request& request) {
  NativeSessionClient::Query query;
  for (const auto& [name, value] : request.query) query.push_back({name, value});
  return query;
}

// One service call of the coordinator, sent by the arbiter when its turn
// comes and checked again right before it leaves.
Task<json> sendFolderRequest(std::shared_ptr<APIClient> client, Request request, bool managed,
                             std::function<bool()> current) {
  // Refuses by throwing rather than by a flag, so a request whose reason lapsed while it waited
  // ends as a retired failure instead of a reply.
  NativeSessionClient::BeforeDispatch check = [current] {
    if (!current()) throw FolderOperationFailure(FolderOperationFailure::Kind::retired);
  };
  // Managed requests take the container call with the same projection the coordinator is set up
  // with. Both routes carry the same key, query and check.
  if (managed) {
    co_return co_await client->native().containerCall(request.path, request.method, request.body,
                                                      request.key, queryOf(request),
                                                      ContainerProjection::managementV3, check);
  }
  co_return co_await client->call(request.path, request.method, request.body, request.key,
                                  queryOf(request), check);
}

// The parameters are taken by value because the coroutine needs them after it suspends. The weak
// references are resolved here, so a call that starts after the session has ended throws instead
// of queueing.
Task<json> arbitratedFolderRequest(WeakPtr<AppDelegate> weak, std::weak_ptr<APIClient> weakClient,
                                   Request request, bool managed, std::function<bool()> current) {
  AppDelegate* delegate = weak.get();
  std::shared_ptr<APIClient> client = weakClient.lock();
  if (delegate == nullptr || !client || !current()) {
    throw SessionFailure(SessionFailure::Kind::ended);
  }
  // A GET is a read and any other method, such as POST, a mutation. The coordinator's call hooks
  // split requests the same way, so priority and currency rule agree.
  const FolderOperationArbiter::Priority priority =
      request.method == "GET" ? FolderOperationArbiter::Priority::explicitRead
                              : FolderOperationArbiter::Priority::mutation;
  // The send task is created inside the lambda, so nothing is sent until the arbiter calls it. The
  // captured client stays alive through the wait.
  co_return co_await delegate->folderOperations().perform(
      priority, current, [client, request, managed, current]() {
        return sendFolderRequest(client, request, managed, current);
      });
}

bool canonicalUUID(const std::string& text) {
  return crypto::UUID::isCanonical(text);
}

}  // namespace

FolderOwner::FolderOwner(AppDelegate& delegate) : delegate_(delegate) {}

// Ends the coordinator's work before the member itself is destroyed; there is none if the screen
// was never entered or the coordinator was dropped.
FolderOwner::~FolderOwner() {
  if (coordinator_) coordinator_->invalidate();
}

// Names the session a coordinator belongs to: serial 7, user u1 and workspace w1 give "7:u1:w1".
// Without a client the key is empty, which also differs from a key taken with one.
std::string FolderOwner::currentKey() const {
  const AccountState& account = delegate_.account();
  if (!account.api) return "";
  return std::to_string(account.api->serial()) + ":" + account.userID + ":" + account.workspace;
}

void FolderOwner::dropCoordinator() {
  if (!coordinator_) return;
  coordinator_->invalidate();
  // Ended now, destroyed later: this may run inside one of its own tasks.
  std::shared_ptr<FolderPaneCoordinator> retired(std::move(coordinator_));
  // The task body is empty; its capture keeps the coordinator alive until the main executor lets
  // the task go. coordinator_ is already null here, so callers see no coordinator in the meantime.
  delegate_.services().main.post([retired] {});
  key_.clear();
}

// The session check happens on access: after a change of client, user or workspace, the next call
// drops the old coordinator and returns null. The pointer is borrowed and must not be kept past a
// drop.
FolderPaneCoordinator* FolderOwner::coordinator() {
  if (coordinator_ && key_ != currentKey()) dropCoordinator();
  return coordinator_.get();
}

// Builds a new coordinator even when one for the same session exists, so a new entry starts
// without the old one's state.
void FolderOwner::ensureFolderCoordinator(const std::shared_ptr<APIClient>& client) {
  dropCoordinator();
  AppDelegate& d = delegate_;
  // Raised before the closures below capture it. Closures of an earlier coordinator keep their old
  // number, say 3 against 4, and so read as stale.
  const std::uint64_t lifetime = ++lifetime_;
  // Must follow dropCoordinator, which clears the key.
  key_ = currentKey();
  WeakPtr<AppDelegate> weak = d.weakPtr();
  std::weak_ptr<APIClient> weakClient = client;
  // Compares the client by identity, so signing in again with a new client ends the authorization
  // even for the same user. lifetime_ is read only after the delegate is known to be alive.
  const auto authorized = [this, weak, weakClient, lifetime] {
    AppDelegate* self = weak.get();
    std::shared_ptr<APIClient> api = weakClient.lock();
    return self != nullptr && api && self->account().api == api && lifetime == lifetime_ &&
           self->sessionUsable();
  };
  // A job stays wanted while this coordinator is the application's and
  // authorized; a write also while the folders screen shows it with its
  // change pending and the settings closed.
  const auto currentFor = [this, weak, authorized, lifetime](bool write) -> std::function<bool()> {
    // Returns a predicate, not a result, because it is asked again as the request moves on: a
    // write allowed when it was queued is refused at dispatch if the settings were opened
    // meanwhile.
    return [this, weak, authorized, lifetime, write] {
      AppDelegate* self = weak.get();
      if (self == nullptr || lifetime != lifetime_ || !coordinator_ || !authorized()) return false;
      if (!write) return true;
      return self->shellScreen() == "FOLDERS" && !self->settings().settingsOpen &&
             coordinator_->hasPendingOperation();
    };
  };
  // Workspace and user are read once here; a later change shows up as a differing key, which
  // retires the whole coordinator.
  FolderPaneCoordinator::Setup setup;
  setup.workspace = d.account().workspace;
  setup.actor = d.account().userID;
  setup.projection = ContainerProjection::managementV3;
  setup.membershipMode = FolderMembershipMode::descendants;
  setup.authorized = authorized;
  setup.call = [weak, weakClient, currentFor](Request request) {
    // Read before the request is moved away in the next statement.
    const bool write = request.method != "GET";
    return arbitratedFolderRequest(weak, weakClient, std::move(request), false, currentFor(write));
  };
  setup.managedCall = [weak, weakClient, currentFor](Request request) {
    const bool write = request.method != "GET";
    return arbitratedFolderRequest(weak, weakClient, std::move(request), true, currentFor(write));
  };
  coordinator_ = std::make_unique<FolderPaneCoordinator>(d.services().main, std::move(setup));
  FolderPaneCoordinator& pane = *coordinator_;
  pane.onChange = [weak] {
    if (AppDelegate* self = weak.get()) self->publishShell(false);
  };
  // A refused discard returns before anything is changed. openConfirmed is not given the id, so
  // the input field and the segment are set ahead of it.
  pane.onOpenNote = [weak](const std::string& id) {
    AppDelegate* self = weak.get();
    if (self == nullptr || !self->owners().notes->confirmDiscard(false)) return;
    NoteState& note = self->note();
    if (note.meetingInput) note.meetingInput->setText(id);
    note.kindSegment = 0;
    self->owners().notes->openConfirmed(false, false, true, std::nullopt);
  };
  pane.onPrepareDelete = [this](std::string settlement, std::function<bool()> isCurrent,
                                std::function<void()> commit) {
    return settleFolderDeletion(std::move(settlement), std::move(isCurrent), std::move(commit));
  };
}

// Asking through coordinator() means that one left over from another session is dropped, not
// hidden.
void FolderOwner::hideFolders() {
  if (FolderPaneCoordinator* pane = coordinator()) pane->hide();
}

bool FolderOwner::foldersPresent() {
  return coordinator() != nullptr;
}

// Without a coordinator nothing holds the screen, so leaving is allowed; foldersPendingOperation
// answers false for the same reason.
bool FolderOwner::foldersCanLeave() {
  FolderPaneCoordinator* pane = coordinator();
  return pane == nullptr || pane->canLeave();
}

bool FolderOwner::foldersPendingOperation() {
  FolderPaneCoordinator* pane = coordinator();
  return pane != nullptr && pane->hasPendingOperation();
}

void FolderOwner::foldersDepartureBlocked() {
  if (FolderPaneCoordinator* pane = coordinator()) pane->departureBlocked();
}

// None has two causes: no coordinator for this session, or a snapshot that fails the wire check.
// Only the second is logged.
std::optional<json> FolderOwner::folderState() {
  FolderPaneCoordinator* pane = coordinator();
  if (pane == nullptr) return std::nullopt;
  json slot = pane->snapshot();
  // A slot the page's check refuses would take the shell down: none is
  // published instead, and the fault is logged.
  if (!FolderWire::state(slot)) {
    log::error(log::Domain::shell, "folder slot refused by its own check");
    return std::nullopt;
  }
  return slot;
}

// When the folders screen is already up, this just returns to its list, without a token or a
// settlement. The discard question comes after these first checks because it can involve the
// person and be refused.
void FolderOwner::openFolders() {
  AppDelegate& d = delegate_;
  if (d.settings().settingsOpen || !d.windows().shellOperational || !d.account().api ||
      !d.sessionUsable() || d.modalSurfaceUp()) {
    return;
  }
  if (d.shellScreen() == "FOLDERS") {
    if (FolderPaneCoordinator* pane = coordinator()) pane->showList();
    return;
  }
  if (!d.owners().notes->confirmDiscard(false)) return;
  // Both ids must be canonical UUIDs before a token is set; otherwise the entry ends here without
  // a message.
  if (!canonicalUUID(d.account().workspace) || !canonicalUUID(d.account().userID)) return;
  std::string token = crypto::UUID::random().lowercaseString();
  // Stored before the task is spawned, since the task compares itself against it. A second opening
  // overwrites it, which makes the first task stale.
  d.folders().folderEntryPending = token;
  d.tasks().spawn(enterFolders(std::move(token)));
}

// Records the session, screen and request generation at the start, then lets the settlement run
// the steps. The screen changes only in the commit step.
Task<void> FolderOwner::enterFolders(std::string token) {
  AppDelegate& d = delegate_;
  WeakPtr<AppDelegate> weak = d.weakPtr();
  std::weak_ptr<APIClient> client = d.account().api;
  const std::string workspace = d.account().workspace;
  const std::string user = d.account().userID;
  const std::int64_t generation = d.note().requestGeneration;
  const std::string screen = d.shellScreen();
  // Any difference from the recorded state ends the entry: one begun at generation 12 is no longer
  // current once the generation is 13.
  const auto isCurrent = [weak, client, token, workspace, user, generation, screen] {
    AppDelegate* self = weak.get();
    std::shared_ptr<APIClient> api = client.lock();
    return self != nullptr && api && self->folders().folderEntryPending == token &&
           self->account().api == api && self->account().workspace == workspace &&
           self->account().userID == user && self->note().requestGeneration == generation &&
           self->shellScreen() == screen && !self->settings().settingsOpen &&
           self->windows().shellOperational;
  };
  FolderEntrySettlement::Steps steps;
  steps.isCurrent = isCurrent;
  // Leaving an open note needs the editor's hand-off, which this build's
  // folders entry does not make: only the home screens enter it.
  steps.prepareDocument = [screen]() -> Task<bool> { co_return screen != "NOTE"; };
  // Answers from the captured screen; a screen that changed since is caught by isCurrent.
  steps.documentCurrent = [screen] { return screen != "NOTE"; };
  // No chat pane is built: no page draft can be lost.
  steps.prepareChat = [](std::function<void(bool)> completion) { completion(true); };
  steps.commit = [this, weak, token, isCurrent] {
    AppDelegate* self = weak.get();
    if (self == nullptr || self->folders().folderEntryPending != token) return;
    // Cleared ahead of the checks below, so a return from them leaves no token behind and the
    // failure message at the end of enterFolders is not shown.
    self->folders().folderEntryPending.reset();
    // The same checks as isCurrent but the token, just cleared.
    if (!self->account().api || self->settings().settingsOpen ||
        !self->windows().shellOperational) {
      return;
    }
    self->closeAuxiliaryPresentationOnly();
    // Work that recorded the earlier generation, as isCurrent does, no longer matches from here
    // on.
    self->advanceRequestGeneration();
    // The coordinator has to exist before the screen becomes FOLDERS and is published, because
    // folderState takes its snapshot from it.
    ensureFolderCoordinator(self->account().api);
    self->setShellScreen("FOLDERS");
    coordinator_->show();
    self->publishShell(false);
    if (self->windows().shell) self->windows().shell->focusHome();
  };
  steps.release = [weak] {
    if (AppDelegate* self = weak.get()) self->owners().settings->synchronizeDocumentModality();
  };
  const bool entered = co_await FolderEntrySettlement::run(std::move(steps));
  AppDelegate* self = weak.get();
  // Only the entry that still owns the token reports a failure. If a newer opening has stored its
  // own, clearing it here would cancel that one.
  if (entered || self == nullptr || self->folders().folderEntryPending != token) co_return;
  self->folders().folderEntryPending.reset();
  self->note().status = std::string(kEntryUnsettled);
  self->publishShell(false);
}

// Commands are ignored off the folders screen. The two navigation actions run as a task when the
// pane names a target; without one they go to the pane like any other command.
void FolderOwner::handleFolderCommand(const ShellCommand& command) {
  FolderPaneCoordinator* pane = coordinator();
  if (pane == nullptr || delegate_.shellScreen() != "FOLDERS") return;
  const std::string& action = command.action();
  if (action == "OPEN_FOLDER" || action == "FOLDER_BREADCRUMB") {
    if (std::optional<std::string> target =
            pane->openingTarget(json{{"action", action}, {"payload", command.payload()}})) {
      std::string token = crypto::UUID::random().lowercaseString();
      // Shares the token slot with the screen entry, so the latest navigation wins.
      delegate_.folders().folderEntryPending = token;
      delegate_.tasks().spawn(openFolderDetail(std::move(*target), std::move(token)));
      return;
    }
  }
  pane->handle(action, command.payload());
}

// Opens a folder in two phases, preparing a receipt and then committing it, so that the result can
// be dropped in between if the person has moved on.
Task<void> FolderOwner::openFolderDetail(std::string id, std::string token) {
  WeakPtr<AppDelegate> weak = delegate_.weakPtr();
  const std::uint64_t lifetime = lifetime_;
  const auto isCurrent = [this, weak, token, lifetime] {
    AppDelegate* self = weak.get();
    return self != nullptr && lifetime == lifetime_ && coordinator_ &&
           self->folders().folderEntryPending == token && self->shellScreen() == "FOLDERS" &&
           !self->settings().settingsOpen;
  };
  std::exception_ptr failure;
  try {
    json receipt = co_await coordinator_->prepareNavigationTarget(id, false, isCurrent);
    // If folder A is opened and then B, A's preparation returns to find B's token. This throws,
    // the handler below keeps the failure, and the token test after it returns without a message,
    // leaving B's token alone.
    if (!isCurrent()) throw FolderConfirmationFailure::contextChanged();
    co_await coordinator_->commitNavigationTarget(std::move(receipt), isCurrent);
    if (AppDelegate* self = weak.get()) self->folders().folderEntryPending.reset();
    coordinator_->finishNavigationCommit();
    co_return;
  } catch (const CancellationError&) {
    // A cancelled task is not a failed opening, so it is passed on without being shown.
    throw;
  } catch (...) {
    failure = std::current_exception();
  }
  AppDelegate* self = weak.get();
  if (self == nullptr || self->folders().folderEntryPending != token) co_return;
  self->folders().folderEntryPending.reset();
  // A coordinator built since then did not ask for this folder and is not told of the failure.
  if (lifetime == lifetime_ && coordinator_) coordinator_->navigationOpenFailed(failure);
  self->publishShell(false);
}

// Returns false at once when the screen is not ready; otherwise the result is the settlement's.
// The deletion itself happens only in commit, which the settlement calls.
Task<bool> FolderOwner::settleFolderDeletion(std::string settlement,
                                             std::function<bool()> isCurrent,
                                             std::function<void()> commit) {
  WeakPtr<AppDelegate> weak = delegate_.weakPtr();
  const std::uint64_t lifetime = lifetime_;
  // The deletion goes on only while this is the application's coordinator
  // on the folders screen and no window or sheet holds the input.
  const auto ready = [this, weak, lifetime] {
    AppDelegate* self = weak.get();
    return self != nullptr && lifetime == lifetime_ && coordinator_ &&
           self->shellScreen() == "FOLDERS" && !self->modalSurfaceUp() &&
           !self->services().modals.hasApplicationModal();
  };
  if (!ready()) co_return false;
  FolderEntrySettlement::Steps steps;
  // ready is asked first, so the coordinator's own check runs only while that coordinator still
  // exists.
  steps.isCurrent = [ready, isCurrent] { return ready() && isCurrent(); };
  // The folders screen holds no note: nothing to settle in an editor.
  steps.prepareDocument = []() -> Task<bool> { co_return true; };
  steps.documentCurrent = [] { return true; };
  steps.prepareChat = [](std::function<void(bool)> completion) { completion(true); };
  steps.commit = [commit] { commit(); };
  steps.release = [weak] {
    if (AppDelegate* self = weak.get()) self->owners().settings->synchronizeDocumentModality();
  };
  log::info(log::Domain::shell, "folder deletion settlement " + settlement);
  co_return co_await FolderEntrySettlement::run(std::move(steps));
}

}  // namespace norvale
