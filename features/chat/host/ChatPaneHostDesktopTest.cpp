#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "features/chat/host/ChatPage.h"
#include "features/chat/host/ChatPaneHost.h"
#include "features/chat/host/ChatPaneWindow.h"
#include "platform/glib/GLibExecutor.h"
#include "platform/glib/GLibTestLoop.h"
#include "platform/gtk/GtkChatPanelMount.h"
#include "platform/gtk/GtkTestInput.h"
#include "platform/web/FakeWebViewListener.h"
#include "platform/web/FixedFileScheme.h"
#include "platform/web/NavigationAction.h"
#include "platform/web/PageFunctionCall.h"
#include "platform/web/WebViewConfiguration.h"
#include "platform/webkit/WebKitDesktopTesting.h"
#include "platform/webkit/WebKitGtkWebView.h"
#include "platform/webkit/WebKitGtkWebViewFactory.h"

// The real chat page in a real WebKitGTK view under the desktop session's
// Xvfb, in its card over a window: served from its scheme, drawing every
// slot of the states it is sent, and posting commands that only the user's
// clicks and keys get admitted.

namespace norvale {
namespace chat_pane_host_desktop_test {

using json = nlohmann::json;
using namespace std::chrono_literals;

constexpr char kThread[] = "00000000-0000-4000-8000-0000000000b1";
constexpr char kQuestion[] = "00000000-0000-4000-8000-0000000000e1";
constexpr char kAnswer[] = "00000000-0000-4000-8000-0000000000e2";
constexpr char kCitation[] = "00000000-0000-4000-8000-0000000000c1";
constexpr char kFile[] = "00000000-0000-4000-8000-0000000000f1";

// What these tests read of a pane: its failures and, when asked, its
// commands, the close control's request kept as the CLOSE it was posted as.
class PageReports final : public ChatHostListener {
 public:
  PageReports(std::vector<std::string>& failures, std::vector<ChatCommand>* commands)
      : failures_(failures), commands_(commands) {}

  void failed(const std::string& code) override { failures_.push_back(code); }
  void command(const ChatCommand& command) override {
    if (commands_) commands_->push_back(command);
  }
  void closeRequested() override {
    if (commands_) commands_->push_back({0, "CLOSE", json::object()});
  }
  bool allowsNoteDisengagement() override { return true; }
  void closed() override {}
  void footerGeometryChanged(double) override {}
  void folderContentSizing(double, double) override {}
  void manuallyResized() override {}
  void compactComposerFocusLost() override {}
  void notePresentationChanged() override {}
  void noteCoverChanged(double) override {}

 private:
  std::vector<std::string>& failures_;
  std::vector<ChatCommand>* commands_;
};

bool waitFor(const std::function<bool()>& done, std::chrono::milliseconds timeout = 30s) {
  return iterateDefaultContextUntil(done, timeout);
}

json chatState(std::int64_t epoch = 1) {
  return {{"epoch", epoch},
          {"active", true},
          {"busy", false},
          {"scopeKind", "MEETINGS"},
          {"scopeContext", {{"kind", "NOTE"}, {"count", 1}}},
          {"status", "回答は参照元とあわせて確認してください。"},
          {"draft", ""},
          {"draftRevision", 1},
          {"threadId", kThread},
          {"threads", {{{"id", kThread}, {"label", "決まったこと"}}}},
          {"threadsHasMore", true},
          {"historyHasMore", true},
          {"messages",
           {{{"id", kQuestion},
             {"role", "USER"},
             {"state", "VISIBLE"},
             {"body", "<b>太字ではない</b> 決まったことは？"},
             {"contentRevision", 1},
             {"stopReason", nullptr},
             {"citations", json::array()},
             {"attachments", json::array()}},
            {{"id", kAnswer},
             {"role", "ASSISTANT"},
             {"state", "VISIBLE"},
             {"body", "リリースは来週金曜です。"},
             {"contentRevision", 3},
             {"stopReason", nullptr},
             {"citations", {{{"id", kCitation}, {"label", "参照元 1"}}}},
             {"attachments", json::array()}}}},
          {"models", {{{"id", "norvale-standard"}, {"label", "標準モデル"}, {"available", true}}}},
          {"selectedModelId", "norvale-standard"},
          {"canSend", true},
          {"canStop", false},
          {"stopping", false},
          {"attachments",
           {{{"id", kFile},
             {"name", "資料.pdf"},
             {"kind", "FILE"},
             {"state", "READY"},
             {"status", "添付できます"}}}},
          {"canAttach", true},
          {"composerFocused", false},
          {"expanded", true},
          {"citation", {{"label", "参照元"}, {"text", "リリースは来週金曜に決定。"}}},
          {"canRetryLoad", true}};
}

// A thread of `count` messages of 400 characters, questions and answers in
// turns, the last answer still growing.
json longThread(int count) {
  json state = chatState();
  json messages = json::array();
  for (int i = 0; i < count; ++i) {
    char id[40];
    std::snprintf(id, sizeof id, "00000000-0000-4000-8000-%012d", i);
    std::string body;
    while (body.size() < 400 * 3) body += "決まったことを確認します。";
    const bool answer = i % 2 == 1;
    messages.push_back(
        {{"id", id},
         {"role", answer ? "ASSISTANT" : "USER"},
         {"state", "VISIBLE"},
         {"body", body},
         {"contentRevision", 1},
         {"stopReason", nullptr},
         {"citations", answer ? json{{{"id", kCitation}, {"label", "参照元 1"}}} : json::array()},
         {"attachments", json::array()}});
  }
  state["messages"] = std::move(messages);
  state["citation"] = nullptr;
  return state;
}

// User and system time of a process so far, in seconds.
double cpuSeconds(const std::string& pid) {
  std::ifstream file("/proc/" + pid + "/stat");
  std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  const auto close = text.rfind(')');
  if (close == std::string::npos) return 0;
  std::istringstream fields(text.substr(close + 2));
  std::string field;
  double ticks = 0;
  for (int index = 3; fields >> field; ++index) {
    if (index == 14 || index == 15) ticks += std::stod(field);
    if (index == 15) break;
  }
  return ticks / static_cast<double>(sysconf(_SC_CLK_TCK));
}

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

// The card in a test window's overlay, on a desktop that asks for no
// reduced motion and shows no modal surface.
class OverlayWindow final : public ChatPaneWindow {
 public:
  // `made`, when given, learns each mount made.
  explicit OverlayWindow(GtkWidget* overlay, GtkChatPanelMount** made = nullptr)
      : overlay_(overlay), made_(made) {}

  std::shared_ptr<ChatPanelMount> mountFor(WebView& web) override {
    auto mount =
        std::make_shared<GtkChatPanelMount>(overlay_, static_cast<WebKitGtkWebView&>(web).widget());
    if (made_) *made_ = mount.get();
    return mount;
  }
  bool reducedMotion() const override { return false; }
  bool modalShown() const override { return false; }

 private:
  GtkWidget* overlay_;
  GtkChatPanelMount** made_;
};

class ChatPaneHostDesktopTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    setenv("GDK_CORE_DEVICE_EVENTS", "1", 1);
    ASSERT_TRUE(initWebKitDesktopForTesting()) << "no display: run inside scripts/desktop-session";
  }

  void TearDown() override {
    host_.reset();
    if (window_) gtk_widget_destroy(window_);
    iterateDefaultContextFor(50ms);
  }

  void present(const json& state, bool home = false) {
    window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_default_size(GTK_WINDOW(window_), 900, 640);
    gtk_window_move(GTK_WINDOW(window_), 0, 0);
    GtkWidget* overlay = gtk_overlay_new();
    gtk_container_add(GTK_CONTAINER(overlay), gtk_label_new("ノート"));
    gtk_container_add(GTK_CONTAINER(window_), overlay);
    ChatPaneHostEnvironment environment;
    environment.webViews = &factory_;
    environment.executor = &executor_;
    environment.packagedRoot = NORVALE_CHAT_RESOURCES_DIR;
    overlay_ = overlay;
    environment.window = std::make_shared<OverlayWindow>(overlay, &mount_);
    host_ = std::make_unique<ChatPaneHost>(std::move(environment));
    host_->setListener(std::make_shared<PageReports>(failures_, &commands_));
    gtk_widget_show_all(window_);
    host_->publish(state);
    host_->show(home, true);
    ASSERT_TRUE(waitFor([this] { return host_->isPresented() || !failures_.empty(); }))
        << "the page never presented";
    ASSERT_TRUE(failures_.empty()) << failures_[0];
    // The card takes a few frames to come up before it takes clicks.
    iterateDefaultContextFor(300ms);
  }

  PageCallResult privateCall(const std::string& body, json arguments = json::object()) {
    std::optional<PageCallResult> result;
    host_->web().callPageFunction(PageFunctionCall{body, std::move(arguments)},
                                  [&result](PageCallResult answer) { result = std::move(answer); });
    EXPECT_TRUE(waitFor([&result] { return result.has_value(); })) << body;
    return result.value_or(PageCallResult::failed("watchdog"));
  }

  json page(const std::string& expression) {
    return privateCall("return " + expression + ";").value;
  }

