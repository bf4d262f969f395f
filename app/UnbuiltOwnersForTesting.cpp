#include "app/UnbuiltOwnersForTesting.h"

#include <nlohmann/json.hpp>

#include "app/AppDelegate.h"
#include "base/crypto/UUID.h"
#include "base/log/Log.h"
#include "features/folders/flows/FolderState.h"
#include "features/home/rules/CurrentTimeZone.h"
#include "features/notes/document/rules/NoteRecoveryWire.h"
#include "features/notes/editor/host/NoteEditorHost.h"
#include "features/recipes/flows/RecipeState.h"
#include "features/session/client/APIClient.h"
#include "features/session/connection/ConnectionLifecycleCoordinator.h"
#include "features/settings/flows/SettingsState.h"
#include "features/shell/rules/ShellActionTable.h"

namespace norvale {

namespace {

constexpr log::Domain kStandInLogDomain = log::Domain::app;

// Says once per run that `what` needs `feature`.
void once(bool& said, std::string_view what, Feature feature) {
  if (said) return;
  said = true;
  // Both pieces are turned into std::string first, because joining a string and a string_view with
  // + is not generally available. For showLogin() the line begins "the login sheet needs " and
  // goes on with the feature's name.
  log::info(kStandInLogDomain,
            std::string(what) + " needs " + std::string(featureName(feature)) + " (not built yet)");
}

// Holds the account state that the rest of the application reads, but changes none of it itself.
// Requests that a person can make leave a log line; notifications are swallowed silently.
class UnbuiltAccountFlows final : public AccountFlows {
 public:
  // Hands out a reference to the live state, not a copy, so a caller that keeps it sees later
  // writes made through ownAccountState().
  const AccountState& accountState() const override { return state_; }
  void sessionContextChanged(SessionContextField) override {}
  void observeSession() override {}
  void sessionChanged() override {}
  void setSharingEnabled(bool) override {}
  Task<void> restoreProductionLogin() override { co_return; }
  // Refuses without keeping anything: the client and the strings arrive by value and are released
  // when the call ends, and state_ is left as it was. The same holds for
  // adoptAuthenticatedClient() below.
  bool beginWorkspaceResolution(std::shared_ptr<APIClient>, std::string, std::int64_t,
                                bool) override {
    return false;
  }
  bool adoptAuthenticatedClient(std::shared_ptr<APIClient>, std::string, std::string) override {
    return false;
  }
  // Asked for by the start-up or the menu: say once that nothing happened.
  void showLogin() override { once(shown_, "the login sheet", Feature::account); }
  // Each of these requests has its own flag, so asking to sign out after asking for the login
  // sheet still gets its own log line.
  void signOut() override { once(signedOut_, "signing out", Feature::account); }
  void showPilotManagement() override { once(pilots_, "trial user management", Feature::account); }
  void cancelLogin() override {}
  void closeMeetingGuide() override {}
  void presentLaunchSheetIfReady() override {}
  void retireNoteTitleDrafts() override {}
  void purgeHomeMemory(bool) override {}

 private:
  // Private here, yet still reachable through the base class, since a virtual call follows the
  // access of the base's declaration. It returns the same object as accountState(), so a write
  // made here shows up there at once.
  AccountState& ownAccountState() override { return state_; }

  AccountState state_;
  bool shown_ = false;
  bool signedOut_ = false;
  bool pilots_ = false;
};

class UnbuiltNoteDocumentFlows final : public NoteDocumentFlows, public ServiceReachability {
 public:
  explicit UnbuiltNoteDocumentFlows(AppDelegate& delegate) : delegate_(delegate) {}

