/*
 * Puts the editor host's view operations onto one GtkEditorPaneView, to which most methods simply
 * forward. The code with logic of its own turns a WebView into its GTK widget, which works only
 * for a WebKitGtkWebView, and ties an EditorHost to that widget through the input filter. Retry
 * presses travel the other way, from the pane out to onRetry.
 */
#include "NorvaleJP/editor/GtkEditorHostViews.h"

#include <chrono>

#include "NorvaleJP/editor/EditorHistoryWebView.h"
#include "core/appearance/NorvaleAppearance.h"
#include "platform/gtk/GtkEditorInputFilter.h"
#include "platform/gtk/GtkEditorPaneView.h"
#include "platform/webkit/WebKitGtkWebView.h"

namespace norvale {

GtkEditorHostViews::GtkEditorHostViews(DesktopSettings& settings)
    : pane_(std::make_unique<GtkEditorPaneView>(
          settings, NorvaleAppearance::page, NorvaleAppearance::secondary,
          [](const WebView& web) -> GtkWidget* {
            // Another WebView implementation yields null here, so the pane gets no widget for it.
            const auto* view = dynamic_cast<const WebKitGtkWebView*>(&web);
            return view ? view->widget() : nullptr;
          })) {
  pane_->onRetry = [this] {
    // Runs a copy, so a handler that clears or replaces onRetry does not destroy the callable it
    // is running in. It is looked up at each press, so it may be set after construction.
    if (auto retry = onRetry) retry();
  };
}

GtkEditorHostViews::~GtkEditorHostViews() = default;

std::function<void(WebView&, WeakPtr<EditorHost>)> GtkEditorHostViews::historyHostFor() {
  // Captures nothing, so the returned function does not depend on this object's lifetime. A host
  // that tests false means detach.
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
  // The pane takes seconds as a double: 250 ms arrives as 0.25.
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
