/*
 * Translates workspace notifications into capture failures and hands out removers that end the
 * watching. The two registrations of a recovery window and its remover share one heap-allocated
 * observer, so closing the window silences both at once.
 */
#include "features/recording/capture/native/CaptureInterruptions.h"

#include <memory>
#include <utility>

namespace norvale {
namespace {

// Shared by the window's two registrations and its remover: `active` goes
// false for good when the remover runs, so a notification already queued
// behind the removal is ignored too.
struct CaptureInterruptionObserver {
  explicit CaptureInterruptionObserver(std::function<void(AudioCaptureFailure)> callback)
      : onInterruption(std::move(callback)) {}

  const std::function<void(AudioCaptureFailure)> onInterruption;
  bool active = true;
};

// The registered closure shares ownership of the observer, so a late notification still finds its
// flag after the remover is gone.
WorkspaceNotifications::Token observe(
    WorkspaceNotification name, WorkspaceNotifications& center,
    const std::shared_ptr<CaptureInterruptionObserver>& observer) {
  return center.addObserver(name, [name, observer] {
    auto reason = interruptionReason(name);
    if (observer->active) observer->onInterruption(AudioCaptureFailure(reason));
  });
}

}  // namespace

AudioCaptureFailure::Kind interruptionReason(WorkspaceNotification name) {
  switch (name) {
    case WorkspaceNotification::willSleep:
      return AudioCaptureFailure::Kind::workspaceSleep;
    case WorkspaceNotification::sessionDidResignActive:
      return AudioCaptureFailure::Kind::workspaceSessionInactive;
    case WorkspaceNotification::didWake:
      // Reaches the fallback below; a recovery window never registers for wake.
      break;
  }
  return AudioCaptureFailure::Kind::interrupted;
}

std::function<void()> beginInputRecoveryWindow(
    WorkspaceNotifications& center, std::function<void(AudioCaptureFailure)> onInterruption) {
  auto observer = std::make_shared<CaptureInterruptionObserver>(std::move(onInterruption));
  auto sleepToken = observe(WorkspaceNotification::willSleep, center, observer);
  auto resignToken = observe(WorkspaceNotification::sessionDidResignActive, center, observer);
  return [&center, observer, sleepToken, resignToken] {
    // Copies of the remover share this flag, so only the first call among them unregisters.
    // Dropping the remover without calling it leaves the window open.
    if (!observer->active) return;
    observer->active = false;
    center.removeObserver(sleepToken);
    center.removeObserver(resignToken);
  };
}

// Keeps no flag of its own and relies on removeObserver() alone. The remover refers to the center,
// which must therefore outlive it.
std::function<void()> observeWake(WorkspaceNotifications& center, std::function<void()> handler) {
  auto token = center.addObserver(WorkspaceNotification::didWake, std::move(handler));
  return [&center, token] { center.removeObserver(token); };
}

}  // namespace norvale
