#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "app/AppFolderEnvironment.h"
#include "app/AppHarnessForTesting.h"
#include "app/composition/NoteDocumentOwnerFactory.h"
#include "app/composition/NoteHarnessForTesting.h"
#include "base/json/SameJSON.h"
#include "features/folders/flows/FolderState.h"
#include "features/folders/glue/FolderOwner.h"
#include "features/folders/glue/FolderOwnerFactory.h"
#include "features/folders/rules/FolderPaneCoordinator.h"
#include "features/folders/rules/FolderPaneHost.h"
#include "features/notes/document/rules/NoteDocumentTesting.h"
#include "features/notes/editor/host/FakeNoteEditorHost.h"
#include "features/notes/flows/NoteState.h"
#include "features/notes/glue/NoteDocumentOwner.h"
#include "features/settings/flows/SettingsState.h"
#include "features/settings/flows/SettingsStateForTesting.h"
#include "features/shell/host/ShellHost.h"
#include "platform/web/FakeWebView.h"

namespace norvale {
namespace folder_navigation_owner_test {

// A launched fixture application whose folders owner is the real one; the
// other owners are scripted.
class FolderNavigationAllowed : public ::testing::Test {
 protected:
  FolderNavigationAllowed() {
    harness_.useFixtureEnvironment();
    harness_.makeOwners = [this](AppDelegate& delegate) {
      AppOwners owners = ScriptedFlows::owners(harness_.flows);
      owners.folders = makeFolderOwner(makeAppFolderEnvironment(delegate, owners));
      return owners;
    };
    harness_.launch();
    harness_.loadPage();
  }

  AppDelegate& app() { return *harness_.delegate; }
  bool allowed() {
    return static_cast<FolderOwner&>(*app().owners().folders).navigationForTesting().allowed();
  }

  AppHarness harness_;
};

// Each surface that owns the user's attention keeps the folders where they
// are while it is up, and only while it is up.
TEST_F(FolderNavigationAllowed, EachBlockingSurfaceRefusesNavigationWhileItIsUp) {
  struct Case {
    const char* name;
    std::function<void(AppDelegate&, ScriptedFlows&)> raise;
    std::function<void(AppDelegate&, ScriptedFlows&)> lower;
  };
  const std::vector<Case> cases = {
      {"the summary menu", [](AppDelegate&, ScriptedFlows& f) { f.summaryMenu = true; },
       [](AppDelegate&, ScriptedFlows& f) { f.summaryMenu = false; }},
      {"the settings screen",
       [](AppDelegate& d, ScriptedFlows&) {
         settingsStateForTesting(*d.owners().settings).settingsOpen = true;
       },
       [](AppDelegate& d, ScriptedFlows&) {
         settingsStateForTesting(*d.owners().settings).settingsOpen = false;
       }},
      {"a pending folder entry",
       [](AppDelegate& d, ScriptedFlows&) { d.owners().folders->setFolderEntryPending("entry"); },
       [](AppDelegate& d, ScriptedFlows&) {
         d.owners().folders->setFolderEntryPending(std::nullopt);
       }},
  };
  ASSERT_TRUE(allowed());
  for (const Case& c : cases) {
    c.raise(app(), *harness_.flows);
    EXPECT_FALSE(allowed()) << c.name;
    c.lower(app(), *harness_.flows);
    EXPECT_TRUE(allowed()) << c.name;
  }
}

// Going back from a folder to the note the user came from: the note and its
// meeting are read while the folder stays on screen, and the window moves
// to the note only once both were read for this return.
class NoteReturnApp {
 public:
  static constexpr char kMeeting[] = "3f2504e0-4f89-41d3-9a0c-0305e82c3301";

  NoteReturnApp() {
    harness.useFixtureEnvironment();
    harness.makeOwners = [this](AppDelegate& delegate) {
      AppOwners owners = ScriptedFlows::owners(harness.flows);
      owners.folders = makeFolderOwner(makeAppFolderEnvironment(delegate, owners));
      owners.notes = makeNoteDocumentOwner(delegate, owners);
      owners.noteEntry = makeOrdinaryNoteCreation(delegate, owners);
      return owners;
    };
    harness.launch();
    harness.loadPage();
    harness.http.setHandler([this](const HTTPRequest& request) {
      const std::string path = NoteHarness::pathOf(request);
      screens[path] = app().shellScreen();
      if (onRequest) onRequest(path);
      if (auto found = replies.find(path); found != replies.end()) return found->second;
      // The tree's roots: none.
      if (path.starts_with("/v1/containers/folders")) {
        return jsonReply(200, {{"scope", "ROOTS"},
                               {"scope_container", nullptr},
                               {"items", nlohmann::json::array()},
                               {"visible_count", 0},
                               {"previous_cursor", nullptr},
                               {"next_cursor", nullptr}});
      }
      return jsonReply(404, {{"code", "NOT_FOUND"}});
    });
    auto editor = std::make_unique<FakeNoteEditorHost>();
    app().windows().editor = std::move(editor);
    dynamic_cast<NoteDocumentOwner&>(*app().owners().notes).attachEditor();
    settle();
    harness.post("OPEN_FOLDERS");
    settle();
    navigation().synchronize();
    settle();
  }

