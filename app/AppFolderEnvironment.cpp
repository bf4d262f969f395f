/*
 * Carries the folders' queries and requests over to the rest of the application. Queries read
 * launch, window and flow state at the moment of the call, while changes go through the delegate
 * operations, the shell or the flows that hold the state. The callbacks made here that read the
 * environment later hold a weak pointer and look it up again when they run. Members that go
 * through a flows slot need that slot filled first, whereas members that use the shell accept that
 * there is none.
 */
#include "app/AppFolderEnvironment.h"

#include <utility>

#include "app/AppOwners.h"
#include "app/AppServices.h"
#include "app/DelegateOperations.h"
#include "app/LaunchState.h"
#include "app/WindowState.h"
#include "features/chat/flows/ChatFlows.h"
#include "features/chat/flows/ChatState.h"
#include "features/chat/rules/ChatCoordinator.h"
#include "features/chat/rules/ChatFolderEntryHandOff.h"
#include "features/chat/rules/ChatHost.h"
#include "features/folders/flows/FolderState.h"
#include "features/home/flows/HomeFlows.h"
#include "features/home/flows/HomeState.h"
#include "features/notes/flows/NoteDocumentFlows.h"
#include "features/recipes/flows/RecipeFlows.h"
#include "features/recipes/rules/RecipeDeparture.h"
#include "features/recipes/rules/RecipeExitDestination.h"
#include "features/recording/flows/RecordingFlows.h"
#include "features/recording/flows/RecordingState.h"
#include "features/settings/flows/SettingsFlows.h"
#include "features/shell/host/ShellHost.h"
#include "features/summaries/flows/SummaryFlows.h"

