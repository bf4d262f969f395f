/*
 * Shows the login sheet and turns a provider click into a signed-in client. The sheet's buttons go
 * through the owner to beginLogin(), which numbers the attempt and spawns run(); run() waits for
 * the browser's tokens, builds the client from them and hands it to workspace resolution or
 * straight to adoption. The login generation in the account state ties this together: a
 * continuation whose number is no longer the current one changes neither the sheet nor the running
 * flag. The sheet itself sits in the owner's sheet slot, which the guide stages use as well.
 */
#include "features/account/glue/InteractiveLogin.h"

#include "base/async/Cancellation.h"
#include "base/async/CancellationError.h"
#include "base/check/ExceptionAs.h"
#include "base/crypto/UUID.h"
#include "features/account/flows/AccountSessionIdentity.h"
#include "features/account/glue/AccountEnvironment.h"
#include "features/account/glue/AccountOwner.h"
#include "features/account/glue/AccountOwnerHelpers.h"
#include "features/account/glue/BrowserLogin.h"
#include "features/account/glue/SheetSlot.h"
#include "features/account/glue/WorkspaceResolutionStage.h"
#include "features/account/login/LoginFailure.h"
#include "features/account/login/LoginFailurePresentation.h"
#include "features/account/rules/LoginAvailability.h"
#include "features/account/rules/StoredProductionAccount.h"
#include "features/launch/rules/NativeStartupCoordinator.h"
#include "features/session/client/APIClient.h"
#include "features/session/rules/SessionFailure.h"
#include "platform/net/HTTPTransport.h"
#include "platform/preferences/UserDefaults.h"
#include "platform/secrets/GenericPasswordStore.h"
#include "platform/ui/AccountSheetFactory.h"
#include "platform/ui/ApplicationControl.h"
#include "platform/ui/MainWindow.h"

