#include <gtest/gtest.h>

#include <chrono>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/glib/GLibTestLoop.h"
#include "platform/glib/LogindStandIn.h"
#include "platform/glib/LogindWorkspaceNotifications.h"

namespace norvale {
namespace {

using namespace std::chrono_literals;
using Name = WorkspaceNotification;

// An upper bound on waiting for a delivery. A test goes on as soon as its condition holds, so only
// a failing one spends the full three seconds.
constexpr auto kLimit = 3s;

// A centre on the test bus with one recorder for every notification.
struct Recorder {
  // The handlers keep `this` and are not removed, so the loop must not turn once the recorder is
  // gone while the centre lives.
  explicit Recorder(WorkspaceNotifications& center) {
    for (auto name : {Name::willSleep, Name::sessionDidResignActive, Name::didWake})
      center.addObserver(name, [this, name] { seen.push_back(name); });
  }
  // In order of arrival, so tests can compare order as well as presence.
  std::vector<Name> seen;
};

// An empty sessionID leaves the centre to find the session by process or through the auto session.
std::unique_ptr<LogindWorkspaceNotifications> centerFor(const std::string& sessionID) {
  return LogindWorkspaceNotifications::create(LogindStandIn::sessionBusAddress(), sessionID,
                                              "norvale tests");
}

// Follows one full cycle with two inhibitors: number 0 is taken at creation and released after the
// will-sleep handlers, number 1 is taken at the wake and released when the centre is destroyed.
TEST(LogindWorkspaceNotificationsTest,
     SleepAndWakeArriveWhileTheSleepDelayIsHeldUntilTheHandlersRan) {
  GLibTestLoop loop;
  LogindStandIn logind;
  ASSERT_TRUE(logind.owned());
  auto center = centerFor("c7");
  ASSERT_TRUE(center->watchesSleep());
  ASSERT_TRUE(center->holdsSleepDelay());
  auto inhibitors = logind.inhibitors();
  ASSERT_EQ(inhibitors.size(), 1u);
  EXPECT_EQ(inhibitors[0].what, "sleep");
  EXPECT_EQ(inhibitors[0].mode, "delay");
  EXPECT_EQ(inhibitors[0].who, "norvale tests");

  bool heldDuringHandler = false;
  std::vector<Name> seen;
  center->addObserver(Name::willSleep, [&] {
    // Sampled inside the handler, since the hold is already let go by the time the loop returns to
    // the test.
    heldDuringHandler = logind.inhibitorHeld(0);
    seen.push_back(Name::willSleep);
  });
  center->addObserver(Name::didWake, [&] { seen.push_back(Name::didWake); });

  logind.emitPrepareForSleep(true);
  ASSERT_TRUE(loop.iterateUntil([&] { return seen.size() == 1; }, kLimit));
  EXPECT_TRUE(heldDuringHandler);
  EXPECT_TRUE(logind.waitForRelease(0));
  EXPECT_FALSE(center->holdsSleepDelay());

  logind.emitPrepareForSleep(false);
  ASSERT_TRUE(loop.iterateUntil([&] { return seen.size() == 2; }, kLimit));
  EXPECT_EQ(seen, (std::vector<Name>{Name::willSleep, Name::didWake}));
  // Taken again for the next sleep.
  ASSERT_EQ(logind.inhibitors().size(), 2u);
  EXPECT_TRUE(logind.inhibitorHeld(1));
  EXPECT_TRUE(center->holdsSleepDelay());

  // Destroying the centre while it holds a delay must let that delay go too, or the next sleep
  // would be held up for nobody.
  center.reset();
  EXPECT_TRUE(logind.waitForRelease(1));
}

// A lock (the user's or an idle auto-lock) keeps the session active: only a
// switch to another session resigns it.
TEST(LogindWorkspaceNotificationsTest, OnlyASwitchToAnotherSessionResignsNotALock) {
  GLibTestLoop loop;
  LogindStandIn logind;
  ASSERT_TRUE(logind.owned());
  auto center = centerFor("c7");
  ASSERT_EQ(center->sessionPath(), logind.sessionPath());
  Recorder recorder(*center);
  const auto session = logind.sessionPath();
  const std::string sessionInterface = "org.freedesktop.login1.Session";

  // One change sent by logind, and whether it alone must cause a resignation.
  struct Step {
    const char* what;
    std::function<void()> emit;
    bool resigns;
  };
  // The steps run in order on one centre and build on each other. "still inactive" repeats false
  // after false and so expects nothing, while "switched away again" expects a resignation only
  // because "back" set the session active in between.
  const Step steps[] = {
      {"switched away",
       [&] { logind.emitBooleanChange(session, sessionInterface, "Active", false); }, true},
      {"still inactive",
       [&] { logind.emitBooleanChange(session, sessionInterface, "Active", false); }, false},
      {"back", [&] { logind.emitBooleanChange(session, sessionInterface, "Active", true); }, false},
      {"switched away again",
       [&] { logind.emitBooleanChange(session, sessionInterface, "Active", false); }, true},
      {"back again", [&] { logind.emitBooleanChange(session, sessionInterface, "Active", true); },
       false},
      {"locked", [&] { logind.emitBooleanChange(session, sessionInterface, "LockedHint", true); },
       false},
      {"asked to lock", [&] { logind.emitLock(session); }, false},
      {"switched away while locked",
       [&] { logind.emitBooleanChange(session, sessionInterface, "Active", false); }, true},
      {"back and unlocked",
       [&] {
         // Two signals in one step: neither regaining the session nor unlocking it may count as a
         // resignation.
         logind.emitBooleanChange(session, sessionInterface, "Active", true);
         logind.emitBooleanChange(session, sessionInterface, "LockedHint", false);
       },
       false},
      {"another interface",
       [&] {
         // The object path is the watched one here, so only the interface name tells this change
         // apart.
         logind.emitBooleanChange(session, "org.freedesktop.login1.User", "LockedHint", true);
       },
       false},
      {"another session's lock", [&] { logind.emitLock("/org/freedesktop/login1/session/c8"); },
       false},
      {"another session switched away",
       [&] {
         // Same interface and property as a real resignation, but on another session's object
         // path.
         logind.emitBooleanChange("/org/freedesktop/login1/session/c8", sessionInterface, "Active",
                                  false);
       },
       false},
  };
  for (const auto& step : steps) {
    SCOPED_TRACE(step.what);
    // Cleared before the step so that the comparison below covers this step and its marker alone.
    recorder.seen.clear();
    step.emit();
    // A wake sent after the step marks the point by which the step's own
    // notification, if any, has arrived.
    logind.emitPrepareForSleep(false);
    // The wake is delivered although no sleep came before it, which is what lets it serve as a
    // marker here.
    ASSERT_TRUE(loop.iterateUntil(
        [&] { return !recorder.seen.empty() && recorder.seen.back() == Name::didWake; }, kLimit));
    std::vector<Name> expected;
    // For "switched away" the list must be a resignation followed by the wake. For "still
    // inactive" it must be the wake alone.
    if (step.resigns) expected.push_back(Name::sessionDidResignActive);
    expected.push_back(Name::didWake);
    EXPECT_EQ(recorder.seen, expected);
  }
}

// Each way of finding the session is tried with the others switched off where they could hide a
// failure. Sleep is watched in every case, since it does not depend on a session.
TEST(LogindWorkspaceNotificationsTest, FindsTheSessionByIdThenByProcessThenThroughTheAutoSession) {
  struct Case {
    const char* what;
    std::string givenID;
    bool answersByPID;
    bool hasAutoSession;
    bool found;
  };
  // The last case passes a byte that cannot stand in a D-Bus string, which must be valid UTF-8.
  // The centre has to come up without a session rather than fail.
  const Case cases[] = {
      {"by id", "c7", false, false, true},
      {"an unknown id falls back to the process", "c9", true, false, true},
      {"by process", "", true, false, true},
      {"through the auto session", "", false, true, true},
      {"none", "", false, false, false},
      {"an id that is not UTF-8", "\xff", false, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    GLibTestLoop loop;
    LogindStandIn::Options options;
    options.answersByPID = c.answersByPID;
    options.hasAutoSession = c.hasAutoSession;
    LogindStandIn logind(options);
    ASSERT_TRUE(logind.owned());
    auto center = centerFor(c.givenID);
    EXPECT_TRUE(center->watchesSleep());
    EXPECT_EQ(center->watchesSession(), c.found);
    EXPECT_EQ(center->sessionPath(), c.found ? logind.sessionPath() : "");
    if (!c.found) continue;
    Recorder recorder(*center);
    // A correct path alone does not prove a subscription, so a change is sent on it and must
    // arrive as a resignation.
    logind.emitBooleanChange(logind.sessionPath(), "org.freedesktop.login1.Session", "Active",
                             false);
    EXPECT_TRUE(loop.iterateUntil([&] { return recorder.seen.size() == 1; }, kLimit));
  }
}

// The impostor sends the same signal from a different bus connection, so only the sender can tell
// the two apart.
TEST(LogindWorkspaceNotificationsTest, ASignalFromAnotherSenderIsIgnored) {
  GLibTestLoop loop;
  LogindStandIn logind;
  ASSERT_TRUE(logind.owned());
  auto center = centerFor("c7");
  Recorder recorder(*center);
  logind.emitPrepareForSleepAsImpostor(true);
  logind.emitPrepareForSleep(false);
  ASSERT_TRUE(loop.iterateUntil([&] { return !recorder.seen.empty(); }, kLimit));
  // Runs whatever is still queued after the wake, so that a late delivery of the impostor's sleep
  // would show in the list.
  loop.drain();
  EXPECT_EQ(recorder.seen, std::vector<Name>{Name::didWake});
  EXPECT_TRUE(center->holdsSleepDelay());
}

TEST(LogindWorkspaceNotificationsTest, WithoutLogindNothingIsWatchedAndRegistrationsStillWork) {
  GLibTestLoop loop;
  // Two kinds of absence: a bus that works but has no owner for logind's name, and an address
  // where no bus can be reached.
  for (const auto& address :
       {LogindStandIn::sessionBusAddress(), std::string("unix:path=/nonexistent/bus")}) {
    SCOPED_TRACE(address);
    auto center = LogindWorkspaceNotifications::create(address, "c7", "norvale tests");
    EXPECT_FALSE(center->watchesSleep());
    EXPECT_FALSE(center->watchesSession());
    EXPECT_FALSE(center->holdsSleepDelay());
    auto token = center->addObserver(Name::willSleep, [] {});
    EXPECT_NE(token, 0u);
    center->removeObserver(token);
    // Removing the same token twice must do no harm.
    center->removeObserver(token);
  }
}

TEST(LogindWorkspaceNotificationsTest,
     HandlersRunInOrderSkippingRemovedOnesAndSurvivingOneThatThrows) {
  GLibTestLoop loop;
  LogindStandIn logind;
  ASSERT_TRUE(logind.owned());
  auto center = centerFor("c7");
  std::vector<int> calls;
  // Declared before the first handler, which captures it by reference. It gets its real value
  // below, before any signal is sent.
  WorkspaceNotifications::Token second = 0;
  center->addObserver(Name::willSleep, [&] {
    calls.push_back(1);
    // Removes a handler that is still due in the delivery now running, so 2 must be missing from
    // the calls.
    center->removeObserver(second);
  });
  second = center->addObserver(Name::willSleep, [&] { calls.push_back(2); });
  center->addObserver(Name::willSleep, [&] {
    calls.push_back(3);
    throw std::runtime_error("a failing handler");
  });
  center->addObserver(Name::willSleep, [&] { calls.push_back(4); });
  int wakes = 0;
  center->addObserver(Name::didWake, [&] { ++wakes; });

  logind.emitPrepareForSleep(true);
  logind.emitPrepareForSleep(false);
  // The wake follows the sleep on the same connection, so once it is counted the will-sleep
  // handlers have had their turn.
  ASSERT_TRUE(loop.iterateUntil([&] { return wakes == 1; }, kLimit));
  EXPECT_EQ(calls, (std::vector<int>{1, 3, 4}));
  // The sleep went ahead although a handler failed.
  EXPECT_TRUE(logind.waitForRelease(0));
}

TEST(LogindWorkspaceNotificationsTest, SignalsAfterTheCentreIsGoneReachNobody) {
  GLibTestLoop loop;
  LogindStandIn logind;
  ASSERT_TRUE(logind.owned());
  int calls = 0;
  auto center = centerFor("c7");
  center->addObserver(Name::willSleep, [&] { ++calls; });
  // The loop has not turned since, so this sleep is still on its way when the centre is destroyed.
  logind.emitPrepareForSleep(true);
  center.reset();
  // A second centre's delivery marks when the first one's would have come.
  auto witness = centerFor("c7");
  int witnessed = 0;
  // Watches the wake, not the sleep, so the count rises only for the later of the two signals.
  witness->addObserver(Name::didWake, [&] { ++witnessed; });
  logind.emitPrepareForSleep(false);
  ASSERT_TRUE(loop.iterateUntil([&] { return witnessed == 1; }, kLimit));
  EXPECT_EQ(calls, 0);
}

}  // namespace
}  // namespace norvale
