#include "app/ShellPublisher.h"

#include <cstdint>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "app/AppDelegate.h"
#include "app/lifecycle/CompositeSlots.h"
#include "app/lifecycle/ShellContextTracker.h"
#include "app/lifecycle/ShellStateBuilder.h"
#include "base/bridge/KeptSlot.h"
#include "base/crypto/UUID.h"
#include "base/json/BridgeValues.h"
#include "base/json/SameJSON.h"
#include "base/log/Log.h"
#include "features/account/rules/LoginAvailability.h"
#include "features/calendar/flows/CalendarFlows.h"
#include "features/calendar/rules/CalendarCoordinator.h"
#include "features/calendar/rules/CalendarReminderCoordinator.h"
#include "features/calendar/rules/SummaryNotificationCoordinator.h"
#include "features/folders/flows/FolderState.h"
#include "features/folders/navigation/FolderNavigationWire.h"
#include "features/home/rules/CurrentTimeZone.h"
#include "features/home/rules/HomeListItem.h"
#include "features/home/rules/SearchCoordinator.h"
#include "features/local-backend/flows/LocalBackendController.h"
#include "features/local-backend/rules/LocalBackendWire.h"
#include "features/meetings/activity/ActivitySettings.h"
#include "features/notes/document/rules/NoteRecoveryWire.h"
#include "features/notes/editor/host/NoteEditorHost.h"
#include "features/notes/editor/rules/CursorMirrorPlan.h"
#include "features/notes/flows/NoteDocumentFlows.h"
#include "features/notes/flows/ServiceReachability.h"
#include "features/recording/flows/AudioOpenerBinding.h"
#include "features/recording/panel/rules/CapturePreferencesProjection.h"
#include "features/recording/panel/rules/CapturePreferencesStore.h"
#include "features/recording/panel/rules/NoteRecordingProjection.h"
#include "features/recording/panel/rules/RecordingSettingsProjection.h"
#include "features/recording/panel/settings/SettingsMicrophoneInputCoordinator.h"
#include "features/recording/panel/settings/SettingsPreferencesCoordinator.h"
#include "features/session/client/APIClient.h"
#include "features/settings/rules/LaunchAtLoginCoordinator.h"
#include "features/settings/rules/LocalDiagnosticsCoordinator.h"
#include "features/settings/rules/SettingsAudioPermissionsCoordinator.h"
#include "features/settings/rules/SettingsProfileCoordinator.h"
#include "features/settings/rules/SettingsSummaryCoordinator.h"
#include "features/shell/host/ShellHost.h"
#include "platform/ui/FailureNoticeView.h"
#include "platform/ui/MainWindow.h"
#include "platform/ui/ModalRegistry.h"

namespace norvale {

namespace {

using json = nlohmann::json;

// Start-up counts as ready in fixture mode or once the coordinator is READY.
bool startupReady(const AppDelegate& delegate) {
  const LaunchState& launch = delegate.launch();
  return launch.fixtureMode ||
         (launch.startup && launch.startup->phase() == NativeStartupCoordinator::Phase::ready);
}

json connectionState(const AppDelegate& delegate) {
  return delegate.owners().notes->serviceReachability().connectionSnapshot();
}

NoteRecordingInputs recordingInputs(const AppDelegate& delegate,
                                    const std::optional<AudioFlowFacts>& flow) {
  NoteRecordingInputs inputs;
  inputs.noteScreen = delegate.shellScreen() == ShellScreen::note;
  inputs.meetingOpen = delegate.owners().notes->openedNote().has_value();
  inputs.shellOperational = delegate.windows().shellOperational;
  inputs.sessionUsable = delegate.sessionUsable();
  inputs.settingsOpen = delegate.owners().settings->settingsOpen();
  const RecordingState& recording = delegate.owners().recording->recordingState();
  inputs.startIntent = recording.audioStartIntent.has_value();
  inputs.endSummaryOperation = recording.endSummaryOperation.has_value();
  inputs.summaryVariantSwitch = delegate.owners().summaries->summaryVariantSwitchPending();
  inputs.metadataSheet = delegate.owners().activity->metadataSheet().has_value();
  inputs.auxiliaryPanel = delegate.windows().auxiliaryPanel != nullptr;
  inputs.modalWindow = delegate.services().modals.hasApplicationModal();
  const MainWindow* window = delegate.windows().window;
  inputs.sheetOnMainWindow =
      window != nullptr && delegate.services().modals.sheetOn(window->identity()).has_value();
  if (flow) inputs.flowSnapshot = flow->recordingSnapshot;
  if (std::optional<AudioPanelView> panel = delegate.owners().recording->panel())
    inputs.detailsPresented = panel->mode == AudioPanelView::Mode::recordingDetails;
  return inputs;
}

// Everything the settings slot is made of; the slot built from one set of
// these stays right while they are equal.
struct SettingsSources {
  std::uint64_t storeRevision = 0;
  bool activityActive = false;
  std::string activityMessage;
  bool sessionUsable = false;
  bool settingsOpen = false;
  std::string capturePreferencesMessage;
  std::optional<CapturePreferences> capturePreferences;
  // The sections' revision when their owner keeps one: then `snapshots`
  // holds only the summary-ready notifications' switch, and the sections are
  // read only when the slot is built.
  std::optional<std::uint64_t> snapshotsRevision;
  SettingsSnapshots snapshots;
  std::string sessionID;
  std::string initialSection;
  // The microphone section reads its devices anew in each page context and
  // shows none until then, with no change signal of its own.
  std::int64_t contextEpoch = 0;
  bool calendarMenuDisplaySaveFailed = false;
  bool calendarZeroParticipantsSaveFailed = false;
  CalendarFlows::DesktopLimits desktopLimits;

