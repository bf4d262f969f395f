#pragma once

#include <functional>

#include "platform/audio/AudioCaptureFailure.h"
#include "platform/session/WorkspaceNotifications.h"

namespace norvale {

// Sleep and session changes that interrupt audio capture. A capture run and
// the recording's input-recovery wait both watch them through a window: a
// window reports the first and every later will-sleep or session-resign
// notification until its remover runs, and nothing after. Main thread only.

// The failure a notification stands for: willSleep → workspaceSleep,
// sessionDidResignActive → workspaceSessionInactive, anything else →
// interrupted.
AudioCaptureFailure::Kind interruptionReason(WorkspaceNotification name);

// Opens a window on `center`. The returned remover closes it; calling it again
// does nothing. `center` must outlive the window.
std::function<void()> beginInputRecoveryWindow(
    WorkspaceNotifications& center, std::function<void(AudioCaptureFailure)> onInterruption);

// Calls `handler` on every wake until the returned remover runs.
std::function<void()> observeWake(WorkspaceNotifications& center, std::function<void()> handler);

}  // namespace norvale
