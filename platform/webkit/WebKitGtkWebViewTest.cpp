#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <iterator>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "base/log/Log.h"
#include "platform/glib/GLibTestLoop.h"
#include "platform/web/FakeWebViewListener.h"
#include "platform/web/PageCall.h"
#include "platform/web/PageFunction.h"
#include "platform/web/PageFunctionCall.h"
#include "platform/web/WebViewConfiguration.h"
#include "platform/webkit/WebKitDesktopTesting.h"
#include "platform/webkit/WebKitGtkWebView.h"

// A real GtkWindow with a real WebKitGTK view under the desktop session's
// Xvfb, serving a tiny page from a private scheme. Every wait has a watchdog.

namespace norvale {
namespace {

constexpr char kScheme[] = "norvale-test";
constexpr char kWorld[] = "NorvaleTestWorld";
constexpr char kPage[] = "norvale-test://bundle/index.html";
constexpr char kFramedPage[] = "norvale-test://bundle/with-frame.html";
constexpr char kFrame[] = "norvale-test://bundle/frame.html";

// The page's own script runs in the main world: it records whether it can
// see the handler and tries to post through it anyway.
constexpr char kIndexHTML[] = R"(<!doctype html>
<html><head><meta charset="utf-8"><link rel="stylesheet" href="style.css"></head>
<body><p id="content">page</p>
<img src="missing.png" onerror="document.documentElement.dataset.imageFailed='yes'">
<script>
const handlers = window.webkit && window.webkit.messageHandlers;
document.documentElement.dataset.mainWorldHandler = typeof (handlers && handlers.probe);
try { handlers.probe.postMessage("from the main world"); document.documentElement.dataset.mainWorldPosted = "yes"; }
catch (e) { document.documentElement.dataset.mainWorldPosted = "no"; }
</script></body></html>)";

constexpr char kFramedHTML[] = R"(<!doctype html>
<html><head><meta charset="utf-8"></head><body><iframe src="frame.html"></iframe></body></html>)";

constexpr char kFrameHTML[] = R"(<!doctype html>
<html><head><meta charset="utf-8"></head><body data-frame-loaded="yes">frame</body></html>)";

constexpr char kStyleCSS[] = "body { background: rgb(1, 2, 3); color: white; font-size: 32px; }";

// Injected into the top frame, in the private world.
constexpr char kUserScript[] = R"(
window.webkit.messageHandlers.probe.postMessage(JSON.stringify({from: "private", url: location.href}));
window.webkit.messageHandlers.probe.postMessage({not: "a string"});
window.webkit.messageHandlers.probe.postMessage("a\u0000b");
)";

std::vector<std::uint8_t> bytesOf(std::string_view text) {
  return {text.begin(), text.end()};
}

bool waitUntil(const std::function<bool()>& done,
               std::chrono::milliseconds timeout = std::chrono::seconds(30)) {
  return iterateDefaultContextUntil(done, timeout);
}

void runFor(std::chrono::milliseconds duration) {
  iterateDefaultContextFor(duration);
}

class WebKitGtkWebViewTest : public ::testing::Test, public WebViewListener {
 protected:
  static void SetUpTestSuite() {
    ASSERT_TRUE(initWebKitDesktopForTesting()) << "no display: run inside scripts/desktop-session";
  }

  void TearDown() override {
    view_.reset();
    if (window_) gtk_widget_destroy(window_);
    runFor(std::chrono::milliseconds(50));
  }

  // Makes the view in a shown window; the scheme serves the four test files
  // and answers every other URL with an error.
  void makeView() {
    WebViewConfiguration configuration;
    configuration.contentWorldName = kWorld;
    configuration.schemes.push_back(
        {kScheme, [this](const SchemeRequest& request) -> std::optional<SchemeResource> {
           schemeRequests_.push_back(request.url);
           static const std::map<std::string, std::pair<const char*, const char*>> files{
               {kPage, {"text/html", kIndexHTML}},
               {kFramedPage, {"text/html", kFramedHTML}},
               {kFrame, {"text/html", kFrameHTML}},
               {"norvale-test://bundle/style.css", {"text/css", kStyleCSS}},
           };
           auto found = files.find(request.url);
           if (found == files.end()) return std::nullopt;
           return SchemeResource{found->second.first, bytesOf(found->second.second)};
         }});
    view_ = std::make_unique<WebKitGtkWebView>(std::move(configuration));
    window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_default_size(GTK_WINDOW(window_), 640, 480);
    gtk_container_add(GTK_CONTAINER(window_), view_->widget());
    gtk_widget_show_all(window_);
  }

