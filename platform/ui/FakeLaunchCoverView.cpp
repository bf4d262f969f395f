/*
 * Holds a fade's completion until completeFade() runs it or detach() drops it.
 */
#include "platform/ui/FakeLaunchCoverView.h"

#include <utility>

namespace norvale {

void FakeLaunchCoverView::fadeOut(double seconds, CubicBezier timing, std::function<void()> done) {
  ++fadeCount;
  fadeSeconds = seconds;
  fadeTiming = timing;
  fadeDone_ = std::move(done);
}

void FakeLaunchCoverView::detach() {
  attached = false;
  fadeDone_ = nullptr;
}

void FakeLaunchCoverView::completeFade() {
  // Emptied before the call, so fading() is already false inside `done`.
  if (auto done = std::exchange(fadeDone_, nullptr)) done();
}

}  // namespace norvale
