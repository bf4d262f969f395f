#include "platform/gtk/GtkPaneSurface.h"

#include <gtk/gtk.h>

#include "platform/glib/GObjectPtr.h"

namespace norvale {

struct GtkPaneSurface::State {
  GWeakRef widget;
  bool accessibilityHidden = false;
  bool hitTesting = true;
  // An overlay layer's own pass-through, to give back when input returns.
  bool layerPassedThrough = false;

  GObjectPtr<GtkWidget> get() const {
    return GObjectPtr<GtkWidget>::adopt(
        static_cast<GtkWidget*>(g_weak_ref_get(const_cast<GWeakRef*>(&widget))));
  }
};

namespace {

// The toplevel window of `widget`, or null when it is in none yet.
GtkWindow* toplevelOf(GtkWidget* widget) {
  GtkWidget* top = gtk_widget_get_toplevel(widget);
  return top && gtk_widget_is_toplevel(top) && GTK_IS_WINDOW(top) ? GTK_WINDOW(top) : nullptr;
}

std::uint64_t windowNumber(GtkWindow* window) {
  static GQuark key = g_quark_from_static_string("norvale-window-number");
  static std::uint64_t next = 1;
  auto* stored = static_cast<std::uint64_t*>(g_object_get_qdata(G_OBJECT(window), key));
  if (!stored) {
    stored = new std::uint64_t(next++);
    g_object_set_qdata_full(G_OBJECT(window), key, stored,
                            [](gpointer data) { delete static_cast<std::uint64_t*>(data); });
  }
  return *stored;
}

// An empty input shape on a window keeps input from it and from every
// window inside it, so only the outermost windows under `widget` need one.
void shapeOutermostWindows(GtkWidget* widget, bool enabled) {
  if (gtk_widget_get_has_window(widget)) {
    // GTK keeps the shape and sets it again whenever the widget is realized.
    cairo_region_t* none = enabled ? nullptr : cairo_region_create();
    gtk_widget_input_shape_combine_region(widget, none);
    if (none) cairo_region_destroy(none);
    return;
  }
  if (!GTK_IS_CONTAINER(widget)) return;
  gtk_container_forall(
      GTK_CONTAINER(widget),
      [](GtkWidget* child, gpointer data) {
        shapeOutermostWindows(child, *static_cast<bool*>(data));
      },
      &enabled);
}

// The colour painted behind a widget lives on the widget, so that the
// drawing handler never outlives what it reads.
GQuark backgroundKey() {
  static GQuark key = g_quark_from_static_string("norvale-pane-background");
  return key;
}

gboolean drawBackground(GtkWidget* widget, cairo_t* cr, gpointer data) {
  const auto* color = static_cast<const UIColor*>(data);
  cairo_save(cr);
  cairo_set_source_rgba(cr, color->red, color->green, color->blue, color->alpha);
  cairo_rectangle(cr, 0, 0, gtk_widget_get_allocated_width(widget),
                  gtk_widget_get_allocated_height(widget));
  cairo_fill(cr);
  cairo_restore(cr);
  return FALSE;  // the widget and its children draw on top
}

GtkOverlay* overlayLayerParent(GtkWidget* widget) {
  GtkWidget* parent = gtk_widget_get_parent(widget);
  return parent && GTK_IS_OVERLAY(parent) && gtk_bin_get_child(GTK_BIN(parent)) != widget
             ? GTK_OVERLAY(parent)
             : nullptr;
}

}  // namespace

GtkPaneSurface::GtkPaneSurface(GtkWidget* widget) : state_(std::make_unique<State>()) {
  g_weak_ref_init(&state_->widget, widget);
}

GtkPaneSurface::~GtkPaneSurface() {
  g_weak_ref_clear(&state_->widget);
}

void GtkPaneSurface::setAlpha(double alpha) {
  if (auto widget = state_->get()) gtk_widget_set_opacity(widget.get(), alpha);
}

bool GtkPaneSurface::isAccessibilityHidden() const {
  return state_->accessibilityHidden;
}

void GtkPaneSurface::setAccessibilityHidden(bool hidden) {
  state_->accessibilityHidden = hidden;
}

void GtkPaneSurface::setHitTesting(bool enabled) {
  if (enabled == state_->hitTesting) return;
  state_->hitTesting = enabled;
  auto widget = state_->get();
  if (!widget) return;
  shapeOutermostWindows(widget.get(), enabled);
  if (GtkOverlay* overlay = overlayLayerParent(widget.get())) {
    if (!enabled)
      state_->layerPassedThrough = gtk_overlay_get_overlay_pass_through(overlay, widget.get());
    gtk_overlay_set_overlay_pass_through(overlay, widget.get(),
                                         !enabled || state_->layerPassedThrough);
  }
}

bool GtkPaneSurface::hitTesting() const {
  return state_->hitTesting;
}

void GtkPaneSurface::releaseFocus() {
  auto widget = state_->get();
  if (!widget) return;
  GtkWindow* window = toplevelOf(widget.get());
  if (!window) return;
  GtkWidget* focus = gtk_window_get_focus(window);
  if (focus && (focus == widget.get() || gtk_widget_is_ancestor(focus, widget.get())))
    gtk_window_set_focus(window, nullptr);
}

void GtkPaneSurface::setBackgroundColor(UIColor color) {
  auto widget = state_->get();
  if (!widget) return;
  GObject* object = G_OBJECT(widget.get());
  auto* stored = static_cast<UIColor*>(g_object_get_qdata(object, backgroundKey()));
  if (stored) {
    *stored = color;
  } else {
    stored = new UIColor(color);
    g_object_set_qdata_full(object, backgroundKey(), stored,
                            [](gpointer data) { delete static_cast<UIColor*>(data); });
    // Handlers run before the class's own drawing, which draws the children.
    g_signal_connect(object, "draw", G_CALLBACK(drawBackground), stored);
  }
  gtk_widget_queue_draw(widget.get());
}

std::uint64_t GtkPaneSurface::windowID() const {
  auto widget = state_->get();
  GtkWindow* window = widget ? toplevelOf(widget.get()) : nullptr;
  return window ? windowNumber(window) : 0;
}

bool GtkPaneSurface::isShownInVisibleWindow() const {
  auto widget = state_->get();
  GtkWindow* window = widget ? toplevelOf(widget.get()) : nullptr;
  if (!window || !gtk_widget_is_visible(widget.get())) return false;
  // Mapped means the widget and every ancestor up to the window are on screen.
  if (!gtk_widget_get_mapped(widget.get())) return false;
  GdkWindow* native = gtk_widget_get_window(GTK_WIDGET(window));
  return !native || !(gdk_window_get_state(native) &
                      (GDK_WINDOW_STATE_ICONIFIED | GDK_WINDOW_STATE_WITHDRAWN));
}

bool GtkPaneSurface::isInKeyWindow() const {
  auto widget = state_->get();
  GtkWindow* window = widget ? toplevelOf(widget.get()) : nullptr;
  return window && gtk_window_is_active(window);
}

bool GtkPaneSurface::isBlockedByModal() const {
  auto widget = state_->get();
  GtkWindow* window = widget ? toplevelOf(widget.get()) : nullptr;
  if (!window) return false;
  bool blocked = false;
  GList* toplevels = gtk_window_list_toplevels();
  for (GList* item = toplevels; item; item = item->next) {
    auto* other = GTK_WINDOW(item->data);
    if (other == window || !gtk_widget_get_visible(GTK_WIDGET(other))) continue;
    // Menus and tooltips are popup windows that come and go with a gesture.
    if (gtk_window_get_window_type(other) == GTK_WINDOW_POPUP) continue;
    if (gtk_window_get_modal(other) || gtk_window_get_transient_for(other) == window)
      blocked = true;
  }
  g_list_free(toplevels);
  return blocked;
}

GtkWidget* GtkPaneSurface::widget() const {
  // The weak reference's own strong reference is dropped at once: the caller
  // gets a borrowed pointer, valid while GTK keeps the widget.
  return state_->get().get();
}

}  // namespace norvale