  // A click through the display on the centre of the first element matching
  // `selector`.
  bool clickAt(const std::string& selector) {
    auto centre = privateCall(
        "const n=document.querySelector(selector);if(!n)return "
        "null;n.scrollIntoView({block:'center'});"
        "const r=n.getBoundingClientRect();return {x:r.x+r.width/2,y:r.y+r.height/2};",
        {{"selector", selector}});
    if (!centre.succeeded || !centre.value.is_object()) return false;
    GtkWidget* web = static_cast<WebKitGtkWebView&>(host_->web()).widget();
    GtkWidget* toplevel = gtk_widget_get_toplevel(web);
    int x = 0, y = 0, ox = 0, oy = 0;
    gtk_widget_translate_coordinates(web, toplevel, centre.value["x"].get<double>(),
                                     centre.value["y"].get<double>(), &x, &y);
    gdk_window_get_origin(gtk_widget_get_window(toplevel), &ox, &oy);
    clickScreenForTesting(ox + x, oy + y);
    return true;
  }

  // One step of the wheel through the display over the centre of the first
  // element matching `selector`, upwards or downwards.
  bool wheelAt(const std::string& selector, bool up) {
    auto centre = privateCall(
        "const n=document.querySelector(selector);if(!n)return null;"
        "const r=n.getBoundingClientRect();return {x:r.x+r.width/2,y:r.y+r.height/2};",
        {{"selector", selector}});
    if (!centre.succeeded || !centre.value.is_object()) return false;
    GtkWidget* web = static_cast<WebKitGtkWebView&>(host_->web()).widget();
    GtkWidget* toplevel = gtk_widget_get_toplevel(web);
    int x = 0, y = 0, ox = 0, oy = 0;
    gtk_widget_translate_coordinates(web, toplevel, centre.value["x"].get<double>(),
                                     centre.value["y"].get<double>(), &x, &y);
    gdk_window_get_origin(gtk_widget_get_window(toplevel), &ox, &oy);
    if (up)
      scrollScreenUpForTesting(ox + x, oy + y);
    else
      scrollScreenForTesting(ox + x, oy + y);
    return true;
  }

  // Where the conversation is scrolled and whether its last message shows.
  json conversation() {
    return page(
        "(()=>{const list=document.querySelector('.chat-messages');"
        "const items=list.querySelectorAll('.chat-message');const l=list.getBoundingClientRect();"
        "const r=items.length?items[items.length-1].getBoundingClientRect():null;"
        "return {top:list.scrollTop,count:items.length,"
        "lastShown:!!r&&r.bottom>l.top+1&&r.bottom<=l.bottom+1};})()");
  }

  std::optional<ChatCommand> waitForCommand(const std::string& action) {
    std::optional<ChatCommand> found;
    waitFor(
        [&] {
          for (const ChatCommand& command : commands_)
            if (command.action == action) found = command;
          return found.has_value();
        },
        5s);
    return found;
  }

  void snapshot(const std::string& name) {
    auto path = (std::filesystem::path(NORVALE_CHAT_TEST_OUTPUT_DIR) / name).string();
    std::optional<bool> written;
    host_->web().writeSnapshotPNG(path, [&](bool ok, const std::string&) { written = ok; });
    ASSERT_TRUE(waitFor([&] { return written.has_value(); }));
    ASSERT_TRUE(*written);
    std::cout << "chat pane snapshot: " << path << std::endl;
  }

  // A window with an overlay to put cards in, without a chat.
  void openWindow() {
    window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_default_size(GTK_WINDOW(window_), 900, 640);
    gtk_window_move(GTK_WINDOW(window_), 0, 0);
    overlay_ = gtk_overlay_new();
    gtk_container_add(GTK_CONTAINER(overlay_), gtk_label_new("ノート"));
    gtk_container_add(GTK_CONTAINER(window_), overlay_);
    gtk_widget_show_all(window_);
    iterateDefaultContextFor(200ms);
  }

  // How often the window was painted over `duration`.
  int windowPaints(std::chrono::milliseconds duration) {
    int paints = 0;
    GdkFrameClock* clock = gdk_window_get_frame_clock(gtk_widget_get_window(window_));
    const gulong id = g_signal_connect_swapped(clock, "after-paint",
                                               G_CALLBACK(+[](int* count) { ++*count; }), &paints);
    iterateDefaultContextFor(duration);
    g_signal_handler_disconnect(clock, id);
    return paints;
  }

  // A bare view in the same kind of card: the chat's page and style sheet
  // from the same scheme, without its script, state or handshake. From
  // `root` another index.html can stand in for the page's own.
  struct BareCard {
    std::unique_ptr<WebView> web;
    std::unique_ptr<GtkChatPanelMount> mount;
    FakeWebViewListener listener{&FakeWebViewListener::allowEverything};
    bool loaded() const { return !listener.finished.empty(); }
  };
  std::unique_ptr<BareCard> openBareCard(const UIRect& frame,
                                         const std::string& root = NORVALE_CHAT_RESOURCES_DIR) {
    auto card = std::make_unique<BareCard>();
    WebViewConfiguration configuration;
    configuration.contentWorldName = "BareReveal";
    FixedFileScheme scheme(
        "norvale-jp-chat", root,
        {{"norvale-jp-chat://bundle/index.html", "text/html", "index.html", nullptr},
         {"norvale-jp-chat://bundle/chat.css", "text/css", "chat.css", nullptr}},
        1 << 20);
    configuration.schemes.push_back(scheme.registration());
    configuration.compositing = WebViewCompositing::withoutGPU;
    card->web = factory_.makeWebView(std::move(configuration));
    card->mount = std::make_unique<GtkChatPanelMount>(
        overlay_, static_cast<WebKitGtkWebView&>(*card->web).widget());
    card->mount->mount();
    card->mount->place(frame, false);
    card->web->setListener(card->listener.weakPtr());
    card->web->load(ChatPaneHost::kPageURL);
    return card;
  }

  // What a chat draws, as a page of its own: the chat's document as markup
  // beside the same style sheet, in a folder a bare card serves. Drawing it
  // takes the fonts, text layout and painting of the same content without
  // the chat's script, state or handshake.
  std::string sameContentRoot(WebView& chat) {
    std::optional<PageCallResult> markup;
    chat.callPageFunction(
        PageFunctionCall{"return '<!doctype html>'+document.documentElement.outerHTML;",
                         json::object()},
        [&markup](PageCallResult answer) { markup = std::move(answer); });
    EXPECT_TRUE(waitFor([&markup] { return markup.has_value(); }));
    EXPECT_TRUE(markup && markup->value.is_string());
    const auto root = std::filesystem::path(NORVALE_CHAT_TEST_OUTPUT_DIR) / "same-content";
    std::filesystem::create_directories(root);
    std::ofstream(root / "index.html")
        << (markup && markup->value.is_string() ? markup->value.get<std::string>() : std::string());
    std::filesystem::copy_file(std::filesystem::path(NORVALE_CHAT_RESOURCES_DIR) / "chat.css",
                               root / "chat.css",
                               std::filesystem::copy_options::overwrite_existing);
    return root.string();
  }

  // The chat panels and messages a view draws, so a baseline is known to
  // show what it stands for; asked after any measurement, as the question
  // runs a script.
  std::pair<int, int> panelsAndMessagesDrawn(WebView& web) {
    std::optional<PageCallResult> drawn;
    web.callPageFunction(
        PageFunctionCall{"return [document.querySelectorAll('.chat-panel').length,"
                         "document.querySelectorAll('.chat-panel .chat-message').length];",
                         json::object()},
        [&drawn](PageCallResult answer) { drawn = std::move(answer); });
    EXPECT_TRUE(waitFor([&drawn] { return drawn.has_value(); }));
    if (!drawn || !drawn->value.is_array() || drawn->value.size() != 2) return {-1, -1};
    return {drawn->value[0].get<int>(), drawn->value[1].get<int>()};
  }

  // When the page's own document began, in ms after `start`: what comes
  // before is the web process starting, the same for every view.
  double pageStartedAfter(WebView& web, std::chrono::system_clock::time_point start) {
    std::optional<PageCallResult> origin;
    web.callPageFunction(PageFunctionCall{"return performance.timeOrigin;", json::object()},
                         [&origin](PageCallResult answer) { origin = std::move(answer); });
    EXPECT_TRUE(waitFor([&origin] { return origin.has_value(); }));
    if (!origin || !origin->value.is_number()) return 0;
    return origin->value.get<double>() -
           std::chrono::duration<double, std::milli>(start.time_since_epoch()).count();
  }

  void closeBareCard(std::unique_ptr<BareCard> card) {
    card->mount->unmount();
    card->mount.reset();
    card->web.reset();
    iterateDefaultContextFor(100ms);
  }

  // A chat host in the window's overlay, shown and presented.
  std::unique_ptr<ChatPaneHost> openChat(const json& state) {
    ChatPaneHostEnvironment environment;
    environment.webViews = &factory_;
    environment.executor = &executor_;
    environment.packagedRoot = NORVALE_CHAT_RESOURCES_DIR;
    environment.window = std::make_shared<OverlayWindow>(overlay_);
    auto host = std::make_unique<ChatPaneHost>(std::move(environment));
    host->setListener(std::make_shared<PageReports>(failures_, nullptr));
    host->publish(state);
    host->show(false, false);
    EXPECT_TRUE(waitFor([&] { return host->isPresented() || !failures_.empty(); }, 20s));
    EXPECT_TRUE(failures_.empty());
    return host;
  }

