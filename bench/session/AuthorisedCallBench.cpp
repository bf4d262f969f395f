// Cost of one authorised JSON call as the application makes it: the session
// client through its APIClient's libsoup transport to the service double on
// 127.0.0.1 (its own thread), a bearer-checked GET answered with a JSON
// object of about 1 KB, parsed strictly. Connections are kept alive between
// calls, as in the application. Real time is what counts: the work is split
// between this thread's main context and the double's thread.
//
// Beside it, in the same run, the baseline: the same GET of the same URL with
// the same headers through a bare libsoup session (send, read the body to its
// end, nothing else), so the session client's own cost is the difference.

#include <benchmark/benchmark.h>
#include <glib.h>
#include <libsoup/soup.h>

#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "core/apiclient/APIClient.h"
#include "core/async/TaskScope.h"
#include "platform/linux/GLibExecutor.h"
#include "platform/net/SoupHTTPTransport.h"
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

void BM_AuthorisedJSONCallOverLoopback(benchmark::State& state) {
  BenchService service;
  BenchContext context;
  {
    GLibExecutor executor(context.get());
    APIClient::Parameters parameters{
        .url = service.thread.baseURL(), .userID = kUser, .access = kAccess, .storage = "memory"};
    APIClient client(parameters, APIClient::Services{std::make_unique<SoupHTTPTransport>(executor)},
                     executor);
    TaskScope scope(executor);
    int done = 0;
    json reply;
    bool failed = false;
    for (auto _ : state) {
      const int target = done + 1;
      scope.spawn(callOnce(client, done, reply, failed));
      context.iterateUntil([&] { return done >= target; });
      if (failed) break;
    }
    if (failed) state.SkipWithError("a call failed");
    state.SetItemsProcessed(state.iterations());
    state.counters["reply_bytes"] = static_cast<double>(reply.dump().size());
  }
}

struct BareGet {
  bool done = false;
  bool failed = false;
  gsize replyBytes = 0;
};

void bareGetFinished(GObject* source, GAsyncResult* result, gpointer data) {
  auto* get = static_cast<BareGet*>(data);
  GError* error = nullptr;
  GBytes* body = soup_session_send_and_read_finish(SOUP_SESSION(source), result, &error);
  if (body) {
    get->replyBytes = g_bytes_get_size(body);
    g_bytes_unref(body);
  } else {
    get->failed = true;
    g_error_free(error);
  }
  get->done = true;
}

// The baseline: the same request on a bare libsoup session (no redirects,
// no cookies or cache, as the transport's), body read to its end.
void BM_BareLibsoupGetOverLoopback(benchmark::State& state) {
  BenchService service;
  BenchContext context;
  SoupSession* session = soup_session_new_with_options("timeout", 0u, "idle-timeout", 4u, nullptr);
  soup_session_remove_feature_by_type(session, SOUP_TYPE_AUTH_MANAGER);
  const std::string url = service.thread.baseURL() + kPath;
  const std::string bearer = std::string("Bearer ") + kAccess;
  BareGet get;
  for (auto _ : state) {
    get = {};
    SoupMessage* message = soup_message_new("GET", url.c_str());
    soup_message_add_flags(message, SOUP_MESSAGE_NO_REDIRECT);
    SoupMessageHeaders* headers = soup_message_get_request_headers(message);
    soup_message_headers_append(headers, "Accept", "application/json");
    soup_message_headers_append(headers, "Cache-Control", "no-store");
    soup_message_headers_append(headers, "Authorization", bearer.c_str());
    soup_session_send_and_read_async(session, message, G_PRIORITY_DEFAULT, nullptr, bareGetFinished,
                                     &get);
    context.iterateUntil([&] { return get.done; });
    const bool ok = soup_message_get_status(message) == SOUP_STATUS_OK;
    g_object_unref(message);
    if (get.failed || !ok) break;
  }
  if (get.failed) state.SkipWithError("a GET failed");
  state.SetItemsProcessed(state.iterations());
  state.counters["reply_bytes"] = static_cast<double>(get.replyBytes);
  soup_session_abort(session);
  g_object_unref(session);
}

BENCHMARK(BM_BareLibsoupGetOverLoopback)
    ->UseRealTime()
    ->Unit(benchmark::kMicrosecond)
    ->MinTime(1.0)
    ->Repetitions(10)
    ->ReportAggregatesOnly(true);
BENCHMARK(BM_AuthorisedJSONCallOverLoopback)
    ->UseRealTime()
    ->Unit(benchmark::kMicrosecond)
    ->MinTime(1.0)
    ->Repetitions(10)
    ->ReportAggregatesOnly(true);

}  // namespace
}  // namespace norvale

// Both benchmarks' repetitions run interleaved in random order, so the two
// see the same machine load; the flag may still be given otherwise.
int main(int argc, char** argv) {
  std::vector<char*> arguments(argv, argv + argc);
  static char interleaved[] = "--benchmark_enable_random_interleaving=true";
  arguments.insert(arguments.begin() + 1, interleaved);
  int count = static_cast<int>(arguments.size());
  benchmark::Initialize(&count, arguments.data());
  if (benchmark::ReportUnrecognizedArguments(count, arguments.data())) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
