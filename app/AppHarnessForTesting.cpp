/*
 * Builds a complete application delegate over fakes and drives it from a test. ScriptedFlows
 * stands in for many owners at once, writing calls to one shared log and keeping callbacks until
 * the test runs them. AppHarness chooses the environment, makes and launches the delegate, then
 * plays the web page's side through the fake view. The usual order is environment, launch,
 * loadPage, then post, with the executor run until idle after launching, loading and posting so
 * that results can be read straight away.
 */
#include "app/AppHarnessForTesting.h"

#include <algorithm>
#include <nlohmann/json.hpp>

#include "app/UnbuiltOwnersForTesting.h"
#include "base/bridge/ShellCommand.h"
#include "features/notes/document/rules/NoteRecoveryWire.h"
#include "features/session/connection/ConnectionLifecycleCoordinator.h"
#include "features/shell/host/ShellHost.h"
#include "features/shell/rules/ShellActionTable.h"
#include "platform/preferences/MemoryUserDefaults.h"
#include "platform/web/FakeWebView.h"

namespace norvale {

namespace {

// Hands every client its own transport object over the harness's one
// scripted transport.
class ForwardingTransport final : public HTTPTransport {
 public:
  // Holds a reference without owning it, so the scripted transport must outlive the clients that
  // hold a wrapper.
  explicit ForwardingTransport(HTTPTransport& target) : target_(target) {}
  // Returns the target's task directly instead of awaiting it, so this wrapper adds no coroutine
  // frame of its own.
  Task<HTTPStreamingResponse> open(HTTPRequest request) override {
    return target_.open(std::move(request));
  }

