/*
 * Launches an application delegate with scripted feature owners, changes one piece of state,
 * publishes, and checks what reached the page. Environment, factories and failure switches are set
 * before the launch. The tests then take a baseline of revision, epoch, pending page calls,
 * snapshot reads or group builds, and compare it after publishing. Most change tests first assert
 * that the expected value is not there yet, so that a change which does nothing cannot pass. The
 * two kinds of reuse are told apart by counters: a slot or group may be read without being sent,
 * so sends and reads are checked separately. The search tests follow a coordinator's life by a
 * log.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "app/AppHarnessForTesting.h"
#include "app/MenuController.h"
#include "app/ShellPublisher.h"
#include "app/composition/NoteDocumentOwnerFactory.h"
#include "app/lifecycle/ShellStateBuilder.h"
#include "base/bridge/SlotReuseCheck.h"
#include "features/calendar/rules/CalendarCoordinator.h"
#include "features/calendar/rules/CalendarReminderCoordinator.h"
#include "features/home/flows/HomeStateForTesting.h"
#include "features/home/rules/SearchCoordinator.h"
#include "features/notes/document/rules/NoteRecoveryWire.h"
#include "features/notes/glue/NoteEntryProgressForTesting.h"
#include "features/session/connection/ConnectionLifecycleCoordinator.h"
#include "features/settings/flows/SettingsStateForTesting.h"
#include "features/settings/rules/LocalDiagnosticsCoordinator.h"
#include "features/settings/rules/LocalSettingsPreferences.h"
#include "features/shell/host/ShellHost.h"
#include "platform/net/TransportError.h"
#include "platform/preferences/MemoryUserDefaults.h"
#include "platform/web/FakeWebView.h"

namespace norvale {
namespace {

using json = nlohmann::json;

// Pins the complete first state, so a key that is added, dropped or given another fallback shows
// up here rather than on the page.
TEST(ShellPublisher, TheFirstStateHasEveryKeyWithItsFallbackAndIsAccepted) {
  AppHarness harness;
  harness.useFixtureEnvironment();
  AppDelegate& app = harness.launch(false);
  harness.loadPage();
  ShellHost* shell = app.shellForTesting();
  ASSERT_NE(shell, nullptr);
  EXPECT_FALSE(shell->stopped());

  // The count covers the keys not named below: a new key in the state needs this number raised.
  // The copy is const, so operator[] inserts nothing, and a name in the null list has to be in the
  // state already.
  const json state = harness.projected();
  EXPECT_EQ(state.size(), 38u);
  EXPECT_EQ(state["localBackend"], nullptr);
  EXPECT_EQ(state["noteRecoveryState"], NoteRecoveryWire::hidden());
  for (const char* key : {"noteSelection", "noteFolderAction", "noteTrashAction",
                          "folderNavigationState", "folderState", "mineChatSlot", "folderFiles",
                          "recipeState", "account", "homeCacheKey", "noteTitle"})
    EXPECT_EQ(state[key], nullptr) << key;
  EXPECT_EQ(state["screen"], "LIST");
  EXPECT_EQ(state["view"], "ALL");
  EXPECT_EQ(state["meetings"], json::array());
  EXPECT_EQ(state["active"], true);
  EXPECT_EQ(state["fixtureMode"], true);
  EXPECT_EQ(state["sessionStatus"], "未接続");
  EXPECT_EQ(state["title"], "ノート");
  EXPECT_EQ(state["metadata"], "日時・参加者");
  EXPECT_EQ(state["kind"], "RAW");
  EXPECT_EQ(state["canManage"], false);
  EXPECT_EQ(state["settings"].size(), 20u);
  // The extra parentheses are needed because the preprocessor does not treat braces as grouping;
  // without them the commas inside the initializer would split the macro's arguments.
  EXPECT_EQ(state["settings"]["desktopLimits"], (json{{"session", false}, {"menuBar", false}}));
  EXPECT_EQ(state["settings"]["initialSection"], "preferences");
  EXPECT_EQ(state["settings"]["calendarShowZeroParticipants"], true);
  EXPECT_EQ(state["loginAvailability"], (json{{"canLogin", false}, {"canRetryLogout", false}}));
  EXPECT_EQ(state["search"]["committedQuery"], "");
  EXPECT_EQ(state["recording"]["captureState"], "IDLE");
}

// Both the revision and the queue of page calls are compared, since either one could move without
// the other.
TEST(ShellPublisher, AnUnchangedStateMakesNoPageCall) {
  AppHarness harness;
  harness.useFixtureEnvironment();
  AppDelegate& app = harness.launch();
  harness.loadPage();
  // The baseline is taken after the page has loaded, so that what the launch and the load send is
  // not counted.
  const std::int64_t revision = harness.revision();
  const std::size_t pending = harness.kit.shellView()->pendingPageCalls().size();
  for (int i = 0; i < 5; ++i) app.publishShell(false);
  // Moving the clock runs what is scheduled on the executor, so publications made by a timer are
  // held to the same rule as the five made by hand.
  harness.executor.advance(std::chrono::seconds(2));
  EXPECT_EQ(harness.revision(), revision);
  EXPECT_EQ(harness.kit.shellView()->pendingPageCalls().size(), pending);

  // The counterpart: one real change raises the revision by exactly one. Without it the test would
  // also pass if nothing were ever published.
  noteStateOf(app).setStatus("別の状態");
  app.publishShell(false);
  EXPECT_EQ(harness.revision(), revision + 1);
}

// Reconciling is the one step that acts on the features; the publication
// after it only reads, and a second one with nothing changed in between
// neither acts nor sends.
TEST(ShellPublisher, APublicationOnlyReadsAndASecondOneSendsNothing) {
  AppHarness harness;
  harness.useFixtureEnvironment();
  AppDelegate& app = harness.launch();
  harness.loadPage();
  ScriptedFlows& flows = *harness.flows;
  ShellPublisher& publisher = app.publisherForTesting();
  const std::int64_t revision = harness.revision();
  const std::int64_t epoch = harness.epoch();

  // Gives the coming publication something to send; the status is changed before reconciling, as
  // it would be in a normal run.
  noteStateOf(app).setStatus("別の状態");
  flows.calls.clear();
  const std::optional<ShellPublisher::Reconciled> reconciled = publisher.reconcile(false);
  ASSERT_TRUE(reconciled);
  EXPECT_EQ(flows.count("hideFolders"), 1u);
  EXPECT_EQ(flows.count("synchronizeHomeOwner"), 1u);

  // The log is emptied between the two steps, so a feature call found afterwards can come only
  // from the publication.
  flows.calls.clear();
  publisher.publish(*reconciled);
  EXPECT_EQ(flows.calls, std::vector<std::string>{});
  EXPECT_EQ(harness.revision(), revision + 1);
  EXPECT_EQ(harness.projected()["status"], "別の状態");

  // The same reconciled value is published again. The host compares it with the last state, so
  // neither the revision nor the page queue moves.
  const std::size_t pending = harness.kit.shellView()->pendingPageCalls().size();
  publisher.publish(*reconciled);
  EXPECT_EQ(flows.calls, std::vector<std::string>{});
  EXPECT_EQ(harness.revision(), revision + 1);
  EXPECT_EQ(harness.kit.shellView()->pendingPageCalls().size(), pending);
  // Neither the status change nor the two publications moved the epoch: the status is not part of
  // what the context is told apart by.
  EXPECT_EQ(harness.epoch(), epoch);
}

// The two conditions stop a publication at different depths, and the call log shows where: a
// committing folder navigation ends it after the connection recovery was prepared, suppression
// only after the folders were hidden as well.
TEST(ShellPublisher, CommittingAndSuppressionStopEarly) {
  AppHarness harness;
  harness.useFixtureEnvironment();
  AppDelegate& app = harness.launch();
  harness.loadPage();
  ScriptedFlows& flows = *harness.flows;

  flows.folderScreen.folderNavigationCommitting = true;
  flows.calls.clear();
  noteStateOf(app).setStatus("changed");
  app.publishShell(false);
  EXPECT_EQ(flows.calls, (std::vector<std::string>{"prepareConnectionRecovery"}));
  // The page still shows the status from before the change, so the early stop kept the new one
  // back.
  EXPECT_EQ(harness.projected()["status"], "検証セッションで接続できます");

  // The first condition is lifted before the second is set, so the longer call list belongs to
  // suppression alone.
  flows.folderScreen.folderNavigationCommitting = false;
  app.windows().suppressShellProjection = true;
  flows.calls.clear();
  app.publishShell(false);
  EXPECT_EQ(flows.calls, (std::vector<std::string>{"prepareConnectionRecovery", "hideFolders"}));
  EXPECT_EQ(harness.projected()["status"], "検証セッションで接続できます");

  // With both conditions gone the next publication delivers the status set at the start: a change
  // made while publishing is stopped is delayed, not lost.
  app.windows().suppressShellProjection = false;
  app.publishShell(false);
  EXPECT_EQ(harness.projected()["status"], "changed");
}

// Follows the epoch by its numbers: 2 after the launch, 3 after the note's input changed, 4 after
// the screen changed, and the same number again whenever a publication finds nothing different.
TEST(ShellPublisher, TheContextEpochFollowsTheFingerprint) {
  AppHarness harness;
  harness.useFixtureEnvironment();
  // The note creation, whose advancing entry keeps an accepted start below.
  harness.makeOwners = [&harness](AppDelegate& delegate) {
    // Starts from the scripted owners and replaces only the note entry with the ordinary one,
    // whose progress the end of the test sets. The launch asks for the owners through this
    // function, so it has to be in place before it.
    AppOwners owners = ScriptedFlows::owners(harness.flows);
    owners.noteEntry = makeOrdinaryNoteCreation(delegate, owners);
    return owners;
  };
  AppDelegate& app = harness.launch();
  EXPECT_EQ(harness.epoch(), 2);
  app.publishShell(false);
  EXPECT_EQ(harness.epoch(), 2);

  noteStateOf(app).meetingInput->setText("another note");
  app.publishShell(false);
  EXPECT_EQ(harness.epoch(), 3);
  app.setShellScreen(ShellScreen::search);
  app.publishShell(false);
  EXPECT_EQ(harness.epoch(), 4);
  // The number the page receives is the number the delegate holds; the two are read from different
  // places.
  EXPECT_EQ(harness.projected()["contextEpoch"], 4);
  app.publishShell(false);
  EXPECT_EQ(harness.epoch(), 4);
  // The setter withdraws an accepted activity start once per real change.
  EXPECT_EQ(harness.flows->count("cancelActivityStart"), 1u);
  // Setting the screen it already has is no change, so the count stays at 1.
  app.setShellScreen(ShellScreen::search);
  EXPECT_EQ(harness.flows->count("cancelActivityStart"), 1u);
  // While an entry is advancing, even a real change of screen, here from search to list, leaves
  // the accepted start alone, and the count is still 1.
  noteEntryProgressForTesting(*app.owners().noteEntry).meetingEntryAdvancing = true;
  app.setShellScreen(ShellScreen::list);
  EXPECT_EQ(harness.flows->count("cancelActivityStart"), 1u);
}

TEST(ShellPublisher, SettingsOpenHidesTheScreenDependentSlots) {
  AppHarness harness;
  harness.useFixtureEnvironment();
  AppDelegate& app = harness.launch();
  // The folders screen is chosen first so that the settings flag has something to override: the
  // published screen is SETTINGS, and the folder slots are null although the underlying screen is
  // still the folders.
  app.setShellScreen(ShellScreen::folders);
  settingsStateForTesting(*app.owners().settings).settingsOpen = true;
  app.publishShell(false);
  const json state = harness.projected();
  EXPECT_EQ(state["screen"], "SETTINGS");
  EXPECT_EQ(state["folderFiles"], nullptr);
  EXPECT_EQ(state["folderState"], nullptr);
  EXPECT_EQ(state["recipeState"], nullptr);
}

// A missing host must not end the publication early: the notice is shown, the launch cover is
// gone, and reconciling still does its work.
TEST(ShellPublisher, WithoutAShellEverythingButThePushRuns) {
  AppHarness harness;
  harness.useFixtureEnvironment();
  // Has to be set before the launch, which is where the host is made.
  harness.kit.failShellHost = true;
  AppDelegate& app = harness.launch();
  EXPECT_FALSE(app.shellForTesting());
  EXPECT_EQ(noteStateOf(app).status(), "画面を読み込めませんでした。アプリを開き直してください。");
  EXPECT_TRUE(harness.kit.failureNoticeView().isVisible());
  EXPECT_FALSE(app.windows().launchCover);
  // With no page to look at, the epoch is the evidence: an edited input still raises it by one.
  const std::int64_t epoch = harness.epoch();
  noteStateOf(app).meetingInput->setText("note");
  app.publishShell(false);
  EXPECT_EQ(harness.epoch(), epoch + 1);
}

// Guards the rule that the flow's facts are read once while reconciling and passed on, since each
// further reading would build the recording's controls again.
TEST(ShellPublisher, APublicationReadsTheRecordingFlowOnce) {
  AppHarness harness;
  harness.useFixtureEnvironment();
  AppDelegate& app = harness.launch();
  app.setShellScreen(ShellScreen::note);
  AudioFlowFacts facts;
  facts.valid = true;
  facts.snapshot = {{"captureState", "RECORDING"}, {"active", true}};
  facts.visibleCaptureState = "RECORDING";
  facts.recordingSnapshot = {{"captureState", "RECORDING"}, {"elapsedSeconds", 42}};
  harness.flows->facts = facts;
  // Reset after the launch and the screen change, so that their readings are not counted.
  harness.flows->flowFactsReads = 0;
  app.publishShell(false);
  // The menu's refresh after the publication reads the flow on its own.
  const std::size_t publication = harness.flows->flowFactsReads;
  // Measures the menu's share alone, to be taken off the total. If the menu reads twice, a
  // publication must have counted three. The difference is unsigned, so a total below the menu's
  // share wraps to a huge number and fails as well.
  harness.flows->flowFactsReads = 0;
  app.menu().refreshEnabled();
  EXPECT_EQ(publication - harness.flows->flowFactsReads, 1u);
}

// A search coordinator that records its life.
class FakeSearch final : public SearchSession {
 public:
  explicit FakeSearch(std::vector<std::string>& log) : log_(log) {}
  // Gives no results, as the tests using this class look at the log and at the home state instead.
  json snapshot() const override { return SearchCoordinator::empty(); }
  void search(const std::string& query, SearchFilter, const SearchDateFilter&,
              const SearchFolderScope&, SearchSourceKind) override {
    log_.push_back("search " + query);
  }
  // Not logged, unlike closing, so a log comparison says nothing about whether a search was
  // cleared.
  void clear() override {}
  void close() override { log_.push_back("close"); }

 private:
  std::vector<std::string>& log_;
};

// A coordinator lives as long as its binding: it is kept over publications, replaced when the
// request generation moves, and dropped in a view without search.
TEST(SearchEntry, OneCoordinatorPerBindingKey) {
  AppHarness harness;
  harness.useFixtureEnvironment();
  std::vector<std::string> log;
  SearchSessionParameters last;
  harness.flows->searchFactory = [&](SearchSessionParameters parameters) {
    // Keeps the newest parameters, so that the test can ask the coordinator's own permission check
    // later.
    last = parameters;
    log.push_back("make");
    return std::make_unique<FakeSearch>(log);
  };
  AppDelegate& app = harness.launch();
  ASSERT_TRUE(homeStateForTesting(*app.owners().home).searchCoordinator);
  // Comparing addresses proves that the publication kept the object instead of making an equal
  // one.
  SearchSession* first = homeStateForTesting(*app.owners().home).searchCoordinator.get();
  app.publishShell(false);
  EXPECT_EQ(homeStateForTesting(*app.owners().home).searchCoordinator.get(), first);
  EXPECT_EQ(last.workspace, AppHarness::kWorkspace);
  EXPECT_TRUE(last.canAct());

  // Another request generation: a new coordinator; the old one may no
  // longer act.
  auto oldCanAct = last.canAct;
  // The old check was copied out just before this, because the factory overwrites `last` as soon
  // as the next coordinator is made.
  app.advanceRequestGeneration();
  // The permission is gone as soon as the generation moves, before any publication has replaced
  // the coordinator.
  EXPECT_FALSE(oldCanAct());
  app.publishShell(false);
  // Only tests that there is a coordinator. The new one might be given the freed address of the
  // old, so its being new is proved by the log below.
  EXPECT_NE(homeStateForTesting(*app.owners().home).searchCoordinator.get(), nullptr);
  EXPECT_TRUE(last.canAct());
  // The order matters: the old coordinator is closed before the new one is made, so two are never
  // open together.
  EXPECT_EQ(log, (std::vector<std::string>{"make", "close", "make"}));

  // The trash view has no search.
  homeStateForTesting(*app.owners().home).pages.view = HomeListView::trash;
  app.publishShell(false);
  EXPECT_FALSE(homeStateForTesting(*app.owners().home).searchCoordinator);
  // The key goes with the coordinator; a key left behind would make the next binding look like one
  // that is already served.
  EXPECT_EQ(homeStateForTesting(*app.owners().home).searchBinding, "");
}

TEST(SearchEntry, AnUnusableSessionResetsTheInputsAndHasNoCoordinator) {
  AppHarness harness;
  harness.useFixtureEnvironment();
  // Erased after the fixture environment was filled in and before the launch reads it.
  harness.environment.erase("NORVALE_USER_ID");
  AppDelegate& app = harness.launch();
  // Leaves traces of an earlier search in three fields, so that the reset has something to undo.
  homeStateForTesting(*app.owners().home).searchCommittedQuery = "old";
  homeStateForTesting(*app.owners().home).searchFilter = SearchFilter::mine;
  homeStateForTesting(*app.owners().home).searchCanReturn = true;
  app.publishShell(false);
  EXPECT_EQ(homeStateForTesting(*app.owners().home).searchCommittedQuery, "");
  EXPECT_EQ(wireName(homeStateForTesting(*app.owners().home).searchFilter), "ALL");
  EXPECT_FALSE(homeStateForTesting(*app.owners().home).searchCanReturn);
  EXPECT_FALSE(homeStateForTesting(*app.owners().home).searchCoordinator);
  // Counted over the whole run: not even the launch tried to make a coordinator for this session.
  EXPECT_EQ(harness.flows->count("makeSearch"), 0u);
}

// Walks through what can stop an entry into the results, in turn an unfit query, a refused discard
// and an editor that has to close first, with the accepted entry in between.
TEST(SearchEntry, ShowResultsChecksTheQueryAndEntersTheResults) {
  AppHarness harness;
  harness.useFixtureEnvironment();
  std::vector<std::string> log;
  harness.flows->searchFactory = [&](SearchSessionParameters) {
    return std::make_unique<FakeSearch>(log);
  };
  AppDelegate& app = harness.launch();
  // Taken before the refused attempts, so the single step expected further down also shows that
  // none of them moved the generation.
  const std::int64_t generation = noteStateOf(app).requestGeneration;

  // Three kinds are refused: only white space, 1001 characters, and an embedded null character.
  // The last needs the explicit length 3, since the literal would otherwise end at the null and
  // become a plain "a".
  for (const std::string& refused :
       {std::string(" \n\t "), std::string(1001, 'a'), std::string("a\0b", 3)}) {
    app.showSearchResults(refused);
    EXPECT_EQ(app.shellScreen(), ShellScreen::list);
  }
  // The query is fine this time; the refused discard alone keeps the list on screen.
  harness.flows->discardAgrees = false;
  app.showSearchResults("議事録");
  EXPECT_EQ(app.shellScreen(), ShellScreen::list);

  harness.flows->discardAgrees = true;
  log.clear();
  // One blank, 998 letters and one blank make 1000 characters, one below the refused length. The
  // outer blanks count towards the length and are kept as typed.
  app.showSearchResults(" " + std::string(998, 'x') + " ");
  EXPECT_EQ(app.shellScreen(), ShellScreen::search);
  EXPECT_EQ(noteStateOf(app).requestGeneration, generation + 1);
  EXPECT_EQ(homeStateForTesting(*app.owners().home).searchCommittedQuery,
            " " + std::string(998, 'x') + " ");
  // Two blanks follow "search": one is the log's own separator, the other is the first character
  // of the query. The close comes first, as the generation step ends the old coordinator.
  EXPECT_EQ(log, (std::vector<std::string>{"close", "search  " + std::string(998, 'x') + " "}));
  EXPECT_EQ(harness.projected()["search"]["committedQuery"],
            homeStateForTesting(*app.owners().home).searchCommittedQuery);

  // An editor that must close first defers the whole entry.
  harness.flows->deferNavigation = true;
  // Nothing is committed yet: the earlier query stays until the deferred step has run.
  app.showSearchResults("later");
  EXPECT_EQ(homeStateForTesting(*app.owners().home).searchCommittedQuery,
            " " + std::string(998, 'x') + " ");
  harness.flows->deferNavigation = false;
  // Plays the editor's closing by running the stored step by hand; the entry then completes with
  // the query it was given.
  harness.flows->deferredNavigation();
  EXPECT_EQ(homeStateForTesting(*app.owners().home).searchCommittedQuery, "later");
}

// The settings, search and calendar slots are kept between publications; each change
// of what they are made of must still reach the page on the next one.
TEST(ShellPublisher, KeptSlotsFollowEveryChangeOfTheirInputs) {
  // One input of a kept slot: how to change it, where its value lies in the published state, and
  // what has to be there after one more publication.
  struct Case {
    const char* name;
    std::function<void(AppHarness&, AppDelegate&)> change;
    json::json_pointer path;
    json expected;
  };
  json diagnostics = LocalDiagnosticsCoordinator::empty();
  diagnostics["message"] = "診断を読み込めませんでした";
  json connected = CalendarCoordinator::empty();
  connected["status"] = "CONNECTED";
  json reminders = CalendarReminderCoordinator::empty();
  reminders["enabled"] = true;
  const std::vector<Case> cases = {
      {"stored appearance",
       [](AppHarness& h, AppDelegate&) {
         // Written straight into the stored defaults, past any setter, so the publication itself
         // has to notice that the value is different.
         h.defaults->setValue(LocalSettingsPreferences::appearanceKey, "DARK");
       },
       json::json_pointer("/settings/theme"), "DARK"},
      {"stored calendar menu display",
       [](AppHarness& h, AppDelegate&) {
         h.defaults->setValue(LocalSettingsPreferences::calendarMenuDisplayKey, true);
       },
       json::json_pointer("/settings/calendarMenuDisplay"), true},
      {"stored zero-participants choice",
       [](AppHarness& h, AppDelegate&) {
         h.defaults->setValue(LocalSettingsPreferences::calendarShowZeroParticipantsKey, false);
       },
       json::json_pointer("/settings/calendarShowZeroParticipants"), false},
      {"settings session",
       [](AppHarness&, AppDelegate& app) {
         settingsStateForTesting(*app.owners().settings).settingsSessionID = "session-2";
       },
       json::json_pointer("/settings/sessionId"), "session-2"},
      {"initial section",
       [](AppHarness&, AppDelegate& app) {
         settingsStateForTesting(*app.owners().settings).settingsInitialSection = "account";
       },
       json::json_pointer("/settings/initialSection"), "account"},
      {"menu display save failure",
       [](AppHarness&, AppDelegate& app) {
         settingsStateForTesting(*app.owners().settings).calendarMenuDisplaySaveFailed = true;
       },
       json::json_pointer("/settings/calendarMenuDisplaySaveFailed"), true},
      {"zero-participants save failure",
       [](AppHarness&, AppDelegate& app) {
         settingsStateForTesting(*app.owners().settings).calendarZeroParticipantsSaveFailed = true;
       },
       json::json_pointer("/settings/calendarZeroParticipantsSaveFailed"), true},
      {"capture preferences message",
       [](AppHarness& h, AppDelegate& app) {
         // The settings are opened and published first, so that the message is the only thing that
         // differs when the checked publication runs.
         settingsStateForTesting(*app.owners().settings).settingsOpen = true;
         app.publishShell(false);
         h.flows->recordingStateAnswer.capturePreferencesMessage = "保存できませんでした";
       },
       json::json_pointer("/settings/capturePreferences/message"), "保存できませんでした"},
      {"coordinator snapshot",
       [diagnostics](AppHarness& h, AppDelegate&) {
         h.flows->settingsSnapshots.diagnostics = diagnostics;
       },
       json::json_pointer("/settings/diagnostics"), diagnostics},
      {"committed query",
       [](AppHarness&, AppDelegate& app) {
         homeStateForTesting(*app.owners().home).searchCommittedQuery = "議事録";
       },
       json::json_pointer("/search/committedQuery"), "議事録"},
      {"search filter",
       [](AppHarness&, AppDelegate& app) {
         homeStateForTesting(*app.owners().home).searchFilter = SearchFilter::mine;
       },
       json::json_pointer("/search/filter"), "MINE"},
      {"calendar snapshot",
       [connected](AppHarness& h, AppDelegate&) { h.flows->calendar = connected; },
       json::json_pointer("/calendar/status"), "CONNECTED"},
      {"reminders snapshot",
       [reminders](AppHarness& h, AppDelegate&) { h.flows->reminders = reminders; },
       json::json_pointer("/calendar/reminders/enabled"), true},
      {"calendar snapshot changed again",
       [connected](AppHarness& h, AppDelegate& app) {
         // Two changes in a row, with a publication between them. A slot that compared its source
         // with the first state only, and not with the one it was last built from, would miss the
         // second.
         h.flows->calendar = connected;
         app.publishShell(false);
         json syncing = connected;
         syncing["loading"] = true;
         h.flows->calendar = syncing;
       },
       json::json_pointer("/calendar/loading"), true},
  };
  // Each case gets its own launch, so a slot rebuilt for one input cannot hide that another input
  // goes unnoticed.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    AppHarness harness;
    harness.useFixtureEnvironment();
    AppDelegate& app = harness.launch();
    harness.loadPage();
    app.publishShell(false);
    // The slot has been built and kept by now without the expected value. An expectation that
    // already held would prove nothing.
    ASSERT_NE(harness.projected().at(c.path), c.expected);
    c.change(harness, app);
    app.publishShell(false);
    EXPECT_EQ(harness.projected().at(c.path), c.expected);
  }
}

// A numbered calendar snapshot is read only when its number moves: an
// unchanged calendar of a thousand events costs a publication nothing.
TEST(ShellPublisher, ANumberedCalendarIsReadOnlyWhenItsNumberMoves) {
  AppHarness harness;
  harness.useFixtureEnvironment();
  AppDelegate& app = harness.launch();
  harness.loadPage();
  json connected = CalendarCoordinator::empty();
  connected["status"] = "CONNECTED";
  harness.flows->calendar = connected;
  harness.flows->calendarRevision = 7;
  app.publishShell(false);
  harness.acceptPushes();
  EXPECT_EQ(harness.projected().at("/calendar/status"_json_pointer), "CONNECTED");
  // Counted after number 7 has been shown, so any later reading is an extra one.
  const int reads = harness.flows->calendarSnapshotReads;

  // Same number: nothing read, nothing sent, even though the snapshot moved
  // (the number is what stands for it). The reuse check would read it, and
  // stop at this change nobody numbered: what is counted from here on is
  // what a release build reads, which makes no check.
  ScopedSlotReuseCheck unchecked(SlotReuseCheck::never);
  json syncing = connected;
  syncing["loading"] = true;
  // The snapshot now says loading while its number is still 7, which is the disagreement the five
  // publications must not notice.
  harness.flows->calendar = syncing;
  const std::size_t pending = harness.kit.shellView()->pendingPageCalls().size();
  for (int i = 0; i < 5; ++i) app.publishShell(false);
  EXPECT_EQ(harness.flows->calendarSnapshotReads, reads);
  EXPECT_EQ(harness.kit.shellView()->pendingPageCalls().size(), pending);

  // A new number: read once and shown.
  harness.flows->calendarRevision = 8;
  // Published twice on purpose: number 8 costs one reading, and the second publication has to use
  // the kept slot.
  app.publishShell(false);
  app.publishShell(false);
  harness.acceptPushes();
  EXPECT_EQ(harness.flows->calendarSnapshotReads, reads + 1);
  EXPECT_EQ(harness.projected().at("/calendar/loading"_json_pointer), true);

  // No number any more (the calendar went): compared, and shown.
  harness.flows->calendarRevision.reset();
  // Without a number the snapshot itself decides, so the return from loading to not loading is
  // found although nothing announces it.
  harness.flows->calendar = connected;
  app.publishShell(false);
  harness.acceptPushes();
  EXPECT_EQ(harness.projected().at("/calendar/loading"_json_pointer), false);
}

// The patch of the last state pushed to the page, and the slots it touches;
// none when the last push carried the whole state.
std::set<std::string> slotsOfLastPush(AppHarness& harness) {
  // Stays empty when no state was pushed among the pending calls.
  std::set<std::string> slots;
  const auto& calls = harness.kit.shellView()->pendingPageCalls();
  // Searches from the newest call backwards and passes over page calls that carry no state.
  for (auto call = calls.rbegin(); call != calls.rend(); ++call) {
    if (call->call.body.find("norvaleShellReceive") == std::string::npos) continue;
    const json& value = call->call.arguments["value"];
    // A push without a patch gives this one marker, which equals no slot's name, so a test
    // expecting a single slot fails when the whole state was sent.
    if (!value.contains("patch")) return {"(whole state)"};
    // The first element of an operation is its path, and the first step of the path is the slot: a
    // change at search, committedQuery counts as "search". Several operations in one slot count
    // once, and an empty path names no slot.
    for (const json& operation : value["patch"])
      if (!operation[0].empty()) slots.insert(operation[0][0].get<std::string>());
    break;
  }
  return slots;
}

// A search that numbers its snapshot as the home search does, and counts
// the readings of it.
class NumberedSearch final : public SearchSession {
 public:
  // Shared between the test and the session, so the test can go on changing the snapshot, its
  // number and the count after the session was handed over.
  struct Script {
    json snapshot = SearchCoordinator::empty();
    std::uint64_t revision = 1;
    int reads = 0;
  };
  explicit NumberedSearch(std::shared_ptr<Script> script) : script_(std::move(script)) {}
  json snapshot() const override {
    // The method is const, but the counter lies behind the shared pointer and can still be raised.
    ++script_->reads;
    return script_->snapshot;
  }
  // Asking for the number is not counted as a reading, which is what lets a test tell a cheap
  // check from a rebuild.
  std::optional<std::uint64_t> snapshotRevision() const override { return script_->revision; }
  void search(const std::string&, SearchFilter, const SearchDateFilter&, const SearchFolderScope&,
              SearchSourceKind) override {}
  void clear() override {}
  void close() override {}

 private:
  std::shared_ptr<Script> script_;
};

// The numbered slots' sources, each as the scripted owners number it.
struct NumberedSlot {
  // Changing and numbering are separate steps, so that one test can do both and another can leave
  // the number behind. The slot's name is also what a push is compared with.
  const char* slot;
  // Numbers the source and gives it a first state, before the launch.
  std::function<void(ScriptedFlows&)> number;
  // Changes the source's state without moving its number.
  std::function<void(ScriptedFlows&)> change;
  // For the scripted owners this raises an optional that `number` has filled, so `number` has to
  // run first.
  std::function<void(ScriptedFlows&)> bump;
  std::function<int(const ScriptedFlows&)> reads;
};

// A navigation at rest, as the folders' owner has it off the folders screen.
json restingNavigation() {
  // Empty lists are written as json::array(), because an empty pair of braces would give null and
  // change the shape the page receives.
  return {
      {"version", 1},
      {"epoch", 1},
      {"revision", 1},
      {"contextEpoch", 1},
      {"active", false},
      {"canInteract", false},
      {"roots",
       {{"scopeToken", nullptr},
        {"scope", "ROOTS"},
        {"scopeLabel", nullptr},
        {"revision", 1},
        {"phase", "IDLE"},
        {"items", json::array()},
        {"count", {{"state", "UNKNOWN"}, {"value", nullptr}}},
        {"previousPageToken", nullptr},
        {"nextPageToken", nullptr},
        {"message", ""}}},
      {"branches", json::array()},
      {"rootsPopupOpenToken", nullptr},
      {"childrenPopupOpenToken", nullptr},
      {"currentChildrenCount", nullptr},
      {"backToken", nullptr},
      {"popup", {{"revision", 1}, {"status", "CLOSED"}, {"openToken", nullptr}, {"page", nullptr}}},
      {"focusRequest", {{"revision", 1}, {"kind", "NONE"}, {"targetToken", nullptr}}}};
}

// The calendar slot appears twice because two sources with separate numbers feed it, the calendar
// and its reminders, and each has to trigger a rebuild on its own.
std::vector<NumberedSlot> numberedSlots() {
  json connected = CalendarCoordinator::empty();
  connected["status"] = "CONNECTED";
  json diagnostics = LocalDiagnosticsCoordinator::empty();
  diagnostics["message"] = "診断を読み込めませんでした";
  // One script for all the search functions below, made anew on each call of this function, so a
  // test that calls it starts again from revision 1 and no readings.
  const auto search = std::make_shared<NumberedSearch::Script>();
  return {
      {"settings", [](ScriptedFlows& f) { f.settingsRevision = 1; },
       [diagnostics](ScriptedFlows& f) { f.settingsSnapshots.diagnostics = diagnostics; },
       [](ScriptedFlows& f) { ++*f.settingsRevision; },
       [](const ScriptedFlows& f) { return f.settingsSnapshotReads; }},
      {"calendar",
       [connected](ScriptedFlows& f) {
         f.calendar = connected;
         f.calendarRevision = 1;
       },
       [connected](ScriptedFlows& f) {
         json syncing = connected;
         syncing["loading"] = true;
         f.calendar = syncing;
       },
       [](ScriptedFlows& f) { ++*f.calendarRevision; },
       [](const ScriptedFlows& f) { return f.calendarSnapshotReads; }},
      {"calendar",
       [](ScriptedFlows& f) {
         // Only the reminders are numbered here; the calendar itself keeps the harness's default.
         f.reminders = CalendarReminderCoordinator::empty();
         f.remindersRevision = 1;
       },
       [](ScriptedFlows& f) { (*f.reminders)["enabled"] = true; },
       [](ScriptedFlows& f) { ++*f.remindersRevision; },
       [](const ScriptedFlows& f) { return f.remindersSnapshotReads; }},
      {"folderNavigationState",
       [](ScriptedFlows& f) {
         f.folderNavigation = restingNavigation();
         f.folderNavigationNumber = 1;
       },
       [](ScriptedFlows& f) { (*f.folderNavigation)["popup"]["revision"] = 2; },
       [](ScriptedFlows& f) { ++*f.folderNavigationNumber; },
       [](const ScriptedFlows& f) { return f.folderNavigationReads; }},
      {"search",
       [search](ScriptedFlows& f) {
         f.searchFactory = [search](SearchSessionParameters) {
           return std::make_unique<NumberedSearch>(search);
         };
       },
       [search](ScriptedFlows&) { search->snapshot["message"] = "検索しています…"; },
       [search](ScriptedFlows&) { ++search->revision; },
       [search](const ScriptedFlows&) { return search->reads; }},
  };
}

// While its source's number stands still a slot is neither built again nor
// sent, however often other slots change; once the number moves it is built
// once and sent.
TEST(ShellPublisher, ASlotWhoseNumberStandsStillIsNeitherRebuiltNorSent) {
  for (const NumberedSlot& c : numberedSlots()) {
    SCOPED_TRACE(c.slot);
    AppHarness harness;
    // As a release build runs: the reuse check's own readings are not what
    // is counted here.
    ScopedSlotReuseCheck never(SlotReuseCheck::never);
    harness.useFixtureEnvironment();
    // Done before the launch, so that the slot is kept by number from the first state on.
    c.number(*harness.flows);
    AppDelegate& app = harness.launch();
    harness.loadPage();
    const int reads = c.reads(*harness.flows);

    // Each round publishes once with a changed status and once with nothing changed. The patch
    // must name the status alone, and over all three rounds the source is not read again.
    for (const char* status : {"一", "二", "三"}) {
      noteStateOf(app).setStatus(status);
      app.publishShell(false);
      app.publishShell(false);
      EXPECT_EQ(slotsOfLastPush(harness), std::set<std::string>{"status"});
      harness.acceptPushes();
    }
    EXPECT_EQ(c.reads(*harness.flows), reads);

    c.change(*harness.flows);
    c.bump(*harness.flows);
    app.publishShell(false);
    app.publishShell(false);
    // Two publications after the move but one reading: the first builds the slot, the second finds
    // the number unchanged.
    EXPECT_EQ(c.reads(*harness.flows), reads + 1);
    EXPECT_EQ(slotsOfLastPush(harness), std::set<std::string>{c.slot});
  }
}

// A change of what one group of the state reads reaches the page in that
// group alone, and no other group is built again for it: a group that read
// a value moving on every tick would be built ten times a second.
TEST(ShellPublisher, AChangeBuildsOnlyTheGroupThatReadsIt) {
  // Names both the group that has to be built and the slot that has to be sent; a group can hold
  // several slots, and only the changed one may be in the patch.
  struct Case {
    const char* name;
    std::function<void(AppDelegate&)> change;
    ShellStateGroup group;
    const char* slot;
    json::json_pointer path;
    json expected;
  };
  const std::vector<Case> cases = {
      {"note status", [](AppDelegate& app) { noteStateOf(app).setStatus("録音しています"); },
       ShellStateGroup::note, "status", json::json_pointer("/status"), "録音しています"},
      {"note title", [](AppDelegate& app) { noteStateOf(app).setTitle("週次定例"); },
       ShellStateGroup::note, "title", json::json_pointer("/title"), "週次定例"},
      {"metadata button",
       [](AppDelegate& app) { noteStateOf(app).setMetadataButtonTitle("5月1日・3人"); },
       ShellStateGroup::note, "metadata", json::json_pointer("/metadata"), "5月1日・3人"},
      {"session status",
       [](AppDelegate& app) { accountStateOf(app).sessionStatus = "接続しました"; },
       ShellStateGroup::account, "sessionStatus", json::json_pointer("/sessionStatus"),
       "接続しました"},
      {"list status",
       [](AppDelegate& app) {
         homeStateForTesting(*app.owners().home).setListStatus("読み込んでいます");
       },
       ShellStateGroup::list, "listStatus", json::json_pointer("/listStatus"), "読み込んでいます"},
      {"list loaded",
       [](AppDelegate& app) { homeStateForTesting(*app.owners().home).setListHasLoaded(true); },
       ShellStateGroup::list, "listHasLoaded", json::json_pointer("/listHasLoaded"), true},
      {"committed query",
       [](AppDelegate& app) {
         homeStateForTesting(*app.owners().home).searchCommittedQuery = "議事録";
       },
       ShellStateGroup::search, "search", json::json_pointer("/search/committedQuery"), "議事録"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    AppHarness harness;
    harness.useFixtureEnvironment();
    AppDelegate& app = harness.launch();
    harness.loadPage();
    app.publishShell(false);
    harness.acceptPushes();
    ASSERT_NE(harness.projected().at(c.path), c.expected);
    const std::map<ShellStateGroup, std::uint64_t> before =
        app.publisherForTesting().groupBuildsForTesting();

    c.change(app);
    // The second publication is there for a group that depends on something moving by itself: it
    // would be built again here and exceed the expected count.
    app.publishShell(false);
    app.publishShell(false);
    EXPECT_EQ(slotsOfLastPush(harness), std::set<std::string>{c.slot});
    harness.acceptPushes();
    EXPECT_EQ(harness.projected().at(c.path), c.expected);
    // The whole map is compared, not one entry. With counts of 3 for note and 2 for list before a
    // title change, 4 and 2 are expected, so a needless build in any group fails.
    std::map<ShellStateGroup, std::uint64_t> expected = before;
    ++expected[c.group];
    EXPECT_EQ(app.publisherForTesting().groupBuildsForTesting(), expected);
  }
}

// The start-up, connection, note header and home list groups are kept on
// their owners' numbers: quiet ticks build none of them, not even when the owner
// is told again what it already shows, and a change the owner makes is built
// once and reaches the page.
TEST(ShellPublisher, AGroupItsOwnerNumbersIsBuiltOnlyWhenTheNumberMoves) {
  // The environment is applied before the launch, while the set-up runs on the loaded page and is
  // published before the counting starts.
  struct Case {
    const char* name;
    std::function<void(AppHarness&)> environment;
    std::function<void(AppHarness&, AppDelegate&)> setUp;
    std::function<void(AppHarness&, AppDelegate&)> change;
    ShellStateGroup group;
    json::json_pointer path;
    json expected;
    // Run between the quiet ticks: tells the owner what it shows already.
    std::function<void(AppDelegate&)> restate;
  };
  const auto nothing = [](AppDelegate&) {};
  // Used both for the first title and for the changed one, so the two differ in nothing but the
  // text.
  const auto retitle = [](const char* title) {
    return [title](AppHarness&, AppDelegate& app) { app.owners().notes->setNoteTitle(title); };
  };
  // The connection error is queued before the launch, so that the start-up has a failed check to
  // retry.
  const auto waitingStartup = [](AppHarness& h) {
    h.useProductionEnvironment();
    h.http.enqueueError(
        std::make_exception_ptr(TransportError(TransportErrorKind::cannotConnectToHost)));
  };
  const auto fixture = [](AppHarness& h) { h.useFixtureEnvironment(); };
  // A connection tracker for a binding that is live while `live` says so.
  const auto live = std::make_shared<bool>(true);
  const auto track = [live](AppHarness& h, AppDelegate&) {
    *live = true;
    // The tracker asks the flag through a callback each time it needs to know whether its binding
    // is live, so a test can end the binding without a call to the tracker. Its retry task
    // finishes at once.
    h.flows->connectionTracker = std::make_unique<ConnectionLifecycleCoordinator>(
        h.executor, [live] { return *live; }, []() -> Task<void> { co_return; });
  };
  const auto lose = [](AppHarness& h, AppDelegate&) {
    h.flows->connectionTracker->unavailable(
        TransportError(TransportErrorKind::networkConnectionLost));
  };
  const std::vector<Case> cases = {
      {"start-up retried", waitingStartup, [](AppHarness&, AppDelegate&) {},
       [](AppHarness& h, AppDelegate& app) {
         h.http.enqueueHang();  // the check it starts stays in flight
         app.launch().startup->retry();
       },
       ShellStateGroup::startup, json::json_pointer("/startup/phase"), "CHECKING", nothing},
      {"connection lost", fixture, track, lose, ShellStateGroup::notices,
       json::json_pointer("/connectionState/phase"), "UNAVAILABLE", nothing},
      {"binding of a lost connection gone", fixture,
       [track, lose](AppHarness& h, AppDelegate& app) {
         // Lost first, so that a retry is on offer. The change then only turns the flag off and
         // tells the tracker nothing, and the notices still have to be built again.
         track(h, app);
         lose(h, app);
       },
       [live](AppHarness&, AppDelegate&) { *live = false; }, ShellStateGroup::notices,
       json::json_pointer("/connectionState/canRetry"), false, nothing},
      {"note retitled", fixture, retitle("会議"), retitle("週次定例"), ShellStateGroup::note,
       json::json_pointer("/title"), "週次定例",
       [](AppDelegate& app) { app.owners().notes->setNoteTitle("会議"); }},
      {"note status and kind", fixture, [](AppHarness&, AppDelegate&) {},
       [](AppHarness&, AppDelegate& app) {
         // Two changes before one publication cost one build, as the group is built for the moved
         // number and not once per setter.
         app.owners().notes->setNoteStatus("保存しています");
         app.owners().notes->resetNoteKind();
       },
       ShellStateGroup::note, json::json_pointer("/status"), "保存しています",
       [](AppDelegate& app) {
         // Gives the owner an equal copy of its own status; a setter that moved its number without
         // comparing would cause a build on every tick.
         app.owners().notes->setNoteStatus(std::string(app.owners().notes->noteStatus()));
       }},
      {"list read failed", fixture, [](AppHarness&, AppDelegate&) {},
       [](AppHarness&, AppDelegate& app) {
         HomeState& home = homeStateForTesting(*app.owners().home);
         // The failure flag and the text change together and are likewise covered by a single
         // build.
         home.setListLoadFailed(true);
         home.setListStatus("読み込めませんでした");
       },
       ShellStateGroup::list, json::json_pointer("/listStatus"), "読み込めませんでした",
       [](AppDelegate& app) {
         HomeState& home = homeStateForTesting(*app.owners().home);
         home.setListLoadFailed(home.listLoadFailed());
         app.owners().home->setListStatus(std::string(home.listStatus()));
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    AppHarness harness;
    c.environment(harness);
    AppDelegate& app = harness.launch();
    harness.loadPage();
    c.setUp(harness, app);
    app.publishShell(false);
    harness.acceptPushes();
    ASSERT_NE(harness.projected().at(c.path), c.expected);
    // Uses at, so a group that was never built ends the case with an exception instead of counting
    // as zero.
    const std::uint64_t built = app.publisherForTesting().groupBuildsForTesting().at(c.group);
    for (int tick = 0; tick < 3; ++tick) {
      // Restating comes before each quiet tick, so a number moved by an unchanged value would show
      // up as an extra build.
      c.restate(app);
      app.publishShell(false);
    }
    EXPECT_EQ(app.publisherForTesting().groupBuildsForTesting().at(c.group), built);

    c.change(harness, app);
    // The second publication checks that the new number was remembered: the count may rise by one,
    // not by two.
    app.publishShell(false);
    app.publishShell(false);
    harness.acceptPushes();
    EXPECT_EQ(harness.projected().at(c.path), c.expected);
    EXPECT_EQ(app.publisherForTesting().groupBuildsForTesting().at(c.group), built + 1);
  }
}

// A source that changed its state and did not move its number breaks what
// keeping its slot rests on; the unit tests build every kept slot again on
// each reuse, so the publication that follows stops the program.
TEST(ShellPublisherDeathTest, AChangeNobodyNumberedIsCaught) {
  for (const NumberedSlot& c : numberedSlots()) {
    SCOPED_TRACE(c.slot);
    // No reuse check is switched off here, in contrast to the tests that count readings, since
    // that check is what has to stop the program.
    AppHarness harness;
    harness.useFixtureEnvironment();
    c.number(*harness.flows);
    AppDelegate& app = harness.launch();
    harness.loadPage();
    // Leaves a kept slot behind for the next publication to reuse; the check compares on reuse,
    // not on a first build.
    app.publishShell(false);
    c.change(*harness.flows);
    // The statement runs in a child process, so the loop goes on to the next slot after the stop.
    // The pattern is a regular expression, hence the escaped parentheses, and names the failing
    // comparison, so that a crash for another reason does not pass. Rewording that comparison
    // means changing the pattern too.
    EXPECT_DEATH(app.publishShell(false), "same\\(slot_, build\\(current\\)\\)");
  }
}

}  // namespace
}  // namespace norvale
