// A workspace glossary save as the settings screen makes it: the language
// and glossary section's coordinator (the draft normalised, the body built,
// a fresh idempotency key, the strict reply read and checked against what
// was sent) through the session client over its libsoup transport to the
// service double on 127.0.0.1 (its own thread). Beside it, save by save,
// the baseline: a PATCH of a body of the same size with the same headers
// through a bare libsoup session, its reply parsed. Each side saves its own
// workspace's glossary (50 entries), alternating between two lists, so both
// replies are the service's real acceptance. Target: at most 1.5 times the
// baseline.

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
#include "base/crypto/UUID.h"
#include "bench/BenchmarkRun.h"
#include "bench/SmokeRun.h"
#include "features/recording/panel/settings/SettingsPreferencesCoordinator.h"
#include "features/session/client/APIClient.h"
#include "platform/glib/GLibExecutor.h"
#include "platform/glib/GLibPtr.h"
#include "platform/glib/GObjectPtr.h"
#include "platform/soup/SoupHTTPTransport.h"
#include "service-double/AllRoutes.h"
#include "service-double/PreferenceRoutes.h"
#include "service-double/ServiceDouble.h"
#include "service-double/ServiceDoubleThread.h"
#include "service-double/SessionRoutes.h"

namespace norvale {
namespace {

using json = nlohmann::json;

constexpr const char* kUser = "00000000-0000-4000-8000-00000000a001";
// One workspace for the coordinator, one for the bare baseline: ids of the
// same length, so both requests carry the same number of bytes.
constexpr const char* kCoordinatorWorkspace = "00000000-0000-4000-8000-00000000b001";
// Each side must have a workspace of its own: a save sends the version that side last saw, so on a
// shared workspace every save by one side would leave the other holding an outdated version.
constexpr const char* kBareWorkspace = "00000000-0000-4000-8000-00000000b002";
constexpr const char* kAccess = "bench-access";
// Highest accepted ratio of the section's median to the baseline's. The comparison is strict:
// medians of 3000 and 2000 microseconds give exactly 1.5, which still meets it.
constexpr double kTarget = 1.5;

// Set by a run whose ratio is above the target and never cleared, so a later run that meets the
// target does not hide it. main reads it after all runs.
bool gTargetMissed = false;

// The two glossaries a side alternates between: 50 entries each, of the
// same lengths.
std::vector<json> glossaries() {
  // Both prefixes are six characters of three UTF-8 bytes, and counting from 100 keeps the suffix
  // at three digits (100 to 149), so every entry is 21 bytes and switching lists leaves the body
  // size unchanged.
  std::vector<json> lists(2, json::array());
  for (int i = 0; i < 50; ++i) {
    lists[0].push_back("議事録の用語" + std::to_string(100 + i));
    lists[1].push_back("会議の用語の" + std::to_string(100 + i));
  }
  return lists;
}

struct BenchService {
  BenchService() {
    const servicedouble::ServiceStores stores = servicedouble::installAllRoutes(thread.service());
    stores.accounts->addAccessToken(kAccess, kUser);
    // Both sides start from the same one-entry glossary, which equals neither list, so the very
    // first save is already a real change.
    for (const char* workspace : {kCoordinatorWorkspace, kBareWorkspace})
      stores.preferences->setWorkspaceGlossary(workspace, {"初期の用語"}, true);
  }
  ~BenchService() { thread.service().clearRequests(); }

  servicedouble::ServiceDoubleThread thread;
};

// Being the thread default, this context receives the callbacks of the libsoup calls started while
// it lives. It must outlive both savers, which keep a reference to it.
class BenchContext {
 public:
  BenchContext() : context_(g_main_context_new()) { g_main_context_push_thread_default(context_); }
  ~BenchContext() {
    // Dispatches whatever is already pending without blocking, such as completions of requests
    // cancelled when a saver was destroyed.
    while (g_main_context_iteration(context_, FALSE)) {
    }
    g_main_context_pop_thread_default(context_);
    g_main_context_unref(context_);
  }
  // Tests the condition before each blocking iteration, so a condition that already holds costs no
  // wait. Something dispatched on this context has to make it true, otherwise the loop does not
  // end.
  void iterateUntil(const std::function<bool()>& done) const {
    while (!done()) g_main_context_iteration(context_, TRUE);
  }
  GMainContext* get() const { return context_; }