  GLibExecutor executor_;
  WebKitGtkWebViewFactory factory_;
  GtkWidget* window_ = nullptr;
  GtkWidget* overlay_ = nullptr;
  GtkChatPanelMount* mount_ = nullptr;
  std::unique_ptr<ChatPaneHost> host_;
  std::vector<std::string> failures_;
  std::vector<ChatCommand> commands_;
};

TEST_F(ChatPaneHostDesktopTest, ThePageDefinesEveryFunctionOfTheHostsTable) {
  present(chatState());
  for (std::string_view name :
       {ChatPage::bootstrap.name(), ChatPage::receive.name(), ChatPage::prepareClose.name(),
        ChatPage::prepareNavigation.name(), ChatPage::prepareSelectedClose.name(),
        ChatPage::releaseNavigation.name()}) {
    const std::string function(name);
    EXPECT_EQ(privateCall("return typeof window[name];", {{"name", function}}).value, "function")
        << function;
  }
}

TEST_F(ChatPaneHostDesktopTest, DrawsEverySlotAndServiceTextAsText) {
  present(chatState());
  EXPECT_EQ(page("document.querySelector('.chat-scope').textContent"), "このノート");
  EXPECT_EQ(page("document.querySelector('.chat-status').textContent"),
            "回答は参照元とあわせて確認してください。");
  EXPECT_EQ(page("document.querySelector('.chat-models').value"), "norvale-standard");
  EXPECT_EQ(page("document.querySelectorAll('[data-action=SELECT_THREAD]').length"), 1);
  EXPECT_EQ(
      page("document.querySelector('[data-action=SELECT_THREAD]').getAttribute('aria-current')"),
      "true");
  EXPECT_EQ(page("!!document.querySelector('[data-action=MORE_THREADS]')"), true);
  EXPECT_EQ(page("document.querySelector('[data-action=MORE_HISTORY]').hidden"), false);
  EXPECT_EQ(page("document.querySelectorAll('.chat-message').length"), 2);
  // Markup in a message is shown as its characters.
  EXPECT_EQ(page("document.querySelector('.chat-message .chat-body').textContent"),
            "<b>太字ではない</b> 決まったことは？");
  EXPECT_EQ(page("document.querySelectorAll('.chat-messages b').length"), 0);
  EXPECT_EQ(page("document.querySelector('[data-action=OPEN_CITATION]').textContent"), "参照元 1");
  EXPECT_EQ(page("document.querySelector('.chat-citation-text').textContent"),
            "リリースは来週金曜に決定。");
  EXPECT_EQ(page("document.querySelector('.chat-attachment').textContent.includes('資料.pdf')"),
            true);
  EXPECT_EQ(page("document.querySelector('[data-action=REFRESH]').hidden"), false);

  // A growing answer replaces its text in place, in the same node.
  ASSERT_TRUE(privateCall("window.__answer=document.querySelectorAll('.chat-message')[1];"
                          "return true;")
                  .isTrue());
  json grown = chatState();
  grown["messages"][1]["body"] = "リリースは来週金曜です。テストは延長します。";
  grown["messages"][1]["contentRevision"] = 4;
  host_->publish(grown);
  ASSERT_TRUE(waitFor([&] {
    return page("document.querySelectorAll('.chat-message')[1].textContent.includes('延長')") ==
           true;
  }));
  EXPECT_EQ(page("window.__answer===document.querySelectorAll('.chat-message')[1]"), true);

  json pending = grown;
  pending["messages"][1]["state"] = "PENDING";
  pending["messages"][1]["body"] = nullptr;
  pending["messages"][1]["contentRevision"] = 5;
  pending["messages"][1]["citations"] = json::array();
  host_->publish(pending);
  ASSERT_TRUE(waitFor([&] {
    return page("getComputedStyle(document.querySelectorAll('.chat-body')[1],'::before').content")
               .dump()
               .find("回答を作成しています…") != std::string::npos;
  }));
  snapshot("chat-pane-note.png");
}

// The least height the page reports keeps its header and its whole
// composer in view: shown at exactly that height, nothing but the
// conversation is cut, with an empty conversation and with attachment
// chips and a quoted source above the composer.
TEST_F(ChatPaneHostDesktopTest, TheReportedMinimumShowsTheHeaderAndTheWholeComposer) {
  json idle = chatState();
  idle["messages"] = json::array();
  idle["historyHasMore"] = false;
  idle["attachments"] = json::array();
  idle["citation"] = nullptr;
  idle["draft"] = "";
  idle["expanded"] = false;
  json crowded = chatState();
  crowded["expanded"] = false;
  crowded["status"] = "添付を確認しています。";
  present(idle);
  // Every shown part but the conversation lies inside the panel with
  // nothing of its own scrolled out of sight, and so do the composer's
  // buttons and chips.
  const std::string fits =
      "(() => {const panel=document.querySelector('.chat-panel');"
      "const p=panel.getBoundingClientRect();"
      "const inside=(n)=>{const r=n.getBoundingClientRect();"
      "return r.height>0&&r.top>=p.top-0.5&&r.bottom<=p.bottom+0.5;};"
      "const parts=[...panel.children].filter((n)=>!n.classList.contains('chat-messages')&&"
      "n.getClientRects().length>0);"
      "return parts.every((n)=>inside(n)&&n.scrollHeight<=n.clientHeight+1)&&"
      "['.chat-header [data-action=CLOSE]','.chat-draft','[data-action=SEND]',"
      "'[data-action=PICK_ATTACHMENTS]'].every((s)=>inside(document.querySelector(s)))&&"
      "[...document.querySelectorAll('.chat-attachment')].every(inside);})()";
  int round = 0;
  for (const json& state : {idle, crowded}) {
    SCOPED_TRACE(round);
    json shown = state;
    shown["epoch"] = 1;
    shown["status"] = state["status"].get<std::string>() + " " + std::to_string(++round);
    const double before = host_->sizing().measurement.minimum;
    if (round > 1) host_->publish(shown);
    ASSERT_TRUE(waitFor(
        [&] {
          return host_->sizing().measurement.minimum > 1 &&
                 (round == 1 || host_->sizing().measurement.minimum != before);
        },
        5s));
    const double minimum = host_->sizing().measurement.minimum;
    ASSERT_TRUE(privateCall("document.documentElement.style.setProperty("
                            "'--chat-visible-height',height+'px');return true;",
                            {{"height", minimum}})
                    .isTrue());
    EXPECT_EQ(page(fits), true) << "cut at the reported minimum " << minimum;
    // A little less no longer fits: the minimum is not padded far beyond
    // what the page needs.
    ASSERT_TRUE(privateCall("document.documentElement.style.setProperty("
                            "'--chat-visible-height',height+'px');return true;",
                            {{"height", minimum - 30}})
                    .isTrue());
    EXPECT_EQ(page(fits), false) << "fits well below the reported minimum " << minimum;
  }
  EXPECT_TRUE(failures_.empty());
}

TEST_F(ChatPaneHostDesktopTest, ARecipeResultShowsItsAnswerWithoutTheNoteChatsControls) {
  json state = chatState();
  state["recipeResult"] = true;
  state["messages"][0]["body"] = "";
  state["threads"] = json::array();
  state["threadsHasMore"] = false;
  state["historyHasMore"] = false;
  state["citation"] = nullptr;
  present(state);
  EXPECT_EQ(page("document.querySelector('.chat-scope').textContent"),
            "レシピの実行結果（このノート）");
  // The run's empty question is no bubble; the answer is.
  EXPECT_EQ(page("document.querySelectorAll('.chat-message').length"), 1);
  EXPECT_EQ(page("document.querySelector('.chat-message').dataset.role"), "ASSISTANT");
  for (const char* hidden : {"NEW_THREAD", "DELETE_THREAD", "TOGGLE_EXPANDED"}) {
    EXPECT_EQ(page(std::string("document.querySelector('[data-action=") + hidden +
                   "]').getClientRects().length"),
              0)
        << hidden;
  }
  EXPECT_EQ(page("document.querySelector('.chat-threads').getClientRects().length"), 0);
  EXPECT_EQ(page("document.querySelector('.chat-draft').placeholder"), "結果について続けて質問…");
  snapshot("chat-pane-recipe-result.png");
}

