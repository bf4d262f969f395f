/*
 * Drives an AudioPanelHost and its page from outside and checks both ends. A test publishes JSON
 * states to the host, runs the default GLib context until the fake owner counts a render or a
 * failure, and then reads the page's DOM through calls in the panel's own script world. Commands
 * travel the other way: a click sent through the display, or an envelope posted by hand, shows up
 * in owner_.commands if the host admits it. The fixture holds the window, host and owner that
 * these steps share, and a panel must be presented before it is clicked or queried.
 */
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <iostream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "features/recording/panel/host/AudioPanelHost.h"
#include "features/recording/panel/host/AudioPanelPage.h"
#include "features/recording/panel/host/FakeAudioPanelOwner.h"
#include "platform/glib/GLibExecutor.h"
#include "platform/glib/GLibTestLoop.h"
#include "platform/gtk/GtkAudioPanelMount.h"
#include "platform/gtk/GtkPaneSurface.h"
#include "platform/gtk/GtkTestInput.h"
#include "platform/web/PageFunctionCall.h"
#include "platform/webkit/WebKitDesktopTesting.h"
#include "platform/webkit/WebKitGtkWebView.h"
#include "platform/webkit/WebKitGtkWebViewFactory.h"

// The real recording panel page in a real WebKitGTK view under the desktop
// session's Xvfb: served from its scheme, bootstrapped, rendering each state
// it is sent, and posting commands that only the user's clicks on the host's
// own page get admitted.

namespace norvale {
namespace {

using json = nlohmann::json;
using namespace std::chrono_literals;

// Runs the default GLib context until `done` holds and returns false if `timeout` passes first.
// Host and page answers arrive through that context, so a plain sleep would let nothing happen. It
// suits only things that should happen; tests that expect nothing run the context for a fixed time
// and then compare.
bool waitFor(const std::function<bool()>& done, std::chrono::milliseconds timeout = 30s) {
  return iterateDefaultContextUntil(done, timeout);
}

// Makes a distinct, repeatable id from a small non-negative number, so that a test can name the
// same row, part or template again when it checks a payload.
std::string uuidNumbered(int i) {
  // 36 characters of text and the terminating zero. The number fills the last twelve places in
  // hexadecimal, so 10 ends in 00000000000a and 102 in 000000000066.
  char text[37];
  std::snprintf(text, sizeof text, "00000000-0000-4000-8000-%012x", i);
  return text;
}

// A complete state in which only the epoch and the capture state vary; tests overwrite single
// fields to get their case. Several expectations rest on the fixed values: START's payload repeats
// preferredSources and preferredRetention, 61 seconds is the clock value that later ticks must
// replace, and the first row carries markup so that a page parsing it would be caught.
json deskState(std::int64_t epoch, std::string captureState) {
  return json{{"epoch", epoch},
              {"active", true},
              {"canCapture", true},
              {"canRetain", true},
              {"canSummarize", true},
              {"busy", false},
              {"transcriptHasGap", false},
              {"transcriptHasMore", false},
              {"transcriptCanBack", false},
              {"captureState", std::move(captureState)},
              {"captureUnavailableReason", ""},
              {"status", "録音の準備ができました。"},
              {"elapsedSeconds", 61},
              {"partialText", ""},
              {"sources", json::array()},
              {"preferredSources", {"MIC", "SYSTEM"}},
              {"preferredRetention", "DISCARD"},
              {"lockedRetention", nullptr},
              {"retention", nullptr},
              {"summaryState", "IDLE"},
              {"transcript",
               {{{"id", uuidNumbered(1)},
                 {"source", "MIC"},
                 {"text", "<b>太字ではない</b> 来週の予定を確認します。"},
                 {"startMs", 1000},
                 {"endMs", 4000}},
                {{"id", uuidNumbered(2)},
                 {"source", "SYSTEM"},
                 {"text", "資料は共有済みです。"},
                 {"startMs", 5000},
                 {"endMs", 8000}}}},
              {"models", json::array()},
              {"selectedModelId", ""},
              {"assets", json::array()},
              {"playingAssetId", nullptr},
              {"recoveries", json::array()},
              {"candidate", nullptr}};
}

// Owns one window and one host per test. The host borrows factory_ and executor_ by pointer and
// owner_ by weak pointer, so those members must live for as long as the host is in use.
class AudioPanelHostDesktopTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // GDK reads this while opening the display, so it has to be set before WebKit and GTK are
    // initialised. It makes GDK take core X events instead of XInput ones for the clicks sent by
    // the tests.
    setenv("GDK_CORE_DEVICE_EVENTS", "1", 1);
    ASSERT_TRUE(initWebKitDesktopForTesting()) << "no display: run inside scripts/desktop-session";
  }

  void TearDown() override {
    // The host goes first, while the owner, the window and the view's widget still exist. Left to
    // member order, owner_ would be destroyed before host_, because it is declared after it.
    host_.reset();
    // Null when makeHost never ran or when a test destroyed its own window and cleared the
    // pointer.
    if (window_) gtk_widget_destroy(window_);
    // Lets callbacks queued by the teardown run now instead of during the next test.
    iterateDefaultContextFor(50ms);
  }

  // Builds the window and a host docked in it, without publishing or showing anything. The window
  // must exist before the host, because surfaceFor puts the view into it. Its place at 0, 0 and
  // its fixed size keep the snapshots and click positions repeatable.
  void makeHost() {
    window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_default_size(GTK_WINDOW(window_), 673, 440);
    gtk_window_move(GTK_WINDOW(window_), 0, 0);
    AudioPanelHostEnvironment environment;
    environment.webViews = &factory_;
    environment.executor = &executor_;
    environment.packagedRoot = NORVALE_AUDIO_RESOURCES_DIR;
    // The cast holds because factory_ is the WebKitGTK factory. A GtkWindow takes a single child,
    // so this can serve one view per window.
    environment.surfaceFor = [this](WebView& web) {
      GtkWidget* widget = static_cast<WebKitGtkWebView&>(web).widget();
      gtk_container_add(GTK_CONTAINER(window_), widget);
      return std::make_shared<GtkPaneSurface>(widget);
    };
    host_ = std::make_unique<AudioPanelHost>(std::move(environment), std::nullopt,
                                             AudioPanelTab::transcript,
                                             AudioPanelMode::recordingDetails);
    // Set before the first publish, so that renders and failures from the very first state reach
    // owner_.
    host_->setOwner(owner_.weakPtr());
    gtk_widget_show_all(window_);
  }

