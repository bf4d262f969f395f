// Cost of one authorised JSON call as the application makes it: the session
// client through its APIClient's libsoup transport to the service double on
// 127.0.0.1 (its own thread), a bearer-checked GET answered with a JSON
// object of about 1 KB, parsed strictly. Connections are kept alive between
// calls, as in the application. Real time is what counts: the work is split
// between this thread's main context and the double's thread.
//
// Beside it, in the same run, the baseline: the same GET of the same URL with
// the same headers through a bare libsoup session (send, read the body to its
// end, nothing else), so the session client's own cost is the difference;
// and the two alternating call by call, which gives their ratio under one
// and the same load of the machine.

#include <benchmark/benchmark.h>
#include <glib.h>
#include <libsoup/soup.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "base/async/TaskScope.h"
#include "bench/BenchmarkRun.h"
#include "bench/SmokeRun.h"
#include "features/session/client/APIClient.h"
#include "platform/glib/GLibExecutor.h"
#include "platform/glib/GLibPtr.h"
#include "platform/glib/GObjectPtr.h"
#include "platform/soup/SoupHTTPTransport.h"
#include "service-double/Reply.h"
#include "service-double/Request.h"
#include "service-double/ServiceDouble.h"
#include "service-double/ServiceDoubleThread.h"
#include "service-double/SessionRoutes.h"

namespace norvale {
namespace {

using json = nlohmann::json;

constexpr const char* kUser = "6f1c2a4e-8b3d-4c5e-9f70-1a2b3c4d5e6f";
constexpr const char* kAccess = "bench-access";
constexpr const char* kPath = "/v1/bench/notes";

// The double on its own thread with the bearer-checked route, about 1 KB of
// reply: ten short note rows.
struct BenchService {
  BenchService() {
    auto accounts = servicedouble::installSessionRoutes(thread.service());
    accounts->addAccessToken(kAccess, kUser);
    json notes = json::array();
    for (int i = 0; i < 10; ++i)
      notes.push_back({{"id", "0b9e8f7a-6d5c-4b3a-8291-a0b1c2d3e4f" + std::to_string(i)},
                       {"title", "定例ミーティング " + std::to_string(i)},
                       {"version", i + 1}});
    const json body = {{"notes", notes}, {"next_cursor", nullptr}};
    thread.service().route("GET", kPath, [accounts, body](const servicedouble::Request& request) {
      if (!accounts->userOf(request)) return servicedouble::Reply::error(401, "UNAUTHENTICATED");
      return servicedouble::Reply::json(200, body);
    });
  }
  ~BenchService() { thread.service().clearRequests(); }

  servicedouble::ServiceDoubleThread thread;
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
  GMainContext* get() const { return context_; }
  void iterateUntil(const std::function<bool()>& done) const {
    while (!done()) g_main_context_iteration(context_, TRUE);
  }

 private:
  GMainContext* context_;
};

// Keeps the reply; the benchmark measures its size once, after the timing.
Task<void> callOnce(APIClient& client, int& done, json& reply, bool& failed) {
  try {
    reply = co_await client.call(kPath, "GET");
  } catch (...) {
    failed = true;
  }
  ++done;
}

// The session client as the application holds it: an APIClient over its own
// libsoup transport, each call started as a task of the caller's scope.
class SessionCaller {
 public:
  SessionCaller(BenchService& service, BenchContext& context)
      : context_(context),
        executor_(context.get()),
        client_(APIClient::Parameters{.url = service.thread.baseURL(),
                                      .userID = kUser,
                                      .access = kAccess,
                                      .storage = "memory"},
                APIClient::Services{std::make_unique<SoupHTTPTransport>(executor_)}, executor_),
        scope_(executor_) {}

  // One call, to its end; false when it failed.
  bool call() {
    const int target = done_ + 1;
    scope_.spawn(callOnce(client_, done_, reply_, failed_));
    context_.iterateUntil([&] { return done_ >= target; });
    return !failed_;
  }
  std::size_t replyBytes() const { return reply_.dump().size(); }

 private:
  BenchContext& context_;
  GLibExecutor executor_;
  APIClient client_;
  TaskScope scope_;
  int done_ = 0;
  json reply_;
  bool failed_ = false;
};

// The baseline: the same request on a bare libsoup session (no redirects,
// no cookies or cache, as the transport's), body read to its end.
class BareCaller {
 public:
  BareCaller(BenchService& service, BenchContext& context)
      : context_(context),
        session_(GObjectPtr<SoupSession>::adopt(
            soup_session_new_with_options("timeout", 0u, "idle-timeout", 4u, nullptr))),
        url_(service.thread.baseURL() + kPath),
        bearer_(std::string("Bearer ") + kAccess) {
    soup_session_remove_feature_by_type(session_.get(), SOUP_TYPE_AUTH_MANAGER);
  }
  ~BareCaller() { soup_session_abort(session_.get()); }
  BareCaller(const BareCaller&) = delete;
  BareCaller& operator=(const BareCaller&) = delete;

