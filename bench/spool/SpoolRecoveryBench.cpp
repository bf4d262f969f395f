// A recovery of unsent audio as the recording panel runs it: the spool of
// an ended capture session holds `chunks` sealed chunks of 240000 bytes (5 s
// of one source each, the two sources taking turns), none of which the
// service confirmed. The recording coordinator lists it, then RECOVER_PENDING
// announces the chunks (128 a round), uploads each one to the service double
// (its own thread, on 127.0.0.1, through a real session client over libsoup)
// and removes the spool. The time runs from the command to the confirmed
// status; the listing before it is left out. The spool lives under
// NORVALE_SPOOL_BENCH_DIR, else XDG_DATA_HOME, else the temporary folder.
// 300 chunks; 129 in the smoke run, so that it still takes two rounds.

#include <benchmark/benchmark.h>
#include <glib.h>
#include <stdlib.h>
#include <time.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <string>
#include <vector>

#include "base/async/TaskScope.h"
#include "base/crypto/UUID.h"
#include "bench/SmokeRun.h"
#include "features/recording/coordinator/APIClientAudioFlowAPI.h"
#include "features/recording/coordinator/FakeAudioFlowCaptureForTesting.h"
#include "features/recording/coordinator/FakeRecordingAdmissionForTesting.h"
#include "features/recording/coordinator/NativeAudioFlowCoordinator.h"
#include "features/recording/spool/CaptureSessionSpoolAuthorization.h"
#include "features/recording/spool/MemoryAudioSpoolKeyStore.h"
#include "features/recording/spool/RetainedAudioSpool.h"
#include "features/recording/spool/RetainedChunkMetadata.h"
#include "features/recording/spool/RetainedSpoolScope.h"
#include "features/recording/spool/TrustedSpoolClock.h"
#include "features/session/client/APIClient.h"
#include "platform/glib/GLibExecutor.h"
#include "platform/glib/GLibTestLoop.h"
#include "platform/preferences/MemoryUserDefaults.h"
#include "platform/soup/SoupHTTPTransport.h"
#include "service-double/CaptureRoutes.h"
#include "service-double/MeetingRoutes.h"
#include "service-double/RetainedChunkRoutes.h"
#include "service-double/ServiceDouble.h"
#include "service-double/ServiceDoubleThread.h"
#include "service-double/SessionRoutes.h"
#include "service-double/SummaryRoutes.h"
#include "service-double/TranscriptRoutes.h"

