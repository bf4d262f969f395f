#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <functional>
#include <iostream>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/bridge/ShellCommand.h"
#include "features/local-backend/rules/LocalBackendWire.h"
#include "features/notes/document/rules/NoteRecoveryWire.h"
#include "features/shell/host/FakeShellHostClient.h"
#include "features/shell/host/ShellHost.h"
#include "features/shell/host/ShellPage.h"
#include "platform/glib/GLibExecutor.h"
#include "platform/glib/GLibTestLoop.h"
#include "platform/gtk/GtkPaneSurface.h"
#include "platform/gtk/GtkTestInput.h"
#include "platform/panes/WKDocumentModality.h"
#include "platform/ui/PaneSurface.h"
#include "platform/web/PageFunctionCall.h"
#include "platform/webkit/WebKitDesktopTesting.h"
#include "platform/webkit/WebKitGtkWebView.h"
#include "platform/webkit/WebKitGtkWebViewFactory.h"

// The real shell page in a real WebKitGTK view under the desktop session's
// Xvfb: served from its scheme, bootstrapped, rendering what it is sent, and
// posting commands that only the host's own page can get admitted.

namespace norvale {
namespace {

using json = nlohmann::json;

bool waitUntil(const std::function<bool()>& done,
               std::chrono::milliseconds timeout = std::chrono::seconds(30)) {
  return iterateDefaultContextUntil(done, timeout);
}

void runFor(std::chrono::milliseconds duration) {
  iterateDefaultContextFor(duration);
}

class ShellHostDesktopTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    ASSERT_TRUE(initWebKitDesktopForTesting()) << "no display: run inside scripts/desktop-session";
  }

  void TearDown() override {
    host_.reset();
    if (window_) gtk_widget_destroy(window_);
    runFor(std::chrono::milliseconds(50));
  }

  void makeHost() {
    window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_default_size(GTK_WINDOW(window_), 720, 520);
    ShellHostEnvironment environment;
    environment.webViews = &factory_;
    environment.executor = &executor_;
    environment.packagedRoot = NORVALE_SHELL_RESOURCES_DIR;
    environment.wires.connection = &NoteRecoveryWire::connection;
    environment.wires.recovery = &NoteRecoveryWire::recovery;
    environment.wires.noticeClearance = &NoteRecoveryWire::noticeClearance;
    environment.wires.localBackendProjection = [](const json& value) {
      return LocalBackendWire::projection(value);
    };
    // The folder slots these pages draw are checked by their own tables;
    // here only the page's handling of them is under test.
    environment.wires.folderState = [](const json& value) { return value.is_object(); };
    environment.wires.folderNavigation = [](const json* value, bool, std::int64_t,
                                            const std::string*, const json*) {
      return value == nullptr || value->is_object();
    };
    environment.surfaceFor = [this](WebView& web) {
      GtkWidget* widget = static_cast<WebKitGtkWebView&>(web).widget();
      gtk_container_add(GTK_CONTAINER(window_), widget);
      return std::make_shared<GtkPaneSurface>(widget);
    };
    host_ = std::make_unique<ShellHost>(std::move(environment), std::nullopt, std::nullopt, false);
    host_->setClient(client_);
    gtk_widget_show_all(window_);
  }

  static json state(int revisionMark) {
    return {
        {"screen", "LIST"},
        {"view", "MINE"},
        {"active", true},
        {"contextEpoch", 1},
        {"title", "ノート " + std::to_string(revisionMark)},
        {"meetings", {{{"id", "m1"}, {"title", "週次定例"}}, {{"id", "m2"}, {"title", "1on1"}}}}};
  }

  void presentPage() {
    makeHost();
    host_->publish(state(1), std::nullopt);
    host_->start();
    ASSERT_TRUE(waitUntil([this] { return host_->isPresented() || client_->failures > 0; }))
        << "the page never presented";
    ASSERT_EQ(client_->failures, 0);
  }

  // Runs `body` in the shell's private world, like the host's own calls.
  PageCallResult privateCall(const std::string& body, json arguments = json::object()) {
    std::optional<PageCallResult> result;
    host_->web().callPageFunction(PageFunctionCall{body, std::move(arguments)},
                                  [&result](PageCallResult answer) { result = std::move(answer); });
    EXPECT_TRUE(waitUntil([&result] { return result.has_value(); })) << body;
    return result.value_or(PageCallResult::failed("watchdog"));
  }

  // Runs `script` in the page's own main world, as a script of the page
  // would; answers its result as a string.
  std::string mainWorld(const std::string& script) {
    return evaluateInMainWorldForTesting(static_cast<WebKitGtkWebView&>(host_->web()), script);
  }

  std::string envelope(std::int64_t seq, const std::string& nonce) const {
    return json{{"protocol_version", 1}, {"nonce", nonce},          {"seq", seq},
                {"context_epoch", 1},    {"action", "CREATE_NOTE"}, {"payload", json::object()}}
        .dump();
  }

  // Posts from the private world, where the page's own script lives.
  void postFromShellWorld(const std::string& text) {
    auto posted = privateCall("window.webkit.messageHandlers.shell.postMessage(text);return true",
                              {{"text", text}});
    ASSERT_TRUE(posted.isTrue()) << posted.failure;
    runFor(std::chrono::milliseconds(200));
  }

  GLibExecutor executor_;
  WebKitGtkWebViewFactory factory_;
  GtkWidget* window_ = nullptr;
  std::unique_ptr<ShellHost> host_;
  std::shared_ptr<FakeShellHostClient> client_ = std::make_shared<FakeShellHostClient>();
};

TEST_F(ShellHostDesktopTest, ServesBootstrapsAndRendersThePushedState) {
  presentPage();
  auto rendered = privateCall(
      "const s=document.querySelector('.shell-screen');return "
      "{revision:s.dataset.revision,title:s.querySelector('h1').textContent,rows:Array.from("
      "document.querySelectorAll('.shell-rows li')).map(n=>n.dataset.id),presented:document."
      "documentElement.dataset.nativePresented,css:getComputedStyle(document.querySelector('."
      "list-panel')).borderRadius}");
  ASSERT_TRUE(rendered.succeeded) << rendered.failure;
  EXPECT_EQ(rendered.value["revision"], "1");
  EXPECT_EQ(rendered.value["title"], "ノート 1");
  EXPECT_EQ(rendered.value["rows"], (json{"m1", "m2"}));
  EXPECT_EQ(rendered.value["presented"], "true");
  EXPECT_EQ(rendered.value["css"], "12px") << "the style sheet came from the scheme";
  EXPECT_TRUE(host_->documentModality().acknowledged()) << "the modality hook answered";

  host_->publish(state(2), std::nullopt);
  ASSERT_TRUE(waitUntil([this] {
    auto now = privateCall("return document.querySelector('.shell-screen h1').textContent");
    return now.succeeded && now.value == "ノート 2";
  }));
  EXPECT_EQ(client_->failures, 0);

  auto directory = std::filesystem::path(NORVALE_SHELL_TEST_OUTPUT_DIR);
  auto path = (directory / "shell-host-snapshot.png").string();
  std::optional<bool> written;
  std::string why;
  host_->web().writeSnapshotPNG(path, [&](bool ok, const std::string& failure) {
    written = ok;
    why = failure;
  });
  ASSERT_TRUE(waitUntil([&] { return written.has_value(); }));
  ASSERT_TRUE(*written) << why;
  EXPECT_GT(std::filesystem::file_size(path), 1000u);
  std::cout << "shell snapshot: " << path << std::endl;
}

// The host's table of the page's functions and the page agree: every
// function the host calls is there under that name (the settings screen's
// is not built into the page yet, and its call fails).
TEST_F(ShellHostDesktopTest, ThePageDefinesEveryFunctionOfTheHostsTable) {
  presentPage();
  for (std::string_view name :
       {ShellPage::bootstrap.name(), ShellPage::receive.name(), ShellPage::rebindAudioOpener.name(),
        ShellPage::focusMetadata.name(), ShellPage::homeShortcut.name(),
        ShellPage::captureAudioOpener.name(), ShellPage::restoreAudioOpener.name(),
        ShellPage::summaryMenuClosed.name(), ShellPage::restoreNoteSelectionOpener.name(),
        ShellPage::restoreRecipeEditorOpener.name(),
        ShellPage::restoreFolderNavigationOpener.name(), ShellPage::folderNavigationMayClose.name(),
        ShellPage::focusFolderNavigationPopup.name(), ShellPage::folderNavigationAnchor.name(),
        ShellPage::folderChatAnchor.name(), ShellPage::settingsDraftState.name()}) {
    const std::string function(name);
    EXPECT_EQ(privateCall("return typeof window[name];", {{"name", function}}).value, "function")
        << function;
  }
  // Outside a settings session the page holds no draft and nothing busy.
  EXPECT_EQ(privateCall("return window.norvaleSettingsDraftState();").value,
            (json{{"sessionId", ""}, {"dirty", false}, {"busy", false}}));
}

TEST_F(ShellHostDesktopTest, AdmitsThePagesOwnCommandButNotAStaleOrForgedOne) {
  presentPage();
  postFromShellWorld(envelope(1, host_->nonceForTesting()));
  ASSERT_EQ(client_->commands.size(), 1u);
  EXPECT_EQ(client_->commands[0].action(), "CREATE_NOTE");
  postFromShellWorld(envelope(1, host_->nonceForTesting()));  // replayed
  postFromShellWorld(envelope(2, std::string(64, 'a')));      // forged nonce
  EXPECT_EQ(client_->commands.size(), 1u);

  // The page's own button posts only for the user's events: a scripted
  // click, even from the private world, posts nothing.
  auto clicked =
      privateCall("document.querySelector('[data-action=CREATE_NOTE]').click();return true");
  ASSERT_TRUE(clicked.isTrue());
  runFor(std::chrono::milliseconds(200));
  EXPECT_EQ(client_->commands.size(), 1u);
  EXPECT_EQ(client_->failures, 0);
}

TEST_F(ShellHostDesktopTest, TheMainWorldAnIframeAndANavigationCannotGetACommandIn) {
  presentPage();
  const std::string nonce = host_->nonceForTesting();
  // The page's main world sees no handler and its clicks are not the user's.
  EXPECT_EQ(mainWorld("typeof (window.webkit && window.webkit.messageHandlers && "
                      "window.webkit.messageHandlers.shell)"),
            "undefined");
  EXPECT_EQ(mainWorld("typeof window.norvaleShellBootstrap"), "undefined");
  mainWorld("document.querySelector('[data-action=CREATE_NOTE]').click(); 'done'");
  runFor(std::chrono::milliseconds(200));
  EXPECT_TRUE(client_->commands.empty());

  // An iframe of the page itself is refused before it loads.
  mainWorld(
      "const f=document.createElement('iframe');f.src='index.html';document.body.append(f);'ok'");
  runFor(std::chrono::milliseconds(500));
  EXPECT_EQ(mainWorld("(() => { try { const d = document.querySelector('iframe').contentDocument; "
                      "return String(!!(d && d.querySelector('#shell-root'))); } catch (e) { "
                      "return 'blocked'; } })()"),
            "false");
  // A navigation away is cancelled: the page stays.
  mainWorld("location.href='https://example.com/'; 'ok'");
  runFor(std::chrono::milliseconds(500));
  EXPECT_EQ(host_->web().currentURL(), ShellHost::kPageURL);
  EXPECT_EQ(client_->failures, 0);

  // A page whose URL moved off the shell URL (same-document history change)
  // gets nothing admitted, even with a perfect envelope from the shell world.
  mainWorld("history.pushState(null, '', 'index.html#elsewhere'); 'ok'");
  runFor(std::chrono::milliseconds(200));
  ASSERT_NE(host_->web().currentURL(), ShellHost::kPageURL);
  postFromShellWorld(envelope(1, nonce));
  EXPECT_TRUE(client_->commands.empty());
}

