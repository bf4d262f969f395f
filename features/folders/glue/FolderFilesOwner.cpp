/*
 * Keeps at most one coordinator for the documents of the folder the pane shows, and stands between
 * it and the application. `synchronize` makes, updates or replaces it by comparing a binding key;
 * commands and the published slot reach it only through `routed()`. The coordinator acts outward
 * through `CoordinatorHost`, whose effects test their authority against the owner's present
 * `pane_` and `binding_`, so changing these cuts off an older coordinator at once. `pane_` is a
 * plain pointer: a pane has to be taken away through `synchronize` before it is destroyed.
 */
#include "features/folders/glue/FolderFilesOwner.h"

#include <nlohmann/json.hpp>

#include "base/async/Executor.h"
#include "base/bridge/KeptSlot.h"
#include "base/log/Log.h"
#include "features/account/flows/AccountSession.h"
#include "features/account/flows/AccountSessionIdentity.h"
#include "features/folders/files/FolderFilesCoordinator.h"
#include "features/folders/files/FolderFilesWire.h"
#include "features/folders/files/native/FolderFilesPlatform.h"
#include "features/folders/files/native/NativeFolderFiles.h"
#include "features/folders/glue/FolderEnvironment.h"
#include "features/folders/rules/FolderOperationArbiter.h"
#include "features/folders/rules/FolderPaneCoordinator.h"
#include "features/session/client/APIClient.h"
#include "features/session/rules/SessionFailure.h"
#include "features/session/rules/SessionState.h"
#include "platform/ui/FileChooser.h"
#include "platform/ui/MainWindow.h"
#include "platform/ui/SaveFileChooser.h"

namespace norvale {

namespace {

using json = nlohmann::json;
using FilesRequest = FolderFilesCoordinator::Request;

// One failure for each lost condition, so the coordinator cannot tell a client that is gone from,
// say, settings that were opened over the folder.
[[noreturn]] void sessionEnded() {
  throw SessionFailure(SessionFailure::Kind::ended);
}

// Keeps the pairs in the request's own order.
NativeSessionClient::Query filesQueryOf(const FilesRequest& request) {
  NativeSessionClient::Query query;
  for (const auto& [name, value] : request.query) query.push_back({name, value});
  return query;
}

}  // namespace

// The documents slot kept with what it was built from: the coordinator the
// folders screen routes to, by its number and whether it still acts; no
// stamp while none is routed or the screen does not show it.
struct FolderFilesOwner::KeptSnapshot {
  struct Stamp {
    std::uint64_t revision = 0;
    bool acting = false;
    bool operator==(const Stamp&) const = default;
  };
  // Two absent stamps compare equal, so the state of showing nothing is kept as well. An absent
  // stamp differs from any present one, even from revision 0 and not acting.
  struct Sources {
    std::optional<Stamp> stamp;
    bool operator==(const Sources&) const = default;
  };
  KeptSlot<Sources, std::optional<json>> kept;
};

// The application's side of one coordinator: each effect checks that the
// application, its client and the coordinator's authority still hold, and
// only the coordinator still bound here speaks for the folder chat and the
// pane. The coordinator owns it; the owner outlives both.
class FolderFilesOwner::CoordinatorHost final : public FolderFilesHost {
 public:
  // The host is built before its coordinator exists, so `files` is filled in afterwards; until
  // then `bound()` is false and the notifications below do nothing.
  CoordinatorHost(FolderFilesOwner& owner, WeakPtr<FolderEnvironment> weak,
                  std::weak_ptr<APIClient> weakClient, std::function<bool()> authorized,
                  std::function<bool()> writable)
      : owner_(owner),
        weak_(std::move(weak)),
        weakClient_(std::move(weakClient)),
        authorized_(std::move(authorized)),
        writable_(std::move(writable)),
        platform_(owner.platform_) {}

  // The coordinator it speaks for, once made.
  const FolderFilesCoordinator* files = nullptr;

  bool authorized() const override { return authorized_(); }

