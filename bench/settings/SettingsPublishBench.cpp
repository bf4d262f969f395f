// The shell publication while the settings screen is open, in process: the
// application delegate with its real settings owner over the scripted
// stand-ins of the other owners, a fake web view that answers every state
// push, and a fake transport that answers each section's load. Every
// section has loaded before anything is timed.
//
// BM_SettingsPublishUnchanged: one publication while nothing changed, as the
// ten-a-second timer makes it, with the screen open beside the same
// application with it closed; rounds alternate closed and open (opening and
// closing outside the timing). Targets: no page call while open, and the
// open median at most 1.2 times the closed one. Any page call, or a missed
// ratio, is reported and sets the exit status.
//
// Release preset; no display needed.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "app/AppHarnessForTesting.h"
#include "app/composition/AppSettingsEnvironment.h"
#include "base/bridge/SlotReuseCheck.h"
#include "bench/BenchmarkRun.h"
#include "bench/SmokeRun.h"
#include "features/settings/glue/SettingsScreenOwner.h"
#include "platform/web/FakeWebView.h"

namespace norvale {
namespace settingspublishbench {

using json = nlohmann::json;

constexpr double kRatioTarget = 1.2;
const int kRounds = bench::measuredOrLeast(10, 1);
const int kPerRound = bench::measuredOrLeast(200, 1);

bool gTargetMissed = false;

double threadCPUms() {
  timespec now{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) * 1000 + static_cast<double>(now.tv_nsec) / 1e6;
}

double median(std::vector<double> values) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  const std::size_t middle = values.size() / 2;
  return values.size() % 2 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}

FakeHTTPTransport::Reply answer(int status, const json& body) {
  FakeHTTPTransport::Reply reply;
  reply.status = status;
  reply.headers = HTTPHeaders{{"Content-Type", "application/json"}};
  reply.body = body.dump();
  return reply;
}

json model(const std::string& id) {
  return {{"id", id},          {"label", "モデル " + id},       {"provider", "prov"},
          {"available", true}, {"unavailable_reason", nullptr}, {"catalog_revision", 4}};
}

// Each section's reply as the service gives it for the harness's account.
FakeHTTPTransport::Reply sectionReply(const HTTPRequest& request) {
  const std::string& url = request.url;
  const auto asks = [&](const char* path) { return url.find(path) != std::string::npos; };
  if (asks("/v1/ai/summary-models"))
    return answer(200, {{"models", {model("fast"), model("deep")}}, {"default_model_id", "fast"}});
  if (asks("/v1/users/me/summary-preferences"))
    return answer(200, {{"workspace_id", AppHarness::kWorkspace},
                        {"model_id", "fast"},
                        {"version", 7},
                        {"profile_revision", 2}});
  if (asks("/v1/users/me/profile-details"))
    return answer(200, {{"user_id", AppHarness::kUser},
                        {"version", 4},
                        {"display_name", "山田 花子"},
                        {"display_email", "hanako@example.jp"},
                        {"job_title", "営業部長"},
                        {"company_name", "株式会社サンプル"},
                        {"linkedin_username", "hanako-y"},
                        {"company_description", "会議の記録を扱う会社です。"}});
  if (asks("/v1/users/me/ai-preferences")) {
    json personal = json::array();
    json shared = json::array();
    for (int i = 0; i < 30; ++i) personal.push_back("個人の用語" + std::to_string(i));
    for (int i = 0; i < 50; ++i) shared.push_back("共有の用語" + std::to_string(i));
    return answer(200, {{"workspace_id", AppHarness::kWorkspace},
                        {"version", 3},
                        {"asr_language", "ja"},
                        {"summary_language", "ja"},
                        {"personal_glossary", personal},
                        {"workspace_version", 5},
                        {"workspace_glossary", shared},
                        {"can_edit_workspace_glossary", true}});
  }
  return answer(404, {{"code", "NOT_FOUND"}});
}

class Application {
 public:
  Application() {
    harness_.useFixtureEnvironment();
    harness_.makeOwners = [this](AppDelegate& delegate) {
      AppOwners owners = ScriptedFlows::owners(harness_.flows);
      owners.settings = makeSettingsScreenOwner(makeAppSettingsEnvironment(delegate));
      return owners;
    };
    harness_.http.setHandler(&sectionReply);
    harness_.launch();
    harness_.loadPage();
    settle();
  }

