/*
 * Exercises the system audio tap against a fake HAL and a fake ingress, so a test decides what the
 * platform does and reads back what reached the ingress. Two plain tests call the format check and
 * the sink directly; the fixture's tests build a session over a shared HAL, ingress and gate, and
 * mostly drive it through a handle. Coroutines advance only while run() pumps the manual executor,
 * whereas the session is given a real serial queue. A test therefore has to wait, by run(), a
 * promise or drainControlQueue(), before it asserts on queued work.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <future>
#include <thread>

#include "base/async/ManualExecutor.h"
#include "base/async/SerialQueue.h"
#include "base/async/TaskScope.h"
#include "base/log/LogCapture.h"
#include "features/recording/capture/SystemAudioCaptureHandle.h"
#include "features/recording/capture/SystemAudioTapSession.h"
#include "features/recording/capture/SystemAudioTapSink.h"
#include "features/recording/devices/SystemAudioOwnershipGate.h"
#include "platform/audio/FakeAudioIngress.h"
#include "platform/audio/FakeSystemAudioTapHAL.h"

namespace norvale {
namespace {

using Kind = AudioCaptureFailure::Kind;

// Runs `task` on the manual executor while the real control queue works;
// gives its failure kind, or none on success.
std::optional<Kind> run(ManualExecutor& executor, Task<void> task) {
  // Declared before the scope, which is destroyed first, because the wrapper writes to both
  // through references.
  bool done = false;
  std::exception_ptr error;
  // Captures nothing: the state comes in as parameters, which the coroutine frame keeps across
  // suspensions. The catch stores the exception, so run() can inspect it after the loop.
  auto wrapper = [](Task<void> inner, bool& done, std::exception_ptr& error) -> Task<void> {
    try {
      co_await std::move(inner);
    } catch (...) {
      error = std::current_exception();
    }
    done = true;
  };
  TaskScope scope(executor);
  scope.spawn(wrapper(std::move(task), done, error));
  auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  // Polls because work finished on the control queue reaches the executor at a time the test can't
  // predict. The ten-second limit turns a hang into a failed expectation.
  while (!done && std::chrono::steady_clock::now() < limit) {
    executor.runUntilIdle();
    if (!done) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  EXPECT_TRUE(done) << "task did not finish";
  if (!error) return std::nullopt;
  // Any other failure reads as invalidState, which no case expects.
  return AudioCaptureFailure::kindOf(error).value_or(Kind::invalidState);
}

// Waits until every job already on `queue` ran.
void drainControlQueue(SerialQueue& queue) {
  // Works because the queue is serial: the posted job runs after those queued before it. Jobs
  // posted later are not waited for.
  std::promise<void> drained;
  queue.post([&] { drained.set_value(); });
  drained.get_future().wait();
}

std::size_t count(const std::vector<std::string>& calls, const std::string& name) {
  return static_cast<std::size_t>(std::count(calls.begin(), calls.end(), name));
}

// The rate limit is tried on both sides, 384,000 accepted and 384,001 refused. NaN has its own
// case because each ordered comparison with it is false, so a check such as "rate > limit" alone
// would let it pass.
TEST(SystemAudioTapSession, ValidatesTheTapFormat) {
  using T = AudioFormat::SampleType;
  struct Case {
    AudioFormat format;
    bool valid;
  } cases[] = {
      {{48'000, 2, T::float32, false}, true},
      {{384'000, 1, T::int16, true}, true},
      {{48'000, 3, T::float32, true}, false},
      {{0, 2, T::float32, true}, false},
      {{384'001, 2, T::float32, true}, false},
      {{std::numeric_limits<double>::quiet_NaN(), 2, T::float32, true}, false},
  };
  for (const auto& c : cases) {
    if (c.valid)
      EXPECT_NO_THROW(SystemAudioTapSession::validate(c.format)) << c.format.sampleRate;
    else
      EXPECT_THROW(SystemAudioTapSession::validate(c.format), AudioCaptureFailure)
          << c.format.sampleRate;
  }
}

TEST(SystemAudioTapSink, ChecksEveryBufferListBeforeSubmitting) {
  // Larger than the biggest plane in the table (65,537 bytes). Planes may share it, since the
  // cases vary sizes and pointers, not samples.
  static std::vector<std::uint8_t> memory(70'000);
  const void* data = memory.data();
  // Has the host time flag and a nonzero time; receive() needs both before it submits.
  const AudioTimestamp valid{AudioTimestamp::hostTimeValid, 0, 1'000};
  // For planar stereo float32 a plane holds 4 bytes per frame, so 800 bytes are 200 frames, while
  // 6 bytes leave a remainder of 2. The first two cases straddle the callback limit: 2 × 65,536 =
  // 131,072 passes, 2 × 65,537 = 131,074 does not.
  struct Case {
    const char* what;
    std::vector<AudioBufferView> buffers;
    AudioTimestamp timestamp;
    std::optional<Kind> failure;
    bool submitted;
  } cases[] = {
      {"two planes of 65,536 bytes",
       {{1, 65'536, data}, {1, 65'536, data}},
       valid,
       std::nullopt,
       true},
      {"two planes of 65,537 bytes",
       {{1, 65'537, data}, {1, 65'537, data}},
       valid,
       Kind::invalidPCM,
       false},
      {"unequal planes", {{1, 800, data}, {1, 400, data}}, valid, Kind::invalidPCM, false},
      {"no buffers", {}, valid, std::nullopt, false},
      {"empty planes", {{1, 0, data}, {1, 0, data}}, valid, std::nullopt, false},
      {"not whole frames", {{1, 6, data}, {1, 6, data}}, valid, Kind::invalidPCM, false},
      {"one plane of two", {{1, 800, data}}, valid, Kind::invalidPCM, false},
      {"no data", {{1, 800, nullptr}, {1, 800, data}}, valid, Kind::invalidPCM, false},
      {"no host time",
       {{1, 800, data}, {1, 800, data}},
       AudioTimestamp{},
       Kind::systemCaptureFailed,
       false},
  };
  for (const auto& c : cases) {
    // Fresh for each case, because a failure switches the sink off and would hide the results of
    // later cases.
    FakeAudioIngress ingress;
    SystemAudioTapSink sink({48'000, 2, AudioFormat::SampleType::float32, false}, ingress);
    log::LogCaptureForTesting log;
    sink.receive(c.buffers, c.timestamp);
    auto failures = ingress.failures();
    ASSERT_EQ(failures.size(), c.failure ? 1u : 0u) << c.what;
    // The log of a refused callback names the check and the callback's shape.
    const auto refusals = log.matching("system audio: refused a callback of ");
    // Only invalidPCM goes through the logging path; the missing host time fails without a log
    // line.
    ASSERT_EQ(refusals.size(), c.failure == Kind::invalidPCM ? 1u : 0u) << c.what;
    if (!refusals.empty()) {
      EXPECT_EQ(refusals[0].domain, "recording");
      EXPECT_NE(refusals[0].message.find(std::to_string(c.buffers.size()) + " buffers ("),
                std::string::npos)
          << refusals[0].message;
      EXPECT_NE(refusals[0].message.find("for 48000 Hz, 2 channels, planar: "), std::string::npos)
          << refusals[0].message;
    }
    if (c.failure) {
      EXPECT_EQ(failures[0].failure.kind(), *c.failure) << c.what;
      // The sink was built without a revision, so it must have taken the ingress's current one.
      EXPECT_EQ(failures[0].revision, ingress.systemRouteRevision()) << c.what;
      EXPECT_FALSE(sink.isActive()) << c.what;
      // Off for good: a good buffer later is ignored.
      std::vector<AudioBufferView> good{{1, 800, data}, {1, 800, data}};
      sink.receive(good, valid);
      EXPECT_EQ(ingress.failures().size(), 1u) << c.what;
    }
    // Also covers the good buffer sent after a failure: the count must still be 0.
    EXPECT_EQ(ingress.submissions().size(), c.submitted ? 1u : 0u) << c.what;
  }
}

// Members are destroyed in reverse order, so the gate goes before the queues, and the ingress that
// sessions refer to outlives both. Sessions and handles are locals of the test body and are gone
// before the fixture.
class TapTest : public ::testing::Test {
 protected:
  ManualExecutor main;
  FakeAudioIngress ingress;
  std::shared_ptr<FakeSystemAudioTapHAL> hal = std::make_shared<FakeSystemAudioTapHAL>();
  // Both outlive the gate and every session's queued work.
  SerialQueue alarms{"test.system-audio-cleanup-alarm"};
  SerialQueue control{"test.system-audio-control"};
  std::shared_ptr<SystemAudioOwnershipGate> gate =
      SystemAudioOwnershipGate::make(SystemAudioCleanupClock::continuous(alarms));
};

TEST_F(TapTest, HandleStartsCapturesAndStopsThroughTheGate) {
  auto session = SystemAudioTapSession::make(hal, ingress, control);
  SystemAudioCaptureHandle handle(session, gate);
  EXPECT_EQ(run(main, handle.start()), std::nullopt);
  EXPECT_TRUE(hal->running());
  // The submission is checked without draining the control queue: play() has delivered by the time
  // it returns. Its host time must arrive unchanged as the start time.
  hal->play(480, 3'000'000'000);
  auto submitted = ingress.submissions();
  ASSERT_EQ(submitted.size(), 1u);
  EXPECT_EQ(submitted[0].source, AudioSource::system);
  EXPECT_EQ(submitted[0].monoStartNS, 3'000'000'000u);
  EXPECT_EQ(submitted[0].frames, 480u);
  EXPECT_EQ(submitted[0].systemRevision, ingress.systemRouteRevision());

  // A second start on a running handle is refused, and the refusal must not disturb the run: the
  // stop after it still succeeds and frees the HAL objects, the session's resources and the gate.
  EXPECT_EQ(run(main, handle.start()), Kind::invalidState);
  EXPECT_EQ(run(main, handle.stop()), std::nullopt);
  EXPECT_FALSE(hal->holdsObjects());
  EXPECT_FALSE(session->holdsResourcesForTesting());
  EXPECT_FALSE(gate->hasOwnerForTesting());
}

TEST_F(TapTest, RetiringBetweenStartStepsInterruptsAndCleanupRemovesWhatWasBuilt) {
  auto session = SystemAudioTapSession::make(hal, ingress, control);
  std::weak_ptr<SystemAudioTapSession> weak = session;
  // Retires the session in the middle of its start. The hook is stored in the HAL that the session
  // was given, so it holds the session weakly to avoid an ownership cycle.
  hal->onOperation("createAggregate", [weak] {
    if (auto session = weak.lock()) session->retire();
  });
  SystemAudioCaptureHandle handle(session, gate);
  EXPECT_EQ(run(main, handle.start()), Kind::interrupted);
  auto calls = hal->calls();
  // The IO step was never reached, so nothing may be stopped; the tap and the aggregate were
  // built, so each is destroyed exactly once.
  EXPECT_EQ(count(calls, "installIO"), 0u);
  EXPECT_EQ(count(calls, "stopIO"), 0u);
  EXPECT_EQ(count(calls, "destroyAggregate"), 1u);
  EXPECT_EQ(count(calls, "destroyTap"), 1u);
  EXPECT_FALSE(hal->holdsObjects());
  EXPECT_FALSE(gate->hasOwnerForTesting());
}

TEST_F(TapTest, StartFailureIsThrownAfterCleanup) {
  // The setups capture the fixture, not a HAL, so each acts on the HAL made for its own turn of
  // the loop.
  struct Case {
    const char* what;
    std::function<void()> setUp;
    Kind kind;
  } cases[] = {
      {"tap id 0", [this] { hal->setTapID(0); }, Kind::systemCaptureFailed},
      {"platform failure", [this] { hal->failOn("createAggregate"); }, Kind::systemCaptureFailed},
      {"ended epoch", [this] { ingress.setActive(false); }, Kind::staleEpoch},
      {"expired lease", [this] { ingress.setLease(0, Kind::leaseExpired); }, Kind::leaseExpired},
  };
  for (const auto& c : cases) {
    // The ingress is shared by the cases, so its state is restored before setUp(). Otherwise the
    // inactive ingress of "ended epoch" would still be in force for "expired lease".
    hal = std::make_shared<FakeSystemAudioTapHAL>();
    ingress.setActive(true);
    ingress.setLease(30'000'000'000);
    c.setUp();
    auto session = SystemAudioTapSession::make(hal, ingress, control);
    SystemAudioCaptureHandle handle(session, gate);
    // Once start() has thrown, cleanup must already be complete: the checks below don't wait for
    // anything more.
    EXPECT_EQ(run(main, handle.start()), c.kind) << c.what;
    EXPECT_FALSE(hal->holdsObjects()) << c.what;
    EXPECT_FALSE(gate->hasOwnerForTesting()) << c.what;
  }
}

TEST_F(TapTest, CleanupHonoursItsDeadlineAndResumesAfterAFailedStep) {
  auto session = SystemAudioTapSession::make(hal, ingress, control);
  SystemAudioCaptureHandle handle(session, gate);
  ASSERT_EQ(run(main, handle.start()), std::nullopt);

  // With the clock at 10 and the deadline at 10 the time is already up: a deadline counts as
  // passed when it is reached. The error must come before the first step, hence no stopIO.
  std::promise<std::exception_ptr> late;
  session->performCleanup(
      10, [] { return std::uint64_t{10}; }, [&](std::exception_ptr e) { late.set_value(e); });
  EXPECT_TRUE(late.get_future().get()) << "deadline already passed";
  EXPECT_EQ(count(hal->calls(), "stopIO"), 0u);

  hal->failOn("destroyAggregate");
  std::promise<std::exception_ptr> failing;
  // A clock fixed at 0 never reaches the deadline of 100, so any error below comes from the
  // failing step.
  auto far = [] { return std::uint64_t{0}; };
  session->performCleanup(100, far, [&](std::exception_ptr e) { failing.set_value(e); });
  EXPECT_TRUE(failing.get_future().get());
  hal->clearFailures();
  std::promise<std::exception_ptr> resumed;
  session->performCleanup(100, far, [&](std::exception_ptr e) { resumed.set_value(e); });
  EXPECT_FALSE(resumed.get_future().get());
  auto calls = hal->calls();
  // The first attempt stops and destroys the IO, then fails on the aggregate; the second continues
  // there. Finished steps are thus counted once, and the aggregate twice because the failed call
  // is recorded too.
  EXPECT_EQ(count(calls, "stopIO"), 1u);
  EXPECT_EQ(count(calls, "destroyIO"), 1u);
  EXPECT_EQ(count(calls, "destroyAggregate"), 2u);
  EXPECT_FALSE(hal->holdsObjects());

  // Never started, so it holds nothing to release; the same 10 against 10 that failed above now
  // completes without an error.
  auto idle =
      SystemAudioTapSession::make(std::make_shared<FakeSystemAudioTapHAL>(), ingress, control);
  std::promise<std::exception_ptr> nothing;
  idle->performCleanup(
      10, [] { return std::uint64_t{10}; }, [&](std::exception_ptr e) { nothing.set_value(e); });
  EXPECT_FALSE(nothing.get_future().get()) << "no work, no deadline to miss";
}

TEST_F(TapTest, ChangeNotificationsRetireOnlyOnARealChange) {
  auto session = SystemAudioTapSession::make(hal, ingress, control);
  SystemAudioCaptureHandle handle(session, gate);
  ASSERT_EQ(run(main, handle.start()), std::nullopt);
  hal->notifyChanged();
  // Without this wait the two checks below could pass merely because the notification had not been
  // handled yet.
  drainControlQueue(control);
  EXPECT_TRUE(ingress.failures().empty());
  EXPECT_FALSE(session->isRetired());

  hal->changeTapUID("another-monitor");
  drainControlQueue(control);
  // Notifies again after the change was handled, to show that the failure is reported once and not
  // per notification.
  hal->notifyChanged();
  drainControlQueue(control);
  auto failures = ingress.failures();
  ASSERT_EQ(failures.size(), 1u);
  EXPECT_EQ(failures[0].failure.kind(), Kind::systemCaptureFailed);
  EXPECT_EQ(failures[0].revision, ingress.systemRouteRevision());
  EXPECT_TRUE(session->isRetired());
  hal->play(480, 4'000'000'000);
  EXPECT_TRUE(ingress.submissions().empty()) << "a retired session submits nothing";
  // Retiring does not replace the stop: the handle still has to stop, and that must succeed.
  EXPECT_EQ(run(main, handle.stop()), std::nullopt);
}

}  // namespace
}  // namespace norvale
