/*
 * Gives the meeting activity its view of the application and carries out its larger steps there.
 * In the order of a meeting's start, clearScreenForMeeting() closes or refuses what is on screen,
 * enterMeetingNote() creates the note and returns a receipt-backed check, and
 * startMeetingRecording() opens the audio panel with recording requested. Owners and windows are
 * read at the time of each call, since they can be absent or replaced. The coroutine and the
 * stored callbacks can outlast the delegate, so they test a weak pointer before they touch this
 * object again.
 */
#include "app/composition/AppMeetingActivityEnvironment.h"

#include <nlohmann/json.hpp>
#include <utility>

#include "app/AppOwners.h"
#include "app/AppServices.h"
#include "app/DelegateOperations.h"
#include "app/LaunchState.h"
#include "app/WindowState.h"
#include "base/async/Completion.h"
#include "base/json/BridgeValues.h"
#include "features/account/flows/AccountFlows.h"
#include "features/account/flows/AccountSessionIdentity.h"
#include "features/account/rules/NoteEntryOutcome.h"
#include "features/account/rules/OrdinaryNoteEntryOperation.h"
#include "features/calendar/flows/CalendarFlows.h"
#include "features/calendar/flows/CalendarState.h"
#include "features/chat/flows/ChatState.h"
#include "features/chat/rules/ChatFolderEntryHandOff.h"
#include "features/folders/flows/FolderState.h"
#include "features/folders/glue/FolderEntryHandOff.h"
#include "features/folders/rules/FolderEntrySettlement.h"
#include "features/folders/rules/ForwardingFolderEntryPreparation.h"
#include "features/home/flows/HomeFlows.h"
#include "features/notes/editor/host/NoteEditorHost.h"
#include "features/notes/glue/OrdinaryNoteCreation.h"
#include "features/recording/flows/CapturePredicates.h"
#include "features/session/http/HTTPFailure.h"
#include "features/settings/flows/SettingsFlows.h"
#include "features/settings/rules/LocalSettingsPreferences.h"
#include "features/shell/host/ShellHost.h"
#include "platform/panes/WKDocumentModality.h"
#include "platform/preferences/UserDefaults.h"

