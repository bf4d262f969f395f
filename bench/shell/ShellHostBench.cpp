// The shell host against the real WebKitGTK view, as the main window runs it:
//
// - BM_ShellHostStartToFirstReveal: from ShellHost::start() to the moment the
//   presentation gate reveals the page (onFirstPresentation): the load of the
//   page over its scheme, the bootstrap push, the page's answer and the
//   layout confirmation. A state is published before start(), as the owner
//   does. Each round builds a new window and host, and so a new web process,
//   and beside it, alternately before and after it, the baseline: a bare
//   WebKitGTK view (BareWebViewPage) loading the same page, already laid
//   out, from a private scheme, timed to its first drawn frame. The baseline
//   runs in a child process (BareBaselineProcess), so that neither side
//   borrows the other's engine processes. "Drawn" is
//   read off the screen the same way for both (ScreenPixelWatch: the first
//   paint after which the page's content is in the window), so the host has
//   two times: its reveal, and its first frame on screen after the reveal.
//   The counters are medians over the rounds: both host times, the bare
//   view's, and their ratios; a table on stderr gives when each step of
//   both starts happened (median ms, and the median of the per-round
//   difference). One untimed round runs first so that the one-time start of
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

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "base/files/BoundedRead.h"
#include "bench/BenchmarkRun.h"
#include "bench/SmokeRun.h"
#include "bench/shell/BareBaselineProcess.h"
#include "bench/shell/BareWebViewPage.h"
#include "bench/shell/MainContextWait.h"
#include "bench/shell/PageTimeline.h"
#include "bench/shell/ScreenPixelWatch.h"
#include "features/shell/host/ShellHost.h"
#include "platform/glib/GLibExecutor.h"
#include "platform/gtk/GtkPaneSurface.h"
#include "platform/panes/WKPresentationGate.h"
#include "platform/ui/PaneSurface.h"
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

// The real view with a count of the page function calls made through it,
// and the time of each step of its start: the page's first request over its
// scheme, the commit and finish of the load, and the bootstrap push and the
// presentation check, sent and answered.
class CountingWebView final : public WebView, private WebViewListener {
 public:
  CountingWebView(std::unique_ptr<WebView> inner, std::shared_ptr<PageTimeline> timeline)
      : inner_(std::move(inner)), timeline_(std::move(timeline)) {}

  WebKitGtkWebView& real() const { return static_cast<WebKitGtkWebView&>(*inner_); }
  std::int64_t pageCalls() const { return pageCalls_; }
  PageTimeline& timeline() const { return *timeline_; }