// The recording's notes given to a note's chat are offered beside its
// composer, labelled by what they would do, and taken away when withdrawn.
TEST_F(ChatPaneHostDesktopTest, OffersTheRecordingNotesBesideTheComposer) {
  present(chatState());
  const std::string shown =
      "document.querySelector('.chat-recording-notes').getClientRects().length > 0";
  EXPECT_EQ(page(shown), false) << "a chat without recording notes offers none";
  host_->setRecordingNotes(
      json{{"phase", "AVAILABLE"}, {"canGenerate", true}, {"action", "ENHANCE"}});
  ASSERT_TRUE(waitFor([&] { return page(shown) == true; }, 5s));
  EXPECT_EQ(page("document.querySelector('[data-action=GENERATE_RECORDING_NOTES]').textContent"),
            "メモを整える");
  snapshot("chat-pane-recording-notes.png");
  ASSERT_TRUE(clickAt("[data-action=GENERATE_RECORDING_NOTES]"));
  EXPECT_TRUE(waitForCommand("GENERATE_RECORDING_NOTES"));

  host_->setRecordingNotes(
      json{{"phase", "GENERATING"}, {"canGenerate", false}, {"action", "GENERATE"}});
  ASSERT_TRUE(waitFor(
      [&] {
        return page("document.querySelector('.chat-recording-notes-status').textContent") ==
               "ノートを生成しています…";
      },
      5s));
  EXPECT_EQ(page("document.querySelector('[data-action=GENERATE_RECORDING_NOTES]').disabled"),
            true);
  EXPECT_EQ(page("document.querySelector('[data-action=GENERATE_RECORDING_NOTES]').textContent"),
            "ノートを生成");
  host_->setRecordingNotes(std::nullopt);
  EXPECT_TRUE(waitFor([&] { return page(shown) == false; }, 5s));
  EXPECT_TRUE(failures_.empty());
}

// The card's growth (a state that expands it) frame by frame beside the
// same growth of a bare view in a card of its own, in turns: the longest
// gap between frames, medians of five rounds each.
TEST_F(ChatPaneHostDesktopTest, TheCardGrowsAsSmoothlyAsABareView) {
  json compact = chatState();
  compact["expanded"] = false;
  present(compact);
  GtkWidget* bare = gtk_drawing_area_new();
  GtkChatPanelMount bareMount(overlay_, bare);
  bareMount.mount();
  const UIRect small{90, 354, 720, 260};
  const UIRect tall{40, 94, 820, 520};
  bareMount.place(small, false);
  iterateDefaultContextFor(200ms);
  const auto longestGap = [](const std::vector<GtkChatPanelMount::Frame>& frames) {
    double longest = 0;
    for (std::size_t i = 1; i < frames.size(); ++i)
      longest = std::max(longest, (frames[i].time - frames[i - 1].time) / 1000.0);
    return longest;
  };
  std::vector<double> chat;
  std::vector<double> plain;
  for (int round = 0; round < 5; ++round) {
    json state = chatState();
    state["expanded"] = round % 2 == 0;
    state["status"] = "round " + std::to_string(round);
    host_->publish(state);
    iterateDefaultContextFor(400ms);
    ASSERT_GE(mount_->animationFramesForTesting().size(), 3u) << "round " << round;
    chat.push_back(longestGap(mount_->animationFramesForTesting()));
    bareMount.place(round % 2 == 0 ? tall : small, true);
    iterateDefaultContextFor(400ms);
    ASSERT_GE(bareMount.animationFramesForTesting().size(), 3u) << "round " << round;
    plain.push_back(longestGap(bareMount.animationFramesForTesting()));
  }
  std::sort(chat.begin(), chat.end());
  std::sort(plain.begin(), plain.end());
  std::cout << "longest frame gap while growing: chat card " << chat[2] << " ms, bare view "
            << plain[2] << " ms, ratio " << chat[2] / plain[2] << std::endl;
  bareMount.unmount();
}

// The time from asking for a chat to seeing it, in turns with two bare views
// in the same kind of card, each loaded and drawn once: the chat's page and
// style sheet as they are, and the content the chat draws as markup of its
// own (its fonts, text layout and painting, without the script, the state
// or the handshake). Fresh views each round, medians printed. The time
// after the page's document began is printed apart: the web process start
// before it is the same work for every view and varies by hundreds of ms
// on a loaded machine.
TEST_F(ChatPaneHostDesktopTest, TheFirstRevealIsTimedBesideABareView) {
  openWindow();
  const char* given = std::getenv("NORVALE_CHAT_REVEAL_ROUNDS");
  const int rounds = given ? std::clamp(std::atoi(given), 1, 50) : 5;
  using Clock = std::chrono::steady_clock;
  const auto since = [](Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
  };
  struct Reveal {
    double total = 0;
    double afterPageStart = 0;
  };
  // Each step's end, in ms from the start, as the host passes it.
  std::map<std::string, std::vector<double>> chatSteps;
  const auto chatReveal = [&](std::string* sameContent) -> Reveal {
    const auto wall = std::chrono::system_clock::now();
    const auto start = Clock::now();
    ChatPaneHostEnvironment environment;
    environment.webViews = &factory_;
    environment.executor = &executor_;
    environment.packagedRoot = NORVALE_CHAT_RESOURCES_DIR;
    environment.window = std::make_shared<OverlayWindow>(overlay_);
    auto host = std::make_unique<ChatPaneHost>(std::move(environment));
    std::vector<std::string> failed;
    host->setListener(std::make_shared<PageReports>(failed, nullptr));
    host->publish(chatState());
    const double constructed = since(start);
    host->show(false, false);
    // Steps passed within one turn of the main loop end at the same time.
    const std::vector<std::string> order{"loading", "bootstrapping", "measuring", "settling",
                                         "presented"};
    const auto indexOf = [&order](const std::string& step) {
      return std::find(order.begin(), order.end(), step) - order.begin();
    };
    auto step = indexOf(host->startupStepForTesting());
    std::map<std::string, double> ended{{"construct", constructed}};
    EXPECT_TRUE(waitFor(
        [&] {
          const auto now = indexOf(host->startupStepForTesting());
          EXPECT_GE(now, step) << "the steps go forward";
          for (; step < now; ++step) ended[order[step]] = since(start);
          return host->isPresented() || !failed.empty();
        },
        20s));
    EXPECT_TRUE(failed.empty());
    const double elapsed = since(start);
    for (const auto& [name, at] : ended) chatSteps[name].push_back(at);
    const double pageStart = pageStartedAfter(host->web(), wall);
    if (sameContent) {
      EXPECT_EQ(panelsAndMessagesDrawn(host->web()), (std::pair<int, int>{1, 2}));
      *sameContent = sameContentRoot(host->web());
    }
    host.reset();
    iterateDefaultContextFor(100ms);
    return {elapsed, elapsed - pageStart};
  };
  const auto bareReveal = [&](const std::string& root, std::pair<int, int> shows) -> Reveal {
    const auto wall = std::chrono::system_clock::now();
    const auto start = Clock::now();
    auto card = openBareCard({90, 354, 720, 260}, root);
    EXPECT_TRUE(waitFor([&card] { return card->loaded(); }, 20s));
    std::optional<PageCallResult> drawn;
    card->web->callPageFunction(
        PageFunctionCall{"await new Promise(r=>requestAnimationFrame(()=>r()));return true;",
                         json::object()},
        [&drawn](PageCallResult answer) { drawn = std::move(answer); });
    EXPECT_TRUE(waitFor([&drawn] { return drawn.has_value(); }, 20s));
    const double elapsed = since(start);
    const double pageStart = pageStartedAfter(*card->web, wall);
    EXPECT_EQ(panelsAndMessagesDrawn(*card->web), shows) << root;
    closeBareCard(std::move(card));
    return {elapsed, elapsed - pageStart};
  };
  std::string sameContent;
  chatReveal(&sameContent);  // the web process starts once
  chatSteps.clear();
  std::vector<double> chat, chatAfter, bare, bareAfter, same, sameAfter;
  for (int round = 0; round < rounds; ++round) {
    const Reveal shown = chatReveal(nullptr);
    const Reveal empty = bareReveal(NORVALE_CHAT_RESOURCES_DIR, {0, 0});
    const Reveal drawn = bareReveal(sameContent, {1, 2});
    chat.push_back(shown.total);
    chatAfter.push_back(shown.afterPageStart);
    bare.push_back(empty.total);
    bareAfter.push_back(empty.afterPageStart);
    same.push_back(drawn.total);
    sameAfter.push_back(drawn.afterPageStart);
  }
  std::cout << "first reveal: chat " << median(chat) << " ms, bare view " << median(bare)
            << " ms, ratio " << median(chat) / median(bare) << "; beside the same content "
            << median(same) << " ms, ratio " << median(chat) / median(same) << " (" << rounds
            << " rounds)" << std::endl;
  std::cout << "  after the page's document began: chat " << median(chatAfter) << " ms, bare view "
            << median(bareAfter) << " ms, the same content " << median(sameAfter) << " ms"
            << std::endl;
  // Every step is passed in order in every round.
  for (const char* name : {"construct", "loading", "bootstrapping", "measuring", "settling"}) {
    ASSERT_EQ(chatSteps[name].size(), static_cast<std::size_t>(rounds)) << name;
    std::cout << "  chat step " << name << " ends at " << median(chatSteps[name]) << " ms"
              << std::endl;
  }
  EXPECT_GT(median(bare), 0);
  EXPECT_GT(median(same), 0);
}

