/*
 * Runs the folders screen for the signed-in session: it makes and retires the pane coordinator,
 * sends its service calls through the operation arbiter, and joins it to the folder tree, the
 * folder documents and the shell. A key tells whether the pane still belongs to the session, and a
 * lifetime number lets closures of a replaced pane see that they are stale. Entering the screen,
 * opening a folder and settling a deletion share one ticket and one shape: record what is shown,
 * settle the note and chat input, check again, commit. The page gets a kept slot, rebuilt when the
 * pane's stamp moves.
 */
#include "features/folders/glue/FolderOwner.h"

#include <functional>
#include <nlohmann/json.hpp>
#include <utility>

#include "base/async/Executor.h"
#include "base/async/TaskScope.h"
#include "base/bridge/KeptSlot.h"
#include "base/bridge/SlotRevision.h"
#include "base/crypto/UUID.h"
#include "base/log/Log.h"
#include "features/account/flows/AccountFlows.h"
#include "features/account/flows/AccountSession.h"
#include "features/account/flows/AccountSessionIdentity.h"
#include "features/folders/files/FolderFilesCoordinator.h"
#include "features/folders/flows/FolderFlows.h"
#include "features/folders/flows/FolderState.h"
#include "features/folders/glue/FolderEntryHandOff.h"
#include "features/folders/glue/FolderEnvironment.h"
#include "features/folders/glue/FolderFilesOwner.h"
#include "features/folders/rules/FolderConfirmationFailure.h"
#include "features/folders/rules/FolderEntrySettlement.h"
#include "features/folders/rules/FolderOperationArbiter.h"
#include "features/folders/rules/FolderOperationFailure.h"
#include "features/folders/rules/FolderPaneCoordinator.h"
#include "features/folders/rules/FolderPaneHost.h"
#include "features/folders/rules/FolderWire.h"
#include "features/folders/rules/ForwardingFolderEntryPreparation.h"
#include "features/meetings/flows/MeetingActivityFlows.h"
#include "features/notes/editor/host/NoteEditorHost.h"
#include "features/notes/flows/NoteDocumentFlows.h"
#include "features/session/client/APIClient.h"
#include "features/session/rules/SessionFailure.h"
#include "features/session/rules/SessionState.h"
#include "features/settings/flows/SettingsFlows.h"
#include "platform/ui/AlertPresenter.h"
#include "platform/ui/MainWindow.h"
#include "platform/ui/ModalRegistry.h"