  const std::string& contentWorldName() const override { return inner_->contentWorldName(); }
  // The view hears its events first, stamps the load's, and passes each on.
  void setListener(WeakPtr<WebViewListener> listener) override {
    listener_ = std::move(listener);
    inner_->setListener(selfFactory_.weakPtr());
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
    ++pageCalls_;
    using Step = std::optional<SteadyClock::time_point> PageTimeline::*;
    Step sent = nullptr;
    Step answered = nullptr;
    if (call.body.find("norvaleShellBootstrap") != std::string::npos) {
      sent = &PageTimeline::bootstrapSent;
      answered = &PageTimeline::bootstrapAnswered;
    } else if (call.body == WKPresentationGate::presentationScript()) {
      sent = &PageTimeline::settleSent;
      answered = &PageTimeline::settleAnswered;
    }
    if (sent && !((*timeline_).*sent)) {
      (*timeline_).*sent = SteadyClock::now();
      completion = [timeline = timeline_, answered,
                    next = std::move(completion)](PageCallResult result) {
        if (!((*timeline).*answered)) (*timeline).*answered = SteadyClock::now();
        if (next) next(std::move(result));
      };
    }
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
  void stamp(std::optional<SteadyClock::time_point> PageTimeline::*step) {
    if (!((*timeline_).*step)) (*timeline_).*step = SteadyClock::now();
  }
  NavigationDecision decideNavigation(const NavigationAction& action) override {
    WebViewListener* listener = listener_.get();
    return listener ? listener->decideNavigation(action) : NavigationDecision::refuse;
  }
  void loadCommitted(const std::string& url) override {
    stamp(&PageTimeline::committed);
    if (WebViewListener* listener = listener_.get()) listener->loadCommitted(url);
  }
  void loadFinished(const std::string& url) override {
    stamp(&PageTimeline::finished);
    if (WebViewListener* listener = listener_.get()) listener->loadFinished(url);
  }
  void loadFailed(const LoadFailure& failure) override {
    if (WebViewListener* listener = listener_.get()) listener->loadFailed(failure);
  }
  void webProcessTerminated() override {
    if (WebViewListener* listener = listener_.get()) listener->webProcessTerminated();
  }

  std::unique_ptr<WebView> inner_;
  std::shared_ptr<PageTimeline> timeline_;
  std::int64_t pageCalls_ = 0;
  WeakPtr<WebViewListener> listener_;
  WeakPtrFactory<WebViewListener> selfFactory_{this};
};

class CountingWebViewFactory final : public WebViewFactory {
 public:
  std::unique_ptr<WebView> makeWebView(WebViewConfiguration configuration) override {
    auto timeline = std::make_shared<PageTimeline>();
    for (auto& scheme : configuration.schemes)
      scheme.handler = [timeline, next = std::move(scheme.handler)](const SchemeRequest& request) {
        if (!timeline->pageRequested) timeline->pageRequested = SteadyClock::now();
        return next(request);
      };
    return std::make_unique<CountingWebView>(real_.makeWebView(std::move(configuration)),
                                             std::move(timeline));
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
  wires.noteSelection = [](const json&, const ShellRowIDs&) { return true; };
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
    host_->setClient(std::make_shared<Reports>(*this));
    gtk_widget_show_all(window_);
    watch_ = std::make_unique<ScreenPixelWatch>(
        view().real().widget(), BareWebViewPage::kContentPixelX, BareWebViewPage::kContentPixelY,
        BareWebViewPage::kContentPixelRGB);
  }

  ~ShellPage() {
    watch_.reset();
    host_.reset();
    gtk_widget_destroy(window_);
    drainDefaultContextFor(std::chrono::milliseconds(20));
  }

  // Publishes `state`, starts the host and waits for the reveal and for the
  // revealed page on screen; the timeline of the start, or nothing when the
  // page failed or never showed.
  std::optional<PageTimeline> startAndReveal(const json& state) {
    host_->publish(state, std::nullopt);
    PageTimeline& timeline = view().timeline();
    timeline.started = SteadyClock::now();
    host_->start();
    if (!runDefaultContextUntil([this] { return (revealedAt_ && watch_->seen()) || failures_ > 0; },
                                std::chrono::seconds(30)) ||
        failures_ > 0)
      return std::nullopt;
    timeline.revealed = revealedAt_;
    timeline.onScreen = watch_->seen();
    return timeline;
  }

  // The document as the page shows it now (its markup, without the script
  // that built it), or nothing when the page does not answer.
  std::optional<std::string> renderedDocument() {
    PageFunctionCall call;
    call.body = "return document.documentElement.outerHTML";
    std::optional<PageCallResult> answer;
    view().callPageFunction(std::move(call),
                            [&answer](PageCallResult result) { answer = std::move(result); });
    if (!runDefaultContextUntil([&] { return answer.has_value(); }, std::chrono::seconds(10)) ||
        !answer->succeeded || !answer->value.is_string())
      return std::nullopt;
    return answer->value.get<std::string>();
  }

  ShellHost& host() { return *host_; }
  std::int64_t pageCalls() const { return view().pageCalls(); }
  int failures() const { return failures_; }
  int acknowledged() const { return acknowledged_; }

 private:
  CountingWebView& view() const { return static_cast<CountingWebView&>(host_->web()); }

