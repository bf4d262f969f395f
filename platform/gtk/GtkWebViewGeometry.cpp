/*
 * Answers where a web view sits in its toplevel window, whether a point of that window reaches it,
 * and when its frame changes. The queries start by asking the supplied lookup for the view's
 * widget and give an empty answer when there is none. Placement reads widget allocations, while
 * the hit test goes down the GDK windows and then climbs back up. No view state is cached here; a
 * window's serial lives on the toplevel itself.
 */
#include "platform/gtk/GtkWebViewGeometry.h"

#include <gtk/gtk.h>

#include <memory>

#include "platform/glib/GObjectPtr.h"
#include "platform/ui/UIIdentity.h"

namespace norvale {

namespace {

// The serial of a toplevel window, made on first use.
std::uint64_t windowSerial(GtkWidget* toplevel) {
  static const GQuark key = g_quark_from_static_string("norvale-window-serial");
  auto* serial = static_cast<std::uint64_t*>(g_object_get_qdata(G_OBJECT(toplevel), key));
  if (serial == nullptr) {
    serial = new std::uint64_t(nextUIIdentity());
    // The toplevel owns the serial from here on: GObject runs the deleter when the window is
    // finalised, so a later window at the same address starts without one.
    g_object_set_qdata_full(G_OBJECT(toplevel), key, serial,
                            [](gpointer data) { delete static_cast<std::uint64_t*>(data); });
  }
  return *serial;
}

GtkWidget* windowOf(GtkWidget* widget) {
  // GTK returns the topmost ancestor even when the widget sits in no window, hence the second
  // check.
  GtkWidget* toplevel = gtk_widget_get_toplevel(widget);
  return gtk_widget_is_toplevel(toplevel) ? toplevel : nullptr;
}

// The deepest GDK window under (x, y) of `window` (its own coordinates)
// that takes input there. GDK keeps a window's children topmost first.
GdkWindow* inputWindowAt(GdkWindow* window, double x, double y) {
  for (GList* link = gdk_window_peek_children(window); link != nullptr; link = link->next) {
    auto* child = static_cast<GdkWindow*>(link->data);
    if (!gdk_window_is_visible(child) || gdk_window_get_pass_through(child)) continue;
    int cx = 0;
    int cy = 0;
    gdk_window_get_position(child, &cx, &cy);
    const double lx = x - cx;
    const double ly = y - cy;
    // The bounds are half-open. With a child at (20, 30), the point (70, 80) becomes (50, 50) and
    // lies inside a 100 by 100 child. The search then goes on within that child, and siblings
    // below it are not tried.
    if (lx < 0 || ly < 0 || lx >= gdk_window_get_width(child) || ly >= gdk_window_get_height(child))
      continue;
    return inputWindowAt(child, lx, ly);
  }
  return window;
}

}  // namespace

GtkWebViewGeometry::GtkWebViewGeometry(WidgetOf widgetOf) : widgetOf_(std::move(widgetOf)) {}

std::optional<WebViewGeometry::Placement> GtkWebViewGeometry::placement(const WebView& web) const {
  GtkWidget* widget = widgetOf_ ? widgetOf_(web) : nullptr;
  if (widget == nullptr || !gtk_widget_is_drawable(widget)) return std::nullopt;
  GtkWidget* toplevel = windowOf(widget);
  if (toplevel == nullptr || !gtk_widget_get_visible(toplevel)) return std::nullopt;
  int x = 0;
  int y = 0;
  if (!gtk_widget_translate_coordinates(widget, toplevel, 0, 0, &x, &y)) return std::nullopt;
  return Placement{windowSerial(toplevel), static_cast<double>(x), static_cast<double>(y),
                   static_cast<double>(gtk_widget_get_allocated_width(widget)),
                   static_cast<double>(gtk_widget_get_allocated_height(widget))};
}

bool GtkWebViewGeometry::landsIn(const WebView& web, double x, double y) const {
  GtkWidget* widget = widgetOf_ ? widgetOf_(web) : nullptr;
  if (widget == nullptr) return false;
  GtkWidget* toplevel = windowOf(widget);
  GdkWindow* own = gtk_widget_get_window(widget);
  GdkWindow* top = toplevel ? gtk_widget_get_window(toplevel) : nullptr;
  if (own == nullptr || top == nullptr) return false;
  // The deepest window may lie inside the view's own, so its parents are tried too. The window of
  // a sibling covering the view has no such path to it, and the point misses.
  for (GdkWindow* hit = inputWindowAt(top, x, y); hit != nullptr; hit = gdk_window_get_parent(hit))
    if (hit == own) return true;
  return false;
}

std::function<void()> GtkWebViewGeometry::observeFrame(const WebView& web,
                                                       std::function<void()> changed) {
  GtkWidget* widget = widgetOf_ ? widgetOf_(web) : nullptr;
  if (widget == nullptr) return [] {};
  // The widget may go before the observation ends: it is held weakly, and
  // the handler owns the callback.
  const gulong handler = g_signal_connect_data(
      widget, "size-allocate", G_CALLBACK(+[](GtkWidget*, GdkRectangle*, gpointer data) {
        auto* observer = static_cast<std::function<void()>*>(data);
        if (*observer) (*observer)();
      }),
      new std::function<void()>(std::move(changed)),
      [](gpointer data, GClosure*) { delete static_cast<std::function<void()>*>(data); },
      G_CONNECT_AFTER);
  // Shared because std::function copies its target, while a GWeakRef has to stay at the address
  // where it was initialised.
  std::shared_ptr<GWeakRef> weak(new GWeakRef, [](GWeakRef* ref) {
    g_weak_ref_clear(ref);
    delete ref;
  });
  g_weak_ref_init(weak.get(), widget);
  // Only calling this ends the observation; dropping it leaves the handler connected while the
  // widget lives.
  return [weak, handler] {
    GObjectPtr<GObject> alive =
        GObjectPtr<GObject>::adopt(static_cast<GObject*>(g_weak_ref_get(weak.get())));
    if (alive) g_signal_handler_disconnect(alive.get(), handler);
    // Emptied so that a second call finds no widget and does not disconnect the same handler id
    // again.
    g_weak_ref_set(weak.get(), nullptr);
  };
}

}  // namespace norvale
