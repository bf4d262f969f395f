/*
 * Checks the machinery's promises with real queues and threads: stable, separate parts, queued
 * work finished before the gate goes, alarms that fire, cancel or lapse, and a retained microphone
 * unit that survives. Shut-down is triggered either by a direct call or by letting the machinery
 * leave an inner scope. Atomics, a promise and a weak pointer carry what happened on other threads
 * back to the test.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <thread>

#include "app/composition/AudioMachinery.h"
#include "base/async/Executor.h"
#include "features/recording/capture/MicrophoneHALSafetyGate.h"
#include "features/recording/devices/SystemAudioOwnershipGate.h"
#include "platform/audio/FakeMicrophoneInputHAL.h"

namespace norvale {
namespace {

using namespace std::chrono_literals;

TEST(AudioMachinery, HandsOutOneOfEachPartOffTheMainThread) {
  AudioMachinery machinery;
  EXPECT_NE(&machinery.systemAudioControlQueue(), &machinery.onboardingControlQueue());
  EXPECT_FALSE(machinery.systemAudioControlQueue().isCurrent());
  EXPECT_FALSE(machinery.onboardingControlQueue().isCurrent());
  ASSERT_TRUE(machinery.systemAudioGate());
  EXPECT_EQ(machinery.systemAudioGate(), machinery.systemAudioGate());
  EXPECT_EQ(&machinery.microphoneGate(), &machinery.microphoneGate());
}

TEST(AudioMachinery, ShutDownFinishesTheQueuedWorkOfBothControlQueuesFirst) {
  AudioMachinery machinery;
  std::atomic<int> finished{0};
  for (Executor* queue :
       {&machinery.systemAudioControlQueue(), &machinery.onboardingControlQueue()}) {
    queue->post([&finished] {
      // The sleep keeps this job running while shutDown() begins, so the job posted after it is
      // still waiting in the queue and would be lost without the drain.
      std::this_thread::sleep_for(50ms);
      ++finished;
    });
    queue->post([&finished] { ++finished; });
  }
  machinery.shutDown();
  // Two queues with two jobs each make 4; a smaller count means that a queue was stopped with work
  // left.
  EXPECT_EQ(finished.load(), 4) << "queued cleanups were dropped at quit";
  EXPECT_TRUE(machinery.isShutDown());
  machinery.shutDown();  // idempotent, and the destructor runs it once more
}

// A queued cleanup reports to the gate; the gate must still be there when the
// control queues finish their work.
TEST(AudioMachinery, TheOwnershipGateOutlivesTheQueuedCleanups) {
  AudioMachinery machinery;
  // Weak, so that the test doesn't itself keep the gate alive and hide an early release.
  std::weak_ptr<SystemAudioOwnershipGate> gate = machinery.systemAudioGate();
  std::atomic<int> sawGate{0};
  for (Executor* queue :
       {&machinery.systemAudioControlQueue(), &machinery.onboardingControlQueue()}) {
    queue->post([gate, &sawGate] {
      std::this_thread::sleep_for(50ms);
      if (gate.lock()) ++sawGate;
    });
  }
  machinery.shutDown();
  // One job per queue looks for the gate, so 2 means that it was there for both, including the
  // queue drained last.
  EXPECT_EQ(sawGate.load(), 2) << "the gate went before the queued cleanups ran";
  EXPECT_TRUE(gate.expired()) << "the gate outlived the shut-down";
}

TEST(AudioMachinery, CleanupAlarmsFireOnTheTimerThreadUnlessCancelledOrNotYetDueAtQuit) {
  // These results are declared outside the inner block because the timer thread writes to them
  // until the machinery is gone.
  std::promise<std::thread::id> fired;
  auto firedThread = fired.get_future();
  std::atomic<bool> cancelledRan{false};
  std::atomic<bool> lateRan{false};
  {
    AudioMachinery machinery;
    SystemAudioCleanupClock clock = machinery.cleanupClock();
    const std::uint64_t now = clock.now();
    // Due 0.1 s from now, so that a busy machine does not let it fire before
    // the cancel; the witness after it shows it would have fired by then.
    auto cancel = clock.alarm(now + 100'000'000, [&cancelledRan] { cancelledRan = true; });
    cancel();
    // The clock counts nanoseconds: 200'000'000 is 0.2 s, after the cancelled alarm's 0.1 s, so
    // once this one fires the cancelled one has had its chance.
    clock.alarm(now + 200'000'000, [&fired] { fired.set_value(std::this_thread::get_id()); });
    // Due in an hour (3'600 s), so it is still pending when the block ends and must be dropped,
    // not run early or waited for.
    clock.alarm(now + 3'600'000'000'000, [&lateRan] { lateRan = true; });
    ASSERT_EQ(firedThread.wait_for(5s), std::future_status::ready);
    EXPECT_NE(firedThread.get(), std::this_thread::get_id());
  }
  // Read only after the machinery is destroyed, when its timer thread can no longer change the
  // flags.
  EXPECT_FALSE(cancelledRan.load());
  EXPECT_FALSE(lateRan.load());
}

TEST(AudioMachinery, AMicrophoneUnitThatCouldNotBeStoppedOutlivesTheShutDown) {
  bool destroyed = false;
  {
    AudioMachinery machinery;
    // The custom deleter runs when the last reference goes, which makes the release of the unit
    // visible to the test.
    std::shared_ptr<MicrophoneInputHAL> unit(new FakeMicrophoneInputHAL,
                                             [&destroyed](MicrophoneInputHAL* released) {
                                               destroyed = true;
                                               delete released;
                                             });
    // Puts the unit where shutDown() looks for one that could not be stopped, without having to
    // stage a failing stop. Moving it leaves the gate as sole owner.
    machinery.microphoneGate().retainedFailure = std::move(unit);
  }
  EXPECT_FALSE(destroyed) << "a unit whose callbacks may still run was released";
}

}  // namespace
}  // namespace norvale
