/*
 * Loads the page in a window and gathers its step times from three sources: the scheme handler,
 * the view's load signals and a ScreenPixelWatch. The scheme handler is registered once and gets
 * no page pointer, so the texts and the page now loading are shared through site(). setPage() has
 * to come before load(), or the scheme serves empty texts. load() makes its page the current one,
 * and timeline() joins the watch's reading to the steps stamped so far.
 */
#include "bench/shell/BareWebViewPage.h"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdlib>
#include <string_view>
#include <utility>
#include <vector>

#include "bench/shell/ScreenPixelWatch.h"
#include "platform/glib/GLibPtr.h"
#include "platform/glib/GObjectPtr.h"
#include "platform/glib/SignalConnection.h"

namespace norvale {

namespace {

struct Site {
  std::string html;
  std::string css;
  // The view whose load is running; its first request stamps its timeline.
  BareWebViewPage::State* current = nullptr;
};

Site& site() {
  static Site instance;
  return instance;
}

}  // namespace

struct BareWebViewPage::State {
  GtkWidget* window = nullptr;
  WebKitWebView* view = nullptr;  // owned by the window
  std::vector<SignalConnection> connections;
  std::unique_ptr<ScreenPixelWatch> watch;
  PageTimeline timeline;
  bool failed = false;
};

namespace {

void finishWithError(WebKitURISchemeRequest* request) {
  auto error =
      GErrorPtr::adopt(g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "not served"));
  webkit_uri_scheme_request_finish_error(request, error.get());
}

void onSchemeRequest(WebKitURISchemeRequest* request, gpointer) {
  Site& served = site();
  // For kPageURL the path is "/index.html"; "page" is the host part of the URL and is not
  // compared.
  std::string_view path = webkit_uri_scheme_request_get_path(request);
  const std::string* body = path == "/index.html"  ? &served.html
                            : path == "/shell.css" ? &served.css
                                                   : nullptr;
  if (!body) {
    finishWithError(request);
    return;
  }
  // Only the first request after load() stamps the step; the style sheet's later request leaves it
  // as it is.
  if (served.current && !served.current->timeline.pageRequested)
    served.current->timeline.pageRequested = PageTimeline::Clock::now();
  // g_bytes_new copies the text, so the stream stays valid even if setPage() replaces it while
  // WebKit is still reading.
  GBytes* bytes = g_bytes_new(body->data(), body->size());
  auto stream = GObjectPtr<GInputStream>::adopt(g_memory_input_stream_new_from_bytes(bytes));
  g_bytes_unref(bytes);
  webkit_uri_scheme_request_finish(request, stream.get(), static_cast<gint64>(body->size()),
                                   path == "/index.html" ? "text/html" : "text/css");
}

WebKitWebContext* sharedContext() {
  // The static initialiser runs once, so the scheme is registered a single time however many pages
  // are built.
  static WebKitWebContext* context = [] {
    WebKitWebContext* made = webkit_web_context_get_default();
    webkit_web_context_register_uri_scheme(made, BareWebViewPage::kScheme, onSchemeRequest, nullptr,
                                           nullptr);
    return made;
  }();
  return context;
}

void onLoadChanged(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
  auto& state = *static_cast<BareWebViewPage::State*>(data);
  if (event == WEBKIT_LOAD_COMMITTED) state.timeline.committed = PageTimeline::Clock::now();
  // WebKit reports a load as finished after a failure too; the flag keeps this step empty for a
  // failed page.
  if (event == WEBKIT_LOAD_FINISHED && !state.failed)
    state.timeline.finished = PageTimeline::Clock::now();
}

gboolean onLoadFailed(WebKitWebView*, WebKitLoadEvent, gchar*, GError*, gpointer data) {
  static_cast<BareWebViewPage::State*>(data)->failed = true;
  // TRUE marks the failure as handled, which stops WebKit from loading its own error page.
  return TRUE;
}

}  // namespace

void BareWebViewPage::setPage(std::string html, std::string css) {
  site().html = std::move(html);
  site().css = std::move(css);
}

BareWebViewPage::BareWebViewPage() : state_(std::make_unique<State>()) {
  auto& state = *state_;
  state.window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(state.window), 720, 520);
  state.view = WEBKIT_WEB_VIEW(webkit_web_view_new_with_context(sharedContext()));
  gtk_container_add(GTK_CONTAINER(state.window), GTK_WIDGET(state.view));
  state.connections.emplace_back(
      state.view, g_signal_connect(state.view, "load-changed", G_CALLBACK(onLoadChanged), &state));
  state.connections.emplace_back(
      state.view, g_signal_connect(state.view, "load-failed", G_CALLBACK(onLoadFailed), &state));
  // Has to come before the watch: an unrealised widget has no frame clock, and without one the
  // watch never connects and drawn() stays false.
  gtk_widget_show_all(state.window);
  state.watch = std::make_unique<ScreenPixelWatch>(GTK_WIDGET(state.view), kContentPixelX,
                                                   kContentPixelY, kContentPixelRGB);
}

BareWebViewPage::~BareWebViewPage() {
  auto& state = *state_;
  // A late scheme request must not stamp a destroyed State; a page that has become current since
  // then is left in place.
  if (site().current == &state) site().current = nullptr;
  // The watch and the signal handlers use the view and State, so they go before the window, which
  // takes the view with it.
  state.watch.reset();
  state.connections.clear();
  gtk_widget_destroy(state.window);
}

void BareWebViewPage::load() {
  auto& state = *state_;
  site().current = &state;
  state.timeline.started = PageTimeline::Clock::now();
  webkit_web_view_load_uri(state.view, kPageURL);
}

bool BareWebViewPage::drawn() const {
  return state_->watch->seen().has_value();
}

bool BareWebViewPage::failed() const {
  return state_->failed;
}

PageTimeline BareWebViewPage::timeline() const {
  PageTimeline timeline = state_->timeline;
  timeline.onScreen = state_->watch->seen();
  return timeline;
}

}  // namespace norvale
