/*
 * Builds and drives the editor's widget tree: a root overlay with a box for web views below and a
 * cover above it. The cover holds a canvas that paints the page colour and, on request, loading
 * bars, with a failure label and a retry button centred on top. The setters change these parts
 * independently, so the caller decides which combination is shown. GTK callbacks receive the State
 * pointer, and the destructor therefore stops the fade, the settings observer and the signals
 * before it takes the widgets apart.
 */
#include "platform/gtk/GtkEditorPaneView.h"

#include <gtk/gtk.h>

#include <algorithm>
#include <cmath>
#include <utility>
#include <vector>

#include "base/log/Log.h"
#include "platform/glib/GObjectPtr.h"
#include "platform/glib/SignalConnection.h"
#include "platform/ui/DesktopSettings.h"
#include "platform/ui/LoadingSkeleton.h"
#include "platform/ui/UISubscription.h"

namespace norvale {

// Holds the settings by reference, so they must outlive the view. Only root is an owning pointer;
// the other widgets live in the tree below it.
struct GtkEditorPaneView::State {
  State(GtkEditorPaneView& o, DesktopSettings& s, UIColorPair p, UIColorPair sec, WidgetOf w)
      : owner(o), settings(s), page(p), secondary(sec), widgetOf(std::move(w)) {}
  GtkEditorPaneView& owner;
  DesktopSettings& settings;
  UIColorPair page;
  UIColorPair secondary;
  WidgetOf widgetOf;
  GObjectPtr<GtkWidget> root;
  GtkWidget* webHolder = nullptr;
  GtkWidget* cover = nullptr;
  GtkWidget* canvas = nullptr;
  GtkWidget* label = nullptr;
  GtkWidget* retry = nullptr;
  std::vector<SignalConnection> signals;
  UISubscription appearance;
  bool showsSkeleton = false;
  guint tick = 0;
  // Frame time in microseconds of the fade's first tick, or -1 until that tick has come.
  gint64 fadeStart = -1;
  double fadeSeconds = 0;
  std::function<void()> fadeDone;

