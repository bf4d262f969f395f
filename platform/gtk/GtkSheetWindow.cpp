/*
 * Builds a sheet as a modal dialog window: a fixed surface that carries a heading band, a
 * scrolling column of the caller's views and a close button. The constructor does the measuring
 * and placing once, begin() shows the result, end() hides it and the destructor destroys it. GTK's
 * callbacks get a raw pointer to the state, or to the scroller inside it, so the destructor
 * disconnects them before the window goes. Escape and the window manager's close only call
 * onCloseRequest; neither closes the sheet. When the appearance changes, the heading's style is
 * reloaded and the surface redrawn, but the layout stays.
 */
#include "platform/gtk/GtkSheetWindow.h"

#include <gtk/gtk.h>

#include <cmath>
#include <cstdio>

#include "platform/glib/GObjectPtr.h"
#include "platform/glib/SignalConnection.h"
#include "platform/gtk/GtkViewHelpers.h"
#include "platform/ui/DesktopSettings.h"
#include "platform/ui/UISubscription.h"

namespace norvale {

// Lives on the heap at a fixed address, as signal handlers and the settings observer keep plain
// pointers to it. The widget pointers are borrowed: once the constructor is done, the window's
// widget tree owns them.
struct GtkSheetWindow::State {
  DesktopSettings* settings = nullptr;
  UIColorPair fill;
  UIColorPair text;
  SheetContentLayout layout;
  GtkWidget* window = nullptr;
  GtkWidget* surface = nullptr;
  GtkWidget* heading = nullptr;  // the heading's band, which clips the label
  GtkWidget* headingLabel = nullptr;
  GtkWidget* scroll = nullptr;
  GtkWidget* column = nullptr;
  GObjectPtr<GtkCssProvider> headingStyle;
  GObjectPtr<GtkCssProvider> closeStyle;
  UISubscription appearance;
  SignalConnection surfaceDraw;
  SignalConnection windowDelete;
  SignalConnection windowKey;
  SignalConnection headingAllocated;
  SignalConnection scrollRangeChanged;
  // Leads the callbacks to onCloseRequest, which is set after construction and therefore read only
  // when a request comes in.
  GtkSheetWindow* owner = nullptr;

