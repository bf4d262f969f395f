#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "base/files/TemporaryDirectoryForTesting.h"
#include "features/notes/editor/host/EditorHost.h"
#include "features/notes/editor/host/EditorHostState.h"
#include "features/notes/editor/host/EditorHostViews.h"
#include "platform/glib/GLibExecutor.h"
#include "platform/glib/GLibTestLoop.h"
#include "platform/web/PageFunctionCall.h"
#include "platform/webkit/WebKitDesktopTesting.h"
#include "platform/webkit/WebKitGtkWebView.h"
#include "platform/webkit/WebKitGtkWebViewFactory.h"

// The editor host's bridge in a real WebKitGTK view under the desktop
// session's Xvfb, with a small page of the test's own: the page's bridge in
// the private world gets its frames admitted; a script of the page's main
// world and a frame inside the page get nothing admitted, even with a
// perfect envelope in hand.

namespace norvale {
namespace {

using json = nlohmann::json;

// The bridge of the test page, injected into the private world: answers
// the bootstrap with READY, applies every snapshot it is sent and lets the
// test post further frames through window.norvaleTestPost.
constexpr char kBridgeScript[] = R"JS(
(() => {
  let binding = null;
  let seq = 0;
  let begin = null;
  let chunks = [];
  const id = (n) => '00000000-0000-4000-8000-' + String(n).padStart(12, '0');
  const frame = (type, payload) => JSON.stringify({
    protocol_version: 1, session_id: binding.session_id, document_handle: binding.document_handle,
    nonce: binding.nonce, seq: ++seq, message_id: id(seq), direction: 'EDITOR_TO_NATIVE', type,
    payload});
  const post = (type, payload) => window.webkit.messageHandlers.editor.postMessage(frame(type, payload));
  window.norvaleBootstrap = (value) => {
    binding = value;
    post('READY', {editor_build: 'desktop-test', supported_version: 1});
  };
  window.norvaleReceive = (value) => {
    if (value.type === 'SNAPSHOT_BEGIN') { begin = value.payload; chunks = []; }
    if (value.type === 'SNAPSHOT_CHUNK') chunks.push(atob(value.payload.base64));
    if (value.type === 'SNAPSHOT_END') {
      const note = JSON.parse(chunks.join('')).note;
      post('SNAPSHOT_APPLIED', {transfer_id: begin.transfer_id, revision: note.revision,
                                order_version: note.order_version});
    }
  };
  window.norvaleTestPost = post;
  window.norvaleTestNext = () => seq + 1;
})();
)JS";

// The pane's views for the test: the web view goes straight into a window.
class WindowEditorViews final : public EditorHostViews {
 public:
  explicit WindowEditorViews(GtkWidget* window) : window_(window) {}
  void setRootHidden(bool) override {}
  bool rootHiddenOrInHiddenAncestor() const override { return false; }
  bool inVisibleWindow() const override { return true; }
  void setTopInset(double) override {}
  void placeWebView(WebView& web) override {
    gtk_container_add(GTK_CONTAINER(window_), static_cast<WebKitGtkWebView&>(web).widget());
    gtk_widget_show_all(window_);
  }
  void removeWebView(WebView& web) override {
    gtk_container_remove(GTK_CONTAINER(window_), static_cast<WebKitGtkWebView&>(web).widget());
  }
  void setCoverHidden(bool) override {}
  void resetCoverAlpha() override {}
  void fadeOutCover(Nanoseconds, std::function<void()> done) override {
    if (done) done();
  }
  void setShowsSkeleton(bool) override {}
  bool reducedMotion() const override { return true; }
  void setFailureLabel(const std::string&) override {}
  void setFailureLabelHidden(bool) override {}
  void setRetryButtonHidden(bool) override {}
  void setRetryButtonEnabled(bool) override {}

