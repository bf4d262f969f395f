/*
 * Runs a LeaseHeartbeat on a manually advanced clock and checks that a replaced heartbeat cannot
 * disturb its successor's renewal. The host keeps each request with its open completion, so the
 * case decides when and in which order replies arrive. The lease is shared by reference between
 * the heartbeat and the fixture, which lets the case swap it as a resume would. Sleeps and the
 * lease clock both follow the executor's uptime.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <exception>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "base/async/Cancellation.h"
#include "base/async/Completion.h"
#include "base/async/ManualExecutor.h"
#include "base/async/Sleep.h"
#include "base/async/TaskScope.h"
#include "features/recording/coordinator/LeaseHeartbeat.h"
#include "features/recording/coordinator/LeaseHeartbeatHost.h"
#include "features/recording/ingress/CaptureLease.h"
#include "platform/audio/AudioCaptureFailure.h"

namespace norvale {
namespace {

using json = nlohmann::json;
using std::chrono::seconds;

constexpr std::uint64_t kIntervalNS = 10'000'000'000;
constexpr const char* kSession = "0b5e7f6a-2c1d-4e3f-8a9b-7c6d5e4f3a2b";

// A recording that lets the heartbeat run and answers each heartbeat when
// the test says so; the answer cannot be withdrawn, as a reply already on
// its way cannot.
class RecordingStandIn final : public LeaseHeartbeatHost {
 public:
  explicit RecordingStandIn(const ManualExecutor& executor) : executor_(executor) {}
  // The reply is empty until sendHeartbeat starts to wait, so a case must see the request in
  // `sent` before it resolves it. Shared ownership keeps the entry valid for both the list and the
  // waiting coroutine.
  struct Sent {
    json body;
    std::string key;
    std::optional<Completion<json>> reply;
  };

  std::optional<crypto::UUID> run = crypto::UUID::random();
  // Set by the fixture once the heartbeat exists; leaseRenewed reads through it, so it must be set
  // before a renewal succeeds.
  const LeaseHeartbeat* heartbeat = nullptr;
  std::vector<std::shared_ptr<Sent>> sent;
  int drainWakes = 0;
  int renewals = 0;
  // Starts true, so the final check for false passes only if leaseRenewed ran and found the mark
  // cleared.
  bool renewingWhenRenewed = true;
  std::vector<std::exception_ptr> failures;

  void fence(std::int64_t, const CancellationToken& cancellation) const override {
    if (cancellation.isCancelled())
      throw AudioCaptureFailure(AudioCaptureFailure::Kind::staleEpoch);
  }
  bool onRun(const std::optional<crypto::UUID>& candidate) const override {
    return candidate == run;
  }
  // With no control exchange and continuous renewal, the loop goes from its sleep to the request
  // without calling awaitAcknowledgements.
  bool controlRunning() const override { return false; }
  bool continuousLeaseRenewal() const override { return true; }
  Task<bool> awaitAcknowledgements(std::int64_t, std::optional<crypto::UUID>,
                                   CancellationToken) override {
    co_return true;
  }
  // Session and generation stay constant, so the loop's comparison after a reply cannot be what
  // stops a late one.
  std::string sessionID() const override { return kSession; }
  std::int64_t captureGeneration() const override { return 0; }
  Task<json> sendHeartbeat(std::string, json body, std::string key, std::int64_t) override {
    auto heartbeatSent = std::make_shared<Sent>(Sent{std::move(body), std::move(key), {}});
    sent.push_back(heartbeatSent);
    co_return co_await CompletionAwaiter<json>(
        [heartbeatSent](Completion<json> completion, const TaskContext&) {
          // The empty function gives a cancellation nothing to undo: the request stays open until
          // the case resolves it.
          heartbeatSent->reply.emplace(std::move(completion));
          return std::function<void()>();
        });
  }
  Task<json> readSession(std::string, std::int64_t) override { co_return json::object(); }
  void adoptSession(const json&) override {}
  void applyRenewedLease(const json&, const std::string&, double) override {}
  void leaseRenewed() override {
    ++renewals;
    renewingWhenRenewed = heartbeat->renewing();
  }
  void wakeUploader() override {}
  void wakeDrain() override { ++drainWakes; }
  void heartbeatFailed(std::exception_ptr error, std::int64_t, std::optional<crypto::UUID>,
                       bool) override {
    failures.push_back(std::move(error));
  }
  Task<void> sleepNS(std::uint64_t ns) override {
    co_await sleepFor(ClockKind::uptime, std::chrono::nanoseconds(ns));
  }
  // The lease clock is the executor's uptime, which the waits move.
  std::uint64_t leaseNowNS() const override {
    return static_cast<std::uint64_t>(executor_.now(ClockKind::uptime).count());
  }
  double spoolNow() const override { return 0.0; }

 private:
  const ManualExecutor& executor_;
};

// Echoes the request's key and sequence, which the loop hands to classify and accept; `version` is
// the lease version the reply grants.
json continueReply(const RecordingStandIn::Sent& sent, std::int64_t version) {
  return {{"client_request_id", sent.key},
          {"required_action", "CONTINUE"},
          {"heartbeat_seq", sent.body.at("heartbeat_seq")},
          {"lease_version", version}};
}

class LeaseHeartbeatTest : public ::testing::Test {
 protected:
  // The optional lets the heartbeat be built here, when scope_ exists, although scope_ is declared
  // after it in order to be destroyed first.
  LeaseHeartbeatTest() {
    heartbeat_.emplace(LeaseHeartbeat::Environment{kIntervalNS, "meeting"}, lease_, recording_,
                       scope_);
    recording_.heartbeat = &*heartbeat_;
  }

  std::uint64_t now() const {
    return static_cast<std::uint64_t>(executor_.now(ClockKind::uptime).count());
  }
  CaptureLease freshLease(std::int64_t version) const {
    return CaptureLease(version, 0, now(), now());
  }

  ManualExecutor executor_;
  RecordingStandIn recording_{executor_};
  std::optional<CaptureLease> lease_;
  std::optional<LeaseHeartbeat> heartbeat_;
  TaskScope scope_{executor_};  // last: its tasks go before what they use
};

// A resume renews the lease itself and starts a new heartbeat while the
// previous heartbeat's reply is still on its way: when that reply comes in,
// the replaced heartbeat ends without touching the new one's renewal.
TEST_F(LeaseHeartbeatTest, AReplacedHeartbeatLeavesTheNewOnesRenewalInPlace) {
  lease_.emplace(freshLease(1));
  heartbeat_->begin(1, recording_.run);
  // Exactly one interval, so the first sleep ends and a single request goes out.
  executor_.advance(seconds(10));
  ASSERT_EQ(recording_.sent.size(), 1u);
  EXPECT_TRUE(heartbeat_->renewing());

  // Version 2 replaces version 1 along with its pending request, so whatever is pending from here
  // on belongs to the second heartbeat.
  lease_.emplace(freshLease(2));
  heartbeat_->begin(1, recording_.run);
  executor_.advance(seconds(10));
  ASSERT_EQ(recording_.sent.size(), 2u);
  EXPECT_EQ(recording_.sent[1]->body.at("lease_version"), 2);
  ASSERT_TRUE(lease_->pending());

  // Both heartbeats have the same run, so onRun cannot tell them apart. The first is stopped by
  // its cancellation, then releaseRenewal(1) finds owner 2 and returns, hence no drain wake and no
  // renewal.
  recording_.sent[0]->reply->resolve(continueReply(*recording_.sent[0], 2));
  executor_.runUntilIdle();
  EXPECT_TRUE(heartbeat_->renewing());
  EXPECT_TRUE(lease_->pending()) << "the new lease's renewal was dropped";
  EXPECT_EQ(recording_.drainWakes, 0);
  EXPECT_EQ(recording_.renewals, 0);
  EXPECT_TRUE(recording_.failures.empty());

  recording_.sent[1]->reply->resolve(continueReply(*recording_.sent[1], 3));
  executor_.runUntilIdle();
  EXPECT_FALSE(heartbeat_->renewing());
  EXPECT_FALSE(lease_->pending());
  // The second reply carries version 3, which accept puts in place of 2.
  EXPECT_EQ(lease_->version(), 3);
  EXPECT_EQ(recording_.renewals, 1);
  EXPECT_FALSE(recording_.renewingWhenRenewed) << "what waited for the renewal was told too early";
  EXPECT_TRUE(recording_.failures.empty());
  // After a renewal the loop goes back to its sleep instead of ending.
  EXPECT_TRUE(heartbeat_->running());
}

}  // namespace
}  // namespace norvale
