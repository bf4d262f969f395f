/*
 * Keeps one folder navigation tree per client and session lifetime, shows its popup, and carries
 * out its moves into folders and back to earlier screens. synchronize() makes or retires the tree,
 * and the tree calls back through its host with a ticket that names the move. A move captures the
 * state it began in (client, signed-in scope, epochs, tree, pane), reads what it needs while the
 * old screen stands, and commits only while that state holds. A commit that replaces what the pane
 * or the note shows holds popup updates back until its changes are made, then publishes.
 */
#include "features/folders/glue/FolderNavigationOwner.h"

#include <nlohmann/json.hpp>
#include <stdexcept>
#include <utility>
#include <variant>

#include "base/async/CancellationError.h"
#include "base/async/Executor.h"
#include "base/bridge/ShellCommand.h"
#include "base/check/ExceptionAs.h"
#include "base/crypto/UUID.h"
#include "base/json/BridgeValues.h"
#include "features/account/flows/AccountFlows.h"
#include "features/account/flows/AccountSession.h"
#include "features/account/flows/AccountSessionIdentity.h"
#include "features/folders/flows/FolderState.h"
#include "features/folders/glue/FolderEntryHandOff.h"
#include "features/folders/glue/FolderEnvironment.h"
#include "features/folders/glue/FolderOwner.h"
#include "features/folders/navigation/FolderNavigationPopup.h"
#include "features/folders/rules/FolderEntrySettlement.h"
#include "features/folders/rules/FolderOperationArbiter.h"
#include "features/folders/rules/FolderPaneCoordinator.h"
#include "features/folders/rules/ForwardingFolderEntryPreparation.h"
#include "features/meetings/flows/MeetingActivityFlows.h"
#include "features/notes/document/rules/AuthoritativeNoteLoader.h"
#include "features/notes/document/rules/NoteReplyRules.h"
#include "features/notes/editor/host/NoteEditorHost.h"
#include "features/notes/flows/NoteDocumentFlows.h"
#include "features/session/client/APIClient.h"
#include "features/session/connection/ConnectionFailure.h"
#include "features/session/http/HTTPFailure.h"
#include "features/session/http/ServicePath.h"
#include "features/session/rules/SessionFailure.h"
#include "features/session/rules/SessionState.h"
#include "features/settings/flows/SettingsFlows.h"
#include "platform/ui/UIGeometry.h"
#include "platform/ui/UITextField.h"

namespace norvale {

namespace {

using json = nlohmann::json;
using Outcome = FolderNavigationTreeCoordinator::ReturnOutcome;

constexpr char kNavigationEntryUnsettled[] =
    "フォルダーへの移動を確認できませんでした。入力を保持しています。保存と変換状態を確認して操作し"
    "直してください。（確認コード: FOLDER.ENTRY_INPUT_UNSETTLED）";
// Also used as a prefix: a failed return appends a code to this text, and commitReturnedNote
// clears any note status that starts with it. The shared part therefore has to stay at the front.
constexpr char kReturnFailed[] =
    "元の画面へ戻れませんでした。現在のフォルダーを保持しています。アクセス権と接続を確認してくださ"
    "い。";

constexpr char kPopupFailed[] =
    "フォルダー一覧を表示できませんでした。もう一度開いてください。（確認コード: "
    "FOLDER_POPUP_PRESENTATION_FAILED）";

// Accepts null and gives null for a missing key or a value that is no object, so calls can be
// nested. Looking for "popup" inside "folderNavigationState" needs a single null check at the end,
// even when there is no projection at all.
const json* objectIn(const json* object, const char* key) {
  const json* value = object != nullptr && object->is_object() ? member(*object, key) : nullptr;
  return value != nullptr && value->is_object() ? value : nullptr;
}

// A lost client, an ended session and a superseded read all leave catalogueRead as this same
// failure, so its caller cannot tell them apart.
[[noreturn]] void navigationSessionEnded() {
  throw SessionFailure(SessionFailure::Kind::ended);
}

// One catalogue read: refused before it is built and again right before it
// leaves once the session or the read stopped being current.
Task<json> catalogueRead(std::weak_ptr<APIClient> weakClient, std::function<bool()> session,
                         FolderNavigationTreeCoordinator::Query query,
                         std::function<bool()> isCurrent) {
  // The locked client stays in the coroutine's frame, so it lives until the reply even if the
  // account lets go of it during the wait.
  std::shared_ptr<APIClient> client = weakClient.lock();
  if (!client || !session() || !isCurrent()) navigationSessionEnded();
  NativeSessionClient::Query items;
  for (const auto& [name, value] : query) items.push_back({name, value});
  co_return co_await client->native().containerCall(
      "/v1/containers/folders", "GET", std::nullopt, std::nullopt, std::move(items),
      ContainerProjection::managementV2, [session, isCurrent] {
        if (!session() || !isCurrent()) navigationSessionEnded();
      });
}

// The entry's document step: the recipe departure first, then the note the
// hand-off settles, then the folder's read, whose receipt is kept for the
// commit. A folder that cannot be read is said so by the folders pane
// itself. The chat and the release are the hand-off's.
class FolderTargetAfterNote final : public ForwardingFolderEntryPreparation {
 public:
  // The hand-off goes to the base, which supplies inner() and the steps not overridden here.
  // `receipt` and `reported` are shared with enterFolder, because this object is moved into the
  // settlement's steps and its results are read from outside.
  FolderTargetAfterNote(FolderEntryHandOff handOff, std::function<bool()> recipeDeparture,
                        FolderPaneCoordinator* pane, std::function<bool()> paneCurrent,
                        std::string id, bool scoped, std::function<bool()> isCurrent,
                        std::shared_ptr<std::optional<json>> receipt,
                        std::shared_ptr<bool> reported)
      : ForwardingFolderEntryPreparation(FolderEntryHandOff::preparation(std::move(handOff))),
        recipeDeparture_(std::move(recipeDeparture)),
        pane_(pane),
        paneCurrent_(std::move(paneCurrent)),
        id_(std::move(id)),
        scoped_(scoped),
        isCurrent_(std::move(isCurrent)),
        receipt_(std::move(receipt)),
        reported_(std::move(reported)) {}