  bool operator==(const SettingsSources& other) const {
    const SettingsSnapshots& a = snapshots;
    const SettingsSnapshots& b = other.snapshots;
    return storeRevision == other.storeRevision && activityActive == other.activityActive &&
           activityMessage == other.activityMessage && sessionUsable == other.sessionUsable &&
           settingsOpen == other.settingsOpen &&
           capturePreferencesMessage == other.capturePreferencesMessage &&
           capturePreferences == other.capturePreferences && sessionID == other.sessionID &&
           initialSection == other.initialSection && contextEpoch == other.contextEpoch &&
           calendarMenuDisplaySaveFailed == other.calendarMenuDisplaySaveFailed &&
           calendarZeroParticipantsSaveFailed == other.calendarZeroParticipantsSaveFailed &&
           desktopLimits == other.desktopLimits && snapshotsRevision == other.snapshotsRevision &&
           a.summaryNotifications == b.summaryNotifications &&
           (snapshotsRevision ||
            (a.microphoneInput == b.microphoneInput && a.audioPermissions == b.audioPermissions &&
             a.diagnostics == b.diagnostics && a.preferences == b.preferences &&
             a.summary == b.summary && a.profile == b.profile &&
             a.launchAtLogin == b.launchAtLogin));
  }
};

SettingsSources settingsSources(const AppDelegate& delegate) {
  const AccountState& account = delegate.owners().account->accountState();
  const SettingsState& settings = delegate.owners().settings->settingsState();
  const LocalSettingsPreferences& local = settings.localSettings;
  std::optional<SessionState> session;
  if (account.api) session = account.api->state();

  SettingsSources sources;
  sources.storeRevision = local.storeRevision();
  sources.activityActive = activitySettingsActive(session, account.userID, account.workspace);
  sources.activityMessage = local.meetingActivityMessage;
  sources.sessionUsable = delegate.sessionUsable();
  sources.settingsOpen = settings.settingsOpen;
  sources.capturePreferencesMessage =
      delegate.owners().recording->recordingState().capturePreferencesMessage;
  if (sources.sessionUsable)
    sources.capturePreferences =
        CapturePreferencesStore(*delegate.services().userDefaults)
            .recordingValue(account.api->deviceScopeKey(), account.workspace);
  sources.snapshotsRevision = delegate.owners().settings->snapshotsRevision();
  if (!sources.snapshotsRevision) sources.snapshots = delegate.owners().settings->snapshots();
  // The summary-ready notifications' switch belongs to the calendar's owner.
  if (!sources.snapshots.summaryNotifications)
    sources.snapshots.summaryNotifications =
        delegate.owners().calendar->summaryNotificationsSnapshot();
  sources.sessionID = settings.settingsSessionID;
  sources.initialSection = settings.settingsInitialSection;
  sources.contextEpoch = delegate.launch().shellContext.epoch();
  sources.calendarMenuDisplaySaveFailed = settings.calendarMenuDisplaySaveFailed;
  sources.calendarZeroParticipantsSaveFailed = settings.calendarZeroParticipantsSaveFailed;
  sources.desktopLimits = delegate.owners().calendar->desktopLimits();
  return sources;
}

json settingsState(const SettingsSources& sources, const SettingsSnapshots& snapshots,
                   const LocalSettingsPreferences& local) {
  SettingsSlotInputs inputs;
  inputs.meetingActivityNotifications =
      local.meetingActivityProjection(sources.activityActive, true);
  inputs.microphoneInput =
      snapshots.microphoneInput.value_or(SettingsMicrophoneInputCoordinator::empty());
  inputs.capturePreferences = capturePreferencesProjection(
      sources.capturePreferences, sources.settingsOpen, sources.capturePreferencesMessage);
  inputs.summaryNotifications =
      sources.settingsOpen && sources.sessionUsable && snapshots.summaryNotifications
          ? *snapshots.summaryNotifications
          : summaryNotificationEmpty(local.storedSummaryNotifications());
  inputs.audioPermissions =
      snapshots.audioPermissions.value_or(SettingsAudioPermissionsCoordinator::empty());
  inputs.diagnostics = snapshots.diagnostics.value_or(LocalDiagnosticsCoordinator::empty());
  inputs.recording = recordingSettingsProjection(local, "");
  inputs.preferences = snapshots.preferences.value_or(SettingsPreferencesCoordinator::empty());
  inputs.sessionID = sources.sessionID;
  inputs.initialSection = sources.initialSection;
  inputs.theme = local.theme();
  inputs.missionControl = local.missionControl();
  inputs.calendarMenuDisplay = local.storedCalendarMenuDisplay();
  inputs.calendarMenuDisplaySaveFailed = sources.calendarMenuDisplaySaveFailed;
  inputs.calendarShowZeroParticipants = local.storedCalendarShowZeroParticipants();
  inputs.calendarZeroParticipantsSaveFailed = sources.calendarZeroParticipantsSaveFailed;
  inputs.desktopSessionUnknown = sources.desktopLimits.sessionUnknown;
  inputs.desktopMenuBarMissing = sources.desktopLimits.noMenuBar;
  inputs.summary = snapshots.summary.value_or(SettingsSummaryCoordinator::empty());
  inputs.profile = snapshots.profile.value_or(SettingsProfileCoordinator::empty());
  inputs.launchAtLogin = snapshots.launchAtLogin.value_or(LaunchAtLoginCoordinator::empty());
  return settingsSlot(inputs);
}

// The search slot's makings: the coordinator's snapshot, the search inputs
// and the zone the empty state's date filter starts from. Where the
// coordinator numbers its snapshots, the number stands for the snapshot,
// which is read only to build the slot.
struct SearchSources {
  bool coordinator = false;
  std::optional<std::uint64_t> revision;
  std::optional<json> snapshot;
  SearchSlotInputs inputs;
  std::string timeZoneID;

  bool operator==(const SearchSources& other) const {
    const SearchSlotInputs& a = inputs;
    const SearchSlotInputs& b = other.inputs;
    return coordinator == other.coordinator && revision == other.revision &&
           snapshot == other.snapshot && timeZoneID == other.timeZoneID && a.scope == b.scope &&
           a.sourceKind == b.sourceKind && a.dateFilter == b.dateFilter && a.filter == b.filter &&
           a.committedQuery == b.committedQuery && a.canReturn == b.canReturn &&
           a.screen == b.screen;
  }
};

// The calendar slot's makings. Where the calendar's owner numbers its
// snapshots, the number and the time zone stand for the snapshot, which is
// read only to build the slot; else the snapshot itself is compared, exactly:
// one that changed only in a number's type or last digit is still a change.
// The reminders' snapshot likewise, by its own number.
struct CalendarSources {
  bool active = false;
  std::optional<std::uint64_t> revision;
  std::string timeZone;
  std::optional<json> calendar;
  std::optional<std::uint64_t> remindersRevision;
  std::optional<json> reminders;

