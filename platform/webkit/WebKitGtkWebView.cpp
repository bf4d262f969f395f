#include "platform/webkit/WebKitGtkWebView.h"

#include <cairo.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdint>
#include <exception>
#include <map>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "base/check/Verify.h"
#include "base/files/AtomicFile.h"
#include "base/log/Log.h"
#include "platform/glib/GLibPtr.h"
#include "platform/glib/GObjectPtr.h"
#include "platform/glib/SignalConnection.h"
#include "platform/web/PageFunctionCall.h"
#include "platform/web/PageFunctionScript.h"
#include "platform/web/WebViewCompositing.h"
#include "platform/web/WebViewConfiguration.h"

namespace norvale {

struct WebKitGtkWebView::State {
  struct MessageHandler {
    State* state = nullptr;
    std::string name;
    ScriptMessageHandler handler;
    SignalConnection connection;
  };

  std::string world;
  WeakPtr<WebViewListener> listener;
  // This view's own handlers, by scheme name; the shared context routes
  // each request of this view here.
  std::map<std::string, SchemeHandler> schemes;
  GObjectPtr<WebKitUserContentManager> contentManager;
  GObjectPtr<WebKitWebView> view;
  GObjectPtr<GCancellable> cancellable;
  // The URL of the load this view was asked to start, until the first
  // navigation request after it arrives.
  std::optional<std::string> pendingLoadURL;
  bool loadFailed = false;
  std::map<std::string, std::unique_ptr<MessageHandler>> handlers;
  std::vector<SignalConnection> connections;
  // What WebView::contentRevision reports.
  std::uint64_t contentRevision = 0;
  // What WebView::keyRevision reports.
  std::uint64_t keyRevision = 0;
};

namespace {

using State = WebKitGtkWebView::State;

constexpr double kMemoryPollSeconds = 120;

// Exceptions never leave a GLib callback: an owner's callback that throws is
// reported and otherwise ignored.
template <typename Function>
void guarded(const char* what, Function&& function) {
  try {
    function();
  } catch (...) {
    log::caught(log::Domain::web, std::string("web view ") + what + " callback",
                std::current_exception());
  }
}

std::string currentURLOf(const State& state) {
  const char* uri = webkit_web_view_get_uri(state.view.get());
  return uri ? uri : "";
}

std::string requestURL(WebKitURIRequest* request) {
  const char* uri = request ? webkit_uri_request_get_uri(request) : nullptr;
  return uri ? uri : "";
}

// The exact UTF-8 bytes of a JavaScript string, NULs included.
std::optional<std::string> stringOf(JSCValue* value) {
  if (!value || !jsc_value_is_string(value)) return std::nullopt;
  GBytes* bytes = jsc_value_to_string_as_bytes(value);
  if (!bytes) return std::nullopt;
  gsize size = 0;
  const auto* data = static_cast<const char*>(g_bytes_get_data(bytes, &size));
  std::string text(data ? data : "", size);
  g_bytes_unref(bytes);
  return text;
}

// --- the engine's view, drawn over what lies beneath it ---

// A page drawn on the CPU is copied onto the window as it is (cairo's SOURCE
// operator), its transparent pixels too, and those wipe out to black what
// the window drew beneath the view: the note editor beneath the shell's
// transparent middle. So the view draws into a group of its own, which is
// then laid over what lies beneath. In the class's own drawing, so that the
// handlers of the "draw" signal (a pane's background) run first, as before.
struct NorvaleDrawnOverWebView {
  WebKitWebView parent;
};
struct NorvaleDrawnOverWebViewClass {
  WebKitWebViewClass parent;
};
G_DEFINE_TYPE(NorvaleDrawnOverWebView, norvale_drawn_over_web_view, WEBKIT_TYPE_WEB_VIEW)

gboolean drawOver(GtkWidget* widget, cairo_t* cr) {
  cairo_push_group(cr);
  const gboolean handled =
      GTK_WIDGET_CLASS(norvale_drawn_over_web_view_parent_class)->draw(widget, cr);
  cairo_pop_group_to_source(cr);
  cairo_paint(cr);
  return handled;
}

void norvale_drawn_over_web_view_class_init(NorvaleDrawnOverWebViewClass* viewClass) {
  GTK_WIDGET_CLASS(viewClass)->draw = drawOver;
}

void norvale_drawn_over_web_view_init(NorvaleDrawnOverWebView*) {}

// --- the shared context and its URL schemes ---

// The views that may be asked for a scheme resource, by their engine view.
std::map<WebKitWebView*, std::weak_ptr<State>>& schemeViews() {
  static std::map<WebKitWebView*, std::weak_ptr<State>> views;
  return views;
}

void finishSchemeWithError(WebKitURISchemeRequest* request) {
  auto error = GErrorPtr::adopt(
      g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_SUPPORTED, "unsupported URL"));
  webkit_uri_scheme_request_finish_error(request, error.get());
}

// Every scheme of the shared context lands here: the request goes to the
// handler that the requesting view registered for that scheme, and to
// nothing else.
void onSchemeRequest(WebKitURISchemeRequest* request, gpointer) {
  auto found = schemeViews().find(webkit_uri_scheme_request_get_web_view(request));
  auto state = found == schemeViews().end() ? nullptr : found->second.lock();
  const char* scheme = webkit_uri_scheme_request_get_scheme(request);
  const SchemeHandler* handler = nullptr;
  if (state && scheme) {
    auto entry = state->schemes.find(scheme);
    if (entry != state->schemes.end()) handler = &entry->second;
  }
  if (!handler) {
    finishSchemeWithError(request);
    return;
  }
  std::optional<SchemeResource> resource;
  const char* uri = webkit_uri_scheme_request_get_uri(request);
  // A copy: the handler may destroy the view.
  auto serve = *handler;
  SchemeRequest asked{uri ? uri : "", currentURLOf(*state), 0};
  guarded("scheme", [&] { resource = serve(asked); });
  if (!resource) {
    finishSchemeWithError(request);
    return;
  }
  auto* bytes = g_bytes_new(resource->bytes.data(), resource->bytes.size());
  auto stream = GObjectPtr<GInputStream>::adopt(g_memory_input_stream_new_from_bytes(bytes));
  g_bytes_unref(bytes);
  webkit_uri_scheme_request_finish(request, stream.get(),
                                   static_cast<gint64>(resource->bytes.size()),
                                   resource->mimeType.c_str());
}

// One ephemeral context for every view of the process: the engine starts a
// network process for each ephemeral context, so a context per view made
// every view wait for a process start of its own before its first request.
// Made on first use and kept for the life of the process, as WebKit keeps
// its default context.
//
// Each web process measures its own memory every poll interval by reading
// and parsing /proc/self/smaps (about 24 ms here); at the engine's 30 s
// that was most of an idle view's cost, paid by every view while a
// recording runs for an hour. These pages are small and our own, so two
// minutes between measurements leaves the engine's memory limits in force
// at a quarter of the cost.
WebKitWebContext* sharedContext() {
  static WebKitWebContext* context = [] {
    WebKitMemoryPressureSettings* memory = webkit_memory_pressure_settings_new();
    webkit_memory_pressure_settings_set_poll_interval(memory, kMemoryPollSeconds);
    auto data =
        GObjectPtr<WebKitWebsiteDataManager>::adopt(webkit_website_data_manager_new_ephemeral());
    auto* made =
        WEBKIT_WEB_CONTEXT(g_object_new(WEBKIT_TYPE_WEB_CONTEXT, "website-data-manager", data.get(),
                                        "memory-pressure-settings", memory, nullptr));
    webkit_memory_pressure_settings_free(memory);
    return made;
  }();
  return context;
}

void registerScheme(const std::string& scheme) {
  static std::set<std::string> registered;
  if (registered.insert(scheme).second)
    webkit_web_context_register_uri_scheme(sharedContext(), scheme.c_str(), onSchemeRequest,
                                           nullptr, nullptr);
}

// --- signals of the view ---

NavigationDecision askPolicy(State& state, const NavigationAction& action) {
  // A copy: the listener may destroy the view.
  WeakPtr<WebViewListener> listener = state.listener;
  NavigationDecision decision = NavigationDecision::refuse;
  if (WebViewListener* owner = listener.get())
    guarded("navigation policy", [&] { decision = owner->decideNavigation(action); });
  return decision;
}

gboolean onDecidePolicy(WebKitWebView*, WebKitPolicyDecision* decision,
                        WebKitPolicyDecisionType type, gpointer data) {
  auto& state = *static_cast<State*>(data);
  NavigationAction action;
  switch (type) {
    case WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION: {
      auto* navigation = webkit_navigation_policy_decision_get_navigation_action(
          WEBKIT_NAVIGATION_POLICY_DECISION(decision));
      action.url = requestURL(webkit_navigation_action_get_request(navigation));
      action.stage = NavigationStage::request;
      // The engine does not say which frame a request targets. Only the load
      // this view started itself is known to be the top frame's: its request
      // is the first one after load(), before any page of it can run.
      action.frame = state.pendingLoadURL && *state.pendingLoadURL == action.url
                         ? NavigationFrame::main
                         : NavigationFrame::unknown;
      state.pendingLoadURL.reset();
      break;
    }
    case WEBKIT_POLICY_DECISION_TYPE_RESPONSE: {
      auto* response = WEBKIT_RESPONSE_POLICY_DECISION(decision);
      action.url = requestURL(webkit_response_policy_decision_get_request(response));
      action.stage = NavigationStage::response;
      action.frame = webkit_response_policy_decision_is_main_frame_main_resource(response)
                         ? NavigationFrame::main
                         : NavigationFrame::sub;
      break;
    }
    default:  // new windows: a page may open none
      webkit_policy_decision_ignore(decision);
      return TRUE;
  }
  // The decision object stays alive for this emission even if the policy
  // destroyed the view; `state` is not touched after asking.
  if (askPolicy(state, action) == NavigationDecision::allow)
    webkit_policy_decision_use(decision);
  else
    webkit_policy_decision_ignore(decision);
  return TRUE;
}

void onLoadChanged(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
  auto& state = *static_cast<State*>(data);
  ++state.contentRevision;
  switch (event) {
    case WEBKIT_LOAD_STARTED:
      state.loadFailed = false;
      break;
    case WEBKIT_LOAD_COMMITTED: {
      WeakPtr<WebViewListener> listener = state.listener;
      auto url = currentURLOf(state);
      if (WebViewListener* owner = listener.get())
        guarded("load committed", [&] { owner->loadCommitted(url); });
      break;
    }
    case WEBKIT_LOAD_FINISHED: {
      // WebKitGTK reports a finish after a failed load too; that is not a
      // finished page.
      if (state.loadFailed) break;
      WeakPtr<WebViewListener> listener = state.listener;
      auto url = currentURLOf(state);
      if (WebViewListener* owner = listener.get())
        guarded("load finished", [&] { owner->loadFinished(url); });
      break;
    }
    default:
      break;
  }
}

gboolean onLoadFailed(WebKitWebView*, WebKitLoadEvent, gchar* failingURI, GError* error,
                      gpointer data) {
  auto& state = *static_cast<State*>(data);
  state.loadFailed = true;
  WeakPtr<WebViewListener> listener = state.listener;
  LoadFailure failure{failingURI ? failingURI : "", error && error->message ? error->message : ""};
  if (WebViewListener* owner = listener.get())
    guarded("load failed", [&] { owner->loadFailed(failure); });
  // Handled: WebKitGTK would otherwise load its stock error page under the
  // failing URL, which commits and finishes like the page itself.
  return TRUE;
}

// Input the view is handed may change what the page shows; the view's own
// handling goes on.
gboolean onInput(GtkWidget*, GdkEvent*, gpointer data) {
  ++static_cast<State*>(data)->contentRevision;
  return FALSE;
}

gboolean onKeyPress(GtkWidget*, GdkEvent*, gpointer data) {
  ++static_cast<State*>(data)->keyRevision;
  return FALSE;
}

void onWebProcessTerminated(WebKitWebView*, WebKitWebProcessTerminationReason, gpointer data) {
  auto& state = *static_cast<State*>(data);
  WeakPtr<WebViewListener> listener = state.listener;
  if (WebViewListener* owner = listener.get())
    guarded("web process terminated", [&] { owner->webProcessTerminated(); });
}

void onScriptMessage(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer data) {
  auto& entry = *static_cast<State::MessageHandler*>(data);
  auto body = stringOf(webkit_javascript_result_get_js_value(result));
  if (!body) return;  // only string bodies are delivered
  ScriptMessage message{std::move(*body), currentURLOf(*entry.state)};
  ++entry.state->contentRevision;
  // A copy: the handler may remove itself or destroy the view.
  auto handler = entry.handler;
  if (handler) guarded("script message", [&] { handler(message); });
}

// --- asynchronous calls ---

struct PageCallOperation {
  std::weak_ptr<State> state;
  WebView::PageCallCompletion completion;
  std::size_t resultLimit = 0;
  PageCallResult earlyResult;  // used when the call never reached the page
};

void deliver(std::unique_ptr<PageCallOperation> operation, PageCallResult result) {
  if (operation->state.expired()) return;
  auto completion = std::move(operation->completion);
  operation.reset();
  if (completion) guarded("page call", [&] { completion(std::move(result)); });
}

void onPageCallFinished(GObject* source, GAsyncResult* asyncResult, gpointer data) {
  std::unique_ptr<PageCallOperation> operation(static_cast<PageCallOperation*>(data));
  GErrorPtr error;
  auto value = GObjectPtr<JSCValue>::adopt(webkit_web_view_call_async_javascript_function_finish(
      WEBKIT_WEB_VIEW(source), asyncResult, error.out()));
  PageCallResult result;
  if (error) {
    result = PageCallResult::failed(error->message ? error->message : "the page function failed");
  } else if (auto text = stringOf(value.get())) {
    result = PageFunctionScript::readAnswer(*text, operation->resultLimit);
  } else {
    result = PageCallResult::failed("the page function answered no JSON text");
  }
  deliver(std::move(operation), std::move(result));
}

gboolean deliverEarlyResult(gpointer data) {
  std::unique_ptr<PageCallOperation> operation(static_cast<PageCallOperation*>(data));
  auto result = std::move(operation->earlyResult);
  deliver(std::move(operation), std::move(result));
  return G_SOURCE_REMOVE;
}

struct SnapshotOperation {
  std::weak_ptr<State> state;
  std::string path;
  WebView::SnapshotCompletion completion;
};

cairo_status_t appendPNGBytes(void* closure, const unsigned char* data, unsigned int length) {
  auto& bytes = *static_cast<std::vector<std::uint8_t>*>(closure);
  bytes.insert(bytes.end(), data, data + length);
  return CAIRO_STATUS_SUCCESS;
}

void onSnapshotFinished(GObject* source, GAsyncResult* asyncResult, gpointer data) {
  std::unique_ptr<SnapshotOperation> operation(static_cast<SnapshotOperation*>(data));
  GErrorPtr error;
  cairo_surface_t* surface =
      webkit_web_view_get_snapshot_finish(WEBKIT_WEB_VIEW(source), asyncResult, error.out());
  bool written = false;
  std::string failure;
  if (!surface) {
    failure = error && error->message ? error->message : "no snapshot";
  } else {
    std::vector<std::uint8_t> png;
    if (cairo_surface_write_to_png_stream(surface, appendPNGBytes, &png) != CAIRO_STATUS_SUCCESS) {
      failure = "the snapshot could not be encoded as PNG";
    } else if (!operation->state.expired()) {
      try {
        files::writeFileAtomically(operation->path, std::span<const std::uint8_t>(png));
        written = true;
      } catch (const std::exception& writeError) {
        failure = writeError.what();
      }
    }
    cairo_surface_destroy(surface);
  }
  if (operation->state.expired()) return;
  auto completion = std::move(operation->completion);
  operation.reset();
  if (completion) guarded("snapshot", [&] { completion(written, failure); });
}

}  // namespace

