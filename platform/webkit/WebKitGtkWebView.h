#pragma once

#include <memory>
#include <string>

#include "platform/web/WebView.h"

typedef struct _GtkWidget GtkWidget;

namespace norvale {

struct WebViewConfiguration;

// The WebView on WebKitGTK 4.1. Owns one WebKitWebView, its user content
// manager and a cancellable that every asynchronous call carries. Every view
// of the process runs in one ephemeral web context (one process pool, one
// network process and one non-persistent data store, started once instead of
// for every view); each view still has a web process of its own, and its URL
// schemes are its own: the context hands each scheme request only to the
// handler that the requesting view registered for that scheme. The owner
// places widget() in a GTK container; destroying this object cancels pending
// calls, disconnects every signal, unregisters the handlers and destroys the
// widget, so no callback or completion runs afterwards. A view configured
// with WebViewCompositing::withoutGPU has the engine's hardware acceleration
// policy set to never. Needs GTK initialised; main thread only.
//
// WebKitGTK tells neither the frame nor the origin that posted a script
// message, nor the frame a navigation request targets. What this view does
// about it: handlers are registered only in the private content world, user
// scripts are injected only into the top frame, a navigation request counts
// as the main frame only when it is the load this view was asked to start
// (every other request is reported with an unknown frame, for the owner's
// policy to refuse), the response stage reports the frame exactly, and every
// message carries the view's current URL for the owner to check. Message
// bodies and page answers are read as exact bytes (a NUL inside does not cut
// them short) and handed on only when they are strings.
class WebKitGtkWebView final : public WebView {
 public:
  explicit WebKitGtkWebView(WebViewConfiguration configuration);
  ~WebKitGtkWebView() override;
  WebKitGtkWebView(const WebKitGtkWebView&) = delete;
  WebKitGtkWebView& operator=(const WebKitGtkWebView&) = delete;

  const std::string& contentWorldName() const override;
  void setListener(WeakPtr<WebViewListener> listener) override;
  void addUserScript(const std::string& source, UserScriptInjectionTime time) override;
  void removeAllUserScripts() override;
  bool addScriptMessageHandler(const std::string& name, ScriptMessageHandler handler) override;
  void removeScriptMessageHandler(const std::string& name) override;
  void callPageFunction(PageFunctionCall call, PageCallCompletion completion) override;
  void afterPendingDeliveries(std::function<void()> job) override;
  void load(const std::string& url) override;
  void stopLoading() override;
  std::string currentURL() const override;
  void setTransparentBackground(bool transparent) override;
  void setVisible(bool visible) override;
  void removeFromParent() override;
  void focus() override;
  bool ownsKeyboardFocus() const override;
  Size size() const override;
  void writeSnapshotPNG(const std::string& path, SnapshotCompletion completion) override;
  std::uint64_t contentRevision() const override;
  std::uint64_t keyRevision() const override;

  GtkWidget* widget() const;
  bool isEphemeral() const;
  void terminateWebProcessForTesting();

  struct State;

 private:
  std::shared_ptr<State> state_;
};

}  // namespace norvale