  // The policy of a pane host: the top frame may load `page` once; nothing
  // else, at either stage. `allowUnknownFrameRequests` lets a request with an
  // unknown frame through so that the response stage is what decides.
  void listen(const std::string& page, bool allowUnknownFrameRequests = false) {
    page_ = page;
    allowUnknownFrameRequests_ = allowUnknownFrameRequests;
    view_->setListener(listenerFactory_.weakPtr());
  }

  NavigationDecision decideNavigation(const NavigationAction& action) override {
    actions_.push_back(action);
    bool allowed =
        action.url == page_ && action.frame == NavigationFrame::main && finished_.empty();
    if (allowUnknownFrameRequests_ && action.stage == NavigationStage::request &&
        action.frame == NavigationFrame::unknown)
      allowed = true;
    return allowed ? NavigationDecision::allow : NavigationDecision::refuse;
  }
  void loadCommitted(const std::string& url) override { committed_.push_back(url); }
  void loadFinished(const std::string& url) override { finished_.push_back(url); }
  void loadFailed(const LoadFailure& failure) override { failures_.push_back(failure); }
  void webProcessTerminated() override { ++terminations_; }

  void loadAndWait(const std::string& page) {
    view_->load(page);
    ASSERT_TRUE(waitUntil([this] { return !finished_.empty() || !failures_.empty(); }))
        << "page never finished";
    ASSERT_TRUE(failures_.empty()) << failures_.front().description;
  }

  PageCallResult call(const std::string& body,
                      nlohmann::json arguments = nlohmann::json::object()) {
    std::optional<PageCallResult> result;
    view_->callPageFunction(PageFunctionCall{body, std::move(arguments)},
                            [&result](PageCallResult answer) { result = std::move(answer); });
    EXPECT_FALSE(result) << "completed inside the call";
    EXPECT_TRUE(waitUntil([&result] { return result.has_value(); }))
        << "page call never completed: " << body;
    return result.value_or(PageCallResult::failed("watchdog"));
  }

  std::vector<const NavigationAction*> actionsFor(const std::string& url) const {
    std::vector<const NavigationAction*> found;
    for (const auto& action : actions_)
      if (action.url == url) found.push_back(&action);
    return found;
  }

  GtkWidget* window_ = nullptr;
  std::unique_ptr<WebKitGtkWebView> view_;
  std::vector<std::string> schemeRequests_;
  std::vector<NavigationAction> actions_;
  std::vector<std::string> committed_;
  std::vector<std::string> finished_;
  std::vector<LoadFailure> failures_;
  int terminations_ = 0;
  std::string page_;
  bool allowUnknownFrameRequests_ = false;
  WeakPtrFactory<WebViewListener> listenerFactory_{this};
};

