// How fast the streaming transport carries queued audio: 600 frames of
// 100 ms (30 s of both sources) sent through a NativeAudioSocket to the
// service double's capture stream socket on 127.0.0.1 (its own thread), under
// its credit and with at most 99 frames unacknowledged, as the recording's
// drain sends them. Each iteration is one connection; its opening handshake
// is left out of the time, which runs from the first frame sent to the last
// acknowledgement read. The frames/s counter is the figure to compare with
// the 1000 frames/s the drain must reach: this is the transport's and the
// double's share of it.

#include <benchmark/benchmark.h>
#include <glib.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <string>
#include <vector>

#include "base/async/Task.h"
#include "base/async/TaskScope.h"
#include "platform/glib/GLibExecutor.h"
#include "platform/net/HTTPRequest.h"
#include "platform/net/HTTPResponse.h"
#include "platform/soup/NativeAudioSocket.h"
#include "platform/soup/SoupHTTPTransport.h"
#include "service-double/CaptureRoutes.h"
#include "service-double/CaptureStreamRoutes.h"
#include "service-double/MeetingRoutes.h"
#include "service-double/ServiceDouble.h"
#include "service-double/ServiceDoubleThread.h"
#include "service-double/SessionRoutes.h"

namespace norvale {
namespace {

using json = nlohmann::json;

constexpr const char* kUser = "6f1c2a4e-8b3d-4c5e-9f70-1a2b3c4d5e70";
constexpr const char* kWorkspace = "6f1c2a4e-8b3d-4c5e-9f70-1a2b3c4d5e71";
constexpr const char* kDevice = "6f1c2a4e-8b3d-4c5e-9f70-1a2b3c4d5e72";
constexpr const char* kSegments[2] = {"6f1c2a4e-8b3d-4c5e-9f70-1a2b3c4d5e73",
                                      "6f1c2a4e-8b3d-4c5e-9f70-1a2b3c4d5e74"};
constexpr const char* kSources[2] = {"MIC", "SYSTEM"};
constexpr int kFrames = 600;
constexpr std::int64_t kSamples = 2400;
constexpr int kWindow = 99;

// A private main context, the thread-default one while it lives.
class BenchContext {
 public:
  BenchContext() : context_(g_main_context_new()) { g_main_context_push_thread_default(context_); }
  ~BenchContext() {
    while (g_main_context_iteration(context_, FALSE)) {
    }
    g_main_context_pop_thread_default(context_);
    g_main_context_unref(context_);
  }
  GMainContext* get() const { return context_; }
  void iterateUntil(const std::function<bool()>& done) const {
    while (!done()) g_main_context_iteration(context_, TRUE);
  }

