// The floor under the recording's main thread and web processes: a bare
// GTK 3 window with WebKitGTK views of the application's own pages and
// nothing of the application around them. The shell page and the editor
// page side by side fill a window of the application's size; the recording
// panel's page lies over them as a card, loaded from its private scheme
// with its script in its own script world, bootstrapped with a recording
// state (a running clock and a few transcript rows), and then sent only
// what a recording changes in it once a second: the clock. With --live the
// panel holds a full window of rows (200) and is sent, once a second, what
// a recording of both sources sends it: its clock, a partial line, two new
// rows and the two oldest gone.
//
// Prints "ready" once the panel has taken its state, then runs until
// SIGTERM and exits 0; exits 1 when a page cannot be loaded or the panel
// refuses its state or a clock. Environment as the benchmark gives the application
// (display, GL and sandbox settings).
//
// usage: norvale-bare-panel-floor SHELL_DIR EDITOR_DIR AUDIO_DIR [--live]

#include <glib-unix.h>
#include <gtk/gtk.h>
#include <signal.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <string>

#include "platform/glib/GLibPtr.h"
#include "platform/glib/GObjectPtr.h"

namespace {

using json = nlohmann::json;
using norvale::GErrorPtr;
using norvale::GObjectPtr;

constexpr int kWidth = 1200;
constexpr int kHeight = 800;
constexpr int kCardWidth = 673;
constexpr int kCardHeight = 440;
constexpr char kAudioWorld[] = "NorvaleJPAudio";
constexpr char kNonce[] = "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";
constexpr std::int64_t kEpoch = 1;
constexpr std::int64_t kRevision = 1;
constexpr std::int64_t kPresentationRevision = 1;
constexpr guint kWatchdogSeconds = 60;

constexpr int kLiveWindowRows = 200;
constexpr int kLiveRowsPerSecond = 2;

guint gWatchdog = 0;
std::int64_t gElapsedSeconds = 5;
bool gLive = false;
std::int64_t gRevision = kRevision;
int gRowsMade = 0;

void fail(const char* what) {
  std::fprintf(stderr, "bare-panel-floor: %s\n", what);
  std::exit(1);
}

// One page folder served on one scheme: its document and its style sheet.
struct PageFolder {
  std::string dir;
  std::string styleSheet;
};

void serve(WebKitURISchemeRequest* request, gpointer data) {
  const auto& folder = *static_cast<const PageFolder*>(data);
  const std::string path = webkit_uri_scheme_request_get_path(request);
  const char* type = nullptr;
  if (path == "/index.html")
    type = "text/html";
  else if (path == "/" + folder.styleSheet)
    type = "text/css";
  gchar* bytes = nullptr;
  gsize length = 0;
  if (!type || !g_file_get_contents((folder.dir + path).c_str(), &bytes, &length, nullptr)) {
    auto error =
        GErrorPtr::adopt(g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "not found"));
    webkit_uri_scheme_request_finish_error(request, error.get());
    return;
  }
  auto stream =
      GObjectPtr<GInputStream>::adopt(g_memory_input_stream_new_from_data(bytes, length, g_free));
  webkit_uri_scheme_request_finish(request, stream.get(), static_cast<gint64>(length), type);
}

std::string uuidNumbered(int i) {
  char text[37];
  std::snprintf(text, sizeof text, "00000000-0000-4000-8000-%012x", i);
  return text;
}

// The next final row heard, the sources taking turns.
json nextRow() {
  static const char* lines[] = {"来週の予定を確認します。", "資料は共有済みです。",
                                "では、最初の議題から始めましょう。",
                                "見積もりは金曜日までに送ります。"};
  const int i = gRowsMade++;
  return {{"id", uuidNumbered(i + 1)},
          {"source", i % 2 ? "SYSTEM" : "MIC"},
          {"text", lines[i % 4]},
          {"startMs", 1000 + i * 500},
          {"endMs", 1400 + i * 500}};
}

