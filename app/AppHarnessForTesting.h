#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "app/AppDelegate.h"
#include "app/AppObserver.h"
#include "app/FakeMainWindowKit.h"
#include "base/async/ManualExecutor.h"
#include "base/bridge/SlotReuseCheck.h"
#include "features/account/flows/AccountStateForTesting.h"
#include "features/drafts/store/SealedDraftWriteStage.h"
#include "features/folders/flows/FolderState.h"
#include "features/home/rules/CurrentTimeZone.h"
#include "features/notes/editor/host/NoteEditorHost.h"
#include "features/notes/flows/NoteStateForTesting.h"
#include "features/notes/flows/ServiceReachability.h"
#include "features/recipes/flows/RecipeState.h"
#include "features/session/connection/ConnectionLifecycleCoordinator.h"
#include "features/settings/flows/SettingsState.h"
#include "platform/browser/FakeBrowserOpener.h"
#include "platform/net/FakeHTTPTransport.h"
#include "platform/ui/FakeAccountSheetFactory.h"
#include "platform/ui/FakeAlertPresenter.h"
#include "platform/ui/FakeAppMenu.h"
#include "platform/ui/FakeApplicationControl.h"
#include "platform/ui/FakeClipboard.h"
#include "platform/ui/FakeDesktopSettings.h"
#include "platform/ui/FakeSheetPanelPresenter.h"
#include "platform/ui/ModalRegistry.h"
#include "platform/web/FakeWebViewFactory.h"