  AppDelegate& app() { return *harness.delegate; }
  // Runs what is due, the page taking every state it is sent.
  void settle() {
    for (int turn = 0; turn < 20; ++turn) {
      harness.executor.runUntilIdle();
      harness.acceptPushes();
    }
  }
  FolderNavigationOwner& navigation() {
    return static_cast<FolderOwner&>(*app().owners().folders).navigationForTesting();
  }
  void reply(const std::string& path, FakeHTTPTransport::Reply answer) { replies[path] = answer; }
  void goBack(const std::string& kind = "RAW") {
    ASSERT_EQ(app().shellScreen(), ShellScreen::folders);
    ASSERT_NE(navigation().coordinator(), nullptr);
    navigation().coordinator()->backForTesting(FolderNavigationRoute::note(kMeeting, kind));
    settle();
  }
  const std::string meetingPath = std::string("/v1/meetings/") + kMeeting;
  const std::string notePath = meetingPath + "/notes/RAW";

  AppHarness harness;
  std::map<std::string, FakeHTTPTransport::Reply> replies;
  // The screen shown when each path was asked for.
  std::map<std::string, ShellScreen> screens;
  std::function<void(const std::string&)> onRequest;
};

TEST(NoteReturn, ShowsTheNoteOnlyOnceBothWereRead) {
  NoteReturnApp f;
  f.reply(f.meetingPath, jsonReply(200, meetingForTesting(f.kMeeting, AppHarness::kWorkspace)));
  f.reply(f.notePath, jsonReply(200, noteForTesting(f.kMeeting, "RAW", 4, 2, {"戻り先のメモ"})));
  const std::int64_t generation = noteStateOf(f.app()).requestGeneration;
  const std::size_t before = f.harness.http.requests().size();
  f.goBack();
  EXPECT_EQ(f.screens[f.meetingPath], ShellScreen::folders);
  EXPECT_EQ(f.screens[f.notePath], ShellScreen::folders);
  EXPECT_EQ(f.app().shellScreen(), ShellScreen::note);
  ASSERT_TRUE(noteStateOf(f.app()).open.has_value());
  EXPECT_EQ(noteStateOf(f.app()).open->record().at("id"), f.kMeeting);
  EXPECT_EQ(noteStateOf(f.app()).requestGeneration, generation + 1);
  EXPECT_FALSE(f.app().owners().folders->screenState().folderNavigationCommitting);
  EXPECT_EQ(f.navigation().coordinator()->historySizeForTesting(), 0u) << "the way back was taken";
  // The note was adopted as read: it is not read again.
  EXPECT_EQ(f.harness.http.requests().size(), before + 2);
}

TEST(NoteReturn, AFailedOrStaleReadKeepsTheFolder) {
  const std::string failed =
      "元の画面へ戻れませんでした。現在のフォルダーを保持しています。アクセス権と接続を確認してくだ"
      "さい"
      "。";
  struct Case {
    const char* name;
    std::optional<FakeHTTPTransport::Reply> meeting;
    std::optional<FakeHTTPTransport::Reply> note;
    bool settingsOpenedDuringRead;
    // Empty: nothing new is shown.
    std::string statusStart;
    std::string statusEnd;
    // The way back stays offered after a failed return, not after a refusal.
    std::size_t history;
  };
  const nlohmann::json meeting = meetingForTesting(NoteReturnApp::kMeeting, AppHarness::kWorkspace);
  const std::vector<Case> cases = {
      {"the meeting is gone", jsonReply(404, {{"code", "NOT_FOUND"}}), std::nullopt, false, failed,
       "", 0},
      {"the note is in conflict", jsonReply(200, meeting), jsonReply(409, {{"code", "CONFLICT"}}),
       false, failed, "", 1},
      {"another workspace's meeting",
       jsonReply(
           200, meetingForTesting(NoteReturnApp::kMeeting, "11111111-2222-4333-8444-555555555555")),
       jsonReply(200, noteForTesting(NoteReturnApp::kMeeting, "RAW", 4, 2)), false, failed,
       "（確認コード: CONTAINER_RESPONSE_INVALID）", 1},
      {"settings opened while the meeting was read", jsonReply(200, meeting),
       jsonReply(200, noteForTesting(NoteReturnApp::kMeeting, "RAW", 4, 2)), true, "", "", 1},
  };
  for (const Case& c : cases) {
    NoteReturnApp fixture;
    if (c.meeting) fixture.reply(fixture.meetingPath, *c.meeting);
    if (c.note) fixture.reply(fixture.notePath, *c.note);
    if (c.settingsOpenedDuringRead) {
      fixture.onRequest = [&fixture](const std::string& path) {
        if (path == fixture.meetingPath)
          settingsStateForTesting(*fixture.app().owners().settings).settingsOpen = true;
      };
    }
    const std::int64_t generation = noteStateOf(fixture.app()).requestGeneration;
    const std::string shownBefore = noteStateOf(fixture.app()).status();
    fixture.goBack();
    EXPECT_EQ(fixture.app().shellScreen(), ShellScreen::folders) << c.name;
    EXPECT_EQ(noteStateOf(fixture.app()).requestGeneration, generation) << c.name;
    const std::string& status = noteStateOf(fixture.app()).status();
    if (c.statusStart.empty()) {
      EXPECT_EQ(status, shownBefore) << c.name;
    } else {
      EXPECT_TRUE(status.starts_with(c.statusStart)) << c.name << ": " << status;
      EXPECT_TRUE(status.ends_with(c.statusEnd)) << c.name << ": " << status;
    }
    EXPECT_EQ(fixture.navigation().coordinator()->historySizeForTesting(), c.history) << c.name;
    if (c.settingsOpenedDuringRead)
      EXPECT_FALSE(fixture.screens.contains(fixture.notePath)) << "no read for a stale return";
  }
}

// Back to the navigation's root level (a way back with nothing left in the
// history from a top folder, or from a note screen whose note did not open):
// the root level is read again while the folder stays on screen, then the
// window goes to the home list; a read that fails keeps the folder and says
// so.
TEST(RootsReturn, ReadsTheRootLevelAgainBeforeGoingHome) {
  const std::string failed =
      "元の画面へ戻れませんでした。現在のフォルダーを保持しています。アクセス権と接続を確認してくだ"
      "さい"
      "。";
  const std::string roots = "/v1/containers/folders";
  const auto readRoots = [&roots](const std::map<std::string, ShellScreen>& screens) {
    for (const auto& [path, screen] : screens)
      if (path.starts_with(roots)) return std::optional<ShellScreen>(screen);
    return std::optional<ShellScreen>();
  };
  {
    NoteReturnApp f;
    f.screens.clear();
    f.harness.flows->onGoHome = [&f] { f.app().setShellScreen(ShellScreen::list); };
    f.navigation().coordinator()->backForTesting(FolderNavigationRoute::roots());
    f.settle();
    EXPECT_EQ(readRoots(f.screens), std::optional<ShellScreen>(ShellScreen::folders))
        << "the root level was not read again while the folder stayed";
    EXPECT_EQ(f.app().shellScreen(), ShellScreen::list);
    EXPECT_EQ(f.harness.flows->count("goHome"), 1u);
  }
  {
    NoteReturnApp f;
    f.harness.http.setHandler([&roots](const HTTPRequest& request) {
      return NoteHarness::pathOf(request).starts_with(roots)
                 ? jsonReply(503, {{"code", "UNAVAILABLE"}})
                 : jsonReply(404, {{"code", "NOT_FOUND"}});
    });
    f.navigation().coordinator()->backForTesting(FolderNavigationRoute::roots());
    f.settle();
    EXPECT_EQ(f.app().shellScreen(), ShellScreen::folders);
    EXPECT_EQ(f.harness.flows->count("goHome"), 0u);
    const std::string& status = noteStateOf(f.app()).status();
    EXPECT_TRUE(status.starts_with(failed)) << status;
  }
}

// The note selection and the publisher ask for the slot's number on every
// publication: the number answers from the pane's stamp, and only a reader
// of the slot builds it (the reuse check included, at its own rate).
TEST(FolderSlot, ItsNumberIsAnsweredWithoutBuildingTheSlot) {
  NoteReturnApp f;
  FolderOwner& owner = static_cast<FolderOwner&>(*f.app().owners().folders);
  ASSERT_NE(owner.coordinatorForTesting(), nullptr);
  ASSERT_EQ(f.app().shellScreen(), ShellScreen::folders);

  const std::uint64_t made = owner.folderSnapshotsMadeForTesting();
  const std::optional<std::uint64_t> number = owner.folderStateRevision();
  ASSERT_TRUE(number);
  for (int i = 0; i < 10; ++i) EXPECT_EQ(owner.folderStateRevision(), number);
  EXPECT_EQ(owner.folderSnapshotsMadeForTesting(), made) << "asking builds nothing";

  // The harness checks every reuse: reading the slot builds it once to
  // compare, and leaves the number where it was.
  ASSERT_TRUE(owner.folderState());
  EXPECT_EQ(owner.folderSnapshotsMadeForTesting(), made + 1);
  EXPECT_EQ(owner.folderStateRevision(), number);

  // The pane reads its list again: the number moves with it.
  const nlohmann::json before = f.harness.projected().at("folderState");
  f.harness.post("FOLDER_REFRESH", {{"folderEpoch", before.at("epoch")},
                                    {"projectionRevision", before.at("revision")}});
  f.settle();
  const std::optional<std::uint64_t> moved = owner.folderStateRevision();
  ASSERT_TRUE(moved);
  EXPECT_NE(moved, number);
  const std::uint64_t settled = owner.folderSnapshotsMadeForTesting();
  for (int i = 0; i < 10; ++i) EXPECT_EQ(owner.folderStateRevision(), moved);
  EXPECT_EQ(owner.folderSnapshotsMadeForTesting(), settled);

  // A call out of the pane comes from the middle of a change, before its
  // stamp moves: whoever asks from inside it is given a new number.
  FolderPaneCoordinator* pane = owner.coordinatorForTesting();
  ASSERT_NE(pane, nullptr);
  FolderPaneHost* host = pane->hostForTesting();
  ASSERT_NE(host, nullptr);
  // The settlement's task is made, never run: the call out alone is tested.
  const auto settlement = host->prepareDelete(
      "settlement", [] { return false; }, [] {});
  EXPECT_NE(owner.folderStateRevision(), moved);
}

// An idle folders screen is published once a second: the pane's slot is
// built and checked only when the pane changed, and each change still
// reaches the page.
TEST(FolderSlot, AnUnchangedPaneIsNotBuiltAgainAndItsChangesReachThePage) {
  NoteReturnApp f;
  FolderOwner& owner = static_cast<FolderOwner&>(*f.app().owners().folders);
  FolderPaneCoordinator* pane = owner.coordinatorForTesting();
  ASSERT_NE(pane, nullptr);
  ASSERT_EQ(f.app().shellScreen(), ShellScreen::folders);
  const auto shown = [&f] { return f.harness.projected().at("folderState"); };
  ASSERT_TRUE(sameJSON(shown(), pane->snapshot()));

  const std::uint64_t builds = owner.folderSlotBuildsForTesting();
  const std::int64_t revision = f.harness.revision();
  const std::size_t calls = f.harness.kit.shellView()->pendingPageCalls().size();
  for (int i = 0; i < 5; ++i) f.app().publishShell(false);
  f.harness.executor.advance(std::chrono::seconds(3));
  EXPECT_EQ(owner.folderSlotBuildsForTesting(), builds) << "nothing changed, nothing built";
  EXPECT_EQ(f.harness.revision(), revision);
  EXPECT_EQ(f.harness.kit.shellView()->pendingPageCalls().size(), calls);

  // The pane reads its list again: going busy and coming back are both
  // shown, each built once.
  const nlohmann::json before = shown();
  f.harness.post("FOLDER_REFRESH", {{"folderEpoch", before.at("epoch")},
                                    {"projectionRevision", before.at("revision")}});
  f.settle();
  EXPECT_GT(owner.folderSlotBuildsForTesting(), builds);
  EXPECT_GT(shown().at("revision"), before.at("revision"));
  EXPECT_TRUE(sameJSON(shown(), pane->snapshot()));
  const std::uint64_t settled = owner.folderSlotBuildsForTesting();
  for (int i = 0; i < 5; ++i) f.app().publishShell(false);
  EXPECT_EQ(owner.folderSlotBuildsForTesting(), settled);

  // Settings over the folders screen take the slot away, and closing them
  // brings the same slot back without building it again.
  settingsStateForTesting(*f.app().owners().settings).settingsOpen = true;
  f.app().publishShell(false);
  f.settle();
  EXPECT_EQ(shown(), nullptr);
  settingsStateForTesting(*f.app().owners().settings).settingsOpen = false;
  f.app().publishShell(false);
  f.settle();
  EXPECT_TRUE(sameJSON(shown(), pane->snapshot()));
}

}  // namespace folder_navigation_owner_test
}  // namespace norvale