WebKitGtkWebView::WebKitGtkWebView(WebViewConfiguration configuration)
    : state_(std::make_shared<State>()) {
  VERIFY(!configuration.contentWorldName.empty());
  auto& state = *state_;
  state.world = std::move(configuration.contentWorldName);
  state.cancellable = GObjectPtr<GCancellable>::adopt(g_cancellable_new());
  // Schemes are registered before the view exists, so its web process
  // already knows them.
  for (auto& registration : configuration.schemes) {
    VERIFY(!registration.scheme.empty() && registration.handler);
    registerScheme(registration.scheme);
    VERIFY(state.schemes.emplace(registration.scheme, std::move(registration.handler)).second);
  }
  state.contentManager =
      GObjectPtr<WebKitUserContentManager>::adopt(webkit_user_content_manager_new());
  auto* view = g_object_new(norvale_drawn_over_web_view_get_type(), "web-context", sharedContext(),
                            "user-content-manager", state.contentManager.get(), nullptr);
  state.view = GObjectPtr<WebKitWebView>::adopt(WEBKIT_WEB_VIEW(g_object_ref_sink(view)));
  schemeViews()[state.view.get()] = state_;

  WebKitSettings* settings = webkit_web_view_get_settings(state.view.get());
  webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
  if (configuration.compositing == WebViewCompositing::withoutGPU)
    webkit_settings_set_hardware_acceleration_policy(settings,
                                                     WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);

  auto connect = [&](const char* signal, GCallback callback) {
    state.connections.emplace_back(state.view.get(),
                                   g_signal_connect(state.view.get(), signal, callback, &state));
  };
  connect("decide-policy", G_CALLBACK(onDecidePolicy));
  connect("load-changed", G_CALLBACK(onLoadChanged));
  connect("load-failed", G_CALLBACK(onLoadFailed));
  connect("web-process-terminated", G_CALLBACK(onWebProcessTerminated));
  for (const char* signal : {"button-press-event", "button-release-event", "key-press-event",
                             "key-release-event", "scroll-event"})
    connect(signal, G_CALLBACK(onInput));
  connect("key-press-event", G_CALLBACK(onKeyPress));
}