namespace norvale {

class MemoryUserDefaults;

// Every feature owner interface at once, for tests of the lifecycle: the
// actions are recorded by name in `calls` (queries are not), the answers
// are the public fields, and the completions the lifecycle hands over are
// kept for the test to call.
class ScriptedFlows final : public AccountFlows,
                            public NoteDocumentFlows,
                            public ServiceReachability,
                            public EditorFactory,
                            public ControlCursorMirrors,
                            public RecordingFlows,
                            public AudioSpoolFactory,
                            public SummaryFlows,
                            public HomeFlows,
                            public ChatFlows,
                            public FolderFlows,
                            public RecipeFlows,
                            public CalendarFlows,
                            public MeetingActivityFlows,
                            public SettingsFlows {
 public:
  std::vector<std::string> calls;
  // The calls whose name is `name`.
  std::size_t count(const std::string& name) const;

  // --- account ---
  // The account state the account steps change, the flows' own.
  AccountState accountKept;
  const AccountState& accountState() const override { return accountKept; }
  AccountState& ownAccountState() override { return accountKept; }
  std::function<void()> onRestore;  // runs inside restoreProductionLogin
  void sessionContextChanged(SessionContextField field) override;
  void observeSession() override { calls.push_back("observeSession"); }
  void sessionChanged() override { calls.push_back("sessionChanged"); }
  void setSharingEnabled(bool) override { calls.push_back("setSharingEnabled"); }
  Task<void> restoreProductionLogin() override;
  // What the two hand-offs of a signed-in client answer.
  bool handOffTaken = true;
  bool beginWorkspaceResolution(std::shared_ptr<APIClient>, std::string, std::int64_t,
                                bool) override {
    calls.push_back("beginWorkspaceResolution");
    return handOffTaken;
  }
  bool adoptAuthenticatedClient(std::shared_ptr<APIClient>, std::string,
                                std::string workspace) override {
    calls.push_back("adoptAuthenticatedClient " + workspace);
    return handOffTaken;
  }
  void showLogin() override { calls.push_back("showLogin"); }
  void signOut() override { calls.push_back("signOut"); }
  void showPilotManagement() override { calls.push_back("showPilotManagement"); }
  void cancelLogin() override { calls.push_back("cancelLogin"); }
  void closeMeetingGuide() override { calls.push_back("closeMeetingGuide"); }
  void presentLaunchSheetIfReady() override { calls.push_back("presentLaunchSheetIfReady"); }
  void retireNoteTitleDrafts() override { calls.push_back("retireNoteTitleDrafts"); }
  void purgeHomeMemory(bool denied) override {
    calls.push_back(denied ? "purgeHomeMemory denied" : "purgeHomeMemory");
  }

  // --- note documents ---
  // The note state the note steps change, the flows' own.
  NoteState noteStateKept;
  const NoteState& noteState() const override { return noteStateKept; }
  NoteState& ownNoteState() override { return noteStateKept; }
  bool discardAgrees = true;
  std::size_t pendingTitles = 0;
  bool titlesStillPendingAfterFlush = false;
  void prepareConnectionRecovery() override { calls.push_back("prepareConnectionRecovery"); }
  // No tracker is ever bound: the state is neutral and the reports change
  // nothing.
  ServiceReachability& serviceReachability() override { return *this; }
  // The service reachability a test tracks; none: neutral.
  std::unique_ptr<ConnectionLifecycleCoordinator> connectionTracker;
  nlohmann::json connectionSnapshot() const override;
  std::optional<ConnectionNumber> connectionNumber() const override;
  void retryConnection(std::int64_t) override {}
  void connectionObservedSuccess() override {}
  void connectionUnavailable(std::exception_ptr) override {}
  nlohmann::json noteRecoveryProjection() override;
  std::optional<nlohmann::json> noteTitleProjection() override { return std::nullopt; }
  Task<void> checkAccess() override;
  bool confirmDiscard(bool) override {
    calls.push_back("confirmDiscard");
    return discardAgrees;
  }
  bool confirmInputReleaseDeparture(const std::function<bool()>& stillAllowed) override {
    calls.push_back("confirmInputReleaseDeparture");
    return inputReleaseDepartureAgrees && stillAllowed();
  }
  bool inputReleaseDepartureAgrees = true;
  void showAudioCloseNotice() override { calls.push_back("showAudioCloseNotice"); }
  void createNote(bool resetSearch) override {
    calls.push_back(resetSearch ? "createNote resetSearch" : "createNote");
  }
  void requestGenerationChanged() override { calls.push_back("requestGenerationChanged"); }
  std::size_t pendingTitleAutosaves() override { return pendingTitles; }
  Task<bool> flushTitleAutosaves() override;
  // Records "suspendTitleWrites" and, when its action runs,
  // "resumeTitleWrites"; without a title autosave it gives no action.
  bool hasTitleAutosave = true;
  Task<std::optional<std::function<void()>>> suspendTitleWrites() override;
  NoteLoadOutcome loadOutcome;
  void attachEditor() override { calls.push_back("attachEditor"); }
  void openNote() override { calls.push_back("openNote"); }
  void showChat() override { calls.push_back("showChat"); }
  void openConfirmed(bool showTranscript, bool fromSearch, bool implicitHomeEntry,
                     std::optional<nlohmann::json> preview) override;
  void changeKind() override { calls.push_back("changeKind"); }
  void retryNoteSave(std::string operation, std::int64_t epoch) override;
  void retryNoteInputRelease(std::string operation, std::int64_t epoch) override;
  void loadLatestNote(std::string operation, std::int64_t epoch) override;
  void draftNoteTitle(std::string token, std::string title, std::int64_t revision,
                      std::int64_t version, bool flush) override;
  void retireNoteRecovery(bool releaseEditor) override {
    calls.push_back(releaseEditor ? "retireNoteRecovery release" : "retireNoteRecovery");
  }
  void retireConnectionTracker() override { calls.push_back("retireConnectionTracker"); }
  void clearMeetingAccess() override { calls.push_back("clearMeetingAccess"); }
  bool noteReadIsProtected = false;
  bool noteReadProtected() override { return noteReadIsProtected; }
  void pendingBackgroundReadFailure(std::exception_ptr, std::string_view operation) override {
    calls.push_back("pendingBackgroundReadFailure " + std::string(operation));
  }
  Task<NoteLoadOutcome> load(std::string id, std::int64_t generation, std::string type,
                             bool preservingDraft, bool implicitHomeEntry,
                             std::optional<std::int64_t> summaryRevealRevision) override;
  void adoptNoteMetadata(const nlohmann::json&) override { calls.push_back("adoptNoteMetadata"); }
  void adoptAuthoritativeNote(const nlohmann::json&, const nlohmann::json&, const std::string&,
                              const std::string&, const std::shared_ptr<APIClient>&, std::int64_t,
                              bool) override {
    calls.push_back("adoptAuthoritativeNote");
  }

  // --- editor and cursors ---
  // The launch's editor: `editorToMake` once, else none.
  std::unique_ptr<NoteEditorHost> make(std::chrono::seconds) override {
    return std::move(editorToMake);
  }
  void apply(const CursorMirrorPlan&, std::uint64_t, std::optional<std::uint64_t>) override {
    ++cursorPlansApplied;
  }
  std::unique_ptr<NoteEditorHost> editorToMake;
  int cursorPlansApplied = 0;

  // --- recording ---
  std::optional<AudioFlowFacts> facts;
  std::optional<AudioPanelView> audioPanel;
  bool draft = false;
  std::size_t flowFactsReads = 0;
  std::optional<AudioFlowFacts> flowFacts() override {
    ++flowFactsReads;
    return facts;
  }
  std::shared_ptr<NativeAudioFlowCoordinator> coordinator;
  std::shared_ptr<NativeAudioFlowCoordinator> audioFlow() override { return coordinator; }
  std::optional<AudioPanelView> panel() override { return audioPanel; }
  bool transcriptDraft() override { return draft; }
  std::set<std::string> protectedSpoolSessionIDs() override { return {}; }
  // What recordingState() answers; the steps below change it as the owner
  // does, and only keepRecordingThroughShellFailure is recorded in `calls`.
  RecordingState recordingStateAnswer;
  const RecordingState& recordingState() const override { return recordingStateAnswer; }
  void keepRecordingThroughShellFailure() override {
    calls.push_back("keepRecordingThroughShellFailure");
    recordingStateAnswer.shellFailureRecordingBinding = recordingStateAnswer.audioBinding;
  }
  void expectStart(std::string intent) override {
    recordingStateAnswer.audioStartIntent = std::move(intent);
  }
  void beginSummaryApplication(std::string operation) override {
    recordingStateAnswer.endSummaryOperation = std::move(operation);
  }
  void endSummaryApplication(const std::string& operation) override {
    if (recordingStateAnswer.endSummaryOperation == operation)
      recordingStateAnswer.endSummaryOperation.reset();
  }
  void setCapturePreferencesMessage(std::string message) override {
    recordingStateAnswer.capturePreferencesMessage = std::move(message);
  }
  std::optional<std::map<std::string, std::int64_t>> settleOpenerAtPublication(bool) override {
    return std::nullopt;
  }
  // Runs inside closeAudio (the real panel publishes as it closes).
  std::function<void()> onCloseAudio;
  void closeAudio() override {
    calls.push_back("closeAudio");
    if (onCloseAudio) onCloseAudio();
  }
  void detachFailedAudioPanel() override { calls.push_back("detachFailedAudioPanel"); }
  void updateShellFailureRecordingControls() override {
    calls.push_back("updateShellFailureRecordingControls");
  }
  void finishCloseAudio(bool) override { calls.push_back("finishCloseAudio"); }
  void bringPanelToFront() override { calls.push_back("bringPanelToFront"); }
  void settleAfterTemplateExit() override { calls.push_back("settleAfterTemplateExit"); }
  void setSettingsObscured(bool) override {}
  // Set: a panel that settings cover is released through this script
  // (true: a transition runs; the completion is kept).
  std::optional<bool> panelReleaseStarts;
  std::function<void()> panelReleaseCompletion;
  bool releasePanelForSettings(std::function<void()> completion) override {
    calls.push_back("releasePanelForSettings");
    if (!panelReleaseStarts) return false;
    panelReleaseCompletion = std::move(completion);
    return *panelReleaseStarts;
  }
  void stopRecordingFromNativeUI() override { calls.push_back("stopRecordingFromNativeUI"); }
  void manualStopRecording() override { calls.push_back("manualStopRecording"); }
  void resumeRecording() override { calls.push_back("resumeRecording"); }
  void generateNoteFromCurrentInput(const std::optional<SummaryTemplateChoice>& choice) override {
    calls.push_back(choice ? "generateNoteFromCurrentInput " + choice->id
                           : "generateNoteFromCurrentInput");
  }
  void publishRecordingClock(const std::optional<AudioFlowFacts>&) override {}
  void rawInputProjected(bool) override {}
  void republishFlow() override {}
  // The running recording clock's next turn; unset: no clock runs.
  std::function<std::optional<std::chrono::nanoseconds>()> clockTurn;
  std::optional<std::chrono::nanoseconds> recordingClockTurnsIn() override {
    return clockTurn ? clockTurn() : std::nullopt;
  }
  void handleShellFailureRecordingAction() override {
    calls.push_back("handleShellFailureRecordingAction");
  }
  void noteAdopted(const NoteAdoption& adoption) override {
    calls.push_back("noteAdopted " + adoption.kind);
  }
  Task<void> checkRecordingAccessAfterShellFailure() override;
  void showAudio(const ShowAudioRequest& request) override {
    calls.push_back("showAudio");
    shownAudio = request;
  }
  std::optional<ShowAudioRequest> shownAudio;
  std::unique_ptr<AudioSweeper> owned(std::shared_ptr<APIClient>, std::function<bool()>,
                                      std::function<std::set<std::string>()>) override {
    calls.push_back("makeSweeper");
    return nullptr;
  }

  // --- summaries ---
  void updateSummaryMenuProjection() override {}
  void closeSummaryMenu(bool) override { calls.push_back("closeSummaryMenu"); }
  bool summaryMenu = false;
  bool summaryMenuShown() const override { return summaryMenu; }
  void closeStaleSummaryMenu() override {}
  void showSummaryMenu(const OpenSummaryMenuPayload&) override {
    calls.push_back("showSummaryMenu");
  }
  void refreshSummaryVariants(bool) override {}
  bool switchPending = false;
  bool summaryVariantSwitchPending() const override { return switchPending; }
  void clearSummaryVariants() override { calls.push_back("clearSummaryVariants"); }

  // --- home ---
  bool departureTakes = false;
  std::function<void()> departureResume;
  std::function<void()> selectedChatAfter;
  std::function<void(bool)> selectedChatCompletion;
  std::function<std::unique_ptr<SearchSession>(SearchSessionParameters)> searchFactory;
  void refreshList() override { calls.push_back("refreshList"); }
  void recheckList() override { calls.push_back("recheckList"); }
  std::size_t homeChatUpdates = 0;
  void updateHomeChat() override { ++homeChatUpdates; }
  void synchronizeHomeOwner() override { calls.push_back("synchronizeHomeOwner"); }
  void refreshNoteSelection() override {}
  void bindNoteRewriteToCurrentChat() override { calls.push_back("bindNoteRewriteToCurrentChat"); }
  void closeNoteRewriteReview() override { calls.push_back("closeNoteRewriteReview"); }
  void closeChat(bool forget) override {
    calls.push_back(forget ? "closeChat forget" : "closeChat");
  }
  // The chat pane a test shows; none by default.
  std::shared_ptr<ChatHost> shownChatHost;
  std::shared_ptr<ChatCoordinator> shownChatCoordinator;
  std::pair<std::shared_ptr<ChatHost>, std::shared_ptr<ChatCoordinator>> shownChat() override {
    return {shownChatHost, shownChatCoordinator};
  }
  void clearMeetingList(std::optional<HomeListView>, bool) override {
    calls.push_back("clearMeetingList");
  }
  bool deferFolderChatDeparture(const ShellCommand&, std::function<void()> resume) override;
  // While set, the own-notes chat takes the opening of the recipes over.
  bool mineDepartureTakes = false;
  std::function<void()> mineDepartureResume;
  bool deferMineChatDeparture(std::function<void()> resume) override {
    if (!mineDepartureTakes) return false;
    mineDepartureResume = std::move(resume);
    return true;
  }
  void invalidateFolders() override { calls.push_back("invalidateFolders"); }
  void goHome() override {
    calls.push_back("goHome");
    if (onGoHome) onGoHome();
  }
  // Runs inside goHome (the home list's owner moves the screen there).
  std::function<void()> onGoHome;
  void closeSelectedChat(std::function<void()> after,
                         std::function<void(bool)> completion) override;
  // While set, the selected notes' chat takes navigations over and keeps
  // the last one here.
  bool selectedChatDefers = false;
  std::function<void()> selectedChatDeferred;
  bool deferSelectedChatNavigation(std::function<void()> navigation) override {
    if (!selectedChatDefers) return false;
    selectedChatDeferred = std::move(navigation);
    return true;
  }
  bool selectedChatOwnsNavigation() override { return selectedChatDefers; }
  void invalidateNoteFolderAction() override { calls.push_back("invalidateNoteFolderAction"); }
  bool trashActionOpen = false;
  bool noteFolderActionOpen = false;
  DispatchContext::Panel trashPanel() override { return {trashActionOpen, nullptr}; }
  DispatchContext::Panel noteFolderPanel() override { return {noteFolderActionOpen, nullptr}; }
  void noteFolderDepartureBlocked() override { calls.push_back("noteFolderDepartureBlocked"); }
  void noteTrashDepartureBlocked() override { calls.push_back("noteTrashDepartureBlocked"); }
  std::optional<nlohmann::json> noteSelectionSnapshot() override { return std::nullopt; }
  std::string noteSelectionStamp() override { return {}; }
  std::string noteSelectionRowsStamp() override { return {}; }
  std::optional<nlohmann::json> noteSelectionWithoutRows() override { return std::nullopt; }
  std::optional<nlohmann::json> noteFolderAction;
  std::optional<nlohmann::json> noteTrashAction;
  std::optional<nlohmann::json> noteFolderActionSnapshot() override { return noteFolderAction; }
  std::optional<nlohmann::json> noteTrashActionSnapshot() override { return noteTrashAction; }
  std::optional<nlohmann::json> mineChatSlot() override { return std::nullopt; }
  bool mineChatFailureCurrent() override { return false; }
  std::unique_ptr<SearchSession> makeSearch(SearchSessionParameters parameters) override;
  std::optional<HomeCacheOwner> homeOwner;
  std::optional<HomeCacheOwner> currentHomeOwner() override { return homeOwner; }
  void discardRetainedHomeChat() override { calls.push_back("discardRetainedHomeChat"); }
  void invalidateSelection() override { calls.push_back("invalidateSelection"); }
  void selectView(HomeListView view) override {
    calls.push_back("selectView " + std::string(wireName(view)));
  }
  void moreMeetings() override { calls.push_back("moreMeetings"); }
  void changeSelection(const std::function<void(SelectedNoteSelection&)>&) override {
    calls.push_back("changeSelection");
  }
  void trashSelectedNotes(const EpochRevisionPayload&) override {
    calls.push_back("trashSelectedNotes");
  }
  void restoreTrashedNote(const IDPayload&) override { calls.push_back("restoreTrashedNote"); }
  // The chat's own commands and the note-folder panel are the home
  // owner's tests' business: here they do nothing and are not recorded.
  void openNoteFolderAction(const EpochRevisionPayload&, bool) override {}
  // The folder chat's return hands over at once: it lands when still
  // current and the navigation commits.
  Task<bool> settleFolderChatReturn(std::function<bool()> isCurrent,
                                    std::function<bool()> commit) override;
  void updateFolderChat() override {}
  std::optional<nlohmann::json> folderChatSlot() override { return std::nullopt; }
  bool showChatRecordingNotes(const std::optional<nlohmann::json>&,
                              const std::optional<std::string>&) override {
    return false;
  }
  void homeChatLayout(bool, bool) override {}
  void folderChatLayout(const FolderChatLayoutPayload&) override {}
  void openSelectedChat(const EpochRevisionPayload&) override {}
  void clearChatFailures() override {}
  void forgetChatResumes() override {}
  // The state the home steps change, as the home owner keeps its own; a
  // test sets it up through homeStateForTesting.
  HomeState homeStateKept{currentTimeZoneID()};
  const HomeState& homeState() const override { return homeStateKept; }
  HomeState& ownHomeState() override { return homeStateKept; }

  // --- chat ---
  // The chat state, as the chat owner keeps its own; a test sets it up
  // through chatStateForTesting.
  ChatState chatStateKept;
  const ChatState& chatState() const override { return chatStateKept; }
  ChatState& ownChatState() override { return chatStateKept; }
  bool chatCoordinator = false;
  bool chatCanCloseSelected = false;
  bool chatSendIntent = false;
  bool coordinatorPresent() override { return chatCoordinator; }
  bool canCloseSelected() override { return chatCanCloseSelected; }
  bool sendIntent() override { return chatSendIntent; }
  bool chatCanLeave = true;
  bool canLeave() override { return chatCanLeave; }
  // A shown chat's close for another pane: answered at once with
  // `chatClosesKeepingDraft`.
  bool chatClosesKeepingDraft = true;
  bool closeKeepingDraft(std::function<bool()> current, std::function<void(bool)> closed) override {
    if (!chatCoordinator) return false;
    calls.push_back("closeChatKeepingDraft");
    if (current()) {
      if (chatClosesKeepingDraft) chatCoordinator = false;
      closed(chatClosesKeepingDraft);
    }
    return true;
  }
  // Whether the shown chat counts as active for the scope the shell shows.
  bool chatActiveForScope = false;
  bool activeForCurrentScope() override { return chatCoordinator && chatActiveForScope; }
  void setRecoveryNotice(double, double) override {}
  std::optional<MirrorSource> cursorSource() override { return std::nullopt; }
  void forgetResumes() override { calls.push_back("forgetResumes"); }
  bool chatPageFocused = false;
  bool chatRestoresFocus = true;
  bool pageHasKeyboardFocus() override { return chatPageFocused; }
  bool restoreKeyboardFocus() override {
    calls.push_back("restoreChatKeyboardFocus");
    return chatRestoresFocus;
  }

  // --- folders ---
  // What screenState() answers; setFolderEntryPending writes its entry.
  FolderState folderScreen;
  const FolderState& screenState() const override { return folderScreen; }
  void setFolderEntryPending(std::optional<std::string> ticket) override {
    folderScreen.folderEntryPending = std::move(ticket);
  }
  void closeFolderNavigationPopup() override { calls.push_back("closeFolderNavigationPopup"); }
  bool folderNavigationPopup = false;
  bool folderNavigationPopupShown() override { return folderNavigationPopup; }
  void hideFolders() override { calls.push_back("hideFolders"); }
  void synchronizeFolderNavigation() override { calls.push_back("synchronizeFolderNavigation"); }
  void detachFolderNavigation() override { calls.push_back("detachFolderNavigation"); }
  bool filesPresent() override { return false; }
  bool filesCanLeave() override { return true; }
  void filesDepartureBlocked() override { calls.push_back("filesDepartureBlocked"); }
  // The folder pane: shown, letting go of the screen, running an operation.
  bool folderPaneShown = false;
  bool folderPaneLeaves = true;
  bool folderPaneBusy = false;
  bool foldersPresent() override { return folderPaneShown; }
  bool foldersCanLeave() override { return folderPaneLeaves; }
  bool foldersPendingOperation() override { return folderPaneBusy; }
  void foldersDepartureBlocked() override { calls.push_back("foldersDepartureBlocked"); }
  // Whether the user gives up the pane's change when leaving is offered to.
  bool folderChangeGivenUp = false;
  bool abandonPendingFolderChange() override {
    calls.push_back("abandonPendingFolderChange");
    if (folderChangeGivenUp) folderPaneLeaves = true;
    return folderChangeGivenUp;
  }
  std::optional<nlohmann::json> folderNavigationSnapshot(std::int64_t contextEpoch) override {
    ++folderNavigationReads;
    if (!folderNavigation) return std::nullopt;
    nlohmann::json slot = *folderNavigation;
    slot["contextEpoch"] = contextEpoch;
    return slot;
  }
  // Set: the navigation's snapshot, in the context epoch it is asked for;
  // numbered as the real folder owner numbers it.
  std::optional<nlohmann::json> folderNavigation;
  std::optional<std::uint64_t> folderNavigationNumber;
  int folderNavigationReads = 0;
  std::optional<std::uint64_t> folderNavigationRevision() override {
    return folderNavigationNumber;
  }
  std::optional<nlohmann::json> folderState() override { return std::nullopt; }
  std::optional<nlohmann::json> folderFilesSnapshot() override {
    ++folderFilesReads;
    return folderFiles;
  }
  // Set: the documents' slot is numbered as the real folder owner numbers it.
  std::optional<nlohmann::json> folderFiles;
  std::optional<std::uint64_t> folderFilesNumber;
  int folderFilesReads = 0;
  std::optional<std::uint64_t> folderFilesRevision() override { return folderFilesNumber; }
  void openFolders() override { calls.push_back("openFolders"); }
  void handleFolderCommand(const FolderCommand& command) override {
    calls.push_back("folder " + std::string(folderCommandAction(command)));
  }
  void handleFolderNavigationCommand(const FolderNavigationCommand&, bool) override {
    calls.push_back("folderNavigation");
  }
  void handleFilesCommand(const std::string& action, const FolderFilesCommand&) override {
    calls.push_back("files " + action);
  }
  void handleFilesText(const FolderFilesTextPayload&, bool close) override {
    calls.push_back(close ? "filesText FILES_TEXT_CLOSE" : "filesText FILES_TEXT_SAVE");
  }
  void knownFolderWrite(const std::string& kind, const std::string&) override {
    calls.push_back("knownFolderWrite " + kind);
  }
  FolderCoordinator* boundFolders() override { return nullptr; }
  FolderNavigationCoordinator* boundFolderNavigation() override { return nullptr; }
  bool folderNavigationScoped() override { return false; }
  std::optional<std::uint64_t> folderStateRevision() override { return std::nullopt; }
  // No folder is open: no documents, no folder chat.
  std::optional<bool> folderDocumentSources() override { return std::nullopt; }
  std::vector<std::string> folderDocumentSelection(const std::string&) override { return {}; }
  bool folderDocumentsModal() override { return false; }
  bool openCitedFolderDocument(const std::string&, const std::string& document) override {
    calls.push_back("openCitedFolderDocument " + document);
    return false;
  }
  std::optional<FolderChatContext> folderChatContext() override { return std::nullopt; }
  bool folderChatCovered() override { return true; }

  // --- recipes and template editors ---
  bool recipeEditor = false;
  bool recipePanel = false;
  bool templateEditor = false;
  bool exitStarts = true;
  bool deferNavigation = false;
  std::function<void()> deferredNavigation;
  std::function<void(bool)> recipeExitCompletion;
  std::function<void(bool)> recipeResultCompletion;
  std::function<void(bool)> templateExitCompletion;
  // The state the recipes owner keeps as its own; a test sets it up through
  // recipeStateForTesting.
  RecipeState recipeStateKept;
  const RecipeState& recipeState() const override { return recipeStateKept; }
  RecipeState& ownRecipeState() override { return recipeStateKept; }
  bool recipePanelOpen() override { return recipePanel; }
  bool recipeEditorOpen() override { return recipeEditor; }
  bool recipeBusyOpening() override { return false; }
  bool recipeEditorExitPending() override { return false; }
  bool templateEditorOpen() override { return templateEditor; }
  bool templateOpening() override { return false; }
  bool templateExitPending() override { return false; }
  std::optional<nlohmann::json> recipeSnapshot() override { return std::nullopt; }
  void invalidateRecipes() override { calls.push_back("invalidateRecipes"); }
  void hideRecipes() override {}
  std::vector<bool> templateEditingPurges;  // each invalidation's purge flag
  void invalidateTemplateEditing(bool purge) override {
    calls.push_back("invalidateTemplateEditing");
    templateEditingPurges.push_back(purge);
  }
  bool deferTemplateNavigation(std::function<void()> resume) override;
  bool requestRecipeEditorExit(bool, std::function<void(bool)> completion) override;
  void closeRecipeResult(std::function<void(bool)> completion) override;
  void bringRecipePanelToFront() override { calls.push_back("bringRecipePanelToFront"); }
  bool requestTemplateExit(bool, bool, std::function<void(bool)> completion) override;
  void leaveRecipesToList(std::string, std::function<void()>) override {
    calls.push_back("leaveRecipesToList");
  }
  void leaveRecipesToEntry() override { calls.push_back("leaveRecipesToEntry"); }
  void openRecipes() override { calls.push_back("openRecipes"); }
  void handleRecipeCommand(const RecipeCommand&) override { calls.push_back("recipe"); }
  void openRecipeEditor(const RecipeEditorEntry&) override { calls.push_back("recipe editor"); }

  // --- calendar ---
  std::function<bool(WindowAction)> statusAllowed;
  std::function<void(WindowAction)> statusPerform;
  void installStatusItem(std::string version, std::function<bool(WindowAction)> allowed,
                         std::function<void(WindowAction)> perform) override;
  void removeStatusItems() override { calls.push_back("removeStatusItems"); }
  bool statusItemOnScreen = false;
  bool statusItemShown() override { return statusItemOnScreen; }
  void closeRecordingPresentation() override { calls.push_back("closeRecordingPresentation"); }
  DesktopLimits desktopLimits() override { return {}; }
  void closeAll() override { calls.push_back("closeCalendar"); }
  void tickSummaryNotifications() override { calls.push_back("tickSummaryNotifications"); }
  void updateCalendarMenu() override { calls.push_back("updateCalendarMenu"); }
  bool calendarMenuRefreshes = false;
  bool calendarMenuCanRefresh() override { return calendarMenuRefreshes; }
  bool remindersEnabled() override { return false; }
  // What calendarState() answers.
  CalendarState calendarStateAnswer;
  const CalendarState& calendarState() const override { return calendarStateAnswer; }
  void refreshCalendarIfDue() override { calls.push_back("refreshCalendarIfDue"); }
  void tickReminders(bool) override { calls.push_back("tickReminders"); }
  std::optional<nlohmann::json> calendarSnapshot() override {
    ++calendarSnapshotReads;
    return calendar;
  }
  // Set: the snapshot is numbered as the real calendar owner numbers it.
  std::optional<std::uint64_t> calendarRevision;
  int calendarSnapshotReads = 0;
  std::optional<std::uint64_t> calendarSnapshotRevision() override { return calendarRevision; }
  std::optional<nlohmann::json> remindersSnapshot() override {
    ++remindersSnapshotReads;
    return reminders;
  }
  // Set: the reminders' snapshot is numbered as the real owner numbers it.
  std::optional<std::uint64_t> remindersRevision;
  int remindersSnapshotReads = 0;
  std::optional<std::uint64_t> remindersSnapshotRevision() override { return remindersRevision; }
  bool reminderShown() override { return reminderOnScreen; }
  bool reminderOnScreen = false;
  std::optional<nlohmann::json> calendar;
  std::optional<nlohmann::json> reminders;
  std::optional<nlohmann::json> summaryNotificationsSnapshot() override { return std::nullopt; }
  void loadCalendar() override { calls.push_back("loadCalendar"); }
  void sessionEnded() override { calls.push_back("calendarSessionEnded"); }
  void identityChanged() override { calls.push_back("calendarIdentityChanged"); }
  CalendarCommandFlows* calendarCommands() override { return nullptr; }
  void installCalendarLifecycle() override {}
  void prepareSummaryNotifications() override {}
  void registerSummaryJob(const std::string&, const std::string&) override {
    calls.push_back("registerSummaryJob");
  }
  void resetSummaryNotificationSettings() override {
    calls.push_back("resetSummaryNotificationSettings");
  }
  void cancelSummaryNotification(const std::string&) override {
    calls.push_back("cancelSummaryNotification");
  }
  void updateRecordingPresentation(const std::string& state) override {
    calls.push_back("updateRecordingPresentation " + state);
  }

  // --- meeting activity ---
  void cancelActivityStart() override { calls.push_back("cancelActivityStart"); }
  void updateMeetingActivityObservation() override {
    calls.push_back("updateMeetingActivityObservation");
  }
  void retireMeetingActivityOwner() override { calls.push_back("retireMeetingActivityOwner"); }
  void activityReminderShown() override { calls.push_back("activityReminderShown"); }
  void editMetadata() override {}
  void finishActivityAudioAdmission(const NativeAudioFlowCoordinator&,
                                    const nlohmann::json&) override {}
  void activityAvailabilityChanged() override {}
  void activitySettingsChanging() override { calls.push_back("activitySettingsChanging"); }
  // The session and the meeting entry's hold as the flows were last told
  // them (kept, not recorded in `calls`).
  std::optional<std::uint64_t> followedActivitySessionClient;
  std::optional<std::string> meetingEntrySettlement;
  void followActivitySession(std::optional<std::uint64_t> client,
                             std::optional<NativeSessionLifetime>) override {
    followedActivitySessionClient = client;
  }
  void beginMeetingEntrySettlement(const std::string& operation) override {
    meetingEntrySettlement = operation;
  }
  void endMeetingEntrySettlement(const std::string& operation) override {
    if (meetingEntrySettlement == operation) meetingEntrySettlement.reset();
  }
  bool meetingEntrySettling() const override { return meetingEntrySettlement.has_value(); }
  std::optional<std::uint64_t> openMetadataSheet;  // set by a test: a sheet is shown
  std::optional<std::uint64_t> metadataSheet() override { return openMetadataSheet; }
  void closeMetadataSheet() override {
    calls.push_back("closeMetadataSheet");
    openMetadataSheet.reset();
  }

  // --- settings ---
  std::function<void()> onSettingsExit;
  bool runKeychainSelfTestIfRequested(const std::vector<std::string>&) override { return false; }
  void openSettingsSection(std::string section) override {
    calls.push_back("openSettingsSection " + section);
  }
  void closeSettings() override { calls.push_back("closeSettings"); }
  SettingsCommandFlows* settingsCommands() override { return nullptr; }
  void requestSettingsExit(bool, bool) override;
  void resetSettings() override { calls.push_back("resetSettings"); }
  void cancelSettingsExit() override { calls.push_back("cancelSettingsExit"); }
  void synchronizeDocumentModality() override { calls.push_back("synchronizeDocumentModality"); }
  void settleSections() override {}
  void refreshLaunchAtLogin() override { calls.push_back("refreshLaunchAtLogin"); }
  void closeTranscriptPreferences() override { calls.push_back("closeTranscriptPreferences"); }
  SettingsSnapshots snapshots() override {
    ++settingsSnapshotReads;
    return settingsSnapshots;
  }
  std::optional<std::uint64_t> snapshotsRevision() const override { return settingsRevision; }
  std::unique_ptr<AppUpdater> makeUpdater(std::function<bool()>) override { return nullptr; }
  // The state the settings owner keeps as its own, over the store of the
  // delegate made last (AppHarness::make); a test stands it up through
  // settingsStateForTesting.
  std::optional<SettingsState> settingsStateKept;
  const SettingsState& settingsState() const override { return *settingsStateKept; }
  SettingsState& ownSettingsState() override { return *settingsStateKept; }

  SettingsSnapshots settingsSnapshots;
  int settingsSnapshotReads = 0;
  // None: the publisher compares the snapshots themselves.
  std::optional<std::uint64_t> settingsRevision;

  // Owners with every interface served by this object; only the note editor
  // stands in (no editor is made).
  static AppOwners owners(const std::shared_ptr<ScriptedFlows>& flows);
};

// Watches the delegate as the testing control would.
// The note state of the application's note flows, for a test to set up or
// read an open note.
inline NoteState& noteStateOf(AppDelegate& delegate) {
  return noteStateForTesting(*delegate.owners().notes);
}

// The account state of the application's account flows, for a test to set
// up or read a client, ids or a restored login.
inline AccountState& accountStateOf(AppDelegate& delegate) {
  return accountStateForTesting(*delegate.owners().account);
}

class RecordingObserver final : public AppObserver {
 public:
  void firstPresentation(Nanoseconds) override { ++presentations; }
  void dispatched(std::string_view action, const DispatchResult& result) override {
    dispatches.push_back({std::string(action), result});
  }
  void notBuilt(std::string_view line) override { notBuiltLines.emplace_back(line); }

