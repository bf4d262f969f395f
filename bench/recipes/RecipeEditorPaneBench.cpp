// The recipe editor pane against the real WebKitGTK view, in a window of the
// application's size whose content is an overlay, as the main window lays
// the pane over the shell:
//
// - new_recipe_to_reveal: from NEW_RECIPE handed to the recipe editing
//   service until the pane's presentation gate revealed the page. Inside:
//   the service's opening (the service's creation probe, answered at once
//   here: no network), the sealed draft made and synced in a temporary
//   folder (its key from an in-memory store), the host built (its script
//   read), the editor state checked and published, the page loaded over its
//   scheme, bootstrapped and settled. Not inside: the shell page made inert
//   (there is no shell page here). Beside it, in turns (which goes first
//   alternates), the baseline: a bare WebKitGTK view in the same kind of
//   window loading the same page bytes the same way (its document and style
//   sheet over a private scheme, its script as a user script) until loaded
//   and past the same two-animation-frame check. Target: at most 1.3 times
//   the bare view (medians).
// - unchanged_publish: the shown editor's state published again unchanged,
//   200 times; every page call the host makes is counted, and any fails the
//   figure (and the exit status).
//
// Run inside scripts/desktop-session. Exits 1 when a target is missed.

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "base/check/WeakPtr.h"
#include "base/files/BoundedRead.h"
#include "base/files/TemporaryDirectoryForTesting.h"
#include "bench/SmokeRun.h"
#include "bench/shell/MainContextWait.h"
#include "features/drafts/store/KeychainSealedDraftKeys.h"
#include "features/recipes/drafts/RecipeDraftStore.h"
#include "features/recipes/editing/RecipeEditingHost.h"
#include "features/recipes/editing/RecipeEditingSelection.h"
#include "features/recipes/editing/RecipeEditingService.h"
#include "features/recipes/host/RecipeEditorHost.h"
#include "features/recipes/rules/RecipeDraftScope.h"
#include "features/recipes/rules/RecipeEditorEntry.h"
#include "platform/glib/GLibExecutor.h"
#include "platform/glib/GLibPtr.h"
#include "platform/glib/GObjectPtr.h"
#include "platform/gtk/GtkEditorPaneMount.h"
#include "platform/secrets/FakeGenericPasswordStore.h"
#include "platform/web/PageFunctionCall.h"
#include "platform/web/WebView.h"
#include "platform/web/WebViewConfiguration.h"
#include "platform/web/WebViewFactory.h"
#include "platform/webkit/WebKitGtkWebView.h"
#include "platform/webkit/WebKitGtkWebViewFactory.h"

