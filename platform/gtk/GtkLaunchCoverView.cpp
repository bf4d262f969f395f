/*
 * Paints a colour and a centred logo over a shell window and can fade both out in step with the
 * widget's frame clock. The draw handler, the tick callback and the appearance observer hold the
 * State as a raw pointer, so the destructor ends each of them before the state goes. A finished
 * fade changes only the opacity and calls its callback; it is detach() that takes the widget out
 * of its parent, and for good.
 */
#include "platform/gtk/GtkLaunchCoverView.h"

#include <gtk/gtk.h>

#include <utility>

#include "platform/glib/GObjectPtr.h"
#include "platform/glib/SignalConnection.h"
#include "platform/gtk/GtkBrandImages.h"
#include "platform/gtk/GtkShellWindow.h"
#include "platform/gtk/GtkViewHelpers.h"
#include "platform/ui/DesktopSettings.h"

namespace norvale {

struct GtkLaunchCoverView::State {
  State(GtkShellWindow& w, DesktopSettings& s, UIColorPair f, GtkBrandImages& i)
      : window(w), settings(s), fill(f), images(i) {}
  GtkShellWindow& window;
  DesktopSettings& settings;
  UIColorPair fill;
  GtkBrandImages& images;
  GObjectPtr<GtkWidget> area;
  SignalConnection draw;
  // Goes from true to false once, in detach(); nothing here sets it back.
  bool attached = true;
  std::string logo;
  UISubscription appearance;
  guint tick = 0;
  // Frame time in microseconds of the fade's first tick, negative until that tick has run.
  gint64 fadeStart = -1;
  double fadeSeconds = 0;
  CubicBezier timing;
  std::function<void()> done;

  // Drops `done` without calling it. The id is zeroed as it is read, so a second call removes
  // nothing twice.
  void stopFade() {
    if (tick) gtk_widget_remove_tick_callback(area.get(), std::exchange(tick, 0));
    done = nullptr;
  }
};

namespace {

using gtk_views::kLogoHeight;
using gtk_views::kLogoWidth;

gboolean onLaunchCoverDraw(GtkWidget* widget, cairo_t* cr, gpointer data) {
  auto* s = static_cast<GtkLaunchCoverView::State*>(data);
  double width = gtk_widget_get_allocated_width(widget);
  double height = gtk_widget_get_allocated_height(widget);
  auto color = UIColor::fromRGB(s->fill.resolve(s->settings.appearance()));
  cairo_set_source_rgba(cr, color.red, color.green, color.blue, color.alpha);
  cairo_paint(cr);
  GtkBrandImages::drawFitted(
      cr, s->images.image(s->logo),
      {(width - kLogoWidth) / 2, (height - kLogoHeight) / 2, kLogoWidth, kLogoHeight});
  return TRUE;
}

gboolean onCoverFadeTick(GtkWidget* widget, GdkFrameClock* clock, gpointer data) {
  auto* s = static_cast<GtkLaunchCoverView::State*>(data);
  gint64 now = gdk_frame_clock_get_frame_time(clock);
  if (s->fadeStart < 0) s->fadeStart = now;
  // With a fade of 0.5 s, a tick 125000 µs after the first gives 125000 / 500000 = 0.25. A
  // duration of zero or less gives 1, which ends the fade on its first tick.
  double progress = s->fadeSeconds > 0 ? (now - s->fadeStart) / (s->fadeSeconds * 1e6) : 1;
  gtk_widget_set_opacity(widget, 1 - s->timing.valueAt(progress));
  if (progress < 1) return G_SOURCE_CONTINUE;
  // Zeroed before the callback, so that a detach() from inside it does not remove a tick callback
  // that the return value ends anyway.
  s->tick = 0;
  // Last: the callback may destroy this view and its state.
  if (auto done = std::exchange(s->done, nullptr)) done();
  return G_SOURCE_REMOVE;
}

}  // namespace

GtkLaunchCoverView::GtkLaunchCoverView(GtkShellWindow& window, DesktopSettings& settings,
                                       UIColorPair fill, GtkBrandImages& images)
    : state_(std::make_unique<State>(window, settings, fill, images)) {
  auto* s = state_.get();
  // A view without a window of its own: the layer's pass-through then lets
  // every event reach the views below (a windowed view would still catch
  // them).
  s->area = GObjectPtr<GtkWidget>::sink(gtk_box_new(GTK_ORIENTATION_VERTICAL, 0));
  gtk_widget_set_app_paintable(s->area.get(), TRUE);
  gtk_widget_set_name(s->area.get(), "norvale.launchCover");
  gtk_widget_set_can_focus(s->area.get(), FALSE);
  gtk_widget_set_no_show_all(s->area.get(), TRUE);
  s->draw = SignalConnection::connect(s->area.get(), "draw", G_CALLBACK(onLaunchCoverDraw), s);
  s->appearance = settings.observe([s] { gtk_widget_queue_draw(s->area.get()); });
  window.addLayer(s->area.get(), true);
}

GtkLaunchCoverView::~GtkLaunchCoverView() {
  detach();
  state_->appearance.reset();
  state_->draw.reset();
}

void GtkLaunchCoverView::setLogo(const std::string& imageName) {
  state_->logo = imageName;
  gtk_widget_queue_draw(state_->area.get());
}

bool GtkLaunchCoverView::isAttached() const {
  return state_->attached;
}

UIWindow* GtkLaunchCoverView::window() const {
  return state_->attached ? &state_->window : nullptr;
}

void GtkLaunchCoverView::fadeOut(double seconds, CubicBezier timing, std::function<void()> done) {
  auto* s = state_.get();
  // Once detached, the call is ignored and `done` is dropped uncalled.
  if (!s->attached) return;
  // A fade already running gives way to the new one, and its callback is never called.
  s->stopFade();
  s->fadeSeconds = seconds;
  s->timing = timing;
  s->fadeStart = -1;
  s->done = std::move(done);
  s->tick = gtk_widget_add_tick_callback(s->area.get(), onCoverFadeTick, s, nullptr);
}

void GtkLaunchCoverView::detach() {
  auto* s = state_.get();
  if (!s->attached) return;
  // Set before the removal, so whatever runs during it already sees the view as detached.
  s->attached = false;
  s->stopFade();
  if (GtkWidget* parent = gtk_widget_get_parent(s->area.get()))
    gtk_container_remove(GTK_CONTAINER(parent), s->area.get());
}

void* GtkLaunchCoverView::widgetForTesting() const {
  return state_->area.get();
}

}  // namespace norvale