class ShellPageDesktopTest : public ShellHostDesktopTest {
 protected:
  // The centre of the page's first element matching `selector`, on the
  // screen (scrolled into view when it lies outside); none when the page has
  // no such element.
  std::optional<std::pair<int, int>> screenCentreOf(const std::string& selector) {
    auto centre = privateCall(
        "const n=document.querySelector(selector);if(!n)return null;"
        "n.scrollIntoView({block:'nearest'});const r=n.getBoundingClientRect();return "
        "{x:r.x+r.width/2,y:r.y+r.height/2};",
        {{"selector", selector}});
    if (!centre.succeeded || !centre.value.is_object()) return std::nullopt;
    GtkWidget* web = static_cast<WebKitGtkWebView&>(host_->web()).widget();
    GtkWidget* toplevel = gtk_widget_get_toplevel(web);
    int x = 0;
    int y = 0;
    int ox = 0;
    int oy = 0;
    gtk_widget_translate_coordinates(web, toplevel, centre.value["x"].get<double>(),
                                     centre.value["y"].get<double>(), &x, &y);
    gdk_window_get_origin(gtk_widget_get_window(toplevel), &ox, &oy);
    return std::pair{ox + x, oy + y};
  }

  bool clickOn(const std::string& selector) {
    const auto at = screenCentreOf(selector);
    if (!at) return false;
    clickScreenForTesting(at->first, at->second);
    return true;
  }

  bool waitForCommand(const std::string& action) {
    return waitUntil([&] {
      for (const ShellCommand& command : client_->commands)
        if (command.action() == action) return true;
      return false;
    });
  }

  const ShellCommand* lastCommand(const std::string& action) const {
    for (auto it = client_->commands.rbegin(); it != client_->commands.rend(); ++it)
      if (it->action() == action) return &*it;
    return nullptr;
  }

  static json noteState() {
    return {{"screen", "NOTE"},
            {"active", true},
            {"contextEpoch", 1},
            {"title", "定例ミーティング"},
            {"kind", "RAW"},
            {"metadata", "日時・参加者"},
            {"status", "保存しました"},
            {"canManage", true},
            {"startup", {{"phase", "READY"}}},
            {"noteTitle",
             {{"token", "3f2b6c1d-8e9a-4b7c-9d0e-1f2a3b4c5d6e"},
              {"title", "定例ミーティング"},
              {"revision", 1},
              {"version", 4},
              {"message", ""}}},
            {"connectionState", connection("REACHABLE", false)},
            {"noteRecoveryState", NoteRecoveryWire::hidden()},
            {"recording", json::object()}};
  }

  static json connection(const char* phase, bool canRetry) {
    const bool down = std::string(phase) == "UNAVAILABLE";
    return {{"epoch", 6},
            {"phase", phase},
            {"busy", false},
            {"message", down ? "サーバーに接続できません。" : ""},
            {"errorCode", down ? json("CONNECTION_REFUSED") : json(nullptr)},
            {"httpStatus", nullptr},
            {"requestID", nullptr},
            {"canRetry", canRetry}};
  }

  // Pushes `state` as the next revision and waits for the page to draw it.
  void push(const json& state) {
    host_->publish(state, std::nullopt);
    ASSERT_EQ(client_->failures, 0) << "the host refused the state";
    const std::string revision = std::to_string(host_->revision());
    ASSERT_TRUE(waitUntil([&] {
      auto shown = privateCall("return document.querySelector('.shell-screen').dataset.revision");
      return shown.succeeded && shown.value == revision;
    }));
  }

  // The rendered heights of the note screen's header, notice band and footer.
  json heights() {
    auto measured = privateCall(
        "const h=s=>{const n=document.querySelector(s);return n?n.getBoundingClientRect().height:"
        "null};return {header:h('.note-page[data-active=true] .note-header'),"
        "band:h('.note-notices'),footer:h('.note-footer'),"
        "buttons:Array.from(document.querySelectorAll('.note-notices button')).map(b=>"
        "b.textContent)}");
    EXPECT_TRUE(measured.succeeded) << measured.failure;
    return measured.value;
  }
};

TEST_F(ShellPageDesktopTest, TheNewNoteButtonPostsCreateNoteThroughTheBridge) {
  presentPage();
  ASSERT_TRUE(clickOn("[data-action=CREATE_NOTE]"));
  ASSERT_TRUE(waitForCommand("CREATE_NOTE")) << "the click posted nothing the host admitted";
  EXPECT_EQ(lastCommand("CREATE_NOTE")->payload(), json::object());

  // While the start-up waits for the server, its card and retry show
  // instead of the list, and no new note is offered.
  json waiting = state(3);
  waiting["startup"] = {{"phase", "WAITING_FOR_SERVER"}, {"busy", false}, {"message", ""}};
  push(waiting);
  auto shown = privateCall(
      "return {create:!!document.querySelector('[data-action=CREATE_NOTE]'),"
      "retry:(document.querySelector('[data-action=RETRY_STARTUP]')||{}).textContent||null}");
  EXPECT_EQ(shown.value, (json{{"create", false}, {"retry", "再試行"}}));
  EXPECT_EQ(client_->failures, 0);
}

TEST_F(ShellPageDesktopTest, LoginAndSignOutFollowTheAvailabilityAndTheAccountIsText) {
  presentPage();
  json state = ShellHostDesktopTest::state(2);
  state["active"] = false;
  state["loginAvailability"] = {{"canLogin", true}, {"canRetryLogout", false}};
  push(state);
  const auto controls = [this] {
    return privateCall(
               "return Array.from(document.querySelectorAll('.status-actions button')).map(b=>"
               "b.dataset.action)")
        .value;
  };
  EXPECT_EQ(controls(), (json{"OPEN_LOGIN"}));
  ASSERT_TRUE(clickOn("[data-action=OPEN_LOGIN]"));
  ASSERT_TRUE(waitForCommand("OPEN_LOGIN"));

  // Signed in: sign-out only, and the account's name and address as text.
  state["active"] = true;
  state["loginAvailability"] = {{"canLogin", false}, {"canRetryLogout", false}};
  state["account"] = {{"displayName", "<b>検証</b>ユーザー"}, {"email", "fixture@example.invalid"}};
  push(state);
  EXPECT_EQ(controls(), (json{"LOGOUT"}));
  auto account = privateCall(
      "const l=document.querySelector('.account-line');return {text:l.textContent,"
      "bold:l.querySelectorAll('b').length}");
  EXPECT_EQ(account.value,
            (json{{"text", "<b>検証</b>ユーザーfixture@example.invalid"}, {"bold", 0}}));
  ASSERT_TRUE(clickOn("[data-action=LOGOUT]"));
  ASSERT_TRUE(waitForCommand("LOGOUT"));

  // A sign-out that failed may be tried again while signed out.
  state["active"] = false;
  state["account"] = nullptr;
  state["loginAvailability"] = {{"canLogin", false}, {"canRetryLogout", true}};
  push(state);
  EXPECT_EQ(controls(), (json{"LOGOUT"}));
  EXPECT_EQ(client_->failures, 0);
}

TEST_F(ShellPageDesktopTest, TheNoteScreenKeepsTheHeightsInputPassThroughCountsOn) {
  presentPage();
  json state = noteState();
  push(state);
  EXPECT_EQ(heights(),
            (json{{"header", 148}, {"band", 0}, {"footer", 84}, {"buttons", json::array()}}));

  const std::string operation = "7c1e2d3f-4a5b-4c6d-8e9f-0a1b2c3d4e5f";
  state["noteRecoveryState"] = {{"operation", operation},
                                {"epoch", 3},
                                {"phase", "UNKNOWN"},
                                {"localRevision", 5},
                                {"message", "保存できたか確認できません。"},
                                {"errorCode", "NOTE_SAVE_OUTCOME_UNKNOWN"},
                                {"httpStatus", nullptr},
                                {"requestID", nullptr},
                                {"canRetry", true},
                                {"canLoadLatest", true}};
  state["recording"] = {{"notes", {{"phase", "LIVE"}, {"action", "NONE"}}}};
  push(state);
  EXPECT_EQ(heights(), (json{{"header", 148},
                             {"band", 160},
                             {"footer", 132},
                             {"buttons", {"同じ内容で再送", "最新の本文を開く"}}}));
  ASSERT_TRUE(clickOn("[data-action=RETRY_NOTE_SAVE]"));
  ASSERT_TRUE(waitForCommand("RETRY_NOTE_SAVE"));
  EXPECT_EQ(lastCommand("RETRY_NOTE_SAVE")->payload(),
            (json{{"operation", operation}, {"epoch", 3}}));

  state["noteRecoveryState"]["phase"] = "INPUT_RELEASE";
  state["noteRecoveryState"]["errorCode"] = "NOTE_INPUT_RELEASE_UNCONFIRMED";
  state["noteRecoveryState"]["canLoadLatest"] = false;
  state["recording"] = json::object();
  push(state);
  EXPECT_EQ(heights()["buttons"], (json{"操作の再開を確認"}));
  ASSERT_TRUE(clickOn("[data-action=RETRY_NOTE_INPUT_RELEASE]"));
  ASSERT_TRUE(waitForCommand("RETRY_NOTE_INPUT_RELEASE"));

  state["noteRecoveryState"] = NoteRecoveryWire::hidden();
  state["connectionState"] = connection("UNAVAILABLE", true);
  push(state);
  EXPECT_EQ(heights(),
            (json{{"header", 148}, {"band", 96}, {"footer", 84}, {"buttons", {"接続を再確認"}}}));
  ASSERT_TRUE(clickOn("[data-action=RETRY_CONNECTION]"));
  ASSERT_TRUE(waitForCommand("RETRY_CONNECTION"));
  EXPECT_EQ(lastCommand("RETRY_CONNECTION")->payload(), (json{{"epoch", 6}}));

  // The other note of the meeting, and the title typed and confirmed.
  ASSERT_TRUE(clickOn("[data-action=KIND][data-view=ENHANCED]"));
  ASSERT_TRUE(waitForCommand("KIND"));
  EXPECT_EQ(lastCommand("KIND")->payload(), (json{{"kind", "ENHANCED"}}));
  ASSERT_TRUE(clickOn(".note-title-field"));
  runFor(std::chrono::milliseconds(200));
  for (const char* key : {"End", "x", "Return"}) ASSERT_TRUE(pressAcceleratorForTesting(key));
  ASSERT_TRUE(waitUntil([&] {
    const ShellCommand* last = lastCommand("DRAFT_NOTE_TITLE");
    return last && last->payload().value("flush", false);
  })) << "no flushed title draft";
  const json& flushed = lastCommand("DRAFT_NOTE_TITLE")->payload();
  EXPECT_EQ(flushed["title"], "定例ミーティングx");
  EXPECT_EQ(flushed["token"], "3f2b6c1d-8e9a-4b7c-9d0e-1f2a3b4c5d6e");
  EXPECT_EQ(flushed["version"], 4);
  EXPECT_GE(flushed["revision"].get<std::int64_t>(), 3) << "each edit goes out newer";
  EXPECT_EQ(client_->failures, 0);

  auto path =
      (std::filesystem::path(NORVALE_SHELL_TEST_OUTPUT_DIR) / "shell-note-screen.png").string();
  std::optional<bool> written;
  host_->web().writeSnapshotPNG(path, [&](bool ok, const std::string&) { written = ok; });
  ASSERT_TRUE(waitUntil([&] { return written.has_value(); }));
  EXPECT_TRUE(*written);
  std::cout << "note screen: " << path << std::endl;
}

