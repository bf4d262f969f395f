// The folder navigation popup from its opening to its list drawn with the
// keyboard focus, beside a bare WebKitGTK view loading the same page, in one
// window of this process, rounds alternating:
//
// - popup: FolderNavigationPopupHost made as the main window's factory makes
//   it (a second shell host in its popup-only mode, in a GtkPopupPanel over
//   the window's content), for a shell state whose popup shows a page of
//   eight folders, until its gate has revealed the panel, its page has put the
//   keyboard on the first row, the view holds the window's focus and the
//   window has painted once after the reveal;
// - bare: a view from the same factory (same web context, compositing and
//   transparent background), in a GtkPopupPanel at the popup's frame, loading
//   the same index.html and shell.css from the same scheme with shell.js as a
//   user script, given the same state as the popup's first push once loaded,
//   until two animation frames have passed; no host, validator, bridge check,
//   modality, gate or focus step.
//
// After each round's time is taken, the web process the round started is
// left 1.5 s and its proportional memory read (smaps_rollup). The popup's
// time is also split at its steps: load finished, first push answered (the
// page's focus answer follows it), revealed.
//
// Usage: norvale_folder_popup_reveal_bench [ROUNDS]; run inside
// scripts/desktop-session. Prints medians and ratios (targets: time <= 1.2,
// memory <= 1.1; exit status 1 when either is missed). The main shell page's
// click and the navigation's command, before the factory is called, are not
// part of it.

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "app/composition/BoundShellSlotWires.h"
#include "base/async/Executor.h"
#include "bench/SmokeRun.h"
#include "features/shell/host/ShellHost.h"
#include "features/shell/host/ShellPage.h"
#include "features/shell/host/ShellScheme.h"
#include "features/shell/popup/FolderNavigationPopupHost.h"
#include "platform/glib/GLibExecutor.h"
#include "platform/glib/GLibPtr.h"
#include "platform/glib/GObjectPtr.h"
#include "platform/glib/SignalConnection.h"
#include "platform/gtk/GtkPaneSurface.h"
#include "platform/gtk/GtkPopupPanel.h"
#include "platform/gtk/GtkShellWindow.h"
#include "platform/web/FakeWebViewListener.h"
#include "platform/web/NavigationAction.h"
#include "platform/web/PageFunctionCall.h"
#include "platform/web/WebView.h"
#include "platform/web/WebViewConfiguration.h"
#include "platform/webkit/WebKitDesktopTesting.h"
#include "platform/webkit/WebKitGtkWebView.h"
#include "platform/webkit/WebKitGtkWebViewFactory.h"

