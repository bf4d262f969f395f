#include "platform/gtk/GtkChatPanelMount.h"

#include <gtk/gtk.h>

#include <algorithm>
#include <optional>

#include "platform/glib/GObjectPtr.h"
#include "platform/glib/SignalConnection.h"
#include "platform/gtk/GtkPaneSurface.h"

namespace norvale {

struct GtkChatPanelMount::State {
  GtkChatPanelMount* owner = nullptr;
  GObjectPtr<GtkWidget> overlay;
  GObjectPtr<GtkWidget> card;
  std::shared_ptr<GtkPaneSurface> surface;
  std::optional<Layout> layout;
  double height = 260;
  GObjectPtr<GtkWidget> window;
  guint pressSignal = 0;
  gulong pressHook = 0;
  guint32 lastPressTime = 0;
  double lastPressX = -1;
  double lastPressY = -1;
  SignalConnection position;
  SignalConnection hide;
  SignalConnection destroy;

  void stopWatching() {
    hide.reset();
    destroy.reset();
    if (pressHook != 0) g_signal_remove_emission_hook(pressSignal, pressHook);
    pressHook = 0;
    window = {};
  }
};

namespace {

constexpr int kMargin = 12;
constexpr int kNoteTop = 56;
constexpr int kNoteWidth = 440;

gboolean placeChatCard(GtkOverlay* overlay, GtkWidget* child, GdkRectangle* allocation,
                       gpointer data) {
  auto* s = static_cast<GtkChatPanelMount::State*>(data);
  if (!s->layout || child != s->card.get()) return FALSE;
  const int width = gtk_widget_get_allocated_width(GTK_WIDGET(overlay));
  const int height = gtk_widget_get_allocated_height(GTK_WIDGET(overlay));
  int x = kMargin;
  int y = 0;
  int w = std::max(1, width - 2 * kMargin);
  int h = 1;
  if (*s->layout == ChatPanelMount::Layout::note) {
    w = std::max(1, std::min(kNoteWidth, width / 2 - kMargin));
    x = std::max(0, width - w - kMargin);
    y = std::min(kNoteTop, height);
    h = std::max(1, height - y - kMargin);
  } else {
    h = std::clamp(static_cast<int>(s->height), 1, std::max(1, height - kMargin));
    y = std::max(0, height - h - kMargin);
  }
  int minimumWidth = 0;
  int minimumHeight = 0;
  gtk_widget_get_preferred_width(child, &minimumWidth, nullptr);
  gtk_widget_get_preferred_height(child, &minimumHeight, nullptr);
  allocation->x = x;
  allocation->y = y;
  allocation->width = std::max(w, minimumWidth);
  allocation->height = std::max(h, minimumHeight);
  return TRUE;
}

void chatWindowClosing(GtkWidget*, gpointer data) {
  auto* s = static_cast<GtkChatPanelMount::State*>(data);
  if (!s->owner->onWindowClosing) return;
  auto closing = s->owner->onWindowClosing;
  closing();
}

gboolean chatCardPress(GSignalInvocationHint*, guint count, const GValue* values, gpointer data) {
  auto* s = static_cast<GtkChatPanelMount::State*>(data);
  if (count < 2 || !s->window) return TRUE;
  auto* widget = GTK_WIDGET(g_value_get_object(&values[0]));
  auto* event = static_cast<GdkEventButton*>(g_value_get_boxed(&values[1]));
  if (!widget || !event || event->type != GDK_BUTTON_PRESS) return TRUE;
  if (gtk_widget_get_toplevel(widget) != s->window.get()) return TRUE;
  if (event->time == s->lastPressTime && event->x_root == s->lastPressX &&
      event->y_root == s->lastPressY)
    return TRUE;
  s->lastPressTime = event->time;
  s->lastPressX = event->x_root;
  s->lastPressY = event->y_root;
  bool outside = true;
  GtkWidget* card = s->card.get();
  GdkWindow* cardWindow = gtk_widget_get_window(card);
  if (gtk_widget_get_mapped(card) && cardWindow) {
    int originX = 0;
    int originY = 0;
    gdk_window_get_origin(cardWindow, &originX, &originY);
    GtkAllocation allocation;
    gtk_widget_get_allocation(card, &allocation);
    if (!gtk_widget_get_has_window(card)) {
      originX += allocation.x;
      originY += allocation.y;
    }
    const double x = event->x_root - originX;
    const double y = event->y_root - originY;
    outside = x < 0 || y < 0 || x >= allocation.width || y >= allocation.height;
  }
  if (s->owner->onPointerPress) {
    auto press = s->owner->onPointerPress;
    press(outside);
  }
  return TRUE;  // stay installed
}

}  // namespace

GtkChatPanelMount::GtkChatPanelMount(GtkWidget* overlay, GtkWidget* card)
    : state_(std::make_unique<State>()) {
  State& s = *state_;
  s.owner = this;
  s.overlay = GObjectPtr<GtkWidget>::retain(overlay);
  s.card = GObjectPtr<GtkWidget>::retain(card);
  s.surface = std::make_shared<GtkPaneSurface>(card);
  s.position =
      SignalConnection::connect(overlay, "get-child-position", G_CALLBACK(placeChatCard), &s);
  s.pressSignal = g_signal_lookup("button-press-event", GTK_TYPE_WIDGET);
}

GtkChatPanelMount::~GtkChatPanelMount() {
  onPointerPress = nullptr;
  onWindowClosing = nullptr;
  unmount();
}

std::shared_ptr<PaneSurface> GtkChatPanelMount::surface() const {
  return state_->surface;
}

void GtkChatPanelMount::mount(Layout layout) {
  State& s = *state_;
  if (!s.layout) {
    if (gtk_widget_get_parent(s.card.get()) != s.overlay.get())
      gtk_overlay_add_overlay(GTK_OVERLAY(s.overlay.get()), s.card.get());
    else
      gtk_overlay_reorder_overlay(GTK_OVERLAY(s.overlay.get()), s.card.get(), -1);
    gtk_widget_show(s.card.get());
  }
  s.layout = layout;
  gtk_widget_queue_resize(s.overlay.get());
  GtkWidget* top = gtk_widget_get_toplevel(s.overlay.get());
  if (!s.window && top && GTK_IS_WINDOW(top)) {
    s.window = GObjectPtr<GtkWidget>::retain(top);
    s.hide = SignalConnection::connect(top, "hide", G_CALLBACK(chatWindowClosing), &s);
    s.destroy = SignalConnection::connect(top, "destroy", G_CALLBACK(chatWindowClosing), &s);
    s.pressHook = g_signal_add_emission_hook(s.pressSignal, 0, chatCardPress, &s, nullptr);
  }
}

void GtkChatPanelMount::unmount() {
  State& s = *state_;
  s.stopWatching();
  if (!s.layout) return;
  s.layout.reset();
  GtkWidget* overlay = s.overlay.get();
  if (gtk_widget_get_parent(s.card.get()) == overlay)
    gtk_container_remove(GTK_CONTAINER(overlay), s.card.get());
}

bool GtkChatPanelMount::mounted() const {
  return state_->layout.has_value();
}

void GtkChatPanelMount::setHidden(bool hidden) {
  gtk_widget_set_visible(state_->card.get(), !hidden && state_->layout.has_value());
}

void GtkChatPanelMount::setHeight(double points) {
  state_->height = points;
  if (state_->layout) gtk_widget_queue_resize(state_->overlay.get());
}

void GtkChatPanelMount::focus() {
  gtk_widget_grab_focus(state_->card.get());
}

}  // namespace norvale
