#pragma once

#include <functional>
#include <string>
#include <vector>

#include "features/notes/editor/host/EditorHostViews.h"

namespace norvale {

// Editor views for host tests: records what the host set and lets the test
// press the retry button and end a fade. Main thread only.
class FakeEditorHostViews final : public EditorHostViews {
 public:
  void setRootHidden(bool hidden) override { rootHidden = hidden; }
  bool rootHiddenOrInHiddenAncestor() const override { return rootHidden || ancestorHidden; }
  bool inVisibleWindow() const override { return windowVisible; }
  void setTopInset(double inset) override { topInset = inset; }
  void placeWebView(WebView& web) override { placed.push_back(&web); }
  void removeWebView(WebView& web) override;
  void setCoverHidden(bool hidden) override { coverHidden = hidden; }
  void resetCoverAlpha() override;
  void fadeOutCover(Nanoseconds duration, std::function<void()> done) override;
  void setShowsSkeleton(bool shows) override { showsSkeleton = shows; }
  bool reducedMotion() const override { return reduceMotion; }
  void setFailureLabel(const std::string& text) override { failureLabel = text; }
  void setFailureLabelHidden(bool hidden) override { failureLabelHidden = hidden; }
  void setRetryButtonHidden(bool hidden) override { retryHidden = hidden; }
  void setRetryButtonEnabled(bool enabled) override { retryEnabled = enabled; }

  // Presses the retry button: runs onRetry when the button is shown and
  // enabled, as a real button would.
  void pressRetryForTesting();
  // Ends the running fade, if any, as the animation would.
  void finishFadeForTesting();

  bool rootHidden = false;
  bool ancestorHidden = false;
  bool windowVisible = true;
  double topInset = 0;
  std::vector<WebView*> placed;  // web views in the root view, oldest first
  bool coverHidden = true;
  double coverAlpha = 1;
  bool fading = false;
  Nanoseconds fadeDuration{0};
  bool showsSkeleton = false;
  bool reduceMotion = false;
  std::string failureLabel;
  bool failureLabelHidden = true;
  bool retryHidden = true;
  bool retryEnabled = false;

 private:
  std::function<void()> fadeDone_;
};

}  // namespace norvale
