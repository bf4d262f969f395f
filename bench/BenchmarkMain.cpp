// The main of a benchmark program that registers its benchmarks and needs
// nothing else: BENCHMARK_MAIN, with an exit status that says whether every
// benchmark ran (bench/BenchmarkRun.h).
#include "bench/BenchmarkRun.h"

int main(int argc, char** argv) {
  return norvale::bench::runBenchmarks(argc, argv);
}
