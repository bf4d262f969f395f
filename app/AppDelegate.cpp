/*
 * Builds the application's central object and routes events into its collaborators. The
 * constructor has the services make the feature owners, then sets the collaborators over those
 * owners and over launch_ and windows_, the state kept here. Calls from the application, the
 * window, the menu and the features mostly go straight on to one collaborator or owner. Menu
 * validation, the window action policy and the session and modal checks are instead worked out
 * here from several sources. publishShell carries changed state out to the shell, the menu and the
 * window events.
 */
#include "app/AppDelegate.h"

#include <nlohmann/json.hpp>

#include "app/AppAuxiliaryPanelsEnvironment.h"
#include "app/AppMenuEnvironment.h"
#include "app/AppSearchEntryEnvironment.h"
#include "app/AppStartupEnvironment.h"
#include "app/AppTerminationHost.h"
#include "app/AppTimers.h"
#include "app/AppWindowEventsEnvironment.h"
#include "app/AuxiliaryPanels.h"
#include "app/LaunchSequence.h"
#include "app/MenuController.h"
#include "app/SearchEntry.h"
#include "app/ShellAssembly.h"
#include "app/ShellCommandRouter.h"
#include "app/ShellPublisher.h"
#include "app/StartupGlue.h"
#include "app/TerminationGuard.h"
#include "app/WindowEvents.h"
#include "app/lifecycle/MenuValidation.h"
#include "app/lifecycle/SearchEntryRules.h"
#include "base/async/Completion.h"
#include "base/async/Executor.h"
#include "base/check/Verify.h"
#include "base/crypto/UUID.h"
#include "base/log/Log.h"
#include "features/account/flows/AccountState.h"
#include "features/folders/rules/FolderOperationArbiter.h"
#include "features/local-backend/flows/LocalBackendController.h"
#include "features/notes/editor/host/NoteEditorHost.h"
#include "features/notes/glue/OrdinaryNoteCreation.h"
#include "features/recipes/flows/RecipeState.h"
#include "features/recording/flows/CapturePredicates.h"
#include "features/recording/panel/rules/ErrorStatus.h"
#include "features/session/client/APIClient.h"
#include "features/session/rules/SessionState.h"
#include "features/settings/flows/SettingsFlows.h"
#include "features/shell/host/MissionControlMonitor.h"
#include "features/shell/host/ShellHost.h"
#include "features/shell/window/InactiveCover.h"
#include "features/shell/window/LaunchCover.h"
#include "platform/preferences/UserDefaults.h"
#include "platform/ui/AlertPresenter.h"
#include "platform/ui/ApplicationControl.h"
#include "platform/ui/FailureNoticeView.h"
#include "platform/ui/MainWindow.h"
#include "platform/ui/ModalRegistry.h"

