/*
 * Places a card and a dimming backdrop as layers of a GtkOverlay and reports presses, keys and
 * window closing to a listener. mount() adds the layers and queues a resize; GTK then asks
 * placeChild for their rectangles, which depend on the current layout. The handlers and the
 * emission hook are plain functions that get the shared State as their data pointer and reach the
 * listener through its owner. unmount() stops watching the window before it removes the layers,
 * and a later mount() can bring them back.
 */
#include "platform/gtk/GtkAudioPanelMount.h"

#include <gtk/gtk.h>

#include <algorithm>
#include <optional>

#include "platform/glib/GObjectPtr.h"
#include "platform/glib/SignalConnection.h"
#include "platform/gtk/GtkPaneSurface.h"
#include "platform/ui/AudioPanelFrames.h"

namespace norvale {

struct GtkAudioPanelMount::State {
  GtkAudioPanelMount* owner = nullptr;
  GObjectPtr<GtkWidget> overlay;
  GObjectPtr<GtkWidget> card;
  GObjectPtr<GtkWidget> backdrop;
  GObjectPtr<GtkWidget> statusLine;
  std::shared_ptr<GtkPaneSurface> surface;
  // Empty while unmounted; placeChild then declines to place anything and the backdrop stays
  // hidden.
  std::optional<Layout> layout;
  bool hidden = false;
  bool backdropShown = false;
  GObjectPtr<GtkWidget> window;
  guint pressSignal = 0;
  gulong pressHook = 0;
  // The last press offered: a press travels up the widget tree and is
  // emitted once per widget on its way.
  guint32 lastPressTime = 0;
  double lastPressX = -1;
  double lastPressY = -1;
  SignalConnection position;
  SignalConnection backdropDraw;
  SignalConnection backdropPress;
  SignalConnection backdropRelease;
  SignalConnection backdropScroll;
  SignalConnection keys;
  SignalConnection hide;
  SignalConnection destroy;

  GtkWidget* cardWidget() const { return card.get(); }

  // The backdrop is visible only with the sheet layout. With backdropShown false it is merely
  // transparent, so a sheet's backdrop still takes presses before it is dimmed.
  void applyVisibility() {
    const bool shown = layout.has_value() && !hidden;
    gtk_widget_set_visible(backdrop.get(), shown && layout == Layout::sheet);
    gtk_widget_set_opacity(backdrop.get(), backdropShown ? 1.0 : 0.0);
  }