  // Builds the host and brings `state` onto the screen. The state is published before show, so the
  // page has something to present. The wait also ends on a failure, which then reports its own
  // code at once instead of a timeout after 30 seconds.
  void presentPanel(const json& state) {
    makeHost();
    host_->publish(state);
    host_->show(true);
    ASSERT_TRUE(waitFor([this] { return host_->isPresented() || !owner_.failures.empty(); }))
        << "the page never presented";
    ASSERT_TRUE(owner_.failures.empty()) << owner_.failures[0];
  }

  // Publishes `state` and waits until the page confirmed it.
  bool publishAndWait(const json& state) {
    // Taken before the publish, so that a render reported during the call itself still counts as
    // new.
    int before = owner_.rendered;
    host_->publish(state);
    // A failure ends the wait early and makes the result false, even one left from an earlier
    // step. A rise in the count says that some render finished after this point; tests of
    // throttled live text read the page again until it catches up.
    return waitFor([&] { return owner_.rendered > before || !owner_.failures.empty(); }) &&
           owner_.failures.empty();
  }

  // Turns an asynchronous page call into a synchronous one, by running the context until the
  // answer arrives. `body` is a function body and so needs its own return, and the keys of
  // `arguments` are variables inside it: {"selector", s} is read as selector. With no answer in
  // time the test is marked failed and the caller gets a failed result to carry on with.
  PageCallResult privateCall(const std::string& body, json arguments = json::object()) {
    std::optional<PageCallResult> result;
    host_->web().callPageFunction(PageFunctionCall{body, std::move(arguments)},
                                  [&result](PageCallResult answer) { result = std::move(answer); });
    EXPECT_TRUE(waitFor([&result] { return result.has_value(); })) << body;
    return result.value_or(PageCallResult::failed("watchdog"));
  }

  // Evaluates in the page's own world, where the bridge must not be visible. Unlike privateCall
  // this takes a script whose last expression is the result, which is why callers end a statement
  // list with a value such as 'ok'.
  std::string mainWorld(const std::string& script) {
    return evaluateInMainWorldForTesting(static_cast<WebKitGtkWebView&>(host_->web()), script);
  }

  // Clicks as a user does: once the shown page takes input.
  bool clickOn(const std::string& selector) {
    // Input readiness comes later than presentation, and a click sent before it could be lost;
    // hence the wait ahead of clickAt.
    return waitFor([this] { return host_->inputReady(); }) && clickAt(selector);
  }

  // A click through the display on the centre of the first element matching
  // `selector`.
  bool clickAt(const std::string& selector) {
    // Scrolls first and measures afterwards, because the rectangle is relative to the viewport and
    // an element further down the list would otherwise give a point outside the view.
    auto centre = privateCall(
        "const n=document.querySelector(selector);if(!n)return "
        "null;n.scrollIntoView({block:'center'});"
        "const r=n.getBoundingClientRect();return {x:r.x+r.width/2,y:r.y+r.height/2};",
        {{"selector", selector}});
    // A selector that matches nothing answers null, which is not an object, so the caller gets
    // false and no click is sent.
    if (!centre.succeeded || !centre.value.is_object()) return false;
    GtkWidget* web = static_cast<WebKitGtkWebView&>(host_->web()).widget();
    GtkWidget* toplevel = gtk_widget_get_toplevel(web);
    int x = 0, y = 0, ox = 0, oy = 0;
    // Goes from view coordinates to window coordinates, then adds the window's place on the
    // screen. With the view at the window's corner and the window at 0, 0, a centre of 336.5,
    // 400.2 becomes the screen point 336, 400, since the integer parameters drop the fraction.
    gtk_widget_translate_coordinates(web, toplevel, centre.value["x"].get<double>(),
                                     centre.value["y"].get<double>(), &x, &y);
    gdk_window_get_origin(gtk_widget_get_window(toplevel), &ox, &oy);
    clickScreenForTesting(ox + x, oy + y);
    // True means that the click was sent, not that the page or the host took it, so callers wait
    // for its effect.
    return true;
  }

  // Searches the whole list, so a command with the same action from earlier in the test satisfies
  // it at once. Tests that then look at commands.back() rely on the awaited command being the
  // latest one.
  bool waitForCommand(const std::string& action) {
    return waitFor([&] {
      for (const AudioCommand& command : owner_.commands)
        if (command.action == action) return true;
      return false;
    });
  }

  // The wire text of an END command, as the page would post it. Sequence number, nonce and epoch
  // are parameters so that a test can spoil one of them and leave the rest acceptable.
  std::string envelope(std::int64_t seq, const std::string& nonce, std::int64_t epoch) const {
    return json{{"protocol_version", 1},  {"nonce", nonce},  {"seq", seq},
                {"context_epoch", epoch}, {"action", "END"}, {"payload", json::object()}}
        .dump();
  }

  // Posts straight to the message handler, past the page's own code. The assertion shows only that
  // postMessage did not throw; whether the host admitted the text shows in owner_.commands after
  // the 200 ms in which it is handled.
  void postFromPanelWorld(const std::string& text) {
    auto posted = privateCall("window.webkit.messageHandlers.audio.postMessage(text);return true",
                              {{"text", text}});
    ASSERT_TRUE(posted.isTrue()) << posted.failure;
    iterateDefaultContextFor(200ms);
  }

  // Writes what the view shows to a PNG in the test output directory, for a person to look at.
  // Nothing compares the pixels; the test asks only that the write succeeded and the file is
  // larger than 1000 bytes.
  void snapshot(const std::string& name) {
    auto path = (std::filesystem::path(NORVALE_AUDIO_TEST_OUTPUT_DIR) / name).string();
    // Empty until the callback runs, which keeps "not answered yet" apart from "answered with
    // failure".
    std::optional<bool> written;
    host_->web().writeSnapshotPNG(path, [&](bool ok, const std::string&) { written = ok; });
    ASSERT_TRUE(waitFor([&] { return written.has_value(); }));
    ASSERT_TRUE(*written);
    EXPECT_GT(std::filesystem::file_size(path), 1000u);
    std::cout << "recording panel snapshot: " << path << std::endl;
  }