 private:
  GMainContext* context_;
};

bool idle(const json& snapshot) {
  return snapshot["loading"] == false && snapshot["loaded"] == true;
}

// The settings screen's section over the session client.
class CoordinatorSaver {
 public:
  // The members are built in declaration order: the client and the section need the executor, and
  // the section's callback reaches the client through this. The object must therefore stay where
  // it was built.
  CoordinatorSaver(BenchService& service, BenchContext& context)
      : context_(context),
        executor_(context.get()),
        client_(APIClient::Parameters{.url = service.thread.baseURL(),
                                      .userID = kUser,
                                      .access = kAccess,
                                      .storage = "memory"},
                APIClient::Services{std::make_unique<SoupHTTPTransport>(executor_)}, executor_),
        section_(
            executor_, *crypto::UUID::parse(kCoordinatorWorkspace),
            [this](std::string path, std::string method, std::optional<json> body,
                   std::optional<std::string> key, SettingsPreferencesCoordinator::Query query) {
              // The section and the client have different query types, so the pairs are moved over
              // one by one; the query arrived by value and is not needed afterwards.
              NativeSessionClient::Query items;
              for (auto& [name, value] : query)
                items.push_back({std::move(name), std::move(value)});
              return client_.call(std::move(path), std::move(method), std::move(body),
                                  std::move(key), std::move(items));
            },
            [] { return true; }) {}
  // Closes the section while the client and executor that its callback depends on still exist.
  ~CoordinatorSaver() { section_.close(); }

  bool load() {
    section_.start();
    // Waiting for idle alone would hang on a failed load, because idle also requires loaded to be
    // true.
    context_.iterateUntil([&] { return idle(section_.snapshot()) || failed(); });
    return !failed();
  }
  // One save to its confirmed end.
  bool save(const json& entries) {
    // Kept as a copy, since the save changes the snapshot it is compared with.
    const json before = section_.snapshot()["workspaceVersion"];
    section_.saveWorkspace(entries);
    context_.iterateUntil([&] { return idle(section_.snapshot()); });
    // Idle only says that the section has stopped working. A new version together with exactly the
    // sent entries shows that the save was accepted; after a refused save the version stays the
    // same and the result is false.
    return section_.snapshot()["workspaceVersion"] != before &&
           section_.snapshot()["workspaceGlossary"] == entries;
  }

 private:
  bool failed() const {
    return section_.snapshot()["loading"] == false && section_.snapshot()["message"] != "";
  }

  BenchContext& context_;
  GLibExecutor executor_;
  APIClient client_;
  SettingsPreferencesCoordinator section_;
};

// The baseline: the PATCH on a bare libsoup session, the reply parsed.
class BareSaver {
 public:
  BareSaver(BenchService& service, BenchContext& context)
      : context_(context),
        session_(GObjectPtr<SoupSession>::adopt(
            soup_session_new_with_options("timeout", 0u, "idle-timeout", 4u, nullptr))),
        url_(service.thread.baseURL() + "/v1/workspaces/" + kBareWorkspace + "/ai-dictionary"),
        preferencesURL_(service.thread.baseURL() +
                        "/v1/users/me/ai-preferences?workspace_id=" + kBareWorkspace),
        bearer_(std::string("Bearer ") + kAccess) {
    // Without the auth manager, the session leaves the Authorization header to send() and hands
    // back a 401 as an ordinary status.
    soup_session_remove_feature_by_type(session_.get(), SOUP_TYPE_AUTH_MANAGER);
  }
  ~BareSaver() { soup_session_abort(session_.get()); }
  BareSaver(const BareSaver&) = delete;
  BareSaver& operator=(const BareSaver&) = delete;

  // Needs load() first, for the expected version. Each accepted reply supplies the version for the
  // next save, so saves must run one after another.
  bool save(const json& entries) {
    const std::string body = json{{"entries", entries}, {"expected_version", version_}}.dump();
    const std::optional<json> reply = send("PATCH", url_, body);
    if (!reply || !(*reply)["workspace_version"].is_number_integer()) return false;
    version_ = (*reply)["workspace_version"].get<std::int64_t>();
    return (*reply)["workspace_glossary"] == entries;
  }

  // The version the service holds now, read once before the timing.
  bool load() {
    const std::optional<json> reply = send("GET", preferencesURL_, "");
    if (!reply || !(*reply)["workspace_version"].is_number_integer()) return false;
    version_ = (*reply)["workspace_version"].get<std::int64_t>();
    return true;
  }

 private:
  struct Exchange {
    bool done = false;
    bool failed = false;
    std::string body;
  };

  // One request with the client's headers; its reply's JSON object on 200.
  std::optional<json> send(const char* method, const std::string& url, const std::string& body) {
    // Lives on this stack frame while libsoup holds its address, so send() must not return before
    // finished() has run.
    Exchange exchange;
    const auto owned = GObjectPtr<SoupMessage>::adopt(soup_message_new(method, url.c_str()));
    SoupMessage* message = owned.get();
    // A redirect is not followed; its status is not 200, so it ends as a failure.
    soup_message_add_flags(message, SOUP_MESSAGE_NO_REDIRECT);
    SoupMessageHeaders* headers = soup_message_get_request_headers(message);
    soup_message_headers_append(headers, "Accept", "application/json");
    soup_message_headers_append(headers, "Cache-Control", "no-store");
    soup_message_headers_append(headers, "Authorization", bearer_.c_str());
    if (!body.empty()) {
      // A fresh key for each request with a body, so that no save can pass for a repeat of an
      // earlier one.
      soup_message_headers_append(headers, "Idempotency-Key",
                                  crypto::UUID::random().lowercaseString().c_str());
      const auto bytes = GBytesPtr::adopt(g_bytes_new(body.data(), body.size()));
      soup_message_set_request_body_from_bytes(message, "application/json", bytes.get());
    }
    soup_session_send_and_read_async(session_.get(), message, G_PRIORITY_DEFAULT, nullptr,
                                     &finished, &exchange);
    context_.iterateUntil([&] { return exchange.done; });
    if (exchange.failed || soup_message_get_status(message) != SOUP_STATUS_OK) return std::nullopt;
    // With exceptions off, malformed JSON yields a discarded value, which is not an object and so
    // becomes nullopt below.
    json reply = json::parse(exchange.body, nullptr, false);
    if (!reply.is_object()) return std::nullopt;
    return reply;
  }

