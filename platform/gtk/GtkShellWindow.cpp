#include "platform/gtk/GtkShellWindow.h"

#include <gtk/gtk.h>

#include <algorithm>
#include <vector>

#include "platform/glib/GLibPtr.h"
#include "platform/glib/GObjectPtr.h"
#include "platform/glib/SignalConnection.h"
#include "platform/ui/ObserverList.h"
#include "platform/ui/UIIdentity.h"

namespace norvale {

struct GtkShellWindow::State {
  GtkShellWindow* owner = nullptr;
  std::uint64_t identity = nextUIIdentity();
  GtkWidget* window = nullptr;
  GtkWidget* overlay = nullptr;
  GObjectPtr<GtkGesture> pressMonitor;
  // On the window, the overlay and the press monitor: they point at this state.
  std::vector<SignalConnection> signals;
  GdkWindowState windowState = static_cast<GdkWindowState>(0);
  WindowPresence lastPresence;
  UISize lastSize;
  bool wasActive = false;
  ObserverList<const WindowEvent&> observers;

  WindowPresence presence() const {
    WindowPresence p;
    p.visible = gtk_widget_get_mapped(window);
    p.minimized = windowState & GDK_WINDOW_STATE_ICONIFIED;
    p.occluded = !p.visible || (windowState & GDK_WINDOW_STATE_WITHDRAWN);
    p.active = gtk_window_is_active(GTK_WINDOW(window));
    p.fullscreen = windowState & GDK_WINDOW_STATE_FULLSCREEN;
    return p;
  }

  void hide() {
    if (!gtk_widget_get_visible(window)) return;
    observers.notify({WindowEventKind::closing, {}});
    gtk_widget_hide(window);
  }

