#include <gtest/gtest.h>

#include <cstdint>
#include <exception>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "base/async/ManualExecutor.h"
#include "base/async/TaskScope.h"
#include "features/recording/coordinator/TransientSessionRetry.h"
#include "features/recording/coordinator/TransientSessionRetryHost.h"
#include "features/recording/rules/OperationFailure.h"
#include "features/recording/stream/AudioReconnectNeeded.h"
#include "features/session/http/HTTPFailure.h"
#include "platform/audio/AudioCaptureFailure.h"
#include "platform/net/TransportError.h"

namespace norvale {
namespace {

using json = nlohmann::json;
using CaptureKind = AudioCaptureFailure::Kind;

constexpr std::uint64_t startNS = 100'000'000'000;

// A recording whose lease clock moves only while a retry waits; it keeps
// the waits and the network notices it was given.
class CallingRecording final : public TransientSessionRetryHost {
 public:
  explicit CallingRecording(const std::optional<CaptureLease>& lease) : lease_(lease) {}

  std::uint64_t nowNS = startNS;
  std::vector<std::uint64_t> waits;
  int networkNotices = 0;

  void fence(std::int64_t, const CancellationToken&) const override {}
  void checkCaptureLease() const override {
    if (!lease_ || nowNS >= lease_->deadlineNS())
      throw AudioCaptureFailure(CaptureKind::leaseExpired);
  }
  void waitingForNetwork(std::int64_t) override { ++networkNotices; }
  Task<void> sleepNS(std::uint64_t ns) override {
    waits.push_back(ns);
    nowNS += ns;
    co_return;
  }
  std::uint64_t leaseNowNS() const override { return nowNS; }
  // A fixed draw, so that each wait is known.
  double jitter() override { return 0.5; }

 private:
  const std::optional<CaptureLease>& lease_;
};

// A call that fails with the scripted errors in turn, then answers.
struct ScriptedCall {
  std::vector<std::exception_ptr> failures;
  int tries = 0;

  std::function<Task<json>()> operation() {
    return [this]() -> Task<json> {
      const int attempt = tries++;
      if (attempt < static_cast<int>(failures.size())) std::rethrow_exception(failures[attempt]);
      co_return json{{"attempt", attempt}};
    };
  }
};

class TransientSessionRetryTest : public ::testing::Test {
 protected:
  // A lease granted by a reply at startNS to a request sent `age` earlier.
  void grantLease(std::uint64_t ageNS) { lease.emplace(1, 0, startNS - ageNS, startNS); }

  // Runs the retry of `call` to its end: the reply, or the error it let out.
  std::optional<json> run(ScriptedCall& call, std::exception_ptr& error) {
    std::optional<json> reply;
    scope.spawn([](TransientSessionRetry& retry, ScriptedCall& call, std::optional<json>& reply,
                   std::exception_ptr& error) -> Task<void> {
      try {
        reply = co_await retry.run(1, call.operation());
      } catch (...) {
        error = std::current_exception();
      }
    }(retry, call, reply, error));
    executor.runUntilIdle();
    return reply;
  }