 private:
  GMainContext* context_;
};

struct Outcome {
  bool done = false;
  bool failed = false;
};

template <class T>
Task<void> keep(Task<T> task, Outcome& outcome) {
  try {
    co_await std::move(task);
  } catch (...) {
    outcome.failed = true;
  }
  outcome.done = true;
}

Task<void> post(SoupHTTPTransport& http, std::string url, json body, json& reply) {
  HTTPRequest request;
  request.method = "POST";
  request.url = std::move(url);
  request.headers.set("Authorization", "Bearer bench");
  request.headers.set("Content-Type", "application/json");
  request.body = body.dump();
  request.maxResponseBytes = 1 << 20;
  HTTPResponse response = co_await http.send(std::move(request));
  reply = json::parse(response.body);
}

// Sends every frame of one connection and reads events until each is
// acknowledged; `started` is set when the first frame goes out.
Task<void> drain(NativeAudioSocket& socket, std::string sid, std::int64_t generation,
                 std::uint64_t firstSample, std::chrono::steady_clock::time_point& started) {
  const std::vector<std::uint8_t> pcm(2 * kSamples, 0x11);
  int credit = 0;
  int sent = 0;
  int acknowledged = 0;
  std::int64_t sequences[2] = {0, 0};
  while (acknowledged < kFrames) {
    while (credit > 0 && sent < kFrames && sent - acknowledged < kWindow) {
      if (sent == 0) started = std::chrono::steady_clock::now();
      const int source = sent % 2;
      const json header = {
          {"type", "AUDIO_FRAME"},
          {"session_id", sid},
          {"source", kSources[source]},
          {"connection_generation", generation},
          {"frame_sequence", sequences[source]++},
          {"segment_id", kSegments[source]},
          {"source_first_sample",
           std::to_string(firstSample + static_cast<std::uint64_t>(sent / 2) * kSamples)},
          {"source_mono_start_ns", "1000"},
          {"sample_rate", 24000},
          {"sample_count", kSamples},
          {"capture_generation", 1},
          {"lease_version", 1},
          {"binary_bytes", 2 * kSamples}};
      co_await socket.send(header.dump());
      co_await socket.send(pcm);
      --credit;
      ++sent;
    }
    AudioSocketMessage message = co_await socket.receive();
    const json event = json::parse(std::get<std::string>(message));
    const std::string type = event.at("type");
    if (type == "FLOW_CONTROL") credit = event.at("payload").at("credit_frames");
    if (type == "FRAME_ACCEPTED") ++acknowledged;
    if (type == "ERROR") throw std::runtime_error(event.dump());
  }
}

void BM_DrainSixHundredFramesToTheDouble(benchmark::State& state) {
  BenchContext context;
  GLibExecutor executor(context.get());
  servicedouble::ServiceDoubleThread service;
  auto accounts = servicedouble::installSessionRoutes(service.service());
  accounts->addAccessToken("bench", kUser);
  auto meetings = servicedouble::installMeetingRoutes(service.service(), accounts);
  auto captures = servicedouble::installCaptureRoutes(service.service(), accounts, meetings);
  auto streams = servicedouble::installCaptureStreamRoutes(service.service(), accounts, captures);
  const std::string meeting = meetings->addMeeting(kWorkspace, kUser, "定例");

  SoupHTTPTransport http(executor);
  TaskScope scope(executor);
  json session;
  Outcome created;
  scope.spawn(keep(post(http, service.baseURL() + "/v1/meetings/" + meeting + "/capture-sessions",
                        {{"expected_meeting_version", 1},
                         {"device_id", kDevice},
                         {"client_mono_origin_ns", "1"},
                         {"sources", {"MIC", "SYSTEM"}}},
                        session),
                   created));
  context.iterateUntil([&] { return created.done; });
  if (created.failed) {
    state.SkipWithError("the capture session was not made");
    return;
  }
  const std::string sid = session.at("id");

  std::int64_t generation = 0;
  std::uint64_t firstSample = 0;
  for (auto _ : state) {
    HTTPRequest request;
    request.url = "ws://127.0.0.1:" + std::to_string(service.port()) + "/v1/capture-sessions/" +
                  sid + "/stream";
    request.headers.set("Authorization", "Bearer bench");
    request.headers.set("X-Zunka-Audio-Relay", "1");
    NativeAudioSocket socket(executor, request);
    socket.resume();
    Outcome opened;
    scope.spawn(keep(socket.ping(), opened));
    context.iterateUntil([&] { return opened.done; });
    std::chrono::steady_clock::time_point started;
    Outcome drained;
    scope.spawn(keep(drain(socket, sid, ++generation, firstSample, started), drained));
    context.iterateUntil([&] { return drained.done; });
    const auto ended = std::chrono::steady_clock::now();
    if (opened.failed || drained.failed) {
      state.SkipWithError("the stream failed");
      return;
    }
    state.SetIterationTime(std::chrono::duration<double>(ended - started).count());
    firstSample += static_cast<std::uint64_t>(kFrames / 2) * kSamples;
    socket.close();
    // The closing handshake goes on after the socket, on the executor: it
    // must end while the executor lives.
    context.iterateUntil([&] { return socket.closeCode() != 0; });
    while (g_main_context_iteration(context.get(), FALSE)) {
    }
  }
  if (!streams->violations().empty()) state.SkipWithError(streams->violations().front().c_str());
  state.SetItemsProcessed(state.iterations() * kFrames);
  state.counters["frames_per_s"] = benchmark::Counter(
      static_cast<double>(state.iterations() * kFrames), benchmark::Counter::kIsRate);
}

BENCHMARK(BM_DrainSixHundredFramesToTheDouble)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace norvale