  // Runs on the benchmark's own thread, inside iterateUntil, so the exchange needs no lock. Both
  // branches must reach done, or send() would wait forever.
  static void finished(GObject* source, GAsyncResult* result, gpointer data) {
    auto* exchange = static_cast<Exchange*>(data);
    GErrorPtr error;
    const auto body = GBytesPtr::adopt(
        soup_session_send_and_read_finish(SOUP_SESSION(source), result, error.out()));
    if (body) {
      gsize size = 0;
      const auto* bytes = static_cast<const char*>(g_bytes_get_data(body.get(), &size));
      // Copied, because the GBytes is released when this function returns.
      exchange->body.assign(bytes, size);
    } else {
      exchange->failed = true;
    }
    exchange->done = true;
  }

  BenchContext& context_;
  GObjectPtr<SoupSession> session_;
  std::string url_;
  std::string preferencesURL_;
  std::string bearer_;
  std::int64_t version_ = 0;
};

// Takes a copy because nth_element reorders it. An even count gives the upper of the two middle
// values: 4, 1, 3, 2 gives index 2, which is 3.
double median(std::vector<double> values) {
  if (values.empty()) return 0;
  std::nth_element(values.begin(), values.begin() + values.size() / 2, values.end());
  return values[values.size() / 2];
}

void BM_GlossarySaveBesideBarePatch(benchmark::State& state) {
  using Clock = std::chrono::steady_clock;
  BenchService service;
  BenchContext context;
  const std::vector<json> lists = glossaries();
  {
    // The inner block destroys both savers before the context, whose destructor then dispatches
    // what they left pending.
    BareSaver bare(service, context);
    CoordinatorSaver section(service, context);
    if (!bare.load() || !section.load()) {
      state.SkipWithError("a side could not start");
      return;
    }
    std::vector<double> bareTimes;
    std::vector<double> sectionTimes;
    // Picks the list by turn % 2 and the order by turn % 4: turns 0 and 1 save lists 0 and 1 with
    // the bare side first, turns 2 and 3 the same lists with the section first. Each list thus
    // meets both orders equally often.
    std::size_t turn = 0;
    for (auto _ : state) {
      const json& entries = lists[turn % 2];
      const auto timed = [&](auto&& save, std::vector<double>& times) {
        const auto start = Clock::now();
        const bool done = save();
        times.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
        return done;
      };
      const auto saveBare = [&] { return timed([&] { return bare.save(entries); }, bareTimes); };
      const auto saveSection = [&] {
        return timed([&] { return section.save(entries); }, sectionTimes);
      };
      // Which goes first alternates.
      const bool done = turn % 4 < 2 ? saveBare() && saveSection() : saveSection() && saveBare();
      // A failed first save skips the second, so the two time vectors can differ in length by one.
      ++turn;
      if (!done) {
        state.SkipWithError("a save failed");
        break;
      }
    }
    const double bareMedian = median(bareTimes);
    const double sectionMedian = median(sectionTimes);
    const double ratio = bareMedian > 0 ? sectionMedian / bareMedian : 0;
    state.counters["bare_us"] = bareMedian;
    state.counters["section_us"] = sectionMedian;
    state.counters["ratio"] = ratio;
    if (ratio > kTarget) gTargetMissed = true;
  }
}
// An iteration holds one save of each side, so the reported time is their sum; the counters tell
// them apart. Real time is used because this thread spends part of each save waiting for the
// double's thread.
BENCHMARK(BM_GlossarySaveBesideBarePatch)
    ->UseRealTime()
    ->Unit(benchmark::kMicrosecond)
    ->MinTime(bench::measuredOrLeast(2.0, bench::kLeastMinTime))
    ->Repetitions(bench::measuredOrLeast(5, 1))
    ->ReportAggregatesOnly(false);

}  // namespace
}  // namespace norvale

// A failure of the run itself takes precedence; the target decides the exit status only when the
// run returned 0.
int main(int argc, char** argv) {
  const int status = norvale::bench::runBenchmarks(argc, argv);
  return status != 0 ? status : norvale::bench::targetsExitStatus(!norvale::gTargetMissed);
}