  void settle() {
    harness_.executor.runUntilIdle();
    harness_.acceptPushes();
  }
  void publish() { harness_.delegate->publishShell(false); }
  void post(const std::string& action) {
    harness_.executor.advance(std::chrono::milliseconds(100));
    settle();
    harness_.post(action, json::object());
    publish();
    settle();
  }
  json projected() const { return harness_.projected(); }
  std::size_t pageCalls() { return harness_.kit.shellView()->pendingPageCalls().size(); }

  // Every section of the open screen loaded and idle.
  bool sectionsLoaded() {
    const json settings = projected()["settings"];
    for (const char* name : {"summary", "profile", "preferences"})
      if (settings[name]["loaded"] != true || settings[name]["loading"] != false) return false;
    return projected()["screen"] == "SETTINGS";
  }

 private:
  AppHarness harness_;
  // Measured as a release build publishes: the harness would build every
  // kept slot again on each reuse to check it.
  ScopedSlotReuseCheck shipped_{SlotReuseCheck::never};
};

void BM_SettingsPublishUnchanged(benchmark::State& state) {
  Application app;
  std::vector<double> closedMs, openMs, closedCPU, openCPU;
  std::size_t openCalls = 0;
  bool loaded = true;
  // One round: a number of unchanged publications, each timed.
  const auto round = [&](std::vector<double>& wall, std::vector<double>& cpu, std::size_t* calls) {
    app.publish();
    app.settle();
    const std::size_t before = app.pageCalls();
    for (int i = 0; i < kPerRound; ++i) {
      const double cpuStart = threadCPUms();
      const auto start = std::chrono::steady_clock::now();
      app.publish();
      wall.push_back(
          std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
              .count());
      cpu.push_back(threadCPUms() - cpuStart);
    }
    if (calls) *calls += app.pageCalls() - before;
  };
  for (auto _ : state) {
    for (int r = 0; r < kRounds && loaded; ++r) {
      round(closedMs, closedCPU, nullptr);
      app.post("OPEN_SETTINGS");
      loaded = app.sectionsLoaded();
      round(openMs, openCPU, &openCalls);
      app.post("CLOSE_SETTINGS");
    }
  }
  if (!loaded) {
    state.SkipWithError("the settings sections did not load");
    return;
  }
  const double closed = median(closedMs);
  const double open = median(openMs);
  state.counters["closed_ms"] = closed;
  state.counters["open_ms"] = open;
  state.counters["closed_cpu_ms"] = median(closedCPU);
  state.counters["open_cpu_ms"] = median(openCPU);
  state.counters["ratio"] = closed > 0 ? open / closed : 0;
  state.counters["open_page_calls"] = static_cast<double>(openCalls);
  if (openCalls != 0) {
    std::fprintf(stderr, "TARGET MISSED: %zu page calls while nothing changed\n", openCalls);
    gTargetMissed = true;
  }
  if (closed > 0 && open / closed > kRatioTarget) {
    std::fprintf(stderr, "TARGET MISSED: open %.4f ms beside closed %.4f ms (%.2f times)\n", open,
                 closed, open / closed);
    gTargetMissed = true;
  }
}
BENCHMARK(BM_SettingsPublishUnchanged)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace settingspublishbench
}  // namespace norvale

int main(int argc, char** argv) {
  const int status = norvale::bench::runBenchmarks(argc, argv);
  return status != 0
             ? status
             : norvale::bench::targetsExitStatus(!norvale::settingspublishbench::gTargetMissed);
}