  void presenceMayHaveChanged() {
    auto now = presence();
    if (now == lastPresence) return;
    bool resigned = lastPresence.active && !now.active;
    lastPresence = now;
    observers.notify({WindowEventKind::presenceChanged, {}});
    if (resigned) observers.notify({WindowEventKind::resignedActive, {}});
  }
};

namespace {

using ShellWindowState = GtkShellWindow::State;

void onMapChanged(GtkWidget*, gpointer data) {
  static_cast<ShellWindowState*>(data)->presenceMayHaveChanged();
}

gboolean onShellWindowState(GtkWidget*, GdkEventWindowState* event, gpointer data) {
  auto* state = static_cast<ShellWindowState*>(data);
  state->windowState = event->new_window_state;
  state->presenceMayHaveChanged();
  return FALSE;
}

void onActiveChanged(GObject*, GParamSpec*, gpointer data) {
  static_cast<ShellWindowState*>(data)->presenceMayHaveChanged();
}

gboolean onShellWindowDelete(GtkWidget*, GdkEvent*, gpointer data) {
  auto* state = static_cast<ShellWindowState*>(data);
  // A copy: the owner may replace its handler while it runs.
  if (auto request = state->owner->onCloseRequest)
    request();
  else
    state->hide();
  return TRUE;  // the window itself is never destroyed by a close request
}

// GNOME's Ctrl+W closes the window as its close button does. Taken before
// the focused view sees the key, so a web page or field cannot swallow it.
gboolean onShellWindowKey(GtkWidget* widget, GdkEventKey* event, gpointer data) {
  const auto modifiers = event->state & gtk_accelerator_get_default_mod_mask();
  if (modifiers != GDK_CONTROL_MASK || gdk_keyval_to_lower(event->keyval) != GDK_KEY_w)
    return FALSE;
  return onShellWindowDelete(widget, nullptr, data);
}

void onContentAllocated(GtkWidget*, GdkRectangle* allocation, gpointer data) {
  auto* state = static_cast<ShellWindowState*>(data);
  UISize size{static_cast<double>(allocation->width), static_cast<double>(allocation->height)};
  if (size == state->lastSize) return;
  state->lastSize = size;
  state->observers.notify({WindowEventKind::resized, {}});
}

// The wanted size, no larger than the work area of the screen it opens on:
// a window taller than the screen puts its bottom, and what is docked there,
// out of sight.
UISize fittedToScreen(UISize wanted) {
  GdkDisplay* display = gdk_display_get_default();
  GdkMonitor* monitor = display ? gdk_display_get_primary_monitor(display) : nullptr;
  if (!monitor && display && gdk_display_get_n_monitors(display) > 0)
    monitor = gdk_display_get_monitor(display, 0);
  if (!monitor) return wanted;
  GdkRectangle area{};
  gdk_monitor_get_workarea(monitor, &area);
  if (area.width <= 0 || area.height <= 0) return wanted;
  return {std::min(wanted.width, static_cast<double>(area.width)),
          std::min(wanted.height, static_cast<double>(area.height))};
}

// The monitor the window is on, else the primary one, else the first.
GdkMonitor* monitorOf(GtkWidget* window) {
  GdkDisplay* display = gtk_widget_get_display(window);
  GdkMonitor* monitor = nullptr;
  if (GdkWindow* gdk = gtk_widget_get_window(window))
    monitor = gdk_display_get_monitor_at_window(display, gdk);
  if (!monitor) monitor = gdk_display_get_primary_monitor(display);
  if (!monitor && gdk_display_get_n_monitors(display) > 0)
    monitor = gdk_display_get_monitor(display, 0);
  return monitor;
}

void onPressed(GtkGestureMultiPress* gesture, gint, gdouble x, gdouble y, gpointer data) {
  auto* state = static_cast<ShellWindowState*>(data);
  guint button = gtk_gesture_single_get_current_button(GTK_GESTURE_SINGLE(gesture));
  if (button != GDK_BUTTON_PRIMARY && button != GDK_BUTTON_SECONDARY) return;
  int cx = 0;
  int cy = 0;
  gtk_widget_translate_coordinates(state->window, state->overlay, static_cast<int>(x),
                                   static_cast<int>(y), &cx, &cy);
  // Never claimed: the press goes on to whatever view lies under it.
  state->observers.notify(
      {WindowEventKind::pointerPressed, {static_cast<double>(cx), static_cast<double>(cy)}});
}

}  // namespace

GtkShellWindow::GtkShellWindow(UISize initialSize) : state_(std::make_unique<ShellWindowState>()) {
  auto* s = state_.get();
  s->owner = this;
  s->window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  const UISize size = fittedToScreen(initialSize);
  gtk_window_set_default_size(GTK_WINDOW(s->window), static_cast<int>(size.width),
                              static_cast<int>(size.height));
  s->overlay = gtk_overlay_new();
  gtk_container_add(GTK_CONTAINER(s->window), s->overlay);
  auto connect = [s](void* instance, const char* signal, GCallback callback) {
    s->signals.push_back(SignalConnection::connect(instance, signal, callback, s));
  };
  connect(s->window, "map", G_CALLBACK(onMapChanged));
  connect(s->window, "unmap", G_CALLBACK(onMapChanged));
  connect(s->window, "window-state-event", G_CALLBACK(onShellWindowState));
  connect(s->window, "notify::is-active", G_CALLBACK(onActiveChanged));
  connect(s->window, "delete-event", G_CALLBACK(onShellWindowDelete));
  connect(s->window, "key-press-event", G_CALLBACK(onShellWindowKey));
  connect(s->overlay, "size-allocate", G_CALLBACK(onContentAllocated));
  s->pressMonitor = GObjectPtr<GtkGesture>::adopt(gtk_gesture_multi_press_new(s->window));
  gtk_gesture_single_set_button(GTK_GESTURE_SINGLE(s->pressMonitor.get()), 0);
  gtk_event_controller_set_propagation_phase(GTK_EVENT_CONTROLLER(s->pressMonitor.get()),
                                             GTK_PHASE_CAPTURE);
  connect(s->pressMonitor.get(), "pressed", G_CALLBACK(onPressed));
}

GtkShellWindow::~GtkShellWindow() {
  state_->signals.clear();
  state_->pressMonitor.reset();
  gtk_widget_destroy(state_->window);
}

WindowPresence GtkShellWindow::presence() const {
  return state_->presence();
}

UISize GtkShellWindow::contentSize() const {
  return {static_cast<double>(gtk_widget_get_allocated_width(state_->overlay)),
          static_cast<double>(gtk_widget_get_allocated_height(state_->overlay))};
}

bool GtkShellWindow::hasModalOnTop() const {
  bool found = false;
  auto toplevels = GListPtr::adopt(gtk_window_list_toplevels());
  for (GList* item = toplevels.get(); item; item = item->next) {
    auto* other = GTK_WINDOW(item->data);
    if (GTK_WIDGET(other) == state_->window || !gtk_widget_get_visible(GTK_WIDGET(other))) continue;
    if (gtk_window_get_modal(other) ||
        gtk_window_get_transient_for(other) == GTK_WINDOW(state_->window))
      found = true;
  }
  return found;
}

UISubscription GtkShellWindow::observe(std::function<void(const WindowEvent&)> observer) {
  return state_->observers.add(std::move(observer));
}

GtkWidget* GtkShellWindow::window() const {
  return state_->window;
}

GtkOverlay* GtkShellWindow::content() const {
  return GTK_OVERLAY(state_->overlay);
}

void GtkShellWindow::setBase(GtkWidget* view) {
  if (GtkWidget* old = gtk_bin_get_child(GTK_BIN(state_->overlay)))
    gtk_container_remove(GTK_CONTAINER(state_->overlay), old);
  gtk_container_add(GTK_CONTAINER(state_->overlay), view);
  gtk_widget_show(view);
}

void GtkShellWindow::addLayer(GtkWidget* view, bool passThrough) {
  gtk_overlay_add_overlay(GTK_OVERLAY(state_->overlay), view);
  gtk_overlay_set_overlay_pass_through(GTK_OVERLAY(state_->overlay), view, passThrough);
  gtk_widget_show(view);
}

void GtkShellWindow::present() {
  // Not show_all: layers that are hidden on purpose (a cover) stay hidden.
  gtk_widget_show(state_->overlay);
  gtk_widget_show(state_->window);
  gtk_window_present(GTK_WINDOW(state_->window));
}

void GtkShellWindow::center() {
  GtkWindow* window = GTK_WINDOW(state_->window);
  GdkMonitor* monitor = monitorOf(state_->window);
  if (!monitor) {
    gtk_window_set_position(window, GTK_WIN_POS_CENTER);
    return;
  }
  GdkRectangle area;
  gdk_monitor_get_workarea(monitor, &area);
  int width = 0;
  int height = 0;
  gtk_window_get_size(window, &width, &height);
  gtk_window_move(window, area.x + std::max(0, (area.width - width) / 2),
                  area.y + std::max(0, (area.height - height) / 2));
}

void GtkShellWindow::moveToTopRightCorner() {
  GtkWindow* window = GTK_WINDOW(state_->window);
  GdkMonitor* monitor = monitorOf(state_->window);
  if (!monitor) return;
  GdkRectangle area;
  gdk_monitor_get_workarea(monitor, &area);
  int width = 0;
  int height = 0;
  gtk_window_get_size(window, &width, &height);
  // A window manager's frame adds its borders to the width; the position
  // names the frame's top-left corner. Client-side shadows are GTK's own
  // business: its size and move leave them out alike.
  int border = 0;
  if (GdkWindow* gdk = gtk_widget_get_window(state_->window)) {
    GdkRectangle frame{};
    gdk_window_get_frame_extents(gdk, &frame);
    border = std::max(0, frame.width - gdk_window_get_width(gdk));
  }
  gtk_window_move(window, std::max(area.x, area.x + area.width - width - border), area.y);
}

void GtkShellWindow::hide() {
  state_->hide();
}

void GtkShellWindow::deminiaturize() {
  gtk_window_deiconify(GTK_WINDOW(state_->window));
}

std::uint64_t GtkShellWindow::identity() const {
  return state_->identity;
}

std::optional<UIPoint> GtkShellWindow::originOf(GtkWidget* view) const {
  if (!view || !gtk_widget_is_ancestor(view, state_->overlay)) return std::nullopt;
  int x = 0;
  int y = 0;
  if (!gtk_widget_translate_coordinates(view, state_->overlay, 0, 0, &x, &y)) return std::nullopt;
  return UIPoint{static_cast<double>(x), static_cast<double>(y)};
}

}  // namespace norvale
