/*
 * Drives the readiness check through real HTTP, with libsoup on the test's own GLib loop and the
 * service double answering from another thread. A test scripts a reply, calls check(), which
 * iterates the loop until the spawned task has finished, and then looks at the captured exception
 * and at the requests the double recorded. The last test puts the same check inside
 * NativeStartupCoordinator and goes through a failure and a retry.
 */
#include <glib.h>
#include <gtest/gtest.h>

#include <chrono>
#include <exception>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>

#include "base/async/Task.h"
#include "base/async/TaskScope.h"
#include "base/check/ExceptionAs.h"
#include "features/launch/rules/NativeClientReadiness.h"
#include "features/launch/rules/NativeStartupCoordinator.h"
#include "features/session/rules/SessionFailure.h"
#include "platform/glib/GLibExecutor.h"
#include "platform/glib/GLibTestLoop.h"
#include "platform/net/TransportError.h"
#include "platform/soup/SoupHTTPTransport.h"
#include "service-double/DefaultRoutes.h"
#include "service-double/ServiceDouble.h"
#include "service-double/ServiceDoubleThread.h"

namespace norvale {
namespace {

using namespace std::chrono_literals;
using servicedouble::Reply;
using servicedouble::ScriptedReply;
using servicedouble::ServiceDoubleThread;

const std::string kReady = R"({"protocol":"quorel-native-v1","ready":true})";
const std::string kPath(NativeClientReadiness::path);

// The readiness check over libsoup on a private main context iterated by the
// test, against the service double on its own thread. Every wait has a
// watchdog.
class NativeClientReadinessIntegrationTest : public ::testing::Test {
 protected:
  NativeClientReadinessIntegrationTest() { installDefaultRoutes(service_.service()); }

  ~NativeClientReadinessIntegrationTest() override {
    transport_.reset();
    // Let the callbacks of aborted exchanges run while their executor lives.
    loop_.drain(100);
  }

  // The default limit lies well above the check's own five seconds, so a working time-out ends the
  // wait before the watchdog does.
  bool iterateUntil(const std::function<bool()>& done, std::chrono::milliseconds limit = 15s) {
    return loop_.iterateUntil(done, limit);
  }

  // Turns the task's outcome into plain variables the loop can poll. done is set last, on success
  // and failure alike, so error is final once done is true. Both references must outlive the
  // coroutine.
  static Task<void> collect(Task<void> task, std::exception_ptr& error, bool& done) {
    try {
      co_await std::move(task);
    } catch (...) {
      error = std::current_exception();
    }
    done = true;
  }

  // The error the check ended with, or null when it passed.
  std::exception_ptr check() {
    std::exception_ptr error;
    bool done = false;
    // Declared after error and done, so it is destroyed before them: if the watchdog throws, the
    // spawned task still has valid references while the scope goes away.
    TaskScope scope(executor_);
    scope.spawn(collect(NativeClientReadiness::checkURL(*transport_, service_.baseURL() + kPath),
                        error, done));
    if (!iterateUntil([&] { return done; }))
      throw std::runtime_error("watchdog: check still running");
    return error;
  }

  // A failed ASSERT returns from this helper only; the calling test carries on.
  static void expectRefused(const std::exception_ptr& error) {
    const auto* failure = exceptionAs<SessionFailure>(error);
    ASSERT_NE(failure, nullptr) << "not refused as an invalid configuration";
    EXPECT_EQ(failure->kind(), SessionFailure::Kind::invalidConfiguration);
  }

  void script(Reply reply, std::chrono::milliseconds delay = {}) {
    service_.service().script("GET", kPath, ScriptedReply::respond(std::move(reply), delay));
  }

  // The order matters: the executor is built on the loop's context and the transport on the
  // executor, and destruction runs the other way round.
  GLibTestLoop loop_;
  GLibExecutor executor_{loop_.context()};
  std::unique_ptr<SoupHTTPTransport> transport_ = std::make_unique<SoupHTTPTransport>(executor_);
  ServiceDoubleThread service_;
};

TEST_F(NativeClientReadinessIntegrationTest, TheServiceDoubleIsReady) {
  EXPECT_FALSE(check());
  const auto requests = service_.service().requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].method, "GET");
  EXPECT_EQ(requests[0].path, kPath);
  EXPECT_EQ(requests[0].header("Accept"), "application/json");
  EXPECT_FALSE(requests[0].header("Authorization"));
  EXPECT_FALSE(requests[0].header("Cookie"));
}

