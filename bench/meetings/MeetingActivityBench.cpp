// Meeting detection's figures:
//
// - "observe": the invitation policy's step over a reading of 256 meeting
//   applications (all idle, and with one starting to record), per call,
//   beside its string-keyed baseline (after checking both answer alike).
// - "reading": one reading of which meeting applications use audio (the
//   worker's budgeted read over the PulseAudio reader) beside a bare libpulse
//   snapshot of the same three lists (clients, record streams, playback
//   streams) on a connection of its own, with 12 recording and 12 playing
//   clients on a null sink; rounds alternate the two so both meet the same
//   load. Run inside scripts/desktop-session.
//
// Prints medians and the ratio; exits 1 when a target is missed
// (observe <= 20 us, reading <= 1.5 x bare).

#include <pulse/pulseaudio.h>
#include <signal.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "base/async/Clock.h"
#include "bench/SmokeRun.h"
#include "bench/meetings/StringKeyedInvitationPolicy.h"
#include "features/meetings/activity/MeetingActivityInvitationPolicy.h"
#include "features/meetings/activity/MeetingActivityMetadataWorker.h"
#include "platform/pulse/PulseConnection.h"
#include "platform/pulse/PulseProcessActivityReader.h"
#include "platform/pulse/PulseTestSinks.h"

namespace {

using namespace norvale;
using Steady = std::chrono::steady_clock;

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

MeetingActivityRead manyZooms(bool oneRecords) {
  MeetingActivityRead read;
  for (std::uint32_t i = 0; i < 256; ++i) {
    MeetingActivityProcessSample sample;
    sample.object = i + 1;
    sample.pid = 1000 + i;
    sample.bundle = i % 2 ? "us.zoom.xos" : "org.mozilla.firefox";
    sample.output = i % 3 == 0;
    if (sample.output) sample.outputDevices = {7};
    read.processes.push_back(std::move(sample));
  }
  if (oneRecords) {
    read.processes[17].input = true;
    read.processes[17].inputDevices = {3};
  }
  return read;
}

// Microseconds per observe() call in one round of 1,000 calls, one virtual
// second apart (a fresh policy, its first reading idle).
// The readings come as the observer hands them over (its optional), so no
// call copies one.
template <typename Policy>
double roundMicros(const std::optional<MeetingActivityRead>& idle,
                   const std::optional<MeetingActivityRead>& read) {
  Policy policy;
  std::uint64_t now = 1'000'000'000;
  policy.observe(idle, now, {});
  const auto started = Steady::now();
  for (int i = 0; i < 1000; ++i) {
    now += 1'000'000'000;
    policy.observe(read, now, {});
  }
  return std::chrono::duration<double, std::micro>(Steady::now() - started).count() / 1000;
}

// Medians of 21 rounds each (one in the smoke run), the policy and its
// string-keyed baseline in turn.
std::pair<double, double> observeMicros(bool oneRecords) {
  const std::optional<MeetingActivityRead> idle = manyZooms(false);
  const std::optional<MeetingActivityRead> read = manyZooms(oneRecords);
  std::vector<double> baseline, current;
  for (int round = 0, rounds = bench::measuredOrLeast(21, 1); round < rounds; ++round) {
    baseline.push_back(roundMicros<bench::StringKeyedInvitationPolicy>(idle, read));
    current.push_back(roundMicros<MeetingActivityInvitationPolicy>(idle, read));
  }
  return {median(baseline), median(current)};
}

// Both policies over the same pseudo-random readings (a few applications
// starting, stopping, changing devices and pids; failed readings, gaps, the
// clock going back, crowds): the same offers, of the same kind, and the
// same quarantine at every step.
bool sameAnswers() {
  std::mt19937 random(46);
  const auto chance = [&](int percent) {
    return std::uniform_int_distribution<int>(0, 99)(random) < percent;
  };
  const char* bundles[] = {"us.zoom.xos", "com.microsoft.teams2", "org.mozilla.firefox",
                           "org.chromium.Chromium"};
  bench::StringKeyedInvitationPolicy baseline;
  MeetingActivityInvitationPolicy policy;
  std::uint64_t now = 1'000'000'000'000;
  std::uint32_t pids[6] = {101, 102, 103, 104, 105, 106};
  bool recording[6] = {};
  int quiet = 0;  // readings left in a quiet spell
  int offers = 0;
  int quarantined = 0;
  // 2,000 in the smoke run.
  const int steps = norvale::bench::measuredOrLeast(200'000, 2'000);
  for (int step = 0; step < steps; ++step) {
    if (chance(1))
      now += 3'500'000'000;
    else if (chance(1))
      now -= 500'000'000;
    else
      now += 500'000'000ull * (1 + step % 3);
    if (quiet == 0 && chance(3)) quiet = 4 + step % 12;
    std::optional<MeetingActivityRead> read;
    if (!chance(1)) {
      read.emplace();
      if (chance(1)) {
        const std::uint32_t crowd = std::uniform_int_distribution<std::uint32_t>(240, 256)(random);
        for (std::uint32_t i = 0; i < crowd; ++i)
          read->processes.push_back(
              {100 + i, 9000 + i, "org.mozilla.firefox", false, false, {}, {}});
      }
      for (std::uint32_t slot = 0; slot < 6; ++slot) {
        if (chance(10)) continue;
        if (chance(1)) pids[slot] += 10;
        // Recording goes on and off now and then, not at every reading.
        if (chance(slot < 2 ? 20 : 8)) recording[slot] = !recording[slot];
        MeetingActivityProcessSample sample;
        sample.object = slot + 1;
        sample.pid = pids[slot];
        sample.bundle = bundles[slot % 4];
        sample.input = quiet == 0 && recording[slot];
        if (sample.input) sample.inputDevices = {chance(3) ? 2u : 1u};
        sample.output = quiet == 0 && chance(30);
        if (sample.output) sample.outputDevices = {5};
        read->processes.push_back(std::move(sample));
      }
      if (chance(20)) std::shuffle(read->processes.begin(), read->processes.end(), random);
      read->unrecognizedInputActive = quiet == 0 && chance(3);
    }
    if (quiet > 0) --quiet;
    if (chance(1)) {
      baseline.suspend();
      policy.suspend();
    }
    const auto a = baseline.observe(read, now, {});
    const auto b = policy.observe(read, now, {});
    if (a.has_value() != b.has_value() || (a && a->source != b->source) ||
        baseline.quarantined() != policy.quarantined()) {
      std::fprintf(stderr, "the policies differ at step %d\n", step);
      return false;
    }
    offers += b.has_value();
    quarantined += policy.quarantined();
  }
  std::printf("both policies alike over %d readings (%d offers, %d quarantined)\n", steps, offers,
              quarantined);
  return true;
}

// The bare snapshot: a connection of its own on a threaded main loop and the
// three lists, one round trip after another, keeping what the reader keeps.
class BareSnapshot {
 public:
  BareSnapshot() {
    loop_ = pa_threaded_mainloop_new();
    context_ = pa_context_new(pa_threaded_mainloop_get_api(loop_), "norvale-bare-snapshot");
    pa_context_set_state_callback(
        context_,
        [](pa_context*, void* self) {
          pa_threaded_mainloop_signal(static_cast<BareSnapshot*>(self)->loop_, 0);
        },
        this);
    pa_context_connect(context_, nullptr, PA_CONTEXT_NOFLAGS, nullptr);
    pa_threaded_mainloop_start(loop_);
    pa_threaded_mainloop_lock(loop_);
    while (pa_context_get_state(context_) != PA_CONTEXT_READY &&
           PA_CONTEXT_IS_GOOD(pa_context_get_state(context_)))
      pa_threaded_mainloop_wait(loop_);
    ready_ = pa_context_get_state(context_) == PA_CONTEXT_READY;
    pa_threaded_mainloop_unlock(loop_);
  }
  ~BareSnapshot() {
    pa_threaded_mainloop_stop(loop_);
    pa_context_disconnect(context_);
    pa_context_unref(context_);
    pa_threaded_mainloop_free(loop_);
  }
  bool ready() const { return ready_; }

