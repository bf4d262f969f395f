/*
 * Runs the onboarding access check end to end on the desktop's PulseAudio connection, in real time
 * and with a real player process. One cleanup clock serves both the ownership gate and the
 * session, and the request runs as a task on a manual executor, so it advances only while the test
 * pumps that executor. The test waits for the ready callback, confirms silence, then plays the
 * tone and expects the request to finish with access observed.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <thread>

#include "base/async/ManualExecutor.h"
#include "base/async/SerialQueue.h"
#include "base/async/TaskScope.h"
#include "features/onboarding/audio/OnboardingSessionTesting.h"
#include "features/onboarding/audio/OnboardingSystemAudioAccess.h"
#include "features/onboarding/audio/OnboardingSystemAudioSession.h"
#include "features/onboarding/audio/OnboardingSystemAudioWitness.h"
#include "features/onboarding/audio/OnboardingTestSound.h"
#include "features/recording/devices/SystemAudioOwnershipGate.h"
#include "platform/pulse/PulseConnection.h"
#include "platform/pulse/PulseSystemAudioTapHAL.h"

namespace norvale {
namespace {

using namespace std::chrono_literals;

// Runs the caller's executor in real time (its virtual clock kept roughly in
// step, for the proof's pauses) until `done` holds.
bool pollUntil(ManualExecutor& main, const std::function<bool()>& done,
               std::chrono::milliseconds limit = 20s) {
  auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end) {
    main.runUntilIdle();
    if (done()) return true;
    // Sleeping and advancing by the same 10 ms makes timers on the executor fall due at roughly
    // their real pace, and leaves other threads time to post their results.
    std::this_thread::sleep_for(10ms);
    main.advance(10ms);
  }
  // Asks once more, so a condition that came true in the last round is not reported as a timeout.
  return done();
}

Task<void> requestAccess(OnboardingSystemAudioAccess& access, std::function<void()> onReady,
                         std::optional<OnboardingSystemAudioResult>& result, TaskOutcome& outcome) {
  try {
    result = co_await access.request(std::move(onReady));
  } catch (...) {
    // Kept instead of rethrown, so the test can compare its code. `done` is set last on both
    // paths: whoever sees it may read the result and the error.
    outcome.error = std::current_exception();
  }
  outcome.done = true;
}

// The session's PulseAudio: the default sink is the null sink, whose monitor
// is what the check listens to; the tone comes from the desktop's player.
TEST(OnboardingSystemAudioDesktopTest, TheCheckHearsTheTestTonePlayedOnTheDefaultSink) {
  const std::filesystem::path resources = NORVALE_ONBOARDING_RESOURCES_DIR;
  ASSERT_TRUE(std::filesystem::exists(resources / OnboardingTestSound::kToneFile));
  ASSERT_TRUE(std::filesystem::exists(OnboardingTestSound::kPlayer));

  auto connection = PulseConnection::connect("norvale-onboarding-desktop-test");
  // Both queues are declared ahead of the objects using them and so are destroyed after those
  // locals; the session holds only a plain reference to `control`.
  SerialQueue alarms("test.system-audio-cleanup-alarm");
  SerialQueue control("test.onboarding-audio-control");
  auto clock = SystemAudioCleanupClock::continuous(alarms);
  auto gate = SystemAudioOwnershipGate::make(clock);
  auto session =
      OnboardingSystemAudioSession::make(std::make_shared<PulseSystemAudioTapHAL>(connection, true),
                                         clock, OnboardingSystemAudioSession::kOnboardingBudgetNS,
                                         std::make_unique<OnboardingTestSound>(resources), control);
  auto access = std::make_unique<OnboardingSystemAudioAccess>(
      gate, session, nlohmann::json{{"NSAudioCaptureUsageDescription", "会議の音声を確認します"}});

  ManualExecutor main;
  TaskScope scope(main);
  bool ready = false;
  std::optional<OnboardingSystemAudioResult> result;
  TaskOutcome outcome;
  scope.spawn(requestAccess(
      *access, [&] { ready = true; }, result, outcome));
  // Also stops on `done`, so a request that fails before it is ready ends the wait early and the
  // next assertion prints its code.
  ASSERT_TRUE(pollUntil(main, [&] { return ready || outcome.done; }));
  ASSERT_TRUE(ready) << codeOf(outcome.error);

  // The null sink is silent until the tone plays.
  std::this_thread::sleep_for(300ms);
  main.runUntilIdle();
  ASSERT_FALSE(outcome.done) << codeOf(outcome.error);
  // This copy outlives the session's own pointer, which retirement clears, so `heard()` can still
  // be asked after the request has ended.
  auto witness = session->witness();
  ASSERT_NE(witness, nullptr);
  EXPECT_FALSE(witness->heard());

  session->playTestSound();
  ASSERT_TRUE(pollUntil(main, [&] { return outcome.done; }));
  EXPECT_EQ(codeOf(outcome.error), "");
  EXPECT_EQ(result, OnboardingSystemAudioResult::accessObserved);
  EXPECT_TRUE(witness->heard());
  EXPECT_FALSE(gate->hasOwnerForTesting());
  EXPECT_FALSE(session->holdsResourcesForTesting());
}

}  // namespace
}  // namespace norvale