  // False gives the entry up. The checks are repeated after the inner step because session, screen
  // and pane can change during a wait, and the pane is a plain pointer that may be followed only
  // while paneCurrent_ holds.
  Task<bool> prepareDocument() override {
    if (!recipeDeparture_()) co_return false;
    if (!co_await inner().prepareDocument() || !isCurrent_() || !paneCurrent_()) co_return false;
    try {
      *receipt_ = co_await pane_->prepareNavigationTarget(id_, scoped_, isCurrent_);
    } catch (const CancellationError&) {
      // A cancelled read is no failed read: it passes on to whoever awaits the entry, and the pane
      // shows no error for it.
      throw;
    } catch (...) {
      // A failure that arrives after the entry was superseded is dropped, or the pane would report
      // a folder nobody is waiting for. Once the pane has spoken, reported_ keeps enterFolder from
      // adding its general message.
      if (isCurrent_() && paneCurrent_()) {
        pane_->navigationOpenFailed(std::current_exception());
        *reported_ = true;
      }
      co_return false;
    }
    co_return isCurrent_();
  }

 private:
  const std::function<bool()> recipeDeparture_;
  // Borrowed from the pane's owner; paneCurrent_ tells whether it is still the pane in use.
  FolderPaneCoordinator* const pane_;
  const std::function<bool()> paneCurrent_;
  const std::string id_;
  const bool scoped_;
  const std::function<bool()> isCurrent_;
  // Stays empty until the folder's read succeeds; the commit does nothing while it is empty.
  const std::shared_ptr<std::optional<json>> receipt_;
  const std::shared_ptr<bool> reported_;
};

}  // namespace

// What the tree of one client and session lifetime asks of the owner.
class FolderNavigationOwner::TreeHost final : public FolderNavigationTreeHost {
 public:
  // The tree pointer serves as an identity. enterFolder and returnRoute compare it with the
  // owner's present tree before they follow it, so a call from a replaced tree is refused.
  TreeHost(FolderNavigationOwner& owner, WeakPtr<FolderEnvironment> environment, Coordinator* tree)
      : owner_(owner), environment_(std::move(environment)), tree_(tree) {}

  // A replaced tree may still report a change; it then neither publishes nor touches its
  // successor's popup. The publication comes first because updatePopup works from the shell's
  // projection and not from the tree.
  void treeChanged() override {
    FolderEnvironment* self = environment_.get();
    if (self == nullptr || owner_.navigation_.get() != tree_) return;
    self->publishShell(false);
    owner_.updatePopup();
  }
  Route origin() override { return environment_.get() ? owner_.origin() : Route::roots(); }
  // A folder opened from the tree is entered scoped; only a return to a globalFolder route enters
  // unscoped.
  Task<bool> open(std::string folderID, std::string ticket) override {
    return owner_.enterFolder(std::move(folderID), std::move(ticket), tree_, true);
  }
  Task<FolderNavigationReturnOutcome> back(Route route, std::string ticket) override {
    return owner_.returnRoute(std::move(route), std::move(ticket), tree_);
  }