  const NoteState& noteState() const override { return state_; }
  void prepareConnectionRecovery() override {}
  // No session is ever tracked in this build.
  ServiceReachability& serviceReachability() override { return *this; }
  // Unlike the optional projections, this one must return some JSON value, so it borrows the
  // coordinator's neutral form instead of inventing a shape of its own. noteRecoveryProjection()
  // does the same with the hidden form.
  nlohmann::json connectionSnapshot() const override {
    return ConnectionLifecycleCoordinator::neutral();
  }
  std::optional<ConnectionNumber> connectionNumber() const override { return std::nullopt; }
  void retryConnection(std::int64_t) override {}
  void connectionObservedSuccess() override {}
  void connectionUnavailable(std::exception_ptr) override {}
  nlohmann::json noteRecoveryProjection() override { return NoteRecoveryWire::hidden(); }
  std::optional<nlohmann::json> noteTitleProjection() override { return std::nullopt; }
  Task<void> checkAccess() override { co_return; }
  // No note can be open in this build, so there is no draft to lose; the
  // one thing that still forbids leaving is a capture that must be ended.
  bool confirmDiscard(bool preservingAudio) override {
    // With preservingAudio true the answer is true and the delegate is not asked. With it false, a
    // capture that must be ended gives false, and no such capture gives true. The delegate is
    // asked on each call, so the answer follows the capture as it starts and ends.
    return preservingAudio || !delegate_.audioCaptureRequiresEnd();
  }
  // Agrees straight away; the function passed in is not called.
  bool confirmInputReleaseDeparture(const std::function<bool()>&) override { return true; }
  void showAudioCloseNotice() override {}
  void createNote(bool) override { once(created_, "creating a note", Feature::noteDocuments); }
  void requestGenerationChanged() override {}
  std::size_t pendingTitleAutosaves() override { return 0; }
  Task<bool> flushTitleAutosaves() override { co_return false; }
  // The empty optional means no function is handed back for undoing the suspension. A caller has
  // to test the optional before calling what it holds. It is not the same as an optional holding
  // an empty std::function, which would pass that test and throw when called.
  Task<std::optional<std::function<void()>>> suspendTitleWrites() override {
    co_return std::nullopt;
  }
  void attachEditor() override {}
  // Shares opened_ with openConfirmed(), so a run that goes through both paths logs "opening a
  // note" a single time.
  void openNote() override { once(opened_, "opening a note", Feature::noteDocuments); }
  void openConfirmed(bool, bool, bool, std::optional<nlohmann::json>) override {
    once(opened_, "opening a note", Feature::noteDocuments);
  }
  void changeKind() override {}
  // No recovery notice can exist, so no command of one matches.
  void retryNoteSave(std::string, std::int64_t) override {}
  void retryNoteInputRelease(std::string, std::int64_t) override {}
  void loadLatestNote(std::string, std::int64_t) override {}
  void draftNoteTitle(std::string, std::string, std::int64_t, std::int64_t, bool) override {}
  void retireNoteRecovery(bool) override {}
  void retireConnectionTracker() override {}
  void retireNoteTitleDrafts() override {}
  void clearMeetingAccess() override {}
  // No note is ever open, so no read is protected.
  bool noteReadProtected() override { return false; }
  void pendingBackgroundReadFailure(std::exception_ptr, std::string_view) override {}
  Task<NoteLoadOutcome> load(std::string, std::int64_t, std::string, bool, bool,
                             std::optional<std::int64_t>) override {
    // Logged when the coroutine body runs, and only for the first load. Later loads fail in the
    // same way but silently.
    once(loaded_, "loading a note", Feature::noteDocuments);
    // Ends as a failure with no detail attached, so a caller that awaits the load gets a definite
    // outcome instead of waiting for a note that cannot arrive.
    co_return NoteLoadOutcome::failedWith(std::nullopt);
  }
  void adoptNoteMetadata(const nlohmann::json&) override {}
  // No editor exists without the note documents: nothing is opened.
  void adoptAuthoritativeNote(const nlohmann::json&, const nlohmann::json&, const std::string&,
                              const std::string&, const std::shared_ptr<APIClient>&, std::int64_t,
                              bool) override {}

 protected:
  // The writable view of what noteState() shows. Nothing in this class writes to it, so changes
  // come from callers that reach it through the base class.
  NoteState& ownNoteState() override { return state_; }