TEST_F(WebKitGtkWebViewTest, LoadsFromTheSchemeAndOnlyThePrivateWorldReachesTheHandler) {
  makeView();
  listen(kPage);
  std::vector<ScriptMessage> messages;
  view_->addUserScript(kUserScript, UserScriptInjectionTime::documentEnd);
  ASSERT_TRUE(view_->addScriptMessageHandler(
      "probe", [&](const ScriptMessage& m) { messages.push_back(m); }));
  EXPECT_FALSE(view_->addScriptMessageHandler("probe", [](const ScriptMessage&) {}));
  EXPECT_TRUE(view_->isEphemeral());

  loadAndWait(kPage);
  ASSERT_TRUE(waitUntil([&] { return messages.size() >= 2; }));
  runFor(std::chrono::milliseconds(200));  // room for a stray main-world message

  EXPECT_EQ(committed_, std::vector<std::string>{kPage});
  EXPECT_EQ(finished_, std::vector<std::string>{kPage});
  EXPECT_EQ(view_->currentURL(), kPage);
  // The host's own load is reported as the top frame's, at both stages.
  auto pageActions = actionsFor(kPage);
  ASSERT_EQ(pageActions.size(), 2u);
  EXPECT_EQ(pageActions[0]->stage, NavigationStage::request);
  EXPECT_EQ(pageActions[0]->frame, NavigationFrame::main);
  EXPECT_EQ(pageActions[1]->stage, NavigationStage::response);
  EXPECT_EQ(pageActions[1]->frame, NavigationFrame::main);

  // The private world's two string posts arrive, exactly; the object post
  // and the main world's attempt do not.
  ASSERT_EQ(messages.size(), 2u);
  EXPECT_EQ(nlohmann::json::parse(messages[0].body),
            (nlohmann::json{{"from", "private"}, {"url", kPage}}));
  EXPECT_EQ(messages[0].pageURL, kPage);
  EXPECT_EQ(messages[1].body, std::string("a\0b", 3));

  auto seen = call(
      "const d=document.documentElement.dataset;"
      "return {handler:d.mainWorldHandler, posted:d.mainWorldPosted, image:d.imageFailed ?? null,"
      " background:getComputedStyle(document.body).backgroundColor,"
      " privateHandler:typeof window.webkit.messageHandlers.probe};");
  ASSERT_TRUE(seen.succeeded) << seen.failure;
  EXPECT_EQ(seen.value["handler"], "undefined");
  EXPECT_EQ(seen.value["posted"], "no");
  EXPECT_EQ(seen.value["privateHandler"], "object");
  // The listed style sheet was served; the unlisted image failed to load.
  EXPECT_EQ(seen.value["background"], "rgb(1, 2, 3)");
  EXPECT_EQ(seen.value["image"], "yes");
  EXPECT_NE(std::find(schemeRequests_.begin(), schemeRequests_.end(),
                      "norvale-test://bundle/missing.png"),
            schemeRequests_.end());

  // After removal the private world no longer finds the handler.
  view_->removeScriptMessageHandler("probe");
  auto afterRemoval = call("return typeof window.webkit?.messageHandlers?.probe;");
  EXPECT_EQ(afterRemoval.value, "undefined");
}

TEST_F(WebKitGtkWebViewTest, RefusesTheIframeAndEveryNavigationOffThePage) {
  makeView();
  listen(kFramedPage);
  loadAndWait(kFramedPage);

  // The iframe's request is not the view's own load: its frame is unknown and
  // the policy refuses it before the scheme is asked.
  auto frameActions = actionsFor(kFrame);
  ASSERT_EQ(frameActions.size(), 1u);
  EXPECT_EQ(frameActions[0]->frame, NavigationFrame::unknown);
  EXPECT_EQ(std::count(schemeRequests_.begin(), schemeRequests_.end(), kFrame), 0);

  for (const char* target : {"https://example.invalid/", kFramedPage, kPage}) {
    auto before = actions_.size();
    auto started = call("location.href = target; return true;", {{"target", target}});
    ASSERT_TRUE(started.isTrue()) << started.failure;
    ASSERT_TRUE(waitUntil([&] { return actions_.size() > before; })) << target;
    runFor(std::chrono::milliseconds(200));
    EXPECT_EQ(actions_[before].url, target);
    EXPECT_EQ(actions_[before].frame, NavigationFrame::unknown) << target;
    EXPECT_EQ(view_->currentURL(), kFramedPage) << target;
  }
  EXPECT_EQ(committed_.size(), 1u);
  EXPECT_EQ(finished_.size(), 1u);
  EXPECT_TRUE(failures_.empty());
  for (const auto& failure : failures_) ADD_FAILURE() << failure.url << ": " << failure.description;
}

TEST_F(WebKitGtkWebViewTest, TheResponseStageNamesTheSubframe) {
  makeView();
  listen(kFramedPage, /*allowUnknownFrameRequests=*/true);
  loadAndWait(kFramedPage);

  // The request was let through, so the scheme served the frame, but the
  // response stage knew it for a subframe and the policy refused it there.
  auto frameActions = actionsFor(kFrame);
  ASSERT_EQ(frameActions.size(), 2u);
  EXPECT_EQ(frameActions[1]->stage, NavigationStage::response);
  EXPECT_EQ(frameActions[1]->frame, NavigationFrame::sub);
  auto frameState = call(
      "const d=document.querySelector('iframe').contentDocument;"
      "return d ? (d.body ? (d.body.dataset.frameLoaded ?? 'empty') : 'no body') : 'no document';");
  ASSERT_TRUE(frameState.succeeded) << frameState.failure;
  EXPECT_NE(frameState.value, "yes");
  EXPECT_EQ(view_->currentURL(), kFramedPage);
}

