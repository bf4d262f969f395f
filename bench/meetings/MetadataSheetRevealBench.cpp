// The metadata sheet from its opening to its reveal beside a bare WebKitGTK
// view's first frame of the same page, in one window of this process, rounds
// alternating:
//
// - sheet: MetadataSheet made for a meeting with two attendees and shown
//   under a pill (its web view, page host, state push, the page's READY,
//   the panel's second size and the presentation check), until revealed()
//   (the start of its 0.1 s fade);
// - bare: a WebKitGTK view of a context of its own in the same kind of
//   panel at the sheet's size, loading the same index.html and
//   metadata.css from a scheme and metadata.js as a user script, given the
//   same state once loaded, until two animation frames have passed.
//
// Usage: norvale_metadata_reveal_bench METADATA_PAGE_DIR [ROUNDS]; run inside
// scripts/desktop-session. Prints medians and the ratio (target <= 1.2;
// exit status 1 when missed). What the shell adds before the sheet is made
// (the pill's measurement, one animation frame) is not part of it.

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "features/meetings/host/MetadataSheet.h"
#include "platform/glib/GLibExecutor.h"
#include "platform/glib/GLibPtr.h"
#include "platform/glib/GObjectPtr.h"
#include "platform/gtk/GtkPaneSurface.h"
#include "platform/gtk/GtkPopupPanel.h"
#include "platform/gtk/GtkShellWindow.h"
#include "platform/webkit/WebKitGtkWebView.h"
#include "platform/webkit/WebKitGtkWebViewFactory.h"

namespace {

using namespace norvale;
using json = nlohmann::json;
using Steady = std::chrono::steady_clock;

constexpr char kBareScheme[] = "norvale-jp-metadata-bare";
const UIRect kPanel{300, 130, 280, 144};

json meeting() {
  return {{"id", "7c9e6679-7425-40de-944b-e07fc1f90ae7"},
          {"version", 3},
          {"title", "定例ミーティング"},
          {"timezone", "Asia/Tokyo"},
          {"occurred_at", "2026-05-01T09:00:00+09:00"},
          {"participant_labels", json::array({"佐藤", "田中"})},
          {"self_attended", false}};
}

// The state the sheet pushes first, for the bare page.
json firstState() {
  return {{"nonce", std::string(64, 'a')},
          {"panelInstance", "00000000-0000-4000-8000-000000000001"},
          {"revision", 1},
          {"state",
           {{"presentation", "COMPACT"},
            {"focusTarget", "ATTENDEE"},
            {"fieldsRevision", 1},
            {"fields",
             {{"title", "定例ミーティング"},
              {"occurredAt", "2026-05-01T09:00:00+09:00"},
              {"timezone", "Asia/Tokyo"},
              {"participantLabels", json::array({"佐藤", "田中"})},
              {"selfAttended", false}}},
            {"attendeeSelf", nullptr},
            {"phase", "READY"},
            {"status", ""}}}};
}

bool runUntil(const std::function<bool()>& done, std::chrono::seconds limit) {
  const auto deadline = Steady::now() + limit;
  while (!done()) {
    if (Steady::now() > deadline) return false;
    g_main_context_iteration(nullptr, FALSE);
  }
  return true;
}

void settle(std::chrono::milliseconds pause) {
  const auto until = Steady::now() + pause;
  while (Steady::now() < until) g_main_context_iteration(nullptr, FALSE);
}

std::string gPageDir;

void serve(WebKitURISchemeRequest* request, gpointer) {
  const std::string path = webkit_uri_scheme_request_get_path(request);
  const char* type = path == "/index.html"     ? "text/html"
                     : path == "/metadata.css" ? "text/css"
                                               : nullptr;
  gchar* bytes = nullptr;
  gsize length = 0;
  if (!type || !g_file_get_contents((gPageDir + path).c_str(), &bytes, &length, nullptr)) {
    auto error =
        GErrorPtr::adopt(g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "not found"));
    webkit_uri_scheme_request_finish_error(request, error.get());
    return;
  }
  auto stream =
      GObjectPtr<GInputStream>::adopt(g_memory_input_stream_new_from_data(bytes, length, g_free));
  webkit_uri_scheme_request_finish(request, stream.get(), static_cast<gint64>(length), type);
}

struct Bare {
  bool loaded = false;
  bool drawn = false;
  bool failed = false;
};