 private:
  AppDelegate& delegate_;
  NoteState state_;
  bool created_ = false;
  bool opened_ = false;
  bool loaded_ = false;
};

class UnbuiltEditorFactory final : public EditorFactory {
 public:
  // Gives an empty pointer for every duration, so whoever asks for an editor has to test the
  // result before using it.
  std::unique_ptr<NoteEditorHost> make(std::chrono::seconds) override { return nullptr; }
};

class UnbuiltCursorMirrors final : public ControlCursorMirrors {
 public:
  void apply(const CursorMirrorPlan&, std::uint64_t, std::optional<std::uint64_t>) override {}
};

// Runs no capture, but still stores the few values that other parts hand to the recording owner.
// They can be read back through recordingState(), while facts, panel and clock stay absent.
class UnbuiltRecordingFlows final : public RecordingFlows {
 public:
  std::optional<AudioFlowFacts> flowFacts() override { return std::nullopt; }
  std::optional<AudioPanelView> panel() override { return std::nullopt; }
  bool transcriptDraft() override { return false; }
  std::set<std::string> protectedSpoolSessionIDs() override { return {}; }
  const RecordingState& recordingState() const override { return state_; }
  // Copies the binding as it is at this moment. Assigning a new audioBinding afterwards does not
  // change the remembered one until this is called again.
  void keepRecordingThroughShellFailure() override {
    state_.shellFailureRecordingBinding = state_.audioBinding;
  }
  // A later intent replaces an earlier one; nothing here consumes or clears it.
  void expectStart(std::string intent) override { state_.audioStartIntent = std::move(intent); }
  // Remembers a single operation, the latest. endSummaryApplication() must be given the same text
  // to clear it.
  void beginSummaryApplication(std::string operation) override {
    state_.endSummaryOperation = std::move(operation);
  }
  void endSummaryApplication(const std::string& operation) override {
    // Only the operation that is still current may clear the slot. After begin "a" and begin "b",
    // end "a" leaves "b" in place and end "b" empties it. With nothing begun, the empty optional
    // compares unequal to any string and the call does nothing. Without the check, a late end of
    // an old operation would wipe out its successor.
    if (state_.endSummaryOperation == operation) state_.endSummaryOperation.reset();
  }
  void setCapturePreferencesMessage(std::string message) override {
    state_.capturePreferencesMessage = std::move(message);
  }
  // An absent result, which a caller can tell apart from a map that is present but has no entries.
  std::optional<std::map<std::string, std::int64_t>> settleOpenerAtPublication(bool) override {
    return std::nullopt;
  }
  void closeAudio() override {}
  void detachFailedAudioPanel() override {}
  void updateShellFailureRecordingControls() override {}
  void finishCloseAudio(bool) override {}
  void bringPanelToFront() override {}
  void settleAfterTemplateExit() override {}
  void setSettingsObscured(bool) override {}
  // Reports false and drops the function without running it, so a caller that must carry on has to
  // do so itself on false.
  bool releasePanelForSettings(std::function<void()>) override { return false; }
  void stopRecordingFromNativeUI() override {}
  void manualStopRecording() override {}
  void resumeRecording() override {}
  void publishRecordingClock(const std::optional<AudioFlowFacts>&) override {}
  void handleShellFailureRecordingAction() override {}
  void noteAdopted(const NoteAdoption&) override {}
  Task<void> checkRecordingAccessAfterShellFailure() override { co_return; }
  std::optional<std::chrono::nanoseconds> recordingClockTurnsIn() override { return std::nullopt; }
  void rawInputProjected(bool) override {}
  void republishFlow() override {}
  std::shared_ptr<NativeAudioFlowCoordinator> audioFlow() override { return nullptr; }
  void generateNoteFromCurrentInput(const std::optional<SummaryTemplateChoice>&) override {}
  void showAudio(const ShowAudioRequest&) override {}

