#pragma once

#include <functional>
#include <memory>
#include <string>

#include "platform/ui/UIColor.h"

typedef struct _GtkWidget GtkWidget;

namespace norvale {

class DesktopSettings;
class WebView;

// The note editor pane's native views on GTK 3: a root overlay (placed by
// the window in the note column) holding the editor's web view, and over it
// the opaque loading cover: the page colour, the skeleton bars while they
// show (then the cover is an accessible progress indicator labelled
// "ノートを読み込み中"), and the start-up failure label with its "再試行"
// button. The cover fades through its opacity on the frame clock and
// redraws when the appearance changes.
//
// `widgetOf` gives the widget of a web view placed here. Needs GTK; main
// thread only. `onRetry` and a fade's `done` run from the main loop and may
// destroy this view.
class GtkEditorPaneView {
 public:
  using WidgetOf = std::function<GtkWidget*(const WebView&)>;

  GtkEditorPaneView(DesktopSettings& settings, UIColorPair page, UIColorPair secondary,
                    WidgetOf widgetOf);
  ~GtkEditorPaneView();
  GtkEditorPaneView(const GtkEditorPaneView&) = delete;
  GtkEditorPaneView& operator=(const GtkEditorPaneView&) = delete;

  GtkWidget* widget() const;

  void setRootHidden(bool hidden);
  bool rootHiddenOrInHiddenAncestor() const;
  bool inVisibleWindow() const;
  void setTopInset(double inset);
  void placeWebView(WebView& web);
  void removeWebView(WebView& web);
  void setCoverHidden(bool hidden);
  void resetCoverAlpha();
  void fadeOutCover(double seconds, std::function<void()> done);
  void setShowsSkeleton(bool shows);
  bool reducedMotion() const;
  void setFailureLabel(const std::string& text);
  void setFailureLabelHidden(bool hidden);
  void setRetryButtonHidden(bool hidden);
  void setRetryButtonEnabled(bool enabled);

  std::function<void()> onRetry;

  // The cover, its label and its button, for tests.
  GtkWidget* coverForTesting() const;
  GtkWidget* labelForTesting() const;
  GtkWidget* retryButtonForTesting() const;

  struct State;

 private:
  std::unique_ptr<State> state_;
};

}  // namespace norvale
