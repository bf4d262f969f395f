// The baseline of the application's start-to-reveal benchmark: a bare
// WebKitGTK view in a window of the application's size, loading the shell
// page's own bytes (its document and style sheet from a private scheme, its
// script as a user script) with nothing of the application around it.
//
// With a second folder (the editor page's: index.html, editor.css and
// editor.js), a second bare view beside the first loads that page the same
// way from a scheme of its own: the baseline of the memory benchmark, two
// bare views for the application's shell and editor panes.
//
// With --state FILE (a JSON object: the shell state the application showed
// when it revealed its page), the page is handed that state once loaded, as
// the application's first push hands it, so that the view draws the same
// content the application reveals.
//
// Prints "drawn <ns>" with the CLOCK_MONOTONIC time at which the page has
// finished loading and passed the same check the application makes before
// it reveals its page (two animation frames, or 120 ms without them); then
// waits for SIGTERM, so the benchmark can see its web processes, and exits
// 0. Exits 1 when the page cannot be loaded or drawn in time. Environment as the
// application gets it from the benchmark (display, GL and sandbox settings).

#include <glib-unix.h>
#include <gtk/gtk.h>
#include <signal.h>
#include <time.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "platform/glib/GLibPtr.h"
#include "platform/glib/GObjectPtr.h"

namespace {

using norvale::GErrorPtr;
using norvale::GObjectPtr;

constexpr char kScheme[] = "norvale-jp-shell";
constexpr char kSecondScheme[] = "norvale-jp-editor";
// The application's window.
constexpr int kWidth = 1200;
constexpr int kHeight = 840;
// Gives up rather than leave the benchmark waiting.
constexpr guint kWatchdogSeconds = 60;

std::string gPageDir;
std::string gSecondPageDir;
// The state to hand the page once loaded, as JSON text; empty for none.
std::string gState;
guint gWatchdog = 0;

long long monotonicNanoseconds() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<long long>(now.tv_sec) * 1000000000LL + now.tv_nsec;
}

void fail(const char* what) {
  std::fprintf(stderr, "bare-webkit-reveal: %s\n", what);
  std::exit(1);
}

// Only the page's two files are served; anything else is refused.
// `data` is the folder (a std::string) and the style sheet's name.
struct PageFolder {
  const std::string* dir;
  const char* styleSheet;
};

void serve(WebKitURISchemeRequest* request, gpointer data) {
  const auto& folder = *static_cast<const PageFolder*>(data);
  const std::string path = webkit_uri_scheme_request_get_path(request);
  const char* type = nullptr;
  if (path == "/index.html")
    type = "text/html";
  else if (path == std::string("/") + folder.styleSheet)
    type = "text/css";
  gchar* bytes = nullptr;
  gsize length = 0;
  if (!type || !g_file_get_contents((*folder.dir + path).c_str(), &bytes, &length, nullptr)) {
    auto error =
        GErrorPtr::adopt(g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "not found"));
    webkit_uri_scheme_request_finish_error(request, error.get());
    return;
  }
  auto stream =
      GObjectPtr<GInputStream>::adopt(g_memory_input_stream_new_from_data(bytes, length, g_free));
  webkit_uri_scheme_request_finish(request, stream.get(), static_cast<gint64>(length), type);
}

void drawn(GObject* source, GAsyncResult* result, gpointer) {
  GErrorPtr error;
  auto value = GObjectPtr<JSCValue>::adopt(webkit_web_view_call_async_javascript_function_finish(
      WEBKIT_WEB_VIEW(source), result, error.out()));
  if (!value || !jsc_value_is_boolean(value.get()) || !jsc_value_to_boolean(value.get()))
    fail(error ? error->message : "the frame check failed");
  std::printf("drawn %lld\n", monotonicNanoseconds());
  std::fflush(stdout);
  g_source_remove(gWatchdog);
}

void loadChanged(WebKitWebView* view, WebKitLoadEvent event, gpointer) {
  if (event != WEBKIT_LOAD_FINISHED) return;
  // The state first, as the application's first push (any nonce binds a
  // fresh page); then the application's check before it reveals: two
  // animation frames, or 120 ms when the engine gives none, and only while
  // the page is visible.
  GVariantDict arguments;
  g_variant_dict_init(&arguments, nullptr);
  g_variant_dict_insert(&arguments, "state", "s", gState.c_str());
  webkit_web_view_call_async_javascript_function(
      view,
      "if (state !== '' && window.norvaleShellBootstrap({nonce: 'a'.repeat(64), revision: 1,"
      "    state: JSON.parse(state)}) !== true) return false;"
      "if (document.visibilityState === 'visible') await new Promise(resolve => {"
      "  const timer = setTimeout(resolve, 120);"
      "  requestAnimationFrame(() => requestAnimationFrame(() => {"
      "    clearTimeout(timer); resolve(); })); });"
      "if (state === '') return document.querySelector('#shell-root') !== null;"
      "const root = document.querySelector('#shell-root > *');"
      "return root !== null && root.getBoundingClientRect().height > 0;",
      -1, g_variant_dict_end(&arguments), nullptr, nullptr, nullptr, drawn, nullptr);
}