namespace norvale {
namespace {

using json = nlohmann::json;
using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

constexpr int kWidth = 1200;
constexpr int kHeight = 800;
const int kRounds = bench::measuredOrLeast(15, 1);
// The unchanged publishes of the last round.
const int kUnchangedPublishes = bench::measuredOrLeast(200, 1);
constexpr auto kLimit = std::chrono::seconds(30);
constexpr char kBareScheme[] = "norvale-bench-recipe-bare";

double median(std::vector<double> samples) {
  std::sort(samples.begin(), samples.end());
  return samples[samples.size() / 2];
}

double millisecondsSince(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// The real view, with a count of the page calls made through it.
class CountingWebView final : public WebView {
 public:
  CountingWebView(std::unique_ptr<WebView> inner, std::int64_t& calls)
      : inner_(std::move(inner)), calls_(calls) {}
  WebKitGtkWebView& real() const { return static_cast<WebKitGtkWebView&>(*inner_); }

  const std::string& contentWorldName() const override { return inner_->contentWorldName(); }
  void setListener(WeakPtr<WebViewListener> listener) override {
    inner_->setListener(std::move(listener));
  }
  void addUserScript(const std::string& source, UserScriptInjectionTime time) override {
    inner_->addUserScript(source, time);
  }
  void removeAllUserScripts() override { inner_->removeAllUserScripts(); }
  bool addScriptMessageHandler(const std::string& name, ScriptMessageHandler handler) override {
    return inner_->addScriptMessageHandler(name, std::move(handler));
  }
  void removeScriptMessageHandler(const std::string& name) override {
    inner_->removeScriptMessageHandler(name);
  }
  void callPageFunction(PageFunctionCall call, PageCallCompletion completion) override {
    ++calls_;
    inner_->callPageFunction(std::move(call), std::move(completion));
  }
  void afterPendingDeliveries(std::function<void()> job) override {
    inner_->afterPendingDeliveries(std::move(job));
  }
  void load(const std::string& url) override { inner_->load(url); }
  void stopLoading() override { inner_->stopLoading(); }
  std::string currentURL() const override { return inner_->currentURL(); }
  void setTransparentBackground(bool transparent) override {
    inner_->setTransparentBackground(transparent);
  }
  void setVisible(bool visible) override { inner_->setVisible(visible); }
  void removeFromParent() override { inner_->removeFromParent(); }
  void focus() override { inner_->focus(); }
  bool ownsKeyboardFocus() const override { return inner_->ownsKeyboardFocus(); }
  Size size() const override { return inner_->size(); }
  void writeSnapshotPNG(const std::string& path, SnapshotCompletion completion) override {
    inner_->writeSnapshotPNG(path, std::move(completion));
  }
  std::uint64_t contentRevision() const override { return inner_->contentRevision(); }
  std::uint64_t keyRevision() const override { return inner_->keyRevision(); }

 private:
  std::unique_ptr<WebView> inner_;
  std::int64_t& calls_;
};

class CountingWebViewFactory final : public WebViewFactory {
 public:
  std::unique_ptr<WebView> makeWebView(WebViewConfiguration configuration) override {
    return std::make_unique<CountingWebView>(real_.makeWebView(std::move(configuration)), calls);
  }
  std::int64_t calls = 0;

 private:
  WebKitGtkWebViewFactory real_;
};

// A window of the application's size whose content is an overlay over an
// empty box, where the shell page would be.
struct OverlayWindow {
  OverlayWindow() {
    window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_default_size(GTK_WINDOW(window), kWidth, kHeight);
    overlay = gtk_overlay_new();
    gtk_container_add(GTK_CONTAINER(overlay), gtk_box_new(GTK_ORIENTATION_VERTICAL, 0));
    gtk_container_add(GTK_CONTAINER(window), overlay);
    gtk_widget_show_all(window);
    gtk_window_present(GTK_WINDOW(window));
  }
  ~OverlayWindow() { gtk_widget_destroy(window); }
  GtkWidget* window;
  GtkWidget* overlay;
};

// Shows the editor the service opens, as the application's glue does; the
// service's other notices are not measured.
class PresentingHost final : public RecipeEditingHost {
 public:
  explicit PresentingHost(std::function<void()> present) : present_(std::move(present)) {}
  WeakPtr<RecipeEditingHost> weakPtr() { return weakFactory_.weakPtr(); }

 private:
  void recipeEditingChanged() override {}
  void recipeEditorReplayed() override {}
  void presentRecipeEditor() override { present_(); }
  void recipeEditorCloseRequested() override {}
  void recipeCloseInvalidated() override {}
  void recipeCatalogChanged(const std::string&, bool) override {}
  void useSavedRecipe(const RecipeEditingSelection&) override {}

  std::function<void()> present_;
  WeakPtrFactory<RecipeEditingHost> weakFactory_{this};
};

// One NEW_RECIPE until the pane is revealed; then, when `publishes` is
// given, that many unchanged publishes of the shown state, whose page calls
// are counted into `unchangedCalls` and whose time per publish (µs) goes
// into `publishMicroseconds`. Milliseconds, or nothing when it failed.
std::optional<double> newRecipeToReveal(Executor& main, const fs::path& pages,
                                        const fs::path& drafts, int publishes,
                                        std::int64_t* unchangedCalls, double* publishMicroseconds) {
  FakeGenericPasswordStore secrets;
  KeychainSealedDraftKeys keys(secrets, RecipeDraftTraits::keychainService);
  RecipeDraftStore store(drafts, keys);
  const RecipeDraftScope scope("http://127.0.0.1:4317", "0f8fad5b-d9cb-469f-a165-70867728950e",
                               "7c9e6679-7425-40de-944b-e07fc1f90ae7");
  RecipeEditingService service(
      main, scope, store, [] { return true; },
      [](std::string, std::string, std::optional<json>, std::optional<std::string>,
         RecipeEditingService::QueryItems, std::function<void()> beforeDispatch) -> Task<json> {
        if (beforeDispatch) beforeDispatch();
        co_return json{{"items", json::array()}, {"can_create", true}};
      });
  OverlayWindow window;
  runDefaultContextUntil([] { return false; }, std::chrono::milliseconds(200));

  CountingWebViewFactory views;
  std::unique_ptr<RecipeEditorHost> host;
  bool failed = false;
  PresentingHost presenting([&] {
    RecipeEditorHostEnvironment environment;
    environment.webViews = &views;
    environment.executor = &main;
    environment.root = pages;
    GtkWidget* overlay = window.overlay;
    environment.mountFor = [overlay](WebView& web) -> std::shared_ptr<EditorPaneMount> {
      return std::make_shared<GtkEditorPaneMount>(
          overlay, static_cast<CountingWebView&>(web).real().widget());
    };
    environment.pageColor = UIColor{0.97, 0.97, 0.96, 1.0};
    host = std::make_unique<RecipeEditorHost>(std::move(environment));
    host->onFailure = [&] { failed = true; };
    if (std::optional<json> snapshot = service.editorSnapshot()) host->publish(*snapshot, false);
    host->present();
  });
  service.setHost(presenting.weakPtr());
  const Clock::time_point start = Clock::now();
  service.open(NewRecipePayload{1}, [] { return true; });
  const bool revealed =
      runDefaultContextUntil([&] { return failed || (host && host->revealed()); }, kLimit);
  const double elapsed = millisecondsSince(start);
  if (!revealed || failed) return std::nullopt;
  if (publishes > 0) {
    const std::optional<json> shown = service.editorSnapshot();
    const std::int64_t before = views.calls;
    const Clock::time_point begin = Clock::now();
    for (int n = 0; n < publishes; ++n) host->publish(*shown, false);
    *publishMicroseconds = millisecondsSince(begin) * 1000.0 / publishes;
    runDefaultContextUntil([] { return false; }, std::chrono::milliseconds(100));
    *unchangedCalls = views.calls - before;
  }
  host->close();
  runDefaultContextUntil([] { return false; }, std::chrono::milliseconds(50));
  return elapsed;
}

// The bare view: the page's document and style sheet over a private scheme,
// its script injected at the document's end.
struct BarePage {
  std::string html;
  std::string css;
  std::string script;
};

BarePage& barePage() {
  static BarePage page;
  return page;
}

void serveBare(WebKitURISchemeRequest* request, gpointer) {
  const std::string path = webkit_uri_scheme_request_get_path(request);
  const std::string* body = path == "/index.html"          ? &barePage().html
                            : path == "/recipe-editor.css" ? &barePage().css
                                                           : nullptr;
  if (body == nullptr) {
    auto error =
        GErrorPtr::adopt(g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "not served"));
    webkit_uri_scheme_request_finish_error(request, error.get());
    return;
  }
  GBytes* bytes = g_bytes_new(body->data(), body->size());
  auto stream = GObjectPtr<GInputStream>::adopt(g_memory_input_stream_new_from_bytes(bytes));
  g_bytes_unref(bytes);
  webkit_uri_scheme_request_finish(request, stream.get(), static_cast<gint64>(body->size()),
                                   path == "/index.html" ? "text/html" : "text/css");
}

WebKitWebContext* bareContext() {
  static WebKitWebContext* context = [] {
    WebKitWebContext* made = webkit_web_context_new_ephemeral();
    webkit_web_context_register_uri_scheme(made, kBareScheme, serveBare, nullptr, nullptr);
    return made;
  }();
  return context;
}

struct BareRun {
  bool drawn = false;
  bool failed = false;
};

void bareDrawn(GObject* source, GAsyncResult* result, gpointer data) {
  auto* run = static_cast<BareRun*>(data);
  GErrorPtr error;
  auto value = GObjectPtr<JSCValue>::adopt(webkit_web_view_call_async_javascript_function_finish(
      WEBKIT_WEB_VIEW(source), result, error.out()));
  (value ? run->drawn : run->failed) = true;
}

void bareLoadChanged(WebKitWebView* view, WebKitLoadEvent event, gpointer data) {
  if (event != WEBKIT_LOAD_FINISHED) return;
  webkit_web_view_call_async_javascript_function(
      view,
      "if (document.visibilityState === 'visible') await new Promise(resolve => {"
      "  const timer = setTimeout(resolve, 120);"
      "  requestAnimationFrame(() => requestAnimationFrame(() => {"
      "    clearTimeout(timer); resolve(); })); });"
      "return document.body !== null;",
      -1, nullptr, nullptr, nullptr, nullptr, bareDrawn, data);
}

std::optional<double> bareReveal() {
  OverlayWindow window;
  runDefaultContextUntil([] { return false; }, std::chrono::milliseconds(200));
  BareRun run;
  const Clock::time_point start = Clock::now();
  auto content = GObjectPtr<WebKitUserContentManager>::adopt(webkit_user_content_manager_new());
  WebKitUserScript* script =
      webkit_user_script_new(barePage().script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_END, nullptr, nullptr);
  webkit_user_content_manager_add_script(content.get(), script);
  webkit_user_script_unref(script);
  GtkWidget* view = GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", bareContext(),
                                            "user-content-manager", content.get(), nullptr));
  gtk_overlay_add_overlay(GTK_OVERLAY(window.overlay), view);
  gtk_widget_show(view);
  g_signal_connect(view, "load-changed", G_CALLBACK(bareLoadChanged), &run);
  webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view),
                           (std::string(kBareScheme) + "://app/index.html").c_str());
  runDefaultContextUntil([&] { return run.drawn || run.failed; }, kLimit);
  const double elapsed = millisecondsSince(start);
  g_signal_handlers_disconnect_by_data(view, &run);
  if (!run.drawn) return std::nullopt;
  return elapsed;
}

}  // namespace
}  // namespace norvale