WebKitGtkWebView::~WebKitGtkWebView() {
  auto& state = *state_;
  g_cancellable_cancel(state.cancellable.get());
  state.listener = {};
  for (auto& [name, entry] : state.handlers)
    webkit_user_content_manager_unregister_script_message_handler_in_world(
        state.contentManager.get(), name.c_str(), state.world.c_str());
  state.handlers.clear();
  state.connections.clear();
  schemeViews().erase(state.view.get());
  webkit_web_view_stop_loading(state.view.get());
  gtk_widget_destroy(GTK_WIDGET(state.view.get()));
  // Completions and scheme requests still in the engine hold only weak
  // references to the state: they find it gone and do nothing.
  state_.reset();
}

std::uint64_t WebKitGtkWebView::contentRevision() const {
  return state_->contentRevision;
}

std::uint64_t WebKitGtkWebView::keyRevision() const {
  return state_->keyRevision;
}

const std::string& WebKitGtkWebView::contentWorldName() const {
  return state_->world;
}

void WebKitGtkWebView::setListener(WeakPtr<WebViewListener> listener) {
  state_->listener = std::move(listener);
}

void WebKitGtkWebView::addUserScript(const std::string& source, UserScriptInjectionTime time) {
  auto injection = time == UserScriptInjectionTime::documentStart
                       ? WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START
                       : WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_END;
  WebKitUserScript* script =
      webkit_user_script_new_for_world(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                       injection, state_->world.c_str(), nullptr, nullptr);
  webkit_user_content_manager_add_script(state_->contentManager.get(), script);
  webkit_user_script_unref(script);
}

