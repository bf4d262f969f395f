// Transcript playback as the recording panel drives it, measured at the
// sound server: the recording coordinator with a real session client over
// libsoup against the service double (on its own thread), the PulseAudio
// queue on the default sink, here a null sink whose monitor is recorded.
//
// BM_PlayTranscriptToFirstSample: from the PLAY_TRANSCRIPT command to the
// first sample of the tone at the sink's monitor (the playback target, the
// WAV header, the first 240000-byte range, a new stream and its start
// included). A sample's time is taken as when the main loop saw its 10 ms
// block of the monitor arrive, less the samples after it in the block: a
// little late, never early.
//
// BM_LongPlayback: a tone of NORVALE_PLAYBACK_BENCH_SECONDS (600 unless
// set; 1 in the smoke run) played through to the end. cpu_percent is the CPU of this process
// over the run, less the service double's and the monitor recorder's own
// threads and the bench's own bookkeeping, as a share of one core: the
// coordinator, the session client and the PulseAudio stream. The standard
// error splits it per thread, with each thread's wakeups a second.
// heard_s is the tone's length at the monitor and longest_gap_ms the
// longest silence inside it (a stall shows there).

#include <benchmark/benchmark.h>
#include <dirent.h>
#include <glib.h>
#include <sys/resource.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "base/async/TaskScope.h"
#include "bench/SmokeRun.h"
#include "features/recording/coordinator/APIClientAudioFlowAPI.h"
#include "features/recording/coordinator/AudioDeviceHost.h"
#include "features/recording/coordinator/FakeAudioFlowCaptureForTesting.h"
#include "features/recording/coordinator/FakeRecordingAdmissionForTesting.h"
#include "features/recording/coordinator/NativeAudioFlowCoordinator.h"
#include "features/recording/spool/TrustedSpoolClock.h"
#include "features/session/client/APIClient.h"
#include "platform/audio/AudioCaptureFailure.h"
#include "platform/glib/GLibExecutor.h"
#include "platform/glib/GLibTestLoop.h"
#include "platform/preferences/MemoryUserDefaults.h"
#include "platform/pulse/NativeAudioPlaybackQueue.h"
#include "platform/pulse/PulseTestSinks.h"
#include "platform/soup/SoupHTTPTransport.h"
#include "service-double/BinaryRoutes.h"
#include "service-double/MeetingRoutes.h"
#include "service-double/PlaybackRoutes.h"
#include "service-double/ServiceDouble.h"
#include "service-double/ServiceDoubleThread.h"
#include "service-double/SessionRoutes.h"
#include "service-double/TranscriptRoutes.h"