// A growing answer's next chunk against the same thread drawn anew (every
// message a new node), in the page, style and layout included, in turns.
TEST_F(ChatPaneHostDesktopTest, AGrownAnswerRedrawsOneMessageNotTheThread) {
  present(longThread(100));
  ASSERT_TRUE(privateCall("window.benchThread={state,revision:1000,chunk:0,set:0};return true;",
                          {{"state", longThread(100)}})
                  .isTrue());
  // Each call draws 20 states one after another and answers the mean
  // time of one, and whether the first message kept its node.
  const std::string draw =
      "const b=window.benchThread;const first=document.querySelector('.chat-message');"
      "let spent=0;for(let i=0;i<20;++i){"
      "if(grow)b.chunk+=1;else b.set+=1;"
      "const s=structuredClone(b.state);"
      "s.messages.forEach(m=>{m.id=m.id.slice(0,24)+String(b.set%10000).padStart(4,'0')+m.id.slice("
      "28);});"
      "const last=s.messages[s.messages.length-1];"
      "last.body+='回答の続きです。'.repeat(b.chunk);last.contentRevision=1+b.chunk;"
      "b.revision+=1;const t=performance.now();"
      "if(!norvaleChatReceive({nonce,state:s,revision:b.revision}))return null;"
      "void document.documentElement.offsetHeight;spent+=performance.now()-t;}"
      "return {ms:spent/20,kept:document.querySelector('.chat-message')===first,"
      "count:document.querySelectorAll('.chat-message').length};";
  std::vector<double> grown;
  std::vector<double> rebuilt;
  for (int round = 0; round < 7; ++round) {
    for (const bool grow : {true, false}) {
      json answer = privateCall(draw, {{"grow", grow}, {"nonce", host_->nonceForTesting()}}).value;
      ASSERT_TRUE(answer.is_object()) << answer.dump();
      EXPECT_EQ(answer["count"], 100);
      // A grown answer leaves every other message's node in place; new ids
      // replace them all.
      EXPECT_EQ(answer["kept"], grow) << "round " << round;
      (grow ? grown : rebuilt).push_back(answer["ms"].get<double>());
    }
  }
  std::cout << "one more chunk of a 100-message thread: " << median(grown)
            << " ms, the thread drawn anew " << median(rebuilt) << " ms, ratio "
            << median(grown) / median(rebuilt) << std::endl;
}

// A web process's PSS in MiB by what it is: the script engine's and the
// web engine's code, fonts, the text library, anonymous memory (script and
// document heaps, malloc) and the rest.
std::map<std::string, double> pssByKindMiB(int pid) {
  std::ifstream smaps("/proc/" + std::to_string(pid) + "/smaps");
  std::map<std::string, double> kinds;
  std::string line;
  std::string kind = "other";
  while (std::getline(smaps, line)) {
    if (line.rfind("Pss:", 0) == 0) {
      kinds[kind] += std::stod(line.substr(4)) / 1024.0;
      continue;
    }
    // A mapping's line (address range, permissions, offset, device, inode,
    // path) starts the fields that follow it, each a name and a colon.
    std::istringstream fields(line);
    std::string range, permissions, offset, device, inode, path;
    if (!(fields >> range) || range.back() == ':' ||
        !(fields >> permissions >> offset >> device >> inode))
      continue;
    std::getline(fields >> std::ws, path);
    if (path.find("libjavascriptcoregtk") != std::string::npos)
      kind = "script engine code";
    else if (path.find("libwebkit2gtk") != std::string::npos)
      kind = "web engine code";
    else if (path.find("/fonts/") != std::string::npos)
      kind = "fonts";
    else if (path.find("libicu") != std::string::npos)
      kind = "text library";
    else if (path.empty() || path[0] == '[')
      kind = "anonymous";
    else
      kind = "other";
  }
  return kinds;
}

// The web process's memory with the chat presented (100 messages) in turns
// with two bare views in a card of the same size: the chat's page and style
// sheet as they are, and the content the chat draws as markup of its own.
// Fresh views each round; medians, and what the chat's process holds more
// than each, by kind. A measurement, not a check: it runs when its message
// count is given.
TEST_F(ChatPaneHostDesktopTest, TheWebProcessMemoryIsMeasuredBesideABareView) {
  if (!std::getenv("NORVALE_CHAT_MEMORY_MESSAGES"))
    GTEST_SKIP() << "set NORVALE_CHAT_MEMORY_MESSAGES to measure";
  openWindow();
  struct Memory {
    double pss = 0;
    double rss = 0;
    std::map<std::string, double> kinds;
  };
  const auto measureNew = [](const std::set<int>& before, const char* what) {
    std::set<int> after = webProcessesForTesting();
    std::vector<int> fresh;
    std::set_difference(after.begin(), after.end(), before.begin(), before.end(),
                        std::back_inserter(fresh));
    EXPECT_EQ(fresh.size(), 1u) << what << ": one new web process";
    if (fresh.empty()) return Memory{};
    iterateDefaultContextFor(1500ms);
    return Memory{smapsRollupKiBForTesting(fresh[0], "Pss") / 1024.0,
                  smapsRollupKiBForTesting(fresh[0], "Rss") / 1024.0, pssByKindMiB(fresh[0])};
  };
  const char* given = std::getenv("NORVALE_CHAT_MEMORY_MESSAGES");
  const int messages = given ? std::clamp(std::atoi(given), 0, 1000) : 100;
  std::vector<Memory> chat, bare, same;
  UIRect frame{};
  for (int round = 0; round < 4; ++round) {
    std::set<int> before = webProcessesForTesting();
    auto host = openChat(longThread(messages));
    ASSERT_TRUE(failures_.empty());
    const WebView::Size size = host->web().size();
    frame = {90, 640 - 26 - size.height, size.width, size.height};
    const Memory shown = measureNew(before, "chat");
    const std::string sameContent = sameContentRoot(host->web());
    host.reset();
    iterateDefaultContextFor(300ms);
    Memory views[2];
    for (int view = 0; view < 2; ++view) {
      before = webProcessesForTesting();
      auto card = openBareCard(frame, view == 0 ? NORVALE_CHAT_RESOURCES_DIR : sameContent);
      ASSERT_TRUE(waitFor([&card] { return card->loaded(); }, 20s));
      views[view] = measureNew(before, view == 0 ? "bare" : "same content");
      const std::pair<int, int> shows = view == 0 ? std::pair{0, 0} : std::pair{1, messages};
      EXPECT_EQ(panelsAndMessagesDrawn(*card->web), shows);
      EXPECT_EQ(card->web->size().width, size.width);
      EXPECT_EQ(card->web->size().height, size.height);
      closeBareCard(std::move(card));
      iterateDefaultContextFor(300ms);
    }
    if (round == 0) continue;  // the first of each warms the shared caches
    chat.push_back(shown);
    bare.push_back(views[0]);
    same.push_back(views[1]);
  }
  const auto medianOf = [](const std::vector<Memory>& runs, auto field) {
    std::vector<double> values;
    for (const Memory& run : runs) values.push_back(field(run));
    return median(values);
  };
  const auto pss = [](const Memory& run) { return run.pss; };
  const auto rss = [](const Memory& run) { return run.rss; };
  std::cout << "web process: chat PSS " << medianOf(chat, pss) << " MiB, RSS "
            << medianOf(chat, rss) << " MiB; bare view PSS " << medianOf(bare, pss) << " MiB, RSS "
            << medianOf(bare, rss) << " MiB; ratio PSS "
            << medianOf(chat, pss) / medianOf(bare, pss) << ", RSS "
            << medianOf(chat, rss) / medianOf(bare, rss) << " (" << messages << " messages, card "
            << frame.width << "x" << frame.height << ")" << std::endl;
  std::cout << "  beside the same content: PSS " << medianOf(same, pss) << " MiB, RSS "
            << medianOf(same, rss) << " MiB; ratio PSS "
            << medianOf(chat, pss) / medianOf(same, pss) << ", RSS "
            << medianOf(chat, rss) / medianOf(same, rss) << std::endl;
  std::set<std::string> kinds;
  for (const auto& run : chat)
    for (const auto& [kind, mib] : run.kinds) kinds.insert(kind);
  for (const std::string& kind : kinds) {
    const auto of = [&kind](const Memory& run) {
      const auto found = run.kinds.find(kind);
      return found == run.kinds.end() ? 0.0 : found->second;
    };
    std::cout << "  PSS of " << kind << ": chat " << medianOf(chat, of) << " MiB, bare view "
              << medianOf(bare, of) << ", the same content " << medianOf(same, of) << std::endl;
  }
  EXPECT_GT(medianOf(bare, pss), 0);
  EXPECT_GT(medianOf(same, pss), 0);
}

