/*
 * Drives a capture with scripted devices and hand-advanced time through failing system audio, lost
 * microphones and live microphone switches. A typical test starts a run, injects a failure through
 * the ingress port or the running fake microphone, then advances the main loop and compares the
 * callback counters with the driver's event log. Numbers in events such as "system.start 2" count
 * the system captures since the last driver reset, so 1 is the run's own and 2 the first recovery
 * attempt. Fixture state outlives a loop iteration, so table tests reset the driver and end the
 * run before the next case.
 */
#include <gtest/gtest.h>

#include "features/recording/capture/native/NativeAudioCapture.h"
#include "features/recording/capture/native/NativeAudioCaptureTesting.h"

namespace norvale::testing {
namespace {

using Sources = std::set<AudioSource>;

// Reads the route revision at the moment of the call, so the same helper can fail the run's first
// capture or, as a script's duringStart hook, a recovery attempt that runs under the revision
// beginSystemRecovery returned.
void failSystem(AudioIngressPort& port) {
  port.failSystemCapture(AudioCaptureFailure(Kind::systemCaptureFailed),
                         port.systemRouteRevision());
}

// ---------------------------------------------------------------- system audio

TEST_F(CaptureTest, FailedSystemCaptureComesBackWithBackOffWhileTheMicrophoneGoesOn) {
  startBoth();
  const crypto::UUID epoch = *startedEpoch;
  // Queued after the run has started, so the scripts apply to captures 2, 3 and 4; capture 5 has
  // no script and starts normally.
  for (int i = 0; i < 3; ++i)
    driver.systemScripts.push_back({.startFailure = Kind::systemCaptureBusy});
  main.advance(500ms);

  failSystem(systemPort());
  main.runUntilIdle();
  EXPECT_EQ(systemUnavailable, 1);
  EXPECT_FALSE(capture->hasSystemCaptureForTesting());
  EXPECT_TRUE(capture->isRecoveringSystemForTesting());

  ASSERT_TRUE(main.runUntil([&] { return systemRecovered == 1; }, 30s));
  // recoverSystem awaits the stop of the failed capture before its first pause, so the back-off is
  // measured from that stop. The pauses are 0.5, 1, 2 and 4 s, so capture 5 starts 7.5 s after the
  // stop, well inside the 30 s limit above.
  const std::uint64_t retired = driver.timeOf("system.stop 1");
  EXPECT_EQ(driver.timeOf("system.start 2") - retired, 500'000'000u);
  EXPECT_EQ(driver.timeOf("system.start 3") - driver.timeOf("system.start 2"), kSecond);
  EXPECT_EQ(driver.timeOf("system.start 4") - driver.timeOf("system.start 3"), 2 * kSecond);
  EXPECT_EQ(driver.timeOf("system.start 5") - driver.timeOf("system.start 4"), 4 * kSecond);
  // A start that throws still leaves a capture to clean up: recoverSystem stops the fresh one
  // before it pauses again.
  for (const char* retiredAttempt : {"system.stop 2", "system.stop 3", "system.stop 4"})
    EXPECT_EQ(driver.count(retiredAttempt), 1) << retiredAttempt;

  // Still 1 after three refused attempts, because the callback belongs to retireFailedSystem,
  // while the retries loop inside the one recovery task.
  EXPECT_EQ(systemUnavailable, 1);
  EXPECT_TRUE(capture->hasSystemCaptureForTesting());
  EXPECT_FALSE(capture->isRecoveringSystemForTesting());
  EXPECT_EQ(capture->epoch(), epoch);
  EXPECT_TRUE(stops.empty());
  EXPECT_EQ(driver.count("mic.stop mic-a"), 0) << "the microphone kept recording";
  EXPECT_FALSE(capture->ingressForTesting()->systemCaptureInterrupted());

  // The recovered capture is the run's: it is the one a halt releases.
  EXPECT_FALSE(halt().failure);
  // recoverSystem stores the fresh capture in system_ before awaiting its start, which is how a
  // later halt can find it.
  EXPECT_EQ(driver.count("system.halt 5"), 1);
}

// Only deviceUnavailable, systemCaptureFailed and systemCaptureBusy are retried. Any other failure
// ends the system recovery but not the run, which goes on with the microphone alone.
TEST_F(CaptureTest, SystemRecoveryGivesUpOnFailuresThatRetryingCannotMend) {
  struct Case {
    const char* name;
    SystemScript failed;  // the capture that fails first
    // Script for the first recovery attempt; empty when the recovery must end before making one.
    std::optional<SystemScript> fresh;
    bool attempts;
  };
  // In the last case the start fails with a retryable kind, but the failure of the following stop
  // replaces it, and it is that second kind which decides that no further attempt is made.
  const Case cases[] = {
      {"cleanup of the failed capture fails",
       {.stopFailure = Kind::systemCleanupPending},
       std::nullopt,
       false},
      {"fresh capture refused", {}, SystemScript{.startFailure = Kind::permissionDenied}, true},
      {"fresh capture's cleanup pending",
       {},
       SystemScript{.startFailure = Kind::systemCleanupPending},
       true},
      {"fresh capture cannot be cleaned up",
       {},
       SystemScript{.startFailure = Kind::systemCaptureBusy,
                    .stopFailure = Kind::systemCleanupPending},
       true},
  };
  for (const auto& c : cases) {
    driver.reset();
    systemRecovered = 0;
    // Queued before the start, unlike in the test above, so this script goes to the run's own
    // capture and the next one to the first attempt.
    driver.systemScripts.push_back(c.failed);
    if (c.fresh) driver.systemScripts.push_back(*c.fresh);
    startBoth();
    main.advance(500ms);
    failSystem(systemPort());
    // A second attempt would be due 0.5 + 1 = 1.5 s after the stop, so 20 s leaves ample time for
    // an unwanted one to show.
    main.advance(20s);
    EXPECT_EQ(driver.count("system.start 2"), c.attempts ? 1 : 0) << c.name;
    EXPECT_EQ(driver.count("system.start 3"), 0) << c.name;
    if (c.attempts) {
      EXPECT_EQ(driver.count("system.stop 2"), 1) << c.name << ": the attempt is retired";
    }
    EXPECT_FALSE(capture->hasSystemCaptureForTesting()) << c.name;
    EXPECT_FALSE(capture->isRecoveringSystemForTesting()) << c.name;
    EXPECT_EQ(systemRecovered, 0) << c.name;
    EXPECT_TRUE(capture->ingressForTesting()->systemCaptureInterrupted())
        << c.name << ": system input stays dropped";
    EXPECT_TRUE(stops.empty()) << c.name << ": the recording goes on with the microphone";
    EXPECT_TRUE(capture->epoch()) << c.name;
    // The run is still alive here, and it has to end before the next case can reset the driver and
    // start its own.
    capture->invalidate();
    main.runUntilIdle();
  }
}

// A failure can be reported while start() is still pending. retireFailedSystem ignores it because
// a recovery task exists; recoverSystem notices it itself once the start returns, by checking the
// route's revision and interrupted flag, and treats it as a retryable systemCaptureFailed.
TEST_F(CaptureTest, FreshCaptureThatFailsWhileStartingIsRetriedAfterTheLongerDelay) {
  startBoth();
  // The 50 ms start gives the report a moment to arrive before start() completes, seemingly with
  // success.
  driver.systemScripts.push_back({.startDuration = 50ms, .duringStart = failSystem});
  main.advance(500ms);
  failSystem(systemPort());
  ASSERT_TRUE(main.runUntil([&] { return systemRecovered == 1; }, 10s));
  EXPECT_EQ(systemUnavailable, 1) << "the second failure report is part of the running recovery";
  EXPECT_EQ(driver.count("system.stop 2"), 1);
  // Measured from the stop, since this start takes time of its own. The delay has doubled from 500
  // ms to 1 s.
  EXPECT_EQ(driver.timeOf("system.start 3") - driver.timeOf("system.stop 2"), kSecond);
  EXPECT_TRUE(capture->hasSystemCaptureForTesting());
  EXPECT_TRUE(stops.empty());
}

TEST_F(CaptureTest, HaltDuringTheBackOffEndsTheSystemRecovery) {
  startBoth();
  const crypto::UUID epoch = *startedEpoch;
  main.advance(500ms);
  failSystem(systemPort());
  // 100 ms into the first 500 ms pause, so the halt meets a recovery that is waiting and holds no
  // capture.
  main.advance(100ms);
  ASSERT_TRUE(capture->isRecoveringSystemForTesting());
  EXPECT_FALSE(halt().failure);
  main.advance(10s);
  EXPECT_EQ(driver.count("system.start 2"), 0);
  EXPECT_FALSE(capture->isRecoveringSystemForTesting());
  // A halt keeps the epoch, so the epoch comparison in recoverSystem would not by itself end the
  // retries.
  EXPECT_EQ(capture->epoch(), epoch);
  EXPECT_EQ(systemRecovered, 0);
}

// With no microphone to carry the run on, the failure stops the run with its own kind instead of
// being reported as system audio becoming unavailable.
TEST_F(CaptureTest, SystemOnlyRunHasNoRecoveryAndDrainsTheFailure) {
  startRun({AudioSource::system}, std::nullopt);
  ASSERT_TRUE(startedEpoch);
  failSystem(systemPort());
  // Ten times the first back-off delay, so a recovery started by mistake would have made its
  // attempt.
  main.advance(5s);
  EXPECT_EQ(systemUnavailable, 0);
  EXPECT_EQ(driver.count("system.start 2"), 0);
  EXPECT_EQ(stops, std::vector<Kind>{Kind::systemCaptureFailed});
  EXPECT_EQ(capture->drainableInputInterruption(), Kind::systemCaptureFailed);
}

// ---------------------------------------------------------------- switching

TEST_F(CaptureTest, SwitchingTheMicrophone) {
  // A case expects either a result or a failure. Failures are refusals made before the running
  // microphone is touched, so their event lists are empty and route a keeps running.
  struct Case {
    const char* name;
    NativeMicrophoneRoute target;
    std::function<void(CaptureTest&)> arrange;
    std::optional<LiveMicrophoneChange> result;
    std::optional<Kind> failure;
    std::optional<NativeMicrophoneRoute> running;
    // The order matters: the old microphone is stopped before the new one is prepared, and a
    // failed new one is stopped before the old one is prepared again.
    std::vector<std::string> events;  // after the run's start
  };
  const NativeMicrophoneRoute a = routeA, b = routeB;
  const auto silentB = [](CaptureTest& t) {
    t.driver.microphones["mic-b"].deliversOnStart = false;
  };
  const Case cases[] = {
      {"to the running route", a, {}, LiveMicrophoneChange::switched, {}, a, {}},
      {"to a delivering device",
       b,
       {},
       LiveMicrophoneChange::switched,
       {},
       b,
       {"mic.stop mic-a", "mic.prepare mic-b", "mic.start mic-b"}},
      {"to a silent device",
       b,
       silentB,
       LiveMicrophoneChange::revertedToPrevious,
       {},
       a,
       {"mic.stop mic-a", "mic.prepare mic-b", "mic.start mic-b", "mic.stop mic-b",
        "mic.prepare mic-a", "mic.start mic-a"}},
      {"to a device that cannot start",
       b,
       [](CaptureTest& t) { t.driver.microphones["mic-b"].startFailure = Kind::deviceUnavailable; },
       LiveMicrophoneChange::revertedToPrevious,
       {},
       a,
       {"mic.stop mic-a", "mic.prepare mic-b", "mic.start mic-b", "mic.stop mic-b",
        "mic.prepare mic-a", "mic.start mic-a"}},
      {"to a silent device after the previous one went away",
       b,
       [silentB](CaptureTest& t) {
         silentB(t);
         // Makes the way back fail as well, so the switch ends with no microphone and reports
         // unavailable rather than a revert.
         t.driver.microphones["mic-a"].prepareFailure = Kind::deviceUnavailable;
         t.driver.removeDevice("mic-a");
       },
       LiveMicrophoneChange::unavailable,
       {},
       std::nullopt,
       {"mic.stop mic-a", "mic.prepare mic-b", "mic.start mic-b", "mic.stop mic-b"}},
      {"to a uid that now names another device",
       NativeMicrophoneRoute{"mic-b", 9},
       {},
       {},
       Kind::deviceUnavailable,
       a,
       {}},
      {"to an unknown uid",
       NativeMicrophoneRoute{"mic-z", 2},
       {},
       {},
       Kind::deviceUnavailable,
       a,
       {}},
      {"without microphone access",
       b,
       [](CaptureTest& t) { t.authorization.setStatus(MicrophoneAuthorizationStatus::denied); },
       {},
       Kind::permissionDenied,
       a,
       {}},
  };
  for (const auto& c : cases) {
    driver.reset();
    driver.reader.devices = {{1, "mic-a", "Mic A", 1, 1, false},
                             {2, "mic-b", "Mic B", 1, 1, false}};
    authorization.setStatus(MicrophoneAuthorizationStatus::authorized);
    startBoth();
    main.advance(500ms);
    if (c.arrange) c.arrange(*this);
    // Drops the events of the run's start, so the comparison below covers the switch alone.
    driver.events.clear();
    auto outcome = switchTo(c.target);
    EXPECT_EQ(outcome.value, c.result) << c.name;
    EXPECT_EQ(outcome.failure, c.failure) << c.name;
    EXPECT_EQ(capture->microphoneRoute(), c.running) << c.name;
    EXPECT_EQ(driver.events, c.events) << c.name;
    EXPECT_TRUE(stops.empty()) << c.name;
    // A switch answers through its outcome only; even the case that ends without a microphone
    // sends no availability report.
    EXPECT_TRUE(availability.empty()) << c.name;
    capture->invalidate();
    main.runUntilIdle();
  }
}

// The new device's first audio is accepted at S + offset on the readiness
// clock, S being the moment the switch began acquiring it.
TEST_F(CaptureTest, SwitchCountsTheNewMicrophoneAsStartedUpToFiveSecondsIn) {
  struct Case {
    std::uint64_t offset;
    LiveMicrophoneChange result;
  };
  for (const Case c : {Case{5 * kSecond, LiveMicrophoneChange::switched},
                       Case{5 * kSecond + 1, LiveMicrophoneChange::revertedToPrevious}}) {
    driver.reset();
    // The fake stays silent until the test delivers audio itself, which lets it choose the exact
    // moment.
    driver.microphones["mic-b"].deliversOnStart = false;
    readinessSkew = 0;
    startBoth();
    main.advance(500ms);
    // beginSwitch returns while the switch is pending, unlike switchTo, whose outcome is already
    // complete when it returns.
    auto outcome = beginSwitch(routeB);
    ASSERT_TRUE(main.runUntil(
        [&] { return driver.runningMicrophone && driver.runningMicrophone->route() == routeB; },
        1s));
    const std::uint64_t started = uptime();
    main.advance(4'900ms);
    ASSERT_FALSE(outcome->done);
    // Only the readiness clock is moved. With 4.9 s already passed, the skew is 100 ms for the
    // first case and one nanosecond more for the second, so the limit of exactly 5 s still counts
    // as started.
    readinessSkew = started + c.offset - uptime();
    driver.runningMicrophone->deliver(300);
    ASSERT_TRUE(main.runUntil([&] { return outcome->done; }, 10s));
    EXPECT_EQ(outcome->value, c.result) << c.offset;
    capture->invalidate();
    main.runUntilIdle();
  }
}

TEST_F(CaptureTest, SwitchInProgressRefusesAnotherAndAbsorbsDeviceFailures) {
  startBoth();
  main.advance(500ms);
  driver.microphones["mic-b"].deliversOnStart = false;
  auto first = beginSwitch(routeB);
  ASSERT_TRUE(main.runUntil(
      [&] { return driver.runningMicrophone && driver.runningMicrophone->route() == routeB; }, 1s));
  // The refusal leaves the first switch pending, as the rest of the test relies on.
  EXPECT_EQ(switchTo(routeA).failure, Kind::invalidState);

  const std::uint64_t before = uptime();
  // Without this report the silent device would be given its full five seconds; the failure cuts
  // that wait short.
  driver.runningMicrophone->reportConfigurationChange();
  ASSERT_TRUE(main.runUntil([&] { return first->done; }, 10s));
  EXPECT_EQ(first->value, LiveMicrophoneChange::revertedToPrevious);
  EXPECT_LT(uptime() - before, kSecond) << "the failed device is given up at once";
  EXPECT_TRUE(availability.empty()) << "a failure during a switch starts no recovery";
  EXPECT_EQ(capture->microphoneRoute(), routeA);
}

TEST_F(CaptureTest, HaltDuringASwitchLeavesNoMicrophoneRunning) {
  startBoth();
  main.advance(500ms);
  driver.microphones["mic-b"].deliversOnStart = false;
  auto outcome = beginSwitch(routeB);
  ASSERT_TRUE(main.runUntil(
      [&] { return driver.runningMicrophone && driver.runningMicrophone->route() == routeB; }, 1s));
  auto halted = beginHalt();
  ASSERT_TRUE(main.runUntil([&] { return outcome->done && halted->done; }, 10s));
  EXPECT_EQ(outcome->failure, Kind::staleEpoch);
  EXPECT_FALSE(halted->failure);
  EXPECT_EQ(driver.runningMicrophone, nullptr);
  EXPECT_FALSE(capture->microphoneRoute());
  // The one prepare is the run's own start; a revert would have added a second.
  EXPECT_EQ(driver.count("mic.prepare mic-a"), 1) << "the previous microphone is not brought back";
}

// ---------------------------------------------------------------- recovery

TEST_F(CaptureTest, LostMicrophoneIsFoundAgainByItsUidWhenItComesBack) {
  startBoth();
  const crypto::UUID epoch = *startedEpoch;
  main.advance(500ms);
  // The device leaves the list before the failure is reported, so the search that follows finds
  // nothing to reopen.
  driver.removeDevice("mic-a");
  driver.runningMicrophone->reportConfigurationChange();
  main.runUntilIdle();
  EXPECT_EQ(availability, std::vector<bool>{false});
  EXPECT_EQ(driver.count("mic.stop mic-a"), 1);
  EXPECT_FALSE(capture->microphoneRoute());
  EXPECT_TRUE(capture->isRecoveringMicrophoneForTesting());

  main.advance(3'500ms);
  EXPECT_EQ(driver.count("mic.prepare mic-a"), 1) << "only the run's own start: the device is away";
  EXPECT_TRUE(capture->isRecoveringMicrophoneForTesting());

  // The same uid returns under a new device number, 7 instead of 1. The recovery matches by uid,
  // and the route it ends with carries the new number.
  driver.reader.devices.push_back({7, "mic-a", "Mic A", 1, 1, false});
  const std::uint64_t back = leaseNow();
  ASSERT_TRUE(main.runUntil([&] { return availability.size() == 2; }, 10s));
  EXPECT_EQ(availability, (std::vector<bool>{false, true}));
  // One full search interval plus 100 ms of slack.
  EXPECT_LE(leaseNow() - back, kSecond + 100'000'000) << "looked for once a second";
  EXPECT_EQ(capture->microphoneRoute(), (NativeMicrophoneRoute{"mic-a", 7}));
  EXPECT_FALSE(capture->isRecoveringMicrophoneForTesting());
  EXPECT_EQ(capture->epoch(), epoch);
  EXPECT_TRUE(stops.empty());
  EXPECT_EQ(driver.count("system.stop 1"), 0) << "system audio went on";
}

// The sound server went away and came back (a crash, a restart): its word
// that its devices changed ends a recovery's pause at once, so each source
// resumes as soon as its device is there again, not after the rest of its
// back-off; without that word the back-off holds.
TEST_F(CaptureTest, RecoveriesTryAgainAsSoonAsTheSoundServersDevicesChange) {
  for (const bool told : {true, false}) {
    SCOPED_TRACE(told ? "told" : "not told");
    driver.reset();
    driver.reader.devices = {{1, "mic-a", "Mic A", 1, 1, false},
                             {2, "mic-b", "Mic B", 1, 1, false}};
    startBoth();
    // Attempts 2, 3 and 4 are refused with a retryable kind, which brings the back-off to its
    // longest delay.
    for (int i = 0; i < 3; ++i)
      driver.systemScripts.push_back({.startFailure = Kind::deviceUnavailable});
    main.advance(500ms);
    failSystem(systemPort());
    driver.removeDevice("mic-a");
    driver.runningMicrophone->reportConfigurationChange();
    main.runUntilIdle();
    // Three refused attempts: the recovery now waits 4 s for its fourth.
    ASSERT_TRUE(main.runUntil([&] { return driver.count("system.stop 4") == 1; }, 30s));
    // About 3.9 s of the 4 s pause remain, which separates the two cases: under 10 ms when told,
    // more than 3 s when not.
    main.advance(100ms);
    ASSERT_TRUE(capture->isRecoveringMicrophoneForTesting());
    ASSERT_TRUE(capture->isRecoveringSystemForTesting());

    // Changing the list sends no notice by itself; devicesChange() does that.
    driver.reader.devices.push_back({9, "mic-a", "Mic A", 1, 1, false});
    const std::uint64_t back = leaseNow();
    if (told) driver.devicesChange();
    ASSERT_TRUE(main.runUntil(
        [&] {
          return systemRecovered == 1 && availability == std::vector<bool>{false, true};
        },
        30s));
    const std::uint64_t systemBack = driver.timeOf("system.start 5") - back;
    if (told) {
      EXPECT_LT(systemBack, 10'000'000u);
      EXPECT_LE(leaseNow() - back, 100'000'000u) << "the microphone at once too";
    } else {
      EXPECT_GT(systemBack, 3 * kSecond) << "the back-off ran out";
    }
    EXPECT_TRUE(stops.empty());
    capture->invalidate();
    main.runUntilIdle();
    systemRecovered = 0;
    availability.clear();
  }
}

// Unlike a missing device, these failures end the whole run: the capture stops once with the
// reason and its epoch is cleared.
TEST_F(CaptureTest, MicrophoneRecoveryStopsTheCaptureOnLeaseOrPermissionFailures) {
  struct Case {
    const char* name;
    // The 60 s lease outlasts the case, so only the withdrawn access can stop it. The 3 s lease
    // has 2.5 s left when the microphone is lost and runs out within the 5 s advance.
    std::uint64_t leaseAhead;
    std::function<void(CaptureTest&)> then;
    Kind reason;
  };
  const Case cases[] = {
      {"access withdrawn", 60 * kSecond,
       [](CaptureTest& t) { t.authorization.setStatus(MicrophoneAuthorizationStatus::denied); },
       Kind::permissionDenied},
      {"lease runs out", 3 * kSecond, {}, Kind::leaseExpired},
  };
  for (const auto& c : cases) {
    driver.reset();
    driver.reader.devices = {{1, "mic-a", "Mic A", 1, 1, false},
                             {2, "mic-b", "Mic B", 1, 1, false}};
    authorization.setStatus(MicrophoneAuthorizationStatus::authorized);
    stops.clear();
    startRun({AudioSource::microphone, AudioSource::system}, routeA, c.leaseAhead);
    ASSERT_TRUE(startedEpoch) << c.name;
    main.advance(500ms);
    driver.removeDevice("mic-a");
    driver.runningMicrophone->reportConfigurationChange();
    main.runUntilIdle();
    // Applied only once the recovery is under way, so it is the recovery that meets the withdrawn
    // access.
    if (c.then) c.then(*this);
    main.advance(5s);
    EXPECT_EQ(stops, std::vector<Kind>{c.reason}) << c.name;
    EXPECT_FALSE(capture->epoch()) << c.name;
    EXPECT_FALSE(capture->isRecoveringMicrophoneForTesting()) << c.name;
    availability.clear();
  }
}

// A recovery in progress does not refuse a switch, as another switch would. The switch supplies
// the microphone, and the recovery ends without replacing it.
TEST_F(CaptureTest, MicrophoneRecoveryEndsWhenTheUserSwitchedMeanwhile) {
  startBoth();
  main.advance(500ms);
  driver.removeDevice("mic-a");
  driver.runningMicrophone->reportConfigurationChange();
  main.runUntilIdle();
  ASSERT_EQ(availability, std::vector<bool>{false});

  main.advance(200ms);
  EXPECT_EQ(switchTo(routeB).value, LiveMicrophoneChange::switched);
  // Long enough for the once-a-second search to come round and find that a microphone is already
  // running.
  main.advance(2s);
  EXPECT_FALSE(capture->isRecoveringMicrophoneForTesting());
  EXPECT_EQ(availability, (std::vector<bool>{false, true}))
      << "the recording has a microphone again";
  EXPECT_EQ(capture->microphoneRoute(), routeB);
  EXPECT_TRUE(stops.empty());
}

}  // namespace
}  // namespace norvale::testing
