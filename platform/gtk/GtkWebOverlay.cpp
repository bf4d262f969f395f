#include "platform/gtk/GtkWebOverlay.h"

#include <gtk/gtk.h>

#include <vector>

#include "platform/glib/GObjectPtr.h"
#include "platform/glib/SignalConnection.h"

namespace norvale {

struct GtkWebOverlay::State {
  GObjectPtr<GtkWidget> overlay;
  GObjectPtr<GtkWidget> lowerView;
  GObjectPtr<GtkWidget> upperView;
  std::vector<SignalConnection> upperSignals;
  SignalConnection overlayRealized;
  SignalConnection overlayUnrealized;
  // The window both views draw in, while its invalidations are mirrored.
  GdkWindow* mirroredWindow = nullptr;
  PassThroughRule rule;
  // Where the buttons that are down went: while one is, motion and release
  // follow it.
  enum class Holder { none, upper, lower } holder = Holder::none;

  bool passes(double x, double y, PointerInput input) const {
    if (!rule) return false;
    GtkWidget* upper = upperView.get();
    int width = gtk_widget_get_allocated_width(upper);
    int height = gtk_widget_get_allocated_height(upper);
    if (x < 0 || y < 0 || x >= width || y >= height) return false;
    return rule({x, y}, input);
  }

  // The topmost shown widget under (x, y) of `root` (in its coordinates),
  // descending into containers: GTK hands an event to the widget it is
  // sent to and its ancestors, never to a child below the point.
  static GtkWidget* deepestAt(GtkWidget* root, int x, int y) {
    GtkWidget* found = root;
    while (GTK_IS_CONTAINER(found)) {
      GtkWidget* hit = nullptr;
      GList* children = gtk_container_get_children(GTK_CONTAINER(found));
      // Later children lie above earlier ones (an overlay's overlays).
      for (GList* item = g_list_last(children); item && !hit; item = item->prev) {
        GtkWidget* child = GTK_WIDGET(item->data);
        int cx = 0;
        int cy = 0;
        if (!gtk_widget_is_drawable(child) ||
            !gtk_widget_translate_coordinates(root, child, x, y, &cx, &cy))
          continue;
        if (cx >= 0 && cy >= 0 && cx < gtk_widget_get_allocated_width(child) &&
            cy < gtk_widget_get_allocated_height(child))
          hit = child;
      }
      g_list_free(children);
      if (!hit) break;
      found = hit;
    }
    return found;
  }

