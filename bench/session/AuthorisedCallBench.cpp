// Cost of one authorised JSON call as the application makes it: the session
// client through its APIClient's libsoup transport to the service double on
// 127.0.0.1 (its own thread), a bearer-checked GET answered with a JSON
// object of about 1 KB, parsed strictly. Connections are kept alive between
// calls, as in the application. Real time is what counts: the work is split
// between this thread's main context and the double's thread.

#include <benchmark/benchmark.h>
#include <glib.h>

#include <memory>
#include <nlohmann/json.hpp>
#include <string>

#include "core/apiclient/APIClient.h"
#include "core/async/TaskScope.h"
#include "platform/glib/GLibExecutor.h"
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

Task<void> callOnce(APIClient& client, int& done, std::size_t& replyBytes, bool& failed) {
  try {
    const json reply = co_await client.call("/v1/bench/notes", "GET");
    replyBytes = reply.dump().size();
  } catch (...) {
    failed = true;
  }
  ++done;
}

void BM_AuthorisedJSONCallOverLoopback(benchmark::State& state) {
  servicedouble::ServiceDoubleThread service;
  auto accounts = servicedouble::installSessionRoutes(service.service());
  accounts->addAccessToken("bench-access", kUser);
  // About 1 KB of reply: ten short note rows.
  json notes = json::array();
  for (int i = 0; i < 10; ++i)
    notes.push_back({{"id", "0b9e8f7a-6d5c-4b3a-8291-a0b1c2d3e4f" + std::to_string(i)},
                     {"title", "定例ミーティング " + std::to_string(i)},
                     {"version", i + 1}});
  const json body = {{"notes", notes}, {"next_cursor", nullptr}};
  service.service().route("GET", "/v1/bench/notes",
                          [accounts, body](const servicedouble::Request& request) {
                            if (!accounts->userOf(request))
                              return servicedouble::Reply::error(401, "UNAUTHENTICATED");
                            return servicedouble::Reply::json(200, body);
                          });

  GMainContext* context = g_main_context_new();
  g_main_context_push_thread_default(context);
  {
    GLibExecutor executor(context);
    APIClient::Parameters parameters{
        .url = service.baseURL(), .userID = kUser, .access = "bench-access", .storage = "memory"};
    APIClient client(parameters, APIClient::Services{std::make_unique<SoupHTTPTransport>(executor)},
                     executor);
    TaskScope scope(executor);
    int done = 0;
    std::size_t replyBytes = 0;
    bool failed = false;
    for (auto _ : state) {
      const int target = done + 1;
      scope.spawn(callOnce(client, done, replyBytes, failed));
      while (done < target) g_main_context_iteration(context, TRUE);
      if (failed) break;
    }
    if (failed) state.SkipWithError("a call failed");
    state.SetItemsProcessed(state.iterations());
    state.counters["reply_bytes"] = static_cast<double>(replyBytes);
  }
  // Let the transport's last callbacks run before the context goes.
  while (g_main_context_iteration(context, FALSE)) {
  }
  g_main_context_pop_thread_default(context);
  g_main_context_unref(context);
  service.service().clearRequests();
}
BENCHMARK(BM_AuthorisedJSONCallOverLoopback)
    ->UseRealTime()
    ->Unit(benchmark::kMicrosecond)
    ->MinTime(1.0)
    ->Repetitions(10)
    ->ReportAggregatesOnly(true);

}  // namespace
}  // namespace norvale

BENCHMARK_MAIN();
