/*
 * Pins down the state handed to the shell page and the rules around it: its keys and fallbacks,
 * the slots composed from several owners, the epochs, the cursor mirrors and the height kept free
 * for notices. Tests fill an input struct or pass plain values, call one function and compare the
 * result with literals, and the tables of cases stream the case name into each failure. The
 * tracker tests depend on call order instead, because a refresh is judged against the one before
 * it. The later tests reuse the recovery and connection fallbacks as fixtures.
 */
#include <gtest/gtest.h>

#include <map>
#include <nlohmann/json.hpp>
#include <set>
#include <string>

#include "app/lifecycle/CompositeSlots.h"
#include "app/lifecycle/ShellContextTracker.h"
#include "app/lifecycle/ShellStateBuilder.h"
#include "features/calendar/rules/CalendarCoordinator.h"
#include "features/calendar/rules/CalendarReminderCoordinator.h"
#include "features/notes/editor/rules/CursorMirrorPlan.h"
#include "features/recording/flows/AudioOpenerBinding.h"

namespace norvale {
namespace {

using nlohmann::json;

// Comparing whole sets catches a key that is missing as well as one that was added. Only a few
// inputs are filled and `active` is left alone, so the values checked further down are what the
// page gets before a session exists.
TEST(ShellStateBuilder, ExactlyTheThirtyEightKeysWithTheirFallbacks) {
  ShellStateInputs in;
  in.status = "検証セッションで接続できます";
  in.title = "ノート";
  in.sessionStatus = "未接続";
  in.account = json{{"displayName", "A"}, {"email", nullptr}};
  const json state = buildShellState(in);
  const std::set<std::string> expected = {"localBackend",
                                          "connectionState",
                                          "noteRecoveryState",
                                          "noteSelection",
                                          "noteFolderAction",
                                          "noteTrashAction",
                                          "loginAvailability",
                                          "folderNavigationState",
                                          "folderState",
                                          "mineChatSlot",
                                          "folderFiles",
                                          "recipeState",
                                          "recording",
                                          "startup",
                                          "settings",
                                          "search",
                                          "calendar",
                                          "account",
                                          "contextEpoch",
                                          "screen",
                                          "view",
                                          "meetings",
                                          "loading",
                                          "homeCacheKey",
                                          "listHasLoaded",
                                          "hasMore",
                                          "listLoadFailed",
                                          "listCanRetryLoad",
                                          "listStatus",
                                          "sessionStatus",
                                          "noteTitle",
                                          "status",
                                          "title",
                                          "metadata",
                                          "kind",
                                          "canManage",
                                          "fixtureMode",
                                          "active"};
  std::set<std::string> keys;
  for (const auto& [key, value] : state.items()) keys.insert(key);
  EXPECT_EQ(keys, expected);
  // Looks redundant after the set comparison, but it also guards the literal list: a key added to
  // both the builder and `expected` still fails here until the number is changed on purpose.
  EXPECT_EQ(keys.size(), 38u);
  // Without an active session the account is null even when one is loaded.
  EXPECT_EQ(state["account"], nullptr);
  // This text stands in for a button title that was not set. A title set to the empty string is
  // kept as it is, which the screen-dependent cases check.
  EXPECT_EQ(state["metadata"], "日時・参加者");
  EXPECT_EQ(state["homeCacheKey"], nullptr);
  EXPECT_EQ(state["noteTitle"], nullptr);
  EXPECT_EQ(state["screen"], "LIST");
  EXPECT_EQ(state["kind"], "RAW");
  EXPECT_EQ(state["meetings"], json::array());
  EXPECT_EQ(state["status"], "検証セッションで接続できます");
}

// Each key is one group's: a key two groups both gave would be handed over
// by whichever came last, and a key none gave would never reach the page.
TEST(ShellStateBuilder, TheGroupsShareOutTheKeysOfTheState) {
  // Counts how many groups gave each key. `operator[]` starts a new key at 0, so a key given by
  // one group ends at 1 and a key given by two ends at 2, which fails below.
  std::map<std::string, int> owners;
  for (const ShellStateGroup group : kShellStateGroups) {
    // Default inputs on purpose: a group has to give its keys even when it has nothing to show,
    // with null or a fallback as the value, since the full state is built from default inputs as
    // well.
    ShellStateInputs in;
    const json keys = shellStateGroup(group, in);
    EXPECT_FALSE(keys.empty()) << static_cast<int>(group);
    for (const auto& key : keys.items()) ++owners[key.key()];
  }
  std::set<std::string> expected;
  const json state = buildShellState(ShellStateInputs());
  for (const auto& key : state.items()) expected.insert(key.key());
  std::set<std::string> given;
  for (const auto& [key, count] : owners) {
    given.insert(key);
    EXPECT_EQ(count, 1) << key;
  }
  // Equal sets together with the counts of 1 make the groups an exact partition: no key of the
  // state lacks a group, and no group gives a key the state does not have.
  EXPECT_EQ(given, expected);
}

// Each case states only the keys it is about, and the loop at the end checks just those, so a case
// says nothing about the rest of the state. An expected null means that the slot is held back
// although its input was filled.
TEST(ShellStateBuilder, ScreenDependentValues) {
  const json folder = {{"active", true}};
  struct Case {
    const char* name;
    std::function<void(ShellStateInputs&)> setup;
    json expect;
  };
  for (const Case& c : std::initializer_list<Case>{
           {"settings open on folders",
            [&](auto& in) {
              // Open settings win over the folders screen. The session is active and all three
              // slots are filled, yet `screen` becomes SETTINGS and the slots become null.
              in.settingsOpen = true;
              in.shellScreen = ShellScreen::folders;
              in.active = true;
              in.folderState = folder;
              in.folderFiles = folder;
              in.recipeState = folder;
            },
            {{"screen", "SETTINGS"},
             {"folderState", nullptr},
             {"folderFiles", nullptr},
             {"recipeState", nullptr}}},
           {"folders with a session",
            [&](auto& in) {
              // The same inputs as before without the open settings and the recipe slot: now the
              // folder values pass through unchanged.
              in.shellScreen = ShellScreen::folders;
              in.active = true;
              in.folderState = folder;
              in.folderFiles = folder;
            },
            {{"screen", "FOLDERS"}, {"folderState", folder}, {"folderFiles", folder}}},
           {"folders without a session",
            [&](auto& in) {
              // `active` is not set, and that alone is enough to hold back the folder state on its
              // own screen.
              in.shellScreen = ShellScreen::folders;
              in.folderState = folder;
            },
            {{"folderState", nullptr}}},
           {"another screen",
            [&](auto& in) { in.folderFiles = folder; },
            {{"folderFiles", nullptr}}},
           {"active with an account",
            [](auto& in) {
              // The counterpart of the first test, where a loaded account is dropped because the
              // session is not active.
              in.active = true;
              in.account = json{{"displayName", "A"}, {"email", "a@example.com"}};
            },
            {{"active", true}, {"account", {{"displayName", "A"}, {"email", "a@example.com"}}}}},
           {"metadata with an empty title",
            [](auto& in) { in.metadataButtonTitle = ""; },
            {{"metadata", ""}}},
       }) {
    ShellStateInputs in;
    c.setup(in);
    const json state = buildShellState(in);
    for (const auto& [key, value] : c.expect.items()) {
      EXPECT_EQ(state[key], value) << c.name << " " << key;
    }
  }
}

// The flag has to be a JSON boolean. The string "true" and the number 1 would both pass a loose
// truth test, and both must be refused, as must a meeting without the key.
TEST(ShellStateBuilder, CanManageOnlyForTheBooleanTrue) {
  for (const auto& [meeting, expected] : std::vector<std::pair<json, bool>>{
           {{{"can_manage", true}}, true},
           {{{"can_manage", "true"}}, false},
           {{{"can_manage", 1}}, false},
           {json::object(), false},
       }) {
    ShellStateInputs in;
    // The input holds a pointer, not a copy. It points into the vector of the range-for, which
    // lives until the loop ends, so it is valid while the state is built.
    in.meeting = &meeting;
    EXPECT_EQ(buildShellState(in)["canManage"], expected) << meeting.dump();
  }
  // With no meeting set at all the answer is false too.
  EXPECT_EQ(buildShellState(ShellStateInputs())["canManage"], false);
}

// The expected triples are `hasMore`, `listCanRetryLoad` and `listStatus`, in that order. The
// cases work in families: one shows a rule applying, and its neighbours change a single input to
// show where the rule stops.
TEST(ShellStateBuilder, DerivedListValues) {
  const std::string retry = "チャットを読み込めませんでした。再試行してください。";
  struct Case {
    const char* name;
    ShellScreen screen;
    HomeListView view;
    ListInputs list;
    ListDerivation expected;
  };
  const auto list = [](auto edit) {
    ListInputs in;
    // A marker text: "field" in the result means the list's own status came through, and the retry
    // sentence means it was replaced.
    in.listStatusText = "field";
    edit(in);
    return in;
  };
  for (const Case& c : std::initializer_list<Case>{
           {"nothing",
            ShellScreen::list,
            HomeListView::all,
            list([](auto&) {}),
            {false, false, "field"}},
           {"a cursor",
            ShellScreen::list,
            HomeListView::mine,
            list([](auto& l) { l.cursorPresent = true; }),
            {true, false, "field"}},
           {"reloading ALL with retained pages",
            ShellScreen::list,
            HomeListView::all,
            list([](auto& l) {
              // While ALL reloads, `cursorPresent` is unset, and the cursor of the retained pages
              // keeps `hasMore` true. The next two cases take this away again, one by denying home
              // and one by switching to MINE.
              l.listBusy = true;
              l.retainedCursorPresent = true;
            }),
            {true, false, "field"}},
           {"the same while denied",
            ShellScreen::list,
            HomeListView::all,
            list([](auto& l) {
              l.listBusy = true;
              l.retainedCursorPresent = true;
              l.homeDenied = true;
            }),
            {false, false, "field"}},
           {"the same on MINE",
            ShellScreen::list,
            HomeListView::mine,
            list([](auto& l) {
              l.listBusy = true;
              l.retainedCursorPresent = true;
            }),
            {false, false, "field"}},
           {"a failed home chat",
            ShellScreen::list,
            HomeListView::all,
            list([](auto& l) { l.homeChatFailedBindingPresent = true; }),
            {false, true, retry}},
           {"a failed home chat with a list retry",
            ShellScreen::list,
            HomeListView::all,
            list([](auto& l) {
              // The list can already be retried by itself, so its own status text is kept. Without
              // `listCanRetryLoad`, as in the case before, the retry sentence takes its place.
              l.homeChatFailedBindingPresent = true;
              l.listCanRetryLoad = true;
            }),
            {false, true, "field"}},
           {"a failed home chat off the ALL view",
            ShellScreen::list,
            HomeListView::mine,
            list([](auto& l) { l.homeChatFailedBindingPresent = true; }),
            {false, false, "field"}},
           {"a failed MINE chat",
            ShellScreen::list,
            HomeListView::mine,
            list([](auto& l) { l.mineChatFailure = true; }),
            {false, true, retry}},
       }) {
    // The fields are compared one by one so that a failure names the value that is wrong, not just
    // the case.
    const ListDerivation derived = deriveListValues(c.screen, c.view, c.list);
    EXPECT_EQ(derived.hasMore, c.expected.hasMore) << c.name;
    EXPECT_EQ(derived.listCanRetryLoad, c.expected.listCanRetryLoad) << c.name;
    EXPECT_EQ(derived.listStatus, c.expected.listStatus) << c.name;
  }
}

// Covers the slot without a coordinator, then with one, and then the two conditions that switch
// `canReturn` off. `in` is changed step by step, so the order of the assignments matters.
TEST(CompositeSlots, SearchSlot) {
  SearchSlotInputs in;
  in.committedQuery = "議事録";
  in.canReturn = true;
  in.screen = ShellScreen::note;
  in.dateFilter = SearchDateFilter::unbounded("UTC");
  in.sourceKind = SearchSourceKind::transcript;
  // Without a coordinator, scope and status take fallbacks, while the query, source kind and date
  // filter still come from the inputs.
  json without = searchSlot(std::nullopt, in);
  EXPECT_EQ(without["scope"], (json{{"kind", "WORKSPACE"}, {"label", ""}}));
  EXPECT_EQ(without["sourceKind"], "TRANSCRIPT");
  EXPECT_EQ(without["dateFilter"]["timeZoneID"], "UTC");
  EXPECT_EQ(without["committedQuery"], "議事録");
  EXPECT_EQ(without["canReturn"], true);
  EXPECT_EQ(without["status"], "IDLE");

  const json coordinator = {{"scope", {{"kind", "FOLDER"}, {"label", "営業"}}},
                            {"status", "READY"}};
  // What the coordinator supplies wins over the fallbacks: the scope becomes FOLDER where it was
  // WORKSPACE, and the status READY where it was IDLE.
  json with = searchSlot(coordinator, in);
  EXPECT_EQ(with["scope"], coordinator["scope"]);
  EXPECT_EQ(with["status"], "READY");

  // `in.canReturn` stays true from here on, so the false results come from the other inputs: first
  // an empty query, then being on the search screen already. On the note screen with a query the
  // same flag gave true.
  in.committedQuery = "";
  EXPECT_EQ(searchSlot(std::nullopt, in)["canReturn"], false);
  in.committedQuery = "q";
  in.screen = ShellScreen::search;
  EXPECT_EQ(searchSlot(std::nullopt, in)["canReturn"], false);
}

TEST(CompositeSlots, CalendarRecordingRecipeAndStartup) {
  const json snapshot = {{"status", "CONNECTED"}};
  const json reminders = {{"loaded", true}};
  // A false first argument overrides the snapshot, which says CONNECTED. The reminders are kept
  // even then.
  EXPECT_EQ(calendarSlot(false, snapshot, reminders)["status"], "DISCONNECTED");
  EXPECT_EQ(calendarSlot(false, snapshot, reminders)["reminders"], reminders);
  // Missing reminders are filled with the coordinator's empty value, so the `reminders` key is
  // there in either case. With no snapshot either, the whole slot is the calendar's own empty
  // value.
  EXPECT_EQ(calendarSlot(true, snapshot, std::nullopt),
            (json{{"status", "CONNECTED"}, {"reminders", CalendarReminderCoordinator::empty()}}));
  EXPECT_EQ(calendarSlot(true, std::nullopt, std::nullopt), CalendarCoordinator::empty());

  const json projection = {{"captureState", "IDLE"}, {"notes", {{"phase", "READY"}}}};
  EXPECT_EQ(recordingSlot(projection, false), projection);
  // A true second argument replaces the whole `notes` object: its phase was READY and becomes
  // HIDDEN, with `canGenerate` false.
  EXPECT_EQ(recordingSlot(projection, true)["notes"],
            (json{{"phase", "HIDDEN"}, {"canGenerate", false}}));
  // The note footer's clock starts from the recording's own seconds.
  json running = projection;
  running["captureState"] = "RECORDING";
  running["elapsedSeconds"] = 61;
  EXPECT_EQ(recordingSlot(running, false), running);

  const json recipes = {{"loading", false}, {"canRun", true}, {"status", ""}};
  // The one combination that hands the recipes on unchanged. Each of the next four lines breaks
  // one condition and gets null: the first argument, the screen, the third argument, and missing
  // recipes. The last of these also passes true at the end, so a pending opening does not create a
  // slot by itself.
  EXPECT_EQ(recipeSlot(false, ShellScreen::recipes, true, recipes, false), recipes);
  EXPECT_EQ(recipeSlot(true, ShellScreen::recipes, true, recipes, false), nullptr);
  EXPECT_EQ(recipeSlot(false, ShellScreen::list, true, recipes, true), nullptr);
  EXPECT_EQ(recipeSlot(false, ShellScreen::recipes, false, recipes, false), nullptr);
  EXPECT_EQ(recipeSlot(false, ShellScreen::recipes, true, std::nullopt, true), nullptr);
  // A true last argument overlays the recipes instead of replacing them by null. `loading` turns
  // true, `canRun` drops from true to false, and the four other flags appear as false although
  // `recipes` never had them.
  const json pending = recipeSlot(false, ShellScreen::recipes, true, recipes, true);
  EXPECT_EQ(pending["loading"], true);
  for (const char* key : {"canRun", "canCreate", "canResetRun", "canPrevious", "canNext"}) {
    EXPECT_EQ(pending[key], false) << key;
  }
  EXPECT_EQ(pending["status"], "ノートを開いています…");

  // With no startup value the first argument decides between READY and CONFIGURATION_REQUIRED. A
  // value that is present passes through untouched, as `waiting` shows.
  EXPECT_EQ(startupSlot(true, std::nullopt),
            (json{{"phase", "READY"}, {"busy", false}, {"message", ""}}));
  EXPECT_EQ(startupSlot(false, std::nullopt), (json{{"phase", "CONFIGURATION_REQUIRED"},
                                                    {"busy", false},
                                                    {"message", "接続先の設定がありません。"}}));
  const json waiting = {{"phase", "WAITING_FOR_SERVER"}, {"busy", false}, {"message", "m"}};
  EXPECT_EQ(startupSlot(false, waiting), waiting);
}

// Only the theme is set for the first slot, so the other values read from it are defaults. The
// size check makes a new key a deliberate change here.
TEST(CompositeSlots, SettingsSlotHasTwentyKeysAndItsStoredDefaults) {
  SettingsSlotInputs in;
  in.theme = LocalAppearance::dark;
  json slot = settingsSlot(in);
  EXPECT_EQ(slot.size(), 20u);
  EXPECT_EQ(slot["desktopLimits"], (json{{"session", false}, {"menuBar", false}}));
  EXPECT_EQ(slot["theme"], "DARK");
  EXPECT_EQ(slot["calendarMenuDisplay"], false);
  EXPECT_EQ(slot["calendarShowZeroParticipants"], true);
  EXPECT_EQ(slot["initialSection"], "preferences");
  EXPECT_EQ(slot["missionControl"], true);
  EXPECT_EQ(slot["sessionId"], "");
  // Each input is now the opposite of the default seen above, so a slot that ignored one of them
  // would fail. The two desktop flags report a limit when true, as `session` and `menuBar`.
  in.calendarMenuDisplay = true;
  in.calendarShowZeroParticipants = false;
  in.desktopSessionUnknown = true;
  in.desktopMenuBarMissing = true;
  slot = settingsSlot(in);
  EXPECT_EQ(slot["calendarMenuDisplay"], true);
  EXPECT_EQ(slot["calendarShowZeroParticipants"], false);
  EXPECT_EQ(slot["desktopLimits"], (json{{"session", true}, {"menuBar", true}}));
}

// Shows when a binding survives a change of epoch. In the same epoch it is kept whatever the other
// arguments say. In a later epoch it is carried over only if it is owned, may be rebound, has a
// shell, and the projected epoch is the binding's own; otherwise it is cleared.
TEST(AudioOpenerBinding, SettleTable) {
  // Captured in epoch 3, bound to epoch 4, opening 7. In the carried-over case the epoch is 6 and
  // the projected one is 4, which matches, so the result is 3, 6, 7: only the middle number moves.
  const AudioOpenerBindingValue binding{3, 4, 7};
  struct Case {
    const char* name;
    std::optional<AudioOpenerBindingValue> binding;
    std::int64_t epoch;
    bool owned, mayRebind, shell;
    std::optional<std::int64_t> projected;
    bool clear;
    std::optional<AudioOpenerBindingValue> after;
    bool record;
  };
  for (const Case& c : std::initializer_list<Case>{
           {"none", std::nullopt, 5, true, true, true, 4, false, std::nullopt, false},
           {"same epoch", binding, 4, false, false, false, std::nullopt, false, binding, false},
           {"carried over", binding, 6, true, true, true, 4, false,
            AudioOpenerBindingValue{3, 6, 7}, true},
           {"not an audio transition", binding, 6, false, true, true, 4, true, std::nullopt, false},
           {"may not rebind", binding, 6, true, false, true, 4, true, std::nullopt, false},
           {"no shell", binding, 6, true, true, false, 4, true, std::nullopt, false},
           {"page moved on", binding, 6, true, true, true, 5, true, std::nullopt, false},
           {"nothing projected", binding, 6, true, true, true, std::nullopt, true, std::nullopt,
            false},
           {"epoch went back", binding, 3, true, true, true, 4, true, std::nullopt, false},
       }) {
    // Clearing and recording exclude each other in this table, and a case that keeps the binding
    // in its own epoch does neither.
    const AudioOpenerSettle settle =
        settleAudioOpener(c.binding, c.epoch, c.owned, c.mayRebind, c.shell, c.projected);
    EXPECT_EQ(settle.clear, c.clear) << c.name;
    EXPECT_EQ(settle.binding, c.after) << c.name;
    EXPECT_EQ(settle.record.has_value(), c.record) << c.name;
  }
  const AudioOpenerSettle carried = settleAudioOpener(binding, 6, true, true, true, 4);
  // `epoch` holds the value before the move and `nextEpoch` the one after it, so 4 and 6 here,
  // while the captured epoch and the opening are unchanged.
  EXPECT_EQ(*carried.record,
            (std::map<std::string, std::int64_t>{
                {"capturedEpoch", 3}, {"epoch", 4}, {"opening", 7}, {"nextEpoch", 6}}));
  // The next publication in the same epoch sends nothing.
  const AudioOpenerSettle again = settleAudioOpener(carried.binding, 6, true, true, true, 6);
  EXPECT_FALSE(again.record.has_value());
  EXPECT_FALSE(again.clear);
}

// Changes one input at a time and expects exactly one step of the epoch for it. A component left
// out of the fingerprint would make its case fail at the refresh with `changed`.
TEST(ShellContextTracker, EachComponentAdvancesTheEpochOnce) {
  ContextFingerprintInputs base;
  base.screen = ShellScreen::list;
  base.view = HomeListView::all;
  base.client = 1;
  base.workspace = "w";
  base.sessionActive = true;
  const std::vector<std::pair<const char*, std::function<void(ContextFingerprintInputs&)>>>
      changes = {{"screen", [](auto& in) { in.screen = ShellScreen::note; }},
                 {"view", [](auto& in) { in.view = HomeListView::mine; }},
                 {"note id", [](auto& in) { in.meetingInput = "n"; }},
                 {"kind", [](auto& in) { in.kindSegment = 1; }},
                 {"signed out", [](auto& in) { in.client.reset(); }},
                 {"workspace", [](auto& in) { in.workspace = "v"; }},
                 {"session", [](auto& in) { in.sessionActive = false; }},
                 {"sheet", [](auto& in) { in.modalSurface = 9; }},
                 {"access", [](auto& in) { in.canManage = true; }},
                 {"recording panel", [](auto& in) { in.audioPanel = 4; }}};
  for (const auto& [name, change] : changes) {
    // A fresh tracker for each case, so the numbers are the same throughout: 1 at the start, 2
    // after the first refresh, 3 after the change. A repeated refresh with equal inputs returns
    // false and adds nothing.
    ShellContextTracker tracker;
    EXPECT_EQ(tracker.epoch(), 1);
    EXPECT_TRUE(tracker.refresh(base));
    EXPECT_EQ(tracker.epoch(), 2) << name;
    EXPECT_FALSE(tracker.refresh(base));
    EXPECT_EQ(tracker.epoch(), 2) << name;
    // Copied from `base` each time, so changes do not pile up from one case to the next.
    ContextFingerprintInputs changed = base;
    change(changed);
    EXPECT_TRUE(tracker.refresh(changed)) << name;
    EXPECT_EQ(tracker.epoch(), 3) << name;
    // The search route's epoch follows the context's epoch here, because nothing has advanced it
    // separately.
    EXPECT_EQ(tracker.searchRouteEpoch(), 3) << name;
    EXPECT_FALSE(tracker.refresh(changed)) << name;
    EXPECT_EQ(tracker.epoch(), 3) << name;
  }
}

TEST(ShellContextTracker, FingerprintsAndTheSearchRoute) {
  ShellContextTracker tracker;
  ContextFingerprintInputs in;
  in.screen = ShellScreen::list;
  in.view = HomeListView::all;
  in.audioPanel = 4;
  // Takes both epochs from 1 to 2, which is where the numbers checked below start from.
  tracker.refresh(in);
  // Unset optionals print as `none` and empty texts as nothing between two separators. The audio
  // panel is the last part, so the full fingerprint is this text plus `|4`, and a change of only
  // the panel leaves this one as it was.
  EXPECT_EQ(tracker.nonAudioFingerprint(), "LIST|ALL||0|none||false|none|false");
  EXPECT_EQ(tracker.fingerprint(), "LIST|ALL||0|none||false|none|false|4");
  // Moves the search route on to 3 by itself; the context epoch has to stay at 2.
  tracker.advanceSearchRouteEpoch();
  EXPECT_EQ(tracker.searchRouteEpoch(), 3);
  EXPECT_EQ(tracker.epoch(), 2);
  // Free texts cannot forge another context's fingerprint.
  ContextFingerprintInputs a = in, b = in;
  // This text contains the separator of the fingerprint.
  a.meetingInput = "x|0";
  b.meetingInput = "x";
  ShellContextTracker first, second;
  first.refresh(a);
  second.refresh(b);
  EXPECT_NE(first.fingerprint(), second.fingerprint());
}

// The plan has one list of sources for the note and one for the shell, and either can be absent.
// An absent list is tested with EXPECT_FALSE, which is not the same as an empty list.
TEST(CursorMirrorPlan, GateScreensAndSources) {
  const MirrorSource audio{11, MirrorSource::Surface::audio};
  const MirrorSource chat{12, MirrorSource::Surface::chat};
  // Has the same number as `in.shellWeb` below, so it is the source the plan is expected to add by
  // itself; the sources passed in never contain it.
  const MirrorSource shell{10, MirrorSource::Surface::shell};
  const auto inputs = [&](ShellScreen screen, HomeListView view, bool editor,
                          std::vector<MirrorSource> sources) {
    CursorMirrorInputs in;
    in.gate = true;
    in.screen = screen;
    in.view = view;
    if (editor) in.editorWeb = 20;
    in.shellWeb = 10;
    in.sources = std::move(sources);
    return in;
  };
  using Sources = std::vector<MirrorSource>;
  CursorMirrorPlan plan =
      planCursorMirrors(inputs(ShellScreen::note, HomeListView::all, true, {audio, chat}));
  // The shell comes first, and the given sources follow in their order. The shell's own list
  // leaves the shell out, so it does not mirror itself.
  EXPECT_EQ(plan.note, (Sources{shell, audio, chat}));
  EXPECT_EQ(plan.shell, (Sources{audio, chat}));

  plan = planCursorMirrors(inputs(ShellScreen::note, HomeListView::all, true, {}));
  // The note still mirrors the shell when no other source exists, whereas the shell then has
  // nothing left and gets no list.
  EXPECT_EQ(plan.note, (Sources{shell}));
  EXPECT_FALSE(plan.shell);

  // Neither list is planned for the trash, although an editor and an audio source are present. The
  // MINE list after it does get a shell list, from its chat source.
  plan = planCursorMirrors(inputs(ShellScreen::list, HomeListView::trash, true, {audio}));
  EXPECT_FALSE(plan.note);
  EXPECT_FALSE(plan.shell);

  plan = planCursorMirrors(inputs(ShellScreen::list, HomeListView::mine, false, {chat}));
  EXPECT_EQ(plan.shell, (Sources{chat}));

  // The note screen alone is not enough: without an editor there is nowhere to put the note's
  // list.
  plan = planCursorMirrors(inputs(ShellScreen::note, HomeListView::all, false, {audio}));
  EXPECT_FALSE(plan.note);

  // The same inputs with the gate open would fill both lists, so the absence of both comes from
  // the gate alone.
  CursorMirrorInputs closed = inputs(ShellScreen::note, HomeListView::all, true, {audio});
  closed.gate = false;
  plan = planCursorMirrors(closed);
  EXPECT_FALSE(plan.note);
  EXPECT_FALSE(plan.shell);
}

}  // namespace
}  // namespace norvale

