/*
 * Draws the whole cover, backdrop, logo and message, in one handler on a single drawing area
 * instead of using child widgets. The setters store their value in the State and queue a redraw,
 * and the handler reads everything afresh, so the order in which they are called does not matter.
 * A change in the desktop settings queues a redraw too, which picks the backdrop colour again. The
 * message colour is a single value that stays as set until the owner changes it.
 */
#include "platform/gtk/GtkInactiveCoverView.h"

#include <gtk/gtk.h>

#include "platform/glib/GObjectPtr.h"
#include "platform/glib/SignalConnection.h"
#include "platform/gtk/GtkBrandImages.h"
#include "platform/gtk/GtkShellWindow.h"
#include "platform/gtk/GtkViewHelpers.h"
#include "platform/ui/DesktopSettings.h"

namespace norvale {

struct GtkInactiveCoverView::State {
  State(GtkShellWindow& w, DesktopSettings& s, UIColorPair b, GtkBrandImages& i)
      : window(w), settings(s), backdrop(b), images(i) {}
  GtkShellWindow& window;
  DesktopSettings& settings;
  UIColorPair backdrop;
  GtkBrandImages& images;
  // Holds a reference of its own, so the widget can still be used here after its parent lets go of
  // it.
  GObjectPtr<GtkWidget> area;
  SignalConnection draw;
  std::string logo;
  std::string message;
  std::uint32_t messageColor = 0;
  UISubscription appearance;
};

namespace {

using gtk_views::kLogoHeight;
using gtk_views::kLogoWidth;
constexpr double kSpacing = 15;
constexpr double kFontSize = 54;

gboolean onInactiveCoverDraw(GtkWidget* widget, cairo_t* cr, gpointer data) {
  auto* s = static_cast<GtkInactiveCoverView::State*>(data);
  double width = gtk_widget_get_allocated_width(widget);
  double height = gtk_widget_get_allocated_height(widget);
  auto fill = UIColor::fromRGB(s->backdrop.resolve(s->settings.appearance()));
  cairo_set_source_rgba(cr, fill.red, fill.green, fill.blue, GtkInactiveCoverView::kBackdropAlpha);
  // Painted over what the layers below have drawn, which at an alpha of 0.94 still shows through
  // by 6 percent.
  cairo_paint(cr);

  auto owned =
      GObjectPtr<PangoLayout>::adopt(gtk_widget_create_pango_layout(widget, s->message.c_str()));
  PangoLayout* layout = owned.get();
  // The description belongs to the Pango context, so a copy is changed; the layout takes its own
  // copy, and this one is freed below.
  PangoFontDescription* font = pango_font_description_copy(
      pango_context_get_font_description(pango_layout_get_context(layout)));
  // An absolute size is in device units times PANGO_SCALE, so the desktop's font resolution does
  // not enlarge the text.
  pango_font_description_set_absolute_size(font, kFontSize * PANGO_SCALE);
  pango_font_description_set_weight(font, PANGO_WEIGHT_MEDIUM);
  pango_layout_set_font_description(layout, font);
  pango_font_description_free(font);
  // Matters when the message contains line breaks: no layout width is set, so long lines are not
  // wrapped.
  pango_layout_set_alignment(layout, PANGO_ALIGN_CENTER);
  int textWidth = 0;
  int textHeight = 0;
  pango_layout_get_pixel_size(layout, &textWidth, &textHeight);

  // Centres logo, gap and text as one block. With a height of 800 and text 65 high the block is 76
  // + 15 + 65 = 156, so the logo starts at 322 and the text at 413. In a window lower than the
  // block, top is negative and both ends are cut equally.
  double top = (height - (kLogoHeight + kSpacing + textHeight)) / 2;
  GtkBrandImages::drawFitted(cr, s->images.image(s->logo),
                             {(width - kLogoWidth) / 2, top, kLogoWidth, kLogoHeight});
  auto text = UIColor::fromRGB(s->messageColor);
  cairo_set_source_rgba(cr, text.red, text.green, text.blue, 1);
  cairo_move_to(cr, (width - textWidth) / 2, top + kLogoHeight + kSpacing);
  pango_cairo_show_layout(cr, layout);
  return TRUE;
}

}  // namespace

GtkInactiveCoverView::GtkInactiveCoverView(GtkShellWindow& window, DesktopSettings& settings,
                                           UIColorPair backdrop, GtkBrandImages& images)
    : state_(std::make_unique<State>(window, settings, backdrop, images)) {
  auto* s = state_.get();
  s->area = GObjectPtr<GtkWidget>::sink(gtk_drawing_area_new());
  gtk_widget_set_name(s->area.get(), "norvale.inactiveCover");
  // A show-all on the window must not bring up the cover; setShown decides that.
  gtk_widget_set_no_show_all(s->area.get(), TRUE);
  s->draw = SignalConnection::connect(s->area.get(), "draw", G_CALLBACK(onInactiveCoverDraw), s);
  AtkObject* accessible = gtk_widget_get_accessible(s->area.get());
  atk_object_set_role(accessible, ATK_ROLE_GROUPING);
  // The observer and the draw handler both capture the raw state pointer, so the destructor ends
  // both before the state is freed.
  s->appearance = settings.observe([s] { gtk_widget_queue_draw(s->area.get()); });
  window.addLayer(s->area.get(), false);
  gtk_widget_hide(s->area.get());
}

GtkInactiveCoverView::~GtkInactiveCoverView() {
  state_->appearance.reset();
  state_->draw.reset();
  // The area may have no parent any more, in which case there is nothing to remove.
  if (GtkWidget* parent = gtk_widget_get_parent(state_->area.get()))
    gtk_container_remove(GTK_CONTAINER(parent), state_->area.get());
}

void GtkInactiveCoverView::setLogo(const std::string& imageName) {
  state_->logo = imageName;
  gtk_widget_queue_draw(state_->area.get());
}

void GtkInactiveCoverView::setMessage(const std::string& text) {
  state_->message = text;
  // The text is only painted, so assistive technology can learn it from this name alone.
  atk_object_set_name(gtk_widget_get_accessible(state_->area.get()), text.c_str());
  gtk_widget_queue_draw(state_->area.get());
}

void GtkInactiveCoverView::setMessageColor(std::uint32_t rgb) {
  state_->messageColor = rgb;
  gtk_widget_queue_draw(state_->area.get());
}

void GtkInactiveCoverView::setShown(bool shown) {
  gtk_widget_set_visible(state_->area.get(), shown);
}

void GtkInactiveCoverView::raiseToTop() {
  // Index -1 moves the area to the end of the overlay's children, which is drawn last and so on
  // top. Under any other kind of parent, or none, this does nothing.
  if (GtkWidget* parent = gtk_widget_get_parent(state_->area.get());
      parent && GTK_IS_OVERLAY(parent))
    gtk_overlay_reorder_overlay(GTK_OVERLAY(parent), state_->area.get(), -1);
}

void* GtkInactiveCoverView::widgetForTesting() const {
  return state_->area.get();
}

}  // namespace norvale
