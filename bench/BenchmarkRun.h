#pragma once

namespace norvale::bench {

// Runs the Google Benchmark benchmarks this program registered, as
// BENCHMARK_MAIN does, and answers the exit status: 1 when an argument was
// not understood or a benchmark stopped with an error
// (State::SkipWithError: a step it times did not happen), which
// BENCHMARK_MAIN ends with 0 and no figure; else 0.
int runBenchmarks(int argc, char** argv);

// The least time a benchmark's MinTime takes (it must be above zero):
// with it, the benchmark runs one iteration. For the smoke run of those
// that set one (bench/SmokeRun.h).
inline constexpr double kLeastMinTime = 1e-9;

}  // namespace norvale::bench