  Task<json> call(FilesRequest request) override {
    FolderEnvironment* self = weak_.get();
    std::shared_ptr<APIClient> api = weakClient_.lock();
    if (self == nullptr || !api || !authorized_()) sessionEnded();
    // Any method other than GET counts as a change: it queues as a mutation and also needs
    // `writable_`.
    const bool read = request.method == "GET";
    // Holds copies of the two checks, not `this`, so it does not depend on the host while the
    // request waits in the queue.
    const std::function<bool()> current = [authorized = authorized_, writable = writable_, read] {
      return authorized() && (read || writable());
    };
    const FolderOperationArbiter::Priority priority =
        read ? FolderOperationArbiter::Priority::explicitRead
             : FolderOperationArbiter::Priority::mutation;
    // The same condition goes to the queue and, through the inner callback, to the client, where
    // it can still stop the request by throwing. The check at the top alone would not cover what
    // changes during the wait. The captured `api` keeps the client alive for the queued work.
    co_return co_await self->folderOperations().perform(
        priority, current, [api, request, current]() {
          return api->call(request.path, request.method, request.body, request.key,
                           filesQueryOf(request), [current] {
                             if (!current()) sessionEnded();
                           });
        });
  }

  Task<json> upload(std::string id, std::shared_ptr<const std::string> bytes,
                    std::string idempotencyKey) override {
    std::shared_ptr<APIClient> api = weakClient_.lock();
    // An upload goes straight to the native client and not through the queue, so this check
    // carries the whole burden: it runs now and again in the callback given to the client.
    const auto allowed = [weak = weak_, authorized = authorized_, writable = writable_] {
      return weak.get() != nullptr && authorized() && writable();
    };
    if (!api || !allowed()) sessionEnded();
    co_return co_await api->native().uploadAttachment(id, bytes, idempotencyKey, [allowed] {
      if (!allowed()) sessionEnded();
    });
  }

  Task<std::vector<FolderFilesPickedSource>> pick() override {
    FolderEnvironment* self = weak_.get();
    // The environment is tested first because the later terms dereference it. A missing platform
    // or chooser factory ends the same way as lost authority.
    if (self == nullptr || !authorized_() || self->shellScreen() != ShellScreen::folders ||
        self->settingsOpen() || self->mainWindow() == nullptr || !platform_ ||
        !platform_->openChooser) {
      sessionEnded();
    }
    std::shared_ptr<FileChooser> chooser = platform_->openChooser();
    if (!chooser) sessionEnded();
    // Authority is handed on because the folder or the session can change while the chooser is
    // open.
    co_return co_await NativeFolderFiles::pick(std::move(chooser), authorized_);
  }

  Task<bool> download(json record, std::function<bool()> current) override {
    FolderEnvironment* self = weak_.get();
    std::shared_ptr<APIClient> api = weakClient_.lock();
    // Unlike `pick`, this does not ask for the folders screen or closed settings. `current` is
    // called unguarded, so the caller must pass a callable one.
    if (self == nullptr || !api || !current() || !authorized_() || self->mainWindow() == nullptr ||
        !platform_ || !platform_->saveChooser) {
      sessionEnded();
    }
    std::shared_ptr<SaveFileChooser> chooser = platform_->saveChooser();
    if (!chooser) sessionEnded();
    // Kept by reference and read by `routes.now`, so the executor and its clock have to outlive
    // the download.
    const Clock& clock = self->executor().clock();
    // Each route locks the client when it runs and ends with the session failure if it is gone.
    const std::weak_ptr<APIClient> weakClient = weakClient_;
    NativeFolderFiles::Routes routes;
    routes.content =
        [weakClient](
            std::string id, NativeNoteImageDeadline deadline,
            NativeFolderFiles::Routes::BeforeDispatch check) -> Task<NativeNoteImageResponse> {
      std::shared_ptr<APIClient> client = weakClient.lock();
      if (!client) sessionEnded();
      co_return co_await client->native().folderFileContent(std::move(id), std::move(deadline),
                                                            std::move(check));
    };
    routes.call = [weakClient](std::string path,
                               NativeFolderFiles::Routes::BeforeDispatch check) -> Task<json> {
      std::shared_ptr<APIClient> client = weakClient.lock();
      if (!client) sessionEnded();
      // The client's call tells its connection watcher of a transport
      // failure itself.
      co_return co_await client->call(std::move(path), "GET", std::nullopt, std::nullopt, {},
                                      std::move(check));
    };
    // Fractional seconds, not ticks: 1500 ms of uptime are returned as 1.5.
    routes.now = [&clock] {
      return std::chrono::duration<double>(clock.now(ClockKind::uptime)).count();
    };
    // Either side can end the download: the coordinator's authority or the caller's own currency.
    co_return co_await NativeFolderFiles::download(
        std::move(record), std::move(chooser), std::move(routes),
        [authorized = authorized_, current] { return authorized() && current(); });
  }

