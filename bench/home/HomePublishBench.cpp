// The shell publication with a home list of 5,000 meetings, in process: the
// application delegate with its real home owner over the scripted stand-ins
// of the other owners, a fake web view that answers every state push, and a
// fake transport that serves the list in pages of 50. The list is paged in
// with More to 5,000 rows before anything is timed.
//
// - BM_HomePublishUnchanged: one publication while nothing changed, as the
//   ten-a-second timer makes it (target: median at most 1 ms). Every page
//   call the shell host makes is counted; any during the timed publications
//   fails the benchmark and the exit status.
// - BM_HomeSelectionTogglePublish: one row's checkbox posted by the page
//   (NOTE_SELECTION_SET, alternately on and off) through to the state pushed
//   to the page (target: median at most 40 ms). A toggle that pushes no
//   state, or one whose state does not show the row's new selection, fails.
// - BM_HomeMoreAtDepth: さらに表示 (MORE) from the page through the read of
//   the next 50 rows to the state pushed, timed while the list is paged in:
//   the median of the first ten (up to 550 rows) beside that of the last
//   ten (up to 5,000), measured in the same run. A MORE should cost what
//   its new rows cost, not what the rows already shown cost (target: the
//   deep median at most twice the shallow one).
// - BM_HomeSelectionRowsAlone/300 and /5050: the part of a MORE that grows
//   with the rows already shown, alone: the selection's rows made anew, each
//   with a new token (as every change of the rows makes them), checked as
//   the shell host checks the slot, and written as the page call's text.
//   With the shallow MORE of the same run, (shallow + /5050 - /300) /
//   shallow is the deep-to-shallow ratio no MORE can beat while every row's
//   token changes and the host checks what it sends.
//
// Release preset; no display needed.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "app/AppHarnessForTesting.h"
#include "app/composition/HomeOwnerForTesting.h"
#include "base/bridge/SlotReuseCheck.h"
#include "base/crypto/UUID.h"
#include "bench/BenchmarkRun.h"
#include "bench/SmokeRun.h"
#include "features/home/glue/HomeOwner.h"
#include "features/home/rules/NoteSelectionWire.h"
#include "features/home/rules/SelectedNoteSet.h"
#include "features/shell/host/ShellSlotWires.h"
#include "platform/web/FakeWebView.h"

