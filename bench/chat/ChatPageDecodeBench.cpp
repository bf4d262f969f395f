// The decoding of one thread page as every poll reads it: 100 messages,
// each with a body of 400 characters, answers with two citations. The
// decoder turns each service message into the pane's record, refuses a
// repeated id and checks the page's pairing; beside it, round by round,
// StrictJSON's parse of the same reply text. Target: the decoding at most
// 3 times the parse.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <vector>

#include "base/json/StrictJSON.h"
#include "features/chat/rules/ChatMessageDecoder.h"

namespace {

using nlohmann::json;

std::string uuid(int kind, int n) {
  char text[37];
  std::snprintf(text, sizeof text, "00000000-0000-4000-8%03d-%012d", kind, n);
  return text;
}

std::string threadPage() {
  std::string body;
  for (int i = 0; i < 100; ++i) body += "議事録の要点と次の作業の担当を確認します。";
  body.resize(1200);  // 400 characters of three bytes
  json messages = json::array();
  for (int i = 0; i < 100; ++i) {
    const bool answer = i % 2 == 0;  // newest first
    messages.push_back({{"id", uuid(1, i)},
                        {"role", answer ? "ASSISTANT" : "USER"},
                        {"state", "VISIBLE"},
                        {"content_revision", 3},
                        {"body", body},
                        {"citations", answer ? json{{{"id", uuid(2, i)}, {"state", "AVAILABLE"}},
                                                    {{"id", uuid(3, i)}, {"state", "AVAILABLE"}}}
                                             : json::array()}});
  }
  return json{{"thread_id", uuid(5, 1)}, {"messages", messages}, {"next_cursor", nullptr}}.dump();
}

// What the poll does with a parsed page.
std::size_t decode(const json& reply) {
  std::vector<json> records;
  std::set<std::string> ids;
  for (const json& raw : reply["messages"]) {
    records.push_back(norvale::ChatMessageDecoder::message(raw, false, false));
    if (!ids.insert(records.back()["id"].get<std::string>()).second) return 0;
  }
  norvale::ChatMessageDecoder::validateLoadedPairs(records, false);
  return records.size();
}

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values.empty() ? 0.0 : values[values.size() / 2];
}

void BM_PageDecodeOverStrictParse(benchmark::State& state) {
  const std::string text = threadPage();
  const json parsed = norvale::StrictJSON::parse(text, 4 * 1024 * 1024);
  if (decode(parsed) != 100) {
    state.SkipWithError("the page did not decode");
    return;
  }
  constexpr int kRepeats = 20;
  std::vector<double> ratios, decodes, parses;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < kRepeats; ++i) benchmark::DoNotOptimize(decode(parsed));
    const auto middle = std::chrono::steady_clock::now();
    for (int i = 0; i < kRepeats; ++i)
      benchmark::DoNotOptimize(norvale::StrictJSON::parse(text, 4 * 1024 * 1024));
    const auto end = std::chrono::steady_clock::now();
    const double decoding = std::chrono::duration<double, std::micro>(middle - start).count();
    const double parsing = std::chrono::duration<double, std::micro>(end - middle).count();
    decodes.push_back(decoding / kRepeats);
    parses.push_back(parsing / kRepeats);
    ratios.push_back(decoding / parsing);
  }
  state.counters["ratio"] = median(ratios);
  state.counters["decode_us"] = median(decodes);
  state.counters["parse_us"] = median(parses);
  state.counters["page_bytes"] = static_cast<double>(text.size());
}
BENCHMARK(BM_PageDecodeOverStrictParse)->Unit(benchmark::kMillisecond)->Iterations(50);

}  // namespace

BENCHMARK_MAIN();
