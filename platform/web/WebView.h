#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "base/check/WeakPtr.h"
#include "platform/web/WebViewListener.h"

namespace norvale {

struct PageFunctionCall;
struct PageCallResult;

enum class UserScriptInjectionTime { documentStart, documentEnd };

// A message a script in the view's content world posted to a registered
// handler. The engine tells neither the frame nor the origin that posted it,
// so the only identity is the view's own: `pageURL` is the view's current
// URL when the message was delivered. Only string bodies are delivered;
// anything else a page posts is dropped before a handler sees it.
struct ScriptMessage {
  std::string body;
  std::string pageURL;
};

// An embedded web view as a pane host sees it: one page, a private content
// world, private URL schemes (WebViewConfiguration), injected top-frame user
// scripts, script-message handlers and page function calls in that world,
// and a navigation policy decided by the owner.
//
// Main thread only. Every listener call, callback and completion runs on the main loop,
// never synchronously inside the call that started it, and never after the
// view was destroyed: destroying the view cancels its pending work and drops
// its completions uncalled. Pages are untrusted: message bodies and page
// answers are outside input for the owner's validators.
//
// Pages can open no windows: new-window requests are refused without asking
// the policy.
class WebView {
 public:
  struct Size {
    double width = 0;
    double height = 0;
  };
  using ScriptMessageHandler = std::function<void(const ScriptMessage&)>;
  using PageCallCompletion = std::function<void(PageCallResult)>;
  using SnapshotCompletion = std::function<void(bool written, const std::string& failure)>;

  virtual ~WebView();

  virtual const std::string& contentWorldName() const = 0;

  // Replaces the listener; an empty one silences the view.
  virtual void setListener(WeakPtr<WebViewListener> listener) = 0;

  // Injected into the top frame only, in the content world, at every load
  // that starts after this call; scripts run in the order added.
  virtual void addUserScript(const std::string& source, UserScriptInjectionTime time) = 0;
  virtual void removeAllUserScripts() = 0;

  // Makes window.webkit.messageHandlers.<name> exist in the content world
  // only. False when `name` is already registered on this view.
  virtual bool addScriptMessageHandler(const std::string& name, ScriptMessageHandler handler) = 0;
  virtual void removeScriptMessageHandler(const std::string& name) = 0;

  virtual void callPageFunction(PageFunctionCall call, PageCallCompletion completion) = 0;
  // Runs `job` on the main loop, never inside this call, once the answers
  // and messages the engine already holds for the view were delivered: the
  // engine hands them over below the application's own work, so a deadline
  // that fires while the loop is busy may run before an answer that came in
  // time.
  virtual void afterPendingDeliveries(std::function<void()> job) = 0;

  virtual void load(const std::string& url) = 0;
  virtual void stopLoading() = 0;
  // The URL of the top frame's document, empty before the first commit.
  virtual std::string currentURL() const = 0;

  virtual void setTransparentBackground(bool transparent) = 0;
  virtual void setVisible(bool visible) = 0;
  // Takes the view out of whatever native view contains it; the view itself
  // lives on with its owner and may be placed again.
  virtual void removeFromParent() = 0;
  virtual void focus() = 0;
  // Whether the view is its window's keyboard focus.
  virtual bool ownsKeyboardFocus() const = 0;
  virtual Size size() const = 0;

  // Writes a PNG of the visible area to `path` (crash-safely).
  virtual void writeSnapshotPNG(const std::string& path, SnapshotCompletion completion) = 0;

  // Moves whenever what the page shows may have changed by the
  // application's doing or the person's: a page call that may change it, a
  // load, a message the page posted, a press, key or scroll handed to the
  // view. A page changing by its own timers alone does not move it.
  virtual std::uint64_t contentRevision() const = 0;
  // Moves with every key press handed to the view (typing, and the keys an
  // input method turns into text), before the page has seen it.
  virtual std::uint64_t keyRevision() const = 0;
};

}  // namespace norvale
