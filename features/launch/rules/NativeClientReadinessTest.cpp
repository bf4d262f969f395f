/*
 * Tests the readiness rules without a network, at two levels. A table calls validate directly with
 * bodies and statuses, and the fixture then runs the whole check against a fake transport with
 * queued replies, errors or hangs, on an executor whose clock is moved by hand. Failures are
 * captured as exception pointers so that a test can tell a refusal from a transport error, a
 * time-out or a cancellation.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <exception>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "base/async/CancellationError.h"
#include "base/async/ManualExecutor.h"
#include "base/async/TaskScope.h"
#include "base/async/TaskTesting.h"
#include "base/check/ExceptionAs.h"
#include "features/launch/rules/NativeClientReadiness.h"
#include "features/launch/rules/NativeLaunchConfiguration.h"
#include "features/session/rules/SessionFailure.h"
#include "platform/net/FakeHTTPTransport.h"
#include "platform/net/TransportError.h"

namespace norvale {
namespace {

using namespace std::chrono_literals;
using Reply = FakeHTTPTransport::Reply;

const std::string kReady = R"({"protocol":"quorel-native-v1","ready":true})";
constexpr const char* kURL = "https://api.example.com/v1/client-readiness";

// Builds a queued reply. Without an expectedLength the body's real size is announced, -1 stands
// for no announcement, and another value can contradict the body. A pieceSize above zero splits
// the body into pieces of that many bytes.
Reply reply(int status, std::string body, std::optional<std::int64_t> expectedLength = std::nullopt,
            std::size_t pieceSize = 0, HTTPHeaders headers = {}) {
  Reply result;
  result.status = status;
  result.body = std::move(body);
  result.expectedLength = expectedLength;
  result.pieceSize = pieceSize;
  result.headers = std::move(headers);
  return result;
}

// Pads a JSON text with trailing white space to `size` bytes.
std::string padded(std::string text, std::size_t size) {
  text.resize(size, ' ');
  return text;
}

// False for a null pointer's worth of failure as well as for other errors: both the exception type
// and its kind must match.
bool isInvalidConfiguration(const std::exception_ptr& error) {
  const auto* failure = exceptionAs<SessionFailure>(error);
  return failure != nullptr && failure->kind() == SessionFailure::Kind::invalidConfiguration;
}

TEST(NativeClientReadiness, AcceptsOnlyTheExactReadyReply) {
  struct Case {
    std::string body;
    int status;
    bool accepted;
  };
  // The key order is free and trailing white space counts towards the size, so 1024 bytes pass and
  // 1025 do not. The other bodies each break one rule: the type or value of a member, the key set,
  // a repeated key, or the JSON text itself.
  const std::vector<Case> cases = {
      {kReady, 200, true},
      {R"({"ready":true,"protocol":"quorel-native-v1"})", 200, true},
      {padded(kReady, 1024), 200, true},
      {padded(kReady, 1025), 200, false},
      {kReady, 201, false},
      {kReady, 0, false},
      {R"({"protocol":"quorel-native-v1","ready":1})", 200, false},
      {R"({"protocol":"quorel-native-v1","ready":false})", 200, false},
      {R"({"protocol":"quorel-native-v1","ready":"true"})", 200, false},
      {R"({"protocol":"quorel-native-v1","ready":null})", 200, false},
      {R"({"protocol":"quorel-native-v2","ready":true})", 200, false},
      {R"({"protocol":"QUOREL-NATIVE-V1","ready":true})", 200, false},
      {R"({"protocol":["quorel-native-v1"],"ready":true})", 200, false},
      {R"({"ready":true})", 200, false},
      {R"({"protocol":"quorel-native-v1","ready":true,"version":1})", 200, false},
      {R"({"protocol":"quorel-native-v1","ready":true,"ready":true})", 200, false},
      {"[" + kReady + "]", 200, false},
      {"true", 200, false},
      {"", 200, false},
      {kReady + "}", 200, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.body + " / " + std::to_string(c.status));
    std::exception_ptr error;
    try {
      NativeClientReadiness::validate(c.body, c.status);
    } catch (...) {
      error = std::current_exception();
    }
    // Checking the kind as well keeps an escaped JSON library error from counting as a refusal.
    if (c.accepted)
      EXPECT_FALSE(error);
    else
      EXPECT_TRUE(error && isInvalidConfiguration(error));
  }
}

class NativeClientReadinessCheckTest : public ::testing::Test {
 protected:
  // The error checkURL ended with, or null when it passed.
  std::exception_ptr runCheck() {
    try {
      runTaskForTesting(executor_, NativeClientReadiness::checkURL(transport_, kURL));
    } catch (...) {
      return std::current_exception();
    }
    return nullptr;
  }

  // Time moves only through this executor, so the five-second deadline costs no real waiting.
  ManualExecutor executor_;
  FakeHTTPTransport transport_;
};

TEST_F(NativeClientReadinessCheckTest, SendsOneBareGETOfTheConfiguredOrigin) {
  transport_.enqueue(reply(200, kReady, std::nullopt, 0, {{"Content-Type", "application/json"}}));
  // The empty settings object gives no route, so the environment decides alone. Its origin is
  // normalised on the way: the host becomes lower case and https's port 443 is dropped, which is
  // why the request is expected at kURL. Personal discovery must come without a workspace ID.
  const auto configuration = NativeLaunchConfiguration(
      launchEnvironmentFrom({{"NORVALE_API_URL", "https://API.example.com:443"},
                             {"NORVALE_WORKSPACE_MODE", "PERSONAL_DISCOVERY"}}),
      nlohmann::json::object(), false);

  runTaskForTesting(executor_, NativeClientReadiness::check(transport_, configuration));

  ASSERT_EQ(transport_.requests().size(), 1u);
  const HTTPRequest& request = transport_.requests()[0];
  EXPECT_EQ(request.method, "GET");
  EXPECT_EQ(request.url, kURL);
  EXPECT_EQ(request.body, "");
  EXPECT_EQ(request.headers.get("Accept"), "application/json");
  // Accept is the only header, so no credential or cookie was added by the check.
  EXPECT_EQ(request.headers.size(), 1u);
  EXPECT_EQ(request.idleTimeout, 5s);
  EXPECT_EQ(request.totalTimeout, 5s);
}

TEST_F(NativeClientReadinessCheckTest, RefusesWrongStatusesAndOversizedBodies) {
  struct Case {
    std::string name;
    Reply reply;
    bool accepted;
  };
  const std::string oversized = padded(kReady, 1025);
  // The first refusals come from the status or the announced length, before any body is read. The
  // unannounced and understated ones must be caught while reading: 1025 bytes announced as 10 pass
  // the first test, ten pieces of 100 make 1000, and the last 25 exceed the 24 bytes left. Sent
  // one at a time, the 1025th byte finds no room.
  const std::vector<Case> cases = {
      {"a redirect to a ready reply elsewhere",
       reply(301, kReady, std::nullopt, 0,
             {{"Location", "https://elsewhere.example.com/v1/client-readiness"}}),
       false},
      {"a 302 without a body", reply(302, "", std::nullopt, 0, {{"Location", "/"}}), false},
      {"a 204", reply(204, ""), false},
      {"a 401 challenge",
       reply(401, "", std::nullopt, 0, {{"WWW-Authenticate", "Basic realm=\"x\""}}), false},
      {"a 503 with a ready body", reply(503, kReady), false},
      {"1025 bytes announced", reply(200, oversized), false},
      {"1025 bytes announced, fewer sent", reply(200, kReady, 1025), false},
      {"1025 bytes unannounced, one at a time", reply(200, oversized, -1, 1), false},
      {"1025 bytes announced as 10", reply(200, oversized, 10, 100), false},
      {"a long unannounced body", reply(200, padded(kReady, 100000), -1, 7), false},
      {"1024 bytes announced", reply(200, padded(kReady, 1024)), true},
      {"1024 bytes unannounced, in pieces", reply(200, padded(kReady, 1024), -1, 100), true},
  };
  // Runs along with the transport's own count, which is cumulative over the cases: a refusal must
  // raise it by one, and an accepted reply must leave it alone because its body was read to the
  // end.
  std::size_t refused = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    transport_.enqueue(c.reply);
    std::exception_ptr error = runCheck();
    if (c.accepted) {
      EXPECT_FALSE(error);
    } else {
      EXPECT_TRUE(error && isInvalidConfiguration(error));
      ++refused;
    }
    // Every refusal gives up the transfer before its body ended.
    EXPECT_EQ(transport_.stoppedBodies(), refused);
  }
  // One request for each case, so a refusal is not retried.
  EXPECT_EQ(transport_.requests().size(), cases.size());
}

TEST_F(NativeClientReadinessCheckTest, NetworkFailuresPassThroughUnchanged) {
  // The two failures are queued in the order the loop below expects them: one before any response,
  // the other in the middle of a body.
  transport_.enqueueError(
      std::make_exception_ptr(TransportError(TransportErrorKind::cannotConnectToHost)));
  // The full length is announced but only ten bytes arrive before bodyError. The check must report
  // the lost connection, not refuse the truncated JSON.
  Reply cut = reply(200, kReady.substr(0, 10), static_cast<std::int64_t>(kReady.size()));
  cut.bodyError =
      std::make_exception_ptr(TransportError(TransportErrorKind::networkConnectionLost));
  transport_.enqueue(cut);

  for (TransportErrorKind expected :
       {TransportErrorKind::cannotConnectToHost, TransportErrorKind::networkConnectionLost}) {
    std::exception_ptr error = runCheck();
    const auto* failure = exceptionAs<TransportError>(error);
    ASSERT_NE(failure, nullptr) << "not a TransportError";
    EXPECT_EQ(failure->kind(), expected);
  }
}

TEST_F(NativeClientReadinessCheckTest, GivesUpAfterFiveSecondsWithoutAnAnswer) {
  transport_.enqueueHang();
  const Nanoseconds startedAt = executor_.clock().now(ClockKind::uptime);

  std::exception_ptr error = runCheck();

  // The clock is manual, so the deadline can be compared exactly, without the slack a real timer
  // needs.
  EXPECT_EQ(executor_.clock().now(ClockKind::uptime) - startedAt, 5s);
  const auto* failure = exceptionAs<TransportError>(error);
  ASSERT_NE(failure, nullptr) << "not a time-out";
  EXPECT_EQ(failure->kind(), TransportErrorKind::timedOut);
}

TEST_F(NativeClientReadinessCheckTest, CancellingTheTaskEndsTheCheckWithCancellation) {
  transport_.enqueueHang();
  std::exception_ptr error;
  bool done = false;
  TaskScope scope(executor_);
  // The lambda captures nothing and takes references as parameters: a coroutine's parameters are
  // kept in its frame, while captures would live in the lambda object. The three objects must
  // outlive the task.
  auto body = [](FakeHTTPTransport& transport, std::exception_ptr& error,
                 bool& done) -> Task<void> {
    try {
      co_await NativeClientReadiness::checkURL(transport, kURL);
    } catch (...) {
      error = std::current_exception();
    }
    done = true;
  };
  TaskHandle handle = scope.spawn(body(transport_, error, done));
  // One second lets the check start and hang but stays short of its deadline, so the cancellation
  // below is what ends it.
  executor_.advance(1s);
  ASSERT_FALSE(done);

  handle.cancel();
  // cancel() is followed by a run of the executor so that the task can resume, store its error and
  // set done.
  executor_.runUntilIdle();

  ASSERT_TRUE(done);
  EXPECT_THROW(std::rethrow_exception(error), CancellationError);
}

}  // namespace
}  // namespace norvale