namespace norvale {

// The base is built before parts_, so its arguments come from the parameter and not from the
// member. Copying the struct leaves its reference members naming the same objects, which is how a
// slot filled after construction is seen here.
AppFolderEnvironment::AppFolderEnvironment(const Parts& parts, AppOwners& owners)
    : AppSessionReads(parts.account, parts.operations), parts_(parts) {
  // The hook holds a weak pointer instead of this, because the list in owners may outlast the
  // environment; run after that, it finds null and does nothing.
  owners.onDelegateGone.push_back([weak = weak_.weakPtr()] {
    if (FolderEnvironment* held = weak.get()) {
      // The factory is typed on the interface, so the pointer comes back as FolderEnvironment. The
      // cast down holds because weak_ was made from this very object.
      auto* self = static_cast<AppFolderEnvironment*>(held);
      // Both steps are needed: invalidating turns the pointers already given out to null, and the
      // flag keeps weakPtr from making fresh ones from the same factory afterwards.
      self->delegateGone_ = true;
      self->weak_.invalidateWeakPtrs();
    }
  });
}

AppFolderEnvironment::~AppFolderEnvironment() = default;

// A callback created after the delegate has begun to go gets an empty pointer here, so it takes
// its null branch from the start.
WeakPtr<FolderEnvironment> AppFolderEnvironment::weakPtr() {
  return delegateGone_ ? WeakPtr<FolderEnvironment>() : weak_.weakPtr();
}

Executor& AppFolderEnvironment::executor() {
  return parts_.services.main;
}

TaskScope& AppFolderEnvironment::tasks() {
  return parts_.tasks;
}

ModalRegistry& AppFolderEnvironment::modals() {
  return parts_.services.modals;
}

AlertPresenter& AppFolderEnvironment::alerts() {
  return parts_.services.alerts;
}

std::shared_ptr<FolderFilesPlatform> AppFolderEnvironment::folderFilesPlatform() {
  return parts_.services.folderFiles;
}

FolderOperationArbiter& AppFolderEnvironment::folderOperations() {
  return parts_.folderOperations;
}

void AppFolderEnvironment::setNoteStatus(std::string status) {
  parts_.noteDocuments->setNoteStatus(std::move(status));
}

void AppFolderEnvironment::setNoteKindSegment(int segment) {
  parts_.noteDocuments->setNoteKindSegment(segment);
}

void AppFolderEnvironment::setNoteMeetingInput(const std::string& meeting) {
  parts_.noteDocuments->setNoteMeetingInput(meeting);
}

void AppFolderEnvironment::forgetOpenNote() {
  parts_.noteDocuments->forgetOpenNote();
}

void AppFolderEnvironment::advanceRequestGeneration() {
  parts_.operations.advanceRequestGeneration();
}

void AppFolderEnvironment::setShellScreen(ShellScreen screen) {
  parts_.operations.setShellScreen(screen);
}

bool AppFolderEnvironment::settingsOpen() const {
  return parts_.settingsFlows->settingsOpen();
}

bool AppFolderEnvironment::modalSurfaceUp() const {
  return parts_.operations.modalSurfaceUp();
}

bool AppFolderEnvironment::auxiliaryPanelUp() const {
  return parts_.windows.auxiliaryPanel != nullptr;
}

bool AppFolderEnvironment::terminating() const {
  return parts_.launch.terminating;
}

bool AppFolderEnvironment::audioCaptureRequiresEnd() {
  return parts_.operations.audioCaptureRequiresEnd();
}

// Counts a surface that is still on its way as well as one already open. With a recipe entry
// pending and no panel yet, the answer is already true.
bool AppFolderEnvironment::recipeSurfaceUp() {
  RecipeFlows& flows = *parts_.recipeFlows;
  return flows.recipePanelOpen() || flows.recipeResultOpening() || flows.recipeEntryPending() ||
         flows.recipeEditorOpening() || flows.recipeEditorOpen() || flows.recipeBusyOpening() ||
         flows.templateEditorOpen() || flows.templateOpening();
}

// Covers the whole span of a selected chat, from the pending entry through the presentation to the
// pending return, so the moments between those states also count as up.
bool AppFolderEnvironment::selectedChatUp() const {
  const ChatState& chat = parts_.chatFlows->chatState();
  return chat.selectedChatEntryPending || chat.selectedChatPresented ||
         chat.selectedChatReturnPending;
}

// A panel in any mode counts, recordingDetails included; recordingHoldsDeletion is the narrower
// question.
bool AppFolderEnvironment::audioPanelUp() {
  return parts_.recordingFlows->panel().has_value();
}

bool AppFolderEnvironment::summaryMenuShown() const {
  return parts_.summaryFlows->summaryMenuShown();
}

// The operation's presence is the running state: an empty optional means no end summary is under
// way.
bool AppFolderEnvironment::endSummaryRunning() const {
  return parts_.recordingFlows->recordingState().endSummaryOperation.has_value();
}

// Two things hold a deletion back: flow facts together with a transcript draft, or a panel in a
// mode other than recordingDetails. With flow facts, no draft and no panel the result is false.
bool AppFolderEnvironment::recordingHoldsDeletion() {
  RecordingFlows& recording = *parts_.recordingFlows;
  if (recording.flowFacts() && recording.transcriptDraft()) return true;
  const std::optional<AudioPanelView> panel = recording.panel();
  // The panel is tested before its mode, since an empty optional must not be dereferenced; no
  // panel means nothing is held on this account.
  return panel && panel->mode != AudioPanelView::Mode::recordingDetails;
}

void AppFolderEnvironment::closeAudio() {
  parts_.recordingFlows->closeAudio();
}

MainWindow* AppFolderEnvironment::mainWindow() const {
  return parts_.windows.window;
}

bool AppFolderEnvironment::shellPresent() const {
  return parts_.windows.shell != nullptr;
}

// Gives null both without a shell and with a shell that has projected nothing yet. The result is
// no copy but a pointer to the projection itself, so read it at once rather than keep it across
// later shell work.
const nlohmann::json* AppFolderEnvironment::shellProjection() const {
  const ShellHost* shell = parts_.windows.shell.get();
  return shell != nullptr && shell->projected() ? &*shell->projected() : nullptr;
}

// False covers a missing shell too, so it does not prove that one is running; shellPresent tells
// the two apart.
bool AppFolderEnvironment::shellStopped() const {
  return parts_.windows.shell != nullptr && parts_.windows.shell->stopped();
}

bool AppFolderEnvironment::shellLoaded() const {
  return parts_.windows.shell != nullptr && parts_.windows.shell->loaded();
}

// Without a shell the completion is destroyed uncalled, so a caller can't count on it to carry its
// next step.
void AppFolderEnvironment::folderNavigationAnchor(
    const std::string& openToken, std::int64_t context, std::int64_t popupRevision,
    std::function<void(std::optional<UIRect>)> completion) {
  if (ShellHost* shell = parts_.windows.shell.get())
    shell->folderNavigationAnchor(openToken, context, popupRevision, std::move(completion));
}

// As with the anchor, a missing shell drops the request, and current is then not asked.
void AppFolderEnvironment::restoreNavigationOpener(const std::string& openToken,
                                                   std::int64_t context, std::int64_t popupRevision,
                                                   std::function<bool()> current) {
  if (ShellHost* shell = parts_.windows.shell.get())
    shell->restoreNavigationOpener(openToken, context, popupRevision, std::move(current));
}

void AppFolderEnvironment::focusHome() {
  if (ShellHost* shell = parts_.windows.shell.get()) shell->focusHome();
}

std::uint64_t AppFolderEnvironment::shellSerial() const {
  return parts_.windows.shellSerial;
}

bool AppFolderEnvironment::shellOperational() const {
  return parts_.windows.shellOperational;
}

NoteEditorHost* AppFolderEnvironment::editor() const {
  return parts_.windows.editor.get();
}

bool AppFolderEnvironment::documentTransitionRunning() const {
  return parts_.windows.documentTransition.has_value();
}

// The launch state is const here, so the epoch is read from it directly but advanced through the
// delegate operations.
std::int64_t AppFolderEnvironment::shellContextEpoch() const {
  return parts_.launch.shellContext.epoch();
}

void AppFolderEnvironment::advanceShellContextEpoch() {
  parts_.operations.advanceShellContextEpoch();
}

void AppFolderEnvironment::publishShell(bool audioOwnedTransition) {
  parts_.operations.publishShell(audioOwnedTransition);
}

void AppFolderEnvironment::dispatchShell(const ShellCommand& command,
                                         bool folderNavigationPopupOnly) {
  parts_.operations.dispatchShell(command, folderNavigationPopupOnly);
}

void AppFolderEnvironment::closeAuxiliaryPresentationOnly() {
  parts_.operations.closeAuxiliaryPresentationOnly();
}

// Puts back a search that searchShown captured: the same five values, with the query going last.
void AppFolderEnvironment::returnToSearch(const FolderNavigationRoute::Search& search) {
  HomeFlows& home = *parts_.homeFlows;
  home.setSearchFilter(search.filter);
  home.setSearchDateFilter(search.dateFilter);
  home.setSearchScope(search.scope);
  home.setSearchSourceKind(search.sourceKind);
  // This call carries the query alone, so the filters, scope and source kind must already stand in
  // the home flows when the results are shown.
  parts_.operations.showSearchResults(search.query);
}

std::string AppFolderEnvironment::homeView() const {
  // The folders' navigation routes keep the home view as the text of their
  // route id, as they keep a folder's id.
  return std::string(wireName(parts_.homeFlows->homeState().pages.view));
}

// The braces fill the route's fields by position, so their order must match the order in which
// Search declares them.
FolderNavigationRoute::Search AppFolderEnvironment::searchShown() const {
  const HomeState& home = parts_.homeFlows->homeState();
  return {home.searchCommittedQuery, home.searchFilter, home.searchDateFilter, home.searchScope,
          home.searchSourceKind};
}

void AppFolderEnvironment::goHome() {
  parts_.homeFlows->goHome();
}

void AppFolderEnvironment::selectHomeView(const std::string& view) {
  // A route id that names no view returns to the whole list.
  parts_.homeFlows->selectView(homeListViewFromWire(view).value_or(HomeListView::all));
}

void AppFolderEnvironment::closeChat() {
  parts_.homeFlows->closeChat(false);
}

// Hands over the pane and chat shown now, together with a way to ask again later. The hand-off is
// shared and may outlive this environment, so the later question goes through a weak pointer.
std::shared_ptr<const FolderEntryChat> AppFolderEnvironment::entryChat() {
  auto [pane, chat] = parts_.homeFlows->shownChat();
  return std::make_shared<ChatFolderEntryHandOff>(pane, chat, [weak = weakPtr()] {
    FolderEnvironment* self = weak.get();
    // Once the environment is gone, a value-initialized result stands for nothing shown, so the
    // hand-off needs no separate error path.
    return self != nullptr ? static_cast<AppFolderEnvironment*>(self)->parts_.homeFlows->shownChat()
                           : ChatFolderEntryHandOff::Shown::result_type{};
  });
}

// The scope is tested first. For a scope other than mine the home flows are not asked, resume is
// dropped uncalled and the result is false.
bool AppFolderEnvironment::deferMineChatDeparture(std::function<void()> resume) {
  return parts_.chatFlows->chatState().chatScope == ChatState::Scope::mine &&
         parts_.homeFlows->deferMineChatDeparture(std::move(resume));
}

bool AppFolderEnvironment::deferSelectedChatNavigation(std::function<void()> navigation) {
  return parts_.homeFlows->deferSelectedChatNavigation(std::move(navigation));
}

Task<bool> AppFolderEnvironment::settleFolderChatReturn(std::function<bool()> isCurrent,
                                                        std::function<bool()> commit) {
  return parts_.homeFlows->settleFolderChatReturn(std::move(isCurrent), std::move(commit));
}

void AppFolderEnvironment::setFolderChatReadiness(std::optional<bool> ready) {
  // The local shared pointer keeps the coordinator alive during the call. With no chat shown the
  // readiness goes nowhere and is not stored for a later chat.
  if (std::shared_ptr<ChatCoordinator> chat = parts_.homeFlows->shownChat().second)
    chat->setFolderReadiness(ready);
}

bool AppFolderEnvironment::folderChatShown() const {
  return parts_.chatFlows->chatState().chatScope == ChatState::Scope::folder;
}

// The coordinator's presence is checked before canLeave, so with none present the answer is false
// without a further question. With one present, busy means that it can't be left yet.
bool AppFolderEnvironment::chatBusy() {
  return parts_.chatFlows->coordinatorPresent() && !parts_.chatFlows->canLeave();
}

void AppFolderEnvironment::openRecipes() {
  parts_.recipeFlows->openRecipes();
}

void AppFolderEnvironment::hideRecipes() {
  parts_.recipeFlows->hideRecipes();
}

void AppFolderEnvironment::leaveRecipesToList(std::function<void()> afterList) {
  parts_.recipeFlows->leaveRecipesToList("ALL", std::move(afterList));
}

bool AppFolderEnvironment::deferTemplateNavigation(std::function<void()> resume) {
  return parts_.recipeFlows->deferTemplateNavigation(std::move(resume));
}

// True means that the departure went through within this call. If prepare doesn't reach its last
// callback, whether refused, stale or kept from discarding, departed stays false.
bool AppFolderEnvironment::departRecipes(std::function<bool()> isCurrent,
                                         std::function<bool()> confirmDiscard) {
  // The last callback writes to this local by reference, so the result depends on prepare calling
  // it before it returns, not at some later time.
  bool departed = false;
  RecipeDeparture::prepare(
      RecipeExitDestination::list(HomeListView::all), std::move(isCurrent),
      [weak = weakPtr()](const std::function<void(bool)>& report) {
        // Reports whether the recipe panel is closed. An environment that is gone reports false,
        // so its absence can't pass for a finished departure.
        FolderEnvironment* now = weak.get();
        report(now != nullptr &&
               !static_cast<AppFolderEnvironment*>(now)->parts_.recipeFlows->recipePanelOpen());
      },
      std::move(confirmDiscard), [&departed](RecipeExitDestination) { departed = true; });
  return departed;
}

// Supplies the shell context epoch as it stands now beside the caller's earlier value;
// confirmedContext makes the decision from the two and the flags.
std::optional<std::int64_t> AppFolderEnvironment::recipeDepartureContext(std::int64_t before,
                                                                         bool showedDiscardAlert,
                                                                         bool ownerCurrent) const {
  return RecipeDeparture::confirmedContext(before, shellContextEpoch(), showedDiscardAlert,
                                           ownerCurrent);
}

// Dereferences the slot at call time, so the composition must have filled it. The reference shares
// no ownership and must not outlast the flows.
FolderFlows& AppFolderEnvironment::folderFlows() {
  return *parts_.folderFlows;
}

AccountFlows& AppFolderEnvironment::accountFlows() {
  return *parts_.accountFlows;
}

// Returns the shared pointer itself, unlike the neighbouring accessors, so a caller can keep the
// note flows alive past the call.
std::shared_ptr<NoteDocumentFlows> AppFolderEnvironment::noteDocuments() {
  return parts_.noteDocuments;
}

MeetingActivityFlows& AppFolderEnvironment::meetingActivity() {
  return *parts_.activityFlows;
}

SettingsFlows& AppFolderEnvironment::settingsFlows() {
  return *parts_.settingsFlows;
}

}  // namespace norvale