  struct Client {
    std::string binary;
    std::string pid;
    std::vector<std::uint32_t> inputs, outputs;
  };
  // Clients and uncorked streams.
  std::pair<std::size_t, std::size_t> take() {
    clients_.clear();
    streams_ = 0;
    pa_threaded_mainloop_lock(loop_);
    await(pa_context_get_client_info_list(
        context_,
        [](pa_context*, const pa_client_info* info, int eol, void* data) {
          auto* self = static_cast<BareSnapshot*>(data);
          if (eol || !info) return pa_threaded_mainloop_signal(self->loop_, 0);
          const char* binary = pa_proplist_gets(info->proplist, PA_PROP_APPLICATION_PROCESS_BINARY);
          const char* pid = pa_proplist_gets(info->proplist, PA_PROP_APPLICATION_PROCESS_ID);
          self->clients_[info->index] = Client{binary ? binary : "", pid ? pid : "", {}, {}};
        },
        this));
    await(pa_context_get_source_output_info_list(
        context_,
        [](pa_context*, const pa_source_output_info* info, int eol, void* data) {
          auto* self = static_cast<BareSnapshot*>(data);
          if (eol || !info) return pa_threaded_mainloop_signal(self->loop_, 0);
          auto found = self->clients_.find(info->client);
          if (found == self->clients_.end() || info->corked) return;
          found->second.inputs.push_back(info->source + 1);
          ++self->streams_;
        },
        this));
    await(pa_context_get_sink_input_info_list(
        context_,
        [](pa_context*, const pa_sink_input_info* info, int eol, void* data) {
          auto* self = static_cast<BareSnapshot*>(data);
          if (eol || !info) return pa_threaded_mainloop_signal(self->loop_, 0);
          auto found = self->clients_.find(info->client);
          if (found == self->clients_.end() || info->corked) return;
          found->second.outputs.push_back(info->sink + 1);
          ++self->streams_;
        },
        this));
    pa_threaded_mainloop_unlock(loop_);
    return {clients_.size(), streams_};
  }