double bareRound(GtkShellWindow& window, WebKitWebContext* context, const std::string& script) {
  Bare state;
  const auto started = Steady::now();
  auto content = GObjectPtr<WebKitUserContentManager>::adopt(webkit_user_content_manager_new());
  webkit_user_content_manager_register_script_message_handler(content.get(), "metadata");
  auto user = webkit_user_script_new(script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                     WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_END, nullptr, nullptr);
  webkit_user_content_manager_add_script(content.get(), user);
  webkit_user_script_unref(user);
  GtkWidget* view = GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context,
                                            "user-content-manager", content.get(), nullptr));
  auto panel = std::make_unique<GtkPopupPanel>(window, view);
  panel->setFrame(kPanel);
  g_signal_connect(view, "load-changed",
                   G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent event, gpointer data) {
                     if (event == WEBKIT_LOAD_FINISHED) static_cast<Bare*>(data)->loaded = true;
                   }),
                   &state);
  webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view),
                           (std::string(kBareScheme) + "://bundle/index.html").c_str());
  if (!runUntil([&] { return state.loaded; }, std::chrono::seconds(20))) return -1;
  GVariantBuilder builder;
  g_variant_builder_init(&builder, G_VARIANT_TYPE_VARDICT);
  g_variant_builder_add(&builder, "{sv}", "text",
                        g_variant_new_string(firstState().dump().c_str()));
  webkit_web_view_call_async_javascript_function(
      WEBKIT_WEB_VIEW(view),
      "const rendered = await window.norvaleMetadataBootstrap(JSON.parse(text));"
      "await new Promise(resolve => requestAnimationFrame(() => requestAnimationFrame(resolve)));"
      "return rendered === true;",
      -1, g_variant_builder_end(&builder), nullptr, nullptr, nullptr,
      [](GObject* source, GAsyncResult* result, gpointer data) {
        auto* bare = static_cast<Bare*>(data);
        GErrorPtr error;
        auto value =
            GObjectPtr<JSCValue>::adopt(webkit_web_view_call_async_javascript_function_finish(
                WEBKIT_WEB_VIEW(source), result, error.out()));
        bare->failed = !value || !jsc_value_to_boolean(value.get());
        if (bare->failed && error) std::fprintf(stderr, "bare: %s\n", error->message);
        bare->drawn = true;
      },
      &state);
  if (!runUntil([&] { return state.drawn; }, std::chrono::seconds(20)) || state.failed) return -1;
  const double elapsed = std::chrono::duration<double, std::milli>(Steady::now() - started).count();
  panel.reset();
  settle(std::chrono::milliseconds(300));
  return elapsed;
}

double sheetRound(GtkShellWindow& window, WebKitGtkWebViewFactory& factory,
                  GLibExecutor& executor) {
  const auto started = Steady::now();
  MetadataSheetEnvironment environment;
  environment.webViews = &factory;
  environment.executor = &executor;
  environment.root = gPageDir;
  environment.makePanel = [&window](UIWindow&, WebView& page) {
    auto* webkit = dynamic_cast<WebKitGtkWebView*>(&page);
    auto panel = std::make_unique<GtkPopupPanel>(window, webkit->widget());
    auto surface = std::make_shared<GtkPaneSurface>(panel->layer());
    return MetadataSheetPanel{std::move(panel), std::move(surface)};
  };
  auto sheet = std::make_unique<MetadataSheet>(std::move(environment), meeting(),
                                               "0f8fad5b-d9cb-469f-a165-70867728950e", "自分");
  sheet->canAct = [] { return true; };
  sheet->show(window, UIRect{300, 100, 120, 24});
  if (!runUntil([&] { return sheet->revealed() || !sheet->live(); }, std::chrono::seconds(20)) ||
      !sheet->live())
    return -1;
  const double elapsed = std::chrono::duration<double, std::milli>(Steady::now() - started).count();
  sheet.reset();
  settle(std::chrono::milliseconds(300));
  return elapsed;
}

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: norvale_metadata_reveal_bench METADATA_PAGE_DIR [ROUNDS]\n");
    return 2;
  }
  gPageDir = argv[1];
  const int rounds = argc > 2 ? std::max(1, std::atoi(argv[2])) : 15;
  if (!gtk_init_check(&argc, &argv)) return 2;
  GCharPtr script;
  if (!g_file_get_contents((gPageDir + "/metadata.js").c_str(), script.out(), nullptr, nullptr)) {
    std::fprintf(stderr, "no metadata.js in %s\n", gPageDir.c_str());
    return 2;
  }
  GLibExecutor executor;
  WebKitGtkWebViewFactory factory;
  auto context = GObjectPtr<WebKitWebContext>::adopt(webkit_web_context_new_ephemeral());
  webkit_web_context_register_uri_scheme(context.get(), kBareScheme, serve, nullptr, nullptr);
  GtkShellWindow window(UISize{1200, 800});
  window.present();
  if (!runUntil([&] { return window.presence().visible; }, std::chrono::seconds(10))) return 2;
  settle(std::chrono::milliseconds(500));
  // One of each first, not counted: the engine's processes start.
  if (bareRound(window, context.get(), script.get()) < 0 ||
      sheetRound(window, factory, executor) < 0) {
    std::fprintf(stderr, "a first round failed\n");
    return 2;
  }
  std::vector<double> bare, sheet;
  for (int round = 0; round < rounds; ++round) {
    const double b = bareRound(window, context.get(), script.get());
    const double s = sheetRound(window, factory, executor);
    if (b < 0 || s < 0) {
      std::fprintf(stderr, "round %d failed\n", round + 1);
      return 2;
    }
    bare.push_back(b);
    sheet.push_back(s);
  }
  const double ratio = median(sheet) / median(bare);
  std::printf(
      "metadata sheet to its reveal %.1f ms, bare view to its first frame %.1f ms "
      "(medians of %d alternating rounds); ratio %.2f (target <= 1.2)\n",
      median(sheet), median(bare), rounds, ratio);
  return ratio <= 1.2 ? 0 : 1;
}