  // Loading replaces the provider's earlier rules, so a change of appearance needs no second
  // provider on the label.
  void styleHeading() {
    std::uint32_t rgb = text.resolve(settings->appearance());
    char css[160];
    // The six-digit padding matters for colours with leading zeros: 0x00FF00 must give #00FF00,
    // while FF00 alone would be read as a four-digit colour.
    std::snprintf(css, sizeof css,
                  "* { color: #%06X; font-size: 18px; font-weight: 600; padding: 0; }",
                  static_cast<unsigned>(rgb));
    gtk_css_provider_load_from_data(headingStyle.get(), css, -1, nullptr);
  }
};

namespace {

using SheetState = GtkSheetWindow::State;

using gtk_views::px;

gboolean onDrawSurface(GtkWidget* widget, cairo_t* cr, gpointer data) {
  auto* state = static_cast<SheetState*>(data);
  // Resolved anew at each draw, so a redraw is enough to follow a change of appearance.
  auto color = UIColor::fromRGB(state->fill.resolve(state->settings->appearance()));
  cairo_set_source_rgba(cr, color.red, color.green, color.blue, color.alpha);
  const int width = gtk_widget_get_allocated_width(widget);
  const int height = gtk_widget_get_allocated_height(widget);
  cairo_rectangle(cr, 0, 0, width, height);
  cairo_fill(cr);
  // A hairline frame in the text's colour: painted with the page's own
  // fill, the sheet would otherwise blend into the note beneath it.
  auto frame = UIColor::fromRGB(state->text.resolve(state->settings->appearance()));
  cairo_set_source_rgba(cr, frame.red, frame.green, frame.blue, 0.35);
  cairo_set_line_width(cr, 1);
  cairo_rectangle(cr, 0.5, 0.5, width - 1, height - 1);
  cairo_stroke(cr);
  return FALSE;  // the children draw on top
}

gboolean onSheetWindowDelete(GtkWidget*, GdkEvent*, gpointer data) {
  auto* state = static_cast<SheetState*>(data);
  // Calls a copy, because the request may destroy the sheet and the stored function with it.
  // Nothing of the state is used afterwards.
  if (auto request = state->owner->onCloseRequest) request();
  // Returning FALSE would let GTK destroy the window while the state still points to it.
  return TRUE;  // only the owner ends the sheet
}

// Escape asks to close, as the window manager's close does, unless a field
// of the sheet took it first (an input method's composition).
gboolean onSheetWindowKey(GtkWidget* window, GdkEventKey* event, gpointer data) {
  // Leaves out Caps Lock and Num Lock, so Escape works with either on, while Shift or Control with
  // Escape is left to GTK.
  const auto modifiers = event->state & gtk_accelerator_get_default_mod_mask();
  if (event->keyval != GDK_KEY_Escape || modifiers != 0) return FALSE;
  // Offers the key to the focused widget first. Both outcomes end in TRUE, which keeps GTK's own
  // handler from delivering the same key a second time.
  if (gtk_window_propagate_key_event(GTK_WINDOW(window), event)) return TRUE;
  auto* state = static_cast<SheetState*>(data);
  if (auto request = state->owner->onCloseRequest) request();
  return TRUE;
}

void onHeadingAllocated(GtkWidget* label, GdkRectangle* allocation, gpointer data) {
  auto* state = static_cast<SheetState*>(data);
  // Negative when the line is taller than its band: a line of 30 in a band of 22 goes to -4, so
  // the same amount is clipped above and below. A line of 18 goes to 2.
  const int y = px((state->layout.heading.height - allocation->height) / 2);
  int current = 0;
  gtk_container_child_get(GTK_CONTAINER(state->heading), label, "y", &current, nullptr);
  // Moving the label queues another layout, which calls this handler again, so the move is made
  // only when the position differs.
  if (current != y) gtk_layout_move(GTK_LAYOUT(state->heading), label, 0, y);
}

// A scroller that is always there shows its knob only when there is
// something to scroll, as a desktop's legacy scroller does.
void onScrollRangeChanged(GtkAdjustment* adjustment, gpointer data) {
  auto* scroller = static_cast<GtkWidget*>(data);
  // The extra 0.5 keeps a fractional difference from counting as overflow: content of 500 in a
  // page of 300 shows the knob, content of 300 does not.
  const bool overflows =
      gtk_adjustment_get_upper(adjustment) - gtk_adjustment_get_lower(adjustment) >
      gtk_adjustment_get_page_size(adjustment) + 0.5;
  GtkStyleContext* style = gtk_widget_get_style_context(scroller);
  if (overflows)
    gtk_style_context_remove_class(style, "sheet-nothing-to-scroll");
  else
    gtk_style_context_add_class(style, "sheet-nothing-to-scroll");
}

GtkCssProvider* quietScroller() {
  // One provider, made on first use, serves the scrollers of all sheets.
  static GtkCssProvider* provider = [] {
    GtkCssProvider* css = gtk_css_provider_new();
    gtk_css_provider_load_from_data(
        css,
        "scrollbar.sheet-nothing-to-scroll slider{background-image:none;"
        "background-color:transparent;border-color:transparent;box-shadow:none;}"
        "scrollbar.sheet-nothing-to-scroll, scrollbar.sheet-nothing-to-scroll trough"
        "{background:transparent;border-color:transparent;}",
        -1, nullptr);
    return css;
  }();
  return provider;
}

void placeInFixed(GtkWidget* fixed, GtkWidget* child, UIRect frame, bool keepWidth) {
  // A size request is only a minimum: a child that needs more than the frame gets more. With
  // keepWidth the frame's width is ignored and the child takes its natural one.
  gtk_widget_set_size_request(child, keepWidth ? -1 : px(frame.width), px(frame.height));
  gtk_fixed_put(GTK_FIXED(fixed), child, px(frame.x), px(frame.y));
}

}  // namespace

GtkSheetWindow::GtkSheetWindow(GtkWindow* parent, DesktopSettings& settings, UIColorPair fill,
                               UIColorPair text, const std::optional<std::string>& heading,
                               const std::vector<GtkWidget*>& views, GtkWidget* closeButton,
                               const Layout& layout)
    : state_(std::make_unique<SheetState>()) {
  auto* s = state_.get();
  s->owner = this;
  s->settings = &settings;
  s->fill = fill;
  s->text = text;

  s->column = gtk_box_new(GTK_ORIENTATION_VERTICAL, 16);
  gtk_widget_set_halign(s->column, GTK_ALIGN_FILL);
  gtk_widget_set_valign(s->column, GTK_ALIGN_START);
  for (GtkWidget* view : views) {
    // Holds the view while it changes parents, since the old parent's reference may be the last
    // one.
    auto keep = GObjectPtr<GtkWidget>::retain(view);
    if (GtkWidget* old = gtk_widget_get_parent(view))
      gtk_container_remove(GTK_CONTAINER(old), view);
    gtk_widget_set_halign(view, GTK_ALIGN_FILL);
    gtk_box_pack_start(GTK_BOX(s->column), view, FALSE, FALSE, 0);
  }
  // Has to come before the measuring below, because hidden widgets count as having no height.
  gtk_widget_show_all(s->column);

  s->scroll = gtk_scrolled_window_new(nullptr, nullptr);
  // With the scroller always present, its width is a constant that the layout can subtract,
  // whether or not the column overflows. Without horizontal scrolling, the column has to fit the
  // width it is given.
  gtk_scrolled_window_set_policy(GTK_SCROLLED_WINDOW(s->scroll), GTK_POLICY_NEVER,
                                 GTK_POLICY_ALWAYS);
  // A scroller that is always there takes its own room beside the column.
  gtk_scrolled_window_set_overlay_scrolling(GTK_SCROLLED_WINDOW(s->scroll), FALSE);
  gtk_scrolled_window_set_shadow_type(GTK_SCROLLED_WINDOW(s->scroll), GTK_SHADOW_NONE);
  gtk_scrolled_window_set_kinetic_scrolling(GTK_SCROLLED_WINDOW(s->scroll), FALSE);
  gtk_container_add(GTK_CONTAINER(s->scroll), s->column);  // adds a viewport
  if (GtkWidget* viewport = gtk_bin_get_child(GTK_BIN(s->scroll)); GTK_IS_VIEWPORT(viewport))
    gtk_viewport_set_shadow_type(GTK_VIEWPORT(viewport), GTK_SHADOW_NONE);

  int scrollerWidth = 0;
  GtkWidget* scroller = gtk_scrolled_window_get_vscrollbar(GTK_SCROLLED_WINDOW(s->scroll));
  gtk_style_context_add_provider(gtk_widget_get_style_context(scroller),
                                 GTK_STYLE_PROVIDER(quietScroller()),
                                 GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
  GtkAdjustment* range = gtk_scrolled_window_get_vadjustment(GTK_SCROLLED_WINDOW(s->scroll));
  s->scrollRangeChanged =
      SignalConnection::connect(range, "changed", G_CALLBACK(onScrollRangeChanged), scroller);
  // The signal reports only later changes, so the starting state is set by hand.
  onScrollRangeChanged(range, scroller);
  gtk_widget_get_preferred_width(scroller, nullptr, &scrollerWidth);
  // Runs once, here: the rule gets the scroller's width and calls back with a column width to
  // learn the height the views want at that width. The sheet does not measure again if a view
  // grows later; the column scrolls instead.
  s->layout = layout(static_cast<double>(scrollerWidth), [s](double width) {
    int minimum = 0;
    int natural = 0;
    gtk_widget_get_preferred_height_for_width(s->column, px(width), &minimum, &natural);
    return static_cast<double>(natural);
  });
  // Holds the column to the width it was measured at, so its labels wrap as they did then.
  gtk_widget_set_size_request(s->column, px(s->layout.columnWidth), -1);

  s->surface = gtk_fixed_new();
  gtk_widget_set_size_request(s->surface, px(s->layout.contentWidth), px(s->layout.contentHeight));
  s->surfaceDraw = SignalConnection::connect(s->surface, "draw", G_CALLBACK(onDrawSurface), s);

  // Made even without a heading, so that the later steps need no null checks; the band around it
  // then stays hidden.
  s->headingLabel = gtk_label_new(heading.value_or("").c_str());
  gtk_label_set_ellipsize(GTK_LABEL(s->headingLabel), PANGO_ELLIPSIZE_END);
  gtk_label_set_single_line_mode(GTK_LABEL(s->headingLabel), TRUE);
  gtk_label_set_lines(GTK_LABEL(s->headingLabel), 1);
  gtk_label_set_xalign(GTK_LABEL(s->headingLabel), 0);
  s->headingStyle = GObjectPtr<GtkCssProvider>::adopt(gtk_css_provider_new());
  gtk_style_context_add_provider(gtk_widget_get_style_context(s->headingLabel),
                                 GTK_STYLE_PROVIDER(s->headingStyle.get()),
                                 GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
  s->styleHeading();
  // A line of the heading font can be taller than the heading's band with
  // some fonts (CJK fallbacks): the band keeps its height, centres the line
  // and clips what overflows.
  s->heading = gtk_layout_new(nullptr, nullptr);
  // The band's width is where the ellipsis sets in; the height is left to the font.
  gtk_widget_set_size_request(s->headingLabel, px(s->layout.heading.width), -1);
  gtk_layout_put(GTK_LAYOUT(s->heading), s->headingLabel, 0, 0);
  // The line's height is known only once the label has its style in the
  // window: centre it when it is allocated.
  s->headingAllocated = SignalConnection::connect(s->headingLabel, "size-allocate",
                                                  G_CALLBACK(onHeadingAllocated), s);
  placeInFixed(s->surface, s->heading, s->layout.heading, false);
  // Makes the show_all in begin() pass over the band when the layout shows no heading.
  gtk_widget_set_no_show_all(s->heading, !s->layout.headingShown);
  placeInFixed(s->surface, s->scroll, s->layout.scroll, false);
  if (closeButton) {
    auto keep = GObjectPtr<GtkWidget>::retain(closeButton);
    if (GtkWidget* old = gtk_widget_get_parent(closeButton))
      gtk_container_remove(GTK_CONTAINER(old), closeButton);
    // The theme's button is taller than the close button's row: trim its
    // padding so that the row's height holds.
    s->closeStyle = GObjectPtr<GtkCssProvider>::adopt(gtk_css_provider_new());
    gtk_css_provider_load_from_data(s->closeStyle.get(),
                                    "* { min-height: 0; padding-top: 4px; padding-bottom: 4px; }",
                                    -1, nullptr);
    gtk_style_context_add_provider(gtk_widget_get_style_context(closeButton),
                                   GTK_STYLE_PROVIDER(s->closeStyle.get()),
                                   GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
    placeInFixed(s->surface, closeButton, s->layout.close, true);
  }

  s->window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(s->window), "");
  gtk_window_set_type_hint(GTK_WINDOW(s->window), GDK_WINDOW_TYPE_HINT_DIALOG);
  // A null parent is allowed and leaves the sheet without a window to stay above.
  gtk_window_set_transient_for(GTK_WINDOW(s->window), parent);
  gtk_window_set_modal(GTK_WINDOW(s->window), TRUE);
  gtk_window_set_destroy_with_parent(GTK_WINDOW(s->window), TRUE);
  gtk_window_set_position(GTK_WINDOW(s->window), GTK_WIN_POS_CENTER_ON_PARENT);
  // A window that cannot be resized takes the size its content requests, so the surface's size
  // request above decides the size of the sheet.
  gtk_window_set_resizable(GTK_WINDOW(s->window), FALSE);
  gtk_container_add(GTK_CONTAINER(s->window), s->surface);
  s->windowDelete =
      SignalConnection::connect(s->window, "delete-event", G_CALLBACK(onSheetWindowDelete), s);
  s->windowKey =
      SignalConnection::connect(s->window, "key-press-event", G_CALLBACK(onSheetWindowKey), s);

  // The heading takes its colour from CSS and the surface takes its own while drawing, so one
  // needs a reload and the other a redraw.
  s->appearance = settings.observe([s] {
    s->styleHeading();
    gtk_widget_queue_draw(s->surface);
  });
}

GtkSheetWindow::~GtkSheetWindow() {
  // The observer and the handlers go first, so none of them can run on a sheet that is half
  // destroyed. Views still in the column are destroyed with the window; a caller that wants to
  // keep one takes it out before, as the presenter does.
  state_->appearance.reset();
  state_->windowDelete.reset();
  state_->windowKey.reset();
  state_->surfaceDraw.reset();
  state_->headingAllocated.reset();
  state_->scrollRangeChanged.reset();
  gtk_widget_destroy(state_->window);
}

void GtkSheetWindow::begin() {
  auto* s = state_.get();
  gtk_widget_show_all(s->surface);
  GtkAdjustment* vertical = gtk_scrolled_window_get_vadjustment(GTK_SCROLLED_WINDOW(s->scroll));
  // Starts at the top each time, also when a hidden sheet is shown again.
  gtk_adjustment_set_value(vertical, gtk_adjustment_get_lower(vertical));
  gtk_window_present(GTK_WINDOW(s->window));
}

void GtkSheetWindow::end() {
  // Only hides: the window, its views and the handlers stay until the destructor, so begin() can
  // show the sheet again.
  gtk_widget_hide(state_->window);
}

bool GtkSheetWindow::isShown() const {
  return gtk_widget_get_visible(state_->window);
}

const SheetContentLayout& GtkSheetWindow::layout() const {
  return state_->layout;
}

GtkWidget* GtkSheetWindow::window() const {
  return state_->window;
}

GtkWidget* GtkSheetWindow::content() const {
  return state_->surface;
}

// The clipping band, which has the size the layout gave it; the label inside may be taller.
// Neither is null when the sheet has no heading.
GtkWidget* GtkSheetWindow::heading() const {
  return state_->heading;
}

GtkWidget* GtkSheetWindow::headingLabel() const {
  return state_->headingLabel;
}

GtkWidget* GtkSheetWindow::scrollArea() const {
  return state_->scroll;
}

// Holds the views in the order the constructor got them.
GtkWidget* GtkSheetWindow::column() const {
  return state_->column;
}

}  // namespace norvale