  // Declared ahead of host_ together with the factory, so that both outlive the host that holds
  // pointers to them.
  GLibExecutor executor_;
  WebKitGtkWebViewFactory factory_;
  // A toplevel belongs to GTK and has to be destroyed explicitly, which TearDown does while this
  // is set.
  GtkWidget* window_ = nullptr;
  std::unique_ptr<AudioPanelHost> host_;
  // Records what the host reports: admitted commands in order, a count of renders, and failure
  // codes. The tests read these fields directly.
  FakeAudioPanelOwner owner_;
};

// The host's table of the page's functions and the page agree: every
// function the host calls is there under that name.
TEST_F(AudioPanelHostDesktopTest, ThePageDefinesEveryFunctionOfTheHostsTable) {
  presentPanel(deskState(1, "IDLE"));
  for (std::string_view name : {AudioPanelPage::bootstrap.name(), AudioPanelPage::receive.name(),
                                AudioPanelPage::live.name(), AudioPanelPage::present.name(),
                                AudioPanelPage::inputReady.name(), AudioPanelPage::clock.name()}) {
    const std::string function(name);
    // The lookup runs in the panel's own world. The main world must not see these functions, which
    // ForgedAndForeignMessagesAreNotAdmitted checks for the bootstrap.
    EXPECT_EQ(privateCall("return typeof window[name];", {{"name", function}}).value, "function")
        << function;
  }
}

// Sends the cases one after another to a single page without reloading it, so a case also covers
// the change from the state before it. The two tab checks at the end follow on from the same page.
TEST_F(AudioPanelHostDesktopTest, RendersEveryKindOfStateItIsSent) {
  presentPanel(deskState(1, "IDLE"));
  EXPECT_EQ(privateCall("return document.documentElement.dataset.nativePresented").value, "true");

  struct Case {
    const char* name;
    // Built when the case runs, not when the table is filled, so the 5000-row state exists only
    // during its own turn.
    std::function<json()> state;
    const char* check;  // a page expression that must be true
  };
  std::vector<Case> cases;
  // These lambdas run in the later loop, so each one copies its `capture` pointer; a reference
  // would outlive the loop variable.
  for (const char* capture :
       {"IDLE", "REQUESTING_PERMISSION", "STARTING", "RECORDING", "NETWORK_WAIT", "PAUSED",
        "FINALIZING", "STOPPING", "COMPLETED", "ENDED", "ERROR"})
    cases.push_back({capture, [capture] { return deskState(1, capture); },
                     "document.querySelector('.recording-panel .capture-state').textContent!==''"});
  cases.push_back({"5000 transcript rows",
                   [] {
                     json s = deskState(1, "RECORDING");
                     s["transcript"] = json::array();
                     // Row 0 is SYSTEM from 0 to 900 ms, row 1 is MIC from 1000 to 1900 ms, and so
                     // on, with ids that are all different. The check counts the list items, so a
                     // page that drops or cuts off rows fails here.
                     for (int i = 0; i < 5000; ++i)
                       s["transcript"].push_back({{"id", uuidNumbered(i)},
                                                  {"source", i % 2 ? "MIC" : "SYSTEM"},
                                                  {"text", "発言 " + std::to_string(i)},
                                                  {"startMs", i * 1000},
                                                  {"endMs", i * 1000 + 900}});
                     s["partialText"] = "話している途中";
                     return s;
                   },
                   "document.querySelectorAll('.transcript > li').length===5000&&"
                   "document.querySelector('.partial').textContent==='話している途中'"});
  cases.push_back({"recoveries",
                   [] {
                     json s = deskState(1, "IDLE");
                     // The outer braces make an array and the next pair an object, because its
                     // entries are pairs that begin with a string. With one level less, the value
                     // would be the object itself instead of a list of one.
                     s["recoveries"] = {{{"id", uuidNumbered(7)},
                                         {"label", "昨日の録音"},
                                         {"expiresAt", "2026-12-20"},
                                         {"pendingChunks", 12}}};
                     return s;
                   },
                   "document.querySelector('[data-action=RECOVER_PENDING]')!==null"});
  cases.push_back({"microphone picker and languages",
                   [] {
                     json s = deskState(1, "IDLE");
                     // selectedToken equals the first device's token, so the check expects that
                     // device's label in the chosen option. The second device has an empty label,
                     // which the page has to render without failing.
                     s["microphoneInput"] = {
                         {"loaded", true},
                         {"loading", false},
                         {"revision", 2},
                         {"selection", "DEVICE"},
                         {"selectedToken", uuidNumbered(3)},
                         {"devices",
                          {{{"token", uuidNumbered(3)}, {"label", "USB マイク"}},
                           {{"token", uuidNumbered(4)}, {"label", ""}}}},
                         {"message", ""}};
                     s["transcriptLanguage"] = {{"language", "ja"},
                                                {"version", 1},
                                                {"loading", false},
                                                {"saving", false},
                                                {"message", ""}};
                     return s;
                   },
                   "document.querySelector('[data-key=microphone]').selectedOptions[0].textContent"
                   "==='USB マイク'&&document.querySelector('[data-key=transcriptLanguage]').value"
                   "==='ja'"});
  for (const Case& c : cases) {
    json state = c.state();
    state["status"] = c.name;  // each state differs from the one before
    ASSERT_TRUE(publishAndWait(state))
        << c.name << ": " << (owner_.failures.empty() ? "" : owner_.failures[0]);
    // The check is a bare expression, so the return is added here to make it a function body.
    auto checked = privateCall(std::string("return ") + c.check);
    EXPECT_TRUE(checked.isTrue()) << c.name << " " << checked.failure;
  }
  // AI text stays text in the summary tab, which the user opens.
  json summary = deskState(1, "COMPLETED");
  // The candidate's text begins with a script tag. A page that inserted it as markup would gain a
  // script element and lose the tag from its visible text.
  summary["summaryState"] = "READY";
  summary["models"] = {{{"id", "standard"}, {"label", "標準"}, {"available", true}}};
  summary["selectedModelId"] = "standard";
  summary["candidate"] = {{"id", uuidNumbered(5)},
                          {"text", "<script>x()</script>決定事項: 金曜に確認"},
                          {"canApply", true}};
  ASSERT_TRUE(publishAndWait(summary));
  // The candidate is drawn in the summary tab only, so the click is needed before the query, and
  // the wait after it covers the page's own redraw.
  ASSERT_TRUE(clickOn("[data-key=tab-summary]"));
  ASSERT_TRUE(waitFor(
      [&] { return privateCall("return document.querySelector('.candidate')!==null").isTrue(); }));
  // Three facts in one expression: the tag is readable as text, no script element came of it, and
  // canApply leaves the apply button enabled.
  EXPECT_TRUE(privateCall("return document.querySelector('.candidate').textContent.startsWith("
                          "'<script>')&&document.querySelector('.candidate script')===null&&"
                          "document.querySelector('[data-action=APPLY_SUMMARY]').disabled===false")
                  .isTrue());
  // Service text stays text: the first row's markup is shown, not parsed.
  ASSERT_TRUE(publishAndWait(deskState(2, "RECORDING")));
  // The new state does not change tabs for the test: the panel was last put on the summary, so the
  // transcript is opened again by a click.
  ASSERT_TRUE(clickOn("[data-key=tab-transcript]"));
  ASSERT_TRUE(waitFor(
      [&] { return privateCall("return document.querySelector('.transcript')!==null").isTrue(); }));
  EXPECT_TRUE(privateCall("return document.querySelector('.transcript b')===null&&"
                          "document.querySelector('.transcript').textContent.includes('<b>')")
                  .isTrue());
  EXPECT_TRUE(owner_.failures.empty());
}