  static bool same(const std::optional<json>& a, const std::optional<json>& b) {
    return a.has_value() == b.has_value() && (!a || sameJSON(*a, *b));
  }
  bool operator==(const CalendarSources& other) const {
    return active == other.active && revision == other.revision && timeZone == other.timeZone &&
           same(calendar, other.calendar) && remindersRevision == other.remindersRevision &&
           same(reminders, other.reminders);
  }
};

// The folder pane's slot, shown on the folders screen alone. Where the
// folders' owner numbers its slots, the number stands for the slot, which is
// read only when it moves; else the slot itself is compared.
// The folder pane's slot's makings, and those of its documents' slot (which
// has no chat).
struct FolderSources {
  bool shown = false;
  std::optional<std::uint64_t> revision;
  std::optional<json> slot;
  // The open folder's chat, put into the slot (none: the slot has no chat
  // member at all).
  std::optional<json> chatSlot;

  bool operator==(const FolderSources& other) const {
    const auto same = [](const std::optional<json>& a, const std::optional<json>& b) {
      return a.has_value() == b.has_value() && (!a || sameJSON(*a, *b));
    };
    return shown == other.shown && revision == other.revision && same(slot, other.slot) &&
           same(chatSlot, other.chatSlot);
  }
};

// The folder navigation's slot's makings. Where the folders' owner numbers
// the slot, the number and the context epoch stand for it, and it is read
// only when one moves; else the slot itself is compared.
struct NavigationSources {
  std::int64_t contextEpoch = 0;
  std::optional<std::uint64_t> revision;
  std::optional<json> slot;

  bool operator==(const NavigationSources& other) const {
    return contextEpoch == other.contextEpoch && revision == other.revision &&
           SameSlot()(slot, other.slot);
  }
};

// Two calendar slots the page draws alike. It never shows when the calendar
// was last synchronised, which moves with every refresh of an unchanged
// calendar.
bool sameShownCalendar(const json& kept, const json& built) {
  if (!kept.is_object() || !built.is_object() || kept.size() != built.size()) return false;
  for (const auto& [key, value] : built.items()) {
    if (key == "lastSyncedAt") continue;
    const auto found = kept.find(key);
    if (found == kept.end() || !sameJSON(*found, value)) return false;
  }
  return true;
}

json computeLoginAvailability(const AppDelegate& delegate) {
  const LaunchState& launch = delegate.launch();
  const AccountState& account = delegate.owners().account->accountState();
  LoginAvailabilityInputs inputs;
  inputs.fixtureMode = launch.fixtureMode;
  inputs.terminating = launch.terminating;
  inputs.workspaceClient = account.workspaceClient != nullptr;
  if (account.api) inputs.session = account.api->state();
  inputs.loginPanel = account.loginPanelShown;
  inputs.logoutInFlight = account.logoutReturn.isInFlight();
  if (launch.startup) inputs.startup = launch.startup->phase();
  inputs.productionOrigin = launch.productionOrigin.has_value();
  inputs.launchConfiguration = launch.launchConfiguration.has_value();
  inputs.personalDiscovery =
      launch.launchConfiguration && launch.launchConfiguration->workspaceMode() ==
                                        NativeLaunchConfiguration::WorkspaceMode::personalDiscovery;
  inputs.workspaceIsUUID = crypto::UUID::parse(account.workspace).has_value();
  return LoginAvailability::compute(inputs);
}

bool same(const json& a, const json& b) {
  return sameJSON(a, b);
}
bool same(const std::optional<json>& a, const std::optional<json>& b) {
  return SameSlot()(a, b);
}

// What the smaller groups of the shell state are built from, one struct a
// group (ShellStateGroup): a group is built, compared and handed to the host
// again only when one of these moved.
struct FrameSources {
  std::int64_t contextEpoch = 0;
  ShellScreen screen = ShellScreen::list;
  bool settingsOpen = false;
  bool fixtureMode = false;
  bool active = false;

  bool operator==(const FrameSources&) const = default;
};

// The home owner's list number stands for the list's status line and
// flags, which are read only when the group is built; `list` holds the rest
// of the inputs, which the number does not follow: the pages' view and
// cursors, the cache lifetime and the chat's failure marks.
struct ListSources {
  ShellScreen screen = ShellScreen::list;
  HomeListView view = HomeListView::all;
  std::uint64_t listRevision = 0;
  ListInputs list;
  std::optional<std::string> homeCacheKey;

  bool operator==(const ListSources&) const = default;
};

// The note header's number stands for its status line, title, metadata
// button and kind, which are read only when the group is built. The title
// autosave's projection is the autosave's own and the open note's permission
// may be withdrawn in place: the number follows neither, so both are compared
// beside it. The note's record is not copied: only its permission is shown.
struct NoteSources {
  std::uint64_t headerRevision = 0;
  std::optional<json> noteTitle;
  bool canManage = false;

  bool operator==(const NoteSources& other) const {
    return headerRevision == other.headerRevision && same(noteTitle, other.noteTitle) &&
           canManage == other.canManage;
  }
};

struct AccountSources {
  bool active = false;
  std::optional<json> account;
  std::string sessionStatus;
  json loginAvailability;

  bool operator==(const AccountSources& other) const {
    return active == other.active && same(account, other.account) &&
           sessionStatus == other.sessionStatus && same(loginAvailability, other.loginAvailability);
  }
};

// The connection coordinator's number and retry offer stand for its
// snapshot, which is read only when the group is built; none: no
// coordinator, the neutral state. The local backend's projection and the
// note recovery's are compared themselves: neither source numbers them.
struct NoticeSources {
  json localBackend;
  std::optional<ServiceReachability::ConnectionNumber> connection;
  json noteRecoveryState;

  bool operator==(const NoticeSources& other) const {
    return same(localBackend, other.localBackend) && connection == other.connection &&
           same(noteRecoveryState, other.noteRecoveryState);
  }
};

struct HomePaneSources {
  json noteFolderAction;
  json noteTrashAction;
  json mineChatSlot;

  bool operator==(const HomePaneSources& other) const {
    return same(noteFolderAction, other.noteFolderAction) &&
           same(noteTrashAction, other.noteTrashAction) && same(mineChatSlot, other.mineChatSlot);
  }
};

struct RecordingSources {
  json projection;
  bool chatShowsNotes = false;

  bool operator==(const RecordingSources& other) const {
    return same(projection, other.projection) && chatShowsNotes == other.chatShowsNotes;
  }
};

struct RecipeSources {
  bool settingsOpen = false;
  ShellScreen screen = ShellScreen::list;
  bool active = false;
  std::optional<json> snapshot;
  bool entryPending = false;

