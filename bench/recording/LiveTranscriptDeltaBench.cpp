// Cost of one final utterance of the live stream arriving while the panel
// shows a full window of 200 rows: the coordinator takes it at the tail (the
// oldest row leaves), then the panel state it publishes is built, checked and
// encoded as the panel host does before a page call. And the cost of paging:
// a read page of 40 rows joins a full window (the oldest page leaves) and the
// coordinator adopts it, trial encode of the panel state included.

#include <benchmark/benchmark.h>

#include <cstdio>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <stdexcept>
#include <string>

#include "base/async/ManualExecutor.h"
#include "base/json/CanonicalJSON.h"
#include "features/recording/coordinator/FakeAudioFlowCaptureForTesting.h"
#include "features/recording/coordinator/FakeRecordingAdmissionForTesting.h"
#include "features/recording/coordinator/NativeAudioFlowCoordinator.h"
#include "features/recording/panel/rules/AudioPanelState.h"
#include "features/recording/transcripts/AuthoritativeTranscriptPage.h"
#include "features/recording/transcripts/TranscriptUtterance.h"
#include "features/recording/transcripts/TranscriptWindow.h"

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
  Task<BinaryReply> audioData(std::string, std::string, std::string, Headers, std::string,
                              BeforeDispatch) override {
    throw std::logic_error("no service in this benchmark");
  }
  Task<AudioBytes> audioData(std::string, Headers, BeforeDispatch) override {
    throw std::logic_error("no service in this benchmark");
  }
  Task<NativeBinaryResponse> transcriptAudioRange(std::string, std::string, std::int64_t,
                                                  std::int64_t, BeforeDispatch) override {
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
    environment.admission = std::make_shared<testing::FakeRecordingAdmission>();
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

// Rows `first` ... `first` + 39 of the service's transcript at revision 3,
// with the cursors of a page in the middle.
AuthoritativeTranscriptPage fortyRows(int first) {
  std::vector<TranscriptUtterance> rows;
  for (int n = first; n < first + 40; ++n) {
    TranscriptUtterance row = utterance(n);
    row.partID = row.id;
    row.partRevision = 1;
    row.final = true;
    rows.push_back(std::move(row));
  }
  return AuthoritativeTranscriptPage(3, std::move(rows), "c1." + std::to_string(first + 40),
                                     "c1." + std::to_string(first), false);
}

void BM_FortyRowPageIntoFullWindow(benchmark::State& state) {
  Panel panel;
  TranscriptWindow window;
  window.replace(fortyRows(0));
  int first = 40;
  for (; first < 200; first += 40) window.append(fortyRows(first));
  panel.coordinator->adoptTranscriptWindow(window);
  for (auto _ : state) {
    state.PauseTiming();
    AuthoritativeTranscriptPage page = fortyRows(first);
    first += 40;
    state.ResumeTiming();
    window.append(std::move(page));
    panel.coordinator->adoptTranscriptWindow(window);
  }
  state.counters["rows"] = static_cast<double>(panel.coordinator->transcriptRows().size());
}

BENCHMARK(BM_FinalIntoFullWindow)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_FortyRowPageIntoFullWindow)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_FinalIntoFullWindowPublished)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace norvale