// A long failure on the note's status line — an image refused because the
// staging area is full — is read to its check code: in the window's usual
// width whole, over two lines, and in a narrow one with the code still
// whole. The header keeps its height.
TEST_F(ShellPageDesktopTest, ALongFailureOnTheStatusLineKeepsItsCheckCode) {
  presentPage();
  json state = noteState();
  const std::string code = "（確認コード: IMAGE_STAGING_QUOTA）";
  state["status"] =
      "画像の一時保存容量の上限に達しました。未確定の画像操作とPCの空き容量を確認してください。"
      "既存の記録は削除していません。" +
      code;
  push(state);
  const auto measure = [this] {
    const json measured =
        privateCall(
            "const s=document.querySelector('.note-status');"
            "const t=s.querySelector('.note-status-text')||s;"
            "const c=s.querySelector('.note-status-code');"
            "const row=s.parentElement.getBoundingClientRect();"
            "const box=n=>n?n.getBoundingClientRect():null;"
            "return {whole: t.scrollHeight<=t.clientHeight+1 && t.scrollWidth<=t.clientWidth+1,"
            " code: c ? c.textContent : null,"
            " codeShown: !!c && box(c).right<=row.right+1 && box(c).left>=row.left-1 &&"
            "  c.scrollWidth<=c.clientWidth+1,"
            " header: box(document.querySelector('.note-page[data-active=true] .note-header'))"
            "  .height, title: s.title, width: innerWidth};")
            .value;
    EXPECT_TRUE(measured.is_object()) << "no status line";
    return measured.is_object() ? measured : json::object();
  };
  gtk_window_resize(GTK_WINDOW(window_), 1210, 800);
  ASSERT_TRUE(waitUntil([&] { return measure().value("width", 0) == 1210; }));
  json wide = measure();
  EXPECT_EQ(wide["whole"], true) << wide.dump();
  EXPECT_EQ(wide["code"], code);
  EXPECT_EQ(wide["codeShown"], true) << wide.dump();
  EXPECT_EQ(wide["header"], 148);
  EXPECT_EQ(wide["title"], state["status"]);
  auto path =
      (std::filesystem::path(NORVALE_SHELL_TEST_OUTPUT_DIR) / "shell-long-status.png").string();
  std::optional<bool> written;
  host_->web().writeSnapshotPNG(path, [&](bool ok, const std::string&) { written = ok; });
  ASSERT_TRUE(waitUntil([&] { return written.has_value(); }));
  std::cout << "long status: " << path << std::endl;

  gtk_window_resize(GTK_WINDOW(window_), 720, 520);
  ASSERT_TRUE(waitUntil([&] { return measure().value("width", 0) == 720; }));
  json narrow = measure();
  EXPECT_EQ(narrow["codeShown"], true) << narrow.dump();
  EXPECT_EQ(narrow["header"], 148);
}

// The recording clock moves every second and no screen shows it: a push
// changing only the clock leaves the drawn screen as it is, on the note
// screen and on the list; any other change still redraws.
TEST_F(ShellPageDesktopTest, APushOfTheRecordingClockAloneRedrawsNothing) {
  presentPage();
  struct Case {
    const char* name;
    json state;
    const char* marked;
  };
  json note = noteState();
  note["recording"] = {{"elapsedSeconds", 1}, {"notes", {{"phase", "LIVE"}, {"action", "NONE"}}}};
  json list = state(2);
  list["recording"] = {{"elapsedSeconds", 1}};
  const std::vector<Case> cases = {{"note", note, ".note-footer"}, {"list", list, ".content"}};
  for (const Case& c : cases) {
    json shown = c.state;
    push(shown);
    const auto marked = [&] {
      return privateCall(
                 "const n=document.querySelector(selector);return n?n.dataset.mark||null:"
                 "'missing'",
                 {{"selector", c.marked}})
          .value;
    };
    ASSERT_TRUE(privateCall("document.querySelector(selector).dataset.mark='kept';return true",
                            {{"selector", c.marked}})
                    .isTrue())
        << c.name;
    for (int second = 2; second <= 4; ++second) {
      shown["recording"]["elapsedSeconds"] = second;
      push(shown);
      EXPECT_EQ(marked(), "kept") << c.name << " redrawn for the clock at " << second;
    }
    shown["recording"]["elapsedSeconds"] = 5;
    shown["status"] = "保存しています";
    push(shown);
    EXPECT_EQ(marked(), nullptr) << c.name << " not redrawn for its status";
  }
  EXPECT_EQ(client_->failures, 0);
}

TEST_F(ShellPageDesktopTest, ALongListDrawsOnlyTheRowsNearTheViewKeyedByTheirIDs) {
  presentPage();
  const auto rowID = [](int n) {
    char id[37];
    std::snprintf(id, sizeof id, "00000000-0000-4000-8000-%012d", n);
    return std::string(id);
  };
  const auto numberOf = [](const json& id) {
    return id.is_string() ? std::stoi(id.get<std::string>().substr(24)) : -1;
  };
  json list = state(2);
  json items = json::array();
  for (int n = 1; n <= 5000; ++n)
    items.push_back({{"id", rowID(n)},
                     {"title", "会議 " + std::to_string(n)},
                     {"subtitle", "3月1日"},
                     {"author", "検証ユーザー"}});
  list["meetings"] = items;
  push(list);
  const auto drawn = [&] {
    return privateCall(
               "const r=[...document.querySelectorAll('.note-row')];"
               "const c=document.elementFromPoint(innerWidth/2,innerHeight/2);"
               "const m=c&&c.closest('.note-row');"
               "return {count:r.length,first:r.length?r[0].dataset.id:null,"
               "middle:m?m.dataset.id:null,height:document.documentElement.scrollHeight}")
        .value;
  };
  ASSERT_TRUE(waitUntil([&] { return drawn()["count"].get<int>() > 0; }));
  // The rows' height is measured after the first drawing.
  runFor(std::chrono::milliseconds(500));
  json top = drawn();
  EXPECT_LE(top["count"].get<int>(), 200);
  EXPECT_EQ(top["first"], rowID(1));
  // The spacers keep the whole list's height, so the scroll bar is true.
  EXPECT_GT(top["height"].get<double>(), 5000 * 30.0);

  privateCall("window.scrollTo(0,document.documentElement.scrollHeight/2);return true");
  ASSERT_TRUE(waitUntil([&] {
    const int middle = numberOf(drawn()["middle"]);
    return middle > 1500 && middle < 3500;
  })) << drawn();
  const json there = drawn();
  EXPECT_LE(there["count"].get<int>(), 200);
  EXPECT_GT(numberOf(there["first"]), 1);

  // A row drawn after scrolling is the row of its id: a click opens it.
  const std::string middle = there["middle"];
  ASSERT_TRUE(clickOn(".note-row[data-id=\"" + middle + "\"] [data-action=OPEN_NOTE]"));
  ASSERT_TRUE(waitForCommand("OPEN_NOTE"));
  EXPECT_EQ(lastCommand("OPEN_NOTE")->payload(), json({{"id", middle}}));

  // A push that changes one row draws that row anew and keeps the others.
  const int at = numberOf(there["middle"]);
  const std::string neighbour = rowID(at + 1);
  privateCall("document.querySelector(selector).dataset.mark='kept';return true",
              {{"selector", ".note-row[data-id=\"" + neighbour + "\"]"}});
  list["meetings"][at - 1]["title"] = "改題した会議";
  push(list);
  const json after =
      privateCall(
          "const q=s=>document.querySelector(s);"
          "return {title:q(changed+' .note-title').textContent,mark:q(kept).dataset.mark||null}",
          {{"changed", ".note-row[data-id=\"" + middle + "\"]"},
           {"kept", ".note-row[data-id=\"" + neighbour + "\"]"}})
          .value;
  EXPECT_EQ(after, json({{"title", "改題した会議"}, {"mark", "kept"}}));
  EXPECT_LE(drawn()["count"].get<int>(), 200);

  // Back at the top, the first rows are drawn again.
  privateCall("window.scrollTo(0,0);return true");
  ASSERT_TRUE(waitUntil([&] { return drawn()["first"] == rowID(1); })) << drawn();
  EXPECT_LE(drawn()["count"].get<int>(), 200);
  EXPECT_EQ(client_->failures, 0);
}