  bool operator==(const RecipeSources& other) const {
    return settingsOpen == other.settingsOpen && screen == other.screen && active == other.active &&
           same(snapshot, other.snapshot) && entryPending == other.entryPending;
  }
};

// The start-up coordinator's number stands for its snapshot, which is read
// only when the group is built; none without a coordinator.
struct StartupSources {
  bool fixtureMode = false;
  std::optional<std::uint64_t> revision;

  bool operator==(const StartupSources&) const = default;
};

// One group's keys for the inputs `fill` sets.
template <typename Fill>
json groupKeys(ShellStateGroup group, Fill&& fill) {
  ShellStateInputs inputs;
  fill(inputs);
  return shellStateGroup(group, inputs);
}

}  // namespace

struct ShellPublisher::Kept {
  KeptSlot<SettingsSources> settings;
  KeptSlot<SearchSources> search;
  KeptSlot<CalendarSources> calendar;
  KeptSlot<FolderSources> folder;
  KeptSlot<FolderSources> files;
  KeptSlot<NavigationSources> navigation;
  KeptSlot<FrameSources> frame;
  KeptSlot<ListSources> list;
  KeptSlot<NoteSources> note;
  KeptSlot<AccountSources> account;
  KeptSlot<NoticeSources> notices;
  KeptSlot<HomePaneSources> homePanes;
  KeptSlot<RecordingSources> recording;
  KeptSlot<RecipeSources> recipes;
  KeptSlot<StartupSources> startup;
  // The search slot's group, by the search slot's own generation.
  KeptSlot<std::uint64_t> searchGroup;
  // The folder navigation slot last checked against the rest of the state,
  // what it was checked with, and whether it fitted: checking it costs more
  // than seeing that none of it moved.
  struct NavigationFit {
    std::uint64_t navigationGeneration = 0;
    bool active = false;
    std::int64_t epoch = 0;
    ShellScreen screen = ShellScreen::list;
    std::uint64_t folderGeneration = 0;
    bool fits = false;
  };
  std::optional<NavigationFit> navigationFit;
  // The home list's rows and what they were made from: formatting their
  // dates is the costliest part of a publication, ten a second, and the
  // list seldom changes between two.
  std::optional<std::uint64_t> listStamp;
  std::string listUser;
  json meetings = json::array();
  // How many list items `meetings` was projected from.
  std::size_t listedCount = 0;
  // What the last state handed to the host was made from: its groups' kept
  // slots' generations, and what the two parts that grow with the list (the
  // rows and the selection's rows) were made from. While all of it stays the
  // same, a publication hands the host nothing: the host would only find the
  // state it holds.
  struct Handed {
    std::vector<std::uint64_t> groups;
    std::uint64_t listStamp = 0;
    std::string listUser;
    std::string selectionStamp;
    std::uint64_t shellSerial = 0;
    // The calendar slot (a thousand events, say) and the settings slot (the
    // glossaries, the profile, the models) are left out of the groups: their
    // kept slots' generations stand for them.
    std::uint64_t calendarGeneration = 0;
    std::uint64_t settingsGeneration = 0;
    // The folder pane's slot and its documents' likewise.
    std::uint64_t folderGeneration = 0;
    std::uint64_t filesGeneration = 0;
    // The navigation's kept slot's generation, 0 while it is left out.
    std::uint64_t navigationGeneration = 0;
  };
  std::optional<Handed> handed;
  // What the host holds of those two parts, by what they were made from: a
  // publication that changes other slots leaves them to the host as they are.
  struct Held {
    std::uint64_t shellSerial = 0;
    std::optional<std::uint64_t> listStamp;
    std::string listUser;
    std::optional<std::string> selectionStamp;
    std::string selectionRowsStamp;
    // How many rows the host holds: a page more hands it the rows after.
    std::size_t rows = 0;
    std::optional<std::uint64_t> calendarGeneration;
    std::optional<std::uint64_t> settingsGeneration;
    std::optional<std::uint64_t> folderGeneration;
    std::optional<std::uint64_t> filesGeneration;
    std::optional<std::uint64_t> navigationGeneration;
    // The smaller groups' generations.
    std::map<ShellStateGroup, std::uint64_t> groups;
  };
  Held held;
};

ShellPublisher::ShellPublisher(AppDelegate& delegate)
    : delegate_(delegate), kept_(std::make_unique<Kept>()) {}

ShellPublisher::~ShellPublisher() = default;

json ShellPublisher::loginAvailability() const {
  return computeLoginAvailability(delegate_);
}

std::map<ShellStateGroup, std::uint64_t> ShellPublisher::groupBuildsForTesting() const {
  const Kept& kept = *kept_;
  return {{ShellStateGroup::frame, kept.frame.builds()},
          {ShellStateGroup::list, kept.list.builds()},
          {ShellStateGroup::note, kept.note.builds()},
          {ShellStateGroup::account, kept.account.builds()},
          {ShellStateGroup::notices, kept.notices.builds()},
          {ShellStateGroup::homePanes, kept.homePanes.builds()},
          {ShellStateGroup::recording, kept.recording.builds()},
          {ShellStateGroup::recipes, kept.recipes.builds()},
          {ShellStateGroup::startup, kept.startup.builds()},
          {ShellStateGroup::search, kept.searchGroup.builds()}};
}

std::optional<ShellPublisher::Reconciled> ShellPublisher::reconcile(bool audioOwnedTransition) {
  AppDelegate& d = delegate_;
  AppOwners& owners = d.owners();
  WindowState& windows = d.windows();
  const ShellScreen screen = d.shellScreen();
  const bool settingsOpen = d.owners().settings->settingsOpen();

  owners.notes->prepareConnectionRecovery();
  if (owners.folders->screenState().folderNavigationCommitting) return std::nullopt;
  if (screen != ShellScreen::folders) owners.folders->hideFolders();
  Reconciled reconciled;
  // Read once for the whole publication: nothing run below changes the
  // flow.
  reconciled.flow = owners.recording->flowFacts();
  const std::optional<AudioFlowFacts>& flow = reconciled.flow;
  updateClearance(flow);
  if (windows.suppressShellProjection) return std::nullopt;

  owners.home->synchronizeHomeOwner();
  refreshContext();
  d.prepareSearch();

  // The recording panel's opener binding, carried over to the new epoch
  // only within a transition of the panel itself.
  reconciled.rebind = owners.recording->settleOpenerAtPublication(audioOwnedTransition);

  owners.home->refreshNoteSelection();
  reconciled.folderAction = owners.home->noteFolderActionSnapshot();
  reconciled.trashAction = owners.home->noteTrashActionSnapshot();
  if ((owners.home->noteFolderPanel().open && !reconciled.folderAction) ||
      (owners.home->trashPanel().open && !reconciled.trashAction))
    owners.home->invalidateNoteFolderAction();

  owners.settings->synchronizeDocumentModality();
  owners.settings->settleSections();
  if (windows.editor) windows.editor->setSettingsObscured(settingsOpen);
  owners.chat->setSettingsObscured(settingsOpen);
  owners.recording->setSettingsObscured(settingsOpen);
  owners.recording->publishRecordingClock(flow);

  // The open note's chat shows the recording notes in place of the shell's
  // footer while it is on screen.
  reconciled.recordingProjection = NoteRecordingProjection::make(recordingInputs(d, flow));
  const json& recordingProjection = reconciled.recordingProjection;
  std::optional<json> chatRecordingNotes;
  std::optional<std::string> noteID;
  const std::optional<OpenNote>& openNote = d.owners().notes->openedNote();
  if (screen == ShellScreen::note && openNote) {
    noteID = openNote->id();
    const json* notes = member(recordingProjection, "notes");
    const json* details = member(recordingProjection, "detailsOpen");
    if (noteID && notes && !(details && *details == true) &&
        ShellHost::hasRecordingNotesFooter(&recordingProjection))
      chatRecordingNotes = *notes;
  }
  reconciled.chatShowsNotes = owners.home->showChatRecordingNotes(chatRecordingNotes, noteID);
  return reconciled;
}

void ShellPublisher::publish(const Reconciled& reconciled) const {
  handOver(delegate_, *kept_, reconciled);
}

void ShellPublisher::handOver(const AppDelegate& d, Kept& kept, const Reconciled& reconciled) {
  const AppOwners& owners = d.owners();
  const WindowState& windows = d.windows();
  const HomeState& home = owners.home->homeState();
  const AccountState& account = d.owners().account->accountState();
  const ShellScreen screen = d.shellScreen();
  const bool settingsOpen = d.owners().settings->settingsOpen();
  const std::int64_t epoch = d.launch().shellContext.epoch();
  std::optional<std::map<std::string, std::int64_t>> rebind = reconciled.rebind;

  if (kept.listStamp != home.pages.stamp || kept.listUser != account.userID) {
    const std::optional<MeetingPages::Appended>& appended = home.pages.appended;
    if (kept.listUser == account.userID && appended && kept.listStamp == appended->fromStamp &&
        kept.listedCount == appended->fromCount) {
      // A page more: only its rows are projected.
      const std::vector<json> added(
          home.pages.items.begin() + static_cast<std::ptrdiff_t>(appended->fromCount),
          home.pages.items.end());
      for (json& item : homeListItems(added, account.userID))
        kept.meetings.push_back(std::move(item));
    } else {
      kept.meetings = homeListItems(home.pages.items, account.userID);
    }
    kept.listStamp = home.pages.stamp;
    kept.listedCount = home.pages.items.size();
    kept.listUser = account.userID;
  }

  const bool active = d.sessionUsable();
  CalendarSources calendarSources;
  calendarSources.active = active;
  calendarSources.revision = owners.calendar->calendarSnapshotRevision();
  if (calendarSources.revision)
    calendarSources.timeZone = currentTimeZoneID();
  else
    calendarSources.calendar = owners.calendar->calendarSnapshot();
  calendarSources.remindersRevision = owners.calendar->remindersSnapshotRevision();
  if (!calendarSources.remindersRevision)
    calendarSources.reminders = owners.calendar->remindersSnapshot();
  kept.calendar.get(
      std::move(calendarSources),
      [&owners](const CalendarSources& sources) {
        return calendarSlot(
            sources.active,
            sources.revision ? owners.calendar->calendarSnapshot() : sources.calendar,
            sources.remindersRevision ? owners.calendar->remindersSnapshot() : sources.reminders);
      },
      sameShownCalendar);
  SearchSources searchSources;
  SearchSlotInputs& searchInputs = searchSources.inputs;
  searchInputs.scope = home.searchScope;
  searchInputs.sourceKind = home.searchSourceKind;
  searchInputs.dateFilter = home.searchDateFilter;
  searchInputs.filter = home.searchFilter;
  searchInputs.committedQuery = home.searchCommittedQuery;
  searchInputs.canReturn = home.searchCanReturn;
  searchInputs.screen = screen;
  const SearchSession* searchSession = home.searchCoordinator.get();
  if (searchSession) {
    searchSources.coordinator = true;
    searchSources.revision = searchSession->snapshotRevision();
    if (!searchSources.revision) searchSources.snapshot = searchSession->snapshot();
  }
  searchSources.timeZoneID = currentTimeZoneID();
  kept.search.get(std::move(searchSources), [searchSession](const SearchSources& sources) {
    if (sources.revision) return searchSlot(searchSession->snapshot(), sources.inputs);
    return searchSlot(sources.snapshot, sources.inputs);
  });

  const HomeListView view = home.pages.view;
  const bool mineChatFailure = screen == ShellScreen::list && view == HomeListView::mine &&
                               account.api && owners.home->mineChatFailureCurrent();

  if (windows.shell) {
    NavigationSources navigationSources;
    navigationSources.contextEpoch = epoch;
    navigationSources.revision = owners.folders->folderNavigationRevision();
    if (!navigationSources.revision)
      navigationSources.slot = owners.folders->folderNavigationSnapshot(epoch);
    const json& navigationState = kept.navigation.get(
        std::move(navigationSources), [&owners](const NavigationSources& sources) {
          return (sources.revision ? owners.folders->folderNavigationSnapshot(sources.contextEpoch)
                                   : sources.slot)
              .value_or(json());
        });
    FolderSources folderSources;
    folderSources.shown = !settingsOpen && screen == ShellScreen::folders && active;
    if (folderSources.shown) {
      folderSources.revision = owners.folders->folderStateRevision();
      if (!folderSources.revision) folderSources.slot = owners.folders->folderState();
      folderSources.chatSlot = owners.home->folderChatSlot();
    }
    // Put in below, when the host does not hold it already.
    const json& folderState =
        kept.folder.get(std::move(folderSources), [&owners](const FolderSources& sources) {
          if (!sources.shown) return json();
          json state = sources.revision ? owners.folders->folderState().value_or(json())
                                        : sources.slot.value_or(json());
          if (sources.chatSlot && state.is_object()) state["chatSlot"] = *sources.chatSlot;
          return state;
        });
    // A navigation slot that does not fit the rest of the state (an opener
    // of a folder the folders screen no longer shows) is left out for this
    // publication rather than failing the shell page.
    // Put in below, when the host does not hold it already.
    std::uint64_t navigationGeneration = 0;
    if (!navigationState.is_null()) {
      std::optional<Kept::NavigationFit>& fit = kept.navigationFit;
      if (!fit || fit->active != active || fit->epoch != epoch || fit->screen != screen ||
          fit->folderGeneration != kept.folder.generation() ||
          fit->navigationGeneration != kept.navigation.generation()) {
        const bool fits = FolderNavigationWire::state(
            &navigationState, active, epoch, std::optional<std::string>(rawValue(screen)),
            folderState.is_object() ? &folderState : nullptr);
        fit = Kept::NavigationFit{kept.navigation.generation(), active, epoch, screen,
                                  kept.folder.generation(),     fits};
      }
      if (fit->fits)
        navigationGeneration = kept.navigation.generation();
      else
        log::warning(log::Domain::shell,
                     "folder navigation slot left out: it does not fit the state");
    }
    FolderSources filesSources;
    filesSources.shown = !settingsOpen && screen == ShellScreen::folders;
    if (filesSources.shown) {
      filesSources.revision = owners.folders->folderFilesRevision();
      if (!filesSources.revision) filesSources.slot = owners.folders->folderFilesSnapshot();
    }
    // Put in below, when the host does not hold it already.
    kept.files.get(std::move(filesSources), [&owners](const FolderSources& sources) {
      if (!sources.shown) return json();
      return (sources.revision ? owners.folders->folderFilesSnapshot() : sources.slot)
          .value_or(json());
    });
    const LocalSettingsPreferences& local = d.owners().settings->localSettings();
    // Put in below like the calendar, when the host does not hold it already.
    kept.settings.get(settingsSources(d), [&local, &owners](const SettingsSources& sources) {
      if (!sources.snapshotsRevision) return settingsState(sources, sources.snapshots, local);
      SettingsSnapshots snapshots = owners.settings->snapshots();
      snapshots.summaryNotifications = sources.snapshots.summaryNotifications;
      return settingsState(sources, snapshots, local);
    });

    // The smaller groups, each kept with what it is built from.
    struct Group {
      ShellStateGroup group;
      std::uint64_t generation;
      const json* keys;
    };
    std::vector<Group> groups;
    const auto keep = [&groups](ShellStateGroup group, auto& slot, auto sources, auto fill) {
      const json& keys = slot.get(std::move(sources), [group, &fill](const auto& current) {
        return groupKeys(group, [&fill, &current](ShellStateInputs& in) { fill(current, in); });
      });
      groups.push_back({group, slot.generation(), &keys});
    };
    keep(ShellStateGroup::frame, kept.frame,
         FrameSources{epoch, screen, settingsOpen, d.launch().fixtureMode, active},
         [](const FrameSources& sources, ShellStateInputs& in) {
           in.contextEpoch = sources.contextEpoch;
           in.shellScreen = sources.screen;
           in.settingsOpen = sources.settingsOpen;
           in.fixtureMode = sources.fixtureMode;
           in.active = sources.active;
         });
    ListSources listSources;
    listSources.screen = screen;
    listSources.view = view;
    listSources.listRevision = home.listRevision();
    ListInputs& list = listSources.list;
    list.cursorPresent = home.pages.cursor.has_value();
    list.retainedCursorPresent =
        home.retainedHomePages && home.retainedHomePages->cursor.has_value();
    list.homeDenied = home.homeLifetime.denied;
    list.mineChatFailure = mineChatFailure;
    list.homeChatFailedBindingPresent =
        d.owners().chat->chatState().homeChatFailedBinding.has_value();
    listSources.homeCacheKey = home.homeLifetime.key;
    keep(ShellStateGroup::list, kept.list, std::move(listSources),
         [&home](const ListSources& sources, ShellStateInputs& in) {
           in.shellScreen = sources.screen;
           in.view = sources.view;
           in.list = sources.list;
           in.list.listBusy = home.listBusy();
           in.list.listHasLoaded = home.listHasLoaded();
           in.list.listLoadFailed = home.listLoadFailed();
           in.list.listCanRetryLoad = home.listCanRetryLoad();
           in.list.listStatusText = home.listStatus();
           in.homeCacheKey = sources.homeCacheKey;
         });
    NoteSources noteSources;
    noteSources.noteTitle = owners.notes->noteTitleProjection();
    const NoteDocumentFlows& notes = *owners.notes;
    noteSources.headerRevision = notes.noteHeaderRevision();
    noteSources.canManage =
        meetingCanManage(notes.openedNote() ? &notes.openedNote()->record() : nullptr);
    keep(ShellStateGroup::note, kept.note, std::move(noteSources),
         [&notes](const NoteSources& sources, ShellStateInputs& in) {
           // The record stands for its permission only.
           static const json manageable = {{"can_manage", true}};
           const NoteState& header = notes.noteState();
           in.noteTitle = sources.noteTitle;
           in.status = header.status();
           in.title = header.title();
           in.metadataButtonTitle = header.metadataButtonTitle();
           in.loadedKind = header.kind();
           in.meeting = sources.canManage ? &manageable : nullptr;
         });
    keep(ShellStateGroup::account, kept.account,
         AccountSources{active, account.accountProjection.account(), account.sessionStatus,
                        computeLoginAvailability(d)},
         [](const AccountSources& sources, ShellStateInputs& in) {
           in.active = sources.active;
           in.account = sources.account;
           in.sessionStatus = sources.sessionStatus;
           in.loginAvailability = sources.loginAvailability;
         });
    const ServiceReachability& reachability = owners.notes->serviceReachability();
    keep(ShellStateGroup::notices, kept.notices,
         NoticeSources{d.localBackendProjection(), reachability.connectionNumber(),
                       owners.notes->noteRecoveryProjection()},
         [&reachability](const NoticeSources& sources, ShellStateInputs& in) {
           in.localBackend = sources.localBackend;
           in.connectionState = reachability.connectionSnapshot();
           in.noteRecoveryState = sources.noteRecoveryState;
         });
    keep(ShellStateGroup::homePanes, kept.homePanes,
         HomePaneSources{reconciled.folderAction.value_or(json()),
                         reconciled.trashAction.value_or(json()),
                         owners.home->mineChatSlot().value_or(json())},
         [](const HomePaneSources& sources, ShellStateInputs& in) {
           in.noteFolderAction = sources.noteFolderAction;
           in.noteTrashAction = sources.noteTrashAction;
           in.mineChatSlot = sources.mineChatSlot;
         });
    keep(ShellStateGroup::recording, kept.recording,
         RecordingSources{reconciled.recordingProjection, reconciled.chatShowsNotes},
         [](const RecordingSources& sources, ShellStateInputs& in) {
           in.recording = recordingSlot(sources.projection, sources.chatShowsNotes);
         });
    RecipeSources recipeSources;
    recipeSources.settingsOpen = settingsOpen;
    recipeSources.screen = screen;
    recipeSources.active = active;
    if (!settingsOpen && screen == ShellScreen::recipes && active)
      recipeSources.snapshot = owners.recipes->recipeSnapshot();
    recipeSources.entryPending = owners.recipes->recipeEntryPending();
    keep(ShellStateGroup::recipes, kept.recipes, std::move(recipeSources),
         [](const RecipeSources& sources, ShellStateInputs& in) {
           in.settingsOpen = sources.settingsOpen;
           in.recipeState = recipeSlot(sources.settingsOpen, sources.screen, sources.active,
                                       sources.snapshot, sources.entryPending);
         });
    StartupSources startupSources;
    startupSources.fixtureMode = d.launch().fixtureMode;
    const NativeStartupCoordinator* startup = d.launch().startup.get();
    if (startup) startupSources.revision = startup->snapshotRevision();
    keep(ShellStateGroup::startup, kept.startup, startupSources,
         [startup](const StartupSources& sources, ShellStateInputs& in) {
           in.startup =
               startupSlot(sources.fixtureMode,
                           startup ? std::optional<json>(startup->snapshot()) : std::nullopt);
         });
    keep(ShellStateGroup::search, kept.searchGroup, kept.search.generation(),
         [&kept](std::uint64_t, ShellStateInputs& in) { in.search = kept.search.slot(); });

    std::vector<std::uint64_t> groupGenerations;
    for (const Group& group : groups) groupGenerations.push_back(group.generation);
    json state = json::object();
    const std::uint64_t calendarGeneration = kept.calendar.generation();
    const std::uint64_t settingsGeneration = kept.settings.generation();
    const std::uint64_t folderGeneration = kept.folder.generation();
    const std::uint64_t filesGeneration = kept.files.generation();
    Kept::Handed handed{std::move(groupGenerations),
                        home.pages.stamp,
                        account.userID,
                        owners.home->noteSelectionStamp(),
                        windows.shellSerial,
                        calendarGeneration,
                        settingsGeneration,
                        folderGeneration,
                        filesGeneration,
                        navigationGeneration};
    const std::optional<Kept::Handed>& last = kept.handed;
    const bool unchanged =
        !rebind && last && last->listStamp == handed.listStamp &&
        last->listUser == handed.listUser && last->selectionStamp == handed.selectionStamp &&
        last->shellSerial == handed.shellSerial &&
        last->calendarGeneration == handed.calendarGeneration &&
        last->settingsGeneration == handed.settingsGeneration &&
        last->folderGeneration == handed.folderGeneration &&
        last->filesGeneration == handed.filesGeneration &&
        last->navigationGeneration == handed.navigationGeneration && last->groups == handed.groups;
    if (!unchanged) {
      kept.handed = std::move(handed);
      Kept::Held& held = kept.held;
      if (held.shellSerial != windows.shellSerial)
        held = Kept::Held{.shellSerial = windows.shellSerial};
      const std::string& selectionStamp = kept.handed->selectionStamp;
      // A group the host holds as it was built is left to it; the others
      // are handed over whole, and the host compares only those.
      std::set<std::string> carried;
      for (const Group& group : groups) {
        const auto heldGroup = held.groups.find(group.group);
        bool holds = heldGroup != held.groups.end() && heldGroup->second == group.generation;
        for (const auto& key : group.keys->items())
          holds = holds && windows.shell->carries(key.key());
        if (holds)
          for (const auto& key : group.keys->items()) carried.insert(key.key());
        else
          state.update(*group.keys);
        held.groups[group.group] = group.generation;
      }
      std::map<std::string, json> appended;
      std::map<std::string, std::string> carriedMembers;
      // The rows the host holds were made from the list a page more added
      // to: they are the first rows of `meetings`, which grew by the rest.
      const std::optional<MeetingPages::Appended>& more = home.pages.appended;
      const bool heldBeforeMore = more && held.listStamp == more->fromStamp &&
                                  kept.listStamp == home.pages.stamp &&
                                  held.rows <= kept.meetings.size();
      if (held.listStamp == home.pages.stamp && held.listUser == account.userID &&
          windows.shell->carries("meetings")) {
        carried.insert("meetings");
        state.erase("meetings");
      } else if (heldBeforeMore && held.listUser == account.userID &&
                 windows.shell->carries("meetings")) {
        appended.emplace("meetings",
                         json(kept.meetings.begin() + static_cast<std::ptrdiff_t>(held.rows),
                              kept.meetings.end()));
        state.erase("meetings");
      } else {
        state["meetings"] = kept.meetings;
      }
      if (held.selectionStamp == selectionStamp && windows.shell->carries("noteSelection")) {
        carried.insert("noteSelection");
        state.erase("noteSelection");
      } else if (const std::string rowsStamp = owners.home->noteSelectionRowsStamp();
                 !rowsStamp.empty() && held.selectionRowsStamp == rowsStamp &&
                 carried.contains("meetings") && windows.shell->carries("noteSelection")) {
        // Only the counters or the readiness moved (a list going busy for a
        // page more): the host keeps the thousands of rows it holds.
        state["noteSelection"] = owners.home->noteSelectionWithoutRows().value_or(json());
        carriedMembers.emplace("noteSelection", "visibleRows");
      } else {
        state["noteSelection"] = owners.home->noteSelectionSnapshot().value_or(json());
      }
      if (held.calendarGeneration == calendarGeneration && windows.shell->carries("calendar"))
        carried.insert("calendar");
      else
        state["calendar"] = kept.calendar.slot();
      held.calendarGeneration = calendarGeneration;
      if (held.settingsGeneration == settingsGeneration && windows.shell->carries("settings"))
        carried.insert("settings");
      else
        state["settings"] = kept.settings.slot();
      held.settingsGeneration = settingsGeneration;
      if (held.folderGeneration == folderGeneration && windows.shell->carries("folderState"))
        carried.insert("folderState");
      else
        state["folderState"] = kept.folder.slot();
      held.folderGeneration = folderGeneration;
      if (held.filesGeneration == filesGeneration && windows.shell->carries("folderFiles"))
        carried.insert("folderFiles");
      else
        state["folderFiles"] = kept.files.slot();
      held.filesGeneration = filesGeneration;
      if (held.navigationGeneration == navigationGeneration &&
          windows.shell->carries("folderNavigationState"))
        carried.insert("folderNavigationState");
      else
        state["folderNavigationState"] = navigationGeneration ? kept.navigation.slot() : json();
      held.navigationGeneration = navigationGeneration;
      held.listStamp = home.pages.stamp;
      held.listUser = account.userID;
      held.selectionStamp = selectionStamp;
      held.selectionRowsStamp = owners.home->noteSelectionRowsStamp();
      held.rows = kept.meetings.size();
      // The host may fail on a refused slot and report it from inside; it
      // then holds nothing to carry.
      ShellHost& shell = *windows.shell;
      shell.publish(std::move(state), std::move(rebind), carried, appended, carriedMembers);
    }
  }
}

void ShellPublisher::follow() {
  synchronizeCursors();
  delegate_.owners().summaries->updateSummaryMenuProjection();
}

void ShellPublisher::refreshContext() {
  AppDelegate& d = delegate_;
  WindowState& windows = d.windows();
  ModalRegistry& modals = d.services().modals;

  ContextFingerprintInputs inputs;
  inputs.screen = d.shellScreen();
  inputs.view = d.owners().home->homeState().pages.view;
  const NoteDocumentFlows& notes = *d.owners().notes;
  if (notes.noteState().meetingInput) inputs.meetingInput = notes.noteState().meetingInput->text();
  inputs.kindSegment = notes.noteKindSegment();
  const AccountState& account = d.owners().account->accountState();
  if (account.api) inputs.client = account.api->serial();
  inputs.workspace = account.workspace;
  inputs.sessionActive = d.sessionUsable();
  if (auto modal = modals.applicationModal()) {
    inputs.modalSurface = modal;
  } else if (auto sheet = windows.window ? modals.sheetOn(windows.window->identity())
                                         : std::optional<std::uint64_t>()) {
    inputs.modalSurface = sheet;
  } else if (windows.auxiliaryPanel) {
    inputs.modalSurface = windows.auxiliaryPanel->identity();
  } else {
    inputs.modalSurface = d.owners().activity->metadataSheet();
  }
  inputs.canManage = notes.openedNote() && notes.openedNote()->canManage();
  if (auto panel = d.owners().recording->panel()) inputs.audioPanel = panel->identity;

  ShellContextTracker& tracker = d.launch().shellContext;
  if (tracker.refresh(inputs)) {
    if (d.launch().localBackendController)
      d.launch().localBackendController->updateOwner(std::to_string(tracker.epoch()));
    d.owners().chat->uncoverHomeChat();
  }
  d.owners().summaries->closeStaleSummaryMenu();
}

void ShellPublisher::synchronizeCursors() {
  AppDelegate& d = delegate_;
  WindowState& windows = d.windows();
  AppOwners& owners = d.owners();
  const std::optional<AudioPanelView> panel = owners.recording->panel();

  CursorMirrorInputs inputs;
  inputs.gate = !d.launch().terminating && windows.shellOperational &&
                !d.owners().settings->settingsOpen() && d.sessionUsable() && windows.shell &&
                !owners.activity->metadataSheet() && !windows.auxiliaryPanel &&
                !windows.documentTransition && !d.modalSurfaceUp() &&
                (!panel || panel->mode == AudioPanelView::Mode::recordingDetails);
  inputs.screen = d.shellScreen();
  inputs.view = d.owners().home->homeState().pages.view;
  if (windows.editor) inputs.editorWeb = windows.editor->liveWebIdentity();
  inputs.shellWeb = windows.shellSerial;
  if (panel && panel->web) inputs.sources.push_back({*panel->web, MirrorSource::Surface::audio});
  if (auto chat = owners.chat->cursorSource()) inputs.sources.push_back(*chat);
  owners.cursorMirrors->apply(planCursorMirrors(inputs), inputs.shellWeb, inputs.editorWeb);
}

void ShellPublisher::updateClearance() {
  const bool noteActive =
      delegate_.shellScreen() == ShellScreen::note && !delegate_.owners().settings->settingsOpen();
  updateClearance(noteActive ? delegate_.owners().recording->flowFacts() : std::nullopt);
}

void ShellPublisher::updateClearance(const std::optional<AudioFlowFacts>& flow) {
  AppDelegate& d = delegate_;
  WindowState& windows = d.windows();
  const bool onNote = d.shellScreen() == ShellScreen::note;
  const bool noteActive = onNote && !d.owners().settings->settingsOpen();
  const bool usable = d.sessionUsable();
  const bool ready = startupReady(d);

  bool footer = false;
  if (noteActive) {
    json projection = NoteRecordingProjection::make(recordingInputs(d, flow));
    footer = ShellHost::hasRecordingNotesFooter(&projection);
  }
  const json connection = connectionState(d);
  double noteClearance = NoteRecoveryWire::noticeClearance(
      noteActive, ready, d.owners().notes->noteRecoveryProjection(), connection);
  const json controller = d.localBackendProjection();
  noteClearance =
      LocalBackendWire::noteClearance(noteActive, usable, ready, controller, noteClearance);

  if (windows.editor) {
    windows.editor->setTopInset(148 + noteClearance);
    windows.editor->setRecordingFooterVisible(footer);
  }

  bool connectionVisible = false;
  if (!onNote && ready) {
    auto phase = connection.find("phase");
    connectionVisible = phase != connection.end() && phase->is_string() &&
                        (*phase == "UNAVAILABLE" || *phase == "CHECKING");
  }
  double globalHeight = 0;
  if (!d.owners().settings->settingsOpen())
    globalHeight =
        LocalBackendWire::globalHeight(onNote, usable, ready, controller, connectionVisible);
  d.owners().chat->setRecoveryNotice(noteClearance, globalHeight);
}

}  // namespace norvale
