#include "bench/BenchmarkRun.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <set>
#include <string>
#include <vector>

namespace norvale::bench {
namespace {

// The report of the display format asked for (--benchmark_format), noting
// the benchmarks whose runs ended with an error.
class ErrorNotingReporter final : public benchmark::BenchmarkReporter {
 public:
  explicit ErrorNotingReporter(benchmark::BenchmarkReporter& display) : display_(display) {}
  bool ReportContext(const Context& context) override { return display_.ReportContext(context); }
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& run : runs)
      if (run.error_occurred) failed.insert(run.benchmark_name());
    display_.ReportRuns(runs);
  }
  void Finalize() override { display_.Finalize(); }

  std::set<std::string> failed;

 private:
  benchmark::BenchmarkReporter& display_;
};

}  // namespace

int runBenchmarks(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  // The library keeps the display reporter it makes for the whole run.
  ErrorNotingReporter reporter(*benchmark::CreateDefaultDisplayReporter());
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  for (const std::string& name : reporter.failed)
    std::fprintf(stderr, "FAILED: %s stopped with an error\n", name.c_str());
  return reporter.failed.empty() ? 0 : 1;
}

}  // namespace norvale::bench