  // Hands a copy of `event` to the widget of the lower view under it, in
  // that widget's coordinates.
  void forward(GdkEvent* event, double x, double y) {
    GtkWidget* upper = upperView.get();
    int ux = 0;
    int uy = 0;
    gtk_widget_translate_coordinates(upper, lowerView.get(), static_cast<int>(x),
                                     static_cast<int>(y), &ux, &uy);
    GtkWidget* lower = deepestAt(lowerView.get(), ux, uy);
    int lx = 0;
    int ly = 0;
    gtk_widget_translate_coordinates(upper, lower, static_cast<int>(x), static_cast<int>(y), &lx,
                                     &ly);
    // A widget without a window of its own takes its parent's coordinates.
    if (!gtk_widget_get_has_window(lower)) {
      GtkAllocation allocation;
      gtk_widget_get_allocation(lower, &allocation);
      lx += allocation.x;
      ly += allocation.y;
    }
    double fx = lx + (x - static_cast<int>(x));
    double fy = ly + (y - static_cast<int>(y));
    GdkEvent* copy = gdk_event_copy(event);
    GdkWindow* target = gtk_widget_get_window(lower);
    GObjectPtr<GdkWindow>::adopt(copy->any.window).reset();  // the copy's own, replaced
    copy->any.window = GObjectPtr<GdkWindow>::retain(target).release();
    switch (copy->type) {
      case GDK_BUTTON_PRESS:
      case GDK_2BUTTON_PRESS:
      case GDK_3BUTTON_PRESS:
      case GDK_BUTTON_RELEASE:
        copy->button.x = fx;
        copy->button.y = fy;
        break;
      case GDK_MOTION_NOTIFY:
        copy->motion.x = fx;
        copy->motion.y = fy;
        break;
      case GDK_SCROLL:
        copy->scroll.x = fx;
        copy->scroll.y = fy;
        break;
      default:
        break;
    }
    gtk_widget_event(lower, copy);
    gdk_event_free(copy);
  }
};

namespace {

using OverlayState = GtkWebOverlay::State;

gboolean onButton(GtkWidget*, GdkEventButton* event, gpointer data) {
  auto* s = static_cast<OverlayState*>(data);
  bool press = event->type != GDK_BUTTON_RELEASE;
  if (press) {
    if (s->holder == OverlayState::Holder::none)
      s->holder = s->passes(event->x, event->y, PointerInput::press) ? OverlayState::Holder::lower
                                                                     : OverlayState::Holder::upper;
    if (s->holder == OverlayState::Holder::upper) return FALSE;
    s->forward(reinterpret_cast<GdkEvent*>(event), event->x, event->y);
    return TRUE;
  }
  OverlayState::Holder holder = s->holder;
  // The last button up ends the hold.
  guint buttons = event->state & (GDK_BUTTON1_MASK | GDK_BUTTON2_MASK | GDK_BUTTON3_MASK |
                                  GDK_BUTTON4_MASK | GDK_BUTTON5_MASK);
  guint released = GDK_BUTTON1_MASK << (event->button - 1);
  if ((buttons & ~released) == 0) s->holder = OverlayState::Holder::none;
  if (holder == OverlayState::Holder::none)
    holder = s->passes(event->x, event->y, PointerInput::release) ? OverlayState::Holder::lower
                                                                  : OverlayState::Holder::upper;
  if (holder == OverlayState::Holder::upper) return FALSE;
  s->forward(reinterpret_cast<GdkEvent*>(event), event->x, event->y);
  return TRUE;
}

gboolean onOverlayMotion(GtkWidget*, GdkEventMotion* event, gpointer data) {
  auto* s = static_cast<OverlayState*>(data);
  bool lower = s->holder == OverlayState::Holder::lower ||
               (s->holder == OverlayState::Holder::none &&
                s->passes(event->x, event->y, PointerInput::motion));
  if (!lower) return FALSE;
  s->forward(reinterpret_cast<GdkEvent*>(event), event->x, event->y);
  return TRUE;
}

gboolean onScroll(GtkWidget*, GdkEventScroll* event, gpointer data) {
  auto* s = static_cast<OverlayState*>(data);
  if (!s->passes(event->x, event->y, PointerInput::scroll)) return FALSE;
  s->forward(reinterpret_cast<GdkEvent*>(event), event->x, event->y);
  return TRUE;
}

constexpr char kOverlayKey[] = "norvale-web-overlay";

// The engine hands a GPU-composited view's frame to this process upside
// down and, on the way it takes when it has no GPU buffer to share (shared
// memory), fills the drawn area's bounding rectangle mirrored top to bottom
// within the view. So a view asked to draw only where something else in
// the window changed (the note editor beneath it, the chat's card or the
// recording panel over it, a scroll bar fading) left its old pixels there.
// Every area invalidated anywhere in the window (the handler sits on the
// toplevel's window, which every invalidation reaches) is taken together
// with its mirror image over the upper view: the rectangle the engine fills
// then covers the area, and the extra part is as small as the change.
void mirrorOverUpper(GdkWindow* window, cairo_region_t* region) {
  auto* s = static_cast<OverlayState*>(g_object_get_data(G_OBJECT(window), kOverlayKey));
  if (!s || cairo_region_is_empty(region)) return;
  GtkWidget* overlay = s->overlay.get();
  GtkWidget* upper = s->upperView.get();
  int x = 0;
  int y = 0;
  GtkWidget* toplevel = gtk_widget_get_toplevel(overlay);
  if (!gtk_widget_get_mapped(upper) ||
      !gtk_widget_translate_coordinates(upper, toplevel, 0, 0, &x, &y))
    return;
  const cairo_rectangle_int_t view{x, y, gtk_widget_get_allocated_width(upper),
                                   gtk_widget_get_allocated_height(upper)};
  cairo_region_t* over = cairo_region_copy(region);
  cairo_region_intersect_rectangle(over, &view);
  const int rectangles = cairo_region_num_rectangles(over);
  for (int i = 0; i < rectangles; ++i) {
    cairo_rectangle_int_t area;
    cairo_region_get_rectangle(over, i, &area);
    area.y = view.y + view.height - (area.y - view.y) - area.height;
    cairo_region_union_rectangle(region, &area);
  }
  cairo_region_destroy(over);
}

void stopMirroring(OverlayState* s) {
  if (!s->mirroredWindow) return;
  gdk_window_set_invalidate_handler(s->mirroredWindow, nullptr);
  g_object_set_data(G_OBJECT(s->mirroredWindow), kOverlayKey, nullptr);
  s->mirroredWindow = nullptr;
}

void onOverlayRealized(GtkWidget* overlay, gpointer data) {
  auto* s = static_cast<OverlayState*>(data);
  GtkWidget* toplevel = gtk_widget_get_toplevel(overlay);
  GdkWindow* window = gtk_widget_is_toplevel(toplevel) ? gtk_widget_get_window(toplevel) : nullptr;
  if (!window || window == s->mirroredWindow) return;
  stopMirroring(s);
  g_object_set_data(G_OBJECT(window), kOverlayKey, s);
  gdk_window_set_invalidate_handler(window, mirrorOverUpper);
  s->mirroredWindow = window;
}

void onOverlayUnrealized(GtkWidget*, gpointer data) {
  stopMirroring(static_cast<OverlayState*>(data));
}

}  // namespace

GtkWebOverlay::GtkWebOverlay(GtkWidget* lower, GtkWidget* upper)
    : state_(std::make_unique<OverlayState>()) {
  auto* s = state_.get();
  s->overlay = GObjectPtr<GtkWidget>::sink(gtk_overlay_new());
  s->lowerView = GObjectPtr<GtkWidget>::retain(lower);
  s->upperView = GObjectPtr<GtkWidget>::retain(upper);
  gtk_container_add(GTK_CONTAINER(s->overlay.get()), lower);
  gtk_overlay_add_overlay(GTK_OVERLAY(s->overlay.get()), upper);
  gtk_widget_add_events(upper, GDK_BUTTON_PRESS_MASK | GDK_BUTTON_RELEASE_MASK |
                                   GDK_POINTER_MOTION_MASK | GDK_SCROLL_MASK |
                                   GDK_SMOOTH_SCROLL_MASK);
  // Connected before the views' own handlers run (these signals run last),
  // so a consumed event never reaches the upper view.
  for (auto [signal, callback] : {std::pair{"button-press-event", G_CALLBACK(onButton)},
                                  std::pair{"button-release-event", G_CALLBACK(onButton)},
                                  std::pair{"motion-notify-event", G_CALLBACK(onOverlayMotion)},
                                  std::pair{"scroll-event", G_CALLBACK(onScroll)}})
    s->upperSignals.push_back(SignalConnection::connect(upper, signal, callback, s));
  s->overlayRealized =
      SignalConnection::connectAfter(s->overlay.get(), "realize", G_CALLBACK(onOverlayRealized), s);
  s->overlayUnrealized =
      SignalConnection::connect(s->overlay.get(), "unrealize", G_CALLBACK(onOverlayUnrealized), s);
  if (gtk_widget_get_realized(s->overlay.get())) onOverlayRealized(s->overlay.get(), s);
  gtk_widget_show(lower);
  gtk_widget_show(upper);
  gtk_widget_show(s->overlay.get());
}

GtkWebOverlay::~GtkWebOverlay() {
  auto* s = state_.get();
  s->upperSignals.clear();
  stopMirroring(s);
  s->overlayRealized = {};
  s->overlayUnrealized = {};
  // The views go back unparented: whoever else holds them keeps them. A
  // view may have left already (a web view takes itself out when it goes).
  GtkWidget* overlay = s->overlay.get();
  for (GtkWidget* view : {s->upperView.get(), s->lowerView.get()})
    if (gtk_widget_get_parent(view) == overlay) gtk_container_remove(GTK_CONTAINER(overlay), view);
  s->upperView.reset();
  s->lowerView.reset();
  if (GtkWidget* parent = gtk_widget_get_parent(overlay))
    gtk_container_remove(GTK_CONTAINER(parent), overlay);
  gtk_widget_destroy(overlay);
}

void GtkWebOverlay::setPassThroughRule(PassThroughRule rule) {
  state_->rule = std::move(rule);
}

GtkWidget* GtkWebOverlay::widget() const {
  return state_->overlay.get();
}

}  // namespace norvale
