// The note editor page in a real WebKitGTK view, driven by the real host
// over the staged resource root (run inside scripts/desktop-session, on the
// release preset):
//   BM_EditorInitialSnapshot1000 — a 1,000-block note (about 2 MiB): from the
//     page's READY (the host then sends the INITIAL snapshot) until the
//     host took its SNAPSHOT_APPLIED;
//   BM_EditorOneBlockEdit1000 — one character typed into one block of that
//     note: from the input until the host holds the page's edit request,
//     less the page's 0.5 s pause after typing (so: the page's diff, its
//     chunked transfer and the host's intake, plus the pause timer's own
//     lateness). The typing waits for the page's first painted frames.
// Each iteration opens the note in a new session, as the application does.
#include <benchmark/benchmark.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "NorvaleJP/editor/EditorHost.h"
#include "NorvaleJP/editor/EditorHostState.h"
#include "NorvaleJP/editor/EditorHostViews.h"
#include "platform/glib/GLibExecutor.h"
#include "platform/glib/GLibTestLoop.h"
#include "platform/webkit/WebKitDesktopTesting.h"
#include "platform/webkit/WebKitGtkWebView.h"
#include "platform/webkit/WebKitGtkWebViewFactory.h"
#include "service-double/MeetingRoutes.h"

namespace norvale {
namespace {

using json = nlohmann::json;
using Clock = std::chrono::steady_clock;

constexpr char kMeeting[] = "00000000-0000-4000-8000-00000000c003";
constexpr int kBlocks = 1000;
constexpr double kTypingPause = 0.5;

// The pane's views for the bench: the web view goes straight into a window.
class WindowEditorViews final : public EditorHostViews {
 public:
  explicit WindowEditorViews(GtkWidget* window) : window_(window) {}
  void setRootHidden(bool) override {}
  bool rootHiddenOrInHiddenAncestor() const override { return false; }
  bool inVisibleWindow() const override { return true; }
  void setTopInset(double) override {}
  void placeWebView(WebView& web) override {
    gtk_container_add(GTK_CONTAINER(window_), static_cast<WebKitGtkWebView&>(web).widget());
    gtk_widget_show_all(window_);
  }
  void removeWebView(WebView& web) override {
    gtk_container_remove(GTK_CONTAINER(window_), static_cast<WebKitGtkWebView&>(web).widget());
  }
  void setCoverHidden(bool) override {}
  void resetCoverAlpha() override {}
  void fadeOutCover(Nanoseconds, std::function<void()> done) override {
    if (done) done();
  }
  void setShowsSkeleton(bool) override {}
  bool reducedMotion() const override { return true; }
  void setFailureLabel(const std::string&) override {}
  void setFailureLabelHidden(bool) override {}
  void setRetryButtonHidden(bool) override {}
  void setRetryButtonEnabled(bool) override {}

 private:
  GtkWidget* window_;
};

// One host over the staged page, in one window, for the whole run.
class Bench {
 public:
  Bench() {
    window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_default_size(GTK_WINDOW(window_), 1000, 800);
    EditorHostEnvironment environment;
    environment.webViews = &factory_;
    environment.executor = &executor_;
    environment.views = std::make_shared<WindowEditorViews>(window_);
    environment.resources = NORVALE_EDITOR_BENCH_RESOURCES;
    host_ = std::make_unique<EditorHost>(std::move(environment), 60);
    host_->callbacks().onSave = [this](const json&, std::string, std::int64_t, std::string) {
      if (!saveAt_) saveAt_ = std::chrono::system_clock::now();
    };
    note_ = servicedouble::MeetingStore::largeNote(kMeeting, "RAW", kBlocks);
  }
  ~Bench() {
    host_.reset();
    gtk_widget_destroy(window_);
    iterateDefaultContextFor(std::chrono::milliseconds(50));
  }

  // Opens the note in a new session; the seconds from READY to applied, or
  // none when the page never got there.
  std::optional<double> open() {
    host_->bind(note_, false, false);
    std::optional<Clock::time_point> ready;
    const bool applied = iterateDefaultContextUntil(
        [&] {
          if (!ready && host_->initializationStage() == "READY") ready = Clock::now();
          return host_->state().applied || host_->stopped() ||
                 host_->initializationFailureCode().has_value();
        },
        std::chrono::seconds(60));
    if (!applied || !host_->state().applied || !ready) return std::nullopt;
    return std::chrono::duration<double>(Clock::now() - *ready).count();
  }

