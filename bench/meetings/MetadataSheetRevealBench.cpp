// The metadata sheet from its opening to its reveal beside a bare WebKitGTK
// view's first frame of the same page, in one window of this process, rounds
// alternating:
//
// - sheet: MetadataSheet made for a meeting with two attendees and shown
//   under a pill (its web view, page host, state push, the page's READY,
//   and the presentation check), until revealed()
//   (the start of its 0.1 s fade);
// - bare: a view from the same factory, so of the same web context (its
//   network process already running, web processes started the same way)
//   as the sheet's, in the same kind of panel at the sheet's size, loading
//   the same index.html and metadata.css from a scheme of its own and
//   metadata.js as a user script, given the same state once loaded, until
//   two animation frames have passed; no host, bridge check or gate. Twice:
//   in its panel from the start (the sheet's own order), and put in its panel
//   only once loaded.
//
// Usage: norvale_metadata_reveal_bench METADATA_PAGE_DIR [ROUNDS]; run inside
// scripts/desktop-session. Prints each round, the medians and the ratios to
// both bare kinds (target <= 1.1 beside the view in its panel from the start,
// as the sheet's panel is; exit status 1 when it is missed). What the shell adds
// before the sheet is made (the pill's measurement, one animation frame) is
// not part of it.

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "base/async/Task.h"
#include "base/check/WeakPtr.h"
#include "bench/SmokeRun.h"
#include "features/meetings/host/MetadataSheet.h"
#include "features/meetings/host/MetadataSheetOwner.h"
#include "platform/glib/GLibExecutor.h"
#include "platform/glib/GLibPtr.h"
#include "platform/glib/GObjectPtr.h"
#include "platform/gtk/GtkPaneSurface.h"
#include "platform/gtk/GtkPopupPanel.h"
#include "platform/gtk/GtkShellWindow.h"
#include "platform/web/FakeWebViewListener.h"
#include "platform/web/FixedFileScheme.h"
#include "platform/web/NavigationAction.h"
#include "platform/web/PageFunctionCall.h"
#include "platform/web/WebView.h"
#include "platform/web/WebViewConfiguration.h"
#include "platform/webkit/WebKitGtkWebView.h"
#include "platform/webkit/WebKitGtkWebViewFactory.h"

namespace {

using namespace norvale;
using json = nlohmann::json;
using Steady = std::chrono::steady_clock;

constexpr char kBareScheme[] = "norvale-jp-metadata-bare";
const UIRect kPanel{300, 130, 280, 144};
constexpr double kTarget = 1.1;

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

// `mapFirst`: the view is in its panel from the start (the plain way, and
// the sheet's); otherwise it loads off screen and goes into its panel once
// loaded.
double bareRound(GtkShellWindow& window, WebKitGtkWebViewFactory& factory,
                 const std::string& script, bool mapFirst) {
  const auto started = Steady::now();
  WebViewConfiguration configuration;
  configuration.contentWorldName = "NorvaleBareMetadata";
  const std::string index = std::string(kBareScheme) + "://bundle/index.html";
  configuration.schemes.push_back(
      FixedFileScheme(
          kBareScheme, gPageDir,
          {{index, "text/html", "index.html", {}},
           {std::string(kBareScheme) + "://bundle/metadata.css", "text/css", "metadata.css", {}}},
          1 << 20)
          .registration());
  std::unique_ptr<WebView> web = factory.makeWebView(std::move(configuration));
  FakeWebViewListener listener(&FakeWebViewListener::allowEverything);
  web->setListener(listener.weakPtr());
  // The page posts READY; nobody checks it here.
  web->addScriptMessageHandler("metadata", [](const ScriptMessage&) {});
  web->addUserScript(script, UserScriptInjectionTime::documentEnd);
  std::unique_ptr<GtkPopupPanel> panel;
  auto map = [&] {
    panel = std::make_unique<GtkPopupPanel>(window, dynamic_cast<WebKitGtkWebView&>(*web).widget());
    panel->setFrame(kPanel);
  };
  if (mapFirst) map();
  web->load(index);
  if (!runUntil([&] { return !listener.finished.empty(); }, std::chrono::seconds(20))) return -1;
  if (!mapFirst) map();
  std::optional<bool> drawn;
  web->callPageFunction(
      PageFunctionCall{"const rendered = window.norvaleMetadataBootstrap(JSON.parse(text));"
                       "await new Promise(resolve => requestAnimationFrame(() => "
                       "requestAnimationFrame(resolve)));"
                       "return rendered === true;",
                       {{"text", firstState().dump()}}},
      [&drawn](PageCallResult result) {
        drawn = result.succeeded && result.value == true;
        if (!*drawn) std::fprintf(stderr, "bare: %s\n", result.failure.c_str());
      });
  if (!runUntil([&] { return drawn.has_value(); }, std::chrono::seconds(20)) || !*drawn) return -1;
  const double elapsed = std::chrono::duration<double, std::milli>(Steady::now() - started).count();
  panel.reset();
  web.reset();
  settle(std::chrono::milliseconds(300));
  return elapsed;
}

// An owner that lets the sheet act and never saves: the bench only opens it.
class RevealOnlyOwner final : public MetadataSheetOwner {
 public:
  bool sheetMayAct() const override { return true; }
  Task<nlohmann::json> saveAttendees(nlohmann::json, std::string) override { return refused(); }
  Task<nlohmann::json> reloadMeeting() override { return refused(); }
  void sheetClosed() override {}
  WeakPtr<MetadataSheetOwner> weakPtr() { return weakFactory_.weakPtr(); }