int main(int argc, char** argv) {
  using namespace norvale;
  if (!gtk_init_check(&argc, &argv)) {
    std::fprintf(stderr, "recipe editor pane bench: no display\n");
    return 2;
  }
  const fs::path pages = NORVALE_RECIPE_EDITOR_BENCH_RESOURCES_DIR;
  BarePage& bare = barePage();
  bare.html = files::readFileBoundedAsString(pages / "index.html", 1 << 20);
  bare.css = files::readFileBoundedAsString(pages / "recipe-editor.css", 1 << 20);
  bare.script = files::readFileBoundedAsString(pages / "recipe-editor.js", 1 << 20);
  GLibExecutor main;
  files::TemporaryDirectoryForTesting temporary;
  int round = 0;
  const auto drafts = [&] { return temporary.path() / std::to_string(round) / "RecipeDrafts/v1"; };

  // One untimed round of each: the engine's one-time start is not counted.
  std::int64_t unchanged = 0;
  double publishUs = 0;
  if (!newRecipeToReveal(main, pages, drafts(), 0, nullptr, nullptr) || !bareReveal()) {
    std::fprintf(stderr, "recipe editor pane bench: the warm-up round failed\n");
    return 1;
  }
  std::vector<double> pane, plain, ratios;
  for (round = 1; round <= kRounds; ++round) {
    std::optional<double> ours, theirs;
    const bool paneFirst = round % 2 == 1;
    if (!paneFirst) theirs = bareReveal();
    ours = newRecipeToReveal(main, pages, drafts(), round == kRounds ? kUnchangedPublishes : 0,
                             &unchanged, &publishUs);
    if (paneFirst) theirs = bareReveal();
    if (!ours || !theirs) {
      std::fprintf(stderr, "recipe editor pane bench: round %d failed\n", round);
      return 1;
    }
    pane.push_back(*ours);
    plain.push_back(*theirs);
    ratios.push_back(*ours / *theirs);
  }
  const double ratio = median(pane) / median(plain);
  std::printf(
      "new_recipe_to_reveal rounds=%d pane_ms=%.1f bare_ms=%.1f ratio=%.2f "
      "(median of per-round ratios %.2f) target<=1.3\n",
      kRounds, median(pane), median(plain), ratio, median(ratios));
  std::printf("unchanged_publish publishes=%d page_calls=%lld us_per_publish=%.1f target=0 calls\n",
              kUnchangedPublishes, static_cast<long long>(unchanged), publishUs);
  return bench::targetsExitStatus(ratio <= 1.3 && unchanged == 0);
}