TEST_F(AudioPanelHostDesktopTest, TheRetentionLineSaysWhatIsKept) {
  presentPanel(deskState(1, "IDLE"));
  struct Case {
    json retention;
    // nullopt leaves the field out of the state, which is a different input from false. Both must
    // give the plain sentence; only true adds the remark about the incomplete save.
    std::optional<bool> incomplete;
    const char* shown;  // "" when the line is absent
  };
  const std::vector<Case> cases = {
      {nullptr, std::nullopt, ""},
      {"DISCARD", std::nullopt, "音声は保存しません"},
      {"RETAIN", std::nullopt, "音声を保存します"},
      {"RETAIN", false, "音声を保存します"},
      {"RETAIN", true, "音声を保存します（端末への音声保存は一部未完了です）"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.retention.dump() + " " +
                 (c.incomplete ? (*c.incomplete ? "incomplete" : "complete") : "-"));
    json state = deskState(1, "RECORDING");
    state["retention"] = c.retention;
    state["sources"] = {"MIC"};
    // Written only when the case has a value, so that the cases without one test a state that
    // lacks the key.
    if (c.incomplete) state["retentionIncomplete"] = *c.incomplete;
    ASSERT_TRUE(publishAndWait(state)) << (owner_.failures.empty() ? "" : owner_.failures[0]);
    // A missing line is turned into an empty string, so the first case, with null retention,
    // compares with "" instead of needing a check of its own.
    EXPECT_EQ(privateCall("const n=document.querySelector('.session-bar .retention');"
                          "return n?n.textContent:''")
                  .value,
              c.shown);
  }
}

// Follows one recording from the start click to the end click, then checks the clock and a click
// made by script. The second state raises the epoch to 2, which lets the END check tell a current
// epoch from one remembered from the first state.
TEST_F(AudioPanelHostDesktopTest, TheUsersClicksOnStartAndEndAreAdmitted) {
  presentPanel(deskState(1, "IDLE"));
  snapshot("recording-panel-docked-idle.png");
  ASSERT_TRUE(clickOn("[data-action=START]"));
  ASSERT_TRUE(waitForCommand("START")) << "the click posted nothing the host admitted";
  // The user chose nothing, so the page must fill the payload from the state's preferred sources
  // and retention.
  EXPECT_EQ(owner_.commands.back().payload,
            json({{"sources", {"MIC", "SYSTEM"}}, {"policy", "DISCARD"}}));
  EXPECT_EQ(owner_.commands.back().contextEpoch, 1);

  ASSERT_TRUE(publishAndWait(deskState(2, "RECORDING")));
  ASSERT_TRUE(clickOn("[data-action=END]"));
  ASSERT_TRUE(waitForCommand("END"));
  EXPECT_EQ(owner_.commands.back().contextEpoch, 2);

  // The clock ticks between states.
  host_->publishRecordingClock(2, "RECORDING", 75);
  // 75 seconds is one minute and 15 seconds. The state itself says 61, so "01:15" can come only
  // from the tick, which is given the epoch and capture state already on show.
  EXPECT_TRUE(waitFor([&] {
    return privateCall("return document.querySelector('.recording-clock').textContent").value ==
           "01:15";
  }));
  snapshot("recording-panel-docked-recording.png");

  // A scripted click, even from the panel's own world, posts nothing.
  std::size_t before = owner_.commands.size();
  ASSERT_TRUE(
      privateCall("document.querySelector('[data-action=PAUSE]').click();return true").isTrue());
  // Nothing signals that a message was not sent, so the context runs for a fixed time in which one
  // would have arrived.
  iterateDefaultContextFor(200ms);
  EXPECT_EQ(owner_.commands.size(), before);
  EXPECT_TRUE(owner_.failures.empty());
}