// A recording of both sources a minute in, with a few lines heard (with
// --live, a full window of them).
json recordingState() {
  json transcript = json::array();
  for (int i = 0; i < (gLive ? kLiveWindowRows : 4); ++i) transcript.push_back(nextRow());
  return json{{"epoch", kEpoch},
              {"active", true},
              {"canCapture", true},
              {"canRetain", true},
              {"canSummarize", true},
              {"busy", false},
              {"transcriptHasGap", false},
              {"transcriptHasMore", false},
              {"transcriptCanBack", false},
              {"captureState", "RECORDING"},
              {"captureUnavailableReason", ""},
              {"status", "録音しています。"},
              {"elapsedSeconds", gElapsedSeconds},
              {"partialText", ""},
              {"sources", {"MIC", "SYSTEM"}},
              {"preferredSources", {"MIC", "SYSTEM"}},
              {"preferredRetention", "DISCARD"},
              {"lockedRetention", nullptr},
              {"retention", "DISCARD"},
              {"summaryState", "IDLE"},
              {"transcript", transcript},
              {"models", json::array()},
              {"selectedModelId", ""},
              {"assets", json::array()},
              {"playingAssetId", nullptr},
              {"recoveries", json::array()},
              {"candidate", nullptr}};
}

// Calls `function` of the panel's script world with one JSON argument; a
// false answer (the page refused it) is fatal when `mustAccept`, so that the
// floor never idles on a panel that stopped taking its clock.
void callPanel(WebKitWebView* panel, const char* function, const json& argument, bool mustAccept) {
  GVariantBuilder builder;
  g_variant_builder_init(&builder, G_VARIANT_TYPE_VARDICT);
  g_variant_builder_add(&builder, "{sv}", "value", g_variant_new_string(argument.dump().c_str()));
  const std::string body = std::string("return window.") + function + "(JSON.parse(value));";
  webkit_web_view_call_async_javascript_function(
      panel, body.c_str(), -1, g_variant_builder_end(&builder), kAudioWorld, nullptr, nullptr,
      [](GObject* source, GAsyncResult* result, gpointer mustAccept) {
        GErrorPtr error;
        auto value =
            GObjectPtr<JSCValue>::adopt(webkit_web_view_call_async_javascript_function_finish(
                WEBKIT_WEB_VIEW(source), result, error.out()));
        if (mustAccept && (!value || !jsc_value_to_boolean(value.get())))
          fail(error ? error->message : "the panel refused its state");
      },
      mustAccept ? GINT_TO_POINTER(1) : nullptr);
}

gboolean tick(gpointer panel) {
  ++gElapsedSeconds;
  if (gLive) {
    json rows = json::array();
    for (int i = 0; i < kLiveRowsPerSecond; ++i) rows.push_back(nextRow());
    const std::int64_t base = gRevision++;
    callPanel(WEBKIT_WEB_VIEW(panel), "norvaleAudioLive",
              {{"nonce", kNonce},
               {"revision", gRevision},
               {"base", base},
               {"epoch", kEpoch},
               {"elapsedSeconds", gElapsedSeconds},
               {"partialText", "話している途中 " + std::to_string(gElapsedSeconds)},
               {"transcript",
                {{"drop", kLiveRowsPerSecond},
                 {"keep", kLiveWindowRows - kLiveRowsPerSecond},
                 {"rows", std::move(rows)}}}},
              true);
    return G_SOURCE_CONTINUE;
  }
  callPanel(WEBKIT_WEB_VIEW(panel), "norvaleAudioClock",
            {{"nonce", kNonce},
             {"epoch", kEpoch},
             {"revision", kRevision},
             {"presentationRevision", kPresentationRevision},
             {"elapsedSeconds", gElapsedSeconds}},
            true);
  return G_SOURCE_CONTINUE;
}

void panelLoaded(WebKitWebView* panel, WebKitLoadEvent event, gpointer) {
  if (event != WEBKIT_LOAD_FINISHED) return;
  callPanel(panel, "norvaleAudioBootstrap",
            {{"nonce", kNonce},
             {"revision", kRevision},
             {"state", recordingState()},
             {"presentation",
              {{"tab", "transcript"},
               {"mode", "recording-details"},
               {"revision", kPresentationRevision}}}},
            true);
  g_source_remove(gWatchdog);
  g_timeout_add_seconds(1, tick, panel);
  std::printf("ready\n");
  std::fflush(stdout);
}

