/*
 * Answers the editor host's questions about focus and windows from live GTK state, and forwards
 * the host's view requests to one GtkEditorPaneView. Both halves reach a widget by casting the
 * abstract web view to the WebKitGTK one, and another kind of view counts as having no widget. The
 * window system part keeps no state, so each answer is worked out from the widget tree at the time
 * of the call. Retry runs the other way, from the pane out to the host's handler.
 */
#include "app/composition/GtkEditorHostViews.h"

#include <gtk/gtk.h>

#include <chrono>
#include <utility>

#include "features/notes/editor/host/EditorHistoryWebView.h"
#include "features/notes/editor/host/EditorHost.h"
#include "features/notes/editor/host/EditorWindowSystem.h"
#include "platform/gtk/GtkEditorInputFilter.h"
#include "platform/gtk/GtkEditorPaneView.h"
#include "platform/ui/appearance/NorvaleAppearance.h"
#include "platform/webkit/WebKitGtkWebView.h"

namespace norvale {

namespace {

class GtkEditorWindowSystem final : public EditorWindowSystem {
 public:
  // The history adapter is given the host weakly, so an attached filter does not by itself keep
  // the host alive. A view that is not a WebKitGTK one gets no filter.
  void attachHistory(WebView& web, WeakPtr<EditorHost> host) override {
    if (auto* view = dynamic_cast<WebKitGtkWebView*>(&web))
      GtkEditorInputFilter::attach(view->widget(),
                                   std::make_shared<EditorHistoryWebView>(std::move(host), &web));
  }
  void detachHistory(WebView& web) override {
    if (auto* view = dynamic_cast<WebKitGtkWebView*>(&web))
      GtkEditorInputFilter::detach(view->widget());
  }
  // GTK remembers a focus widget for each window, even an inactive one, so this can be true while
  // keyWindow is false. Real input focus needs both.
  bool webViewFocused(const WebView* web) const override {
    auto [widget, window] = windowOf(web);
    if (!window) return false;
    GtkWidget* focus = gtk_window_get_focus(window);
    // The equality test is needed because gtk_widget_is_ancestor does not count a widget as its
    // own ancestor.
    return focus != nullptr && (focus == widget || gtk_widget_is_ancestor(focus, widget));
  }
  bool keyWindow(const WebView* web) const override {
    GtkWindow* window = windowOf(web).second;
    return window != nullptr && gtk_window_is_active(window);
  }

 private:
  // The web view's widget and the window it sits in; none for a view that
  // is not a WebKitGTK one or is in no window.
  static std::pair<GtkWidget*, GtkWindow*> windowOf(const WebView* web) {
    // The cast gives null for a null pointer too, so callers may pass no web view at all.
    const auto* view = dynamic_cast<const WebKitGtkWebView*>(web);
    GtkWidget* widget = view ? view->widget() : nullptr;
    if (!widget) return {nullptr, nullptr};
    // For a widget in no window GTK returns the topmost ancestor, or the widget itself, not null;
    // hence the type check before the cast.
    GtkWidget* top = gtk_widget_get_toplevel(widget);
    return {widget, GTK_IS_WINDOW(top) ? GTK_WINDOW(top) : nullptr};
  }
};

}  // namespace

// The pane finds a web view's widget through the function passed here, which yields null for a
// view of another kind.
GtkEditorHostViews::GtkEditorHostViews(DesktopSettings& settings)
    : pane_(std::make_unique<GtkEditorPaneView>(
          settings, NorvaleAppearance::page, NorvaleAppearance::secondary,
          [](const WebView& web) -> GtkWidget* {
            const auto* view = dynamic_cast<const WebKitGtkWebView*>(&web);
            return view ? view->widget() : nullptr;
          })) {
  pane_->onRetry = [this] {
    // The handler is looked up at each retry, so it may be set after construction, and an unset
    // one does nothing. Running a copy lets the handler replace or clear onRetry while it runs.
    if (auto retry = onRetry) retry();
  };
}

// Defined here because the header only forward-declares GtkEditorPaneView, and unique_ptr needs
// the complete type to delete it.
GtkEditorHostViews::~GtkEditorHostViews() = default;

std::shared_ptr<EditorWindowSystem> GtkEditorHostViews::windowSystem() {
  return std::make_shared<GtkEditorWindowSystem>();
}

GtkWidget* GtkEditorHostViews::widget() const {
  return pane_->widget();
}
void GtkEditorHostViews::setRootHidden(bool hidden) {
  pane_->setRootHidden(hidden);
}
bool GtkEditorHostViews::rootHiddenOrInHiddenAncestor() const {
  return pane_->rootHiddenOrInHiddenAncestor();
}
bool GtkEditorHostViews::inVisibleWindow() const {
  return pane_->inVisibleWindow();
}
void GtkEditorHostViews::setTopInset(double inset) {
  pane_->setTopInset(inset);
}
void GtkEditorHostViews::placeWebView(WebView& web) {
  pane_->placeWebView(web);
}
void GtkEditorHostViews::removeWebView(WebView& web) {
  pane_->removeWebView(web);
}
void GtkEditorHostViews::setCoverHidden(bool hidden) {
  pane_->setCoverHidden(hidden);
}
void GtkEditorHostViews::resetCoverAlpha() {
  pane_->resetCoverAlpha();
}
void GtkEditorHostViews::fadeOutCover(Nanoseconds duration, std::function<void()> done) {
  // The pane takes fractional seconds: a duration of 250 milliseconds arrives as 0.25.
  pane_->fadeOutCover(std::chrono::duration<double>(duration).count(), std::move(done));
}
void GtkEditorHostViews::setShowsSkeleton(bool shows) {
  pane_->setShowsSkeleton(shows);
}
bool GtkEditorHostViews::reducedMotion() const {
  return pane_->reducedMotion();
}
void GtkEditorHostViews::setFailureLabel(const std::string& text) {
  pane_->setFailureLabel(text);
}
void GtkEditorHostViews::setFailureLabelHidden(bool hidden) {
  pane_->setFailureLabelHidden(hidden);
}
void GtkEditorHostViews::setRetryButtonHidden(bool hidden) {
  pane_->setRetryButtonHidden(hidden);
}
void GtkEditorHostViews::setRetryButtonEnabled(bool enabled) {
  pane_->setRetryButtonEnabled(enabled);
}

}  // namespace norvale