void WebKitGtkWebView::removeAllUserScripts() {
  webkit_user_content_manager_remove_all_scripts(state_->contentManager.get());
}

bool WebKitGtkWebView::addScriptMessageHandler(const std::string& name,
                                               ScriptMessageHandler handler) {
  auto& state = *state_;
  if (name.empty() || state.handlers.contains(name)) return false;
  if (!webkit_user_content_manager_register_script_message_handler_in_world(
          state.contentManager.get(), name.c_str(), state.world.c_str()))
    return false;
  auto entry = std::make_unique<State::MessageHandler>();
  entry->state = &state;
  entry->name = name;
  entry->handler = std::move(handler);
  auto signal = "script-message-received::" + name;
  entry->connection = SignalConnection(state.contentManager.get(),
                                       g_signal_connect(state.contentManager.get(), signal.c_str(),
                                                        G_CALLBACK(onScriptMessage), entry.get()));
  state.handlers.emplace(name, std::move(entry));
  return true;
}

void WebKitGtkWebView::removeScriptMessageHandler(const std::string& name) {
  auto& state = *state_;
  auto found = state.handlers.find(name);
  if (found == state.handlers.end()) return;
  webkit_user_content_manager_unregister_script_message_handler_in_world(
      state.contentManager.get(), name.c_str(), state.world.c_str());
  state.handlers.erase(found);
}

