// One page of the folder list (100 records) as the folders pane reads it:
// the session client's container call (management projection, bearer,
// strict reply reading) over its libsoup transport to the service double on
// 127.0.0.1 (its own thread), then the folder readers the pane runs on every
// record. Beside it, call by call, the baseline: the same GET with the same
// headers through a bare libsoup session and a plain JSON parse of the body.
// Target: at most 1.25 times the baseline.

#include <benchmark/benchmark.h>
#include <glib.h>
#include <libsoup/soup.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <vector>

#include "base/async/TaskScope.h"
#include "bench/BenchmarkRun.h"
#include "bench/SmokeRun.h"
#include "features/folders/rules/FolderHTTP.h"
#include "features/session/client/APIClient.h"
#include "features/session/rules/ContainerProjection.h"
#include "platform/glib/GLibExecutor.h"
#include "platform/glib/GLibPtr.h"
#include "platform/glib/GObjectPtr.h"
#include "platform/soup/SoupHTTPTransport.h"
#include "service-double/AllRoutes.h"
#include "service-double/FolderStore.h"
#include "service-double/ServiceDouble.h"
#include "service-double/ServiceDoubleThread.h"
#include "service-double/SessionRoutes.h"

namespace norvale {
namespace {

using json = nlohmann::json;

constexpr const char* kUser = "00000000-0000-4000-8000-00000000a001";
constexpr const char* kWorkspace = "00000000-0000-4000-8000-00000000b001";
constexpr const char* kAccess = "bench-access";

// The double on its own thread with every route, the workspace holding two
// spaces and 120 folders: the first page is 100 records.
struct BenchService {
  BenchService() {
    const servicedouble::ServiceStores stores = servicedouble::installAllRoutes(thread.service());
    stores.accounts->addAccessToken(kAccess, kUser);
    stores.folders->seedWorkspace(kWorkspace, kUser);
    for (int i = 0; i < 120; ++i)
      stores.folders->addFolder(kWorkspace, kUser, "フォルダ " + std::to_string(i));
  }
  ~BenchService() { thread.service().clearRequests(); }

  servicedouble::ServiceDoubleThread thread;
};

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
  void iterateUntil(const std::function<bool()>& done) const {
    while (!done()) g_main_context_iteration(context_, TRUE);
  }
  GMainContext* get() const { return context_; }

 private:
  GMainContext* context_;
};

// The pane's reading of one list page: every record through the managed
// record reader, ids unique, the cursor, and a row for every folder.
std::size_t readPage(const json& reply) {
  if (!reply.is_object() || !reply.contains("items") || !reply["items"].is_array()) return 0;
  std::set<std::string> ids;
  std::vector<json> rows;
  for (const json& record : reply["items"]) {
    FolderHTTP::managed(record, ContainerProjection::managementV3);
    if (!ids.insert(record["id"].get<std::string>()).second) return 0;
    if (record.value("kind", "") == "FOLDER")
      rows.push_back(
          FolderHTTP::item(record, ContainerProjection::managementV3, std::nullopt, true));
  }
  benchmark::DoNotOptimize(FolderHTTP::cursor(&reply["next_cursor"]));
  return ids.size();
}

Task<void> readOnce(APIClient& client, int& done, std::size_t& records, bool& failed) {
  try {
    const json reply = co_await client.native().containerCall(
        "/v1/containers", "GET", std::nullopt, std::nullopt,
        {{"workspace_id", kWorkspace}, {"limit", "100"}}, ContainerProjection::managementV3);
    records = readPage(reply);
  } catch (...) {
    failed = true;
  }
  ++done;
}

class ClientReader {
 public:
  ClientReader(BenchService& service, BenchContext& context)
      : context_(context),
        executor_(context.get()),
        client_(APIClient::Parameters{.url = service.thread.baseURL(),
                                      .userID = kUser,
                                      .access = kAccess,
                                      .storage = "memory"},
                APIClient::Services{std::make_unique<SoupHTTPTransport>(executor_)}, executor_),
        scope_(executor_) {}

  // One page read to its end; false when it failed or was not 100 records.
  bool read() {
    const int target = done_ + 1;
    scope_.spawn(readOnce(client_, done_, records_, failed_));
    context_.iterateUntil([&] { return done_ >= target; });
    return !failed_ && records_ == 100;
  }