  int presentations = 0;
  std::vector<std::pair<std::string, DispatchResult>> dispatches;
  std::vector<std::string> notBuiltLines;
};

// A delegate on fakes and virtual time, with the launch environment a test
// sets, the scripted owners (or the stand-ins) and a page it can load.
class AppHarness {
 public:
  static constexpr char kUser[] = "0f8fad5b-d9cb-469f-a165-70867728950e";
  static constexpr char kWorkspace[] = "7c9e6679-7425-40de-944b-e07fc1f90ae7";

  AppHarness();
  ~AppHarness();

  // Every slot the publisher keeps is built again at each reuse while the
  // harness lives: a source that changed without moving its revision stops
  // the test that made it.
  ScopedSlotReuseCheck reuseCheck{SlotReuseCheck::every};

  // A fixture session in memory with a valid user and workspace.
  void useFixtureEnvironment();
  // A local production route to 127.0.0.1:4317 in a fixed workspace.
  void useProductionEnvironment();
  // Builds the delegate (with the stand-ins when `scripted` is false).
  AppDelegate& make(bool scripted = true);
  // make() if needed, then the launch, then every job that is due.
  AppDelegate& launch(bool scripted = true);
  // The shell page loads and takes its first state; the page is presented.
  void loadPage();
  // Answers every pending state push of the page with true.
  void acceptPushes();
  // The current shell state as the host last accepted it.
  nlohmann::json projected() const;
  std::int64_t epoch() const;
  std::int64_t revision() const;
  // A command as the page would post it through the host (with the current
  // epoch unless given).
  void post(const std::string& action, nlohmann::json payload = nlohmann::json::object(),
            std::optional<std::int64_t> epoch = std::nullopt);
  std::size_t publications() const { return flows->count("prepareConnectionRecovery"); }

