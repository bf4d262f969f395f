// The shell host against the real WebKitGTK view, as the main window runs it:
//
// - BM_ShellHostStartToFirstReveal: from ShellHost::start() to the moment the
//   presentation gate reveals the page (onFirstPresentation): the load of the
//   page over its scheme, the bootstrap push, the page's answer and the
//   layout confirmation. A state is published before start(), as the owner
//   does. Each iteration builds a new window and host (untimed) and so a new
//   web process; one untimed reveal runs first so that the one-time start of
//   the engine is not in the figures.
// - BM_ShellHostPublishUnchangedState: one publish of a 40-slot state the
//   page already shows. The owner publishes up to ten times a second, so an
//   unchanged state must cost no page call: every page function call the
//   host makes is counted, and any made during the timed publishes fails the
//   benchmark and the program's exit status.
//
// Run inside scripts/desktop-session (Xvfb, private D-Bus).

#include <benchmark/benchmark.h>
#include <glib.h>
#include <gtk/gtk.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <string>
#include <utility>

#include "NorvaleJP/shell/ShellHost.h"
#include "core/panes/PaneSurface.h"
#include "platform/glib/GLibExecutor.h"
#include "platform/gtk/GtkPaneSurface.h"
#include "platform/web/PageFunctionCall.h"
#include "platform/web/WebView.h"
#include "platform/web/WebViewConfiguration.h"
#include "platform/webkit/WebKitDesktopTesting.h"
#include "platform/webkit/WebKitGtkWebView.h"
#include "platform/webkit/WebKitGtkWebViewFactory.h"

namespace norvale {
namespace {

using json = nlohmann::json;
using SteadyClock = std::chrono::steady_clock;

// Page calls made while an unchanged state was being published; checked by
// main() after the run so that a regression cannot pass quietly.
std::int64_t gUnexpectedPageCalls = 0;

// The real view with a count of the page function calls made through it.
class CountingWebView final : public WebView {
 public:
  explicit CountingWebView(std::unique_ptr<WebView> inner) : inner_(std::move(inner)) {}

  WebKitGtkWebView& real() const { return static_cast<WebKitGtkWebView&>(*inner_); }
  std::int64_t pageCalls() const { return pageCalls_; }

  const std::string& contentWorldName() const override { return inner_->contentWorldName(); }
  void setEvents(WebViewEvents events) override { inner_->setEvents(std::move(events)); }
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
    ++pageCalls_;
    inner_->callPageFunction(std::move(call), std::move(completion));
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
  Size size() const override { return inner_->size(); }
  void writeSnapshotPNG(const std::string& path, SnapshotCompletion completion) override {
    inner_->writeSnapshotPNG(path, std::move(completion));
  }

 private:
  std::unique_ptr<WebView> inner_;
  std::int64_t pageCalls_ = 0;
};

class CountingWebViewFactory final : public WebViewFactory {
 public:
  std::unique_ptr<WebView> makeWebView(WebViewConfiguration configuration) override {
    return std::make_unique<CountingWebView>(real_.makeWebView(std::move(configuration)));
  }

