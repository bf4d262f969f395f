/*
 * Plays the cover's fade and the retry button by hand, so that a fade lasts until the test ends it
 * or the host resets the cover.
 */
#include "features/notes/editor/host/FakeEditorHostViews.h"

#include <algorithm>
#include <utility>

namespace norvale {

void FakeEditorHostViews::removeWebView(WebView& web) {
  placed.erase(std::remove(placed.begin(), placed.end(), &web), placed.end());
}

void FakeEditorHostViews::resetCoverAlpha() {
  fading = false;
  // Drops the callback unrun: a fade cut short by a reset never reports that it finished.
  fadeDone_ = nullptr;
  coverAlpha = 1;
}

void FakeEditorHostViews::fadeOutCover(Nanoseconds duration, std::function<void()> done) {
  fading = true;
  fadeDuration = duration;
  fadeDone_ = std::move(done);
}

void FakeEditorHostViews::pressRetryForTesting() {
  if (retryHidden || !retryEnabled || !onRetry) return;
  auto action = onRetry;
  action();
}

void FakeEditorHostViews::finishFadeForTesting() {
  if (!fading) return;
  fading = false;
  coverAlpha = 0;
  // Taken out before it runs, so a callback that starts another fade keeps the new one's callback.
  auto done = std::move(fadeDone_);
  fadeDone_ = nullptr;
  if (done) done();
}

}  // namespace norvale