void WebKitGtkWebView::callPageFunction(PageFunctionCall call, PageCallCompletion completion) {
  if (call.changesPage) ++state_->contentRevision;
  auto operation = std::make_unique<PageCallOperation>();
  operation->state = state_;
  operation->completion = std::move(completion);
  operation->resultLimit = call.resultLimit;
  PageFunctionScript::Prepared prepared;
  try {
    prepared = PageFunctionScript::prepare(call);
  } catch (const std::invalid_argument& error) {
    // Reported from the main loop like every other answer, never from
    // inside this call.
    operation->earlyResult = PageCallResult::failed(error.what());
    g_idle_add(deliverEarlyResult, operation.release());
    return;
  }
  GVariantBuilder builder;
  g_variant_builder_init(&builder, G_VARIANT_TYPE_VARDICT);
  g_variant_builder_add(&builder, "{sv}", std::string(PageFunctionScript::kArgumentsName).c_str(),
                        g_variant_new_string(prepared.argumentsJSON.c_str()));
  webkit_web_view_call_async_javascript_function(
      state_->view.get(), prepared.body.c_str(), static_cast<gssize>(prepared.body.size()),
      g_variant_builder_end(&builder), state_->world.c_str(), nullptr, state_->cancellable.get(),
      onPageCallFinished, operation.release());
}