// CPU of this process and its web processes while a chat waits for an
// answer (each poll publishes the state again, unchanged), beside the chat
// closed; windows in turns.
TEST_F(ChatPaneHostDesktopTest, IdleCPUWhileAThreadIsPolledBesideTheChatClosed) {
  openWindow();
  const char* given = std::getenv("NORVALE_CHAT_IDLE_SECONDS");
  const int seconds = given ? std::max(1, std::atoi(given)) : 3;
  const char* settling = std::getenv("NORVALE_CHAT_IDLE_SETTLE_SECONDS");
  const int settle = settling ? std::max(1, std::atoi(settling)) : 6;
  // One round checks; a measurement takes several.
  const char* roundsGiven = std::getenv("NORVALE_CHAT_IDLE_ROUNDS");
  const int rounds = roundsGiven ? std::clamp(std::atoi(roundsGiven), 1, 20) : 1;
  // This process's, then its web processes'.
  const auto cpuNow = [] {
    double web = 0;
    for (int pid : webProcessesForTesting()) web += cpuSeconds(std::to_string(pid));
    return std::pair<double, double>{cpuSeconds("self"), web};
  };
  json waiting = longThread(100);
  waiting["canSend"] = false;
  waiting["canStop"] = true;
  waiting["busy"] = true;
  waiting["messages"].back()["state"] = "PENDING";
  std::vector<double> open, openWeb, closed, closedWeb, bare, bareWeb;
  const auto percent = [](std::pair<double, double> start, std::pair<double, double> end,
                          std::chrono::steady_clock::time_point began) {
    const double wall =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
    return std::pair<double, double>{100 * (end.first - start.first) / wall,
                                     100 * (end.second - start.second) / wall};
  };
  for (int round = 0; round < rounds; ++round) {
    auto host = openChat(waiting);
    // The web process's own work after a first large state (its collector
    // among it) is over within a few seconds.
    iterateDefaultContextFor(std::chrono::seconds(settle));
    // Nothing moves on the screen while the answer is awaited.
    if (round == 0) EXPECT_LE(windowPaints(1s), 2) << "the waiting chat keeps repainting";
    const std::int64_t sent = host->revision();
    auto start = cpuNow();
    auto began = std::chrono::steady_clock::now();
    for (int second = 0; second < seconds; ++second) {
      iterateDefaultContextFor(1s);
      host->publish(waiting);
    }
    auto [self, web] = percent(start, cpuNow(), began);
    open.push_back(self);
    openWeb.push_back(web);
    // An unchanged state never reaches the page again.
    EXPECT_EQ(host->revision(), sent);
    const WebView::Size size = host->web().size();
    host.reset();
    iterateDefaultContextFor(1s);
    start = cpuNow();
    began = std::chrono::steady_clock::now();
    iterateDefaultContextFor(std::chrono::seconds(seconds));
    std::tie(self, web) = percent(start, cpuNow(), began);
    closed.push_back(self);
    closedWeb.push_back(web);
    // The floor of any web view shown in the card: the page without its
    // script, drawn once.
    auto card = openBareCard({90, 640 - 26 - size.height, size.width, size.height});
    ASSERT_TRUE(waitFor([&card] { return card->loaded(); }, 20s));
    iterateDefaultContextFor(1s);
    start = cpuNow();
    began = std::chrono::steady_clock::now();
    iterateDefaultContextFor(std::chrono::seconds(seconds));
    std::tie(self, web) = percent(start, cpuNow(), began);
    bare.push_back(self);
    bareWeb.push_back(web);
    closeBareCard(std::move(card));
    iterateDefaultContextFor(1s);
  }
  std::cout << "idle CPU in % of a core, this process + its web processes: chat polled "
            << median(open) << " + " << median(openWeb) << ", chat closed " << median(closed)
            << " + " << median(closedWeb) << ", a bare view in the card " << median(bare) << " + "
            << median(bareWeb) << " (" << seconds << " s windows, "
            << webProcessesForTesting().size() << " web processes left)" << std::endl;
}

TEST_F(ChatPaneHostDesktopTest, PostsEachActionOnTheUsersClickOnly) {
  json state = chatState();
  state["canStop"] = true;
  present(state);
  // A script's click is not the user's.
  ASSERT_TRUE(privateCall("document.querySelector('[data-action=NEW_THREAD]').click();return true;")
                  .isTrue());
  iterateDefaultContextFor(300ms);
  EXPECT_TRUE(commands_.empty());

  for (const char* action : {"NEW_THREAD", "DELETE_THREAD", "TOGGLE_EXPANDED", "SELECT_THREAD",
                             "MORE_THREADS", "MORE_HISTORY", "OPEN_CITATION", "CLOSE_CITATION",
                             "REMOVE_ATTACHMENT", "PICK_ATTACHMENTS", "REFRESH", "STOP", "CLOSE"}) {
    commands_.clear();
    ASSERT_TRUE(clickAt(std::string("[data-action=") + action + "]")) << action;
    const auto posted = waitForCommand(action);
    EXPECT_TRUE(posted) << action;
    if (posted && std::string(action) == "REMOVE_ATTACHMENT")
      EXPECT_EQ(posted->payload, json({{"attachmentId", kFile}}));
    if (posted && std::string(action) == "SELECT_THREAD")
      EXPECT_EQ(posted->payload, json({{"threadId", kThread}}));
  }
}

TEST_F(ChatPaneHostDesktopTest, EnterSendsButNeverWhileComposing) {
  present(chatState());
  ASSERT_TRUE(clickAt(".chat-draft"));
  iterateDefaultContextFor(200ms);
  GtkWidget* web = static_cast<WebKitGtkWebView&>(host_->web()).widget();
  ASSERT_TRUE(privateCall("const d=document.querySelector('.chat-draft');d.value='要点は？';"
                          "d.dispatchEvent(new CompositionEvent('compositionstart'));return true;")
                  .isTrue());
  pressKeyForTesting(web, GDK_KEY_Return);
  iterateDefaultContextFor(400ms);
  EXPECT_FALSE(std::any_of(commands_.begin(), commands_.end(),
                           [](const ChatCommand& c) { return c.action == "SEND"; }));
  // Without an input method the key reached the text area; one would have
  // kept it for the conversion.
  ASSERT_TRUE(privateCall("const d=document.querySelector('.chat-draft');d.value='要点は？';"
                          "d.dispatchEvent(new CompositionEvent('compositionend'));return true;")
                  .isTrue());
  pressKeyForTesting(web, GDK_KEY_Return);
  const auto sent = waitForCommand("SEND");
  ASSERT_TRUE(sent);
  EXPECT_EQ(sent->payload, json({{"text", "要点は？"}, {"modelId", "norvale-standard"}}));
}

TEST_F(ChatPaneHostDesktopTest, ANavigationBarrierFreezesThePageUntilReleased) {
  present(chatState());
  ASSERT_TRUE(
      privateCall("document.querySelector('.chat-draft').value='途中';return true;").isTrue());
  const std::string operation = "00000000-0000-4000-8000-0000000000aa";
  std::optional<std::optional<ChatNavigationReceipt>> receipt;
  host_->prepareNavigation(operation, false,
                           [&](std::optional<ChatNavigationReceipt> r) { receipt = std::move(r); });
  ASSERT_TRUE(waitFor([&] { return receipt.has_value(); }));
  ASSERT_TRUE(*receipt);
  EXPECT_EQ((*receipt)->text, "途中");
  EXPECT_EQ((*receipt)->epoch, 1);
  ASSERT_TRUE(waitFor([&] { return host_->navigationContextCurrent(operation); }));
  // Frozen: the user's clicks post nothing.
  ASSERT_TRUE(clickAt("[data-action=NEW_THREAD]"));
  iterateDefaultContextFor(400ms);
  EXPECT_TRUE(commands_.empty());
  host_->releaseNavigation(operation);
  iterateDefaultContextFor(200ms);
  ASSERT_TRUE(clickAt("[data-action=NEW_THREAD]"));
  EXPECT_TRUE(waitForCommand("NEW_THREAD"));
}

// The home list's composer is a card of a height set by its mode, not by
// the page (88 points idle, 132 focused, 230 with attachments): the page
// lays the composer out whole at each, the field, its buttons and chips in
// sight and nothing scrolled away inside it.
TEST_F(ChatPaneHostDesktopTest, TheCompactHomeComposerShowsWholeAtEachOfItsHeights) {
  json home = chatState();
  home["scopeKind"] = "WORKSPACE";
  home["scopeContext"] = {{"kind", "WORKSPACE"}, {"count", 0}};
  home["expanded"] = false;
  home["citation"] = nullptr;
  home["canRetryLoad"] = false;
  struct Case {
    const char* name;
    bool focused;
    bool attached;
    double height;
  };
  const std::vector<Case> cases = {
      {"idle", false, false, 88}, {"focused", true, false, 132}, {"attached", false, true, 230}};
  const std::string fits =
      "(() => {const panel=document.querySelector('.chat-panel');"
      "const p=panel.getBoundingClientRect();"
      "const inside=(n)=>{const r=n.getBoundingClientRect();"
      "return r.height>0&&r.top>=p.top-0.5&&r.bottom<=p.bottom+0.5&&r.bottom<=innerHeight+0.5;};"
      "const composer=document.querySelector('.chat-composer');"
      "const draft=document.querySelector('.chat-draft');"
      "return inside(composer)&&"
      "composer.scrollHeight<=composer.clientHeight+1&&draft.clientHeight>=20&&"
      "['.chat-draft','.chat-open-conversation','[data-action=PICK_ATTACHMENTS]',"
      "'[data-action=SEND]'].every((s)=>inside(document.querySelector(s)))&&"
      "[...document.querySelectorAll('.chat-attachment')].every(inside);})()";
  // What the page drew where, for a failure's message.
  const std::string layout =
      "[innerHeight,...['.chat-panel','.chat-composer','.chat-draft','.chat-actions',"
      "'[data-action=SEND]'].map((s)=>{const r=document.querySelector(s)"
      ".getBoundingClientRect();return s+' '+Math.round(r.top)+'..'+Math.round(r.bottom);})]";
  int revision = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    json state = home;
    state["composerFocused"] = c.focused;
    if (!c.attached) state["attachments"] = json::array();
    state["status"] =
        std::string("ワークスペース全体について質問できます。") + std::to_string(++revision);
    if (revision == 1)
      present(state, true);
    else
      host_->publish(state);
    ASSERT_TRUE(waitFor(
        [&] {
          return host_->settledForTesting() && host_->geometry().frame().height >= c.height - 0.5 &&
                 page(fits) == true;
        },
        5s))
        << "card " << host_->geometry().frame().height << " settled " << host_->settledForTesting()
        << " fits " << page(fits).dump() << " laid out " << page(layout).dump();
    EXPECT_LE(host_->geometry().frame().height, c.height + 0.5) << "not the mode's height";
    // The panel the page lays out is the card the host shows.
    EXPECT_NEAR(
        page("document.querySelector('.chat-panel').getBoundingClientRect().height").get<double>(),
        host_->geometry().frame().height, 1);
    snapshot(std::string("chat-home-compact-") + c.name + ".png");
  }
  EXPECT_TRUE(failures_.empty());
}