namespace norvale {
namespace {

using json = nlohmann::json;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// The same id owns the access token, the client, the meeting and the coordinator's actor, so a
// change here moves all four together.
constexpr const char* kUser = "5b0e7c1a-2d3f-4a5b-8c6d-7e8f9a0b1c2d";
constexpr const char* kWorkspace = "c0ffee00-1234-4abc-9def-0123456789ab";
// recover() compares the coordinator's final status with this text byte for byte, so a new wording
// in the coordinator has to be copied here or a complete recovery counts as unconfirmed.
constexpr const char* kRecovered = "保存音声を復旧しました。文字起こしは再実行していません。";
// At two bytes a sample this is 120000 samples, which is 5 s at 24000 samples a second; the frame
// and time arithmetic in leaveUnsentAudio() depends on that.
constexpr std::size_t kChunkBytes = 240000;

// Folds the two timespec fields into one count: 2 s and 5 ns give 2000000005. The seconds are
// widened before the multiplication, so the product is formed in 64 bits.
std::uint64_t clockNS(clockid_t id) {
  timespec now{};
  clock_gettime(id, &now);
  return static_cast<std::uint64_t>(now.tv_sec) * 1'000'000'000ull +
         static_cast<std::uint64_t>(now.tv_nsec);
}

// A variable that is set but empty counts as unset, so the choice falls through to the next
// candidate.
std::filesystem::path benchParent() {
  const char* chosen = std::getenv("NORVALE_SPOOL_BENCH_DIR");
  if (!chosen || !*chosen) chosen = std::getenv("XDG_DATA_HOME");
  return chosen && *chosen ? std::filesystem::path(chosen) : std::filesystem::temp_directory_path();
}

// Owns one complete setup: the service double, a client for it, a spool folder and the
// coordinator. The calls build on each other: leaveUnsentAudio() sets the meeting and fills the
// spool, listed() builds the coordinator on both, and recover() needs that coordinator.
class Recovery {
 public:
  Recovery() {
    // canonical() below fails on a path that does not exist, so the parent has to be created
    // first.
    std::filesystem::create_directories(benchParent());
    std::string pattern =
        (std::filesystem::canonical(benchParent()) / "spool-recovery-bench.XXXXXX").string();
    // mkdtemp replaces the six X characters in the string's own buffer, so pattern holds the real
    // folder name only after this call.
    if (!::mkdtemp(pattern.data())) throw std::runtime_error("no bench folder");
    folder_ = pattern;
    root_ = folder_ / "NorvaleJP-AudioSpool";
    auto& service = double_.service();
    // As the double's own process serves the desktop tests and the app.
    service.keepBinaryBodies(false);
    // The order matters: each installer returns the store that later ones take, accounts for all
    // of them, meetings for the captures and captures for the retained chunks.
    accounts_ = servicedouble::installSessionRoutes(service);
    meetings_ = servicedouble::installMeetingRoutes(service, accounts_);
    captures_ = servicedouble::installCaptureRoutes(service, accounts_, meetings_);
    chunks_ = servicedouble::installRetainedChunkRoutes(service, accounts_, captures_);
    // A panel's refresh reads the summary side and the transcript too.
    servicedouble::installSummaryRoutes(service, accounts_, meetings_);
    servicedouble::installTranscriptRoutes(service, accounts_);
    // Answers for any meeting id with an empty list that cannot be played, echoing the id from the
    // path.
    service.route(
        "GET", "/v1/meetings/{mid}/audio-assets", [](const servicedouble::Request& request) {
          return servicedouble::Reply::json(200, {{"meeting_id", request.pathParams.at("mid")},
                                                  {"can_play", false},
                                                  {"assets", json::array()}});
        });
    // The token must equal the client's `access` below, and it is tied to the same user.
    accounts_->addAccessToken("access-of-user", kUser);
    client_ = std::make_shared<APIClient>(
        APIClient::Parameters{.url = double_.baseURL(),
                              .userID = kUser,
                              .access = "access-of-user",
                              .refresh = "refresh-of-user",
                              .storage = "memory"},
        APIClient::Services{std::make_unique<SoupHTTPTransport>(executor_), nullptr, nullptr},
        executor_);
  }
  // The coordinator goes first because it was given raw pointers to the capture, the defaults and
  // the executor. The client is then closed and dropped, and the loop is drained while it and the
  // executor still exist. Removing the folder reports into an error code, so a failure there
  // cannot throw out of the destructor.
  ~Recovery() {
    coordinator_.reset();
    client_->close();
    client_.reset();
    loop_.drain(100);
    std::error_code ignored;
    std::filesystem::remove_all(folder_, ignored);
  }

  // A new meeting whose ended capture session left `count` chunks on disk;
  // the session's id.
  std::string leaveUnsentAudio(int count) {
    meeting_ = meetings_->addMeeting(kWorkspace, kUser, "定例ミーティング");
    meetings_->setAudioPolicy(meeting_, "RETAIN", false);
    // Read after the policy is set, so the version sent below is the one the meeting has after
    // that change.
    const json meeting = *meetings_->meeting(meeting_, kUser);
    const json body = {{"expected_meeting_version", meeting["version"]},
                       {"device_id", crypto::UUID::random().lowercaseString()},
                       {"client_mono_origin_ns", std::to_string(clockNS(CLOCK_MONOTONIC))},
                       {"sources", {"MIC", "SYSTEM"}}};
    // Taken before the request leaves, so the authorization below gets a time no later than the
    // service's answer.
    const double sent = TrustedSpoolClock::now();
    const json session =
        loop_.run(executor_,
                  client_->call("/v1/meetings/" + meeting_ + "/capture-sessions", "POST", body,
                                crypto::UUID::random().lowercaseString()),
                  10s);
    const std::string sid = session.at("id");
    const crypto::UUID sessionID = *crypto::UUID::parse(sid);
    // Root, key store and device scope come from the same members that listed() hands to the
    // coordinator, the scope by way of the shared client. The spool object itself is local and is
    // gone when this method returns; the files and keys_ remain.
    RetainedAudioSpool spool(RetainedAudioSpool::Options{
        .root = root_,
        .sessionID = sessionID,
        .keyStore = keys_,
        .scope = RetainedSpoolScope(client_->deviceScopeKey()),
        .authorization =
            CaptureSessionSpoolAuthorization::make(session, sid, meeting_, sent, false)});
    const crypto::UUID segments[2] = {crypto::UUID::random(), crypto::UUID::random()};
    std::vector<std::uint8_t> pcm(kChunkBytes);
    // A fixed seed gives every run the same bytes. The state carries on from chunk to chunk rather
    // than restarting, and the unsigned arithmetic wraps by definition.
    std::uint32_t noise = 12345;
    // Next sample position of each source, counted separately, while the sequence number runs
    // across both. With 129 chunks the microphone gets 65 and the system source 64.
    std::uint64_t next[2] = {0, 0};
    for (int seq = 0; seq < count; ++seq) {
      for (auto& byte : pcm) {
        noise = noise * 1664525u + 1013904223u;
        byte = static_cast<std::uint8_t>(noise >> 24);
      }
      const int source = seq % 2;
      // The start time is 1 s plus the position at 24000 samples a second: a source's second chunk
      // starts at sample 120000, so at 6000000000 ns. Multiplying before dividing keeps the
      // precision, since 1000000000 / 24000 is not whole.
      spool.store(pcm, RetainedChunkMetadata::make(
                           sessionID, static_cast<std::uint64_t>(seq),
                           source ? AudioSource::system : AudioSource::microphone, segments[source],
                           next[source], 1'000'000'000ull + next[source] * 1'000'000'000ull / 24000,
                           pcm, 1));
      next[source] += kChunkBytes / 2;
    }
    // Ended directly in the double's store, not through the client, and only once all chunks are
    // on disk.
    captures_->endSession(sid, "ENDED_ABNORMAL");
    return sid;
  }

