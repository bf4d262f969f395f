#include "platform/gtk/GtkNoteImageDropOverlay.h"

#include <gtk/gtk.h>

#include <cmath>

namespace norvale {

struct GtkNoteImageDropOverlay::State {
  GtkWidget* widget = nullptr;  // our own reference, sunk
  UIColor accent;
  std::optional<NoteImageDropPresentation> presentation;
};

namespace {

using State = GtkNoteImageDropOverlay::State;

void roundedRectangle(cairo_t* cr, double x, double y, double width, double height, double radius) {
  cairo_new_sub_path(cr);
  cairo_arc(cr, x + width - radius, y + radius, radius, -M_PI / 2, 0);
  cairo_arc(cr, x + width - radius, y + height - radius, radius, 0, M_PI / 2);
  cairo_arc(cr, x + radius, y + height - radius, radius, M_PI / 2, M_PI);
  cairo_arc(cr, x + radius, y + radius, radius, M_PI, 3 * M_PI / 2);
  cairo_close_path(cr);
}

gboolean onDraw(GtkWidget* widget, cairo_t* cr, gpointer data) {
  auto* s = static_cast<State*>(data);
  if (!s->presentation) return FALSE;
  UIColor colour =
      *s->presentation == NoteImageDropPresentation::accepting ? s->accent : UIColor::grey(0.5);
  double width = gtk_widget_get_allocated_width(widget);
  double height = gtk_widget_get_allocated_height(widget);
  if (width < 4 || height < 4) return FALSE;
  roundedRectangle(cr, 1, 1, width - 2, height - 2, 12);
  cairo_set_source_rgba(cr, colour.red, colour.green, colour.blue, 0.08);
  cairo_fill_preserve(cr);
  static const double dashes[] = {8, 6};
  cairo_set_dash(cr, dashes, 2, 0);
  cairo_set_line_width(cr, 2);
  cairo_set_source_rgba(cr, colour.red, colour.green, colour.blue, 0.9);
  cairo_stroke(cr);
  return FALSE;
}

}  // namespace

GtkNoteImageDropOverlay::GtkNoteImageDropOverlay(UIColor accent)
    : state_(std::make_unique<State>()) {
  auto* s = state_.get();
  s->accent = accent;
  // A box has no window of its own: it draws but never takes input.
  s->widget = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
  g_object_ref_sink(s->widget);
  gtk_widget_set_name(s->widget, "note-image-drop-overlay");
  gtk_widget_set_margin_start(s->widget, kInset);
  gtk_widget_set_margin_end(s->widget, kInset);
  gtk_widget_set_margin_top(s->widget, kInset);
  gtk_widget_set_margin_bottom(s->widget, kInset);
  gtk_widget_set_halign(s->widget, GTK_ALIGN_FILL);
  gtk_widget_set_valign(s->widget, GTK_ALIGN_FILL);
  gtk_widget_set_no_show_all(s->widget, TRUE);
  g_signal_connect(s->widget, "draw", G_CALLBACK(onDraw), s);
}

GtkNoteImageDropOverlay::~GtkNoteImageDropOverlay() {
  g_signal_handlers_disconnect_by_data(state_->widget, state_.get());
  if (GtkWidget* parent = gtk_widget_get_parent(state_->widget))
    gtk_container_remove(GTK_CONTAINER(parent), state_->widget);
  g_object_unref(state_->widget);
}

std::optional<NoteImageDropPresentation> GtkNoteImageDropOverlay::presentation() const {
  return state_->presentation;
}

void GtkNoteImageDropOverlay::setPresentation(
    std::optional<NoteImageDropPresentation> presentation) {
  state_->presentation = presentation;
}

bool GtkNoteImageDropOverlay::isHidden() const {
  return !gtk_widget_get_visible(state_->widget);
}

void GtkNoteImageDropOverlay::setHidden(bool hidden) {
  gtk_widget_set_visible(state_->widget, !hidden);
}

void GtkNoteImageDropOverlay::setNeedsDisplay() {
  gtk_widget_queue_draw(state_->widget);
}

GtkWidget* GtkNoteImageDropOverlay::widget() const {
  return state_->widget;
}

}  // namespace norvale