TEST_F(AudioPanelHostDesktopTest, ForgedAndForeignMessagesAreNotAdmitted) {
  presentPanel(deskState(3, "RECORDING"));
  const std::string nonce = host_->nonceForTesting();
  // The control case: an envelope with the real nonce and the current epoch is admitted. Without
  // it the refusals below could have any cause, such as a malformed envelope.
  postFromPanelWorld(envelope(5, nonce, 3));
  ASSERT_EQ(owner_.commands.size(), 1u);
  // Each envelope from here on breaks one rule. The forged and the stale one use 6 and 7, so that
  // their sequence numbers do rise and cannot be the reason for the refusal.
  postFromPanelWorld(envelope(5, nonce, 3));                 // seq not rising
  postFromPanelWorld(envelope(6, std::string(64, 'a'), 3));  // forged nonce
  postFromPanelWorld(envelope(7, nonce, 2));                 // stale epoch
  EXPECT_EQ(owner_.commands.size(), 1u);

  // The page's main world sees no handler and its clicks are not the user's.
  EXPECT_EQ(mainWorld("typeof (window.webkit && window.webkit.messageHandlers && "
                      "window.webkit.messageHandlers.audio)"),
            "undefined");
  // Defined in the panel's world, as the function table test shows, and absent here: the two
  // worlds share the DOM but not their globals.
  EXPECT_EQ(mainWorld("typeof window.norvaleAudioBootstrap"), "undefined");
  mainWorld("document.querySelector('[data-action=END]').click(); 'done'");
  // An iframe of the page itself gets neither the script nor a load.
  mainWorld(
      "const f=document.createElement('iframe');f.src='index.html';document.body.append(f);'ok'");
  // Time for the frame to load and run, if it were allowed to.
  iterateDefaultContextFor(500ms);
  // A missing document and one without the panel both give "false". A document that may not be
  // read at all gives "blocked" and fails, so the test pins down which of the two happens.
  EXPECT_EQ(mainWorld("(() => { try { const d = document.querySelector('iframe').contentDocument; "
                      "return String(!!(d && d.querySelector('.recording-panel'))); } catch (e) { "
                      "return 'blocked'; } })()"),
            "false");
  EXPECT_EQ(owner_.commands.size(), 1u);

  // Once the page's URL moved off the panel URL nothing is admitted.
  mainWorld("history.pushState(null, '', 'index.html#elsewhere'); 'ok'");
  iterateDefaultContextFor(200ms);
  // pushState changes the URL without loading anything, so the script and the nonce are still in
  // place. Sequence 8 and epoch 3 would otherwise be accepted, which leaves the URL as the only
  // difference.
  postFromPanelWorld(envelope(8, nonce, 3));
  EXPECT_EQ(owner_.commands.size(), 1u);
  EXPECT_TRUE(owner_.failures.empty());
}

// Goes from the details to the summary sheet, on to the template list, and back, all in one page.
// The mode changes once by a call on the host, once by the page's request, and then by a call
// again.
TEST_F(AudioPanelHostDesktopTest, TheSummarySheetAndBack) {
  json state = deskState(1, "COMPLETED");
  // The list entry and the detail describe the same template, with the same id and version. The
  // revision is 1 and selectionRevision is 0, so the payload check further down can tell which of
  // the two the page sent.
  state["templates"] = {
      {"revision", 1},
      {"selectionRevision", 0},
      {"loading", false},
      {"status", ""},
      {"query", ""},
      {"category", nullptr},
      {"items",
       {{{"id", uuidNumbered(9)},
         {"version", 1},
         {"name", "定例ミーティング"},
         {"description", "決定事項と宿題をまとめます"},
         {"category", "TEAM"}}}},
      {"hasMore", false},
      {"detail",
       {{"id", uuidNumbered(9)},
        {"version", 1},
        {"name", "定例ミーティング"},
        {"description", "決定事項と宿題をまとめます"},
        {"meetingContext", "週次の定例"},
        {"sections",
         {{{"id", uuidNumbered(10)}, {"title", "決定事項"}, {"instruction", "箇条書きにする"}}}}}},
      {"selection", nullptr}};
  state["models"] = {{{"id", "standard"}, {"label", "標準"}, {"available", true}}};
  state["selectedModelId"] = "standard";
  presentPanel(state);
  host_->present(AudioPanelTab::summary, AudioPanelMode::summary);
  ASSERT_TRUE(waitFor([&] { return host_->isPresented() || !owner_.failures.empty(); }));
  ASSERT_TRUE(owner_.failures.empty()) << owner_.failures[0];
  EXPECT_TRUE(privateCall("return document.querySelector('#summary-modal')!==null").isTrue());

  // The page asks for the template list through the bridge.
  ASSERT_TRUE(clickOn("#summary-modal [data-action=SET_PRESENTATION]"));
  // The click reaches the host as a request, and the host is what changes the mode; the sheet
  // itself is drawn after that, hence the separate waits for the presentation and for the first
  // row.
  ASSERT_TRUE(waitFor([&] { return host_->presentationMode() == AudioPanelMode::templates; }));
  ASSERT_TRUE(waitFor([&] { return host_->isPresented() && owner_.rendered > 0; }));
  ASSERT_TRUE(waitFor([&] {
    return privateCall("return document.querySelector('.templates-tab .rows li')!==null").isTrue();
  }));
  snapshot("recording-panel-modal-templates.png");
  // Only the detail pane chooses a template; the rows offer the detail.
  EXPECT_TRUE(privateCall("return document.querySelector('.rows [data-action=SELECT_SUMMARY_"
                          "TEMPLATE]')===null")
                  .isTrue());
  ASSERT_TRUE(clickOn(".template-detail [data-action=SELECT_SUMMARY_TEMPLATE]"));
  ASSERT_TRUE(waitForCommand("SELECT_SUMMARY_TEMPLATE"));
  // templateVersion comes from the template and catalogRevision from the revision of the whole
  // list, not from selectionRevision, which would be 0.
  EXPECT_EQ(
      owner_.commands.back().payload,
      json({{"templateId", uuidNumbered(9)}, {"templateVersion", 1}, {"catalogRevision", 1}}));

  host_->present(AudioPanelTab::transcript, AudioPanelMode::recordingDetails);
  ASSERT_TRUE(waitFor([&] { return host_->isPresented() || !owner_.failures.empty(); }));
  EXPECT_TRUE(privateCall("return document.querySelector('.recording-panel')!==null").isTrue());
  EXPECT_TRUE(owner_.failures.empty());
}