TEST_F(WebKitGtkWebViewTest, AMainFrameLoadTheSchemeRefusesFailsWithoutAFinish) {
  makeView();
  const std::string unlisted = "norvale-test://bundle/unlisted.html";
  listen(unlisted);
  view_->load(unlisted);
  ASSERT_TRUE(waitUntil([this] { return !failures_.empty(); }));
  runFor(std::chrono::milliseconds(300));  // room for a finish that must not come

  ASSERT_EQ(failures_.size(), 1u);
  EXPECT_EQ(failures_[0].url, unlisted);
  EXPECT_FALSE(failures_[0].description.empty());
  EXPECT_TRUE(finished_.empty());
  EXPECT_TRUE(committed_.empty());
}

// What a cursor mirror measures again by: everything that may change what
// the page shows moves the revision, a call that only reads does not.
TEST_F(WebKitGtkWebViewTest, TheContentRevisionMovesWithWhatMayChangeThePage) {
  makeView();
  listen(kPage);
  std::vector<ScriptMessage> messages;
  ASSERT_TRUE(view_->addScriptMessageHandler(
      "probe", [&](const ScriptMessage& m) { messages.push_back(m); }));
  const std::uint64_t unloaded = view_->contentRevision();
  loadAndWait(kPage);
  EXPECT_GT(view_->contentRevision(), unloaded);

  std::uint64_t before = view_->contentRevision();
  std::optional<PageCallResult> read;
  PageFunctionCall readOnly{"return document.title;"};
  readOnly.changesPage = false;
  view_->callPageFunction(std::move(readOnly),
                          [&read](PageCallResult answer) { read = std::move(answer); });
  ASSERT_TRUE(waitUntil([&read] { return read.has_value(); }));
  EXPECT_EQ(view_->contentRevision(), before);

  ASSERT_TRUE(call("document.body.append('x'); return true;").succeeded);
  EXPECT_GT(view_->contentRevision(), before);

  // A message the page posts by itself, asked for by a call that only reads.
  before = view_->contentRevision();
  std::optional<PageCallResult> asked;
  PageFunctionCall post{
      "setTimeout(() => window.webkit.messageHandlers.probe.postMessage('moved'), 0);"
      " return true;"};
  post.changesPage = false;
  view_->callPageFunction(std::move(post),
                          [&asked](PageCallResult answer) { asked = std::move(answer); });
  ASSERT_TRUE(waitUntil([&] { return asked.has_value() && !messages.empty(); }));
  EXPECT_GT(view_->contentRevision(), before);

  before = view_->contentRevision();
  GdkEvent* scroll = gdk_event_new(GDK_SCROLL);
  scroll->scroll.window = GDK_WINDOW(g_object_ref(gtk_widget_get_window(view_->widget())));
  scroll->scroll.send_event = TRUE;
  scroll->scroll.direction = GDK_SCROLL_DOWN;
  scroll->scroll.x = 20;
  scroll->scroll.y = 20;
  gdk_event_set_device(
      scroll,
      gdk_seat_get_pointer(gdk_display_get_default_seat(gtk_widget_get_display(view_->widget()))));
  gtk_widget_event(view_->widget(), scroll);
  gdk_event_free(scroll);
  EXPECT_GT(view_->contentRevision(), before);
}

TEST_F(WebKitGtkWebViewTest, PageFunctionsTakeJSONArgumentsAndAnswerJSON) {
  makeView();
  listen(kPage);
  loadAndWait(kPage);

  nlohmann::json value = {
      {"flag", true}, {"list", {1, "two", nullptr, false}}, {"nested", {{"n", 2.5}}}};
  auto echoed = call(
      "await new Promise(resolve => setTimeout(resolve, 10));"
      "return {echo: value, flagType: typeof value.flag, isArray: Array.isArray(value.list), "
      "extra: extra};",
      {{"value", value}, {"extra", "x/y"}});
  ASSERT_TRUE(echoed.succeeded) << echoed.failure;
  EXPECT_EQ(echoed.value,
            (nlohmann::json{
                {"echo", value}, {"flagType", "boolean"}, {"isArray", true}, {"extra", "x/y"}}));

  struct Case {
    const char* label;
    const char* body;
    nlohmann::json arguments;
    bool succeeded;
    nlohmann::json value;
  };
  const Case cases[] = {
      {"true", "return true;", nlohmann::json::object(), true, true},
      {"undefined reads as null", "return undefined;", nlohmann::json::object(), true, nullptr},
      {"no return", "document.title;", nlohmann::json::object(), true, nullptr},
      {"a rejected promise", "return Promise.reject(new Error('no'));", nlohmann::json::object(),
       false, nullptr},
      {"a thrown error", "throw new Error('no');", nlohmann::json::object(), false, nullptr},
      {"a missing function",
       "return window.norvaleMissing(value);",
       {{"value", 1}},
       false,
       nullptr},
      {"an unusable argument name", "return 1;", {{"not-a-name", 1}}, false, nullptr},
  };
  for (const auto& c : cases) {
    auto result = call(c.body, c.arguments);
    EXPECT_EQ(result.succeeded, c.succeeded) << c.label << ": " << result.failure;
    EXPECT_EQ(result.value, c.value) << c.label;
  }
}