 private:
  void await(pa_operation* operation) {
    while (operation != nullptr && pa_operation_get_state(operation) == PA_OPERATION_RUNNING)
      pa_threaded_mainloop_wait(loop_);
    if (operation != nullptr) pa_operation_unref(operation);
  }

  pa_threaded_mainloop* loop_ = nullptr;
  pa_context* context_ = nullptr;
  bool ready_ = false;
  std::map<std::uint32_t, Client> clients_;
  std::size_t streams_ = 0;
};

// A client started from the shell that poses as another application.
class PosingClient {
 public:
  PosingClient(const std::string& binary, const std::string& command) {
    pid_ = std::stoi(runShellForTesting("PULSE_PROP='application.process.binary=" + binary + "' " +
                                        command + " >/dev/null 2>&1 & echo $!"));
  }
  ~PosingClient() { kill(pid_, SIGTERM); }
  PosingClient(const PosingClient&) = delete;
  PosingClient& operator=(const PosingClient&) = delete;

 private:
  int pid_ = 0;
};

}  // namespace

int main() {
  bool met = true;
  if (!sameAnswers()) return 2;
  const auto [idleBefore, idle] = observeMicros(false);
  const auto [startingBefore, starting] = observeMicros(true);
  std::printf(
      "observe, 256 samples: %.2f us idle, %.2f us with one recording (target <= 20); "
      "string-keyed baseline %.2f and %.2f us (ratios %.3f, %.3f)\n",
      idle, starting, idleBefore, startingBefore, idle / idleBefore, starting / startingBefore);
  met = met && idle <= 20 && starting <= 20;

  NullSink sink("norvale_bench_meeting_sink");
  if (!sink.loaded()) {
    std::fprintf(stderr, "no null sink: run inside scripts/desktop-session\n");
    return 2;
  }
  // Connected before the posing clients start: two dozen of them connecting
  // at once can fill the server's listen queue on a loaded machine, and a
  // connection made then is refused.
  BareSnapshot bare;
  if (!bare.ready()) {
    std::fprintf(stderr, "the bare connection failed\n");
    return 2;
  }
  std::vector<std::unique_ptr<PosingClient>> clients;
  for (int i = 0; i < 12; ++i) {
    clients.push_back(std::make_unique<PosingClient>(
        i % 2 ? "zoom" : "firefox", "parecord --device=" + sink.monitor() + " /dev/null"));
    clients.push_back(std::make_unique<PosingClient>(
        i % 2 ? "firefox" : "chromium", "pacat --playback --device=" + sink.name() + " /dev/zero"));
  }
  std::pair<std::size_t, std::size_t> seen;
  for (int i = 0; i < 200 && (seen = bare.take()).second < 24; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  auto access = std::make_shared<PulseProcessActivityReader>(
      PulseConnection::connect("norvale-meeting-activity"));
  MeetingActivityMetadataWorker worker(access, SystemClock::shared());
  seen = bare.take();
  const MeetingActivityRead sample = worker.read();
  std::printf("server: %zu clients, %zu uncorked streams; the reading lists %zu meeting clients\n",
              seen.first, seen.second, sample.processes.size());

  std::vector<double> bareTimes, readTimes;
  const int rounds = bench::measuredOrLeast(400, 1);
  for (int round = 0; round < rounds; ++round) {
    const auto a = Steady::now();
    bare.take();
    const auto b = Steady::now();
    worker.read();
    const auto c = Steady::now();
    bareTimes.push_back(std::chrono::duration<double, std::milli>(b - a).count());
    readTimes.push_back(std::chrono::duration<double, std::milli>(c - b).count());
  }
  const double bareMedian = median(bareTimes);
  const double readMedian = median(readTimes);
  const double ratio = readMedian / bareMedian;
  std::printf(
      "reading: %.3f ms, bare snapshot %.3f ms (medians of %d alternating rounds); "
      "ratio %.2f (target <= 1.5)\n",
      readMedian, bareMedian, rounds, ratio);
  met = met && ratio <= 1.5;
  return norvale::bench::targetsExitStatus(met);
}