 private:
  RecordingState state_;
};

class UnbuiltAudioSpoolFactory final : public AudioSpoolFactory {
 public:
  // Makes no sweeper. The client and both functions are released on return, so the factory does
  // not prolong the session's life, and the caller has to accept a null result.
  std::unique_ptr<AudioSweeper> owned(std::shared_ptr<APIClient>, std::function<bool()>,
                                      std::function<std::set<std::string>()>) override {
    return nullptr;
  }
};

class UnbuiltSummaryFlows final : public SummaryFlows {
 public:
  void updateSummaryMenuProjection() override {}
  void closeSummaryMenu(bool) override {}
  bool summaryMenuShown() const override { return false; }
  void closeStaleSummaryMenu() override {}
  void showSummaryMenu(const OpenSummaryMenuPayload&) override {}
  void refreshSummaryVariants(bool) override {}
  bool summaryVariantSwitchPending() const override { return false; }
  void clearSummaryVariants() override {}
};

// Nearly all of the list and chat surface is inert here. Two members do real work:
// currentHomeOwner(), which reads the application, and settleFolderChatReturn(), which runs the
// caller's steps.
class UnbuiltHomeFlows final : public HomeFlows {
 public:
  explicit UnbuiltHomeFlows(AppDelegate& delegate) : delegate_(delegate) {}

  void refreshList() override {}
  void recheckList() override {}
  void updateHomeChat() override {}
  void synchronizeHomeOwner() override {}
  void refreshNoteSelection() override {}
  void bindNoteRewriteToCurrentChat() override {}
  void closeNoteRewriteReview() override {}
  void closeChat(bool) override {}
  void clearMeetingList(std::optional<HomeListView>, bool) override {}
  bool deferFolderChatDeparture(const ShellCommand&, std::function<void()>) override {
    return false;
  }
  void invalidateFolders() override {}
  void goHome() override {}
  void closeSelectedChat(std::function<void()>, std::function<void(bool)>) override {}
  void invalidateNoteFolderAction() override {}
  // A default-constructed panel, as is noteFolderPanel(): both are returned by value, so a caller
  // can read their fields without testing a pointer.
  DispatchContext::Panel trashPanel() override { return {}; }
  DispatchContext::Panel noteFolderPanel() override { return {}; }
  void noteFolderDepartureBlocked() override {}
  void noteTrashDepartureBlocked() override {}
  std::optional<nlohmann::json> noteSelectionSnapshot() override { return std::nullopt; }
  std::string noteSelectionStamp() override { return {}; }
  std::string noteSelectionRowsStamp() override { return {}; }
  std::optional<nlohmann::json> noteSelectionWithoutRows() override { return std::nullopt; }
  std::optional<nlohmann::json> noteFolderActionSnapshot() override { return std::nullopt; }
  std::optional<nlohmann::json> noteTrashActionSnapshot() override { return std::nullopt; }
  std::optional<nlohmann::json> mineChatSlot() override { return std::nullopt; }
  bool mineChatFailureCurrent() override { return false; }
  std::unique_ptr<SearchSession> makeSearch(SearchSessionParameters) override { return nullptr; }
  // Whose list it would be is a question about the application.
  std::optional<HomeCacheOwner> currentHomeOwner() override {
    AppDelegate& d = delegate_;
    const AccountState& account = d.owners().account->accountState();
    // Any one of these gives no owner: an unusable session, a shell that is not operational, an
    // application that is terminating, or a workspace that does not parse as a UUID. The parse is
    // only a test, and its result is thrown away. The checks come before the line below because
    // that line dereferences account.api.
    if (!d.sessionUsable() || !d.windows().shellOperational || d.launch().terminating ||
        !crypto::UUID::parse(account.workspace))
      return std::nullopt;
    // The workspace goes in as the original text, not as the parsed UUID. The client's serial and
    // the user are part of the value too, so the same workspace under another client or user gives
    // a different owner.
    return HomeCacheOwner{account.api->serial(), account.userID, account.workspace};
  }
  void discardRetainedHomeChat() override {}
  void invalidateSelection() override {}
  void selectView(HomeListView) override {}
  void moreMeetings() override {}
  void changeSelection(const std::function<void(SelectedNoteSelection&)>&) override {}
  void trashSelectedNotes(const EpochRevisionPayload&) override {}
  void restoreTrashedNote(const IDPayload&) override {}
  void openNoteFolderAction(const EpochRevisionPayload&, bool) override {}
  // Without the chat no pane shows, nothing waits for one to settle and
  // every chat command does nothing.
  std::pair<std::shared_ptr<ChatHost>, std::shared_ptr<ChatCoordinator>> shownChat() override {
    return {};
  }
  bool deferMineChatDeparture(std::function<void()>) override { return false; }
  // Both functions are taken by value, so the coroutine frame owns them and they stay valid even
  // if the task outlives the caller's own objects. Neither may be empty, since calling an empty
  // std::function throws.
  Task<bool> settleFolderChatReturn(std::function<bool()> isCurrent,
                                    std::function<bool()> commit) override {
    // A return that is no longer current ends with false and commit() is not run. Nothing is
    // awaited between this test and the commit, so the answer cannot go stale in between on the
    // main thread.
    if (!isCurrent()) co_return false;
    // The result of commit() becomes the result of the task: false can mean either that the return
    // was stale or that the commit itself refused.
    co_return commit();
  }
  void updateFolderChat() override {}
  std::optional<nlohmann::json> folderChatSlot() override { return std::nullopt; }
  bool showChatRecordingNotes(const std::optional<nlohmann::json>&,
                              const std::optional<std::string>&) override {
    return false;
  }
  void showChat() override {}
  void homeChatLayout(bool, bool) override {}
  void folderChatLayout(const FolderChatLayoutPayload&) override {}
  void openSelectedChat(const EpochRevisionPayload&) override {}
  bool deferSelectedChatNavigation(std::function<void()>) override { return false; }
  bool selectedChatOwnsNavigation() override { return false; }
  void clearChatFailures() override {}
  void forgetChatResumes() override {}
  // No list is read, but the search inputs and the steps the rest of the
  // application takes still land here, as in the home owner's own.
  const HomeState& homeState() const override { return state_; }