namespace norvale {
namespace homepublishbench {

using json = nlohmann::json;

// 150 in the smoke run: the first page and two MOREs.
const std::size_t kMeetings = bench::measuredOrLeast<std::size_t>(5000, 150);
constexpr double kUnchangedTargetMs = 1.0;
constexpr double kToggleTargetMs = 40.0;
constexpr double kMoreDepthRatioTarget = 2.0;
const std::size_t kMoreSamples = bench::measuredOrLeast<std::size_t>(10, 1);

bool gTargetMissed = false;

// The calling thread's CPU time, in milliseconds: beside the wall time, it
// shows the publication's own cost on a machine busy with other work.
double threadCPUms() {
  timespec now{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) * 1000 + static_cast<double>(now.tv_nsec) / 1e6;
}

double median(std::vector<double> values) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  const std::size_t middle = values.size() / 2;
  return values.size() % 2 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}

std::string meetingID(int index) {
  char id[37];
  std::snprintf(id, sizeof id, "00000000-0000-4000-8000-%012d", index);
  return id;
}

// Titles of a realistic length, in Japanese, different per row.
json meetingRecord(int index) {
  const json access = {{"edit_note", true},       {"summary_read", true}, {"raw_read", true},
                       {"transcript_read", true}, {"audio_play", true},   {"edit_transcript", true},
                       {"evidence_read", true},   {"audio_export", true}};
  char occurred[32];
  std::snprintf(occurred, sizeof occurred, "2026-%02d-%02dT%02d:30:00Z", 1 + index % 12,
                1 + index % 28, index % 24);
  return {
      {"id", meetingID(index)},
      {"workspace_id", AppHarness::kWorkspace},
      {"version", 1},
      {"meeting_generation", 1},
      {"title", "第" + std::to_string(index) + "回 定例ミーティング（製品開発と採用の進捗確認）"},
      {"audio_policy", "RETAIN"},
      {"audio_policy_locked_at", nullptr},
      {"lifecycle", "ACTIVE"},
      {"capture_state", "IDLE"},
      {"occurred_at", occurred},
      {"timezone", index % 3 == 0 ? "America/New_York" : "Asia/Tokyo"},
      {"participant_labels", json::array()},
      {"author", {{"user_id", AppHarness::kUser}, {"display_name", "山田 太郎"}}},
      {"folder_ids", json::array()},
      {"effective_access", access},
      {"can_manage", true},
      {"trashed_at", nullptr},
      {"restore_until", nullptr},
      {"self_attended", false},
      {"created_at", "2026-01-01T09:00:00Z"}};
}

FakeHTTPTransport::Reply listPage(const std::string& url, const std::vector<std::string>& bodies) {
  std::size_t offset = 0;
  const auto at = url.find("cursor=c");
  if (at != std::string::npos) offset = std::stoul(url.substr(at + 8));
  std::string items;
  for (std::size_t i = offset; i < bodies.size() && i < offset + 50; ++i) {
    if (!items.empty()) items += ',';
    items += bodies[i];
  }
  const std::size_t next = std::min(offset + 50, bodies.size());
  FakeHTTPTransport::Reply reply;
  reply.status = 200;
  reply.headers = HTTPHeaders{{"Content-Type", "application/json"}};
  reply.body = "{\"items\":[" + items + "],\"next_cursor\":" +
               (next < bodies.size() ? "\"c" + std::to_string(next) + "\"" : "null") + "}";
  return reply;
}

// The launched application with the home list paged in to kMeetings rows.
class LoadedHome {
 public:
  LoadedHome() {
    for (std::size_t n = 1; n <= kMeetings; ++n)
      bodies_.push_back(meetingRecord(static_cast<int>(n)).dump());
    harness_.useFixtureEnvironment();
    harness_.makeOwners = [this](AppDelegate& delegate) {
      AppOwners owners = ScriptedFlows::owners(harness_.flows);
      owners.home = homeOwnerWithChatForTesting(delegate, owners);
      return owners;
    };
    harness_.http.setHandler([this](const HTTPRequest& request) {
      if (request.url.find("/v1/meetings?") != std::string::npos)
        return listPage(request.url, bodies_);
      FakeHTTPTransport::Reply missing;
      missing.status = 404;
      missing.headers = HTTPHeaders{{"Content-Type", "application/json"}};
      missing.body = R"({"code":"NOT_FOUND"})";
      return missing;
    });
    harness_.launch();
    harness_.loadPage();
    settle();
    while (rows() < kMeetings) {
      const std::size_t before = rows();
      spaceCommands();
      const double cpuStart = threadCPUms();
      const auto start = std::chrono::steady_clock::now();
      harness_.post("MORE", json::object());
      publish();
      settle();
      moreMs.push_back(
          std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
              .count());
      moreCPUms.push_back(threadCPUms() - cpuStart);
      if (rows() == before) break;
    }
  }

  // Each MORE while the list was paged in, in order: wall and thread CPU
  // milliseconds from the command to the settled state.
  std::vector<double> moreMs;
  std::vector<double> moreCPUms;

  std::size_t rows() {
    const json state = harness_.projected();
    return state.is_object() && state["meetings"].is_array() ? state["meetings"].size() : 0;
  }
  json projected() const { return harness_.projected(); }
  std::size_t pageCalls() { return harness_.kit.shellView()->pendingPageCalls().size(); }

