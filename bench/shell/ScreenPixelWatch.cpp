/*
 * Checks one screen pixel after each paint until it matches, then keeps that time for good. The
 * constructor hooks the handler to the widget's frame clock, the handler writes the result into
 * State, and seen() hands it out.
 */
#include "bench/shell/ScreenPixelWatch.h"

#include <gtk/gtk.h>

#include "platform/glib/GObjectPtr.h"
#include "platform/webkit/SignalConnection.h"

namespace norvale {

struct ScreenPixelWatch::State {
  GObjectPtr<GtkWidget> widget;
  GObjectPtr<GdkFrameClock> clock;
  SignalConnection afterPaint;
  int x = 0;
  int y = 0;
  std::uint32_t rgb = 0;
  std::optional<Clock::time_point> seen;
};

namespace {

void onAfterPaint(GdkFrameClock*, gpointer data) {
  auto& state = *static_cast<ScreenPixelWatch::State*>(data);
  if (state.seen) return;
  GtkWidget* top = gtk_widget_get_toplevel(state.widget.get());
  GdkWindow* window = gtk_widget_get_window(top);
  int x = 0;
  int y = 0;
  // Without a window or a common toplevel nothing is recorded, and the next paint tries again.
  if (!window ||
      !gtk_widget_translate_coordinates(state.widget.get(), top, state.x, state.y, &x, &y))
    return;
  GdkPixbuf* pixel = gdk_pixbuf_get_from_window(window, x, y, 1, 1);
  if (!pixel) return;
  const guchar* bytes = gdk_pixbuf_read_pixels(pixel);
  // Packs red, green and blue into the constructor's format: bytes 0x21, 0x5e, 0x73 give 0x215e73.
  // The match is exact, so a blended shade does not count.
  std::uint32_t rgb = (std::uint32_t(bytes[0]) << 16) | (std::uint32_t(bytes[1]) << 8) | bytes[2];
  g_object_unref(pixel);
  if (rgb == state.rgb) state.seen = ScreenPixelWatch::Clock::now();
}

}  // namespace

ScreenPixelWatch::ScreenPixelWatch(GtkWidget* widget, int x, int y, std::uint32_t rgb)
    : state_(std::make_unique<State>()) {
  auto& state = *state_;
  state.widget = GObjectPtr<GtkWidget>::retain(widget);
  state.x = x;
  state.y = y;
  state.rgb = rgb;
  // An unrealised widget has no clock; the handler is then never connected and seen() stays empty.
  state.clock = GObjectPtr<GdkFrameClock>::retain(gtk_widget_get_frame_clock(widget));
  if (state.clock)
    state.afterPaint = SignalConnection(
        state.clock.get(),
        g_signal_connect(state.clock.get(), "after-paint", G_CALLBACK(onAfterPaint), &state));
}

ScreenPixelWatch::~ScreenPixelWatch() {
  // The handler holds a raw pointer to State, so it is disconnected while State still exists.
  state_->afterPaint.reset();
}

const std::optional<ScreenPixelWatch::Clock::time_point>& ScreenPixelWatch::seen() const {
  return state_->seen;
}

}  // namespace norvale