#include "features/local-backend/rules/LocalBackendWire.h"
#include "features/notes/document/rules/NoteRecoveryWire.h"
#include "features/session/connection/ConnectionLifecycleCoordinator.h"

namespace norvale {
namespace {

// The slots the shell shows while their owners do not exist must pass the
// checks the shell host applies, or the first publication would fail the
// shell.
TEST(ShellStateBuilder, FallbackSlotsPassTheShellHostsChecks) {
  EXPECT_TRUE(NoteRecoveryWire::connection(ConnectionLifecycleCoordinator::neutral()));
  EXPECT_TRUE(NoteRecoveryWire::recovery(NoteRecoveryWire::hidden()));
  EXPECT_TRUE(LocalBackendWire::projection(nullptr));
  // Passing the checks is not enough: the fallbacks must also claim no height, or an empty notice
  // would push the page down.
  EXPECT_EQ(NoteRecoveryWire::noticeClearance(true, true, NoteRecoveryWire::hidden(),
                                              ConnectionLifecycleCoordinator::neutral()),
            0);
}

}  // namespace
}  // namespace norvale

#include "app/lifecycle/RecordingNotesClearance.h"

namespace norvale {
namespace {

// The expected values are `footer`, `noteCard`, `editorTop`, `connectionVisible` and
// `globalCardHeight`. On the note, the editor starts 148 below the card: a card of 160 gives 308,
// one of 96 gives 244, and no card gives 148. On the list the height moves to the global card, and
// `editorTop` stays at 148.
TEST(RecordingNotesClearance, NoteCardsAndTheGlobalCard) {
  const json hidden = NoteRecoveryWire::hidden();
  json unknown = hidden;
  // Only the phase differs from the hidden value, so the card of 160 in the first case is due to
  // the phase alone. `unavailable` is made from the neutral connection in the same way.
  unknown["phase"] = "UNKNOWN";
  json unavailable = ConnectionLifecycleCoordinator::neutral();
  unavailable["phase"] = "UNAVAILABLE";
  const json idle = ConnectionLifecycleCoordinator::neutral();
  // An idle, error-free backend already counts as a notice: it gives 160 on the note with
  // everything else quiet. `none` below is JSON null and stands for no backend.
  const json controller = {{"epoch", 1},
                           {"phase", "IDLE"},
                           {"busy", false},
                           {"message", ""},
                           {"errorCode", nullptr},
                           {"stage", "SERVICE"},
                           {"canStart", true},
                           {"canCheckStatus", true},
                           {"canRegisterService", false},
                           {"canOpenServiceSettings", false}};
  const json none = nullptr;
  struct Case {
    const char* name;
    RecordingNotesClearanceInputs in;
    RecordingNotesClearance out;
  };
  const auto inputs = [&](bool onNote, bool settings, const json& recovery, const json& connection,
                          const json& backend) {
    RecordingNotesClearanceInputs in;
    in.onNote = onNote;
    in.settingsOpen = settings;
    in.startupReady = true;
    in.sessionUsable = true;
    in.footerInProjection = true;
    // The inputs keep pointers to the arguments, so these must be named objects that outlive the
    // call to `recordingNotesClearance`; a temporary would be gone by then.
    in.recovery = &recovery;
    in.connection = &connection;
    in.controller = &backend;
    return in;
  };
  for (const Case& c : std::initializer_list<Case>{
           {"a save recovery notice",
            inputs(true, false, unknown, idle, none),
            {true, 160, 308, false, 0}},
           {"only the connection line",
            inputs(true, false, hidden, unavailable, none),
            {true, 96, 244, false, 0}},
           {"nothing to show", inputs(true, false, hidden, idle, none), {true, 0, 148, false, 0}},
           {"a local backend notice on the note",
            inputs(true, false, hidden, idle, controller),
            {true, 160, 308, false, 0}},
           {"settings open",
            inputs(true, true, unknown, unavailable, controller),
            {false, 0, 148, false, 0}},
           {"the list with the connection line",
            inputs(false, false, hidden, unavailable, none),
            {false, 0, 148, true, 96}},
           {"the list with a local backend",
            inputs(false, false, hidden, unavailable, controller),
            {false, 0, 148, true, 160}},
       }) {
    // With settings open, all three notices are present and still no card or footer is expected.
    // On the list, the connection line alone takes 96, and with a backend as well the card takes
    // 160, not the sum of the two.
    const RecordingNotesClearance out = recordingNotesClearance(c.in);
    EXPECT_EQ(out.footer, c.out.footer) << c.name;
    EXPECT_EQ(out.noteCard, c.out.noteCard) << c.name;
    EXPECT_EQ(out.editorTop, c.out.editorTop) << c.name;
    EXPECT_EQ(out.connectionVisible, c.out.connectionVisible) << c.name;
    EXPECT_EQ(out.globalCardHeight, c.out.globalCardHeight) << c.name;
  }
  // The same inputs as the list case that gives a visible line and 96. Only `startupReady` is
  // turned off, and that must hide the line and bring the height to 0.
  RecordingNotesClearanceInputs early = inputs(false, false, hidden, unavailable, none);
  early.startupReady = false;
  const RecordingNotesClearance beforeReady = recordingNotesClearance(early);
  EXPECT_FALSE(beforeReady.connectionVisible);
  EXPECT_EQ(beforeReady.globalCardHeight, 0);
}

}  // namespace
}  // namespace norvale
