/*
 * Drives the session through staging, deadline, cancellation, retirement and cleanup against a
 * fake HAL that records its calls. Time and threads are simulated by two manual executors: `main`
 * carries the caller's task and the cleanup clock, `queue` the session's control work. Tests
 * mostly pump both until idle, or hold `queue` back to catch the session before its first stage.
 * The recorded call lists are compared exactly, so an added, missing or reordered platform call
 * fails a test.
 */
#include <gtest/gtest.h>

#include <vector>

#include "base/async/TaskScope.h"
#include "features/onboarding/audio/OnboardingSessionTesting.h"
#include "features/onboarding/audio/OnboardingSystemAudioSession.h"
#include "features/onboarding/audio/OnboardingSystemAudioWitness.h"
#include "features/onboarding/audio/OnboardingTestSound.h"
#include "platform/audio/FakeSystemAudioTapHAL.h"
#include "platform/audio/NativeSystemAudioHALFailure.h"

namespace norvale {
namespace {

using namespace std::chrono_literals;
using Calls = std::vector<std::string>;

// The order in which a complete staging calls the HAL. Format validation is a stage too but makes
// no HAL call, so it does not appear.
const Calls kStaging = {"ownProcess",       "createTap", "tapUID",      "tapFormat",
                        "createAggregate",  "isAlive",   "inputFormat", "installIO",
                        "installListeners", "startIO"};
// The reverse dependency order: the device goes only after its IO and listeners, and the tap after
// the device built on it.
const Calls kTeardown = {"stopIO", "removeListeners", "destroyIO", "destroyAggregate",
                         "destroyTap"};

Calls concat(Calls a, const Calls& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

std::exception_ptr errorOf(const std::function<void()>& action) {
  try {
    action();
  } catch (...) {
    return std::current_exception();
  }
  return nullptr;
}

// The caller's executor (and the clock) and the session's queue are two
// manual executors, so a test can hold the staging back.
class OnboardingSystemAudioSessionTest : public ::testing::Test {
 protected:
  // The resource directory does not exist, so playing fails with a recognisable code instead of
  // launching a player. The session takes the `hal` current at this moment, so a test that wants a
  // fresh fake must replace it first.
  std::shared_ptr<OnboardingSystemAudioSession> make(std::uint64_t budgetNS = 10'000'000'000) {
    auto sound = std::make_unique<OnboardingTestSound>("/nonexistent-norvale-resources");
    return OnboardingSystemAudioSession::make(hal, manualCleanupClock(main), budgetNS,
                                              std::move(sound), queue);
  }
  void settle() {
    // Work on one executor may post to the other: staging on `queue` resumes the task on `main`,
    // for example. The loop ends after a round in which neither ran anything; `+` makes sure both
    // are pumped each time, where `||` could skip one.
    while (main.runUntilIdle() + queue.runUntilIdle() > 0) {
    }
  }
  TaskOutcome& start(const std::shared_ptr<OnboardingSystemAudioSession>& session) {
    // Each outcome has its own heap allocation, so the references held by tasks and tests stay
    // valid when the vector grows.
    outcomes.push_back(std::make_unique<TaskOutcome>());
    handle = scope.spawn(recordOutcome(session->start(), *outcomes.back()));
    settle();
    return *outcomes.back();
  }
  std::uint64_t now() {
    return static_cast<std::uint64_t>(main.clock().now(ClockKind::continuous).count());
  }
  // Runs a cleanup with `deadline` (default: 2 s from now) and gives its outcome.
  std::exception_ptr cleanup(const std::shared_ptr<OnboardingSystemAudioSession>& session,
                             std::optional<std::uint64_t> deadline = std::nullopt) {
    bool done = false;
    std::exception_ptr result;
    session->performCleanup(
        deadline.value_or(now() + 2'000'000'000), [this] { return now(); },
        [&](std::exception_ptr outcome) {
          result = outcome;
          done = true;
        });
    settle();
    // The completion must have run by now, because it captures these locals by reference and they
    // end with this function.
    EXPECT_TRUE(done);
    return result;
  }

  ManualExecutor main;
  ManualExecutor queue;
  std::shared_ptr<FakeSystemAudioTapHAL> hal = std::make_shared<FakeSystemAudioTapHAL>();
  std::vector<std::unique_ptr<TaskOutcome>> outcomes;
  // Declared after the executors and outcomes, so it is destroyed before the things its tasks
  // refer to.
  TaskScope scope{main};
  TaskHandle handle;
};

TEST_F(OnboardingSystemAudioSessionTest, BuildsInOrderHearsSoundAndTearsDownInOrder) {
  auto session = make();
  auto& outcome = start(session);
  ASSERT_TRUE(outcome.done);
  ASSERT_EQ(codeOf(outcome.error), "");
  EXPECT_EQ(hal->calls(), kStaging);
  EXPECT_TRUE(hal->running());

  auto witness = session->witness();
  ASSERT_NE(witness, nullptr);
  EXPECT_FALSE(witness->heard());
  hal->play(8, 1'000);  // a ramp from 0: the second frame is audible
  EXPECT_TRUE(witness->activeAndHeard());
  // While running the player is reached (here it finds no tone file).
  EXPECT_EQ(codeOf(errorOf([&] { session->playTestSound(); })), "AUDIO_TEST_SOUND_MISSING");

  EXPECT_EQ(codeOf(cleanup(session)), "");
  // The teardown list is appended to the staging list because the fake keeps one continuous record
  // across both phases.
  EXPECT_EQ(hal->calls(), concat(kStaging, kTeardown));
  EXPECT_TRUE(session->isRetired());
  EXPECT_EQ(session->witness(), nullptr);
  EXPECT_FALSE(witness->active());
  EXPECT_FALSE(session->holdsResourcesForTesting());
  EXPECT_FALSE(hal->holdsObjects());
}

TEST_F(OnboardingSystemAudioSessionTest, EachStagingFailureNamesItsStageAndKeepsAPlatformStatus) {
  struct Case {
    const char* operation;
    const char* stage;
  };
  const Case cases[] = {
      {"ownProcess", "PROCESS"},
      {"createTap", "TAP"},
      {"tapUID", "TAP_ID"},
      {"tapFormat", "FORMAT"},
      {"createAggregate", "DEVICE"},
      {"isAlive", "DEVICE_STATE"},
      {"inputFormat", "DEVICE_FORMAT"},
      {"installIO", "IO"},
      {"installListeners", "LISTENERS"},
      {"startIO", "START"},
  };
  for (const auto& c : cases) {
    // Each operation fails once with a plain capture failure and once with a platform status. Both
    // must give the same code, and only the second may carry a status.
    for (bool withStatus : {false, true}) {
      hal = std::make_shared<FakeSystemAudioTapHAL>();
      if (withStatus)
        hal->onOperation(c.operation, [] { throw NativeSystemAudioHALFailure(-10851); });
      else
        hal->failOn(c.operation);
      auto session = make();
      auto& outcome = start(session);
      ASSERT_TRUE(outcome.done);
      auto failure = onboardingFailure(outcome.error);
      ASSERT_TRUE(failure) << c.operation;
      EXPECT_EQ(failure->code(), std::string("SYSTEM_AUDIO_") + c.stage + "_FAILED");
      EXPECT_EQ(failure->osStatus(),
                withStatus ? std::optional<std::int32_t>(-10851) : std::nullopt);
      EXPECT_TRUE(session->isRetired()) << c.operation;
      // Copied before cleanup, which adds its own calls to the record. The failing operation has
      // to be the last entry.
      const Calls calls = hal->calls();
      EXPECT_EQ(calls.back(), c.operation) << "no stage after the failing one";
      EXPECT_EQ(codeOf(cleanup(session)), "") << c.operation;
      EXPECT_FALSE(hal->holdsObjects()) << c.operation;
    }
  }
  auto failure = onboardingFailure([&] {
    hal = std::make_shared<FakeSystemAudioTapHAL>();
    hal->onOperation("createTap", [] { throw NativeSystemAudioHALFailure(5); });
    return start(make()).error;
  }());
  ASSERT_TRUE(failure);
  EXPECT_EQ(failure->message(),
            "アプリ音声チェックの準備（TAP）を完了できませんでした。システムの許可と音声出力を確認"
            "し、もう一度お試しください。");
}

TEST_F(OnboardingSystemAudioSessionTest, RefusesUnusableObjectsAndFormats) {
  struct Case {
    const char* name;
    std::function<void(FakeSystemAudioTapHAL&)> arrange;
    const char* code;
  };
  const Case cases[] = {
      {"tap 0", [](FakeSystemAudioTapHAL& fake) { fake.setTapID(0); }, "SYSTEM_AUDIO_TAP_INVALID"},
      {"device format differs",
       [](FakeSystemAudioTapHAL& fake) {
         // The format changes at the moment the device is asked for its own, after the tap has
         // reported the earlier one, so the two differ.
         fake.onOperation("inputFormat", [&fake] { fake.changeFormat({44'100, 2}); });
       },
       "SYSTEM_AUDIO_DEVICE_UNAVAILABLE"},
      {"three channels",
       [](FakeSystemAudioTapHAL& fake) {
         // Changed before staging, so the format is already refused by validation, before a device
         // is created.
         fake.changeFormat({48'000, 3});
       },
       "SYSTEM_AUDIO_FORMAT_INVALID"},
      {"other capture failure",
       [](FakeSystemAudioTapHAL& fake) {
         // A kind other than systemCaptureFailed is translated by system(), so the code does not
         // name the stage.
         fake.failOn("tapUID", AudioCaptureFailure::Kind::deviceUnavailable);
       },
       "SYSTEM_AUDIO_PERMISSION_CHECK_FAILED"},
  };
  for (const auto& c : cases) {
    hal = std::make_shared<FakeSystemAudioTapHAL>();
    c.arrange(*hal);
    auto session = make();
    EXPECT_EQ(codeOf(start(session).error), c.code) << c.name;
    EXPECT_TRUE(session->isRetired()) << c.name;
    EXPECT_EQ(codeOf(cleanup(session)), "") << c.name;
  }
  // A tap numbered 0 is nothing to destroy: its cleanup calls no platform teardown.
  hal = std::make_shared<FakeSystemAudioTapHAL>();
  hal->setTapID(0);
  auto session = make();
  start(session);
  EXPECT_EQ(codeOf(cleanup(session)), "");
  EXPECT_EQ(hal->calls(), (Calls{"ownProcess", "createTap"}));
}

TEST_F(OnboardingSystemAudioSessionTest,
       RetiringDuringStagingStopsAtTheNextFenceAndInterruptsTheCaller) {
  auto session = make();
  // Retires from inside the call. The device is still created and recorded, and the fence of the
  // next stage then throws, so cleanup has a device and a tap to destroy but no IO to stop.
  hal->onOperation("createAggregate", [&] { session->retire(); });
  auto& outcome = start(session);
  EXPECT_EQ(codeOf(outcome.error), "interrupted");
  EXPECT_EQ(hal->calls().back(), "createAggregate");
  EXPECT_TRUE(session->holdsResourcesForTesting()) << "the cleanup undoes what was built";
  EXPECT_EQ(codeOf(cleanup(session)), "");
  EXPECT_EQ(hal->calls(), (Calls{"ownProcess", "createTap", "tapUID", "tapFormat",
                                 "createAggregate", "destroyAggregate", "destroyTap"}));
}

TEST_F(OnboardingSystemAudioSessionTest,
       StagingThatOutlivesTheDeadlineTimesOutAndThenBuildsNothing) {
  auto session = make(1'000'000'000);
  TaskOutcome outcome;
  // Spawned directly instead of through start(), whose settle() would also run `queue` and
  // complete the staging.
  scope.spawn(recordOutcome(session->start(), outcome));
  main.runUntilIdle();  // the staging waits on the queue
  main.advance(999ms);
  EXPECT_FALSE(outcome.done);
  // Reaches exactly 1,000 ms, the whole budget, and the alarm fires.
  main.advance(1ms);
  ASSERT_TRUE(outcome.done);
  auto failure = onboardingFailure(outcome.error);
  ASSERT_TRUE(failure);
  EXPECT_EQ(failure->code(), "SYSTEM_AUDIO_REQUEST_TIMEOUT");
  EXPECT_EQ(failure->message(),
            "アプリ音声の許可確認が時間内に終わりませんでした。"
            "音声出力を確認し、もう一度お試しください。");
  // The late staging job now runs and is refused by the fence ahead of ownProcess. Its error
  // retires the session, while the caller keeps the timeout it already received.
  queue.runUntilIdle();
  EXPECT_TRUE(hal->calls().empty());
  EXPECT_TRUE(session->isRetired());
  // The deadline has passed as well, but the fence looks at retirement first.
  EXPECT_EQ(codeOf(errorOf([&] { session->admissionFence(); })), "interrupted");
}

TEST_F(OnboardingSystemAudioSessionTest, CancellingTheStartRetiresAndInterrupts) {
  auto session = make();
  TaskOutcome outcome;
  auto task = scope.spawn(recordOutcome(session->start(), outcome));
  main.runUntilIdle();
  task.cancel();
  // Checked before `main` runs again: the cancellation handler retires within cancel() itself.
  EXPECT_TRUE(session->isRetired()) << "at once";
  main.runUntilIdle();
  ASSERT_TRUE(outcome.done);
  EXPECT_EQ(codeOf(outcome.error), "interrupted");
  // The staging job was still queued and meets a retired session, so it makes no platform call.
  queue.runUntilIdle();
  EXPECT_TRUE(hal->calls().empty());
  EXPECT_EQ(main.pendingTimerCount(), 0u) << "the deadline alarm was cancelled";
}

TEST_F(OnboardingSystemAudioSessionTest, ARetiredSessionRefusesPlayingAndObservesAtOnce) {
  auto idle = make();
  EXPECT_EQ(codeOf(errorOf([&] { idle->playTestSound(); })), "interrupted") << "not yet running";

  auto session = make();
  start(session);
  auto witness = session->witness();
  int early = 0, removed = 0, late = 0;
  session->observeRetirement([&] { ++early; });
  // The trailing call invokes the returned cancel function immediately, so this observer is gone
  // before the retirement and its count stays 0.
  session->observeRetirement([&] { ++removed; })();
  hal->notifyChanged();  // a change report without a change keeps it running
  settle();
  EXPECT_FALSE(session->isRetired());
  hal->changeTapUID("another-monitor");  // a real change retires it
  settle();
  EXPECT_TRUE(session->isRetired());
  // A second retirement must not notify again, so `early` stays at 1.
  session->retire();
  EXPECT_EQ(early, 1);
  EXPECT_EQ(removed, 0);
  // Registered after the retirement, so the callback runs during this call.
  session->observeRetirement([&] { ++late; });
  EXPECT_EQ(late, 1);
  EXPECT_EQ(codeOf(errorOf([&] { session->playTestSound(); })), "interrupted");
  // No cleanup has run yet, so the fake's IO is still in place. Retirement alone must keep the
  // witness from hearing.
  hal->play(8, 0);
  EXPECT_FALSE(witness->heard());
  EXPECT_EQ(session->witness(), nullptr);
  cleanup(session);
}

TEST_F(OnboardingSystemAudioSessionTest, FencesAndBudgetFollowTheDeadline) {
  auto session = make(1'000'000'000);
  main.advance(400ms);
  // 400 ms of the 1 s budget are used, which leaves 600 ms.
  EXPECT_EQ(session->recoveryBudgetNS(), 600'000'000u);
  // The clock now stands exactly on the deadline. The session was never started and so is not
  // retired, which is why the fence reports unconfirmed access and not an interruption.
  main.advance(600ms);
  auto failure = onboardingFailure(errorOf([&] { session->admissionFence(); }));
  ASSERT_TRUE(failure);
  EXPECT_EQ(failure->code(), "SYSTEM_AUDIO_ACCESS_UNCONFIRMED");
  EXPECT_EQ(codeOf(errorOf([&] { (void)session->recoveryBudgetNS(); })),
            "SYSTEM_AUDIO_ACCESS_UNCONFIRMED");

  // The clock has already moved, so adding the largest budget would overflow; the deadline stays
  // at the maximum instead.
  auto saturated = make(~std::uint64_t{0});
  EXPECT_EQ(saturated->deadline(), ~std::uint64_t{0});
}

TEST_F(OnboardingSystemAudioSessionTest,
       ACleanupPastItsDeadlineDestroysNothingAndALaterOneFinishes) {
  auto session = make();
  start(session);
  // With the deadline equal to the current time, the check ahead of the first step already
  // refuses. The records stay intact, so the second cleanup performs the whole teardown.
  EXPECT_EQ(codeOf(cleanup(session, now())), "systemCleanupPending");
  EXPECT_EQ(hal->calls(), kStaging);
  EXPECT_EQ(codeOf(cleanup(session)), "");
  EXPECT_EQ(hal->calls(), concat(kStaging, kTeardown));
}

TEST_F(OnboardingSystemAudioSessionTest,
       AFailedTeardownStepKeepsItsObjectsAndTheNextCleanupResumesThere) {
  auto session = make();
  start(session);
  bool failOnce = true;
  hal->onOperation("destroyAggregate", [&] {
    // exchange() yields true on the first call and leaves false behind, so only the first attempt
    // throws.
    if (std::exchange(failOnce, false)) throw NativeSystemAudioHALFailure(-66);
  });
  auto failure = onboardingFailure(cleanup(session));
  ASSERT_TRUE(failure);
  EXPECT_EQ(failure->code(), "SYSTEM_AUDIO_DESTROY_DEVICE_FAILED");
  EXPECT_EQ(failure->message(),
            "アプリ音声チェックの終了処理（DESTROY_DEVICE）を完了できませんでした。");
  EXPECT_EQ(failure->osStatus(), -66);
  EXPECT_TRUE(session->holdsResourcesForTesting());

  EXPECT_EQ(codeOf(cleanup(session)), "");
  // destroyAggregate appears twice, once failed and once repeated, while the steps before it are
  // not run again.
  EXPECT_EQ(hal->calls(), concat(kStaging, {"stopIO", "removeListeners", "destroyIO",
                                            "destroyAggregate", "destroyAggregate", "destroyTap"}));
  // Without a status the layer's own error ends the cleanup unchanged.
  hal = std::make_shared<FakeSystemAudioTapHAL>();
  auto third = make();
  start(third);
  // This failure is not a NativeSystemAudioHALFailure, so cleanupStep() lets it through without
  // giving it a step code.
  hal->failOn("stopIO");
  EXPECT_EQ(codeOf(cleanup(third)), "systemCaptureFailed");
}

TEST_F(OnboardingSystemAudioSessionTest, CleaningUpASessionThatNeverStagedTouchesNoPlatformObject) {
  auto session = make();
  // Nothing is on record, so each platform step is skipped together with its clock check, but the
  // session is retired all the same.
  EXPECT_EQ(codeOf(cleanup(session)), "");
  EXPECT_TRUE(hal->calls().empty());
  EXPECT_TRUE(session->isRetired());
}

}  // namespace
}  // namespace norvale