  // A coordinator for the meeting whose panel has listed the recovery.
  void listed(const std::string& sid) {
    NativeAudioFlowCoordinator::Environment environment;
    environment.api = std::make_shared<APIClientAudioFlowAPI>(client_);
    environment.meetingID = meeting_;
    environment.workspaceID = kWorkspace;
    environment.actorID = kUser;
    // The chained assignment grants every one of these rights.
    environment.initialAccess.transcript = environment.initialAccess.playback =
        environment.initialAccess.raw = environment.initialAccess.edit =
            environment.initialAccess.editTranscript = environment.initialAccess.manage = true;
    environment.admission = std::make_shared<testing::FakeRecordingAdmission>();
    environment.capture = &capture_;
    environment.userDefaults = &defaults_;
    environment.executor = &executor_;
    environment.nowNS = [] { return clockNS(CLOCK_MONOTONIC); };
    // Unlike the monotonic clock above, CLOCK_BOOTTIME also advances while the machine is
    // suspended.
    environment.leaseNowNS = [] { return clockNS(CLOCK_BOOTTIME); };
    environment.nowDate = [] {
      return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch())
          .count();
    };
    // The same clock that stamped the authorization in leaveUnsentAudio().
    environment.spoolNow = &TrustedSpoolClock::now;
    environment.spoolRoot = root_;
    // Captures its own reference to the store, so the function does not depend on this object.
    environment.spoolKeys = [keys = keys_]() -> std::shared_ptr<AudioSpoolKeyStore> {
      return keys;
    };
    coordinator_ = std::make_unique<NativeAudioFlowCoordinator>(std::move(environment));
    coordinator_->startRefresh(false, false);
    // The refresh finishes on the loop, so the loop is run until the coordinator is idle and shows
    // exactly one recovery, the one for this session.
    const bool shown = loop_.iterateUntil(
        [&] {
          if (coordinator_->busy()) return false;
          const json recoveries = coordinator_->snapshot()["recoveries"];
          return recoveries.is_array() && recoveries.size() == 1 && recoveries[0]["id"] == sid;
        },
        60s);
    if (!shown) throw std::runtime_error("the recovery was not listed: " + coordinator_->status());
  }

  // Runs RECOVER_PENDING to its end; whether it confirmed.
  bool recover(const std::string& sid) {
    coordinator_->handle(coordinator_->epoch(), "RECOVER_PENDING", {{"sessionId", sid}});
    // The main loop blocks between events as the application's does (a
    // polling test loop would spin beside the recovery and count its own
    // CPU); a tick re-checks now and then.
    GSource* tick = g_timeout_source_new(50);
    g_source_set_callback(
        tick, [](gpointer) -> gboolean { return G_SOURCE_CONTINUE; }, nullptr, nullptr);
    g_source_attach(tick, loop_.context());
    const auto deadline = Clock::now() + 120s;
    // Idle alone does not end the wait; a status must be present too. The TRUE makes each
    // iteration block until something is dispatched, and the tick guarantees that within about 50
    // ms, so the deadline is looked at even when nothing else happens.
    while (!(!coordinator_->busy() && coordinator_->status() != "") && Clock::now() < deadline)
      g_main_context_iteration(loop_.context(), TRUE);
    // Destroying detaches the source from the context; the unref then gives up the reference held
    // since its creation.
    g_source_destroy(tick);
    g_source_unref(tick);
    // Running into the deadline gives no error of its own: the result is false unless the status
    // already matches.
    return coordinator_->status() == kRecovered;
  }