 private:
  GtkWidget* window_;
};

bool waitUntil(const std::function<bool()>& done,
               std::chrono::milliseconds timeout = std::chrono::seconds(30)) {
  return iterateDefaultContextUntil(done, timeout);
}

class EditorHostDesktopTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    ASSERT_TRUE(initWebKitDesktopForTesting()) << "no display: run inside scripts/desktop-session";
  }

  void SetUp() override {
    write("editor.js", kBridgeScript);
    write("index.html",
          "<!doctype html><html><head><meta charset=\"utf-8\"><link rel=\"stylesheet\" "
          "href=\"editor.css\"></head><body><p id=\"page\">editor</p></body></html>");
    write("editor.css", "body { font: 14px sans-serif; }");
    window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_default_size(GTK_WINDOW(window_), 640, 480);
    EditorHostEnvironment environment;
    environment.webViews = &factory_;
    environment.executor = &executor_;
    environment.views = std::make_shared<WindowEditorViews>(window_);
    environment.resources = folder_.path();
    host_ = std::make_unique<EditorHost>(std::move(environment), 30);
  }

  void TearDown() override {
    host_.reset();
    if (window_) gtk_widget_destroy(window_);
    iterateDefaultContextFor(std::chrono::milliseconds(50));
  }

  void write(const std::string& name, const std::string& text) {
    std::ofstream(folder_.path() / name, std::ios::binary) << text;
  }

  void openNote() {
    host_->bind({{"id", "00000000-0000-4000-8000-00000000c001"},
                 {"kind", "RAW"},
                 {"title", "note"},
                 {"revision", 3},
                 {"order_version", 2},
                 {"blocks", json::array()}},
                false, false);
    ASSERT_TRUE(waitUntil([this] {
      return host_->state().applied || host_->stopped() || host_->initializationFailureCode();
    })) << "the page never applied its first snapshot";
    ASSERT_TRUE(host_->state().applied) << host_->initializationFailureCode().value_or("");
  }

  WebKitGtkWebView& view() { return static_cast<WebKitGtkWebView&>(*host_->web()); }

  // Runs `body` in the editor's private world, like the host's own calls.
  PageCallResult privateCall(const std::string& body, json arguments = json::object()) {
    std::optional<PageCallResult> result;
    host_->web()->callPageFunction(
        PageFunctionCall{body, std::move(arguments)},
        [&result](PageCallResult answer) { result = std::move(answer); });
    EXPECT_TRUE(waitUntil([&result] { return result.has_value(); })) << body;
    return result.value_or(PageCallResult::failed("watchdog"));
  }

  // A SELECTION frame of the current binding with the page's next number,
  // as the page's own bridge would write it.
  std::string selectionFrame(std::int64_t local) {
    auto next = privateCall("return window.norvaleTestNext()");
    const Binding& binding = *host_->binding();
    json point = {{"block_id", "5f0f3a3e-0c63-4c2f-9a57-1d6b0b9f2a11"}, {"offset", 0}};
    return json{{"protocol_version", 1},
                {"session_id", binding.sessionID()},
                {"document_handle", binding.handle()},
                {"nonce", binding.nonce()},
                {"seq", next.value},
                {"message_id", "11111111-0000-4000-8000-000000000001"},
                {"direction", "EDITOR_TO_NATIVE"},
                {"type", "SELECTION"},
                {"payload", {{"local_revision", local}, {"anchor", point}, {"focus", point}}}}
        .dump();
  }

  files::TemporaryDirectoryForTesting folder_;
  GLibExecutor executor_;
  WebKitGtkWebViewFactory factory_;
  GtkWidget* window_ = nullptr;
  std::unique_ptr<EditorHost> host_;
};

TEST_F(EditorHostDesktopTest, ThePagesBridgeGetsItsFramesAdmitted) {
  openNote();
  EXPECT_EQ(host_->initializationStage(), "APPLIED");
  auto posted = privateCall(
      "window.norvaleTestPost('SELECTION', {local_revision: 5, anchor: point, focus: point});"
      "return true",
      {{"point", {{"block_id", "5f0f3a3e-0c63-4c2f-9a57-1d6b0b9f2a11"}, {"offset", 0}}}});
  ASSERT_TRUE(posted.isTrue()) << posted.failure;
  EXPECT_TRUE(waitUntil([this] { return host_->latestDraftRevision() == 5; }));
  EXPECT_FALSE(host_->stopped());
}

