#pragma once

#include <functional>
#include <memory>

#include "features/notes/editor/host/EditorHostViews.h"

typedef struct _GtkWidget GtkWidget;

namespace norvale {

class DesktopSettings;
class EditorWindowSystem;
class GtkEditorPaneView;

// The editor pane's views on GTK: GtkEditorPaneView in the shared palette,
// with web views found as WebKitGTK widgets. Needs GTK; main thread only.
class GtkEditorHostViews final : public EditorHostViews {
 public:
  explicit GtkEditorHostViews(DesktopSettings& settings);
  ~GtkEditorHostViews() override;

  // For EditorHostFactory::Parts::windowSystem: puts the editor's input
  // filter (undo keys, Edit menu, modality, drops) in front of each new
  // WebKitGTK web view of the host and takes it off a replaced one, and
  // tells the input focus as GTK does (the focus widget of the web view's
  // window lies in the web view, and that window is the active one).
  static std::shared_ptr<EditorWindowSystem> windowSystem();

  // The root view to place in the note column.
  GtkWidget* widget() const;
  GtkEditorPaneView& pane() { return *pane_; }

  void setRootHidden(bool hidden) override;
  bool rootHiddenOrInHiddenAncestor() const override;
  bool inVisibleWindow() const override;
  void setTopInset(double inset) override;
  void placeWebView(WebView& web) override;
  void removeWebView(WebView& web) override;
  void setCoverHidden(bool hidden) override;
  void resetCoverAlpha() override;
  void fadeOutCover(Nanoseconds duration, std::function<void()> done) override;
  void setShowsSkeleton(bool shows) override;
  bool reducedMotion() const override;
  void setFailureLabel(const std::string& text) override;
  void setFailureLabelHidden(bool hidden) override;
  void setRetryButtonHidden(bool hidden) override;
  void setRetryButtonEnabled(bool enabled) override;

 private:
  std::unique_ptr<GtkEditorPaneView> pane_;
};

}  // namespace norvale
