/*
 * Drives the platform-backed audio actions over a fake microphone and fake tap layers, with the
 * main loop and the control queue as two executors run by hand. A test spawns a request on the
 * scope, runs the queues until the state it wants is reached, and then reads the recorded outcome.
 * The resources folder does not exist, so a play that reaches a session ends in
 * AUDIO_TEST_SOUND_MISSING, while a play without a running check ends in "interrupted". The tests
 * tell from these two codes whether a session is current.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <vector>

#include "base/async/TaskScope.h"
#include "features/onboarding/audio/OnboardingAudioActions.h"
#include "features/onboarding/audio/OnboardingSessionTesting.h"
#include "features/recording/devices/SystemAudioOwnershipGate.h"
#include "platform/audio/FakeMicrophoneAuthorization.h"
#include "platform/audio/FakeSystemAudioTapHAL.h"

namespace norvale {
namespace {

using namespace std::chrono_literals;
using json = nlohmann::json;
using Result = OnboardingSystemAudioResult;

const json kMicrophoneBundle = {{"NSMicrophoneUsageDescription", "会議を録音します"},
                                {"NSAudioCaptureUsageDescription", "会議の音声を確認します"}};

struct CheckOutcome {
  bool done = false;
  std::optional<Result> result;
  std::exception_ptr error;
};

// Catches whatever the check throws, so the outcome ends with either a result or an error. Setting
// done last, on both paths, means a test that sees it can read the other two fields.
Task<void> runCheck(Task<Result> task, CheckOutcome& outcome) {
  try {
    outcome.result = co_await std::move(task);
  } catch (...) {
    outcome.error = std::current_exception();
  }
  outcome.done = true;
}

class OnboardingAudioActionsTest : public ::testing::Test {
 protected:
  std::shared_ptr<OnboardingAudioActions> make(json bundle = kMicrophoneBundle) {
    OnboardingAudioPlatform platform;
    platform.bundleInfo = std::move(bundle);
    platform.microphone = &microphone;
    // Each system-audio request adds one layer, so hals[n] belongs to the request numbered n from
    // zero. The hook runs while the request is still building its session, before the new check
    // takes the place of the current one.
    platform.makeTapHAL = [this] {
      hals.push_back(std::make_shared<FakeSystemAudioTapHAL>());
      if (onTapHAL) onTapHAL();
      return hals.back();
    };
    platform.resources = "/nonexistent-norvale-resources";
    platform.gate = gate;
    platform.cleanupClock = manualCleanupClock(main);
    platform.controlQueue = &queue;
    return OnboardingAudioActions::system(std::move(platform));
  }

  void settle() { queues.settle(); }
  bool pump(const std::function<bool()>& done) { return queues.pump(done); }

  // The order of these members matters: the two references and the gate's clock are built from the
  // queues, so the queues come first. The scope comes last and is therefore destroyed first, while
  // the fakes and executors its tasks use still exist.
  TwoQueues queues;
  ManualExecutor& main = queues.main;
  ManualExecutor& queue = queues.queue;
  std::shared_ptr<SystemAudioOwnershipGate> gate =
      SystemAudioOwnershipGate::make(manualCleanupClock(main));
  FakeMicrophoneAuthorization microphone;
  std::vector<std::shared_ptr<FakeSystemAudioTapHAL>> hals;
  std::function<void()> onTapHAL;
  TaskScope scope{main};
};

TEST_F(OnboardingAudioActionsTest, TheMicrophoneIsAskedForOnlyWithADescriptionAndWhileUndecided) {
  // Among these are a missing key, values that are not strings, and a root that is an array
  // holding the key's name instead of an object. Each must end in the same failure, not in a JSON
  // type error.
  const json undeclared[] = {
      json::object(),
      {{"NSMicrophoneUsageDescription", ""}},
      {{"NSMicrophoneUsageDescription", 1}},
      {{"NSMicrophoneUsageDescription", nullptr}},
      json::array({"NSMicrophoneUsageDescription"}),
  };
  for (const auto& bundle : undeclared) {
    auto actions = make(bundle);
    TaskOutcome outcome;
    scope.spawn(recordOutcome(actions->requestMicrophone(), outcome));
    settle();
    ASSERT_TRUE(outcome.done);
    auto failure = onboardingFailure(outcome.error);
    ASSERT_TRUE(failure) << bundle.dump();
    EXPECT_EQ(failure->code(), "MICROPHONE_USAGE_DESCRIPTION_MISSING");
    EXPECT_EQ(
        failure->message(),
        "マイクの利用説明がアプリに含まれていません。配布元から正しいZunkaを入れ直してください。");
    EXPECT_FALSE(failure->osStatus());
  }
  // One fake serves all the bundles above, so zero here shows that the description is checked
  // before any prompt.
  EXPECT_EQ(microphone.requestCount(), 0);

  auto actions = make();
  microphone.setStatus(MicrophoneAuthorizationStatus::denied);
  EXPECT_EQ(actions->readMicrophone(), MicrophoneAuthorizationStatus::denied);
  TaskOutcome decided;
  scope.spawn(recordOutcome(actions->requestMicrophone(), decided));
  settle();
  EXPECT_TRUE(decided.done);
  EXPECT_FALSE(decided.error);
  EXPECT_EQ(microphone.requestCount(), 0) << "a decided status is not asked again";

  // The same actions object now asks, because the status is read anew at each request and not kept
  // from the earlier one.
  microphone.setStatus(MicrophoneAuthorizationStatus::notDetermined);
  TaskOutcome asked;
  scope.spawn(recordOutcome(actions->requestMicrophone(), asked));
  settle();
  EXPECT_EQ(microphone.requestCount(), 1);
  EXPECT_FALSE(asked.done) << "waits for the user's answer";
  // The request drops the answer itself; the refusal is seen below only because the fake's status
  // has changed to denied.
  ASSERT_TRUE(microphone.answer(false));
  settle();
  EXPECT_TRUE(asked.done);
  EXPECT_FALSE(asked.error) << "the answer shows in the status, not as an error";
  EXPECT_EQ(actions->readMicrophone(), MicrophoneAuthorizationStatus::denied);
}

TEST_F(OnboardingAudioActionsTest, TheTestSoundGoesToTheRunningChecksSessionOnly) {
  auto actions = make();
  // Returns the code of what the play threw, or a blank string when it threw nothing.
  auto codeOfPlay = [&actions] {
    try {
      actions->playTestSound();
    } catch (...) {
      return codeOf(std::current_exception());
    }
    return std::string();
  };
  EXPECT_EQ(codeOfPlay(), "interrupted") << "no check runs";

  CheckOutcome first;
  int ready = 0;
  scope.spawn(runCheck(actions->requestSystemAudio([&ready] { ++ready; }), first));
  ASSERT_TRUE(pump([&] { return ready == 1; }));
  ASSERT_EQ(hals.size(), 1u);
  // The running session plays: here its tone file is missing, which only
  // the session's player can tell.
  EXPECT_EQ(codeOfPlay(), "AUDIO_TEST_SOUND_MISSING");

  // Sound on the first layer lets the check finish. The request then clears the shared check and
  // session, which is why the next play finds nothing to play on.
  hals[0]->play(16, 0);
  ASSERT_TRUE(pump([&] { return first.done; }));
  EXPECT_EQ(codeOf(first.error), "");
  EXPECT_EQ(first.result, Result::accessObserved);
  EXPECT_EQ(codeOfPlay(), "interrupted") << "the finished check no longer plays";

  // Every request is a new check over a new tap layer.
  CheckOutcome second;
  scope.spawn(runCheck(actions->requestSystemAudio([&ready] { ++ready; }), second));
  // The counter is shared by both checks, so the second one's readiness shows as 2.
  ASSERT_TRUE(pump([&] { return ready == 2; }));
  EXPECT_EQ(hals.size(), 2u);
  EXPECT_EQ(codeOfPlay(), "AUDIO_TEST_SOUND_MISSING");
  // The session is cleared only after the awaited check has ended, so the cancelled request still
  // has to run past that point; settling gives it the turns to do so.
  scope.cancelAll();
  settle();
  EXPECT_EQ(codeOfPlay(), "interrupted");
}

TEST_F(OnboardingAudioActionsTest, AnOlderCheckEndingLateLeavesTheNewerOneCurrent) {
  auto actions = make();
  CheckOutcome first;
  int ready = 0;
  scope.spawn(runCheck(actions->requestSystemAudio([&ready] { ++ready; }), first));
  ASSERT_TRUE(pump([&] { return ready == 1; }));
  // Heard: the first check now waits for its cleanup, which runs on the
  // control queue, held back here.
  hals[0]->play(16, 0);
  // Advances one second in 100 steps of 10 ms on the main executor alone, enough for about ten
  // looks at 100 ms each. The control queue does not run, so the cleanup cannot finish.
  for (int step = 0; step < 100; ++step) main.advance(10ms);
  ASSERT_FALSE(first.done);

  // A new check starts before the old one has wound down.
  bool firstRunningWhenSecondBegan = false;
  // Samples the first check's state at the moment the second request makes its layer; looking
  // later could not prove that the two overlapped.
  onTapHAL = [&] { firstRunningWhenSecondBegan = !first.done; };
  CheckOutcome second;
  scope.spawn(runCheck(actions->requestSystemAudio([&ready] { ++ready; }), second));
  // The control queue goes first to finish the held cleanup; the main loop then lets the first
  // request end. By then the current check is the second one, so the first must leave it in place.
  queue.runUntilIdle();
  main.runUntilIdle();
  ASSERT_EQ(hals.size(), 2u);
  ASSERT_TRUE(firstRunningWhenSecondBegan);
  ASSERT_TRUE(first.done) << "the first ended after the second began";
  EXPECT_EQ(first.result, Result::accessObserved);
  // Stopping on second.done as well lets an early failure be reported with its code by the next
  // assertion.
  ASSERT_TRUE(pump([&] { return ready == 2 || second.done; }));
  ASSERT_EQ(ready, 2) << codeOf(second.error);
  try {
    actions->playTestSound();
    ADD_FAILURE() << "the tone file is missing here";
  } catch (...) {
    EXPECT_EQ(codeOf(std::current_exception()), "AUDIO_TEST_SOUND_MISSING")
        << "the newer check's session plays";
  }
}

TEST_F(OnboardingAudioActionsTest, ASystemCheckWithoutItsDescriptionTouchesNoTap) {
  auto actions = make({{"NSMicrophoneUsageDescription", "会議を録音します"}});
  CheckOutcome outcome;
  scope.spawn(runCheck(actions->requestSystemAudio([] {}), outcome));
  settle();
  ASSERT_TRUE(outcome.done);
  EXPECT_EQ(codeOf(outcome.error), "SYSTEM_AUDIO_USAGE_DESCRIPTION_MISSING");
  // The layer is made before the check looks at the description, so one exists; what counts is
  // that it got no calls and that the gate was never left with an owner.
  ASSERT_EQ(hals.size(), 1u);
  EXPECT_TRUE(hals[0]->calls().empty());
  EXPECT_FALSE(gate->hasOwnerForTesting());
}

}  // namespace
}  // namespace norvale