namespace norvale {

namespace {

using json = nlohmann::json;

// Awaits a close that `start` begins with a completion: its first answer,
// or false at once when `start` answers that the close did not begin.
Task<bool> awaitClose(std::function<bool(std::function<void(bool)>)> start) {
  // Turns a callback-style close into something a coroutine can await. If `start` returns false
  // its callback may never run, so the false is resolved here; otherwise the coroutine would wait
  // for ever.
  co_return co_await CompletionAwaiter<bool>(
      [start = std::move(start)](Completion<bool> done, const TaskContext&) {
        // The first answer counts; a request that did not start answers
        // false at once.
        if (!start([done](bool closed) { done.resolve(closed); })) done.resolve(false);
        return std::function<void()>{};
      });
}

// A missing failure is treated as loadFailed, so a failed entry still carries a reason. The
// changed and expired kinds have no counterpart in MeetingNoteEntry and are folded into loadFailed
// too.
MeetingNoteEntry::Failure failureOf(const std::optional<NoteEntryFailure>& failure) {
  using Kind = NoteEntryFailure::Kind;
  switch (failure ? failure->kind : Kind::loadFailed) {
    case Kind::rejected:
      return MeetingNoteEntry::Failure::rejected;
    case Kind::loadRejected:
      return MeetingNoteEntry::Failure::loadRejected;
    case Kind::createUnknown:
      return MeetingNoteEntry::Failure::createUnknown;
    case Kind::loadFailed:
    case Kind::changed:
    case Kind::expired:
      return MeetingNoteEntry::Failure::loadFailed;
  }
  // Reached when the value matches no listed kind. The switch has no default, so a compiler can
  // warn when a new kind is left out.
  return MeetingNoteEntry::Failure::loadFailed;
}

}  // namespace

// The weak pointer is tied to the delegate's life token, not to an owner's, so callbacks see null
// once the delegate is gone.
AppMeetingActivityEnvironment::AppMeetingActivityEnvironment(const Parts& parts)
    : parts_(parts), weak_(this, parts.delegateAlive) {}

std::shared_ptr<MeetingActivityPlatform> AppMeetingActivityEnvironment::platform() {
  return parts_.services.meetingActivity;
}

std::shared_ptr<APIClient> AppMeetingActivityEnvironment::api() const {
  return parts_.owners.account->accountState().api;
}

std::string AppMeetingActivityEnvironment::userID() const {
  return parts_.owners.account->accountState().userID;
}

std::string AppMeetingActivityEnvironment::workspace() const {
  return parts_.owners.account->accountState().workspace;
}

bool AppMeetingActivityEnvironment::isAccountClient(
    const std::shared_ptr<APIClient>& client) const {
  // The namespace is needed: inside the class the member of the same name hides the free function,
  // and the member takes no account state.
  return norvale::isAccountClient(parts_.owners.account->accountState(), client);
}

std::optional<std::string> AppMeetingActivityEnvironment::accountDisplayName() const {
  // Empty both when there is no account and when the account has no string under this key.
  if (const std::optional<json>& account =
          parts_.owners.account->accountState().accountProjection.account())
    if (const std::string* name = stringAt(*account, "displayName")) return *name;
  return std::nullopt;
}

bool AppMeetingActivityEnvironment::terminating() const {
  return parts_.launch.terminating;
}

bool AppMeetingActivityEnvironment::denied(std::exception_ptr error) const {
  return HTTPFailure::isDenied(std::move(error));
}

bool AppMeetingActivityEnvironment::settingsOpen() const {
  return parts_.owners.settings->settingsOpen();
}

bool AppMeetingActivityEnvironment::activityPreferencesWriteFailed() const {
  return parts_.owners.settings->localSettings().meetingActivityWriteFailed;
}

std::optional<json> AppMeetingActivityEnvironment::storedActivityPreferences() const {
  return parts_.services.userDefaults->value(LocalSettingsPreferences::meetingActivityKey);
}

bool AppMeetingActivityEnvironment::reminderAllowed() const {
  return parts_.owners.calendar->calendarState().calendarAvailability.reminderAllowed();
}

ShellScreen AppMeetingActivityEnvironment::shellScreen() const {
  return parts_.operations.shellScreen();
}

bool AppMeetingActivityEnvironment::modalSurfaceUp() const {
  return parts_.operations.modalSurfaceUp();
}

bool AppMeetingActivityEnvironment::audioCaptureRequiresEnd() {
  return parts_.operations.audioCaptureRequiresEnd();
}

// Tells whether something else has a claim on the user's attention, so that no offer should
// appear. It is stricter than clearScreenForMeeting() about editors: an open recipe or template
// editor counts as busy here, while there it is asked to close.
bool AppMeetingActivityEnvironment::othersBusyForOffers() {
  AppOwners& owners = parts_.owners;
  // A start that is intended but not yet running counts as well, which covers the gap before the
  // capture itself would show.
  if (owners.recording->recordingState().audioStartIntent || audioCaptureRequiresEnd()) return true;
  if (owners.recording->flowFacts() && owners.recording->transcriptDraft()) return true;
  if (parts_.windows.documentTransition) return true;
  if (parts_.windows.auxiliaryPanel || owners.summaries->summaryMenuShown() ||
      owners.folders->folderNavigationPopupShown())
    return true;
  if (!owners.folders->foldersCanLeave() || owners.folders->foldersPendingOperation()) return true;
  if (owners.recipes->templateEditorOpen() || owners.recipes->templateOpening()) return true;
  if (owners.recipes->recipeEditorOpen() || owners.recipes->recipeBusyOpening()) return true;
  if (owners.recipes->recipePanelOpen()) return true;
  // Entries and openings still under way count like finished panels, because their screens may
  // appear at any moment.
  if (parts_.owners.folders->screenState().folderEntryPending ||
      owners.chat->chatState().selectedChatEntryPending ||
      owners.home->homeState().noteFolderOpening || owners.home->noteFolderPanel().open ||
      owners.home->trashPanel().open)
    return true;
  if (modalSurfaceUp()) return true;
  return owners.calendar->reminderShown();
}

// Answers true once the screen is free for the meeting's note. The tests that refuse come first
// and change nothing; after them the editors are asked to close, and then the documents are held
// still while the settlement runs. Since each wait lets other work in, `current` is asked again
// after each one.
Task<bool> AppMeetingActivityEnvironment::clearScreenForMeeting(std::string operation,
                                                                std::function<bool()> current) {
  AppOwners& owners = parts_.owners;
  // Nothing open that must not be interrupted.
  if (!current() || audioCaptureRequiresEnd()) co_return false;
  if (owners.recording->flowFacts() && owners.recording->transcriptDraft()) co_return false;
  if (parts_.windows.auxiliaryPanel || modalSurfaceUp()) co_return false;
  if (parts_.owners.folders->screenState().folderEntryPending ||
      !owners.folders->foldersCanLeave() || owners.folders->foldersPendingOperation())
    co_return false;
  if (owners.recipes->recipePanelOpen() || parts_.owners.recipes->recipeResultOpening() ||
      parts_.owners.recipes->recipeEntryPending())
    co_return false;
  // An open note with edits not yet saved stays: the meeting's note would
  // replace it on screen.
  if (shellScreen() == ShellScreen::note)
    if (NoteEditorHost* editor = parts_.windows.editor.get();
        editor != nullptr && (editor->hasEditorDraft() || editor->hasPendingChatUndo()))
      co_return false;

  // Taken before the first wait, because afterwards this object may be gone and even reading a
  // member to find out would be too late.
  const WeakPtr<MeetingActivityEnvironment> weak = weakPtr();
  // The editors close through their own guarded exits (which may ask the
  // user); a recipe editor still opening has nothing to ask, so the entry is
  // refused.
  if (owners.recipes->recipeEditorOpen() || owners.recipes->recipeBusyOpening()) {
    // The copy keeps the recipe flows alive across the wait, whatever happens to the owners
    // meanwhile.
    std::shared_ptr<RecipeFlows> recipes = owners.recipes;
    const bool closed = co_await awaitClose([recipes](std::function<void(bool)> done) {
      return recipes->requestRecipeEditorExit(false, std::move(done));
    });
    // The weak pointer is tested first: when it is null, neither `owners` nor `this` may be used
    // again.
    if (weak.get() == nullptr || !closed || !current()) co_return false;
  }
  // Asked only after the recipe editor has closed, and read afresh, since the state may have
  // changed during that wait.
  if (owners.recipes->templateEditorOpen() || owners.recipes->templateOpening()) {
    std::shared_ptr<RecipeFlows> recipes = owners.recipes;
    const bool closed = co_await awaitClose([recipes](std::function<void(bool)> done) {
      return recipes->requestTemplateExit(false, false, std::move(done));
    });
    if (weak.get() == nullptr || !closed || !current()) co_return false;
    owners.recording->finishCloseAudio(false);
  }

  // From here the documents are held still under `operation`; every way out
  // gives back what was taken, in order: the chat's navigation, the
  // editor's summary slot (with the remote changes held back meanwhile),
  // this mark, then the documents' modality from the application's state.
  const NoteEditorHost* editor = parts_.windows.editor.get();
  // Stays empty when there is no editor or it is bound to no document. The absence is itself part
  // of what isCurrent compares later.
  std::optional<std::string> session;
  if (editor != nullptr && editor->binding()) session = editor->binding()->sessionID();
  auto [chatPanel, chat] = owners.home->shownChat();
  const WeakPtr<MeetingActivityEnvironment> app = weakPtr();
  // Set before the preparation begins. Its counterpart is endMeetingEntrySettlement() with the
  // same operation, in synchronizeDocumentModality below; an early return added between here and
  // the settlement would leave the mark standing.
  owners.activity->beginMeetingEntrySettlement(operation);
  // The same editor with the same document, and the entry still current.
  const auto isCurrent = [app, editor, session, current] {
    MeetingActivityEnvironment* self = app.get();
    if (self == nullptr || !current()) return false;
    const NoteEditorHost* now = self->editor();
    std::optional<std::string> nowSession;
    if (now != nullptr && now->binding()) nowSession = now->binding()->sessionID();
    return now == editor && nowSession == session;
  };
  FolderEntrySettlement::Steps steps;
  steps.isCurrent = isCurrent;
  FolderEntryHandOff handOff;
  handOff.operation = operation;
  handOff.isCurrent = isCurrent;
  // Looks the editor up at each use, so the hand-off gets null after a teardown and not a dangling
  // pointer.
  handOff.editor = [app]() -> NoteEditorHost* {
    MeetingActivityEnvironment* self = app.get();
    return self != nullptr ? self->editor() : nullptr;
  };
  handOff.leavesNote = shellScreen() == ShellScreen::note;
  handOff.snapshotEditor = editor;
  handOff.session = session;
  handOff.recoveryDeparture = false;
  // Home is held weakly, so this hand-off does not prolong its life; once home is gone the lookup
  // reports an empty chat.
  handOff.chat = std::make_shared<ChatFolderEntryHandOff>(
      chatPanel, chat, [home = std::weak_ptr<HomeFlows>(owners.home)] {
        std::shared_ptr<HomeFlows> now = home.lock();
        return now ? now->shownChat() : ChatFolderEntryHandOff::Shown::result_type{};
      });
  // The raw `this` is used only after the weak pointer has answered. The mark is ended first, so
  // the modality is worked out from a state that no longer contains it.
  handOff.synchronizeDocumentModality = [this, app, operation] {
    if (app.get() == nullptr) return;
    parts_.owners.activity->endMeetingEntrySettlement(operation);
    parts_.owners.settings->synchronizeDocumentModality();
  };
  // Must be worked out before the hand-off is moved from on the next line. A note screen whose
  // editor has no session gives false, so the shell is held still in that case.
  const bool holdsNote = handOff.leavesNote && editor != nullptr && session.has_value();
  steps.preparation = FolderEntryHandOff::preparation(std::move(handOff));
  // Off a note (or with a note not bound to a document) the shell page is
  // what goes still; the chat and the release stay the hand-off's.
  if (!holdsNote && parts_.windows.shell) {
    // Replaces the document step alone and leaves the others to the wrapped hand-off through the
    // forwarding base.
    class ShellGoesStill final : public ForwardingFolderEntryPreparation {
     public:
      ShellGoesStill(std::shared_ptr<FolderEntryPreparation> handOff,
                     AppMeetingActivityEnvironment& owner, WeakPtr<MeetingActivityEnvironment> app,
                     std::function<bool()> isCurrent)
          : ForwardingFolderEntryPreparation(std::move(handOff)),
            owner_(owner),
            app_(std::move(app)),
            isCurrent_(std::move(isCurrent)) {}

      Task<bool> prepareDocument() override {
        // The owner is reached only if the delegate still lives, and the shell is looked up now
        // because it may have gone since the wrapper was made. Without a shell nothing can be held
        // still, so the step fails.
        ShellHost* shell = app_.get() != nullptr ? owner_.parts_.windows.shell.get() : nullptr;
        if (shell == nullptr) co_return false;
        WKDocumentModality* modality = &shell->documentModality();
        // Waits for the shell's page to confirm the change; asking for it is not enough to go on.
        const bool confirmed =
            co_await CompletionAwaiter<bool>([modality](Completion<bool> done, const TaskContext&) {
              modality->set(true, true, [done](bool ok) { done.resolve(ok); });
              return std::function<void()>{};
            });
        // Checked again because the editor, its document or the entry may have changed while the
        // page was confirming. A confirmed but outdated step still answers false.
        co_return confirmed&& isCurrent_();
      }

     private:
      AppMeetingActivityEnvironment& owner_;
      const WeakPtr<MeetingActivityEnvironment> app_;
      const std::function<bool()> isCurrent_;
    };
    steps.preparation =
        std::make_shared<ShellGoesStill>(std::move(steps.preparation), *this, app, isCurrent);
  }
  // Handed to the settlement as its commit step, so the chat and audio are not closed here
  // directly. A delegate already gone makes it do nothing.
  steps.commit = [this, app] {
    if (app.get() == nullptr) return;
    parts_.owners.home->closeChat(false);
    parts_.owners.recording->closeAudio();
  };
  // A settled result is not enough by itself: the delegate must still live and the entry must
  // still be current after this last wait. The weak pointer is tested before `current` is called.
  const bool settled = co_await FolderEntrySettlement::run(std::move(steps));
  co_return settled&& weak.get() != nullptr&& current();
}

MainWindow* AppMeetingActivityEnvironment::window() {
  return parts_.windows.window;
}

NoteEditorHost* AppMeetingActivityEnvironment::editor() {
  return parts_.windows.editor.get();
}

bool AppMeetingActivityEnvironment::shellOperational() const {
  return parts_.windows.shellOperational;
}

bool AppMeetingActivityEnvironment::hasShell() const {
  return static_cast<bool>(parts_.windows.shell);
}

void AppMeetingActivityEnvironment::focusMetadata() {
  if (parts_.windows.shell) parts_.windows.shell->focusMetadata();
}

void AppMeetingActivityEnvironment::readMetadataPillAnchor(
    std::function<void(std::optional<UIRect>)> answer) {
  // The answer is given either way: without a shell it is called at once, before this method
  // returns, so the caller must be ready for that.
  if (ShellHost* shell = parts_.windows.shell.get())
    shell->readMetadataPillContentAnchor(std::move(answer));
  else
    answer(std::nullopt);
}

void AppMeetingActivityEnvironment::closeFolderNavigationPopup() {
  parts_.owners.folders->closeFolderNavigationPopup();
}

void AppMeetingActivityEnvironment::bindNoteRewriteToCurrentChat() {
  parts_.owners.home->bindNoteRewriteToCurrentChat();
}

void AppMeetingActivityEnvironment::refreshHomeList() {
  parts_.owners.home->refreshList();
}

// Dereferences the notes owner untested, so it must have been made before this is called.
NoteDocumentFlows& AppMeetingActivityEnvironment::noteDocuments() {
  return *parts_.owners.notes;
}

bool AppMeetingActivityEnvironment::activityOwnerCurrent(const ActivityOwner& owner,
                                                         const APIClient& client) {
  // Without a note creation no owner can be current, so the answer is false.
  return parts_.owners.noteEntry && parts_.owners.noteEntry->activityOwnerCurrent(owner, client);
}

Task<MeetingNoteEntry> AppMeetingActivityEnvironment::enterMeetingNote(
    std::shared_ptr<APIClient> client, ActivityOwner owner,
    std::function<void(std::int64_t)> onAdvance, std::function<bool()> current) {
  // A shared copy keeps the note creation alive while the coroutine waits, even if the owners
  // replace theirs meanwhile.
  std::shared_ptr<OrdinaryNoteCreation> creation = parts_.owners.noteEntry;
  MeetingNoteEntry entry;
  // With no note creation the entry ends as unreceipted, the same kind as a ready outcome that
  // brings no receipt.
  if (!creation) {
    entry.kind = MeetingNoteEntry::Kind::unreceipted;
    co_return entry;
  }
  Task<NoteEntryOutcome> creating = creation->createOrdinaryNote(
      std::move(client), std::move(owner), "", std::move(onAdvance), std::move(current));
  const NoteEntryOutcome outcome = co_await std::move(creating);
  // A preserved draft is reported as superseded: in both cases no meeting note was entered, and no
  // error is attached.
  switch (outcome.kind) {
    case NoteEntryOutcome::Kind::superseded:
    case NoteEntryOutcome::Kind::draftPreserved:
      entry.kind = MeetingNoteEntry::Kind::superseded;
      break;
    case NoteEntryOutcome::Kind::failed:
      entry.kind = MeetingNoteEntry::Kind::failed;
      entry.failure = failureOf(outcome.failure);
      // The error is filled in only when the failure wraps one, so readers of a failed entry must
      // allow for a null error and go by the failure kind.
      if (outcome.failure && outcome.failure->failure)
        entry.error = std::make_exception_ptr(*outcome.failure->failure);
      break;
    case NoteEntryOutcome::Kind::ready:
      // Ready without a receipt cannot be checked again later, so it is not passed on as ready and
      // gets no stillEntered.
      if (!outcome.receipt) {
        entry.kind = MeetingNoteEntry::Kind::unreceipted;
        break;
      }
      entry.kind = MeetingNoteEntry::Kind::ready;
      // Asked later, once the recording may start: the note entry is read
      // then, as it may be made again meanwhile.
      entry.stillEntered = [weak = weakPtr(), this,
                            receipt = *outcome.receipt](const APIClient& client) {
        // The weak pointer guards the captured `this` and must stay first. The receipt is held by
        // value, so the check does not depend on the outcome, which ends with the coroutine.
        return weak.get() != nullptr && parts_.owners.noteEntry &&
               parts_.owners.noteEntry->noteEntryCurrent(receipt, client, false);
      };
      break;
  }
  co_return entry;
}

// Without a note creation there is no entry: none pending, none running.
MeetingActivityEnvironment::PendingNoteStart AppMeetingActivityEnvironment::pendingNoteStart() {
  const OrdinaryNoteCreation* creation = parts_.owners.noteEntry.get();
  if (!creation || !creation->progress().pendingNoteEntry) return PendingNoteStart::missing;
  const auto& entry = creation->progress().pendingNoteEntry;
  // An entry is ready when its readiness was delivered, its start is unused, its result is known
  // and it has a meeting ID. One failing is enough: a delivered entry with an ID whose start was
  // already consumed is refused, so the same start is not granted twice.
  if (!entry->readyDelivered() || entry->startConsumed() || entry->unknown() || !entry->meetingID())
    return PendingNoteStart::refused;
  return PendingNoteStart::ready;
}

// Does nothing without a pending entry. It does not repeat the tests of pendingNoteStart(), so the
// caller asks that first and consumes only on ready.
void AppMeetingActivityEnvironment::consumePendingNoteStart() {
  const OrdinaryNoteCreation* creation = parts_.owners.noteEntry.get();
  if (creation && creation->progress().pendingNoteEntry)
    creation->progress().pendingNoteEntry->consumeStart();
}

// Unsettled means an entry is still running or a pending note can still be reconciled.
bool AppMeetingActivityEnvironment::noteEntryUnsettled() const {
  const OrdinaryNoteCreation* creation = parts_.owners.noteEntry.get();
  if (!creation) return false;
  const OrdinaryNoteEntryProgress& entry = creation->progress();
  return entry.meetingEntryRunning || entry.pendingNoteCanReconcile;
}

void AppMeetingActivityEnvironment::forgetPendingNoteEntry() {
  if (OrdinaryNoteCreation* creation = parts_.owners.noteEntry.get())
    creation->forgetPendingEntry();
}

// An open panel is in the way even when no capture needs ending.
bool AppMeetingActivityEnvironment::audioInTheWay() {
  return parts_.owners.recording->panel() || audioCaptureRequiresEnd();
}

// The pointer is borrowed from the recording owner and does not keep the flow alive, so it should
// not be stored across a wait.
const NativeAudioFlowCoordinator* AppMeetingActivityEnvironment::audioFlow() {
  return parts_.owners.recording->audioFlow().get();
}

// Empty means there are no flow facts; the snapshot is returned as a copy.
std::optional<json> AppMeetingActivityEnvironment::audioFlowSnapshot() {
  const std::optional<AudioFlowFacts> facts = parts_.owners.recording->flowFacts();
  if (!facts) return std::nullopt;
  return facts->snapshot;
}

void AppMeetingActivityEnvironment::startMeetingRecording(const std::string& intent,
                                                          std::function<bool()> isCurrent) {
  // The recording owner is told which intent to expect before the panel is asked to start with
  // that same intent. The other way round, the start could arrive unannounced.
  parts_.owners.recording->expectStart(intent);
  ShowAudioRequest request;
  request.startRecording = true;
  request.intent = intent;
  request.initialTab = ShowAudioRequest::Tab::transcript;
  request.initialMode = AudioPanelView::Mode::recordingDetails;
  // Travels with the request, so the recording side can ask whether this start is still wanted.
  request.isCurrent = std::move(isCurrent);
  parts_.owners.recording->showAudio(request);
}

Executor& AppMeetingActivityEnvironment::main() {
  return parts_.services.main;
}

DesktopSettings& AppMeetingActivityEnvironment::desktop() {
  return parts_.services.desktop;
}

WebViewFactory& AppMeetingActivityEnvironment::webViews() {
  return parts_.services.webViews;
}

TaskScope& AppMeetingActivityEnvironment::tasks() {
  return parts_.tasks;
}

std::uint64_t AppMeetingActivityEnvironment::activityNow() const {
  return parts_.operations.activityNow();
}

void AppMeetingActivityEnvironment::errorStatus(std::exception_ptr error) {
  parts_.operations.errorStatus(std::move(error));
}

void AppMeetingActivityEnvironment::publishShell(bool audioOwnedTransition) {
  parts_.operations.publishShell(audioOwnedTransition);
}

WeakPtr<MeetingActivityEnvironment> AppMeetingActivityEnvironment::weakPtr() const {
  return weak_.weakPtr();
}

}  // namespace norvale
