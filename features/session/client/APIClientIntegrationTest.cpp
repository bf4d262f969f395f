/*
 * Runs a fixture APIClient over real libsoup transports against a scripted HTTP service, to check
 * what a fake transport cannot: redirects, a load balancer's own replies, and calls cut off while
 * in flight. The test thread pumps the loop that the client's executor uses, so the client
 * advances only while run() or iterateUntil() is pumping. run() drives one task to its end and
 * lets its error out; start() leaves a task running, so that the test can close or destroy the
 * client under it and read the Outcome afterwards.
 */
#include <glib.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <exception>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>

#include "base/async/TaskScope.h"
#include "base/check/ExceptionAs.h"
#include "features/session/client/APIClient.h"
#include "features/session/client/RetainedChunkUploadFailure.h"
#include "features/session/http/HTTPFailure.h"
#include "features/session/rules/SessionFailure.h"
#include "platform/glib/GLibExecutor.h"
#include "platform/glib/GLibTestLoop.h"
#include "platform/net/TransportError.h"
#include "platform/soup/SoupHTTPTransport.h"
#include "service-double/Reply.h"
#include "service-double/Request.h"
#include "service-double/ScriptedReply.h"
#include "service-double/ServiceDouble.h"
#include "service-double/ServiceDoubleThread.h"
#include "service-double/SessionRoutes.h"

namespace norvale {
namespace {

using namespace std::chrono_literals;
using json = nlohmann::json;
using servicedouble::Reply;
using servicedouble::Request;
using servicedouble::ScriptedReply;

constexpr const char* kUser = "6f1c2a4e-8b3d-4c5e-9f70-1a2b3c4d5e6f";
constexpr const char* kCaptureSession = "0b9e8f7a-6d5c-4b3a-8291-a0b1c2d3e4f5";

// Shared by a spawned task and the test that polls it. Once `done` is true, exactly one of `value`
// and `error` is set.
template <class T>
struct Outcome {
  std::optional<T> value;
  std::exception_ptr error;
  bool done = false;
};

// Takes both parameters by value, so the coroutine frame owns them for as long as the task is
// suspended. Errors are stored rather than thrown, so a call that is expected to fail does not
// carry its exception into the TaskScope.
template <class T>
Task<void> capture(Task<T> task, std::shared_ptr<Outcome<T>> outcome) {
  try {
    outcome->value.emplace(co_await std::move(task));
  } catch (...) {
    outcome->error = std::current_exception();
  }
  // Set last on both paths: a poller that sees it can read the result at once.
  outcome->done = true;
}

// A fixture client through libsoup on a private main context iterated by the
// test, against the service double on its own thread.
class APIClientIntegrationTest : public ::testing::Test {
 protected:
  // Order matters: the scope, the transports and the client all take the executor, and the client
  // needs the service's base URL and a token the service already knows.
  APIClientIntegrationTest() {
    executor_ = std::make_unique<GLibExecutor>(loop_.context());
    scope_ = std::make_unique<TaskScope>(*executor_);
    accounts_ = servicedouble::installSessionRoutes(double_.service());
    // The same token and user as in the parameters below, so the service can tie the client's
    // requests to an account.
    accounts_->addAccessToken("fixture-access", kUser);
    APIClient::Parameters parameters{.url = double_.baseURL(),
                                     .userID = kUser,
                                     .access = "fixture-access",
                                     .refresh = "fixture-refresh",
                                     .storage = "memory"};
    // No login tokens and `production` left false, so the constructor starts the fixture session
    // itself. The null secret store is allowed because the storage is "memory".
    client_ = std::make_unique<APIClient>(
        parameters,
        APIClient::Services{std::make_unique<SoupHTTPTransport>(*executor_),
                            std::make_unique<SoupHTTPTransport>(*executor_), nullptr},
        *executor_);
  }
  // Tears down in order of use: the scope with its tasks, then the client, and the executor last.
  // In a test that has already destroyed the client, the second reset does nothing.
  ~APIClientIntegrationTest() override {
    scope_.reset();
    client_.reset();
    // Let the callbacks of finished exchanges run while their executor lives.
    loop_.drain(100);
    executor_.reset();
  }