 protected:
  // The same object as homeState(), opened for writing, so what other parts store here is what
  // readers of the home state get.
  HomeState& ownHomeState() override { return state_; }

 private:
  AppDelegate& delegate_;
  HomeState state_{currentTimeZoneID()};
};

class UnbuiltChatFlows final : public ChatFlows {
 public:
  explicit UnbuiltChatFlows(AppDelegate& delegate) : delegate_(delegate) {}
  bool coordinatorPresent() override { return false; }
  bool canCloseSelected() override { return false; }
  bool sendIntent() override { return false; }
  bool canLeave() override { return true; }
  // Answers false and calls neither function, so a caller must not wait for the second one to
  // report.
  bool closeKeepingDraft(std::function<bool()>, std::function<void(bool)>) override {
    return false;
  }
  bool activeForCurrentScope() override { return false; }
  void setSettingsObscured(bool) override {}
  void setRecoveryNotice(double, double) override {}
  std::optional<MirrorSource> cursorSource() override { return std::nullopt; }
  // The chats kept so far live with the home owner's presenter.
  void forgetResumes() override { delegate_.owners().home->forgetChatResumes(); }
  bool pageHasKeyboardFocus() override { return false; }
  bool restoreKeyboardFocus() override { return false; }
  // No chat shows; what the rest of the application drops lands here.
  const ChatState& chatState() const override { return state_; }

 protected:
  ChatState& ownChatState() override { return state_; }