  ManualExecutor executor;
  std::optional<CaptureLease> lease;
  CallingRecording recording{lease};
  TransientSessionRetry retry{lease, recording};
  TaskScope scope{executor};
};

// A call is tried again only after a failure that passes; any other
// reaches the caller at once, untried again.
TEST_F(TransientSessionRetryTest, RepeatsOnlyPassingFailures) {
  struct Case {
    const char* name;
    std::exception_ptr failure;
    bool repeated;
  };
  const std::vector<Case> cases = {
      {"request timeout", std::make_exception_ptr(HTTPFailure(408)), true},
      {"server error", std::make_exception_ptr(HTTPFailure(500)), true},
      {"server error of an operation",
       std::make_exception_ptr(
           OperationFailure(FailureStage::heartbeat, std::make_exception_ptr(HTTPFailure(500)))),
       true},
      {"service unavailable", std::make_exception_ptr(HTTPFailure(503)), true},
      {"concurrent change", std::make_exception_ptr(HTTPFailure(409, "CONCURRENT_CHANGE")), true},
      {"lost connection",
       std::make_exception_ptr(TransportError(TransportErrorKind::networkConnectionLost)), true},
      {"a reconnect", std::make_exception_ptr(AudioReconnectNeeded()), true},
      {"not found", std::make_exception_ptr(HTTPFailure(404)), false},
      {"lease conflict", std::make_exception_ptr(HTTPFailure(409, "LEASE_CONFLICT")), false},
      {"untrusted certificate",
       std::make_exception_ptr(TransportError(TransportErrorKind::serverCertificateUntrusted)),
       false},
      {"a capture failure", std::make_exception_ptr(AudioCaptureFailure(CaptureKind::invalidState)),
       false},
  };
  grantLease(0);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    recording.waits.clear();
    recording.networkNotices = 0;
    ScriptedCall call{{c.failure, c.failure}};
    std::exception_ptr error;

    const std::optional<json> reply = run(call, error);

    if (c.repeated) {
      ASSERT_TRUE(reply);
      EXPECT_EQ((*reply)["attempt"], 2);
      EXPECT_FALSE(error);
      EXPECT_EQ(recording.waits.size(), 2u);
      EXPECT_EQ(recording.networkNotices, 2);
    } else {
      EXPECT_FALSE(reply);
      EXPECT_EQ(error, c.failure);
      EXPECT_EQ(call.tries, 1);
      EXPECT_TRUE(recording.waits.empty());
      EXPECT_EQ(recording.networkNotices, 0);
    }
  }
}

// The waits stay short while the outage is young and grow after; none
// outlasts the lease, and once the lease ran out nothing more is sent.
TEST_F(TransientSessionRetryTest, WaitsGrowButNeverOutlastTheLease) {
  struct Case {
    const char* name;
    std::uint64_t leaseLeftNS;
    int failures;
    int tries;
    std::optional<std::uint64_t> lastWaitNS;  // none: not checked
    bool leaseEnds;
  };
  const std::vector<Case> cases = {
      {"a short outage", 60'000'000'000, 3, 4, std::nullopt, false},
      {"the lease ends within the first wait", 200'000'000, 5, 1, 200'000'000, true},
      {"the lease ends later", 1'100'000'000, 5, 3, 100'000'000, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    recording.nowNS = startNS;
    recording.waits.clear();
    grantLease(CaptureLease::termNS - c.leaseLeftNS);
    ScriptedCall call;
    for (int i = 0; i < c.failures; ++i)
      call.failures.push_back(std::make_exception_ptr(HTTPFailure(503)));
    std::exception_ptr error;

    const std::optional<json> reply = run(call, error);

    EXPECT_EQ(call.tries, c.tries);
    EXPECT_EQ(reply.has_value(), !c.leaseEnds);
    EXPECT_EQ(AudioCaptureFailure::kindOf(error),
              c.leaseEnds ? std::optional(CaptureKind::leaseExpired) : std::nullopt);
    ASSERT_FALSE(recording.waits.empty());
    for (const std::uint64_t wait : recording.waits) {
      EXPECT_GT(wait, 0u);
      EXPECT_LE(wait, 500'000'000u);
    }
    if (c.lastWaitNS) EXPECT_EQ(recording.waits.back(), *c.lastWaitNS);
    EXPECT_LE(recording.nowNS, lease->deadlineNS());
  }

  // Past the fast phase of ten seconds the waits lengthen.
  recording.nowNS = startNS;
  recording.waits.clear();
  grantLease(0);
  ScriptedCall longOutage;
  for (int i = 0; i < 28; ++i)
    longOutage.failures.push_back(
        std::make_exception_ptr(TransportError(TransportErrorKind::timedOut)));
  std::exception_ptr error;
  ASSERT_TRUE(run(longOutage, error));
  EXPECT_EQ(recording.waits.front(), recording.waits[1]);
  EXPECT_GT(recording.waits.back(), recording.waits.front());
}

}  // namespace
}  // namespace norvale
