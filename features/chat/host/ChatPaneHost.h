#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "base/async/Executor.h"
#include "base/async/OneShotTimer.h"
#include "base/check/WeakPtr.h"
#include "features/chat/rules/ChatContentSizing.h"
#include "features/chat/rules/ChatHost.h"

namespace norvale {

class ChatPanelMount;
class ChatValidator;
class PaneSurface;
class WebView;
class WebViewFactory;
struct NavigationAction;
struct PageCallResult;
struct PageFunctionCall;
struct ScriptMessage;
enum class NavigationDecision;

// What a chat pane host is built from; the composition root fills it.
struct ChatPaneHostEnvironment {
  WebViewFactory* webViews = nullptr;
  Executor* executor = nullptr;
  // The packaged "Chat" folder (index.html, chat.css, chat.js).
  std::filesystem::path packagedRoot;
  // The card's place in the main window, which also gives the view.
  std::function<std::shared_ptr<ChatPanelMount>(WebView&)> mountFor;
  // The validator's rate clock in seconds; the system uptime when empty.
  std::function<double()> validatorClock;
};

// Owns the chat pane's web view and everything between it and native code:
// the private scheme "norvale-jp-chat" serving only the page and its style
// sheet, the content world "NorvaleJPChat" with the injected "chat.js" and
// the "chat" handler, a navigation policy allowing exactly one load of the
// page, the 60-second start-up limit, the state pushes (each state checked
// with validateChatState first) and the admission of the page's commands.
//
// Trust: the page is untrusted. The engine names neither frame nor origin
// nor world, so the handler exists only in the private world, the script is
// injected into the top frame only, every subframe or second navigation is
// refused, and each message is checked against the view's current URL.
// Commands pass ChatValidator and must carry the epoch of the state last
// pushed; refused ones are dropped silently (and logged as bad messages).
//
// A host fails once: the first start-up, state or page failure reports its
// code through onFailure and stops the pane; it never reloads. This build
// shows the note and home chats; it has no inline chat in the shell page
// and cannot slide a note chat away. Main thread only; callbacks may close
// or drop the host.
class ChatPaneHost final : public ChatHost {
 public:
  static constexpr char kWorld[] = "NorvaleJPChat";
  static constexpr char kPageURL[] = "norvale-jp-chat://bundle/index.html";
  static constexpr Nanoseconds kStartupTimeout = std::chrono::seconds(60);
  static constexpr Nanoseconds kAnswerTimeout = std::chrono::milliseconds(500);

  // Throws when "chat.js" cannot be read from the resource folder.
  explicit ChatPaneHost(ChatPaneHostEnvironment environment);
  ~ChatPaneHost() override;
  ChatPaneHost(const ChatPaneHost&) = delete;
  ChatPaneHost& operator=(const ChatPaneHost&) = delete;

  void setHooks(ChatHostHooks hooks) override { hooks_ = std::move(hooks); }
  void show(bool home, bool activate) override;
  void showInline() override;
  void setInlineFrame(std::optional<UIRect>) override {}
  void publish(const nlohmann::json& snapshot) override;
  void bringToFront() override;
  void close() override;
  void prepareClose(ChatReceiptCompletion completion) override;
  void prepareNavigation(const std::string& operation, bool allowSelectedJob,
                         ChatReceiptCompletion completion) override;
  bool navigationReady() const override;
  bool navigationContextCurrent(const std::string& operation) const override;
  void releaseNavigation(const std::string& operation) override;
  void suspendHome() override;
  void resumeHome(bool activate) override;
  void setHomeLayout(bool, bool obscured) override;
  void setSettingsObscured(bool obscured) override;
  void setHomeSelectionToolbarVisible(bool) override {}
  bool isPresented() const override;
  bool isHomeSuspended() const override { return homeSuspended_; }
  bool noteDisengaged() const override { return false; }
  bool inlineShown() const override { return false; }
  bool dismissNoteChat(bool) override { return false; }

  bool loaded() const { return loaded_; }
  bool stopped() const { return stopped_; }
  std::int64_t revision() const { return revision_; }
  const ChatContentSizing& sizing() const { return sizing_; }
  WebView& web() const { return *web_; }
  const std::string& nonceForTesting() const;

 private:
  void fail(const std::string& code);
  NavigationDecision decideNavigation(const NavigationAction& action);
  void didFinish();
  void receive(const ScriptMessage& message);
  void send();
  void stateAnswered(std::int64_t revision, const PageCallResult& result);
  void ask(PageFunctionCall call, ChatReceiptCompletion completion);
  void answerReceipt(std::uint64_t ticket, const PageCallResult* result);
  void applyVisibility();
  std::optional<std::int64_t> projectedEpoch() const;

  ChatPaneHostEnvironment environment_;
  std::unique_ptr<ChatValidator> validator_;
  std::shared_ptr<WebView> web_;
  std::shared_ptr<ChatPanelMount> mount_;
  ChatHostHooks hooks_;
  std::optional<nlohmann::json> projected_;
  std::optional<std::string> lastData_;
  std::int64_t revision_ = 0;
  bool started_ = false;
  bool loaded_ = false;
  bool bootstrapped_ = false;
  bool presented_ = false;
  bool stopped_ = false;
  bool closed_ = false;
  bool home_ = false;
  bool homeSuspended_ = false;
  bool obscured_ = false;
  bool settingsObscured_ = false;
  std::optional<std::string> barrier_;
  ChatContentSizing sizing_;
  OneShotTimer startupTimer_;
  struct PendingReceipt {
    ChatReceiptCompletion completion;
    std::unique_ptr<OneShotTimer> timer;
  };
  std::map<std::uint64_t, PendingReceipt> receipts_;
  std::uint64_t nextReceipt_ = 1;
  WeakPtrFactory<ChatPaneHost> weakFactory_{this};
};

}  // namespace norvale