 private:
  AppDelegate& delegate_;
  ChatState state_;
};

// Questions about presence answer no and questions about leaving answer yes, so folders do not
// hold up navigation. The one piece of state it changes is the pending entry ticket.
class UnbuiltFolderFlows final : public FolderFlows {
 public:
  const FolderState& screenState() const override { return state_; }
  // Passing std::nullopt clears the ticket and a string replaces it. Readers find it in
  // screenState().
  void setFolderEntryPending(std::optional<std::string> ticket) override {
    state_.folderEntryPending = std::move(ticket);
  }
  void closeFolderNavigationPopup() override {}
  void synchronizeFolderNavigation() override {}
  void detachFolderNavigation() override {}
  void hideFolders() override {}
  void openFolders() override {}
  void handleFolderCommand(const FolderCommand&) override {}
  bool filesPresent() override { return false; }
  bool filesCanLeave() override { return true; }
  void filesDepartureBlocked() override {}
  bool foldersPresent() override { return false; }
  bool foldersCanLeave() override { return true; }
  bool foldersPendingOperation() override { return false; }
  void foldersDepartureBlocked() override {}
  // Revision and snapshot are absent together, here and in the two pairs that follow, so a caller
  // that compares revisions does not meet a number without content behind it.
  std::optional<std::uint64_t> folderNavigationRevision() override { return std::nullopt; }
  std::optional<nlohmann::json> folderNavigationSnapshot(std::int64_t) override {
    return std::nullopt;
  }
  std::optional<nlohmann::json> folderState() override { return std::nullopt; }
  std::optional<std::uint64_t> folderStateRevision() override { return std::nullopt; }
  std::optional<nlohmann::json> folderFilesSnapshot() override { return std::nullopt; }
  std::optional<std::uint64_t> folderFilesRevision() override { return std::nullopt; }
  bool folderNavigationPopupShown() override { return false; }
  FolderCoordinator* boundFolders() override { return nullptr; }
  FolderNavigationCoordinator* boundFolderNavigation() override { return nullptr; }
  bool folderNavigationScoped() override { return false; }
  void knownFolderWrite(const std::string&, const std::string&) override {}
  void handleFolderNavigationCommand(const FolderNavigationCommand&, bool) override {}
  void handleFilesCommand(const std::string&, const FolderFilesCommand&) override {}
  void handleFilesText(const FolderFilesTextPayload&, bool) override {}
  // Three answers are possible: true, false and absent. Absent is not the same as false, so a
  // caller should test for a value first.
  std::optional<bool> folderDocumentSources() override { return std::nullopt; }
  // No documents tab exists to choose from.
  std::vector<std::string> folderDocumentSelection(const std::string&) override { return {}; }
  bool folderDocumentsModal() override { return false; }
  bool openCitedFolderDocument(const std::string&, const std::string&) override { return false; }
  bool abandonPendingFolderChange() override { return false; }
  std::optional<FolderChatContext> folderChatContext() override { return std::nullopt; }
  // The only fixed true in this class that is not a permission to leave. It goes with the absent
  // folderChatContext() above.
  bool folderChatCovered() override { return true; }

 private:
  FolderState state_;
};

// No panel or editor opens, so all the "open", "busy" and "pending" questions answer false. State
// written through ownRecipeState() is still kept for readers of recipeState().
class UnbuiltRecipeFlows final : public RecipeFlows {
 public:
  const RecipeState& recipeState() const override { return state_; }
  bool recipePanelOpen() override { return false; }
  bool recipeEditorOpen() override { return false; }
  bool recipeBusyOpening() override { return false; }
  bool recipeEditorExitPending() override { return false; }
  bool templateEditorOpen() override { return false; }
  bool templateOpening() override { return false; }
  bool templateExitPending() override { return false; }
  std::optional<nlohmann::json> recipeSnapshot() override { return std::nullopt; }
  void invalidateRecipes() override {}
  void invalidateTemplateEditing(bool) override {}
  bool deferTemplateNavigation(std::function<void()>) override { return false; }
  // No editor or result pane can be open in this build, so no exit starts.
  bool requestRecipeEditorExit(bool, std::function<void(bool)>) override { return false; }
  // There is no return value to carry the refusal, so the completion is the only way to tell the
  // caller. It runs at once, before this call returns, and must not be empty. Without it, a step
  // waiting for the pane to close would not continue.
  void closeRecipeResult(std::function<void(bool)> completion) override { completion(false); }
  void bringRecipePanelToFront() override {}
  // Refuses through the return value and leaves the completion uncalled, in contrast to
  // closeRecipeResult() above.
  bool requestTemplateExit(bool, bool, std::function<void(bool)>) override { return false; }
  void leaveRecipesToList(std::string, std::function<void()>) override {}
  void leaveRecipesToEntry() override {}
  void openRecipes() override {}
  void handleRecipeCommand(const RecipeCommand&) override {}
  void openRecipeEditor(const RecipeEditorEntry&) override {}
  void hideRecipes() override {}

 private:
  RecipeState& ownRecipeState() override { return state_; }