TEST_F(AudioPanelHostDesktopTest, TheDetailsAskForTheSummarySheet) {
  presentPanel(deskState(1, "COMPLETED"));
  ASSERT_TRUE(clickOn("[data-key=tab-summary]"));
  ASSERT_TRUE(waitFor([&] {
    return privateCall("return document.querySelector('[data-key=open-summary]')!==null").isTrue();
  }));
  ASSERT_TRUE(clickOn("[data-key=open-summary]"));
  ASSERT_TRUE(waitFor([&] {
    // Both conditions are needed: the mode tells which sheet the host has chosen, and isPresented
    // that the page has it on show.
    return host_->presentationMode() == AudioPanelMode::summary && host_->isPresented();
  }));
  EXPECT_TRUE(privateCall("return document.querySelector('#summary-modal')!==null").isTrue());
  snapshot("recording-panel-modal-summary.png");
  EXPECT_TRUE(owner_.commands.empty());  // the host keeps the request for itself
  EXPECT_TRUE(owner_.failures.empty());
}

// Dismissal has two callbacks. The first must have run by the time the call returns; the second
// comes later through the context, and exactly once.
TEST_F(AudioPanelHostDesktopTest, TheClosingAnimationCompletesTheDismissalOnce) {
  presentPanel(deskState(1, "RECORDING"));
  int begun = 0;
  int completed = 0;
  host_->dismissRecordingDetails([&] { ++begun; }, [&] { ++completed; });
  EXPECT_EQ(begun, 1);
  // 5 seconds instead of the usual 30, since this is only an animation with a watchdog behind it.
  ASSERT_TRUE(waitFor([&] { return completed > 0; }, 5s));
  iterateDefaultContextFor(700ms);  // past the watchdog: nothing completes twice
  EXPECT_EQ(completed, 1);
  // The panel stays in the document after the dismissal, still marked as closing.
  EXPECT_EQ(privateCall("return document.querySelector('.recording-panel').dataset.closing").value,
            "true");
  EXPECT_TRUE(owner_.failures.empty());
}

TEST_F(AudioPanelHostDesktopTest, ALostWebProcessFailsThePanelOnce) {
  presentPanel(deskState(1, "RECORDING"));
  static_cast<WebKitGtkWebView&>(host_->web()).terminateWebProcessForTesting();
  ASSERT_TRUE(waitFor([this] { return !owner_.failures.empty(); }));
  // Leaves time for a second report. Comparing the whole list below then checks the code and that
  // it came only once.
  iterateDefaultContextFor(300ms);
  EXPECT_EQ(owner_.failures, std::vector<std::string>{"AUDIO_PROCESS_TERMINATED"});
  EXPECT_TRUE(host_->closed());
}

// The rows of the service's transcript, and the playback slot, as the
// recording coordinator sends them after a recording.
json playbackState(std::int64_t epoch, json slot) {
  json s = deskState(epoch, "COMPLETED");
  // Replaces the default rows, which have no part, revision or final flag.
  s["transcript"] = json::array();
  // Row 2, for example, has utterance id 2, part id 102 and part revision 2. The play command has
  // to repeat these three, so the ids of row and part are kept apart by 100.
  for (int i = 1; i <= 3; ++i)
    s["transcript"].push_back({{"id", uuidNumbered(i)},
                               {"source", "MIC"},
                               {"text", "発言 " + std::to_string(i)},
                               {"startMs", i * 1000},
                               {"endMs", i * 1000 + 900},
                               {"partId", uuidNumbered(100 + i)},
                               {"partRevision", 2},
                               {"final", true},
                               {"speakerKey", nullptr},
                               {"speakerLabel", "話者1"}});
  // A live row is shown but cannot be played from.
  s["transcript"].push_back({{"id", uuidNumbered(9)},
                             {"source", "MIC"},
                             {"text", "話している途中の確定"},
                             {"startMs", 9000},
                             {"endMs", 9900}});
  // The idle slot. Its revision of 3 differs from the rows' part revision of 2, so a payload that
  // mixed them up would not match.
  json playback = {{"schemaVersion", 1}, {"revision", 3},   {"canSeek", true},
                   {"phase", "IDLE"},    {"mode", nullptr}, {"selection", nullptr},
                   {"canStop", false},   {"message", ""},   {"errorCode", nullptr}};
  // Overwrites the top-level keys that `slot` names and keeps the others: with only a phase given,
  // revision stays 3 and canSeek stays true. An empty object changes nothing.
  playback.update(slot);
  s["transcriptPlayback"] = playback;
  return s;
}

TEST_F(AudioPanelHostDesktopTest, ARowsPlayControlPlaysFromItAndThePlayingRowShowsIt) {
  presentPanel(playbackState(4, json::object()));
  // Four rows are shown and three of them are final, so a count of 4 would mean that the live row
  // had got a control as well.
  ASSERT_TRUE(waitFor([&] {
    return privateCall("return document.querySelectorAll('[data-action=PLAY_TRANSCRIPT]').length")
               .value == 3;
  })) << "one control per final row, none for the live row";
  ASSERT_TRUE(clickOn("ol.transcript li:nth-child(2) [data-action=PLAY_TRANSCRIPT]"));
  ASSERT_TRUE(waitForCommand("PLAY_TRANSCRIPT"));
  // The first three values come from the second row and the last one from the playback slot. The
  // same object is sent back below as the slot's selection, which is how the page finds the row to
  // mark.
  const json selection = {{"utteranceId", uuidNumbered(2)},
                          {"partId", uuidNumbered(102)},
                          {"partRevision", 2},
                          {"revision", 3}};
  EXPECT_EQ(owner_.commands.back().payload, selection);

  ASSERT_TRUE(
      publishAndWait(playbackState(4, {{"phase", "PLAYING"},
                                       {"mode", "TRANSCRIPT"},
                                       {"selection", selection},
                                       {"canStop", true},
                                       {"message", "選択した発言の時刻から再生しています。"}})));
  // Plus binds tighter than the && before it, so with no playing row the whole expression is null
  // and the comparison fails instead of throwing in the page.
  EXPECT_EQ(privateCall("const n=document.querySelector('li[data-playback=PLAYING]');"
                        "return n&&n.querySelector('.playing-badge').textContent+'|'+"
                        "n.querySelector('.text').textContent")
                .value,
            "再生中|発言 2");
  EXPECT_EQ(privateCall("return document.querySelector('.playback-line').textContent").value,
            "選択した発言の時刻から再生しています。");
  snapshot("recording-panel-transcript-playing.png");
  ASSERT_TRUE(clickOn("li[data-playback=PLAYING] [data-action=STOP_PLAY]"));
  ASSERT_TRUE(waitForCommand("STOP_PLAY"));

  // A failure names itself on its row; without seeking the controls rest.
  ASSERT_TRUE(publishAndWait(playbackState(
      4, {{"phase", "FAILED"},
          {"mode", "TRANSCRIPT"},
          {"selection", selection},
          {"canSeek", false},
          {"errorCode", "AUDIO_FORBIDDEN"},
          {"message",
           "時刻からの再生・再生位置の確認: 再生権限または音声の保存期間を確認できません。"
           "状態を更新し、利用できる発言を選んでください。（確認コード: "
           "AUDIO_FORBIDDEN）"}})));
  // Joins three facts: the text of the failed row, whether the notice ends with the code, and how
  // many play controls are disabled. With canSeek false that is one for each of the three final
  // rows, hence "発言 2|true|3".
  EXPECT_EQ(privateCall("return document.querySelector('li[data-playback=FAILED] .text')"
                        ".textContent+'|'+document.querySelector('.playback-line.notice')"
                        ".textContent.endsWith('（確認コード: AUDIO_FORBIDDEN）')+'|'+"
                        "document.querySelectorAll('[data-action=PLAY_TRANSCRIPT]:disabled')"
                        ".length")
                .value,
            "発言 2|true|3");
  EXPECT_TRUE(owner_.failures.empty());
}

