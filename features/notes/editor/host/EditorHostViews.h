#pragma once

#include <functional>
#include <string>

#include "base/async/Clock.h"

namespace norvale {

class WebView;

// The native views of the note editor pane as its host drives them: the
// root view the application places in the note column, the web view inside
// it, and the loading cover over the web view with its skeleton bars, its
// start-up failure label and its retry button. The GTK implementation builds
// real widgets; tests use FakeEditorHostViews.
//
// Main thread only. Nothing here calls back into the host except the retry
// button's action (`onRetry`, set by the host) and the fade's completion,
// both from the main loop, never inside the call that started them.
class EditorHostViews {
 public:
  virtual ~EditorHostViews() = default;

  // --- the root view ---
  // Shows or hides the root view itself.
  virtual void setRootHidden(bool hidden) = 0;
  // True when the root view is hidden, itself or through an ancestor.
  virtual bool rootHiddenOrInHiddenAncestor() const = 0;
  // True when the root view lies in a window that exists and is visible.
  virtual bool inVisibleWindow() const = 0;
  // The editor's top inset below the window's top.
  virtual void setTopInset(double inset) = 0;

  // --- the web view ---
  // Places `web` in the root view below the cover, pinned to all four edges,
  // without an under-page background.
  virtual void placeWebView(WebView& web) = 0;
  // Takes `web` out of the root view again.
  virtual void removeWebView(WebView& web) = 0;

  // --- the loading cover ---
  virtual void setCoverHidden(bool hidden) = 0;
  // Stops a running fade and puts the cover's alpha back to 1.
  virtual void resetCoverAlpha() = 0;
  // Fades the cover's alpha to 0 over `duration`; `done` runs once when the
  // fade ended (not when resetCoverAlpha stopped it).
  virtual void fadeOutCover(Nanoseconds duration, std::function<void()> done) = 0;
  // Skeleton bars on the cover; while shown the cover is an accessible
  // progress indicator labelled "ノートを読み込み中".
  virtual void setShowsSkeleton(bool shows) = 0;
  // The desktop's reduced-motion setting.
  virtual bool reducedMotion() const = 0;

  // --- the start-up failure presentation on the cover ---
  virtual void setFailureLabel(const std::string& text) = 0;
  virtual void setFailureLabelHidden(bool hidden) = 0;
  // The button titled "再試行".
  virtual void setRetryButtonHidden(bool hidden) = 0;
  virtual void setRetryButtonEnabled(bool enabled) = 0;

  // The retry button's action; the host sets it once.
  std::function<void()> onRetry;
};

}  // namespace norvale