  void filesChanged() override {
    FolderEnvironment* self = weak_.get();
    if (self == nullptr || !bound()) return;
    // The folder chat's sources may have come or gone with the documents.
    if (self->folderChatShown() && owner_.pane_ != nullptr) {
      const std::optional<FolderChatContext> context = owner_.pane_->chatContext();
      const std::optional<bool> notes = context ? context->hasNotes : std::nullopt;
      const std::optional<bool> documents = files->hasAvailableSources();
      // Three outcomes: one true is enough for ready, but not ready needs both to be false. With
      // notes false and documents unknown the chat is told unknown, not that there is nothing to
      // ask about.
      std::optional<bool> ready;
      if (notes == true || documents == true) ready = true;
      if (notes == false && documents == false) ready = false;
      self->setFolderChatReadiness(ready);
    }
    // A queued write depends on the coordinator's pending state through `writable_`, and that may
    // just have changed, so the queue has to look again.
    self->folderOperations().wake();
    self->publishShell(false);
  }

  void accessDenied() override {
    FolderEnvironment* self = weak_.get();
    // Only the bound coordinator speaks for the folder chat: a replaced one
    // must not close the chat of the folder now open.
    if (self == nullptr || !bound()) return;
    if (self->folderChatShown()) self->closeChat();
  }

  void folderVersionStale() override {
    // Only the pane knows the folder's version: it reads the folder again,
    // and the next synchronisation hands the new version on.
    if (weak_.get() == nullptr || !bound() || owner_.pane_ == nullptr) return;
    owner_.pane_->rereadOpenFolder();
  }

 private:
  // Compares addresses with the owner's present coordinator, so it turns false as soon as `drop`
  // moves that one out, although the retired object still lives.
  bool bound() const { return files != nullptr && owner_.coordinator_.get() == files; }