  // The tests assert on the result, so a condition that does not come true within the limit fails
  // the test instead of hanging it.
  bool iterateUntil(const std::function<bool()>& done, std::chrono::milliseconds limit = 10s) {
    return loop_.iterateUntil(done, limit);
  }

  // The outcome is shared because the test and the task may each finish with it first.
  template <class T>
  std::shared_ptr<Outcome<T>> start(Task<T> task) {
    auto outcome = std::make_shared<Outcome<T>>();
    scope_->spawn(capture(std::move(task), outcome));
    return outcome;
  }
  // An error of the task comes out of here as an exception, which the redirect and chunk tests
  // catch by type.
  template <class T>
  T run(Task<T> task) {
    return loop_.run(*executor_, std::move(task), 10s);
  }

  GLibTestLoop loop_;
  std::unique_ptr<GLibExecutor> executor_;
  std::unique_ptr<TaskScope> scope_;
  servicedouble::ServiceDoubleThread double_;
  std::shared_ptr<servicedouble::SessionAccounts> accounts_;
  std::unique_ptr<APIClient> client_;
};

TEST_F(APIClientIntegrationTest, ARedirectReachesTheCallerAsItsStatusAndIsNeverFollowed) {
  // Atomic because the handler runs on the service's thread while the test thread reads the count.
  std::atomic<int> followed = 0;
  double_.service().route("GET", "/v1/target", [&](const Request&) {
    ++followed;
    return Reply::json(200, json::object());
  });
  // Covers the codes that let a client change the method (301, 302) and those that must keep it
  // (307, 308).
  for (int status : {301, 302, 307, 308}) {
    // `status` is captured by value because the handler stays registered after this iteration's
    // variable is gone.
    double_.service().route("GET", "/v1/moved", [&, status](const Request&) {
      Reply reply = Reply::json(status, json::object());
      reply.headers.emplace_back("Location", double_.baseURL() + "/v1/target");
      return reply;
    });
    try {
      run(client_->call("/v1/moved", "GET"));
      ADD_FAILURE() << status << " was taken as a success";
    } catch (const HTTPFailure& failure) {
      EXPECT_EQ(failure.status(), status);
    }
  }
  EXPECT_EQ(followed, 0);
  // A redirect is an ordinary failed call; it must not end the session.
  EXPECT_EQ(client_->state(), SessionState::active);
}

// A 403 becomes RetainedChunkUploadFailure only if the request and the reply's head look like a
// balancer's block and the body holds no service error. Otherwise the caller gets HTTPFailure with
// the status, even though the transport may already have read the body to decide.
TEST_F(APIClientIntegrationTest, TellsABalancersChunkRefusalFromTheServicesOwn) {
  const std::string chunkPath =
      std::string("/v1/capture-sessions/") + kCaptureSession + "/chunks/{sequence}";
  const std::string recoveryPath =
      std::string("/v1/recoveries/") + kCaptureSession + "/chunks/{sequence}";
  auto balancer = [](const Request&) {
    Reply reply =
        Reply::bytes(403, "<html><body><h1>403 Forbidden</h1></body></html>", "text/html");
    reply.headers.emplace_back("Server", "AWSELB/2.0");
    return reply;
  };
  // Both paths answer with the balancer's page by default; a case with a reply of its own scripts
  // it for its one concrete path, here only chunk 2.
  double_.service().route("PUT", chunkPath, balancer);
  double_.service().route("PUT", recoveryPath, balancer);

  struct Case {
    const char* name;
    std::string path;
    std::optional<Reply> reply;  // absent: the balancer's page
    bool edgeBlocked;
  };
  // Bears a balancer's Server header as well, so the header alone cannot settle the case: the JSON
  // error code in the body does.
  Reply serviceRefusal = Reply::error(403, "LEASE_CONFLICT");
  serviceRefusal.headers.emplace_back("Server", "awselb/2.0");
  const Case cases[] = {
      {"balancer page on a retained chunk",
       std::string("/v1/capture-sessions/") + kCaptureSession + "/chunks/1", std::nullopt, true},
      {"service refusal through the balancer",
       std::string("/v1/capture-sessions/") + kCaptureSession + "/chunks/2", serviceRefusal, false},
      {"balancer page on a recovery chunk",
       std::string("/v1/recoveries/") + kCaptureSession + "/chunks/3", std::nullopt, false},
  };
  for (const Case& c : cases) {
    if (c.reply) double_.service().script("PUT", c.path, ScriptedReply::respond(*c.reply));
    // Sixty-four hex digits, the length of a SHA-256 digest written in hex.
    const NativeSessionClient::AudioHeaders headers{{"X-Content-SHA256", std::string(64, 'a')}};
    try {
      // The key ends in the last character of the path, so chunk 2 is sent with "chunk-key-2" and
      // no two cases share a key.
      run(client_->native().audioData(c.path, "PUT", std::string(1000, 'p'), headers,
                                      "chunk-key-" + c.path.substr(c.path.size() - 1), [] {}));
      ADD_FAILURE() << c.name << ": accepted";
    } catch (const RetainedChunkUploadFailure&) {
      EXPECT_TRUE(c.edgeBlocked) << c.name;
    } catch (const HTTPFailure& failure) {
      EXPECT_FALSE(c.edgeBlocked) << c.name;
      EXPECT_EQ(failure.status(), 403) << c.name;
    }
  }
}

TEST_F(APIClientIntegrationTest, CloseCancelsAnExchangeInFlightWithoutReportingIt) {
  double_.service().route("GET", "/v1/slow",
                          [](const Request&) { return Reply::json(200, json::object()); });
  // Five seconds is longer than both the 3 s wait and the 2 s bound below, so only cancellation
  // can end the call in time.
  double_.service().script("GET", "/v1/slow", ScriptedReply::delayHandler(5s));
  bool told = false;
  client_->onConnectionFailure = [&](std::exception_ptr) { told = true; };

  auto outcome = start(client_->call("/v1/slow", "GET"));
  // Closing before the request has reached the service would not test an exchange in flight.
  ASSERT_TRUE(iterateUntil([&] { return double_.service().requests().size() == 1; }));
  const auto closedAt = std::chrono::steady_clock::now();
  client_->close();
  ASSERT_TRUE(iterateUntil([&] { return outcome->done; }, 3s));
  EXPECT_LT(std::chrono::steady_clock::now() - closedAt, 2s);
  // The cancellation is a transport error, but close() drops the callback before it invalidates
  // the transports.
  EXPECT_FALSE(told);
  const auto* transport = exceptionAs<TransportError>(outcome->error);
  ASSERT_NE(transport, nullptr) << "the call did not end as cancelled";
  EXPECT_EQ(transport->kind(), TransportErrorKind::cancelled);
}

// A new session replaces the client while its calls run: each ends as ended,
// the owner is not told of a connection failure, and nothing of the old
// client is touched when the service answers later.
TEST_F(APIClientIntegrationTest, DestroyingTheClientMidCallEndsTheCallAsEnded) {
  double_.service().route("GET", "/v1/slow",
                          [](const Request&) { return Reply::json(200, json::object()); });
  // The delay outlasts the reset but is shorter than the 1500 ms pumped at the end, so a late
  // answer arrives while the loop still runs.
  double_.service().script("GET", "/v1/slow", ScriptedReply::delayHandler(1s));
  bool told = false;
  client_->onConnectionFailure = [&](std::exception_ptr) { told = true; };

  auto outcome = start(client_->call("/v1/slow", "GET"));
  // Goes past APIClient::call(), so both the wrapper and the session client beneath it are caught
  // waiting.
  auto native = start(client_->native().call("/v1/slow", "GET"));
  ASSERT_TRUE(iterateUntil([&] { return double_.service().requests().size() == 2; }));
  client_.reset();
  ASSERT_TRUE(iterateUntil([&] { return outcome->done && native->done; }, 3s));
  EXPECT_FALSE(told);
  for (const auto& ended : {outcome, native}) {
    // Destruction gives SessionFailure::ended, whereas close() on a living client gives a
    // cancelled TransportError.
    const auto* failure = exceptionAs<SessionFailure>(ended->error);
    ASSERT_NE(failure, nullptr) << "the call did not end as ended";
    EXPECT_EQ(failure->kind(), SessionFailure::Kind::ended);
  }
  // The service's late answers find nothing to resume.
  iterateUntil([] { return false; }, 1500ms);
}

}  // namespace
}  // namespace norvale
