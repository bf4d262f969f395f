#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/web/PageFunctionCall.h"
#include "platform/web/WebView.h"
#include "platform/web/WebViewConfiguration.h"

namespace norvale {

// A deterministic WebView for host tests: it runs no page. It records what
// the host asked of it (scripts, handlers, loads, page calls, focus,
// visibility) and lets a test play the engine's part through the
// ...ForTesting methods: navigation requests, load events, messages, process
// termination, and answers to page calls in any order.
//
// Main thread only, like the real view. Completions run only when a test
// answers them, never inside callPageFunction; destroying the fake drops the
// pending ones uncalled. Page answers pass the same strict parse under the
// call's limit as a real view's, and calls with unusable argument names fail
// the same way.
class FakeWebView final : public WebView {
 public:
  struct UserScript {
    std::string source;
    UserScriptInjectionTime time;
  };
  struct PendingCall {
    PageFunctionCall call;
    std::string preparationFailure;  // non-empty: a real view would fail this call
  };

  explicit FakeWebView(WebViewConfiguration configuration);
  ~FakeWebView() override;

  const std::string& contentWorldName() const override { return configuration_.contentWorldName; }
  void setListener(WeakPtr<WebViewListener> listener) override { listener_ = std::move(listener); }
  void addUserScript(const std::string& source, UserScriptInjectionTime time) override;
  void removeAllUserScripts() override { userScripts_.clear(); }
  bool addScriptMessageHandler(const std::string& name, ScriptMessageHandler handler) override;
  void removeScriptMessageHandler(const std::string& name) override { handlers_.erase(name); }
  void callPageFunction(PageFunctionCall call, PageCallCompletion completion) override;
  void afterPendingDeliveries(std::function<void()> job) override {
    afterDeliveries_.push_back(std::move(job));
  }
  void load(const std::string& url) override;
  void stopLoading() override { ++stopLoadingCount_; }
  std::string currentURL() const override { return currentURL_; }
  void setTransparentBackground(bool transparent) override { transparent_ = transparent; }
  void setVisible(bool visible) override { visible_ = visible; }
  void removeFromParent() override { inParent_ = false; }
  void focus() override {
    ++focusCount_;
    focused_ = true;
  }
  bool ownsKeyboardFocus() const override { return focused_; }
  // Another view took the focus.
  void loseFocusForTesting() { focused_ = false; }
  Size size() const override { return size_; }
  void writeSnapshotPNG(const std::string& path, SnapshotCompletion completion) override;
  std::uint64_t contentRevision() const override { return contentRevision_; }
  std::uint64_t keyRevision() const override { return keyRevision_; }

  // What the host asked for.
  const WebViewConfiguration& configuration() const { return configuration_; }
  const std::vector<UserScript>& userScripts() const { return userScripts_; }
  std::vector<std::string> messageHandlerNames() const;
  const std::vector<std::string>& loadedURLs() const { return loadedURLs_; }
  const std::vector<PendingCall>& pendingPageCalls() const { return pending_; }
  bool transparent() const { return transparent_; }
  bool visible() const { return visible_; }
  // True until the host takes the view out of its container.
  bool inParent() const { return inParent_; }
  int focusCount() const { return focusCount_; }
  int stopLoadingCount() const { return stopLoadingCount_; }
  const std::vector<std::string>& pendingSnapshotPaths() const { return snapshotPaths_; }

  // The engine's part. Each calls the host's listener synchronously.
  NavigationDecision requestNavigationForTesting(const NavigationAction& action);
  void commitLoadForTesting(const std::string& url);
  void finishLoadForTesting();
  void failLoadForTesting(const LoadFailure& failure);
  void terminateWebProcessForTesting();
  // False when no handler of that name is registered (the page would find
  // window.webkit.messageHandlers.<name> undefined).
  bool postMessageForTesting(const std::string& name, const std::string& body);
  // Answers the pending call at `index` as the page would: the value's JSON
  // text is read through the strict parser under the call's limit.
  void answerPageCallForTesting(std::size_t index, const nlohmann::json& value);
  void answerPageCallWithTextForTesting(std::size_t index, const std::string& jsonText);
  void failPageCallForTesting(std::size_t index, const std::string& why);
  // The engine has delivered what it held: runs the jobs waiting for that.
  void deliverPendingForTesting();
  std::size_t waitingForDeliveries() const { return afterDeliveries_.size(); }
  void finishSnapshotForTesting(std::size_t index, bool written, const std::string& failure = {});
  void setSizeForTesting(Size size) { size_ = size; }
  // The person pressed, typed or scrolled in the view.
  void inputForTesting() { ++contentRevision_; }
  void keyForTesting() {
    ++contentRevision_;
    ++keyRevision_;
  }
  // Called from the destructor; the fake factory uses it to forget the view.
  void setOnDestroyedForTesting(std::function<void(FakeWebView*)> callback) {
    onDestroyed_ = std::move(callback);
  }

 private:
  void complete(std::size_t index, PageCallResult result);

  WebViewConfiguration configuration_;
  WeakPtr<WebViewListener> listener_;
  std::vector<UserScript> userScripts_;
  std::map<std::string, ScriptMessageHandler> handlers_;
  std::vector<PendingCall> pending_;
  std::vector<PageCallCompletion> completions_;  // same index as pending_
  std::vector<std::function<void()>> afterDeliveries_;
  std::vector<std::string> loadedURLs_;
  std::vector<std::string> snapshotPaths_;
  std::vector<SnapshotCompletion> snapshotCompletions_;
  std::string currentURL_;
  bool transparent_ = false;
  bool visible_ = true;
  bool inParent_ = true;
  int focusCount_ = 0;
  bool focused_ = false;
  int stopLoadingCount_ = 0;
  Size size_{800, 600};
  std::uint64_t contentRevision_ = 0;
  std::uint64_t keyRevision_ = 0;
  std::function<void(FakeWebView*)> onDestroyed_;
};

}  // namespace norvale