  // Counts on the service's side, and only ledger entries marked as recovered, so a chunk merely
  // known there does not count.
  std::size_t recoveredChunks(const std::string& sid) const {
    std::size_t count = 0;
    for (const auto& entry : chunks_->ledger(sid)) count += entry.second.recovered ? 1 : 0;
    return count;
  }
  // Both halves must be gone, the session's folder and its key.
  bool spoolGone(const std::string& sid) const {
    return !std::filesystem::exists(root_ / sid) && keys_->keys.count(sid) == 0;
  }
  std::string status() const { return coordinator_ ? coordinator_->status() : ""; }

 private:
  // Declaration order carries meaning: the executor needs the loop's context, and members are
  // destroyed in reverse, so whatever uses the loop goes before it.
  GLibTestLoop loop_;
  GLibExecutor executor_{loop_.context()};
  servicedouble::ServiceDoubleThread double_;
  std::shared_ptr<servicedouble::SessionAccounts> accounts_;
  std::shared_ptr<servicedouble::MeetingStore> meetings_;
  std::shared_ptr<servicedouble::CaptureStore> captures_;
  std::shared_ptr<servicedouble::RetainedChunkStore> chunks_;
  std::shared_ptr<APIClient> client_;
  std::shared_ptr<MemoryAudioSpoolKeyStore> keys_ = std::make_shared<MemoryAudioSpoolKeyStore>();
  std::filesystem::path folder_;
  std::filesystem::path root_;
  std::string meeting_;
  testing::FakeAudioFlowCapture capture_;
  MemoryUserDefaults defaults_;
  std::unique_ptr<NativeAudioFlowCoordinator> coordinator_;
};

// CPU time of the calling thread only. The benchmark body also runs the main loop, so this covers
// the work dispatched there.
double threadSeconds() {
  timespec now{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

double processSeconds() {
  timespec now{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

void BM_RecoverUnsentChunks(benchmark::State& state) {
  const int count = static_cast<int>(state.range(0));
  double mainTotal = 0;
  double otherTotal = 0;
  for (auto _ : state) {
    // Built anew in each iteration, as a recovery uses up its spool. Setup and teardown fall
    // outside the time reported below.
    Recovery recovery;
    const std::string sid = recovery.leaveUnsentAudio(count);
    recovery.listed(sid);
    const double mainBefore = threadSeconds();
    const double processBefore = processSeconds();
    const auto start = Clock::now();
    const bool confirmed = recovery.recover(sid);
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    const double mainCPU = threadSeconds() - mainBefore;
    mainTotal += mainCPU;
    // Process time covers all threads, so taking off the main thread leaves the rest: 2.0 s in all
    // with 1.5 s on main gives 0.5 s. With several threads at work this can exceed the elapsed
    // time.
    otherTotal += processSeconds() - processBefore - mainCPU;
    // Checked after the clocks are read, so the checks cost nothing in the results. A run counts
    // only if the status, the service's ledger and the disk all agree.
    if (!confirmed || recovery.recoveredChunks(sid) != static_cast<std::size_t>(count) ||
        !recovery.spoolGone(sid)) {
      state.SkipWithError(("recovery incomplete: " + recovery.status() + ", " +
                           std::to_string(recovery.recoveredChunks(sid)) + " chunks held")
                              .c_str());
      return;
    }
    // Required by UseManualTime() below; this is the time the benchmark reports.
    state.SetIterationTime(seconds);
  }
  state.counters["chunks"] = count;
  // CPU of the recovery alone: the main thread (coordinator, spool, client)
  // and every other thread (the service double, the network's workers).
  state.counters["main_cpu_s"] = mainTotal / static_cast<double>(state.iterations());
  state.counters["other_cpu_s"] = otherTotal / static_cast<double>(state.iterations());
  // The iteration count is widened first, so the product is 64-bit: 300 chunks make 72000000
  // bytes.
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * count *
                          static_cast<std::int64_t>(kChunkBytes));
}
// At 128 a round, 300 chunks take three rounds (128, 128 and 44). One iteration per repetition
// keeps the library from adding iterations of its own.
BENCHMARK(BM_RecoverUnsentChunks)
    ->Arg(bench::measuredOrLeast(300, 129))
    ->Iterations(1)
    ->Repetitions(bench::measuredOrLeast(3, 1))
    ->UseManualTime()
    ->Unit(benchmark::kSecond);

}  // namespace
}  // namespace norvale