  RecipeState state_;
};

// Offers its state for reading only and has no member that writes to it, so calendarState() keeps
// showing the values it was constructed with.
class UnbuiltCalendarFlows final : public CalendarFlows {
 public:
  const CalendarState& calendarState() const override { return state_; }
  // Both functions are dropped, so no menu action can come back through them, and
  // statusItemShown() stays false after this call.
  void installStatusItem(std::string, std::function<bool(WindowAction)>,
                         std::function<void(WindowAction)>) override {}
  void removeStatusItems() override {}
  bool statusItemShown() override { return false; }
  void closeRecordingPresentation() override {}
  void closeAll() override {}
  void tickSummaryNotifications() override {}
  void updateCalendarMenu() override {}
  bool calendarMenuCanRefresh() override { return false; }
  bool remindersEnabled() override { return false; }
  void refreshCalendarIfDue() override {}
  void tickReminders(bool) override {}
  std::optional<nlohmann::json> calendarSnapshot() override { return std::nullopt; }
  std::optional<nlohmann::json> remindersSnapshot() override { return std::nullopt; }
  std::optional<std::uint64_t> remindersSnapshotRevision() override { return std::nullopt; }
  std::optional<nlohmann::json> summaryNotificationsSnapshot() override { return std::nullopt; }
  void loadCalendar() override {}
  void sessionEnded() override {}
  void identityChanged() override {}
  CalendarCommandFlows* calendarCommands() override { return nullptr; }
  void installCalendarLifecycle() override {}
  void prepareSummaryNotifications() override {}
  void registerSummaryJob(const std::string&, const std::string&) override {}
  void cancelSummaryNotification(const std::string&) override {}
  void resetSummaryNotificationSettings() override {}
  void updateRecordingPresentation(const std::string&) override {}
  DesktopLimits desktopLimits() override { return {}; }
  std::optional<std::uint64_t> calendarSnapshotRevision() override { return std::nullopt; }
  bool reminderShown() override { return false; }

 private:
  CalendarState state_;
};

// Keeps no state at all: a settlement that is begun is not remembered, and meetingEntrySettling()
// answers false even between a begin and its end.
class UnbuiltMeetingActivityFlows final : public MeetingActivityFlows {
 public:
  void cancelActivityStart() override {}
  void updateMeetingActivityObservation() override {}
  void retireMeetingActivityOwner() override {}
  // No invitation is ever shown without meeting detection.
  std::optional<std::uint64_t> metadataSheet() override { return std::nullopt; }
  void closeMetadataSheet() override {}
  void editMetadata() override {}
  void finishActivityAudioAdmission(const NativeAudioFlowCoordinator&,
                                    const nlohmann::json&) override {}
  void activityAvailabilityChanged() override {}
  void activityReminderShown() override {}
  void activitySettingsChanging() override {}
  // Nothing is observed, so no session is followed and no entry settles.
  void followActivitySession(std::optional<std::uint64_t>,
                             std::optional<NativeSessionLifetime>) override {}
  void beginMeetingEntrySettlement(const std::string&) override {}
  void endMeetingEntrySettlement(const std::string&) override {}
  bool meetingEntrySettling() const override { return false; }
};

class UnbuiltSettingsFlows final : public SettingsFlows {
 public:
  explicit UnbuiltSettingsFlows(UserDefaults& store) : state_(store) {}

  // Never opened by itself; a test stands it open through
  // settingsStateForTesting.
  const SettingsState& settingsState() const override { return state_; }
  // Looks for an exact match among the arguments and logs that the test cannot run. It does not go
  // through once(), so a second call with the same arguments logs again.
  bool runKeychainSelfTestIfRequested(const std::vector<std::string>& arguments) override {
    for (const std::string& argument : arguments)
      if (argument == "--signed-keychain-self-test") {
        log::info(kStandInLogDomain, "the keychain self-test needs " +
                                         std::string(featureName(Feature::settings)) +
                                         " (not built yet)");
        // Stops at the first match, so an argument list that repeats the flag still gives one line
        // per call.
        break;
      }
    // False with or without the flag, so start-up is not told that a self-test took place.
    return false;
  }
  void openSettingsSection(std::string) override {}
  void closeSettings() override {}
  SettingsCommandFlows* settingsCommands() override { return nullptr; }
  void requestSettingsExit(bool, bool) override {}
  void resetSettings() override {}
  void cancelSettingsExit() override {}
  void synchronizeDocumentModality() override {}
  void settleSections() override {}
  void refreshLaunchAtLogin() override {}
  void closeTranscriptPreferences() override {}
  SettingsSnapshots snapshots() override { return {}; }
  std::optional<std::uint64_t> snapshotsRevision() const override { return std::nullopt; }
  std::unique_ptr<AppUpdater> makeUpdater(std::function<bool()>) override { return nullptr; }