  void publish() { harness_.delegate->publishShell(false); }
  void settle() {
    harness_.executor.runUntilIdle();
    harness_.acceptPushes();
  }
  // The command as the page posts it, handled, published and settled.
  void post(const std::string& action, json payload = json::object()) {
    spaceCommands();
    harness_.post(action, std::move(payload));
    publish();
    settle();
  }
  // The command alone; the caller spaces the commands and settles.
  void postUnsettled(const std::string& action, json payload) {
    harness_.post(action, std::move(payload));
  }
  // A user's pace: the host takes only so many page commands a second.
  void spaceCommands() {
    harness_.executor.advance(std::chrono::milliseconds(100));
    settle();
  }

 private:
  AppHarness harness_;
  // Measured as a release build publishes: the harness would build every
  // kept slot again on each reuse to check it.
  ScopedSlotReuseCheck shipped_{SlotReuseCheck::never};
  std::vector<std::string> bodies_;
};

LoadedHome& home() {
  static LoadedHome* loaded = new LoadedHome;
  return *loaded;
}

void BM_HomePublishUnchanged(benchmark::State& state) {
  LoadedHome& loaded = home();
  if (loaded.rows() != kMeetings) {
    state.SkipWithError("the home list did not reach 5,000 rows");
    return;
  }
  loaded.publish();
  loaded.settle();
  const std::size_t callsBefore = loaded.pageCalls();
  std::vector<double> samples;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    loaded.publish();
    const double ms =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    samples.push_back(ms);
    state.SetIterationTime(ms / 1000);
  }
  const std::size_t calls = loaded.pageCalls() - callsBefore;
  const double middle = median(samples);
  state.counters["median_ms"] = middle;
  state.counters["page_calls"] = static_cast<double>(calls);
  state.counters["rows"] = static_cast<double>(loaded.rows());
  if (middle > kUnchangedTargetMs) {
    std::fprintf(stderr, "TARGET MISSED: an unchanged publication took %.3f ms (median)\n", middle);
    gTargetMissed = true;
  }
  if (calls != 0) {
    std::fprintf(stderr, "FAILED: %zu page call(s) for an unchanged state\n", calls);
    state.SkipWithError("an unchanged state made page calls");
  }
}
BENCHMARK(BM_HomePublishUnchanged)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(bench::measuredOrLeast(200, 1));

void BM_HomeSelectionTogglePublish(benchmark::State& state) {
  LoadedHome& loaded = home();
  if (loaded.rows() != kMeetings) {
    state.SkipWithError("the home list did not reach 5,000 rows");
    return;
  }
  loaded.publish();
  loaded.settle();
  std::vector<double> samples;
  std::vector<double> cpuSamples;
  bool selected = false;
  for (auto _ : state) {
    const json slot = loaded.projected()["noteSelection"];
    if (!slot.is_object() || !slot["visibleRows"].is_array() || slot["visibleRows"].size() < 10) {
      state.SkipWithError("the list offers no selection");
      return;
    }
    // A row in the middle of the list, as a user scrolled down would pick.
    const json row = slot["visibleRows"][slot["visibleRows"].size() / 2];
    selected = !selected;
    loaded.spaceCommands();
    const std::size_t callsBefore = loaded.pageCalls();
    const double cpuStart = threadCPUms();
    const auto start = std::chrono::steady_clock::now();
    loaded.postUnsettled("NOTE_SELECTION_SET", {{"epoch", slot["epoch"]},
                                                {"revision", slot["revision"]},
                                                {"token", row["token"]},
                                                {"selected", selected}});
    loaded.publish();
    const double ms =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    cpuSamples.push_back(threadCPUms() - cpuStart);
    samples.push_back(ms);
    state.SetIterationTime(ms / 1000);
    const bool pushed = loaded.pageCalls() > callsBefore;
    loaded.settle();
    const json after = loaded.projected()["noteSelection"];
    if (!pushed || after["count"] != (selected ? 1 : 0)) {
      std::fprintf(stderr, "FAILED: a toggle %s\n",
                   pushed ? "did not reach the selection" : "pushed no state");
      state.SkipWithError("the toggle did not take effect");
      return;
    }
  }
  const double middle = median(samples);
  state.counters["median_ms"] = middle;
  state.counters["cpu_median_ms"] = median(cpuSamples);
  if (middle > kToggleTargetMs) {
    std::fprintf(stderr, "TARGET MISSED: a selection toggle took %.3f ms to publish (median)\n",
                 middle);
    gTargetMissed = true;
  }
}
BENCHMARK(BM_HomeSelectionTogglePublish)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(bench::measuredOrLeast(41, 1));