  ManualExecutor executor;
  std::map<std::string, std::string, std::less<>> environment;
  // The installation's information entries, as read at each use.
  nlohmann::json bundleInfo = nlohmann::json::object();
  // The secret store the delegate is given; none unless a test sets it.
  std::function<std::shared_ptr<GenericPasswordStore>()> keychain;
  FakeApplicationControl application;
  FakeAppMenu menu;
  ModalRegistry modals;
  FakeAlertPresenter alerts{&modals};
  FakeSheetPanelPresenter panels{modals};
  FakeDesktopSettings desktop;
  FakeMainWindowKit kit{executor, desktop};
  FakeHTTPTransport http;
  FakeBrowserOpener browser;
  FakeAccountSheetFactory accountSheets;
  FakeClipboard clipboard;
  FakeWebViewFactory webViews;
  ProductionAPI productionAPI;
  // The sharing panel's controls; unset: notes are never shared.
  std::function<std::unique_ptr<SharingPanelControls>()> makeSharingControls;
  // Made by the delegate in place of the scripted owners when set (the real
  // owners of this build with stand-ins for what they leave out, for
  // instance).
  std::function<AppOwners(AppDelegate&)> makeOwners;
  MemoryUserDefaults* defaults = nullptr;
  nlohmann::json launchSettings = nlohmann::json::object();
  bool signedBundle = false;
  RecordingObserver observer;
  LocalBackendServiceFactory* localBackendFactory = nullptr;
  // The recipe editor pane's platform side; none unless a test sets it.
  std::shared_ptr<RecipeEditorPlatform> recipeEditor;
  // What recording needs of the platform; none unless a test sets it.
  std::shared_ptr<AudioPlatform> audio;
  // The developer checkout that keeps recipe and template drafts; unset:
  // none (this test program is no installed developer build).
  std::function<std::optional<std::filesystem::path>()> developerCheckout;
  // Runs at each stage of a local draft store's writes (a test throws
  // there to make the store fail); unset: no fault.
  std::function<void(SealedDraftWriteStage)> draftFault;
  std::shared_ptr<ScriptedFlows> flows = std::make_shared<ScriptedFlows>();
  std::unique_ptr<AppDelegate> delegate;

 private:
  std::int64_t seq_ = 0;
};

}  // namespace norvale