 private:
  WebKitGtkWebViewFactory real_;
};

// Every feature check accepts: the benchmark measures the host, not the
// features' validators.
ShellSlotWires acceptingWires() {
  ShellSlotWires wires;
  auto any = [](const json&) { return true; };
  auto anyOptional = [](const json*) { return true; };
  wires.localBackendProjection = any;
  wires.connection = any;
  wires.recovery = any;
  wires.folderChatSlot = any;
  wires.folderFiles = anyOptional;
  wires.folderState = any;
  wires.recipeState = any;
  wires.noteTrash = anyOptional;
  wires.noteFolder = anyOptional;
  wires.recipeUUID = any;
  wires.noteSelection = [](const json&, const std::set<std::string>&) { return true; };
  wires.folderNavigation = [](const json*, bool, std::int64_t, const std::string*, const json*) {
    return true;
  };
  wires.noticeClearance = [](bool, bool, const json&, const json&) { return 0.0; };
  return wires;
}

// The home list as the main window shows it: 40 top-level slots, the
// feature slots filled or null as on the MINE list, and 40 meeting rows.
json fortySlotState(int mark) {
  json meetings = json::array();
  for (int i = 0; i < 40; ++i)
    meetings.push_back({{"id", "0b9e8f7a-6d5c-4b3a-8291-a0b1c2d3e" + std::to_string(100 + i)},
                        {"title", "定例ミーティング " + std::to_string(i)},
                        {"startedAt", "2026-12-16T09:00:00Z"},
                        {"durationSeconds", 1800 + i},
                        {"recording", false}});
  json state = {
      {"screen", "LIST"},
      {"view", "MINE"},
      {"active", true},
      {"contextEpoch", 1},
      {"title", "ノート " + std::to_string(mark)},
      {"localBackend", {{"status", "OFF"}}},
      {"connectionState", {{"status", "ONLINE"}}},
      {"noteRecoveryState", {{"pending", 0}}},
      {"mineChatSlot", nullptr},
      {"folderFiles", nullptr},
      {"folderState", nullptr},
      {"recipeState", nullptr},
      {"noteTrashAction", nullptr},
      {"noteFolderAction", nullptr},
      {"noteSelection", nullptr},
      {"folderNavigationState", nullptr},
      {"search", {{"query", ""}, {"items", json::array()}}},
      {"meetings", std::move(meetings)},
  };
  for (int i = 0; state.size() < 40; ++i)
    state["featureSlot" + std::to_string(i)] = {{"visible", i % 2 == 0}, {"label", "スロット"}};
  return state;
}

// Runs the default main context (where GTK and WebKit live) until `done`
// holds or `limit` passes; blocks between events, so the wake-up is as
// prompt as the engine's own.
bool runUntil(const std::function<bool()>& done, std::chrono::milliseconds limit) {
  bool expired = false;
  guint watchdog = g_timeout_add(
      static_cast<guint>(limit.count()),
      [](gpointer data) -> gboolean {
        *static_cast<bool*>(data) = true;
        return G_SOURCE_REMOVE;
      },
      &expired);
  while (!done() && !expired) g_main_context_iteration(nullptr, TRUE);
  if (!expired) g_source_remove(watchdog);
  return done();
}

void drainFor(std::chrono::milliseconds duration) {
  auto end = SteadyClock::now() + duration;
  runUntil([end] { return SteadyClock::now() >= end; }, duration + std::chrono::milliseconds(50));
}

// One window with one shell host in it, set up as the owner does.
class ShellPage {
 public:
  explicit ShellPage(GLibExecutor& executor, CountingWebViewFactory& factory) {
    window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_default_size(GTK_WINDOW(window_), 720, 520);
    ShellHostEnvironment environment;
    environment.webViews = &factory;
    environment.executor = &executor;
    environment.packagedRoot = NORVALE_SHELL_BENCH_RESOURCES_DIR;
    environment.wires = acceptingWires();
    environment.surfaceFor = [this](WebView& web) {
      GtkWidget* widget = static_cast<CountingWebView&>(web).real().widget();
      gtk_container_add(GTK_CONTAINER(window_), widget);
      return std::make_shared<GtkPaneSurface>(widget);
    };
    host_ = std::make_unique<ShellHost>(std::move(environment), std::nullopt, std::nullopt, false);
    host_->onFailure = [this] { ++failures_; };
    host_->onFirstPresentation = [this] { revealedAt_ = SteadyClock::now(); };
    host_->onProjectionAcknowledged = [this] {
      if (++acknowledged_ == 1) firstAcknowledgedAt_ = SteadyClock::now();
    };
    gtk_widget_show_all(window_);
  }

  ~ShellPage() {
    host_.reset();
    gtk_widget_destroy(window_);
    drainFor(std::chrono::milliseconds(20));
  }

  // Publishes `state`, starts the host and waits for the reveal; the time
  // from start() to the reveal, or nothing when the page failed.
  std::optional<SteadyClock::duration> startAndReveal(const json& state) {
    host_->publish(state, std::nullopt);
    startedAt_ = SteadyClock::now();
    host_->start();
    if (!runUntil([this] { return revealedAt_ || failures_ > 0; }, std::chrono::seconds(30)) ||
        failures_ > 0)
      return std::nullopt;
    return *revealedAt_ - startedAt_;
  }

  // From start() to the page's answer to the bootstrap push: the rest of
  // the time to the reveal is the layout confirmation.
  std::optional<SteadyClock::duration> timeToFirstAcknowledgement() const {
    if (!firstAcknowledgedAt_) return std::nullopt;
    return *firstAcknowledgedAt_ - startedAt_;
  }