TEST_F(NativeClientReadinessIntegrationTest, ARedirectIsRefusedAndNeverFollowed) {
  bool targetRequested = false;
  service_.service().route("GET", "/v1/moved-readiness", [&](const servicedouble::Request&) {
    targetRequested = true;
    return Reply::bytes(200, kReady, "application/json");
  });
  // The redirect carries a ready body, so its status is the only thing that can get it refused.
  script(Reply{301, {{"Location", "/v1/moved-readiness"}}, kReady});

  expectRefused(check());

  EXPECT_FALSE(targetRequested);
  EXPECT_EQ(service_.service().requests().size(), 1u);
}

// Each reply is scripted just before the check that uses it. The padding is white space, so 1024
// and 1025 bytes hold the same JSON and only the size decides.
TEST_F(NativeClientReadinessIntegrationTest, RefusesWrongRepliesAndAcceptsTheLargestRightOne) {
  std::string atLimit = kReady;
  atLimit.resize(1024, ' ');
  std::string overLimit = kReady;
  overLimit.resize(1025, ' ');

  script(Reply::bytes(200, overLimit, "application/json"));
  expectRefused(check());
  script(Reply::bytes(200, R"({"protocol":"quorel-native-v2","ready":true})", "application/json"));
  expectRefused(check());
  script(Reply::bytes(200, R"({"protocol":"quorel-native-v1","ready":1})", "application/json"));
  expectRefused(check());
  script(Reply{503, {}, ""});
  expectRefused(check());
  script(Reply::bytes(200, atLimit, "application/json"));
  EXPECT_FALSE(check());
}

TEST_F(NativeClientReadinessIntegrationTest, NoAnswerWithinFiveSecondsIsATimeOut) {
  // Seven seconds is past the check's deadline but short of the 15-second watchdog.
  script(Reply::bytes(200, kReady, "application/json"), 7s);
  const auto start = std::chrono::steady_clock::now();

  std::exception_ptr error = check();

  const auto elapsed = std::chrono::steady_clock::now() - start;
  // The lower bound allows 100 ms of timer slack; the upper one lies below the 7-second reply, so
  // a check that waited for the answer would fail here.
  EXPECT_GE(elapsed, 4900ms);
  EXPECT_LT(elapsed, 6500ms);
  const auto* failure = exceptionAs<TransportError>(error);
  ASSERT_NE(failure, nullptr) << "not a time-out";
  EXPECT_EQ(failure->kind(), TransportErrorKind::timedOut);
}

Task<void> restoreNothing() {
  co_return;
}

// A whole start-up on the GLib loop: the service is down at first, the user
// retries once it is up.
TEST_F(NativeClientReadinessIntegrationTest, AStartUpWaitsForTheServiceAndRecoversOnRetry) {
  // Only the first request gets the 503; the retry falls through to the default route, which
  // reports ready.
  script(Reply{503, {}, ""});
  const std::string url = service_.baseURL() + kPath;
  int ready = 0;
  // The coordinator gets a function rather than a task, because a task runs once and each attempt
  // needs a new one. The lambda is no coroutine itself: checkURL takes its own copy of the URL.
  NativeStartupCoordinator coordinator(
      executor_, true, [this, url] { return NativeClientReadiness::checkURL(*transport_, url); },
      [] { return restoreNothing(); }, [] { return true; });
  coordinator.onReady = [&] { ++ready; };

  coordinator.start();
  // The first attempt must have failed and left the coordinator waiting before retry() is called.
  ASSERT_TRUE(iterateUntil(
      [&] { return coordinator.phase() == NativeStartupCoordinator::Phase::waiting; }));
  coordinator.retry();
  ASSERT_TRUE(iterateUntil([&] { return ready == 1; }));

  EXPECT_EQ(coordinator.snapshot(), NativeStartupCoordinator::ready());
  // One request for the failed start and one for the retry.
  EXPECT_EQ(service_.service().requests().size(), 2u);
}

}  // namespace
}  // namespace norvale