 private:
  BenchContext& context_;
  GLibExecutor executor_;
  APIClient client_;
  TaskScope scope_;
  int done_ = 0;
  std::size_t records_ = 0;
  bool failed_ = false;
};

// The baseline: the same GET on a bare libsoup session, the body parsed.
class BareReader {
 public:
  BareReader(BenchService& service, BenchContext& context)
      : context_(context),
        session_(GObjectPtr<SoupSession>::adopt(
            soup_session_new_with_options("timeout", 0u, "idle-timeout", 4u, nullptr))),
        url_(service.thread.baseURL() + "/v1/containers?workspace_id=" + kWorkspace + "&limit=100"),
        bearer_(std::string("Bearer ") + kAccess) {
    soup_session_remove_feature_by_type(session_.get(), SOUP_TYPE_AUTH_MANAGER);
  }
  ~BareReader() { soup_session_abort(session_.get()); }
  BareReader(const BareReader&) = delete;
  BareReader& operator=(const BareReader&) = delete;

  bool read() {
    Get get;
    const auto owned = GObjectPtr<SoupMessage>::adopt(soup_message_new("GET", url_.c_str()));
    SoupMessage* message = owned.get();
    soup_message_add_flags(message, SOUP_MESSAGE_NO_REDIRECT);
    SoupMessageHeaders* headers = soup_message_get_request_headers(message);
    soup_message_headers_append(headers, "Accept", "application/json");
    soup_message_headers_append(headers, "Cache-Control", "no-store");
    soup_message_headers_append(headers, "Authorization", bearer_.c_str());
    soup_message_headers_append(headers, "X-Quorel-Container-Projection", "management-v3");
    soup_session_send_and_read_async(session_.get(), message, G_PRIORITY_DEFAULT, nullptr,
                                     &finished, &get);
    context_.iterateUntil([&] { return get.done; });
    if (get.failed || soup_message_get_status(message) != SOUP_STATUS_OK) return false;
    const json reply = json::parse(get.body, nullptr, false);
    return reply.is_object() && reply["items"].size() == 100;
  }

 private:
  struct Get {
    bool done = false;
    bool failed = false;
    std::string body;
  };

  static void finished(GObject* source, GAsyncResult* result, gpointer data) {
    auto* get = static_cast<Get*>(data);
    GErrorPtr error;
    const auto body = GBytesPtr::adopt(
        soup_session_send_and_read_finish(SOUP_SESSION(source), result, error.out()));
    if (body) {
      gsize size = 0;
      const auto* bytes = static_cast<const char*>(g_bytes_get_data(body.get(), &size));
      get->body.assign(bytes, size);
    } else {
      get->failed = true;
    }
    get->done = true;
  }

  BenchContext& context_;
  GObjectPtr<SoupSession> session_;
  std::string url_;
  std::string bearer_;
};

double median(std::vector<double> values) {
  if (values.empty()) return 0;
  std::nth_element(values.begin(), values.begin() + values.size() / 2, values.end());
  return values[values.size() / 2];
}

// Both, in turns, so the two meet the same load; which goes first
// alternates. Reports the median time of each and their ratio.
void BM_FolderPageBesideBareGet(benchmark::State& state) {
  using Clock = std::chrono::steady_clock;
  BenchService service;
  BenchContext context;
  {
    BareReader bare(service, context);
    ClientReader client(service, context);
    std::vector<double> bareTimes;
    std::vector<double> clientTimes;
    bool bareFirst = true;
    for (auto _ : state) {
      const auto timed = [&](auto&& read, std::vector<double>& times) {
        const auto start = Clock::now();
        const bool done = read();
        times.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
        return done;
      };
      const auto readBare = [&] { return timed([&] { return bare.read(); }, bareTimes); };
      const auto readClient = [&] { return timed([&] { return client.read(); }, clientTimes); };
      const bool done = bareFirst ? readBare() && readClient() : readClient() && readBare();
      bareFirst = !bareFirst;
      if (!done) {
        state.SkipWithError("a page read failed");
        break;
      }
    }
    const double bareMedian = median(bareTimes);
    const double clientMedian = median(clientTimes);
    state.counters["bare_us"] = bareMedian;
    state.counters["client_us"] = clientMedian;
    state.counters["ratio"] = bareMedian > 0 ? clientMedian / bareMedian : 0;
  }
}
BENCHMARK(BM_FolderPageBesideBareGet)
    ->UseRealTime()
    ->Unit(benchmark::kMicrosecond)
    ->MinTime(bench::measuredOrLeast(2.0, bench::kLeastMinTime))
    ->Repetitions(bench::measuredOrLeast(5, 1))
    ->ReportAggregatesOnly(false);

}  // namespace
}  // namespace norvale