 private:
  // The way in for writing what settingsState() shows; both return the same object.
  SettingsState& ownSettingsState() override { return state_; }

  SettingsState state_;
};

}  // namespace

AppOwners makeUnbuiltOwners(AppDelegate& delegate) {
  AppOwners owners;
  owners.account = std::make_shared<UnbuiltAccountFlows>();
  owners.notes = std::make_shared<UnbuiltNoteDocumentFlows>(delegate);
  owners.editors = std::make_shared<UnbuiltEditorFactory>();
  owners.cursorMirrors = std::make_shared<UnbuiltCursorMirrors>();
  owners.recording = std::make_shared<UnbuiltRecordingFlows>();
  owners.spool = std::make_shared<UnbuiltAudioSpoolFactory>();
  owners.summaries = std::make_shared<UnbuiltSummaryFlows>();
  owners.home = std::make_shared<UnbuiltHomeFlows>(delegate);
  owners.chat = std::make_shared<UnbuiltChatFlows>(delegate);
  owners.folders = std::make_shared<UnbuiltFolderFlows>();
  owners.recipes = std::make_shared<UnbuiltRecipeFlows>();
  owners.calendar = std::make_shared<UnbuiltCalendarFlows>();
  owners.activity = std::make_shared<UnbuiltMeetingActivityFlows>();
  // Dereferenced right here, so the delegate's services must already hold a user defaults object
  // when the set is made.
  owners.settings = std::make_shared<UnbuiltSettingsFlows>(*delegate.services().userDefaults);
  // Records by name what is being stood in for. The list has 17 features for 14 members, because
  // folderNavigation, recipeEditors and sharing have no member of their own. It is kept by hand: a
  // feature added to the enum does not show up until it is named here.
  for (Feature feature :
       {Feature::account, Feature::noteDocuments, Feature::noteEditor, Feature::controlCursors,
        Feature::recording, Feature::audioSpool, Feature::summaries, Feature::homeList,
        Feature::chat, Feature::folders, Feature::folderNavigation, Feature::recipes,
        Feature::recipeEditors, Feature::calendar, Feature::meetingActivity, Feature::sharing,
        Feature::settings})
    owners.standingIn.emplace_back(featureName(feature));
  return owners;
}

AppOwners withStandIns(AppDelegate& delegate, AppOwners owners) {
  AppOwners standIns = makeUnbuiltOwners(delegate);
  const auto fill = [](auto& member, auto& standIn) {
    if (!member) member = std::move(standIn);
  };
  // One line for each member. A pointer member added to AppOwners needs a line here as well as in
  // makeUnbuiltOwners(), otherwise it stays null when the caller leaves it out.
  fill(owners.account, standIns.account);
  fill(owners.notes, standIns.notes);
  fill(owners.editors, standIns.editors);
  fill(owners.cursorMirrors, standIns.cursorMirrors);
  fill(owners.recording, standIns.recording);
  fill(owners.spool, standIns.spool);
  fill(owners.summaries, standIns.summaries);
  fill(owners.home, standIns.home);
  fill(owners.chat, standIns.chat);
  fill(owners.folders, standIns.folders);
  fill(owners.recipes, standIns.recipes);
  fill(owners.calendar, standIns.calendar);
  fill(owners.activity, standIns.activity);
  fill(owners.settings, standIns.settings);
  return owners;
}

}  // namespace norvale