namespace norvale {
namespace {

using json = nlohmann::json;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr const char* kUser = "5b0e7c1a-2d3f-4a5b-8c6d-7e8f9a0b1c2d";
constexpr const char* kWorkspace = "c0ffee00-1234-4abc-9def-0123456789ab";
constexpr int kRate = 24000;
constexpr float kHeard = 0.05f;

std::uint64_t clockNS(clockid_t id) {
  timespec now{};
  clock_gettime(id, &now);
  return static_cast<std::uint64_t>(now.tv_sec) * 1'000'000'000ull +
         static_cast<std::uint64_t>(now.tv_nsec);
}

std::set<pid_t> threads() {
  std::set<pid_t> ids;
  if (DIR* dir = opendir("/proc/self/task")) {
    while (const dirent* entry = readdir(dir)) {
      if (entry->d_name[0] != '.') ids.insert(static_cast<pid_t>(std::atoi(entry->d_name)));
    }
    closedir(dir);
  }
  return ids;
}

std::set<pid_t> added(const std::set<pid_t>& before, const std::set<pid_t>& after) {
  std::set<pid_t> result;
  for (pid_t id : after)
    if (!before.count(id)) result.insert(id);
  return result;
}

// CPU seconds of the whole process, exited threads included.
double processCPU() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
         static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// CPU seconds of some threads of this process.
double threadCPU(const std::set<pid_t>& ids) {
  const double tick = static_cast<double>(sysconf(_SC_CLK_TCK));
  double total = 0;
  for (pid_t id : ids) {
    std::ifstream stat("/proc/self/task/" + std::to_string(id) + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    const auto close = text.rfind(')');
    if (close == std::string::npos) continue;
    std::istringstream fields(text.substr(close + 2));
    std::string field;
    double user = 0, system = 0;
    for (int i = 3; i <= 15 && fields >> field; ++i) {
      if (i == 14) user = std::stod(field);
      if (i == 15) system = std::stod(field);
    }
    total += (user + system) / tick;
  }
  return total;
}

// One thread's account so far: its name, CPU seconds and how often it was
// switched out (voluntary switches are its wakeups: each is a sleep that
// ended).
struct ThreadAccount {
  std::string name;
  double cpu = 0;
  std::uint64_t switches = 0;
};

std::map<pid_t, ThreadAccount> threadAccounts() {
  std::map<pid_t, ThreadAccount> accounts;
  const double tick = static_cast<double>(sysconf(_SC_CLK_TCK));
  for (pid_t id : threads()) {
    const std::string folder = "/proc/self/task/" + std::to_string(id);
    ThreadAccount account;
    std::ifstream stat(folder + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    const auto open = text.find('(');
    const auto close = text.rfind(')');
    if (open == std::string::npos || close == std::string::npos) continue;
    account.name = text.substr(open + 1, close - open - 1);
    std::istringstream fields(text.substr(close + 2));
    std::string field;
    for (int i = 3; i <= 15 && fields >> field; ++i) {
      if (i == 14 || i == 15) account.cpu += std::stod(field) / tick;
    }
    std::ifstream status(folder + "/status");
    std::string line;
    while (std::getline(status, line)) {
      if (line.starts_with("voluntary_ctxt_switches:"))
        account.switches = std::stoull(line.substr(line.find(':') + 1));
    }
    accounts[id] = account;
  }
  return accounts;
}

// Keeps the latest account of every thread seen, so a thread that ends
// before the run does (the playback stream's loop goes with its queue)
// still counts up to its last sample.
// Reading /proc costs the main thread CPU of its own, which is kept apart
// (cost()) and left out of the figures.
class ThreadLedger {
 public:
  void sample() {
    const std::uint64_t before = clockNS(CLOCK_THREAD_CPUTIME_ID);
    for (auto& [id, account] : threadAccounts()) latest_[id] = account;
    cost_ += static_cast<double>(clockNS(CLOCK_THREAD_CPUTIME_ID) - before) / 1e9;
  }
  void start() {
    sample();
    first_ = latest_;
    cost_ = 0;
  }
  // CPU seconds the samples took on the calling thread since start().
  double cost() const { return cost_; }
  // Per thread name: CPU seconds and wakeups since start(), less `foreign`.
  std::map<std::string, std::pair<double, std::uint64_t>> since(
      const std::set<pid_t>& foreign) const {
    std::map<std::string, std::pair<double, std::uint64_t>> result;
    for (const auto& [id, account] : latest_) {
      if (foreign.count(id)) continue;
      const auto before = first_.find(id);
      const double cpu = account.cpu - (before == first_.end() ? 0 : before->second.cpu);
      const std::uint64_t switches =
          account.switches - (before == first_.end() ? 0 : before->second.switches);
      const std::string name = id == getpid() ? std::string("main") : account.name;
      result[name].first += id == getpid() ? std::max(0.0, cpu - cost_) : cpu;
      result[name].second += switches;
    }
    return result;
  }

 private:
  std::map<pid_t, ThreadAccount> latest_;
  std::map<pid_t, ThreadAccount> first_;
  double cost_ = 0;
};

// Playback into the sound server's default output, the null sink below;
// recording is not benchmarked here, so there is no microphone to choose.
class DefaultOutputDevices final : public AudioDeviceHost {
 public:
  explicit DefaultOutputDevices(Executor& executor) : executor_(executor) {}

  NativeMicrophoneAutoResolution resolveAutomaticMicrophone() override {
    throw AudioCaptureFailure(AudioCaptureFailure::Kind::deviceUnavailable);
  }
  Task<void> permissions(std::set<AudioSource>) override { co_return; }
  std::unique_ptr<AudioPlaybackQueue> makePlaybackQueue() override {
    return std::make_unique<NativeAudioPlaybackQueue>(executor_);
  }

 private:
  Executor& executor_;
};

// Everything one process needs to play: the double with a meeting whose
// transcript plays from a tone asset, the client, a null sink as the
// default output and its monitor's recorder.
class Playground {
 public:
  Playground() {
    const std::set<pid_t> beforeDouble = threads();
    double_ = std::make_unique<servicedouble::ServiceDoubleThread>();
    foreign_ = added(beforeDouble, threads());
    auto& service = double_->service();
    accounts_ = servicedouble::installSessionRoutes(service);
    meetings_ = servicedouble::installMeetingRoutes(service, accounts_);
    transcripts_ = servicedouble::installTranscriptRoutes(service, accounts_);
    playback_ = servicedouble::installPlaybackRoutes(
        service, accounts_, servicedouble::installBinaryRoutes(service), transcripts_);
    accounts_->addAccessToken("access-of-user", kUser);
    client_ = std::make_shared<APIClient>(
        APIClient::Parameters{.url = double_->baseURL(),
                              .userID = kUser,
                              .access = "access-of-user",
                              .refresh = "refresh-of-user",
                              .storage = "memory"},
        APIClient::Services{std::make_unique<SoupHTTPTransport>(executor_), nullptr, nullptr},
        executor_);
    runShellForTesting("pactl set-default-sink " + sink_.name());
  }
  ~Playground() {
    client_->close();
    client_.reset();
    loop_.drain(100);
  }

  bool ready() const { return sink_.loaded(); }

  // A recorder of the sink's monitor that has begun to hear; `threads`
  // receives the threads it runs on.
  std::unique_ptr<MonitorRecorder> record(std::set<pid_t>* recorderThreads = nullptr) {
    const std::set<pid_t> before = threads();
    auto recorder = std::make_unique<MonitorRecorder>(sink_.monitor(), kRate);
    loop_.iterateUntil([&] { return recorder->count() > 2400 || recorder->failed(); }, 5s);
    if (recorder->failed()) throw std::runtime_error("the monitor cannot be recorded");
    if (recorderThreads) *recorderThreads = added(before, threads());
    return recorder;
  }

  // A coordinator for a new meeting whose transcript plays from a tone of
  // `seconds`, with its transcript shown.
  std::unique_ptr<NativeAudioFlowCoordinator> presented(double seconds) {
    const std::string meeting = meetings_->addMeeting(kWorkspace, kUser, "定例ミーティング");
    transcripts_->setTranscript(meeting, 5, servicedouble::TranscriptStore::utterances(0, 3));
    playback_->setToneSamples(static_cast<std::int64_t>(seconds * kRate));
    playback_->setRemainingMS(static_cast<std::int64_t>(seconds * 1000) + 60000);
    NativeAudioFlowCoordinator::Environment environment;
    environment.api = std::make_shared<APIClientAudioFlowAPI>(client_);
    environment.meetingID = meeting;
    environment.workspaceID = kWorkspace;
    environment.actorID = kUser;
    environment.initialAccess.transcript = environment.initialAccess.playback = true;
    environment.admission = std::make_shared<testing::FakeRecordingAdmission>();
    environment.capture = &capture_;
    environment.userDefaults = &defaults_;
    environment.executor = &executor_;
    environment.nowNS = [] { return clockNS(CLOCK_MONOTONIC); };
    environment.leaseNowNS = [] { return clockNS(CLOCK_BOOTTIME); };
    environment.nowDate = [] {
      return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch())
          .count();
    };
    environment.spoolNow = &TrustedSpoolClock::now;
    environment.devices = &outputs_;
    auto coordinator = std::make_unique<NativeAudioFlowCoordinator>(std::move(environment));
    scope_.spawn(coordinator->refreshTranscriptTailForPresentation());
    loop_.drain(10);
    loop_.iterateUntil(
        [&] { return !coordinator->transcriptLoading() && !coordinator->transcriptRows().empty(); },
        10s);
    if (coordinator->transcriptRows().size() != 3) throw std::runtime_error("no transcript shown");
    return coordinator;
  }

  static json selection(const NativeAudioFlowCoordinator& coordinator) {
    const json& row = coordinator.transcriptRows().at(0);
    return {{"utteranceId", row.at("id")},
            {"partId", row.at("partId")},
            {"partRevision", row.at("partRevision")},
            {"revision", coordinator.transcriptPlaybackRevision()}};
  }
  static std::string phase(const NativeAudioFlowCoordinator& coordinator) {
    return coordinator.playbackProjection().value("phase", "");
  }

  // Runs the main loop, blocking between events, with `done` checked at
  // least every `check`, until it holds or `limit` passes.
  bool runUntil(const std::function<bool()>& done, std::chrono::milliseconds check,
                std::chrono::milliseconds limit) {
    GSource* tick = g_timeout_source_new(static_cast<guint>(check.count()));
    g_source_set_callback(
        tick, [](gpointer) -> gboolean { return G_SOURCE_CONTINUE; }, nullptr, nullptr);
    g_source_attach(tick, loop_.context());
    const auto end = Clock::now() + limit;
    bool held = done();
    while (!held && Clock::now() < end) {
      g_main_context_iteration(loop_.context(), TRUE);
      held = done();
    }
    g_source_destroy(tick);
    g_source_unref(tick);
    return held;
  }

  // The service double's threads.
  const std::set<pid_t>& doubleThreads() const { return foreign_; }

 private:
  GLibTestLoop loop_;
  GLibExecutor executor_{loop_.context()};
  std::unique_ptr<servicedouble::ServiceDoubleThread> double_;
  std::set<pid_t> foreign_;
  std::shared_ptr<servicedouble::SessionAccounts> accounts_;
  std::shared_ptr<servicedouble::MeetingStore> meetings_;
  std::shared_ptr<servicedouble::TranscriptStore> transcripts_;
  std::shared_ptr<servicedouble::PlaybackStore> playback_;
  std::shared_ptr<APIClient> client_;
  NullSink sink_{"norvale_playback_bench"};
  testing::FakeAudioFlowCapture capture_;
  DefaultOutputDevices outputs_{executor_};
  MemoryUserDefaults defaults_;
  TaskScope scope_{executor_};
};

Playground& playground() {
  static Playground made;
  return made;
}

// The index of the first heard sample at or after `from`, if any.
std::optional<std::size_t> firstHeard(const std::vector<float>& samples, std::size_t from) {
  for (std::size_t i = from; i < samples.size(); ++i)
    if (std::fabs(samples[i]) > kHeard) return i;
  return std::nullopt;
}

void BM_PlayTranscriptToFirstSample(benchmark::State& state) {
  Playground& p = playground();
  if (!p.ready()) {
    state.SkipWithError("no null sink or monitor (run inside scripts/desktop-session)");
    return;
  }
  for (auto _ : state) {
    auto coordinator = p.presented(10);
    const auto made = p.record();
    MonitorRecorder& recorder = *made;
    // The monitor is quiet before the command.
    p.runUntil([] { return false; }, 20ms, 300ms);
    std::vector<std::pair<Clock::time_point, std::size_t>> arrivals;
    const std::size_t from = recorder.count();
    arrivals.emplace_back(Clock::now(), from);
    const auto start = Clock::now();
    coordinator->handle(coordinator->epoch(), "PLAY_TRANSCRIPT",
                        Playground::selection(*coordinator));
    std::optional<std::size_t> heard;
    const bool played = p.runUntil(
        [&] {
          const std::size_t count = recorder.count();
          if (count != arrivals.back().second) arrivals.emplace_back(Clock::now(), count);
          if (!heard) heard = firstHeard(recorder.samples(), from);
          return heard.has_value();
        },
        1ms, 5000ms);
    if (!played) {
      state.SkipWithError(("nothing heard; phase " + Playground::phase(*coordinator)).c_str());
      return;
    }
    // The first arrival that held the sample, less the samples after it.
    Clock::time_point at = arrivals.back().first;
    for (const auto& [when, count] : arrivals) {
      if (count > *heard) {
        at = when - std::chrono::nanoseconds(
                        static_cast<std::int64_t>((count - *heard) * 1'000'000'000ull / kRate));
        break;
      }
    }
    state.SetIterationTime(std::chrono::duration<double>(at - start).count());
    coordinator->handle(coordinator->epoch(), "STOP_PLAY", json::object());
    p.runUntil([&] { return Playground::phase(*coordinator) == "IDLE"; }, 10ms, 3000ms);
    coordinator.reset();
    p.runUntil([] { return false; }, 20ms, 300ms);
  }
}
BENCHMARK(BM_PlayTranscriptToFirstSample)
    ->Iterations(1)
    ->Repetitions(bench::measuredOrLeast(11, 1))
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

void BM_LongPlayback(benchmark::State& state) {
  Playground& p = playground();
  if (!p.ready()) {
    state.SkipWithError("no null sink or monitor (run inside scripts/desktop-session)");
    return;
  }
  const char* configured = std::getenv("NORVALE_PLAYBACK_BENCH_SECONDS");
  const double seconds = configured ? std::atof(configured) : bench::measuredOrLeast(600.0, 1.0);
  for (auto _ : state) {
    auto coordinator = p.presented(seconds);
    std::set<pid_t> foreign = p.doubleThreads();
    std::set<pid_t> recorderThreads;
    const auto made = p.record(&recorderThreads);
    foreign.insert(recorderThreads.begin(), recorderThreads.end());
    MonitorRecorder& recorder = *made;
    p.runUntil([] { return false; }, 20ms, 300ms);
    const std::size_t from = recorder.count();
    const double cpuBefore = processCPU() - threadCPU(foreign);
    ThreadLedger ledger;
    ledger.start();
    const auto start = Clock::now();
    coordinator->handle(coordinator->epoch(), "PLAY_TRANSCRIPT",
                        Playground::selection(*coordinator));
    bool started = false;
    const bool ended = p.runUntil(
        [&] {
          ledger.sample();
          const std::string phase = Playground::phase(*coordinator);
          if (phase == "PLAYING") started = true;
          return started && (phase == "IDLE" || phase == "FAILED");
        },
        1000ms, std::chrono::milliseconds(static_cast<std::int64_t>(seconds * 1000) + 60000));
    const auto end = Clock::now();
    ledger.sample();
    const double cpu = processCPU() - threadCPU(foreign) - cpuBefore - ledger.cost();
    const double wall = std::chrono::duration<double>(end - start).count();
    // Per thread (by name; threads of one name summed): CPU as a share of
    // one core, and wakeups a second.
    for (const auto& [name, account] : ledger.since(foreign)) {
      if (account.first <= 0 && account.second == 0) continue;
      std::fprintf(stderr, "thread %-16s cpu %6.3f %%  wakeups %8.1f /s\n", name.c_str(),
                   100 * account.first / wall, static_cast<double>(account.second) / wall);
      if (name == "main") {
        state.counters["main_cpu_percent"] = 100 * account.first / wall;
        state.counters["main_wakeups_s"] = static_cast<double>(account.second) / wall;
      }
      if (name == "threaded-ml") {
        state.counters["pulse_cpu_percent"] = 100 * account.first / wall;
        state.counters["pulse_wakeups_s"] = static_cast<double>(account.second) / wall;
      }
    }
    // Let the sink's last samples reach the monitor.
    p.runUntil([] { return false; }, 50ms, 500ms);
    const std::vector<float> samples = recorder.samples();
    const std::string finalPhase = Playground::phase(*coordinator);
    if (!ended || finalPhase != "IDLE") {
      state.SkipWithError(("playback did not end idle: " + finalPhase).c_str());
      return;
    }
    const std::optional<std::size_t> first = firstHeard(samples, from);
    std::size_t last = first.value_or(0);
    for (std::size_t i = last; first && i < samples.size(); ++i)
      if (std::fabs(samples[i]) > kHeard) last = i;
    // The longest silence between the first and the last sound heard.
    std::size_t longestGap = 0;
    std::size_t quiet = 0;
    for (std::size_t i = last; first && i > *first; --i) {
      if (std::fabs(samples[i]) > kHeard) {
        longestGap = std::max(longestGap, quiet);
        quiet = 0;
      } else {
        ++quiet;
      }
    }
    state.SetIterationTime(wall);
    state.counters["cpu_percent"] = 100 * cpu / wall;
    state.counters["heard_s"] = first ? static_cast<double>(last - *first + 1) / kRate : 0.0;
    state.counters["tone_s"] = seconds;
    state.counters["longest_gap_ms"] = 1000.0 * static_cast<double>(longestGap) / kRate;
    coordinator.reset();
  }
}
BENCHMARK(BM_LongPlayback)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

}  // namespace
}  // namespace norvale