namespace norvale {

namespace {

constexpr char kChatBusyForFolders[] = "チャットの処理が終わってからフォルダを開いてください。";
constexpr char kDetailUnsettled[] =
    "入力の確定とフォルダーを確認できません。現在の画面を保持しています。（確認コード: "
    "FOLDER.ENTRY_INPUT_UNSETTLED）";

using json = nlohmann::json;
using Request = FolderPaneCoordinator::Request;

// Shown by enterFolders after a failed entry, and compared with the note status by the next
// successful one to clear it. The comparison is on the whole text, so both places have to keep
// using this constant.
constexpr std::string_view kEntryUnsettled =
    "フォルダへ移動できませんでした。本文やチャットの入力を保持しています。文字の変換と保存状態を確"
    "認して、もう一度お試しください。（確認コード: FOLDER.ENTRY_INPUT_UNSETTLED）";

NativeSessionClient::Query queryOf(const Request& request) {
  NativeSessionClient::Query query;
  for (const auto& [name, value] : request.query) query.push_back({name, value});
  return query;
}

// One service call of the coordinator, sent by the arbiter when its turn
// comes and checked again right before it leaves.
Task<json> sendFolderRequest(std::shared_ptr<APIClient> client, Request request, bool managed,
                             std::function<bool()> current) {
  // Throwing is how the check stops a call: the exception leaves through the awaited call, so a
  // write whose screen was left while it waited ends as retired and not as a reply.
  NativeSessionClient::BeforeDispatch check = [current] {
    if (!current()) throw FolderOperationFailure(FolderOperationFailure::Kind::retired);
  };
  if (managed) {
    co_return co_await client->native().containerCall(request.path, request.method, request.body,
                                                      request.key, queryOf(request),
                                                      ContainerProjection::managementV3, check);
  }
  co_return co_await client->call(request.path, request.method, request.body, request.key,
                                  queryOf(request), check);
}

Task<json> arbitratedFolderRequest(WeakPtr<FolderEnvironment> weak,
                                   std::weak_ptr<APIClient> weakClient, Request request,
                                   bool managed, std::function<bool()> current) {
  // The weak references are resolved once, when the job starts. From here the strong client
  // travels in the closure given to the arbiter and so lives while the call waits its turn. A
  // session already gone ends here, before anything is queued; one that ends later is caught by
  // the check before dispatch.
  FolderEnvironment* environment = weak.get();
  std::shared_ptr<APIClient> client = weakClient.lock();
  if (environment == nullptr || !client || !current()) {
    throw SessionFailure(SessionFailure::Kind::ended);
  }
  // A "GET" is queued as an explicit read, and a "POST" or whatever else as a mutation. The
  // comparison is exact, so methods have to be upper case. ensureFolderCoordinator derives `write`
  // from the same test, and the two have to agree.
  const FolderOperationArbiter::Priority priority =
      request.method == "GET" ? FolderOperationArbiter::Priority::explicitRead
                              : FolderOperationArbiter::Priority::mutation;
  // The lambda is not a coroutine itself: it passes copies to sendFolderRequest, whose frame then
  // owns them. Were the lambda a coroutine, its body would read captures of a closure that may be
  // gone by the time it resumes.
  co_return co_await environment->folderOperations().perform(
      priority, current, [client, request, managed, current]() {
        return sendFolderRequest(client, request, managed, current);
      });
}

bool canonicalUUID(const std::string& text) {
  return crypto::UUID::isCanonical(text);
}

}  // namespace

// Two caches over the same sources: `kept` holds the built JSON, while `numbered` and `number`
// tell whether it changed. They are refreshed apart from each other, so asking for the number
// builds no JSON and reading the JSON does not move the number.
struct FolderOwner::FolderSlot {
  // The pane of this lifetime, as its stamp stands for it; no stamp while
  // there is no pane.
  struct Sources {
    // Keeps two panes apart whose stamps happen to be equal: lifetime 3 with stamp s and lifetime
    // 4 with the same stamp s are different sources, so the new pane's slot is built and not taken
    // from the old one.
    std::uint64_t lifetime = 0;
    std::optional<FolderPaneCoordinator::SnapshotStamp> stamp;
    bool operator==(const Sources&) const = default;
  };
  // What the slot is built from: cheap to take, unlike the slot.
  static Sources of(std::uint64_t lifetime, const FolderPaneCoordinator* pane) {
    Sources sources{lifetime, std::nullopt};
    // dropCoordinator does not move the lifetime number. It is the stamp going from a value to
    // none that makes the sources differ once the pane is gone.
    if (pane != nullptr) sources.stamp = pane->snapshotStamp();
    return sources;
  }
  KeptSlot<Sources, std::optional<json>> kept;
  // The slot's number, moved whenever its sources do: a reader that only
  // wants to know whether the slot changed asks this and builds nothing.
  std::optional<Sources> numbered;
  SlotRevision number;
  // Every snapshot built and checked, the reuse check's included.
  std::uint64_t made = 0;
};

// The environment is owned here and the members made after it borrow it by reference, so it has to
// be in place before navigation_ and files_ are. It also stands for this owner's life: closures
// that captured `this` test their weak pointer to the environment before they touch a member. The
// tree is given coordinator() and not the member, so a pane of an ended session is dropped at the
// moment the tree asks for it.
FolderOwner::FolderOwner(std::unique_ptr<FolderEnvironment> environment,
                         FolderNavigationOwner::PopupFactory popups)
    : ownedEnvironment_(std::move(environment)),
      environment_(*ownedEnvironment_),
      slot_(std::make_unique<FolderSlot>()),
      navigation_(environment_, state_,
                  {[this] { return coordinator(); },
                   [this](const std::shared_ptr<APIClient>& client) {
                     return &ensureFolderCoordinator(client);
                   }},
                  std::move(popups)),
      files_(std::make_unique<FolderFilesOwner>(environment_, environment_.folderFilesPlatform())) {
  WeakPtr<FolderEnvironment> weak = environment_.weakPtr();
  // A change among the modals has the arbiter look at its queue again, as a pane change does in
  // paneChanged. The observer holds the environment weakly, so a late notice finds nothing and
  // does nothing.
  modalWatch_ = environment_.modals().observe([weak] {
    if (FolderEnvironment* self = weak.get()) self->folderOperations().wake();
  });
}

// The documents go first: synchronize gave them the pane as a raw pointer, and the pane is still
// there while they are taken down. The pane is then told that it has ended before the members are
// destroyed.
FolderOwner::~FolderOwner() {
  files_.reset();
  if (coordinator_) coordinator_->invalidate();
}

// Empty when nobody is signed in. Otherwise four parts are joined: client serial 7, user u,
// workspace w and lifetime key k give "7:u:w:k". A change in any one of them makes the key differ
// from key_, and coordinator() then drops the pane. The serial sets apart two clients signed in as
// the same user in the same workspace.
std::string FolderOwner::currentKey() const {
  const AccountSession account = environment_.account();
  if (!account.client()) return "";
  return std::to_string(account.client()->serial()) + ":" + account.userID() + ":" +
         account.workspace() + ":" + account.client()->native().lifetimeIdentity().key();
}

void FolderOwner::dropCoordinator() {
  if (!coordinator_) return;
  // Takes the pane away from the documents before it is invalidated, since they hold it by raw
  // pointer.
  files_->synchronize(environment_.account().client(), nullptr, 0);
  coordinator_->invalidate();
  // Ended now, destroyed later: this may run inside one of its own tasks.
  std::shared_ptr<FolderPaneCoordinator> retired(std::move(coordinator_));
  // The empty closure exists to hold the last reference: the pane is destroyed when the executor
  // lets the closure go, after the current call stack has unwound. Meanwhile coordinator_ is
  // already null, which is what the job checks look at, because lifetime_ moves only when the next
  // pane is made.
  environment_.executor().post([retired] {});
  key_.clear();
}

// What the pane of one client and session lifetime reports. The pane calls
// out from the middle of a change, before it publishes the change under a
// new number: a publication from inside builds the slot as the pane is then,
// so every call but the publication itself drops the kept slot first.
class FolderOwner::PaneHost final : public FolderPaneHost {
 public:
  PaneHost(FolderOwner& owner, WeakPtr<FolderEnvironment> environment,
           std::weak_ptr<APIClient> client, std::uint64_t lifetime)
      : owner_(owner),
        environment_(std::move(environment)),
        client_(std::move(client)),
        lifetime_(lifetime) {}