namespace {

struct PendingDeliveriesJob {
  std::weak_ptr<WebKitGtkWebView::State> state;
  std::function<void()> job;
};

}  // namespace

void WebKitGtkWebView::afterPendingDeliveries(std::function<void()> job) {
  // WebKit hands its IPC messages to the main loop just below the default
  // priority; an idle below that runs once they are through.
  g_idle_add_full(
      G_PRIORITY_DEFAULT_IDLE,
      [](gpointer data) -> gboolean {
        auto* pending = static_cast<PendingDeliveriesJob*>(data);
        if (!pending->state.expired()) {
          auto job = std::move(pending->job);
          job();
        }
        return G_SOURCE_REMOVE;
      },
      new PendingDeliveriesJob{state_, std::move(job)},
      [](gpointer data) { delete static_cast<PendingDeliveriesJob*>(data); });
}

void WebKitGtkWebView::load(const std::string& url) {
  state_->pendingLoadURL = url;
  webkit_web_view_load_uri(state_->view.get(), url.c_str());
}

void WebKitGtkWebView::stopLoading() {
  webkit_web_view_stop_loading(state_->view.get());
}

std::string WebKitGtkWebView::currentURL() const {
  return currentURLOf(*state_);
}

void WebKitGtkWebView::setTransparentBackground(bool transparent) {
  GdkRGBA color = transparent ? GdkRGBA{0, 0, 0, 0} : GdkRGBA{1, 1, 1, 1};
  webkit_web_view_set_background_color(state_->view.get(), &color);
}

void WebKitGtkWebView::setVisible(bool visible) {
  gtk_widget_set_visible(widget(), visible);
}

void WebKitGtkWebView::removeFromParent() {
  // The view holds its own reference, so the widget survives its container.
  GtkWidget* parent = gtk_widget_get_parent(widget());
  if (parent) gtk_container_remove(GTK_CONTAINER(parent), widget());
}

bool WebKitGtkWebView::ownsKeyboardFocus() const {
  return gtk_widget_is_focus(widget());
}

void WebKitGtkWebView::focus() {
  gtk_widget_grab_focus(widget());
}

WebView::Size WebKitGtkWebView::size() const {
  return {static_cast<double>(gtk_widget_get_allocated_width(widget())),
          static_cast<double>(gtk_widget_get_allocated_height(widget()))};
}

void WebKitGtkWebView::writeSnapshotPNG(const std::string& path, SnapshotCompletion completion) {
  auto* operation = new SnapshotOperation{state_, path, std::move(completion)};
  webkit_web_view_get_snapshot(state_->view.get(), WEBKIT_SNAPSHOT_REGION_VISIBLE,
                               WEBKIT_SNAPSHOT_OPTIONS_NONE, state_->cancellable.get(),
                               onSnapshotFinished, operation);
}

GtkWidget* WebKitGtkWebView::widget() const {
  return GTK_WIDGET(state_->view.get());
}

bool WebKitGtkWebView::isEphemeral() const {
  return webkit_web_view_is_ephemeral(state_->view.get());
}

void WebKitGtkWebView::terminateWebProcessForTesting() {
  webkit_web_view_terminate_web_process(state_->view.get());
}

}  // namespace norvale
