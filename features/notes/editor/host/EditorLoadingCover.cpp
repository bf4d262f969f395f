/*
 * Drives the cover from the start of a loading to the revealed document. start first clears what
 * an earlier loading left and then arms the skeleton timer; reveal stops that timer and either
 * fades the cover or hides it at once. cancel and reveal both call hideFailure, which remembers
 * the host's failure code, so that failureShows can tell a failure already hidden from a new one.
 */
#include "features/notes/editor/host/EditorLoadingCover.h"

#include <algorithm>
#include <chrono>

#include "base/async/Executor.h"
#include "features/notes/editor/host/EditorHostViews.h"
#include "features/notes/editor/host/EditorLoadingCoverHost.h"

namespace norvale {

namespace {

using namespace std::chrono_literals;

constexpr Nanoseconds kSkeletonDelay = 200ms;
constexpr Nanoseconds kFadeDuration = 120ms;

}  // namespace

EditorLoadingCover::EditorLoadingCover(EditorHostViews& views, Executor& executor,
                                       EditorLoadingCoverHost& host)
    : views_(views), executor_(executor), host_(host) {}

void EditorLoadingCover::start(std::optional<Nanoseconds> since) {
  // Comes before started_ is set, since cancel clears it, and moves generation_ on, so a skeleton
  // callback of the earlier loading no longer matches.
  cancel();
  const Nanoseconds now = executor_.clock().now(ClockKind::uptime);
  started_ = since ? *since : now;
  views_.setCoverHidden(false);
  // The delay counts from the loading's start: begun 150 ms ago, 50 ms remain; begun 10 s ago, the
  // negative rest becomes 0.
  const Nanoseconds wait = std::max(*started_ + kSkeletonDelay - now, Nanoseconds(0));
  WeakPtr<EditorLoadingCover> weak = weakFactory_.weakPtr();
  skeleton_.start(executor_, ClockKind::uptime, wait, [weak, generation = generation_] {
    if (weak && weak->generation_ == generation) weak->views_.setShowsSkeleton(true);
  });
}

void EditorLoadingCover::cancel() {
  skeleton_.cancel();
  ++generation_;
  started_.reset();
  views_.resetCoverAlpha();
  views_.setCoverHidden(true);
  views_.setShowsSkeleton(false);
  hideFailure();
}

void EditorLoadingCover::reveal(bool initial) {
  skeleton_.cancel();
  started_.reset();
  hideFailure();
  const std::uint64_t generation = generation_;
  if (!views_.reducedMotion() && !views_.rootHiddenOrInHiddenAncestor() &&
      views_.inVisibleWindow()) {
    WeakPtr<EditorLoadingCover> weak = weakFactory_.weakPtr();
    views_.fadeOutCover(kFadeDuration, [weak, generation, initial] {
      if (!weak || weak->generation_ != generation) return;
      EditorHostViews& views = weak->views_;
      views.setCoverHidden(true);
      // Reset after hiding, otherwise the cover would flash up opaque.
      views.resetCoverAlpha();
      // The pane is asked again, since it may have been hidden during the fade.
      if (initial)
        weak->host_.initialBodyRevealed(!views.rootHiddenOrInHiddenAncestor() &&
                                        views.inVisibleWindow());
    });
    return;
  }
  views_.setCoverHidden(true);
  if (initial) host_.initialBodyRevealed(false);
}

void EditorLoadingCover::showFailure(const std::string& text, bool retryEnabled) {
  views_.setCoverHidden(false);
  views_.setFailureLabel(text);
  views_.setFailureLabelHidden(false);
  views_.setRetryButtonHidden(false);
  views_.setRetryButtonEnabled(retryEnabled);
  failureShown_ = true;
}

bool EditorLoadingCover::failureShows() const {
  if (failureShown_) return true;
  const std::optional<std::string> code = host_.initializationFailureCode();
  // With code A noted at the last hiding, A stays hidden and B shows.
  return code && code != failureCodeWhenHidden_;
}

void EditorLoadingCover::hideFailure() {
  views_.setFailureLabelHidden(true);
  views_.setRetryButtonHidden(true);
  failureShown_ = false;
  failureCodeWhenHidden_ = host_.initializationFailureCode();
}

}  // namespace norvale