  ShellHost& host() { return *host_; }
  std::int64_t pageCalls() const { return static_cast<CountingWebView&>(host_->web()).pageCalls(); }
  int failures() const { return failures_; }
  int acknowledged() const { return acknowledged_; }

 private:
  GtkWidget* window_ = nullptr;
  std::unique_ptr<ShellHost> host_;
  SteadyClock::time_point startedAt_;
  std::optional<SteadyClock::time_point> firstAcknowledgedAt_;
  std::optional<SteadyClock::time_point> revealedAt_;
  int failures_ = 0;
  int acknowledged_ = 0;
};

void BM_ShellHostStartToFirstReveal(benchmark::State& state) {
  GLibExecutor executor;
  CountingWebViewFactory factory;
  const json shellState = fortySlotState(1);
  {
    ShellPage warmUp(executor, factory);
    if (!warmUp.startAndReveal(shellState)) {
      state.SkipWithError("the warm-up page never presented");
      return;
    }
  }
  double acknowledgementMilliseconds = 0;
  for (auto _ : state) {
    ShellPage page(executor, factory);
    auto elapsed = page.startAndReveal(shellState);
    auto acknowledged = page.timeToFirstAcknowledgement();
    if (!elapsed || !acknowledged) {
      state.SkipWithError("the page failed or never presented");
      break;
    }
    state.SetIterationTime(std::chrono::duration<double>(*elapsed).count());
    acknowledgementMilliseconds += std::chrono::duration<double, std::milli>(*acknowledged).count();
  }
  state.counters["to_bootstrap_answer_ms"] =
      benchmark::Counter(acknowledgementMilliseconds, benchmark::Counter::kAvgIterations);
}
BENCHMARK(BM_ShellHostStartToFirstReveal)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(8);

void BM_ShellHostPublishUnchangedState(benchmark::State& state) {
  GLibExecutor executor;
  CountingWebViewFactory factory;
  const json shellState = fortySlotState(1);
  ShellPage page(executor, factory);
  if (!page.startAndReveal(shellState)) {
    state.SkipWithError("the page never presented");
    return;
  }
  // Let whatever the reveal started settle before counting.
  drainFor(std::chrono::milliseconds(100));
  const std::int64_t callsBefore = page.pageCalls();
  const std::int64_t revisionBefore = page.host().revision();

  for (auto _ : state) page.host().publish(shellState, std::nullopt);

  // Anything the publishes queued would run now.
  drainFor(std::chrono::milliseconds(100));
  const std::int64_t unexpected = page.pageCalls() - callsBefore;
  if (unexpected != 0 || page.host().revision() != revisionBefore) {
    gUnexpectedPageCalls += unexpected == 0 ? 1 : unexpected;
    std::fprintf(stderr, "FAILED: publishing an unchanged state made %lld page call(s)\n",
                 static_cast<long long>(unexpected));
    state.SkipWithError("an unchanged state made a page call");
    return;
  }
  if (page.failures() > 0 || page.host().stopped()) {
    state.SkipWithError("the host failed, so publish measured nothing");
    return;
  }
  // The count is live: a changed state makes exactly one push, and the page
  // takes it.
  const int acknowledgedBefore = page.acknowledged();
  page.host().publish(fortySlotState(2), std::nullopt);
  if (page.pageCalls() - callsBefore != 1 ||
      !runUntil([&] { return page.acknowledged() > acknowledgedBefore; },
                std::chrono::seconds(10))) {
    gUnexpectedPageCalls += 1;
    std::fprintf(stderr, "FAILED: a changed state did not make exactly one accepted push\n");
    state.SkipWithError("the page call count is not wired");
    return;
  }
  state.counters["page_calls"] = static_cast<double>(unexpected);
  state.counters["state_bytes"] = static_cast<double>(shellState.dump().size());
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ShellHostPublishUnchangedState)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace norvale

int main(int argc, char** argv) {
  // As the WebKit desktop tests run it.
  if (!norvale::initWebKitDesktopForTesting()) {
    std::fprintf(stderr, "no display: run inside scripts/desktop-session\n");
    return 2;
  }
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  if (norvale::gUnexpectedPageCalls != 0) {
    std::fprintf(stderr, "FAILED: unchanged publishes made page calls\n");
    return 1;
  }
  return 0;
}
