// Cost of one final utterance of the live stream arriving while the panel
// shows a full window of 200 rows: the coordinator takes it at the tail (the
// oldest row leaves), then the panel state it publishes is built, checked and
// encoded as the panel host does before a page call.

#include <benchmark/benchmark.h>

#include <cstdio>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <stdexcept>
#include <string>

#include "NorvaleJP/recording/FakeAudioFlowCaptureForTesting.h"
#include "NorvaleJP/recording/NativeAudioFlowCoordinator.h"
#include "core/async/ManualExecutor.h"
#include "core/audiopanel/AudioPanelState.h"
#include "core/transcripts/TranscriptUtterance.h"
#include "strict-json/CanonicalJSON.h"

namespace norvale {
namespace {

using nlohmann::json;

TranscriptUtterance utterance(int n) {
  char id[37];
  std::snprintf(id, sizeof id, "00000000-0000-4000-8000-%012x", n);
  TranscriptUtterance u;
  u.id = id;
  u.source = n % 2 ? "MIC" : "SYSTEM";
  u.text = "マイク " + std::to_string(n) + " 秒目の発言です。議事録の確認をお願いします。";
  u.startMs = n * 1000;
  u.endMs = n * 1000 + 900;
  return u;
}

// Nothing here reaches the service: the panel's rows come from the stream.
class NoService final : public AudioFlowAPI {
 public:
  std::string deviceScopeKey() const override { return "bench|user"; }
  Task<json> call(std::string, std::string, std::optional<json>, std::optional<std::string>, Query,
                  BeforeDispatch) override {
    throw std::logic_error("no service in this benchmark");
  }
  Task<HTTPRequest> audioStreamRequest(std::string) override {
    throw std::logic_error("no service in this benchmark");
  }
  void reportConnectionFailure(std::exception_ptr) override {}
};

struct Panel {
  Panel() {
    NativeAudioFlowCoordinator::Environment environment;
    environment.api = std::make_shared<NoService>();
    environment.meetingID = "00000000-0000-4000-8000-00000000aaaa";
    environment.workspaceID = "00000000-0000-4000-8000-00000000bbbb";
    environment.initialAccess.transcript = true;
    environment.canAct = [] { return true; };
    environment.canApply = [] { return true; };
    environment.capture = &capture;
    environment.nowNS = [] { return std::uint64_t{1}; };
    environment.leaseNowNS = [] { return std::uint64_t{1}; };
    environment.nowDate = [] { return 1000.0; };
    environment.spoolNow = [] { return 1000.0; };
    environment.executor = &executor;
    coordinator = std::make_unique<NativeAudioFlowCoordinator>(std::move(environment));
    for (int n = 0; n < 200; ++n) coordinator->appendLiveTranscriptUtterance(utterance(n));
  }
  ManualExecutor executor;
  testing::FakeAudioFlowCapture capture;
  std::unique_ptr<NativeAudioFlowCoordinator> coordinator;
  int next = 200;
};

// The window alone.
void BM_FinalIntoFullWindow(benchmark::State& state) {
  Panel panel;
  for (auto _ : state) {
    panel.coordinator->appendLiveTranscriptUtterance(utterance(panel.next++));
  }
  state.counters["rows"] = static_cast<double>(panel.coordinator->transcriptRows().size());
}

// The window, then the state the panel is sent: built, checked, encoded.
void BM_FinalIntoFullWindowPublished(benchmark::State& state) {
  Panel panel;
  std::size_t bytes = 0;
  for (auto _ : state) {
    panel.coordinator->appendLiveTranscriptUtterance(utterance(panel.next++));
    const json snapshot = panel.coordinator->snapshot();
    validateAudioPanelState(snapshot);
    std::string data = canonicalJSONData(snapshot);
    bytes = data.size();
    benchmark::DoNotOptimize(data);
  }
  state.counters["bytes"] = static_cast<double>(bytes);
}

BENCHMARK(BM_FinalIntoFullWindow)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_FinalIntoFullWindowPublished)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace norvale

BENCHMARK_MAIN();