  FolderFilesOwner& owner_;
  const WeakPtr<FolderEnvironment> weak_;
  const std::weak_ptr<APIClient> weakClient_;
  const std::function<bool()> authorized_;
  const std::function<bool()> writable_;
  const std::shared_ptr<FolderFilesPlatform> platform_;
};

FolderFilesOwner::FolderFilesOwner(FolderEnvironment& environment,
                                   std::shared_ptr<FolderFilesPlatform> platform)
    : environment_(environment),
      platform_(std::move(platform)),
      kept_(std::make_unique<KeptSnapshot>()) {}

FolderFilesOwner::~FolderFilesOwner() {
  // Done while the members still exist, since the coordinator's host refers back to this owner.
  if (coordinator_) coordinator_->invalidate();
}

// Clears `hidden_` even without a coordinator, so that the next one does not start out with the
// hidden mark of the last.
void FolderFilesOwner::drop() {
  hidden_ = false;
  if (!coordinator_) return;
  coordinator_->invalidate();
  // Ended now, destroyed later: this may run inside one of its own tasks.
  std::shared_ptr<FolderFilesCoordinator> retired = std::move(coordinator_);
  // The empty task is there for its capture: it holds the last reference until the executor
  // reaches it.
  environment_.executor().post([retired] {});
  // The authority closures compare their own key with this one, so clearing it also fails the
  // checks of requests still waiting.
  binding_.clear();
}

void FolderFilesOwner::synchronize(const std::shared_ptr<APIClient>& client,
                                   FolderPaneCoordinator* pane, std::uint64_t paneSerial) {
  // Set before the early returns because `routed()` and the authority check read it. With a null
  // pane, a coordinator kept for its pending write takes no commands and has no authority until
  // the pane is back.
  pane_ = pane;
  const std::optional<FolderPaneCoordinator::FilesContext> context =
      pane != nullptr ? pane->filesContext() : std::nullopt;
  if (!context || !client) {
    // A write still on its way keeps its coordinator until it settles.
    if (coordinator_ && coordinator_->hasPending()) return;
    drop();
    return;
  }
  FolderEnvironment& d = environment_;
  const std::string user = d.account().userID();
  const std::string workspace = d.account().workspace();
  // Client serial, pane serial, user, workspace and folder, as in "7|3|u|w|f". A new client or
  // pane therefore gets a new coordinator even for the same folder. Version and management right
  // are not part of it: a change in them reaches the existing coordinator through `update`.
  const std::string key = std::to_string(client->serial()) + "|" + std::to_string(paneSerial) +
                          "|" + user + "|" + workspace + "|" + context->id;
  if (coordinator_ && key == binding_) {
    coordinator_->update(context->version, context->canManage);
    // The pane shows its folder again: a coordinator kept hidden through
    // the absence (a write still to confirm) takes its commands again.
    if (hidden_) {
      hidden_ = false;
      coordinator_->show();
    }
    return;
  }
  // A different key replaces the coordinator even if it has a write pending, unlike the absence
  // handled above. This has to come before the assignment, since `drop` clears `binding_`.
  drop();
  binding_ = key;

  WeakPtr<FolderEnvironment> weak = d.weakPtr();
  std::weak_ptr<APIClient> weakClient = client;
  const SignedInScope scope{client->serial(), client->native().lifetimeIdentity(), workspace, user};
  const std::string folder = context->id;
  // Asked again at each effect, not once. It compares what was captured now with what holds then,
  // so a replaced client, account, pane, folder or key answers false.
  const auto authorized = [this, weak, weakClient, scope, folder, pane, key] {
    FolderEnvironment* self = weak.get();
    std::shared_ptr<APIClient> api = weakClient.lock();
    // The order matters: the environment is tested before the owner's members are read, and the
    // captured pane is used only after it proved to be the one set last.
    if (self == nullptr || !api || self->terminating() || !stillIn(self->account(), scope) ||
        pane_ != pane || pane == nullptr) {
      return false;
    }
    // Read afresh, so a pane that has moved to another folder withdraws the authority before the
    // next `synchronize`.
    const std::optional<FolderPaneCoordinator::FilesContext> now = pane->filesContext();
    return now && now->id == folder && binding_ == key && isUsable(api->state());
  };
  // A write may still leave only while the folders screen shows it with its
  // write pending and the settings closed.
  const auto writable = [this, weak] {
    FolderEnvironment* self = weak.get();
    return self != nullptr && self->shellScreen() == ShellScreen::folders &&
           !self->settingsOpen() && coordinator_ && coordinator_->hasPending();
  };

  FolderFilesCoordinator::Setup setup;
  setup.workspace = workspace;
  setup.folder = folder;
  setup.folderVersion = context->version;
  setup.canManage = context->canManage;
  auto host = std::make_unique<CoordinatorHost>(*this, weak, weakClient, authorized, writable);
  // The reference stays good after the move below: the unique pointer changes hands, the host
  // object does not move.
  CoordinatorHost& bound = *host;
  coordinator_ =
      std::make_shared<FolderFilesCoordinator>(d.executor(), std::move(setup), std::move(host));
  FolderFilesCoordinator* files = coordinator_.get();
  // Must precede `start()`: notifications raised from there would be ignored while the host is not
  // bound.
  bound.files = files;
  files->start();
}

// Keeps the coordinator and its binding. `synchronize` with the same key shows it again, whereas
// `drop` forgets the mark.
void FolderFilesOwner::hide() {
  if (!coordinator_) return;
  coordinator_->hide();
  hidden_ = true;
}

// The gate for commands and for the published slot. The pane may already show folder "b" while the
// coordinator is still that of "a", until the next `synchronize`; the folder comparison keeps a
// command meant for one from reaching the other.
FolderFilesCoordinator* FolderFilesOwner::routed() const {
  if (!coordinator_ || pane_ == nullptr || environment_.shellScreen() != ShellScreen::folders)
    return nullptr;
  const std::optional<FolderPaneCoordinator::FilesContext> context = pane_->filesContext();
  if (!context || context->id != coordinator_->folderID()) return nullptr;
  return coordinator_.get();
}

void FolderFilesOwner::handle(const std::string& action, const FolderFilesCommand& command) {
  // A command that arrives after the folder or screen changed is dropped without an answer.
  if (FolderFilesCoordinator* files = routed()) files->handle(action, command);
}

void FolderFilesOwner::handleText(const FolderFilesTextPayload& draft, bool close) {
  if (FolderFilesCoordinator* files = routed()) files->handleText(draft, close);
}

// False covers three cases alike: no routed coordinator, a citation from another folder, or a
// document the coordinator did not open.
bool FolderFilesOwner::openCitedDocument(const std::string& folder, const std::string& document) {
  FolderFilesCoordinator* files = routed();
  return files != nullptr && files->folderID() == folder && files->openCitedDocument(document);
}

// Does not go through `routed()`, so the selection can be read while another screen is shown. An
// empty list may mean nothing selected or a different folder.
std::vector<std::string> FolderFilesOwner::documentSelection(const std::string& folder) const {
  if (!coordinator_ || coordinator_->folderID() != folder) return {};
  return coordinator_->documentSelection();
}

// Also true for a coordinator that is hidden or not routed, for instance one kept until its write
// settles.
bool FolderFilesOwner::present() const {
  return coordinator_ != nullptr;
}

bool FolderFilesOwner::canLeave() const {
  // Without a coordinator there is nothing to hold a departure back.
  return !coordinator_ || coordinator_->canLeave();
}

void FolderFilesOwner::departureBlocked() {
  if (coordinator_) coordinator_->departureBlocked();
}

bool FolderFilesOwner::hasModal() const {
  return coordinator_ && coordinator_->hasModal();
}

std::optional<bool> FolderFilesOwner::hasAvailableSources() const {
  // None, not false: without a coordinator it is unknown whether the folder has documents to ask
  // about.
  if (!coordinator_) return std::nullopt;
  return coordinator_->hasAvailableSources();
}

std::optional<json> FolderFilesOwner::snapshot() const {
  // Only the documents of the folder the pane shows go with its slot.
  if (routed() == nullptr) return std::nullopt;
  json slot = coordinator_->snapshot();
  // A slot the page's check refuses would stop the shell page: none is
  // published instead, and the fault is logged.
  if (!FolderFilesWire::state(&slot)) {
    log::error(log::Domain::shell, "folder documents slot refused by its own check");
    return std::nullopt;
  }
  return slot;
}

// With `shown` false or nothing routed, the stamp is absent and the slot is none. The reference
// points into the owner's kept slot, so copy the value if it must survive a later call.
const std::optional<json>& FolderFilesOwner::keptSnapshot(bool shown) {
  FolderFilesCoordinator* files = shown ? routed() : nullptr;
  KeptSnapshot::Sources sources;
  if (files != nullptr)
    sources.stamp = KeptSnapshot::Stamp{files->snapshotRevision(), files->isActing()};
  // The builder returns none for a slot that failed its check, and that none is the value kept
  // under the stamp.
  return kept_->kept.get(std::move(sources), [this, files](const KeptSnapshot::Sources&) {
    return files != nullptr ? snapshot() : std::nullopt;
  });
}

std::uint64_t FolderFilesOwner::keptSnapshotGeneration() const {
  return kept_->kept.generation();
}

std::uint64_t FolderFilesOwner::snapshotBuildsForTesting() const {
  return kept_->kept.builds();
}

}  // namespace norvale
