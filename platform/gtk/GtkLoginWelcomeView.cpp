/*
 * Builds the login welcome panel from a description, with labels and buttons at fixed frames and a
 * background and provider buttons painted by hand. Mouse clicks and key accelerators both end in
 * the "clicked" signal, and one handler picks the action by comparing widgets. When the root
 * enters or leaves a window, the accelerator group moves with it. An appearance change restyles
 * the labels and queues a redraw, while the paint handlers look up the appearance on every draw.
 * The handlers share the State through a raw pointer, so the destructor disconnects them before it
 * takes the widgets apart.
 */
#include "platform/gtk/GtkLoginWelcomeView.h"

#include <gtk/gtk.h>

#include <cmath>

#include "platform/glib/GLibPtr.h"
#include "platform/glib/GObjectPtr.h"
#include "platform/glib/SignalConnection.h"
#include "platform/gtk/GtkBrandImages.h"
#include "platform/ui/DesktopSettings.h"

namespace norvale {

struct GtkLoginWelcomeView::State {
  State(LoginWelcomeDescription d, DesktopSettings& s, GtkBrandImages& i)
      : description(std::move(d)), settings(s), images(i) {}
  LoginWelcomeDescription description;
  DesktopSettings& settings;
  GtkBrandImages& images;
  GObjectPtr<GtkWidget> root;
  // This and the widget pointers below are borrowed: the layout holds the references, so they are
  // good until the destructor destroys the root.
  GtkWidget* logo = nullptr;
  GtkWidget* heading = nullptr;
  GtkWidget* explanation = nullptr;
  GtkWidget* status = nullptr;
  GtkWidget* google = nullptr;
  GtkWidget* microsoft = nullptr;
  GtkWidget* cancel = nullptr;
  GObjectPtr<GtkAccelGroup> keys;
  // The window that holds `keys` at the moment, or null. It is not owned; a weak reference clears
  // the pointer if the window goes first.
  GtkWidget* keysWindow = nullptr;
  UISubscription appearance;
  // On the root and the buttons, which the root keeps while it lives.
  std::vector<SignalConnection> signals;

