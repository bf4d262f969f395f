/*
 * Turns a finished login into an adopted session once the user's workspace is known.
 * beginWorkspaceResolution() clears the previous session, builds the workspace coordinator, the
 * invitation and access flows and their sheet, and starts the first query last. The coordinator
 * reports through ResolutionHost, which feeds the access flow or hands the client to the owner for
 * adoption. Callbacks share a StageContext, and the account's workspaceClient together with its
 * login generation decides whether they still belong to the running stage. Clearing
 * workspaceClient therefore ends the stage for all of them at once.
 */
#include "features/account/glue/WorkspaceResolutionStage.h"

#include <nlohmann/json.hpp>

#include "base/async/Executor.h"
#include "base/crypto/UUID.h"
#include "features/account/access/AccessRequestCoordinator.h"
#include "features/account/access/InvitationCoordinator.h"
#include "features/account/access/InvitationResumeFailure.h"
#include "features/account/access/InvitationResumePersistence.h"
#include "features/account/flows/AccountSessionIdentity.h"
#include "features/account/glue/AccessRequestView.h"
#include "features/account/glue/AccountEnvironment.h"
#include "features/account/glue/AccountOwner.h"
#include "features/account/glue/AccountOwnerHelpers.h"
#include "features/account/glue/SheetSlot.h"
#include "features/account/rules/PersonalWorkspaceCoordinator.h"
#include "features/session/client/APIClient.h"
#include "features/session/http/ServiceCall.h"
#include "features/session/rules/SessionFailure.h"
#include "features/session/rules/SessionState.h"
#include "platform/ui/AccountSheetFactory.h"
#include "platform/ui/MainWindow.h"

namespace norvale {
namespace {

constexpr char kStageTitle[] = "Zunkaの利用を開始";
constexpr char kSessionEnded[] =
    "ログイン状態が終了しました。アカウントを変更して再ログインしてください。";

using WorkspaceMode = NativeLaunchConfiguration::WorkspaceMode;

using accountowner::closeClient;

// What every stage callback holds: the owner and the client weakly, and
// the identity the stage began with.
struct StageContext {
  WeakPtr<AccountOwner> owner;
  std::weak_ptr<APIClient> client;
  std::string actor;
  std::int64_t generation = 0;

  // The environment when the stage is still this one (client, generation).
  AccountEnvironment* current() const {
    // Both halves of the comparison matter: another or cleared workspaceClient ends the stage
    // under the same generation, and a new generation ends it even if the client is unchanged.
    AccountOwner* self = owner.get();
    const std::shared_ptr<APIClient> held = client.lock();
    if (self == nullptr || !held) return nullptr;
    AccountEnvironment& d = self->environment();
    if (d.account().workspaceClient != held || d.account().loginGeneration != generation)
      return nullptr;
    return &d;
  }
  // The access and invitation flows may act (contextOnly: without the
  // session state condition).
  bool flowCheck(bool contextOnly) const {
    AccountEnvironment* d = current();
    // These conditions hold in both modes, so a pending logout stops the flows even when
    // contextOnly is true.
    if (d == nullptr || d->terminating() || d->account().workspaceLogoutPending ||
        !isAccountUser(d->account(), actor))
      return false;
    // The lock cannot come back empty here: current() has just found the account's own strong
    // reference equal to this client.
    return contextOnly || isUsable(client.lock()->state());
  }
};

// A call of the stage's client that is refused right before dispatch once
// the stage stopped being current; transport failures reach the client's
// handler (APIClient::call).
Task<nlohmann::json> stageRequest(StageContext context, std::string path, std::string method,
                                  std::optional<nlohmann::json> body,
                                  std::optional<std::string> key, ServiceQuery query) {
  // The strong reference lives in the coroutine frame and keeps the client alive across the
  // co_await. The parameters are values for the same reason: the frame can outlive the caller's
  // arguments.
  const std::shared_ptr<APIClient> client = context.client.lock();
  if (!client) throw SessionFailure(SessionFailure::Kind::ended);
  NativeSessionClient::BeforeDispatch check = [context] {
    if (!context.flowCheck(false)) throw SessionFailure(SessionFailure::Kind::ended);
  };
  nlohmann::json reply =
      co_await client->call(std::move(path), std::move(method), std::move(body), std::move(key),
                            NativeSessionClient::queryOf(std::move(query)), std::move(check));
  co_return reply;
}

// Gives the invitation and access flows a plain function to call, so that each of their requests
// passes the stage check in stageRequest().
ServiceCall stageCall(StageContext context) {
  return [context](std::string path, std::string method, std::optional<nlohmann::json> body,
                   std::optional<std::string> key, ServiceQuery query) {
    return stageRequest(context, std::move(path), std::move(method), std::move(body),
                        std::move(key), std::move(query));
  };
}

// Passes no dispatch check of its own; an answer that arrives after the stage has ended is dropped
// by the checks in ResolutionHost::workspaceResolved().
Task<nlohmann::json> workspacesCall(std::weak_ptr<APIClient> weak) {
  const std::shared_ptr<APIClient> client = weak.lock();
  if (!client) throw SessionFailure(SessionFailure::Kind::ended);
  nlohmann::json reply = co_await client->call("/v1/users/me/workspaces", "GET");
  co_return reply;
}

}  // namespace

// The access sheet in the sheet slot; the view goes before the sheet it
// draws into.
struct WorkspaceResolutionStage::AccessPanel final : SheetSlot::Panel {
  AccessPanel(std::unique_ptr<AccessSheet> made, MainWindow* parent)
      : sheet(std::move(made)), window(parent) {}
  // dismiss() or dropAccessSurface() may have closed the view already, so closing a view has to
  // tolerate repetition.
  ~AccessPanel() override {
    if (view) view->close();
  }
  void present() override {
    if (window != nullptr) sheet->present(*window);
  }
  void dismiss() override {
    // The view stops drawing before its sheet goes away. Without a window present() did nothing,
    // so the sheet may never have been attached; it is closed in either case.
    if (view) view->close();
    if (sheet->attached()) sheet->dismiss();
    sheet->close();
  }
  // Must stay declared before view: members are destroyed in reverse order, which lets the view go
  // first.
  std::unique_ptr<AccessSheet> sheet;
  MainWindow* window;
  std::unique_ptr<AccessRequestView> view;
};

class WorkspaceResolutionStage::ResolutionHost final : public PersonalWorkspaceHost {
 public:
  ResolutionHost(StageContext context, std::optional<NativeLaunchConfiguration> configuration,
                 std::optional<std::string> origin)
      : context_(std::move(context)),
        configuration_(std::move(configuration)),
        origin_(std::move(origin)) {}