 private:
  HTTPTransport& target_;
};

}  // namespace

// Matches whole entries, arguments included. After "retryNoteSave save 3" is logged, counting
// "retryNoteSave" gives 0 and counting the full text gives 1.
std::size_t ScriptedFlows::count(const std::string& name) const {
  return static_cast<std::size_t>(std::count(calls.begin(), calls.end(), name));
}

Task<void> ScriptedFlows::restoreProductionLogin() {
  calls.push_back("restoreProductionLogin");
  // The hook runs after the entry is logged, so a test's hook already finds this call in the log.
  if (onRestore) onRestore();
  co_return;
}

nlohmann::json ScriptedFlows::connectionSnapshot() const {
  return connectionTracker ? connectionTracker->snapshot()
                           : ConnectionLifecycleCoordinator::neutral();
}

// Without a tracker there is no number at all, while connectionSnapshot still gives the neutral
// state.
std::optional<ServiceReachability::ConnectionNumber> ScriptedFlows::connectionNumber() const {
  if (!connectionTracker) return std::nullopt;
  return ConnectionNumber{connectionTracker->snapshotRevision(), connectionTracker->canRetry()};
}

nlohmann::json ScriptedFlows::noteRecoveryProjection() {
  return NoteRecoveryWire::hidden();
}

Task<void> ScriptedFlows::checkAccess() {
  calls.push_back("checkAccess");
  co_return;
}

Task<bool> ScriptedFlows::flushTitleAutosaves() {
  calls.push_back("flushTitleAutosaves");
  // True means that titles are still pending after the flush, so it is not a sign of success.
  co_return titlesStillPendingAfterFlush;
}

Task<std::optional<std::function<void()>>> ScriptedFlows::suspendTitleWrites() {
  calls.push_back("suspendTitleWrites");
  // The attempt is logged before this test, so the log shows a suspension even where there is no
  // autosave to resume.
  if (!hasTitleAutosave) co_return std::nullopt;
  // The closure writes to this object's log through a plain this, so it must run while the flows
  // exist. A full round leaves suspendTitleWrites followed by resumeTitleWrites.
  co_return std::function<void()>([this] { calls.push_back("resumeTitleWrites"); });
}

// Keeps resume when the departure is taken, for the test to run when it chooses; otherwise resume
// is dropped. This call leaves no log entry.
bool ScriptedFlows::deferFolderChatDeparture(const ShellCommand&, std::function<void()> resume) {
  if (!departureTakes) return false;
  departureResume = std::move(resume);
  return true;
}

Task<bool> ScriptedFlows::settleFolderChatReturn(std::function<bool()> isCurrent,
                                                 std::function<bool()> commit) {
  // A stale request ends here with false, and commit is not run; otherwise the result is whatever
  // commit returns.
  if (!isCurrent()) co_return false;
  co_return commit();
}

// Neither callback runs here, which lets a test look at the state in between. A second call
// replaces both of the stored ones.
void ScriptedFlows::closeSelectedChat(std::function<void()> after,
                                      std::function<void(bool)> completion) {
  calls.push_back("closeSelectedChat");
  selectedChatAfter = std::move(after);
  selectedChatCompletion = std::move(completion);
}

std::unique_ptr<SearchSession> ScriptedFlows::makeSearch(SearchSessionParameters parameters) {
  calls.push_back("makeSearch");
  // With no factory set the caller receives a null session.
  return searchFactory ? searchFactory(std::move(parameters)) : nullptr;
}

bool ScriptedFlows::deferTemplateNavigation(std::function<void()> resume) {
  if (!deferNavigation) return false;
  deferredNavigation = std::move(resume);
  return true;
}

// A refused request is logged too, so its count tells of attempts and not of exits begun. On
// refusal the new completion is dropped and one stored earlier stays.
bool ScriptedFlows::requestRecipeEditorExit(bool, std::function<void(bool)> completion) {
  calls.push_back("requestRecipeEditorExit");
  if (!exitStarts) return false;
  recipeExitCompletion = std::move(completion);
  return true;
}

void ScriptedFlows::closeRecipeResult(std::function<void(bool)> completion) {
  calls.push_back("closeRecipeResult");
  recipeResultCompletion = std::move(completion);
}

bool ScriptedFlows::requestTemplateExit(bool, bool, std::function<void(bool)> completion) {
  calls.push_back("requestTemplateExit");
  // The same exitStarts flag governs the recipe editor's exit, so a test sets both answers
  // together.
  if (!exitStarts) return false;
  templateExitCompletion = std::move(completion);
  return true;
}

// Keeps both closures so that a test can ask whether an action is allowed and perform it as the
// status item would. Version "1.2" logs "installStatusItem 1.2".
void ScriptedFlows::installStatusItem(std::string version,
                                      std::function<bool(WindowAction)> allowed,
                                      std::function<void(WindowAction)> perform) {
  calls.push_back("installStatusItem " + version);
  statusAllowed = std::move(allowed);
  statusPerform = std::move(perform);
}

void ScriptedFlows::requestSettingsExit(bool, bool) {
  calls.push_back("requestSettingsExit");
  if (onSettingsExit) onSettingsExit();
}

void ScriptedFlows::sessionContextChanged(SessionContextField field) {
  switch (field) {
    case SessionContextField::api:
      calls.push_back("sessionContextChanged api");
      break;
    case SessionContextField::userID:
      calls.push_back("sessionContextChanged userID");
      break;
    case SessionContextField::workspace:
      calls.push_back("sessionContextChanged workspace");
      break;
  }
}

void ScriptedFlows::openConfirmed(bool showTranscript, bool fromSearch, bool implicitHomeEntry,
                                  std::optional<nlohmann::json> preview) {
  // Flags add their words in a fixed order and a false one adds nothing: showTranscript and
  // implicitHomeEntry alone give "openConfirmed transcript implicit". The preview's presence is
  // logged, not its content.
  calls.push_back(std::string("openConfirmed") + (showTranscript ? " transcript" : "") +
                  (fromSearch ? " search" : "") + (implicitHomeEntry ? " implicit" : "") +
                  (preview ? " preview" : ""));
}

void ScriptedFlows::retryNoteSave(std::string operation, std::int64_t epoch) {
  calls.push_back("retryNoteSave " + operation + " " + std::to_string(epoch));
}

void ScriptedFlows::retryNoteInputRelease(std::string operation, std::int64_t epoch) {
  calls.push_back("retryNoteInputRelease " + operation + " " + std::to_string(epoch));
}

void ScriptedFlows::loadLatestNote(std::string operation, std::int64_t epoch) {
  calls.push_back("loadLatestNote " + operation + " " + std::to_string(epoch));
}

void ScriptedFlows::draftNoteTitle(std::string token, std::string title, std::int64_t revision,
                                   std::int64_t version, bool flush) {
  // Token "t", title "Plan", revision 2 and version 5 with flush give "draftNoteTitle t Plan 2 5
  // flush".
  calls.push_back("draftNoteTitle " + token + " " + title + " " + std::to_string(revision) + " " +
                  std::to_string(version) + (flush ? " flush" : ""));
}

// The log holds the id and type alone; the unnamed arguments are ignored, so a test can't check
// them here.
Task<NoteLoadOutcome> ScriptedFlows::load(std::string id, std::int64_t, std::string type, bool,
                                          bool, std::optional<std::int64_t>) {
  calls.push_back("load " + id + " " + type);
  co_return loadOutcome;
}

Task<void> ScriptedFlows::checkRecordingAccessAfterShellFailure() {
  calls.push_back("checkRecordingAccessAfterShellFailure");
  co_return;
}

// The slots filled here share one object, so calls to different owners land in one log in the
// order they were made, and the object lives as long as a slot holds it.
AppOwners ScriptedFlows::owners(const std::shared_ptr<ScriptedFlows>& flows) {
  AppOwners owners;
  owners.account = flows;
  owners.notes = flows;
  owners.editors = flows;
  owners.cursorMirrors = flows;
  owners.recording = flows;
  owners.spool = flows;
  owners.summaries = flows;
  owners.home = flows;
  owners.chat = flows;
  owners.folders = flows;
  owners.recipes = flows;
  owners.calendar = flows;
  owners.activity = flows;
  owners.settings = flows;
  // Its editor factory makes no editor, as the stand-in's does.
  owners.standingIn = {std::string(featureName(Feature::noteEditor))};
  return owners;
}

AppHarness::AppHarness() = default;

AppHarness::~AppHarness() {
  // Runs before the harness's members are destroyed, whatever their order of declaration. The
  // delegate's services use the harness's fakes and hold closures over this, so it has to go
  // first.
  delegate.reset();
}

// Replaces the whole environment, including entries a test added before. Call it before make,
// which reads the map once.
void AppHarness::useFixtureEnvironment() {
  environment = {{"NORVALE_SESSION_MODE", "fixture"},
                 {"NORVALE_USER_ID", kUser},
                 {"NORVALE_WORKSPACE_ID", kWorkspace},
                 {"NORVALE_ACCESS_TOKEN", "fixture-access"},
                 {"NORVALE_CREDENTIAL_STORAGE", "memory"}};
}

// Carries no user id, access token or session mode, and since the map is replaced, none remain
// from the fixture environment.
void AppHarness::useProductionEnvironment() {
  environment = {{"NORVALE_LAUNCH_MODE", "LOCAL"},
                 {"NORVALE_API_URL", "http://127.0.0.1:4317"},
                 {"NORVALE_WORKSPACE_ID", kWorkspace}};
}

AppDelegate& AppHarness::make(bool scripted) {
  auto store = std::make_unique<MemoryUserDefaults>();
  // Taken before the store moves into the services. The pointer owns nothing, so it holds only as
  // long as that store does.
  defaults = store.get();
  // Each delegate starts with fresh settings over its own store, whichever
  // flows stand in for the settings owner.
  flows->settingsStateKept.emplace(*store);
  // Owners are chosen in order: makeOwners if the test set it, then the scripted flows if asked
  // for, then the unbuilt owners. With makeOwners set, scripted changes nothing.
  std::function<AppOwners(AppDelegate&)> owners = makeOwners;
  if (scripted && !owners)
    owners = [flows = flows](AppDelegate&) { return ScriptedFlows::owners(flows); };
  if (!owners) owners = makeUnbuiltOwners;
  // The environment is converted once, here. Launch settings, bundle info and the signed flag are
  // read through closures, so a test may still change them after make.
  AppServices services{
      .main = executor,
      .environment = launchEnvironmentFrom(environment),
      .arguments = {},
      .launchSettings = [this] { return launchSettings; },
      .bundleInfo = [this] { return bundleInfo; },
      .validSignedLaunchBundle = [this] { return signedBundle; },
      .makeTransport = [this]() -> std::unique_ptr<HTTPTransport> {
        return std::make_unique<ForwardingTransport>(http);
      },
      .keychain = keychain,
      .userDefaults = std::move(store),
      .icon = std::nullopt,
      .application = application,
      .menu = menu,
      .alerts = alerts,
      .modals = modals,
      .panels = panels,
      .desktop = desktop,
      .windowKit = kit,
      .browser = browser,
      .makeLoopback = {},
      .accountSheets = accountSheets,
      .clipboard = clipboard,
      .webViews = webViews,
      .makeOnboardingAudioSetup = {},
      .makeMeetingGuide = {},
      .makeTitleAutosave = {},
      .productionAPI = productionAPI,
      .makeOwners = std::move(owners),
      .localBackendFactory = localBackendFactory,
      .observer = &observer,
      .recipeEditor = recipeEditor,
  };
  services.makeSharingControls = makeSharingControls;
  services.audio = audio;
  services.developerCheckoutForTesting = developerCheckout;
  services.draftFaultForTesting = draftFault;
  // On a second make the new delegate is fully built before this assignment destroys the old one.
  delegate = std::make_unique<AppDelegate>(std::move(services));
  return *delegate;
}

// Uses a delegate that make already built, in which case scripted has no effect. Work queued at
// startup has run by the time this returns.
AppDelegate& AppHarness::launch(bool scripted) {
  if (!delegate) make(scripted);
  delegate->applicationDidFinishLaunching();
  executor.runUntilIdle();
  return *delegate;
}

namespace {

// Finds the first pending call whose body contains the text. The index belongs to the list as it
// stands now, so look it up again after answering a call.
std::optional<std::size_t> callWith(FakeWebView& view, const std::string& text) {
  const auto& calls = view.pendingPageCalls();
  for (std::size_t index = 0; index < calls.size(); ++index)
    if (calls[index].call.body.find(text) != std::string::npos) return index;
  return std::nullopt;
}

}  // namespace

// Plays a page load from start to finish: navigation request, commit, finish, then answers to the
// startup calls. It does nothing while there is no shell view.
void AppHarness::loadPage() {
  FakeWebView* view = kit.shellView();
  if (view == nullptr) return;
  const std::string page = ShellHost::kPageURL;
  view->requestNavigationForTesting({page, NavigationFrame::main});
  view->commitLoadForTesting(page);
  view->finishLoadForTesting();
  // Looks up each text afresh because an answer can change the pending list, and skips a text with
  // no call waiting. At most one call is answered for each text.
  for (const char* text :
       {"norvaleDocumentModality", "norvaleShellBootstrap", "nativePresentationTicket"})
    if (auto index = callWith(*view, text)) view->answerPageCallForTesting(*index, true);
  executor.runUntilIdle();
  acceptPushes();
}

void AppHarness::acceptPushes() {
  FakeWebView* view = kit.shellView();
  if (view == nullptr) return;
  // Answering and then running the executor can bring out the next push, so the search repeats
  // until none waits.
  while (auto index = callWith(*view, "norvaleShellReceive")) {
    view->answerPageCallForTesting(*index, true);
    executor.runUntilIdle();
  }
}

// Gives JSON null when the delegate, the shell or the projection is missing; otherwise a copy that
// later pushes don't alter.
nlohmann::json AppHarness::projected() const {
  ShellHost* shell = delegate ? delegate->shellForTesting() : nullptr;
  if (shell == nullptr || !shell->projected()) return nullptr;
  return *shell->projected();
}

// Needs a delegate, so call it after make or launch.
std::int64_t AppHarness::epoch() const {
  return delegate->launch().shellContext.epoch();
}

// Gives 0 while there is no delegate or shell.
std::int64_t AppHarness::revision() const {
  ShellHost* shell = delegate ? delegate->shellForTesting() : nullptr;
  return shell ? shell->revision() : 0;
}

// Sends a message as the page would. The epoch defaults to the current one; with the current epoch
// at 4, passing 3 sends a message from an earlier context.
void AppHarness::post(const std::string& action, nlohmann::json payload,
                      std::optional<std::int64_t> contextEpoch) {
  ShellHost* shell = delegate->shellForTesting();
  FakeWebView* view = kit.shellView();
  // Returns before seq_ is raised, so a post that can't be sent leaves no gap in the sequence
  // numbers.
  if (shell == nullptr || view == nullptr) return;
  const nlohmann::json envelope = {
      {"protocol_version", 1}, {"nonce", shell->nonceForTesting()},
      {"seq", ++seq_},         {"context_epoch", contextEpoch.value_or(epoch())},
      {"action", action},      {"payload", std::move(payload)}};
  view->postMessageForTesting("shell", envelope.dump());
  executor.runUntilIdle();
}

}  // namespace norvale