  // The hook belongs to no object and holds a raw pointer to this State, so it has to be removed
  // by its id. An id of 0 means none is installed.
  void stopWatching() {
    keys.reset();
    hide.reset();
    destroy.reset();
    if (pressHook != 0) g_signal_remove_emission_hook(pressSignal, pressHook);
    pressHook = 0;
    window = {};
  }
};

namespace {

gboolean placeChild(GtkOverlay* overlay, GtkWidget* child, GdkRectangle* allocation,
                    gpointer data) {
  auto* s = static_cast<GtkAudioPanelMount::State*>(data);
  // FALSE leaves the child to the overlay's default placement by alignment and margins, which is
  // how the status line gets its place.
  if (!s->layout || (child != s->card.get() && child != s->backdrop.get())) return FALSE;
  const UISize size{static_cast<double>(gtk_widget_get_allocated_width(GTK_WIDGET(overlay))),
                    static_cast<double>(gtk_widget_get_allocated_height(GTK_WIDGET(overlay)))};
  UIRect frame{0, 0, size.width, size.height};
  if (child == s->card.get())
    frame = *s->layout == AudioPanelMount::Layout::sheet ? sheetAudioPanelFrame(size)
                                                         : dockedAudioPanelFrame(size);
  // Every child of an overlay must be given at least its minimum size.
  int minimumWidth = 0;
  int minimumHeight = 0;
  gtk_widget_get_preferred_width(child, &minimumWidth, nullptr);
  gtk_widget_get_preferred_height(child, &minimumHeight, nullptr);
  // Fractions are cut off: a frame 320.8 wide becomes 320, or the minimum width if that is larger.
  allocation->x = static_cast<int>(frame.x);
  allocation->y = static_cast<int>(frame.y);
  allocation->width = std::max(static_cast<int>(frame.width), minimumWidth);
  allocation->height = std::max(static_cast<int>(frame.height), minimumHeight);
  return TRUE;
}

gboolean drawBackdrop(GtkWidget* widget, cairo_t* cr, gpointer) {
  cairo_set_source_rgba(cr, 0, 0, 0, 0.22);
  cairo_rectangle(cr, 0, 0, gtk_widget_get_allocated_width(widget),
                  gtk_widget_get_allocated_height(widget));
  cairo_fill(cr);
  return FALSE;
}

// A double click also brings GDK_2BUTTON_PRESS, which is filtered out so that it adds no dismissal
// to those of its two presses. TRUE goes back for any button, so no press travels on to the
// overlay.
gboolean backdropPressed(GtkWidget*, GdkEventButton* event, gpointer data) {
  auto* s = static_cast<GtkAudioPanelMount::State*>(data);
  if (event->type == GDK_BUTTON_PRESS && event->button == GDK_BUTTON_PRIMARY) {
    if (AudioPanelMountListener* heard = s->owner->listener()) heard->backdropDismissed();
  }
  return TRUE;
}

gboolean swallow(GtkWidget*, GdkEvent*, gpointer) {
  return TRUE;
}

// Runs before the window's default handler, which hands keys to the focused widget; TRUE ends the
// emission there. Without a listener the key goes on.
gboolean keyPressed(GtkWidget*, GdkEventKey*, gpointer data) {
  auto* s = static_cast<GtkAudioPanelMount::State*>(data);
  AudioPanelMountListener* heard = s->owner->listener();
  return heard && heard->keyPressed() ? TRUE : FALSE;
}

// Serves both "hide" and "destroy". Destroying a visible window hides it first, so a listener that
// stays mounted can hear of one closing twice.
void windowClosing(GtkWidget*, gpointer data) {
  auto* s = static_cast<GtkAudioPanelMount::State*>(data);
  if (AudioPanelMountListener* heard = s->owner->listener()) heard->windowClosing();
}

// GTK calls the hook for this signal on any widget of the process, so presses in other windows are
// dropped by comparing toplevels. FALSE would uninstall the hook while pressHook still holds its
// id, hence TRUE on every path.
gboolean anyPress(GSignalInvocationHint*, guint count, const GValue* values, gpointer data) {
  auto* s = static_cast<GtkAudioPanelMount::State*>(data);
  if (count < 2 || !s->window) return TRUE;
  auto* widget = GTK_WIDGET(g_value_get_object(&values[0]));
  auto* event = static_cast<GdkEventButton*>(g_value_get_boxed(&values[1]));
  if (!widget || !event || event->type != GDK_BUTTON_PRESS) return TRUE;
  if (gtk_widget_get_toplevel(widget) != s->window.get()) return TRUE;
  // Time and root position together identify a press: they stay equal as it bubbles up to the
  // parents, while a second click has a later time.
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
    // A widget without a window of its own is placed inside its parent's.
    if (!gtk_widget_get_has_window(card)) {
      originX += allocation.x;
      originY += allocation.y;
    }
    // With the card at (700, 40) on the root window and 300 wide, a press at x 999 gives 299 and
    // is inside, one at 1000 gives 300 and is outside.
    const double x = event->x_root - originX;
    const double y = event->y_root - originY;
    outside = x < 0 || y < 0 || x >= allocation.width || y >= allocation.height;
  }
  if (AudioPanelMountListener* heard = s->owner->listener()) heard->pointerPressed(outside);
  return TRUE;  // stay installed
}

}  // namespace

// Connects what lasts as long as the mount. The layers enter the overlay only in mount(), which
// also connects to the window, as the overlay may not be in one yet.
GtkAudioPanelMount::GtkAudioPanelMount(GtkWidget* overlay, GtkWidget* card)
    : state_(std::make_unique<State>()) {
  State& s = *state_;
  s.owner = this;
  s.overlay = GObjectPtr<GtkWidget>::retain(overlay);
  s.card = GObjectPtr<GtkWidget>::retain(card);
  s.surface = std::make_shared<GtkPaneSurface>(card);
  // The reference held here keeps the backdrop alive after unmount() takes it out, so it can be
  // added again.
  s.backdrop = GObjectPtr<GtkWidget>::sink(gtk_event_box_new());
  gtk_widget_set_app_paintable(s.backdrop.get(), TRUE);
  gtk_widget_add_events(s.backdrop.get(), GDK_BUTTON_PRESS_MASK | GDK_BUTTON_RELEASE_MASK |
                                              GDK_SCROLL_MASK | GDK_SMOOTH_SCROLL_MASK);
  s.backdropDraw =
      SignalConnection::connect(s.backdrop.get(), "draw", G_CALLBACK(drawBackdrop), nullptr);
  s.backdropPress = SignalConnection::connect(s.backdrop.get(), "button-press-event",
                                              G_CALLBACK(backdropPressed), &s);
  s.backdropRelease = SignalConnection::connect(s.backdrop.get(), "button-release-event",
                                                G_CALLBACK(swallow), nullptr);
  s.backdropScroll =
      SignalConnection::connect(s.backdrop.get(), "scroll-event", G_CALLBACK(swallow), nullptr);
  s.position = SignalConnection::connect(overlay, "get-child-position", G_CALLBACK(placeChild), &s);
  s.pressSignal = g_signal_lookup("button-press-event", GTK_TYPE_WIDGET);
}

GtkAudioPanelMount::~GtkAudioPanelMount() {
  // The listener goes first, so nothing that happens during the removal is reported to it.
  setListener(nullptr);
  unmount();
}

