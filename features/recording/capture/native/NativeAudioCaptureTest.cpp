/*
 * Drives a NativeAudioCapture through start, capture, halt and invalidate against scripted devices
 * and checks what each step leaves running. A test either waits for start to return or uses
 * beginStart, which lets it act while the start still waits for the microphone's first audio.
 * Outcomes arrive by two paths: what start throws lands in startFailure, while the stop callback
 * appends to `stops`, and many checks turn on which path was taken. Device work is read back from
 * the driver's event log by exact string. Time is virtual, and queued cleanup has to be run before
 * its effects can be checked.
 */
#include <gtest/gtest.h>

#include "features/recording/capture/native/NativeAudioCapture.h"
#include "features/recording/capture/native/NativeAudioCaptureTesting.h"

namespace norvale::testing {
namespace {

using Sources = std::set<AudioSource>;
const Sources kBoth{AudioSource::microphone, AudioSource::system};
const Sources kMicrophone{AudioSource::microphone};
const Sources kSystem{AudioSource::system};

// A microphone route must be present exactly when the microphone is among the sources, and at
// least one source is needed. The checks after the loop cover all four cases together: a refused
// start reaches no device, idle-sleep request, observer or stop callback.
TEST_F(CaptureTest, StartRefusesMismatchedSourcesAndRoutesWithoutChangingAnything) {
  struct Case {
    const char* name;
    Sources sources;
    std::optional<NativeMicrophoneRoute> route;
  };
  const Case cases[] = {
      {"system with a route", kSystem, routeA},
      {"microphone without a route", kMicrophone, std::nullopt},
      {"no sources", {}, std::nullopt},
      {"no sources with a route", {}, routeA},
  };
  for (const auto& c : cases) {
    startRun(c.sources, c.route);
    EXPECT_EQ(startFailure, Kind::invalidState) << c.name;
    EXPECT_FALSE(capture->epoch()) << c.name;
  }
  EXPECT_TRUE(stops.empty());
  EXPECT_TRUE(driver.events.empty());
  EXPECT_TRUE(idle.reasons.empty());
  EXPECT_EQ(notifications.observerCount(), 0u);
}

// start reads the authorisation status and never requests it, hence the request count of zero. The
// refusal comes before any device is touched, so even the system half of a two-source run does not
// begin.
TEST_F(CaptureTest, StartWithoutMicrophoneAuthorisationFailsWithoutAsking) {
  for (auto status :
       {MicrophoneAuthorizationStatus::notDetermined, MicrophoneAuthorizationStatus::denied,
        MicrophoneAuthorizationStatus::restricted}) {
    authorization.setStatus(status);
    startRun(kBoth, routeA);
    EXPECT_EQ(startFailure, Kind::permissionDenied);
    EXPECT_FALSE(capture->epoch());
  }
  EXPECT_EQ(authorization.requestCount(), 0);
  EXPECT_TRUE(driver.events.empty());
  EXPECT_TRUE(stops.empty());

  // Other applications' sound needs no microphone authorisation.
  startRun(kSystem, std::nullopt);
  // The status is still `restricted` from the loop's last pass, which is what makes this success
  // meaningful.
  EXPECT_TRUE(startedEpoch);
}

// The fixture's default lease of 60 s is accepted and 61 s is not. The refusal has to come before
// the devices start, since nothing would be left to stop them through the callback.
TEST_F(CaptureTest, StartRefusesALeaseDeadlineTheBufferRefuses) {
  startRun(kBoth, routeA, 61 * kSecond);
  EXPECT_EQ(startFailure, Kind::invalidState);
  EXPECT_FALSE(capture->epoch());
  EXPECT_TRUE(driver.events.empty());
  EXPECT_TRUE(stops.empty());
}

// With both sources the system capture starts before the microphone is prepared. Tests that make
// the microphone fail rely on this order when they expect a system capture to have been stopped.
TEST_F(CaptureTest, RunsStartTheirDevicesInOrderAndHoldOffIdleSleep) {
  struct Case {
    const char* name;
    Sources sources;
    std::optional<NativeMicrophoneRoute> route;
    std::vector<std::string> events;
  };
  const Case cases[] = {
      {"both", kBoth, routeA, {"system.start 1", "mic.prepare mic-a", "mic.start mic-a"}},
      {"microphone", kMicrophone, routeA, {"mic.prepare mic-a", "mic.start mic-a"}},
      {"system", kSystem, std::nullopt, {"system.start 1"}},
  };
  for (const auto& c : cases) {
    // Resetting also puts the system capture's number back to zero, so each case that uses system
    // sound logs "system.start 1".
    driver.reset();
    const std::uint64_t before = uptime();
    startRun(c.sources, c.route);
    ASSERT_TRUE(startedEpoch) << c.name;
    EXPECT_EQ(capture->epoch(), startedEpoch) << c.name;
    EXPECT_EQ(driver.events, c.events) << c.name;
    // The scripted microphone hands over 300 ms of audio inside its own start call, so the
    // readiness wait finds samples already there.
    EXPECT_LT(uptime() - before, kSecond) << c.name << ": a delivering microphone is ready at once";
    EXPECT_EQ(idle.active, 1) << c.name;
    EXPECT_TRUE(capture->holdsIdleSleep()) << c.name;
    EXPECT_EQ(idle.reasons.back(), "Zunka audio capture");
    EXPECT_EQ(notifications.observerCount(), 2u) << c.name;
    EXPECT_TRUE(capture->ingressForTesting()->forwardGapDrainArmed()) << c.name;
    EXPECT_EQ(capture->microphoneRoute(), c.route) << c.name;

    capture->invalidate();
    // The stop events checked below come from cleanup that may still be queued when invalidate
    // returns.
    main.runUntilIdle();
    EXPECT_FALSE(capture->epoch());
    EXPECT_EQ(idle.active, 0) << c.name;
    EXPECT_FALSE(capture->holdsIdleSleep()) << c.name;
    EXPECT_EQ(notifications.observerCount(), 0u) << c.name;
    if (c.sources.contains(AudioSource::system)) {
      EXPECT_EQ(driver.count("system.stop 1"), 1) << c.name;
    }
    if (c.route) {
      EXPECT_EQ(driver.count("mic.stop mic-a"), 1) << c.name;
    }
  }
  EXPECT_TRUE(stops.empty()) << "invalidate never calls the stop callback";
}

// Keeping the machine awake is an aid to the capture, not a condition for it. The refused request
// is still logged once in `reasons`, while holdsIdleSleep reports that nothing is held.
TEST_F(CaptureTest, IdleSleepRefusalDoesNotStopTheCaptureAndShowsInItsState) {
  EXPECT_FALSE(capture->holdsIdleSleep());
  idle.refuse = true;
  startBoth();
  EXPECT_TRUE(startedEpoch);
  EXPECT_EQ(idle.active, 0);
  EXPECT_EQ(idle.reasons.size(), 1u);
  EXPECT_FALSE(capture->holdsIdleSleep());
}

// The microphone's first samples reach the RAM buffer at S + offset on the
// readiness clock, S being the instant its start returned.
TEST_F(CaptureTest, MicrophoneCountsAsReadyUpToFiveSecondsAfterItsStart) {
  struct Case {
    std::uint64_t offset;
    bool ready;
  };
  for (const Case c : {Case{5 * kSecond, true}, Case{5 * kSecond + 1, false}}) {
    driver.microphones["mic-a"].deliversOnStart = false;
    // A skew left by the first case would shift the clock on which the second case's start is
    // read, and S would no longer equal `started`.
    readinessSkew = 0;
    stops.clear();
    beginStart(kBoth, routeA);
    ASSERT_TRUE(main.runUntil([&] { return driver.runningMicrophone != nullptr; }, 1s));
    const std::uint64_t started = uptime();
    main.advance(4'900ms);
    ASSERT_FALSE(startDone);
    // Moves the readiness clock alone to the wanted nanosecond without running any timers. With
    // 4.9 s elapsed and an offset of 5 s the skew is 100 ms, so the clock reads S + 5 s at the
    // moment of delivery while the host clock still reads S + 4.9 s.
    readinessSkew = started + c.offset - uptime();
    driver.runningMicrophone->deliver(300);
    ASSERT_TRUE(main.runUntil([&] { return startDone; }, 1s));
    if (c.ready) {
      EXPECT_TRUE(startedEpoch) << c.offset;
      EXPECT_TRUE(stops.empty());
      // The successful case leaves a live run, and the next start would be refused while it
      // exists. The failing case has already ended its own.
      capture->invalidate();
    } else {
      EXPECT_EQ(startFailure, Kind::micNoData) << c.offset;
      EXPECT_EQ(stops, std::vector<Kind>{Kind::micNoData});
      EXPECT_FALSE(capture->epoch());
    }
    main.runUntilIdle();
  }
}

// The wait has to run its full length when no audio comes, then end within 100 ms of the limit.
// Both devices were running by then, so both must be stopped exactly once.
TEST_F(CaptureTest, SilentMicrophoneEndsTheStartWithMicNoDataAfterFiveSeconds) {
  driver.microphones["mic-a"].deliversOnStart = false;
  const std::uint64_t before = uptime();
  beginStart(kBoth, routeA);
  ASSERT_TRUE(main.runUntil([&] { return startDone; }, 10s));
  EXPECT_EQ(startFailure, Kind::micNoData);
  EXPECT_GE(uptime() - before, 5 * kSecond);
  EXPECT_LT(uptime() - before, 5 * kSecond + 100'000'000);
  EXPECT_EQ(stops, std::vector<Kind>{Kind::micNoData});
  EXPECT_FALSE(capture->epoch());
  EXPECT_EQ(driver.count("system.stop 1"), 1);
  EXPECT_EQ(driver.count("mic.stop mic-a"), 1);
  EXPECT_EQ(idle.active, 0);
}

// A readiness reading earlier than the microphone's start counts as a failure, not as extra time
// to wait. The bound of 10 ms on the uptime clock shows that the five-second wait was cut short.
TEST_F(CaptureTest, ReadinessClockBehindTheStartFailsAtOnce) {
  driver.microphones["mic-a"].deliversOnStart = false;
  beginStart(kMicrophone, routeA);
  ASSERT_TRUE(main.runUntil([&] { return driver.runningMicrophone != nullptr; }, 1s));
  readinessSkew = static_cast<std::uint64_t>(-1'000'000'000);  // wraps: 1 s behind
  const std::uint64_t before = uptime();
  ASSERT_TRUE(main.runUntil([&] { return startDone; }, 1s));
  EXPECT_EQ(startFailure, Kind::micNoData);
  EXPECT_LE(uptime() - before, 10'000'000u);
}

// When the set-up itself fails, start throws the reason and the stop callback receives the same
// one, once. Compare RunEndedWhileStartWaitsMakesStartStale, where an outside event ends the run
// and the two differ.
TEST_F(CaptureTest, SetUpFailuresEndTheRunWithTheReasonStartThrows) {
  struct Case {
    const char* name;
    // Applied before the start, because the driver copies a device's script when it makes the
    // device.
    std::function<void(CaptureTest&)> arrange;
    std::function<void(CaptureTest&)> during;  // once the microphone waits
    Kind reason;
  };
  const Case cases[] = {
      {"system start fails",
       [](CaptureTest& t) {
         t.driver.systemScripts.push_back({.startFailure = Kind::systemCaptureBusy});
       },
       {},
       Kind::systemCaptureBusy},
      {"microphone fails to prepare",
       [](CaptureTest& t) {
         t.driver.microphones["mic-a"].prepareFailure = Kind::deviceUnavailable;
       },
       {},
       Kind::deviceUnavailable},
      {"microphone fails to start",
       [](CaptureTest& t) { t.driver.microphones["mic-a"].startFailure = Kind::deviceChanged; },
       {},
       Kind::deviceChanged},
      {"start cancelled",
       [](CaptureTest& t) { t.driver.microphones["mic-a"].deliversOnStart = false; },
       [](CaptureTest& t) { t.startTask.cancel(); }, Kind::interrupted},
      {"lease runs out",
       [](CaptureTest& t) { t.driver.microphones["mic-a"].deliversOnStart = false; },
       [](CaptureTest& t) { t.main.advance(1'500ms); }, Kind::leaseExpired},
  };
  for (const auto& c : cases) {
    // Drops the previous case's scripts, so one case's planned failure cannot leak into the next.
    // A microphone without an entry gets a default script that succeeds.
    driver.reset();
    stops.clear();
    c.arrange(*this);
    // The lease ends between two readiness polls, so the set-up sees it first.
    beginStart(kBoth, routeA, kSecond + 5'000'000);
    // Only the last two cases hold the microphone silent and set `during`. The others fail before
    // any wait, and an empty std::function tests false here.
    if (c.during) {
      ASSERT_TRUE(main.runUntil([&] { return driver.runningMicrophone != nullptr; }, 1s)) << c.name;
      c.during(*this);
    }
    ASSERT_TRUE(main.runUntil([&] { return startDone; }, 10s)) << c.name;
    EXPECT_EQ(startFailure, c.reason) << c.name;
    EXPECT_EQ(stops, std::vector<Kind>{c.reason}) << c.name;
    EXPECT_FALSE(capture->epoch()) << c.name;
    EXPECT_EQ(driver.count("system.stop 1"), 1)
        << c.name << ": the system capture is always stopped once";
    EXPECT_EQ(idle.active, 0) << c.name;
    EXPECT_EQ(notifications.observerCount(), 0u) << c.name;
  }
}

// An outside event owns the reason for the end: it goes to the stop callback, and the waiting
// start learns only that its epoch is stale. Invalidation comes from the capture's own user, so
// nothing is reported for it.
TEST_F(CaptureTest, RunEndedWhileStartWaitsMakesStartStale) {
  struct Case {
    const char* name;
    std::function<void(CaptureTest&)> end;
    std::vector<Kind> stops;
  };
  const Case cases[] = {
      {"ingress fault",
       [](CaptureTest& t) {
         t.capture->ingressForTesting()->fail(Kind::conversionFailed, FailureAdmission::always,
                                              std::nullopt, FaultRecovery::byKind);
       },
       {Kind::conversionFailed}},
      {"invalidate", [](CaptureTest& t) { t.capture->invalidate(); }, {}},
      {"sleep",
       [](CaptureTest& t) { t.notifications.post(WorkspaceNotification::willSleep); },
       {Kind::workspaceSleep}},
  };
  for (const auto& c : cases) {
    driver.reset();
    driver.microphones["mic-a"].deliversOnStart = false;
    stops.clear();
    beginStart(kBoth, routeA);
    ASSERT_TRUE(main.runUntil([&] { return driver.runningMicrophone != nullptr; }, 1s)) << c.name;
    // Brings the start well into its readiness wait, yet far from the five seconds after which it
    // would fail by itself with micNoData.
    main.advance(50ms);
    c.end(*this);
    ASSERT_TRUE(main.runUntil([&] { return startDone; }, 1s)) << c.name;
    EXPECT_EQ(startFailure, Kind::staleEpoch) << c.name;
    EXPECT_EQ(stops, c.stops) << c.name;
    EXPECT_FALSE(capture->epoch()) << c.name;
    EXPECT_EQ(driver.count("system.stop 1"), 1) << c.name;
  }
}

// Ends the run while the system capture's start is suspended. Once that start resumes, the set-up
// must notice the lost run, stop the capture it has just started and never go on to prepare the
// microphone.
TEST_F(CaptureTest, InvalidateWhileTheSystemCaptureStartsLeavesNothingRunning) {
  driver.systemScripts.push_back({.startDuration = 200ms});
  beginStart(kBoth, routeA);
  // The event is logged before the scripted 200 ms sleep, so the condition holds while the start
  // is still under way.
  ASSERT_TRUE(main.runUntil([&] { return driver.count("system.start 1") == 1; }, 1s));
  capture->invalidate();
  ASSERT_TRUE(main.runUntil([&] { return startDone; }, 1s));
  main.runUntilIdle();
  EXPECT_EQ(startFailure, Kind::staleEpoch);
  EXPECT_TRUE(stops.empty());
  // At least one stop is required and more are allowed, since the invalidation and the resumed
  // start may each stop the capture.
  EXPECT_GE(driver.count("system.stop 1"), 1);
  EXPECT_EQ(driver.count("mic.prepare mic-a"), 0);
  EXPECT_EQ(idle.active, 0);
}

// An input format change is reported through the stop callback but leaves the epoch in place, so
// buffered audio can still be taken out. Such a run can therefore report twice: once for the
// interruption and once for its real end, after which it stays quiet.
TEST_F(CaptureTest, DrainableInterruptionKeepsTheRunAndALaterEndReportsAgain) {
  startBoth();
  const crypto::UUID epoch = *startedEpoch;
  capture->ingressForTesting()->fail(Kind::inputFormatChanged, FailureAdmission::always,
                                     std::nullopt, FaultRecovery::byKind);
  main.runUntilIdle();
  EXPECT_EQ(stops, std::vector<Kind>{Kind::inputFormatChanged});
  EXPECT_EQ(capture->epoch(), epoch);
  EXPECT_EQ(capture->drainableInputInterruption(), Kind::inputFormatChanged);

  // No executor run follows this post: the run ends and reports inside the notification itself.
  notifications.post(WorkspaceNotification::sessionDidResignActive);
  EXPECT_EQ(stops, (std::vector<Kind>{Kind::inputFormatChanged, Kind::workspaceSessionInactive}));
  EXPECT_FALSE(capture->epoch());
  EXPECT_EQ(capture->drainableInputInterruption(), Kind::inputFormatChanged)
      << "kept from the ended run's ingress";
  notifications.post(WorkspaceNotification::willSleep);
  EXPECT_EQ(stops.size(), 2u) << "an ended run reports nothing more";
}

TEST_F(CaptureTest, SleepOrSessionSwitchEndsTheRunAndCleansUpAfterwards) {
  struct Case {
    WorkspaceNotification notification;
    Kind reason;
  };
  for (const Case c :
       {Case{WorkspaceNotification::willSleep, Kind::workspaceSleep},
        Case{WorkspaceNotification::sessionDidResignActive, Kind::workspaceSessionInactive}}) {
    driver.reset();
    stops.clear();
    // Told first, while the run and its buffered frames still exist.
    std::vector<std::pair<Kind, std::optional<Kind>>> endings;
    // Records what the ending callback can still see. It must come before the stop callback, with
    // the epoch set and the buffer accepting it; a missing epoch is recorded as staleEpoch, which
    // would fail the comparison with nullopt below.
    capture->setOnRunEnding([&](AudioCaptureFailure failure) {
      EXPECT_TRUE(stops.empty());
      endings.emplace_back(failure.kind(),
                           capture->epoch() ? bufferFailure(*capture->epoch()) : Kind::staleEpoch);
    });
    startBoth();
    const crypto::UUID epoch = *startedEpoch;
    notifications.post(c.notification);
    EXPECT_EQ(endings,
              (std::vector<std::pair<Kind, std::optional<Kind>>>{{c.reason, std::nullopt}}));
    EXPECT_EQ(stops, std::vector<Kind>{c.reason});
    // After the end the buffer refuses the old epoch with the reason that ended the run, not with
    // a general error.
    EXPECT_EQ(bufferFailure(epoch), c.reason);
    EXPECT_FALSE(capture->epoch());
    EXPECT_EQ(driver.count("system.stop 1"), 0) << "the cleanup runs in a task of its own";
    main.runUntilIdle();
    EXPECT_EQ(driver.count("system.stop 1"), 1);
    EXPECT_EQ(idle.active, 0);
    // The callback refers to `endings`, which is local to this pass of the loop, so it must be
    // removed before that vector goes away.
    capture->setOnRunEnding(nullptr);
  }
}

// Halting releases the devices, observers, idle-sleep hold and ingress but keeps the epoch and the
// buffered frames. The run is over only when invalidate is called.
TEST_F(CaptureTest, HaltKeepsTheRunForDrainingUntilInvalidated) {
  startBoth();
  // Copied because the later startRun clears startedEpoch, and the final buffer check still needs
  // the value.
  const crypto::UUID epoch = *startedEpoch;
  main.advance(500ms);
  auto outcome = halt();
  EXPECT_FALSE(outcome.failure);
  EXPECT_EQ(capture->epoch(), epoch);
  EXPECT_EQ(driver.count("system.halt 1"), 1);
  EXPECT_EQ(driver.count("mic.stop mic-a"), 1);
  EXPECT_EQ(idle.active, 0);
  EXPECT_EQ(notifications.observerCount(), 0u);
  EXPECT_FALSE(capture->ingressForTesting());
  EXPECT_FALSE(bufferFailure(epoch));
  // The stop drain sees the captured frames through the capture interface
  // and takes them until none is queued.
  AudioFlowCapture& flow = *capture;
  CaptureRAMBuffer& buffer = flow.buffer();
  const auto queued = buffer.queuedCount();
  EXPECT_GT(queued, 0) << "the captured frames stay for draining";
  std::int64_t drained = 0;
  // peek leaves a frame in the queue, so each one has to be acknowledged before the next can be
  // seen. The loop ends when peek finds nothing.
  while (auto frame = buffer.peek(epoch, leaseNow())) {
    buffer.acknowledge(frame->id(), epoch, leaseNow());
    ++drained;
  }
  EXPECT_EQ(drained, queued);
  EXPECT_EQ(flow.buffer().queuedCount(), 0);

  // The lease can still be extended after a halt, which gives a slow drain time to finish. The 500
  // ms that have passed make this deadline later than the one set at the start.
  capture->renewLease(leaseNow() + 60 * kSecond);
  startRun(kBoth, routeA);
  EXPECT_EQ(startFailure, Kind::invalidState) << "a halted run is still a run";
  EXPECT_TRUE(stops.empty());

  capture->invalidate();
  // A second invalidate must do nothing: no stop callback and no further device events.
  capture->invalidate();
  main.runUntilIdle();
  EXPECT_FALSE(capture->epoch());
  EXPECT_EQ(bufferFailure(epoch), Kind::interrupted);
  EXPECT_TRUE(stops.empty());
  EXPECT_EQ(driver.count("system.stop 1"), 0) << "halted devices are not stopped again";
}

TEST_F(CaptureTest, HaltWithoutARunSucceeds) {
  auto outcome = halt();
  EXPECT_TRUE(outcome.done);
  EXPECT_FALSE(outcome.failure);
  EXPECT_FALSE(capture->epoch());
}

// A halt that fails cannot leave a run for draining. The failure is thrown to the caller, passed
// to the stop callback and ends the run.
TEST_F(CaptureTest, HaltWhoseCleanupFailsEndsTheRun) {
  driver.systemScripts.push_back({.haltFailure = Kind::systemCleanupPending});
  startBoth();
  auto outcome = halt();
  EXPECT_EQ(outcome.failure, Kind::systemCleanupPending);
  EXPECT_EQ(stops, std::vector<Kind>{Kind::systemCleanupPending});
  EXPECT_FALSE(capture->epoch());
}

// A new deadline may lie at most 60 s ahead and may not come before the current one. Refused
// renewals leave the run as it was, which is why the last call still succeeds.
TEST_F(CaptureTest, RenewLeaseNeedsARunAndADeadlineTheBufferAccepts) {
  EXPECT_EQ(failureOf([&] { capture->renewLease(leaseNow() + kSecond); }), Kind::invalidState);
  startBoth();
  EXPECT_EQ(failureOf([&] { capture->renewLease(leaseNow() + 61 * kSecond); }), Kind::invalidState);
  EXPECT_EQ(failureOf([&] { capture->renewLease(leaseNow() + 30 * kSecond); }), Kind::invalidState)
      << "earlier than the current deadline";
  EXPECT_EQ(failureOf([&] { capture->renewLease(leaseNow() + 60 * kSecond); }), std::nullopt);
  EXPECT_TRUE(stops.empty());
}

// Nobody renews the 2 s lease, so it has run out 500 ms before the advance ends. The capture has
// to notice this by itself, as no call is made to it in between.
TEST_F(CaptureTest, LeaseRunningOutWhileCapturingEndsTheRun) {
  startRun(kBoth, routeA, 2 * kSecond);
  ASSERT_TRUE(startedEpoch);
  main.advance(2'500ms);
  EXPECT_EQ(stops, std::vector<Kind>{Kind::leaseExpired});
  EXPECT_FALSE(capture->epoch());
  EXPECT_EQ(driver.count("system.stop 1"), 1);
}

TEST_F(CaptureTest, ConfigurationChangeOfAReplacedMicrophoneIsIgnored) {
  startBoth();
  main.advance(500ms);  // past the first microphone's audio
  // Takes a copy of the callback given to mic-a, to be called once mic-b has replaced it, as a
  // late notice from the old device would be.
  auto stale = driver.runningMicrophone->configurationChangeCallback();
  auto result = switchTo(routeB);
  ASSERT_EQ(result.value, LiveMicrophoneChange::switched);
  stale();
  main.runUntilIdle();
  EXPECT_TRUE(availability.empty());
  EXPECT_EQ(capture->microphoneRoute(), routeB);

  // runningMicrophone now points at mic-b. The same kind of report from the device in use must get
  // through, which shows that the earlier silence came from the device being replaced.
  driver.runningMicrophone->reportConfigurationChange();
  main.runUntilIdle();
  EXPECT_EQ(availability, std::vector<bool>{false})
      << "the running microphone's change starts a recovery";
}

}  // namespace
}  // namespace norvale::testing
