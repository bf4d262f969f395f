/*
 * Uses a fake notification center to check how workspace notifications become capture failures and
 * how long the observers stay registered. The tests read their counters right after `post`, so
 * they rely on the fake running handlers before it returns. Removers are called twice in places,
 * because a second call must change nothing.
 */
#include <gtest/gtest.h>

#include <vector>

#include "features/recording/capture/native/CaptureInterruptions.h"
#include "platform/session/FakeWorkspaceNotifications.h"

namespace norvale {
namespace {

using Kind = AudioCaptureFailure::Kind;

TEST(CaptureInterruptionsTest, NotificationsMapToTheirFailures) {
  EXPECT_EQ(interruptionReason(WorkspaceNotification::willSleep), Kind::workspaceSleep);
  EXPECT_EQ(interruptionReason(WorkspaceNotification::sessionDidResignActive),
            Kind::workspaceSessionInactive);
  EXPECT_EQ(interruptionReason(WorkspaceNotification::didWake), Kind::interrupted);
}

TEST(CaptureInterruptionsTest, WindowReportsSleepAndResignUntilRemovedTwice) {
  FakeWorkspaceNotifications center;
  std::vector<Kind> seen;
  auto remove = beginInputRecoveryWindow(
      center, [&](AudioCaptureFailure failure) { seen.push_back(failure.kind()); });
  // Two observers, for sleep and session resign. The wake posted first below must therefore leave
  // no entry in `seen`.
  EXPECT_EQ(center.observerCount(), 2u);

  center.post(WorkspaceNotification::didWake);
  center.post(WorkspaceNotification::willSleep);
  center.post(WorkspaceNotification::sessionDidResignActive);
  EXPECT_EQ(seen, (std::vector<Kind>{Kind::workspaceSleep, Kind::workspaceSessionInactive}));

  remove();
  remove();
  EXPECT_EQ(center.observerCount(), 0u);
  center.post(WorkspaceNotification::willSleep);
  EXPECT_EQ(seen.size(), 2u);
}

TEST(CaptureInterruptionsTest, TwoOpenWindowsEachReportOnce) {
  FakeWorkspaceNotifications center;
  int first = 0, second = 0;
  auto removeFirst = beginInputRecoveryWindow(center, [&](AudioCaptureFailure) { ++first; });
  auto removeSecond = beginInputRecoveryWindow(center, [&](AudioCaptureFailure) { ++second; });
  center.post(WorkspaceNotification::willSleep);
  EXPECT_EQ(first, 1);
  EXPECT_EQ(second, 1);
  removeFirst();
  removeSecond();
}

TEST(CaptureInterruptionsTest, AWindowClosedByAnEarlierHandlerIgnoresTheSameDelivery) {
  FakeWorkspaceNotifications center;
  // Declared before the first window because that handler captures the variable by reference; it
  // is assigned before anything is posted.
  std::function<void()> removeSecond;
  int second = 0;
  auto removeFirst = beginInputRecoveryWindow(center, [&](AudioCaptureFailure) { removeSecond(); });
  removeSecond = beginInputRecoveryWindow(center, [&](AudioCaptureFailure) { ++second; });
  // The first handler closes the second window during this delivery, so removal must also silence
  // a handler whose turn has not come yet.
  center.post(WorkspaceNotification::willSleep);
  EXPECT_EQ(second, 0);
  removeFirst();
}

TEST(CaptureInterruptionsTest, WakeObservationCallsOncePerWakeUntilRemoved) {
  FakeWorkspaceNotifications center;
  int wakes = 0;
  // Posted before anyone observes, so it must not count: the expected 2 are the wakes between
  // `observeWake` and `remove`.
  center.post(WorkspaceNotification::didWake);
  auto remove = observeWake(center, [&] { ++wakes; });
  center.post(WorkspaceNotification::didWake);
  center.post(WorkspaceNotification::willSleep);
  center.post(WorkspaceNotification::didWake);
  EXPECT_EQ(wakes, 2);
  remove();
  remove();
  center.post(WorkspaceNotification::didWake);
  EXPECT_EQ(wakes, 2);
}

}  // namespace
}  // namespace norvale
