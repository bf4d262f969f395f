/*
 * Decides once per process, from the environment, whether missed targets affect the exit status.
 */
#include "bench/SmokeRun.h"

#include <cstdio>
#include <cstdlib>
#include <string_view>

namespace norvale::bench {

bool smokeRun() {
  static const bool smoke = [] {
    const char* value = std::getenv("NORVALE_BENCH_SMOKE");
    // Null is ruled out before string_view reads it; "true" or "01" means a measuring run.
    return value != nullptr && std::string_view(value) == "1";
  }();
  return smoke;
}

int targetsExitStatus(bool met) {
  if (!smokeRun()) return met ? 0 : 1;
  if (!met) std::printf("smoke run: a target was missed; figures are not checked here\n");
  return 0;
}

}  // namespace norvale::bench