TEST_F(EditorHostDesktopTest, TheMainWorldAndAFrameInsideThePageGetNothingAdmitted) {
  openNote();
  // The page's own world sees neither the handler nor the bridge.
  EXPECT_EQ(
      evaluateInMainWorldForTesting(view(),
                                    "typeof (window.webkit && window.webkit.messageHandlers && "
                                    "window.webkit.messageHandlers.editor)"),
      "undefined");
  EXPECT_EQ(evaluateInMainWorldForTesting(view(), "typeof window.norvaleBootstrap"), "undefined");

  // Even handed a perfect next frame, a main-world script cannot post it.
  const std::string forged = selectionFrame(77);
  std::string attempt = evaluateInMainWorldForTesting(
      view(), "(() => { try { window.webkit.messageHandlers.editor.postMessage(" +
                  json(forged).dump() +
                  "); return 'posted'; } catch (e) { return 'refused'; } })()");
  EXPECT_EQ(attempt, "refused");
  iterateDefaultContextFor(std::chrono::milliseconds(300));
  EXPECT_EQ(host_->latestDraftRevision(), 0);
  EXPECT_FALSE(host_->stopped());

  // The page's own bridge can post the very same frame.
  auto own = privateCall("window.webkit.messageHandlers.editor.postMessage(text); return true",
                         {{"text", forged}});
  ASSERT_TRUE(own.isTrue()) << own.failure;
  EXPECT_TRUE(waitUntil([this] { return host_->latestDraftRevision() == 77; }));

  // A frame made inside the page from text (srcdoc) with the next perfect
  // frame: its load is refused as a subframe navigation, which ends the
  // session, and its script never reaches the handler.
  const std::string next = selectionFrame(88);
  int revoked = 0;
  host_->callbacks().onRevoked = [&] { ++revoked; };
  evaluateInMainWorldForTesting(
      view(),
      "(() => { const f = document.createElement('iframe'); f.srcdoc = '<script>"
      "try { window.webkit.messageHandlers.editor.postMessage(' + JSON.stringify(" +
          json(next).dump() +
          ") + '); } catch (e) {}</' + 'script>'; document.body.append(f); return 'ok'; "
          "})()");
  EXPECT_TRUE(waitUntil([&] { return revoked > 0; }, std::chrono::seconds(10)));
  iterateDefaultContextFor(std::chrono::milliseconds(300));
  EXPECT_EQ(host_->latestDraftRevision(), 77);
  EXPECT_EQ(host_->initializationFailureCode(), "EDITOR.APPLIED.NAVIGATION_REJECTED");
}

TEST_F(EditorHostDesktopTest, AFrameLoadingAPageEndsTheSessionBeforeItLoads) {
  openNote();
  int revoked = 0;
  host_->callbacks().onRevoked = [&] { ++revoked; };
  evaluateInMainWorldForTesting(view(),
                                "(() => { const f = document.createElement('iframe'); "
                                "f.src = 'index.html'; document.body.append(f); return 'ok'; })()");
  ASSERT_TRUE(waitUntil([&] { return revoked > 0; }, std::chrono::seconds(10)));
  EXPECT_EQ(host_->initializationFailureCode(), "EDITOR.APPLIED.NAVIGATION_REJECTED");
  EXPECT_EQ(evaluateInMainWorldForTesting(
                view(),
                "(() => { const d = document.querySelector('iframe').contentDocument; "
                "return String(!!(d && d.querySelector('#page'))); })()"),
            "false");
  EXPECT_EQ(host_->web()->currentURL(), EditorHost::kPageURL);
}

}  // namespace
}  // namespace norvale