  GtkWidget* window_ = nullptr;
  std::unique_ptr<ShellHost> host_;
  std::unique_ptr<ScreenPixelWatch> watch_;
  // What the host reports, kept in the page's own fields.
  class Reports final : public ShellHostClient {
   public:
    explicit Reports(ShellPage& page) : page_(page) {}
    void shellPresented() override { page_.revealedAt_ = SteadyClock::now(); }
    void shellCommand(const ShellCommand&) override {}
    void shellFailed() override { ++page_.failures_; }
    void projectionAcknowledged() override { ++page_.acknowledged_; }

   private:
    ShellPage& page_;
  };

  std::optional<SteadyClock::time_point> revealedAt_;
  int failures_ = 0;
  int acknowledged_ = 0;
};

std::string readResource(const char* name) {
  return files::readFileBoundedAsString(
      std::filesystem::path(NORVALE_SHELL_BENCH_RESOURCES_DIR) / name, 1 << 20);
}

// The bare view's page: the shell page's own document as the host rendered
// it (`html`, its markup taken after the reveal), with its style sheet
// and no script, so the baseline lays out and draws the same content
// without any script of the host. The page's scheme is the bare view's.
std::string bareDocument(std::string html) {
  const std::string shellScheme = "norvale-jp-shell:";
  for (auto at = html.find(shellScheme); at != std::string::npos; at = html.find(shellScheme))
    html.replace(at, shellScheme.size(), std::string(BareWebViewPage::kScheme) + ":");
  return "<!doctype html>" + html;
}

// The child process of BareBaselineProcess.
int serveBareBaseline() {
  return BareBaselineProcess::serve(readResource("shell.css"));
}

double median(std::vector<double> values) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  std::size_t middle = values.size() / 2;
  return values.size() % 2 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}

// Per step, the times (ms since start) of every round that reached it.
struct StepTimes {
  const char* name;
  std::optional<SteadyClock::time_point> PageTimeline::*step;
  std::vector<double> host;
  std::vector<double> bare;
  std::vector<double> difference;  // host - bare, in rounds where both reached it
};

