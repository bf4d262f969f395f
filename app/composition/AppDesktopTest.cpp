// GoogleTest before Xlib, whose None and Bool macros break its headers.
#include <gtest/gtest.h>
// Xlib and the other system headers.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <arpa/inet.h>
#include <cairo.h>
#include <fcntl.h>
#include <gio/gio.h>
#include <gtk/gtk.h>
#include <netinet/in.h>
#include <sched.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "app/composition/AppDesktopHarnessForTesting.h"
#include "app/composition/NoteImageDesktopHarnessForTesting.h"
#include "base/crypto/UUID.h"
#include "base/files/LaunchEnvironment.h"
#include "base/files/TemporaryDirectoryForTesting.h"
#include "features/notes/images/staging/NoteImageStagingTreeForTesting.h"
#include "features/recording/panel/rules/CapturePreferences.h"
#include "features/recording/panel/rules/CapturePreferencesStore.h"
#include "features/session/rules/NativeSessionClient.h"
#include "platform/glib/GLibPtr.h"
#include "platform/glib/GLibTestLoop.h"
#include "platform/glib/GObjectPtr.h"
#include "platform/glib/LogindStandIn.h"
#include "platform/glib/MprisStandIn.h"
#include "platform/glib/NotificationServerStandIn.h"
#include "platform/glib/StatusNotifierPanelForTesting.h"
#include "platform/glib/StatusNotifierWatcherStandIn.h"
#include "platform/gtk/GtkTestInput.h"
#include "platform/image/ImageSamplesForTesting.h"
#include "platform/preferences/JSONFileUserDefaults.h"
#include "platform/pulse/PulseTestSinks.h"
#include "service-double/AccountRoutes.h"
#include "service-double/AllRoutes.h"
#include "service-double/AttachmentRoutes.h"
#include "service-double/CalendarRoutes.h"
#include "service-double/CaptureRoutes.h"
#include "service-double/CaptureStreamRoutes.h"
#include "service-double/ChatRoutes.h"
#include "service-double/FixtureSeed.h"
#include "service-double/FolderDocumentStore.h"
#include "service-double/FolderStore.h"
#include "service-double/LoginRoutes.h"
#include "service-double/MeetingRoutes.h"
#include "service-double/PreferenceRoutes.h"
#include "service-double/ProfileRoutes.h"
#include "service-double/RecipeRoutes.h"
#include "service-double/Reply.h"
#include "service-double/RetainedChunkRoutes.h"
#include "service-double/RewriteRoutes.h"
#include "service-double/ScriptedReply.h"
#include "service-double/ServiceDouble.h"
#include "service-double/ServiceDoubleThread.h"
#include "service-double/SessionRoutes.h"
#include "service-double/SummaryRoutes.h"
#include "service-double/SummaryVariantRoutes.h"
#include "service-double/TestBrowserRegistration.h"
#include "service-double/TestCertificate.h"
#include "service-double/TranscriptRoutes.h"

