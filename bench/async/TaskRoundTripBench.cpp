// Cost of one task round trip: spawn a task into a scope, let it await a
// child task that suspends once and is resumed through the executor, and
// run it to its end.

#include <benchmark/benchmark.h>
#include <glib.h>

#include "base/async/ManualExecutor.h"
#include "base/async/Sleep.h"
#include "base/async/TaskScope.h"
#include "platform/glib/GLibExecutor.h"

namespace norvale {
namespace {

Task<int> child() {
  co_await yieldNow();
  co_return 1;
}

Task<void> parent(int& done) {
  done += co_await child();
}

void BM_RoundTripManualExecutor(benchmark::State& state) {
  ManualExecutor executor;
  TaskScope scope(executor);
  int done = 0;
  for (auto _ : state) {
    scope.spawn(parent(done));
    executor.runUntilIdle();
  }
  if (done != static_cast<int>(state.iterations())) state.SkipWithError("a task did not finish");
}
BENCHMARK(BM_RoundTripManualExecutor);

void BM_RoundTripGLibExecutor(benchmark::State& state) {
  GMainContext* context = g_main_context_new();
  {
    GLibExecutor executor(context);
    TaskScope scope(executor);
    int done = 0;
    for (auto _ : state) {
      const int target = done + 1;
      scope.spawn(parent(done));
      while (done < target) g_main_context_iteration(context, TRUE);
    }
  }
  g_main_context_unref(context);
}
BENCHMARK(BM_RoundTripGLibExecutor);

}  // namespace
}  // namespace norvale