std::shared_ptr<PaneSurface> GtkAudioPanelMount::surface() const {
  return state_->surface;
}

void GtkAudioPanelMount::mount(Layout layout) {
  State& s = *state_;
  GtkOverlay* overlay = GTK_OVERLAY(s.overlay.get());
  // A call while mounted only changes the layout: the layers stay as they are and get new frames.
  if (!s.layout) {
    // The backdrop goes under the card and over everything before them.
    gtk_overlay_add_overlay(overlay, s.backdrop.get());
    if (gtk_widget_get_parent(s.card.get()) != s.overlay.get())
      gtk_overlay_add_overlay(overlay, s.card.get());
    else
      gtk_overlay_reorder_overlay(overlay, s.card.get(), -1);
    gtk_widget_show(s.card.get());
  }
  s.layout = layout;
  s.applyVisibility();
  // placeChild runs only during an allocation, so a changed layout has to ask for one.
  gtk_widget_queue_resize(s.overlay.get());
  GtkWidget* top = gtk_widget_get_toplevel(s.overlay.get());
  // Stands outside the block above, so that a mount made before the overlay has a window can be
  // completed by a later call.
  if (!s.window && top && GTK_IS_WINDOW(top)) {
    s.window = GObjectPtr<GtkWidget>::retain(top);
    s.keys = SignalConnection::connect(top, "key-press-event", G_CALLBACK(keyPressed), &s);
    s.hide = SignalConnection::connect(top, "hide", G_CALLBACK(windowClosing), &s);
    s.destroy = SignalConnection::connect(top, "destroy", G_CALLBACK(windowClosing), &s);
    s.pressHook = g_signal_add_emission_hook(s.pressSignal, 0, anyPress, &s, nullptr);
  }
}

void GtkAudioPanelMount::unmount() {
  State& s = *state_;
  s.stopWatching();
  if (!s.layout) return;
  s.layout.reset();
  GtkWidget* overlay = s.overlay.get();
  // Parents are checked because a destroyed window may already have emptied the overlay, and GTK
  // does not accept the removal of a widget that is not a child.
  if (s.statusLine && gtk_widget_get_parent(s.statusLine.get()) == overlay)
    gtk_container_remove(GTK_CONTAINER(overlay), s.statusLine.get());
  if (gtk_widget_get_parent(s.backdrop.get()) == overlay)
    gtk_container_remove(GTK_CONTAINER(overlay), s.backdrop.get());
  if (gtk_widget_get_parent(s.card.get()) == overlay)
    gtk_container_remove(GTK_CONTAINER(overlay), s.card.get());
}

bool GtkAudioPanelMount::mounted() const {
  return state_->layout.has_value();
}

void GtkAudioPanelMount::setBackdropShown(bool shown) {
  state_->backdropShown = shown;
  state_->applyVisibility();
}

void GtkAudioPanelMount::setHidden(bool hidden) {
  state_->hidden = hidden;
  state_->applyVisibility();
}

void GtkAudioPanelMount::setStatusLine(std::optional<std::string> text) {
  State& s = *state_;
  if (!s.statusLine) {
    s.statusLine = GObjectPtr<GtkWidget>::sink(gtk_label_new(nullptr));
    gtk_label_set_line_wrap(GTK_LABEL(s.statusLine.get()), TRUE);
    gtk_widget_set_halign(s.statusLine.get(), GTK_ALIGN_CENTER);
    gtk_widget_set_valign(s.statusLine.get(), GTK_ALIGN_END);
    gtk_widget_set_margin_bottom(s.statusLine.get(), 8);
    gtk_widget_set_name(s.statusLine.get(), "audio-panel-modality-status");
  }
  GtkWidget* overlay = s.overlay.get();
  if (!text) {
    gtk_widget_hide(s.statusLine.get());
    return;
  }
  gtk_label_set_text(GTK_LABEL(s.statusLine.get()), text->c_str());
  if (gtk_widget_get_parent(s.statusLine.get()) != overlay) {
    gtk_overlay_add_overlay(GTK_OVERLAY(overlay), s.statusLine.get());
    // Only shown: presses go on to what lies below.
    gtk_overlay_set_overlay_pass_through(GTK_OVERLAY(overlay), s.statusLine.get(), TRUE);
  }
  gtk_widget_show(s.statusLine.get());
}

// Looks at the window's focus widget, which GTK keeps also while the window is inactive. The card
// is compared separately since a widget is not its own ancestor.
bool GtkAudioPanelMount::ownsKeyboardFocus() const {
  GtkWidget* card = state_->card.get();
  GtkWidget* top = gtk_widget_get_toplevel(card);
  if (!top || !GTK_IS_WINDOW(top)) return false;
  GtkWidget* focus = gtk_window_get_focus(GTK_WINDOW(top));
  return focus && (focus == card || gtk_widget_is_ancestor(focus, card));
}

}  // namespace norvale