  // One GET, to the end of its body; false when it failed.
  bool get() {
    Get get;
    const auto owned = GObjectPtr<SoupMessage>::adopt(soup_message_new("GET", url_.c_str()));
    SoupMessage* message = owned.get();
    soup_message_add_flags(message, SOUP_MESSAGE_NO_REDIRECT);
    SoupMessageHeaders* headers = soup_message_get_request_headers(message);
    soup_message_headers_append(headers, "Accept", "application/json");
    soup_message_headers_append(headers, "Cache-Control", "no-store");
    soup_message_headers_append(headers, "Authorization", bearer_.c_str());
    soup_session_send_and_read_async(session_.get(), message, G_PRIORITY_DEFAULT, nullptr,
                                     &finished, &get);
    context_.iterateUntil([&] { return get.done; });
    const bool ok = !get.failed && soup_message_get_status(message) == SOUP_STATUS_OK;
    replyBytes_ = get.replyBytes;
    return ok;
  }
  std::size_t replyBytes() const { return replyBytes_; }

 private:
  struct Get {
    bool done = false;
    bool failed = false;
    gsize replyBytes = 0;
  };

  static void finished(GObject* source, GAsyncResult* result, gpointer data) {
    auto* get = static_cast<Get*>(data);
    GErrorPtr error;
    const auto body = GBytesPtr::adopt(
        soup_session_send_and_read_finish(SOUP_SESSION(source), result, error.out()));
    if (body)
      get->replyBytes = g_bytes_get_size(body.get());
    else
      get->failed = true;
    get->done = true;
  }

  BenchContext& context_;
  GObjectPtr<SoupSession> session_;
  std::string url_;
  std::string bearer_;
  std::size_t replyBytes_ = 0;
};

void BM_AuthorisedJSONCallOverLoopback(benchmark::State& state) {
  BenchService service;
  BenchContext context;
  {
    SessionCaller caller(service, context);
    for (auto _ : state) {
      if (!caller.call()) {
        state.SkipWithError("a call failed");
        break;
      }
    }
    state.SetItemsProcessed(state.iterations());
    state.counters["reply_bytes"] = static_cast<double>(caller.replyBytes());
  }
}

void BM_BareLibsoupGetOverLoopback(benchmark::State& state) {
  BenchService service;
  BenchContext context;
  {
    BareCaller caller(service, context);
    for (auto _ : state) {
      if (!caller.get()) {
        state.SkipWithError("a GET failed");
        break;
      }
    }
    state.SetItemsProcessed(state.iterations());
    state.counters["reply_bytes"] = static_cast<double>(caller.replyBytes());
  }
}

double median(std::vector<double> values) {
  if (values.empty()) return 0;
  std::nth_element(values.begin(), values.begin() + values.size() / 2, values.end());
  return values[values.size() / 2];
}

// Both, call by call: each iteration makes one bare GET and one authorised
// call, in turns, so the two meet the same load of the machine from moment to
// moment.
// Reports the median time of each, in microseconds, and their ratio.
void BM_AuthorisedCallBesideBareGet(benchmark::State& state) {
  using Clock = std::chrono::steady_clock;
  BenchService service;
  BenchContext context;
  {
    BareCaller bare(service, context);
    SessionCaller session(service, context);
    std::vector<double> bareTimes;
    std::vector<double> sessionTimes;
    const auto micros = [](Clock::duration duration) {
      return std::chrono::duration<double, std::micro>(duration).count();
    };
    // Which goes first alternates, so neither always follows the other.
    bool bareFirst = true;
    for (auto _ : state) {
      const auto timed = [&](auto&& request, std::vector<double>& times) {
        const auto start = Clock::now();
        const bool done = request();
        times.push_back(micros(Clock::now() - start));
        return done;
      };
      const auto getBare = [&] { return timed([&] { return bare.get(); }, bareTimes); };
      const auto callSession = [&] { return timed([&] { return session.call(); }, sessionTimes); };
      const bool done = bareFirst ? getBare() && callSession() : callSession() && getBare();
      bareFirst = !bareFirst;
      if (!done) {
        state.SkipWithError("a request failed");
        break;
      }
    }
    const double bareMedian = median(bareTimes);
    const double sessionMedian = median(sessionTimes);
    state.counters["bare_us"] = bareMedian;
    state.counters["session_us"] = sessionMedian;
    state.counters["ratio"] = bareMedian > 0 ? sessionMedian / bareMedian : 0;
  }
}

BENCHMARK(BM_BareLibsoupGetOverLoopback)
    ->UseRealTime()
    ->Unit(benchmark::kMicrosecond)
    ->MinTime(bench::measuredOrLeast(1.0, bench::kLeastMinTime))
    ->Repetitions(bench::measuredOrLeast(10, 1))
    ->ReportAggregatesOnly(true);
BENCHMARK(BM_AuthorisedJSONCallOverLoopback)
    ->UseRealTime()
    ->Unit(benchmark::kMicrosecond)
    ->MinTime(bench::measuredOrLeast(1.0, bench::kLeastMinTime))
    ->Repetitions(bench::measuredOrLeast(10, 1))
    ->ReportAggregatesOnly(true);
BENCHMARK(BM_AuthorisedCallBesideBareGet)
    ->UseRealTime()
    ->Unit(benchmark::kMicrosecond)
    ->MinTime(bench::measuredOrLeast(2.0, bench::kLeastMinTime))
    ->Repetitions(bench::measuredOrLeast(5, 1))
    ->ReportAggregatesOnly(true);

}  // namespace
}  // namespace norvale

// The repetitions of the benchmarks run interleaved in random order, so they
// see the same load of the machine; the flag may still be given otherwise.
int main(int argc, char** argv) {
  std::vector<char*> arguments(argv, argv + argc);
  static char interleaved[] = "--benchmark_enable_random_interleaving=true";
  arguments.insert(arguments.begin() + 1, interleaved);
  return norvale::bench::runBenchmarks(static_cast<int>(arguments.size()), arguments.data());
}