  // Set once the coordinator that owns this host exists.
  void attach(std::weak_ptr<PersonalWorkspaceCoordinator> resolution) {
    resolution_ = std::move(resolution);
  }

  // Stricter than current(): a launch configuration or production origin that differs from the one
  // captured at the start also ends the stage. The session state is not looked at.
  bool workspaceStageCurrent() const override {
    AccountEnvironment* d = context_.current();
    return d != nullptr && !d->terminating() && d->launchConfiguration() == configuration_ &&
           isAccountUser(d->account(), context_.actor) && d->productionOrigin() == origin_;
  }

  void workspaceChanged() override {
    AccountOwner* owner = context_.owner.get();
    const std::shared_ptr<PersonalWorkspaceCoordinator> resolution = resolution_.lock();
    const std::shared_ptr<APIClient> client = context_.client.lock();
    if (owner == nullptr || !resolution || !client) return;
    AccountEnvironment& d = owner->environment();
    WorkspaceResolutionStage& stage = owner->stage();
    // A report from a coordinator that has since been replaced or taken out of the stage must not
    // touch the surface of its successor.
    if (stage.resolution_ != resolution || d.account().workspaceClient != client) return;
    // The access flow is gone after dropAccessSurface() while the coordinator may still report;
    // then only the status below is updated.
    if (stage.accessFlow_) {
      // Only admissionRequired starts the access request; any other outcome, or none yet, is shown
      // as the coordinator's message and busy state.
      if (resolution->outcome() &&
          resolution->outcome()->kind == PersonalWorkspaceResolution::Kind::admissionRequired)
        stage.accessFlow_->start();
      else
        stage.accessFlow_->presentWorkspace(resolution->message(), resolution->busy());
    }
    d.account().sessionStatus = resolution->busy() ? "保存先を確認中…" : "保存先の確認待ち";
    d.publishShell(false);
  }