namespace norvale {
namespace {

using accountowner::kConfigurationMissing;
constexpr char kWaitingForBrowser[] = "ブラウザでログインしてください…";
constexpr char kInvitationNeeded[] = "試用への招待が必要です。管理者に確認してください。";

using accountowner::personalDiscovery;

// Without a client, inputs.session keeps its default; the decision itself is left to the
// LoginAvailability rule.
bool loginContextAvailable(AccountEnvironment& d) {
  LoginAvailabilityInputs inputs;
  inputs.fixtureMode = d.fixtureMode();
  inputs.terminating = d.terminating();
  inputs.workspaceClient = d.account().workspaceClient != nullptr;
  if (d.account().api) inputs.session = d.account().api->state();
  inputs.loginPanel = d.account().loginPanelShown;
  return LoginAvailability::loginContextAvailable(inputs);
}

void bringToFront(AccountEnvironment& d) {
  if (MainWindow* window = d.mainWindow()) window->present();
  d.activateApplication();
}

}  // namespace

// The login sheet in the sheet slot.
struct InteractiveLogin::LoginPanel final : SheetSlot::Panel {
  LoginPanel(std::unique_ptr<LoginSheet> made, MainWindow* parent)
      : sheet(std::move(made)), window(parent) {}
  void present() override {
    if (window != nullptr) sheet->present(*window);
  }
  void dismiss() override {
    // A panel that was never presented, for want of a window or of its turn, is not attached and
    // is just closed.
    if (sheet->attached()) sheet->dismiss();
    sheet->close();
  }
  std::unique_ptr<LoginSheet> sheet;
  MainWindow* window;
};

InteractiveLogin::InteractiveLogin(AccountEnvironment& environment, AccountOwner& owner)
    : environment_(environment), owner_(owner), scope_(environment.executor()) {}

InteractiveLogin::~InteractiveLogin() = default;

// Null once the panel has been released or dismissed, so callers must test the result each time.
LoginWelcomeView* InteractiveLogin::welcome() const {
  const std::shared_ptr<LoginPanel> panel = loginPanel_.lock();
  return panel ? &panel->sheet->view() : nullptr;
}

void InteractiveLogin::showLogin() {
  AccountEnvironment& d = environment_;
  if (!loginContextAvailable(d)) return;
  NativeStartupCoordinator* startup = d.startup();
  if (startup == nullptr) return;
  // No sheet before startup is ready. A startup that is waiting gets a retry instead, and in any
  // other phase the call does nothing.
  if (startup->phase() != NativeStartupCoordinator::Phase::ready) {
    if (startup->phase() == NativeStartupCoordinator::Phase::waiting) startup->retry();
    return;
  }
  // A fixed workspace must be a valid UUID, since beginLogin's attempt adopts the client into it.
  // Personal discovery finds the workspace after login and needs none here.
  if (!d.productionOrigin() || !d.launchConfiguration() ||
      (!personalDiscovery(d.launchConfiguration()) &&
       !crypto::UUID::parse(d.account().workspace))) {
    d.setNoteStatus(kConfigurationMissing);
    return;
  }
  // The sheet's actions hold the owner weakly, so a click that arrives after the owner is gone
  // does nothing.
  const WeakPtr<AccountOwner> weak = owner_.weakPtr();
  LoginWelcomeActions actions;
  actions.google = [weak] {
    if (AccountOwner* owner = weak.get()) owner->beginLogin(OAuthProvider::google);
  };
  actions.microsoft = [weak] {
    if (AccountOwner* owner = weak.get()) owner->beginLogin(OAuthProvider::microsoft);
  };
  actions.cancel = [weak] {
    if (AccountOwner* owner = weak.get()) owner->cancelLogin();
  };
  auto panel = std::make_shared<LoginPanel>(d.makeLoginSheet(std::move(actions)), d.mainWindow());
  loginPanel_ = panel;
  owner_.sheets().begin(panel);
  d.publishShell(false);
}

void InteractiveLogin::beginLogin(OAuthProvider provider) {
  AccountEnvironment& d = environment_;
  // running_ holds from an accepted click until finish() or cancelLogin(), so a second click
  // meanwhile starts no second browser login.
  if (running_ || !d.productionOrigin()) return;
  d.account().logoutReturn.cancel();
  // The number this attempt must still match after each wait. If it gets 4 and cancelLogin()
  // raises the count to 5, the continuation of 4 finds 4 != 5 and drops its result.
  const std::int64_t generation = ++d.account().loginGeneration;
  if (LoginWelcomeView* view = welcome()) {
    view->setProviderButtonsEnabled(false);
    view->setStatusToolTip("");
    view->setStatus(kWaitingForBrowser);
  }
  // Set before the spawn, so that finish() at the end of run() is what clears it, however soon
  // that comes.
  running_ = true;
  task_ = scope_.spawn(run(generation, *d.productionOrigin(), provider));
}

Task<void> InteractiveLogin::run(std::int64_t generation, std::string origin,
                                 OAuthProvider provider) {
  AccountEnvironment& d = environment_;
  std::optional<OAuthTokens> tokens;
  std::exception_ptr failure;
  try {
    // Kept in the member rather than a local, so that cancelLogin() can reach the login while this
    // coroutine waits. A throw from the factory is reported like a failed start.
    browserLogin_ = owner_.options().makeBrowserLogin(origin);
    tokens = co_await browserLogin_->start(provider);
  } catch (const CancellationError&) {
    // The user's own cancel is no failure: the buttons come back, but no message is shown.
    finish(generation);
    co_return;
  } catch (...) {
    failure = std::current_exception();
  }
  if (failure) {
    presentFailure(generation, failure, static_cast<int>(LoginFailure::Stage::start));
    finish(generation);
    co_return;
  }
  // Tokens can arrive although the attempt was given up, so both the generation and the task's
  // cancellation are checked before a client is built.
  const CancellationToken cancellation = co_await currentCancellation();
  if (d.account().loginGeneration != generation || cancellation.isCancelled()) {
    // Tokens of an abandoned attempt are dropped unused.
    finish(generation);
    co_return;
  }

  std::shared_ptr<APIClient> client;
  try {
    APIClient::Parameters parameters;
    parameters.url = origin;
    parameters.userID = tokens->userID;
    parameters.storage = "keychain";
    parameters.production = true;
    parameters.loginTokens = *tokens;
    APIClient::Services clientServices;
    clientServices.session = d.makeTransport();
    clientServices.imageSession = d.makeTransport();
    clientServices.keychain = d.keychain();
    // Thrown inside the try, so a missing store takes the same path as a failing client
    // constructor and is shown as a credentialStorage failure.
    if (!clientServices.keychain) throw SessionFailure(SessionFailure::Kind::storage);
    client =
        std::make_shared<APIClient>(std::move(parameters), std::move(clientServices), d.executor());
  } catch (...) {
    presentFailure(generation, std::current_exception(),
                   static_cast<int>(LoginFailure::Stage::credentialStorage));
    finish(generation);
    co_return;
  }

  // Reached only once the client exists; an attempt that failed earlier leaves the stored account
  // as it was.
  StoredProductionAccount::write(d.userDefaults(), origin, tokens->userID);
  bringToFront(d);
  // With personal discovery the client goes to workspace resolution first. Otherwise it is adopted
  // into the configured workspace at once, and a pilotStatus other than "ACTIVE" puts up the
  // invitation note.
  if (personalDiscovery(d.launchConfiguration())) {
    owner_.beginWorkspaceResolution(client, tokens->userID, generation, false);
  } else {
    owner_.adoptAuthenticatedClient(client, tokens->userID, d.account().workspace);
    d.setNoteStatus(tokens->pilotStatus == "ACTIVE" ? "" : kInvitationNeeded);
  }
  // A client that was not taken (adoption refused it) must not stay open.
  if (!isAccountClient(d.account(), client) && d.account().workspaceClient != client)
    client->close();
  finish(generation);
}

void InteractiveLogin::presentFailure(std::int64_t generation, std::exception_ptr error,
                                      int defaultStage) {
  AccountEnvironment& d = environment_;
  // A stale failure must not even raise the window, as the user has moved on to another attempt or
  // closed the sheet.
  if (d.account().loginGeneration != generation) return;
  bringToFront(d);
  std::optional<LoginFailure> failure;
  // A LoginFailure already knows its stage and is kept as it is; any other exception is wrapped
  // with defaultStage.
  if (const auto* login = exceptionAs<LoginFailure>(error))
    failure.emplace(*login);
  else
    failure.emplace(static_cast<LoginFailure::Stage>(defaultStage), error);
  const LoginFailurePresentation presentation(*failure);
  if (LoginWelcomeView* view = welcome()) {
    const std::string text = presentation.text();
    view->setStatus(text);
    // The request ID, when there is one, appears in the tooltip but not in the visible status.
    view->setStatusToolTip(
        presentation.requestID() ? text + "\n問い合わせID: " + *presentation.requestID() : text);
  }
}

void InteractiveLogin::finish(std::int64_t generation) {
  // An older attempt must not clear running_ or enable the buttons while a newer one is waiting.
  if (environment_.account().loginGeneration != generation) return;
  running_ = false;
  task_ = {};
  if (LoginWelcomeView* view = welcome()) view->setProviderButtonsEnabled(true);
}

void InteractiveLogin::cancelLogin() {
  AccountEnvironment& d = environment_;
  // Raised before anything is cancelled, so a continuation that resumes during the steps below
  // already counts as stale.
  ++d.account().loginGeneration;
  task_.cancel();
  task_ = {};
  running_ = false;
  // Moved out first, so browserLogin_ is already empty while cancel() runs.
  if (std::unique_ptr<BrowserLogin> login = std::move(browserLogin_)) login->cancel();
  owner_.closeWorkspaceResolution();
  dismissLoginPanel();
}

// Dismisses whatever panel the slot holds, which may be a guide stage as well as the login sheet.
// The weak reference is reset too, so welcome() gives null even if something still holds the
// panel.
void InteractiveLogin::dismissLoginPanel() {
  owner_.stage().dropAccessSurface();
  owner_.closeOperatorWindow();
  owner_.sheets().dismiss();
  loginPanel_.reset();
  environment_.publishShell(false);
}

void InteractiveLogin::presentLaunchSheetIfReady() {
  owner_.sheets().presentIfReady();
}

}  // namespace norvale
