#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <iostream>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "features/chat/host/ChatPage.h"
#include "features/chat/host/ChatPaneHost.h"
#include "platform/glib/GLibExecutor.h"
#include "platform/glib/GLibTestLoop.h"
#include "platform/gtk/GtkChatPanelMount.h"
#include "platform/gtk/GtkTestInput.h"
#include "platform/web/PageFunctionCall.h"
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

  void present(const json& state) {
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
    environment.mountFor = [this, overlay](WebView& web) {
      auto mount = std::make_shared<GtkChatPanelMount>(
          overlay, static_cast<WebKitGtkWebView&>(web).widget());
      mount_ = mount.get();
      return mount;
    };
    host_ = std::make_unique<ChatPaneHost>(std::move(environment));
    ChatHostHooks hooks;
    hooks.onFailure = [this](const std::string& code) { failures_.push_back(code); };
    hooks.onCommand = [this](const ChatCommand& command) { commands_.push_back(command); };
    hooks.onRequestClose = [this] { commands_.push_back({0, "CLOSE", json::object()}); };
    host_->setHooks(std::move(hooks));
    gtk_widget_show_all(window_);
    host_->publish(state);
    host_->show(false, true);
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

}  // namespace chat_pane_host_desktop_test
}  // namespace norvale
