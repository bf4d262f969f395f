#include "platform/gtk/GtkWebOverlay.h"

#include <gtk/gtk.h>

namespace norvale {

struct GtkWebOverlay::State {
  GtkWidget* overlay = nullptr;  // our own reference, sunk
  GtkWidget* lower = nullptr;
  GtkWidget* upper = nullptr;
  PassThroughRule rule;
  // Where the buttons that are down went: while one is, motion and release
  // follow it.
  enum class Holder { none, upper, lower } holder = Holder::none;

  bool passes(double x, double y, PointerInput input) const {
    if (!rule) return false;
    int width = gtk_widget_get_allocated_width(upper);
    int height = gtk_widget_get_allocated_height(upper);
    if (x < 0 || y < 0 || x >= width || y >= height) return false;
    return rule({x, y}, input);
  }

  // Hands a copy of `event` to the lower view in its coordinates.
  void forward(GdkEvent* event, double x, double y) {
    int lx = 0;
    int ly = 0;
    gtk_widget_translate_coordinates(upper, lower, static_cast<int>(x), static_cast<int>(y), &lx,
                                     &ly);
    double fx = lx + (x - static_cast<int>(x));
    double fy = ly + (y - static_cast<int>(y));
    GdkEvent* copy = gdk_event_copy(event);
    GdkWindow* target = gtk_widget_get_window(lower);
    if (copy->any.window) g_object_unref(copy->any.window);
    copy->any.window = target ? GDK_WINDOW(g_object_ref(target)) : nullptr;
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

using State = GtkWebOverlay::State;

gboolean onButton(GtkWidget*, GdkEventButton* event, gpointer data) {
  auto* s = static_cast<State*>(data);
  bool press = event->type != GDK_BUTTON_RELEASE;
  if (press) {
    if (s->holder == State::Holder::none)
      s->holder = s->passes(event->x, event->y, PointerInput::press) ? State::Holder::lower
                                                                     : State::Holder::upper;
    if (s->holder == State::Holder::upper) return FALSE;
    s->forward(reinterpret_cast<GdkEvent*>(event), event->x, event->y);
    return TRUE;
  }
  State::Holder holder = s->holder;
  // The last button up ends the hold.
  guint buttons = event->state & (GDK_BUTTON1_MASK | GDK_BUTTON2_MASK | GDK_BUTTON3_MASK |
                                  GDK_BUTTON4_MASK | GDK_BUTTON5_MASK);
  guint released = GDK_BUTTON1_MASK << (event->button - 1);
  if ((buttons & ~released) == 0) s->holder = State::Holder::none;
  if (holder == State::Holder::none)
    holder = s->passes(event->x, event->y, PointerInput::release) ? State::Holder::lower
                                                                  : State::Holder::upper;
  if (holder == State::Holder::upper) return FALSE;
  s->forward(reinterpret_cast<GdkEvent*>(event), event->x, event->y);
  return TRUE;
}

gboolean onMotion(GtkWidget*, GdkEventMotion* event, gpointer data) {
  auto* s = static_cast<State*>(data);
  bool lower =
      s->holder == State::Holder::lower ||
      (s->holder == State::Holder::none && s->passes(event->x, event->y, PointerInput::motion));
  if (!lower) return FALSE;
  s->forward(reinterpret_cast<GdkEvent*>(event), event->x, event->y);
  return TRUE;
}

gboolean onScroll(GtkWidget*, GdkEventScroll* event, gpointer data) {
  auto* s = static_cast<State*>(data);
  if (!s->passes(event->x, event->y, PointerInput::scroll)) return FALSE;
  s->forward(reinterpret_cast<GdkEvent*>(event), event->x, event->y);
  return TRUE;
}

}  // namespace

GtkWebOverlay::GtkWebOverlay(GtkWidget* lower, GtkWidget* upper)
    : state_(std::make_unique<State>()) {
  auto* s = state_.get();
  s->overlay = gtk_overlay_new();
  g_object_ref_sink(s->overlay);
  s->lower = GTK_WIDGET(g_object_ref(lower));
  s->upper = GTK_WIDGET(g_object_ref(upper));
  gtk_container_add(GTK_CONTAINER(s->overlay), lower);
  gtk_overlay_add_overlay(GTK_OVERLAY(s->overlay), upper);
  gtk_widget_add_events(upper, GDK_BUTTON_PRESS_MASK | GDK_BUTTON_RELEASE_MASK |
                                   GDK_POINTER_MOTION_MASK | GDK_SCROLL_MASK |
                                   GDK_SMOOTH_SCROLL_MASK);
  // Connected before the views' own handlers run (these signals run last),
  // so a consumed event never reaches the upper view.
  g_signal_connect(upper, "button-press-event", G_CALLBACK(onButton), s);
  g_signal_connect(upper, "button-release-event", G_CALLBACK(onButton), s);
  g_signal_connect(upper, "motion-notify-event", G_CALLBACK(onMotion), s);
  g_signal_connect(upper, "scroll-event", G_CALLBACK(onScroll), s);
  gtk_widget_show(lower);
  gtk_widget_show(upper);
  gtk_widget_show(s->overlay);
}

GtkWebOverlay::~GtkWebOverlay() {
  g_signal_handlers_disconnect_by_data(state_->upper, state_.get());
  // The views go back unparented: whoever else holds them keeps them. A
  // view may have left already (a web view takes itself out when it goes).
  for (GtkWidget* view : {state_->upper, state_->lower})
    if (gtk_widget_get_parent(view) == state_->overlay)
      gtk_container_remove(GTK_CONTAINER(state_->overlay), view);
  g_object_unref(state_->upper);
  g_object_unref(state_->lower);
  if (GtkWidget* parent = gtk_widget_get_parent(state_->overlay))
    gtk_container_remove(GTK_CONTAINER(parent), state_->overlay);
  gtk_widget_destroy(state_->overlay);
  g_object_unref(state_->overlay);
}

void GtkWebOverlay::setPassThroughRule(PassThroughRule rule) {
  state_->rule = std::move(rule);
}

GtkWidget* GtkWebOverlay::widget() const {
  return state_->overlay;
}

}  // namespace norvale
