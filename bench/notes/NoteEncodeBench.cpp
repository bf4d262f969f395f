// The canonical encoding of a large note as the editor's snapshot transfer
// pays it (the document wrapped as {"note": ...}): the service double's
// large-note fixture of 1,000 paragraphs of about 2 KiB (about 2 MiB), and
// one of 15,000 (about 30 MiB, near the largest note the editor takes; not
// in the smoke run, whose 1,000 takes the same steps).

#include <benchmark/benchmark.h>

#include <nlohmann/json.hpp>
#include <string>

#include "base/json/CanonicalJSON.h"
#include "bench/SmokeRun.h"
#include "service-double/MeetingRoutes.h"

namespace norvale {
namespace {

using json = nlohmann::json;

void BM_EncodeNote(benchmark::State& state) {
  const json wrapped{
      {"note", servicedouble::MeetingStore::largeNote("00000000-0000-4000-8000-00000000c001", "RAW",
                                                      static_cast<int>(state.range(0)))}};
  std::size_t bytes = 0;
  for (auto _ : state) {
    std::string data = canonicalJSONData(wrapped);
    bytes = data.size();
    benchmark::DoNotOptimize(data);
  }
  state.counters["bytes"] = static_cast<double>(bytes);
}

BENCHMARK(BM_EncodeNote)
    ->Apply([](benchmark::internal::Benchmark* encode) {
      encode->Arg(1000);
      if (!bench::smokeRun()) encode->Arg(15000);
    })
    ->Unit(benchmark::kMillisecond)
    ->Repetitions(bench::measuredOrLeast(5, 1))
    ->ReportAggregatesOnly();

}  // namespace
}  // namespace norvale