  // Leaves the kept slot alone: the stamp has moved by now, and that is enough to have the next
  // read build it. The documents are brought in line before the shell is published, so one
  // publication carries both. A late report from a replaced pane fails the lifetime test and does
  // not touch the documents of the current one.
  void paneChanged() override {
    FolderEnvironment* self = environment_.get();
    if (self == nullptr || client_.expired()) return;
    // The documents tab follows the folder the pane has open.
    if (lifetime_ == owner_.lifetime_) {
      owner_.files_->synchronize(client_.lock(), owner_.coordinator_.get(), lifetime_);
    }
    // A queued call may have become sendable, or stopped being so.
    self->folderOperations().wake();
    self->publishShell(false);
  }
  // The discard question comes first, so a refusal leaves the note inputs as they were. The id and
  // the segment are set before openConfirmed because that call is given no note id and has to find
  // them in place.
  void openNote(const std::string& noteID) override {
    dropSlot();
    FolderEnvironment* self = environment_.get();
    if (self == nullptr || !self->noteDocuments()->confirmDiscard(false)) return;
    self->setNoteMeetingInput(noteID);
    self->setNoteKindSegment(0);
    self->noteDocuments()->openConfirmed(false, false, true, std::nullopt);
  }
  Task<bool> prepareDelete(std::string settlement, std::function<bool()> isCurrent,
                           std::function<void()> commit) override {
    dropSlot();
    return owner_.settleFolderDeletion(std::move(settlement), std::move(isCurrent),
                                       std::move(commit));
  }
  void navigationEnteredCatalog() override {
    dropSlot();
    if (environment_.get() != nullptr) owner_.navigation_.paneEnteredCatalog();
  }
  void navigationSettled(std::optional<FolderNavigationCurrent> current) override {
    dropSlot();
    if (environment_.get() != nullptr) owner_.navigation_.paneSettled(std::move(current));
  }
  void navigationWrote(const std::string& kind, std::optional<std::string> parentBefore,
                       std::optional<std::string> parentAfter, const std::string& id) override {
    dropSlot();
    if (environment_.get() != nullptr) {
      owner_.navigation_.paneWrote(kind, std::move(parentBefore), std::move(parentAfter), id);
    }
  }
  void deletedSubtree(const std::set<std::string>& folderIDs) override {
    dropSlot();
    if (environment_.get() != nullptr) owner_.navigation_.paneDeletedSubtree(folderIDs);
  }

 private:
  // Both caches are forgotten because, in the middle of a change, the stamp is still the old one
  // and comparing sources would find them equal. The next folderStateRevision then gives a new
  // number and the next folderState builds again, even though the stamp has not moved.
  void dropSlot() {
    owner_.slot_->kept.forgetSources();
    owner_.slot_->numbered.reset();
  }