namespace {

using namespace norvale;
using json = nlohmann::json;
using Steady = std::chrono::steady_clock;

constexpr char kOpen[] = "00000000-0000-4000-8000-0000000000a1";
constexpr char kScope[] = "00000000-0000-4000-8000-0000000000a2";
constexpr int kRows = 8;
const UISize kWindow{1200, 800};
// The opener, in the source view's (here the whole content's) coordinates.
const UIRect kOpener{820, 96, 120, 28};

std::string rowToken(int i) {
  char text[37];
  std::snprintf(text, sizeof text, "00000000-0000-4000-8000-%012d", 100 + i);
  return text;
}

// A page of top-level folders (their rows can always open).
json page(int first, const char* scope, const char* level) {
  json rows = json::array();
  for (int i = 0; i < kRows; ++i)
    rows.push_back({{"rowToken", rowToken(first + i)},
                    {"label", "フォルダ " + std::to_string(i + 1)},
                    {"icon", nullptr},
                    {"level", level},
                    {"isCurrent", false},
                    {"canExpand", true}});
  return {{"scopeToken", kScope},
          {"scope", scope},
          {"scopeLabel", "マイスペース"},
          {"revision", 2},
          {"phase", "READY"},
          {"items", rows},
          {"count", {{"state", "KNOWN"}, {"value", kRows}}},
          {"previousPageToken", nullptr},
          {"nextPageToken", nullptr},
          {"message", ""}};
}

// The shell state the popup is opened with: the home list, the tree's roots
// read, the roots popup open at revision 2 on a page of eight folders.
json popupState() {
  return {{"active", true},
          {"screen", "LIST"},
          {"contextEpoch", 1},
          {"folderNavigationState",
           {{"version", 1},
            {"epoch", 2},
            {"revision", 9},
            {"contextEpoch", 1},
            {"active", true},
            {"canInteract", true},
            {"roots", page(0, "ROOTS", "ROOT")},
            {"branches", json::array()},
            {"rootsPopupOpenToken", kOpen},
            {"childrenPopupOpenToken", nullptr},
            {"currentChildrenCount", nullptr},
            {"backToken", nullptr},
            {"popup",
             {{"revision", 2},
              {"status", "OPEN"},
              {"openToken", kOpen},
              {"page", page(50, "ROOTS", "ROOT")}}},
            {"focusRequest", {{"revision", 1}, {"kind", "NONE"}, {"targetToken", nullptr}}}}}};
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

double since(Steady::time_point start, Steady::time_point at) {
  return std::chrono::duration<double, std::milli>(at - start).count();
}

// "Pss:" of /proc/<pid>/smaps_rollup in MiB, or -1.
double pssMiB(int pid) {
  const long kib = smapsRollupKiBForTesting(pid, "Pss");
  return kib < 0 ? -1 : kib / 1024.0;
}

// The one web process started since `before`, after 1.5 s, or -1.
double newProcessPss(const std::set<int>& before) {
  settle(std::chrono::milliseconds(1500));
  const std::set<int> after = webProcessesForTesting();
  std::vector<int> fresh;
  std::set_difference(after.begin(), after.end(), before.begin(), before.end(),
                      std::back_inserter(fresh));
  if (fresh.size() != 1) {
    std::fprintf(stderr, "%zu new web processes\n", fresh.size());
    return -1;
  }
  return pssMiB(fresh[0]);
}

struct Round {
  double total = -1;
  double pss = -1;
  // Steps from the start (the bare view's: made and loaded only).
  double made = 0, loaded = 0, pushed = 0, focused = 0, revealed = 0, painted = 0;
};

// NORVALE_FOLDER_POPUP_BENCH_PNG=folder keeps a picture of the window in
// each kind's first round, taken after the memory is read.
void keepPicture(GtkShellWindow& window, const char* name) {
  static std::set<std::string> kept;
  const char* folder = std::getenv("NORVALE_FOLDER_POPUP_BENCH_PNG");
  if (!folder || !kept.insert(name).second) return;
  GdkWindow* drawn = gtk_widget_get_window(window.window());
  auto picture = GObjectPtr<GdkPixbuf>::adopt(gdk_pixbuf_get_from_window(
      drawn, 0, 0, gdk_window_get_width(drawn), gdk_window_get_height(drawn)));
  if (!picture) return;
  const std::string path = (std::filesystem::path(folder) / name).string();
  if (gdk_pixbuf_save(picture.get(), path.c_str(), "png", nullptr, nullptr))
    std::fprintf(stderr, "picture: %s\n", path.c_str());
}

std::filesystem::path gShellDir;
std::string gScript;

UIRect popupFrame() {
  return FolderNavigationPopupHost::frame(
      kOpener, FolderNavigationPopupHost::contentHeight(popupState()), kWindow);
}

Round bareRound(GtkShellWindow& window, WebKitGtkWebViewFactory& factory) {
  const std::set<int> before = webProcessesForTesting();
  Round round;
  const auto started = Steady::now();
  WebViewConfiguration configuration;
  configuration.contentWorldName = "NorvaleBarePopup";
  configuration.schemes.push_back(ShellScheme(gShellDir).registration());
  configuration.compositing = WebViewCompositing::engineDefault;
  std::unique_ptr<WebView> web = factory.makeWebView(std::move(configuration));
  round.made = since(started, Steady::now());
  FakeWebViewListener listener(&FakeWebViewListener::allowEverything);
  web->setListener(listener.weakPtr());
  // The page posts to these; nobody checks it here.
  for (const char* name : {"shell", "folderFilesText"})
    web->addScriptMessageHandler(name, [](const ScriptMessage&) {});
  web->addUserScript(gScript, UserScriptInjectionTime::documentEnd);
  web->setTransparentBackground(true);
  auto panel =
      std::make_unique<GtkPopupPanel>(window, dynamic_cast<WebKitGtkWebView&>(*web).widget());
  panel->setFrame(popupFrame());
  web->load(ShellHost::kPageURL);
  if (!runUntil([&] { return !listener.finished.empty(); }, std::chrono::seconds(20))) return round;
  round.loaded = since(started, Steady::now());
  json value = {{"nonce", std::string(64, 'a')},
                {"revision", 1},
                {"state", popupState()},
                {"presentation", "folder-navigation-popup"}};
  PageFunctionCall call = ShellPage::bootstrap(std::move(value));
  // The page's own answer, once two frames have passed.
  call.body = "const accepted = await (async () => {" + call.body +
              "})(); await new Promise(resolve => requestAnimationFrame(() => "
              "requestAnimationFrame(resolve))); return accepted;";
  std::optional<bool> drawn;
  web->callPageFunction(call, [&drawn](PageCallResult result) {
    drawn = result.succeeded && result.value == true;
    if (!*drawn) std::fprintf(stderr, "bare: %s\n", result.failure.c_str());
  });
  if (!runUntil([&] { return drawn.has_value(); }, std::chrono::seconds(20)) || !*drawn)
    return round;
  round.total = since(started, Steady::now());
  round.pss = newProcessPss(before);
  keepPicture(window, "bare.png");
  panel.reset();
  web.reset();
  settle(std::chrono::milliseconds(300));
  return round;
}

Round popupRound(GtkShellWindow& window, WebKitGtkWebViewFactory& factory, GLibExecutor& executor) {
  const std::set<int> before = webProcessesForTesting();
  Round round;
  const auto started = Steady::now();
  FolderNavigationPopupEnvironment environment;
  environment.shell.webViews = &factory;
  environment.shell.executor = &executor;
  environment.shell.packagedRoot = gShellDir;
  environment.shell.wires = boundShellSlotWires();
  // As the main window's popup parts make it.
  environment.makePanel = [&window](UIWindow&, WebView& page) {
    GtkWidget* widget = dynamic_cast<WebKitGtkWebView&>(page).widget();
    auto panel = std::make_unique<GtkPopupPanel>(window, widget);
    auto surface = std::make_shared<GtkPaneSurface>(panel->layer());
    return SummaryMenuPanel{std::move(panel), surface, std::make_shared<GtkPaneSurface>(widget)};
  };
  bool dismissed = false;
  auto popup = std::make_unique<FolderNavigationPopupHost>(
      std::move(environment), SummaryMenuSource{&window, {0, 0, kWindow.width, kWindow.height}},
      kOpener, popupState(), kOpen, 2, 1, [] { return true; });
  round.made = since(started, Steady::now());
  if (popup->closed()) {
    std::fprintf(stderr, "popup: closed while opening (its state was refused)\n");
    return round;
  }
  popup->onDismiss = [&dismissed](bool) { dismissed = true; };
  ShellHost& shell = popup->shellForTesting();
  std::optional<Steady::time_point> loaded, pushed, focused, revealed;
  // The window's paints, to end at the first one after the reveal.
  int paints = 0;
  std::optional<int> paintsAtReveal;
  GdkFrameClock* clock = gdk_window_get_frame_clock(gtk_widget_get_window(window.window()));
  SignalConnection painting(
      clock, g_signal_connect_swapped(clock, "after-paint",
                                      G_CALLBACK(+[](int* count) { ++*count; }), &paints));
  // Stands in front of the popup's own client: that one is told first, the
  // times are taken after it. Reports never come inside the constructor, so
  // none is missed.
  class TimingClient final : public ShellHostClient {
   public:
    std::shared_ptr<ShellHostClient> next;
    std::optional<Steady::time_point>* pushed = nullptr;
    std::optional<Steady::time_point>* focused = nullptr;
    std::optional<Steady::time_point>* revealed = nullptr;
    int* paints = nullptr;
    std::optional<int>* paintsAtReveal = nullptr;

    void shellPresented() override {
      *paintsAtReveal = *paints;
      next->shellPresented();
      stamp(*revealed);
    }
    void shellCommand(const ShellCommand& command) override { next->shellCommand(command); }
    void shellFailed() override { next->shellFailed(); }
    void noteControlsRendered() override { next->noteControlsRendered(); }
    void projectionAcknowledged() override {
      next->projectionAcknowledged();
      stamp(*pushed);
    }
    void navigationPopupReady() override {
      next->navigationPopupReady();
      stamp(*focused);
    }

   private:
    static void stamp(std::optional<Steady::time_point>& at) {
      if (!at) at = Steady::now();
    }
  };
  auto timing = std::make_shared<TimingClient>();
  timing->pushed = &pushed;
  timing->focused = &focused;
  timing->revealed = &revealed;
  timing->paints = &paints;
  timing->paintsAtReveal = &paintsAtReveal;
  timing->next = shell.setClient(timing);
  WebView& web = shell.web();
  const bool done = runUntil(
      [&] {
        if (!loaded && shell.loaded()) loaded = Steady::now();
        return dismissed || (revealed && focused && web.ownsKeyboardFocus() && paintsAtReveal &&
                             paints > *paintsAtReveal);
      },
      std::chrono::seconds(20));
  if (!done || dismissed) {
    std::fprintf(stderr,
                 "popup: %s (loaded %d, push answered %d, focus answered %d, revealed %d, view "
                 "focused %d)\n",
                 dismissed ? "closed itself" : "not focused in 20 s", bool(loaded), bool(pushed),
                 bool(focused), bool(revealed), web.ownsKeyboardFocus());
    return round;
  }
  const auto end = Steady::now();
  round.total = since(started, end);
  round.loaded = loaded ? since(started, *loaded) : -1;
  round.pushed = pushed ? since(started, *pushed) : -1;
  round.focused = since(started, *focused);
  round.revealed = since(started, *revealed);
  painting.reset();
  round.pss = newProcessPss(before);
  keepPicture(window, "popup.png");
  popup.reset();
  settle(std::chrono::milliseconds(300));
  return round;
}

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : bench::measuredOrLeast(11, 1);
  if (!gtk_init_check(&argc, &argv)) return 2;
  gShellDir = NORVALE_FOLDER_POPUP_BENCH_SHELL_DIR;
  GCharPtr script;
  if (!g_file_get_contents((gShellDir / "shell.js").c_str(), script.out(), nullptr, nullptr)) {
    std::fprintf(stderr, "no shell.js in %s\n", gShellDir.c_str());
    return 2;
  }
  gScript = script.get();
  GLibExecutor executor;
  WebKitGtkWebViewFactory factory;
  GtkShellWindow window(kWindow);
  window.present();
  if (!runUntil([&] { return window.presence().visible; }, std::chrono::seconds(10))) return 2;
  settle(std::chrono::milliseconds(500));
  // One of each first, not counted: the engine's network process starts.
  if (bareRound(window, factory).total < 0 || popupRound(window, factory, executor).total < 0) {
    std::fprintf(stderr, "a first round failed\n");
    return 2;
  }
  std::vector<double> bare, bareMemory, bareMade, bareLoaded, popup, popupMemory, made, loaded,
      pushed, focused, revealed;
  for (int index = 0; index < rounds; ++index) {
    // The order turns each round, so neither kind always follows the other.
    const bool popupFirst = index % 2 == 1;
    Round p, b;
    if (popupFirst) p = popupRound(window, factory, executor);
    b = bareRound(window, factory);
    if (!popupFirst) p = popupRound(window, factory, executor);
    if (p.total < 0 || b.total < 0 || p.pss < 0 || b.pss < 0) {
      std::fprintf(stderr, "round %d failed\n", index + 1);
      return 2;
    }
    popup.push_back(p.total);
    popupMemory.push_back(p.pss);
    bare.push_back(b.total);
    bareMemory.push_back(b.pss);
    bareMade.push_back(b.made);
    bareLoaded.push_back(b.loaded);
    made.push_back(p.made);
    loaded.push_back(p.loaded);
    pushed.push_back(p.pushed);
    focused.push_back(p.focused);
    revealed.push_back(p.revealed);
  }
  const double timeRatio = median(popup) / median(bare);
  const double memoryRatio = median(popupMemory) / median(bareMemory);
  std::printf(
      "folder popup to its list drawn and focused %.1f ms (steps from its opening: host made "
      "%.1f, load finished %.1f, first push answered %.1f, focus answered %.1f, revealed %.1f); "
      "bare view loaded and drawn %.1f ms (view made %.1f, load finished %.1f); ratio %.2f "
      "(target <= 1.2)\n",
      median(popup), median(made), median(loaded), median(pushed), median(focused),
      median(revealed), median(bare), median(bareMade), median(bareLoaded), timeRatio);
  std::printf(
      "web process PSS: popup %.1f MiB, bare view %.1f MiB; ratio %.2f (target <= 1.1); medians "
      "of %d alternating rounds, %d rows, panel %.0fx%.0f\n",
      median(popupMemory), median(bareMemory), memoryRatio, rounds, kRows, popupFrame().width,
      popupFrame().height);
  return bench::targetsExitStatus(timeRatio <= 1.2 && memoryRatio <= 1.1);
}
