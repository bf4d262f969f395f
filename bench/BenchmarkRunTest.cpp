/*
 * Runs runBenchmarks inside a test program and checks its exit status and what it writes to
 * stderr. Two benchmarks are registered, one that completes and one that stops with an error, and
 * each case selects among them with a filter. runWith builds the argument vector and captures
 * stderr, and occurrences counts the failure lines in it.
 */
#include <benchmark/benchmark.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "bench/BenchmarkRun.h"

namespace norvale::bench {
namespace {

void BM_RunRunsItsStep(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(state.iterations());
}
BENCHMARK(BM_RunRunsItsStep);

// As a benchmark does when a step it times did not happen.
void BM_RunStepDidNotHappen(benchmark::State& state) {
  for (auto _ : state) {
    // SkipWithError only marks the run as failed; leaving the loop is up to the benchmark.
    state.SkipWithError("the step did not happen");
    break;
  }
}
BENCHMARK(BM_RunStepDidNotHappen);

// runBenchmarks over `arguments` (after the program's name), with what it
// wrote to stderr.
int runWith(const std::vector<std::string>& arguments, std::string& errors) {
  std::vector<std::string> words{"bench"};
  words.insert(words.end(), arguments.begin(), arguments.end());
  std::vector<char*> argv;
  // The pointers lead into the strings in words, so words must not grow or go away until
  // runBenchmarks returns.
  for (std::string& word : words) argv.push_back(word.data());
  argv.push_back(nullptr);
  testing::internal::CaptureStderr();
  // The count leaves out the closing null pointer, as for the argv of main.
  const int status = runBenchmarks(static_cast<int>(words.size()), argv.data());
  errors = testing::internal::GetCapturedStderr();
  return status;
}

std::size_t occurrences(const std::string& text, const std::string& part) {
  std::size_t count = 0;
  for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++count;
  return count;
}

TEST(BenchmarkRun, TheStatusSaysWhetherEveryBenchmarkRan) {
  struct Case {
    const char* what;
    std::vector<std::string> arguments;
    int status;
    std::size_t errorLines;
  };
  const Case cases[] = {
      {"a clean run", {"--benchmark_filter=BM_RunRunsItsStep", "--benchmark_min_time=0"}, 0, 0},
      {"a step that did not happen", {"--benchmark_filter=BM_RunStepDidNotHappen"}, 1, 1},
      {"beside a clean one", {"--benchmark_filter=BM_Run", "--benchmark_min_time=0"}, 1, 1},
      {"in each of three repetitions, named once",
       {"--benchmark_filter=BM_RunStepDidNotHappen", "--benchmark_repetitions=3"},
       1,
       1},
      {"an argument not understood",
       {"--benchmark_filter=BM_RunRunsItsStep", "--benchmark_min_time=0", "--no-such-flag"},
       1,
       0},
  };
  // The filter "BM_Run" matches both benchmarks. Three failed repetitions give one line because
  // the names are gathered in a set, and the unknown flag gives none because the call returns
  // before a benchmark runs.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::string errors;
    EXPECT_EQ(runWith(c.arguments, errors), c.status);
    EXPECT_EQ(occurrences(errors, "FAILED: BM_RunStepDidNotHappen"), c.errorLines) << errors;
    EXPECT_EQ(occurrences(errors, "FAILED: BM_RunRunsItsStep"), 0u) << errors;
  }
}

}  // namespace
}  // namespace norvale::bench