  FolderOwner& owner_;
  const WeakPtr<FolderEnvironment> environment_;
  const std::weak_ptr<APIClient> client_;
  const std::uint64_t lifetime_;
};

// More than a getter: it compares the key on each call and drops the pane when the client, user,
// workspace or session lifetime changed. Methods therefore ask here and not coordinator_, and test
// for null. A pointer taken from it is not to be used after a suspension or an alert without being
// checked again.
FolderPaneCoordinator* FolderOwner::coordinator() {
  if (coordinator_ && key_ != currentKey()) dropCoordinator();
  return coordinator_.get();
}

FolderPaneCoordinator& FolderOwner::ensureFolderCoordinator(
    const std::shared_ptr<APIClient>& client) {
  // The coordinator of this client, user, workspace and session lifetime
  // is kept as it is.
  if (coordinator_ && key_ == currentKey() && isAccountClient(environment_.account(), client))
    return *coordinator_;
  dropCoordinator();
  FolderEnvironment& d = environment_;
  // The number moves before the closures below are made, so they carry the new one and those of
  // the earlier pane fail their comparison. With lifetime_ at 2, the new pane's closures hold 3,
  // and a job left over from pane 2 is no longer wanted. The key is taken after dropCoordinator,
  // which clears it.
  const std::uint64_t lifetime = ++lifetime_;
  key_ = currentKey();
  WeakPtr<FolderEnvironment> weak = d.weakPtr();
  std::weak_ptr<APIClient> weakClient = client;
  // Does not ask for coordinator_, which is still null while the pane is being constructed with
  // this closure in its setup. The weak environment is tested first, as lifetime_ may be read only
  // while this owner exists.
  const auto authorized = [this, weak, weakClient, lifetime] {
    FolderEnvironment* self = weak.get();
    std::shared_ptr<APIClient> api = weakClient.lock();
    return self != nullptr && isAccountClient(self->account(), api) && lifetime == lifetime_ &&
           self->sessionUsable();
  };
  // A job stays wanted while this coordinator is the application's and
  // authorized; a write also while the folders screen shows it with its
  // change pending and the settings closed.
  const auto currentFor = [this, weak, authorized, lifetime](bool write) -> std::function<bool()> {
    return [this, weak, authorized, lifetime, write] {
      FolderEnvironment* self = weak.get();
      if (self == nullptr || lifetime != lifetime_ || !coordinator_ || !authorized()) return false;
      if (!write) return true;
      return self->shellScreen() == ShellScreen::folders && !self->settingsOpen() &&
             coordinator_->hasPendingOperation();
    };
  };
  FolderPaneCoordinator::Setup setup;
  setup.workspace = d.account().workspace();
  setup.actor = d.account().userID();
  setup.projection = ContainerProjection::managementV3;
  setup.membershipMode = FolderMembershipMode::descendants;
  setup.authorized = authorized;
  // Whether the call writes is read from the method before the request is moved on, and decides
  // which conditions its job has to keep. A read outlives opening the settings; a write does not.
  setup.call = [weak, weakClient, currentFor](Request request) {
    const bool write = request.method != "GET";
    return arbitratedFolderRequest(weak, weakClient, std::move(request), false, currentFor(write));
  };
  setup.managedCall = [weak, weakClient, currentFor](Request request) {
    const bool write = request.method != "GET";
    return arbitratedFolderRequest(weak, weakClient, std::move(request), true, currentFor(write));
  };
  // The pane gets its host as a raw pointer, so paneHost_ has to stay in place while the pane may
  // report. Each pane has a host of its own, because the host carries the client and the lifetime
  // number by which its reports are judged.
  paneHost_ = std::make_unique<PaneHost>(*this, weak, weakClient, lifetime);
  coordinator_ = std::make_unique<FolderPaneCoordinator>(
      d.executor(), std::move(setup), static_cast<const FolderPaneDeparture&>(*this));
  coordinator_->setHost(paneHost_.get());
  return *coordinator_;
}

// The open folder's documents hold the screen too (an open text editor, a
// write not yet confirmed); a replaced coordinator is never left by.
bool FolderOwner::documentsCanLeave(const FolderPaneCoordinator& pane) const {
  return &pane == coordinator_.get() && files_->canLeave();
}

void FolderOwner::handleFolderNavigationCommand(const FolderNavigationCommand& command,
                                                bool popupOnly) {
  navigation_.handle(command, popupOnly);
}

// The documents are hidden even when there is no pane, as may be the case after the session ended.
void FolderOwner::hideFolders() {
  if (FolderPaneCoordinator* pane = coordinator()) pane->hide();
  files_->hide();
}

void FolderOwner::handleFilesCommand(const std::string& action, const FolderFilesCommand& command) {
  files_->handle(action, command);
}

void FolderOwner::handleFilesText(const FolderFilesTextPayload& draft, bool close) {
  files_->handleText(draft, close);
}

std::optional<bool> FolderOwner::folderDocumentSources() {
  return files_->hasAvailableSources();
}

std::vector<std::string> FolderOwner::folderDocumentSelection(const std::string& folder) {
  return files_->documentSelection(folder);
}

FolderCoordinator* FolderOwner::boundFolders() {
  return coordinator();
}

bool FolderOwner::folderDocumentsModal() {
  return files_->hasModal();
}

bool FolderOwner::openCitedFolderDocument(const std::string& folder, const std::string& document) {
  FolderPaneCoordinator* pane = coordinator();
  if (pane == nullptr || environment_.shellScreen() != ShellScreen::folders ||
      environment_.settingsOpen())
    return false;
  return files_->openCitedDocument(folder, document);
}

bool FolderOwner::filesPresent() {
  return files_->present();
}

bool FolderOwner::filesCanLeave() {
  return files_->canLeave();
}

void FolderOwner::filesDepartureBlocked() {
  files_->departureBlocked();
}

std::optional<json> FolderOwner::folderFilesSnapshot() {
  return files_->keptSnapshot(coordinator() != nullptr &&
                              environment_.shellScreen() == ShellScreen::folders);
}

// The snapshot is asked for its effect and its value dropped: it brings the kept one up to date.
// Without it the generation would be that of the last snapshot someone happened to read.
std::optional<std::uint64_t> FolderOwner::folderFilesRevision() {
  folderFilesSnapshot();
  return files_->keptSnapshotGeneration();
}

bool FolderOwner::foldersPresent() {
  return coordinator() != nullptr;
}

bool FolderOwner::foldersCanLeave() {
  FolderPaneCoordinator* pane = coordinator();
  return pane == nullptr || pane->canLeave();
}

bool FolderOwner::foldersPendingOperation() {
  FolderPaneCoordinator* pane = coordinator();
  return pane != nullptr && pane->hasPendingOperation();
}

void FolderOwner::foldersDepartureBlocked() {
  FolderPaneCoordinator* pane = coordinator();
  if (pane == nullptr) return;
  // The reason is said where it is: the documents' when only they hold the
  // screen.
  if (pane->paneCanLeave() && !files_->canLeave()) {
    files_->departureBlocked();
    return;
  }
  pane->departureBlocked();
}

bool FolderOwner::abandonPendingFolderChange() {
  FolderPaneCoordinator* pane = coordinator();
  if (pane == nullptr || !pane->abandonOffered()) return false;
  // The user reconciled and the outcome is still unknown: leaving may give
  // the change up, once the user says so.
  FolderEnvironment& d = environment_;
  // Recorded before the question, because the alert returns only with the answer and the session,
  // the pane or the whole environment may be gone by then. The context epoch is advanced on both
  // sides of the alert, so work bound to an earlier epoch, such as a deletion being settled, no
  // longer counts as current.
  WeakPtr<FolderEnvironment> weak = d.weakPtr();
  const std::uint64_t lifetime = lifetime_;
  d.advanceShellContextEpoch();
  d.publishShell(false);
  const AlertChoice choice = d.alerts().run(AlertRequest{
      "フォルダーの変更を確認できません",
      "再確認しても保存結果を確認できませんでした。この変更を取りやめて移動すると、同じ操作の確認は"
      "できなくなります。サービス上では反映されている場合があります。",
      "フォルダーに戻る", "破棄して移動"});
  if (weak.get() == nullptr) return false;
  d.advanceShellContextEpoch();
  // The order of the tests matters: the second button first, then that the same pane of the same
  // lifetime is still in place, and only then is the change given up. The lifetime is compared
  // too, since a new pane could lie at the old address. The result below dereferences `pane` only
  // when all of this held.
  const bool abandoned = choice == AlertChoice::second && lifetime == lifetime_ &&
                         coordinator_.get() == pane && givePendingFolderChangeUp();
  d.publishShell(false);
  return abandoned && pane->canLeave();
}

// Asks no one, so callers have to have the user's consent. False means there was no pane or
// nothing to give up. The kind and key go to the log because the pane forgets the change here
// while the service may still have carried it out.
bool FolderOwner::givePendingFolderChangeUp() {
  FolderPaneCoordinator* pane = coordinator();
  if (pane == nullptr) return false;
  const std::optional<FolderPaneCoordinator::Intent> dropped = pane->abandonPendingChange();
  if (!dropped) return false;
  log::warning(log::Domain::shell, std::string("folder change abandoned unsent: ") +
                                       folderPaneChangeKindText(dropped->kind) + " key " +
                                       dropped->key);
  return true;
}

// A pending change counts on any screen, a dialog only while the folders screen is shown. For a
// pending change, abandonOffered decides between the two holds: when it is true the result is
// changeUnconfirmed, which releaseQuitHold can release, and otherwise changePending, which it
// refuses.
std::optional<FolderQuitTrap::Hold> FolderOwner::paneQuitHold() {
  using Hold = FolderQuitTrap::Hold;
  FolderPaneCoordinator* pane = coordinator();
  if (pane == nullptr) return std::nullopt;
  if (pane->hasPendingOperation())
    return pane->abandonOffered() ? Hold::changeUnconfirmed : Hold::changePending;
  if (environment_.shellScreen() == ShellScreen::folders && !pane->paneCanLeave())
    return Hold::dialogOpen;
  return std::nullopt;
}

// The first matching reason wins, so the order ranks them: a write whose outcome is unknown comes
// before one still running, then unsaved text, a dialog and a load. With both unsaved text and a
// dialog, unsavedText is reported. Null may also mean that the documents cannot leave for a reason
// not listed here.
std::optional<FolderQuitTrap::Hold> FolderOwner::documentsQuitHold() {
  using Hold = FolderQuitTrap::Hold;
  FolderFilesCoordinator* files = files_->shown();
  if (files == nullptr || files->canLeave()) return std::nullopt;
  if (files->abandonOffered()) return Hold::writeUnconfirmed;
  if (files->hasPending()) return Hold::writePending;
  if (files->hasUnsavedText()) return Hold::unsavedText;
  if (files->hasModal()) return Hold::documentsDialog;
  if (files->isLoading()) return Hold::documentsLoading;
  return std::nullopt;
}

// True means the hold was let go. For the documents that takes two things, that the discarding
// call succeeded and that they can then leave, so another reason behind the first one still gives
// false.
bool FolderOwner::releaseQuitHold(FolderQuitTrap::Hold hold) {
  using Hold = FolderQuitTrap::Hold;
  FolderPaneCoordinator* pane = coordinator();
  FolderFilesCoordinator* files = files_->shown();
  switch (hold) {
    case Hold::changeUnconfirmed:
      if (!givePendingFolderChangeUp()) return false;
      return pane != nullptr && !pane->hasPendingOperation();
    case Hold::dialogOpen:
      return pane != nullptr && pane->discardDialog();
    case Hold::writeUnconfirmed:
      if (files == nullptr || !files->abandonPendingWrite()) return false;
      log::warning(log::Domain::shell, "folder document write abandoned unsent before quitting");
      // The dialog the write came from may still be up and would go on holding the documents, so
      // it is discarded as well before canLeave is asked.
      if (files->hasModal()) files->discardModal();
      return files->canLeave();
    case Hold::unsavedText:
    case Hold::documentsDialog:
      return files != nullptr && files->discardModal() && files->canLeave();
    case Hold::documentsLoading:
      return files != nullptr && files->stopReading() && files->canLeave();
    // Running changes and writes are not released: they have to end by themselves or turn into the
    // unconfirmed holds above.
    case Hold::changePending:
    case Hold::writePending:
      break;
  }
  return false;
}

std::optional<FolderChatContext> FolderOwner::folderChatContext() {
  FolderPaneCoordinator* pane = coordinator();
  if (pane == nullptr || environment_.shellScreen() != ShellScreen::folders) return std::nullopt;
  return pane->chatContext();
}

bool FolderOwner::folderChatCovered() {
  FolderPaneCoordinator* pane = coordinator();
  // A dialog of the pane or a change still pending covers the chat.
  return pane == nullptr || environment_.shellScreen() != ShellScreen::folders ||
         !pane->chatContext() || !pane->canLeave();
}

namespace {

// A slot the page's check refuses would take the shell down: none is
// published instead, and the fault is logged.
std::optional<json> checkedSlot(const FolderPaneCoordinator& pane) {
  json slot = pane.snapshot();
  if (!FolderWire::state(slot)) {
    log::error(log::Domain::shell, "folder slot refused by its own check");
    return std::nullopt;
  }
  return slot;
}

}  // namespace

// Every publication asks for the slot, once a second on an idle folders
// screen; building and checking it is most of what that publication costs,
// and it changes only when the pane publishes.
const std::optional<json>& FolderOwner::keptFolderSlot() {
  FolderPaneCoordinator* pane = coordinator();
  FolderSlot& slot = *slot_;
  // The result refers to the kept slot itself, so it has to be copied before anything can rebuild
  // it; folderState does so by returning a value. No pane and a refused slot both give none. A
  // refusal is kept like a slot and so is logged when built, not at each publication.
  return slot.kept.get(FolderSlot::of(lifetime_, pane),
                       [pane, &slot](const FolderSlot::Sources&) -> std::optional<json> {
                         if (pane == nullptr) return std::nullopt;
                         ++slot.made;
                         return checkedSlot(*pane);
                       });
}

std::optional<json> FolderOwner::folderNavigationSnapshot(std::int64_t contextEpoch) {
  return navigation_.snapshot(contextEpoch);
}

std::optional<std::uint64_t> FolderOwner::folderNavigationRevision() {
  FolderNavigationOwner::Coordinator* nav = navigation_.coordinator();
  if (nav == nullptr) return std::nullopt;
  return nav->snapshotRevision();
}

std::optional<json> FolderOwner::folderState() {
  return keptFolderSlot();
}

// Asked on every publication by the note selection and the publisher: the
// stamp alone answers it, the slot is built when someone reads it.
std::optional<std::uint64_t> FolderOwner::folderStateRevision() {
  FolderSlot& slot = *slot_;
  FolderSlot::Sources current = FolderSlot::of(lifetime_, coordinator());
  // Moves the number at most once for each change of the sources. The first question finds
  // `numbered` empty and bumps; ten more with the same lifetime and stamp return the same number.
  // After dropSlot it is empty again, so the next question bumps whatever the stamp says.
  if (slot.numbered != current) {
    slot.numbered = std::move(current);
    slot.number.bump();
  }
  return slot.number.value();
}

std::uint64_t FolderOwner::folderSlotBuildsForTesting() const {
  return slot_->kept.builds();
}

std::uint64_t FolderOwner::folderSnapshotsMadeForTesting() const {
  return slot_->made;
}

void FolderOwner::openFolders() {
  FolderEnvironment& d = environment_;
  const WeakPtr<FolderEnvironment> weak = d.weakPtr();
  // Handed to whatever has to finish first, and run from the very top afterwards: time has passed,
  // so each condition below is asked anew. It goes through the environment's flows and needs no
  // `this`.
  const auto again = [weak] {
    if (FolderEnvironment* self = weak.get()) self->folderFlows().openFolders();
  };
  // The panes that may hold unsaved input let go first, in this order: the
  // own-notes chat, the selected-notes chat.
  if (d.deferMineChatDeparture(again)) return;
  if (d.deferSelectedChatNavigation(again)) return;
  if (d.settingsOpen() || !d.shellOperational() || !d.account().client() || !d.sessionUsable() ||
      d.modalSurfaceUp()) {
    return;
  }
  if (d.shellScreen() == ShellScreen::folders) {
    if (FolderPaneCoordinator* pane = coordinator()) pane->showList();
    return;
  }
  if (d.shellScreen() == ShellScreen::recipes) {
    d.leaveRecipesToList(again);
    return;
  }
  if (d.deferTemplateNavigation(again)) return;
  // The note screen asks no discard question, since its input is settled by the hand-off in
  // enterFolders. It has refusals of its own: a running end summary or an open metadata sheet
  // refuses silently, an audio capture that must be ended first shows a notice. Other screens ask
  // about unsaved input here.
  if (d.shellScreen() == ShellScreen::note) {
    if (d.endSummaryRunning() || d.meetingActivity().metadataSheet()) return;
    if (d.audioCaptureRequiresEnd()) {
      d.noteDocuments()->showAudioCloseNotice();
      return;
    }
  } else if (!d.noteDocuments()->confirmDiscard(false)) {
    return;
  }
  if (d.chatBusy()) {
    d.setNoteStatus(kChatBusyForFolders);
    d.publishShell(false);
    return;
  }
  if (!canonicalUUID(d.account().workspace()) || !canonicalUUID(d.account().userID())) return;
  // The ticket of this entry. It is set before the task is spawned and replaces the ticket of an
  // entry still settling, whose checks then fail because they compare with their own token.
  std::string token = crypto::UUID::random().lowercaseString();
  state_.folderEntryPending = token;
  d.tasks().spawn(enterFolders(std::move(token)));
}

Task<void> FolderOwner::enterFolders(std::string token) {
  FolderEnvironment& d = environment_;
  WeakPtr<FolderEnvironment> weak = d.weakPtr();
  // What the entry is bound to is recorded before the first suspension, on the same turn as the
  // rest below. The client is held weakly, so a pending entry does not keep an ended session
  // alive.
  std::weak_ptr<APIClient> client = d.account().client();
  const SignedInScope scope = signedInScope(d.account());
  const std::int64_t generation = d.noteDocuments()->noteRequestGeneration();
  const ShellScreen screen = d.shellScreen();
  // The note and the chat the entry settles must still be the ones shown.
  const FolderEntryParts parts = FolderEntryParts::shown(d);
  const auto isCurrent = [this, weak, token, scope, generation, screen, parts] {
    FolderEnvironment* self = weak.get();
    return self != nullptr && state_.folderEntryPending == token &&
           stillSignedInAs(self->account(), scope) &&
           self->noteDocuments()->noteRequestGeneration() == generation &&
           self->shellScreen() == screen && !self->settingsOpen() && parts.stillShown(*self) &&
           self->shellOperational();
  };
  FolderEntrySettlement::Steps steps;
  steps.isCurrent = isCurrent;
  FolderEntryHandOff handOff = parts.handOff(d, token, isCurrent);
  handOff.leavesNote = screen == ShellScreen::note;
  handOff.recoveryDeparture = true;
  steps.preparation = FolderEntryHandOff::preparation(std::move(handOff));
  // Run by the settlement once the input is settled. The ticket is given up first, so isCurrent
  // cannot be used from here on and the other conditions are spelled out. When one of them fails
  // the entry ends quietly: the ticket is cleared, nothing has been closed, and the code after the
  // settlement shows no message.
  steps.commit = [this, weak, client, token, scope, generation, screen] {
    FolderEnvironment* self = weak.get();
    if (self == nullptr || state_.folderEntryPending != token) return;
    state_.folderEntryPending.reset();
    // The same checks as isCurrent but the token, just cleared.
    std::shared_ptr<APIClient> api = client.lock();
    if (!api || !stillSignedInAs(self->account(), scope) ||
        self->noteDocuments()->noteRequestGeneration() != generation ||
        self->shellScreen() != screen || self->settingsOpen() || !self->shellOperational()) {
      return;
    }
    self->closeChat();
    self->closeAudio();
    self->folderFlows().closeFolderNavigationPopup();
    self->closeChat();
    self->closeAuxiliaryPresentationOnly();
    if (self->editor()) self->editor()->revoke(EditorRevokeReason::navigated);
    self->forgetOpenNote();
    self->accountFlows().setSharingEnabled(false);
    self->advanceRequestGeneration();
    // The pane has to exist before the tree is told of the catalogue and before show below. The
    // client was checked against the account just above, so a pane already bound to this session
    // is kept.
    ensureFolderCoordinator(api);
    navigation_.enterCatalog();
    // Set before the pane is shown, so that a publication caused by show already finds the folders
    // screen.
    self->setShellScreen(ShellScreen::folders);
    // A refusal of an earlier try no longer holds.
    if (self->noteDocuments()->noteStatus() == kEntryUnsettled) self->setNoteStatus(std::string());
    coordinator_->show();
    self->publishShell(false);
    self->focusHome();
  };
  const bool entered = co_await FolderEntrySettlement::run(std::move(steps));
  FolderEnvironment* self = weak.get();
  // After a commit the ticket is no longer this one, so the failure message is reached only by an
  // entry that did not settle and was not replaced. An entry overtaken by a newer one leaves that
  // one's ticket and the status alone.
  if (entered || self == nullptr || state_.folderEntryPending != token) co_return;
  state_.folderEntryPending.reset();
  self->setNoteStatus(std::string(kEntryUnsettled));
  self->publishShell(false);
}

void FolderOwner::handleFolderCommand(const FolderCommand& command) {
  FolderPaneCoordinator* pane = coordinator();
  if (pane == nullptr || environment_.shellScreen() != ShellScreen::folders) return;
  if (std::holds_alternative<OpenFolderPayload>(command) ||
      std::holds_alternative<FolderBreadcrumbPayload>(command)) {
    // One entry at a time: a second opening while one settles is dropped.
    if (state_.folderEntryPending) return;
    // The pane decides whether the command leads to a folder. Without a target, the opening or
    // breadcrumb command falls through to pane->handle below like other commands and takes no
    // ticket.
    if (std::optional<std::string> target = pane->openingTarget(command)) {
      std::string token = crypto::UUID::random().lowercaseString();
      state_.folderEntryPending = token;
      environment_.tasks().spawn(openFolderDetail(std::move(*target), std::move(token)));
      return;
    }
  }
  pane->handle(command);
}

// A folder of the folders screen opens once the chat has handed over its
// draft and the folder is confirmed; its commit then closes the chat (its
// conversation kept) and shows the folder from the global catalogue.
Task<void> FolderOwner::openFolderDetail(std::string id, std::string token) {
  FolderEnvironment& d = environment_;
  WeakPtr<FolderEnvironment> weak = d.weakPtr();
  const std::uint64_t lifetime = lifetime_;
  const std::shared_ptr<APIClient> api = d.account().client();
  // The ticket was set before this task was spawned, so each ordinary way out has to give it back;
  // left set, it would have handleFolderCommand drop later openings. It is cleared only while it
  // is still this token, as another entry may have taken the slot.
  if (!api || !coordinator_ || !coordinator_->canLeave()) {
    if (state_.folderEntryPending == token) state_.folderEntryPending.reset();
    co_return;
  }
  const std::weak_ptr<APIClient> client = api;
  const SignedInScope scope = signedInScope(d.account());
  const std::int64_t generation = d.noteDocuments()->noteRequestGeneration();
  const ShellScreen screen = d.shellScreen();
  const FolderEntryParts parts = FolderEntryParts::shown(d);
  const std::optional<FolderChatContext> chatContext = folderChatContext();
  const auto isCurrent = [this, weak, lifetime, client, scope, generation, screen, parts,
                          chatContext, token] {
    FolderEnvironment* self = weak.get();
    std::shared_ptr<APIClient> api = client.lock();
    if (self == nullptr || !api || lifetime != lifetime_ || !coordinator_) return false;
    const std::optional<FolderChatContext> now = folderChatContext();
    // The chat has to be about the same folder in the same state as at the start. With folder A at
    // epoch 5 recorded, A at epoch 6 or no context at all is stale; with none recorded, there must
    // still be none.
    const bool sameChatFolder = chatContext ? now && now->id == chatContext->id &&
                                                  now->folderEpoch == chatContext->folderEpoch
                                            : !now;
    return stillIn(self->account(), scope) &&
           self->noteDocuments()->noteRequestGeneration() == generation &&
           self->shellScreen() == screen && state_.folderEntryPending == token &&
           parts.stillShown(*self) && sameChatFolder && !self->settingsOpen();
  };
  FolderEntrySettlement::Steps steps;
  steps.isCurrent = isCurrent;
  FolderEntryHandOff handOff = parts.handOff(d, token, isCurrent);
  handOff.leavesNote = false;
  handOff.refuseSendIntent = true;
  // The folder is confirmed in place of a note: nothing else is open here.
  class FolderTarget final : public ForwardingFolderEntryPreparation {
   public:
    FolderTarget(FolderEntryHandOff handOff, FolderOwner& owner, std::string id,
                 std::function<bool()> isCurrent, std::shared_ptr<std::optional<json>> receipt)
        : ForwardingFolderEntryPreparation(FolderEntryHandOff::preparation(std::move(handOff))),
          owner_(owner),
          id_(std::move(id)),
          isCurrent_(std::move(isCurrent)),
          receipt_(std::move(receipt)) {}

    Task<bool> prepareDocument() override {
      // Also guards the next line: isCurrent_ is false when coordinator_ is null. It is asked
      // again after the wait, because the receipt is of use only if nothing changed while the
      // folder was being confirmed.
      if (!isCurrent_()) co_return false;
      *receipt_ = co_await owner_.coordinator_->prepareNavigationTarget(id_, false, isCurrent_);
      co_return isCurrent_();
    }
    // The base would answer for a note, and no note is being entered. The folder's own currency is
    // covered by isCurrent.
    bool documentCurrent() const override { return true; }

   private:
    FolderOwner& owner_;
    const std::string id_;
    const std::function<bool()> isCurrent_;
    const std::shared_ptr<std::optional<json>> receipt_;
  };
  // Shared between this coroutine and the preparation, which the settlement holds: prepareDocument
  // fills it and the commit below takes it. Empty means that no folder was confirmed.
  auto receipt = std::make_shared<std::optional<json>>();
  steps.preparation =
      std::make_shared<FolderTarget>(std::move(handOff), *this, id, isCurrent, receipt);
  auto committing = std::make_shared<bool>(false);
  // Only raises a flag, because the real commit has to be awaited and this step is an ordinary
  // function. The folder is committed after the settlement returns, once isCurrent has been asked
  // again.
  steps.commit = [committing] { *committing = true; };
  const bool settled = co_await FolderEntrySettlement::run(std::move(steps));

  std::exception_ptr failure;
  bool opened = false;
  if (settled && *committing && receipt->has_value() && isCurrent()) {
    try {
      co_await coordinator_->commitNavigationTarget(std::move(**receipt), isCurrent);
      opened = true;
    } catch (const CancellationError&) {
      throw;
    } catch (...) {
      failure = std::current_exception();
    }
  }
  FolderEnvironment* self = weak.get();
  if (self == nullptr) co_return;
  // From here isCurrent no longer holds: advancing the request generation makes its comparison
  // fail, so lifetime and ticket are tested directly. The tree is first put on the global
  // catalogue and then given the folder, so the folder stands in that catalogue and not in
  // whatever the tree showed before.
  if (opened) {
    self->closeChat();
    self->advanceRequestGeneration();
    if (state_.folderEntryPending == token) state_.folderEntryPending.reset();
    if (lifetime == lifetime_ && coordinator_) {
      coordinator_->finishNavigationCommit();
      if (FolderNavigationOwner::Coordinator* navigation = navigation_.coordinator()) {
        navigation->enterGlobalCatalog();
        navigation->attachCurrent(coordinator_->navigationCurrentRecord(), false);
      }
    }
    self->publishShell(false);
    co_return;
  }
  // An exception from the commit is reported by the pane, if it is still the same pane and the
  // ticket is still held. Input that did not settle gets the status message while the entry is
  // current. An entry that went stale, or settled without a receipt, ends without a message.
  if (failure) {
    if (state_.folderEntryPending == token && lifetime == lifetime_ && coordinator_)
      coordinator_->navigationOpenFailed(failure);
  } else if (!settled && isCurrent()) {
    self->setNoteStatus(kDetailUnsettled);
  }
  if (state_.folderEntryPending == token) state_.folderEntryPending.reset();
  self->publishShell(false);
}

// Asked at the start and again at each check of the settlement. The entry ticket is not part of
// it: settleFolderDeletion holds that ticket itself while it asks, and tests for a foreign one
// separately beforehand.
bool FolderOwner::folderDeletionInputReady() const {
  FolderEnvironment& d = environment_;
  if (!d.shellOperational() || d.terminating() || d.settingsOpen()) return false;
  if (d.recordingHoldsDeletion()) return false;
  if (d.meetingActivity().metadataSheet() || d.auxiliaryPanelUp()) return false;
  if (d.modalSurfaceUp() || d.documentTransitionRunning()) return false;
  return !d.recipeSurfaceUp() && !d.selectedChatUp();
}

Task<bool> FolderOwner::settleFolderDeletion(std::string settlement,
                                             std::function<bool()> isCurrent,
                                             std::function<void()> commit) {
  FolderEnvironment& d = environment_;
  // Refused before the ticket is taken, so false here leaves an entry that is already settling
  // undisturbed.
  if (!d.account().client() || !coordinator_ || d.shellScreen() != ShellScreen::folders ||
      !folderDeletionInputReady() || state_.folderEntryPending) {
    co_return false;
  }
  WeakPtr<FolderEnvironment> weak = d.weakPtr();
  const std::uint64_t lifetime = lifetime_;
  const std::shared_ptr<APIClient> api = d.account().client();
  std::weak_ptr<APIClient> client = api;
  const SignedInScope scope = signedInScope(d.account());
  const std::int64_t generation = d.noteDocuments()->noteRequestGeneration();
  const std::int64_t epoch = d.shellContextEpoch();
  // Kept for comparison and never dereferenced: another main window means that the input settled
  // was not the one now shown.
  const MainWindow* window = d.mainWindow();
  const FolderEntryParts parts = FolderEntryParts::shown(d);
  // The deletion goes on only while this is the application's coordinator
  // on the folders screen, its ticket holds the entry slot, and nothing of
  // the session, window, note or chat it was settled against changed.
  const auto deletionCurrent = [this, weak, lifetime, client, isCurrent, settlement, scope,
                                generation, epoch, window, parts] {
    FolderEnvironment* self = weak.get();
    std::shared_ptr<APIClient> api = client.lock();
    if (self == nullptr || !api || lifetime != lifetime_ || !coordinator_ || !isCurrent())
      return false;
    if (!stillIn(self->account(), scope) || state_.folderEntryPending != settlement) return false;
    if (self->noteDocuments()->noteRequestGeneration() != generation ||
        self->mainWindow() != window || !parts.stillShown(*self))
      return false;
    return self->shellScreen() == ShellScreen::folders && self->shellContextEpoch() == epoch &&
           !self->settingsOpen() && self->shellOperational() && !self->terminating() &&
           isUsable(api->state());
  };
  // Every check of the settlement also asks that no native input is
  // pending: nothing typed or converted elsewhere may be stranded.
  const auto settling = [this, weak, deletionCurrent] {
    return deletionCurrent() && weak.get() != nullptr && folderDeletionInputReady();
  };
  // The deletion takes the same slot as a folder entry. While it is held, handleFolderCommand
  // drops folder openings, and an entry that replaces the ticket makes deletionCurrent fail.
  state_.folderEntryPending = settlement;
  auto committed = std::make_shared<bool>(false);
  FolderEntrySettlement::Steps steps;
  steps.isCurrent = settling;
  FolderEntryHandOff handOff = parts.handOff(d, settlement, deletionCurrent);
  // The folders screen may still hold an editor bound to a note it left.
  handOff.leavesNote = true;
  handOff.recoveryDeparture = false;
  handOff.refuseSendIntent = true;
  steps.preparation = FolderEntryHandOff::preparation(std::move(handOff));
  // Checked once more because the settlement has waited since its steps began. `committed` is set
  // after commit() returns, so a skipped or throwing commit leaves it false.
  steps.commit = [deletionCurrent, commit, committed] {
    if (!deletionCurrent()) return;
    commit();
    *committed = true;
  };
  log::info(log::Domain::shell, "folder deletion settlement " + settlement);
  const bool settled = co_await FolderEntrySettlement::run(std::move(steps));
  FolderEnvironment* self = weak.get();
  if (self == nullptr) co_return false;
  if (state_.folderEntryPending == settlement) state_.folderEntryPending.reset();
  self->publishShell(false);
  // Both are needed: a settlement can finish while its commit step turned back because the
  // deletion was no longer current, and the caller must then not take the deletion as settled.
  co_return settled&&* committed;
}

}  // namespace norvale