  // Types one character at the end of block `index` from the page's main
  // world (which shares the document); the seconds from the input, on the
  // page's own clock, until the host held the edit, less the page's pause
  // after typing. Both ends read the wall clock: the page's answer itself
  // comes back late under load.
  std::optional<double> typeInto(int index) {
    // Nobody types into a page they have not seen: the input comes once the
    // page painted a frame with the note, not while it still lays it out.
    auto* web = WEBKIT_WEB_VIEW(static_cast<WebKitGtkWebView&>(*host_->web()).widget());
    bool painted = false;
    webkit_web_view_call_async_javascript_function(
        web,
        "await new Promise(r => requestAnimationFrame(() => requestAnimationFrame(r)));"
        "return true;",
        -1, nullptr, nullptr, nullptr, nullptr,
        [](GObject* source, GAsyncResult* result, gpointer data) {
          JSCValue* value = webkit_web_view_call_async_javascript_function_finish(
              WEBKIT_WEB_VIEW(source), result, nullptr);
          if (value) g_object_unref(value);
          *static_cast<bool*>(data) = true;
        },
        &painted);
    if (!iterateDefaultContextUntil([&] { return painted; }, std::chrono::seconds(60)))
      return std::nullopt;
    saveAt_.reset();
    const std::string script =
        "const e=document.querySelector('[contenteditable=true]');e.focus();"
        "const b=e.children[" +
        std::to_string(index) +
        "];const r=document.createRange();r.selectNodeContents(b);r.collapse(false);"
        "const s=getSelection();s.removeAllRanges();s.addRange(r);"
        "document.execCommand('insertText',false,'x');"
        "performance.timeOrigin+performance.now();";
    std::optional<double> typedMs;
    webkit_web_view_evaluate_javascript(
        web, script.c_str(), -1, nullptr, nullptr, nullptr,
        [](GObject* source, GAsyncResult* result, gpointer data) {
          GError* error = nullptr;
          JSCValue* value =
              webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(source), result, &error);
          if (value && jsc_value_is_number(value))
            *static_cast<std::optional<double>*>(data) = jsc_value_to_double(value);
          if (value) g_object_unref(value);
          if (error) std::fprintf(stderr, "typing failed: %s\n", error->message);
          g_clear_error(&error);
        },
        &typedMs);
    const bool saved = iterateDefaultContextUntil(
        [&] { return saveAt_.has_value() && typedMs.has_value(); }, std::chrono::seconds(30));
    if (!saved) return std::nullopt;
    const double savedMs =
        std::chrono::duration<double, std::milli>(saveAt_->time_since_epoch()).count();
    return (savedMs - *typedMs) / 1000 - kTypingPause;
  }

 private:
  GLibExecutor executor_;
  WebKitGtkWebViewFactory factory_;
  GtkWidget* window_ = nullptr;
  std::unique_ptr<EditorHost> host_;
  json note_;
  std::optional<std::chrono::system_clock::time_point> saveAt_;
};

// The median of `seconds`, in milliseconds, as a counter of `state`.
void reportMedian(benchmark::State& state, std::vector<double> seconds) {
  if (seconds.empty()) return;
  std::sort(seconds.begin(), seconds.end());
  const std::size_t middle = seconds.size() / 2;
  const double median =
      seconds.size() % 2 ? seconds[middle] : (seconds[middle - 1] + seconds[middle]) / 2;
  state.counters["median_ms"] = median * 1000;
}

Bench& bench() {
  static Bench* instance = new Bench();
  return *instance;
}

void BM_EditorInitialSnapshot1000(benchmark::State& state) {
  std::vector<double> times;
  for (auto _ : state) {
    std::optional<double> seconds = bench().open();
    if (!seconds) {
      state.SkipWithError("the page never applied the note");
      return;
    }
    state.SetIterationTime(*seconds);
    times.push_back(*seconds);
  }
  reportMedian(state, std::move(times));
}
BENCHMARK(BM_EditorInitialSnapshot1000)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(10)
    ->Repetitions(1);

void BM_EditorOneBlockEdit1000(benchmark::State& state) {
  std::vector<double> times;
  for (auto _ : state) {
    if (!bench().open()) {
      state.SkipWithError("the page never applied the note");
      return;
    }
    std::optional<double> seconds = bench().typeInto(kBlocks / 2);
    if (!seconds) {
      state.SkipWithError("the page sent no edit");
      return;
    }
    state.SetIterationTime(*seconds);
    times.push_back(*seconds);
  }
  reportMedian(state, std::move(times));
}
BENCHMARK(BM_EditorOneBlockEdit1000)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(10)
    ->Repetitions(1);

}  // namespace
}  // namespace norvale

int main(int argc, char** argv) {
  if (!norvale::initWebKitDesktopForTesting()) {
    std::fprintf(stderr, "no display: run inside scripts/desktop-session\n");
    return 1;
  }
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