 private:
  FolderNavigationOwner& owner_;
  const WeakPtr<FolderEnvironment> environment_;
  Coordinator* const tree_;
};

FolderNavigationOwner::FolderNavigationOwner(FolderEnvironment& environment, FolderState& state,
                                             Panes panes, PopupFactory popups)
    : environment_(environment),
      state_(state),
      panes_(std::move(panes)),
      popups_(std::move(popups)) {}

// The dismiss callback is cleared before the popup closes, so closing cannot call back into an
// owner that is being destroyed.
FolderNavigationOwner::~FolderNavigationOwner() {
  if (popup_) {
    popup_->onDismiss = nullptr;
    popup_->close(false);
  }
  if (navigation_) navigation_->retire();
}

// The popup goes first, since its callbacks name the tree by pointer. Without a tree only the
// popup and the binding are cleared, so synchronize() may call this repeatedly while nobody is
// signed in.
void FolderNavigationOwner::retire() {
  tearDownPopup();
  client_.reset();
  lifetime_.reset();
  if (!navigation_) return;
  // The move that follows empties navigation_ at once, while the tree itself lives on until the
  // posted task is gone. Closures that compare navigation_ with their own tree therefore fail from
  // that moment and do not follow the pointer.
  navigation_->retire();
  // Ended now, destroyed later: this may run inside one of its own tasks.
  std::shared_ptr<Coordinator> retired(std::move(navigation_));
  environment_.executor().post([retired] {});
}

// Can be called at any time: with the same client and lifetime the tree is kept, even while the
// session refreshes. A new client, or a new lifetime of the same client, retires the tree. If the
// session is not active just then, no tree exists until a later call finds it active.
void FolderNavigationOwner::synchronize() {
  FolderEnvironment& d = environment_;
  const std::shared_ptr<APIClient> api = d.account().client();
  const std::string user = d.account().userID();
  const std::string workspace = d.account().workspace();
  if (!api || !crypto::UUID::isCanonical(user) || !crypto::UUID::isCanonical(workspace) ||
      d.terminating()) {
    retire();
    return;
  }
  const NativeSessionLifetime lifetime = api->native().lifetimeIdentity();
  // A client that is gone locks to null, which never equals the live `api`, so a new client at a
  // reused address is not taken for the old one.
  if (client_.lock() == api && lifetime_ == lifetime && navigation_) return;
  retire();
  // A refreshing session keeps a coordinator alive but never makes one.
  if (api->state() != SessionState::active) return;
  client_ = api;
  lifetime_ = lifetime;
  WeakPtr<FolderEnvironment> weak = d.weakPtr();
  std::weak_ptr<APIClient> weakClient = api;
  // The signed-in scope is captured now, so the check fails as soon as the account differs from
  // it, even before the next synchronize() replaces the tree.
  const std::function<bool()> session = [weak, weakClient, scope = signedInScope(d.account())] {
    FolderEnvironment* self = weak.get();
    std::shared_ptr<APIClient> client = weakClient.lock();
    return self != nullptr && client && !self->terminating() && stillIn(self->account(), scope) &&
           isUsable(client->state());
  };
  Coordinator::Setup setup;
  setup.workspace = workspace;
  setup.current = session;
  // The environment is tested before allowed(), which reads both this owner and the environment.
  setup.canInteract = [this, weak] { return weak.get() != nullptr && allowed(); };
  setup.call = [weakClient, session](Coordinator::Query query, std::function<bool()> isCurrent) {
    return catalogueRead(weakClient, session, std::move(query), std::move(isCurrent));
  };
  navigation_ = std::make_unique<Coordinator>(d.executor(), d.folderOperations(), std::move(setup));
  // navigation_ is already set when the host is attached and the tree activated. A change reported
  // during activate() thus finds its own tree in place and is not dropped by treeChanged.
  Coordinator* nav = navigation_.get();
  treeHost_ = std::make_unique<TreeHost>(*this, weak, nav);
  nav->setHost(treeHost_.get());
  nav->activate();
  if (FolderPaneCoordinator* pane = folderPane())
    nav->attachCurrent(pane->navigationCurrentRecord(), std::nullopt);
}

std::optional<json> FolderNavigationOwner::snapshot(std::int64_t contextEpoch) const {
  if (!navigation_) return std::nullopt;
  return navigation_->snapshot(contextEpoch);
}

void FolderNavigationOwner::handle(const FolderNavigationCommand& command, bool popupOnly) {
  if (navigation_) navigation_->handle(command, popupOnly);
}

// A popup can be closed while popup_ still holds it, so holding one does not prove that it is on
// screen.
bool FolderNavigationOwner::popupShown() const {
  return popup_ && !popup_->closed();
}

// Also tells the tree that its presentation went. updatePopup calls tearDownPopup alone, because
// there it is the tree's published state that no longer wants the popup.
void FolderNavigationOwner::closePopup() {
  tearDownPopup();
  if (navigation_) navigation_->presentationDeparted();
}

void FolderNavigationOwner::tearDownPopup() {
  // Reset even when no popup exists yet: an anchor query may still be under way, and its answer is
  // dropped once the ticket no longer matches.
  anchorTicket_.reset();
  if (!popup_) return;
  // Closed now, destroyed later: this may run inside one of its callbacks.
  std::shared_ptr<FolderNavigationPopup> gone(std::move(popup_));
  // Both callbacks go before close(), so this closing is not mistaken for a dismissal by the user,
  // which would be reported to the tree and could move the focus.
  gone->onDismiss = nullptr;
  gone->onAction = nullptr;
  gone->close(false);
  environment_.executor().post([gone] {});
}

// Brings the native popup in line with the published state. No popup entry tears it down, a status
// other than OPEN goes to popupClosed, and OPEN either refreshes the popup already shown or asks
// the page where to place a new one.
void FolderNavigationOwner::updatePopup() {
  FolderEnvironment& d = environment_;
  // A commit closes the popup itself, and the tree may report changes while it runs. Acting on
  // them here would use a state that is only half switched.
  if (state_.folderNavigationCommitting) return;
  const json* state = d.shellProjection();
  const json* navigation = objectIn(state, "folderNavigationState");
  const json* popup = objectIn(navigation, "popup");
  const std::optional<std::int64_t> context =
      state != nullptr ? integer(member(*state, "contextEpoch"), 1, kMaxSafeInteger) : std::nullopt;
  if (!navigation_ || popup == nullptr || !context) {
    tearDownPopup();
    return;
  }
  const json* status = member(*popup, "status");
  if (status == nullptr || !status->is_string() || *status != "OPEN") {
    popupClosed(*navigation, *context);
    return;
  }
  const json* token = member(*popup, "openToken");
  const std::optional<std::int64_t> revision =
      integer(member(*popup, "revision"), 1, kMaxSafeInteger);
  // An open popup without a string token or a usable revision is ignored, and whatever is shown
  // stays.
  if (token == nullptr || !token->is_string() || !revision) return;
  const std::string openToken = token->get<std::string>();
  // The same token, revision and context mean the same popup, so only its content is published
  // again. If one of the three differs, it is replaced and placed anew.
  if (popup_ && popup_->openToken() == openToken && popup_->popupRevision() == *revision &&
      popup_->context() == *context) {
    popup_->publish(*state);
    return;
  }
  // Names one request for a place. Token "a" with revision 3 and context 7 gives "a:3:7"; a
  // further publication with those values finds the ticket set and asks no second time, while
  // revision 4 gives "a:4:7" and starts over.
  const std::string ticket =
      openToken + ":" + std::to_string(*revision) + ":" + std::to_string(*context);
  if (anchorTicket_ == ticket) return;
  tearDownPopup();
  anchorTicket_ = ticket;
  WeakPtr<FolderEnvironment> weak = d.weakPtr();
  Coordinator* nav = navigation_.get();
  const SignedInScope scope = signedInScope(d.account());
  const std::uint64_t shellSerial = d.shellSerial();
  const std::int64_t c = *context;
  const std::int64_t r = *revision;
  // Tells whether the popup asked for is still wanted. It asks the tree directly and not the
  // projection, so a closing counts before it is published. The tree is followed only after
  // navigation_ was found to be the same one.
  const std::function<bool()> popupCurrent = [this, weak, nav, scope, shellSerial, ticket,
                                              openToken, c, r] {
    FolderEnvironment* self = weak.get();
    if (self == nullptr || navigation_.get() != nav || !self->shellPresent() ||
        self->shellSerial() != shellSerial || !stillIn(self->account(), scope) ||
        anchorTicket_ != ticket || self->shellContextEpoch() != c)
      return false;
    const std::optional<json> now = nav->snapshot(c);
    const json* shown = now ? objectIn(&*now, "popup") : nullptr;
    return shown != nullptr && (*shown)["status"] == "OPEN" && (*shown)["openToken"] == openToken &&
           (*shown)["revision"] == r;
  };
  if (!d.shellStopped() && d.shellLoaded() &&
      integer(member(*state, "contextEpoch"), 1, kMaxSafeInteger) == c) {
    // The page answers with the opener's place, possibly much later, so the answer is checked
    // against popupCurrent first. No place means no popup can be shown, and the tree is told so;
    // otherwise it would stay OPEN with nothing on screen.
    d.folderNavigationAnchor(
        openToken, c, r,
        [this, weak, nav, popupCurrent, openToken, c, r](std::optional<UIRect> at) {
          if (weak.get() == nullptr || navigation_.get() != nav || !popupCurrent()) return;
          if (!at) {
            nav->popupClosedByHost(openToken, r);
            return;
          }
          showPopup(*at, openToken, r, c, popupCurrent);
        });
  } else if (popupCurrent()) {
    // A shell that is stopped, not loaded or already in another context is not asked for a place;
    // the tree's popup is closed at once.
    nav->popupClosedByHost(openToken, r);
  }
}

void FolderNavigationOwner::showPopup(UIRect anchor, std::string openToken, std::int64_t revision,
                                      std::int64_t context, std::function<bool()> popupCurrent) {
  FolderEnvironment& d = environment_;
  Coordinator* nav = navigation_.get();
  const json* state = d.shellProjection();
  const json* popup = objectIn(objectIn(state, "folderNavigationState"), "popup");
  // A popup entry that was found also proves that `state` is not null, which makes the
  // dereferences after it valid. The projection is compared again because it can have moved on
  // while the page was asked.
  if (nav == nullptr || popup == nullptr ||
      integer(member(*state, "contextEpoch"), 0, kMaxSafeInteger) != context ||
      (*popup)["status"] != "OPEN" || (*popup)["openToken"] != openToken ||
      integer(member(*popup, "revision"), 0, kMaxSafeInteger) != revision) {
    if (nav != nullptr) nav->popupClosedByHost(openToken, revision);
    return;
  }
  try {
    // A missing factory takes the same way as one that throws: the handler below closes the popup
    // in the tree and tells the user.
    if (!popups_) throw std::runtime_error("no popup in this build");
    popup_ = popups_(anchor, *state, openToken, revision, context, popupCurrent);
  } catch (const std::exception&) {
    nav->popupClosedByHost(openToken, revision);
    d.setNoteStatus(kPopupFailed);
    d.publishShell(false);
    return;
  }
  WeakPtr<FolderEnvironment> weak = d.weakPtr();
  // The callbacks compare this pointer with popup_, so those of an earlier popup do nothing once
  // another has taken its place.
  FolderNavigationPopup* host = popup_.get();
  host->onAction = [this, weak, host, popupCurrent](const ShellCommand& command) {
    FolderEnvironment* self = weak.get();
    if (self != nullptr && popup_.get() == host && popupCurrent())
      self->dispatchShell(command, true);
  };
  // Runs when the popup closes by itself. `gone` keeps the popup, and with it this very closure,
  // alive until the posted task has run. popup_ and the ticket are emptied before the tree is
  // told, so a change the tree reports in response finds no popup left to tear down.
  host->onDismiss = [this, weak, host, nav, openToken, revision, context](bool restoreFocus) {
    FolderEnvironment* self = weak.get();
    if (self == nullptr || popup_.get() != host || navigation_.get() != nav) return;
    std::shared_ptr<FolderNavigationPopup> gone(std::move(popup_));
    self->executor().post([gone] {});
    anchorTicket_.reset();
    nav->popupClosedByHost(openToken, revision);
    if (restoreFocus) {
      // The condition is for a focus move that happens later: it is given up if another popup has
      // opened or the shell's context has moved.
      self->restoreNavigationOpener(openToken, context, revision, [this, weak, context] {
        FolderEnvironment* now = weak.get();
        return now != nullptr && !popup_ && now->shellContextEpoch() == context;
      });
    }
  };
}

// Token, revision and context are read before the teardown, which empties popup_. If there was no
// popup, sameContext stays false and no focus is moved.
void FolderNavigationOwner::popupClosed(const json& navigation, std::int64_t context) {
  const bool hadPopup = popup_ != nullptr;
  const std::string token = hadPopup ? popup_->openToken() : "";
  const std::int64_t revision = hadPopup ? popup_->popupRevision() : 0;
  const bool sameContext = hadPopup && popup_->context() == context;
  tearDownPopup();
  // The focus goes back to the opener only when the popup's own page
  // closed it.
  const json* focus = objectIn(&navigation, "focusRequest");
  // The request has to name the token of the popup just closed, so one left over from an earlier
  // popup moves no focus.
  if (!sameContext || focus == nullptr || (*focus)["kind"] != "POPUP_OPENER" ||
      (*focus)["targetToken"] != token)
    return;
  const std::optional<std::int64_t> epoch =
      integer(member(navigation, "epoch"), 0, kMaxSafeInteger);
  const std::optional<std::int64_t> focusRevision =
      integer(member(*focus, "revision"), 0, kMaxSafeInteger);
  if (!epoch || !focusRevision || !environment_.shellPresent() || environment_.shellStopped() ||
      !navigation_)
    return;
  WeakPtr<FolderEnvironment> weak = environment_.weakPtr();
  Coordinator* nav = navigation_.get();
  environment_.restoreNavigationOpener(
      token, context, revision, [this, weak, nav, token, context, epoch, focusRevision] {
        FolderEnvironment* self = weak.get();
        if (self == nullptr || navigation_.get() != nav || popup_ ||
            self->shellContextEpoch() != context)
          return false;
        const std::optional<json> now = nav->snapshot(context);
        if (!now || (*now)["epoch"] != *epoch) return false;
        const json& popup = (*now)["popup"];
        const json& request = (*now)["focusRequest"];
        return popup["status"] == "CLOSED" && request["kind"] == "POPUP_OPENER" &&
               request["targetToken"] == token && request["revision"] == *focusRevision;
      });
}

void FolderNavigationOwner::detach() {
  if (navigation_) navigation_->attachCurrent(std::nullopt, std::nullopt);
}

void FolderNavigationOwner::enterCatalog() {
  if (!navigation_) return;
  navigation_->enterGlobalCatalog();
  navigation_->attachCurrent(std::nullopt, std::nullopt);
}

// Asked anew on each call, so comparing the result with a pointer captured earlier reveals a pane
// that was replaced or dropped.
FolderPaneCoordinator* FolderNavigationOwner::folderPane() const {
  return panes_.current ? panes_.current() : nullptr;
}

// Unlike enterCatalog, this leaves the attached folder alone; the pane reports that through
// paneSettled.
void FolderNavigationOwner::paneEnteredCatalog() {
  if (navigation_) navigation_->enterGlobalCatalog();
}

void FolderNavigationOwner::paneSettled(std::optional<FolderNavigationCurrent> current) {
  if (navigation_) navigation_->attachCurrent(current, std::nullopt);
}

void FolderNavigationOwner::paneWrote(const std::string& kind,
                                      std::optional<std::string> parentBefore,
                                      std::optional<std::string> parentAfter,
                                      const std::string& id) {
  if (navigation_) navigation_->knownWrite(kind, parentBefore, parentAfter, id);
}

void FolderNavigationOwner::paneDeletedSubtree(const std::set<std::string>& folderIDs) {
  if (navigation_) navigation_->deletedSubtree(folderIDs);
}

// Whether a move may start now: the shell must be working, with no panel, sheet or other surface
// over it, and the pane must not be blocked, for example by an open text in its documents.
bool FolderNavigationOwner::allowed() const {
  FolderEnvironment& d = environment_;
  if (!d.shellOperational() || d.terminating() || d.settingsOpen()) return false;
  if (d.audioPanelUp() || d.summaryMenuShown()) return false;
  if (d.auxiliaryPanelUp() || d.meetingActivity().metadataSheet() || d.modalSurfaceUp())
    return false;
  if (d.recipeSurfaceUp() || d.selectedChatUp()) return false;
  if (FolderPaneCoordinator* pane = folderPane(); pane != nullptr && pane->navigationBlocked())
    return false;
  // One entry at a time. This also makes allowed() false for the running entry itself, which is
  // why enterFolder checks its progress with a narrower condition of its own.
  return !state_.folderEntryPending;
}

// Describes the screen on show as a route that returnRoute can follow later. A note screen without
// an open note gives the roots, and a screen not named here counts as home with its present view.
FolderNavigationOwner::Route FolderNavigationOwner::origin() const {
  FolderEnvironment& d = environment_;
  const ShellScreen screen = d.shellScreen();
  if (screen == ShellScreen::note) {
    const NoteDocumentFlows& notes = *d.noteDocuments();
    const std::optional<std::string> open = notes.openNoteID();
    if (!open) return Route::roots();
    return Route::note(*open, std::string(rawValue(notes.noteKind())));
  }
  if (screen == ShellScreen::folders) {
    FolderPaneCoordinator* pane = folderPane();
    if (pane != nullptr) {
      if (std::optional<std::string> exact = pane->navigationExactID()) {
        // The tree knows whether the folder was entered scoped, and the route keeps that, so a
        // return enters the folder the same way.
        return navigation_ && navigation_->hasScopedDetail() ? Route::folder(*exact)
                                                             : Route::globalFolder(*exact);
      }
    }
    // The cursor lets a return read the same part of the catalogue again.
    return Route::catalog(pane != nullptr ? pane->navigationCatalogCursor() : std::nullopt);
  }
  if (screen == ShellScreen::recipes) return Route::recipes();
  if (screen == ShellScreen::search) {
    return Route::searchResults(d.searchShown());
  }
  return Route::home(d.homeView());
}

// Admits the entry, settles what the present screen holds, reads the folder, then commits the
// switch in one go. True only if the commit ran to its end. The ticket in folderEntryPending marks
// the entry as running from the last early exit until it is settled.
Task<bool> FolderNavigationOwner::enterFolder(std::string id, std::string ticket, Coordinator* nav,
                                              bool scoped) {
  FolderEnvironment& d = environment_;
  WeakPtr<FolderEnvironment> weak = d.weakPtr();
  // Asked before the user's confirmation and again after it, since the tree, the account or an
  // open surface can change while the question is up.
  const auto admitted = [this, &d, nav, &ticket] {
    return d.account().client() && navigation_.get() == nav && nav->ownsEntry(ticket) && allowed();
  };
  if (!admitted() || d.audioCaptureRequiresEnd()) {
    if (d.audioCaptureRequiresEnd()) d.noteDocuments()->showAudioCloseNotice();
    co_return false;
  }
  // A note whose input could not be released is left only once the user
  // agreed; everything else on the way out is settled by the entry itself.
  if (!d.noteDocuments()->confirmInputReleaseDeparture(admitted) || !admitted()) co_return false;
  const std::shared_ptr<APIClient> api = d.account().client();
  std::weak_ptr<APIClient> client = api;
  const SignedInScope scope = signedInScope(d.account());
  // Generation, screen and parts are taken after the confirmation, so what changed during the
  // question belongs to the start of this entry and does not end it.
  const std::int64_t generation = d.noteDocuments()->noteRequestGeneration();
  const ShellScreen screen = d.shellScreen();
  const FolderEntryParts parts = FolderEntryParts::shown(d);
  FolderPaneCoordinator* pane = panes_.ensure ? panes_.ensure(api) : nullptr;
  if (pane == nullptr) co_return false;
  // Set only after the last early exit, so those exits have nothing to undo. From here on
  // allowed() refuses any other move.
  state_.folderEntryPending = ticket;
  // The shell context this entry stands on: a discard confirmed on the way
  // out of the recipes screen moves it, by exactly its two steps.
  const auto context = std::make_shared<std::int64_t>(d.shellContextEpoch());
  const auto paneCurrent = [this, pane] { return folderPane() == pane; };
  // Everything the entry depends on except the shell's context, which isCurrent adds. They are
  // kept apart because a confirmed discard moves the context: if it goes from 7 to 9, isCurrent
  // fails until *context is 9 too, while this check can still vouch for the entry.
  const auto entryCurrent = [this, weak, nav, ticket, client, scope, generation, screen, parts,
                             paneCurrent] {
    FolderEnvironment* self = weak.get();
    std::shared_ptr<APIClient> api = client.lock();
    if (self == nullptr || !api || navigation_.get() != nav || !nav->ownsEntry(ticket) ||
        state_.folderEntryPending != ticket || !paneCurrent())
      return false;
    if (!stillIn(self->account(), scope) ||
        self->noteDocuments()->noteRequestGeneration() != generation ||
        self->shellScreen() != screen || !parts.stillShown(*self))
      return false;
    return !self->settingsOpen() && self->shellOperational() && !self->terminating() &&
           isUsable(api->state());
  };
  const auto isCurrent = [weak, entryCurrent, context] {
    FolderEnvironment* self = weak.get();
    return self != nullptr && entryCurrent() && self->shellContextEpoch() == *context;
  };
  FolderEntrySettlement::Steps steps;
  steps.isCurrent = isCurrent;
  FolderEntryHandOff handOff = parts.handOff(d, ticket, isCurrent);
  handOff.leavesNote = screen == ShellScreen::note;
  handOff.recoveryDeparture = true;
  auto receipt = std::make_shared<std::optional<json>>();
  auto reported = std::make_shared<bool>(false);
  auto committed = std::make_shared<bool>(false);
  // From the recipes screen the recipe departure goes first: an open result
  // is not closed for it (the entry is given up instead), and unsaved work
  // is discarded only once the user says so.
  std::function<bool()> recipeDeparture = [] { return true; };
  if (screen == ShellScreen::recipes) {
    recipeDeparture = [this, weak, ticket, isCurrent, entryCurrent, context] {
      FolderEnvironment* self = weak.get();
      if (self == nullptr) return false;
      return self->departRecipes(isCurrent, [this, weak, ticket, isCurrent, entryCurrent, context] {
        FolderEnvironment* now = weak.get();
        if (now == nullptr || !isCurrent()) return false;
        // Read before the question, because a discard may clear the very draft or undo it looks
        // for.
        const bool unsaved = now->editor() && (now->editor()->hasEditorDraft() ||
                                               now->editor()->hasPendingChatUndo());
        const std::int64_t before = *context;
        if (!confirmDiscardForEntry(ticket)) return false;
        // The question can outlast the environment, so it is looked up again before use.
        now = weak.get();
        if (now == nullptr) return false;
        const std::optional<std::int64_t> confirmed =
            now->recipeDepartureContext(before, unsaved, entryCurrent());
        if (!confirmed) return false;
        *context = *confirmed;
        return true;
      });
    };
  }
  steps.preparation = std::make_shared<FolderTargetAfterNote>(std::move(handOff), recipeDeparture,
                                                              pane, paneCurrent, id, scoped,
                                                              isCurrent, receipt, reported);
  // A plain return leaves *committed false, and enterFolder then treats the entry as failed even
  // if the settlement succeeded.
  steps.commit = [this, weak, pane, paneCurrent, isCurrent, receipt, committed, scoped, ticket] {
    FolderEnvironment* self = weak.get();
    if (self == nullptr || !isCurrent() || !paneCurrent() || !*receipt) return;
    try {
      // Goes first because it can throw: up to here nothing else has changed, so the screen that
      // was open stays as it is.
      pane->installNavigationTarget(**receipt, isCurrent);
    } catch (...) {
      pane->navigationOpenFailed(std::current_exception());
      return;
    }
    // The intermediate states of the switch never reach the page.
    state_.folderNavigationCommitting = true;
    closePopup();
    self->closeChat();
    self->closeAudio();
    closePopup();
    self->closeChat();
    self->closeAuxiliaryPresentationOnly();
    self->hideRecipes();
    if (self->editor()) self->editor()->revoke(EditorRevokeReason::navigated);
    self->forgetOpenNote();
    self->accountFlows().setSharingEnabled(false);
    // Replies to note requests of the earlier generation no longer match after this and cannot
    // bring the note back.
    self->advanceRequestGeneration();
    self->setShellScreen(ShellScreen::folders);
    if (state_.folderEntryPending == ticket) state_.folderEntryPending.reset();
    // Lifted before the pane finishes and the tree gets its new folder, so the changes they report
    // and the last publication update the popup again.
    state_.folderNavigationCommitting = false;
    pane->finishNavigationCommit();
    // The one place where the scope of an entry reaches the tree; origin() asks for it when the
    // folder is left.
    if (navigation_) navigation_->attachCurrent(pane->navigationCurrentRecord(), scoped);
    self->publishShell(false);
    *committed = true;
  };
  const bool settled = co_await FolderEntrySettlement::run(std::move(steps));
  FolderEnvironment* self = weak.get();
  if (self == nullptr) co_return false;
  const bool entered = settled && *committed;
  // Decided before the ticket is cleared, since entryCurrent needs it. The message appears only if
  // the entry was not entered, the pane has not given its own reason, and the user is still where
  // the entry began.
  if (!entered && !*reported && entryCurrent() && self->shellContextEpoch() == *context)
    self->setNoteStatus(kNavigationEntryUnsettled);
  if (state_.folderEntryPending == ticket) state_.folderEntryPending.reset();
  self->publishShell(false);
  co_return entered;
}

// Lifts the pending ticket while the question is up and puts it back afterwards, whatever the
// answer. Checks built on the ticket fail in between.
bool FolderNavigationOwner::confirmDiscardForEntry(const std::string& ticket) {
  FolderEnvironment& d = environment_;
  WeakPtr<FolderEnvironment> weak = d.weakPtr();
  if (state_.folderEntryPending != ticket) return false;
  state_.folderEntryPending.reset();
  const bool confirmed = d.noteDocuments()->confirmDiscard(false);
  FolderEnvironment* self = weak.get();
  // If another entry set its ticket during the question, that one stays and this entry is no
  // longer current.
  if (self != nullptr && !state_.folderEntryPending) state_.folderEntryPending = ticket;
  return confirmed;
}

Task<FolderNavigationOwner::Coordinator::ReturnOutcome> FolderNavigationOwner::returnRoute(
    Route route, std::string ticket, Coordinator* nav) {
  FolderEnvironment& d = environment_;
  if (navigation_.get() != nav || !nav->ownsEntry(ticket) || !allowed() || !d.account().client())
    co_return Outcome::failed;
  // A return to a folder is an entry like any other, with the same settling of the screen it
  // leaves; only the scope depends on the kind of route.
  if (route.kind == Route::Kind::folder || route.kind == Route::Kind::globalFolder) {
    const bool entered =
        co_await enterFolder(route.id, ticket, nav, route.kind == Route::Kind::folder);
    co_return entered ? Outcome::returned : Outcome::failed;
  }
  co_return co_await returnElsewhere(std::move(route), std::move(ticket), nav);
}

// Each route first reads what it needs while the folder stays on screen, then lets the chat
// settle, and moves the screen in the commit. A failure before the commit leaves the folder shown.
Task<FolderNavigationOwner::Coordinator::ReturnOutcome> FolderNavigationOwner::returnElsewhere(
    Route route, std::string ticket, Coordinator* nav) {
  FolderEnvironment& d = environment_;
  WeakPtr<FolderEnvironment> weak = d.weakPtr();
  const std::shared_ptr<APIClient> api = d.account().client();
  std::weak_ptr<APIClient> client = api;
  const SignedInScope scope = signedInScope(d.account());
  const std::string workspace = d.account().workspace();
  const std::int64_t context = d.shellContextEpoch();
  const std::int64_t generation = d.noteDocuments()->noteRequestGeneration();
  FolderPaneCoordinator* pane = folderPane();
  const std::optional<std::string> exact = pane ? pane->navigationExactID() : std::nullopt;
  const std::optional<FolderNavigationCurrent> shown =
      pane ? pane->navigationCurrentRecord() : std::nullopt;
  // Also holds the pane to the folder and record it showed at the start, so a return ends quietly
  // if the pane opens something else or becomes blocked during a wait.
  const std::function<bool()> isReturnCurrent = [this, weak, nav, ticket, client, scope, context,
                                                 generation, pane, exact, shown] {
    FolderEnvironment* self = weak.get();
    std::shared_ptr<APIClient> api = client.lock();
    if (self == nullptr || !api || navigation_.get() != nav || !nav->ownsEntry(ticket))
      return false;
    if (!stillIn(self->account(), scope)) return false;
    if (self->shellContextEpoch() != context ||
        self->noteDocuments()->noteRequestGeneration() != generation || folderPane() != pane)
      return false;
    if (pane != nullptr && (pane->navigationExactID() != exact ||
                            pane->navigationCurrentRecord() != shown || pane->navigationBlocked()))
      return false;
    return self->shellScreen() == ShellScreen::folders && !self->settingsOpen() &&
           self->shellOperational();
  };
  // A failed preparation says so while the return is still wanted.
  const auto report = [weak, &isReturnCurrent](const std::exception_ptr& error) {
    FolderEnvironment* self = weak.get();
    if (self == nullptr || !isReturnCurrent()) return Outcome::failed;
    std::string text = kReturnFailed;
    const HTTPFailure* http = exceptionAs<HTTPFailure>(error);
    text += http != nullptr ? http->safePresentationSuffix()
                            : std::string("（確認コード: CONTAINER_RESPONSE_INVALID）");
    self->setNoteStatus(text);
    self->publishShell(false);
    // A failure that is no HTTP reply counts as status 0. A 404 gives `unavailable`, meaning the
    // target cannot be reached by this user; a 503 or a broken connection gives `failed`.
    const std::int64_t status = http != nullptr ? http->status() : 0;
    return status == 401 || status == 403 || status == 404 || status == 410 ? Outcome::unavailable
                                                                            : Outcome::failed;
  };
  // Every route leaves the folders screen only once the inline chat handed
  // over its draft and closed; its commit then runs at most once.
  const auto settle = [&d, &isReturnCurrent](std::function<bool()> commit) {
    return d.settleFolderChatReturn(isReturnCurrent, std::move(commit));
  };
  const auto attachNone = [this] {
    if (navigation_) navigation_->attachCurrent(std::nullopt, std::nullopt);
  };
  const auto outcome = [](bool landed) { return landed ? Outcome::returned : Outcome::failed; };
  switch (route.kind) {
    case Route::Kind::home: {
      if (!isReturnCurrent()) co_return Outcome::failed;
      if (route.id != "ALL" && route.id != "MINE" && route.id != "SHARED" && route.id != "TRASH")
        co_return Outcome::failed;
      co_return outcome(co_await settle([&d, attachNone, view = route.id] {
        d.goHome();
        // goHome() may leave the screen as it is. The commit then reports failure and the tree
        // keeps its current folder.
        if (d.shellScreen() != ShellScreen::list) return false;
        d.selectHomeView(view);
        attachNone();
        return true;
      }));
    }
    case Route::Kind::roots: {
      try {
        // The tree's roots are made ready before the chat is settled, so a failed read costs
        // nothing on screen.
        co_await nav->prepareRootsReturn(ticket);
      } catch (const CancellationError&) {
        throw;
      } catch (...) {
        co_return report(std::current_exception());
      }
      if (!isReturnCurrent()) co_return Outcome::failed;
      co_return outcome(co_await settle([&d, attachNone] {
        d.goHome();
        if (d.shellScreen() != ShellScreen::list) return false;
        attachNone();
        return true;
      }));
    }
    case Route::Kind::recipes: {
      if (!isReturnCurrent()) co_return Outcome::failed;
      co_return outcome(co_await settle([&d, attachNone] {
        d.openRecipes();
        if (d.shellScreen() != ShellScreen::recipes) return false;
        attachNone();
        return true;
      }));
    }
    case Route::Kind::search: {
      if (!isReturnCurrent() || !route.search) co_return Outcome::failed;
      co_return outcome(co_await settle([&d, attachNone, search = *route.search] {
        d.returnToSearch(search);
        if (d.shellScreen() != ShellScreen::search) return false;
        attachNone();
        return true;
      }));
    }
    case Route::Kind::note: {
      if (!isReturnCurrent()) co_return Outcome::failed;
      // Checked before the values go into service paths, and it admits the two kinds that
      // commitReturnedNote maps to a segment.
      if (!crypto::UUID::isCanonical(route.id) ||
          (route.noteKind != "RAW" && route.noteKind != "ENHANCED"))
        co_return Outcome::failed;
      // The note and its meeting are read while the folder stays on screen;
      // the screen moves only once both were read for this return.
      const auto get = [client, isReturnCurrent](std::optional<std::string> path) -> Task<json> {
        const std::shared_ptr<APIClient> reader = client.lock();
        // A path that could not be formed is refused like an ended session, without a request.
        if (!reader || !path) throw SessionFailure(SessionFailure::Kind::ended);
        try {
          co_return co_await reader->call(*path, "GET", std::nullopt, std::nullopt, {},
                                          [isReturnCurrent] {
                                            if (!isReturnCurrent())
                                              throw SessionFailure(SessionFailure::Kind::ended);
                                          });
        } catch (const CancellationError&) {
          throw;
        } catch (...) {
          const std::exception_ptr error = std::current_exception();
          // A transport failure is also passed to the client's own handler, if one is set, before
          // it goes on to the caller; an error reply from the service is only thrown on.
          if (ConnectionFailure::isTransport(error) && reader->onConnectionFailure)
            reader->onConnectionFailure(error);
          throw;
        }
      };
      AuthoritativeNoteLoader::Result result = AuthoritativeNoteLoader::Superseded{};
      try {
        result = co_await AuthoritativeNoteLoader::fetch(
            [get, id = route.id] { return get(ServicePath::meeting(id)); },
            [get, id = route.id, kind = route.noteKind] {
              return get(ServicePath::meetingNote(id, kind));
            },
            isReturnCurrent, [] { return false; });
      } catch (const CancellationError&) {
        throw;
      } catch (...) {
        co_return report(std::current_exception());
      }
      // A superseded load is no error, so it ends the return without a message.
      const auto* loaded = std::get_if<AuthoritativeNoteLoader::Loaded>(&result);
      if (!isReturnCurrent() || loaded == nullptr) co_return Outcome::failed;
      // A reply that is not this note of this workspace is no note to show.
      if (!NoteReplyRules::acceptedKind(loaded->meeting, loaded->note, route.id, workspace,
                                        route.noteKind, false)) {
        // This error is no HTTPFailure, so report() shows the invalid-response code and gives
        // `failed`.
        co_return report(std::make_exception_ptr(std::runtime_error("not the returned note")));
      }
      // The chat is handed over first; the note is shown only once that held.
      co_return outcome(
          co_await settle([this, route, meeting = loaded->meeting, document = loaded->note, api] {
            return commitReturnedNote(route, meeting, document, api);
          }));
    }
    case Route::Kind::catalog: {
      if (pane == nullptr || !isReturnCurrent()) co_return Outcome::failed;
      json receipt;
      try {
        // The receipt is kept until the chat has settled; only commitNavigationCatalog changes
        // what the pane shows.
        receipt = co_await pane->prepareNavigationCatalog(route.cursor, isReturnCurrent);
      } catch (const CancellationError&) {
        throw;
      } catch (...) {
        co_return report(std::current_exception());
      }
      if (!isReturnCurrent()) co_return Outcome::failed;
      co_return outcome(co_await settle([this, &d, attachNone, pane, receipt, isReturnCurrent] {
        state_.folderNavigationCommitting = true;
        try {
          pane->commitNavigationCatalog(receipt, isReturnCurrent);
        } catch (...) {
          // The flag has to be cleared on this way out as well, or updatePopup would do nothing
          // from then on.
          state_.folderNavigationCommitting = false;
          pane->navigationOpenFailed(std::current_exception());
          return false;
        }
        attachNone();
        state_.folderNavigationCommitting = false;
        d.publishShell(false);
        // The return has landed only if the pane no longer stands on a single folder.
        return !pane->navigationExactID();
      }));
    }
    // returnRoute sends these two kinds to enterFolder, so here they only complete the switch and
    // end as failed.
    case Route::Kind::folder:
    case Route::Kind::globalFolder:
      break;
  }
  co_return Outcome::failed;
}

// Replaces the folders screen with a note that was already read and checked. The popup and the
// pane go first, then the generation and screen move, then the note is adopted.
bool FolderNavigationOwner::commitReturnedNote(const Route& route, const json& meeting,
                                               const json& document,
                                               const std::shared_ptr<APIClient>& client) {
  FolderEnvironment& d = environment_;
  const std::shared_ptr<NoteDocumentFlows> notes = d.noteDocuments();
  // The intermediate states never reach the page: one publication at the end.
  state_.folderNavigationCommitting = true;
  closePopup();
  if (FolderPaneCoordinator* pane = folderPane()) pane->hide();
  d.advanceRequestGeneration();
  d.setShellScreen(ShellScreen::note);
  d.setNoteMeetingInput(route.id);
  // RAW is segment 0 and ENHANCED segment 1; returnElsewhere has refused any other kind.
  d.setNoteKindSegment(route.noteKind == "RAW" ? 0 : 1);
  // A failed return's text no longer holds once a return lands.
  if (notes->noteStatus().starts_with(kReturnFailed)) d.setNoteStatus(std::string());
  // The generation is read here, after the advance above, so the note is adopted under the new
  // number and not the one the return began with.
  notes->adoptAuthoritativeNote(meeting, document, route.id, route.noteKind, client,
                                notes->noteRequestGeneration(), false);
  if (navigation_) navigation_->attachCurrent(std::nullopt, std::nullopt);
  state_.folderNavigationCommitting = false;
  d.publishShell(false);
  // The answer comes from what is shown now, so a note that was not adopted counts as a failed
  // return.
  return d.shellScreen() == ShellScreen::note && notes->openNoteID() == route.id;
}

}  // namespace norvale