gboolean loadFailed(WebKitWebView*, WebKitLoadEvent, gchar*, GError* error, gpointer) {
  fail(error ? error->message : "a page did not load");
  return TRUE;
}

// A view of `scheme`'s page with `scriptPath` as its user script, in
// `world` when given (else the page's own).
GtkWidget* pageView(WebKitWebContext* context, const char* scheme, const PageFolder& folder,
                    const std::string& scriptPath, const char* world, bool withoutGPU) {
  webkit_web_context_register_uri_scheme(context, scheme, serve, const_cast<PageFolder*>(&folder),
                                         nullptr);
  norvale::GCharPtr script;
  if (!g_file_get_contents(scriptPath.c_str(), script.out(), nullptr, nullptr))
    fail("a page's script is missing");
  auto content = GObjectPtr<WebKitUserContentManager>::adopt(webkit_user_content_manager_new());
  WebKitUserScript* userScript =
      world ? webkit_user_script_new_for_world(script.get(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_END, world,
                                               nullptr, nullptr)
            : webkit_user_script_new(script.get(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                     WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_END, nullptr, nullptr);
  webkit_user_content_manager_add_script(content.get(), userScript);
  webkit_user_script_unref(userScript);
  GtkWidget* view = GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context,
                                            "user-content-manager", content.get(), nullptr));
  if (withoutGPU)
    webkit_settings_set_hardware_acceleration_policy(
        webkit_web_view_get_settings(WEBKIT_WEB_VIEW(view)),
        WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  g_signal_connect(view, "load-failed", G_CALLBACK(loadFailed), nullptr);
  webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view),
                           (std::string(scheme) + "://bundle/index.html").c_str());
  return view;
}

}  // namespace

int main(int argc, char** argv) {
  gLive = argc == 5 && std::string(argv[4]) == "--live";
  if (argc != 4 && !gLive) {
    std::fprintf(stderr,
                 "usage: norvale-bare-panel-floor SHELL_DIR EDITOR_DIR AUDIO_DIR [--live]\n");
    return 2;
  }
  if (!gtk_init_check(&argc, &argv)) fail("no display");
  static const PageFolder shell{argv[1], "shell.css"};
  static const PageFolder editor{argv[2], "editor.css"};
  static const PageFolder audio{argv[3], "audio.css"};

  auto context = GObjectPtr<WebKitWebContext>::adopt(webkit_web_context_new_ephemeral());
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(window), kWidth, kHeight);
  GtkWidget* overlay = gtk_overlay_new();
  gtk_container_add(GTK_CONTAINER(window), overlay);
  GtkWidget* box = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 0);
  gtk_container_add(GTK_CONTAINER(overlay), box);
  // As the application's views are set up: the shell composited as the
  // engine chooses, the editor and the panel drawn without the GPU.
  gtk_box_pack_start(
      GTK_BOX(box),
      pageView(context.get(), "norvale-jp-shell", shell, shell.dir + "/shell.js", nullptr, false),
      TRUE, TRUE, 0);
  gtk_box_pack_start(GTK_BOX(box),
                     pageView(context.get(), "norvale-jp-editor", editor, editor.dir + "/editor.js",
                              nullptr, true),
                     TRUE, TRUE, 0);
  GtkWidget* panel = pageView(context.get(), "norvale-jp-audio", audio, audio.dir + "/audio.js",
                              kAudioWorld, true);
  GdkRGBA clear{0, 0, 0, 0};
  webkit_web_view_set_background_color(WEBKIT_WEB_VIEW(panel), &clear);
  gtk_widget_set_size_request(panel, kCardWidth, kCardHeight);
  gtk_widget_set_halign(panel, GTK_ALIGN_CENTER);
  gtk_widget_set_valign(panel, GTK_ALIGN_CENTER);
  gtk_overlay_add_overlay(GTK_OVERLAY(overlay), panel);
  g_signal_connect(panel, "load-changed", G_CALLBACK(panelLoaded), nullptr);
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
        fail("the panel was not ready in time");
        return G_SOURCE_REMOVE;
      },
      nullptr);
  gtk_main();
  gtk_widget_destroy(window);
  return 0;
}
