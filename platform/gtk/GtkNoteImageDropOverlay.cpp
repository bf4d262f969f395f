/*
 * Paints a message pill, and a dashed frame when the drop would be accepted, on a plain box laid
 * over other content. setPresentation stores the message and updates the accessible name but
 * queues no redraw; setNeedsDisplay does that. The draw handler reads the message, palette and
 * appearance anew each time, so a change of appearance needs only a redraw. Visibility is
 * separate: setHidden controls it, and a visible overlay without a presentation paints nothing.
 */
#include "platform/gtk/GtkNoteImageDropOverlay.h"

#include <gtk/gtk.h>

#include <cmath>
#include <string>

#include "platform/glib/GObjectPtr.h"
#include "platform/glib/SignalConnection.h"
#include "platform/gtk/GtkWindowShape.h"
#include "platform/ui/DesktopSettings.h"
#include "platform/ui/UISubscription.h"

namespace norvale {

// The draw handler and the appearance observer hold a raw pointer to this state, so both must be
// disconnected before it is freed.
struct GtkNoteImageDropOverlay::State {
  State(DesktopSettings& s, GtkNoteImageDropOverlay::Palette p) : settings(s), palette(p) {}
  DesktopSettings& settings;
  GtkNoteImageDropOverlay::Palette palette;
  // A strong reference, so the box outlives its removal from a parent.
  GObjectPtr<GtkWidget> widget;
  SignalConnection draw;
  UISubscription appearance;
  std::optional<NoteImageDropPresentation> presentation;
};

namespace {

using DropOverlayState = GtkNoteImageDropOverlay::State;

constexpr double kDropFrameRadius = 14;
constexpr double kDropFrameWidth = 2;
constexpr double kDropFontSize = 14;
// Padding on each side of the text: a text of 100 by 20 gets a pill of 136 by 44.
constexpr double kDropPillSide = 18;
constexpr double kDropPillTopBottom = 12;
constexpr double kDropPillRadius = 10;

// The opacity comes from the argument; the colour's own alpha is not used.
void setDropSource(cairo_t* cr, const UIColor& colour, double alpha = 1) {
  cairo_set_source_rgba(cr, colour.red, colour.green, colour.blue, alpha);
}

gboolean onDropOverlayDraw(GtkWidget* widget, cairo_t* cr, gpointer data) {
  auto* s = static_cast<DropOverlayState*>(data);
  if (!s->presentation) return FALSE;
  const Appearance appearance = s->settings.appearance();
  const auto colour = [appearance](UIColorPair pair) {
    return UIColor::fromRGB(pair.resolve(appearance));
  };
  const UIColor accent = colour(s->palette.accent);
  const bool accepting = *s->presentation == NoteImageDropPresentation::accepting;
  const double width = gtk_widget_get_allocated_width(widget);
  const double height = gtk_widget_get_allocated_height(widget);
  // The frame's path is 2 smaller than the widget each way, so a tiny allocation, as before the
  // first real layout, would leave it no usable size.
  if (width < 4 || height < 4) return FALSE;

  if (accepting) {
    // The stroke is centred on its path, so an inset of 1, half the line width, keeps it inside
    // the widget: at width 300 the path runs from 1 to 299 and the line covers 0 to 300.
    roundedRectanglePath(cr, 1, 1, width - 2, height - 2, kDropFrameRadius);
    setDropSource(cr, accent, 0.08);
    // Keeps the path, so the stroke below follows the same outline as the tint.
    cairo_fill_preserve(cr);
    static const double dashes[] = {6, 4};
    cairo_set_dash(cr, dashes, 2, 0);
    cairo_set_line_width(cr, kDropFrameWidth);
    setDropSource(cr, accent);
    cairo_stroke(cr);
    // The dash pattern stays set on the context; without this reset the pill's edge would be
    // dashed too.
    cairo_set_dash(cr, nullptr, 0, 0);
  }

  const std::string text(noteImageDropText(*s->presentation));
  auto owned = GObjectPtr<PangoLayout>::adopt(gtk_widget_create_pango_layout(widget, text.c_str()));
  PangoLayout* layout = owned.get();
  // The context owns its description, so a copy is changed. Only size and weight differ; the
  // family stays the widget's own.
  PangoFontDescription* font = pango_font_description_copy(
      pango_context_get_font_description(pango_layout_get_context(layout)));
  // An absolute size is in pixels, not points, so the font resolution setting does not scale it.
  pango_font_description_set_absolute_size(font, kDropFontSize * PANGO_SCALE);
  pango_font_description_set_weight(font, PANGO_WEIGHT_SEMIBOLD);
  pango_layout_set_font_description(layout, font);
  // The layout has made its own copy by now.
  pango_font_description_free(font);
  int textWidth = 0;
  int textHeight = 0;
  pango_layout_get_pixel_size(layout, &textWidth, &textHeight);
  // Whole pixels keep the text sharp: width 301 with a text 100 wide gives 100.5, rounded to 101.
  const double x = std::round(width / 2 - textWidth / 2.0);
  const double y = std::round(height / 2 - textHeight / 2.0);

  roundedRectanglePath(cr, x - kDropPillSide, y - kDropPillTopBottom, textWidth + 2 * kDropPillSide,
                       textHeight + 2 * kDropPillTopBottom, kDropPillRadius);
  setDropSource(cr, colour(s->palette.raised));
  cairo_fill_preserve(cr);
  cairo_set_line_width(cr, 1);
  setDropSource(cr, accepting ? accent : colour(s->palette.border));
  cairo_stroke(cr);

  setDropSource(cr, accepting ? accent : colour(s->palette.text));
  // The point is the layout's top left corner, not its baseline.
  cairo_move_to(cr, x, y);
  pango_cairo_show_layout(cr, layout);
  return FALSE;
}

}  // namespace

GtkNoteImageDropOverlay::GtkNoteImageDropOverlay(DesktopSettings& settings, Palette palette)
    : state_(std::make_unique<DropOverlayState>(settings, palette)) {
  auto* s = state_.get();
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
  // Widgets start out hidden, and this keeps a show_all on an ancestor from revealing the overlay
  // before setHidden(false).
  gtk_widget_set_no_show_all(widget, TRUE);
  s->draw = SignalConnection::connect(widget, "draw", G_CALLBACK(onDropOverlayDraw), s);
  s->appearance = settings.observe([s] { gtk_widget_queue_draw(s->widget.get()); });
}

GtkNoteImageDropOverlay::~GtkNoteImageDropOverlay() {
  // Both callbacks use the state, so they go before the widget is touched. A parent holds its own
  // reference to the box and would keep it in the layout if it were not removed.
  state_->appearance.reset();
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
  // What it says is what assistive technology reads.
  atk_object_set_name(gtk_widget_get_accessible(state_->widget.get()),
                      presentation ? std::string(noteImageDropText(*presentation)).c_str() : "");
}

// Reads the widget's own flag: an overlay inside a hidden parent still counts as not hidden.
bool GtkNoteImageDropOverlay::isHidden() const {
  return !gtk_widget_get_visible(state_->widget.get());
}

void GtkNoteImageDropOverlay::setHidden(bool hidden) {
  gtk_widget_set_visible(state_->widget.get(), !hidden);
}

void GtkNoteImageDropOverlay::setNeedsDisplay() {
  gtk_widget_queue_draw(state_->widget.get());
}

// Borrowed: the caller must take its own reference to keep the widget beyond this object.
GtkWidget* GtkNoteImageDropOverlay::widget() const {
  return state_->widget.get();
}

}  // namespace norvale