void BM_HomeMoreAtDepth(benchmark::State& state) {
  LoadedHome& loaded = home();
  if (loaded.rows() != kMeetings || loaded.moreMs.size() < 2 * kMoreSamples) {
    state.SkipWithError("the home list did not reach 5,000 rows");
    return;
  }
  const auto first = [](const std::vector<double>& all) {
    return std::vector<double>(all.begin(), all.begin() + kMoreSamples);
  };
  const auto last = [](const std::vector<double>& all) {
    return std::vector<double>(all.end() - kMoreSamples, all.end());
  };
  for (auto _ : state) state.SetIterationTime(median(last(loaded.moreMs)) / 1000);
  const double shallow = median(first(loaded.moreMs));
  const double deep = median(last(loaded.moreMs));
  state.counters["shallow_median_ms"] = shallow;
  state.counters["deep_median_ms"] = deep;
  state.counters["shallow_cpu_median_ms"] = median(first(loaded.moreCPUms));
  state.counters["deep_cpu_median_ms"] = median(last(loaded.moreCPUms));
  state.counters["deep_to_shallow"] = shallow > 0 ? deep / shallow : 0;
  if (deep > kMoreDepthRatioTarget * shallow) {
    std::fprintf(stderr,
                 "TARGET MISSED: MORE at 5,000 rows took %.3f ms, at 100 rows %.3f ms (medians)\n",
                 deep, shallow);
    gTargetMissed = true;
  }
}
BENCHMARK(BM_HomeMoreAtDepth)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(1);

void BM_HomeSelectionRowsAlone(benchmark::State& state) {
  const auto rows = static_cast<std::size_t>(state.range(0));
  std::vector<std::string> ids;
  ShellRowIDs listIDs;
  for (std::size_t i = 0; i < rows; ++i) {
    ids.push_back(crypto::UUID::random().lowercaseString());
    listIDs.insert(ids.back());
  }
  const json head = {{"epoch", 1},    {"revision", 1},
                     {"count", 0},    {"maximum", SelectedNoteSet::maximum},
                     {"message", ""}, {"canAsk", false}};
  std::size_t bytes = 0;
  for (auto _ : state) {
    json selection = head;
    json& visible = selection["visibleRows"] = json::array();
    // One read of the random source for all the tokens, as the selection
    // makes them.
    const std::vector<crypto::UUID> tokens = crypto::UUID::randomBatch(ids.size());
    for (std::size_t i = 0; i < ids.size(); ++i)
      visible.push_back(
          {{"rowId", ids[i]}, {"selected", false}, {"token", tokens[i].lowercaseString()}});
    if (!NoteSelectionWire::state(selection, listIDs)) {
      state.SkipWithError("the selection's rows were refused");
      break;
    }
    const std::string text = selection.dump();
    bytes = text.size();
    benchmark::DoNotOptimize(text.data());
  }
  state.counters["page_text_bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_HomeSelectionRowsAlone)
    ->Arg(300)
    ->Arg(5050)
    ->Unit(benchmark::kMillisecond)
    ->Repetitions(bench::measuredOrLeast(10, 1))
    ->ReportAggregatesOnly(true);

}  // namespace homepublishbench
}  // namespace norvale

int main(int argc, char** argv) {
  const int status = norvale::bench::runBenchmarks(argc, argv);
  return status != 0 ? status
                     : norvale::bench::targetsExitStatus(!norvale::homepublishbench::gTargetMissed);
}
