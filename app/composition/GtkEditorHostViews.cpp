#include "app/composition/GtkEditorHostViews.h"

#include <gtk/gtk.h>

#include <chrono>
#include <utility>

#include "features/notes/editor/host/EditorHistoryWebView.h"
#include "features/notes/editor/host/EditorHost.h"
#include "platform/gtk/GtkEditorInputFilter.h"
#include "platform/gtk/GtkEditorPaneView.h"
#include "platform/ui/appearance/NorvaleAppearance.h"
#include "platform/webkit/WebKitGtkWebView.h"

namespace norvale {

GtkEditorHostViews::GtkEditorHostViews(DesktopSettings& settings)
    : pane_(std::make_unique<GtkEditorPaneView>(
          settings, NorvaleAppearance::page, NorvaleAppearance::secondary,
          [](const WebView& web) -> GtkWidget* {
            const auto* view = dynamic_cast<const WebKitGtkWebView*>(&web);
            return view ? view->widget() : nullptr;
          })) {
  pane_->onRetry = [this] {
    if (auto retry = onRetry) retry();
  };
}

GtkEditorHostViews::~GtkEditorHostViews() = default;

std::function<void(WebView&, WeakPtr<EditorHost>)> GtkEditorHostViews::historyHostFor() {
  return [](WebView& web, WeakPtr<EditorHost> host) {
    auto* view = dynamic_cast<WebKitGtkWebView*>(&web);
    if (view == nullptr) return;
    if (host)
      GtkEditorInputFilter::attach(view->widget(),
                                   std::make_shared<EditorHistoryWebView>(std::move(host), &web));
    else
      GtkEditorInputFilter::detach(view->widget());
  };
}

std::function<void(EditorHost&)> GtkEditorHostViews::inputFocusFromGtk() {
  return [](EditorHost& host) {
    // The closures live in the host itself: the pointer outlives them.
    EditorHost* owner = &host;
    auto windowOf = [owner]() -> std::pair<GtkWidget*, GtkWindow*> {
      const auto* view = dynamic_cast<const WebKitGtkWebView*>(owner->web());
      GtkWidget* web = view ? view->widget() : nullptr;
      if (!web) return {nullptr, nullptr};
      GtkWidget* top = gtk_widget_get_toplevel(web);
      return {web, GTK_IS_WINDOW(top) ? GTK_WINDOW(top) : nullptr};
    };
    host.inputFocus.webViewFocused = [windowOf] {
      auto [web, window] = windowOf();
      if (!window) return false;
      GtkWidget* focus = gtk_window_get_focus(window);
      return focus != nullptr && (focus == web || gtk_widget_is_ancestor(focus, web));
    };
    host.inputFocus.keyWindow = [windowOf] {
      GtkWindow* window = windowOf().second;
      return window != nullptr && gtk_window_is_active(window);
    };
  };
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