void BM_ShellHostStartToFirstReveal(benchmark::State& state) {
  GLibExecutor executor;
  CountingWebViewFactory factory;
  const json shellState = fortySlotState(1);
  std::optional<std::string> rendered;
  {
    ShellPage warmUp(executor, factory);
    if (warmUp.startAndReveal(shellState)) rendered = warmUp.renderedDocument();
    if (!rendered) {
      state.SkipWithError("the warm-up page never presented");
      return;
    }
  }
  BareBaselineProcess baseline(bareDocument(std::move(*rendered)));
  if (!baseline.ready()) {
    state.SkipWithError("the bare baseline never drew its warm-up page");
    return;
  }
  std::vector<StepTimes> steps = {
      {"page_request", &PageTimeline::pageRequested, {}, {}, {}},
      {"commit", &PageTimeline::committed, {}, {}, {}},
      {"finish", &PageTimeline::finished, {}, {}, {}},
      {"bootstrap_sent", &PageTimeline::bootstrapSent, {}, {}, {}},
      {"bootstrap_answer", &PageTimeline::bootstrapAnswered, {}, {}, {}},
      {"settle_sent", &PageTimeline::settleSent, {}, {}, {}},
      {"settle_answer", &PageTimeline::settleAnswered, {}, {}, {}},
      {"revealed", &PageTimeline::revealed, {}, {}, {}},
      {"on_screen", &PageTimeline::onScreen, {}, {}, {}},
  };
  // Per round: the host's reveal and the host's page on screen, each over
  // the bare view's page on screen.
  std::vector<double> revealRatios;
  std::vector<double> screenRatios;
  int round = 0;
  for (auto _ : state) {
    // Alternate which of the two goes first, so neither always inherits the
    // other's clean-up.
    std::optional<PageTimeline> host;
    std::optional<PageTimeline> bare;
    auto runHost = [&] {
      ShellPage page(executor, factory);
      host = page.startAndReveal(shellState);
    };
    if (round++ % 2 == 0) {
      runHost();
      bare = baseline.load();
    } else {
      bare = baseline.load();
      runHost();
    }
    if (!host || !bare) {
      state.SkipWithError("a page failed or never showed");
      break;
    }
    double hostRevealed = *host->millisecondsTo(host->revealed);
    double hostOnScreen = *host->millisecondsTo(host->onScreen);
    double bareOnScreen = *bare->millisecondsTo(bare->onScreen);
    state.SetIterationTime(hostRevealed / 1000);
    revealRatios.push_back(hostRevealed / bareOnScreen);
    screenRatios.push_back(hostOnScreen / bareOnScreen);
    for (auto& step : steps) {
      auto hostAt = host->millisecondsTo((*host).*step.step);
      auto bareAt = bare->millisecondsTo((*bare).*step.step);
      if (hostAt) step.host.push_back(*hostAt);
      if (bareAt) step.bare.push_back(*bareAt);
      if (hostAt && bareAt) step.difference.push_back(*hostAt - *bareAt);
    }
  }
  if (revealRatios.empty()) return;
  auto medianOf = [&](const char* name, bool host) {
    for (const auto& step : steps)
      if (std::string(step.name) == name) return median(host ? step.host : step.bare);
    return 0.0;
  };
  double hostRevealed = medianOf("revealed", true);
  double hostOnScreen = medianOf("on_screen", true);
  double bareOnScreen = medianOf("on_screen", false);
  state.counters["host_reveal_ms"] = hostRevealed;
  state.counters["host_screen_ms"] = hostOnScreen;
  state.counters["bare_screen_ms"] = bareOnScreen;
  state.counters["reveal_ratio"] = hostRevealed / bareOnScreen;
  state.counters["screen_ratio"] = hostOnScreen / bareOnScreen;
  std::fprintf(stderr, "start timeline, median ms since the load was asked for (%zu rounds)\n",
               revealRatios.size());
  std::fprintf(stderr, "  %-18s %10s %10s %12s\n", "step", "host", "bare", "host-bare");
  for (const auto& step : steps) {
    auto column = [](const std::vector<double>& values) {
      char text[32];
      if (values.empty())
        std::snprintf(text, sizeof text, "-");
      else
        std::snprintf(text, sizeof text, "%.1f", median(values));
      return std::string(text);
    };
    std::fprintf(stderr, "  %-18s %10s %10s %12s\n", step.name, column(step.host).c_str(),
                 column(step.bare).c_str(), column(step.difference).c_str());
  }
  std::fprintf(stderr,
               "  host reveal / bare on screen: ratio of medians %.3f, median of round ratios "
               "%.3f\n"
               "  host on screen / bare on screen: ratio of medians %.3f, median of round ratios "
               "%.3f\n",
               hostRevealed / bareOnScreen, median(revealRatios), hostOnScreen / bareOnScreen,
               median(screenRatios));
}
BENCHMARK(BM_ShellHostStartToFirstReveal)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(bench::measuredOrLeast(11, 1));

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
  drainDefaultContextFor(std::chrono::milliseconds(100));
  const std::int64_t callsBefore = page.pageCalls();
  const std::int64_t revisionBefore = page.host().revision();

  for (auto _ : state) page.host().publish(shellState, std::nullopt);

  // Anything the publishes queued would run now.
  drainDefaultContextFor(std::chrono::milliseconds(100));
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
      !runDefaultContextUntil([&] { return page.acknowledged() > acknowledgedBefore; },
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
  if (argc == 2 && std::string(argv[1]) == norvale::BareBaselineProcess::kServerFlag)
    return norvale::serveBareBaseline();
  const int status = norvale::bench::runBenchmarks(argc, argv);
  if (norvale::gUnexpectedPageCalls != 0) {
    std::fprintf(stderr, "FAILED: unchanged publishes made page calls\n");
    return 1;
  }
  return status;
}
