// Time to load one large note as the note screen loads it: the meeting record
// and then the note document (about 2 MiB: 1,000 paragraphs of about 2 KiB),
// each through the session client, its APIClient's libsoup transport and the
// strict parser, from the service double on 127.0.0.1 (its own thread); then
// the reply pair's acceptance and the canonical content check of the whole
// note. The connection is kept alive between loads, as in the application.
// Real time is what counts: the work is split between this thread's main
// context and the double's thread.
//
// Prints the median of all loads, in milliseconds, after the run; the
// benchmark's own report gives the mean.

#include <benchmark/benchmark.h>
#include <glib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <exception>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "base/async/TaskScope.h"
#include "bench/BenchmarkRun.h"
#include "bench/SmokeRun.h"
#include "features/notes/document/rules/AuthoritativeNoteLoader.h"
#include "features/notes/document/rules/CanonicalNoteContent.h"
#include "features/notes/document/rules/NoteReplyRules.h"
#include "features/session/client/APIClient.h"
#include "features/session/http/ServicePath.h"
#include "platform/glib/GLibExecutor.h"
#include "platform/soup/SoupHTTPTransport.h"
#include "service-double/MeetingRoutes.h"
#include "service-double/ServiceDouble.h"
#include "service-double/ServiceDoubleThread.h"
#include "service-double/SessionRoutes.h"

namespace norvale {
namespace {

using json = nlohmann::json;

constexpr const char* kUser = "00000000-0000-4000-8000-00000000a001";
constexpr const char* kWorkspace = "00000000-0000-4000-8000-00000000b001";
constexpr const char* kAccess = "bench-access";
constexpr int kBlocks = 1000;

// Every load's time, across the whole run, for the median printed at the end.
std::vector<double>& loadTimes() {
  static std::vector<double> times;
  return times;
}

// The double on its own thread with one meeting whose RAW note is large.
struct BenchService {
  BenchService() {
    auto accounts = servicedouble::installSessionRoutes(thread.service());
    accounts->addAccessToken(kAccess, kUser);
    store = servicedouble::installMeetingRoutes(thread.service(), accounts);
    meetingID = store->addMeeting(kWorkspace, kUser, "大きな議事録");
    store->setNote(meetingID, "RAW",
                   servicedouble::MeetingStore::largeNote(meetingID, "RAW", kBlocks));
    noteBytes = store->note(meetingID, "RAW")->dump().size();
  }
  ~BenchService() { thread.service().clearRequests(); }

  servicedouble::ServiceDoubleThread thread;
  std::shared_ptr<servicedouble::MeetingStore> store;
  std::string meetingID;
  std::size_t noteBytes = 0;
};

// A private main context, the thread-default one while it lives.
class BenchContext {
 public:
  BenchContext() : context_(g_main_context_new()) { g_main_context_push_thread_default(context_); }
  ~BenchContext() {
    // Let the transport's last callbacks run before the context goes.
    while (g_main_context_iteration(context_, FALSE)) {
    }
    g_main_context_pop_thread_default(context_);
    g_main_context_unref(context_);
  }
  BenchContext(const BenchContext&) = delete;
  BenchContext& operator=(const BenchContext&) = delete;
  GMainContext* get() const { return context_; }
  void iterateUntil(const std::function<bool()>& done) const {
    while (!done()) g_main_context_iteration(context_, TRUE);
  }

 private:
  GMainContext* context_;
};

struct LoadResult {
  bool done = false;
  bool adopted = false;
};

// One load: both reads, the acceptance of the pair and the content check.
// The reads are named before the await, never temporaries inside it.
Task<void> loadOnce(APIClient& client, std::string meetingID, LoadResult& result) {
  try {
    const std::string meetingPath = *ServicePath::meeting(meetingID);
    const std::string notePath = *ServicePath::meetingNote(meetingID, "RAW");
    AuthoritativeNoteLoader::Load meeting = [&client, meetingPath] {
      return client.call(meetingPath, "GET");
    };
    AuthoritativeNoteLoader::Load note = [&client, notePath] {
      return client.call(notePath, "GET");
    };
    AuthoritativeNoteLoader::Result fetched = co_await AuthoritativeNoteLoader::fetch(
        std::move(meeting), std::move(note), [] { return true; }, [] { return false; });
    if (const auto* loaded = std::get_if<AuthoritativeNoteLoader::Loaded>(&fetched)) {
      const std::optional<std::string> kind = NoteReplyRules::acceptedKind(
          loaded->meeting, loaded->note, meetingID, kWorkspace, "RAW", false);
      result.adopted = kind && CanonicalNoteContent::meaningful(loaded->note, meetingID, *kind);
    }
  } catch (const std::exception&) {
    result.adopted = false;
  }
  result.done = true;
}

void BM_LoadLargeNoteOverLoopback(benchmark::State& state) {
  using Clock = std::chrono::steady_clock;
  BenchService service;
  BenchContext context;
  {
    GLibExecutor executor(context.get());
    APIClient client(APIClient::Parameters{.url = service.thread.baseURL(),
                                           .userID = kUser,
                                           .access = kAccess,
                                           .storage = "memory"},
                     APIClient::Services{std::make_unique<SoupHTTPTransport>(executor)}, executor);
    TaskScope scope(executor);
    const auto load = [&]() {
      LoadResult result;
      scope.spawn(loadOnce(client, service.meetingID, result));
      context.iterateUntil([&] { return result.done; });
      return result.adopted;
    };
    // The first load opens the connection, as the application's first read
    // of the session did long before.
    if (!load()) {
      state.SkipWithError("the note was not adopted");
      return;
    }
    for (auto _ : state) {
      const auto start = Clock::now();
      const bool adopted = load();
      const std::chrono::duration<double> elapsed = Clock::now() - start;
      state.SetIterationTime(elapsed.count());
      if (!adopted) {
        state.SkipWithError("the note was not adopted");
        break;
      }
      loadTimes().push_back(elapsed.count() * 1000);
    }
    state.counters["note_bytes"] = static_cast<double>(service.noteBytes);
  }
}

BENCHMARK(BM_LoadLargeNoteOverLoopback)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->MinTime(bench::measuredOrLeast(5.0, bench::kLeastMinTime));

}  // namespace
}  // namespace norvale

int main(int argc, char** argv) {
  const int status = norvale::bench::runBenchmarks(argc, argv);
  std::vector<double> times = norvale::loadTimes();
  if (status != 0 || times.empty()) return 1;
  std::sort(times.begin(), times.end());
  const double median = times.size() % 2 == 1
                            ? times[times.size() / 2]
                            : (times[times.size() / 2 - 1] + times[times.size() / 2]) / 2;
  std::printf("note load of %d blocks: median %.2f ms over %zu loads (min %.2f, max %.2f)\n",
              norvale::kBlocks, median, times.size(), times.front(), times.back());
  return 0;
}
