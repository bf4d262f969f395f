#include "platform/gtk/GtkNoteImageDropOverlay.h"

#include <gtk/gtk.h>

#include "platform/glib/GObjectPtr.h"
#include "platform/glib/SignalConnection.h"
#include "platform/gtk/GtkWindowShape.h"

namespace norvale {

struct GtkNoteImageDropOverlay::State {
  GObjectPtr<GtkWidget> widget;
  SignalConnection draw;
  UIColor accent;
  std::optional<NoteImageDropPresentation> presentation;
};

namespace {

using DropOverlayState = GtkNoteImageDropOverlay::State;

gboolean onDropOverlayDraw(GtkWidget* widget, cairo_t* cr, gpointer data) {
  auto* s = static_cast<DropOverlayState*>(data);
  if (!s->presentation) return FALSE;
  UIColor colour =
      *s->presentation == NoteImageDropPresentation::accepting ? s->accent : UIColor::grey(0.5);
  double width = gtk_widget_get_allocated_width(widget);
  double height = gtk_widget_get_allocated_height(widget);
  if (width < 4 || height < 4) return FALSE;
  roundedRectanglePath(cr, 1, 1, width - 2, height - 2, 12);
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
    : state_(std::make_unique<DropOverlayState>()) {
  auto* s = state_.get();
  s->accent = accent;
  // A box has no window of its own: it draws but never takes input.
  s->widget = GObjectPtr<GtkWidget>::sink(gtk_box_new(GTK_ORIENTATION_VERTICAL, 0));
  GtkWidget* widget = s->widget.get();
  gtk_widget_set_name(widget, "note-image-drop-overlay");
  gtk_widget_set_margin_start(widget, kInset);
  gtk_widget_set_margin_end(widget, kInset);
  gtk_widget_set_margin_top(widget, kInset);
  gtk_widget_set_margin_bottom(widget, kInset);
  gtk_widget_set_halign(widget, GTK_ALIGN_FILL);
  gtk_widget_set_valign(widget, GTK_ALIGN_FILL);
  gtk_widget_set_no_show_all(widget, TRUE);
  s->draw = SignalConnection::connect(widget, "draw", G_CALLBACK(onDropOverlayDraw), s);
}

GtkNoteImageDropOverlay::~GtkNoteImageDropOverlay() {
  state_->draw.reset();
  GtkWidget* widget = state_->widget.get();
  if (GtkWidget* parent = gtk_widget_get_parent(widget))
    gtk_container_remove(GTK_CONTAINER(parent), widget);
}

std::optional<NoteImageDropPresentation> GtkNoteImageDropOverlay::presentation() const {
  return state_->presentation;
}

void GtkNoteImageDropOverlay::setPresentation(
    std::optional<NoteImageDropPresentation> presentation) {
  state_->presentation = presentation;
}

bool GtkNoteImageDropOverlay::isHidden() const {
  return !gtk_widget_get_visible(state_->widget.get());
}

void GtkNoteImageDropOverlay::setHidden(bool hidden) {
  gtk_widget_set_visible(state_->widget.get(), !hidden);
}

void GtkNoteImageDropOverlay::setNeedsDisplay() {
  gtk_widget_queue_draw(state_->widget.get());
}

GtkWidget* GtkNoteImageDropOverlay::widget() const {
  return state_->widget.get();
}

}  // namespace norvale