  // Drops the pending callback without running it, so a fade that is cut short never reports that
  // it is done. The cover keeps the opacity it had reached.
  void stopFade() {
    if (tick) gtk_widget_remove_tick_callback(cover, std::exchange(tick, 0));
    fadeDone = nullptr;
  }
};

namespace {

using EditorPaneState = GtkEditorPaneView::State;

// Splits 0xRRGGBB into cairo's range from 0 to 1: 0x336699 gives 0.2, 0.4 and 0.6.
void setSourceRGB(cairo_t* cr, std::uint32_t rgb, double alpha) {
  cairo_set_source_rgba(cr, ((rgb >> 16) & 0xFF) / 255.0, ((rgb >> 8) & 0xFF) / 255.0,
                        (rgb & 0xFF) / 255.0, alpha);
}

// The radius is limited to half the shorter side so that the corner arcs cannot overlap: a 40 by
// 12 bar with radius 8 gets 6, which makes its ends half circles.
void clampedRoundedRectangle(cairo_t* cr, const UIRect& rect, double radius) {
  const double r = std::min({radius, rect.width / 2, rect.height / 2});
  cairo_new_sub_path(cr);
  cairo_arc(cr, rect.x + rect.width - r, rect.y + r, r, -G_PI / 2, 0);
  cairo_arc(cr, rect.x + rect.width - r, rect.y + rect.height - r, r, 0, G_PI / 2);
  cairo_arc(cr, rect.x + r, rect.y + rect.height - r, r, G_PI / 2, G_PI);
  cairo_arc(cr, rect.x + r, rect.y + r, r, G_PI, 3 * G_PI / 2);
  cairo_close_path(cr);
}

// The page is painted opaque first, so the canvas hides the web view below it even without bars.
// Colours are resolved at each draw, which is why a queued redraw is enough when the appearance
// changes.
gboolean onEditorPaneDraw(GtkWidget* widget, cairo_t* cr, gpointer data) {
  auto* s = static_cast<EditorPaneState*>(data);
  const Appearance appearance = s->settings.appearance();
  setSourceRGB(cr, s->page.resolve(appearance), 1);
  cairo_paint(cr);
  if (!s->showsSkeleton) return TRUE;
  setSourceRGB(cr, s->secondary.resolve(appearance), 0.1);
  for (const UIRect& bar : LoadingSkeleton::bars(gtk_widget_get_allocated_width(widget))) {
    if (bar.width <= 0) continue;
    clampedRoundedRectangle(cr, bar, LoadingSkeleton::cornerRadius);
    cairo_fill(cr);
  }
  return TRUE;
}

// Progress follows the frame clock and not the number of ticks, so late frames do not lengthen the
// fade. With 0.2 seconds, a frame 50000 microseconds after the first gives progress 0.25 and
// opacity 0.75. A duration of zero or less completes on the first tick.
gboolean onPaneFadeTick(GtkWidget* widget, GdkFrameClock* clock, gpointer data) {
  auto* s = static_cast<EditorPaneState*>(data);
  const gint64 now = gdk_frame_clock_get_frame_time(clock);
  if (s->fadeStart < 0) s->fadeStart = now;
  const double progress =
      s->fadeSeconds > 0 ? std::min(1.0, (now - s->fadeStart) / (s->fadeSeconds * 1e6)) : 1;
  gtk_widget_set_opacity(widget, 1 - progress);
  if (progress < 1) return G_SOURCE_CONTINUE;
  // Cleared before the callback runs, so that a stopFade() from inside it does not remove a tick
  // callback that is already ending.
  s->tick = 0;
  // Last: the callback may destroy this view and its state.
  if (auto done = std::exchange(s->fadeDone, nullptr)) done();
  return G_SOURCE_REMOVE;
}

void onRetryClicked(GtkButton*, gpointer data) {
  auto* s = static_cast<EditorPaneState*>(data);
  if (!s->owner.onRetry) return;
  try {
    // Runs a copy, because the handler may replace onRetry or destroy the view while it is
    // running.
    auto retry = s->owner.onRetry;
    retry();
  } catch (...) {
    log::caught(log::Domain::ui, "editor retry", std::current_exception());
  }
}

void hide(GtkWidget* widget, bool hidden) {
  if (hidden)
    gtk_widget_hide(widget);
  else
    gtk_widget_show(widget);
}

}  // namespace

GtkEditorPaneView::GtkEditorPaneView(DesktopSettings& settings, UIColorPair page,
                                     UIColorPair secondary, WidgetOf widgetOf)
    : state_(std::make_unique<EditorPaneState>(*this, settings, page, secondary,
                                               std::move(widgetOf))) {
  auto* s = state_.get();
  s->root = GObjectPtr<GtkWidget>::sink(gtk_overlay_new());
  gtk_widget_set_name(s->root.get(), "norvale.editor");
  s->webHolder = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
  gtk_container_add(GTK_CONTAINER(s->root.get()), s->webHolder);
  gtk_widget_show(s->webHolder);

  // The cover: the drawn page with its bars, and the failure label and
  // button centred over it.
  s->cover = gtk_overlay_new();
  gtk_widget_set_name(s->cover, "norvale.editor.loadingCover");
  // Keeps a gtk_widget_show_all on an enclosing window from revealing the cover. The label and the
  // button are marked for the same reason, so they appear only through their setters.
  gtk_widget_set_no_show_all(s->cover, TRUE);
  s->canvas = gtk_drawing_area_new();
  gtk_container_add(GTK_CONTAINER(s->cover), s->canvas);
  gtk_widget_show(s->canvas);
  GtkWidget* column = gtk_box_new(GTK_ORIENTATION_VERTICAL, 12);
  gtk_widget_set_halign(column, GTK_ALIGN_CENTER);
  gtk_widget_set_valign(column, GTK_ALIGN_CENTER);
  s->label = gtk_label_new("");
  gtk_widget_set_name(s->label, "norvale.editor.failureLabel");
  gtk_label_set_line_wrap(GTK_LABEL(s->label), TRUE);
  gtk_label_set_max_width_chars(GTK_LABEL(s->label), 60);
  gtk_label_set_justify(GTK_LABEL(s->label), GTK_JUSTIFY_CENTER);
  gtk_widget_set_no_show_all(s->label, TRUE);
  s->retry = gtk_button_new_with_label("再試行");
  gtk_widget_set_name(s->retry, "norvale.editor.retry");
  gtk_widget_set_halign(s->retry, GTK_ALIGN_CENTER);
  gtk_widget_set_no_show_all(s->retry, TRUE);
  gtk_box_pack_start(GTK_BOX(column), s->label, FALSE, FALSE, 0);
  gtk_box_pack_start(GTK_BOX(column), s->retry, FALSE, FALSE, 0);
  gtk_widget_show(column);
  gtk_overlay_add_overlay(GTK_OVERLAY(s->cover), column);
  gtk_overlay_add_overlay(GTK_OVERLAY(s->root.get()), s->cover);
  gtk_widget_show(s->root.get());

  s->signals.push_back(
      SignalConnection::connect(s->canvas, "draw", G_CALLBACK(onEditorPaneDraw), s));
  s->signals.push_back(
      SignalConnection::connect(s->retry, "clicked", G_CALLBACK(onRetryClicked), s));
  // The observer captures the raw state pointer, so the destructor resets this subscription while
  // the canvas still exists.
  s->appearance = settings.observe([s] { gtk_widget_queue_draw(s->canvas); });
  // Gives the canvas its initial accessible role and name as well as the flag.
  setShowsSkeleton(false);
}

GtkEditorPaneView::~GtkEditorPaneView() {
  auto* s = state_.get();
  s->stopFade();
  s->appearance.reset();
  s->signals.clear();
  // Placed web views stay with their owners.
  GList* children = gtk_container_get_children(GTK_CONTAINER(s->webHolder));
  for (GList* link = children; link != nullptr; link = link->next)
    gtk_container_remove(GTK_CONTAINER(s->webHolder), GTK_WIDGET(link->data));
  g_list_free(children);
  GtkWidget* root = s->root.get();
  if (GtkWidget* parent = gtk_widget_get_parent(root))
    gtk_container_remove(GTK_CONTAINER(parent), root);
  // State's own reference has kept root alive after its removal from the parent above.
  gtk_widget_destroy(root);
}

GtkWidget* GtkEditorPaneView::widget() const {
  return state_->root.get();
}

void GtkEditorPaneView::setRootHidden(bool hidden) {
  hide(state_->root.get(), hidden);
}

// gtk_widget_is_visible looks at the widget and each of its ancestors, so one hidden container is
// enough to make this true.
bool GtkEditorPaneView::rootHiddenOrInHiddenAncestor() const {
  return !gtk_widget_is_visible(state_->root.get());
}

// For a widget outside any window GTK returns the topmost ancestor, which may be root itself, so
// the result has to be tested for being a real toplevel.
bool GtkEditorPaneView::inVisibleWindow() const {
  GtkWidget* toplevel = gtk_widget_get_toplevel(state_->root.get());
  return gtk_widget_is_toplevel(toplevel) && gtk_widget_get_visible(toplevel);
}

// GTK margins are whole pixels: an inset of 27.5 becomes 28.
void GtkEditorPaneView::setTopInset(double inset) {
  gtk_widget_set_margin_top(state_->root.get(), static_cast<int>(std::lround(inset)));
}

// A widget can have only one parent, so the view leaves its present container first. Views placed
// earlier stay in the box and share its height. Without a widget for the web view nothing changes.
void GtkEditorPaneView::placeWebView(WebView& web) {
  GtkWidget* view = state_->widgetOf ? state_->widgetOf(web) : nullptr;
  if (view == nullptr) return;
  if (GtkWidget* parent = gtk_widget_get_parent(view))
    gtk_container_remove(GTK_CONTAINER(parent), view);
  gtk_box_pack_start(GTK_BOX(state_->webHolder), view, TRUE, TRUE, 0);
  gtk_widget_show(view);
}

// Leaves a view alone that has since been placed in another container.
void GtkEditorPaneView::removeWebView(WebView& web) {
  GtkWidget* view = state_->widgetOf ? state_->widgetOf(web) : nullptr;
  if (view != nullptr && gtk_widget_get_parent(view) == state_->webHolder)
    gtk_container_remove(GTK_CONTAINER(state_->webHolder), view);
}

void GtkEditorPaneView::setCoverHidden(bool hidden) {
  hide(state_->cover, hidden);
}

// Stops the fade before restoring the opacity, or the next tick would lower it again.
void GtkEditorPaneView::resetCoverAlpha() {
  state_->stopFade();
  gtk_widget_set_opacity(state_->cover, 1);
}

// Replaces a running fade, whose callback is then never called. The new one starts from full
// opacity and runs done from a later frame, not from within this call. At the end the cover is
// transparent but still shown; hiding it takes setCoverHidden().
void GtkEditorPaneView::fadeOutCover(double seconds, std::function<void()> done) {
  auto* s = state_.get();
  s->stopFade();
  s->fadeSeconds = seconds;
  s->fadeStart = -1;
  s->fadeDone = std::move(done);
  s->tick = gtk_widget_add_tick_callback(s->cover, onPaneFadeTick, s, nullptr);
}

// Assistive technology sees the canvas as a named progress bar while the bars are drawn, and as
// nameless filler otherwise.
void GtkEditorPaneView::setShowsSkeleton(bool shows) {
  auto* s = state_.get();
  s->showsSkeleton = shows;
  gtk_widget_queue_draw(s->canvas);
  AtkObject* accessible = gtk_widget_get_accessible(s->canvas);
  atk_object_set_role(accessible, shows ? ATK_ROLE_PROGRESS_BAR : ATK_ROLE_FILLER);
  atk_object_set_name(accessible, shows ? LoadingSkeleton::accessibleLabel : "");
}

// Only reports the setting: fadeOutCover() does not consult it, so the caller has to choose the
// duration.
bool GtkEditorPaneView::reducedMotion() const {
  return state_->settings.prefersReducedMotion();
}

void GtkEditorPaneView::setFailureLabel(const std::string& text) {
  gtk_label_set_text(GTK_LABEL(state_->label), text.c_str());
}

// The label sits inside the cover, so unhiding it shows nothing while the cover is hidden. The
// same holds for the retry button.
void GtkEditorPaneView::setFailureLabelHidden(bool hidden) {
  hide(state_->label, hidden);
}

void GtkEditorPaneView::setRetryButtonHidden(bool hidden) {
  hide(state_->retry, hidden);
}

void GtkEditorPaneView::setRetryButtonEnabled(bool enabled) {
  gtk_widget_set_sensitive(state_->retry, enabled);
}

GtkWidget* GtkEditorPaneView::coverForTesting() const {
  return state_->cover;
}

GtkWidget* GtkEditorPaneView::labelForTesting() const {
  return state_->label;
}

GtkWidget* GtkEditorPaneView::retryButtonForTesting() const {
  return state_->retry;
}

}  // namespace norvale