// A call made from a page's table of functions, in a real page: a function
// the page has answers; one it lacks (renamed, never defined, or no longer a
// function) fails with its name, and the failure reaches the log whatever
// the caller makes of the answer, instead of reading as a silent null.
TEST_F(WebKitGtkWebViewTest, ATableCallOfAFunctionThePageLacksFailsVisibly) {
  makeView();
  listen(kPage);
  loadAndWait(kPage);
  ASSERT_TRUE(call("window.norvaleTestEcho=async (value,extra)=>({echo:value,extra});"
                   "window.norvaleTestNotAFunction=3;return true;")
                  .isTrue());

  std::vector<std::string> warnings;
  log::Sink previous = log::setSink([&warnings](const log::Record& record) {
    if (record.level == log::Level::warning) warnings.emplace_back(record.message);
  });
  struct Case {
    const char* label;
    PageFunctionCall call;
    bool succeeded;
  };
  static constexpr PageFunction<2> echo{"norvaleTestEcho", {"value", "extra"}};
  static constexpr PageFunction<2> renamed{"norvaleTestEchoRenamed", {"value", "extra"}};
  static constexpr PageFunction<0> notAFunction{"norvaleTestNotAFunction"};
  const Case cases[] = {
      {"defined", echo(nlohmann::json{{"n", 1}}, "x"), true},
      {"renamed", renamed(nlohmann::json{{"n", 1}}, "x"), false},
      {"not a function", notAFunction(), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    const std::string function = c.call.function;
    warnings.clear();
    // As a host asks that only waits for the call to settle: the log tells.
    bool settled = false;
    callPage(*view_, c.call, [&settled](const PageCallResult&) { settled = true; });
    ASSERT_TRUE(waitUntil([&settled] { return settled; }));
    const PageCallResult result = call(c.call.body, c.call.arguments);
    EXPECT_EQ(result.succeeded, c.succeeded) << result.failure;
    if (c.succeeded) {
      EXPECT_EQ(result.value, (nlohmann::json{{"echo", {{"n", 1}}}, {"extra", "x"}}));
      EXPECT_TRUE(warnings.empty());
      continue;
    }
    EXPECT_TRUE(result.value.is_null());
    EXPECT_NE(result.failure.find("the page has no function " + function), std::string::npos)
        << result.failure;
    ASSERT_EQ(warnings.size(), 1u);
    EXPECT_EQ(warnings[0].rfind("page call " + function + " failed: ", 0), 0u) << warnings[0];
    EXPECT_NE(warnings[0].find("the page has no function " + function), std::string::npos);
  }
  log::setSink(std::move(previous));
}

TEST_F(WebKitGtkWebViewTest, KillingTheWebProcessReportsTerminationOnce) {
  makeView();
  listen(kPage);
  loadAndWait(kPage);

  view_->terminateWebProcessForTesting();
  ASSERT_TRUE(waitUntil([this] { return terminations_ > 0; }));
  runFor(std::chrono::milliseconds(500));
  EXPECT_EQ(terminations_, 1);
}

// Views share the engine's context but not their schemes or processes: a
// second view that registers the same scheme name with a handler of its own
// gets only its own requests, and its web process dying leaves the first
// view's page running.
TEST_F(WebKitGtkWebViewTest, ViewsWithTheSameSchemeKeepTheirOwnHandlersAndProcesses) {
  makeView();
  listen(kPage);
  std::vector<std::string> otherRequests;
  WebViewConfiguration configuration;
  configuration.contentWorldName = kWorld;
  configuration.schemes.push_back(
      {kScheme, [&otherRequests](const SchemeRequest& request) -> std::optional<SchemeResource> {
         otherRequests.push_back(request.url);
         if (request.url != kPage) return std::nullopt;
         return SchemeResource{"text/html", bytesOf("<!doctype html><p id=\"content\">other</p>")};
       }});
  auto other = std::make_unique<WebKitGtkWebView>(std::move(configuration));
  GtkWidget* otherWindow = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(otherWindow), 320, 240);
  gtk_container_add(GTK_CONTAINER(otherWindow), other->widget());
  gtk_widget_show_all(otherWindow);
  FakeWebViewListener otherListener([](const NavigationAction& action) {
    return action.url == kPage && action.frame == NavigationFrame::main
               ? NavigationDecision::allow
               : NavigationDecision::refuse;
  });
  const std::vector<std::string>& otherFinished = otherListener.finished;
  const int& otherTerminations = otherListener.terminations;
  other->setListener(otherListener.weakPtr());

  loadAndWait(kPage);
  other->load(kPage);
  ASSERT_TRUE(waitUntil([&] { return !otherFinished.empty(); }));

  EXPECT_EQ(otherRequests, std::vector<std::string>{kPage});
  EXPECT_EQ(std::count(schemeRequests_.begin(), schemeRequests_.end(), kPage), 1);
  auto text = [](WebView& view) {
    std::optional<PageCallResult> result;
    view.callPageFunction(
        PageFunctionCall{"return document.getElementById('content').textContent;"},
        [&result](PageCallResult answer) { result = std::move(answer); });
    EXPECT_TRUE(waitUntil([&result] { return result.has_value(); }));
    return result && result->succeeded ? result->value : nlohmann::json();
  };
  EXPECT_EQ(text(*view_), "page");
  EXPECT_EQ(text(*other), "other");

  other->terminateWebProcessForTesting();
  ASSERT_TRUE(waitUntil([&] { return otherTerminations > 0; }));
  runFor(std::chrono::milliseconds(200));
  EXPECT_EQ(terminations_, 0);
  EXPECT_EQ(text(*view_), "page");

  other.reset();
  gtk_widget_destroy(otherWindow);
}

