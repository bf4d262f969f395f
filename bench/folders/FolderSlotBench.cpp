// The folder slot of a full folders pane (a list page of 100 rows, an open
// folder with 50 notes, the move dialog with its destinations, the deletion
// sub-slot's capabilities): building it and passing it through the check
// that guards the shell page, beside writing the same slot as canonical
// JSON. Target: at most 1.5 times the writing. Also the floor: one build
// and one check, and one check alone.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <vector>

#include "base/async/ManualExecutor.h"
#include "base/json/CanonicalJSON.h"
#include "bench/SmokeRun.h"
#include "features/folders/rules/FakeFolderPaneDeparture.h"
#include "features/folders/rules/FolderPaneCoordinator.h"
#include "features/folders/rules/FolderWire.h"
#include "features/session/http/HTTPFailure.h"
#include "service-double/FolderStore.h"

namespace {

using nlohmann::json;
using norvale::FolderPaneCoordinator;

constexpr char kWorkspace[] = "00000000-0000-4000-8000-00000000b001";
constexpr char kUser[] = "00000000-0000-4000-8000-00000000a001";

struct FullPane {
  norvale::ManualExecutor executor;
  norvale::servicedouble::FolderStore store;
  // No documents open beside the pane: they never hold it.
  norvale::FakeFolderPaneDeparture departure;
  std::unique_ptr<FolderPaneCoordinator> pane;
  std::string open;

  FullPane() {
    store.seedWorkspace(kWorkspace, kUser);
    for (int i = 0; i < 120; ++i) {
      const std::string id = store.addFolder(kWorkspace, kUser, "フォルダ" + std::to_string(i));
      if (i == 0) open = id;
    }
    for (int i = 0; i < 60; ++i) {
      char id[37];
      std::snprintf(id, sizeof id, "00000000-0000-4000-8000-%012d", i);
      store.addMeeting(kWorkspace, {id, "ノート" + std::to_string(i)}, {open});
    }
    FolderPaneCoordinator::Setup setup;
    setup.workspace = kWorkspace;
    setup.actor = kUser;
    setup.authorized = [] { return true; };
    const auto call = [this](FolderPaneCoordinator::Request request) -> norvale::Task<json> {
      std::map<std::string, std::string> query(request.query.begin(), request.query.end());
      const auto answer = store.handle(
          kUser, request.method, request.path, query,
          request.body ? norvale::canonicalJSONData(*request.body) : "", "management-v3");
      if (answer.status != 200) throw norvale::HTTPFailure(answer.status, answer.code);
      co_return answer.body;
    };
    setup.call = call;
    setup.managedCall = call;
    pane = std::make_unique<FolderPaneCoordinator>(executor, std::move(setup), departure);
    pane->show();
    executor.runUntilIdle();
    const json slot = pane->snapshot();
    pane->handle(
        "OPEN_FOLDER",
        {{"folderEpoch", slot["epoch"]}, {"projectionRevision", slot["revision"]}, {"id", open}});
    executor.runUntilIdle();
    const json opened = pane->snapshot();
    pane->handle("OPEN_FOLDER_MOVE", {{"folderEpoch", opened["epoch"]},
                                      {"projectionRevision", opened["revision"]},
                                      {"modalRevision", opened["modalRevision"]},
                                      {"id", open}});
    executor.runUntilIdle();
  }
};

FullPane& fullPane() {
  static FullPane pane;
  return pane;
}

void BM_FolderSlotBuildAndCheck(benchmark::State& state) {
  FullPane& full = fullPane();
  const json slot = full.pane->snapshot();
  // The first list page holds the two spaces and 98 folder rows.
  if (slot["items"].size() != 98 || slot["notes"].size() != 50 ||
      slot["hierarchy"]["move"]["items"].empty() || !norvale::FolderWire::state(slot)) {
    const std::string sizes =
        std::to_string(slot["items"].size()) + " rows, " + std::to_string(slot["notes"].size()) +
        " notes, " + std::to_string(slot["hierarchy"]["move"]["items"].size()) + " destinations";
    state.SkipWithError(("the pane is not full: " + sizes).c_str());
    return;
  }
  for (auto _ : state) {
    json built = full.pane->snapshot();
    benchmark::DoNotOptimize(norvale::FolderWire::state(built));
  }
  state.counters["slotBytes"] = static_cast<double>(norvale::canonicalJSONData(slot).size());
}
BENCHMARK(BM_FolderSlotBuildAndCheck)
    ->Unit(benchmark::kMicrosecond)
    ->Repetitions(norvale::bench::measuredOrLeast(9, 1))
    ->ReportAggregatesOnly(true);

// The two halves of the above, apart.
void BM_FolderSlotBuild(benchmark::State& state) {
  FullPane& full = fullPane();
  for (auto _ : state) benchmark::DoNotOptimize(full.pane->snapshot());
}
BENCHMARK(BM_FolderSlotBuild)
    ->Unit(benchmark::kMicrosecond)
    ->Repetitions(norvale::bench::measuredOrLeast(9, 1))
    ->ReportAggregatesOnly(true);

void BM_FolderSlotCheck(benchmark::State& state) {
  const json slot = fullPane().pane->snapshot();
  for (auto _ : state) benchmark::DoNotOptimize(norvale::FolderWire::state(slot));
}
BENCHMARK(BM_FolderSlotCheck)
    ->Unit(benchmark::kMicrosecond)
    ->Repetitions(norvale::bench::measuredOrLeast(9, 1))
    ->ReportAggregatesOnly(true);

void BM_FolderSlotCanonicalWrite(benchmark::State& state) {
  const json slot = fullPane().pane->snapshot();
  for (auto _ : state) benchmark::DoNotOptimize(norvale::canonicalJSONData(slot));
}
BENCHMARK(BM_FolderSlotCanonicalWrite)
    ->Unit(benchmark::kMicrosecond)
    ->Repetitions(norvale::bench::measuredOrLeast(9, 1))
    ->ReportAggregatesOnly(true);

// A publication as the application makes it, beside the canonical writing
// of the same slot, alternating round by round so that both see the same
// load: the folders owner builds the slot and checks it, and the shell
// host's bound slot wire checks it again. Reported: the median of the
// per-round ratios, and the medians of both sides.
void BM_FolderSlotPublicationOverCanonicalWrite(benchmark::State& state) {
  FullPane& full = fullPane();
  constexpr int kRepeats = 20;
  std::vector<double> ratios;
  std::vector<double> publications;
  std::vector<double> writes;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < kRepeats; ++i) {
      json built = full.pane->snapshot();
      const bool owned = norvale::FolderWire::state(built);
      const bool bound = norvale::FolderWire::state(built);
      benchmark::DoNotOptimize(owned && bound);
    }
    const auto middle = std::chrono::steady_clock::now();
    const json slot = full.pane->snapshot();
    for (int i = 0; i < kRepeats; ++i) benchmark::DoNotOptimize(norvale::canonicalJSONData(slot));
    const auto end = std::chrono::steady_clock::now();
    const double publication = std::chrono::duration<double, std::micro>(middle - start).count();
    const double write = std::chrono::duration<double, std::micro>(end - middle).count();
    publications.push_back(publication / kRepeats);
    writes.push_back(write / kRepeats);
    ratios.push_back(publication / write);
  }
  const auto median = [](std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values.empty() ? 0.0 : values[values.size() / 2];
  };
  state.counters["ratio"] = median(ratios);
  state.counters["publication_us"] = median(publications);
  state.counters["canonical_us"] = median(writes);
}
BENCHMARK(BM_FolderSlotPublicationOverCanonicalWrite)->Unit(benchmark::kMillisecond);