// Live rows and the running clock change the shown panel in place: the
// rows already shown keep their nodes, and everything else is rebuilt as
// soon as anything else changes.
TEST_F(AudioPanelHostDesktopTest, LiveRowsAndTheClockChangeThePanelInPlace) {
  json state = deskState(1, "RECORDING");
  presentPanel(state);
  // The nodes are kept as globals of the panel's world, where later private calls find them again.
  // Comparing by identity tells a node changed in place from a new one with the same text.
  ASSERT_TRUE(privateCall("window.firstRow=document.querySelector('ol.transcript li');"
                          "window.bar=document.querySelector('.session-bar');"
                          "return window.firstRow!==null")
                  .isTrue());
  // One string for the whole panel: row texts joined by bars, then the partial line or "-", the
  // clock, and whether the first row and the session bar are still the saved nodes. A hidden
  // partial line counts as none.
  const std::string shown =
      "return [...document.querySelectorAll('ol.transcript li .text')].map(n=>n.textContent)"
      ".join('|')+'#'+(document.querySelector('.partial:not([hidden])')||{textContent:'-'})."
      "textContent+'#'+"
      "document.querySelector('.recording-clock').textContent+'#'+"
      "(document.querySelector('ol.transcript li')===window.firstRow)+'#'+"
      "(document.querySelector('.session-bar')===window.bar)";

  // Steps change one shared state in turn, so each builds on those before it and their order
  // matters.
  struct Step {
    const char* name;
    std::function<void(json&)> change;
    const char* expected;
  };
  const std::vector<Step> steps = {
      {"the clock alone", [](json& s) { s["elapsedSeconds"] = 62; },
       "<b>太字ではない</b> 来週の予定を確認します。|資料は共有済みです。#-#01:02#true#true"},
      {"a partial line appears",
       [](json& s) {
         s["elapsedSeconds"] = 63;
         s["partialText"] = "話して";
       },
       "<b>太字ではない</b> "
       "来週の予定を確認します。|資料は共有済みです。#話して#01:03#true#true"},
      {"the partial line grows", [](json& s) { s["partialText"] = "話している"; },
       "<b>太字ではない</b> "
       "来週の予定を確認します。|資料は共有済みです。#話している#01:03#true#true"},
      {"a final row arrives",
       [](json& s) {
         s["transcript"].push_back({{"id", uuidNumbered(3)},
                                    {"source", "MIC"},
                                    {"text", "話しています。"},
                                    {"startMs", 9000},
                                    {"endMs", 9900}});
         s["partialText"] = "次の";
       },
       "<b>太字ではない</b> "
       "来週の予定を確認します。|資料は共有済みです。|話しています。#次の#01:03#"
       "true#true"},
      {"a shown row is corrected and the first leaves",
       [](json& s) {
         // After the erase, index 0 is the former second row, which is then reworded. The saved
         // first row has left, so the first comparison turns false, while the session bar must
         // survive.
         s["transcript"].erase(s["transcript"].begin());
         s["transcript"][0]["text"] = "資料は共有しました。";
       },
       "資料は共有しました。|話しています。#次の#01:03#false#true"},
      {"the state changes", [](json& s) { s["captureState"] = "PAUSED"; },
       "資料は共有しました。|話しています。#次の#01:03#false#false"},
  };
  for (const Step& step : steps) {
    step.change(state);
    ASSERT_TRUE(publishAndWait(state)) << step.name;
    // Live text alone goes to the page at most four times a second, so the
    // page may show it a moment after the render reported above.
    nlohmann::json seen = privateCall(shown).value;
    // Up to 40 rounds of 50 ms, so about 2 seconds, far longer than the quarter second between
    // live updates. A page that is already right skips the loop.
    for (int tries = 0; seen != step.expected && tries < 40; ++tries) {
      // A condition that is never true makes this a pause that keeps the context running; without
      // that the page's update would not get through.
      waitFor([] { return false; }, 50ms);
      seen = privateCall(shown).value;
    }
    EXPECT_EQ(seen, step.expected) << step.name;
    // Saves the current nodes again, so that each step is compared with the panel just before it
    // and not with the one at the start.
    ASSERT_TRUE(privateCall("window.firstRow=document.querySelector('ol.transcript li');"
                            "window.bar=document.querySelector('.session-bar');return true")
                    .isTrue());
  }
  EXPECT_TRUE(owner_.failures.empty());
}

