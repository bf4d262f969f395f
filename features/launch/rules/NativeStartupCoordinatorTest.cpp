#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <string>
#include <vector>

#include "base/async/CancellationError.h"
#include "base/async/ManualExecutor.h"
#include "base/async/Sleep.h"
#include "features/launch/rules/NativeClientReadiness.h"
#include "features/launch/rules/NativeStartupCoordinator.h"
#include "platform/net/FakeHTTPTransport.h"
#include "platform/net/TransportError.h"

namespace norvale {
namespace {

using namespace std::chrono_literals;
using Phase = NativeStartupCoordinator::Phase;

const std::string kConfigurationRequired =
    "接続先の設定がありません。アプリの配布元に確認してください。";
const std::string kChecking = "サーバーへの接続を確認しています…";
const std::string kWaiting =
    "サーバーに接続できません。接続先を起動してから、もう一度お試しください。";
const std::string kRestoring = "ログイン状態を確認しています…";

// The service and the login store as the coordinator sees them: each step
// takes a second of virtual uptime; the check then fails when told to.
struct Script {
  std::exception_ptr checkError;
  std::exception_ptr restoreError;
  int checks = 0;
  int checksEnded = 0;  // however they ended: returned, threw or destroyed
  int checksCancelled = 0;
  int restores = 0;
  int restoresCancelled = 0;
  int restoresFinished = 0;
};

struct EndCounter {
  int& ended;
  ~EndCounter() { ++ended; }
};

Task<void> scriptedCheck(std::shared_ptr<Script> script) {
  ++script->checks;
  EndCounter counter{script->checksEnded};
  try {
    co_await sleepFor(ClockKind::uptime, 1s);
  } catch (const CancellationError&) {
    ++script->checksCancelled;
    throw;
  }
  if (script->checkError) std::rethrow_exception(script->checkError);
}

Task<void> scriptedRestore(std::shared_ptr<Script> script) {
  ++script->restores;
  try {
    co_await sleepFor(ClockKind::uptime, 1s);
  } catch (const CancellationError&) {
    ++script->restoresCancelled;
    throw;
  }
  ++script->restoresFinished;
  if (script->restoreError) std::rethrow_exception(script->restoreError);
}

class NativeStartupCoordinatorTest : public ::testing::Test {
 protected:
  // A coordinator on the scripted check and restore; `events` gets every
  // snapshot onChange saw and "onReady" for each ready call.
  std::unique_ptr<NativeStartupCoordinator> make(bool configured = true) {
    auto coordinator = std::make_unique<NativeStartupCoordinator>(
        executor_, configured, [script = script_] { return scriptedCheck(script); },
        [script = script_] { return scriptedRestore(script); }, [this] { return current_; });
    wire(*coordinator);
    return coordinator;
  }

  void wire(NativeStartupCoordinator& coordinator) {
    coordinator.onChange = [this, &coordinator] { events_.push_back(coordinator.snapshot()); };
    coordinator.onReady = [this] { events_.push_back("onReady"); };
  }

  static nlohmann::json slot(const char* phase, bool busy, const std::string& message) {
    return {{"phase", phase}, {"busy", busy}, {"message", message}};
  }

