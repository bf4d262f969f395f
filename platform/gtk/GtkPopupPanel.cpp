#include "platform/gtk/GtkPopupPanel.h"

#include <gtk/gtk.h>

#include <algorithm>
#include <cmath>

#include "platform/glib/GObjectPtr.h"
#include "platform/glib/SignalConnection.h"
#include "platform/gtk/GtkShellWindow.h"

namespace norvale {

struct GtkPopupPanel::State {
  GtkWidget* overlay = nullptr;  // the window's content; outlives the panel
  GtkWidget* layer = nullptr;    // null once removed
  GtkWidget* panel = nullptr;
  SignalConnection childPosition;  // on the overlay, while the layer is in it
  SignalConnection opacity;        // on the layer, while it is in the window
  UIRect frame;
};

namespace {

using PopupState = GtkPopupPanel::State;

constexpr char kStyle[] =
    ".norvale-popup-frame { margin: 16px; border-radius: 12px;"
    " box-shadow: 0 3px 10px rgba(0, 0, 0, 0.18); }"
    ".norvale-popup-panel { border-radius: 12px; background-color: transparent; }";

void addStyle(GtkWidget* widget, const char* name, GtkCssProvider* provider) {
  GtkStyleContext* context = gtk_widget_get_style_context(widget);
  gtk_style_context_add_provider(context, GTK_STYLE_PROVIDER(provider),
                                 GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
  gtk_style_context_add_class(context, name);
}

// Places the layer so that the panel inside its shadow margin lies exactly
// at the frame.
gboolean onChildPosition(GtkOverlay*, GtkWidget* widget, GdkRectangle* allocation, gpointer data) {
  auto* state = static_cast<PopupState*>(data);
  if (widget != state->layer) return FALSE;
  const double margin = GtkPopupPanel::kShadowMargin;
  allocation->x = static_cast<int>(std::lround(state->frame.x - margin));
  allocation->y = static_cast<int>(std::lround(state->frame.y - margin));
  allocation->width = static_cast<int>(std::lround(state->frame.width + 2 * margin));
  allocation->height = static_cast<int>(std::lround(state->frame.height + 2 * margin));
  return TRUE;
}

// Clips the panel's window, and so the page inside it, to the rounded
// rectangle.
void roundPanelWindow(GtkWidget* panel) {
  GdkWindow* window = gtk_widget_get_window(panel);
  int width = gtk_widget_get_allocated_width(panel);
  int height = gtk_widget_get_allocated_height(panel);
  if (!window || width <= 0 || height <= 0) return;
  cairo_surface_t* mask = cairo_image_surface_create(CAIRO_FORMAT_A1, width, height);
  cairo_t* cr = cairo_create(mask);
  const double r = std::min({GtkPopupPanel::kCornerRadius, width / 2.0, height / 2.0});
  cairo_new_sub_path(cr);
  cairo_arc(cr, width - r, r, r, -M_PI / 2, 0);
  cairo_arc(cr, width - r, height - r, r, 0, M_PI / 2);
  cairo_arc(cr, r, height - r, r, M_PI / 2, M_PI);
  cairo_arc(cr, r, r, r, M_PI, 3 * M_PI / 2);
  cairo_close_path(cr);
  cairo_fill(cr);
  cairo_destroy(cr);
  cairo_region_t* region = gdk_cairo_region_create_from_surface(mask);
  cairo_surface_destroy(mask);
  gdk_window_shape_combine_region(window, region, 0, 0);
  cairo_region_destroy(region);
}

void onPanelAllocated(GtkWidget* panel, GdkRectangle*, gpointer) {
  roundPanelWindow(panel);
}

// A fade's steps draw the layer alone, and what lies beneath its shadow
// margin is left as the window's background; once the layer is wholly
// shown, the window is drawn again with the pages beneath it.
void onLayerOpacity(GObject* layer, GParamSpec*, gpointer data) {
  auto* state = static_cast<PopupState*>(data);
  if (gtk_widget_get_opacity(GTK_WIDGET(layer)) >= 1.0) gtk_widget_queue_draw(state->overlay);
}

}  // namespace

GtkPopupPanel::GtkPopupPanel(GtkShellWindow& window, GtkWidget* content)
    : state_(std::make_unique<PopupState>()) {
  auto* s = state_.get();
  s->overlay = GTK_WIDGET(window.content());
  auto provider = GObjectPtr<GtkCssProvider>::adopt(gtk_css_provider_new());
  gtk_css_provider_load_from_data(provider.get(), kStyle, -1, nullptr);

  s->layer = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
  addStyle(s->layer, "norvale-popup-frame", provider.get());
  s->panel = gtk_event_box_new();
  gtk_event_box_set_visible_window(GTK_EVENT_BOX(s->panel), TRUE);
  addStyle(s->panel, "norvale-popup-panel", provider.get());
  gtk_widget_set_hexpand(s->panel, TRUE);
  gtk_widget_set_vexpand(s->panel, TRUE);
  gtk_box_pack_start(GTK_BOX(s->layer), s->panel, TRUE, TRUE, 0);

  if (GtkWidget* old = gtk_widget_get_parent(content)) {
    auto keep = GObjectPtr<GtkWidget>::retain(content);
    gtk_container_remove(GTK_CONTAINER(old), content);
    gtk_container_add(GTK_CONTAINER(s->panel), content);
  } else {
    gtk_container_add(GTK_CONTAINER(s->panel), content);
  }
  gtk_widget_set_hexpand(content, TRUE);
  gtk_widget_set_vexpand(content, TRUE);
  g_signal_connect(s->panel, "size-allocate", G_CALLBACK(onPanelAllocated), nullptr);

  s->childPosition =
      SignalConnection::connect(s->overlay, "get-child-position", G_CALLBACK(onChildPosition), s);
  s->opacity =
      SignalConnection::connect(s->layer, "notify::opacity", G_CALLBACK(onLayerOpacity), s);
  gtk_widget_show_all(s->layer);
  // The shadow margin never takes input; the panel's own window does.
  window.addLayer(s->layer, true);
}

GtkPopupPanel::~GtkPopupPanel() {
  remove();
}

void GtkPopupPanel::setFrame(UIRect frame) {
  state_->frame = frame;
  if (!state_->layer) return;
  gtk_widget_queue_resize(state_->layer);
  // Placing the layer again lays out every layer of the window, and a
  // layer drawn again alone is drawn over the window's background, not
  // over the pages beneath it: the top band lost its page that way. So the
  // whole window is drawn again.
  gtk_widget_queue_draw(state_->overlay);
}

UIRect GtkPopupPanel::frame() const {
  return state_->frame;
}

void GtkPopupPanel::remove() {
  auto* s = state_.get();
  if (!s->layer) return;
  s->childPosition.reset();
  s->opacity.reset();
  gtk_container_remove(GTK_CONTAINER(s->overlay), s->layer);
  s->layer = nullptr;
  s->panel = nullptr;
}

bool GtkPopupPanel::isInWindow() const {
  return state_->layer != nullptr;
}

GtkWidget* GtkPopupPanel::layer() const {
  return state_->layer;
}

GtkWidget* GtkPopupPanel::panel() const {
  return state_->panel;
}

}  // namespace norvale