// A full window of live rows moves on by one: the oldest row's node leaves
// and one node arrives; the rows in between stay where they are (moving
// each of them would lay out and paint the whole list again).
TEST_F(AudioPanelHostDesktopTest, TheOldestRowLeavingMovesNoOtherRow) {
  json state = deskState(1, "RECORDING");
  state["transcript"] = json::array();
  const auto row = [](int i) {
    return json{{"id", uuidNumbered(i)},
                {"source", i % 2 ? "MIC" : "SYSTEM"},
                {"text", "発言 " + std::to_string(i)},
                {"startMs", i * 1000},
                {"endMs", i * 1000 + 900}};
  };
  for (int i = 1; i <= 6; ++i) state["transcript"].push_back(row(i));
  presentPanel(state);
  // Watches only the list's direct children, so a change of text inside a row does not count.
  // Moving a row counts as one removal and one addition, which is how a reordering page would show
  // up in the totals.
  ASSERT_TRUE(privateCall("window.moves={added:0,removed:0};"
                          "new MutationObserver(records=>{for(const r of records){"
                          "window.moves.added+=r.addedNodes.length;"
                          "window.moves.removed+=r.removedNodes.length;}})"
                          ".observe(document.querySelector('ol.transcript'),{childList:true});"
                          "return true")
                  .isTrue());
  // The window goes from rows 1 to 6 to rows 2 to 7, with five rows in common.
  state["transcript"].erase(state["transcript"].begin());
  state["transcript"].push_back(row(7));
  ASSERT_TRUE(publishAndWait(state));
  // New rows are live parts, which reach the page at most once a second:
  // the render above may be an earlier part's.
  const auto shown = [this] {
    // The timeout puts the reading into a later task, after the observer has received its records.
    // Totals and texts are read together, so they describe the same moment.
    return privateCall(
               "return new Promise(done=>setTimeout(()=>done({moves:window.moves,texts:"
               "[...document.querySelectorAll('ol.transcript li .text')].map(n=>n.textContent)"
               "}),0))")
        .value;
  };
  json seen = shown();
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  // Ends when row 7 is last, after 10 seconds, or when the answer holds no list of texts. The
  // comparison below decides in each case, so leaving the loop is not a pass in itself.
  while (seen["texts"].is_array() && !seen["texts"].empty() && seen["texts"].back() != "発言 7" &&
         std::chrono::steady_clock::now() < deadline) {
    iterateDefaultContextFor(100ms);
    seen = shown();
  }
  EXPECT_EQ(seen, (json{{"moves", {{"added", 1}, {"removed", 1}}},
                        {"texts", {"発言 2", "発言 3", "発言 4", "発言 5", "発言 6", "発言 7"}}}));
  EXPECT_TRUE(owner_.failures.empty());
}

// As in the main window: the card is a layer of an overlay over another
// view, and the pointer rests where the card appears (the user just
// clicked there to open it). A view just revealed draws, and so takes
// input, only a while later (under load seconds later): START stays
// disabled until then, and the one click on it, made as soon as it is
// enabled, counts at once.
TEST_F(AudioPanelHostDesktopTest, TheFirstClickOnAJustShownCardCountsAtOnce) {
  // The outcome depends on timing, so the whole sequence is repeated with a new window and host,
  // and must succeed in each round.
  constexpr int kRounds = 6;
  int admitted = 0;
  for (int round = 0; round < kRounds; ++round) {
    SCOPED_TRACE(round);
    window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_default_size(GTK_WINDOW(window_), 673, 440);
    gtk_window_move(GTK_WINDOW(window_), 0, 0);
    GtkWidget* overlay = gtk_overlay_new();
    // An event box has an input window of its own, so it receives the opening click and stands in
    // for the view beneath the card.
    GtkWidget* below = gtk_event_box_new();
    gtk_container_add(GTK_CONTAINER(overlay), below);
    gtk_container_add(GTK_CONTAINER(window_), overlay);
    gtk_widget_show_all(window_);
    // The click below needs a window that is on the screen, since it goes through the display and
    // not to a widget.
    ASSERT_TRUE(waitFor([&] { return gtk_widget_get_mapped(below) == TRUE; }));
    AudioPanelHostEnvironment environment;
    environment.webViews = &factory_;
    environment.executor = &executor_;
    environment.packagedRoot = NORVALE_AUDIO_RESOURCES_DIR;
    // Uses mountFor in place of makeHost's surfaceFor, so that the card becomes a layer of the
    // overlay. The overlay belongs to window_, which is destroyed only after the host.
    environment.mountFor = [overlay](WebView& web) -> std::shared_ptr<AudioPanelMount> {
      return std::make_shared<GtkAudioPanelMount>(overlay,
                                                  static_cast<WebKitGtkWebView&>(web).widget());
    };
    host_ = std::make_unique<AudioPanelHost>(std::move(environment), std::nullopt,
                                             AudioPanelTab::transcript,
                                             AudioPanelMode::recordingDetails);
    // The owner serves all rounds, so its list is emptied to make the counts below speak for this
    // round alone.
    owner_.commands.clear();
    host_->setOwner(owner_.weakPtr());
    int ox = 0, oy = 0;
    gdk_window_get_origin(gtk_widget_get_window(window_), &ox, &oy);
    // Near the middle of the 673-pixel width and 40 pixels above the bottom edge. The host is not
    // shown yet, so this click goes to the view below and leaves the pointer resting where the
    // card will appear.
    clickScreenForTesting(ox + 336, oy + 400);
    host_->publish(deskState(1, "IDLE"));
    host_->show(true);
    ASSERT_TRUE(waitFor([this] { return host_->isPresented() || !owner_.failures.empty(); }));
    ASSERT_TRUE(owner_.failures.empty()) << owner_.failures[0];
    ASSERT_TRUE(waitFor([&] {
      return privateCall("return document.querySelector('[data-action=START]:enabled')!==null")
          .isTrue();
    }));
    // clickAt and not clickOn: waiting for inputReady here would hide a START button that is
    // enabled too early, which is what this test looks for.
    ASSERT_TRUE(clickAt("[data-action=START]:enabled"));
    if (waitFor([&] { return !owner_.commands.empty(); }, 3s)) ++admitted;
    // A click that is held back and then delivered again would start two recordings, so one
    // command is also the upper limit.
    EXPECT_LE(owner_.commands.size(), 1u);
    // The same order as in TearDown. Clearing window_ keeps TearDown from destroying it a second
    // time; if an assertion leaves the round early, both are still set and TearDown cleans up.
    host_.reset();
    gtk_widget_destroy(window_);
    window_ = nullptr;
    iterateDefaultContextFor(50ms);
  }
  EXPECT_EQ(admitted, kRounds);
}

}  // namespace
}  // namespace norvale