  ManualExecutor executor_;
  std::shared_ptr<Script> script_ = std::make_shared<Script>();
  bool current_ = true;
  std::vector<nlohmann::json> events_;
};

TEST_F(NativeStartupCoordinatorTest, WithoutAConfigurationOnlyReportsThatOneIsRequired) {
  auto coordinator = make(false);
  const nlohmann::json required = slot("CONFIGURATION_REQUIRED", false, kConfigurationRequired);
  EXPECT_EQ(coordinator->snapshot(), required);

  coordinator->start();
  coordinator->start();
  coordinator->retry();
  executor_.advance(10s);

  EXPECT_EQ(events_, std::vector<nlohmann::json>{required});
  EXPECT_EQ(coordinator->phase(), Phase::configurationRequired);
  EXPECT_EQ(script_->checks, 0);
  EXPECT_EQ(script_->restores, 0);
}

TEST_F(NativeStartupCoordinatorTest, ChecksThenRestoresThenReportsReady) {
  auto coordinator = make();
  EXPECT_EQ(coordinator->snapshot(), slot("CHECKING", true, kChecking));

  coordinator->start();
  executor_.runUntilIdle();
  EXPECT_EQ(script_->checks, 1);
  EXPECT_EQ(script_->restores, 0);
  executor_.advance(1s);
  EXPECT_EQ(script_->restores, 1);
  EXPECT_EQ(coordinator->phase(), Phase::restoring);
  executor_.advance(1s);

  const std::vector<nlohmann::json> expected = {slot("CHECKING", true, kChecking),
                                                slot("RESTORING", true, kRestoring),
                                                slot("READY", false, ""), "onReady"};
  EXPECT_EQ(events_, expected);
  EXPECT_EQ(coordinator->snapshot(), NativeStartupCoordinator::ready());
  EXPECT_EQ(NativeStartupCoordinator::ready(), slot("READY", false, ""));

  // READY is final.
  coordinator->retry();
  coordinator->start();
  executor_.advance(10s);
  EXPECT_EQ(events_.size(), expected.size());
  EXPECT_EQ(script_->checks, 1);
}

TEST_F(NativeStartupCoordinatorTest, AFailedCheckWaitsUntilTheUserRetries) {
  script_->checkError = std::make_exception_ptr(TransportError(TransportErrorKind::timedOut));
  auto coordinator = make();
  coordinator->start();
  executor_.advance(1s);

  EXPECT_EQ(coordinator->snapshot(), slot("WAITING_FOR_SERVER", false, kWaiting));
  EXPECT_EQ(script_->restores, 0);
  executor_.advance(60s);
  EXPECT_EQ(script_->checks, 1) << "nothing retries on its own";

  script_->checkError = nullptr;
  coordinator->retry();
  EXPECT_EQ(coordinator->phase(), Phase::checking);
  // Retries while checking or restoring start nothing.
  executor_.runUntilIdle();
  coordinator->retry();
  executor_.advance(1s);
  EXPECT_EQ(coordinator->phase(), Phase::restoring);
  coordinator->retry();
  executor_.advance(1s);

  EXPECT_EQ(script_->checks, 2);
  EXPECT_EQ(script_->restores, 1);
  const std::vector<nlohmann::json> expected = {
      slot("CHECKING", true, kChecking), slot("WAITING_FOR_SERVER", false, kWaiting),
      slot("CHECKING", true, kChecking), slot("RESTORING", true, kRestoring),
      slot("READY", false, ""),          "onReady"};
  EXPECT_EQ(events_, expected);
}

// The shell keeps its start-up slot while the number stands: every step
// that changes the snapshot moves it, and a step that leaves the snapshot as
// it was (a start into the phase it began in, a retry with nothing to retry,
// a close) leaves it too.
TEST_F(NativeStartupCoordinatorTest, TheSnapshotsNumberMovesExactlyWhenTheSnapshotDoes) {
  script_->checkError = std::make_exception_ptr(TransportError(TransportErrorKind::timedOut));
  auto coordinator = make();
  struct Seen {
    nlohmann::json snapshot;
    std::uint64_t revision;
  };
  std::vector<Seen> seen;
  const auto look = [&] {
    seen.push_back({coordinator->snapshot(), coordinator->snapshotRevision()});
  };
  coordinator->onChange = look;

  look();
  coordinator->retry();  // not started: nothing to retry
  look();
  coordinator->start();   // into the phase it began in
  executor_.advance(1s);  // the check fails
  coordinator->retry();
  executor_.advance(1s);  // and fails again
  look();
  script_->checkError = nullptr;
  coordinator->retry();
  executor_.advance(1s);
  executor_.advance(1s);  // ready
  coordinator->retry();
  coordinator->close();
  look();

  std::vector<std::string> phases;
  for (const Seen& s : seen) phases.push_back(s.snapshot.at("phase").get<std::string>());
  const std::vector<std::string> expected = {"CHECKING",
                                             "CHECKING",
                                             "CHECKING",
                                             "WAITING_FOR_SERVER",
                                             "CHECKING",
                                             "WAITING_FOR_SERVER",
                                             "WAITING_FOR_SERVER",
                                             "CHECKING",
                                             "RESTORING",
                                             "READY",
                                             "READY"};
  ASSERT_EQ(phases, expected);
  for (std::size_t i = 1; i < seen.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(seen[i].revision == seen[i - 1].revision, seen[i].snapshot == seen[i - 1].snapshot);
  }
}

TEST_F(NativeStartupCoordinatorTest, RetryDoesNothingBeforeStart) {
  script_->checkError = std::make_exception_ptr(std::runtime_error("down"));
  auto coordinator = make();
  coordinator->retry();
  executor_.advance(5s);
  EXPECT_EQ(script_->checks, 0);
  EXPECT_TRUE(events_.empty());
}

// The coordinator on the real readiness check, against scripted replies.
TEST_F(NativeStartupCoordinatorTest, OnlyTheExactReadyReplyLeadsToTheRestore) {
  struct Case {
    std::string body;
    Phase phase;
  };
  const std::vector<Case> cases = {
      {R"({"protocol":"quorel-native-v1","ready":true})", Phase::ready},
      {R"({"protocol":"quorel-native-v1","ready":1})", Phase::waiting},
      {R"({"protocol":"quorel-native-v1","ready":false})", Phase::waiting},
      {R"({"extra":0,"protocol":"quorel-native-v1","ready":true})", Phase::waiting},
      {R"({"protocol":"quorel-native-v0","ready":true})", Phase::waiting},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.body);
    FakeHTTPTransport transport;
    FakeHTTPTransport::Reply reply;
    reply.body = c.body;
    transport.enqueue(reply);
    auto script = std::make_shared<Script>();
    NativeStartupCoordinator coordinator(
        executor_, true,
        [&transport] {
          return NativeClientReadiness::checkURL(
              transport, "https://api.example.com" + std::string(NativeClientReadiness::path));
        },
        [script] { return scriptedRestore(script); }, [] { return true; });
    coordinator.start();
    executor_.advance(5s);
    EXPECT_EQ(coordinator.phase(), c.phase);
    EXPECT_EQ(script->restores, c.phase == Phase::ready ? 1 : 0);
  }
}

TEST_F(NativeStartupCoordinatorTest, CloseDuringTheRestorePreventsReady) {
  auto coordinator = make();
  coordinator->start();
  executor_.advance(1500ms);
  ASSERT_EQ(coordinator->phase(), Phase::restoring);
  const std::size_t before = events_.size();

  coordinator->close();
  executor_.advance(10s);

  EXPECT_EQ(script_->restoresCancelled, 1);
  EXPECT_EQ(script_->restoresFinished, 0);
  EXPECT_EQ(coordinator->phase(), Phase::restoring);
  EXPECT_EQ(events_.size(), before);
}

TEST_F(NativeStartupCoordinatorTest, NothingRunsAfterClose) {
  script_->checkError = std::make_exception_ptr(std::runtime_error("down"));
  auto waiting = make();
  waiting->start();
  executor_.advance(1s);
  ASSERT_EQ(waiting->phase(), Phase::waiting);
  waiting->close();
  waiting->retry();

  auto closedFirst = make();
  closedFirst->close();
  closedFirst->start();
  executor_.advance(10s);

  EXPECT_EQ(script_->checks, 1);
  EXPECT_EQ(closedFirst->phase(), Phase::checking);
}

TEST_F(NativeStartupCoordinatorTest, AStaleContextEndsTheAttemptSilently) {
  auto coordinator = make();
  coordinator->start();
  executor_.runUntilIdle();
  const std::size_t before = events_.size();

  current_ = false;
  executor_.advance(5s);

  EXPECT_EQ(coordinator->phase(), Phase::checking);
  EXPECT_EQ(events_.size(), before);
  EXPECT_EQ(script_->restores, 0);

  // Nor does an attempt start while the context is not current.
  auto other = make();
  other->start();
  executor_.advance(5s);
  EXPECT_EQ(script_->checks, 1);
  EXPECT_EQ(events_.size(), before);
}

TEST_F(NativeStartupCoordinatorTest, CallbacksMayCloseTheCoordinator) {
  auto coordinator = make();
  coordinator->onChange = [&] {
    events_.push_back(coordinator->snapshot());
    if (coordinator->phase() == Phase::restoring) coordinator->close();
  };
  coordinator->start();
  executor_.advance(10s);

  EXPECT_EQ(script_->restores, 0);
  EXPECT_EQ(coordinator->phase(), Phase::restoring);
  EXPECT_EQ(events_.back(), slot("RESTORING", true, kRestoring));
}

TEST_F(NativeStartupCoordinatorTest, DestroyingTheCoordinatorCancelsItsAttempt) {
  auto coordinator = make();
  coordinator->start();
  executor_.runUntilIdle();
  ASSERT_EQ(script_->checks, 1);

  const std::size_t before = events_.size();

  coordinator.reset();

  EXPECT_EQ(script_->checksEnded, 1);
  EXPECT_EQ(executor_.pendingTimerCount(), 0u);
  executor_.advance(10s);
  EXPECT_EQ(script_->restores, 0);
  EXPECT_EQ(events_.size(), before);
}

TEST_F(NativeStartupCoordinatorTest, ARestoreThatThrowsStillEndsTheStartUp) {
  script_->restoreError = std::make_exception_ptr(std::runtime_error("keyring locked"));
  auto coordinator = make();
  coordinator->start();
  executor_.advance(2s);

  EXPECT_EQ(coordinator->phase(), Phase::ready);
  EXPECT_EQ(events_.back(), "onReady");
}

}  // namespace
}  // namespace norvale