// A scheme stays registered with the shared context once any view used it;
// a view that did not ask for it must not reach another view's handler, nor
// be served after the view that had it is gone.
// The bytes a process has read from files (its /proc/<pid>/io "rchar"; the
// engine's IPC goes over sockets and is not counted); -1 when gone.
long long bytesReadFromFiles(int pid) {
  std::ifstream io("/proc/" + std::to_string(pid) + "/io");
  for (std::string key; io >> key;) {
    long long value = 0;
    io >> value;
    if (key == "rchar:") return value;
  }
  return -1;
}

// An idle view's web process measures its memory by reading all of
// /proc/self/smaps; at the engine's 30 s that was most of what an idle view
// cost. Past 30 s of its life, the view's process has not read it yet.
TEST_F(WebKitGtkWebViewTest, AnIdleViewsProcessDoesNotMeasureItsMemoryEveryHalfMinute) {
  const std::set<int> before = webProcessesForTesting();
  makeView();
  listen(kPage);
  loadAndWait(kPage);
  int pid = 0;
  for (int candidate : webProcessesForTesting())
    if (!before.count(candidate)) pid = candidate;
  ASSERT_NE(pid, 0) << "the view's web process was not found";
  const auto started = std::chrono::steady_clock::now();
  runFor(std::chrono::seconds(2));
  const long long readBefore = bytesReadFromFiles(pid);
  ASSERT_GE(readBefore, 0);
  // One measurement reads the whole of it.
  std::ifstream smaps("/proc/" + std::to_string(pid) + "/smaps");
  const auto smapsBytes = static_cast<long long>(
      std::distance(std::istreambuf_iterator<char>(smaps), std::istreambuf_iterator<char>()));
  ASSERT_GT(smapsBytes, 10000);
  runFor(std::chrono::duration_cast<std::chrono::milliseconds>(
      std::chrono::seconds(36) - (std::chrono::steady_clock::now() - started)));
  const long long readAfter = bytesReadFromFiles(pid);
  EXPECT_LT(readAfter - readBefore, smapsBytes / 2)
      << "the idle process read " << readAfter - readBefore << " bytes; its smaps is "
      << smapsBytes;
  EXPECT_EQ(terminations_, 0);
}

