/*
 * Drives whole access checks against a fake HAL, with two manual executors standing for the main
 * thread and the control queue. The checks of one test share a gate but have a HAL each, so a test
 * can tell which check touched the system. Time is virtual and moves when a test pumps, which
 * makes deadlines and cleanup timeouts exact. Running one executor without the other holds a
 * cleanup half done, and the cancellation test depends on that.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "base/async/TaskScope.h"
#include "features/onboarding/audio/OnboardingSessionTesting.h"
#include "features/onboarding/audio/OnboardingSystemAudioAccess.h"
#include "features/onboarding/audio/OnboardingSystemAudioSession.h"
#include "features/onboarding/audio/OnboardingTestSound.h"
#include "features/recording/devices/SystemAudioOwnershipGate.h"
#include "platform/audio/FakeSystemAudioTapHAL.h"
#include "platform/audio/NativeSystemAudioHALFailure.h"

namespace norvale {
namespace {

using namespace std::chrono_literals;
using json = nlohmann::json;

const json kBundle = {{"NSAudioCaptureUsageDescription", "会議の音声を確認します"}};

// What a finished request left behind. `objectsLeftAtEnd` is sampled at the moment the request
// ends, so a cleanup that finished later cannot hide that the request reported too early.
struct RequestOutcome {
  bool done = false;
  std::optional<OnboardingSystemAudioResult> result;
  std::exception_ptr error;
  bool objectsLeftAtEnd = false;
};

class OnboardingSystemAudioAccessTest : public ::testing::Test {
 protected:
  // One proof with its own fake HAL and session. The HAL is shared, so the test can still inspect
  // it after the access object is gone.
  struct Check {
    std::shared_ptr<FakeSystemAudioTapHAL> hal = std::make_shared<FakeSystemAudioTapHAL>();
    std::shared_ptr<OnboardingSystemAudioSession> session;
    std::unique_ptr<OnboardingSystemAudioAccess> access;
    RequestOutcome outcome;
    int ready = 0;
    TaskHandle task;
  };

  // The budget is in nanoseconds; the default 10'000'000'000 is 10 s, far below the 200 s that
  // pump waits, so a silent check ends by its own deadline before pump gives up.
  std::unique_ptr<Check> makeCheck(std::uint64_t budgetNS = 10'000'000'000,
                                   const json& bundle = kBundle) {
    auto check = std::make_unique<Check>();
    check->session = OnboardingSystemAudioSession::make(
        check->hal, manualCleanupClock(main), budgetNS,
        std::make_unique<OnboardingTestSound>("/nonexistent-norvale-resources"), queue);
    check->access = std::make_unique<OnboardingSystemAudioAccess>(gate, check->session, bundle);
    return check;
  }

  // Holds `outcome` by reference, so the outcome must stay in place until the task has ended; the
  // HAL is held by shared pointer and needs no such care.
  static Task<void> run(Task<OnboardingSystemAudioResult> task, RequestOutcome& outcome,
                        std::shared_ptr<FakeSystemAudioTapHAL> hal) {
    try {
      outcome.result = co_await std::move(task);
    } catch (...) {
      outcome.error = std::current_exception();
    }
    outcome.objectsLeftAtEnd = hal->holdsObjects();
    // Set last, so a test that sees `done` finds the result, the error and the sample filled in.
    outcome.done = true;
  }

  // Starts the request; `onReady` runs after the check counted the call.
  void request(Check& check, std::function<void()> onReady = {}) {
    // The callback keeps a plain pointer, so the check must not be destroyed while its request can
    // still call back.
    Check* target = &check;
    std::function<void()> ready = [target, onReady = std::move(onReady)] {
      ++target->ready;
      if (onReady) onReady();
    };
    check.task =
        scope.spawn(run(check.access->request(std::move(ready)), check.outcome, check.hal));
  }

  void settle() { queues.settle(); }
  bool pump(const std::function<bool()>& done) { return queues.pump(done); }

  TwoQueues queues;
  // These references bind to members of `queues`, which therefore has to be declared before them.
  ManualExecutor& main = queues.main;
  ManualExecutor& queue = queues.queue;
  // The gate's clock captures the main executor by reference, so the executor must outlive the
  // gate; the declaration order sees to that.
  std::shared_ptr<SystemAudioOwnershipGate> gate =
      SystemAudioOwnershipGate::make(manualCleanupClock(main));
  // Declared last and so destroyed first, while the executors and the gate still exist.
  TaskScope scope{main};
};

TEST_F(OnboardingSystemAudioAccessTest, HearingSoundReportsAccessOnlyAfterTheCleanupFinished) {
  auto check = makeCheck();
  // The sound is played from the ready callback, so the witness can hear it on a following look.
  request(*check, [&] { check->hal->play(16, 0); });
  ASSERT_TRUE(pump([&] { return check->outcome.done; }));
  EXPECT_EQ(codeOf(check->outcome.error), "");
  EXPECT_EQ(check->outcome.result, OnboardingSystemAudioResult::accessObserved);
  EXPECT_EQ(check->ready, 1);
  // Together with the last HAL call being destroyTap, this shows that success was held back until
  // the teardown was complete.
  EXPECT_FALSE(check->outcome.objectsLeftAtEnd);
  EXPECT_EQ(check->hal->calls().back(), "destroyTap");
  EXPECT_FALSE(gate->hasOwnerForTesting());

  // A proof runs once; the second call does not reach the gate or the tap.
  const auto calls = check->hal->calls().size();
  RequestOutcome second;
  scope.spawn(run(check->access->request([] {}), second, check->hal));
  settle();
  EXPECT_EQ(codeOf(second.error), "invalidState");
  EXPECT_EQ(check->hal->calls().size(), calls);
}

TEST_F(OnboardingSystemAudioAccessTest, WithoutAUsageDescriptionNothingIsCaptured) {
  // In order: no key, an empty string, a value that is not a string, another key, an array that
  // holds the key's name as an element, and null.
  const json bundles[] = {json::object(),
                          {{"NSAudioCaptureUsageDescription", ""}},
                          {{"NSAudioCaptureUsageDescription", 1}},
                          {{"NSMicrophoneUsageDescription", "x"}},
                          json::array({"NSAudioCaptureUsageDescription", "x"}),
                          json()};
  for (const auto& bundle : bundles) {
    auto check = makeCheck(10'000'000'000, bundle);
    request(*check);
    // No virtual time is needed, since the refusal comes before the gate and before the first
    // pause.
    settle();
    auto failure = onboardingFailure(check->outcome.error);
    ASSERT_TRUE(failure) << bundle.dump();
    EXPECT_EQ(failure->code(), "SYSTEM_AUDIO_USAGE_DESCRIPTION_MISSING");
    EXPECT_EQ(failure->message(),
              "アプリ音声の利用説明がアプリに含まれていません。配布元から正しいZunkaを入れ直してく"
              "ださい。");
    EXPECT_TRUE(check->hal->calls().empty());
    EXPECT_FALSE(gate->hasOwnerForTesting());
  }
}

TEST_F(OnboardingSystemAudioAccessTest, SilenceUntilTheDeadlineIsUnconfirmedAfterTheCleanup) {
  // A budget of 3 s with nothing played, so the loop can leave only by the deadline.
  auto check = makeCheck(3'000'000'000);
  request(*check);
  ASSERT_TRUE(pump([&] { return check->outcome.done; }));
  auto failure = onboardingFailure(check->outcome.error);
  ASSERT_TRUE(failure);
  EXPECT_EQ(failure->code(), "SYSTEM_AUDIO_ACCESS_UNCONFIRMED");
  EXPECT_FALSE(failure->osStatus().has_value());
  EXPECT_EQ(check->ready, 1);
  EXPECT_GE(main.clock().now(ClockKind::continuous).count(), 3'000'000'000);
  // The unconfirmed error is kept back until the cleanup is through, just as a success is.
  EXPECT_FALSE(check->outcome.objectsLeftAtEnd);
  EXPECT_FALSE(gate->hasOwnerForTesting());
}

TEST_F(OnboardingSystemAudioAccessTest, AFailedCleanupReplacesASuccessWithItsStepAndStatus) {
  auto check = makeCheck();
  // The proof itself succeeds here; the throw from the last teardown step turns it into a cleanup
  // failure that names DESTROY_TAP and carries 77.
  check->hal->onOperation("destroyTap", [] { throw NativeSystemAudioHALFailure(77); });
  request(*check, [&] { check->hal->play(16, 0); });
  ASSERT_TRUE(pump([&] { return check->outcome.done; }));
  auto failure = onboardingFailure(check->outcome.error);
  ASSERT_TRUE(failure);
  EXPECT_EQ(failure->code(), "SYSTEM_AUDIO_CLEANUP_PENDING");
  EXPECT_EQ(failure->message(),
            "前回のアプリ音声チェックの終了処理（DESTROY_"
            "TAP）が完了していません。しばらく待って、もう一度お試しください。"
            "まだアクセス確認は完了していません。");
  EXPECT_EQ(failure->osStatus(), 77);
}

// The time-out error names none of the five steps and has no status, and the unconfirmed error it
// replaces has none to lend, so message and status stay bare.
TEST_F(OnboardingSystemAudioAccessTest, ACleanupThatRunsOutOfTimeAfterSilenceHasNoStepOrStatus) {
  auto check = makeCheck(1'000'000'000);
  // The teardown stalls until the cleanup's 2-second deadline has passed.
  check->hal->onOperation("stopIO", [&] { main.advance(2'500ms); });
  request(*check);
  ASSERT_TRUE(pump([&] { return check->outcome.done; }));
  auto failure = onboardingFailure(check->outcome.error);
  ASSERT_TRUE(failure);
  EXPECT_EQ(failure->code(), "SYSTEM_AUDIO_CLEANUP_PENDING");
  EXPECT_EQ(failure->message(),
            "前回のアプリ音声チェックの終了処理が完了していません。しばらく待って、もう一度お試しく"
            "ださい。"
            "まだアクセス確認は完了していません。");
  EXPECT_FALSE(failure->osStatus().has_value());
}

TEST_F(OnboardingSystemAudioAccessTest,
       CancellingWhilePollingRetiresAtOnceAndTheNextCheckWaitsForTheCleanup) {
  auto check = makeCheck();
  request(*check);
  ASSERT_TRUE(pump([&] { return check->ready == 1; }));
  check->task.cancel();
  // Checked before any executor runs again, so the cancellation callback must have done it, not
  // the polling loop.
  EXPECT_TRUE(check->session->isRetired()) << "retired by the cancellation itself";
  main.runUntilIdle();  // the cleanup waits on the queue
  ASSERT_TRUE(check->outcome.done);
  // The cancelled wait ends with an error while the teardown is still queued, so the request
  // reports a pending cleanup instead of a CancellationError.
  EXPECT_EQ(codeOf(check->outcome.error), "SYSTEM_AUDIO_CLEANUP_PENDING");
  EXPECT_TRUE(check->hal->holdsObjects());

  auto next = makeCheck();
  request(*next);
  // Again the main executor alone: settle() would also run the queue, finish the first cleanup and
  // let this check in.
  main.runUntilIdle();
  ASSERT_TRUE(next->outcome.done);
  EXPECT_EQ(codeOf(next->outcome.error), "systemCleanupPending");
  EXPECT_TRUE(next->hal->calls().empty());

  // Now the queue runs too, and the teardown completes although no request is waiting for it any
  // more.
  settle();
  EXPECT_FALSE(check->hal->holdsObjects()) << "the first cleanup finished on its own";
  EXPECT_FALSE(gate->hasOwnerForTesting());
}

TEST_F(OnboardingSystemAudioAccessTest, RefusalsAndInterruptionsReachTheCaller) {
  // Another check owns system audio.
  auto owner = makeCheck();
  request(*owner);
  ASSERT_TRUE(pump([&] { return owner->ready == 1; }));
  auto busy = makeCheck();
  request(*busy);
  // Enough without moving time on: the gate refuses a second owner at once and does not queue it
  // behind the first.
  settle();
  EXPECT_EQ(codeOf(busy->outcome.error), "systemCaptureBusy");
  EXPECT_TRUE(busy->hal->calls().empty());

  // A device change while polling interrupts the owner; its cleanup still runs.
  owner->hal->changeFormat({44'100, 2});
  // The retirement is noticed at the next look, after the current pause, so time has to move on.
  ASSERT_TRUE(pump([&] { return owner->outcome.done; }));
  EXPECT_EQ(codeOf(owner->outcome.error), "interrupted");
  EXPECT_FALSE(owner->outcome.objectsLeftAtEnd);

  // Releasing a proof while it polls retires its session.
  auto released = makeCheck();
  request(*released);
  ASSERT_TRUE(pump([&] { return released->ready == 1; }));
  // Destroys the object while its coroutine is suspended; the coroutine goes on with its own
  // references and finds the session retired.
  released->access.reset();
  ASSERT_TRUE(pump([&] { return released->outcome.done; }));
  EXPECT_EQ(codeOf(released->outcome.error), "interrupted");
  EXPECT_FALSE(released->hal->holdsObjects());
}

TEST_F(OnboardingSystemAudioAccessTest,
       CleanupFailureTakesTheStepFromTheCleanupAndTheStatusFromEitherError) {
  // The message "m" is a filler, since cleanupFailure reads the code and the status alone.
  auto failure = [](const char* code, std::optional<std::int32_t> status = std::nullopt) {
    return std::make_exception_ptr(OnboardingAudioPermissionFailure(code, "m", status));
  };
  // An error with neither a step nor a platform status, which makes the status fall back to the
  // original error.
  const auto pending =
      std::make_exception_ptr(AudioCaptureFailure(AudioCaptureFailure::Kind::systemCleanupPending));
  struct Case {
    std::exception_ptr cleanup;
    std::exception_ptr original;
    const char* stage;
    std::optional<std::int32_t> status;
  };
  // Where both errors carry a status, as with 3 and 30, the cleanup's 3 wins; where the cleanup
  // has none, the original's 40 or 7 is used. The TAP row shows that a code outside the five steps
  // loses its stage text but keeps its status 5. Two null errors give the bare message.
  const Case cases[] = {
      {failure("SYSTEM_AUDIO_STOP_FAILED", 1), nullptr, "（STOP）", 1},
      {failure("SYSTEM_AUDIO_REMOVE_LISTENERS_FAILED", 2), nullptr, "（REMOVE_LISTENERS）", 2},
      {failure("SYSTEM_AUDIO_DESTROY_IO_FAILED", 3), failure("X", 30), "（DESTROY_IO）", 3},
      {failure("SYSTEM_AUDIO_DESTROY_DEVICE_FAILED"), failure("X", 40), "（DESTROY_DEVICE）", 40},
      {failure("SYSTEM_AUDIO_TAP_FAILED", 5), nullptr, "", 5},
      {std::make_exception_ptr(NativeSystemAudioHALFailure(6)), failure("X", 60), "", 6},
      {pending, std::make_exception_ptr(NativeSystemAudioHALFailure(7)), "", 7},
      {pending, failure("SYSTEM_AUDIO_ACCESS_UNCONFIRMED"), "", std::nullopt},
      {nullptr, nullptr, "", std::nullopt},
  };
  for (const auto& c : cases) {
    auto result = OnboardingSystemAudioAccess::cleanupFailure(c.cleanup, c.original);
    EXPECT_EQ(result.code(), "SYSTEM_AUDIO_CLEANUP_PENDING");
    EXPECT_EQ(result.message(), std::string("前回のアプリ音声チェックの終了処理") + c.stage +
                                    "が完了していません。しばらく待って、もう一度お試しください。"
                                    "まだアクセス確認は完了していません。");
    EXPECT_EQ(result.osStatus(), c.status) << c.stage;
  }
}

}  // namespace
}  // namespace norvale