gboolean loadFailed(WebKitWebView*, WebKitLoadEvent, gchar*, GError* error, gpointer) {
  fail(error ? error->message : "the page did not load");
  return TRUE;
}

}  // namespace

int main(int argc, char** argv) {
  int first = 1;
  if (argc > 2 && std::string(argv[1]) == "--state") {
    norvale::GCharPtr state;
    if (!g_file_get_contents(argv[2], state.out(), nullptr, nullptr)) fail("no state file");
    gState = state.get();
    first = 3;
  }
  if (argc - first != 1 && argc - first != 2) {
    std::fprintf(stderr, "usage: bare-webkit-reveal [--state FILE] PAGE_DIR [SECOND_PAGE_DIR]\n");
    return 2;
  }
  gPageDir = argv[first];
  if (argc - first == 2) gSecondPageDir = argv[first + 1];
  norvale::GCharPtr script;
  if (!g_file_get_contents((gPageDir + "/shell.js").c_str(), script.out(), nullptr, nullptr))
    fail("no shell.js in the page folder");
  if (!gtk_init_check(&argc, &argv)) fail("no display");

  auto contextOwner = GObjectPtr<WebKitWebContext>::adopt(webkit_web_context_new_ephemeral());
  WebKitWebContext* context = contextOwner.get();
  static const PageFolder shellFolder{&gPageDir, "shell.css"};
  static const PageFolder secondFolder{&gSecondPageDir, "editor.css"};
  webkit_web_context_register_uri_scheme(context, kScheme, serve,
                                         const_cast<PageFolder*>(&shellFolder), nullptr);
  if (!gSecondPageDir.empty())
    webkit_web_context_register_uri_scheme(context, kSecondScheme, serve,
                                           const_cast<PageFolder*>(&secondFolder), nullptr);
  auto contentOwner =
      GObjectPtr<WebKitUserContentManager>::adopt(webkit_user_content_manager_new());
  WebKitUserContentManager* content = contentOwner.get();
  WebKitUserScript* userScript =
      webkit_user_script_new(script.get(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_END, nullptr, nullptr);
  webkit_user_content_manager_add_script(content, userScript);
  webkit_user_script_unref(userScript);
  script.reset();

  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(window), kWidth, kHeight);
  GtkWidget* view = GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context,
                                            "user-content-manager", content, nullptr));
  GtkWidget* box = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 0);
  gtk_container_add(GTK_CONTAINER(window), box);
  gtk_box_pack_start(GTK_BOX(box), view, TRUE, TRUE, 0);
  if (!gSecondPageDir.empty()) {
    norvale::GCharPtr editorScript;
    if (!g_file_get_contents((gSecondPageDir + "/editor.js").c_str(), editorScript.out(), nullptr,
                             nullptr))
      fail("no editor.js in the second page folder");
    auto secondContent =
        GObjectPtr<WebKitUserContentManager>::adopt(webkit_user_content_manager_new());
    WebKitUserScript* secondScript =
        webkit_user_script_new(editorScript.get(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_END, nullptr, nullptr);
    webkit_user_content_manager_add_script(secondContent.get(), secondScript);
    webkit_user_script_unref(secondScript);
    GtkWidget* second =
        GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context,
                                "user-content-manager", secondContent.get(), nullptr));
    gtk_box_pack_start(GTK_BOX(box), second, TRUE, TRUE, 0);
    webkit_web_view_load_uri(WEBKIT_WEB_VIEW(second),
                             (std::string(kSecondScheme) + "://bundle/index.html").c_str());
  }
  g_signal_connect(view, "load-changed", G_CALLBACK(loadChanged), nullptr);
  g_signal_connect(view, "load-failed", G_CALLBACK(loadFailed), nullptr);
  gtk_widget_show_all(window);
  g_unix_signal_add(
      SIGTERM,
      [](gpointer) -> gboolean {
        gtk_main_quit();
        return G_SOURCE_REMOVE;
      },
      nullptr);
  gWatchdog = g_timeout_add_seconds(
      kWatchdogSeconds,
      [](gpointer) -> gboolean {
        fail("the page was not drawn in time");
        return G_SOURCE_REMOVE;
      },
      nullptr);
  webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view),
                           (std::string(kScheme) + "://bundle/index.html").c_str());
  gtk_main();
  gtk_widget_destroy(window);
  return 0;
}