 private:
  static Task<nlohmann::json> refused() {
    throw std::runtime_error("the reveal bench saves nothing");
    co_return nlohmann::json();
  }
  WeakPtrFactory<MetadataSheetOwner> weakFactory_{this};
};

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
  RevealOnlyOwner owner;
  sheet->setOwner(owner.weakPtr());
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
  const int rounds = argc > 2 ? std::max(1, std::atoi(argv[2])) : bench::measuredOrLeast(15, 1);
  if (!gtk_init_check(&argc, &argv)) return 2;
  GCharPtr script;
  if (!g_file_get_contents((gPageDir + "/metadata.js").c_str(), script.out(), nullptr, nullptr)) {
    std::fprintf(stderr, "no metadata.js in %s\n", gPageDir.c_str());
    return 2;
  }
  GLibExecutor executor;
  WebKitGtkWebViewFactory factory;
  GtkShellWindow window(UISize{1200, 800});
  window.present();
  if (!runUntil([&] { return window.presence().visible; }, std::chrono::seconds(10))) return 2;
  settle(std::chrono::milliseconds(500));
  // One of each first, not counted: the engine's network process starts.
  if (bareRound(window, factory, script.get(), true) < 0 ||
      bareRound(window, factory, script.get(), false) < 0 ||
      sheetRound(window, factory, executor) < 0) {
    std::fprintf(stderr, "a first round failed\n");
    return 2;
  }
  std::vector<double> bare, late, sheet, ratios, lateRatios;
  for (int round = 0; round < rounds; ++round) {
    // The order turns round by round, so that none of the three always
    // follows the same one.
    double b = -1, s = -1, l = -1;
    for (int turn = 0; turn < 3; ++turn) {
      switch ((round + turn) % 3) {
        case 0:
          b = bareRound(window, factory, script.get(), true);
          break;
        case 1:
          s = sheetRound(window, factory, executor);
          break;
        default:
          l = bareRound(window, factory, script.get(), false);
      }
    }
    if (b < 0 || s < 0 || l < 0) {
      std::fprintf(stderr, "round %d failed\n", round + 1);
      return 2;
    }
    std::printf(
        "round %d: sheet %.1f ms, bare in its panel %.1f ms (%.2f), bare put in once "
        "loaded %.1f ms (%.2f)\n",
        round + 1, s, b, s / b, l, s / l);
    std::fflush(stdout);
    bare.push_back(b);
    sheet.push_back(s);
    late.push_back(l);
    ratios.push_back(s / b);
    lateRatios.push_back(s / l);
  }
  const double ratio = median(sheet) / median(bare);
  const double lateRatio = median(sheet) / median(late);
  std::printf(
      "metadata sheet to its reveal %.1f ms; bare view to its first frame %.1f ms in its panel "
      "from the start, %.1f ms put in its panel once loaded (medians of %d rounds, the order "
      "turning); ratios %.2f and %.2f, rounds' ratios %.2f-%.2f and %.2f-%.2f (target <= %.1f "
      "beside the view in its panel from the start)\n",
      median(sheet), median(bare), median(late), rounds, ratio, lateRatio,
      *std::min_element(ratios.begin(), ratios.end()),
      *std::max_element(ratios.begin(), ratios.end()),
      *std::min_element(lateRatios.begin(), lateRatios.end()),
      *std::max_element(lateRatios.begin(), lateRatios.end()), kTarget);
  return bench::targetsExitStatus(ratio <= kTarget);
}