  void workspaceResolved(const std::string& id) override {
    // A local copy keeps the actor and the weak references valid whatever close() does to the
    // coordinator that owns this host.
    const StageContext context = context_;
    AccountEnvironment* d = context.current();
    const std::shared_ptr<PersonalWorkspaceCoordinator> resolution = resolution_.lock();
    if (d == nullptr || !resolution || d->terminating() ||
        !isAccountUser(d->account(), context.actor))
      return;
    // Dereferenced without a check because a non-null current() implies a living owner.
    AccountOwner& owner = *context.owner.get();
    const std::shared_ptr<APIClient> client = context.client.lock();
    if (owner.stage().resolution_ != resolution || !client || !isUsable(client->state())) return;
    // The stage and the account let go before anything is closed or adopted. With workspaceClient
    // empty, current() returns null for the callbacks still around, and a later
    // closeWorkspaceResolution() finds no client to close, so the adopted one stays open.
    owner.stage().resolution_.reset();
    d->account().workspaceClient.reset();
    resolution->close();
    // This runs inside the coordinator's own fetch task, which must not be
    // destroyed under itself: the last reference goes in a later turn.
    d->executor().post([resolution] {});
    owner.adoptAuthenticatedClient(client, context.actor, id);
  }

 private:
  StageContext context_;
  std::optional<NativeLaunchConfiguration> configuration_;
  std::optional<std::string> origin_;
  // Weak because the coordinator owns this host; a strong reference would be a cycle that keeps
  // both alive.
  std::weak_ptr<PersonalWorkspaceCoordinator> resolution_;
};

WorkspaceResolutionStage::WorkspaceResolutionStage(AccountEnvironment& environment,
                                                   AccountOwner& owner)
    : environment_(environment), owner_(owner) {}

// The pending client lives in the account state and is not closed here; closeWorkspaceResolution()
// does that.
WorkspaceResolutionStage::~WorkspaceResolutionStage() {
  if (resolution_) resolution_->close();
}

bool WorkspaceResolutionStage::beginWorkspaceResolution(std::shared_ptr<APIClient> client,
                                                        std::string actor, std::int64_t generation,
                                                        bool allowInvitationResume) {
  AccountEnvironment& d = environment_;
  AccountState& account = d.account();
  const auto configuration = d.launchConfiguration();
  if (!client) return false;
  // Every refusal comes before the first change, so the previous session stays as it was. A login
  // that finishes with generation 4 when loginGeneration is already 5 has been overtaken and only
  // loses its client.
  if (!configuration || configuration->workspaceMode() != WorkspaceMode::personalDiscovery ||
      d.terminating() || generation != account.loginGeneration || !isUsable(client->state())) {
    closeClient(client);
    return false;
  }
  // Both calls must precede the assignments below: the first takes and closes whatever
  // account.workspaceClient holds, and the second sets the user ID to empty.
  closeWorkspaceResolution();
  clearDiscoverySurface();
  d.setUserID(actor);
  account.workspaceClient = client;
  d.setNoteStatus("");
  account.sessionStatus = "保存先を確認中…";

  const StageContext context{owner_.weakPtr(), client, actor, generation};

  // The handler is stored with the client itself, so the context must hold that client weakly or
  // it would keep itself alive. Once the client is adopted or the stage closed, current() is null
  // and the handler does nothing.
  client->native().setOnState([context](SessionState state) {
    if (isUsable(state)) return;
    AccountEnvironment* d = context.current();
    if (d == nullptr) return;
    AccountOwner& owner = *context.owner.get();
    owner.closeOperatorWindow();
    WorkspaceResolutionStage& stage = owner.stage();
    // The sheet stays up when the session ends: pending invitation work is discarded and the user
    // is told to log in again.
    if (stage.invitation_) stage.invitation_->discardPending();
    if (stage.accessFlow_) stage.accessFlow_->presentWorkspace(kSessionEnded, false);
  });

  const std::optional<std::string> origin = d.productionOrigin();
  const std::weak_ptr<APIClient> weakClient = client;
  auto host = std::make_unique<ResolutionHost>(context, configuration, origin);
  // The reference is taken before the host moves into the coordinator, since attach() needs the
  // shared pointer that exists only after make_shared returns.
  ResolutionHost& resolutionHost = *host;
  resolution_ = std::make_shared<PersonalWorkspaceCoordinator>(
      d.executor(), actor, [weakClient] { return workspacesCall(weakClient); }, std::move(host));
  resolutionHost.attach(resolution_);

  owner_.dismissLoginPanel();

  const std::string clientOrigin = client->normalizedOrigin();
  // Captures values only, so it does not depend on the stage when it runs. The store is selected
  // by origin and actor, so both must be in their one canonical spelling; an origin that
  // normalizedOrigin() rejects by throwing is reported as invalidScope like any other mismatch.
  auto makeStore = [options = owner_.options(), clientOrigin,
                    actor]() -> std::unique_ptr<InvitationResumePersistence> {
    bool normalised = false;
    try {
      normalised = NativeSessionClient::normalizedOrigin(clientOrigin) == clientOrigin;
    } catch (const std::exception&) {
    }
    if (!normalised || !crypto::UUID::isCanonical(actor) || !options.invitationStore)
      throw InvitationResumeFailure(InvitationResumeFailure::Kind::invalidScope);
    return options.invitationStore(clientOrigin, actor);
  };
  Executor& executor = d.executor();
  // The two predicates differ in one point: the second still holds when the session is no longer
  // usable, as long as the stage is current.
  invitation_ = std::make_shared<InvitationCoordinator>(
      executor, actor, clientOrigin, d.productionAPI(), stageCall(context),
      [context] { return context.flowCheck(false); }, [context] { return context.flowCheck(true); },
      makeStore);
  accessFlow_ = std::make_shared<AccessRequestCoordinator>(
      executor, actor, invitation_, stageCall(context),
      [context] { return context.flowCheck(false); },
      [context] {
        if (context.current() != nullptr) context.owner.get()->retryWorkspaceResolution();
      },
      allowInvitationResume);

  MainWindow* window = d.mainWindow();
  const UISize parent = window != nullptr ? window->contentSize() : UISize{};
  auto panel = std::make_shared<AccessPanel>(d.makeAccessSheet(kStageTitle, parent), window);
  // The logout callback needs only the owner and makes no stage check, so it also works after the
  // session has ended.
  const WeakPtr<AccountOwner> weakOwner = owner_.weakPtr();
  panel->view = std::make_unique<AccessRequestView>(accessFlow_, panel->sheet->view(), [weakOwner] {
    if (AccountOwner* owner = weakOwner.get()) owner->logoutPendingWorkspace();
  });
  // Kept weakly: the sheet slot receives the panel, and the stage must not prolong its life.
  panel_ = panel;
  owner_.sheets().begin(panel);

  // Comes last because workspaceChanged() ignores reports until resolution_ is set and needs
  // accessFlow_ to show them.
  resolution_->retry();
  d.publishShell(false);
  return true;
}

// Does nothing without a running stage. It asks for exactly SessionState::active, where the other
// checks here use isUsable().
void WorkspaceResolutionStage::retryWorkspaceResolution() {
  const AccountState& account = environment_.account();
  if (account.workspaceLogoutPending || !account.workspaceClient ||
      account.workspaceClient->state() != SessionState::active || !resolution_)
    return;
  resolution_->retry();
}

// Leaves the workspace coordinator and the client running, and the sheet itself in its slot.
void WorkspaceResolutionStage::dropAccessSurface() {
  if (const std::shared_ptr<AccessPanel> panel = panel_.lock()) {
    if (panel->view) panel->view->close();
  }
  accessFlow_.reset();
  invitation_.reset();
}

void WorkspaceResolutionStage::closeResolution() {
  // Moving empties resolution_ before close() runs, so a report made during closing fails the
  // identity check in workspaceChanged().
  if (std::shared_ptr<PersonalWorkspaceCoordinator> resolution = std::move(resolution_))
    resolution->close();
}

void WorkspaceResolutionStage::closeWorkspaceResolution() {
  AccountState& account = environment_.account();
  dropAccessSurface();
  owner_.closeOperatorWindow();
  // Coordinator and client are taken out of the shared state before either is closed. A state
  // change caused by closing the client then finds no current stage and does not show the
  // session-ended message.
  std::shared_ptr<PersonalWorkspaceCoordinator> resolution = std::move(resolution_);
  std::shared_ptr<APIClient> client = std::move(account.workspaceClient);
  // A flag left over from this stage would make flowCheck() refuse everything in the next one.
  account.workspaceLogoutPending = false;
  if (resolution) resolution->close();
  if (client) closeClient(client);
}

void WorkspaceResolutionStage::clearDiscoverySurface() {
  AccountEnvironment& d = environment_;
  // The local reference keeps the client alive after setAPI(nullptr), so it is closed only once
  // the environment no longer offers it.
  std::shared_ptr<APIClient> previous = d.account().api;
  d.setAPI(nullptr);
  if (previous) closeClient(previous);
  owner_.applySessionState(SessionState::signedOut);
  d.setWorkspace("");
  d.setUserID("");
  d.setShellScreen(ShellScreen::list);
  d.advanceShellContextEpoch();
}

}  // namespace norvale