// A message of the thread in state `state` (its body gone when hidden).
json threadMessage(int n, const std::string& role, const std::string& state,
                   json stopReason = nullptr) {
  char id[40];
  std::snprintf(id, sizeof id, "00000000-0000-4000-8000-%012d", 900 + n);
  const bool hidden =
      state == "FAILED" || state == "ACCESS_INVALIDATED" || state == "SOURCE_DELETED";
  return {{"id", id},
          {"role", role},
          {"state", state},
          {"body", hidden ? json(nullptr) : json("回答の途中まで")},
          {"contentRevision", 1},
          {"stopReason", stopReason},
          {"citations", json::array()},
          {"attachments", json::array()}};
}

// A conversation longer than the card opens at its newest message and
// follows a question the user sends and its growing answer; scrolled up by
// the wheel, it stays where the user put it until they scroll back down.
TEST_F(ChatPaneHostDesktopTest, FollowsTheNewestMessageUnlessTheUserScrolledUp) {
  json state = longThread(30);
  present(state);
  ASSERT_TRUE(waitFor([&] { return conversation()["lastShown"] == true; }, 5s))
      << conversation().dump();
  snapshot("chat-long-thread-opened.png");

  // Asked by the keyboard: the question and the answer under way come in.
  ASSERT_TRUE(clickAt(".chat-draft"));
  iterateDefaultContextFor(200ms);
  GtkWidget* web = static_cast<WebKitGtkWebView&>(host_->web()).widget();
  pressKeyForTesting(web, GDK_KEY_q);
  pressKeyForTesting(web, GDK_KEY_Return);
  ASSERT_TRUE(waitForCommand("SEND"));
  json asked = state;
  asked["messages"].push_back(threadMessage(1, "USER", "VISIBLE"));
  json answer = threadMessage(2, "ASSISTANT", "PENDING");
  answer["body"] = nullptr;
  asked["messages"].push_back(answer);
  asked["status"] = "回答を作成しています…";
  host_->publish(asked);
  ASSERT_TRUE(waitFor(
      [&] { return conversation()["count"] == 32 && conversation()["lastShown"] == true; }, 5s))
      << conversation().dump();
  snapshot("chat-long-thread-asked.png");

  // The user scrolls up to read: the growing answer leaves them there.
  for (int step = 0; step < 6; ++step) {
    ASSERT_TRUE(wheelAt(".chat-messages", true));
    iterateDefaultContextFor(100ms);
  }
  ASSERT_TRUE(waitFor([&] { return conversation()["lastShown"] == false; }, 5s));
  iterateDefaultContextFor(300ms);
  const json read = conversation();
  json grown = asked;
  std::string body;
  for (int i = 0; i < 40; ++i) body += "回答が長くなります。";
  grown["messages"][31]["body"] = body;
  grown["messages"][31]["contentRevision"] = 2;
  host_->publish(grown);
  ASSERT_TRUE(waitFor(
      [&] {
        return page("document.querySelectorAll('.chat-body')[31].textContent.length") ==
               static_cast<int>(body.size() / 3);
      },
      5s));
  iterateDefaultContextFor(300ms);
  EXPECT_EQ(conversation()["top"], read["top"]) << "the answer moved what the user reads";
  EXPECT_EQ(conversation()["lastShown"], false);
  snapshot("chat-long-thread-scrolled-up.png");

  // Back at the end, it follows again.
  for (int step = 0; step < 60 && conversation()["lastShown"] != true; ++step) {
    ASSERT_TRUE(wheelAt(".chat-messages", false));
    iterateDefaultContextFor(60ms);
  }
  grown["messages"][31]["body"] = body + body;
  grown["messages"][31]["contentRevision"] = 3;
  host_->publish(grown);
  ASSERT_TRUE(waitFor(
      [&] {
        return page("document.querySelectorAll('.chat-body')[31].textContent.length") ==
                   static_cast<int>(2 * body.size() / 3) &&
               conversation()["lastShown"] == true;
      },
      5s))
      << conversation().dump();
}

// Stopped, failed and withdrawn answers each say so in a line of their
// own; a plain answer has none.
TEST_F(ChatPaneHostDesktopTest, MarksStoppedFailedAndWithdrawnMessages) {
  struct Row {
    json message;
    const char* line;
  };
  const std::vector<Row> note = {
      {threadMessage(1, "ASSISTANT", "VISIBLE"), ""},
      {threadMessage(2, "ASSISTANT", "CANCELED", "USER_STOP"), "回答を停止しました。"},
      {threadMessage(3, "ASSISTANT", "FAILED"), "回答を作成できませんでした。"},
      {threadMessage(4, "ASSISTANT", "ACCESS_INVALIDATED"),
       "参照元を閲覧できなくなったため、この回答は表示できません。"},
      {threadMessage(5, "ASSISTANT", "SOURCE_DELETED"),
       "参照元が削除されたため、この回答は表示できません。"},
      {threadMessage(6, "USER", "FAILED"), "この質問は表示できません。"},
  };
  const std::vector<Row> folder = {
      {threadMessage(7, "ASSISTANT", "CANCELED", "SCOPE_CHANGED"),
       "フォルダーの内容が変わったため、回答を停止しました。"},
      {threadMessage(8, "ASSISTANT", "CANCELED", "SOURCE_FENCE_CHANGED"),
       "参照情報の状態が変わったため、回答を停止しました。"},
      {threadMessage(9, "ASSISTANT", "CANCELED", "USER_STOP"), "回答を停止しました。"},
  };
  const auto check = [&](const std::vector<Row>& rows) {
    for (std::size_t i = 0; i < rows.size(); ++i) {
      const json line =
          page("(()=>{const l=document.querySelectorAll('.chat-message')[" + std::to_string(i) +
               "].querySelector('.chat-state-line');return l.hidden?'':l.textContent;})()");
      EXPECT_EQ(line, rows[i].line) << rows[i].message.dump();
    }
  };
  json state = chatState();
  state["citation"] = nullptr;
  state["messages"] = json::array();
  for (const Row& row : note) state["messages"].push_back(row.message);
  present(state);
  check(note);
  snapshot("chat-message-states-note.png");

  json folderState = chatState(2);
  folderState["citation"] = nullptr;
  folderState["scopeKind"] = "FOLDER";
  folderState["scopeContext"] = {{"kind", "FOLDER"}, {"count", 1}};
  folderState["messages"] = json::array();
  for (const Row& row : folder) {
    json message = row.message;
    message["requestMessageId"] = nullptr;
    message["folderContextNotice"] = nullptr;
    folderState["messages"].push_back(message);
  }
  host_->publish(folderState);
  ASSERT_TRUE(
      waitFor([&] { return page("document.querySelectorAll('.chat-message').length") == 3; }, 5s));
  check(folder);
  EXPECT_TRUE(failures_.empty());
}