// The floor of a publication beside the same writing, alternating: the
// slot built and checked once (the second check dropped), and one check of
// a slot already built (the least any checked publication costs, were an
// unchanged slot carried instead of built anew). Reported as ratios to the
// writing, medians of the rounds.
void BM_FolderSlotFloorOverCanonicalWrite(benchmark::State& state) {
  FullPane& full = fullPane();
  constexpr int kRepeats = 20;
  std::vector<double> buildAndCheck;
  std::vector<double> checkOnly;
  std::vector<double> writes;
  const json slot = full.pane->snapshot();
  using Clock = std::chrono::steady_clock;
  const auto micros = [](Clock::time_point from, Clock::time_point to) {
    return std::chrono::duration<double, std::micro>(to - from).count() / kRepeats;
  };
  for (auto _ : state) {
    const auto start = Clock::now();
    for (int i = 0; i < kRepeats; ++i) {
      json built = full.pane->snapshot();
      benchmark::DoNotOptimize(norvale::FolderWire::state(built));
    }
    const auto built = Clock::now();
    for (int i = 0; i < kRepeats; ++i) benchmark::DoNotOptimize(norvale::FolderWire::state(slot));
    const auto checked = Clock::now();
    for (int i = 0; i < kRepeats; ++i) benchmark::DoNotOptimize(norvale::canonicalJSONData(slot));
    const auto written = Clock::now();
    buildAndCheck.push_back(micros(start, built));
    checkOnly.push_back(micros(built, checked));
    writes.push_back(micros(checked, written));
  }
  const auto median = [](std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values.empty() ? 0.0 : values[values.size() / 2];
  };
  const double write = median(writes);
  state.counters["build_check_us"] = median(buildAndCheck);
  state.counters["check_us"] = median(checkOnly);
  state.counters["canonical_us"] = write;
  state.counters["build_check_ratio"] = write > 0 ? median(buildAndCheck) / write : 0;
  state.counters["check_ratio"] = write > 0 ? median(checkOnly) / write : 0;
}
BENCHMARK(BM_FolderSlotFloorOverCanonicalWrite)->Unit(benchmark::kMillisecond);

}  // namespace
