// Cost of the recording panel's state gate as a publication pays it: the
// check of the whole state and its canonical encoding, for a state of 200
// transcript rows and for one close to the 2 MiB limit.

#include <benchmark/benchmark.h>

#include <cstdio>
#include <nlohmann/json.hpp>
#include <string>

#include "base/json/CanonicalJSON.h"
#include "bench/SmokeRun.h"
#include "features/recording/panel/rules/AudioPanelState.h"

namespace norvale {
namespace {

using nlohmann::json;

// The fixed prefix is 24 characters and the number is padded to 12 hex digits, so the result is 36
// characters and the terminator fills the buffer; 100000 ends in 0000000186a0.
std::string numberedUUID(int i) {
  char text[37];
  std::snprintf(text, sizeof text, "00000000-0000-4000-8000-%012x", i);
  return text;
}

json benchState() {
  // nlohmann reads a braced list as an object only when each element is a two-element array
  // starting with a string. The outer list therefore becomes an object, while {"MIC", "SYSTEM"}
  // stays an array.
  return json{{"epoch", 3},
              {"active", true},
              {"canCapture", true},
              {"canRetain", true},
              {"canSummarize", true},
              {"busy", false},
              {"transcriptHasGap", false},
              {"transcriptHasMore", true},
              {"transcriptCanBack", true},
              {"captureState", "RECORDING"},
              {"captureUnavailableReason", ""},
              {"status", "収録中です。"},
              {"elapsedSeconds", 1234},
              {"partialText", "いま話している途中の言葉"},
              {"sources", {"MIC", "SYSTEM"}},
              {"preferredSources", {"MIC", "SYSTEM"}},
              {"preferredRetention", "RETAIN"},
              {"lockedRetention", nullptr},
              {"retention", "RETAIN"},
              {"summaryState", "IDLE"},
              {"transcript", json::array()},
              {"models", json::array()},
              {"selectedModelId", ""},
              {"assets", json::array()},
              {"playingAssetId", nullptr},
              {"recoveries", json::array()},
              {"candidate", nullptr}};
}

json rows(int count, std::size_t textLength) {
  json transcript = json::array();
  // Whole phrases of 27 UTF-8 bytes are appended, so no character is cut and the text can exceed
  // textLength: 60 gives 81 bytes, 180 gives 189.
  std::string text;
  while (text.size() < textLength) text += "議事録の発言です。";
  // Row 1 runs from 1000 to 1900 ms, so rows never overlap. The 100000 offset keeps part ids
  // distinct from row ids for up to 100000 rows.
  for (int i = 0; i < count; ++i)
    transcript.push_back({{"id", numberedUUID(i)},
                          {"source", i % 2 ? "MIC" : "SYSTEM"},
                          {"text", text},
                          {"startMs", i * 1000},
                          {"endMs", i * 1000 + 900},
                          {"partId", numberedUUID(100000 + i)},
                          {"partRevision", 1},
                          {"final", true},
                          {"speakerKey", "spk-1"},
                          {"speakerLabel", "話者1"}});
  return transcript;
}

// Callers build the panel first, so its construction stays outside the timed loop.
void gate(benchmark::State& state, const json& panel) {
  std::size_t bytes = 0;
  for (auto _ : state) {
    validateAudioPanelState(panel);
    std::string data = canonicalJSONData(panel);
    bytes = data.size();
    benchmark::DoNotOptimize(data);
  }
  // Set once after the loop; the panel is const, so the last round's size stands for all rounds.
  state.counters["bytes"] = static_cast<double>(bytes);
}

void BM_Gate200Rows(benchmark::State& state) {
  json panel = benchState();
  panel["transcript"] = rows(200, 60);
  gate(state, panel);
}

// 5000 rows of about 400 bytes: just under the 2 MiB a state may take.
void BM_GateNearLimit(benchmark::State& state) {
  json panel = benchState();
  // A textLength above 189 would add another phrase to each row, 135,000 bytes in total, and push
  // the state over the limit.
  panel["transcript"] = rows(5000, 180);
  gate(state, panel);
}

// The two halves apart, to tell where the time goes.
void BM_ValidateNearLimit(benchmark::State& state) {
  json panel = benchState();
  // Same rows as in BM_GateNearLimit, so the halves can be compared with the whole.
  panel["transcript"] = rows(5000, 180);
  for (auto _ : state) validateAudioPanelState(panel);
}

void BM_EncodeNearLimit(benchmark::State& state) {
  json panel = benchState();
  panel["transcript"] = rows(5000, 180);
  for (auto _ : state) benchmark::DoNotOptimize(canonicalJSONData(panel));
}

BENCHMARK(BM_ValidateNearLimit)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_EncodeNearLimit)->Unit(benchmark::kMillisecond);
// With several repetitions only the aggregates are printed, such as mean and median; a single
// repetition is reported as a plain run.
BENCHMARK(BM_Gate200Rows)
    ->Unit(benchmark::kMillisecond)
    ->Repetitions(bench::measuredOrLeast(5, 1))
    ->ReportAggregatesOnly();
BENCHMARK(BM_GateNearLimit)
    ->Unit(benchmark::kMillisecond)
    ->Repetitions(bench::measuredOrLeast(5, 1))
    ->ReportAggregatesOnly();

}  // namespace
}  // namespace norvale