// While the note's rewrite is being prepared or applied, the controls that
// would change the conversation are off: the user's clicks post nothing.
TEST_F(ChatPaneHostDesktopTest, HoldsTheConversationsControlsWhileTheRewriteIsUnderWay) {
  json state = chatState();
  state["canSend"] = false;
  state["canAttach"] = false;
  state["noteRewrite"] = {{"phase", "GENERATING"},
                          {"operationId", "00000000-0000-4000-8000-0000000000aa"},
                          {"intentId", "00000000-0000-4000-8000-0000000000ab"},
                          {"candidateId", nullptr},
                          {"candidateVersion", nullptr},
                          {"kind", "RAW"},
                          {"targetMode", "WHOLE_NOTE"},
                          {"canApply", false},
                          {"reviewOpen", false},
                          {"canUndo", false},
                          {"canCancel", true},
                          {"canReconcile", false},
                          {"canRetryInputRelease", false},
                          {"canLoadLatest", false},
                          {"message", "変更案を作成しています…"},
                          {"errorCode", nullptr},
                          {"httpStatus", nullptr},
                          {"requestId", nullptr},
                          {"errorStage", nullptr}};
  present(state);
  snapshot("chat-rewrite-under-way.png");
  for (const char* action : {"NEW_THREAD", "DELETE_THREAD", "SELECT_THREAD", "REMOVE_ATTACHMENT"}) {
    commands_.clear();
    EXPECT_EQ(page(std::string("document.querySelector('[data-action=") + action + "]').disabled"),
              true)
        << action;
    ASSERT_TRUE(clickAt(std::string("[data-action=") + action + "]")) << action;
    iterateDefaultContextFor(300ms);
    EXPECT_TRUE(commands_.empty()) << action << " posted";
  }
  EXPECT_EQ(page("document.querySelector('.chat-models').disabled"), true);
  // Over, they work again.
  state["noteRewrite"]["phase"] = "PROPOSED";
  state["noteRewrite"]["candidateId"] = "00000000-0000-4000-8000-0000000000ac";
  state["noteRewrite"]["candidateVersion"] = 1;
  state["noteRewrite"]["canApply"] = true;
  state["noteRewrite"]["message"] = "変更案を用意しました。ノート上で確認できます。";
  host_->publish(state);
  ASSERT_TRUE(waitFor(
      [&] { return page("document.querySelector('[data-action=NEW_THREAD]').disabled") == false; },
      5s));
  ASSERT_TRUE(clickAt("[data-action=NEW_THREAD]"));
  EXPECT_TRUE(waitForCommand("NEW_THREAD"));
}

// With no usable model chosen, the model select says so and a line says
// why 送信 waits; choosing one (by the user's choice) asks for it.
TEST_F(ChatPaneHostDesktopTest, SaysWhySendWaitsWithoutAModel) {
  json state = chatState();
  state["selectedModelId"] = "";
  state["canSend"] = false;
  state["models"] = {{{"id", "norvale-standard"}, {"label", "標準モデル"}, {"available", true}},
                     {{"id", "norvale-detailed"}, {"label", "詳細モデル"}, {"available", false}}};
  present(state);
  EXPECT_EQ(page("document.querySelector('.chat-models').selectedOptions[0].textContent"),
            "モデルを選択");
  EXPECT_EQ(page("document.querySelector('.chat-model-hint').hidden"), false);
  EXPECT_EQ(page("document.querySelector('.chat-model-hint').textContent"),
            "送信するには、利用できるモデルを選んでください。");
  snapshot("chat-no-model.png");
  // Chosen, the line goes.
  state["selectedModelId"] = "norvale-standard";
  state["canSend"] = true;
  host_->publish(state);
  ASSERT_TRUE(waitFor(
      [&] {
        return page("document.querySelector('.chat-model-hint').hidden") == true &&
               page("document.querySelector('.chat-models').value") == "norvale-standard";
      },
      5s));
  EXPECT_EQ(page("[...document.querySelector('.chat-models').options].map((o)=>o.textContent)"),
            json({"標準モデル", "詳細モデル"}));
}

// In the home list's chats (the workspace and the own notes), the list's
// shortcuts reach the list: Ctrl+F to its search, F9 to its sidebar. A note
// chat keeps the keys.
TEST_F(ChatPaneHostDesktopTest, PostsTheHomeListsShortcutsFromItsChatsOnly) {
  json home = chatState();
  home["scopeKind"] = "MINE";
  home["scopeContext"] = {{"kind", "MINE"}, {"count", 0}};
  home["citation"] = nullptr;
  present(home);
  ASSERT_TRUE(clickAt(".chat-draft"));
  iterateDefaultContextFor(200ms);
  ASSERT_TRUE(pressAcceleratorForTesting("<Primary>f"));
  EXPECT_TRUE(waitForCommand("HOME_SEARCH"));
  ASSERT_TRUE(pressAcceleratorForTesting("F9"));
  EXPECT_TRUE(waitForCommand("HOME_SIDEBAR"));
  EXPECT_EQ(page("document.querySelector('.chat-draft').value"), "") << "a key went to the field";

  TearDown();
  commands_.clear();
  present(chatState());
  ASSERT_TRUE(clickAt(".chat-draft"));
  iterateDefaultContextFor(200ms);
  ASSERT_TRUE(pressAcceleratorForTesting("F9"));
  iterateDefaultContextFor(400ms);
  EXPECT_FALSE(std::any_of(commands_.begin(), commands_.end(), [](const ChatCommand& c) {
    return c.action == "HOME_SIDEBAR" || c.action == "HOME_SEARCH";
  }));
}

// Escape closes the innermost thing open, as GNOME's Escape does: the
// citation first, then the pane (what is typed handed over first, as
// 閉じる hands it); the compact home composer, which shows no 閉じる, keeps
// the key.
TEST_F(ChatPaneHostDesktopTest, EscapeClosesTheCitationThenThePane) {
  const auto count = [this](const std::string& action) {
    return std::count_if(commands_.begin(), commands_.end(),
                         [&](const ChatCommand& c) { return c.action == action; });
  };
  json state = chatState();
  present(state);
  ASSERT_TRUE(clickAt(".chat-draft"));
  iterateDefaultContextFor(200ms);
  ASSERT_TRUE(pressAcceleratorForTesting("Escape"));
  ASSERT_TRUE(waitForCommand("CLOSE_CITATION"));
  EXPECT_EQ(count("CLOSE"), 0);
  state["citation"] = nullptr;
  host_->publish(state);
  ASSERT_TRUE(waitFor(
      [&] { return page("document.querySelector('.chat-citation-panel').hidden") == true; }, 5s));
  ASSERT_TRUE(pressAcceleratorForTesting("x"));
  ASSERT_TRUE(pressAcceleratorForTesting("Escape"));
  ASSERT_TRUE(waitForCommand("CLOSE"));
  EXPECT_EQ(count("CLOSE_CITATION"), 1);
  // The typing went out before the close.
  const auto draft = std::find_if(commands_.begin(), commands_.end(),
                                  [](const ChatCommand& c) { return c.action == "DRAFT_CHANGED"; });
  const auto close = std::find_if(commands_.begin(), commands_.end(),
                                  [](const ChatCommand& c) { return c.action == "CLOSE"; });
  ASSERT_NE(draft, commands_.end());
  EXPECT_LT(draft - commands_.begin(), close - commands_.begin());

  TearDown();
  commands_.clear();
  json compact = chatState();
  compact["scopeKind"] = "WORKSPACE";
  compact["scopeContext"] = {{"kind", "WORKSPACE"}, {"count", 0}};
  compact["expanded"] = false;
  compact["citation"] = nullptr;
  present(compact);
  ASSERT_TRUE(clickAt(".chat-draft"));
  iterateDefaultContextFor(200ms);
  ASSERT_TRUE(pressAcceleratorForTesting("Escape"));
  iterateDefaultContextFor(400ms);
  EXPECT_EQ(count("CLOSE"), 0);
  EXPECT_EQ(count("CLOSE_CITATION"), 0);
}

// A page held for a navigation takes no typing (it would be lost when it
// is let go), and the size report it could not send then goes out after.
TEST_F(ChatPaneHostDesktopTest, AHeldPageTakesNoTypingAndReportsItsSizeWhenLetGo) {
  present(chatState());
  ASSERT_TRUE(clickAt(".chat-draft"));
  iterateDefaultContextFor(200ms);
  const std::string operation = "00000000-0000-4000-8000-0000000000ad";
  std::optional<std::optional<ChatNavigationReceipt>> receipt;
  host_->prepareNavigation(operation, false,
                           [&](std::optional<ChatNavigationReceipt> r) { receipt = std::move(r); });
  ASSERT_TRUE(waitFor([&] { return receipt.has_value(); }));
  ASSERT_TRUE(*receipt);
  ASSERT_TRUE(clickAt(".chat-draft"));
  GtkWidget* web = static_cast<WebKitGtkWebView&>(host_->web()).widget();
  pressKeyForTesting(web, GDK_KEY_x);
  iterateDefaultContextFor(300ms);
  EXPECT_EQ(page("document.querySelector('.chat-draft').value"), "") << "typed into a held page";
  // A state that grows the conversation arrives while the page is held.
  json grown = longThread(8);
  grown["status"] = "回答は参照元とあわせて確認してください。更新";
  host_->publish(grown);
  ASSERT_TRUE(host_->navigationContextCurrent(operation));
  iterateDefaultContextFor(500ms);
  const double held = host_->sizing().measurement.extra;
  host_->releaseNavigation(operation);
  ASSERT_TRUE(waitFor([&] { return host_->sizing().measurement.extra > held; }, 5s))
      << "the size report of the held state never came";
  ASSERT_TRUE(clickAt(".chat-draft"));
  pressKeyForTesting(web, GDK_KEY_x);
  ASSERT_TRUE(
      waitFor([&] { return page("document.querySelector('.chat-draft').value") == "x"; }, 5s));
}

}  // namespace chat_pane_host_desktop_test
}  // namespace norvale