TEST_F(WebKitGtkWebViewTest, AViewWithoutTheSchemeIsNeverServedByAnotherViewsHandler) {
  for (bool firstViewAlive : {true, false}) {
    SCOPED_TRACE(firstViewAlive ? "the registering view is alive" : "it was destroyed");
    makeView();
    listen(kPage);
    loadAndWait(kPage);
    schemeRequests_.clear();
    if (!firstViewAlive) {
      view_.reset();
      gtk_widget_destroy(window_);
      window_ = nullptr;
    }

    WebViewConfiguration configuration;
    configuration.contentWorldName = kWorld;
    auto other = std::make_unique<WebKitGtkWebView>(std::move(configuration));
    GtkWidget* otherWindow = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_container_add(GTK_CONTAINER(otherWindow), other->widget());
    gtk_widget_show_all(otherWindow);
    FakeWebViewListener otherListener(&FakeWebViewListener::allowEverything);
    const std::vector<LoadFailure>& failures = otherListener.failures;
    other->setListener(otherListener.weakPtr());

    other->load(kPage);
    ASSERT_TRUE(waitUntil([&] { return !failures.empty(); }));
    runFor(std::chrono::milliseconds(200));
    ASSERT_EQ(failures.size(), 1u);
    EXPECT_EQ(failures[0].url, kPage);
    EXPECT_TRUE(otherListener.finished.empty());
    EXPECT_TRUE(schemeRequests_.empty());

    other.reset();
    gtk_widget_destroy(otherWindow);
    TearDown();
    window_ = nullptr;
    actions_.clear();
    committed_.clear();
    finished_.clear();
  }
}

TEST_F(WebKitGtkWebViewTest, WritesAPNGSnapshot) {
  makeView();
  listen(kPage);
  view_->setTransparentBackground(true);
  loadAndWait(kPage);

  auto path = std::filesystem::path(NORVALE_WEBKIT_TEST_OUTPUT_DIR) / "webkit-snapshot.png";
  std::filesystem::remove(path);
  std::optional<std::pair<bool, std::string>> outcome;
  view_->writeSnapshotPNG(path.string(), [&](bool written, const std::string& failure) {
    outcome.emplace(written, failure);
  });
  ASSERT_TRUE(waitUntil([&] { return outcome.has_value(); }));
  ASSERT_TRUE(outcome->first) << outcome->second;
  std::ifstream file(path, std::ios::binary);
  std::string head(8, '\0');
  file.read(head.data(), 8);
  EXPECT_EQ(head, std::string("\x89PNG\r\n\x1a\n", 8));
  std::cout << "snapshot written to " << path.string() << std::endl;
}

TEST_F(WebKitGtkWebViewTest, NothingCompletesAfterTheViewIsDestroyed) {
  makeView();
  listen(kPage);
  loadAndWait(kPage);

  int completions = 0;
  view_->callPageFunction(
      PageFunctionCall{"await new Promise(resolve => setTimeout(resolve, 100)); return 1;"},
      [&](PageCallResult) { ++completions; });
  view_->callPageFunction(PageFunctionCall{"return 1;", {{"bad-name", 1}}},
                          [&](PageCallResult) { ++completions; });
  view_->writeSnapshotPNG(
      (std::filesystem::path(NORVALE_WEBKIT_TEST_OUTPUT_DIR) / "never.png").string(),
      [&](bool, const std::string&) { ++completions; });
  view_.reset();
  runFor(std::chrono::milliseconds(500));
  EXPECT_EQ(completions, 0);
  EXPECT_EQ(terminations_, 0);
}

// A page of a private scheme is a secure context: the engine treats schemes
// it hands to our handlers as trustworthy, so pages there reach its SHA-256
// (the editor page digests 2 MiB snapshots with it) and need no digest of
// their own.
TEST_F(WebKitGtkWebViewTest, APageOfAPrivateSchemeIsASecureContextWithTheEnginesDigest) {
  makeView();
  listen(kPage);
  loadAndWait(kPage);

  const PageCallResult probe = call(R"(
    const bytes = new Uint8Array(await crypto.subtle.digest("SHA-256", new TextEncoder().encode("abc")));
    return {secure: isSecureContext, digest: [...bytes].map((b) => b.toString(16).padStart(2, "0")).join("")};)");
  ASSERT_TRUE(probe.succeeded) << probe.failure;
  EXPECT_EQ(probe.value,
            (nlohmann::json{
                {"secure", true},
                {"digest", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"}}));
}

}  // namespace
}  // namespace norvale