namespace norvale {
namespace {

using namespace desktop;
using json = nlohmann::json;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

TEST_F(AppDesktopTest, FixtureModeRevealsTheSheetPushesAndCtrlQQuits) {
  Double double_(0, "fixture");
  ASSERT_FALSE(double_.url().empty()) << readFile(double_.output());
  App app(fixtureLaunch(double_.url()), "fixture");
  auto revealed = app.waitRevealed();
  ASSERT_TRUE(revealed);
  const json& projected = (*revealed)["projected"];
  EXPECT_EQ(projected["status"], "検証セッションで接続できます");
  ASSERT_TRUE(app.writeDrawnSnapshot(outputDir() / "app-revealed.png"));
  EXPECT_EQ(projected["fixtureMode"], true);
  EXPECT_EQ(projected["startup"]["phase"], "READY");
  EXPECT_EQ((*revealed)["audioStarted"], false) << "no sound-server stream at idle";
  EXPECT_EQ((*revealed)["sheetTitle"], nullptr);
  // The shipped program makes no local backend controller: the slot is there
  // and null, and the page lays out no room for the panel.
  EXPECT_TRUE(projected.contains("localBackend"));
  EXPECT_EQ(projected["localBackend"], nullptr);
  EXPECT_TRUE(app.shellShows("body:not(:has(.local-backend))"));

  // The token variables are gone from the program's environment, names and
  // values alike.
  const std::string environ = readFile("/proc/" + std::to_string(app.child().pid()) + "/environ");
  ASSERT_FALSE(environ.empty());
  EXPECT_NE(environ.find("NORVALE_USER_ID="), std::string::npos) << "the environment was read";
  for (const char* secret :
       {"NORVALE_ACCESS_TOKEN", "NORVALE_REFRESH_TOKEN", kAccessToken, kRefreshToken})
    EXPECT_EQ(environ.find(secret), std::string::npos) << secret;

  // The development button opens the sheet; the push that follows carries a
  // new context.
  const std::int64_t revision = revisionOf(*revealed);
  const std::int64_t epoch = epochOf(*revealed);
  ASSERT_TRUE(app.ask("Click", "[data-action=DEVELOPMENT]"));
  auto opened = app.waitFor([&](const json& r) {
    return r["auxiliaryHeading"] == "開発用接続情報" && revisionOf(r) > revision;
  });
  ASSERT_TRUE(opened);
  EXPECT_GT(epochOf(*opened), epoch);
  EXPECT_TRUE((*opened)["sheetTitle"].is_string()) << "the sheet's window is not reported";
  // Its note name field, found by its placeholder, takes typing, shifted
  // keys included (the PNG below shows the name in it); text no key types
  // is refused.
  EXPECT_EQ(
      app.answer("TypeInto", g_variant_new("(ss)", "新規ノートの名前（任意）", "Weekly Sync #1")),
      std::optional<bool>(true));
  EXPECT_EQ(app.answer("TypeInto", g_variant_new("(ss)", "新規ノートの名前（任意）", "定例")),
            std::optional<bool>(false));
  const fs::path sheet = outputDir() / "app-development-sheet.png";
  ASSERT_TRUE(app.writeDrawnSnapshot(sheet));
  std::cout << "development sheet: " << sheet.string() << std::endl;

  // Its close button ends it, and the page hears of it.
  ASSERT_TRUE(app.ask("ClickButton", "閉じる"));
  auto closed = app.waitFor([&](const json& r) {
    return r["auxiliaryHeading"].is_null() && revisionOf(r) > revisionOf(*opened);
  });
  ASSERT_TRUE(closed);
  EXPECT_EQ((*closed)["sheetTitle"], nullptr);

  // The list's refresh reads the seeded list again and logs no unbuilt line.
  ASSERT_TRUE(app.ask("Click", "[data-action=REFRESH]"));
  auto refreshed = app.waitFor([&](const json& r) {
    const json& dispatches = r["dispatches"];
    return dispatches.is_array() && !dispatches.empty() &&
           dispatches.back()["action"] == "REFRESH" && r["projected"]["loading"] == false &&
           r["projected"]["listStatus"] == "読み込み済み 50件";
  });
  ASSERT_TRUE(refreshed);
  EXPECT_TRUE((*refreshed)["notBuilt"].empty());
  EXPECT_EQ((*refreshed)["projected"]["meetings"].size(), 50u);

  const fs::path window = outputDir() / "app-window.png";
  ASSERT_TRUE(app.writeDrawnSnapshot(window));
  std::cout << "window: " << window.string() << std::endl;

  ASSERT_TRUE(app.ask("PressKeys", "<Primary>q"));
  auto status = app.child().waitExit(kStepTimeout);
  ASSERT_TRUE(status) << "Ctrl+Q did not quit\n" << readFile(app.output()).substr(0, 4000);
  EXPECT_EQ(*status, 0) << readFile(app.output()).substr(0, 4000);
}

TEST_F(AppDesktopTest, SigtermQuitsWithStatusZeroAndLeavesNoWebProcess) {
  Double double_(0, "sigterm");
  ASSERT_FALSE(double_.url().empty());
  App app(fixtureLaunch(double_.url()), "sigterm");
  ASSERT_TRUE(app.waitRevealed());
  std::vector<pid_t> web;
  for (pid_t child : childrenOf(app.child().pid()))
    if (isWebKitProcess(child)) web.push_back(child);
  ASSERT_FALSE(web.empty()) << "no web process found under the program";

  app.child().signal(SIGTERM);
  auto status = app.child().waitExit(kStepTimeout);
  ASSERT_TRUE(status) << "SIGTERM did not quit";
  EXPECT_EQ(*status, 0) << readFile(app.output()).substr(0, 4000);
  // The web processes go once they see the program's end; on a busy machine
  // that can take longer than the program's own exit. One left behind stays.
  auto deadline = std::chrono::steady_clock::now() + kStepTimeout;
  auto anyAlive = [&] {
    for (pid_t pid : web)
      if (pidAlive(pid) && isWebKitProcess(pid)) return true;
    return false;
  };
  while (anyAlive() && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(50ms);
  EXPECT_FALSE(anyAlive()) << "a web process outlived the program";
}

TEST_F(AppDesktopTest, ASecondLaunchReopensTheRunningInstance) {
  Double double_(0, "reopen");
  ASSERT_FALSE(double_.url().empty());
  App app(fixtureLaunch(double_.url()), "reopen");
  auto first = app.waitRevealed();
  ASSERT_TRUE(first);
  Child second({NORVALE_APP_FOR_TESTING}, {{"ASAN_OPTIONS", "detect_leaks=0"}},
               outputDir() / "reopen-second.out");
  auto status = second.waitExit(kStartTimeout);
  ASSERT_TRUE(status) << "the second launch kept running";
  EXPECT_EQ(*status, 0);
  auto report = app.report();
  ASSERT_TRUE(report) << "the first instance is gone";
  EXPECT_EQ((*report)["pid"], (*first)["pid"]);
  EXPECT_EQ((*report)["windowVisible"], true);
  app.expectEndsOnSignal();
}

TEST_F(AppDesktopTest, ProductionModeWaitsForTheServerAndRetriesWhenItIsUp) {
  ASSERT_TRUE(portIsFree(kProductionPort))
      << "port " << kProductionPort << " is taken: the local server's port must be free";
  const std::string url = "http://127.0.0.1:" + std::to_string(kProductionPort);
  App app({{"NORVALE_LAUNCH_MODE", "LOCAL"},
           {"NORVALE_API_URL", url},
           {"NORVALE_WORKSPACE_ID", kWorkspace}},
          "production");
  auto waiting = app.waitFor(
      [](const json& r) {
        const json& projected = r["projected"];
        return r.value("revealed", false) && projected.is_object() &&
               projected["startup"]["phase"] == "WAITING_FOR_SERVER";
      },
      kStartTimeout);
  ASSERT_TRUE(waiting) << "is something else serving " << url << "?";
  const fs::path waitingShot = outputDir() / "app-waiting-for-server.png";
  EXPECT_TRUE(app.writeDrawnSnapshot(waitingShot));
  std::cout << "waiting for the server: " << waitingShot.string() << std::endl;

  Double double_(kProductionPort, "production");
  ASSERT_FALSE(double_.url().empty())
      << "port " << kProductionPort << " is taken: " << readFile(double_.output());
  ASSERT_TRUE(app.ask("Click", "[data-action=RETRY_STARTUP]"));
  auto ready = app.waitFor([](const json& r) {
    const json& projected = r["projected"];
    return projected.is_object() && projected["startup"]["phase"] == "READY";
  });
  ASSERT_TRUE(ready);
  // A local, durable launch is where a local backend controller would be
  // made, but the shipped program passes no factory: no slot, no room.
  EXPECT_TRUE((*ready)["projected"].contains("localBackend"));
  EXPECT_EQ((*ready)["projected"]["localBackend"], nullptr);
  EXPECT_TRUE(app.shellShows("body:not(:has(.local-backend))"));
  // Nothing is stored in the keyring, so the login sheet comes up. While a
  // sheet is up a first signal is refused like a quit from the menu; the
  // second one quits without asking.
  auto login =
      app.waitFor([](const json& r) { return r.value("sheetTitle", json()) == "Zunkaにログイン"; });
  ASSERT_TRUE(login);
  app.child().signal(SIGTERM);
  EXPECT_EQ(app.child().waitExit(std::chrono::seconds(2)), std::nullopt);
  app.expectEndsOnSignal();
}

// Fixture mode against the seeded double: the new-note button creates
// exactly one meeting and opens it.
TEST_F(AppDesktopTest, FixtureModeCreatesOneNoteAndOpensIt) {
  servicedouble::ServiceDoubleThread double_;
  const servicedouble::ServiceStores stores = servicedouble::installAllRoutes(double_.service());
  seedFixtureAccount(stores);
  App app(fixtureLaunch(double_.baseURL()), "create-note");
  ASSERT_TRUE(app.waitRevealed());
  // Pressed once, as soon as it is drawn.
  ASSERT_TRUE(
      app.waitFor([&](const json&) { return app.ask("Click", "[data-action=CREATE_NOTE]"); }));
  auto opened = app.waitFor([](const json& r) {
    const json& projected = r["projected"];
    return projected.is_object() && projected["screen"] == "NOTE";
  });
  ASSERT_TRUE(opened);
  // The created note shows in the editor, empty, under its title.
  auto settled = app.waitFor([&](const json& r) {
    return stores.meetings->createCount() >= 1 && r["projected"]["title"] == "無題のノート" &&
           r["noteEditorStage"] == "APPLIED";
  });
  ASSERT_TRUE(settled);
  EXPECT_EQ((*settled)["projected"]["status"], "保存済み");
  EXPECT_TRUE((*settled)["noteMeetingID"].is_string());
  EXPECT_EQ(app.editorText(), std::vector<std::string>{""});
  int creations = 0;
  for (const auto& request : double_.service().requests())
    if (request.method == "POST" && request.path == "/v1/meetings") ++creations;
  EXPECT_EQ(creations, 1);
  EXPECT_EQ(stores.meetings->createCount(), 1);
  // The page draws the note screen (its header's status line is there).
  EXPECT_TRUE(app.ask("Click", ".note-page[data-active=true] .note-status"));
  app.expectEndsOnSignal();
}

// A person presses a control of the title band the moment it shows, and
// once: 新規ノート right after the window first shows the list and right
// after each way back to the list from a note, ノート一覧 right after the
// note shows. The band drags the window from where the page has no
// control; none of these presses may be taken for a drag: each one makes
// its command.
TEST_F(AppDesktopTest, FixtureModeTheBandsControlsTakeTheFirstPressOnEveryScreen) {
  servicedouble::ServiceDoubleThread double_;
  const servicedouble::ServiceStores stores = servicedouble::installAllRoutes(double_.service());
  seedFixtureAccount(stores);
  App app(fixtureLaunch(double_.baseURL()), "band-first-press");
  ASSERT_TRUE(app.waitRevealed());
  const auto dispatched = [](const json& r, const std::string& action) {
    std::size_t count = 0;
    if (r["dispatches"].is_array())
      for (const json& each : r["dispatches"]) count += each.value("action", "") == action;
    return count;
  };
  // Clicked once, the moment the page has drawn it: asked for again and
  // again without a pause until it is there (a click that found no such
  // element sent no input). The page then sends the control's command, the
  // `nth` of its kind.
  const auto pressOnce = [&](const char* selector, const std::string& action, std::size_t nth) {
    const auto until = std::chrono::steady_clock::now() + kStepTimeout;
    bool clicked = false;
    while (!clicked && std::chrono::steady_clock::now() < until)
      clicked = app.ask("Click", selector);
    return clicked &&
           app.waitFor([&](const json& r) { return dispatched(r, action) >= nth; }, 5s).has_value();
  };
  for (std::size_t round = 1; round <= 3; ++round) {
    SCOPED_TRACE(round);
    ASSERT_TRUE(pressOnce("[data-screen=LIST] [data-action=CREATE_NOTE]", "CREATE_NOTE", round))
        << "one press on 新規ノート made no command";
    ASSERT_TRUE(app.waitFor([](const json& r) {
      return r["projected"]["screen"] == "NOTE" && r["noteEditorStage"] == "APPLIED";
    }));
    ASSERT_TRUE(pressOnce("[data-screen=NOTE] [data-action=HOME]", "HOME", round))
        << "one press on ノート一覧 made no command";
    ASSERT_TRUE(app.waitFor([](const json& r) { return r["projected"]["screen"] == "LIST"; }));
  }
  app.expectEndsOnSignal();
}

// A seeded note in the real editor: Latin typing through the X server and a
// Japanese input-method commit each end in one PATCH with the block's new
// text and "保存済み"; Ctrl+Z undoes through the host's history request; a
// change made at the double reaches the page as a server copy.
TEST_F(AppDesktopTest, FixtureModeEditsASeededNoteInTheEditor) {
  servicedouble::ServiceDoubleThread double_;
  const servicedouble::ServiceStores stores = servicedouble::installAllRoutes(double_.service());
  seedFixtureAccount(stores);
  const std::string meeting = servicedouble::FixtureMeetings::kRegular;
  const std::string lastBlock = "00000000-0000-4000-8000-0000000d0103";
  const std::string lastText = "次回までに検証環境の手順をまとめます。";
  App app(fixtureLaunch(double_.baseURL()), "editor");
  ASSERT_TRUE(app.waitRevealed());
  ASSERT_TRUE(app.waitFor([&](const json&) { return app.ask("OpenNote", meeting); }));
  auto shown = app.waitFor([&](const json& r) {
    return r["noteMeetingID"] == meeting && r["noteEditorStage"] == "APPLIED";
  });
  ASSERT_TRUE(shown);
  EXPECT_EQ(app.editorText(),
            (std::vector<std::string>{"今週の進捗を共有しました。",
                                      "リリース日は来月の第二週で確定です。", lastText}));
  // The note's page shows where the list was: below its three lines the
  // page is blank, with nothing of the list nor a black area left drawn.
  const fs::path opened = outputDir() / "app-note-opened.png";
  int leftOver = -1;
  for (auto until = std::chrono::steady_clock::now() + 10s;
       leftOver != 0 && std::chrono::steady_clock::now() < until;
       std::this_thread::sleep_for(250ms)) {
    ASSERT_TRUE(app.writeDrawnSnapshot(opened));
    leftOver = nonWhitePixels(opened, 0.05, 0.40, 0.95, 0.85);
  }
  EXPECT_EQ(leftOver, 0) << opened.string();

  // Waits for the note's PATCH number `count` and the saved status after it.
  auto savedPatch = [&](std::size_t count) -> std::optional<json> {
    auto saved = app.waitFor([&](const json& r) {
      return notePatches(double_.service(), meeting).size() >= count &&
             r["projected"]["status"] == "保存済み";
    });
    if (!saved) return std::nullopt;
    std::vector<json> patches = notePatches(double_.service(), meeting);
    EXPECT_EQ(patches.size(), count) << "one PATCH per pause in typing";
    return patches.back();
  };
  // The one operation a PATCH should carry: the last block's new text.
  auto expectUpdate = [&](const json& patch, const std::string& text) {
    SCOPED_TRACE(patch.dump().substr(0, 600));
    ASSERT_TRUE(patch["block_operations"].is_array());
    ASSERT_EQ(patch["block_operations"].size(), 1u);
    const json& operation = patch["block_operations"][0];
    EXPECT_EQ(operation["action"], "UPDATE");
    EXPECT_EQ(operation["block_id"], lastBlock);
    EXPECT_EQ(blockText(operation), text);
  };

  ASSERT_TRUE(app.ask("EditorType", " Latin note"));
  auto typed = savedPatch(1);
  ASSERT_TRUE(typed);
  expectUpdate(*typed, lastText + " Latin note");
  EXPECT_EQ((*typed)["base_revision"], 1);

  EXPECT_EQ(app.answer("EditorCompose", g_variant_new("(ss)", "ていれい", "定例")),
            std::optional<bool>(true));
  auto composed = savedPatch(2);
  ASSERT_TRUE(composed);
  expectUpdate(*composed, lastText + " Latin note定例");

  // The undo key reaches the page only as the host's history request: the
  // page itself leaves the engine's undo alone.
  auto focus = app.report();
  ASSERT_TRUE(focus);
  EXPECT_EQ((*focus)["noteEditorFocused"], true);
  EXPECT_EQ((*focus)["noteEditorKeyWindow"], true);
  ASSERT_TRUE(app.ask("PressKeys", "<Primary>z"));
  auto undone = savedPatch(3);
  ASSERT_TRUE(undone);
  expectUpdate(*undone, lastText + " Latin note");

  // Another writer's change arrives with the next check of the note.
  stores.meetings->bumpNote(meeting, "RAW");
  std::optional<std::vector<std::string>> text;
  auto deadline = std::chrono::steady_clock::now() + kStepTimeout;
  while (std::chrono::steady_clock::now() < deadline) {
    text = app.editorText();
    if (text && !text->empty() && text->front().ends_with(" (更新)")) break;
    std::this_thread::sleep_for(250ms);
  }
  ASSERT_TRUE(text);
  EXPECT_EQ(*text, (std::vector<std::string>{"今週の進捗を共有しました。 (更新)",
                                             "リリース日は来月の第二週で確定です。",
                                             lastText + " Latin note"}));
  EXPECT_EQ(notePatches(double_.service(), meeting).size(), 3u) << "a server copy is not saved";

  const fs::path window = outputDir() / "app-editor.png";
  ASSERT_TRUE(app.writeDrawnSnapshot(window));
  std::cout << "editor window: " << window.string() << std::endl;
  app.expectEndsOnSignal();
}

// Production mode reaches the service over HTTPS only: a build of the test
// control trusts the double's test certificate when told to and nothing of
// it otherwise. The double runs in the test (its requests are read there),
// with every route and the fixture seed, as the end-to-end tests use it.
TEST_F(AppDesktopTest, ProductionOverHTTPSTrustsTheTestAuthorityOnlyWhenTold) {
  files::TemporaryDirectoryForTesting folder;
  const servicedouble::TLSFiles tls = servicedouble::TestCertificate::make().writeTo(folder.path());
  servicedouble::ServiceDoubleThread double_(0, tls);
  const servicedouble::ServiceStores stores = servicedouble::installAllRoutes(double_.service());
  servicedouble::seedFixture(*stores.accounts, *stores.access, *stores.meetings);
  ASSERT_EQ(double_.baseURL().rfind("https://127.0.0.1:", 0), 0u);
  const auto phaseIs = [](const char* phase) {
    return [phase](const json& r) {
      const json& projected = r["projected"];
      return r.value("revealed", false) && projected.is_object() &&
             projected["startup"]["phase"] == phase;
    };
  };
  const auto readinessChecks = [&] {
    int count = 0;
    for (const auto& request : double_.service().requests())
      if (request.path == "/v1/client-readiness") ++count;
    return count;
  };
  std::map<std::string, std::string> launch{{"NORVALE_API_URL", double_.baseURL()},
                                            {"NORVALE_WORKSPACE_MODE", "PERSONAL_DISCOVERY"},
                                            {"NORVALE_CREDENTIAL_STORAGE", "memory"}};
  {
    App untrusting(launch, "https-untrusted");
    auto refused = untrusting.waitFor(phaseIs("WAITING_FOR_SERVER"), kStartTimeout);
    ASSERT_TRUE(refused);
    EXPECT_EQ(readinessChecks(), 0) << "a check got past the handshake";
    untrusting.child().signal(SIGTERM);
    EXPECT_EQ(untrusting.child().waitExit(kStepTimeout), std::optional<int>(0));
  }

  launch["NORVALE_TESTING_TLS_CA_FILE"] = tls.certificate.string();
  App app(launch, "https");
  auto ready = app.waitFor(phaseIs("READY"), kStartTimeout);
  ASSERT_TRUE(ready);
  EXPECT_GE(readinessChecks(), 1);
  EXPECT_EQ((*ready)["guideShown"], false);
  EXPECT_EQ((*ready)["onboardingShown"], false);
  EXPECT_TRUE((*ready).contains("sheetTitle"));
  // No sheet shows a page and no entry has that name: each method answers,
  // and answers false.
  EXPECT_EQ(app.answer("SheetReady", nullptr), std::optional<bool>(false));
  EXPECT_EQ(app.answer("SheetClick", g_variant_new("(s)", "button")), std::optional<bool>(false));
  EXPECT_EQ(app.answer("TypeInto", g_variant_new("(ss)", "no-such-entry", "abc")),
            std::optional<bool>(false));
  // Nothing is stored in the keyring, so the login sheet comes up; while it
  // is up a first signal is refused and the second quits without asking.
  auto login =
      app.waitFor([](const json& r) { return r.value("sheetTitle", json()) == "Zunkaにログイン"; });
  ASSERT_TRUE(login);
  app.child().signal(SIGTERM);
  EXPECT_EQ(app.child().waitExit(std::chrono::seconds(2)), std::nullopt);
  app.expectEndsOnSignal();
}

// The production service played by the double over HTTPS, in the test, and
// the private folders of a user who never used the program: preferences,
// caches and the browser the program opens (the test browser, which
// completes the login page's consent by calling the loopback back). The
// keyring is the desktop session's; the double's free port makes the
// origin, and with it every stored key, new on each run.
class ProductionService {
 public:
  static constexpr char kUser[] = "3c1e5a70-9d2b-4f68-8a41-6b0e2d7c9f15";
  static constexpr char kWorkspace[] = "3c1e5a70-9d2b-4f68-8a41-6b0e2d7cb002";

  ProductionService()
      : tls_(servicedouble::TestCertificate::make().writeTo(folder_.path())),
        double_(0, tls_),
        stores_(servicedouble::installAllRoutes(double_.service())) {
    servicedouble::registerTestBrowser(folder_.path() / "data", folder_.path() / "config",
                                       NORVALE_TEST_BROWSER_FOR_TESTING);
  }

  const servicedouble::ServiceStores& stores() const { return stores_; }
  std::string origin() { return double_.baseURL(); }

  std::map<std::string, std::string> launch() {
    return {{"NORVALE_API_URL", double_.baseURL()},
            {"NORVALE_WORKSPACE_MODE", "PERSONAL_DISCOVERY"},
            {"NORVALE_TESTING_TLS_CA_FILE", tls_.certificate.string()},
            {"XDG_DATA_HOME", (folder_.path() / "data").string()},
            {"XDG_CONFIG_HOME", (folder_.path() / "config").string()},
            {"XDG_CACHE_HOME", (folder_.path() / "cache").string()}};
  }

  // The preference file's object; empty while there is none.
  json preferences() const {
    json stored = json::parse(
        readFile(folder_.path() / "config" / "jp.quorel.foundation" / "preferences.json"), nullptr,
        false);
    return stored.is_object() ? stored : json::object();
  }

  int requestsTo(const std::string& method, const std::string& path) {
    int count = 0;
    for (const auto& request : double_.service().requests())
      if (request.method == method && request.path == path) ++count;
    return count;
  }

 private:
  files::TemporaryDirectoryForTesting folder_;
  servicedouble::TLSFiles tls_;
  servicedouble::ServiceDoubleThread double_;
  servicedouble::ServiceStores stores_;
};

bool sheetIs(const json& report, const char* title) {
  return report.value("sheetTitle", json()) == title;
}

// Whether the sheet's page had an element matching `selector`, clicked.
bool sheetClick(App& app, const std::string& selector) {
  return app.answer("SheetClick", g_variant_new("(s)", selector.c_str())) == std::optional(true);
}

// Clicks the first element of the sheet's page matching `selector` once
// one is there (the page renders each state it is sent a moment later).
bool sheetClickWhenThere(App& app, const std::string& selector) {
  auto deadline = std::chrono::steady_clock::now() + kStepTimeout;
  while (std::chrono::steady_clock::now() < deadline) {
    if (sheetClick(app, selector)) return true;
    if (app.child().waitExit(0ms)) break;
    std::this_thread::sleep_for(150ms);
  }
  ADD_FAILURE() << "the sheet's page never showed " << selector << "\n"
                << readFile(app.output()).substr(0, 4000);
  return false;
}

// A first launch of a user with trial access: the login sheet, the browser
// login, the personal workspace, then the meeting guide's two stages
// clicked through to their end, which marks the guide done for this origin
// and user. A second launch with the same folders signs in from the
// keyring without a sheet and offers no guide.
TEST_F(AppDesktopTest, FirstProductionLaunchLogsInThroughTheBrowserAndRunsTheGuideOnce) {
  ProductionService service;
  const auto& stores = service.stores();
  stores.logins->setUser(ProductionService::kUser, "ACTIVE");
  stores.accounts->setProfile(ProductionService::kUser, "本番ユーザー", "user@example.invalid");
  stores.access->setPilot(ProductionService::kUser, "ACTIVE");
  stores.access->addWorkspace(ProductionService::kUser, ProductionService::kWorkspace);
  const std::string mark =
      "Zunka.MeetingGuide.Completed|" + service.origin() + "|" + ProductionService::kUser;
  {
    App app(service.launch(), "first-launch");
    auto login =
        app.waitFor([](const json& r) { return sheetIs(r, "Zunkaにログイン"); }, kStartTimeout);
    ASSERT_TRUE(login);
    EXPECT_EQ((*login)["onboardingShown"], false);
    ASSERT_TRUE(app.ask("ClickButton", "Googleでログイン"));

    // The workspace resolved, the session was adopted: the audio setup.
    auto setup = app.waitFor([](const json& r) { return r.value("onboardingShown", false); });
    ASSERT_TRUE(setup);
    EXPECT_EQ(stores.logins->grants(), 1u);
    EXPECT_GE(service.requestsTo("GET", "/v1/users/me/workspaces"), 1);
    EXPECT_EQ((*setup)["guideShown"], false);
    EXPECT_TRUE((*setup)["sheetTitle"].is_string());
    auto deadline = std::chrono::steady_clock::now() + kStepTimeout;
    while (app.answer("SheetReady", nullptr) != std::optional(true)) {
      ASSERT_LT(std::chrono::steady_clock::now(), deadline)
          << "the audio setup's page never loaded";
      std::this_thread::sleep_for(150ms);
    }
    const fs::path setupShot = outputDir() / "first-launch-audio-setup.png";
    EXPECT_TRUE(app.writeDrawnSnapshot(setupShot));
    std::cout << "audio setup: " << setupShot.string() << std::endl;
    // Its two steps: the microphone, not asked for yet in these folders,
    // then the application audio, heard on the session's sound server once
    // the test tone plays.
    ASSERT_TRUE(sheetClickWhenThere(
        app, "[data-step=MICROPHONE] [data-action=REQUEST_MICROPHONE]:enabled"));
    ASSERT_TRUE(sheetClickWhenThere(app, "[data-step=MICROPHONE] [data-action=NEXT]:enabled"));
    ASSERT_TRUE(sheetClickWhenThere(
        app, "[data-step=SYSTEM_AUDIO] [data-action=REQUEST_SYSTEM_AUDIO]:enabled"));
    ASSERT_TRUE(sheetClickWhenThere(app, "[data-action=PLAY_TEST_SOUND]:enabled"));
    ASSERT_TRUE(sheetClickWhenThere(app, "[data-step=SYSTEM_AUDIO] [data-action=NEXT]:enabled"));

    auto practice = app.waitFor([](const json& r) {
      return r.value("guideShown", false) && !r.value("onboardingShown", true);
    });
    ASSERT_TRUE(practice);
    EXPECT_FALSE(service.preferences().contains(mark)) << "marked before the tour ended";
    // Once the page reported itself ready: the tour's steps one by one,
    // then its finish.
    const std::string ready = "html[data-guide-state=ready] ";
    ASSERT_TRUE(sheetClickWhenThere(app, ready + "#guide-next:not([hidden])"));
    int steps = 1;
    const auto tourDeadline = std::chrono::steady_clock::now() + kStepTimeout;
    while (!sheetClick(app, ready + "#guide-finish:not([hidden])")) {
      ASSERT_LT(steps, 20) << "the tour never reached its end";
      ASSERT_LT(std::chrono::steady_clock::now(), tourDeadline)
          << "the tour stopped after " << steps << " steps; "
          << app.report().value_or(json()).dump().substr(0, 600) << "\n"
          << readFile(app.output()).substr(0, 4000);
      if (sheetClick(app, ready + "#guide-next:not([hidden])")) ++steps;
      std::this_thread::sleep_for(150ms);
    }
    auto finished = app.waitFor([](const json& r) {
      return !r.value("guideShown", true) && r.value("sheetTitle", json()).is_null();
    });
    ASSERT_TRUE(finished);
    const json preferences = service.preferences();
    EXPECT_EQ(preferences.value(mark, json()), true) << preferences.dump();
    app.child().signal(SIGTERM);
    EXPECT_EQ(app.child().waitExit(kStepTimeout), std::optional<int>(0))
        << outputTail(app.output());
  }

  const int refreshes = service.requestsTo("POST", "/v1/auth/refresh");
  App again(service.launch(), "second-launch");
  auto restored = again.waitFor(
      [](const json& r) {
        const json& projected = r["projected"];
        return projected.is_object() && projected["sessionStatus"] == "ログイン済み";
      },
      kStartTimeout);
  ASSERT_TRUE(restored);
  EXPECT_EQ((*restored)["sheetTitle"], nullptr);
  EXPECT_EQ((*restored)["onboardingShown"], false);
  EXPECT_EQ((*restored)["guideShown"], false);
  EXPECT_EQ(stores.logins->flows().size(), 1u) << "a second browser login started";
  EXPECT_GT(service.requestsTo("POST", "/v1/auth/refresh"), refreshes)
      << "the stored refresh token was not used";
  // Nothing comes up a little later either.
  std::this_thread::sleep_for(1s);
  auto later = again.report();
  ASSERT_TRUE(later);
  EXPECT_EQ((*later)["sheetTitle"], nullptr);
  EXPECT_EQ((*later)["guideShown"], false);
  EXPECT_EQ((*later)["onboardingShown"], false);
  again.child().signal(SIGTERM);
  EXPECT_EQ(again.child().waitExit(kStepTimeout), std::optional<int>(0));
}

// A user the service has not let in yet: after the browser login the
// workspace sheet shows the access request's landing page.
TEST_F(AppDesktopTest, ALoginWithoutTrialAccessShowsTheAccessSheet) {
  ProductionService service;
  const auto& stores = service.stores();
  stores.logins->setUser(ProductionService::kUser, "NONE");
  stores.accounts->setProfile(ProductionService::kUser, "申請前ユーザー", "new@example.invalid");
  stores.access->setPilot(ProductionService::kUser, "NONE");
  App app(service.launch(), "no-access");
  ASSERT_TRUE(
      app.waitFor([](const json& r) { return sheetIs(r, "Zunkaにログイン"); }, kStartTimeout));
  ASSERT_TRUE(app.ask("ClickButton", "Googleでログイン"));
  auto access = app.waitFor([](const json& r) { return sheetIs(r, "Zunkaの利用を開始"); });
  ASSERT_TRUE(access);
  EXPECT_EQ((*access)["onboardingShown"], false);
  EXPECT_EQ((*access)["guideShown"], false);
  // The landing page once the access status and the profile are in.
  ASSERT_TRUE(app.waitFor([&](const json&) {
    return service.requestsTo("GET", "/v1/pilot-access/request") >= 1 &&
           service.requestsTo("GET", "/v1/users/me/profile") >= 1;
  }));
  std::this_thread::sleep_for(500ms);
  const fs::path shot = outputDir() / "no-access-sheet.png";
  ASSERT_TRUE(app.writeDrawnSnapshot(shot));
  std::cout << "access sheet: " << shot.string() << std::endl;
  EXPECT_EQ(stores.access->requestStateOf(ProductionService::kUser), std::nullopt);
  // Its primary button is the request's.
  ASSERT_TRUE(app.ask("ClickButton", "利用を申請"));
  ASSERT_TRUE(app.waitFor([&](const json&) {
    return stores.access->requestStateOf(ProductionService::kUser) ==
           std::optional<std::string>("PENDING");
  }));
  app.child().signal(SIGTERM);
  app.child().waitExit(2s);
  app.expectEndsOnSignal();
}

// The editor page root's summary-writing mark: "true" while the page dims
// and shimmers the note body over a summary being revealed.
json summaryWritingMark(App& app) {
  auto reply = app.call("EditorSummaryWriting", nullptr, "(s)");
  if (!reply) return nullptr;
  const gchar* text = nullptr;
  g_variant_get(reply.get(), "(&s)", &text);
  return json::parse(text ? text : "", nullptr, false);
}

// The recording panel reached as a user reaches it: the note's footer
// control opens it docked over the note; a recording started, paused,
// resumed and ended from the panel's own buttons reaches the double as the
// exact capture requests, while the panel shows the state and a running
// clock; its summary sheet opens over the dimmed window and the panel
// closes with its close button while the recording's flow stays.
TEST_F(AppDesktopTest, FixtureModeRecordsFromThePanelOpenedInTheNote) {
  TestTone tone;
  ASSERT_TRUE(tone.ready()) << "no test tone source on the session's sound server";
  servicedouble::ServiceDoubleThread double_;
  const servicedouble::ServiceStores stores = servicedouble::installAllRoutes(double_.service());
  seedFixtureAccount(stores);
  const std::string meeting = servicedouble::FixtureMeetings::kRegular;
  App app(fixtureLaunch(double_.baseURL()), "recording");
  ASSERT_TRUE(app.waitRevealed());
  ASSERT_TRUE(app.openNote(meeting));
  EXPECT_EQ(app.report().value_or(json())["audioPanel"], nullptr);

  const auto panelIs = [](const char* mode, const char* capture = nullptr) {
    return [mode, capture](const json& r) {
      const json& panel = r["audioPanel"];
      return panel.is_object() && panel["mode"] == mode && panel["presented"] == true &&
             (!capture || panel["captureState"] == capture);
    };
  };
  const auto panelText = [&](const char* selector) { return app.panelText(selector); };

  // The footer's control opens the panel, docked over the bottom of the note.
  ASSERT_TRUE(app.ask("Click", ".note-footer [data-action=AUDIO]"));
  auto docked = app.waitFor(panelIs("recording-details", "IDLE"), kStartTimeout);
  ASSERT_TRUE(docked);
  const json frame = (*docked)["audioPanel"]["frame"];
  ASSERT_TRUE(frame.is_array() && frame.size() == 4u) << frame.dump();
  EXPECT_GT(frame[2].get<int>(), 0);
  EXPECT_LE(frame[2].get<int>(), 673);
  EXPECT_GT(frame[3].get<int>(), 0);
  EXPECT_LE(frame[3].get<int>(), 440);
  // The page shows a state a moment after the program holds it.
  EXPECT_TRUE(app.waitFor([&](const json&) { return panelText(".capture-state") == "待機中"; }))
      << panelText(".capture-state").dump();
  // The card reaches the screen a few frames after it was revealed.
  std::this_thread::sleep_for(1s);
  const fs::path dockedShot = outputDir() / "recording-panel-docked.png";
  ASSERT_TRUE(app.writeDrawnSnapshot(dockedShot));
  std::cout << "docked panel: " << dockedShot.string() << std::endl;

  // The sources offered are the stored preferences' (both, when none are
  // stored); the start uses them as they are.
  std::cout << "checked sources: " << panelText("[data-key=source-MIC]:checked").dump() << " "
            << panelText("[data-key=source-SYSTEM]:checked").dump() << std::endl;
  ASSERT_TRUE(app.panelClick("[data-action=START]:enabled"));
  auto recording = app.waitFor(panelIs("recording-details", "RECORDING"));
  ASSERT_TRUE(recording) << panelText(".recording-panel-status").dump() << "\n"
                         << readFile(app.output()).substr(0, 4000);
  EXPECT_TRUE(app.waitFor([&](const json&) { return panelText(".capture-state") == "録音中"; }))
      << panelText(".capture-state").dump();
  // The clock runs between state changes.
  const json firstClock = panelText(".recording-clock");
  ASSERT_TRUE(firstClock.is_string());
  ASSERT_TRUE(app.waitFor([&](const json&) {
    const json now = panelText(".recording-clock");
    return now.is_string() && now.get<std::string>() > firstClock.get<std::string>();
  }));
  // The tones stream live to the double, whose finals (one per second of
  // each source's audio) come back as rows of the panel's transcript.
  auto liveRow = app.waitFor([&](const json&) {
    const json text = panelText("ol.transcript li .text");
    return text.is_string() && text.get<std::string>().find("秒目") != std::string::npos;
  });
  ASSERT_TRUE(liveRow) << panelText(".transcript-tab").dump() << "\n"
                       << readFile(app.output()).substr(0, 4000);
  std::cout << "first live row: " << panelText("ol.transcript li").dump() << std::endl;
  const fs::path recordingShot = outputDir() / "recording-panel-recording.png";
  ASSERT_TRUE(app.writeDrawnSnapshot(recordingShot));
  std::cout << "recording: " << recordingShot.string() << std::endl;

  ASSERT_TRUE(app.panelClick("[data-action=PAUSE]:enabled"));
  ASSERT_TRUE(app.waitFor(panelIs("recording-details", "PAUSED")));
  EXPECT_TRUE(app.waitFor([&](const json&) { return panelText(".capture-state") == "一時停止中"; }))
      << panelText(".capture-state").dump();
  ASSERT_TRUE(app.panelClick("[data-action=RESUME]:enabled"));
  ASSERT_TRUE(app.waitFor(panelIs("recording-details", "RECORDING")));
  ASSERT_TRUE(app.panelClick("[data-action=END]:enabled"));
  auto ended = app.waitFor([&](const json& r) {
    const json& panel = r["audioPanel"];
    return panel.is_object() &&
           (panel["captureState"] == "COMPLETED" || panel["captureState"] == "ENDED");
  });
  ASSERT_TRUE(ended);
  EXPECT_TRUE(app.waitFor([&](const json&) {
    const json label = panelText(".capture-state");
    return label == "録音済み" || label == "終了しました";
  })) << panelText(".capture-state").dump();

  // What the double saw: one session made for the note, then exactly the
  // three controls, each against the session's version and state.
  std::vector<json> creates;
  std::vector<json> controls;
  std::string session;
  for (const auto& request : double_.service().requests()) {
    if (request.method == "POST" && request.path == "/v1/meetings/" + meeting + "/capture-sessions")
      creates.push_back(json::parse(request.body, nullptr, false));
    if (request.method == "POST" && request.path.ends_with("/control") &&
        request.path.starts_with("/v1/capture-sessions/")) {
      session = request.path.substr(21, request.path.size() - 21 - 8);
      controls.push_back(json::parse(request.body, nullptr, false));
    }
  }
  ASSERT_EQ(creates.size(), 1u);
  std::cout << "create: " << creates[0].dump() << std::endl;
  EXPECT_TRUE(creates[0]["client_mono_origin_ns"].is_string()) << creates[0].dump();
  ASSERT_EQ(controls.size(), 3u);
  const json expected[] = {
      {{"expected_session_version", 1},
       {"expected_capture_state", "RECORDING"},
       {"action", "PAUSE"},
       {"reason", "USER"}},
      {{"expected_session_version", 2},
       {"expected_capture_state", "PAUSED"},
       {"action", "RESUME"},
       {"reason", "USER"}},
      // The panel's plain end asks for no summary.
      {{"expected_session_version", 3},
       {"expected_capture_state", "RECORDING"},
       {"action", "END"},
       {"reason", "USER"},
       {"summary_choice", {{"mode", "SKIP"}}}},
  };
  for (std::size_t i = 0; i < controls.size(); ++i) {
    json body = controls[i];
    std::cout << "control " << i << ": " << body.dump() << std::endl;
    // Without the live socket the captured audio never reached the service,
    // which a stop must say.
    if (body.contains("input_unconfirmed")) {
      EXPECT_EQ(body["input_unconfirmed"], true);
      body.erase("input_unconfirmed");
    }
    EXPECT_EQ(body, expected[i]);
  }
  EXPECT_EQ(stores.captures->session(session).value_or(json())["state"], "ENDED");

  // The summary sheet over the dimmed window, then the panel's own close.
  ASSERT_TRUE(app.panelClick("[data-key=tab-summary]"));
  ASSERT_TRUE(app.panelClick("[data-key=open-summary]"));
  // The panel takes the sheet's mode before the window lays it out anew:
  // the sheet is wider than the card once it is drawn.
  auto sheet = app.waitFor([&](const json& r) {
    const json& shown = r["audioPanel"]["frame"];
    return panelIs("summary")(r) && shown.is_array() && shown.size() == 4u &&
           shown[2].get<int>() > frame[2].get<int>();
  });
  ASSERT_TRUE(sheet) << "the card was " << frame.dump();
  const fs::path sheetShot = outputDir() / "recording-panel-summary-sheet.png";
  ASSERT_TRUE(app.writeDrawnSnapshot(sheetShot));
  std::cout << "summary sheet: " << sheetShot.string() << std::endl;

  // The models were loaded when the panel opened: the sheet makes a summary
  // of the ended recording, and its apply puts it into the note's generated
  // document, which the editor then shows.
  // What the recording left for the summary: the transcript the service kept.
  stores.transcripts->setTranscript(meeting, 3,
                                    servicedouble::TranscriptStore::utterances(1, 2, 0xc001));
  EXPECT_EQ(panelText("#summary-modal [data-key=model] option:checked"), "標準モデル")
      << readFile(app.output()).substr(0, 4000);
  // The template catalogue lists the double's curated templates; a name with
  // markup is shown as text.
  ASSERT_TRUE(app.panelClick("#summary-modal [data-key=choose-template]"));
  ASSERT_TRUE(app.waitFor(panelIs("templates")));
  ASSERT_TRUE(app.panelClick("#summary-modal [data-key=template-search]"));
  ASSERT_TRUE(app.waitFor([&](const json&) {
    return panelText("#summary-modal .templates li:nth-child(3) .grow div") == "<b>1on1</b>";
  })) << panelText("#summary-modal .templates").dump();
  EXPECT_EQ(panelText("#summary-modal .templates b"), nullptr);
  // A row's category is a tag of its own, not glued to its description.
  EXPECT_TRUE(panelText("#summary-modal .templates li:first-child .template-category").is_string());
  EXPECT_TRUE(
      panelText("#summary-modal .templates li:first-child .template-description").is_string());
  // A fixture session keeps no template drafts: nothing offers editing.
  EXPECT_EQ(panelText("#summary-modal [data-key=template-new]"), nullptr);
  EXPECT_EQ(panelText("#summary-modal [data-key^=template-edit-]"), nullptr);
  const fs::path templatesShot = outputDir() / "recording-panel-templates.png";
  ASSERT_TRUE(app.writeDrawnSnapshot(templatesShot));
  std::cout << "templates: " << templatesShot.string() << std::endl;
  ASSERT_TRUE(app.panelClick("#summary-modal [data-key=back-to-summary]"));
  ASSERT_TRUE(app.waitFor(panelIs("summary")));

  ASSERT_TRUE(app.panelClick("#summary-modal [data-action=GENERATE_SUMMARY]:enabled"))
      << panelText("#summary-modal .recording-panel-status").dump();
  const std::string summaryText = "決定事項: 次回までに見積もりを送る。";
  ASSERT_TRUE(app.waitFor([&](const json&) { return panelText(".candidate") == summaryText; }))
      << panelText("#summary-modal .recording-panel-status").dump();
  ASSERT_TRUE(app.panelClick("#summary-modal [data-action=APPLY_SUMMARY]:enabled"));
  ASSERT_TRUE(app.waitFor([&](const json&) {
    const auto blocks = app.editorText();
    return blocks && std::find(blocks->begin(), blocks->end(), summaryText) != blocks->end();
  })) << panelText("#summary-modal .recording-panel-status").dump();
  std::size_t applies = 0;
  for (const auto& request : double_.service().requests())
    if (request.method == "POST" && request.path.ends_with("/apply")) ++applies;
  EXPECT_EQ(applies, 1u) << "the candidate is written once";

  ASSERT_TRUE(app.panelClick("#summary-modal [data-key=close]"));
  auto closed = app.waitFor([](const json& r) { return r["audioPanel"].is_null(); });
  ASSERT_TRUE(closed);
  EXPECT_EQ((*closed)["projected"]["recording"]["captureState"], "COMPLETED")
      << "closing the panel let go of the recording";
  // The note's generated document with the summary, once the sheet is gone
  // and its reveal has ended: the written summary is not left dimmed.
  std::this_thread::sleep_for(1s);
  EXPECT_TRUE(app.waitFor([&](const json&) { return summaryWritingMark(app) != "true"; }))
      << summaryWritingMark(app).dump();
  const fs::path appliedShot = outputDir() / "recording-summary-in-note.png";
  ASSERT_TRUE(app.writeDrawnSnapshot(appliedShot));
  std::cout << "summary in the note: " << appliedShot.string() << std::endl;

  app.expectEndsOnSignal();
}

// A recording's transcript played from a row of the panel: after a fixture
// recording the service's transcript is shown, the first row's play control
// starts playback of the recorded audio from that utterance, the row shows
// it playing, and the sound reaches the default sink.
TEST_F(AppDesktopTest, FixtureModePlaysTheRecordingFromATranscriptRow) {
  TestTone tone;
  ASSERT_TRUE(tone.ready()) << "no test tone source on the session's sound server";
  servicedouble::ServiceDoubleThread double_;
  const servicedouble::ServiceStores stores = servicedouble::installAllRoutes(double_.service());
  seedFixtureAccount(stores);
  const std::string meeting = servicedouble::FixtureMeetings::kRegular;
  App app(fixtureLaunch(double_.baseURL()), "playback");
  ASSERT_TRUE(app.waitRevealed());
  ASSERT_TRUE(app.openNote(meeting));
  const auto panelText = [&](const char* selector) { return app.panelText(selector); };

  ASSERT_TRUE(app.ask("Click", ".note-footer [data-action=AUDIO]"));
  ASSERT_TRUE(app.waitFor(
      [](const json& r) {
        const json& panel = r["audioPanel"];
        return panel.is_object() && panel["presented"] == true && panel["captureState"] == "IDLE";
      },
      kStartTimeout));
  ASSERT_TRUE(app.panelClick("[data-action=START]:enabled"));
  ASSERT_TRUE(app.waitFor(captureIs({"RECORDING"}))) << panelText(".recording-panel-status").dump();
  // A few seconds of audio: the double keeps each second's final as a row of
  // the meeting's transcript.
  ASSERT_TRUE(app.waitFor([&](const json&) {
    return stores.transcripts->utteranceRecords(meeting).size() >= 3;
  })) << panelText(".transcript-tab").dump();
  ASSERT_TRUE(app.panelClick("[data-action=END]:enabled"));
  ASSERT_TRUE(app.waitFor(captureIs({"COMPLETED", "ENDED"})));

  // Opened again, the panel shows the service's transcript, whose final
  // rows can be played from.
  ASSERT_TRUE(app.panelClick("[data-key=close]"));
  ASSERT_TRUE(app.waitFor([](const json& r) { return r["audioPanel"].is_null(); }));
  ASSERT_TRUE(app.ask("Click", ".note-footer [data-action=AUDIO]"));
  ASSERT_TRUE(app.waitFor([](const json& r) {
    const json& panel = r["audioPanel"];
    return panel.is_object() && panel["presented"] == true;
  }));
  ASSERT_TRUE(app.waitFor([&](const json&) {
    return panelText("ol.transcript li:first-child [data-action=PLAY_TRANSCRIPT]:enabled") ==
           "▶ 再生";
  })) << panelText(".transcript-tab").dump()
      << "\n"
      << readFile(app.output()).substr(0, 4000);

  // The playback goes to the default sink; this one is the test's own.
  NullSink sink("norvale_app_playback");
  ASSERT_TRUE(sink.loaded());
  ASSERT_TRUE(pactl({"set-default-sink", sink.name()}, "playback-default"));
  MonitorRecorder recorder(sink.monitor(), 24000);
  ASSERT_TRUE(
      app.waitFor([&](const json&) { return recorder.count() > 2400 || recorder.failed(); }));
  ASSERT_TRUE(app.panelClick("ol.transcript li:first-child [data-action=PLAY_TRANSCRIPT]:enabled"));
  ASSERT_TRUE(app.waitFor([&](const json&) {
    return panelText("ol.transcript li[data-playback=PLAYING] .playing-badge") == "再生中";
  })) << panelText(".transcript-tab").dump()
      << "\n"
      << readFile(app.output()).substr(0, 4000);
  EXPECT_EQ(panelText(".playback-line"), "選択した発言の時刻から再生しています。");
  EXPECT_EQ(panelText("ol.transcript li[data-playback=PLAYING] [data-action=STOP_PLAY]"), "停止");
  const fs::path playingShot = outputDir() / "recording-panel-transcript-playing.png";
  ASSERT_TRUE(app.writeDrawnSnapshot(playingShot));
  std::cout << "transcript playing: " << playingShot.string() << std::endl;

  // The recorded tone is heard at the sink.
  float peak = 0;
  ASSERT_TRUE(app.waitFor([&](const json&) {
    for (float sample : recorder.samples()) peak = std::max(peak, std::fabs(sample));
    return peak > 0.3f || recorder.failed();
  })) << "peak "
      << peak;
  EXPECT_FALSE(recorder.failed());
  EXPECT_GT(peak, 0.3f);
  EXPECT_LT(peak, 0.6f);

  ASSERT_TRUE(app.panelClick("ol.transcript li[data-playback=PLAYING] [data-action=STOP_PLAY]"));
  ASSERT_TRUE(app.waitFor(
      [&](const json&) { return panelText("ol.transcript li[data-playback]") == nullptr; }));
  recorder.finish();
  pactl({"set-default-sink", "norvale_null"}, "playback-restore");

  std::size_t targets = 0;
  std::size_t ranges = 0;
  for (const auto& request : double_.service().requests()) {
    if (request.path.ends_with("/playback-target")) ++targets;
    if (request.path.starts_with("/v1/audio/") &&
        request.header("X-Transcript-Playback-Target").has_value())
      ++ranges;
  }
  EXPECT_EQ(targets, 1u);
  EXPECT_GE(ranges, 2u);  // the header, then at least one range of samples

  app.expectEndsOnSignal();
}

// The seeded home list in the real page: paged to its end with the More
// button, two notes selected by their check boxes and moved to the trash
// through the panel, gone from "すべて" and listed in "ゴミ箱", one restored.
TEST_F(AppDesktopTest, FixtureModeHomeListPagesSelectsTrashesAndRestores) {
  servicedouble::ServiceDoubleThread double_;
  const servicedouble::ServiceStores stores = servicedouble::installAllRoutes(double_.service());
  seedFixtureAccount(stores);
  servicedouble::FixtureIdentity identity;
  identity.userID = kUser;
  identity.workspaceID = kWorkspace;
  servicedouble::seedFixtureMeetings(*stores.meetings, identity, 118);
  servicedouble::seedFixtureFolders(*stores.palette, *stores.meetings, identity, 60, 118);
  App app(fixtureLaunch(double_.baseURL()), "home-list");
  ASSERT_TRUE(app.waitRevealed());

  const auto listed = [](const json& r) {
    std::set<std::string> ids;
    const json& projected = r["projected"];
    if (projected.is_object() && projected["meetings"].is_array())
      for (const json& item : projected["meetings"]) ids.insert(item.value("id", ""));
    return ids;
  };
  const auto shows = [&](const char* view, std::size_t count) {
    return [&, view, count](const json& r) {
      const json& projected = r["projected"];
      return projected.is_object() && projected["view"] == view && projected["loading"] == false &&
             listed(r).size() == count;
    };
  };
  // The window shows a state a little after the page took it.
  const auto shot = [&](const char* name) {
    std::this_thread::sleep_for(1500ms);
    const fs::path path = outputDir() / name;
    EXPECT_TRUE(app.writeDrawnSnapshot(path));
    std::printf("%s\n", path.c_str());
  };
  ASSERT_TRUE(app.waitFor(shows("ALL", 50)));
  const fs::path listShot = outputDir() / "home-list.png";
  ASSERT_TRUE(app.writeDrawnSnapshot(listShot));
  std::printf("home list: %s\n", listShot.c_str());

  // さらに表示 to the end: 114 active notes (six are in the trash).
  ASSERT_TRUE(app.ask("Click", "[data-action=MORE]"));
  ASSERT_TRUE(app.waitFor(shows("ALL", 100)));
  ASSERT_TRUE(app.ask("Click", "[data-action=MORE]"));
  auto end = app.waitFor(shows("ALL", 114));
  ASSERT_TRUE(end);
  EXPECT_EQ((*end)["projected"]["hasMore"], false);
  EXPECT_EQ((*end)["projected"]["listStatus"], "読み込み済み 114件");
  shot("home-list-end.png");

  const std::string first = servicedouble::FixtureMeetings::seeded(1);
  const std::string second = servicedouble::FixtureMeetings::seeded(2);
  const auto checkBox = [](const std::string& id) {
    return ".note-row[data-id=\"" + id + "\"] .note-check";
  };
  ASSERT_TRUE(app.ask("Click", checkBox(first)));
  ASSERT_TRUE(app.waitFor(
      [](const json& r) { return r["projected"]["noteSelection"].value("count", 0) == 1; }));
  ASSERT_TRUE(app.ask("Click", checkBox(second)));
  ASSERT_TRUE(app.waitFor(
      [](const json& r) { return r["projected"]["noteSelection"].value("count", 0) == 2; }));
  shot("home-selected.png");

  std::optional<json> logged = app.waitFor([](const json&) { return true; });
  ASSERT_TRUE(logged);
  // No failed chat is recorded: the list offers no reload for it.
  EXPECT_NE((*logged)["projected"]["listCanRetryLoad"], true);
  EXPECT_EQ((*logged)["projected"]["screen"], "LIST");
  EXPECT_EQ((*logged)["projected"]["noteSelection"]["count"], 2);

  ASSERT_TRUE(app.ask("Click", "[data-action=TRASH_SELECTED_NOTES]"));
  auto done = app.waitFor([](const json& r) {
    const json& action = r["projected"]["noteTrashAction"];
    return action.is_object() && action["phase"] == "DONE";
  });
  ASSERT_TRUE(done);
  EXPECT_EQ((*done)["projected"]["noteTrashAction"]["message"],
            "2件のノートをごみ箱に移動しました。");
  shot("home-trash-panel.png");

  ASSERT_TRUE(app.ask("Click", "[data-action=NOTE_TRASH_CLOSE]"));
  auto closed = app.waitFor([&](const json& r) {
    return r["projected"]["noteTrashAction"].is_null() && shows("ALL", 112)(r);
  });
  ASSERT_TRUE(closed);
  EXPECT_FALSE(listed(*closed).contains(first));
  EXPECT_FALSE(listed(*closed).contains(second));

  ASSERT_TRUE(app.ask("Click", "[data-view=TRASH]"));
  auto trash = app.waitFor(shows("TRASH", 8));
  ASSERT_TRUE(trash);
  EXPECT_TRUE(listed(*trash).contains(first));
  EXPECT_TRUE(listed(*trash).contains(second));
  shot("home-trash-view.png");

  ASSERT_TRUE(app.ask("Click", ".note-row[data-id=\"" + first + "\"] [data-action=RESTORE_NOTE]"));
  ASSERT_TRUE(app.waitFor([](const json& r) {
    const json& action = r["projected"]["noteTrashAction"];
    return action.is_object() && action["phase"] == "DONE" &&
           action["message"] == "1件のノートを復元しました。";
  }));
  ASSERT_TRUE(app.ask("Click", "[data-action=NOTE_TRASH_CLOSE]"));
  ASSERT_TRUE(app.waitFor(shows("TRASH", 7)));
  ASSERT_TRUE(app.ask("Click", "[data-view=ALL]"));
  auto back = app.waitFor([&](const json& r) { return listed(r).contains(first); });
  ASSERT_TRUE(back);
  EXPECT_FALSE(listed(*back).contains(second));

  int lifecycleWrites = 0;
  for (const auto& request : double_.service().requests())
    if (request.method == "POST" && request.path.ends_with("/lifecycle")) ++lifecycleWrites;
  EXPECT_EQ(lifecycleWrites, 3);

  // Words typed into the search box and Enter: the double's active notes
  // with them in the title, then fewer with a date preset.
  std::size_t expected = 0;
  for (int n = 1; n <= 118; ++n) {
    const auto record = stores.meetings->meeting(servicedouble::FixtureMeetings::seeded(n), kUser);
    if (record && (*record)["lifecycle"] == "ACTIVE" &&
        (*record)["title"].get<std::string>().find("1on1") != std::string::npos)
      ++expected;
  }
  ASSERT_GT(expected, 2u);
  // Keys go where the page has its focus: typing starts once the click has
  // reached the drawn field, as a user sees the caret before typing.
  ASSERT_TRUE(app.shellShows(
      ".shell-screen:has([data-view=ALL][aria-selected=true]) .list-body[aria-busy=false]"));
  ASSERT_TRUE(app.ask("Click", ".search-field"));
  ASSERT_TRUE(app.shellShows(".list-panel .search-field:focus"));
  for (const char* key : {"1", "o", "n", "1"}) ASSERT_TRUE(app.ask("PressKeys", key));
  // A moment after the last key the list shows a palette of the same hits.
  auto palette = app.waitFor([expected](const json& r) {
    const json& search = r["projected"]["search"];
    return r["projected"]["screen"] == "LIST" && search.is_object() && search["query"] == "1on1" &&
           search["loading"] == false &&
           search["items"].size() == std::min<std::size_t>(expected, 50);
  });
  ASSERT_TRUE(palette);
  shot("home-search-palette.png");
  ASSERT_TRUE(app.ask("PressKeys", "Return"));
  const auto hits = [](std::size_t count, bool exact) {
    return [count, exact](const json& r) {
      const json& search = r["projected"]["search"];
      return r["projected"]["screen"] == "SEARCH" && search.is_object() &&
             search["status"] == "READY" && search["loading"] == false &&
             (exact ? search["items"].size() == count
                    : search["items"].size() > 0 && search["items"].size() < count);
    };
  };
  auto found = app.waitFor(hits(expected, true));
  ASSERT_TRUE(found);
  EXPECT_EQ((*found)["projected"]["search"]["committedQuery"], "1on1");
  ASSERT_TRUE(app.ask("Click", "[data-action=SEARCH_DATE_PRESET][data-choice=LAST_7_DAYS]"));
  auto narrowed = app.waitFor(hits(expected, false));
  ASSERT_TRUE(narrowed);
  shot("home-search.png");
  const std::string hit = (*narrowed)["projected"]["search"]["items"][0]["id"];
  ASSERT_TRUE(
      app.ask("Click", ".hit-row[data-id=\"" + hit + "\"] [data-action=OPEN_SEARCH_RESULT]"));
  ASSERT_TRUE(app.waitFor([](const json& r) {
    return r["projected"]["screen"] == "NOTE" && r["projected"]["search"]["canReturn"] == true;
  }));
  ASSERT_TRUE(app.ask("Click", "[data-action=SEARCH_BACK]"));
  auto shownAgain = app.waitFor(hits(expected, false));
  ASSERT_TRUE(shownAgain);
  // Nothing of the left note reaches the status line, also once a modality
  // exchange the editor had in flight for it ran out (three seconds).
  const auto settled = std::chrono::steady_clock::now() + 4s;
  while (std::chrono::steady_clock::now() < settled) {
    if (const auto r = app.report())
      EXPECT_EQ((*r)["projected"].value("status", ""), "") << (*r)["projected"]["status"];
    std::this_thread::sleep_for(250ms);
  }
  // The same once the editor had taken the note and said it is saved: the
  // save state of a note left behind is not the results' status.
  // Every search names its hits anew.
  const std::string hitAgain = (*shownAgain)["projected"]["search"]["items"][0]["id"];
  const std::string openHit =
      ".hit-row[data-id=\"" + hitAgain + "\"] [data-action=OPEN_SEARCH_RESULT]";
  ASSERT_TRUE(app.shellShows(openHit));
  ASSERT_TRUE(app.ask("Click", openHit));
  ASSERT_TRUE(app.waitFor([](const json& r) {
    return r["projected"]["screen"] == "NOTE" && r["projected"]["search"]["canReturn"] == true &&
           r["projected"]["status"] == "保存済み";
  })) << whereItWas(*app.report());
  ASSERT_TRUE(app.ask("Click", "[data-action=SEARCH_BACK]"));
  auto returned = app.waitFor(hits(expected, false));
  ASSERT_TRUE(returned);
  EXPECT_EQ((*returned)["projected"]["status"], "");
  const fs::path resultsShot = outputDir() / "home-search-after-saved-note.png";
  std::this_thread::sleep_for(1500ms);
  ASSERT_TRUE(app.writeDrawnSnapshot(resultsShot));
  std::printf("%s\n", resultsShot.c_str());

  // Without the dates again, then narrowed to one of the double's sixty
  // folders, picked from the second of the picker's pages and back.
  ASSERT_TRUE(app.ask("Click", "[data-action=SEARCH_DATES]"));
  ASSERT_TRUE(app.waitFor(hits(expected, true)));
  const std::string development = servicedouble::FixtureFolders::seeded(4);
  std::size_t inFolder = 0;
  for (int n = 1; n <= 118; ++n) {
    const auto record = stores.meetings->meeting(servicedouble::FixtureMeetings::seeded(n), kUser);
    if (record && (*record)["lifecycle"] == "ACTIVE" &&
        (*record)["title"].get<std::string>().find("1on1") != std::string::npos &&
        (*record)["folder_ids"] == json::array({development}))
      ++inFolder;
  }
  ASSERT_GT(inFolder, 0u);
  ASSERT_LT(inFolder, expected);
  const auto picker = [](int page, std::size_t count) {
    return [page, count](const json& r) {
      const json& shown = r["projected"]["search"]["scopePicker"];
      return shown.is_object() && shown["open"] == true && shown["status"] == "READY" &&
             shown["loading"] == false && shown["page"] == page && shown["items"].size() == count;
    };
  };
  ASSERT_TRUE(app.ask("Click", "[data-action=SEARCH_SCOPE_OPEN]"));
  ASSERT_TRUE(app.waitFor(picker(1, 50)));
  // The native state runs ahead of the page: a click on a pager button the
  // page has not enabled yet is lost, so wait until it is drawn enabled.
  ASSERT_TRUE(app.shellShows(".scope-pages button:last-of-type:enabled"));
  ASSERT_TRUE(app.ask("Click", ".scope-pages button:last-of-type"));
  ASSERT_TRUE(app.waitFor(picker(2, 10)));
  ASSERT_TRUE(app.shellShows(".scope-pages button:first-of-type:enabled"));
  ASSERT_TRUE(app.ask("Click", ".scope-pages button:first-of-type"));
  auto firstPage = app.waitFor(picker(1, 50));
  ASSERT_TRUE(firstPage);
  shot("home-search-folder-picker.png");
  std::string token;
  for (const json& item : (*firstPage)["projected"]["search"]["scopePicker"]["items"])
    if (item["label"] == "開発") token = item["id"];
  ASSERT_FALSE(token.empty());
  ASSERT_TRUE(app.ask("Click", ".scope-item [data-id=\"" + token + "\"]"));
  auto scoped = app.waitFor([&](const json& r) {
    const json& search = r["projected"]["search"];
    return hits(inFolder, true)(r) && search["scope"]["kind"] == "FOLDER" &&
           search["scope"]["label"] == "開発" && search["scopePicker"]["open"] == false;
  });
  ASSERT_TRUE(scoped);
  shot("home-search-folder.png");
  ASSERT_TRUE(app.ask("Click", "[data-action=SEARCH_SCOPE_CLEAR]"));
  ASSERT_TRUE(app.waitFor([&](const json& r) {
    return hits(expected, true)(r) && r["projected"]["search"]["scope"]["kind"] == "WORKSPACE";
  }));

  // Typed words narrow the candidates a moment later (プロジェクト15, 25,
  // 35, 45 and 50 ... 59 hold a 5); the field keeps its text through the
  // pushes meanwhile, so a second key extends the query; Escape closes.
  ASSERT_TRUE(app.ask("Click", "[data-action=SEARCH_SCOPE_OPEN]"));
  ASSERT_TRUE(app.waitFor(picker(1, 50)));
  ASSERT_TRUE(app.shellShows(".scope-picker .scope-items > .scope-item:nth-child(50)"));
  ASSERT_TRUE(app.ask("Click", ".scope-query"));
  ASSERT_TRUE(app.shellShows(".scope-query:focus"));
  ASSERT_TRUE(app.ask("PressKeys", "5"));
  auto typed = app.waitFor([&](const json& r) {
    return picker(1, 14)(r) && r["projected"]["search"]["scopePicker"]["query"] == "5";
  });
  ASSERT_TRUE(typed);
  ASSERT_TRUE(app.ask("PressKeys", "5"));
  ASSERT_TRUE(app.waitFor([&](const json& r) {
    return picker(1, 1)(r) && r["projected"]["search"]["scopePicker"]["query"] == "55";
  }));
  ASSERT_TRUE(app.ask("PressKeys", "Escape"));
  ASSERT_TRUE(app.waitFor(
      [](const json& r) { return r["projected"]["search"]["scopePicker"]["open"] == false; }));
  app.expectEndsOnSignal();
}

// A recording ended with the panel's "end and summarise" button: the end
// asks the service for a summary, and the summary it makes is written into
// the open note once, without the user applying it, while the panel stays.
TEST_F(AppDesktopTest, FixtureModeEndingWithSummaryWritesItIntoTheNote) {
  TestTone tone;
  ASSERT_TRUE(tone.ready()) << "no test tone source on the session's sound server";
  servicedouble::ServiceDoubleThread double_;
  const servicedouble::ServiceStores stores = servicedouble::installAllRoutes(double_.service());
  seedFixtureAccount(stores);
  const std::string summaryText = "終了時の要約: 議事録を来週までに共有する。";
  stores.summaries->setCandidateText(summaryText);
  const std::string meeting = servicedouble::FixtureMeetings::kRegular;
  App app(fixtureLaunch(double_.baseURL()), "recording-end-summary");
  ASSERT_TRUE(app.waitRevealed());
  ASSERT_TRUE(app.openNote(meeting));
  const auto panelText = [&](const char* selector) { return app.panelText(selector); };

  ASSERT_TRUE(app.ask("Click", ".note-footer [data-action=AUDIO]"));
  ASSERT_TRUE(app.waitFor(presentedCaptureIs("IDLE"), kStartTimeout));
  // The card takes a few frames to come up before it takes clicks.
  std::this_thread::sleep_for(1s);
  ASSERT_TRUE(app.panelClick("[data-action=START]:enabled"));
  ASSERT_TRUE(app.waitFor(presentedCaptureIs("RECORDING")))
      << panelText(".recording-panel-status").dump();
  // Some of the tone reached the service as transcript before the end.
  ASSERT_TRUE(app.waitFor([&](const json&) {
    const json text = panelText("ol.transcript li .text");
    return text.is_string() && text.get<std::string>().find("秒目") != std::string::npos;
  })) << readFile(app.output()).substr(0, 4000);
  ASSERT_TRUE(app.panelClick("[data-action=FINISH_AND_GENERATE]:enabled"));

  ASSERT_TRUE(app.waitFor([&](const json&) {
    const auto blocks = app.editorText();
    return blocks && std::find(blocks->begin(), blocks->end(), summaryText) != blocks->end();
  })) << panelText(".recording-panel-status").dump()
      << "\n"
      << readFile(app.output()).substr(0, 6000);

  // The end asked for a summary (the standard template's choice, never a
  // skip), and the candidate was written exactly once.
  std::vector<json> ends;
  std::size_t applies = 0;
  for (const auto& request : double_.service().requests()) {
    if (request.method == "POST" && request.path.ends_with("/control")) {
      const json body = json::parse(request.body, nullptr, false);
      if (body.value("action", "") == "END") ends.push_back(body);
    }
    if (request.method == "POST" && request.path.ends_with("/apply")) ++applies;
  }
  ASSERT_EQ(ends.size(), 1u);
  std::cout << "end: " << ends[0].dump() << std::endl;
  EXPECT_NE(ends[0].value("summary_choice", json()).value("mode", json()), "SKIP")
      << ends[0].dump();
  EXPECT_EQ(applies, 1u);
  EXPECT_EQ(stores.summaries->appliedWrites(), 1);
  EXPECT_TRUE(app.waitFor([&](const json&) { return panelText(".capture-state") == "録音済み"; }))
      << panelText(".capture-state").dump();

  // Give a late second apply the chance to show itself; meanwhile the
  // reveal of the written summary ends, leaving the note undimmed.
  std::this_thread::sleep_for(2s);
  EXPECT_TRUE(app.waitFor([&](const json&) { return summaryWritingMark(app) != "true"; }))
      << summaryWritingMark(app).dump();
  std::size_t appliesLater = 0;
  for (const auto& request : double_.service().requests())
    if (request.method == "POST" && request.path.ends_with("/apply")) ++appliesLater;
  EXPECT_EQ(appliesLater, 1u);
  const fs::path shot = outputDir() / "recording-end-summary-in-note.png";
  ASSERT_TRUE(app.writeDrawnSnapshot(shot));
  std::cout << "ended with summary: " << shot.string() << std::endl;

  app.expectEndsOnSignal();
}

// With summary-ready notifications switched on and the desktop session
// known to be active, a recording ended with a summary whose note was left
// before the summary was ready: once the service's job offers its
// candidate, one notification reaches the desktop's notification server,
// and it is withdrawn when the job's two-minute watch ends.
TEST_F(AppDesktopTest, FixtureModeNotifiesOnceOfASummaryReadyAfterTheNoteWasLeft) {
  TestTone tone;
  ASSERT_TRUE(tone.ready()) << "no test tone source on the session's sound server";
  LogindStandIn logind;
  ASSERT_TRUE(logind.owned());
  NotificationServerStandIn server;
  servicedouble::ServiceDoubleThread double_;
  const servicedouble::ServiceStores stores = servicedouble::installAllRoutes(double_.service());
  seedFixtureAccount(stores);
  // The summary stays in the works until the test lets it finish.
  stores.summaries->holdRunningJobs(true);
  const std::string meeting = servicedouble::FixtureMeetings::kRegular;
  files::TemporaryDirectoryForTesting home;
  const fs::path preferences = home.path() / "config" / "jp.quorel.foundation";
  fs::create_directories(preferences);
  {
    JSONFileUserDefaults defaults(preferences / "preferences.json");
    ASSERT_TRUE(defaults.setValue("QuorelSummaryCompletionNotifications", true));
  }
  std::map<std::string, std::string> launch = fixtureLaunch(double_.baseURL());
  launch["XDG_DATA_HOME"] = (home.path() / "data").string();
  launch["XDG_CONFIG_HOME"] = (home.path() / "config").string();
  launch["XDG_CACHE_HOME"] = (home.path() / "cache").string();
  joinLogindStandIn(launch);
  App app(std::move(launch), "summary-ready-notification");
  ASSERT_TRUE(app.waitRevealed());
  ASSERT_TRUE(app.openNote(meeting));
  const auto panelText = [&](const char* selector) { return app.panelText(selector); };
  ASSERT_TRUE(app.ask("Click", ".note-footer [data-action=AUDIO]"));
  ASSERT_TRUE(app.waitFor(presentedCaptureIs("IDLE"), kStartTimeout));
  std::this_thread::sleep_for(1s);
  ASSERT_TRUE(app.panelClick("[data-action=START]:enabled"));
  ASSERT_TRUE(app.waitFor(presentedCaptureIs("RECORDING")))
      << panelText(".recording-panel-status").dump();
  ASSERT_TRUE(app.waitFor([&](const json&) {
    const json text = panelText("ol.transcript li .text");
    return text.is_string() && text.get<std::string>().find("秒目") != std::string::npos;
  })) << readFile(app.output()).substr(0, 4000);
  // The watch starts once the service took the end; nothing before this
  // moment can be its registration.
  const auto endedAt = std::chrono::steady_clock::now();
  ASSERT_TRUE(app.panelClick("[data-action=FINISH_AND_GENERATE]:enabled"));

  // The service is writing the summary: its job of this meeting is running.
  const auto runningJob = [&]() -> std::optional<std::string> {
    const std::optional<json> latest = stores.summaries->latestJob(meeting);
    if (!latest || (*latest)["state"] != "RUNNING") return std::nullopt;
    return (*latest)["id"].get<std::string>();
  };
  ASSERT_TRUE(app.waitFor([&](const json&) { return runningJob().has_value(); }))
      << readFile(app.output()).substr(0, 6000);
  const std::string job = *runningJob();

  // Back to the list while the summary is still being written.
  ASSERT_TRUE(app.ask("Click", "[data-action=HOME]"));
  ASSERT_TRUE(app.waitFor([](const json& r) {
    return r["projected"]["screen"] == "LIST" && r["noteMeetingID"].is_null();
  })) << whereItWas(*app.report());
  std::this_thread::sleep_for(3s);
  EXPECT_TRUE(server.posted().empty()) << "posted while the job was still running";

  stores.summaries->holdRunningJobs(false);
  const auto deadline = std::chrono::steady_clock::now() + kStepTimeout;
  while (server.posted().empty() && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(100ms);
  const auto postedAt = std::chrono::steady_clock::now();
  std::vector<NotificationServerStandIn::Posted> posted = server.posted();
  ASSERT_EQ(posted.size(), 1u) << readFile(app.output()).substr(0, 6000);
  EXPECT_EQ(posted[0].appName, "Zunka");
  EXPECT_EQ(posted[0].summary, "Zunka");
  EXPECT_EQ(posted[0].body, "要約の候補ができました。Zunkaで確認してください。");
  EXPECT_TRUE(posted[0].suppressSound);
  EXPECT_EQ(posted[0].desktopEntry, "jp.quorel.foundation");
  EXPECT_EQ((*stores.summaries->job(job))["state"], "CANDIDATE");
  // The note was left: nothing wrote the summary into it.
  EXPECT_EQ(stores.summaries->appliedWrites(), 0);

  // The watch goes on polling nothing and posts no second notice; it is
  // withdrawn when the job's two minutes since its registration are over,
  // not before. The clock of the watch is moved on instead of waited out:
  // first to at most 110 s since the end (the registration came later).
  std::this_thread::sleep_for(3s);
  const auto sinceEnd =
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - endedAt);
  ASSERT_LT(sinceEnd, 100s) << "the steps before took too long for the check below";
  const auto skip = [&](std::chrono::seconds by) {
    const GVariantPtr reply =
        app.call("SkipSummaryNotificationTime",
                 g_variant_new("(u)", static_cast<guint32>(by.count())), "(b)");
    return static_cast<bool>(reply);
  };
  ASSERT_TRUE(skip(110s - sinceEnd));
  std::this_thread::sleep_for(3s);
  EXPECT_TRUE(server.closed().empty()) << "withdrawn before its two minutes were over";
  EXPECT_EQ(server.posted().size(), 1u);

  // Then past 125 s since the registration, whenever it came after the end
  // (the notice was seen at `postedAt`, so the registration was before it).
  const auto notifiedFor =
      std::chrono::duration_cast<std::chrono::seconds>(postedAt - endedAt) + 1s;
  ASSERT_TRUE(skip(15s + notifiedFor));
  const auto closing = std::chrono::steady_clock::now() + 10s;
  while (server.closed().empty() && std::chrono::steady_clock::now() < closing)
    std::this_thread::sleep_for(100ms);
  EXPECT_EQ(server.closed(), std::vector<std::uint32_t>{posted[0].id});
  std::this_thread::sleep_for(2s);
  EXPECT_EQ(server.posted().size(), 1u);
  EXPECT_EQ(server.closed().size(), 1u);

  app.expectEndsOnSignal();
}

// logind on the test session's bus, reached by the program as its system
// bus: a sleep parks the recording and the wake resumes it; a locked screen
// leaves it running; the session turning inactive stops it.
TEST_F(AppDesktopTest, FixtureModeRecordingRidesSleepAndWakeAndStopsWhenTheSessionGoes) {
  TestTone tone;
  ASSERT_TRUE(tone.ready()) << "no test tone source on the session's sound server";
  LogindStandIn logind;
  ASSERT_TRUE(logind.owned());
  servicedouble::ServiceDoubleThread double_;
  const servicedouble::ServiceStores stores = servicedouble::installAllRoutes(double_.service());
  seedFixtureAccount(stores);
  const std::string meeting = servicedouble::FixtureMeetings::kRegular;
  std::map<std::string, std::string> launch = fixtureLaunch(double_.baseURL());
  joinLogindStandIn(launch);
  App app(std::move(launch), "recording-sleep");
  ASSERT_TRUE(app.waitRevealed());
  ASSERT_TRUE(app.openNote(meeting));
  const auto panelText = [&](const char* selector) { return app.panelText(selector); };
  const auto statusHas = [&](const char* words) {
    return app.waitFor([&](const json&) {
      const json text = panelText(".recording-panel-status");
      return text.is_string() && text.get<std::string>().find(words) != std::string::npos;
    });
  };
  ASSERT_TRUE(app.ask("Click", ".note-footer [data-action=AUDIO]"));
  ASSERT_TRUE(app.waitFor(presentedCaptureIs("IDLE"), kStartTimeout));
  ASSERT_TRUE(app.panelClick("[data-action=START]:enabled"));
  ASSERT_TRUE(app.waitFor(presentedCaptureIs("RECORDING"), kStartTimeout))
      << panelText(".recording-panel-status").dump() << "\n"
      << readFile(app.output()).substr(0, 4000);
  const auto sessions = [&] { return stores.captures->sessionCount(); };
  const int sessionsBefore = sessions();

  logind.emitPrepareForSleep(true);
  ASSERT_TRUE(statusHas("PCがスリープしています。起きたら録音を再開します。"))
      << panelText(".recording-panel-status").dump();
  ASSERT_TRUE(app.waitFor(presentedCaptureIs("NETWORK_WAIT")));
  std::this_thread::sleep_for(1s);
  const fs::path parkedShot = outputDir() / "recording-parked-for-sleep.png";
  ASSERT_TRUE(app.writeDrawnSnapshot(parkedShot));
  std::cout << "parked: " << parkedShot.string() << std::endl;

  logind.emitPrepareForSleep(false);
  ASSERT_TRUE(app.waitFor(presentedCaptureIs("RECORDING"), kStartTimeout))
      << panelText(".recording-panel-status").dump();
  // The same capture session goes on.
  EXPECT_EQ(sessions(), sessionsBefore);

  // A locked screen is not a switch of session.
  logind.emitLock(logind.sessionPath());
  std::this_thread::sleep_for(2s);
  ASSERT_TRUE(app.waitFor(presentedCaptureIs("RECORDING")));

  logind.emitBooleanChange(logind.sessionPath(), "org.freedesktop.login1.Session", "Active", false);
  ASSERT_TRUE(statusHas("PCのユーザーセッションが非アクティブになったため、録音を停止しました。"))
      << panelText(".recording-panel-status").dump();
  ASSERT_TRUE(app.waitFor(presentedCaptureIs("ERROR")));
  std::this_thread::sleep_for(1s);
  const fs::path stoppedShot = outputDir() / "recording-stopped-session-inactive.png";
  ASSERT_TRUE(app.writeDrawnSnapshot(stoppedShot));
  std::cout << "stopped: " << stoppedShot.string() << std::endl;
  app.expectEndsOnSignal();
}

// A note with two saved summaries: the shell's summary menu lists both, and
// picking the other one makes it the note's summary through one select, its
// text then in the editor.
TEST_F(AppDesktopTest, FixtureModeSwitchesTheNoteToAnotherSavedSummaryFromItsMenu) {
  servicedouble::ServiceDoubleThread double_;
  const servicedouble::ServiceStores stores = servicedouble::installAllRoutes(double_.service());
  seedFixtureAccount(stores);
  const std::string meeting = servicedouble::FixtureMeetings::kCustomer;
  const std::string standard = "a0140000-0000-4000-8000-000000000001";
  const std::string weekly = "a0140000-0000-4000-8000-0000000000c1";
  const std::string weeklyText = "週次定例の要約: 来週の議題を金曜までに確定する。";
  stores.summaryVariants->setVariants(
      meeting,
      {{standard, 1, "標準テンプレート", "決定事項"},
       {weekly, 2, "週次定例", weeklyText},
       {"a0140000-0000-4000-8000-0000000000c2", 1, "<b>商談</b>", std::nullopt}},
      standard, true, true);
  App app(fixtureLaunch(double_.baseURL()), "summary-variants");
  ASSERT_TRUE(app.waitRevealed());
  ASSERT_TRUE(app.openNote(meeting));
  const auto menuText = [&](const char* selector) -> json {
    auto reply = app.call("MenuText", g_variant_new("(s)", selector), "(s)");
    if (!reply) return nullptr;
    const gchar* text = nullptr;
    g_variant_get(reply.get(), "(&s)", &text);
    return json::parse(text ? text : "", nullptr, false);
  };

  ASSERT_TRUE(app.ask("Click", "[data-action=OPEN_SUMMARY_MENU]"));
  // The variants arrive after the menu opened; names are shown as text.
  const json expectedLabels = {"標準テンプレート", "週次定例", "<b>商談</b>"};
  ASSERT_TRUE(app.waitFor([&](const json&) {
    return menuText(".summary-menu-item") == expectedLabels &&
           menuText(".summary-menu-loading") == json::array();
  })) << menuText(".summary-menu").dump()
      << "\n"
      << readFile(app.output()).substr(0, 4000);
  EXPECT_EQ(menuText(".summary-menu-item b"), json::array());
  EXPECT_EQ(menuText(".summary-menu-item[aria-checked=true]"), json({"標準テンプレート"}));
  std::this_thread::sleep_for(500ms);
  const fs::path shot = outputDir() / "summary-variants-menu.png";
  ASSERT_TRUE(app.writeDrawnSnapshot(shot));
  std::cout << "summary menu: " << shot.string() << std::endl;

  ASSERT_TRUE(app.waitFor([&](const json&) {
    return app.answer("MenuClick",
                      g_variant_new("(s)", ".summary-menu-item:nth-of-type(2):enabled")) ==
           std::optional(true);
  }));
  ASSERT_TRUE(app.waitFor([&](const json&) {
    const auto blocks = app.editorText();
    return blocks && std::find(blocks->begin(), blocks->end(), weeklyText) != blocks->end();
  })) << readFile(app.output()).substr(0, 6000);

  std::size_t selects = 0;
  for (const auto& request : double_.service().requests())
    if (request.method == "POST" && request.path.ends_with("/summary-variants/select")) {
      ++selects;
      const json body = json::parse(request.body, nullptr, false);
      EXPECT_EQ(body.value("template_id", ""), weekly) << request.body;
    }
  EXPECT_EQ(selects, 1u);
  EXPECT_EQ(stores.summaryVariants->selectWrites(), 1);
  EXPECT_EQ(stores.summaryVariants->active(meeting), std::optional<std::string>(weekly));
  // The reveal of the switched summary ends, leaving the note undimmed.
  std::this_thread::sleep_for(2s);
  EXPECT_TRUE(app.waitFor([&](const json&) { return summaryWritingMark(app) != "true"; }));
  const fs::path switched = outputDir() / "summary-variants-switched.png";
  ASSERT_TRUE(app.writeDrawnSnapshot(switched));
  std::cout << "switched: " << switched.string() << std::endl;

  app.expectEndsOnSignal();
}

// A recording that keeps its audio, as the user's stored preferences say,
// which the panel's policy selector shows: while it runs the session's spool and its key exist; its
// chunks reach the double, which then holds every source's audio from its first sample on without a
// hole or an overlap; once the end has confirmed that, the spool folder and its key are gone.
TEST_F(AppDesktopTest, FixtureModeRetainsARecordingAndDropsItsSpoolOnceTheServiceHoldsIt) {
  TestTone tone;
  ASSERT_TRUE(tone.ready()) << "no test tone source on the session's sound server";
  servicedouble::ServiceDoubleThread double_;
  const servicedouble::ServiceStores stores = servicedouble::installAllRoutes(double_.service());
  seedFixtureAccount(stores);
  const std::string meeting = servicedouble::FixtureMeetings::kRegular;
  const RetainingUser user(double_.baseURL());
  ASSERT_TRUE(user.seeded());
  App app(fixtureLaunch(double_.baseURL()), "recording-retain");
  ASSERT_TRUE(app.waitRevealed());
  ASSERT_TRUE(app.openNote(meeting));
  const auto panelText = [&](const char* selector) { return app.panelText(selector); };
  ASSERT_TRUE(app.ask("Click", ".note-footer [data-action=AUDIO]"));
  ASSERT_TRUE(app.waitFor(captureIs({"IDLE"}), kStartTimeout));
  std::this_thread::sleep_for(1s);
  ASSERT_TRUE(app.waitFor([&](const json&) {
    return panelText("[data-key=policy] option:checked") == "音声を保存する";
  })) << panelText("[data-key=policy]").dump();
  ASSERT_TRUE(app.panelClick("[data-action=START]:enabled"));
  ASSERT_TRUE(app.waitFor(captureIs({"RECORDING"}), kStartTimeout))
      << panelText(".recording-panel-status").dump() << "\n"
      << requestLog(double_.service());
  const std::string sid = firstCaptureSession(double_.service());
  ASSERT_EQ(sid.size(), 36u);
  EXPECT_TRUE(fs::is_directory(user.spoolRoot() / sid)) << (user.spoolRoot() / sid).string();
  EXPECT_TRUE(spoolKeyStored(sid));

  // A few seconds of both tones: sealed chunks reach the double meanwhile.
  ASSERT_TRUE(
      app.waitFor([&](const json&) { return stores.retainedChunks->ledger(sid).size() >= 4; }, 90s))
      << panelText(".recording-panel-status").dump();
  const fs::path shot = outputDir() / "recording-retained.png";
  ASSERT_TRUE(app.writeDrawnSnapshot(shot));
  std::cout << "retaining: " << shot.string() << std::endl;
  ASSERT_TRUE(app.waitFor([&](const json&) {
    return app.answer("PanelClick", g_variant_new("(s)", "[data-action=END]:enabled")) ==
           std::optional(true);
  }));
  ASSERT_TRUE(app.waitFor(captureIs({"COMPLETED", "ENDED"}), kStartTimeout))
      << panelText(".recording-panel-status").dump();

  const auto ledger = stores.retainedChunks->ledger(sid);
  std::map<std::string, std::uint64_t> ends;
  EXPECT_EQ(tilingFault(ledger, *stores.captureStreams, sid, ends), "")
      << ledgerText(ledger, *stores.captureStreams, sid);
  for (const auto& [source, end] : ends)
    std::cout << "retained " << source << ": chunks up to " << end << std::endl;
  EXPECT_EQ(ends.size(), 2u) << "both sources were recorded";
  for (const auto& [source, end] : ends) {
    const auto heard = stores.captureStreams->admitted(sid, source);
    EXPECT_GE(end, (heard.empty() ? 0 : heard.front().first) + 24000u) << source << ": a second";
  }
  EXPECT_EQ(stores.retainedChunks->replays(), 0);
  for (const auto& [seq, chunk] : ledger) EXPECT_FALSE(chunk.recovered) << seq;
  EXPECT_FALSE(fs::exists(user.spoolRoot() / sid));
  EXPECT_FALSE(spoolKeyStored(sid));
  app.expectEndsOnSignal();
}

// A retaining recording of a steady tone whose program is killed: the
// double answers the last seconds' chunk uploads with 503 and drops the
// capture socket once, so sealed chunks the service never confirmed are on
// disk at the kill, beside the truncated temporary a write cut short leaves.
// Nothing else happens at the service: the session stays active until its
// lease runs out. The program started again on the same folders and keyring
// keeps the spool through its start-up sweep, and its panel, opened before
// the lease has run out, lists one recovery by itself once it has; sending
// it gives the double every source's audio from its first sample to the end
// of the last sealed chunk, each chunk once and each sample the tone's,
// without conflicts (on a loaded machine the capture may restart meanwhile:
// its gap is in the live stream too); the spool and its key are then gone.
TEST_F(AppDesktopTest, FixtureModeRecoversRetainedAudioAfterTheProgramWasKilled) {
  TestTone tone;
  ASSERT_TRUE(tone.ready()) << "no test tone source on the session's sound server";
  ServerSine sine(440);
  ASSERT_TRUE(sine.ready()) << "no sine generator on the session's sound server";
  servicedouble::ServiceDoubleThread double_;
  const servicedouble::ServiceStores stores = servicedouble::installAllRoutes(double_.service());
  seedFixtureAccount(stores);
  // The live stream is dropped once six seconds of both sources in (frames
  // of 100 ms), while the service already refuses chunks.
  stores.captureStreams->scriptFaults({servicedouble::CaptureStreamFault::drop(120)});
  const std::string meeting = servicedouble::FixtureMeetings::kRegular;
  const RetainingUser user(double_.baseURL());
  ASSERT_TRUE(user.seeded());
  const fs::path spoolRoot = user.spoolRoot();
  const auto panelText = [](App& app, const char* selector) -> json {
    auto reply = app.call("PanelText", g_variant_new("(s)", selector), "(s)");
    if (!reply) return nullptr;
    const gchar* text = nullptr;
    g_variant_get(reply.get(), "(&s)", &text);
    return json::parse(text ? text : "", nullptr, false);
  };
  const auto openPanel = [&](App& app) {
    ASSERT_TRUE(app.waitRevealed());
    ASSERT_TRUE(app.openNote(meeting));
    ASSERT_TRUE(app.ask("Click", ".note-footer [data-action=AUDIO]"));
    ASSERT_TRUE(app.waitFor(captureIs({"IDLE", "COMPLETED", "ENDED", "ERROR"}), kStartTimeout));
    std::this_thread::sleep_for(1s);
  };

  std::string sid;
  std::set<std::uint64_t> onDisk;
  std::map<std::uint64_t, servicedouble::RetainedChunkStore::Chunk> heldLive;
  {
    App app(fixtureLaunch(double_.baseURL()), "recording-killed");
    ASSERT_NO_FATAL_FAILURE(openPanel(app));
    ASSERT_TRUE(app.waitFor([&](const json&) {
      return panelText(app, "[data-key=policy] option:checked") == "音声を保存する";
    }));
    ASSERT_TRUE(app.panelClick("[data-action=START]:enabled"));
    ASSERT_TRUE(app.waitFor(captureIs({"RECORDING", "NETWORK_WAIT"}), kStartTimeout))
        << readFile(app.output()).substr(0, 4000);
    // The session's first request by its id may come a moment after the
    // panel shows the recording.
    ASSERT_TRUE(app.waitFor([&](const json&) {
      sid = firstCaptureSession(double_.service());
      return sid.size() == 36u;
    }));
    // The service holds the first seconds' chunks...
    ASSERT_TRUE(app.waitFor(
        [&](const json&) { return stores.retainedChunks->ledger(sid).size() >= 4; }, 90s))
        << ledgerText(stores.retainedChunks->ledger(sid), *stores.captureStreams, sid);
    // ...and from now on cannot take one.
    for (int i = 0; i < 400; ++i)
      double_.service().script("PUT", "/v1/capture-sessions/{sid}/chunks/{seq}",
                               servicedouble::ScriptedReply::respond(
                                   servicedouble::Reply::error(503, "SERVICE_UNAVAILABLE")));
    // Kill it once the live stream was dropped and sealed chunks the service
    // never confirmed are on disk, a few seconds' worth of both sources.
    const auto unconfirmedOnDisk = [&] {
      const auto held = stores.retainedChunks->ledger(sid);
      std::size_t count = 0;
      for (const std::uint64_t seq : spooledChunks(spoolRoot, sid))
        count += held.count(seq) ? 0 : 1;
      return count;
    };
    const auto streamDropped = [&] {
      std::size_t connections = 0;
      for (const auto& connection : stores.captureStreams->connections())
        connections += connection.sessionID == sid ? 1 : 0;
      return connections >= 2;
    };
    ASSERT_TRUE(
        app.waitFor([&](const json&) { return streamDropped() && unconfirmedOnDisk() >= 4; }, 90s))
        << ledgerText(stores.retainedChunks->ledger(sid), *stores.captureStreams, sid);
    app.child().signal(SIGKILL);
    ASSERT_EQ(app.child().waitExit(kStepTimeout), std::optional<int>(128 + SIGKILL));
    onDisk = spooledChunks(spoolRoot, sid);
    heldLive = stores.retainedChunks->ledger(sid);
  }
  ASSERT_FALSE(onDisk.empty()) << "the kill left no unconfirmed chunk";
  std::cout << "chunks on disk at the kill: " << onDisk.size()
            << ", held by the service: " << heldLive.size() << std::endl;
  // A chunk write the kill cut short leaves its temporary, truncated.
  {
    std::ofstream cut(spoolRoot / sid / ".0A0B0C0D-0000-4000-8000-000000000001.tmp",
                      std::ios::binary);
    cut << std::string(1000, '\x5a');
  }
  fs::permissions(spoolRoot / sid / ".0A0B0C0D-0000-4000-8000-000000000001.tmp",
                  fs::perms::owner_read | fs::perms::owner_write);

  App app(fixtureLaunch(double_.baseURL()), "recording-recovered");
  ASSERT_NO_FATAL_FAILURE(openPanel(app));
  // Listed once the lease has run out at the service (at most a minute
  // after the kill), with nothing pressed.
  ASSERT_TRUE(app.waitFor(
      [&](const json&) {
        const json session = stores.captures->session(sid).value_or(json::object());
        return session.value("state", "") == "ENDED_ABNORMAL" &&
               session.contains("retention_until") &&
               panelText(app, "ul.recoveries li .muted") ==
                   "未送信 " + std::to_string(onDisk.size()) + " 件・期限 " +
                       session["retention_until"].get<std::string>();
      },
      150s))
      << panelText(app, "ul.recoveries").dump() << "\n"
      << stores.captures->session(sid).value_or(json()).dump();
  EXPECT_EQ(panelText(app, "ul.recoveries li:nth-child(2)"), nullptr) << "one recovery only";
  EXPECT_TRUE(fs::is_directory(spoolRoot / sid)) << "the start-up sweep kept the spool";
  const fs::path listed = outputDir() / "recording-recovery-listed.png";
  ASSERT_TRUE(app.writeDrawnSnapshot(listed));
  std::cout << "listed: " << listed.string() << std::endl;
  ASSERT_TRUE(app.waitFor([&](const json&) {
    return app.answer(
               "PanelClick",
               g_variant_new("(s)", "ul.recoveries [data-action=RECOVER_PENDING]:enabled")) ==
           std::optional(true);
  }));
  ASSERT_TRUE(app.waitFor([&](const json&) {
    return panelText(app, ".recording-panel-status") ==
           "保存音声を復旧しました。文字起こしは再実行していません。";
  })) << panelText(app, ".recording-panel-status").dump();

  const auto ledger = stores.retainedChunks->ledger(sid);
  std::map<std::string, std::uint64_t> ends;
  EXPECT_EQ(tilingFault(ledger, *stores.captureStreams, sid, ends), "")
      << ledgerText(ledger, *stores.captureStreams, sid);
  EXPECT_EQ(ends.size(), 2u);
  std::size_t checked = 0;
  // The microphone is the tone too, unless the capture hears it as silence.
  EXPECT_EQ(toneFault(ledger, 440, {"MIC"}, checked), "")
      << ledgerText(ledger, *stores.captureStreams, sid);
  EXPECT_GT(checked, 48000u) << "two seconds of the tone at least";
  std::cout << "samples checked against the tone: " << checked << std::endl;
  for (const std::uint64_t seq : onDisk) {
    ASSERT_TRUE(ledger.count(seq)) << seq;
    if (!heldLive.count(seq)) EXPECT_TRUE(ledger.at(seq).recovered) << seq;
  }
  // What the service holds ends with the last sealed chunk; the audio the
  // live stream had carried past it is at most a batch's age (and a poll).
  for (const auto& [source, end] : ends) {
    std::uint64_t live = 0;
    for (const auto& range : stores.captureStreams->admitted(sid, source))
      live = std::max(live, range.next);
    std::cout << source << ": chunks end at " << end << ", live reached " << live << std::endl;
    EXPECT_LE(live, end + 28800) << source;
  }
  EXPECT_FALSE(fs::exists(spoolRoot / sid));
  EXPECT_FALSE(spoolKeyStored(sid));
  app.expectEndsOnSignal();
}

// A user clicks START the moment the panel shows it; that one click starts
// the recording, with no second click.
TEST_F(AppDesktopTest, FixtureModeTheFirstStartClickOnAFreshPanelStartsTheRecording) {
  TestTone tone;
  ASSERT_TRUE(tone.ready()) << "no test tone source on the session's sound server";
  servicedouble::ServiceDoubleThread double_;
  const servicedouble::ServiceStores stores = servicedouble::installAllRoutes(double_.service());
  seedFixtureAccount(stores);
  const std::string meeting = servicedouble::FixtureMeetings::kRegular;
  App app(fixtureLaunch(double_.baseURL()), "recording-first-click");
  ASSERT_TRUE(app.waitRevealed());
  ASSERT_TRUE(app.openNote(meeting));
  const auto panelText = [&](const char* selector) { return app.panelText(selector); };
  const auto captureIs = [](const char* state) {
    return [state](const json& r) {
      const json& panel = r["audioPanel"];
      return panel.is_object() && panel["captureState"] == state;
    };
  };

  ASSERT_TRUE(app.ask("Click", ".note-footer [data-action=AUDIO]"));
  ASSERT_TRUE(app.waitFor(
      [](const json& r) {
        const json& panel = r["audioPanel"];
        return panel.is_object() && panel["presented"] == true;
      },
      kStartTimeout));
  // One click, as soon as the page shows an enabled START (a click that
  // found no such button sent no input).
  ASSERT_TRUE(app.panelClick("[data-action=START]:enabled"));
  EXPECT_TRUE(app.waitFor(captureIs("RECORDING"), 30s))
      << panelText(".recording-panel-status").dump() << "\n"
      << requestLog(double_.service());
  EXPECT_EQ(stores.captures->sessionCount(), 1);
}

// Whether the shell's or the editor's page ("shell", "editor") reads its own
// document root as inert; null without that page or when the call failed.
json pageInert(App& app, const char* page) {
  auto reply = app.call("PageInert", g_variant_new("(s)", page), "(s)");
  if (!reply) return nullptr;
  const gchar* text = nullptr;
  g_variant_get(reply.get(), "(&s)", &text);
  return json::parse(text ? text : "", nullptr, false);
}

// The recording panel as a sheet: the note's shell and editor pages behind
// it go inert, as the pages themselves read it, while the docked card leaves
// them live; closing the sheet makes them live again before it goes.
TEST_F(AppDesktopTest, FixtureModeTheRecordingSheetMakesTheNotePagesInertUntilItCloses) {
  servicedouble::ServiceDoubleThread double_;
  const servicedouble::ServiceStores stores = servicedouble::installAllRoutes(double_.service());
  seedFixtureAccount(stores);
  const std::string meeting = servicedouble::FixtureMeetings::kRegular;
  App app(fixtureLaunch(double_.baseURL()), "modality");
  ASSERT_TRUE(app.waitRevealed());
  ASSERT_TRUE(app.openNote(meeting));
  const auto pagesInert = [&](bool inert) {
    return [&app, inert](const json&) {
      return pageInert(app, "shell") == json(inert) && pageInert(app, "editor") == json(inert);
    };
  };
  const auto panelIs = [](const char* mode) {
    return [mode](const json& r) {
      const json& panel = r["audioPanel"];
      return panel.is_object() && panel["mode"] == mode && panel["presented"] == true;
    };
  };
  const auto both = [&] {
    return pageInert(app, "shell").dump() + " " + pageInert(app, "editor").dump();
  };
  ASSERT_TRUE(app.waitFor(pagesInert(false))) << both();

  ASSERT_TRUE(app.ask("Click", ".note-footer [data-action=AUDIO]"));
  ASSERT_TRUE(app.waitFor(panelIs("recording-details"), kStartTimeout));
  EXPECT_EQ(both(), "false false") << "the docked card leaves the note usable";
  // The card's own settings sections: the microphone picker over the sound
  // server's inputs, and the stored transcription language the real client
  // read from the double (GET with the workspace as its only query item).
  EXPECT_TRUE(app.waitFor([&](const json&) {
    return app.panelText("[data-key=transcriptLanguage] option:checked") == "日本語";
  })) << app.panelText(".recording-panel").dump().substr(0, 2000);
  EXPECT_TRUE(app.waitFor([&](const json&) {
    return app.panelText("[data-key=microphone] option:checked") == "既定のマイク";
  }));
  std::size_t languageReads = 0;
  for (const auto& request : double_.service().requests())
    if (request.method == "GET" && request.path == "/v1/users/me/ai-preferences") {
      ++languageReads;
      EXPECT_EQ(request.rawQuery,
                std::optional<std::string>(std::string("workspace_id=") + kWorkspace))
          << "one query item, the workspace in lower case";
    }
  EXPECT_GE(languageReads, 1u);

  ASSERT_TRUE(app.panelClick("[data-key=tab-summary]"));
  ASSERT_TRUE(app.panelClick("[data-key=open-summary]"));
  ASSERT_TRUE(app.waitFor(panelIs("summary")));
  ASSERT_TRUE(app.waitFor(pagesInert(true))) << both();
  const fs::path sheetShot = outputDir() / "recording-sheet-inert-note.png";
  ASSERT_TRUE(app.writeDrawnSnapshot(sheetShot));
  std::cout << "sheet over the inert note: " << sheetShot.string() << std::endl;

  ASSERT_TRUE(app.panelClick("#summary-modal [data-key=close]"));
  ASSERT_TRUE(app.waitFor([](const json& r) { return r["audioPanel"].is_null(); }));
  EXPECT_EQ(both(), "false false") << "the sheet went only once the pages were live";

  app.expectEndsOnSignal();
}

// The program is stopped (SIGSTOP) for two seconds mid-recording, as a busy
// machine or a debugger would stop it: once it runs again the recording goes
// on, and each source's audio reaches the service as one run of samples
// delivered once, whatever could not be kept standing as a gap in its place.
TEST_F(AppDesktopTest, FixtureModeARecordingOutlivesTheProgramStoppedForTwoSeconds) {
  TestTone tone;
  ASSERT_TRUE(tone.ready()) << "no test tone source on the session's sound server";
  ServerTone sound("norvale_null", 440);
  ASSERT_TRUE(sound.loaded());
  servicedouble::ServiceDoubleThread double_;
  const servicedouble::ServiceStores stores = servicedouble::installAllRoutes(double_.service());
  seedFixtureAccount(stores);
  const std::string meeting = servicedouble::FixtureMeetings::kRegular;
  App app(fixtureLaunch(double_.baseURL()), "recording-stopped");
  ASSERT_TRUE(app.waitRevealed());
  ASSERT_TRUE(app.openNote(meeting));
  ASSERT_TRUE(app.ask("Click", ".note-footer [data-action=AUDIO]"));
  ASSERT_TRUE(app.waitFor(captureIs({"IDLE"}), kStartTimeout));
  // The page shows the state a moment after the program holds it.
  ASSERT_TRUE(
      app.waitFor([&](const json&) { return app.panelText(".capture-state") == "待機中"; }));
  ASSERT_TRUE(app.panelClick("[data-action=START]:enabled"));
  ASSERT_TRUE(app.waitFor(captureIs({"RECORDING"}), kStartTimeout))
      << app.panelText(".recording-panel-status").dump();
  std::string sid;
  ASSERT_TRUE(app.waitFor([&](const json&) {
    sid = firstCaptureSession(double_.service());
    return sid.size() == 36u;
  }));
  // Samples of each source the service took so far, from its first.
  const auto heard = [&] { return samplesHeard(stores, sid); };
  const auto everySourceHeard = [&](std::uint64_t samples) {
    const auto now = heard();
    return now.size() == 2u && std::all_of(now.begin(), now.end(), [&](const auto& entry) {
             return entry.second >= samples;
           });
  };
  ASSERT_TRUE(app.waitFor([&](const json&) { return everySourceHeard(3 * 24'000); }, 30s));

  const auto stoppedAt = std::chrono::steady_clock::now();
  app.child().signal(SIGSTOP);
  std::this_thread::sleep_for(2s);
  app.child().signal(SIGCONT);
  const auto stoppedFor = std::chrono::steady_clock::now() - stoppedAt;
  std::cout << "stopped for "
            << std::chrono::duration_cast<std::chrono::milliseconds>(stoppedFor).count() << " ms"
            << std::endl;
  const std::uint64_t atContinue = std::min(heard().begin()->second, heard().rbegin()->second);
  // Five more seconds of both, still recording.
  ASSERT_TRUE(
      app.waitFor([&](const json&) { return everySourceHeard(atContinue + 5 * 24'000); }, 30s))
      << app.panelText(".recording-panel-status").dump();
  EXPECT_TRUE(app.waitFor(captureIs({"RECORDING"}), kStepTimeout))
      << app.panelText(".recording-panel-status").dump();
  ASSERT_TRUE(app.waitFor([&](const json&) {
    return app.answer("PanelClick", g_variant_new("(s)", "[data-action=END]:enabled")) ==
           std::optional(true);
  }));
  EXPECT_TRUE(app.waitFor(captureIs({"COMPLETED", "ENDED"})))
      << app.panelText(".recording-panel-status").dump();

  for (const auto& [source, samples] : heard()) {
    SCOPED_TRACE(source);
    const auto admitted = stores.captureStreams->admitted(sid, source);
    for (const auto& range : admitted)
      std::cout << source << " admitted " << range.first << " to " << range.next << std::endl;
    for (const auto& [key, ranges] : stores.captureStreams->ledger(sid))
      if (key.first == source)
        std::cout << source << " segment " << key.second << ": " << ranges.size() << " frames from "
                  << ranges.front().first << " to " << ranges.back().next << std::endl;
    ASSERT_EQ(admitted.size(), 1u) << "one run of samples, each once";
    EXPECT_GE(admitted[0].next - admitted[0].first, samples);
  }
  const std::string output = readFile(app.output());
  EXPECT_EQ(output.find("ramLimit"), std::string::npos) << output.substr(0, 4000);
  EXPECT_EQ(output.find("recovering the capture input"), std::string::npos)
      << "the stop is no loss of either input";
  // What the stop cost, in the program's own words.
  std::istringstream lines(output);
  for (std::string line; std::getline(lines, line);)
    if (line.find("let go") != std::string::npos) std::cout << line << std::endl;
  app.expectEndsOnSignal();
}

// Busy loops at normal priority, one process each, loading the machine as a
// build beside a meeting would; killed when destroyed (or when the test
// process dies).
class BusyLoad {
 public:
  explicit BusyLoad(unsigned processes) {
    for (unsigned i = 0; i < processes; ++i) {
      const pid_t pid = fork();
      if (pid == 0) {
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        volatile std::uint64_t spin = 0;
        for (;;) spin = spin + 1;
      }
      if (pid > 0) pids_.push_back(pid);
    }
  }
  ~BusyLoad() {
    for (const pid_t pid : pids_) kill(pid, SIGKILL);
    for (const pid_t pid : pids_) waitpid(pid, nullptr, 0);
  }
  BusyLoad(const BusyLoad&) = delete;
  BusyLoad& operator=(const BusyLoad&) = delete;

  std::size_t size() const { return pids_.size(); }

  // The CPU seconds the loops have used between them: that they ran.
  double cpuSeconds() const {
    double ticks = 0;
    for (const pid_t pid : pids_) {
      const std::string stat = readFile("/proc/" + std::to_string(pid) + "/stat");
      const auto close = stat.rfind(')');
      if (close == std::string::npos) continue;
      std::istringstream fields(stat.substr(close + 2));
      std::string skip;
      for (int field = 3; field < 14; ++field) fields >> skip;
      double user = 0, system = 0;
      fields >> user >> system;
      ticks += user + system;
    }
    return ticks / static_cast<double>(sysconf(_SC_CLK_TCK));
  }

 private:
  std::vector<pid_t> pids_;
};

// The cores this process may run on, as `nproc` counts them.
unsigned usableCores() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof set, &set) != 0) return 1;
  return static_cast<unsigned>(std::max(1, CPU_COUNT(&set)));
}

// A long recording of a steady tone while every core runs a busy loop beside
// it (NORVALE_SOAK_SECONDS, 600 unless set; NORVALE_SOAK_BUSY_PROCESSES, one
// per usable core unless set). The recording never leaves RECORDING, hits
// no RAM limit and never restarts its input; every sample the service takes
// is the tone, each once, except frames marked as an input gap. It prints
// the longest capture stall the program logged, the marked gaps and the
// longest pause between frames at the service. Too long for the default
// suite, it is left out of it; run it inside scripts/desktop-session with
//   norvale_app_composition_desktop_tests --gtest_also_run_disabled_tests
//     --gtest_filter='*RecordsBesideABusyMachine*'
TEST_F(AppDesktopTest, DISABLED_FixtureModeRecordsBesideABusyMachineWithoutAStop) {
  const char* secondsText = std::getenv("NORVALE_SOAK_SECONDS");
  const int seconds = secondsText ? std::atoi(secondsText) : 600;
  ASSERT_GT(seconds, 0) << secondsText;
  const char* busyText = std::getenv("NORVALE_SOAK_BUSY_PROCESSES");
  const unsigned busyProcesses =
      busyText ? static_cast<unsigned>(std::atoi(busyText)) : usableCores();
  TestTone tone;
  ASSERT_TRUE(tone.ready()) << "no test tone source on the session's sound server";
  ServerTone sound("norvale_null", 440);
  ASSERT_TRUE(sound.loaded());
  // Outlives the double, whose serving thread hands it the frames.
  LiveToneWatch watch(440, {"MIC"});
  servicedouble::ServiceDoubleThread double_;
  const servicedouble::ServiceStores stores = servicedouble::installAllRoutes(double_.service());
  seedFixtureAccount(stores);
  stores.captureStreams->onAdmittedFrame(
      [&watch](const servicedouble::CaptureStreamStore::AdmittedFrame& frame) {
        watch.take(frame);
      });
  const std::string meeting = servicedouble::FixtureMeetings::kRegular;
  App app(fixtureLaunch(double_.baseURL()), "recording-soak");
  ASSERT_TRUE(app.waitRevealed());
  ASSERT_TRUE(app.openNote(meeting));
  ASSERT_TRUE(app.ask("Click", ".note-footer [data-action=AUDIO]"));
  ASSERT_TRUE(app.waitFor(captureIs({"IDLE"}), kStartTimeout));
  ASSERT_TRUE(
      app.waitFor([&](const json&) { return app.panelText(".capture-state") == "待機中"; }));
  ASSERT_TRUE(app.panelClick("[data-action=START]:enabled"));
  ASSERT_TRUE(app.waitFor(captureIs({"RECORDING"}), kStartTimeout))
      << app.panelText(".recording-panel-status").dump();
  std::string sid;
  ASSERT_TRUE(app.waitFor([&](const json&) {
    sid = firstCaptureSession(double_.service());
    return sid.size() == 36u;
  }));
  const auto heard = [&] { return samplesHeard(stores, sid); };
  ASSERT_TRUE(app.waitFor([&](const json&) { return heard().size() == 2u; }, 30s));

  // The load runs for the whole recording; the program's state is read once
  // a second, and any state but RECORDING is noted with when it was seen.
  std::map<std::string, int> statesSeen;
  std::string departures;
  double busyCPU = 0;
  const auto loadedFrom = std::chrono::steady_clock::now();
  std::chrono::steady_clock::duration loadedFor{};
  {
    BusyLoad load(busyProcesses);
    ASSERT_EQ(load.size(), busyProcesses);
    const auto end = loadedFrom + std::chrono::seconds(seconds);
    while (std::chrono::steady_clock::now() < end) {
      std::this_thread::sleep_for(1s);
      const auto at = std::chrono::duration_cast<std::chrono::seconds>(
                          std::chrono::steady_clock::now() - loadedFrom)
                          .count();
      if (app.child().waitExit(0ms)) {
        departures += "the program exited at " + std::to_string(at) + " s; ";
        break;
      }
      const std::optional<json> report = app.report();
      if (!report) {
        ++statesSeen["(no report)"];
        continue;
      }
      const json& panel = (*report)["audioPanel"];
      const std::string state = panel.is_object() && panel["captureState"].is_string()
                                    ? panel["captureState"].get<std::string>()
                                    : "(no panel)";
      if (statesSeen[state]++ == 0 && state != "RECORDING")
        departures += state + " at " + std::to_string(at) + " s; ";
      if (state == "ERROR" || state == "COMPLETED" || state == "ENDED" || state == "IDLE") break;
    }
    loadedFor = std::chrono::steady_clock::now() - loadedFrom;
    busyCPU = load.cpuSeconds();
  }
  const double loadedSeconds = std::chrono::duration<double>(loadedFor).count();
  std::cout << "recorded beside " << busyProcesses << " busy processes for " << loadedSeconds
            << " s; they used " << busyCPU << " CPU s (" << 100 * busyCPU / loadedSeconds
            << "% of a core, of " << 100 * busyProcesses << "%)" << std::endl;
  for (const auto& [state, polls] : statesSeen)
    std::cout << "state " << state << ": " << polls << " polls" << std::endl;
  EXPECT_EQ(departures, "") << app.panelText(".recording-panel-status").dump();
  EXPECT_TRUE(app.waitFor(captureIs({"RECORDING"}), kStepTimeout))
      << app.panelText(".recording-panel-status").dump();
  ASSERT_TRUE(app.waitFor([&](const json&) {
    return app.answer("PanelClick", g_variant_new("(s)", "[data-action=END]:enabled")) ==
           std::optional(true);
  }));
  EXPECT_TRUE(app.waitFor(captureIs({"COMPLETED", "ENDED"}), kStartTimeout))
      << app.panelText(".recording-panel-status").dump();

  // The signal, and the gaps it was marked with.
  const std::map<std::string, LiveToneWatch::Figures> figures = watch.finish();
  EXPECT_EQ(figures.size(), 2u) << "both sources were heard";
  for (const auto& [source, f] : figures) {
    SCOPED_TRACE(source);
    std::cout << source << ": " << f.samples << " samples (" << f.samples / 24000.0
              << " s), checked against the tone " << f.checked << ", settling " << f.settling
              << ", ending " << f.ending << ", silent " << f.silent << ", off the tone "
              << f.offTone << "; marked gaps " << f.gapRuns << " totalling " << f.gapSamples
              << " samples (" << f.gapSamples / 24.0 << " ms), the longest " << f.longestGapSamples
              << " samples (" << f.longestGapSamples / 24.0 << " ms); longest pause between "
              << "frames at the service " << f.longestPause.count() << " ms" << std::endl;
    EXPECT_EQ(f.faults, "");
    EXPECT_EQ(f.jumps, 0u) << "every frame starts where the source's last one ended";
    EXPECT_EQ(f.checked + f.settling + f.ending + f.silent + f.gapSamples, f.samples);
    EXPECT_GT(f.samples, static_cast<std::uint64_t>(loadedSeconds * 24000 * 0.9))
        << "the service heard the whole recording";
    const auto admitted = stores.captureStreams->admitted(sid, source);
    ASSERT_EQ(admitted.size(), 1u) << "one run of samples, each once";
    EXPECT_EQ(admitted[0].next - admitted[0].first, f.samples);
  }
  EXPECT_GT(figures.count("SYSTEM") ? figures.at("SYSTEM").checked : 0,
            static_cast<std::uint64_t>(loadedSeconds * 24000 * 0.9))
      << "the other applications' sound carries the tone";
  EXPECT_EQ(stores.captureStreams->violations(), std::vector<std::string>());

  // The stalls in the program's own words.
  app.expectEndsOnSignal();
  const std::string output = readFile(app.output());
  EXPECT_EQ(output.find("ramLimit"), std::string::npos);
  std::istringstream lines(output);
  int stalls = 0, recoveries = 0;
  long longestStallMS = 0;
  for (std::string line; std::getline(lines, line);) {
    if (line.find("recovering the capture input") != std::string::npos) {
      ++recoveries;
      std::cout << line << std::endl;
    }
    const auto letGo = line.find(" ms of ");
    if (line.find("let go") == std::string::npos || letGo == std::string::npos) continue;
    const auto number = line.find_last_of(' ', letGo - 1);
    ++stalls;
    longestStallMS = std::max(longestStallMS, std::atol(line.c_str() + number + 1));
    std::cout << line << std::endl;
  }
  std::cout << "capture stalls logged: " << stalls << ", the longest " << longestStallMS << " ms"
            << "; input recoveries: " << recoveries << std::endl;
  EXPECT_EQ(recoveries, 0) << "the load is no loss of either input";
}

// The settings screen through the real program: Ctrl+, opens it, the dark
// appearance reaches the page and the preference file, a profile field and
// the glossary are saved through the double, the diagnostic report lands in
// the temporary home's download folder, the login item is unavailable
// outside a packaged installation, and a quit with an unsaved draft asks
// first and ends with status 0 once the draft is discarded.
TEST_F(AppDesktopTest, FixtureModeSettingsScreenSavesItsSectionsAndGuardsTheQuit) {
  servicedouble::ServiceDoubleThread double_;
  const servicedouble::ServiceStores stores = servicedouble::installAllRoutes(double_.service());
  seedFixtureAccount(stores);
  stores.preferences->setWorkspaceGlossary(kWorkspace, {"共有語"}, true);
  files::TemporaryDirectoryForTesting home;
  fs::create_directories(home.path() / "Downloads");
  fs::create_directories(home.path() / "config");
  std::map<std::string, std::string> launch = fixtureLaunch(double_.baseURL());
  launch["HOME"] = home.path().string();
  launch["XDG_CONFIG_HOME"] = (home.path() / "config").string();
  launch["XDG_DATA_HOME"] = (home.path() / "data").string();
  App app(launch, "settings");
  ASSERT_TRUE(app.waitRevealed());

  ASSERT_TRUE(app.ask("PressKeys", "<Primary>comma"));
  auto opened = app.waitFor([](const json& r) {
    const json& settings = r["projected"]["settings"];
    return r["projected"]["screen"] == "SETTINGS" && settings["profile"]["loaded"] == true &&
           settings["preferences"]["loaded"] == true && settings["launchAtLogin"]["loaded"] == true;
  });
  ASSERT_TRUE(opened);
  ASSERT_TRUE(app.shellShows(".settings-page [data-id=profile]"));
  const fs::path light = outputDir() / "settings-light.png";
  ASSERT_TRUE(app.writeDrawnSnapshot(light));
  std::cout << "settings: " << light.string() << std::endl;
  const json& login = (*opened)["projected"]["settings"]["launchAtLogin"];
  EXPECT_EQ(login["status"], "UNAVAILABLE");
  EXPECT_EQ(login["message"], "このアプリではログイン時起動を設定できません。");

  // The microphone list reads the sound server's sources: the null source
  // the test adds is the session's only microphone (monitors never count).
  auto source = pactl({"load-module", "module-null-source", "source_name=norvale_settings_mic"},
                      "settings-mic");
  ASSERT_TRUE(source);
  ASSERT_TRUE(app.ask("Click", "[data-action=REFRESH_MICROPHONE_DEVICES]"));
  auto listed = app.waitFor([](const json& r) {
    const json& microphone = r["projected"]["settings"]["microphoneInput"];
    return microphone["loaded"] == true && microphone["devices"].size() == 1;
  });
  pactl({"unload-module", source->substr(0, source->find('\n'))}, "settings-mic-unload");
  ASSERT_TRUE(listed);
  const json& device = (*listed)["projected"]["settings"]["microphoneInput"]["devices"][0];
  std::cout << "microphone listed: " << device.dump() << std::endl;
  EXPECT_TRUE(crypto::UUID::isCanonical(device["token"].get<std::string>()));
  // The check asks the session's sound server, which lets the program record.
  ASSERT_TRUE(app.ask("Click", "[data-action=CHECK_AUDIO_PERMISSIONS]"));
  auto permission = app.waitFor([](const json& r) {
    return r["projected"]["settings"]["audioPermissions"]["checked"] == true;
  });
  ASSERT_TRUE(permission);
  EXPECT_EQ((*permission)["projected"]["settings"]["audioPermissions"]["microphone"], "AUTHORIZED");

  // Keeping the recorded audio on this computer is stored and confirmed.
  ASSERT_TRUE(app.ask("Click", ".settings-page [data-id=retainAudio]"));
  auto retained = app.waitFor([](const json& r) {
    const json& capture = r["projected"]["settings"]["capturePreferences"];
    return capture["policy"] == "RETAIN" &&
           capture["message"] == "保存しました。次の録音から適用します。";
  });
  ASSERT_TRUE(retained);
  ASSERT_TRUE(app.shellShows(".settings-page [data-id=retainAudio]:checked"));

  ASSERT_TRUE(app.ask("Click", "[data-action=SET_APPEARANCE][data-choice=DARK]"));
  ASSERT_TRUE(
      app.waitFor([](const json& r) { return r["projected"]["settings"]["theme"] == "DARK"; }));
  const json stored =
      json::parse(readFile(home.path() / "config" / "jp.quorel.foundation" / "preferences.json"),
                  nullptr, false);
  ASSERT_TRUE(stored.is_object());
  EXPECT_EQ(stored["QuorelAppearance"], "DARK");
  ASSERT_TRUE(app.shellShows("[data-choice=DARK][aria-pressed=true]"));
  std::this_thread::sleep_for(1500ms);
  const fs::path dark = outputDir() / "settings-dark.png";
  ASSERT_TRUE(app.writeDrawnSnapshot(dark));
  std::cout << "settings, dark: " << dark.string() << std::endl;

  // A job title typed into the profile and saved.
  ASSERT_TRUE(app.ask("Click", ".settings-page [data-id=jobTitle]"));
  for (const char* key : {"l", "e", "a", "d"}) ASSERT_TRUE(app.ask("PressKeys", key));
  ASSERT_TRUE(app.ask("Click", "[data-id=profile] [data-action=SAVE_PROFILE]"));
  auto saved = app.waitFor([](const json& r) {
    return r["projected"]["settings"]["profile"]["message"] == "保存しました。";
  });
  ASSERT_TRUE(saved);
  EXPECT_EQ((*saved)["projected"]["settings"]["profile"]["jobTitle"], "lead");
  EXPECT_EQ(stores.profiles->versionOf(kUser), 1);

  // The personal glossary gains an entry and is saved.
  ASSERT_TRUE(app.ask("Click", ".settings-page [data-id=personalGlossary]"));
  for (const char* key : {"n", "o", "r", "v"}) ASSERT_TRUE(app.ask("PressKeys", key));
  ASSERT_TRUE(app.ask("Click", "[data-id=preferences] [data-action=SAVE_AI_PREFERENCES]"));
  auto glossary = app.waitFor([](const json& r) {
    return r["projected"]["settings"]["preferences"]["message"] ==
           "保存しました。次の録音・新しい要約から適用します。";
  });
  ASSERT_TRUE(glossary);
  EXPECT_EQ((*glossary)["projected"]["settings"]["preferences"]["personalGlossary"],
            json::array({"norv"}));

  // The diagnostic report, prepared and saved into the download folder.
  ASSERT_TRUE(app.ask("Click", "[data-action=PREPARE_LOCAL_DIAGNOSTICS]"));
  ASSERT_TRUE(app.waitFor(
      [](const json& r) { return r["projected"]["settings"]["diagnostics"]["phase"] == "READY"; }));
  ASSERT_TRUE(app.ask("Click", "[data-action=SAVE_LOCAL_DIAGNOSTICS]"));
  ASSERT_TRUE(app.waitFor(
      [](const json& r) { return r["projected"]["settings"]["diagnostics"]["phase"] == "SAVED"; }));
  const fs::path folder = home.path() / "Downloads" / "Quorel Diagnostics";
  std::vector<fs::path> reports;
  for (const auto& entry : fs::directory_iterator(folder)) reports.push_back(entry.path());
  ASSERT_EQ(reports.size(), 1u);
  struct stat status {};
  ASSERT_EQ(::stat(reports[0].c_str(), &status), 0);
  EXPECT_EQ(status.st_mode & 07777, 0600u);
  const json report = json::parse(readFile(reports[0]), nullptr, false);
  EXPECT_EQ(report["session"], "active");
  EXPECT_EQ(report["schema_version"], 1);
  EXPECT_EQ(report["app_version"], "0.1.0")
      << "the project's version, from the information entries";
  EXPECT_EQ(report["build_version"], "1");
  const fs::path diagnostics = outputDir() / "settings-diagnostics.png";
  ASSERT_TRUE(app.writeDrawnSnapshot(diagnostics));
  std::cout << "settings, diagnostics: " << diagnostics.string() << std::endl;

  // An unsaved draft: the quit asks, and discarding ends the program.
  ASSERT_TRUE(app.ask("Click", ".settings-page [data-id=companyName]"));
  ASSERT_TRUE(app.ask("PressKeys", "x"));
  ASSERT_TRUE(app.ask("PressKeys", "<Primary>q"));
  ASSERT_TRUE(
      app.waitFor([&](const json&) { return app.ask("ClickButton", "変更を破棄して閉じる"); }));
  auto exited = app.child().waitExit(kStepTimeout);
  ASSERT_TRUE(exited) << "the discarded draft did not let the program quit\n"
                      << readFile(app.output()).substr(0, 4000);
  EXPECT_EQ(*exited, 0);
}

// The keychain self-test prints one sorted JSON line and quits without a
// window: blocked outside a signed installation, and a full round trip over
// the session's keyring when a development build plays a signed one.
TEST_F(AppDesktopTest, TheKeychainSelfTestPrintsOneLineAndQuits) {
  struct Case {
    const char* name;
    std::map<std::string, std::string> environment;
    std::string status;
    std::optional<std::string> cleanup;
  };
  const std::vector<Case> cases{
      {"unsigned", {}, "BLOCKED_SIGNED_PROFILE_REQUIRED", std::nullopt},
      {"signed", {{"NORVALE_TESTING_SIGNED_CONTEXT", "1"}}, "PASS", "PASS"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::map<std::string, std::string> environment = c.environment;
    environment["ASAN_OPTIONS"] = "detect_leaks=0";
    environment["GDK_BACKEND"] = "x11";
    const fs::path output = outputDir() / (std::string("self-test-") + c.name + ".out");
    Child child({NORVALE_APP_FOR_TESTING, "--signed-keychain-self-test"}, environment, output,
                {"NORVALE_SESSION_MODE", "NORVALE_API_URL"});
    auto status = child.waitExit(kStepTimeout);
    ASSERT_TRUE(status) << readFile(output).substr(0, 4000);
    EXPECT_EQ(*status, 0) << readFile(output).substr(0, 4000);
    std::vector<json> lines;
    std::istringstream text(readFile(output));
    for (std::string line; std::getline(text, line);)
      if (line.rfind("{\"audio_capture\"", 0) == 0)
        lines.push_back(json::parse(line, nullptr, false));
    ASSERT_EQ(lines.size(), 1u) << readFile(output).substr(0, 4000);
    json expected = {{"audio_capture", "NOT_RUN"},
                     {"developer_id_distribution", "NOT_VERIFIED_BY_PROBE"},
                     {"production_auth", "NOT_RUN"},
                     {"provider_api", "NOT_RUN"},
                     {"scope", "SIGNED_APP_DATA_PROTECTION_KEYCHAIN"},
                     {"status", c.status}};
    if (c.cleanup) expected["cleanup"] = *c.cleanup;
    EXPECT_EQ(lines[0], expected);
  }
}

// The note's chat, from the note screen: a question typed through a test
// input method's commit and sent with Enter goes to the double once, and
// its answer grows over the polls until it shows its citations; the thread
// is deleted through the alert.
TEST_F(AppDesktopTest, FixtureModeChatsAboutTheOpenNote) {
  servicedouble::ServiceDoubleThread double_;
  const servicedouble::ServiceStores stores = servicedouble::installAllRoutes(double_.service());
  seedFixtureAccount(stores);
  // The chat prefers this model when the catalogue has it.
  for (int i = 0; i < 4; ++i)
    double_.service().script(
        "GET", "/v1/ai/summary-models",
        servicedouble::ScriptedReply::respond(servicedouble::Reply::json(
            200,
            {{"models", {{{"id", "openai:gpt-6-luna"}, {"label", "Luna"}, {"available", true}}}},
             {"default_model_id", "openai:gpt-6-luna"}})));
  const std::string meeting = servicedouble::FixtureMeetings::kRegular;
  // The attachment dialog opens in the home folder, which holds the minutes.
  files::TemporaryDirectoryForTesting home;
  std::ofstream(home.path() / "minutes.pdf", std::ios::binary) << "%PDF-1.4 議事録";
  auto launch = fixtureLaunch(double_.baseURL());
  launch["HOME"] = home.path().string();
  App app(launch, "chat");
  ASSERT_TRUE(app.waitRevealed());
  ASSERT_TRUE(app.waitFor([&](const json&) { return app.ask("OpenNote", meeting); }));
  ASSERT_TRUE(app.waitFor([&](const json& r) {
    return r["noteMeetingID"] == meeting && r["noteEditorStage"] == "APPLIED";
  }));
  const auto chatText = [&app](const char* selector) -> json {
    auto reply = app.call("ChatText", g_variant_new("(s)", selector), "(s)");
    if (!reply) return nullptr;
    const gchar* text = nullptr;
    g_variant_get(reply.get(), "(&s)", &text);
    return json::parse(text ? text : "", nullptr, false);
  };
  const auto chatClick = [&app](const char* selector) {
    return app.waitFor([&](const json&) {
      return app.answer("ChatClick", g_variant_new("(s)", selector)) == std::optional(true);
    });
  };

  ASSERT_TRUE(app.ask("Click", "[data-action=CHAT]"));
  ASSERT_TRUE(app.waitFor([](const json& r) {
    return r["chatPane"].is_object() && r["chatPane"]["presented"] == true;
  })) << readFile(app.output()).substr(0, 4000);
  ASSERT_TRUE(app.waitFor([&](const json&) {
    return chatText(".chat-status") == "このノートについて質問できます。";
  })) << chatText(".chat-status").dump();

  // A document attached through the desktop's open dialog, by its name
  // typed there.
  ASSERT_TRUE(chatClick("[data-action=PICK_ATTACHMENTS]"));
  EXPECT_EQ(app.answer("ChooseFile", g_variant_new("(s)", "minutes.pdf")),
            std::optional<bool>(true));
  ASSERT_TRUE(app.waitFor([&](const json&) {
    return chatText(".chat-attachment") == "minutes.pdf（添付できます）外す";
  })) << chatText(".chat-attachments").dump()
      << chatText(".chat-status").dump();
  std::this_thread::sleep_for(500ms);
  const fs::path attached = outputDir() / "chat-note-attached.png";
  ASSERT_TRUE(app.writeDrawnSnapshot(attached));
  std::cout << "chat: " << attached.string() << std::endl;

  ASSERT_TRUE(app.typeIntoChat("きまったことは", "決まったことは？"))
      << chatText(".chat-draft").dump();
  ASSERT_TRUE(app.ask("PressKeys", "Return"));
  ASSERT_TRUE(app.waitFor([&](const json&) {
    return chatText(".chat-message[data-role=USER] .chat-body") == "決まったことは？";
  })) << chatText(".chat-status").dump();

  // The answer grows a step per poll, once a second, until it is whole.
  std::set<std::string> steps;
  ASSERT_TRUE(app.waitFor(
      [&](const json&) {
        const json body = chatText(".chat-message[data-role=ASSISTANT] .chat-body");
        if (body.is_string() && !body.get<std::string>().empty()) steps.insert(body);
        return body.is_string() &&
               body.get<std::string>().find("影響の確認は金曜まで") != std::string::npos;
      },
      20s));
  EXPECT_GE(steps.size(), 2u);
  ASSERT_TRUE(app.waitFor([&](const json&) {
    return chatText(".chat-message[data-role=ASSISTANT] [data-action=OPEN_CITATION]") == "参照元 1";
  }));
  EXPECT_EQ(stores.chat->questions(), 1);
  EXPECT_EQ(chatText(".chat-draft"), "");
  json question;
  for (const auto& request : double_.service().requests())
    if (request.method == "POST" && request.path == "/v1/chat/messages")
      question = json::parse(request.body, nullptr, false);
  ASSERT_EQ(question["attachment_ids"].size(), 1u) << question.dump();
  const auto uploaded = stores.attachments->attachments();
  const auto sent = uploaded.find(question["attachment_ids"][0].get<std::string>());
  ASSERT_NE(sent, uploaded.end());
  EXPECT_EQ(sent->second.content, "%PDF-1.4 議事録");
  EXPECT_EQ(sent->second.state, "AVAILABLE");
  std::this_thread::sleep_for(1s);
  const fs::path answered = outputDir() / "chat-note-answered.png";
  ASSERT_TRUE(app.writeDrawnSnapshot(answered));
  std::cout << "chat: " << answered.string() << std::endl;

  // Expanded, the card reveals more of the same page, between the note's
  // header and its footer: its own header and composer stay in reach.
  ASSERT_TRUE(chatClick("[data-action=TOGGLE_EXPANDED]"));
  ASSERT_TRUE(app.waitFor(
      [&](const json&) { return chatText("[data-action=TOGGLE_EXPANDED]") == "縮小"; }));
  const auto box = [&app](const char* method, const char* selector) -> json {
    auto reply = app.call(method, g_variant_new("(s)", selector), "(s)");
    if (!reply) return nullptr;
    const gchar* text = nullptr;
    g_variant_get(reply.get(), "(&s)", &text);
    return json::parse(text ? text : "", nullptr, false);
  };
  // The shell page draws the note's header and footer over the card: the
  // card's header lies below the one and its composer above the other.
  const auto clearOfTheNotesBands = [&] {
    const json header = box("ShellBox", ".note-header");
    const json footer = box("ShellBox", ".note-footer");
    const json shrink = box("ChatBox", "[data-action=TOGGLE_EXPANDED]");
    const json close = box("ChatBox", "[data-action=CLOSE]");
    const json send = box("ChatBox", "[data-action=SEND]");
    for (const json* part : {&header, &footer, &shrink, &close, &send})
      if (!part->is_object()) return false;
    const double headerBottom = header["y"].get<double>() + header["height"].get<double>();
    return shrink["y"].get<double>() >= headerBottom && close["y"].get<double>() >= headerBottom &&
           send["y"].get<double>() + send["height"].get<double>() <= footer["y"].get<double>();
  };
  ASSERT_TRUE(app.waitFor([&](const json& r) {
    return r["chatPane"]["settled"] == true && clearOfTheNotesBands();
  })) << box("ChatBox", "[data-action=TOGGLE_EXPANDED]").dump()
      << box("ShellBox", ".note-header").dump();
  std::this_thread::sleep_for(700ms);
  const fs::path expanded = outputDir() / "chat-note-expanded.png";
  ASSERT_TRUE(app.writeDrawnSnapshot(expanded));
  std::cout << "chat: " << expanded.string() << std::endl;
  ASSERT_TRUE(chatClick("[data-action=TOGGLE_EXPANDED]"));
  ASSERT_TRUE(app.waitFor([&](const json&) {
    return chatText("[data-action=TOGGLE_EXPANDED]") == "展開";
  })) << "縮小 was not pressed";
  // Expanded again, 閉じる slides the chat away; the note's chat pill
  // brings it back.
  ASSERT_TRUE(chatClick("[data-action=TOGGLE_EXPANDED]"));
  ASSERT_TRUE(app.waitFor([&](const json& r) {
    return chatText("[data-action=TOGGLE_EXPANDED]") == "縮小" &&
           r["chatPane"]["settled"] == true && clearOfTheNotesBands();
  }));
  ASSERT_TRUE(chatClick("[data-action=CLOSE]"));
  ASSERT_TRUE(app.waitFor([](const json& r) {
    return r["chatPane"].is_object() && r["chatPane"]["presented"] == false &&
           r["chatPane"]["stopped"] == false;
  })) << "閉じる was not pressed";
  ASSERT_TRUE(app.ask("Click", "[data-action=CHAT]"));
  ASSERT_TRUE(app.waitFor([](const json& r) {
    return r["chatPane"].is_object() && r["chatPane"]["presented"] == true;
  }));
  if (chatText("[data-action=TOGGLE_EXPANDED]") == "縮小") {
    ASSERT_TRUE(chatClick("[data-action=TOGGLE_EXPANDED]"));
    ASSERT_TRUE(app.waitFor(
        [&](const json&) { return chatText("[data-action=TOGGLE_EXPANDED]") == "展開"; }));
  }

  // Deleting asks first; the thread goes once the user confirms.
  ASSERT_TRUE(chatClick("[data-action=DELETE_THREAD]"));
  ASSERT_TRUE(app.waitFor([&](const json&) { return app.ask("ClickButton", "削除"); }));
  ASSERT_TRUE(app.waitFor([&](const json&) {
    return chatText(".chat-message") == nullptr &&
           chatText(".chat-status") == "このノートについて質問できます。";
  })) << chatText(".chat-status").dump();
  int deletions = 0;
  for (const auto& request : double_.service().requests())
    if (request.method == "DELETE" && request.path.rfind("/v1/chat/threads/", 0) == 0) ++deletions;
  EXPECT_EQ(deletions, 1);
  app.expectEndsOnSignal();
}

// The list's "自分のノート" view opens the chat over the user's own notes by
// itself, in the place the list keeps free for it below the notes: a
// question typed there is asked over the user's notes and its answer grows;
// going back to "すべて" closes it.
TEST_F(AppDesktopTest, FixtureModeTheOwnNotesViewChatsOverTheUsersNotes) {
  servicedouble::ServiceDoubleThread double_;
  const servicedouble::ServiceStores stores = servicedouble::installAllRoutes(double_.service());
  seedFixtureAccount(stores);
  for (int i = 0; i < 4; ++i)
    double_.service().script(
        "GET", "/v1/ai/summary-models",
        servicedouble::ScriptedReply::respond(servicedouble::Reply::json(
            200,
            {{"models", {{{"id", "openai:gpt-6-luna"}, {"label", "Luna"}, {"available", true}}}},
             {"default_model_id", "openai:gpt-6-luna"}})));
  App app(fixtureLaunch(double_.baseURL()), "mine-chat");
  ASSERT_TRUE(app.waitRevealed());
  const auto chatText = [&app](const char* selector) -> json {
    auto reply = app.call("ChatText", g_variant_new("(s)", selector), "(s)");
    if (!reply) return nullptr;
    const gchar* text = nullptr;
    g_variant_get(reply.get(), "(&s)", &text);
    return json::parse(text ? text : "", nullptr, false);
  };
  // The list's "すべて" view shows the workspace chat's composer.
  ASSERT_TRUE(app.waitFor([&](const json& r) {
    return r["chatPane"].is_object() && r["chatPane"]["presented"] == true &&
           chatText(".chat-scope") == "ワークスペース全体";
  }));
  ASSERT_TRUE(app.waitFor([&](const json&) { return app.ask("Click", "[data-view=MINE]"); }));
  ASSERT_TRUE(app.waitFor([](const json& r) {
    return r["chatPane"].is_object() && r["chatPane"]["presented"] == true;
  })) << readFile(app.output()).substr(0, 4000);
  ASSERT_TRUE(app.waitFor([&](const json&) {
    return chatText(".chat-status") == "自分のノートを参照してチャットします。";
  })) << chatText(".chat-status").dump();
  std::this_thread::sleep_for(500ms);
  const fs::path opened = outputDir() / "chat-mine-opened.png";
  ASSERT_TRUE(app.writeDrawnSnapshot(opened));
  std::cout << "chat: " << opened.string() << std::endl;

  ASSERT_TRUE(app.typeIntoChat("しゅくだいは", "宿題は？")) << chatText(".chat-draft").dump();
  ASSERT_TRUE(app.ask("PressKeys", "Return"));
  ASSERT_TRUE(app.waitFor(
      [&](const json&) {
        const json body = chatText(".chat-message[data-role=ASSISTANT] .chat-body");
        return body.is_string() &&
               body.get<std::string>().find("影響の確認は金曜まで") != std::string::npos;
      },
      20s))
      << chatText(".chat-status").dump();
  json question;
  for (const auto& request : double_.service().requests())
    if (request.method == "POST" && request.path == "/v1/chat/messages")
      question = json::parse(request.body, nullptr, false);
  EXPECT_EQ(question["scope"], (json{{"kind", "MINE"}, {"ids", json::array()}})) << question.dump();
  EXPECT_EQ(question["message"], "宿題は？") << question.dump();
  std::this_thread::sleep_for(1s);
  const fs::path answered = outputDir() / "chat-mine-answered.png";
  ASSERT_TRUE(app.writeDrawnSnapshot(answered));
  std::cout << "chat: " << answered.string() << std::endl;

  // Back on "すべて" the own-notes chat and its place are gone and the
  // workspace chat's composer is back in its stead.
  ASSERT_TRUE(app.ask("Click", "[data-view=ALL]"));
  ASSERT_TRUE(app.waitFor([&](const json& r) {
    return app.shellShows(".view-tabs [data-view=ALL][aria-selected=true]") &&
           app.shellShows("body:not(:has(.mine-chat-area))") && r["chatPane"].is_object() &&
           r["chatPane"]["presented"] == true && chatText(".chat-scope") == "ワークスペース全体" &&
           chatText(".chat-message[data-role=USER] .chat-body") != "宿題は？";
  }));
  app.expectEndsOnSignal();
}

// The home list shows the workspace chat's composer by itself at the
// window's bottom, clear of the list: さらに表示 and the list's last row
// take real clicks above it. A question typed there survives a visit to a
// note: leaving the list parks the chat, coming back shows it with the draft.
TEST_F(AppDesktopTest, FixtureModeTheHomeListsChatKeepsItsDraftAcrossANote) {
  servicedouble::ServiceDoubleThread double_;
  const servicedouble::ServiceStores stores = servicedouble::installAllRoutes(double_.service());
  seedFixtureAccount(stores);
  servicedouble::FixtureIdentity identity;
  identity.userID = kUser;
  identity.workspaceID = kWorkspace;
  servicedouble::seedFixtureMeetings(*stores.meetings, identity, 60);
  App app(fixtureLaunch(double_.baseURL()), "home-chat");
  ASSERT_TRUE(app.waitRevealed());
  const auto fromPage = [&app](const char* method, const std::string& selector) -> json {
    auto reply = app.call(method, g_variant_new("(s)", selector.c_str()), "(s)");
    if (!reply) return nullptr;
    const gchar* text = nullptr;
    g_variant_get(reply.get(), "(&s)", &text);
    return json::parse(text ? text : "", nullptr, false);
  };
  const auto chatText = [&](const char* selector) { return fromPage("ChatText", selector); };
  // The shell's element ends above the composer's card.
  const auto clearOfTheComposer = [&](const std::string& selector) {
    const json part = fromPage("ShellBox", selector);
    const json card = fromPage("ChatBox", ".chat-panel");
    return part.is_object() && card.is_object() && part["height"].get<double>() > 0 &&
           part["y"].get<double>() + part["height"].get<double>() <= card["y"].get<double>();
  };
  const auto homeChatShown = [&](const json& r) {
    return r["projected"]["screen"] == "LIST" && r["chatPane"].is_object() &&
           r["chatPane"]["presented"] == true && r["chatPane"]["settled"] == true &&
           chatText(".chat-scope") == "ワークスペース全体";
  };
  ASSERT_TRUE(app.waitFor(homeChatShown)) << readFile(app.output()).substr(0, 4000);
  ASSERT_TRUE(app.waitFor([&](const json& r) {
    return r["projected"]["hasMore"] == true && clearOfTheComposer(".list-more");
  })) << fromPage("ShellBox", ".list-more").dump()
      << fromPage("ChatBox", ".chat-panel").dump();
  std::this_thread::sleep_for(700ms);
  const fs::path listed = outputDir() / "home-chat-list.png";
  ASSERT_TRUE(app.writeDrawnSnapshot(listed));
  std::cout << "home chat: " << listed.string() << std::endl;

  // さらに表示 and the last row are the list's, not the chat's.
  ASSERT_TRUE(app.ask("Click", "[data-action=MORE]"));
  const auto all = app.waitFor([](const json& r) {
    return r["projected"]["hasMore"] == false && r["projected"]["loading"] == false &&
           r["projected"]["meetings"].size() > 50;
  });
  ASSERT_TRUE(all);
  const std::string last = (*all)["projected"]["meetings"].back()["id"];
  const std::string lastBox = ".note-row[data-id=\"" + last + "\"] .note-check";
  // Scrolled to its end, the list's last row lies above the composer.
  ASSERT_TRUE(app.ask("PressKeys", "End"));
  ASSERT_TRUE(app.waitFor([&](const json&) {
    return clearOfTheComposer(".note-row[data-id=\"" + last + "\"]");
  })) << fromPage("ShellBox", ".note-row[data-id=\"" + last + "\"]").dump()
      << fromPage("ChatBox", ".chat-panel").dump();
  std::this_thread::sleep_for(700ms);
  const fs::path end = outputDir() / "home-chat-list-end.png";
  ASSERT_TRUE(app.writeDrawnSnapshot(end));
  std::cout << "home chat: " << end.string() << std::endl;
  ASSERT_TRUE(app.ask("Click", lastBox));
  ASSERT_TRUE(app.waitFor([](const json& r) {
    return r["projected"]["noteSelection"].value("count", 0) == 1;
  })) << "the last row's box took no click";
  ASSERT_TRUE(app.ask("Click", lastBox));
  ASSERT_TRUE(app.waitFor(
      [](const json& r) { return r["projected"]["noteSelection"].value("count", 0) == 0; }));

  ASSERT_TRUE(app.typeIntoChat("らいしゅうのよてい", "来週の予定"))
      << chatText(".chat-draft").dump();
  std::this_thread::sleep_for(700ms);
  const fs::path typed = outputDir() / "home-chat-typed.png";
  ASSERT_TRUE(app.writeDrawnSnapshot(typed));
  std::cout << "home chat: " << typed.string() << std::endl;

  // To a note: the home chat is parked, no chat shows over the note.
  // A row in sight above the composer.
  const auto& rows = (*all)["projected"]["meetings"];
  const std::string first = rows[rows.size() - 4]["id"];
  ASSERT_TRUE(app.ask("Click", ".note-row[data-id=\"" + first + "\"] .note-open"));
  ASSERT_TRUE(app.waitFor([&](const json& r) {
    return r["noteMeetingID"] == first && r["noteEditorStage"] == "APPLIED" &&
           r["chatPane"].is_null();
  })) << whereItWas(*app.report());
  ASSERT_TRUE(app.ask("Click", "[data-action=HOME]"));
  ASSERT_TRUE(app.waitFor([&](const json& r) {
    return homeChatShown(r) && chatText(".chat-draft") == "来週の予定";
  })) << chatText(".chat-draft").dump();
  // The same draft takes more typing where it ended.
  ASSERT_TRUE(app.typeIntoChat("は", "は？", "来週の予定は？")) << chatText(".chat-draft").dump();
  std::this_thread::sleep_for(700ms);
  const fs::path back = outputDir() / "home-chat-back.png";
  ASSERT_TRUE(app.writeDrawnSnapshot(back));
  std::cout << "home chat: " << back.string() << std::endl;
  // Kept, not asked: nothing was sent.
  EXPECT_EQ(stores.chat->questions(), 0);
  app.expectEndsOnSignal();
}

// A rewrite asked for in the note's chat: the proposal is reviewed inside
// the note, applied by a click, undone from the chat; then a second one
// whose apply reply is lost is confirmed from the chat and saved once.
TEST_F(AppDesktopTest, FixtureModeRewritesTheNoteFromItsChatAndUndoesIt) {
  servicedouble::ServiceDoubleThread double_;
  const servicedouble::ServiceStores stores = servicedouble::installAllRoutes(double_.service());
  seedFixtureAccount(stores);
  for (int i = 0; i < 4; ++i)
    double_.service().script(
        "GET", "/v1/ai/summary-models",
        servicedouble::ScriptedReply::respond(servicedouble::Reply::json(
            200,
            {{"models", {{{"id", "openai:gpt-6-luna"}, {"label", "Luna"}, {"available", true}}}},
             {"default_model_id", "openai:gpt-6-luna"}})));
  const std::string meeting = servicedouble::FixtureMeetings::kRegular;
  const auto savedFirstText = [&] {
    const json note = *stores.meetings->note(meeting, "RAW");
    return note["blocks"][0]["block"]["inlines"][0]["text"].get<std::string>();
  };
  App app(fixtureLaunch(double_.baseURL()), "rewrite");
  ASSERT_TRUE(app.waitRevealed());
  ASSERT_TRUE(app.waitFor([&](const json&) { return app.ask("OpenNote", meeting); }));
  ASSERT_TRUE(app.waitFor([&](const json& r) {
    return r["noteMeetingID"] == meeting && r["noteEditorStage"] == "APPLIED";
  }));
  const auto textIn = [&app](const char* method, const char* selector) -> json {
    auto reply = app.call(method, g_variant_new("(s)", selector), "(s)");
    if (!reply) return nullptr;
    const gchar* text = nullptr;
    g_variant_get(reply.get(), "(&s)", &text);
    return json::parse(text ? text : "", nullptr, false);
  };
  const auto chatText = [&](const char* selector) { return textIn("ChatText", selector); };
  const auto editorText = [&](const char* selector) {
    return textIn("EditorElementText", selector);
  };
  const auto clickIn = [&app](const char* method, const char* selector) {
    return app.waitFor([&](const json&) {
      return app.answer(method, g_variant_new("(s)", selector)) == std::optional(true);
    });
  };
  const auto ask = [&](const char* reading, const char* question) {
    return app.typeIntoChat(reading, question) && app.ask("PressKeys", "Return");
  };
  // The chat lies over the lower half of the note and the review keeps
  // above it: its answers are clicked with the chat open (a real click, so
  // one landing on the chat would not reach them). The click in the note
  // slides the chat away; the note's chat control brings it back.
  const auto answerReview = [&] {
    return app.waitFor([](const json& r) {
      return r["chatPane"].is_object() && r["chatPane"]["presented"] == true;
    }) && clickIn("EditorClick", ".rewrite-review-actions .rewrite-primary");
  };
  const auto showChatAgain = [&] {
    return app.ask("Click", "[data-action=CHAT]") && app.waitFor([](const json& r) {
      return r["chatPane"].is_object() && r["chatPane"]["presented"] == true;
    });
  };
  const auto rewriteMessage = [&](const std::string& wanted) {
    return app.waitFor([&](const json&) { return chatText(".chat-rewrite-message") == wanted; },
                       40s);
  };

  ASSERT_TRUE(app.ask("Click", "[data-action=CHAT]"));
  ASSERT_TRUE(app.waitFor([&](const json&) {
    return chatText(".chat-status") == "このノートについて質問できます。";
  })) << readFile(app.output()).substr(0, 4000);

  ASSERT_TRUE(ask("このだんらくをととのえて", "この段落を整えて"));
  ASSERT_TRUE(rewriteMessage("変更案を用意しました。ノート上で確認できます。"))
      << chatText(".chat-rewrite").dump() << readFile(app.output()).substr(0, 4000);
  // The proposal is reviewed over the note: the added text is marked.
  ASSERT_TRUE(app.waitFor([&](const json&) {
    return editorText(".rewrite-review-title") == "変更案";
  })) << editorText(".rewrite-review").dump();
  EXPECT_EQ(editorText(".rewrite-review-item .rewrite-added"), "（改稿）");
  EXPECT_EQ(editorText(".rewrite-review-note"), "3か所の変更があります。反映する箇所を選べます。");
  std::this_thread::sleep_for(1s);
  const fs::path review = outputDir() / "rewrite-review.png";
  ASSERT_TRUE(app.writeDrawnSnapshot(review));
  std::cout << "rewrite review: " << review.string() << std::endl;

  ASSERT_TRUE(answerReview());
  ASSERT_TRUE(rewriteMessage("ノートに変更を反映しました。")) << chatText(".chat-rewrite").dump();
  EXPECT_EQ(savedFirstText(), "今週の進捗を共有しました。（改稿）");
  ASSERT_TRUE(app.waitFor([&](const json&) {
    return editorText("[contenteditable] > *") == "今週の進捗を共有しました。（改稿）";
  }));
  EXPECT_EQ(editorText(".rewrite-review"), nullptr);
  // The rewrite redrew the note under the shell page's footer: the footer
  // stays drawn.
  std::this_thread::sleep_for(1s);
  const fs::path applied = outputDir() / "rewrite-applied.png";
  ASSERT_TRUE(app.writeDrawnSnapshot(applied));
  EXPECT_GE(shellInkPixels(app, applied, ".note-footer [data-action=AUDIO]"), 40) << applied;

  ASSERT_TRUE(showChatAgain());
  ASSERT_TRUE(clickIn("ChatClick", "[data-action=UNDO_NOTE_REWRITE]"))
      << chatText(".chat-rewrite").dump() << textIn("ChatText", ".chat-panel").dump();
  ASSERT_TRUE(rewriteMessage("変更を元に戻しました。")) << chatText(".chat-rewrite").dump();
  EXPECT_EQ(savedFirstText(), "今週の進捗を共有しました。");
  ASSERT_TRUE(app.waitFor([&](const json&) {
    return editorText("[contenteditable] > *") == "今週の進捗を共有しました。";
  }));
  std::this_thread::sleep_for(1s);
  const fs::path undone = outputDir() / "rewrite-undone.png";
  ASSERT_TRUE(app.writeDrawnSnapshot(undone));
  std::cout << "rewrite undone: " << undone.string() << std::endl;
  EXPECT_EQ(stores.rewrites->applies(), 1);
  EXPECT_EQ(stores.rewrites->historySteps(), 1);

  // The editor's own redo key brings the rewrite back through the service.
  ASSERT_TRUE(clickIn("EditorClick", "[contenteditable] > *"));
  ASSERT_TRUE(app.ask("PressKeys", "<Primary><Shift>z"));
  ASSERT_TRUE(rewriteMessage("ノートに変更を反映し直しました。"))
      << chatText(".chat-rewrite").dump();
  EXPECT_EQ(savedFirstText(), "今週の進捗を共有しました。（改稿）");
  EXPECT_EQ(stores.rewrites->historySteps(), 2);

  // The second apply is saved but its reply never arrives.
  double_.service().script("POST", "/v1/chat/rewrite-candidates/{cid}/apply",
                           servicedouble::ScriptedReply::dropAfterHandling());
  ASSERT_TRUE(showChatAgain());
  ASSERT_TRUE(ask("もういちどかきかえて", "もう一度書き換えて"));
  ASSERT_TRUE(rewriteMessage("変更案を用意しました。ノート上で確認できます。"))
      << chatText(".chat-rewrite").dump();
  ASSERT_TRUE(answerReview());
  ASSERT_TRUE(rewriteMessage(
      "書き換えの処理結果を確認できません。元の依頼を保持しています。「結果を確認」で同じ処理を確認"
      "してください。"))
      << chatText(".chat-rewrite").dump();
  ASSERT_TRUE(showChatAgain());
  ASSERT_TRUE(clickIn("ChatClick", "[data-action=RECONCILE_NOTE_REWRITE]"));
  ASSERT_TRUE(rewriteMessage("ノートに変更を反映しました。")) << chatText(".chat-rewrite").dump();
  EXPECT_EQ(stores.rewrites->applies(), 2);
  EXPECT_EQ(savedFirstText(), "今週の進捗を共有しました。（改稿）（改稿）");
  int applyPosts = 0;
  for (const auto& request : double_.service().requests())
    if (request.method == "POST" && request.path.ends_with("/apply")) ++applyPosts;
  EXPECT_EQ(applyPosts, 3);
  app.expectEndsOnSignal();
}

// A proposal under review in the note ends with the note's chat: when the
// chat closes while the note stays (the recording panel opened over it),
// the review goes with it.
TEST_F(AppDesktopTest, FixtureModeClosingTheNotesChatClosesItsReview) {
  servicedouble::ServiceDoubleThread double_;
  const servicedouble::ServiceStores stores = servicedouble::installAllRoutes(double_.service());
  seedFixtureAccount(stores);
  for (int i = 0; i < 4; ++i)
    double_.service().script(
        "GET", "/v1/ai/summary-models",
        servicedouble::ScriptedReply::respond(servicedouble::Reply::json(
            200,
            {{"models", {{{"id", "openai:gpt-6-luna"}, {"label", "Luna"}, {"available", true}}}},
             {"default_model_id", "openai:gpt-6-luna"}})));
  const std::string meeting = servicedouble::FixtureMeetings::kRegular;
  App app(fixtureLaunch(double_.baseURL()), "rewrite-review-closed");
  ASSERT_TRUE(app.waitRevealed());
  ASSERT_TRUE(app.waitFor([&](const json&) { return app.ask("OpenNote", meeting); }));
  ASSERT_TRUE(app.waitFor([&](const json& r) {
    return r["noteMeetingID"] == meeting && r["noteEditorStage"] == "APPLIED";
  }));
  const auto textIn = [&app](const char* method, const char* selector) -> json {
    auto reply = app.call(method, g_variant_new("(s)", selector), "(s)");
    if (!reply) return nullptr;
    const gchar* text = nullptr;
    g_variant_get(reply.get(), "(&s)", &text);
    return json::parse(text ? text : "", nullptr, false);
  };
  ASSERT_TRUE(app.ask("Click", "[data-action=CHAT]"));
  ASSERT_TRUE(app.waitFor([&](const json&) {
    return textIn("ChatText", ".chat-status") == "このノートについて質問できます。";
  }));
  ASSERT_TRUE(app.typeIntoChat("このだんらくをととのえて", "この段落を整えて") &&
              app.ask("PressKeys", "Return"));
  ASSERT_TRUE(app.waitFor(
      [&](const json&) { return textIn("EditorElementText", ".rewrite-review-title") == "変更案"; },
      40s))
      << textIn("ChatText", ".chat-rewrite").dump();
  // The recording panel opens over the note: the note's chat closes (its
  // draft kept), and its review goes with it.
  ASSERT_TRUE(app.ask("Click", ".note-footer [data-action=AUDIO]"));
  ASSERT_TRUE(app.waitFor([](const json& r) {
    return r["audioPanel"].is_object() && !r["chatPane"].is_object();
  })) << "the chat stayed";
  EXPECT_TRUE(app.waitFor([&](const json&) {
    return textIn("EditorElementText", ".rewrite-review") == nullptr;
  })) << "the review outlived its chat";
  std::this_thread::sleep_for(1s);
  const fs::path closed = outputDir() / "rewrite-review-closed.png";
  ASSERT_TRUE(app.writeDrawnSnapshot(closed));
  std::cout << "review closed with its chat: " << closed.string() << std::endl;
  // Nothing was applied.
  EXPECT_EQ(stores.rewrites->applies(), 0);
  app.expectEndsOnSignal();
}

// A chat the service refuses closes with its sentence on the note screen; a
// chat page whose web process ended closes with its own.
TEST_F(AppDesktopTest, FixtureModeClosesARefusedChatAndOneWhosePageDied) {
  servicedouble::ServiceDoubleThread double_;
  const servicedouble::ServiceStores stores = servicedouble::installAllRoutes(double_.service());
  seedFixtureAccount(stores);
  const std::string meeting = servicedouble::FixtureMeetings::kRegular;
  App app(fixtureLaunch(double_.baseURL()), "chat-failures");
  ASSERT_TRUE(app.waitRevealed());
  ASSERT_TRUE(app.waitFor([&](const json&) { return app.ask("OpenNote", meeting); }));
  ASSERT_TRUE(app.waitFor([&](const json& r) {
    return r["noteMeetingID"] == meeting && r["noteEditorStage"] == "APPLIED";
  }));
  const auto chatOpen = [](const json& r) {
    return r["chatPane"].is_object() && r["chatPane"]["presented"] == true;
  };

  double_.service().script(
      "GET", "/v1/chat/threads",
      servicedouble::ScriptedReply::respond(servicedouble::Reply::error(404, "NOT_FOUND")));
  ASSERT_TRUE(app.ask("Click", "[data-action=CHAT]"));
  auto refused = app.waitFor([](const json& r) {
    return r["chatPane"].is_null() &&
           r["projected"]["status"] == "チャットへのアクセスを確認できないため、表示を閉じました。";
  });
  ASSERT_TRUE(refused) << app.report().value_or(json()).dump().substr(0, 2000);

  ASSERT_TRUE(app.ask("Click", "[data-action=CHAT]"));
  ASSERT_TRUE(app.waitFor(chatOpen));
  ASSERT_TRUE(app.ask("ChatTerminate", ""));
  auto died = app.waitFor([](const json& r) {
    return r["chatPane"].is_null() &&
           r["projected"]["status"] ==
               "チャット画面を開けませんでした。ホームを再読み込みしてください。";
  });
  ASSERT_TRUE(died) << app.report().value_or(json()).dump().substr(0, 2000);
  app.expectEndsOnSignal();
}

// レシピ from the note list: the list the double holds, one recipe's preview
// with its prompt, the next page, recipe editing reported unavailable on a
// fixture connection, and 戻る back to the list.
TEST_F(AppDesktopTest, FixtureModeOpensRecipesPreviewsOneAndGoesBack) {
  servicedouble::ServiceDoubleThread double_;
  const servicedouble::ServiceStores stores = servicedouble::installAllRoutes(double_.service());
  seedFixtureAccount(stores);
  App app(fixtureLaunch(double_.baseURL()), "recipes");
  ASSERT_TRUE(app.waitRevealed());

  ASSERT_TRUE(
      app.waitFor([&](const json&) { return app.ask("Click", "[data-action=OPEN_RECIPES]"); }));
  auto listed = app.waitFor([](const json& r) {
    const json& s = r["projected"]["recipeState"];
    return r["projected"]["screen"] == "RECIPES" && s.is_object() && s["loading"] == false &&
           s["items"].is_array() && !s["items"].empty();
  });
  ASSERT_TRUE(listed) << readFile(app.output()).substr(0, 4000);
  const json first = (*listed)["projected"]["recipeState"];
  EXPECT_EQ(first["items"].size(), 20u);
  EXPECT_EQ(first["canNext"], true);
  EXPECT_EQ(first["status"], "この接続ではレシピ編集の端末保存を利用できません。");
  EXPECT_EQ(first["canCreate"], false);
  for (const json& item : first["items"]) EXPECT_EQ(item["canEdit"], false) << item.dump();
  ASSERT_TRUE(app.shellShows(".recipes-status"));

  const std::string id = first["items"][0]["id"].get<std::string>();
  ASSERT_TRUE(app.ask("Click", ".recipe-open"));
  auto previewed = app.waitFor([&](const json& r) {
    const json& detail = r["projected"]["recipeState"]["detail"];
    return detail.is_object() && detail["id"] == id;
  });
  ASSERT_TRUE(previewed);
  const json detail = (*previewed)["projected"]["recipeState"]["detail"];
  EXPECT_EQ(detail["name"], first["items"][0]["name"]);
  EXPECT_FALSE(detail["prompt"].get<std::string>().empty());
  ASSERT_TRUE(app.shellShows(".recipe-detail .recipe-prompt"));
  // The view paints the drawn page a moment later.
  std::this_thread::sleep_for(1s);
  const fs::path preview = outputDir() / "recipes-preview.png";
  ASSERT_TRUE(app.writeDrawnSnapshot(preview));
  std::cout << "recipes, preview: " << preview.string() << std::endl;

  ASSERT_TRUE(
      app.ask("Click", ".recipe-list .recipe-paging [data-action=PAGE_RECIPES]:last-child"));
  auto paged = app.waitFor([&](const json& r) {
    const json& s = r["projected"]["recipeState"];
    return s.is_object() && s["loading"] == false && s["canPrevious"] == true &&
           !s["items"].empty() && s["items"][0]["id"] != id;
  });
  ASSERT_TRUE(paged);

  ASSERT_TRUE(app.ask("Click", "[data-action=CLOSE_RECIPES]"));
  ASSERT_TRUE(app.waitFor([](const json& r) {
    return r["projected"]["screen"] == "LIST" && r["projected"]["recipeState"].is_null();
  }));
}

int darkPixels(const fs::path& png, int x0, int y0, int x1, int y1);

// A recipe run from the recipes screen on one note: the preview, the note
// chosen in the target picker, the model, 実行, the answer growing in the
// result pane over the inert screen, the pane closed by its own 閉じる and
// the next run made ready, with one run at the double.
TEST_F(AppDesktopTest, FixtureModeRunsARecipeOnANoteAndShowsTheResult) {
  servicedouble::ServiceDoubleThread double_;
  const servicedouble::ServiceStores stores = servicedouble::installAllRoutes(double_.service());
  seedFixtureAccount(stores);
  const std::string meeting = servicedouble::FixtureMeetings::kRegular;
  stores.recipes->addMeetingTarget(kWorkspace, meeting, "週次定例");
  App app(fixtureLaunch(double_.baseURL()), "recipe-run");
  ASSERT_TRUE(app.waitRevealed());
  const auto recipes = [](const json& r) -> const json& { return r["projected"]["recipeState"]; };
  const auto chatText = [&app](const char* selector) -> json {
    auto reply = app.call("ChatText", g_variant_new("(s)", selector), "(s)");
    if (!reply) return nullptr;
    const gchar* text = nullptr;
    g_variant_get(reply.get(), "(&s)", &text);
    return json::parse(text ? text : "", nullptr, false);
  };
  const auto shot = [&](const char* name) {
    std::this_thread::sleep_for(1500ms);
    const fs::path path = outputDir() / name;
    EXPECT_TRUE(app.writeDrawnSnapshot(path));
    std::cout << "recipe run: " << path.string() << std::endl;
  };

  ASSERT_TRUE(
      app.waitFor([&](const json&) { return app.ask("Click", "[data-action=OPEN_RECIPES]"); }));
  auto listed = app.waitFor([&](const json& r) {
    const json& s = recipes(r);
    return s.is_object() && s["loading"] == false && !s["items"].empty() && !s["models"].empty() &&
           !s["targetPicker"]["items"].empty();
  });
  ASSERT_TRUE(listed) << readFile(app.output()).substr(0, 4000);
  const std::string id = recipes(*listed)["items"][0]["id"];
  ASSERT_TRUE(app.ask("Click", ".recipe-open"));
  ASSERT_TRUE(app.waitFor([&](const json& r) {
    return recipes(r)["detail"].is_object() && recipes(r)["detail"]["id"] == id &&
           recipes(r)["loading"] == false;
  }));
  ASSERT_TRUE(app.ask("Click", ".recipe-target-row [data-id=\"" + meeting + "\"]"));
  ASSERT_TRUE(app.waitFor([&](const json& r) {
    return recipes(r)["selectedTarget"].is_object() &&
           recipes(r)["selectedTarget"]["kind"] == "MEETINGS";
  }));
  ASSERT_TRUE(app.ask("Click", ".recipe-model-choices [data-choice=norvale-standard]"));
  ASSERT_TRUE(app.waitFor([&](const json& r) { return recipes(r)["canRun"] == true; }));

  ASSERT_TRUE(app.ask("Click", ".recipe-detail .recipe-run"));
  auto answered = app.waitFor([&](const json& r) {
    return recipes(r)["run"]["phase"] == "RESULT" && r["chatPane"].is_object() &&
           r["chatPane"]["presented"] == true;
  });
  ASSERT_TRUE(answered) << app.report().value_or(json()).dump().substr(0, 3000);
  EXPECT_EQ(recipes(*answered)["status"], "実行結果を開けます。");
  // The answer grows in the pane until it is whole.
  ASSERT_TRUE(app.waitFor(
      [&](const json& r) {
        const json body = chatText(".chat-message[data-role=ASSISTANT] .chat-body");
        return body.is_string() && !body.get<std::string>().empty() &&
               recipes(r)["canResetRun"] == true;
      },
      30s))
      << chatText(".chat-status").dump();
  // Under the pane the screen takes no input.
  EXPECT_FALSE(app.ask("Click", "[data-action=CLOSE_RECIPES]"));
  shot("recipe-run-result.png");
  // Nothing of the recipes screen is drawn over the card: below the short
  // answer and above the composer the card is empty, where the screen's
  // list and detail would show their text.
  const auto shown = app.report();
  ASSERT_TRUE(shown && (*shown)["chatPane"]["frame"].is_array()) << shown.value_or(json()).dump();
  const json frame = (*shown)["chatPane"]["frame"];
  const int x = frame[0], y = frame[1], width = frame[2], height = frame[3];
  ASSERT_GT(width, 400);
  ASSERT_GT(height, 400);
  EXPECT_EQ(darkPixels(outputDir() / "recipe-run-result.png", x + 40, y + height * 45 / 100,
                       x + width - 40, y + height * 75 / 100),
            0);

  int runs = 0;
  for (const auto& request : double_.service().requests()) {
    if (request.method != "POST" || request.path != "/v1/chat/messages") continue;
    ++runs;
    const json body = json::parse(request.body, nullptr, false);
    EXPECT_EQ(body["recipe_execution"],
              (json{{"item_id", id}, {"revision", recipes(*listed)["items"][0]["revision"]}}));
    EXPECT_EQ(body["scope"], (json{{"kind", "MEETINGS"}, {"ids", {meeting}}}));
    EXPECT_EQ(body["message"], "");
  }
  EXPECT_EQ(runs, 1);

  ASSERT_TRUE(app.waitFor([&](const json&) {
    return app.answer("ChatClick", g_variant_new("(s)", "[data-action=CLOSE]")) ==
           std::optional(true);
  }));
  ASSERT_TRUE(app.waitFor([&](const json& r) {
    return r["chatPane"].is_null() && recipes(r)["run"]["phase"] == "RESULT";
  })) << app.report().value_or(json()).dump().substr(0, 3000);
  ASSERT_TRUE(app.waitFor([&](const json&) {
    return app.ask("Click", ".recipe-run-band [data-action=RESET_RECIPE_RUN]");
  }));
  auto reset = app.waitFor([&](const json& r) {
    return recipes(r)["run"]["phase"] == "IDLE" && recipes(r)["lastResultTicket"].is_string();
  });
  ASSERT_TRUE(reset);
  EXPECT_EQ(recipes(*reset)["status"], "次のレシピを実行できます。");
  EXPECT_EQ(recipes(*reset)["canRun"], true);
  shot("recipe-run-next.png");

  // The kept result opens again; quitting closes it first.
  ASSERT_TRUE(app.ask("Click", ".recipe-run-band [data-action=OPEN_RECIPE_RESULT]"));
  ASSERT_TRUE(app.waitFor([](const json& r) {
    return r["chatPane"].is_object() && r["chatPane"]["presented"] == true;
  }));
  ASSERT_TRUE(app.ask("PressKeys", "<Primary>q"));
  EXPECT_EQ(app.child().waitExit(kStepTimeout), std::optional<int>(0)) << outputTail(app.output());
}

// The folders screen in the real app against the double's fixture tree,
// driven by real input: the seeded list, a new folder named through the
// test input method, two notes added, its settings, a move and a deletion
// after the service's previews, and a rename whose reply is lost confirmed
// by 再確認 with one write in the double's ledger.
TEST_F(AppDesktopTest, FixtureModeWorksWithFoldersOnTheFoldersScreen) {
  servicedouble::ServiceDoubleThread double_;
  const servicedouble::ServiceStores stores = servicedouble::installAllRoutes(double_.service());
  seedFixtureAccount(stores);
  servicedouble::FixtureIdentity identity;
  identity.userID = kUser;
  identity.workspaceID = kWorkspace;
  servicedouble::seedFixtureMeetings(*stores.meetings, identity, 12);
  servicedouble::seedFixtureFolderTree(*stores.folders, *stores.meetings, identity, 60, 12);
  App app(fixtureLaunch(double_.baseURL()), "folders");
  ASSERT_TRUE(app.waitRevealed());
  const auto shot = [&](const char* name) {
    std::this_thread::sleep_for(1500ms);
    const fs::path path = outputDir() / name;
    EXPECT_TRUE(app.writeDrawnSnapshot(path));
    std::printf("%s\n", path.c_str());
  };
  const auto folders = [](const json& r) -> const json& { return r["projected"]["folderState"]; };
  const auto quiet = [&](const json& r) {
    const json& f = folders(r);
    return f.is_object() && f["loading"] == false && f["notesLoading"] == false &&
           f["pending"]["phase"] != "SAVING" && f["candidates"]["loading"] == false &&
           f["hierarchy"]["move"]["loading"] == false;
  };

  ASSERT_TRUE(
      app.waitFor([&](const json&) { return app.ask("Click", "[data-action=OPEN_FOLDERS]"); }));
  auto listed = app.waitFor([&](const json& r) {
    return r["projected"]["screen"] == "FOLDERS" && quiet(r) && folders(r)["items"].size() == 61;
  });
  ASSERT_TRUE(listed);
  ASSERT_TRUE(app.shellShows(".folders-row"));
  shot("folders-list.png");

  ASSERT_TRUE(app.ask("Click", "[data-action=NEW_FOLDER]"));
  ASSERT_TRUE(app.waitFor([&](const json& r) { return folders(r)["modal"] == "CREATE"; }));
  ASSERT_TRUE(app.shellShows(".folders-modal [data-field=name]"));
  ASSERT_TRUE(app.ask("Click", ".folders-modal [data-field=name]"));
  // As a person does, the composition starts once the field has the focus:
  // one started before the click reached the page is confirmed by the focus
  // change, reading and all.
  ASSERT_TRUE(app.shellShows(".folders-modal [data-field=name]:focus"));
  EXPECT_EQ(app.answer("ShellCompose", g_variant_new("(ss)", "よさんかいぎ", "予算会議")),
            std::optional<bool>(true));
  ASSERT_TRUE(app.waitFor([&](const json& r) { return folders(r)["draft"]["name"] == "予算会議"; }))
      << folders(app.report().value_or(json::object()))["draft"].dump();
  shot("folders-create.png");
  ASSERT_TRUE(app.ask("Click", "[data-action=FOLDER_COMMIT]"));
  auto created = app.waitFor([&](const json& r) {
    return quiet(r) && folders(r)["message"] == "保存しました。" &&
           folders(r)["hierarchy"]["current"].is_object() &&
           folders(r)["hierarchy"]["current"]["name"] == "予算会議";
  });
  ASSERT_TRUE(created);
  const std::string folder = folders(*created)["currentID"];
  EXPECT_EQ(stores.folders->folder(folder)->at("name"), "予算会議");

  // Two notes into it.
  ASSERT_TRUE(app.ask("Click", "[data-action=ADD_FOLDER_NOTES]"));
  auto offered = app.waitFor([&](const json& r) {
    return folders(r)["modal"] == "ADD" && quiet(r) &&
           folders(r)["candidates"]["items"].size() >= 2;
  });
  ASSERT_TRUE(offered);
  std::vector<std::string> notes;
  for (int i = 0; i < 2; ++i) {
    notes.push_back(folders(*offered)["candidates"]["items"][i]["id"]);
    ASSERT_TRUE(app.ask("Click", ".folders-candidates input[data-id=\"" + notes.back() + "\"]"));
    ASSERT_TRUE(app.waitFor([&](const json& r) {
      return folders(r)["selectedCandidateIDs"].size() == static_cast<std::size_t>(i + 1);
    }));
  }
  ASSERT_TRUE(app.ask("Click", "[data-action=FOLDER_ADD_SELECTED]"));
  ASSERT_TRUE(app.waitFor([&](const json& r) {
    return quiet(r) && folders(r)["pending"]["completed"] == 2 &&
           folders(r)["message"] == "保存しました。";
  }));
  for (const std::string& note : notes) {
    EXPECT_TRUE(stores.folders->meetingFolders(note).contains(folder)) << note;
  }
  ASSERT_TRUE(app.ask("Click", "[data-action=FOLDER_CANCEL]"));
  ASSERT_TRUE(app.waitFor([&](const json& r) {
    return folders(r)["modal"] == "NONE" && quiet(r) && folders(r)["notes"].size() == 2;
  }));

  // Its settings: a description.
  ASSERT_TRUE(app.ask("Click", "[data-action=OPEN_FOLDER_SETTINGS]"));
  ASSERT_TRUE(
      app.waitFor([&](const json& r) { return folders(r)["modal"] == "SETTINGS" && quiet(r); }));
  ASSERT_TRUE(app.shellShows(".folders-modal [data-field=description]"));
  ASSERT_TRUE(app.ask("Click", ".folders-modal [data-field=description]"));
  EXPECT_EQ(app.answer("ShellCompose", g_variant_new("(ss)", "", "予算の会議です")),
            std::optional<bool>(true));
  ASSERT_TRUE(app.waitFor(
      [&](const json& r) { return folders(r)["hierarchy"]["settings"]["canSave"] == true; }));
  ASSERT_TRUE(app.ask("Click", "[data-action=FOLDER_SETTINGS_SAVE]"));
  ASSERT_TRUE(app.waitFor([&](const json& r) {
    return quiet(r) &&
           folders(r)["hierarchy"]["settings"]["fieldResults"]["description"] == "SAVED";
  }));
  EXPECT_EQ(stores.folders->folder(folder)->at("description"), "予算の会議です");
  ASSERT_TRUE(app.ask("Click", "[data-action=FOLDER_CLOSE]"));
  ASSERT_TRUE(app.waitFor([&](const json& r) { return folders(r)["modal"] == "NONE"; }));

  // A move under 経営企画 after the service's preview.
  ASSERT_TRUE(app.ask("Click", "[data-action=OPEN_FOLDER_MOVE]"));
  auto destinations = app.waitFor([&](const json& r) {
    return folders(r)["modal"] == "MOVE" && quiet(r) &&
           !folders(r)["hierarchy"]["move"]["items"].empty();
  });
  ASSERT_TRUE(destinations);
  std::string into;
  for (const json& row : folders(*destinations)["hierarchy"]["move"]["items"]) {
    if (row["label"] == "経営企画") into = row["destinationToken"];
  }
  ASSERT_FALSE(into.empty());
  ASSERT_TRUE(app.ask("Click", ".folders-destinations button[data-token=\"" + into + "\"]"));
  ASSERT_TRUE(app.waitFor(
      [&](const json& r) { return folders(r)["hierarchy"]["move"]["canPreview"] == true; }));
  ASSERT_TRUE(app.ask("Click", "[data-action=FOLDER_MOVE_PREVIEW]"));
  ASSERT_TRUE(app.waitFor(
      [&](const json& r) { return folders(r)["hierarchy"]["move"]["canConfirm"] == true; }));
  ASSERT_TRUE(app.shellShows(".folders-warning"));
  shot("folders-move-preview.png");
  ASSERT_TRUE(app.ask("Click", "[data-action=FOLDER_MOVE_CONFIRM]"));
  auto moved = app.waitFor([&](const json& r) {
    const json& crumbs = folders(r)["hierarchy"]["breadcrumbs"];
    return quiet(r) && folders(r)["modal"] == "NONE" && crumbs.size() == 3 &&
           crumbs[1]["label"] == "経営企画";
  });
  ASSERT_TRUE(moved);
  EXPECT_EQ(stores.folders->folder(folder)->at("parent_id"),
            servicedouble::FixtureFolders::seeded(1));

  // The deletion after its warning; the pane returns to the parent.
  ASSERT_TRUE(app.ask("Click", "[data-action=OPEN_FOLDER_DELETE]"));
  ASSERT_TRUE(
      app.waitFor([&](const json& r) { return folders(r)["modal"] == "DELETE" && quiet(r); }));
  ASSERT_TRUE(app.ask("Click", "[data-action=FOLDER_DELETE_PREVIEW]"));
  ASSERT_TRUE(
      app.waitFor([&](const json& r) { return folders(r)["deletion"]["canConfirm"] == true; }));
  ASSERT_TRUE(app.shellShows(".folders-warning"));
  shot("folders-delete-warning.png");
  ASSERT_TRUE(app.ask("Click", "[data-action=FOLDER_DELETE_CONFIRM]"));
  auto deleted = app.waitFor([&](const json& r) {
    return quiet(r) &&
           folders(r)["message"] == "フォルダーを削除しました。ノートの内容は残っています。";
  });
  ASSERT_TRUE(deleted);
  EXPECT_EQ(folders(*deleted)["currentID"], servicedouble::FixtureFolders::seeded(1));
  EXPECT_FALSE(stores.folders->folder(folder).has_value());

  // A rename whose reply is lost: 再確認 sends the same request once more and
  // the double applies it once.
  const std::string parent = servicedouble::FixtureFolders::seeded(1);
  const int applied = stores.folders->appliedChanges();
  double_.service().script("POST", "/v1/containers/changes",
                           servicedouble::ScriptedReply::dropAfterHandling());
  ASSERT_TRUE(app.ask("Click", "[data-action=RENAME_FOLDER]"));
  ASSERT_TRUE(
      app.waitFor([&](const json& r) { return folders(r)["modal"] == "RENAME" && quiet(r); }));
  ASSERT_TRUE(app.ask("Click", ".folders-modal [data-field=name]"));
  EXPECT_EQ(app.answer("ShellCompose", g_variant_new("(ss)", "", "部")), std::optional<bool>(true));
  ASSERT_TRUE(
      app.waitFor([&](const json& r) { return folders(r)["draft"]["name"] != "経営企画"; }));
  ASSERT_TRUE(app.ask("Click", "[data-action=FOLDER_COMMIT]"));
  ASSERT_TRUE(
      app.waitFor([&](const json& r) { return folders(r)["pending"]["phase"] == "UNKNOWN"; }));
  ASSERT_TRUE(app.shellShows(".folders-modal [data-action=FOLDER_RECONCILE]"));
  ASSERT_TRUE(app.ask("Click", "[data-action=FOLDER_RECONCILE]"));
  ASSERT_TRUE(app.waitFor(
      [&](const json& r) { return quiet(r) && folders(r)["message"] == "保存しました。"; }));
  EXPECT_EQ(stores.folders->appliedChanges(), applied + 1);
  std::vector<std::string> keys;
  for (const auto& request : double_.service().requests()) {
    if (request.method == "POST" && request.path == "/v1/containers/changes" &&
        request.body.find("\"RENAME\"") != std::string::npos) {
      keys.push_back(request.header("Idempotency-Key").value_or(""));
    }
  }
  ASSERT_EQ(keys.size(), 2u);
  EXPECT_EQ(keys[0], keys[1]);
  EXPECT_NE(stores.folders->folder(parent)->at("name"), "経営企画");
  // The saved rename's dialog closed by itself; quitting then goes through.
  ASSERT_TRUE(app.waitFor([&](const json& r) { return folders(r)["modal"] == "NONE"; }));
  app.expectEndsOnSignal();
}

// An open folder shows its chat in the area the folders screen keeps under
// its notes: a question typed there gets its answer; the chat goes with
// the folder, and the next folder opened shows its own.
TEST_F(AppDesktopTest, FixtureModeChatsInlineInAnOpenFolder) {
  servicedouble::ServiceDoubleThread double_;
  const servicedouble::ServiceStores stores = servicedouble::installAllRoutes(double_.service());
  seedFixtureAccount(stores);
  servicedouble::FixtureIdentity identity;
  identity.userID = kUser;
  identity.workspaceID = kWorkspace;
  servicedouble::seedFixtureMeetings(*stores.meetings, identity, 12);
  servicedouble::seedFixtureFolderTree(*stores.folders, *stores.meetings, identity, 60, 12);
  // The first folder's documents give its chat something to answer from.
  servicedouble::seedFixtureFolderDocuments(*stores.folderDocuments);
  // The chat prefers this model when the catalogue has it.
  for (int i = 0; i < 4; ++i)
    double_.service().script(
        "GET", "/v1/ai/summary-models",
        servicedouble::ScriptedReply::respond(servicedouble::Reply::json(
            200,
            {{"models", {{{"id", "openai:gpt-6-luna"}, {"label", "Luna"}, {"available", true}}}},
             {"default_model_id", "openai:gpt-6-luna"}})));
  App app(fixtureLaunch(double_.baseURL()), "folder-chat");
  ASSERT_TRUE(app.waitRevealed());
  const auto folders = [](const json& r) -> const json& { return r["projected"]["folderState"]; };
  const auto chatText = [&app](const char* selector) -> json {
    auto reply = app.call("ChatText", g_variant_new("(s)", selector), "(s)");
    if (!reply) return nullptr;
    const gchar* text = nullptr;
    g_variant_get(reply.get(), "(&s)", &text);
    return json::parse(text ? text : "", nullptr, false);
  };
  const auto chatClick = [&app](const char* selector) {
    return app.waitFor([&](const json&) {
      return app.answer("ChatClick", g_variant_new("(s)", selector)) == std::optional(true);
    });
  };
  const auto shot = [&](const char* name) {
    std::this_thread::sleep_for(1500ms);
    const fs::path path = outputDir() / name;
    EXPECT_TRUE(app.writeDrawnSnapshot(path));
    std::printf("%s\n", path.c_str());
  };
  const auto openFolder = [&](const std::string& id) {
    if (!app.shellShows(".folders-open[data-id=\"" + id + "\"]")) return false;
    if (!app.ask("Click", ".folders-open[data-id=\"" + id + "\"]")) return false;
    return app
        .waitFor([&](const json& r) {
          return folders(r)["currentID"] == id && folders(r)["loading"] == false &&
                 folders(r)["chatSlot"].is_object() && r["chatPane"].is_object() &&
                 r["chatPane"]["presented"] == true;
        })
        .has_value();
  };

  ASSERT_TRUE(
      app.waitFor([&](const json&) { return app.ask("Click", "[data-action=OPEN_FOLDERS]"); }));
  ASSERT_TRUE(app.waitFor([&](const json& r) {
    return r["projected"]["screen"] == "FOLDERS" && folders(r).is_object() &&
           folders(r)["loading"] == false && folders(r)["items"].size() == 61;
  }));
  const std::string department = servicedouble::FixtureFolders::seeded(1);
  ASSERT_TRUE(openFolder(department)) << readFile(app.output()).substr(0, 4000);
  ASSERT_TRUE(app.shellShows(".folder-chat-control"));
  ASSERT_TRUE(app.waitFor([&](const json&) {
    return chatText(".chat-status") == "このフォルダーの現在の内容について質問できます。";
  })) << chatText(".chat-status").dump();

  ASSERT_TRUE(app.typeIntoChat("きまったことは", "決まったことは？"))
      << chatText(".chat-draft").dump();
  ASSERT_TRUE(chatClick("[data-action=SEND]")) << chatText(".chat-panel").dump();
  ASSERT_TRUE(app.waitFor([&](const json&) {
    return chatText(".chat-message[data-role=USER] .chat-body") == "決まったことは？";
  })) << chatText(".chat-status").dump();
  ASSERT_TRUE(app.waitFor(
      [&](const json&) {
        const json body = chatText(".chat-message[data-role=ASSISTANT] .chat-body");
        return body.is_string() &&
               body.get<std::string>().find("影響の確認は金曜まで") != std::string::npos;
      },
      20s))
      << chatText(".chat-panel").dump();
  EXPECT_EQ(stores.chat->questions(), 1);
  json question;
  for (const auto& request : double_.service().requests())
    if (request.method == "POST" && request.path == "/v1/chat/messages")
      question = json::parse(request.body, nullptr, false);
  EXPECT_NE(question["scope"].dump().find(department), std::string::npos) << question.dump();
  // The conversation made the slot taller; the page keeps that much free.
  ASSERT_TRUE(app.waitFor([&](const json& r) {
    return folders(r)["chatSlot"].is_object() && folders(r)["chatSlot"]["mode"] == "CONVERSATION";
  }));
  shot("folder-chat-answered.png");

  // The folder's documents beside the conversation: the last row's 削除,
  // clicked for real, reaches the page and not the chat laid over it, and
  // its dialog hides the chat until it closes.
  const auto documents = [](const json& r) -> const json& { return r["projected"]["folderFiles"]; };
  ASSERT_TRUE(app.ask("Click", "[data-action=FILES_OPEN]"));
  auto listed = app.waitFor([&](const json& r) {
    return documents(r).is_object() && documents(r)["tab"] == "FILES" &&
           documents(r)["loading"] == false && documents(r)["items"].size() == 5;
  });
  ASSERT_TRUE(listed);
  shot("folder-chat-files.png");
  const std::string last = documents(*listed)["items"].back()["id"];
  ASSERT_TRUE(app.ask("Click", "[data-action=FILES_DELETE][data-id=\"" + last + "\"]"));
  ASSERT_TRUE(app.waitFor([&](const json& r) {
    return documents(r)["modal"] == "DELETE" && !r["chatPane"].is_null();
  }));
  shot("folder-chat-dialog.png");
  ASSERT_TRUE(app.ask("Click", "[data-action=FILES_CANCEL_MODAL]"));
  ASSERT_TRUE(app.waitFor([&](const json& r) { return documents(r)["modal"] == "NONE"; }));
  EXPECT_EQ(stores.folderDocuments->record(last).value_or(json::object()).value("state", ""),
            "AVAILABLE");

  // Back to the folder list: the folder's chat closes with the folder.
  ASSERT_TRUE(app.ask("Click", ".folders-breadcrumbs [data-action=OPEN_FOLDERS]"));
  ASSERT_TRUE(app.waitFor([&](const json& r) {
    return folders(r)["currentID"].is_null() && folders(r)["loading"] == false &&
           r["chatPane"].is_null() && folders(r).value("chatSlot", json()).is_null();
  }));

  // A subfolder opened next shows its own chat.
  const std::string child = servicedouble::FixtureFolders::seeded(7);
  ASSERT_TRUE(openFolder(child));

  // Deleted while its chat shows and holds a draft: the preview completes,
  // the chat hands over what is typed, the deletion goes out and the pane
  // returns to the parent, whose own chat shows.
  ASSERT_TRUE(app.typeIntoChat("", "下書き")) << chatText(".chat-draft").dump();
  const std::optional<json> parent = stores.folders->folder(child);
  ASSERT_TRUE(parent && (*parent)["parent_id"].is_string());
  ASSERT_TRUE(app.ask("Click", "[data-action=OPEN_FOLDER_DELETE]"));
  ASSERT_TRUE(app.waitFor([&](const json& r) {
    return folders(r)["modal"] == "DELETE" && folders(r)["loading"] == false;
  }));
  ASSERT_TRUE(app.ask("Click", "[data-action=FOLDER_DELETE_PREVIEW]"));
  ASSERT_TRUE(app.waitFor([&](const json& r) {
    return folders(r)["deletion"]["canConfirm"] == true;
  })) << app.report().value_or(json::object())["projected"]["folderState"]["deletion"].dump();
  ASSERT_TRUE(app.ask("Click", "[data-action=FOLDER_DELETE_CONFIRM]"));
  auto deleted = app.waitFor([&](const json& r) {
    return folders(r)["loading"] == false &&
           folders(r)["message"] == "フォルダーを削除しました。ノートの内容は残っています。";
  });
  ASSERT_TRUE(deleted) << app.report().value_or(json::object())["projected"]["folderState"].dump();
  EXPECT_EQ(folders(*deleted)["currentID"], (*parent)["parent_id"]);
  EXPECT_FALSE(stores.folders->folder(child).has_value());
  ASSERT_TRUE(app.waitFor([&](const json& r) {
    return folders(r)["chatSlot"].is_object() && r["chatPane"].is_object() &&
           r["chatPane"]["presented"] == true;
  }));
  app.expectEndsOnSignal();
}

// The folder chat's レシピ opens the recipes screen with what is typed kept;
// leaving it by its own 戻る comes back into the folder and its chat, the
// draft still there.
TEST_F(AppDesktopTest, FixtureModeOpensTheRecipesFromAFolderChatAndComesBack) {
  servicedouble::ServiceDoubleThread double_;
  const servicedouble::ServiceStores stores = servicedouble::installAllRoutes(double_.service());
  seedFixtureAccount(stores);
  servicedouble::FixtureIdentity identity;
  identity.userID = kUser;
  identity.workspaceID = kWorkspace;
  servicedouble::seedFixtureMeetings(*stores.meetings, identity, 12);
  servicedouble::seedFixtureFolderTree(*stores.folders, *stores.meetings, identity, 60, 12);
  App app(fixtureLaunch(double_.baseURL()), "folder-chat-recipes");
  ASSERT_TRUE(app.waitRevealed());
  const auto folders = [](const json& r) -> const json& { return r["projected"]["folderState"]; };
  const auto chatText = [&app](const char* selector) -> json {
    auto reply = app.call("ChatText", g_variant_new("(s)", selector), "(s)");
    if (!reply) return nullptr;
    const gchar* text = nullptr;
    g_variant_get(reply.get(), "(&s)", &text);
    return json::parse(text ? text : "", nullptr, false);
  };
  const auto shot = [&](const char* name) {
    std::this_thread::sleep_for(1500ms);
    const fs::path path = outputDir() / name;
    EXPECT_TRUE(app.writeDrawnSnapshot(path));
    std::printf("%s\n", path.c_str());
  };
  const std::string folder = servicedouble::FixtureFolders::seeded(1);
  const auto inFolderChat = [&](const json& r) {
    return r["projected"]["screen"] == "FOLDERS" && folders(r)["currentID"] == folder &&
           folders(r)["loading"] == false && folders(r)["chatSlot"].is_object() &&
           r["chatPane"].is_object() && r["chatPane"]["presented"] == true;
  };

  ASSERT_TRUE(
      app.waitFor([&](const json&) { return app.ask("Click", "[data-action=OPEN_FOLDERS]"); }));
  ASSERT_TRUE(app.shellShows(".folders-open[data-id=\"" + folder + "\"]"));
  ASSERT_TRUE(app.ask("Click", ".folders-open[data-id=\"" + folder + "\"]"));
  ASSERT_TRUE(app.waitFor(inFolderChat)) << readFile(app.output()).substr(0, 4000);
  ASSERT_TRUE(app.typeIntoChat("", "議事録の要点")) << chatText(".chat-draft").dump();
  ASSERT_EQ(chatText("[data-action=OPEN_FOLDER_RECIPES]"), "レシピ");
  shot("folder-chat-recipes-before.png");

  ASSERT_TRUE(app.waitFor([&](const json&) {
    return app.answer("ChatClick", g_variant_new("(s)", "[data-action=OPEN_FOLDER_RECIPES]")) ==
           std::optional(true);
  }));
  std::optional<json> recipes = app.waitFor([&](const json& r) {
    return r["projected"]["screen"] == "RECIPES" && r["chatPane"].is_null() &&
           r["projected"]["recipeState"].is_object();
  });
  ASSERT_TRUE(recipes) << readFile(app.output()).substr(0, 4000);
  ASSERT_TRUE(app.shellShows("[data-action=CLOSE_RECIPES]"));
  shot("folder-chat-recipes.png");

  ASSERT_TRUE(app.ask("Click", "[data-action=CLOSE_RECIPES]"));
  ASSERT_TRUE(app.waitFor(inFolderChat)) << readFile(app.output()).substr(0, 4000);
  ASSERT_TRUE(app.waitFor([&](const json&) { return chatText(".chat-draft") == "議事録の要点"; }))
      << chatText(".chat-draft").dump();
  shot("folder-chat-recipes-back.png");
  app.expectEndsOnSignal();
}

// From an open note the folders screen is entered only once the editor has
// settled what was typed and lent its input for the switch: the typed text
// is saved once, the screen switches and lists the folders, and the note's
// editor takes input again when the note is opened once more.
// The folder tree beside the folders screen: a top-level folder opened,
// one of its children entered from the tree, and back again; what was typed
// in the child's chat is handed over on the way and there on coming back.
TEST_F(AppDesktopTest, FixtureModeOpensAChildFolderFromTheTreeAndGoesBack) {
  servicedouble::ServiceDoubleThread double_;
  const servicedouble::ServiceStores stores = servicedouble::installAllRoutes(double_.service());
  seedFixtureAccount(stores);
  servicedouble::FixtureIdentity identity;
  identity.userID = kUser;
  identity.workspaceID = kWorkspace;
  servicedouble::seedFixtureMeetings(*stores.meetings, identity, 12);
  servicedouble::seedFixtureFolderTree(*stores.folders, *stores.meetings, identity, 60, 12);
  App app(fixtureLaunch(double_.baseURL()), "folder-tree");
  ASSERT_TRUE(app.waitRevealed());
  const auto nav = [](const json& r) -> const json& {
    return r["projected"]["folderNavigationState"];
  };
  const auto folders = [](const json& r) -> const json& { return r["projected"]["folderState"]; };
  const auto rowNamed = [](const json& page, const std::string& label) -> std::string {
    if (!page.is_object()) return "";
    for (const json& row : page["items"])
      if (row["label"] == label) return row["rowToken"];
    return "";
  };
  ASSERT_TRUE(
      app.waitFor([&](const json&) { return app.ask("Click", "[data-action=OPEN_FOLDERS]"); }));
  std::optional<json> shown = app.waitFor([&](const json& r) {
    return r["projected"]["screen"] == "FOLDERS" && nav(r).is_object() &&
           nav(r)["roots"]["phase"] == "READY" && nav(r)["canInteract"] == true &&
           folders(r).is_object() && folders(r)["loading"] == false;
  });
  ASSERT_TRUE(shown);
  EXPECT_EQ(nav(*shown)["roots"]["items"].size(), 6u) << "the six top-level folders";
  const std::string root = rowNamed(nav(*shown)["roots"], servicedouble::FixtureFolders::name(1));
  ASSERT_FALSE(root.empty());
  ASSERT_TRUE(app.shellShows(".folder-nav-toggle[data-row=\"" + root + "\"]:not([disabled])"));
  ASSERT_TRUE(app.ask("Click", ".folder-nav-toggle[data-row=\"" + root + "\"]"));
  shown = app.waitFor([&](const json& r) {
    const json& branches = nav(r)["branches"];
    return branches.is_array() && branches.size() == 1 && branches[0]["page"]["phase"] == "READY" &&
           nav(r)["canInteract"] == true;
  });
  ASSERT_TRUE(shown);
  EXPECT_EQ(nav(*shown)["branches"][0]["page"]["items"].size(), 9u);
  const std::string childName = servicedouble::FixtureFolders::name(7);
  const std::string child = rowNamed(nav(*shown)["branches"][0]["page"], childName);
  ASSERT_FALSE(child.empty());
  ASSERT_TRUE(app.shellShows(".folder-nav-open[data-row=\"" + child + "\"]:not([disabled])"));
  ASSERT_TRUE(app.ask("Click", ".folder-nav-open[data-row=\"" + child + "\"]"));
  shown = app.waitFor([&](const json& r) {
    return folders(r)["currentID"] == servicedouble::FixtureFolders::seeded(7) &&
           nav(r)["backToken"].is_string() && nav(r)["canInteract"] == true;
  });
  ASSERT_TRUE(shown);
  EXPECT_EQ((*shown)["projected"]["status"].dump().find("確認コード"), std::string::npos);
  ASSERT_TRUE(app.shellShows(".folders-breadcrumbs"));
  ASSERT_TRUE(app.shellShows(".folder-nav-open[aria-current=true]"));
  std::this_thread::sleep_for(1500ms);
  const fs::path tree = outputDir() / "folder-tree-child.png";
  EXPECT_TRUE(app.writeDrawnSnapshot(tree));
  std::printf("%s\n", tree.c_str());

  // A draft typed in the child's chat.
  const auto chatDraft = [&app]() -> json {
    auto reply = app.call("ChatText", g_variant_new("(s)", ".chat-draft"), "(s)");
    if (!reply) return nullptr;
    const gchar* text = nullptr;
    g_variant_get(reply.get(), "(&s)", &text);
    return json::parse(text ? text : "", nullptr, false);
  };
  ASSERT_TRUE(app.typeIntoChat("", "日程の件")) << chatDraft().dump();

  // Back where the tree was entered from: the folder list, once the chat
  // handed over its draft and closed.
  ASSERT_TRUE(app.ask("Click", "[data-action=FOLDER_NAV_BACK]"));
  shown = app.waitFor([&](const json& r) {
    return folders(r)["currentID"].is_null() && folders(r)["loading"] == false &&
           nav(r)["backToken"].is_null() && nav(r)["canInteract"] == true &&
           r["projected"]["screen"] == "FOLDERS" && r["chatPane"].is_null();
  });
  ASSERT_TRUE(shown) << app.report().value_or(json::object())["projected"]["status"].dump();
  EXPECT_EQ(folders(*shown)["items"].size(), 61u);
  EXPECT_EQ((*shown)["projected"]["status"].dump().find("確認コード"), std::string::npos);

  // The child opened again shows its chat with the draft it was left with.
  const std::string again = servicedouble::FixtureFolders::seeded(7);
  ASSERT_TRUE(app.waitFor([&](const json& r) {
    if (folders(r)["currentID"] == again) return true;
    app.ask("Click", ".folders-open[data-id=\"" + again + "\"]");
    std::this_thread::sleep_for(500ms);
    return false;
  }));
  ASSERT_TRUE(app.waitFor([&](const json& r) {
    return r["chatPane"].is_object() && r["chatPane"]["presented"] == true &&
           chatDraft() == "日程の件";
  })) << chatDraft().dump();
}

// ノート一覧 pressed at once after typing in a folder's chat, before the
// page's short draft delay ran out: the chat hands over what was typed as
// it closes, the home list shows, and the folder opened again shows the
// draft.
TEST_F(AppDesktopTest, FixtureModeGoesHomeFromAFolderChatWithWhatWasJustTyped) {
  servicedouble::ServiceDoubleThread double_;
  const servicedouble::ServiceStores stores = servicedouble::installAllRoutes(double_.service());
  seedFixtureAccount(stores);
  servicedouble::FixtureIdentity identity;
  identity.userID = kUser;
  identity.workspaceID = kWorkspace;
  servicedouble::seedFixtureMeetings(*stores.meetings, identity, 12);
  servicedouble::seedFixtureFolderTree(*stores.folders, *stores.meetings, identity, 60, 12);
  App app(fixtureLaunch(double_.baseURL()), "folder-chat-home");
  ASSERT_TRUE(app.waitRevealed());
  // What a report says at `path`; null where it says nothing.
  const auto at = [](const json& r, const char* path) {
    const json::json_pointer pointer(path);
    return r.contains(pointer) ? r.at(pointer) : json();
  };
  const std::string folder = servicedouble::FixtureFolders::seeded(1);
  const auto openFolder = [&] {
    if (!app.waitFor([&](const json&) { return app.ask("Click", "[data-action=OPEN_FOLDERS]"); }))
      return false;
    return app
        .waitFor([&](const json& r) {
          if (at(r, "/projected/screen") != "FOLDERS") return false;
          if (at(r, "/projected/folderState/currentID") == folder)
            return at(r, "/chatPane/presented") == true;
          if (at(r, "/projected/folderState/loading") == false)
            app.ask("Click", ".folders-open[data-id=\"" + folder + "\"]");
          return false;
        })
        .has_value();
  };
  ASSERT_TRUE(openFolder());
  ASSERT_TRUE(app.typeIntoChat("", "日程の件")) << app.chatText(".chat-draft").dump();
  ASSERT_TRUE(app.ask("Click", ".folders-home"));
  const std::optional<json> home =
      app.waitFor([&](const json& r) { return at(r, "/projected/screen") == "LIST"; });
  ASSERT_TRUE(home) << at(app.report().value_or(json::object()), "/projected/status").dump();
  EXPECT_EQ(at(*home, "/projected/status").dump().find("確認コード"), std::string::npos);

  ASSERT_TRUE(openFolder());
  ASSERT_TRUE(app.waitFor([&](const json&) { return app.chatText(".chat-draft") == "日程の件"; }))
      << app.chatText(".chat-draft").dump();
}

// The subfolders of an open top-level folder in the navigation popup: a
// press outside closes it, the keyboard moves into it, and Enter enters
// the chosen subfolder.
TEST_F(AppDesktopTest, FixtureModeChoosesASubfolderInTheNavigationPopup) {
  servicedouble::ServiceDoubleThread double_;
  const servicedouble::ServiceStores stores = servicedouble::installAllRoutes(double_.service());
  seedFixtureAccount(stores);
  servicedouble::FixtureIdentity identity;
  identity.userID = kUser;
  identity.workspaceID = kWorkspace;
  servicedouble::seedFixtureMeetings(*stores.meetings, identity, 12);
  servicedouble::seedFixtureFolderTree(*stores.folders, *stores.meetings, identity, 60, 12);
  App app(fixtureLaunch(double_.baseURL()), "folder-popup");
  ASSERT_TRUE(app.waitRevealed());
  const auto nav = [](const json& r) -> const json& {
    return r["projected"]["folderNavigationState"];
  };
  const auto folders = [](const json& r) -> const json& { return r["projected"]["folderState"]; };
  const std::string root = servicedouble::FixtureFolders::seeded(1);
  ASSERT_TRUE(
      app.waitFor([&](const json&) { return app.ask("Click", "[data-action=OPEN_FOLDERS]"); }));
  // The top-level folder is opened from the tree: its rows keep their
  // tokens while the folder list reads its rows' paths.
  std::optional<json> tree = app.waitFor([&](const json& r) {
    return nav(r).is_object() && nav(r)["roots"]["phase"] == "READY" &&
           nav(r)["canInteract"] == true;
  });
  ASSERT_TRUE(tree);
  std::string rootRow;
  for (const json& row : nav(*tree)["roots"]["items"])
    if (row["label"] == servicedouble::FixtureFolders::name(1)) rootRow = row["rowToken"];
  ASSERT_FALSE(rootRow.empty());
  // The page may still draw the tree it was sent before the one that
  // allows it: the row is pressed once the page enables it.
  const std::string rowButton = ".folder-nav-open[data-row=\"" + rootRow + "\"]";
  ASSERT_TRUE(app.shellShows(rowButton + ":not([disabled])"));
  ASSERT_TRUE(app.ask("Click", rowButton));
  const auto opener = [&](const json& r) {
    return folders(r)["currentID"] == root && nav(r)["childrenPopupOpenToken"].is_string() &&
           nav(r)["currentChildrenCount"]["state"] == "KNOWN" && nav(r)["canInteract"] == true;
  };
  std::optional<json> shown = app.waitFor(opener);
  ASSERT_TRUE(shown);
  EXPECT_EQ(nav(*shown)["currentChildrenCount"]["value"], 9);
  ASSERT_TRUE(app.shellShows(".folder-navigation-opener:not([disabled])"));
  const auto open = [&](const json& r) {
    return nav(r)["popup"]["status"] == "OPEN" && nav(r)["popup"]["page"]["phase"] == "READY";
  };
  ASSERT_TRUE(app.ask("Click", ".folder-navigation-opener"));
  // The popup's own page shows it and has taken the keyboard.
  const auto presented = [&](const json& r) {
    return open(r) && r["folderPopup"].is_object() && r["folderPopup"]["presented"] == true &&
           r["folderPopup"]["focused"] == true;
  };
  shown = app.waitFor(presented);
  ASSERT_TRUE(shown);
  EXPECT_EQ(nav(*shown)["popup"]["page"]["items"].size(), 9u);
  std::this_thread::sleep_for(500ms);
  const fs::path popup = outputDir() / "folder-popup.png";
  EXPECT_TRUE(app.writeDrawnSnapshot(popup));
  std::printf("%s\n", popup.c_str());

  // A press outside the popup closes it.
  ASSERT_TRUE(app.ask("Click", ".folder-nav-title"));
  ASSERT_TRUE(app.waitFor([&](const json& r) { return nav(r)["popup"]["status"] == "CLOSED"; }));

  // Opened again, the keyboard is in it: down once, Enter.
  ASSERT_TRUE(app.waitFor(opener));
  ASSERT_TRUE(app.shellShows(".folder-navigation-opener:not([disabled])"));
  ASSERT_TRUE(app.ask("Click", ".folder-navigation-opener"));
  shown = app.waitFor(presented);
  ASSERT_TRUE(shown);
  const std::string second = nav(*shown)["popup"]["page"]["items"][1]["label"];
  ASSERT_TRUE(app.ask("PressKeys", "Down"));
  ASSERT_TRUE(app.ask("PressKeys", "Return"));
  shown = app.waitFor([&](const json& r) {
    return nav(r)["popup"]["status"] == "CLOSED" && folders(r)["currentID"].is_string() &&
           folders(r)["currentID"] != root && nav(r)["canInteract"] == true;
  });
  ASSERT_TRUE(shown);
  const json& items = folders(*shown)["items"];
  bool named = false;
  for (const json& item : items)
    if (item["id"] == folders(*shown)["currentID"]) named = item["name"] == second;
  EXPECT_TRUE(named) << "the second subfolder, " << second;
}

// Three notes selected on the home list go into an existing folder, one
// change each, and the panel says so.
TEST_F(AppDesktopTest, FixtureModeAddsThreeSelectedNotesToAFolderFromHome) {
  servicedouble::ServiceDoubleThread double_;
  const servicedouble::ServiceStores stores = servicedouble::installAllRoutes(double_.service());
  seedFixtureAccount(stores);
  servicedouble::FixtureIdentity identity;
  identity.userID = kUser;
  identity.workspaceID = kWorkspace;
  servicedouble::seedFixtureMeetings(*stores.meetings, identity, 12);
  servicedouble::seedFixtureFolderTree(*stores.folders, *stores.meetings, identity, 60, 12);
  App app(fixtureLaunch(double_.baseURL()), "note-folder");
  ASSERT_TRUE(app.waitRevealed());
  ASSERT_TRUE(app.waitHomeComposerSettled());
  const auto panel = [](const json& r) -> const json& {
    return r["projected"]["noteFolderAction"];
  };
  std::vector<std::string> notes;
  for (int n = 1; n <= 3; ++n) notes.push_back(servicedouble::FixtureMeetings::seeded(n));
  for (std::size_t i = 0; i < notes.size(); ++i) {
    const std::string box = ".note-row[data-id=\"" + notes[i] + "\"] .note-check";
    ASSERT_TRUE(app.shellShows(box));
    ASSERT_TRUE(app.ask("Click", box));
    ASSERT_TRUE(app.waitFor([&](const json& r) {
      return r["projected"]["noteSelection"].value("count", 0) == int(i + 1);
    }));
  }
  ASSERT_TRUE(app.ask("Click", "[data-action=ADD_SELECTED_TO_FOLDER]"));
  std::optional<json> shown = app.waitFor([&](const json& r) {
    return panel(r).is_object() && panel(r)["phase"] == "READY" && !panel(r)["items"].empty();
  });
  ASSERT_TRUE(shown);
  // None of the three is in it yet.
  const std::string folder = servicedouble::FixtureFolders::seeded(4);
  std::string token;
  for (const json& item : panel(*shown)["items"])
    if (item["label"] == servicedouble::FixtureFolders::name(4)) token = item["token"];
  ASSERT_FALSE(token.empty());
  ASSERT_TRUE(app.shellShows(".note-folder-row button[data-token=\"" + token + "\"]"));
  std::this_thread::sleep_for(1000ms);
  const fs::path picker = outputDir() / "note-folder-picker.png";
  EXPECT_TRUE(app.writeDrawnSnapshot(picker));
  std::printf("%s\n", picker.c_str());
  ASSERT_TRUE(app.ask("Click", ".note-folder-row button[data-token=\"" + token + "\"]"));
  shown = app.waitFor(
      [&](const json& r) { return panel(r).is_object() && panel(r)["phase"] == "DONE"; });
  ASSERT_TRUE(shown);
  EXPECT_EQ(panel(*shown)["completed"], 3);
  for (const std::string& note : notes)
    EXPECT_TRUE(stores.folders->meetingFolders(note).contains(folder)) << note;
  ASSERT_TRUE(app.shellShows(".note-folder-panel [data-action=NOTE_FOLDER_CLOSE]"));
  std::this_thread::sleep_for(1000ms);
  const fs::path done = outputDir() / "note-folder-done.png";
  EXPECT_TRUE(app.writeDrawnSnapshot(done));
  std::printf("%s\n", done.c_str());
  ASSERT_TRUE(app.ask("Click", ".note-folder-panel [data-action=NOTE_FOLDER_CLOSE]"));
  ASSERT_TRUE(app.waitFor(
      [&](const json& r) { return panel(r).is_null() && r["projected"]["screen"] == "LIST"; }));
}

TEST_F(AppDesktopTest, FixtureModeOpensTheFoldersScreenFromAnOpenNote) {
  servicedouble::ServiceDoubleThread double_;
  const servicedouble::ServiceStores stores = servicedouble::installAllRoutes(double_.service());
  seedFixtureAccount(stores);
  servicedouble::FixtureIdentity identity;
  identity.userID = kUser;
  identity.workspaceID = kWorkspace;
  servicedouble::seedFixtureMeetings(*stores.meetings, identity, 12);
  servicedouble::seedFixtureFolderTree(*stores.folders, *stores.meetings, identity, 60, 12);
  const std::string meeting = servicedouble::FixtureMeetings::kRegular;
  App app(fixtureLaunch(double_.baseURL()), "folders-from-note");
  ASSERT_TRUE(app.waitRevealed());
  ASSERT_TRUE(app.waitFor([&](const json&) { return app.ask("OpenNote", meeting); }));
  ASSERT_TRUE(app.waitFor([&](const json& r) {
    return r["noteMeetingID"] == meeting && r["noteEditorStage"] == "APPLIED";
  }));
  ASSERT_TRUE(app.ask("EditorType", " memo"));
  // What was saved and what the editor holds, when the save does not come.
  const auto saves = [&] {
    std::string text;
    for (const json& body : notePatches(double_.service(), meeting))
      text += "saved: " + body.dump() + "\n";
    for (const std::string& block : app.editorText().value_or(std::vector<std::string>{}))
      text += "block: " + block + "\n";
    return text;
  };
  // On a loaded machine the keys may reach the page with a pause between
  // them long enough for two saves, the second sent once the first is in:
  // what counts is that the last save holds all of the typed text and the
  // status says it is saved.
  const auto savedAll = [&] {
    const std::vector<json> patches = notePatches(double_.service(), meeting);
    if (patches.empty() || !patches.back()["block_operations"].is_array()) return false;
    for (const json& operation : patches.back()["block_operations"])
      if (blockText(operation).ends_with(" memo")) return true;
    return false;
  };
  ASSERT_TRUE(app.waitFor([&](const json& r) {
    return savedAll() && r["projected"]["status"] == "保存済み";
  })) << saves();
  const std::size_t savedCount = notePatches(double_.service(), meeting).size();

  ASSERT_TRUE(app.shellShows(".note-header [data-action=OPEN_FOLDERS]"));
  const auto folders = [](const json& r) -> const json& { return r["projected"]["folderState"]; };
  const auto listed = [&](const json& r) {
    const json& f = folders(r);
    return r["projected"]["screen"] == "FOLDERS" && f.is_object() && f["loading"] == false &&
           f["items"].size() == 61;
  };
  // One click, as a person makes it: the folders screen comes with its list,
  // and the status line says nothing of a refusal. (On a loaded machine the
  // editor's hand-off used to lose its hold to the modality recomputed by
  // every publication, and the note stayed with that refusal on show.)
  ASSERT_TRUE(app.ask("Click", ".note-header [data-action=OPEN_FOLDERS]"));
  const std::optional<json> entered = app.waitFor([&](const json& r) {
    return listed(r) ||
           r["projected"]["status"].dump().find("ENTRY_INPUT_UNSETTLED") != std::string::npos;
  });
  ASSERT_TRUE(entered);
  EXPECT_TRUE(listed(*entered)) << (*entered)["projected"]["status"].dump();
  EXPECT_EQ((*entered)["projected"]["status"].dump().find("ENTRY_INPUT_UNSETTLED"),
            std::string::npos);
  ASSERT_TRUE(app.shellShows(".folders-row"));
  EXPECT_EQ(notePatches(double_.service(), meeting).size(), savedCount)
      << "leaving a saved note saves nothing more";
  std::this_thread::sleep_for(1500ms);
  const fs::path shown = outputDir() / "folders-from-note.png";
  EXPECT_TRUE(app.writeDrawnSnapshot(shown));
  std::printf("%s\n", shown.c_str());

  // A folder opens and its notes are drawn (this one holds none); the time
  // from the click to the drawn note list is printed.
  const std::string folder = servicedouble::FixtureFolders::seeded(1);
  // Once the rows' paths are read the list stays as drawn: a click on a row
  // drawn before a newer revision is dropped as stale.
  ASSERT_TRUE(app.waitFor([&](const json& r) {
    for (const json& item : folders(r)["items"])
      if (item["hierarchy"]["pathLoading"] != false) return false;
    return folders(r)["loading"] == false;
  }));
  std::this_thread::sleep_for(500ms);
  const auto clicked = std::chrono::steady_clock::now();
  ASSERT_TRUE(app.ask("Click", ".folders-row button[data-id=\"" + folder + "\"]"));
  bool drawn = false;
  while (!drawn && std::chrono::steady_clock::now() - clicked < kStepTimeout)
    drawn =
        app.shellShows(".folders-open-folder .folders-notes :is(.folders-note, .folders-empty)");
  const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(
      std::chrono::steady_clock::now() - clicked);
  ASSERT_TRUE(drawn) << [&] {
    const json f = folders(app.report().value_or(json::object()));
    return f.is_object() ? f["currentID"].dump() + " " + f["notes"].dump().substr(0, 400) : "";
  }();
  std::printf("OPEN_FOLDER to notes drawn: %lld ms\n", static_cast<long long>(elapsed.count()));
  auto opened = app.report();
  ASSERT_TRUE(opened);
  EXPECT_EQ(folders(*opened)["currentID"], folder);
  EXPECT_EQ(folders(*opened)["notesLoading"], false);

  // A rename whose outcome stays unknown through its reconcile holds the
  // screen; leaving asks whether to give the change up. Giving it up sends
  // nothing more.
  const json name = stores.folders->folder(folder)->at("name");
  const auto changes = [&] {
    std::size_t count = 0;
    for (const auto& request : double_.service().requests())
      if (request.method == "POST" && request.path == "/v1/containers/changes") ++count;
    return count;
  };
  for (int i = 0; i < 2; ++i)
    double_.service().script(
        "POST", "/v1/containers/changes",
        servicedouble::ScriptedReply::respond(servicedouble::Reply::error(503, "UNAVAILABLE")));
  ASSERT_TRUE(app.ask("Click", "[data-action=RENAME_FOLDER]"));
  ASSERT_TRUE(app.waitFor([&](const json& r) {
    return folders(r)["modal"] == "RENAME" && folders(r)["loading"] == false;
  }));
  ASSERT_TRUE(app.ask("Click", ".folders-modal [data-field=name]"));
  ASSERT_TRUE(app.shellShows(".folders-modal [data-field=name]:focus"));
  EXPECT_EQ(app.answer("ShellCompose", g_variant_new("(ss)", "", "部")), std::optional<bool>(true));
  ASSERT_TRUE(app.waitFor([&](const json& r) { return folders(r)["draft"]["name"] != name; }));
  ASSERT_TRUE(app.ask("Click", "[data-action=FOLDER_COMMIT]"));
  ASSERT_TRUE(
      app.waitFor([&](const json& r) { return folders(r)["pending"]["phase"] == "UNKNOWN"; }));
  ASSERT_TRUE(app.ask("Click", "[data-action=FOLDER_RECONCILE]"));
  ASSERT_TRUE(app.waitFor([&](const json& r) {
    return changes() == 2 && folders(r)["pending"]["phase"] == "UNKNOWN";
  }));
  // Still unknown after 再確認: the first way out asks at once. The
  // question is asked inside this request, which the testing control
  // answers only once the alert is gone: the call itself times out.
  app.ask("OpenNote", meeting);
  ASSERT_TRUE(app.waitFor([](const json& r) { return r["alertsUp"] == 1; }));
  const fs::path offer = outputDir() / "folders-abandon-alert.png";
  EXPECT_TRUE(app.writeDrawnSnapshot(offer));
  std::printf("%s\n", offer.c_str());
  ASSERT_TRUE(app.ask("ClickButton", "破棄して移動"));
  ASSERT_TRUE(app.waitFor([&](const json& r) {
    return r["projected"]["screen"] == "NOTE" && r["noteEditorStage"] == "APPLIED";
  }));
  EXPECT_EQ(changes(), 2u) << "the given-up change is not sent again";
  EXPECT_EQ(stores.folders->folder(folder)->at("name"), name);
  app.expectEndsOnSignal();
}

// The calendar of the fixture session on the home list: the double's seeded
// events show in the home calendar block, and a click on 参加 hands the
// meeting's link to the browser (the test browser here) and opens the note
// the double makes for the event, once.
TEST_F(AppDesktopTest, FixtureModeHomeCalendarJoinsTheSeededMeetingAndOpensItsNote) {
  servicedouble::ServiceDoubleThread double_;
  const servicedouble::ServiceStores stores = servicedouble::installAllRoutes(double_.service());
  seedFixtureAccount(stores);
  files::TemporaryDirectoryForTesting home;
  servicedouble::registerTestBrowser(home.path() / "data", home.path() / "config",
                                     NORVALE_TEST_BROWSER_FOR_TESTING);
  std::map<std::string, std::string> launch = fixtureLaunch(double_.baseURL());
  launch["XDG_DATA_HOME"] = (home.path() / "data").string();
  launch["XDG_CONFIG_HOME"] = (home.path() / "config").string();
  launch["XDG_CACHE_HOME"] = (home.path() / "cache").string();
  const fs::path browserLog = home.path() / "browser.log";
  launch["NORVALE_TEST_BROWSER_LOG"] = browserLog.string();
  App app(std::move(launch), "home-calendar");
  ASSERT_TRUE(app.waitRevealed());
  const std::string soon = stores.calendar->soonEventOf(kWorkspace);
  const std::string join =
      ".calendar-event[data-id='" + soon + "'] [data-action=JOIN_CALENDAR_EVENT]";
  ASSERT_TRUE(app.shellShows(join)) << readFile(app.output()).substr(0, 4000);
  const fs::path shot = outputDir() / "app-home-calendar.png";
  ASSERT_TRUE(app.writeDrawnSnapshot(shot));
  std::cout << "home calendar: " << shot.string() << std::endl;

  ASSERT_TRUE(app.waitFor([&](const json&) { return app.ask("Click", join); }));
  auto opened = app.waitFor([&](const json& r) {
    return r["noteMeetingID"].is_string() && !r["noteMeetingID"].get<std::string>().empty();
  });
  ASSERT_TRUE(opened);
  EXPECT_EQ(stores.calendar->notesMade(), 1);
  // The desktop's https handler was given the meeting's own link, once;
  // the double saw one join and one meeting note asked for.
  EXPECT_TRUE(app.waitFor([&](const json&) { return fs::exists(browserLog); }));
  EXPECT_EQ(readFile(browserLog), "opened https://us02web.zoom.us/j/8123456789?pwd=seed\n");
  const std::string event = "/v1/calendar/events/" + soon;
  EXPECT_EQ(countRequests(double_.service(), "POST", event + "/join"), 1u);
  EXPECT_EQ(countRequests(double_.service(), "POST", event + "/meeting"), 1u);
}

// A meeting application that starts recording on the real sound server is
// offered at the top right of the screen; one already recording when the
// program starts is not. A click on メモを開始 makes one note, opens it and
// records into it.
TEST_F(AppDesktopTest, FixtureModeOffersARecordingWhenAMeetingAppStartsUsingTheMicrophone) {
  ASSERT_TRUE(gtk_init_check(nullptr, nullptr));
  TestTone tone;
  ASSERT_TRUE(tone.ready()) << "no test tone source on the session's sound server";
  NullSink sink("norvale_meeting_sink");
  ASSERT_TRUE(sink.loaded());
  LogindStandIn logind;
  ASSERT_TRUE(logind.owned());
  servicedouble::ServiceDoubleThread double_;
  const servicedouble::ServiceStores stores = servicedouble::installAllRoutes(double_.service());
  seedFixtureAccount(stores);
  std::map<std::string, std::string> launch = fixtureLaunch(double_.baseURL());
  joinLogindStandIn(launch);
  constexpr char kCard[] = "会議中ですか？";

  auto early =
      std::make_unique<PosingClient>("zoom", "parecord --device=" + sink.monitor() + " /dev/null");
  App app(std::move(launch), "meeting-offer");
  ASSERT_TRUE(app.waitRevealed());
  // Several readings pass with the early client recording: no offer.
  EXPECT_FALSE(waitForScreenWindow(kCard, 6s)) << "a client recording at start was offered";
  early.reset();
  std::this_thread::sleep_for(1500ms);

  const auto posed = std::chrono::steady_clock::now();
  PosingClient zoom("zoom", "parecord --device=" + sink.monitor() + " /dev/null");
  const std::optional<std::array<int, 4>> card = waitForScreenWindow(kCard, 20s);
  ASSERT_TRUE(card) << readFile(app.output()).substr(0, 4000);
  const auto shownAfter = std::chrono::duration_cast<std::chrono::milliseconds>(
      std::chrono::steady_clock::now() - posed);
  std::cout << "card shown " << shownAfter.count() << " ms after the client started" << std::endl;
  EXPECT_LT(shownAfter, 3s + 500ms);
  GdkRectangle screen{};
  gdk_monitor_get_geometry(gdk_display_get_monitor(gdk_display_get_default(), 0), &screen);
  std::this_thread::sleep_for(400ms);  // the fade in comes down 8 points
  // At the top right of the work area (the whole screen: no panels here).
  const std::optional<std::array<int, 4>> settled = screenWindowTitled(kCard);
  ASSERT_TRUE(settled);
  EXPECT_EQ(*settled, (std::array<int, 4>{screen.width - 360 - 16, 16, 360, 72}));
  const fs::path shot = outputDir() / "meeting-offer-screen.png";
  ASSERT_TRUE(writeScreenPNGForTesting(0, 0, screen.width, screen.height, shot));
  std::cout << "meeting offer: " << shot.string() << std::endl;
  EXPECT_EQ(countRequests(double_.service(), "POST", "/v1/meetings"), 0u);

  // The start button's centre: 136 x 42 at (width - 172, 15) of the card.
  clickScreenForTesting((*card)[0] + (*card)[2] - 172 + 68, (*card)[1] + 15 + 21);
  auto opened = app.waitFor([&](const json& r) {
    return r["noteMeetingID"].is_string() && !r["noteMeetingID"].get<std::string>().empty() &&
           r["noteEditorStage"] == "APPLIED";
  });
  ASSERT_TRUE(opened) << readFile(app.output()).substr(0, 4000);
  const std::string meeting = (*opened)["noteMeetingID"];
  EXPECT_FALSE(screenWindowTitled(kCard));
  std::optional<json> body;
  for (const auto& request : double_.service().requests())
    if (request.method == "POST" && request.path == "/v1/meetings")
      body = json::parse(request.body, nullptr, false);
  ASSERT_TRUE(body);
  EXPECT_EQ((*body)["title"], "");
  EXPECT_EQ((*body)["workspace_id"], kWorkspace);
  EXPECT_EQ(countRequests(double_.service(), "POST", "/v1/meetings"), 1u);
  // The recording runs: a capture session on the double for the new note.
  ASSERT_TRUE(
      app.waitFor([&](const json&) { return stores.captures->sessionCount() >= 1; }, kStartTimeout))
      << readFile(app.output()).substr(0, 4000);
  EXPECT_EQ(stores.captures->sessionCount(), 1);
  // The note's recording controls say it runs; only then is the panel
  // opened (any command of the page withdraws a start still under way).
  ASSERT_TRUE(app.waitFor(
      [](const json& r) {
        return r["projected"]["recording"].dump().find("\"RECORDING\"") != std::string::npos;
      },
      kStartTimeout));
  ASSERT_TRUE(app.ask("Click", ".note-footer [data-action=AUDIO]"));
  ASSERT_TRUE(app.waitFor(presentedCaptureIs("RECORDING"), kStartTimeout));
  std::this_thread::sleep_for(1s);
  const fs::path noteShot = outputDir() / "meeting-offer-note-recording.png";
  ASSERT_TRUE(app.writeDrawnSnapshot(noteShot));
  std::cout << "meeting note: " << noteShot.string() << std::endl;
  // One start makes one note, however long the client keeps recording.
  std::this_thread::sleep_for(3s);
  EXPECT_EQ(countRequests(double_.service(), "POST", "/v1/meetings"), 1u);
  EXPECT_EQ(stores.captures->sessionCount(), 1);
  EXPECT_FALSE(screenWindowTitled(kCard));
  ASSERT_TRUE(app.panelClick("[data-action=END]:enabled"));
  ASSERT_TRUE(app.waitFor([](const json& r) {
    const json& panel = r["audioPanel"];
    return panel.is_object() &&
           (panel["captureState"] == "COMPLETED" || panel["captureState"] == "ENDED");
  }));
  app.expectEndsOnSignal();
}

// How many dark pixels (text) a PNG has in the rectangle from (x0, y0) to
// (x1, y1): none where a region was left undrawn.
int darkPixels(const fs::path& png, int x0, int y0, int x1, int y1) {
  const auto held = GObjectPtr<GdkPixbuf>::adopt(gdk_pixbuf_new_from_file(png.c_str(), nullptr));
  GdkPixbuf* image = held.get();
  if (image == nullptr) return -1;
  const int channels = gdk_pixbuf_get_n_channels(image);
  const int stride = gdk_pixbuf_get_rowstride(image);
  const guchar* pixels = gdk_pixbuf_get_pixels(image);
  int dark = 0;
  for (int y = y0; y < std::min(y1, gdk_pixbuf_get_height(image)); ++y)
    for (int x = x0; x < std::min(x1, gdk_pixbuf_get_width(image)); ++x) {
      const guchar* p = pixels + y * stride + x * channels;
      if (p[0] + p[1] + p[2] < 300) ++dark;
    }
  return dark;
}

// The note's metadata pill opens the attendee sheet under it; a name typed
// there and saved goes to the service as one PATCH of the attendees under an
// upper-case idempotency key; a press elsewhere in the window closes it.
TEST_F(AppDesktopTest, FixtureModeEditsTheAttendeesInTheMetadataSheet) {
  ASSERT_TRUE(gtk_init_check(nullptr, nullptr));
  servicedouble::ServiceDoubleThread double_;
  const servicedouble::ServiceStores stores = servicedouble::installAllRoutes(double_.service());
  seedFixtureAccount(stores);
  const std::string meeting = servicedouble::FixtureMeetings::kRegular;
  App app(fixtureLaunch(double_.baseURL()), "metadata-sheet");
  ASSERT_TRUE(app.waitRevealed());
  ASSERT_TRUE(app.openNote(meeting));
  ASSERT_TRUE(app.shellShows(".note-page[data-active=true] .metadata-pill"));
  ASSERT_TRUE(app.ask("Click", ".note-page[data-active=true] .metadata-pill"));
  ASSERT_TRUE(app.waitFor([](const json& r) { return r["metadataSheet"] == true; }));
  // The page fits the sheet as a person sees it: its view as tall as the
  // panel placed for `rows` rows (a failure shown or not), the page not
  // scrolling, every control inside the view on one line with its text
  // whole, and the attendee list scrolling only by the `unsaved` rows added
  // since the panel was sized (it follows the saved list). Empty when it
  // does, else what does not.
  const auto misfit = [&](int rows, bool failure, int unsaved = 0) -> std::string {
    auto reply = app.call("MetadataLayout", nullptr, "(s)");
    const gchar* text = nullptr;
    if (reply) g_variant_get(reply.get(), "(&s)", &text);
    const json layout = json::parse(text ? text : "null", nullptr, false);
    if (!layout.is_object()) return "no sheet";
    const double width = layout["width"].get<double>();
    const double height = layout["height"].get<double>();
    if (std::abs(height - (34.0 * rows + (failure ? 150 : 76))) > 1) return layout.dump();
    if (layout["pageScroll"].get<double>() > 0 ||
        layout["listScroll"].get<double>() > 34.0 * unsaved)
      return "scrolls: " + layout.dump();
    for (const json& control : layout["controls"]) {
      const double x = control["x"].get<double>();
      const double y = control["y"].get<double>();
      if (x < 0 || y < 0 || x + control["width"].get<double>() > width + 0.5 ||
          y + control["height"].get<double>() > height + 0.5 ||
          control["height"].get<double>() > 30 || control["cut"] == true)
        return control.dump();
    }
    return "";
  };
  // The note's top band (ノート一覧) and its pill, drawn on the screen
  // around the sheet: a redraw of the sheet alone once left them blank.
  const auto expectHeaderDrawn = [](const fs::path& shot) {
    EXPECT_GT(darkPixels(shot, 121, 10, 228, 38), 40) << "ノート一覧: " << shot.string();
    EXPECT_GT(darkPixels(shot, 40, 112, 300, 133), 40) << "the pill: " << shot.string();
  };
  std::this_thread::sleep_for(3s);  // the page renders and takes the focus
  // The own row alone.
  ASSERT_TRUE(app.waitFor([&](const json&) { return misfit(1, false).empty(); }))
      << misfit(1, false);
  const fs::path sheetShot = outputDir() / "metadata-sheet.png";
  ASSERT_TRUE(app.writeDrawnSnapshot(sheetShot));
  std::cout << "metadata sheet: " << sheetShot.string() << std::endl;
  expectHeaderDrawn(sheetShot);

  // Typed into the focused name field, added with Return; three Tabs reach
  // 保存 (past 追加 and キャンセル).
  for (const char* key : {"s", "u", "z", "u", "k", "i", "Return", "Tab", "Tab", "Tab", "Return"}) {
    ASSERT_TRUE(pressAcceleratorForTesting(key)) << key;
    std::this_thread::sleep_for(120ms);
  }
  const std::string path = "/v1/meetings/" + meeting;
  std::optional<servicedouble::RecordedRequest> patch;
  ASSERT_TRUE(app.waitFor([&](const json&) {
    for (const auto& request : double_.service().requests())
      if (request.method == "PATCH" && request.path == path) patch = request;
    return patch.has_value();
  })) << readFile(app.output()).substr(0, 4000);
  const json body = json::parse(patch->body, nullptr, false);
  ASSERT_TRUE(body.is_object()) << patch->body;
  EXPECT_EQ(body.size(), 5u) << body.dump();
  ASSERT_TRUE(body["participant_labels"].is_array()) << body.dump();
  EXPECT_EQ(body["participant_labels"].back(), "suzuki") << body.dump();
  const std::optional<std::string> key = patch->header("Idempotency-Key");
  ASSERT_TRUE(key);
  EXPECT_EQ(*key, crypto::UUID::parse(*key)->uppercaseString());
  std::this_thread::sleep_for(1s);
  const fs::path savedShot = outputDir() / "metadata-sheet-saved.png";
  ASSERT_TRUE(app.writeDrawnSnapshot(savedShot));
  std::cout << "metadata saved: " << savedShot.string() << std::endl;
  EXPECT_TRUE(app.waitFor([](const json& r) { return r["metadataSheet"] == true; }));

  // A press in the note below closes the sheet.
  ASSERT_TRUE(app.ask("Click", ".note-page[data-active=true] .note-title-row"));
  EXPECT_TRUE(app.waitFor([](const json& r) { return r["metadataSheet"] == false; }));

  // Someone else changes the attendees (the version moves on by two) while
  // the sheet is open again: saving meets a conflict, and reloading shows
  // the other writer's list.
  ASSERT_TRUE(app.ask("Click", ".note-page[data-active=true] .metadata-pill"));
  ASSERT_TRUE(app.waitFor([](const json& r) { return r["metadataSheetRevealed"] == true; }));
  std::this_thread::sleep_for(1s);
  const std::optional<json> stored = stores.meetings->meeting(meeting, kUser);
  ASSERT_TRUE(stored);
  ASSERT_TRUE(stores.meetings->setRecordFields(
      meeting, {{"version", (*stored)["version"].get<std::int64_t>() + 2},
                {"participant_labels", json::array({"佐藤", "高橋"})}}));
  for (const char* key : {"t", "a", "n", "a", "k", "a", "Return", "Tab", "Tab", "Tab", "Return"}) {
    ASSERT_TRUE(pressAcceleratorForTesting(key)) << key;
    std::this_thread::sleep_for(120ms);
  }
  const auto pageText = [&](const char* selector) {
    auto reply = app.call("MetadataText", g_variant_new("(s)", selector), "(s)");
    const gchar* text = nullptr;
    if (reply) g_variant_get(reply.get(), "(&s)", &text);
    return json::parse(text ? text : "null", nullptr, false);
  };
  const json conflict = "参加者が更新されています。最新の一覧を読み込んでください。";
  ASSERT_TRUE(app.waitFor([&](const json&) { return pageText(".status") == conflict; }))
      << pageText(".status").dump();
  // The own row and the saved suzuki, with the conflict's text and reload;
  // tanaka, added but refused, scrolls the list by its row.
  ASSERT_TRUE(app.waitFor([&](const json&) { return misfit(2, true, 1).empty(); }))
      << misfit(2, true, 1);
  const fs::path conflictShot = outputDir() / "metadata-sheet-conflict.png";
  ASSERT_TRUE(app.writeDrawnSnapshot(conflictShot));
  std::cout << "metadata conflict: " << conflictShot.string() << std::endl;
  expectHeaderDrawn(conflictShot);
  EXPECT_EQ(countRequests(double_.service(), "PATCH", path), 2u);
  ASSERT_TRUE(app.ask("MetadataClick", ".reload"));
  ASSERT_TRUE(app.waitFor([&](const json&) {
    return pageText(".status") == "" && pageText(".attendee-list li:last-child input") == "高橋";
  })) << pageText(".status").dump();
  EXPECT_TRUE(app.waitFor([&](const json&) { return misfit(3, false).empty(); }))
      << misfit(3, false);
  const fs::path reloadedShot = outputDir() / "metadata-sheet-reloaded.png";
  ASSERT_TRUE(app.writeDrawnSnapshot(reloadedShot));
  std::cout << "metadata reloaded: " << reloadedShot.string() << std::endl;
  expectHeaderDrawn(reloadedShot);
  EXPECT_EQ(countRequests(double_.service(), "PATCH", path), 2u);
  // A session's logout ends the application with the sheet still open.
  ASSERT_TRUE(app.waitFor([](const json& r) {
    return r["metadataSheet"] == true && r["metadataSheetRevealed"] == true;
  }));
  app.expectEndsOnSignal();
}

// The application's menu-bar item on the session's bus, as a desktop's
// panel sees it through a stand-in watcher: the logo and the menu, and New
// Note chosen there makes one note and opens it. The program's end takes
// the item away.
TEST_F(AppDesktopTest, FixtureModeNewNoteFromTheMenuBarItemOpensANote) {
  StatusNotifierWatcherStandIn watcher;
  servicedouble::ServiceDoubleThread double_;
  const servicedouble::ServiceStores stores = servicedouble::installAllRoutes(double_.service());
  seedFixtureAccount(stores);
  App app(fixtureLaunch(double_.baseURL()), "menu-bar-new-note");
  ASSERT_TRUE(app.waitRevealed());
  ASSERT_TRUE(app.waitFor([&](const json&) { return !watcher.items().empty(); }));
  const std::string service = watcher.items()[0];
  GLibTestLoop loop;
  StatusNotifierPanelForTesting panel(loop);
  EXPECT_EQ(panel.text(service, "Id"), "jp.quorel.foundation.zunka");
  EXPECT_EQ(panel.text(service, "IconName"), "menulogo");
  EXPECT_EQ(panel.toolTip(service), "Zunka");
  // New Note is offered once the home list is up.
  ASSERT_TRUE(app.waitFor([&](const json&) {
    const auto layout = panel.layout(service);
    return layout.entries.size() == 7 && layout.entries[1].label == "New Note" &&
           layout.entries[1].enabled;
  }));
  panel.click(service, 2);
  auto opened = app.waitFor([&](const json& r) {
    return r["projected"]["screen"] == "NOTE" && stores.meetings->createCount() >= 1 &&
           r["noteEditorStage"] == "APPLIED";
  });
  ASSERT_TRUE(opened) << readFile(app.output()).substr(0, 4000);
  EXPECT_EQ(stores.meetings->createCount(), 1);
  app.expectEndsOnSignal();
  EXPECT_TRUE(loop.iterateUntil([&] { return watcher.items().empty(); }, kStepTimeout));
}

// The screen's width and height (the work area: the session has no panel).
std::array<int, 2> screenSize() {
  Display* display = XOpenDisplay(nullptr);
  if (display == nullptr) return {0, 0};
  const std::array<int, 2> size{DisplayWidth(display, DefaultScreen(display)),
                                DisplayHeight(display, DefaultScreen(display))};
  XCloseDisplay(display);
  return size;
}

// A user who asked for all three recording effects: when a recording
// starts, the main window goes to the top-right corner of the screen, the
// music player that plays is paused (the one already paused is left alone)
// and the menu bar shows 収録中 until the recording ends.
TEST_F(AppDesktopTest, FixtureModeARecordingStartMovesTheWindowAsidePausesMusicAndShowsIt) {
  TestTone tone;
  ASSERT_TRUE(tone.ready()) << "no test tone source on the session's sound server";
  StatusNotifierWatcherStandIn watcher;
  MprisStandIn playing("org.mpris.MediaPlayer2.spotify", "Playing");
  MprisStandIn paused("org.mpris.MediaPlayer2.rhythmbox", "Paused");
  servicedouble::ServiceDoubleThread double_;
  const servicedouble::ServiceStores stores = servicedouble::installAllRoutes(double_.service());
  seedFixtureAccount(stores);
  const fs::path config = outputDir() / "recording-effects-config";
  fs::remove_all(config);
  fs::create_directories(config / "jp.quorel.foundation");
  {
    JSONFileUserDefaults defaults(config / "jp.quorel.foundation" / "preferences.json");
    for (const char* key :
         {"QuorelRecordingIndicator", "QuorelRecordingReposition", "QuorelRecordingPauseMedia"})
      ASSERT_TRUE(defaults.setValue(key, true)) << key;
  }
  std::map<std::string, std::string> launch = fixtureLaunch(double_.baseURL());
  launch["XDG_CONFIG_HOME"] = config.string();
  App app(launch, "recording-effects");
  ASSERT_TRUE(app.waitRevealed());
  const std::array<int, 2> screen = screenSize();
  const auto mainWindow = [] {
    auto found = screenWindowTitled("Zunka");
    return found && (*found)[2] > 400 ? found : std::nullopt;
  };
  // Without a compositor GTK keeps even borders for resizing around what is
  // seen and tells no one their size: a window whose top lies above the
  // screen by that border has it on every side.
  const auto inTheCorner = [&](const std::array<int, 4>& frame) {
    const int border = std::max(0, -frame[1]);
    return frame[1] + border == 0 && frame[0] + frame[2] - border == screen[0];
  };
  const auto opened = mainWindow();
  ASSERT_TRUE(opened);
  ASSERT_FALSE(inTheCorner(*opened)) << "the window opened in the corner already";

  const std::string meeting = servicedouble::FixtureMeetings::kRegular;
  ASSERT_TRUE(app.openNote(meeting));
  ASSERT_TRUE(app.ask("Click", ".note-footer [data-action=AUDIO]"));
  ASSERT_TRUE(app.waitFor(presentedCaptureIs("IDLE"), kStartTimeout));
  ASSERT_TRUE(app.panelClick("[data-action=START]:enabled"));
  ASSERT_TRUE(app.waitFor(presentedCaptureIs("RECORDING")))
      << readFile(app.output()).substr(0, 4000);

  std::optional<std::array<int, 4>> moved;
  EXPECT_TRUE(app.waitFor([&](const json&) {
    moved = mainWindow();
    return moved && inTheCorner(*moved);
  })) << (moved ? std::to_string((*moved)[0]) + "," + std::to_string((*moved)[1]) : "none");
  EXPECT_EQ((*moved)[2], (*opened)[2]) << "moved, not resized";
  EXPECT_TRUE(app.waitFor([&](const json&) { return playing.pauses() == 1; }));
  EXPECT_EQ(paused.pauses(), 0);

  GLibTestLoop loop;
  StatusNotifierPanelForTesting panel(loop);
  const auto indicator = [&]() -> std::optional<std::string> {
    for (const std::string& service : watcher.items()) {
      const std::string label = panel.text(service, "XAyatanaLabel");
      if (label.starts_with("\u25CF ")) return label;
    }
    return std::nullopt;
  };
  EXPECT_TRUE(app.waitFor([&](const json&) { return indicator() == "\u25CF 収録中"; }));

  // A pause and its resume neither move the window nor pause music again.
  ASSERT_TRUE(app.panelClick("[data-action=PAUSE]:enabled"));
  ASSERT_TRUE(app.waitFor(presentedCaptureIs("PAUSED")));
  EXPECT_TRUE(app.waitFor([&](const json&) { return indicator() == "\u25CF 収録一時停止"; }));
  ASSERT_TRUE(app.panelClick("[data-action=RESUME]:enabled"));
  ASSERT_TRUE(app.waitFor(presentedCaptureIs("RECORDING")));
  EXPECT_TRUE(app.waitFor([&](const json&) { return indicator() == "\u25CF 収録中"; }));
  EXPECT_EQ(playing.pauses(), 1);

  // The end takes the indicator off the menu bar.
  ASSERT_TRUE(app.panelClick("[data-action=END]:enabled"));
  EXPECT_TRUE(app.waitFor([&](const json&) { return !indicator().has_value(); }));
  ASSERT_TRUE(app.waitFor([](const json& r) {
    const json& panel = r["audioPanel"];
    return panel.is_object() &&
           (panel["captureState"] == "COMPLETED" || panel["captureState"] == "ENDED");
  }));
  app.expectEndsOnSignal();
}

// A meeting a minute and a half off, on a desktop whose logind says the
// session is active and unlocked: with the calendar menu display on, the
// menu bar shows its start ("HH:mm 予定"); a minute before the start the
// reminder floats at the top right of the screen without taking the focus,
// and its 参加 hands the meeting's link to the browser, joins once and opens
// the meeting's note.
TEST_F(AppDesktopTest, FixtureModeRemindsAMinuteBeforeTheMeetingAndShowsItInTheMenuBar) {
  LogindStandIn logind;
  ASSERT_TRUE(logind.owned());
  StatusNotifierWatcherStandIn watcher;
  servicedouble::ServiceDoubleThread double_;
  const servicedouble::ServiceStores stores = servicedouble::installAllRoutes(double_.service());
  seedFixtureAccount(stores);
  const std::time_t start = stores.calendar->startSoonEventIn(kWorkspace, 90);
  const std::string soon = stores.calendar->soonEventOf(kWorkspace);
  files::TemporaryDirectoryForTesting home;
  servicedouble::registerTestBrowser(home.path() / "data", home.path() / "config",
                                     NORVALE_TEST_BROWSER_FOR_TESTING);
  const fs::path preferences = home.path() / "config" / "jp.quorel.foundation";
  fs::create_directories(preferences);
  {
    JSONFileUserDefaults defaults(preferences / "preferences.json");
    ASSERT_TRUE(defaults.setValue("QuorelCalendarMenuDisplay", true));
  }
  std::map<std::string, std::string> launch = fixtureLaunch(double_.baseURL());
  launch["XDG_DATA_HOME"] = (home.path() / "data").string();
  launch["XDG_CONFIG_HOME"] = (home.path() / "config").string();
  launch["XDG_CACHE_HOME"] = (home.path() / "cache").string();
  const fs::path browserLog = home.path() / "browser.log";
  launch["NORVALE_TEST_BROWSER_LOG"] = browserLog.string();
  joinLogindStandIn(launch);
  App app(std::move(launch), "calendar-reminder");
  ASSERT_TRUE(app.waitRevealed());

  // The menu bar's text, in the local time of the meeting's day.
  std::tm local{};
  localtime_r(&start, &local);
  const std::time_t now = std::time(nullptr);
  std::tm today{};
  localtime_r(&now, &today);
  char expected[64];
  std::strftime(expected, sizeof expected,
                local.tm_yday == today.tm_yday ? "%H:%M 予定" : "%Y/%m/%d %H:%M 予定", &local);
  GLibTestLoop loop;
  StatusNotifierPanelForTesting panel(loop);
  const auto menuText = [&]() -> std::optional<std::string> {
    for (const std::string& service : watcher.items()) {
      const std::string label = panel.text(service, "XAyatanaLabel");
      if (label.ends_with(" 予定")) return label;
    }
    return std::nullopt;
  };
  EXPECT_TRUE(app.waitFor([&](const json&) { return menuText() == std::string(expected); }))
      << (menuText() ? *menuText() : "no calendar item");

  // The reminder, within its minute before the start.
  const std::array<int, 2> screen = screenSize();
  std::optional<std::array<int, 4>> reminder;
  const auto deadline = std::chrono::steady_clock::now() + 100s;
  while (!reminder && std::chrono::steady_clock::now() < deadline) {
    reminder = screenWindowTitled("Zunka", std::array<int, 2>{360, 145});
    if (!reminder) std::this_thread::sleep_for(200ms);
  }
  ASSERT_TRUE(reminder) << readFile(app.output()).substr(0, 4000);
  const std::time_t shownAt = std::time(nullptr);
  EXPECT_GE(shownAt, start - 61);
  EXPECT_LT(shownAt, start);
  // In the main window, below its header (where it lies exactly is the
  // reminder placement test's).
  const auto corner = mainWindowCorner();
  ASSERT_TRUE(corner);
  EXPECT_GT((*reminder)[0], (*corner)[0]);
  EXPECT_GE((*reminder)[1], (*corner)[1] + 148);
  std::this_thread::sleep_for(300ms);
  ASSERT_TRUE(gtk_init_check(nullptr, nullptr));
  const fs::path shot = outputDir() / "calendar-reminder-screen.png";
  ASSERT_TRUE(writeScreenPNGForTesting(0, 0, screen[0], screen[1], shot));
  std::cout << "reminder on the screen: " << shot.string() << std::endl;
  // The rounded corner shows the window below it, not black.
  {
    const auto corner = GObjectPtr<GdkPixbuf>::adopt(gdk_pixbuf_get_from_window(
        gdk_get_default_root_window(), (*reminder)[0] + 1, (*reminder)[1] + 1, 1, 1));
    ASSERT_TRUE(corner);
    const guchar* pixel = gdk_pixbuf_get_pixels(corner.get());
    EXPECT_GT(pixel[0] + pixel[1] + pixel[2], 3 * 0x80) << "a black corner";
  }

  // 参加 sits at the panel's bottom right, through the X server's pointer.
  Display* display = XOpenDisplay(nullptr);
  ASSERT_NE(display, nullptr);
  XTestFakeMotionEvent(display, -1, (*reminder)[0] + 285, (*reminder)[1] + 112, CurrentTime);
  XFlush(display);
  std::this_thread::sleep_for(100ms);
  XTestFakeButtonEvent(display, 1, True, CurrentTime);
  XFlush(display);
  std::this_thread::sleep_for(60ms);
  XTestFakeButtonEvent(display, 1, False, CurrentTime);
  XFlush(display);
  XCloseDisplay(display);
  auto opened = app.waitFor([&](const json& r) {
    return r["noteMeetingID"].is_string() && !r["noteMeetingID"].get<std::string>().empty();
  });
  ASSERT_TRUE(opened) << readFile(app.output()).substr(0, 4000);
  EXPECT_FALSE(screenWindowTitled("Zunka", std::array<int, 2>{360, 145}))
      << "the reminder went with its join";
  EXPECT_TRUE(app.waitFor([&](const json&) { return fs::exists(browserLog); }));
  EXPECT_EQ(readFile(browserLog), "opened https://us02web.zoom.us/j/8123456789?pwd=seed\n");
  const std::string event = "/v1/calendar/events/" + soon;
  EXPECT_EQ(countRequests(double_.service(), "POST", event + "/join"), 1u);
  EXPECT_EQ(countRequests(double_.service(), "POST", event + "/meeting"), 1u);
  app.expectEndsOnSignal();
}

// Ctrl+V with a PNG on the clipboard: the program reads the image, stages it,
// uploads it to the double, and the editor's next save places its block. One
// key press is one command.
TEST_F(AppDesktopTest, FixtureModePastesAnImageIntoTheNote) {
  ImagePasteRun run("image-paste");
  App& app = *run.app_;
  ASSERT_TRUE(run.openNote());
  // Typing puts the keyboard focus in the editor's page.
  ASSERT_TRUE(run.typeAndSave(" "));
  const std::vector<std::uint8_t> png = pastedPNG();
  ClipboardImageOwner clipboard(png);
  ASSERT_TRUE(clipboard.waitOwned());
  ASSERT_TRUE(app.ask("PressKeys", "<Primary>v"));

  const std::optional<json> inserted = run.savedImageBlock();
  ASSERT_TRUE(inserted) << "served the clipboard " << clipboard.served() << " times";
  EXPECT_GE(clipboard.served(), 1);
  run.expectOneAttachment(png, *inserted);
  EXPECT_EQ(run.admittedCommands(), 1u);
  EXPECT_EQ(run.refusedCommands(), 0u) << readFile(app.output()).substr(0, 4000);

  const fs::path window = outputDir() / "app-image-pasted.png";
  ASSERT_TRUE(app.writeDrawnSnapshot(window));
  std::cout << "pasted image: " << window.string() << std::endl;
  app.expectEndsOnSignal();
}

// A paste right after typing: the save of the typing starts while the image
// uploads and is still in flight (the double holds it) when the upload ends.
// The image waits for the save instead of being left uploaded but unplaced.
TEST_F(AppDesktopTest, FixtureModePlacesAPastedImageWhoseUploadEndsDuringASave) {
  ImagePasteRun run("image-paste-during-save");
  App& app = *run.app_;
  ASSERT_TRUE(run.openNote());
  ASSERT_TRUE(run.typeAndSave(" "));
  const std::vector<std::uint8_t> png = pastedPNG();
  ClipboardImageOwner clipboard(png);
  ASSERT_TRUE(clipboard.waitOwned());
  // The editor saves half a second after the typing stops; the upload's last
  // step ends a second later, inside the save the double holds for three.
  run.double_.service().script("POST", "/v1/attachments/{id}/complete",
                               servicedouble::ScriptedReply::delayHandler(1500ms));
  run.double_.service().script("PATCH", "/v1/meetings/" + run.meeting + "/notes/RAW",
                               servicedouble::ScriptedReply::delayHandler(3000ms));
  ASSERT_TRUE(app.ask("EditorType", "a"));
  ASSERT_TRUE(app.ask("PressKeysNow", "<Primary>v"));

  const std::optional<json> inserted = run.savedImageBlock();
  ASSERT_TRUE(inserted) << readFile(app.output()).substr(0, 4000);
  run.expectOneAttachment(png, *inserted);
  EXPECT_EQ(run.admittedCommands(), 1u);
  EXPECT_EQ(run.refusedCommands(), 0u) << readFile(app.output()).substr(0, 4000);
  app.expectEndsOnSignal();
}

// An image left uploaded but unplaced (the note was edited while it
// uploaded, so its paste was refused) is offered by the next paste:
// 保留中の画像があります → 同じ操作を確認 places it, and the double holds one
// attachment.
TEST_F(AppDesktopTest, FixtureModeOffersAnUnplacedImageToTheNextPaste) {
  ImagePasteRun run("image-paste-pending");
  App& app = *run.app_;
  ASSERT_TRUE(run.openNote());
  ASSERT_TRUE(run.typeAndSave(" "));
  const std::vector<std::uint8_t> png = pastedPNG();
  ClipboardImageOwner clipboard(png);
  ASSERT_TRUE(clipboard.waitOwned());
  run.double_.service().script("POST", "/v1/attachments/{id}/complete",
                               servicedouble::ScriptedReply::delayHandler(2000ms));
  ASSERT_TRUE(app.ask("PressKeys", "<Primary>v"));
  // Typing while the image uploads.
  ASSERT_TRUE(app.waitFor([&](const json&) {
    for (const auto& request : run.double_.service().requests())
      if (request.method == "POST" && request.path.ends_with("/complete")) return true;
    return false;
  }));
  const std::size_t patches = notePatches(run.double_.service(), run.meeting).size();
  ASSERT_TRUE(app.ask("EditorType", "b"));
  // The typing is saved; the refused paste says why on the status line,
  // unless the save ended after it.
  const std::string refused =
      "表示対象が変わったため画像の表示を止めました。現在の画像を選び直してください。"
      "（確認コード: SELECTION_CHANGED）";
  ASSERT_TRUE(app.waitFor([&](const json& r) {
    const json& status = r["projected"]["status"];
    return run.refusedCommands() == 1 && r["noteEditorDraft"] == false &&
           (status == refused || status == "保存済み") &&
           notePatches(run.double_.service(), run.meeting).size() > patches;
  }));
  EXPECT_EQ(run.stores_.attachments->attachments().size(), 1u);

  ASSERT_TRUE(app.ask("PressKeys", "<Primary>v"));
  ASSERT_TRUE(app.waitFor([](const json& r) { return r["alertsUp"] == 1; }));
  const fs::path alert = outputDir() / "app-image-pending.png";
  ASSERT_TRUE(app.writeDrawnSnapshot(alert));
  std::cout << "pending image alert: " << alert.string() << std::endl;
  ASSERT_TRUE(app.ask("ClickButton", "同じ操作を確認"));

  const std::optional<json> inserted = run.savedImageBlock();
  ASSERT_TRUE(inserted) << readFile(app.output()).substr(0, 4000);
  run.expectOneAttachment(png, *inserted);
  EXPECT_EQ(run.admittedCommands(), 2u);
  app.expectEndsOnSignal();
}

// What the desktop clipboard offers as `type`, read by a GTK of its own
// (the owner's thread must have ended); none when it offers nothing.
std::optional<std::vector<std::uint8_t>> clipboardContents(const char* type) {
  std::optional<std::vector<std::uint8_t>> found;
  std::thread reader([&] {
    if (!gtk_init_check(nullptr, nullptr)) return;
    GtkSelectionData* data = gtk_clipboard_wait_for_contents(
        gtk_clipboard_get(GDK_SELECTION_CLIPBOARD), gdk_atom_intern(type, FALSE));
    if (data == nullptr) return;
    const gint length = gtk_selection_data_get_length(data);
    const guchar* bytes = gtk_selection_data_get_data(data);
    if (length > 0) found.emplace(bytes, bytes + length);
    gtk_selection_data_free(data);
  });
  reader.join();
  return found;
}

// Where the strongly red and strongly blue pixels of a PNG lie: their mean
// positions, and how many there are.
struct ColourCentres {
  double redX = 0, redY = 0, blueX = 0, blueY = 0;
  int reds = 0, blues = 0;
};

ColourCentres colourCentres(const fs::path& png) {
  ColourCentres c;
  const auto held = GObjectPtr<GdkPixbuf>::adopt(gdk_pixbuf_new_from_file(png.c_str(), nullptr));
  GdkPixbuf* image = held.get();
  if (image == nullptr) return c;
  const int channels = gdk_pixbuf_get_n_channels(image);
  const int stride = gdk_pixbuf_get_rowstride(image);
  const guchar* pixels = gdk_pixbuf_get_pixels(image);
  for (int y = 0; y < gdk_pixbuf_get_height(image); ++y)
    for (int x = 0; x < gdk_pixbuf_get_width(image); ++x) {
      const guchar* p = pixels + y * stride + x * channels;
      if (p[0] > 200 && p[1] < 60 && p[2] < 60) {
        c.redX += x, c.redY += y, ++c.reds;
      } else if (p[2] > 200 && p[0] < 60 && p[1] < 60) {
        c.blueX += x, c.blueY += y, ++c.blues;
      }
    }
  if (c.reds) c.redX /= c.reds, c.redY /= c.reds;
  if (c.blues) c.blueX /= c.blues, c.blueY /= c.blues;
  return c;
}

// A photo pasted into the note: 画像を表示 shows it upright from the
// service's bytes; コピー puts exactly those bytes on the clipboard; 保存
// asks where (the desktop's save dialog, answered by typing a path) and
// writes exactly those bytes there; 閉じる returns to the frame.
TEST_F(AppDesktopTest, FixtureModePreviewsCopiesAndSavesAPastedPhoto) {
  // The desktop's pictures folder, where the first save starts.
  const fs::path config = outputDir() / "image-actions-config";
  const fs::path pictures = outputDir() / "image-actions-pictures";
  fs::remove_all(config);
  fs::create_directories(config);
  fs::create_directories(pictures);
  std::ofstream(config / "user-dirs.dirs") << "XDG_PICTURES_DIR=\"" << pictures.string() << "\"\n";
  ImagePasteRun run("image-actions", {{"XDG_CONFIG_HOME", config.string()}});
  App& app = *run.app_;
  ASSERT_TRUE(run.openNote());
  ASSERT_TRUE(run.typeAndSave(" "));
  const std::vector<std::uint8_t> photo = rotatedPhoto();
  {
    ClipboardImageOwner clipboard(photo, "image/jpeg");
    ASSERT_TRUE(clipboard.waitOwned());
    ASSERT_TRUE(app.ask("PressKeys", "<Primary>v"));
    const std::optional<json> inserted = run.savedImageBlock();
    ASSERT_TRUE(inserted) << readFile(app.output()).substr(0, 4000);
    run.expectOneAttachment(photo, *inserted);
  }
  const auto textIn = [&app](const char* selector) -> json {
    auto reply = app.call("EditorElementText", g_variant_new("(s)", selector), "(s)");
    if (!reply) return nullptr;
    const gchar* text = nullptr;
    g_variant_get(reply.get(), "(&s)", &text);
    return json::parse(text ? text : "", nullptr, false);
  };
  const auto clickIn = [&app](const char* selector) {
    return app
        .waitFor([&](const json&) {
          return app.answer("EditorClick", g_variant_new("(s)", selector)) == std::optional(true);
        })
        .has_value();
  };
  const auto contentGets = [&](bool probe) {
    std::size_t count = 0;
    for (const auto& request : run.double_.service().requests())
      if (request.method == "GET" && request.path.ends_with("/content") &&
          request.path.starts_with("/v1/attachments/") &&
          (request.header("Range") == std::optional<std::string>("bytes=0-0")) == probe)
        ++count;
    return count;
  };

  ASSERT_TRUE(clickIn(".block-image [data-action=preview]"));
  ASSERT_TRUE(app.waitFor([&](const json&) {
    return textIn(".block-image[data-state=shown] .image-actions") == "閉じるコピー保存";
  })) << readFile(app.output()).substr(0, 4000);
  EXPECT_EQ(contentGets(false), 1u);
  EXPECT_GE(contentGets(true), 1u);
  const fs::path shown = outputDir() / "app-image-preview.png";
  ASSERT_TRUE(app.writeDrawnSnapshot(shown));
  std::cout << "image preview: " << shown.string() << std::endl;
  const ColourCentres centres = colourCentres(shown);
  ASSERT_GT(centres.reds, 2000);
  ASSERT_GT(centres.blues, 2000);
  // Upright: red above blue in one column, not beside it.
  EXPECT_LT(centres.redY + 40, centres.blueY);
  EXPECT_LT(std::abs(centres.redX - centres.blueX), 10.0);

  ASSERT_TRUE(clickIn(".block-image [data-action=copy]"));
  const std::string served = run.stores_.attachments->attachments().begin()->second.content;
  std::optional<std::vector<std::uint8_t>> copied;
  ASSERT_TRUE(app.waitFor([&](const json&) {
    copied = clipboardContents("image/jpeg");
    return copied.has_value();
  }));
  EXPECT_EQ(std::string(copied->begin(), copied->end()), served);
  EXPECT_EQ(contentGets(false), 2u) << "the copy fetched the image once";

  const fs::path target = outputDir() / "image-actions-saved.jpg";
  fs::remove(target);
  ASSERT_TRUE(clickIn(".block-image [data-action=download]"));
  ASSERT_TRUE(app.waitFor([](const json& r) { return r["sheetTitle"] == "画像を保存"; }));
  // Named for what it holds, in the pictures folder.
  EXPECT_TRUE(app.waitFor([&](const json& r) {
    return r["saveDialog"] == json{{"folder", pictures.string()}, {"name", "ノート画像.jpg"}};
  })) << app.report()->value("saveDialog", json()).dump();
  const fs::path dialog = outputDir() / "app-image-save-dialog.png";
  ASSERT_TRUE(app.writeDrawnSnapshot(dialog));
  std::cout << "save dialog: " << dialog.string() << std::endl;
  // The name field holds the proposed name, selected: a typed path takes
  // its place.
  ASSERT_TRUE(app.ask("PressKeys", "<Primary>a"));
  for (const char c : target.string()) {
    std::string key;
    if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'))
      key = std::string(1, c);
    else if (c >= 'A' && c <= 'Z')
      key = "<Shift>" + std::string(1, static_cast<char>(c - 'A' + 'a'));
    else if (c == '/')
      key = "slash";
    else if (c == '-')
      key = "minus";
    else if (c == '.')
      key = "period";
    else if (c == '_')
      key = "<Shift>minus";
    else
      GTEST_SKIP() << "the build folder's path holds a character not typed here: " << c;
    ASSERT_TRUE(app.ask("PressKeys", key)) << key;
  }
  ASSERT_TRUE(app.ask("PressKeys", "Return"));
  ASSERT_TRUE(app.waitFor([&](const json& r) {
    return r["sheetTitle"].is_null() && fs::exists(target) && readFile(target) == served;
  }));
  EXPECT_EQ(readFile(target), served);

  // The next save starts where this one went; cancelled, it writes nothing.
  ASSERT_TRUE(clickIn(".block-image [data-action=download]"));
  EXPECT_TRUE(app.waitFor([&](const json& r) {
    return r["saveDialog"] ==
           json{{"folder", target.parent_path().string()}, {"name", "ノート画像.jpg"}};
  })) << app.report()->value("saveDialog", json()).dump();
  ASSERT_TRUE(app.ask("PressKeys", "Escape"));
  ASSERT_TRUE(app.waitFor([](const json& r) { return r["sheetTitle"].is_null(); }));

  ASSERT_TRUE(clickIn(".block-image [data-action=close]"));
  ASSERT_TRUE(app.waitFor([&](const json&) {
    return textIn(".block-image[data-state=frame] .image-label") == "画像";
  }));
  app.expectEndsOnSignal();
}

// The program killed while the double holds its answer to the upload's
// last step: the image is available at the service, but the program never
// heard so. After a restart the next paste offers the staged image
// (保留中の画像があります); 同じ操作を確認 finishes it with the same keys, so
// the double holds one attachment and the note one image block.
TEST_F(AppDesktopTest, FixtureModeFinishesAnImageWhoseProgramWasKilledDuringItsUpload) {
  ImagePasteRun run("image-killed");
  ASSERT_TRUE(run.openNote());
  ASSERT_TRUE(run.typeAndSave(" "));
  const std::vector<std::uint8_t> png = pastedPNG();
  {
    ClipboardImageOwner clipboard(png);
    ASSERT_TRUE(clipboard.waitOwned());
    run.double_.service().script("POST", "/v1/attachments/{id}/complete",
                                 servicedouble::ScriptedReply::delayHandler(60000ms));
    ASSERT_TRUE(run.app_->ask("PressKeys", "<Primary>v"));
    ASSERT_TRUE(run.app_->waitFor([&](const json&) {
      const auto ledger = run.stores_.attachments->attachments();
      return ledger.size() == 1 && ledger.begin()->second.state == "AVAILABLE";
    }));
    run.app_->child().signal(SIGKILL);
    ASSERT_EQ(run.app_->child().waitExit(kStepTimeout), std::optional<int>(128 + SIGKILL));
  }
  const std::size_t completes = [&] {
    std::size_t count = 0;
    for (const auto& request : run.double_.service().requests())
      count += request.method == "POST" && request.path.ends_with("/complete") ? 1 : 0;
    return count;
  }();
  EXPECT_EQ(completes, 1u);

  run.restart("image-killed-restarted");
  App& app = *run.app_;
  ASSERT_TRUE(run.openNote());
  ASSERT_TRUE(run.typeAndSave(" "));
  ClipboardImageOwner clipboard(png);
  ASSERT_TRUE(clipboard.waitOwned());
  ASSERT_TRUE(app.ask("PressKeys", "<Primary>v"));
  ASSERT_TRUE(app.waitFor([](const json& r) { return r["alertsUp"] == 1; }))
      << readFile(app.output()).substr(0, 4000);
  const fs::path alert = outputDir() / "app-image-killed-pending.png";
  ASSERT_TRUE(app.writeDrawnSnapshot(alert));
  std::cout << "pending image after a kill: " << alert.string() << std::endl;
  ASSERT_TRUE(app.ask("ClickButton", "同じ操作を確認"));

  const std::optional<json> inserted = run.savedImageBlock();
  ASSERT_TRUE(inserted) << readFile(app.output()).substr(0, 4000);
  run.expectOneAttachment(png, *inserted);
  app.expectEndsOnSignal();
}

// The image blocks of the double's copy of the note.
std::vector<json> storedImageBlocks(const servicedouble::ServiceStores& stores,
                                    const std::string& meeting) {
  std::vector<json> images;
  const std::optional<json> note = stores.meetings->note(meeting, "RAW");
  if (note && (*note)["blocks"].is_array())
    for (const json& entry : (*note)["blocks"])
      if (entry["block"].value("kind", "") == "IMAGE") images.push_back(entry["block"]);
  return images;
}

// Killed while the service held the reply to the save that placed a pasted
// image (the note stored it, the program never heard): after a restart the
// next paste offers the image, 同じ操作を確認 gives the placement back to the
// editor as that same save, the service answers its repeat from what it
// kept, and the note holds the image once, with one attachment.
TEST_F(AppDesktopTest, FixtureModeGivesBackAPlacementWhoseSaveAKillCut) {
  ImagePasteRun run("image-save-killed");
  ASSERT_TRUE(run.openNote());
  ASSERT_TRUE(run.typeAndSave(" "));
  const std::vector<std::uint8_t> png = pastedPNG();
  const std::string notePath = "/v1/meetings/" + run.meeting + "/notes/RAW";
  {
    ClipboardImageOwner clipboard(png);
    ASSERT_TRUE(clipboard.waitOwned());
    run.double_.service().script("PATCH", notePath,
                                 servicedouble::ScriptedReply::dropAfterHandling(60000ms));
    ASSERT_TRUE(run.app_->ask("PressKeys", "<Primary>v"));
    ASSERT_TRUE(run.app_->waitFor([&](const json&) {
      return storedImageBlocks(run.stores_, run.meeting).size() == 1;
    })) << readFile(run.app_->output()).substr(0, 4000);
    run.app_->child().signal(SIGKILL);
    ASSERT_EQ(run.app_->child().waitExit(kStepTimeout), std::optional<int>(128 + SIGKILL));
  }
  const std::size_t patches = notePatches(run.double_.service(), run.meeting).size();

  run.restart("image-save-killed-restarted");
  App& app = *run.app_;
  ASSERT_TRUE(run.openNote());
  // Focus in the note without changing it: a click at its end, then End.
  ASSERT_TRUE(app.ask("EditorType", ""));
  ASSERT_TRUE(app.waitFor([](const json& r) { return r["noteEditorFocused"] == true; }));
  ClipboardImageOwner clipboard(png);
  ASSERT_TRUE(clipboard.waitOwned());
  ASSERT_TRUE(app.ask("PressKeys", "<Primary>v"));
  ASSERT_TRUE(app.waitFor([](const json& r) { return r["alertsUp"] == 1; }))
      << readFile(app.output()).substr(0, 4000);
  ASSERT_TRUE(app.ask("ClickButton", "同じ操作を確認"));

  // The same save once more, with the key and body of the one cut short.
  ASSERT_TRUE(app.waitFor([&](const json& r) {
    return notePatches(run.double_.service(), run.meeting).size() == patches + 1 &&
           r["projected"]["status"] == "保存済み" && r["noteEditorDraft"] == false;
  })) << readFile(app.output()).substr(0, 4000);
  const std::vector<json> bodies = notePatches(run.double_.service(), run.meeting);
  EXPECT_EQ(bodies.back(), bodies[patches - 1]);
  std::vector<std::string> keys;
  for (const auto& request : run.double_.service().requests())
    if (request.method == "PATCH" && request.path == notePath)
      keys.push_back(request.header("Idempotency-Key").value_or(""));
  ASSERT_GE(keys.size(), 2u);
  EXPECT_EQ(keys.back(), keys[keys.size() - 2]);
  const std::vector<json> images = storedImageBlocks(run.stores_, run.meeting);
  ASSERT_EQ(images.size(), 1u);
  run.expectOneAttachment(png, images[0]);
  // Nothing is left to offer: the image's staging record was retired.
  EXPECT_TRUE(app.waitFor([&](const json&) {
    for (const auto& entry : fs::recursive_directory_iterator(run.data_))
      if (entry.is_regular_file() && entry.path().extension() == ".json" &&
          entry.path().string().find("NoteImageStaging") != std::string::npos)
        return false;
    return true;
  }));
  // The command that gave the placement back ends as cancelled, nothing else.
  EXPECT_EQ(run.refusedCommands(), 1u) << readFile(app.output()).substr(0, 4000);
  EXPECT_NE(readFile(app.output()).find("image command refused: USER_CANCELED"), std::string::npos);
  const fs::path picture = outputDir() / "app-image-placement-given-back.png";
  ASSERT_TRUE(app.writeDrawnSnapshot(picture));
  std::cout << "placement given back: " << picture.string() << std::endl;
  app.expectEndsOnSignal();
}

// A photo file dragged from another application (a window at (0, 0)) onto
// the open note: while it hovers the note says the drop will be taken (its
// invitation in a pill, inside the accent frame); dropped, the page places
// it where the selection is, it is staged and uploaded like a paste, and the
// next save carries its block.
TEST_F(AppDesktopTest, FixtureModeTakesAPhotoDroppedOntoTheNote) {
  ImagePasteRun run("image-drop");
  App& app = *run.app_;
  ASSERT_TRUE(run.openNote());
  ASSERT_TRUE(run.typeAndSave(" "));
  const std::vector<std::uint8_t> photo = rotatedPhoto();
  FileDrag drag(photo, "image-drop-photo.jpg");
  ASSERT_TRUE(drag.hoverOverTheNote());
  const fs::path hover = outputDir() / "app-image-drop-hover.png";
  EXPECT_TRUE(
      app.waitFor([&](const json&) { return app.ask("ShowsText", "画像をドロップして添付"); }));
  EXPECT_TRUE(app.ask("WriteSnapshot", hover.string()));
  std::cout << "drop hover: " << hover.string() << std::endl;
  // The invitation's glyphs in the accent colour at the middle of the note.
  EXPECT_GT(pixelsNear(hover, 0.35, 0.45, 0.65, 0.55, 0x215E73), 40);
  ASSERT_TRUE(drag.drop());

  const std::optional<json> inserted = run.savedImageBlock();
  ASSERT_TRUE(inserted) << readFile(app.output()).substr(0, 4000);
  run.expectOneAttachment(photo, *inserted);
  EXPECT_EQ(run.admittedCommands(), 1u);
  app.expectEndsOnSignal();
}

// A termination signal while the note holds typing not yet saved: the quit
// asks in an alert, which nobody answers after a signal. The grace period
// ends the alert and the program ends, instead of waiting on it for good.
TEST_F(AppDesktopTest, FixtureModeEndsOnASignalWhoseQuitAsksInAnAlert) {
  ImagePasteRun run("signal-unsaved");
  App& app = *run.app_;
  ASSERT_TRUE(run.openNote());
  ASSERT_TRUE(run.typeAndSave(" "));
  // The save of the next typing is held, so the typing stays unsaved.
  run.double_.service().script("PATCH", "/v1/meetings/" + run.meeting + "/notes/RAW",
                               servicedouble::ScriptedReply::delayHandler(30000ms));
  ASSERT_TRUE(app.ask("EditorType", "c"));
  ASSERT_TRUE(app.waitFor([](const json& r) { return r["noteEditorDraft"] == true; }));
  app.child().signal(SIGTERM);
  ASSERT_TRUE(app.waitFor([](const json& r) { return r["alertsUp"] == 1; }))
      << "the quit did not ask";
  EXPECT_EQ(app.child().waitExit(kStepTimeout), std::optional<int>(0)) << outputTail(app.output());
}

// Keys that type `text` (ASCII letters, digits, "/", ".", "-") into what
// has the keyboard focus, one XTest press each.
bool typeKeys(App& app, const std::string& text) {
  for (char c : text) {
    std::string key(1, c);
    if (c == '/') key = "slash";
    if (c == '.') key = "period";
    if (c == '-') key = "minus";
    if (!app.ask("PressKeys", key)) return false;
  }
  return true;
}

// The documents tab of a fixture folder by real input: files added through
// the real file chooser, a text written through the test input method, a
// conflict with a change at the service, a download through the real save
// dialog and a deletion.
TEST_F(AppDesktopTest, FixtureModeWorksWithAFoldersDocuments) {
  servicedouble::ServiceDoubleThread double_;
  const servicedouble::ServiceStores stores = servicedouble::installAllRoutes(double_.service());
  seedFixtureAccount(stores);
  servicedouble::FixtureIdentity identity;
  identity.userID = kUser;
  identity.workspaceID = kWorkspace;
  servicedouble::seedFixtureMeetings(*stores.meetings, identity, 12);
  servicedouble::seedFixtureFolderTree(*stores.folders, *stores.meetings, identity, 12, 12);
  servicedouble::seedFixtureFolderDocuments(*stores.folderDocuments);
  const fs::path work = fs::temp_directory_path() / ("filesdesk" + std::to_string(::getpid()));
  fs::remove_all(work);
  fs::create_directories(work / "out");
  const std::string agenda = "議題\n一 予算\n二 日程\n";
  std::ofstream(work / "agenda.txt") << agenda;
  App app(fixtureLaunch(double_.baseURL()), "folder-files");
  ASSERT_TRUE(app.waitRevealed());
  const auto shot = [&](const char* name) {
    std::this_thread::sleep_for(1500ms);
    const fs::path path = outputDir() / name;
    EXPECT_TRUE(app.writeDrawnSnapshot(path));
    std::printf("%s\n", path.c_str());
  };
  const std::string folder = servicedouble::FixtureFolders::seeded(1);
  // A slot of the report's shell state; null where it has none.
  const auto slotOf = [](const json& r, const char* name) -> json {
    const json* projected = r.contains("projected") ? &r["projected"] : nullptr;
    if (!projected || !projected->is_object() || !projected->contains(name)) return nullptr;
    return (*projected)[name];
  };
  const auto files = [&](const json& r) { return slotOf(r, "folderFiles"); };
  const auto quiet = [&](const json& r) {
    const json f = files(r);
    return f.is_object() && f["loading"] == false && f["phase"] != "SAVING";
  };
  const auto itemTitled = [&](const json& r, const std::string& title) -> json {
    const json f = files(r);
    if (!f.is_object()) return nullptr;
    for (const json& item : f["items"])
      if (item["title"] == title) return item;
    return nullptr;
  };

  ASSERT_TRUE(
      app.waitFor([&](const json&) { return app.ask("Click", "[data-action=OPEN_FOLDERS]"); }));
  const auto pane = [&](const json& r) { return slotOf(r, "folderState"); };
  ASSERT_TRUE(app.waitFor([&](const json& r) {
    return slotOf(r, "screen") == "FOLDERS" && pane(r).is_object() && pane(r)["loading"] == false &&
           !pane(r)["items"].empty() && app.shellShows(".folders-open[data-id=\"" + folder + "\"]");
  }));
  // Asked again until the pane opens it: a click that lands while the list
  // is redrawn may miss its row.
  ASSERT_TRUE(app.waitFor([&](const json& r) {
    if (pane(r).is_object() && pane(r).value("currentID", json()) == folder) return true;
    app.ask("Click", ".folders-open[data-id=\"" + folder + "\"]");
    std::this_thread::sleep_for(500ms);
    return false;
  }));
  ASSERT_TRUE(app.waitFor([&](const json& r) { return files(r).is_object() && quiet(r); }));
  ASSERT_TRUE(app.ask("Click", "[data-action=FILES_OPEN]"));
  auto listed = app.waitFor([&](const json& r) {
    return quiet(r) && files(r)["tab"] == "FILES" && files(r)["items"].size() == 5;
  });
  ASSERT_TRUE(listed) << files(app.report().value_or(json::object())).dump();
  ASSERT_TRUE(app.shellShows(".folder-files-row"));
  shot("folder-files-list.png");

  // 資料を追加 through the real chooser: the path typed into it.
  ASSERT_TRUE(app.ask("Click", "[data-action=FILES_IMPORT]"));
  ASSERT_TRUE(app.waitFor([&](const json&) {
    return app.ask("ShowsText", "フォルダに追加する資料を選んでください（20件まで、1件20MiB）。") ||
           app.ask("ShowsText", "キャンセル");
  }));
  std::this_thread::sleep_for(800ms);
  ASSERT_TRUE(typeKeys(app, (work / "agenda.txt").string()));
  std::this_thread::sleep_for(300ms);
  ASSERT_TRUE(app.ask("PressKeys", "Return"));
  auto added = app.waitFor(
      [&](const json& r) {
        const json item = itemTitled(r, "agenda.txt");
        return quiet(r) && item.is_object() && item["state"] == "AVAILABLE";
      },
      30s);
  ASSERT_TRUE(added) << files(app.report().value_or(json::object())).dump();
  const std::string agendaID = itemTitled(*added, "agenda.txt")["id"];
  EXPECT_EQ(stores.folderDocuments->bytes(agendaID), std::optional<std::string>(agenda));

  // 新しいテキスト, typed through the test input method, 保存.
  ASSERT_TRUE(app.ask("Click", "[data-action=FILES_NEW_TEXT]"));
  ASSERT_TRUE(app.waitFor([&](const json& r) { return files(r)["modal"] == "TEXT"; }));
  ASSERT_TRUE(app.ask("Click", ".folder-files-modal [data-field=title]"));
  ASSERT_TRUE(app.shellShows(".folder-files-modal [data-field=title]:focus"));
  EXPECT_EQ(app.answer("ShellCompose", g_variant_new("(ss)", "ぎじめも", "議事メモ")),
            std::optional<bool>(true));
  ASSERT_TRUE(app.ask("Click", ".folder-files-modal [data-field=text]"));
  ASSERT_TRUE(app.shellShows(".folder-files-modal [data-field=text]:focus"));
  EXPECT_EQ(app.answer("ShellCompose", g_variant_new("(ss)", "", "決定事項を共有する")),
            std::optional<bool>(true));
  ASSERT_TRUE(app.waitFor([&](const json& r) { return files(r)["editor"]["dirty"] == true; }));
  shot("folder-files-text.png");
  ASSERT_TRUE(app.ask("Click", ".folder-files-modal [data-action=FILES_TEXT_SAVE]"));
  // Saved, the editor closes and the list holds the text.
  auto saved = app.waitFor([&](const json& r) {
    return quiet(r) && files(r)["modal"] == "NONE" && itemTitled(r, "議事メモ").is_object();
  });
  ASSERT_TRUE(saved);
  const std::string textID = itemTitled(*saved, "議事メモ")["id"];
  ASSERT_TRUE(stores.folderDocuments->record(textID));
  EXPECT_EQ((*stores.folderDocuments->record(textID))["title"], "議事メモ");

  // Opened again to go on; a change at the service meanwhile: the next save
  // conflicts, the user keeps theirs.
  ASSERT_TRUE(app.ask("Click", "[data-action=FILES_EDIT_TEXT][data-id=\"" + textID + "\"]"));
  ASSERT_TRUE(app.waitFor([&](const json& r) {
    return quiet(r) && files(r)["modal"] == "TEXT" && files(r)["editor"]["documentID"] == textID;
  }));
  stores.folderDocuments->changeText(textID, "議事メモ", "他の人の変更");
  ASSERT_TRUE(app.ask("Click", ".folder-files-modal [data-field=text]"));
  ASSERT_TRUE(app.shellShows(".folder-files-modal [data-field=text]:focus"));
  EXPECT_EQ(app.answer("ShellCompose", g_variant_new("(ss)", "", "。")), std::optional<bool>(true));
  ASSERT_TRUE(app.waitFor([&](const json& r) { return files(r)["editor"]["dirty"] == true; }));
  ASSERT_TRUE(app.ask("Click", ".folder-files-modal [data-action=FILES_TEXT_SAVE]"));
  ASSERT_TRUE(
      app.waitFor([&](const json& r) { return quiet(r) && files(r)["phase"] == "CONFLICT"; }));
  ASSERT_TRUE(app.ask("Click", ".folder-files-modal [data-action=FILES_RECONCILE]"));
  ASSERT_TRUE(app.waitFor(
      [&](const json& r) { return quiet(r) && files(r)["editor"]["conflict"].is_object(); }));
  shot("folder-files-conflict.png");
  ASSERT_TRUE(app.ask("Click", "[data-action=FILES_TEXT_RESOLVE]"));
  ASSERT_TRUE(app.waitFor([&](const json& r) { return quiet(r) && files(r)["phase"] == "IDLE"; }));
  ASSERT_TRUE(app.ask("Click", ".folder-files-modal [data-action=FILES_TEXT_SAVE]"));
  ASSERT_TRUE(app.waitFor([&](const json& r) {
    return quiet(r) && files(r)["phase"] == "IDLE" && files(r)["modal"] == "NONE";
  }));
  EXPECT_EQ((*stores.folderDocuments->record(textID))["version"], 3);

  // ダウンロード through the real save dialog: the bytes, and nothing else.
  const json pdf = itemTitled(*app.report(), "経営企画の方針.pdf");
  ASSERT_TRUE(pdf.is_object());
  const std::string pdfID = pdf["id"];
  ASSERT_TRUE(app.ask("Click", "[data-action=FILES_DOWNLOAD][data-id=\"" + pdfID + "\"]"));
  ASSERT_TRUE(app.waitFor([&](const json&) { return app.ask("ShowsText", "資料を保存"); }));
  std::this_thread::sleep_for(800ms);
  ASSERT_TRUE(app.ask("PressKeys", "<Primary>a"));
  ASSERT_TRUE(typeKeys(app, (work / "out" / "saved.pdf").string()));
  ASSERT_TRUE(app.ask("PressKeys", "Return"));
  ASSERT_TRUE(app.waitFor([&](const json& r) {
    return quiet(r) && files(r)["message"] == "資料を保存しました。";
  })) << files(app.report().value_or(json::object())).dump();
  EXPECT_EQ(readFile(work / "out" / "saved.pdf"),
            stores.folderDocuments->bytes(pdfID).value_or(""));
  std::vector<std::string> written;
  for (const auto& entry : fs::directory_iterator(work / "out"))
    written.push_back(entry.path().filename());
  EXPECT_EQ(written, std::vector<std::string>{"saved.pdf"});
  ASSERT_TRUE(app.ask("Click", "[data-action=FILES_CANCEL_MODAL]"));
  ASSERT_TRUE(app.waitFor([&](const json& r) { return quiet(r) && files(r)["modal"] == "NONE"; }));

  // 削除 of the text.
  ASSERT_TRUE(app.ask("Click", "[data-action=FILES_DELETE][data-id=\"" + textID + "\"]"));
  ASSERT_TRUE(
      app.waitFor([&](const json& r) { return quiet(r) && files(r)["modal"] == "DELETE"; }));
  shot("folder-files-delete.png");
  ASSERT_TRUE(app.ask("Click", "[data-action=FILES_DELETE_CONFIRM]"));
  ASSERT_TRUE(app.waitFor([&](const json& r) {
    return quiet(r) && files(r)["modal"] == "NONE" && itemTitled(r, "議事メモ").is_null();
  }));
  EXPECT_EQ((*stores.folderDocuments->record(textID))["state"], "DELETED");
  fs::remove_all(work);
}

}  // namespace
}  // namespace norvale