namespace norvale {

LaunchState::LaunchState() = default;
LaunchState::~LaunchState() = default;
WindowState::WindowState() = default;
WindowState::~WindowState() = default;

// The parameter is moved from at once, so everything after reads services_. The two initializers
// that use services_.main rely on services_ being declared ahead of those members.
AppDelegate::AppDelegate(AppServices services)
    : services_(std::move(services)),
      folderOperations_(std::make_unique<FolderOperationArbiter>(services_.main)),
      tasks_(std::make_unique<TaskScope>(services_.main)) {
  // The settings' device-local preferences live in this store.
  VERIFY(services_.userDefaults != nullptr);
  // A composition that leaves an owner out is this program's fault, not a
  // state to run on in.
  VERIFY(services_.makeOwners);
  // The factory receives this object while termination_, publisher_ and the other collaborators
  // are still null. It may keep the reference, but must not call a method that goes through one of
  // them.
  owners_ = services_.makeOwners(*this);
  VERIFY(owners_.complete());
  // Has to exist before windowEvents_ and menu_ are built, since both are given *termination_.
  termination_ = std::make_unique<TerminationController>(
      services_.main, std::make_unique<AppTerminationHost>(weakPtr()));
  publisher_ = std::make_unique<ShellPublisher>(*this);
  router_ = std::make_unique<ShellCommandRouter>(*this);
  assembly_ = std::make_unique<ShellAssembly>(*this);
  startupGlue_ = std::make_unique<StartupGlue>(
      std::make_unique<AppStartupEnvironment>(AppStartupEnvironment::Parts{
          .mainExecutor = services_.main,
          .makeTransport = services_.makeTransport,
          .localBackendFactory = services_.localBackendFactory,
          .launch = launch_,
          .windows = windows_,
          .operations = *this,
          .accountFlows = owners_.account,
          .activityFlows = owners_.activity,
          .noteDocuments = owners_.notes,
      }));
  guard_ = std::make_unique<TerminationGuard>(*this);
  windowEvents_ = std::make_unique<WindowEvents>(
      std::make_unique<AppWindowEventsEnvironment>(AppWindowEventsEnvironment::Parts{
          .mainExecutor = services_.main,
          .application = services_.application,
          .windows = windows_,
          .launch = launch_,
          .termination = *termination_,
          .operations = *this,
          .accountFlows = owners_.account,
          .calendarFlows = owners_.calendar,
          .chatFlows = owners_.chat,
          .homeFlows = owners_.home,
          .noteDocuments = owners_.notes,
          .recordingFlows = owners_.recording,
          .settingsFlows = owners_.settings,
          .summaryFlows = owners_.summaries,
      }));
  menu_ = std::make_unique<MenuController>(
      std::make_unique<AppMenuEnvironment>(AppMenuEnvironment::Parts{
          .menu = services_.menu,
          .launch = launch_,
          .termination = *termination_,
          .operations = *this,
          .standingIn = owners_.standingIn,
          .accountFlows = owners_.account,
          .recordingFlows = owners_.recording,
          .settingsFlows = owners_.settings,
          .calendarFlows = owners_.calendar,
      }));
  // The account is taken once, here, from the account owner. The flow slots are bound as
  // references into owners_ and read at each call, so owners_, windows_ and launch_ must outlive
  // panels_.
  panels_ = std::make_unique<AuxiliaryPanels>(
      std::make_unique<AppAuxiliaryPanelsEnvironment>(AppAuxiliaryPanelsEnvironment::Parts{
          .services = services_,
          .windows = windows_,
          .account = owners_.account->accountState(),
          .launch = launch_,
          .operations = *this,
          .chatFlows = owners_.chat,
          .folderFlows = owners_.folders,
          .homeFlows = owners_.home,
          .activityFlows = owners_.activity,
          .noteDocuments = owners_.notes,
          .recordingFlows = owners_.recording,
      }));
  search_ = std::make_unique<SearchEntry>(
      std::make_unique<AppSearchEntryEnvironment>(AppSearchEntryEnvironment::Parts{
          .account = owners_.account->accountState(),
          .launch = launch_,
          .windows = windows_,
          .operations = *this,
          .accountFlows = owners_.account,
          .folderFlows = owners_.folders,
          .homeFlows = owners_.home,
          .noteDocuments = owners_.notes,
          .recipeFlows = owners_.recipes,
      }));
  timers_ = std::make_unique<AppTimers>(*this);
  launchSequence_ = std::make_unique<LaunchSequence>(*this);
}

// Nothing orderly happens here: the teardown is applicationWillTerminate's.
// Tasks and timers go first, then the collaborators, then the state.
AppDelegate::~AppDelegate() {
  // Weak pointers are cut first, so nothing run by the steps below can reach this object through
  // one while it is being taken apart.
  weak_.invalidateWeakPtrs();
  // These callbacks run while the tasks, the timers and the collaborators still exist.
  for (const std::function<void()>& gone : owners_.onDelegateGone) gone();
  // The explicit resets fix the order of these two; the remaining members follow in reverse order
  // of declaration.
  tasks_.reset();
  timers_.reset();
}

// --- application and window events ---

void AppDelegate::applicationDidFinishLaunching() {
  // Once termination has begun, a late launch event starts nothing.
  if (launch_.terminating) return;
  launchSequence_->run();
}

TerminateReply AppDelegate::applicationShouldTerminate() {
  return guard_->evaluate();
}

void AppDelegate::applicationWillTerminate() {
  guard_->teardown();
}

bool AppDelegate::applicationShouldHandleReopen() {
  return windowEvents_->applicationShouldHandleReopen();
}

void AppDelegate::applicationDidResignActive() {
  windowEvents_->applicationDidResignActive();
}

void AppDelegate::applicationDidBecomeActive() {
  windowEvents_->applicationDidBecomeActive();
}

bool AppDelegate::windowShouldClose(std::uint64_t window) {
  return windowEvents_->windowShouldClose(window);
}

void AppDelegate::windowWillClose(std::uint64_t window) {
  windowEvents_->windowWillClose(window);
}

void AppDelegate::windowDidBecomeKey() {
  windowEvents_->windowDidBecomeKey();
}

void AppDelegate::windowDidMiniaturize() {
  windowEvents_->windowDidMiniaturize();
}

void AppDelegate::windowDidDeminiaturize() {
  windowEvents_->windowDidDeminiaturize();
}

// The home chat follows the window's size; that is the home list's.
void AppDelegate::windowDidResize() {}

void AppDelegate::observeWindow() {
  windowEvents_->observe();
}

// --- the application menu ---

bool AppDelegate::validateMenuItem(MainMenuCommand command) {
  // The updater has rules of its own (off while recording or checking).
  if (command == MainMenuCommand::checkForUpdates)
    return launch_.updateController && launch_.updateController->validateMenuItem();
  // The remaining commands are judged on a snapshot gathered here. The rule function is given only
  // the command and these inputs, so a rule that depends on further state needs a further field
  // filled in at this point.
  const AccountState& account = owners_.account->accountState();
  MenuValidationInputs inputs;
  inputs.guideShown = account.meetingGuideShown || account.onboardingAudioShown;
  inputs.settingsOpen = owners_.settings->settingsOpen();
  inputs.logoutInFlight = account.logoutReturn.isInFlight();
  inputs.workspaceClient = account.workspaceClient != nullptr;
  inputs.fixtureMode = launch_.fixtureMode;
  // Before startup or an API client exists, the matching input keeps its default.
  if (launch_.startup) inputs.startup = launch_.startup->phase();
  if (account.api) inputs.session = account.api->state();
  inputs.nativeStop = nativeRecordingCanStop();
  // The qualifier is needed: inside this class the bare name finds this method, which takes one
  // argument, and hides the free function.
  return norvale::validateMenuItem(command, inputs);
}

void AppDelegate::performMenuCommand(MainMenuCommand command) {
  menu_->perform(command);
}

// --- actions of native controls ---

void AppDelegate::showDevelopment() {
  panels_->showDevelopment();
}

void AppDelegate::showSharing() {
  panels_->showSharing();
}

void AppDelegate::openDevelopmentNote() {
  // Both development actions share one panel method, told apart by the flag: false opens a note,
  // true creates one.
  panels_->performDevelopmentAction(false);
}

void AppDelegate::createDevelopmentNote() {
  panels_->performDevelopmentAction(true);
}

void AppDelegate::dismissAuxiliary() {
  panels_->dismiss();
}

void AppDelegate::handleShellFailureRecordingAction() {
  owners_.recording->handleShellFailureRecordingAction();
}

// --- what the features use ---

void AppDelegate::dispatchShell(const ShellCommand& command, bool folderNavigationPopupOnly) {
  router_->dispatch(command, folderNavigationPopupOnly);
}

void AppDelegate::publishShell(bool audioOwnedTransition) {
  // An empty result skips publish and follow together. The menu, the window events and the folder
  // chat below are refreshed either way, so callers can rely on those even when nothing went to
  // the shell.
  if (std::optional<ShellPublisher::Reconciled> reconciled =
          publisher_->reconcile(audioOwnedTransition)) {
    publisher_->publish(*reconciled);
    publisher_->follow();
  }
  menu_->refreshEnabled();
  windowEvents_->stateChanged();
  // The open folder's chat follows what the folders screen now shows.
  owners_.home->updateFolderChat();
}

void AppDelegate::refreshShellContext() {
  publisher_->refreshContext();
}

void AppDelegate::synchronizeNoteControlCursors() {
  publisher_->synchronizeCursors();
}

void AppDelegate::updateRecordingNotesClearance() {
  publisher_->updateClearance();
}

void AppDelegate::handleShellRendererFailure() {
  assembly_->handleRendererFailure();
}

void AppDelegate::prepareStartup() {
  startupGlue_->prepareStartup();
}

void AppDelegate::prepareLocalBackendController() {
  startupGlue_->prepareLocalBackendController();
}

nlohmann::json AppDelegate::localBackendProjection() const {
  return startupGlue_->localBackendProjection();
}

void AppDelegate::prepareSearch() {
  search_->prepare();
}

void AppDelegate::resetSearch() {
  search_->reset();
}

void AppDelegate::closeSearch() {
  search_->closeCoordinator();
}

void AppDelegate::showSearchResults(const std::string& query) {
  search_->showResults(query);
}

void AppDelegate::showPanel(std::string heading, std::vector<PanelItem> items, double width) {
  panels_->showPanel(std::move(heading), std::move(items), width);
}

void AppDelegate::closeAuxiliary(bool preservingChat) {
  panels_->closeAuxiliary(preservingChat);
}

void AppDelegate::closeAuxiliaryPresentationOnly() {
  panels_->closeAuxiliaryPresentationOnly();
}

std::optional<std::string> AppDelegate::sharingMeetingID() const {
  return panels_->sharingState().sharingMeetingID;
}

void AppDelegate::cleanExpiredAudio() {
  launchSequence_->cleanExpiredAudio();
}

void AppDelegate::suspendAudioCleanup() {
  launchSequence_->suspendAudioCleanup();
}

void AppDelegate::restartAudioCleanup() {
  launchSequence_->restartAudioCleanup();
}

// Turns a close that reports through a callback into an awaitable bool. body receives the callback
// and returns whether the close was started. If it returns false without calling back, the task
// yields false; if it calls back with true and then returns false, the task yields true. After
// returning true without an answer, body must see that the callback is called later, because
// nothing here resolves it then.
Task<bool> AppDelegate::activityClose(std::function<bool(std::function<void(bool)>)> body) {
  // The first answer wins: a completion inside `body` before a refusal, or
  // a late second completion, changes nothing.
  CompletionAwaiter<bool> answer(
      [body = std::move(body)](Completion<bool> completion, const TaskContext&) {
        // completion is captured by value, so the callback stays usable after this lambda has
        // returned.
        const bool started = body([completion](bool closed) { completion.resolve(closed); });
        if (!started) completion.resolve(false);
        return std::function<void()>{};
      });
  co_return co_await std::move(answer);
}

bool AppDelegate::audioCaptureRequiresEnd() {
  // The qualified name reaches the free function that takes the recording facts; the bare one
  // would find this method. nativeRecordingCanStop below needs the same.
  return norvale::audioCaptureRequiresEnd(owners_.recording->flowFacts());
}

bool AppDelegate::nativeRecordingCanStop() {
  return norvale::nativeRecordingCanStop(owners_.recording->flowFacts());
}

void AppDelegate::performStatusItemAction(WindowAction action) {
  launchSequence_->performStatusItemAction(action);
}

// Collects a snapshot for judging window actions: first plain facts about the window, the session
// and open surfaces, then a set of blockers for work in progress. It describes one moment, so a
// caller should ask again rather than keep the result across a state change.
ShellWindowActionPolicy AppDelegate::windowActionPolicy() {
  ShellWindowActionPolicy policy;
  const std::optional<AudioPanelView> panel = owners_.recording->panel();
  RecipeFlows& recipeFlows = *owners_.recipes;
  const RecipeState& recipes = recipeFlows.recipeState();
  policy.windowAvailable = windows_.window != nullptr;
  policy.terminating = launch_.terminating;
  policy.authenticated = sessionUsable();
  policy.shellOperational = windows_.shellOperational;
  // Search counts as the ordinary list too. shellScreen_ holds what setShellScreen last stored,
  // not what the page reports.
  policy.ordinaryList = shellScreen_ == ShellScreen::list || shellScreen_ == ShellScreen::search;
  policy.settingsOpen = owners_.settings->settingsOpen();
  // Only the success of the parse matters; workspace text that is not a UUID leaves this false.
  policy.validWorkspace =
      crypto::UUID::parse(owners_.account->accountState().workspace).has_value();
  policy.recipeResult = recipeFlows.recipePanelOpen();
  policy.recipeEditor = recipeFlows.recipeEditorOpen();
  policy.templateEditor = recipeFlows.templateEditorOpen();
  // False both without a panel and with one in recordingDetails mode; a panel in another mode
  // counts as a summary surface.
  policy.summarySurface = panel && panel->mode != AudioPanelView::Mode::recordingDetails;

  using Blocker = ShellWindowActionPolicy::Blocker;
  // Conditions are tested independently, so several blockers can stand at once. With a start
  // intent recorded and the auxiliary panel up, both captureOpening and auxiliaryPanel are
  // inserted, and clearing one leaves the other.
  auto block = [&policy](bool condition, Blocker blocker) {
    if (condition) policy.blockers.insert(blocker);
  };
  block(audioCaptureRequiresEnd(), Blocker::capture);
  const RecordingState& recording = owners_.recording->recordingState();
  block(recording.audioStartIntent.has_value(), Blocker::captureOpening);
  block(recording.endSummaryOperation.has_value(), Blocker::summaryApplication);
  block(windows_.documentTransition.has_value(), Blocker::documentTransition);
  block(launch_.exitRequestPending, Blocker::exitRequest);
  block(launch_.templateQuitPending, Blocker::templateQuit);
  block(recipeFlows.templateExitPending(), Blocker::templateExit);
  block(recipeFlows.templateOpening(), Blocker::templateOpening);
  block(recipes.recipeEntryPending.has_value(), Blocker::recipeEntry);
  // Two sources feed this blocker, the flow's own busy answer and an opening recorded in the
  // recipe state; either is enough.
  block(recipeFlows.recipeBusyOpening() || recipes.recipeEditorOpening.has_value(),
        Blocker::recipeOpening);
  block(recipes.recipeResultOpening.has_value(), Blocker::recipeResultOpening);
  block(recipes.recipeResultClosing, Blocker::recipeResultClosing);
  block(recipes.recipeResultReleasing, Blocker::recipeResultReleasing);
  block(recipeFlows.recipeEditorExitPending(), Blocker::recipeEditorExit);
  block(recipes.recipeEditorReleasing, Blocker::recipeEditorReleasing);
  const AccountState& account = owners_.account->accountState();
  // The meeting guide and onboarding audio share a blocker with application modals and window
  // sheets, so a reader of the policy cannot tell which of them is up.
  block(account.meetingGuideShown || account.onboardingAudioShown || modalSurfaceUp(),
        Blocker::osModal);
  block(windows_.auxiliaryPanel != nullptr, Blocker::auxiliaryPanel);
  block(owners_.activity->metadataSheet().has_value(), Blocker::metadataSheet);
  block(account.workspaceClient != nullptr, Blocker::workspaceResolution);
  return policy;
}

void AppDelegate::setShellScreen(ShellScreen screen) {
  // Setting the current screen again returns here, so a repeated call does not cancel a pending
  // activity start.
  if (screen == shellScreen_) return;
  // Stored before the cancel below, so code reached from it already sees the new screen.
  shellScreen_ = screen;
  // A meeting entry that moves the screen keeps its accepted start; with no
  // note creation, none is advancing.
  const OrdinaryNoteCreation* entry = owners_.noteEntry.get();
  if (!entry || !entry->progress().meetingEntryAdvancing) owners_.activity->cancelActivityStart();
}

std::uint64_t AppDelegate::activityNow() const {
  // The count is in nanoseconds of the uptime clock. Compare it only with other values from that
  // clock, not with calendar time.
  const Nanoseconds now = services_.main.clock().now(ClockKind::uptime);
  return static_cast<std::uint64_t>(now.count());
}

bool AppDelegate::sessionUsable() const {
  const std::shared_ptr<APIClient>& api = owners_.account->accountState().api;
  // With no client there is no session state to ask, and the answer is no. windowActionPolicy
  // reports this result as authenticated.
  if (!api) return false;
  return isUsable(api->state());
}

bool AppDelegate::modalSurfaceUp() const {
  // An application modal counts even when there is no window. A sheet is looked up by the window's
  // identity, so that question is asked only once the window is known to exist.
  if (services_.modals.hasApplicationModal()) return true;
  return windows_.window != nullptr &&
         services_.modals.sheetOn(windows_.window->identity()).has_value();
}

nlohmann::json AppDelegate::loginAvailability() {
  return publisher_->loginAvailability();
}

void AppDelegate::advanceShellContextEpoch() {
  launch_.shellContext.advanceEpoch();
}

void AppDelegate::errorStatus(std::exception_ptr error) {
  // The error becomes text in the notes' status, whichever feature passed it in.
  owners_.notes->setNoteStatus(errorStatusText(std::move(error)));
}

void AppDelegate::setAPI(std::shared_ptr<APIClient> api) {
  owners_.account->setAPI(std::move(api));
}

void AppDelegate::setUserID(std::string userID) {
  owners_.account->setUserID(std::move(userID));
}

void AppDelegate::setWorkspace(std::string workspace) {
  owners_.account->setWorkspace(std::move(workspace));
}

void AppDelegate::advanceRequestGeneration() {
  // No counter is kept here: advancing the generation means that the notes owner abandons its
  // loads.
  owners_.notes->abandonNoteLoads();
}

// --- testing ---

AppDelegate::Probe AppDelegate::probeForTesting() const {
  Probe probe;
  probe.revealed = windows_.revealed;
  // Without a shell the revision and the projection keep the probe's defaults. A shell that has
  // projected nothing yet supplies a revision alone.
  if (windows_.shell) {
    probe.shellRevision = windows_.shell->revision();
    if (const auto& projected = windows_.shell->projected()) probe.projected = projected->dump();
  }
  probe.auxiliaryHeading = windows_.auxiliaryHeading;
  // The null test comes first, so a missing window reads as not visible.
  probe.windowVisible = windows_.window != nullptr && windows_.window->presence().visible;
  return probe;
}

ShellPublisher& AppDelegate::publisherForTesting() {
  return *publisher_;
}

ShellHost* AppDelegate::shellForTesting() const {
  // Null while there is no shell. windows_ keeps ownership, so the pointer must not be deleted or
  // held after the shell is replaced.
  return windows_.shell.get();
}

}  // namespace norvale