// A push that arrives while the pointer is held on a button draws the page
// again. A button the push left as it was is still the node pressed, so the
// release clicks it; one the push changed (its payload, or disabled now)
// makes no click with what it said before.
TEST_F(ShellPageDesktopTest, APushBetweenPressAndReleaseKeepsTheClickOfAnUnchangedButton) {
  presentPage();
  json picker = {{"open", true},
                 {"status", "READY"},
                 {"loading", false},
                 {"page", 2},
                 {"hasPrevious", true},
                 {"hasNext", false},
                 {"query", ""},
                 {"message", ""},
                 {"items",
                  {{{"id", "f51"}, {"label", "プロジェクト51"}},
                   {{"id", "f52"}, {"label", "プロジェクト52"}}}}};
  json search = state(2);
  search["screen"] = "SEARCH";
  search["search"] = {
      {"status", "READY"},     {"loading", false},       {"committedQuery", "1on1"},
      {"filter", "ALL"},       {"sourceKind", "ALL"},    {"scope", {{"kind", "WORKSPACE"}}},
      {"scopePicker", picker}, {"items", json::array()}, {"message", ""}};
  json searchWithHit = search;
  searchWithHit["search"]["items"] = {
      {{"id", "m2"}, {"title", "1on1"}, {"snippet", "1on1"}, {"sourceKind", "TITLE"}}};
  json pickerLoading = search;
  pickerLoading["search"]["scopePicker"]["loading"] = true;
  // What each push changes does not move the pressed button: a release
  // elsewhere is no click on it, whatever the page did.
  const std::string row = "0f8fad5b-d9cb-469f-a165-70867728950e";
  json list = state(2);
  list["meetings"] = {{{"id", row}, {"title", "週次定例"}}};
  json listRetitled = list;
  listRetitled["title"] = "ノート 3";
  json note = noteState();
  json noteSaving = note;
  noteSaving["status"] = "保存しています";
  json offline = note;
  offline["connectionState"] = connection("UNAVAILABLE", true);
  json offlineAgain = offline;
  offlineAgain["connectionState"]["epoch"] = 7;
  // The folder list while its rows' paths are read, and the folder tree
  // beside it: each read is a push with a newer revision and nothing else
  // about the pressed row changed.
  const std::string folder = "7c9e6679-7425-40de-944b-e07fc1f90ae7";
  const std::string navigation = "16fd2706-8baf-433b-82eb-8c7fada847da";
  const std::string treeRow = "6ba7b810-9dad-41d1-80b4-00c04fd430c8";
  json folders = state(2);
  folders["screen"] = "FOLDERS";
  folders["folderState"] = {
      {"active", true},
      {"epoch", 3},
      {"revision", 7},
      {"navigationToken", navigation},
      {"currentID", nullptr},
      {"modal", "NONE"},
      {"canCreate", true},
      {"loading", false},
      {"message", ""},
      {"items", {{{"id", folder}, {"name", "予算会議"}, {"hierarchy", {{"pathLoading", true}}}}}}};
  folders["folderNavigationState"] = {
      {"active", true},
      {"epoch", 5},
      {"revision", 11},
      {"canInteract", true},
      {"branches", json::array()},
      {"roots",
       {{"phase", "READY"},
        {"scopeToken", "scope-1"},
        {"items", {{{"rowToken", treeRow}, {"label", "予算会議"}}}}}}};
  json foldersPathRead = folders;
  foldersPathRead["folderState"]["revision"] = 8;
  foldersPathRead["folderState"]["items"][0]["hierarchy"] = {{"pathLoading", false},
                                                             {"pathLabel", "チーム / 予算会議"}};
  foldersPathRead["folderNavigationState"]["revision"] = 12;

  struct Case {
    const char* name;
    json before;
    const char* pressed;
    json during;
    const char* action;
    std::optional<json> payload;  // none: no click
  };
  const std::vector<Case> cases = {
      {"the picker's pager, the results changed", search, ".scope-pages button:first-of-type",
       searchWithHit, "SEARCH_SCOPE_PAGE", json{{"direction", "PREVIOUS"}}},
      {"a list row, the list's heading changed", list, ".note-row [data-action=OPEN_NOTE]",
       listRetitled, "OPEN_NOTE", json{{"id", row}}},
      {"the note's recording control, the note's status changed", note,
       ".note-footer [data-action=AUDIO]", noteSaving, "AUDIO", json::object()},
      {"a folder row, its path read", folders, ".folders-open", foldersPathRead, "OPEN_FOLDER",
       json{{"folderEpoch", 3},
            {"projectionRevision", 8},
            {"id", folder},
            {"navigationToken", navigation}}},
      {"a folder of the tree, the tree's revision moved", folders, ".folder-nav-open",
       foldersPathRead, "FOLDER_NAV_OPEN",
       json{{"navigationEpoch", 5}, {"projectionRevision", 12}, {"rowToken", treeRow}}},
      {"the picker's pager, disabled by the push", search, ".scope-pages button:first-of-type",
       pickerLoading, "SEARCH_SCOPE_PAGE", std::nullopt},
      {"a retry, its epoch changed by the push", offline, "[data-action=RETRY_CONNECTION]",
       offlineAgain, "RETRY_CONNECTION", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    push(c.before);
    const auto at = screenCentreOf(c.pressed);
    ASSERT_TRUE(at);
    const std::size_t before = client_->commands.size();
    pressScreenForTesting(at->first, at->second);
    // The page has taken the press before the push arrives.
    EXPECT_TRUE(waitUntil([&] {
      return privateCall(
                 "const n=document.querySelector(selector);return !!n&&n.matches(':active')",
                 {{"selector", c.pressed}})
          .isTrue();
    }));
    push(c.during);
    releasePointerForTesting();
    const auto clicked = [&]() -> const ShellCommand* {
      for (std::size_t i = before; i < client_->commands.size(); ++i)
        if (client_->commands[i].action() == c.action) return &client_->commands[i];
      return nullptr;
    };
    if (c.payload) {
      const bool arrived = waitUntil([&] { return clicked() != nullptr; });
      EXPECT_TRUE(arrived) << "the click was lost";
      if (arrived) EXPECT_EQ(clicked()->payload(), *c.payload);
    } else {
      runFor(std::chrono::milliseconds(500));
      EXPECT_EQ(clicked(), nullptr) << clicked()->payload();
    }
  }
  // The changed retry still clicks, with what it says now.
  ASSERT_TRUE(clickOn("[data-action=RETRY_CONNECTION]"));
  ASSERT_TRUE(waitForCommand("RETRY_CONNECTION"));
  EXPECT_EQ(lastCommand("RETRY_CONNECTION")->payload(), (json{{"epoch", 7}}));
  EXPECT_EQ(client_->failures, 0);
}

// The settings screen of one session: drawn first from the sections'
// empty states, as an opening draws it before the service answered.
json settingsScreen(int revisionMark) {
  json shown = {{"screen", "SETTINGS"},
                {"view", "MINE"},
                {"active", true},
                {"contextEpoch", 1},
                {"title", "ノート " + std::to_string(revisionMark)},
                {"meetings", json::array()}};
  shown["settings"] = {{"sessionId", "3f2504e0-4f89-41d3-9a0c-0305e82c3301"},
                       {"initialSection", "preferences"},
                       {"microphoneInput",
                        {{"loaded", true},
                         {"loading", false},
                         {"revision", 1},
                         {"selection", "DEFAULT"},
                         {"selectedToken", nullptr},
                         {"devices", json::array()},
                         {"message", ""}}},
                       {"preferences",
                        {{"loaded", false},
                         {"loading", true},
                         {"version", 0},
                         {"workspaceVersion", 0},
                         {"asrLanguage", "multi"},
                         {"summaryLanguage", "ja"},
                         {"personalGlossary", json::array()},
                         {"workspaceGlossary", json::array()},
                         {"canEditWorkspaceGlossary", false},
                         {"message", ""}}},
                       {"profile",
                        {{"loaded", false},
                         {"loading", true},
                         {"displayName", ""},
                         {"jobTitle", ""},
                         {"companyName", ""},
                         {"linkedinUsername", ""},
                         {"companyDescription", ""},
                         {"email", ""},
                         {"message", ""}}}};
  return shown;
}

// What the service holds, as the session's loads bring it.
json settingsLoaded(json shown, const json& personalGlossary) {
  shown["settings"]["preferences"].update({{"loaded", true},
                                           {"loading", false},
                                           {"version", 3},
                                           {"workspaceVersion", 2},
                                           {"asrLanguage", "en"},
                                           {"summaryLanguage", "auto"},
                                           {"personalGlossary", personalGlossary},
                                           {"workspaceGlossary", {"共有語"}},
                                           {"canEditWorkspaceGlossary", true}});
  shown["settings"]["profile"].update({{"loaded", true},
                                       {"loading", false},
                                       {"displayName", "山田 花子"},
                                       {"companyDescription", "会議の記録を扱う会社\n二行目"},
                                       {"email", "hanako@example.jp"}});
  return shown;
}

// A render keeps the drawn nodes in place and brings over what a form
// control shows beyond its markup: the settings drawn before their load
// show what the load brought (the chosen options, the glossaries, the
// description), while on another screen the field being typed in keeps the
// typing and the one beside it follows the state.
TEST_F(ShellPageDesktopTest, APushBringsOverWhatFormsShowAndKeepsWhatIsTyped) {
  presentPage();
  push(settingsScreen(2));
  // A mark the page does not know of stays on a node that is kept.
  ASSERT_TRUE(privateCall("for(const n of document.querySelectorAll('.settings-page select,"
                          ".settings-page textarea,.settings-page input'))n.keptMark=true;"
                          "return true")
                  .isTrue());
  push(settingsLoaded(settingsScreen(3), {"議事録", "Quorel"}));
  const auto fields = [this](const std::string& selector) {
    return privateCall(
               "return Array.from(document.querySelectorAll(selector)).map(n=>({id:n.dataset.id,"
               "value:n.value,shown:n.selectedOptions?n.selectedOptions[0].textContent:null,"
               "kept:n.keptMark===true}))",
               {{"selector", selector}})
        .value;
  };
  EXPECT_EQ(
      fields(".settings-section[data-id=preferences] select"),
      (json{{{"id", "asrLanguage"}, {"value", "en"}, {"shown", "英語"}, {"kept", true}},
            {{"id", "summaryLanguage"}, {"value", "auto"}, {"shown", "自動"}, {"kept", true}}}));
  EXPECT_EQ(
      fields(".settings-section textarea"),
      (json{{{"id", "personalGlossary"},
             {"value", "議事録\nQuorel"},
             {"shown", nullptr},
             {"kept", true}},
            {{"id", "workspaceGlossary"}, {"value", "共有語"}, {"shown", nullptr}, {"kept", true}},
            {{"id", "companyDescription"},
             {"value", "会議の記録を扱う会社\n二行目"},
             {"shown", nullptr},
             {"kept", true}}}));
  EXPECT_EQ(fields("input[data-id=displayName]")[0]["value"], "山田 花子");

  // The folder settings dialog: its description is being typed in when
  // the next push arrives with the draft the native side last had.
  const std::string folder = "7c9e6679-7425-40de-944b-e07fc1f90ae7";
  json dialog = state(4);
  dialog["screen"] = "FOLDERS";
  dialog["folderState"] = {{"active", true},
                           {"epoch", 3},
                           {"revision", 7},
                           {"modalRevision", 2},
                           {"navigationToken", "16fd2706-8baf-433b-82eb-8c7fada847da"},
                           {"currentID", nullptr},
                           {"modal", "SETTINGS"},
                           {"draft", {{"name", "予算会議"}, {"icon", ""}, {"description", "説明"}}},
                           {"canCreate", true},
                           {"loading", false},
                           {"message", ""},
                           {"items", {{{"id", folder}, {"name", "予算会議"}}}}};
  push(dialog);
  ASSERT_TRUE(clickOn("textarea[data-field=description]"));
  runFor(std::chrono::milliseconds(200));
  for (const char* key : {"<Primary>End", "x", "y"}) ASSERT_TRUE(pressAcceleratorForTesting(key));
  ASSERT_TRUE(waitUntil([&] {
    return privateCall("return document.querySelector('textarea[data-field=description]').value")
               .value == "説明xy";
  }));
  json renamed = dialog;
  renamed["title"] = "ノート 5";
  renamed["folderState"]["draft"]["name"] = "予算会議（改）";
  push(renamed);
  EXPECT_EQ(privateCall("const d=document.querySelector('textarea[data-field=description]');"
                        "return {description:d.value,focused:document.activeElement===d,name:"
                        "document.querySelector('input[data-field=name]').value}")
                .value,
            (json{{"description", "説明xy"}, {"focused", true}, {"name", "予算会議（改）"}}));
  EXPECT_EQ(client_->failures, 0);
}

// A save the service would refuse is held back on the page: the section
// says under its button what is wrong, and nothing is sent; once the text
// is right the same button saves.
TEST_F(ShellPageDesktopTest, ASettingsSaveTheServiceWouldRefuseSaysWhyAndSendsNothing) {
  presentPage();
  json thirty = json::array();
  for (int i = 1; i <= 30; ++i) thirty.push_back("語" + std::to_string(i));
  push(settingsLoaded(settingsScreen(2), thirty));
  const auto hint = [this](const std::string& key) {
    return privateCall("return document.querySelector(selector).textContent",
                       {{"selector", "[data-id=" + key + "-hint]"}})
        .value;
  };
  // The long page scrolls: the control is brought into view first and
  // clicked where it rests.
  const auto click = [this](const std::string& selector) {
    if (!privateCall("document.querySelector(selector).scrollIntoView({block:'center'});"
                     "return true",
                     {{"selector", selector}})
             .isTrue())
      return false;
    runFor(std::chrono::milliseconds(300));
    return clickOn(selector);
  };
  const auto saves = [this](const std::string& action) {
    std::size_t count = 0;
    for (const ShellCommand& command : client_->commands) count += command.action() == action;
    return count;
  };
  // A 31st word typed at the end of the personal glossary.
  ASSERT_TRUE(click("textarea[data-id=personalGlossary]"));
  runFor(std::chrono::milliseconds(200));
  for (const char* key : {"<Primary>End", "Return", "x"})
    ASSERT_TRUE(pressAcceleratorForTesting(key));
  ASSERT_TRUE(click("[data-id=preferences] [data-action=SAVE_AI_PREFERENCES]"));
  ASSERT_TRUE(waitUntil([&] { return hint("personal") != ""; }));
  EXPECT_EQ(hint("personal"), "個人の辞書は30語までです（いま31語）。");
  EXPECT_EQ(saves("SAVE_AI_PREFERENCES"), 0u);
  // Taken back out: the notice goes, and the save goes out.
  ASSERT_TRUE(click("textarea[data-id=personalGlossary]"));
  runFor(std::chrono::milliseconds(200));
  for (const char* key : {"<Primary>End", "BackSpace", "BackSpace"})
    ASSERT_TRUE(pressAcceleratorForTesting(key));
  ASSERT_TRUE(waitUntil([&] { return hint("personal") == ""; }));
  ASSERT_TRUE(click("[data-id=preferences] [data-action=SAVE_AI_PREFERENCES]"));
  ASSERT_TRUE(waitForCommand("SAVE_AI_PREFERENCES"));
  EXPECT_EQ(lastCommand("SAVE_AI_PREFERENCES")->payload()["personalGlossary"], thirty);

  // The other limits, each in the field the user filled.
  struct Case {
    const char* name;
    const char* field;
    std::string text;
    const char* save;
    const char* hint;
    std::string said;
  };
  const std::string longWord(101, 'a');
  const std::vector<Case> cases{
      {"a word over 100 characters", "personalGlossary", "語1\n" + longWord,
       "[data-id=preferences] [data-action=SAVE_AI_PREFERENCES]", "personal",
       "1語は100文字までです：「aaaaaaaaaaaaaaaaaaaa…」"},
      {"a word twice, once decomposed", "workspaceGlossary", "ガイド\nカ\u3099イド",
       "[data-action=SAVE_WORKSPACE_GLOSSARY]", "workspace", "同じ語が2回あります：「ガイド」"},
      {"a right-to-left mark", "workspaceGlossary", "共有\u200f語",
       "[data-action=SAVE_WORKSPACE_GLOSSARY]", "workspace",
       "使えない文字を含む語があります：「共有語」"},
      {"a LinkedIn name with a dot", "linkedinUsername", "hanako.yamada",
       "[data-id=profile] [data-action=SAVE_PROFILE]", "profile",
       "LinkedIn ユーザー名には半角の英数字と「-」だけを使えます。"},
      {"no display name", "displayName", "　 ", "[data-id=profile] [data-action=SAVE_PROFILE]",
       "profile", "表示名を入力してください。"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::size_t before = client_->commands.size();
    // The text as the field's own input would leave it.
    ASSERT_TRUE(
        privateCall("const n=document.querySelector(selector);n.value=text;"
                    "n.dispatchEvent(new Event('input'));return true",
                    {{"selector", std::string("[data-id=") + c.field + "]"}, {"text", c.text}})
            .isTrue());
    ASSERT_TRUE(click(c.save));
    ASSERT_TRUE(waitUntil([&] { return hint(c.hint) != ""; }));
    EXPECT_EQ(hint(c.hint), c.said);
    runFor(std::chrono::milliseconds(200));
    EXPECT_EQ(client_->commands.size(), before) << client_->commands.back().action();
  }
  EXPECT_EQ(client_->failures, 0);
}

// The settings page's fields by real keys: each clicked where it rests
// (brought into view first), focused, and typed at its end.
class SettingsPageTest : public ShellPageDesktopTest {
 protected:
  bool focusField(const std::string& id) {
    const std::string selector = "[data-id=" + id + "]";
    if (!clickOn(selector)) return false;
    return waitUntil([&] {
      return privateCall("return document.activeElement===document.querySelector(selector)",
                         {{"selector", selector}})
          .isTrue();
    });
  }
  // Types `keys` at the end of the field and waits until it ends with
  // `typed` (keys pass the input method on their way: the next click must
  // not outrun them).
  bool typeAtEnd(const std::string& id, const std::vector<const char*>& keys,
                 const std::string& typed) {
    if (!focusField(id)) return false;
    if (!pressAcceleratorForTesting("<Primary>End")) return false;
    for (const char* key : keys)
      if (!pressAcceleratorForTesting(key)) return false;
    return waitUntil([&] {
      const json now = value(id);
      return now.is_string() && now.get<std::string>().size() >= typed.size() &&
             now.get<std::string>().ends_with(typed);
    });
  }
  json value(const std::string& id) {
    return privateCall("return document.querySelector(selector).value",
                       {{"selector", "[data-id=" + id + "]"}})
        .value;
  }
  std::size_t sent(const std::string& action) const {
    std::size_t count = 0;
    for (const ShellCommand& command : client_->commands) count += command.action() == action;
    return count;
  }
};

// A reload the user asked for shows what the service holds once it came
// in: the drafts of the sections it read go (so that a next save cannot
// put them over what another device stored), a draft of a section it did
// not read stays, and a reload that failed keeps every draft, as its
// message says.
TEST_F(SettingsPageTest, AReloadThatCameInShowsWhatIsStored) {
  presentPage();
  json shown = settingsLoaded(settingsScreen(2), {"議事録", "Quorel"});
  push(shown);
  ASSERT_TRUE(typeAtEnd("personalGlossary", {"Return", "b", "e", "t", "a"}, "\nbeta"));
  ASSERT_TRUE(typeAtEnd("workspaceGlossary", {"x"}, "語x"));
  ASSERT_TRUE(typeAtEnd("displayName", {"x"}, "子x"));
  EXPECT_EQ(value("personalGlossary"), "議事録\nQuorel\nbeta");
  EXPECT_EQ(value("workspaceGlossary"), "共有語x");

  // The save refused: another device saved first.
  ASSERT_TRUE(clickOn("[data-id=preferences] [data-action=SAVE_AI_PREFERENCES]"));
  ASSERT_TRUE(waitForCommand("SAVE_AI_PREFERENCES"));
  shown["settings"]["preferences"].update(
      {{"loaded", false},
       {"message",
        "設定が変更されました。原稿を確認し、保存済みの内容を再読み込みしてください。"}});
  push(shown);

  // A reload that fails: the drafts stay.
  ASSERT_TRUE(clickOn("[data-action=REFRESH_AI_PREFERENCES]"));
  ASSERT_TRUE(waitForCommand("REFRESH_AI_PREFERENCES"));
  shown["settings"]["preferences"].update({{"loading", true}, {"message", ""}});
  push(shown);
  EXPECT_TRUE(privateCall("return document.querySelector('[data-action=REFRESH_AI_PREFERENCES]')"
                          ".disabled")
                  .isTrue())
      << "no second reload while one runs";
  shown["settings"]["preferences"].update(
      {{"loading", false},
       {"message",
        "設定の読み込み・保存結果を確認できませんでした。原稿を保持しています。"
        "再読み込みしてください。"}});
  push(shown);
  EXPECT_EQ(value("personalGlossary"), "議事録\nQuorel\nbeta");
  EXPECT_EQ(value("workspaceGlossary"), "共有語x");

  // One that comes in: both glossaries show the service's words; the
  // profile, not read, keeps its draft.
  ASSERT_TRUE(clickOn("[data-action=REFRESH_AI_PREFERENCES]"));
  ASSERT_TRUE(waitUntil([&] { return sent("REFRESH_AI_PREFERENCES") == 2; }));
  shown["settings"]["preferences"].update({{"loading", true}, {"message", ""}});
  push(shown);
  shown["settings"]["preferences"].update({{"loaded", true},
                                           {"loading", false},
                                           {"version", 4},
                                           {"workspaceVersion", 3},
                                           {"personalGlossary", {"議事録", "Quorel", "他端末"}},
                                           {"workspaceGlossary", {"共有語", "他端末の語"}}});
  push(shown);
  EXPECT_EQ(value("personalGlossary"), "議事録\nQuorel\n他端末");
  EXPECT_EQ(value("workspaceGlossary"), "共有語\n他端末の語");
  EXPECT_EQ(value("displayName"), "山田 花子x");
  EXPECT_EQ(privateCall("return window.norvaleSettingsDraftState().dirty").value, true);

  // The profile's reload, its two publications come as one.
  ASSERT_TRUE(clickOn("[data-action=REFRESH_PROFILE]"));
  ASSERT_TRUE(waitForCommand("REFRESH_PROFILE"));
  shown["settings"]["profile"]["displayName"] = "山田 花子（他端末）";
  push(shown);
  EXPECT_EQ(value("displayName"), "山田 花子（他端末）");
  EXPECT_EQ(privateCall("return window.norvaleSettingsDraftState().dirty").value, false);
  EXPECT_EQ(client_->failures, 0);
}

// Escape in a settings field holding typing not saved yet leaves the
// field and nothing else; the next Escape presses 閉じる, which closes at
// once. In a field that holds nothing unsaved, Escape closes at once.
TEST_F(SettingsPageTest, EscapeLeavesAFieldWithUnsavedTypingBeforeItCloses) {
  presentPage();
  push(settingsLoaded(settingsScreen(2), {"議事録", "Quorel"}));
  for (const char* field : {"personalGlossary", "displayName", "companyDescription"}) {
    SCOPED_TRACE(field);
    const std::size_t closes = sent("CLOSE_SETTINGS");
    const json before = value(field);
    ASSERT_TRUE(typeAtEnd(field, {"x"}, before.get<std::string>() + "x"));
    ASSERT_TRUE(pressAcceleratorForTesting("Escape"));
    ASSERT_TRUE(waitUntil(
        [&] { return privateCall("return document.activeElement===document.body").isTrue(); }));
    runFor(std::chrono::milliseconds(300));
    EXPECT_EQ(sent("CLOSE_SETTINGS"), closes) << "the first Escape only leaves the field";
    EXPECT_EQ(value(field).get<std::string>(), before.get<std::string>() + "x");
    ASSERT_TRUE(pressAcceleratorForTesting("Escape"));
    ASSERT_TRUE(waitUntil([&] { return sent("CLOSE_SETTINGS") == closes + 1; }));
  }
  // Nothing unsaved in 役職: Escape is 閉じる.
  ASSERT_TRUE(focusField("jobTitle"));
  const std::size_t closes = sent("CLOSE_SETTINGS");
  ASSERT_TRUE(pressAcceleratorForTesting("Escape"));
  ASSERT_TRUE(waitUntil([&] { return sent("CLOSE_SETTINGS") == closes + 1; }));
  EXPECT_EQ(client_->failures, 0);
}

// Each section's answer stands beside what the user pressed: the
// glossary's 保存しました under the 保存 pressed, a grey save says why, the
// login switch carries the slot's message under it; the diagnostics say
// their values in words with the file's value beside them; the section
// navigation brings a section to the top and marks it.
TEST_F(SettingsPageTest, SettingsAnswersStandBesideTheirControls) {
  presentPage();
  json shown = settingsLoaded(settingsScreen(2), {"議事録", "Quorel"});
  shown["settings"]["launchAtLogin"] = {
      {"loaded", true},
      {"loading", false},
      {"status", "UNAVAILABLE"},
      {"message", "このアプリではログイン時起動を設定できません。"},
      {"canRegister", false}};
  shown["settings"]["diagnostics"] = {{"phase", "READY"},
                                      {"message", "内容を確認して、ダウンロードに保存できます。"},
                                      {"report",
                                       {{"schema_version", 1},
                                        {"app_version", "UNKNOWN"},
                                        {"build_version", "12"},
                                        {"os_version", {{"major", 6}, {"minor", 12}, {"patch", 0}}},
                                        {"startup", "READY"},
                                        {"session", "active"},
                                        {"capture", "ERROR"},
                                        {"summary", "IDLE"}}}};
  push(shown);
  const std::string saved = "保存しました。次の録音・新しい要約から適用します。";
  // The shown message and the nearest button before it.
  const auto answer = [this] {
    return privateCall(
               "const m=[...document.querySelectorAll('[data-id=preferences-message]')]"
               ".filter(n=>n.textContent!=='');if(m.length!==1)return m.length;"
               "let b=m[0].previousElementSibling;while(b&&b.tagName!=='BUTTON')"
               "b=b.previousElementSibling;"
               "return {text:m[0].textContent,after:b.dataset.action,"
               "gap:m[0].getBoundingClientRect().top-b.getBoundingClientRect().bottom}")
        .value;
  };
  struct Case {
    const char* save;
    const char* after;
  };
  for (const Case& c :
       {Case{"[data-id=preferences] [data-action=SAVE_AI_PREFERENCES]", "SAVE_AI_PREFERENCES"},
        Case{"[data-action=SAVE_WORKSPACE_GLOSSARY]", "SAVE_WORKSPACE_GLOSSARY"}}) {
    SCOPED_TRACE(c.after);
    ASSERT_TRUE(clickOn(c.save));
    ASSERT_TRUE(waitForCommand(c.after));
    shown["settings"]["preferences"]["message"] = saved;
    shown["title"] = std::string("ノート ") + c.after;
    push(shown);
    const json shownAnswer = answer();
    ASSERT_TRUE(shownAnswer.is_object() && shownAnswer.contains("gap")) << shownAnswer.dump();
    EXPECT_EQ(shownAnswer["text"], saved);
    EXPECT_EQ(shownAnswer["after"], c.after);
    EXPECT_LT(shownAnswer["gap"].get<double>(), 40);
  }

  // Grey with its reason while the workspace does not let this user edit.
  EXPECT_EQ(
      privateCall("return document.querySelector('[data-id=workspace-reason]').textContent").value,
      "");
  shown["settings"]["preferences"]["canEditWorkspaceGlossary"] = false;
  push(shown);
  EXPECT_EQ(privateCall("const b=document.querySelector('[data-action=SAVE_WORKSPACE_GLOSSARY]');"
                        "const r=document.querySelector('[data-id=workspace-reason]');"
                        "return {disabled:b.disabled,reason:r.textContent,"
                        "shown:r.getClientRects().length>0}")
                .value,
            (json{{"disabled", true},
                  {"reason", "このワークスペースの辞書を変更する権限がないため、保存できません。"},
                  {"shown", true}}));

  // The login switch, grey, with the slot's message right under it.
  EXPECT_EQ(privateCall("const box=document.querySelector('[data-id=loginItem]');"
                        "const m=box.closest('label').nextElementSibling;"
                        "return {disabled:box.disabled,next:m.dataset.id,text:m.textContent}")
                .value,
            (json{{"disabled", true},
                  {"next", "login-message"},
                  {"text", "このアプリではログイン時起動を設定できません。"}}));

  EXPECT_EQ(privateCall("return Array.from(document.querySelectorAll('.settings-report td'))"
                        ".map(n=>n.textContent)")
                .value,
            (json{"不明（UNKNOWN）", "12", "準備完了（READY）", "ログイン中（active）",
                  "エラー（ERROR）", "待機中（IDLE）", "6.12.0"}));

  // The navigation: every section, the first marked; プロフィール pressed
  // comes to the top.
  EXPECT_EQ(privateCall("return Array.from(document.querySelectorAll('.settings-nav button'))"
                        ".map(n=>n.textContent)")
                .value,
            (json{"外観", "マイク", "マイクの許可", "言語と辞書", "要約モデル", "プロフィール",
                  "診断", "ログイン時に起動", "会議の録音の提案", "カレンダー"}));
  const auto current = [this] {
    return privateCall(
               "return Array.from(document.querySelectorAll("
               "'.settings-nav [aria-current=true]')).map(n=>n.dataset.section)")
        .value;
  };
  // The earlier clicks scrolled the glossaries up: the mark follows them.
  EXPECT_EQ(current(), json::array({"preferences"}));
  ASSERT_TRUE(clickOn(".settings-nav [data-section=profile]"));
  ASSERT_TRUE(waitUntil([&] {
    return privateCall(
               "return Math.abs(document.querySelector('.settings-section[data-id=profile]')"
               ".getBoundingClientRect().top)<24")
        .isTrue();
  }));
  EXPECT_EQ(current(), json::array({"profile"}));
  auto path =
      (std::filesystem::path(NORVALE_SHELL_TEST_OUTPUT_DIR) / "shell-settings-navigation.png")
          .string();
  std::optional<bool> written;
  host_->web().writeSnapshotPNG(path, [&](bool ok, const std::string&) { written = ok; });
  ASSERT_TRUE(waitUntil([&] { return written.has_value(); }));
  EXPECT_TRUE(*written);
  std::cout << "settings, the navigation at プロフィール: " << path << std::endl;
  // Scrolled back up by the wheel, the mark follows.
  const auto top = screenCentreOf(".settings-nav");
  ASSERT_TRUE(top);
  for (int i = 0; i < 60 && current() != json::array({"appearance"}); ++i) {
    scrollScreenUpForTesting(top->first + 240, top->second);
    runFor(std::chrono::milliseconds(30));
  }
  ASSERT_TRUE(waitUntil([&] { return current() == json::array({"appearance"}); }));
  ASSERT_TRUE(waitUntil([&] { return current() == json::array({"appearance"}); }));
  EXPECT_EQ(client_->failures, 0);
}

// The wheel over a dialog's list scrolls the list alone: turned on past
// the list's end, the folders screen under the dialog stays where it was.
TEST_F(ShellPageDesktopTest, TheWheelOverADialogsListScrollsOnlyTheList) {
  presentPage();
  json folders = json::array();
  json destinations = json::array();
  for (int i = 0; i < 40; ++i) {
    char token[40];
    std::snprintf(token, sizeof token, "0f8fad5b-d9cb-469f-a165-7086772895%02d", i);
    folders.push_back({{"id", token}, {"name", "フォルダー " + std::to_string(i)}});
    destinations.push_back({{"destinationToken", token}, {"label", "移動先 " + std::to_string(i)}});
  }
  json shown = state(2);
  shown["screen"] = "FOLDERS";
  shown["folderState"] = {{"active", true},
                          {"epoch", 3},
                          {"revision", 7},
                          {"modalRevision", 2},
                          {"navigationToken", "16fd2706-8baf-433b-82eb-8c7fada847da"},
                          {"currentID", nullptr},
                          {"modal", "MOVE"},
                          {"canCreate", true},
                          {"loading", false},
                          {"message", ""},
                          {"items", folders},
                          {"hierarchy",
                           {{"move",
                             {{"items", destinations},
                              {"query", ""},
                              {"queryRevision", 1},
                              {"previewRevision", 1},
                              {"loading", false}}}}}};
  push(shown);
  const auto scrolled = [this] {
    return privateCall(
               "const l=document.querySelector('.folders-destinations');if(!l)return null;"
               "return {list:l.scrollTop,end:l.scrollHeight-l.clientHeight,"
               "page:document.scrollingElement.scrollTop,"
               "pageEnd:document.scrollingElement.scrollHeight-innerHeight}")
        .value;
  };
  const json before = scrolled();
  ASSERT_TRUE(before.is_object()) << "the dialog is drawn";
  ASSERT_GT(before["end"].get<double>(), 0) << "the list scrolls";
  ASSERT_GT(before["pageEnd"].get<double>(), 0) << "the page under it could scroll";
  const auto at = screenCentreOf(".folders-destinations");
  ASSERT_TRUE(at);
  for (int i = 0; i < 40; ++i) scrollScreenForTesting(at->first, at->second);
  ASSERT_TRUE(waitUntil([&] {
    const json now = scrolled();
    return now["list"].get<double>() >= now["end"].get<double>() - 1;
  })) << scrolled().dump();
  for (int i = 0; i < 10; ++i) scrollScreenForTesting(at->first, at->second);
  runFor(std::chrono::milliseconds(500));
  EXPECT_EQ(scrolled()["page"], before["page"]) << "the page under the dialog moved";
  EXPECT_EQ(client_->failures, 0);
}

// An instant `offset` from now as the service writes it.
std::string instantIn(std::chrono::minutes offset) {
  const auto at =
      std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now() + offset);
  const std::time_t seconds = std::chrono::system_clock::to_time_t(at);
  std::tm utc{};
  gmtime_r(&seconds, &utc);
  char buffer[32];
  std::strftime(buffer, sizeof buffer, "%Y-%m-%dT%H:%M:%SZ", &utc);
  return buffer;
}

json calendarEvent(const char* id, const char* title, std::chrono::minutes start, bool canJoin,
                   bool cancelled, json participants) {
  return {{"allDay", false},
          {"calendarName", "仕事"},
          {"canJoin", canJoin},
          {"cancelled", cancelled},
          {"end", instantIn(start + std::chrono::minutes(30))},
          {"id", id},
          {"meetingID", nullptr},
          {"participantCount", std::move(participants)},
          {"provider", canJoin ? json("ZOOM") : json(nullptr)},
          {"start", instantIn(start)},
          {"timezone", "Asia/Tokyo"},
          {"title", title}};
}

// The home list of all notes shows the connected calendar's events by day:
// a joinable one offers 参加 and its note, a cancelled one only what still
// has a note, an event nobody attends stays hidden unless the settings show
// it; a click on 参加 posts the event's id.
// An open folder keeps its chat's slot free under its notes, as tall as the
// slot says, and reports it laid out once per slot and folder state.
TEST_F(ShellPageDesktopTest, AnOpenFolderKeepsItsChatAreaAndReportsItsLayout) {
  presentPage();
  const std::string folder = "7c9e6679-7425-40de-944b-e07fc1f90ae7";
  const std::string token = "9b2f4c1e-3d5a-4e6f-8a7b-1c2d3e4f5a6b";
  json open = state(2);
  open["screen"] = "FOLDERS";
  open["folderState"] = {
      {"active", true},
      {"epoch", 3},
      {"revision", 7},
      {"currentID", folder},
      {"modal", "NONE"},
      {"canCreate", true},
      {"loading", false},
      {"notesLoading", false},
      {"message", ""},
      {"notes", json::array()},
      {"items", {{{"id", folder}, {"name", "予算会議"}}}},
      {"chatSlot", {{"token", token}, {"revision", 1}, {"height", 112.0}, {"mode", "IDLE"}}}};
  const auto reports = [this] {
    std::vector<json> found;
    for (const ShellCommand& command : client_->commands)
      if (command.action() == "FOLDER_CHAT_LAYOUT") found.push_back(command.payload());
    return found;
  };
  const auto areaHeight = [this] {
    auto measured = privateCall(
        "const n=document.querySelector('.folders-open-folder .folder-chat-control');"
        "return n?n.getBoundingClientRect().height:null");
    EXPECT_TRUE(measured.succeeded) << measured.failure;
    return measured.value;
  };
  const json idleReport = {
      {"folderEpoch", 3}, {"projectionRevision", 7}, {"slotToken", token}, {"slotRevision", 1}};

  push(open);
  ASSERT_TRUE(waitUntil([&] { return !reports().empty(); }));
  EXPECT_EQ(reports(), std::vector<json>{idleReport});
  EXPECT_EQ(areaHeight(), 112);
  auto anchor = privateCall("return norvaleShellFolderChatAnchor(value)", {{"value", idleReport}});
  ASSERT_TRUE(anchor.succeeded) << anchor.failure;
  EXPECT_EQ(anchor.value["h"], 112);
  EXPECT_EQ(anchor.value["slotToken"], token);

  // The same slot drawn again is not reported again.
  json retitled = open;
  retitled["title"] = "ノート 3";
  push(retitled);
  runFor(std::chrono::milliseconds(300));
  EXPECT_EQ(reports().size(), 1u);

  // A taller conversation slot is reported with its revision.
  json conversation = open;
  conversation["folderState"]["revision"] = 8;
  conversation["folderState"]["chatSlot"]["revision"] = 2;
  conversation["folderState"]["chatSlot"]["height"] = 200.0;
  conversation["folderState"]["chatSlot"]["mode"] = "CONVERSATION";
  push(conversation);
  ASSERT_TRUE(waitUntil([&] { return reports().size() == 2; }));
  EXPECT_EQ(reports()[1], (json{{"folderEpoch", 3},
                                {"projectionRevision", 8},
                                {"slotToken", token},
                                {"slotRevision", 2}}));
  EXPECT_EQ(areaHeight(), 200);

  // However many notes the folder holds, they scroll in the folder's own
  // body above the chat's area: each one scrolled into view the way a click
  // brings it there is the control at its centre, never the area the chat's
  // pane lies over, and the area stays whole at the window's bottom.
  json many = conversation;
  many["folderState"]["revision"] = 10;
  for (int i = 0; i < 40; ++i) {
    char id[37];
    std::snprintf(id, sizeof id, "00000000-0000-4000-8000-%012d", i);
    many["folderState"]["notes"].push_back(
        {{"id", id}, {"title", "会議 " + std::to_string(i)}, {"canRemove", true}});
  }
  push(many);
  ASSERT_TRUE(waitUntil([&] { return reports().size() == 3; }));
  const char* kUncovered =
      "const area=document.querySelector('.folder-chat-control').getBoundingClientRect();"
      "const b=document.querySelector('.folders-open-body');"
      "const body=b?b.getBoundingClientRect():{bottom:Infinity,height:0};"
      "const nodes=[...document.querySelectorAll('.folders-open-folder button')];"
      "let covered=[];"
      "for(const n of nodes){n.scrollIntoView({block:'nearest'});"
      "const r=n.getBoundingClientRect();"
      "const hit=document.elementFromPoint(r.x+r.width/2,r.y+r.height/2);"
      "if(!hit||!n.contains(hit))covered.push(n.textContent);}"
      "return {buttons:nodes.length,covered,"
      "areaInView:area.top>=0&&area.bottom<=innerHeight+0.5,"
      "bodyAbove:body.bottom<=area.top+0.5,areaHeight:area.height,bodyHeight:body.height,"
      "pageScrolls:document.scrollingElement.scrollHeight>innerHeight+0.5}";
  auto uncovered = privateCall(kUncovered);
  ASSERT_TRUE(uncovered.succeeded) << uncovered.failure;
  EXPECT_GE(uncovered.value["buttons"], 80) << uncovered.value.dump();
  EXPECT_EQ(uncovered.value["covered"], json::array()) << uncovered.value.dump();
  EXPECT_EQ(uncovered.value["areaInView"], true) << uncovered.value.dump();
  EXPECT_EQ(uncovered.value["bodyAbove"], true) << uncovered.value.dump();
  EXPECT_EQ(uncovered.value["pageScrolls"], false) << uncovered.value.dump();
  EXPECT_EQ(uncovered.value["areaHeight"], 200) << uncovered.value.dump();

  // A slot taller than the window allows leaves the folder its body: the
  // area takes what is left, and the anchor names that place.
  json tall = many;
  tall["folderState"]["revision"] = 11;
  tall["folderState"]["chatSlot"]["revision"] = 3;
  tall["folderState"]["chatSlot"]["height"] = 600.0;
  push(tall);
  ASSERT_TRUE(waitUntil([&] { return reports().size() == 4; }));
  uncovered = privateCall(kUncovered);
  ASSERT_TRUE(uncovered.succeeded) << uncovered.failure;
  EXPECT_EQ(uncovered.value["covered"], json::array()) << uncovered.value.dump();
  EXPECT_EQ(uncovered.value["areaInView"], true) << uncovered.value.dump();
  EXPECT_LT(uncovered.value["areaHeight"], 600) << uncovered.value.dump();
  EXPECT_GE(uncovered.value["bodyHeight"], 96) << uncovered.value.dump();
  const json tallReport = {
      {"folderEpoch", 3}, {"projectionRevision", 11}, {"slotToken", token}, {"slotRevision", 3}};
  anchor = privateCall("return norvaleShellFolderChatAnchor(value)", {{"value", tallReport}});
  ASSERT_TRUE(anchor.succeeded) << anchor.failure;
  EXPECT_EQ(anchor.value["h"], uncovered.value["areaHeight"]);

  // Without a slot there is no area, no report, and nothing to anchor to.
  json none = tall;
  none["folderState"]["revision"] = 12;
  none["folderState"]["chatSlot"] = nullptr;
  push(none);
  runFor(std::chrono::milliseconds(300));
  EXPECT_EQ(reports().size(), 4u);
  EXPECT_TRUE(areaHeight().is_null());
  anchor = privateCall("return norvaleShellFolderChatAnchor(value)", {{"value", idleReport}});
  ASSERT_TRUE(anchor.succeeded) << anchor.failure;
  EXPECT_TRUE(anchor.value.is_null());
}

TEST_F(ShellPageDesktopTest, TheHomeCalendarBlockShowsEventsByDayAndJoinsOnAClick) {
  presentPage();
  constexpr char kJoinable[] = "0f8fad5b-d9cb-469f-a165-70867728950e";
  constexpr char kCancelled[] = "0f8fad5b-d9cb-469f-a165-70867728950f";
  constexpr char kEmpty[] = "0f8fad5b-d9cb-469f-a165-70867728951a";
  json shown = state(2);
  shown["view"] = "ALL";
  shown["settings"] = {{"calendarShowZeroParticipants", false}};
  shown["calendar"] = {
      {"status", "CONNECTED"},
      {"loading", false},
      {"message", ""},
      {"timeZone", "Asia/Tokyo"},
      {"events",
       json::array(
           {calendarEvent(kJoinable, "<b>定例</b>", std::chrono::minutes(5), true, false, 3),
            calendarEvent(kCancelled, "取消された会", std::chrono::hours(26), false, true, 2),
            calendarEvent(kEmpty, "誰もいない会", std::chrono::hours(27), false, false, 0)})}};
  push(shown);
  auto rows = privateCall(
      "return Array.from(document.querySelectorAll('.calendar-event')).map(r=>({id:r.dataset.id,"
      "title:r.querySelector('.calendar-event-title').textContent,"
      "actions:Array.from(r.querySelectorAll('button')).map(b=>b.textContent)}))");
  ASSERT_TRUE(rows.succeeded) << rows.failure;
  EXPECT_EQ(
      rows.value,
      (json::array(
          {{{"id", kJoinable}, {"title", "<b>定例</b>"}, {"actions", {"参加", "ノートを開く"}}},
           {{"id", kCancelled}, {"title", "取消された会"}, {"actions", json::array()}}})));
  auto days = privateCall("return document.querySelectorAll('.calendar-day').length");
  EXPECT_EQ(days.value, 2);
  // Times are the application's zone's, whatever the page's own is.
  const std::string utc = shown["calendar"]["events"][0]["start"].get<std::string>().substr(11, 5);
  const int tokyoHour = (std::stoi(utc.substr(0, 2)) + 9) % 24;
  char tokyo[8];
  std::snprintf(tokyo, sizeof tokyo, "%02d:%s", tokyoHour, utc.substr(3, 2).c_str());
  auto time = privateCall("return document.querySelector('.calendar-event-time').textContent");
  ASSERT_TRUE(time.value.is_string());
  EXPECT_TRUE(time.value.get<std::string>().starts_with(tokyo)) << time.value << " " << tokyo;

  auto path =
      (std::filesystem::path(NORVALE_SHELL_TEST_OUTPUT_DIR) / "shell-home-calendar.png").string();
  std::optional<bool> written;
  host_->web().writeSnapshotPNG(path, [&](bool ok, const std::string&) { written = ok; });
  ASSERT_TRUE(waitUntil([&] { return written.has_value(); }));
  EXPECT_TRUE(*written);
  std::cout << "home calendar: " << path << std::endl;

  ASSERT_TRUE(clickOn(".calendar-event [data-action=JOIN_CALENDAR_EVENT]"));
  ASSERT_TRUE(waitForCommand("JOIN_CALENDAR_EVENT"));
  EXPECT_EQ(lastCommand("JOIN_CALENDAR_EVENT")->payload(), (json{{"id", kJoinable}}));

  // Not connected: only the connect command; other list views: no block.
  shown["calendar"] = {
      {"status", "DISCONNECTED"}, {"loading", false}, {"message", ""}, {"events", json::array()}};
  push(shown);
  auto connect = privateCall(
      "return Array.from(document.querySelectorAll('.calendar-block "
      "button')).map(b=>b.textContent)");
  EXPECT_EQ(connect.value, json::array({"Googleカレンダーを接続"}));
  shown["view"] = "MINE";
  push(shown);
  EXPECT_EQ(privateCall("return !!document.querySelector('.calendar-block')").value, false);
  EXPECT_EQ(client_->failures, 0);
}

// A connected calendar is read again every minute, and each refresh pushes
// the block with its spinner, with the events again and without the spinner.
// When the events are the ones drawn, the page builds none of their rows
// again; a changed event, or a list drawn anew, still shows what it says.
TEST_F(ShellPageDesktopTest, ARefreshBringingTheSameEventsBackBuildsNoRowAgain) {
  presentPage();
  constexpr int kEvents = 100;
  json shown = state(2);
  shown["view"] = "ALL";
  json events = json::array();
  for (int i = 0; i < kEvents; ++i) {
    char id[40];
    std::snprintf(id, sizeof id, "0f8fad5b-d9cb-469f-a165-%012d", i);
    events.push_back(calendarEvent(id, ("会議 " + std::to_string(i)).c_str(),
                                   std::chrono::hours(1 + i), true, false, 3));
  }
  shown["calendar"] = {{"status", "CONNECTED"},
                       {"loading", false},
                       {"message", ""},
                       {"timeZone", "Asia/Tokyo"},
                       {"events", events}};
  push(shown);
  const auto rowCount = [&] {
    return privateCall("return document.querySelectorAll('.calendar-event').length").value;
  };
  ASSERT_EQ(rowCount(), kEvents);
  // Counts the elements the page makes from here on.
  ASSERT_TRUE(privateCall("const make=Document.prototype.createElement;window.madeForTesting=0;"
                          "document.createElement=function(...a){window.madeForTesting+=1;"
                          "return make.apply(this,a)};return true")
                  .succeeded);
  const auto made = [&] {
    return privateCall("const n=window.madeForTesting;window.madeForTesting=0;return n")
        .value.get<int>();
  };
  made();
  json loading = shown;
  loading["calendar"]["loading"] = true;
  push(loading);
  push(shown);
  // The screen, its cards and the list are made again (about forty
  // elements a push); no row is (each is eight or more).
  EXPECT_LT(made(), 2 * kEvents) << "the rows were built again";
  EXPECT_EQ(rowCount(), kEvents);
  EXPECT_EQ(
      privateCall("return document.querySelectorAll('.calendar-event-title')[3].textContent").value,
      "会議 3");

  json retitled = shown;
  retitled["calendar"]["events"][3]["title"] = "会議 3（変更）";
  push(retitled);
  EXPECT_GE(made(), kEvents);
  EXPECT_EQ(
      privateCall("return document.querySelectorAll('.calendar-event-title')[3].textContent").value,
      "会議 3（変更）");

  // Another view and back: the block is drawn anew, rows and all.
  json mine = retitled;
  mine["view"] = "MINE";
  push(mine);
  EXPECT_EQ(rowCount(), 0);
  push(retitled);
  EXPECT_EQ(rowCount(), kEvents);
  EXPECT_EQ(client_->failures, 0);
}

// The settings screen's calendar section: the connection with its accounts,
// the calendars that feed the meeting list (at most ten), the reminders per
// meeting application and the summary notices with the desktop's answer;
// each control posts what its state says when it is used.
TEST_F(ShellPageDesktopTest, TheSettingsCalendarSectionConnectsChoosesAndReminds) {
  presentPage();
  constexpr char kWork[] = "7c9e6679-7425-40de-944b-e07fc1f90ae7";
  constexpr char kOther[] = "7c9e6679-7425-40de-944b-e07fc1f90ae8";
  json calendars = json::array();
  for (int i = 0; i < 11; ++i) {
    char id[40];
    std::snprintf(id, sizeof id, "0f8fad5b-d9cb-469f-a165-7086772895%02d", i);
    calendars.push_back(
        {{"id", id}, {"name", "カレンダー" + std::to_string(i)}, {"selected", i < 9}});
  }
  json shown = state(2);
  shown["screen"] = "SETTINGS";
  shown["settings"] = {{"sessionId", "3f2504e0-4f89-41d3-9a0c-0305e82c3301"},
                       {"initialSection", "calendar"},
                       {"calendarMenuDisplay", true},
                       {"calendarShowZeroParticipants", true},
                       {"summaryNotifications",
                        {{"enabled", false},
                         {"busy", false},
                         {"authorization", "NOT_DETERMINED"},
                         {"saveFailed", true},
                         {"capacityReached", false}}}};
  shown["calendar"] = {
      {"status", "CONNECTED"},
      {"loading", false},
      {"message", ""},
      {"connections",
       {{{"id", kWork}, {"label", "work@example.jp"}, {"status", "CONNECTED"}},
        {{"id", kOther}, {"label", "home@example.jp"}, {"status", "REAUTH_REQUIRED"}}}},
      {"selectedConnectionID", kWork},
      {"calendars", calendars},
      {"events", json::array()},
      {"reminders",
       {{"loaded", true},
        {"loading", false},
        {"enabled", true},
        {"disabledApps", {"TEAMS"}},
        {"message", ""}}}};
  push(shown);
  const auto texts = [&](const std::string& selector) {
    return privateCall("return Array.from(document.querySelectorAll(\"" + selector +
                       "\")).map(n=>n.textContent)")
        .value;
  };
  // The section asked for comes first.
  EXPECT_EQ(privateCall("return document.querySelector('.settings-section').dataset.id").value,
            "calendar");
  EXPECT_EQ(privateCall("return Array.from(document.querySelectorAll('.settings-nav button'))"
                        ".map(n=>[n.dataset.section,n.getAttribute('aria-current')]).slice(0,2)")
                .value,
            json::array({json::array({"calendar", "true"}), json::array({"appearance", nullptr})}));
  EXPECT_EQ(texts("[data-id=calendar-status]"), json::array({"状態: 接続済み"}));
  EXPECT_EQ(texts("select[data-id=calendarConnection] option"),
            json::array({"work@example.jp", "home@example.jp（再接続が必要）"}));
  EXPECT_EQ(texts(".settings-section[data-id=calendar] .settings-choices button"),
            json::array({"別のアカウントを追加", "更新", "接続を解除"}));
  EXPECT_EQ(texts("[data-id=notification-permission]"),
            json::array({"通知の許可: まだ許可していません"}));
  EXPECT_EQ(privateCall("return document.querySelector('.settings-section[data-id=calendar] "
                        ".settings-message:not(:empty)').textContent")
                .value,
            "設定を保存できませんでした。");

  auto path = (std::filesystem::path(NORVALE_SHELL_TEST_OUTPUT_DIR) / "shell-settings-calendar.png")
                  .string();
  std::optional<bool> written;
  host_->web().writeSnapshotPNG(path, [&](bool ok, const std::string&) { written = ok; });
  ASSERT_TRUE(waitUntil([&] { return written.has_value(); }));
  EXPECT_TRUE(*written);
  std::cout << "settings calendar: " << path << std::endl;
  // The section's lower half: the reminders and the summary notices.
  ASSERT_TRUE(
      privateCall(
          "document.querySelector('[data-id=calendarShowZeroParticipants]').scrollIntoView();"
          "return true")
          .succeeded);
  const std::string lower =
      (std::filesystem::path(NORVALE_SHELL_TEST_OUTPUT_DIR) / "shell-settings-calendar-notices.png")
          .string();
  written.reset();
  host_->web().writeSnapshotPNG(lower, [&](bool ok, const std::string&) { written = ok; });
  ASSERT_TRUE(waitUntil([&] { return written.has_value(); }));
  EXPECT_TRUE(*written);
  std::cout << "settings calendar, notices: " << lower << std::endl;

  // A tenth calendar may be chosen; with ten the others wait.
  const std::string tenth = calendars[9]["id"].get<std::string>();
  ASSERT_TRUE(clickOn("[data-id=calendar-" + tenth + "]"));
  ASSERT_TRUE(waitForCommand("SELECT_CALENDARS"));
  json ten = json::array();
  for (int i = 0; i < 10; ++i) ten.push_back(calendars[i]["id"]);
  EXPECT_EQ(lastCommand("SELECT_CALENDARS")->payload(), (json{{"ids", ten}}));
  shown["calendar"]["calendars"][9]["selected"] = true;
  push(shown);
  EXPECT_EQ(privateCall("return document.querySelector('[data-id=calendar-" +
                        calendars[10]["id"].get<std::string>() + "]').disabled")
                .value,
            true);
  // Unticking the first leaves the other nine, in the list's order.
  ASSERT_TRUE(clickOn("[data-id=calendar-" + calendars[0]["id"].get<std::string>() + "]"));
  ASSERT_TRUE(
      waitUntil([&] { return lastCommand("SELECT_CALENDARS")->payload()["ids"].size() == 9; }));
  EXPECT_EQ(lastCommand("SELECT_CALENDARS")->payload()["ids"][0], calendars[1]["id"]);

  // Zoom excluded beside Teams; the exclusions keep the fixed order.
  ASSERT_TRUE(clickOn("[data-id=calendarReminders-ZOOM]"));
  ASSERT_TRUE(waitForCommand("SET_CALENDAR_REMINDERS"));
  EXPECT_EQ(lastCommand("SET_CALENDAR_REMINDERS")->payload(),
            (json{{"enabled", true}, {"disabledApps", {"ZOOM", "TEAMS"}}}));
  ASSERT_TRUE(clickOn("[data-id=summaryNotifications]"));
  ASSERT_TRUE(waitForCommand("SET_SUMMARY_NOTIFICATIONS"));
  EXPECT_EQ(lastCommand("SET_SUMMARY_NOTIFICATIONS")->payload(), (json{{"enabled", true}}));

  // Waiting for the browser: only the reopen; reminders not read yet are
  // off with a way to read them again.
  shown["calendar"]["status"] = "CONNECTING";
  shown["calendar"]["loading"] = true;
  shown["calendar"]["reminders"] = {{"loaded", false},
                                    {"loading", false},
                                    {"enabled", false},
                                    {"disabledApps", json::array()},
                                    {"message", "通知設定を読み込めませんでした。"}};
  push(shown);
  EXPECT_EQ(texts(".settings-section[data-id=calendar] .settings-choices button"),
            json::array({"ブラウザをもう一度開く"}));
  EXPECT_EQ(
      privateCall("return document.querySelector('[data-id=calendarReminders]').disabled").value,
      true);
  ASSERT_TRUE(clickOn("[data-action=REOPEN_CALENDAR_AUTHORIZATION]"));
  ASSERT_TRUE(waitForCommand("REOPEN_CALENDAR_AUTHORIZATION"));
  ASSERT_TRUE(clickOn("[data-action=REFRESH_CALENDAR_REMINDERS]"));
  ASSERT_TRUE(waitForCommand("REFRESH_CALENDAR_REMINDERS"));
  // Not connected: connect with this account or another.
  shown["calendar"] = {
      {"status", "DISCONNECTED"}, {"loading", false}, {"message", ""}, {"events", json::array()}};
  push(shown);
  EXPECT_EQ(texts(".settings-section[data-id=calendar] .settings-choices button"),
            json::array({"Googleカレンダーを接続", "別のアカウントを追加"}));
  ASSERT_TRUE(clickOn("[data-action=ADD_CALENDAR_ACCOUNT]"));
  ASSERT_TRUE(waitForCommand("ADD_CALENDAR_ACCOUNT"));
  EXPECT_EQ(client_->failures, 0);
}

TEST_F(ShellHostDesktopTest, ALostWebProcessFailsTheHostOnce) {
  presentPage();
  static_cast<WebKitGtkWebView&>(host_->web()).terminateWebProcessForTesting();
  ASSERT_TRUE(waitUntil([this] { return client_->failures > 0; }));
  runFor(std::chrono::milliseconds(300));
  EXPECT_EQ(client_->failures, 1);
  EXPECT_TRUE(host_->stopped());
}

json localBackendSlot(const char* phase, bool busy, bool canStart, bool canCheck, bool canRegister,
                      bool canOpen, json errorCode, std::int64_t epoch) {
  return {{"epoch", epoch},
          {"phase", phase},
          {"busy", busy},
          {"message", std::string("状態：") + phase},
          {"errorCode", std::move(errorCode)},
          {"stage", "SERVICE"},
          {"canStart", canStart},
          {"canCheckStatus", canCheck},
          {"canRegisterService", canRegister},
          {"canOpenServiceSettings", canOpen}};
}

// The local backend's panel: every phase draws with its own heading, the
// commands its projection allows (disabled while busy), each posting the
// epoch of the projection it was drawn from; above a note it takes the
// 160-point band.
TEST_F(ShellPageDesktopTest, TheLocalBackendPanelDrawsEachPhaseAndPostsItsEpoch) {
  presentPage();
  struct Row {
    const char* phase;
    json slot;
    const char* heading;
    json buttons;  // label and disabled, in order
  };
  const Row rows[] = {
      {"UNAVAILABLE",
       localBackendSlot("UNAVAILABLE", false, false, true, false, false,
                        "LOCAL_DESCRIPTOR_REQUIRED", 3),
       "ローカルサーバー：利用できません", json::array({json::array({"起動状態を確認", false})})},
      {"NOT_REGISTERED",
       localBackendSlot("NOT_REGISTERED", false, false, true, true, false,
                        "LOCAL_SERVICE_NOT_REGISTERED", 3),
       "ローカルサーバー：未登録",
       json::array({json::array({"登録", false}), json::array({"起動状態を確認", false})})},
      {"REQUIRES_APPROVAL",
       localBackendSlot("REQUIRES_APPROVAL", false, false, true, false, true, nullptr, 3),
       "ローカルサーバー：許可が必要",
       json::array({json::array({"設定を開く", false}), json::array({"起動状態を確認", false})})},
      {"CHECKING", localBackendSlot("CHECKING", true, false, true, false, false, nullptr, 3),
       "ローカルサーバー：確認中", json::array({json::array({"起動状態を確認", true})})},
      {"IDLE", localBackendSlot("IDLE", false, true, true, false, false, nullptr, 3),
       "ローカルサーバー：起動できます",
       json::array({json::array({"起動", false}), json::array({"起動状態を確認", false})})},
      {"STARTING", localBackendSlot("STARTING", true, false, true, false, false, nullptr, 3),
       "ローカルサーバー：起動中", json::array({json::array({"起動状態を確認", true})})},
      {"READY_OWNED", localBackendSlot("READY_OWNED", false, false, true, false, false, nullptr, 3),
       "ローカルサーバー：起動済み", json::array({json::array({"起動状態を確認", false})})},
      {"REACHABLE_NOT_OWNED",
       localBackendSlot("REACHABLE_NOT_OWNED", false, false, true, false, false, nullptr, 3),
       "ローカルサーバー：別の起動元", json::array({json::array({"起動状態を確認", false})})},
      {"UNKNOWN",
       localBackendSlot("UNKNOWN", false, false, true, false, false, "LOCAL_START_UNKNOWN", 3),
       "ローカルサーバー：結果を確認中", json::array({json::array({"起動状態を確認", false})})},
      {"UPDATE_REQUIRED",
       localBackendSlot("UPDATE_REQUIRED", false, false, false, false, false,
                        "LOCAL_UPDATE_REQUIRED", 3),
       "ローカルサーバー：更新が必要", json::array()},
      {"RECOVERY_REQUIRED",
       localBackendSlot("RECOVERY_REQUIRED", false, false, true, false, false,
                        "LOCAL_RECOVERY_REQUIRED", 3),
       "ローカルサーバー：復旧が必要", json::array({json::array({"起動状態を確認", false})})},
      {"FAILED",
       localBackendSlot("FAILED", false, true, true, false, false, "LOCAL_START_FAILED", 3),
       "ローカルサーバー：起動できませんでした",
       json::array({json::array({"起動", false}), json::array({"起動状態を確認", false})})},
  };
  int mark = 2;
  for (const Row& row : rows) {
    json shown = state(mark++);
    shown["localBackend"] = row.slot;
    push(shown);
    auto drawn = privateCall(
        "const p=document.querySelector('.local-backend');if(!p)return null;"
        "return "
        "{phase:p.dataset.phase,heading:p.querySelector('.local-backend-heading').textContent,"
        "message:p.querySelector('.notice-message').textContent,"
        "code:(p.querySelector('.local-backend-code')||{}).textContent||null,"
        "buttons:Array.from(p.querySelectorAll('button')).map(b=>[b.textContent,b.disabled])}");
    ASSERT_TRUE(drawn.succeeded) << row.phase << ": " << drawn.failure;
    ASSERT_TRUE(drawn.value.is_object()) << row.phase << ": no panel";
    EXPECT_EQ(drawn.value["phase"], row.phase);
    EXPECT_EQ(drawn.value["heading"], row.heading);
    EXPECT_EQ(drawn.value["message"], row.slot["message"]);
    EXPECT_EQ(drawn.value["code"],
              row.slot["errorCode"].is_null()
                  ? json(nullptr)
                  : json("確認コード：" + row.slot["errorCode"].get<std::string>()));
    EXPECT_EQ(drawn.value["buttons"], row.buttons) << row.phase;
    if (std::string(row.phase) == "NOT_REGISTERED") {
      auto path = (std::filesystem::path(NORVALE_SHELL_TEST_OUTPUT_DIR) /
                   "shell-local-backend-not-registered.png")
                      .string();
      std::optional<bool> written;
      host_->web().writeSnapshotPNG(path, [&](bool ok, const std::string&) { written = ok; });
      ASSERT_TRUE(waitUntil([&] { return written.has_value(); }));
      EXPECT_TRUE(*written);
      std::cout << "local backend panel: " << path << std::endl;
    }
  }

  // Clicks post the epoch of the projection drawn.
  json idle = state(mark++);
  idle["localBackend"] = localBackendSlot("IDLE", false, true, true, false, false, nullptr, 4);
  push(idle);
  ASSERT_TRUE(clickOn("[data-action=START_LOCAL_BACKEND]"));
  ASSERT_TRUE(waitForCommand("START_LOCAL_BACKEND"));
  EXPECT_EQ(lastCommand("START_LOCAL_BACKEND")->payload(), (json{{"epoch", 4}}));
  idle = state(mark++);
  idle["localBackend"] = localBackendSlot("IDLE", false, true, true, false, false, nullptr, 5);
  push(idle);
  ASSERT_TRUE(clickOn("[data-action=CHECK_LOCAL_BACKEND_STATUS]"));
  ASSERT_TRUE(waitForCommand("CHECK_LOCAL_BACKEND_STATUS"));
  EXPECT_EQ(lastCommand("CHECK_LOCAL_BACKEND_STATUS")->payload(), (json{{"epoch", 5}}));

  // No controller: no panel at all.
  push(state(mark++));
  EXPECT_EQ(privateCall("return !!document.querySelector('.local-backend')").value, false);

  // Above a note: the band of 160 points holds the panel.
  json note = noteState();
  note["localBackend"] =
      localBackendSlot("READY_OWNED", false, false, true, false, false, nullptr, 5);
  push(note);
  auto band = privateCall(
      "const b=document.querySelector('.note-notices');return {clearance:b.dataset.clearance,"
      "height:b.getBoundingClientRect().height,panel:!!b.querySelector('.local-backend')}");
  EXPECT_EQ(band.value, (json{{"clearance", "160"}, {"height", 160}, {"panel", true}}));
  EXPECT_EQ(client_->failures, 0);
}

}  // namespace
}  // namespace norvale