  bool dark() const { return settings.appearance() == Appearance::dark; }
  UIColor role(UITextRole role) const;
  void restyleLabels();
  void attachKeys();
  void detachKeys();
};

namespace {

using WelcomeState = GtkLoginWelcomeView::State;

// White on dark and black on light, so a text role differs from another only in its alpha.
UIColor labelAt(bool dark, double alpha) {
  return dark ? UIColor{1, 1, 1, alpha} : UIColor{0, 0, 0, alpha};
}

PangoWeight pangoWeight(UIFontWeight weight) {
  switch (weight) {
    case UIFontWeight::regular:
      return PANGO_WEIGHT_NORMAL;
    case UIFontWeight::medium:
      return PANGO_WEIGHT_MEDIUM;
    case UIFontWeight::semibold:
      return PANGO_WEIGHT_SEMIBOLD;
  }
  return PANGO_WEIGHT_NORMAL;
}

// Maps 0..1 to the 16 bits Pango wants: 0.5 gives 32767.5, rounded to 32768. The value must lie in
// 0..1, since the cast would not keep a larger one.
guint16 channel(double value) {
  return static_cast<guint16>(std::lround(value * 65535));
}

// Replaces all attributes of the label. The size is in pixels, independent of the screen's
// resolution: 13 becomes 13 * 1024 = 13312 Pango units. The list owns each attribute inserted, and
// the label takes its own reference to the list, so the one made here is released at the end.
void styleLabel(GtkWidget* label, double size, UIFontWeight weight, UIColor color) {
  PangoAttrList* attributes = pango_attr_list_new();
  pango_attr_list_insert(attributes,
                         pango_attr_size_new_absolute(static_cast<int>(size * PANGO_SCALE)));
  pango_attr_list_insert(attributes, pango_attr_weight_new(pangoWeight(weight)));
  pango_attr_list_insert(
      attributes,
      pango_attr_foreground_new(channel(color.red), channel(color.green), channel(color.blue)));
  // Pango's foreground attribute carries no alpha, so the strength of the text colour needs an
  // attribute of its own.
  pango_attr_list_insert(attributes, pango_attr_foreground_alpha_new(channel(color.alpha)));
  gtk_label_set_attributes(GTK_LABEL(label), attributes);
  pango_attr_list_unref(attributes);
}

// `fixed` must be a GtkLayout. Fractions are cut off, so an x of 10.8 becomes 10. The size request
// is a minimum: GTK still gives a child more room if its content needs it. An empty name leaves
// the widget's default name.
void placeInLayout(GtkWidget* fixed, GtkWidget* child, const UIRect& frame,
                   const std::string& name) {
  if (!name.empty()) gtk_widget_set_name(child, name.c_str());
  gtk_widget_set_size_request(child, static_cast<int>(frame.width), static_cast<int>(frame.height));
  gtk_layout_put(GTK_LAYOUT(fixed), child, static_cast<int>(frame.x), static_cast<int>(frame.y));
}

GtkWidget* welcomeLabel(const WelcomeTextElement& element) {
  GtkWidget* label = gtk_label_new(element.text.c_str());
  gtk_label_set_justify(GTK_LABEL(label), GTK_JUSTIFY_CENTER);
  gtk_label_set_xalign(GTK_LABEL(label), 0.5);
  // Wrapped text starts at the top of its frame and grows downwards; a single line sits in the
  // middle of the height.
  gtk_label_set_yalign(GTK_LABEL(label), element.wraps ? 0.0F : 0.5F);
  if (element.wraps) {
    gtk_label_set_line_wrap(GTK_LABEL(label), TRUE);
    // A word longer than the line is broken between characters instead of widening the label.
    gtk_label_set_line_wrap_mode(GTK_LABEL(label), PANGO_WRAP_WORD_CHAR);
  } else {
    gtk_label_set_ellipsize(GTK_LABEL(label), PANGO_ELLIPSIZE_END);
  }
  return label;
}

// Leaves a closed path for the caller to fill or stroke. The radius is capped at half the shorter
// side, so a 200 x 40 box with radius 30 uses 20 and gets fully round ends. The arcs run clockwise
// from the top right corner, and cairo joins them with the straight edges.
void roundedRect(cairo_t* cr, double x, double y, double width, double height, double radius) {
  double r = std::min(radius, std::min(width, height) / 2);
  // Without a new sub-path, cairo would draw a line from any current point to the first arc.
  cairo_new_sub_path(cr);
  cairo_arc(cr, x + width - r, y + r, r, -M_PI / 2, 0);
  cairo_arc(cr, x + width - r, y + height - r, r, 0, M_PI / 2);
  cairo_arc(cr, x + r, y + height - r, r, M_PI / 2, M_PI);
  cairo_arc(cr, x + r, y + r, r, M_PI, 3 * M_PI / 2);
  cairo_close_path(cr);
}

void setSourceColor(cairo_t* cr, UIColor color) {
  cairo_set_source_rgba(cr, color.red, color.green, color.blue, color.alpha);
}

gboolean onBackgroundDraw(GtkWidget* widget, cairo_t* cr, gpointer data) {
  auto* s = static_cast<WelcomeState*>(data);
  // A layout has a window of its own and a bin window that holds the children. Only the pass for
  // the bin window paints, so the fill and the logo lie right beneath the children.
  if (!gtk_cairo_should_draw_window(cr, gtk_layout_get_bin_window(GTK_LAYOUT(widget))))
    return FALSE;
  setSourceColor(cr, s->description.background(s->settings.appearance()));
  cairo_paint(cr);
  // The logo is drawn here too: the children are drawn after this.
  GtkBrandImages::drawFitted(cr, s->images.image(s->description.logoImage),
                             s->description.logoFrame);
  return FALSE;
}

// Gathers the button's state from GTK, asks the description for matching colours, then paints
// shape, focus ring and title in that order. Nothing is cached, so a queued redraw is enough to
// show any change.
gboolean onProviderDraw(GtkWidget* button, cairo_t* cr, gpointer data) {
  auto* s = static_cast<WelcomeState*>(data);
  const auto& d = s->description;
  GtkStateFlags flags = gtk_widget_get_state_flags(button);
  ProviderButtonState state;
  state.primary = button == s->google;
  state.dark = s->dark();
  // This is the effective state: a button under an insensitive parent is painted as disabled too.
  state.enabled = gtk_widget_is_sensitive(button);
  state.pressed = flags & GTK_STATE_FLAG_ACTIVE;
  state.hovered = flags & GTK_STATE_FLAG_PRELIGHT;
  auto paint = d.providerPaint(state);
  double width = gtk_widget_get_allocated_width(button);
  double height = gtk_widget_get_allocated_height(button);

  // The half pixel inset puts a stroke of width 1 on whole pixels: centred on 0.5, it covers 0 to
  // 1 and stays sharp.
  roundedRect(cr, 0.5, 0.5, width - 1, height - 1, d.cornerRadius);
  setSourceColor(cr, paint.fill);
  // The path is kept for the separator stroke. Without a stroke it has to be cleared, or the focus
  // ring's stroke would draw this outline as well.
  cairo_fill_preserve(cr);
  if (paint.separatorStroke) {
    setSourceColor(cr, labelAt(state.dark, 0.1));  // the separator colour
    cairo_set_line_width(cr, 1);
    cairo_stroke(cr);
  } else {
    cairo_new_path(cr);
  }
  if (gtk_widget_has_visible_focus(button)) {
    // The focus ring follows the button's shape, just inside its edge.
    roundedRect(cr, 1, 1, width - 2, height - 2, d.cornerRadius);
    setSourceColor(cr, UIColor{0.13, 0.37, 0.45, 0.5});
    cairo_set_line_width(cr, 3);
    cairo_stroke(cr);
  }

  const char* title = gtk_button_get_label(GTK_BUTTON(button));
  auto owned =
      GObjectPtr<PangoLayout>::adopt(gtk_widget_create_pango_layout(button, title ? title : ""));
  PangoLayout* layout = owned.get();
  // A copy, because the description belongs to the Pango context and must not be changed in place.
  PangoFontDescription* font = pango_font_description_copy(
      pango_context_get_font_description(pango_layout_get_context(layout)));
  pango_font_description_set_absolute_size(font, d.providerFontSize * PANGO_SCALE);
  pango_font_description_set_weight(font, PANGO_WEIGHT_SEMIBOLD);
  pango_layout_set_font_description(layout, font);
  pango_font_description_free(font);
  pango_layout_set_alignment(layout, PANGO_ALIGN_CENTER);
  // The title is centred and cut with an ellipsis between the two insets. A button 300 wide with
  // an inset of 20 leaves 260 pixels, starting at x = 20.
  pango_layout_set_width(layout, static_cast<int>((width - 2 * d.titleInset) * PANGO_SCALE));
  pango_layout_set_ellipsize(layout, PANGO_ELLIPSIZE_END);
  int textWidth = 0;
  int textHeight = 0;
  pango_layout_get_pixel_size(layout, &textWidth, &textHeight);
  setSourceColor(cr, s->role(paint.title));
  cairo_move_to(cr, d.titleInset, (height - std::ceil(textHeight)) / 2);
  pango_cairo_show_layout(cr, layout);
  return TRUE;  // the button's own look is replaced, not drawn under
}

// The paint depends on the hover, pressed and sensitive flags, so each change of them has to ask
// for a new drawing.
void onProviderStateChanged(GtkWidget* button, GtkStateFlags, gpointer) {
  gtk_widget_queue_draw(button);
}

// Serves all three buttons, whether clicked or reached through an accelerator. An empty action is
// skipped.
void onWelcomeButton(GtkButton* button, gpointer data) {
  auto* s = static_cast<WelcomeState*>(data);
  const auto& actions = s->description.actions;
  // Copied out first: the action may destroy this view.
  std::function<void()> action;
  if (GTK_WIDGET(button) == s->google)
    action = actions.google;
  else if (GTK_WIDGET(button) == s->microsoft)
    action = actions.microsoft;
  else if (GTK_WIDGET(button) == s->cancel)
    action = actions.cancel;
  // The last statement on purpose: `s` and the button may be gone once the action returns.
  if (action) action();
}

// Runs when the root gets a new toplevel and also when it loses one. The old window is released
// first; if there is no new window, attachKeys() returns at once and the keys stay unattached.
void onHierarchyChanged(GtkWidget*, GtkWidget*, gpointer data) {
  auto* s = static_cast<WelcomeState*>(data);
  s->detachKeys();
  s->attachKeys();
}

// The weak reference is used up by this call, so only the pointer is cleared. detachKeys() then
// finds null and leaves the dead window alone.
void onKeysWindowGone(gpointer data, GObject*) {
  auto* s = static_cast<WelcomeState*>(data);
  s->keysWindow = nullptr;
}

}  // namespace

UIColor GtkLoginWelcomeView::State::role(UITextRole role) const {
  switch (role) {
    case UITextRole::label:
      return labelAt(dark(), 0.85);
    case UITextRole::secondaryLabel:
      return labelAt(dark(), 0.5);
    case UITextRole::white:
      return {1, 1, 1, 1};
    case UITextRole::disabledControl:
      return labelAt(dark(), 0.25);
  }
  return labelAt(dark(), 0.85);
}

// The colours are fixed in the label attributes, so a change of appearance needs them built anew.
// The painted parts read the appearance as they draw, and the redraw at the end is enough for
// them.
void GtkLoginWelcomeView::State::restyleLabels() {
  const auto& d = description;
  styleLabel(heading, d.heading.fontSize, d.heading.weight, role(d.heading.color));
  styleLabel(explanation, d.explanation.fontSize, d.explanation.weight, role(d.explanation.color));
  styleLabel(status, d.status.fontSize, d.status.weight, role(d.status.color));
  // The cancel button keeps GTK's own drawing, so its text is styled through the label inside it.
  styleLabel(gtk_bin_get_child(GTK_BIN(cancel)), d.cancelFontSize, UIFontWeight::regular,
             role(UITextRole::secondaryLabel));
  gtk_widget_queue_draw(root.get());
}

// Expects `keysWindow` to be null, so call detachKeys() first; otherwise the earlier window would
// keep the group and its weak reference.
void GtkLoginWelcomeView::State::attachKeys() {
  GtkWidget* toplevel = gtk_widget_get_toplevel(root.get());
  // For a root outside any window, GTK returns the topmost ancestor, which may be the root itself.
  if (!GTK_IS_WINDOW(toplevel)) return;
  // Key equivalents: an accelerator runs before the focused control sees
  // the key, so Return means Google even while another button has focus.
  keysWindow = toplevel;
  g_object_weak_ref(G_OBJECT(keysWindow), onKeysWindowGone, this);
  gtk_window_add_accel_group(GTK_WINDOW(keysWindow), keys.get());
  // GTK accepts a widget as a window's default only if it can be one, so this comes before the
  // next call.
  gtk_widget_set_can_default(google, TRUE);
  gtk_window_set_default(GTK_WINDOW(keysWindow), google);
  gtk_window_set_focus(GTK_WINDOW(keysWindow), google);
}

// Does nothing when no window is held, so it may be called repeatedly. The weak reference is
// dropped with the same function and data it was added with, as GObject finds it by that pair.
void GtkLoginWelcomeView::State::detachKeys() {
  if (!keysWindow) return;
  gtk_window_remove_accel_group(GTK_WINDOW(keysWindow), keys.get());
  g_object_weak_unref(G_OBJECT(keysWindow), onKeysWindowGone, this);
  keysWindow = nullptr;
}

GtkLoginWelcomeView::GtkLoginWelcomeView(LoginWelcomeDescription description,
                                         DesktopSettings& settings, GtkBrandImages& images)
    : state_(std::make_unique<WelcomeState>(std::move(description), settings, images)) {
  auto* s = state_.get();
  // Refers to the stored description: the constructor's parameter of the same name has been moved
  // from.
  const auto& d = s->description;
  // A layout rather than a fixed container: its own size is the given one,
  // whatever its children would like (a wrapping label asks for its height
  // at its narrowest otherwise).
  s->root = GObjectPtr<GtkWidget>::sink(gtk_layout_new(nullptr, nullptr));
  // This sets the area the children lie in; the size request below sets what the root asks of its
  // own parent.
  gtk_layout_set_size(GTK_LAYOUT(s->root.get()), static_cast<guint>(d.size.width),
                      static_cast<guint>(d.size.height));
  gtk_widget_set_name(s->root.get(), d.identifier.c_str());
  gtk_widget_set_size_request(s->root.get(), static_cast<int>(d.size.width),
                              static_cast<int>(d.size.height));
  s->signals.push_back(
      SignalConnection::connect(s->root.get(), "draw", G_CALLBACK(onBackgroundDraw), s));

  // The logo is painted by the background; this empty box only names its place.
  s->logo = gtk_event_box_new();
  // Without a visible window the box paints nothing over the logo.
  gtk_event_box_set_visible_window(GTK_EVENT_BOX(s->logo), FALSE);
  placeInLayout(s->root.get(), s->logo, d.logoFrame, d.logoIdentifier);

  s->heading = welcomeLabel(d.heading);
  placeInLayout(s->root.get(), s->heading, d.heading.frame, d.heading.identifier);
  s->explanation = welcomeLabel(d.explanation);
  placeInLayout(s->root.get(), s->explanation, d.explanation.frame, d.explanation.identifier);

  // Both provider buttons get the same handlers. Each pointer is stored in the state before any
  // signal can fire, because the handlers tell the buttons apart by it.
  for (auto [slot, element] :
       {std::pair{&s->google, &d.google}, std::pair{&s->microsoft, &d.microsoft}}) {
    *slot = gtk_button_new_with_label(element->title.c_str());
    gtk_button_set_relief(GTK_BUTTON(*slot), GTK_RELIEF_NONE);
    s->signals.push_back(SignalConnection::connect(*slot, "draw", G_CALLBACK(onProviderDraw), s));
    s->signals.push_back(SignalConnection::connect(*slot, "state-flags-changed",
                                                   G_CALLBACK(onProviderStateChanged), nullptr));
    s->signals.push_back(
        SignalConnection::connect(*slot, "clicked", G_CALLBACK(onWelcomeButton), s));
    placeInLayout(s->root.get(), *slot, element->frame, element->identifier);
  }

  s->status = welcomeLabel(d.status);
  placeInLayout(s->root.get(), s->status, d.status.frame, d.status.identifier);

  s->cancel = gtk_button_new_with_label(d.cancel.title.c_str());
  gtk_button_set_relief(GTK_BUTTON(s->cancel), GTK_RELIEF_NONE);
  s->signals.push_back(
      SignalConnection::connect(s->cancel, "clicked", G_CALLBACK(onWelcomeButton), s));
  placeInLayout(s->root.get(), s->cancel, d.cancel.frame, d.cancel.identifier);

  // Tab: Google, Microsoft, cancel, and round again.
  G_GNUC_BEGIN_IGNORE_DEPRECATIONS
  GListPtr chain;
  // Appending to an empty list yields a new head, so ownership is released and adopted again at
  // every step.
  for (GtkWidget* button : {s->google, s->microsoft, s->cancel})
    chain = GListPtr::adopt(g_list_append(chain.release(), button));
  gtk_container_set_focus_chain(GTK_CONTAINER(s->root.get()), chain.get());
  G_GNUC_END_IGNORE_DEPRECATIONS
  gtk_widget_set_can_focus(s->heading, FALSE);

  s->keys = GObjectPtr<GtkAccelGroup>::adopt(gtk_accel_group_new());
  // Each key emits the button's "clicked" signal, so it takes the same way as the mouse. The group
  // works only once attachKeys() has added it to a window.
  gtk_widget_add_accelerator(s->google, "clicked", s->keys.get(), GDK_KEY_Return,
                             static_cast<GdkModifierType>(0), static_cast<GtkAccelFlags>(0));
  gtk_widget_add_accelerator(s->google, "clicked", s->keys.get(), GDK_KEY_KP_Enter,
                             static_cast<GdkModifierType>(0), static_cast<GtkAccelFlags>(0));
  gtk_widget_add_accelerator(s->cancel, "clicked", s->keys.get(), GDK_KEY_Escape,
                             static_cast<GdkModifierType>(0), static_cast<GtkAccelFlags>(0));
  s->signals.push_back(SignalConnection::connect(s->root.get(), "hierarchy-changed",
                                                 G_CALLBACK(onHierarchyChanged), s));

  // Styles the labels once by hand, since they need their colours before any change of appearance
  // is reported.
  s->restyleLabels();
  s->appearance = settings.observe([s] { s->restyleLabels(); });
  gtk_widget_show_all(s->root.get());
}

// The order matters. The appearance observer and the window's hold on the keys go first, then the
// signals. Taking the root out of its parent changes its hierarchy, and a handler still connected
// would attach the keys again. The state's own reference keeps the root valid until it is
// destroyed below.
GtkLoginWelcomeView::~GtkLoginWelcomeView() {
  auto* s = state_.get();
  s->appearance.reset();
  s->detachKeys();
  s->signals.clear();
  if (GtkWidget* parent = gtk_widget_get_parent(s->root.get()))
    gtk_container_remove(GTK_CONTAINER(parent), s->root.get());
  gtk_widget_destroy(s->root.get());
}

// The size, weight and colour set by restyleLabels() stay on the label when its text changes.
void GtkLoginWelcomeView::setStatus(const std::string& text) {
  gtk_label_set_text(GTK_LABEL(state_->status), text.c_str());
}

void GtkLoginWelcomeView::setStatusToolTip(const std::string& text) {
  // Null removes the tooltip, so an empty text leaves no empty bubble.
  gtk_widget_set_tooltip_text(state_->status, text.empty() ? nullptr : text.c_str());
}

// Also governs the Return key, because GTK does not activate an accelerator on an insensitive
// widget. Cancel and Escape stay available.
void GtkLoginWelcomeView::setProviderButtonsEnabled(bool enabled) {
  gtk_widget_set_sensitive(state_->google, enabled);
  gtk_widget_set_sensitive(state_->microsoft, enabled);
}

GtkWidget* GtkLoginWelcomeView::widget() const {
  return state_->root.get();
}

}  // namespace norvale
