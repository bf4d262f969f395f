/*
 * Builds the access request panel as a GTK widget tree, carries content down into it and user
 * input back out. The constructor ties widgets, signals and styling to one heap-allocated State,
 * whose address the callbacks keep. Clicks, typing and Return arrive in free functions, which
 * check the state's flags and then call the owner's actions. The primary action goes through
 * pressPrimary() whichever input set it off. closeDown() ends that reporting for good, and the
 * destructor lets go of the callbacks before it destroys the widgets.
 */
#include "platform/gtk/GtkAccessRequestPanelView.h"

#include <gtk/gtk.h>

#include <cstdio>
#include <functional>
#include <vector>

#include "platform/glib/GObjectPtr.h"
#include "platform/glib/SignalConnection.h"
#include "platform/gtk/GtkBrandImages.h"
#include "platform/ui/DesktopSettings.h"
#include "platform/ui/UISubscription.h"

namespace norvale {

namespace {

// Both are size requests, which GTK treats as minimums. At 432 wide, the body's side margins of 16
// each leave 400 for the column.
constexpr int kWidth = 432;
constexpr int kMinimumHeight = 540;
constexpr char kLogo[] = "zunkalogoblue.png";

// Formats the colour for CSS, padded to six digits: 0x1A2B becomes "#001A2B". That is seven
// characters and the terminator, which fills the buffer exactly.
std::string hex(UIColorPair pair, Appearance appearance) {
  char text[8];
  std::snprintf(text, sizeof text, "#%06X", static_cast<unsigned>(pair.resolve(appearance)));
  return text;
}

// Searches depth first, the widget itself before its children, and stops at the first match. GTK
// reports the type name for a widget that was never named, so a name such as "GtkBox" would match
// the first unnamed box.
GtkWidget* findNamed(GtkWidget* root, const std::string& name) {
  if (const char* own = gtk_widget_get_name(root); own && name == own) return root;
  if (!GTK_IS_CONTAINER(root)) return nullptr;
  GtkWidget* found = nullptr;
  GList* children = gtk_container_get_children(GTK_CONTAINER(root));
  for (GList* item = children; item && !found; item = item->next)
    found = findNamed(GTK_WIDGET(item->data), name);
  // Frees the list only; the widgets in it still belong to the container.
  g_list_free(children);
  return found;
}

void addClass(GtkWidget* widget, const char* name) {
  gtk_style_context_add_class(gtk_widget_get_style_context(widget), name);
}

void setAccessibleName(GtkWidget* widget, const char* name) {
  if (AtkObject* accessible = gtk_widget_get_accessible(widget))
    atk_object_set_name(accessible, name);
}

GtkWidget* centredWrappingLabel(const char* identifier, const char* text, const char* style) {
  GtkWidget* label = gtk_label_new(text);
  gtk_widget_set_name(label, identifier);
  gtk_label_set_line_wrap(GTK_LABEL(label), TRUE);
  gtk_label_set_line_wrap_mode(GTK_LABEL(label), PANGO_WRAP_WORD_CHAR);
  gtk_label_set_justify(GTK_LABEL(label), GTK_JUSTIFY_CENTER);
  gtk_label_set_xalign(GTK_LABEL(label), 0.5);
  // Wrapping labels ask for the width of one short line: the column's
  // width decides where they wrap.
  gtk_label_set_max_width_chars(GTK_LABEL(label), 1);
  // Filling the column gives the label its real width, since the one-character limit above keeps
  // its own request tiny.
  gtk_widget_set_halign(label, GTK_ALIGN_FILL);
  addClass(label, style);
  return label;
}

GtkWidget* smallButton(const char* identifier, const char* title) {
  GtkWidget* button = gtk_button_new_with_label(title);
  gtk_widget_set_name(button, identifier);
  gtk_button_set_relief(GTK_BUTTON(button), GTK_RELIEF_NONE);
  addClass(button, "norvale-access-small");
  // A width of -1 leaves the button at its natural width; the account button later replaces this
  // request with a fixed minimum.
  gtk_widget_set_size_request(button, -1, 32);
  return button;
}

GtkWidget* providerButton(const char* identifier, const char* title, const char* style) {
  GtkWidget* button = gtk_button_new_with_label(title);
  gtk_widget_set_name(button, identifier);
  addClass(button, style);
  gtk_widget_set_size_request(button, -1, 48);
  gtk_widget_set_halign(button, GTK_ALIGN_FILL);
  return button;
}

GtkWidget* field(const char* identifier, const char* placeholder, const char* accessible) {
  GtkWidget* entry = gtk_entry_new();
  gtk_widget_set_name(entry, identifier);
  gtk_entry_set_placeholder_text(GTK_ENTRY(entry), placeholder);
  setAccessibleName(entry, accessible);
  addClass(entry, "norvale-access-field");
  gtk_widget_set_size_request(entry, -1, 40);
  gtk_widget_set_halign(entry, GTK_ALIGN_FILL);
  return entry;
}

}  // namespace

// What the callbacks need to reach from a single data pointer. It lives behind state_, so its
// address stays the same for the life of the view.
struct GtkAccessRequestPanelView::State {
  GtkAccessRequestPanelView* owner = nullptr;
  DesktopSettings* settings = nullptr;
  GtkBrandImages* images = nullptr;
  Palette palette;
  GObjectPtr<GtkWidget> root;
  GObjectPtr<GtkCssProvider> style;
  // The plain widget pointers below are borrowed: the tree under root owns the widgets, and they
  // are valid only until the destructor destroys it.
  GtkWidget* logo = nullptr;
  GtkWidget* heading = nullptr;
  GtkWidget* subtitle = nullptr;
  GtkWidget* email = nullptr;
  GtkWidget* changeAccount = nullptr;
  GtkWidget* spinner = nullptr;
  GtkWidget* status = nullptr;
  GtkWidget* inputStack = nullptr;
  GtkWidget* inputLabel = nullptr;
  GtkWidget* token = nullptr;
  GtkWidget* code = nullptr;
  GtkWidget* privacy = nullptr;
  GtkWidget* primary = nullptr;
  GtkWidget* secondary = nullptr;
  GtkWidget* restart = nullptr;
  GtkWidget* back = nullptr;
  std::vector<SignalConnection> signals;
  UISubscription appearance;
  // Set once by closeDown() and never cleared; the input handlers and the setters return early on
  // it.
  bool closed = false;
  // True while apply() clears the fields, so that onFieldChanged() does not report the program's
  // own edits as typing.
  bool applying = false;
  // Kept beside the button's own sensitivity because Return reaches pressPrimary() without going
  // through the button.
  bool primaryEnabled = false;

  // Rebuilds the whole style sheet from the palette under the current appearance. The constructor
  // calls it once, after the provider exists, and the settings subscription calls it again on
  // changes, also after closeDown().
  void restyle() {
    const Appearance look = settings->appearance();
    const std::string text = hex(palette.text, look);
    const std::string secondaryText = hex(palette.secondary, look);
    const std::string action = hex(palette.action, look);
    const std::string border = hex(palette.border, look);
    const std::string page = hex(palette.page, look);
    const std::string css =
        ".norvale-access-heading{font-size:26px;font-weight:600;color:" + text +
        ";}"
        ".norvale-access-note{font-size:13px;color:" +
        secondaryText +
        ";}"
        ".norvale-access-privacy{font-size:11px;color:" +
        secondaryText +
        ";}"
        ".norvale-access-email{font-size:13px;color:" +
        text +
        ";}"
        ".norvale-access-input-label{font-size:12px;font-weight:500;color:" +
        secondaryText +
        ";}"
        "entry.norvale-access-field{font-size:14px;}"
        "button.norvale-access-small{font-size:13px;border:none;box-shadow:none;"
        "background:none;padding:0 6px;min-height:0;}"
        "button.norvale-access-small label{color:" +
        secondaryText +
        ";}"
        "button.norvale-access-small:disabled label{opacity:0.5;}"
        "button.norvale-access-primary,button.norvale-access-secondary{font-size:14px;"
        "font-weight:600;border-radius:12px;box-shadow:none;text-shadow:none;"
        "background-image:none;}"
        "button.norvale-access-primary{background-color:" +
        action + ";border:1px solid " + action +
        ";}"
        "button.norvale-access-primary label{color:#FFFFFF;}"
        "button.norvale-access-secondary{background-color:" +
        page + ";border:1px solid " + border +
        ";}"
        "button.norvale-access-secondary label{color:" +
        text +
        ";}"
        "button.norvale-access-primary:hover{background-color:shade(" +
        action +
        ",1.1);}"
        "button.norvale-access-secondary:hover{background-color:shade(" +
        page +
        ",0.95);}"
        "button.norvale-access-primary:disabled,button.norvale-access-secondary:disabled"
        "{opacity:0.45;}";
    // Loading replaces the provider's earlier rules, so repeated calls do not pile up. The length
    // of -1 means the text ends at its terminator.
    gtk_css_provider_load_from_data(style.get(), css.c_str(), -1, nullptr);
    // The page colour is painted by onDrawRoot() rather than by CSS, so it needs a redraw of its
    // own.
    gtk_widget_queue_draw(root.get());
  }

  // The one gate for the primary action, shared by the button, the fields and the key handler.
  // Nothing may touch the state after the call to primary(), because the action may destroy the
  // view.
  void pressPrimary() {
    if (closed || !primaryEnabled || !gtk_widget_get_visible(primary)) return;
    if (AccessRequestPanelActions* actions = owner->actions()) actions->primary();
  }
};

namespace {

using AccessPanelState = GtkAccessRequestPanelView::State;

gboolean onDrawRoot(GtkWidget* widget, cairo_t* cr, gpointer data) {
  auto* state = static_cast<AccessPanelState*>(data);
  UIColor color = UIColor::fromRGB(state->palette.page.resolve(state->settings->appearance()));
  cairo_set_source_rgba(cr, color.red, color.green, color.blue, color.alpha);
  cairo_rectangle(cr, 0, 0, gtk_widget_get_allocated_width(widget),
                  gtk_widget_get_allocated_height(widget));
  cairo_fill(cr);
  // FALSE lets GTK go on to draw the children over the page colour.
  return FALSE;
}

gboolean onDrawLogo(GtkWidget* widget, cairo_t* cr, gpointer data) {
  auto* state = static_cast<AccessPanelState*>(data);
  // The drawing context starts at the widget's own corner, so the rectangle begins at 0, 0 and
  // takes the size GTK allocated, which may differ from the size requested.
  GtkBrandImages::drawFitted(cr, state->images->image(kLogo),
                             {0, 0, static_cast<double>(gtk_widget_get_allocated_width(widget)),
                              static_cast<double>(gtk_widget_get_allocated_height(widget))});
  return FALSE;
}

// Which handler a button reports to.
using AccessHandler = void (AccessRequestPanelActions::*)();

// A pointer to a member function does not fit in GTK's single data pointer, so each button gets
// one of these to carry it together with the state.
struct AccessButtonTarget {
  AccessPanelState* state;
  AccessHandler handler;
};

void onAccessPanelButton(GtkButton* button, gpointer data) {
  auto* target = static_cast<AccessButtonTarget*>(data);
  AccessPanelState* state = target->state;
  if (state->closed || !gtk_widget_is_sensitive(GTK_WIDGET(button))) return;
  // The primary button takes the shared gate, which also checks primaryEnabled and visibility; the
  // other buttons need only the checks above.
  if (target->handler == &AccessRequestPanelActions::primary) {
    state->pressPrimary();
    return;
  }
  // Read before the call: the action may destroy the view.
  if (AccessRequestPanelActions* actions = state->owner->actions()) (actions->*(target->handler))();
}

void onFieldChanged(GtkEditable*, gpointer data) {
  auto* state = static_cast<AccessPanelState*>(data);
  // Setting an entry's text emits "changed" at once, inside the call, so the flags are still set
  // when the program's own edits arrive here.
  if (state->closed || state->applying) return;
  if (AccessRequestPanelActions* actions = state->owner->actions()) actions->textChanged();
}

// An entry emits "activate" on Return and consumes the key, so the root's key handler does not
// press the button a second time.
void onFieldActivated(GtkEntry*, gpointer data) {
  static_cast<AccessPanelState*>(data)->pressPrimary();
}

// Receives keys that the focused widget left unhandled, as GTK passes them up through its parents.
// Keys other than Return and keypad Enter are passed on.
gboolean onAccessPanelKeyPress(GtkWidget* widget, GdkEventKey* event, gpointer data) {
  if (event->keyval != GDK_KEY_Return && event->keyval != GDK_KEY_KP_Enter) return FALSE;
  GtkWidget* toplevel = gtk_widget_get_toplevel(widget);
  // The topmost ancestor is not a window while the panel is not placed in one; focus then counts
  // as none.
  GtkWidget* focus = GTK_IS_WINDOW(toplevel) ? gtk_window_get_focus(GTK_WINDOW(toplevel)) : nullptr;
  // A focused button answers Return itself.
  if (focus && GTK_IS_BUTTON(focus)) return FALSE;
  static_cast<AccessPanelState*>(data)->pressPrimary();
  // The key counts as handled even when pressPrimary() declined it, so Return does not travel on
  // to the window.
  return TRUE;
}

}  // namespace

GtkAccessRequestPanelView::GtkAccessRequestPanelView(DesktopSettings& settings,
                                                     GtkBrandImages& images, Palette palette)
    : state_(std::make_unique<AccessPanelState>()) {
  AccessPanelState& s = *state_;
  s.owner = this;
  s.settings = &settings;
  s.images = &images;
  s.palette = palette;

  GtkWidget* root = gtk_event_box_new();
  // A new widget starts with a floating reference; sinking it makes this object an owner, so the
  // root does not depend on a container to stay alive.
  s.root = GObjectPtr<GtkWidget>::sink(root);
  gtk_widget_set_name(root, "zunka.access.request");
  // Tells GTK that the application paints this widget's background, which onDrawRoot() does.
  gtk_widget_set_app_paintable(root, TRUE);
  gtk_widget_set_size_request(root, kWidth, kMinimumHeight);
  s.signals.push_back(SignalConnection::connect(root, "draw", G_CALLBACK(onDrawRoot), &s));
  s.signals.push_back(
      SignalConnection::connect(root, "key-press-event", G_CALLBACK(onAccessPanelKeyPress), &s));

  GtkWidget* body = gtk_box_new(GTK_ORIENTATION_VERTICAL, 12);
  gtk_widget_set_margin_start(body, 16);
  gtk_widget_set_margin_end(body, 16);
  gtk_widget_set_margin_top(body, 12);
  gtk_widget_set_margin_bottom(body, 8);
  gtk_widget_set_valign(body, GTK_ALIGN_START);
  gtk_container_add(GTK_CONTAINER(root), body);

  s.logo = gtk_drawing_area_new();
  gtk_widget_set_name(s.logo, "zunka.access.logo");
  gtk_widget_set_size_request(s.logo, 56, 60);
  gtk_widget_set_halign(s.logo, GTK_ALIGN_CENTER);
  gtk_widget_set_margin_bottom(s.logo, 16);
  s.signals.push_back(SignalConnection::connect(s.logo, "draw", G_CALLBACK(onDrawLogo), &s));

  s.heading = gtk_label_new("あとすこしでZunka");
  gtk_widget_set_name(s.heading, "zunka.access.heading");
  gtk_label_set_ellipsize(GTK_LABEL(s.heading), PANGO_ELLIPSIZE_END);
  gtk_widget_set_size_request(s.heading, -1, 34);
  gtk_widget_set_margin_bottom(s.heading, 8);
  addClass(s.heading, "norvale-access-heading");

  s.subtitle = centredWrappingLabel(
      "zunka.access.subtitle", "Zunkaは現在、招待制でご利用いただけます。", "norvale-access-note");
  gtk_widget_set_margin_bottom(s.subtitle, 20);

  s.email = gtk_label_new("");
  gtk_widget_set_name(s.email, "zunka.access.email");
  // An ellipsis in the middle keeps both the start of the address and its domain end readable.
  gtk_label_set_ellipsize(GTK_LABEL(s.email), PANGO_ELLIPSIZE_MIDDLE);
  gtk_label_set_single_line_mode(GTK_LABEL(s.email), TRUE);
  setAccessibleName(s.email, "ログイン中のアカウント");
  addClass(s.email, "norvale-access-email");
  s.changeAccount = smallButton("zunka.access.change-account", "変更");
  gtk_widget_set_size_request(s.changeAccount, 48, 32);
  GtkWidget* accountPair = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 12);
  gtk_widget_set_halign(accountPair, GTK_ALIGN_CENTER);
  gtk_box_pack_start(GTK_BOX(accountPair), s.email, TRUE, TRUE, 0);
  gtk_box_pack_start(GTK_BOX(accountPair), s.changeAccount, FALSE, FALSE, 0);
  GtkWidget* accountRow = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 0);
  gtk_widget_set_size_request(accountRow, -1, 32);
  // As the centre widget of a full-width row, the address and its button stay centred together as
  // one pair.
  gtk_box_set_center_widget(GTK_BOX(accountRow), accountPair);

  s.spinner = gtk_spinner_new();
  gtk_widget_set_name(s.spinner, "zunka.access.spinner");
  gtk_widget_set_halign(s.spinner, GTK_ALIGN_CENTER);
  // Keeps show_all, here or from a host, from revealing the part; it stays hidden until apply()
  // shows it. The same holds for the other parts marked this way.
  gtk_widget_set_no_show_all(s.spinner, TRUE);

  s.status = centredWrappingLabel("zunka.access.status", "", "norvale-access-note");
  gtk_widget_set_margin_bottom(s.status, 16);
  gtk_widget_set_no_show_all(s.status, TRUE);

  s.inputStack = gtk_box_new(GTK_ORIENTATION_VERTICAL, 8);
  gtk_widget_set_name(s.inputStack, "zunka.access.input");
  gtk_widget_set_no_show_all(s.inputStack, TRUE);
  s.inputLabel = gtk_label_new("招待URLまたは招待コード");
  gtk_label_set_xalign(GTK_LABEL(s.inputLabel), 0);
  addClass(s.inputLabel, "norvale-access-input-label");
  s.token = field("zunka.access.token", "招待URLまたは招待コード", "招待URLまたは招待コード");
  gtk_entry_set_visibility(GTK_ENTRY(s.token), FALSE);
  gtk_entry_set_input_purpose(GTK_ENTRY(s.token), GTK_INPUT_PURPOSE_PASSWORD);
  s.code = field("zunka.access.code", "8桁の半角数字", "メールの確認コード、8桁の半角数字");
  for (GtkWidget* part : {s.inputLabel, s.token, s.code}) {
    gtk_widget_set_no_show_all(part, TRUE);
    gtk_box_pack_start(GTK_BOX(s.inputStack), part, FALSE, FALSE, 0);
  }
  // apply() never switches the caption itself, and show_all skips it, so it is made visible once
  // here and then appears and disappears with inputStack.
  gtk_widget_show(s.inputLabel);

  s.privacy = centredWrappingLabel(
      "zunka.access.privacy",
      "確認メールは招待先アドレスへ届きます。メールサービスにより国外を経由する場合があります。"
      "ノートや音声は含みません。",
      "norvale-access-privacy");
  gtk_widget_set_no_show_all(s.privacy, TRUE);

  s.primary = providerButton("zunka.access.primary", "利用を申請", "norvale-access-primary");
  s.secondary =
      providerButton("zunka.access.invitation", "コードをお持ちの方", "norvale-access-secondary");
  s.restart = smallButton("zunka.access.restart", "招待コードからやり直す");
  s.back = smallButton("zunka.access.back", "戻る");
  for (GtkWidget* button : {s.secondary, s.restart, s.back})
    gtk_widget_set_no_show_all(button, TRUE);
  gtk_widget_set_halign(s.restart, GTK_ALIGN_CENTER);
  gtk_widget_set_halign(s.back, GTK_ALIGN_CENTER);
  // Matches primaryEnabled, which starts false; setPrimaryEnabled() changes both together.
  gtk_widget_set_sensitive(s.primary, FALSE);

  for (GtkWidget* part : {s.logo, s.heading, s.subtitle, accountRow, s.spinner, s.status,
                          s.inputStack, s.privacy, s.primary, s.secondary, s.restart, s.back})
    gtk_box_pack_start(GTK_BOX(body), part, FALSE, FALSE, 0);

  struct Wiring {
    GtkWidget* button;
    AccessHandler handler;
  };
  for (const Wiring& wiring : {Wiring{s.primary, &AccessRequestPanelActions::primary},
                               Wiring{s.secondary, &AccessRequestPanelActions::secondary},
                               Wiring{s.changeAccount, &AccessRequestPanelActions::changeAccount},
                               Wiring{s.back, &AccessRequestPanelActions::back},
                               Wiring{s.restart, &AccessRequestPanelActions::restart}}) {
    auto* target = new AccessButtonTarget{&s, wiring.handler};
    // The button owns its target and deletes it when it is finalized or the key is overwritten, so
    // the target is there for as long as the button can emit "clicked".
    g_object_set_data_full(G_OBJECT(wiring.button), "norvale-access-target", target,
                           [](gpointer data) { delete static_cast<AccessButtonTarget*>(data); });
    s.signals.push_back(SignalConnection::connect(wiring.button, "clicked",
                                                  G_CALLBACK(onAccessPanelButton), target));
  }
  for (GtkWidget* entry : {s.token, s.code}) {
    s.signals.push_back(
        SignalConnection::connect(entry, "changed", G_CALLBACK(onFieldChanged), &s));
    s.signals.push_back(
        SignalConnection::connect(entry, "activate", G_CALLBACK(onFieldActivated), &s));
  }

  s.style = GObjectPtr<GtkCssProvider>::adopt(gtk_css_provider_new());
  // The provider applies to the whole screen, not just this panel, so the class names carry a
  // prefix and the destructor has to remove it.
  gtk_style_context_add_provider_for_screen(gdk_screen_get_default(),
                                            GTK_STYLE_PROVIDER(s.style.get()),
                                            GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
  s.restyle();
  // The callback holds a reference to the state, so the subscription must end before the state
  // does.
  s.appearance = settings.observe([&s] { s.restyle(); });
  gtk_widget_show_all(root);
}

// Callbacks are let go first, while the state and the widgets they use still exist; only then do
// the style and the widget tree go.
GtkAccessRequestPanelView::~GtkAccessRequestPanelView() {
  AccessPanelState& s = *state_;
  s.appearance.reset();
  s.signals.clear();
  gtk_style_context_remove_provider_for_screen(gdk_screen_get_default(),
                                               GTK_STYLE_PROVIDER(s.style.get()));
  // Destroying the root also takes it out of any container that still holds it.
  gtk_widget_destroy(s.root.get());
}

// Shows one complete set of content, except for whether the primary button is enabled, which comes
// through setPrimaryEnabled(). Text in the fields stays as typed unless the content asks to clear
// it.
void GtkAccessRequestPanelView::apply(const AccessRequestViewContent& content) {
  AccessPanelState& s = *state_;
  if (s.closed) return;
  s.applying = true;
  if (content.clearToken) gtk_entry_set_text(GTK_ENTRY(s.token), "");
  if (content.clearCode) gtk_entry_set_text(GTK_ENTRY(s.code), "");
  s.applying = false;

  gtk_label_set_text(GTK_LABEL(s.heading), content.heading.c_str());
  gtk_label_set_text(GTK_LABEL(s.subtitle), content.subtitle.c_str());
  gtk_label_set_text(GTK_LABEL(s.email), content.email.c_str());
  gtk_label_set_text(GTK_LABEL(s.status), content.status.c_str());
  gtk_widget_set_visible(s.status, content.statusVisible);
  gtk_button_set_label(GTK_BUTTON(s.primary), content.primaryTitle.c_str());
  gtk_label_set_text(GTK_LABEL(s.inputLabel), content.inputLabel.c_str());
  gtk_button_set_label(GTK_BUTTON(s.restart), content.restartTitle.c_str());

  // The token and code fields sit inside inputStack, so either one appears only when both its own
  // flag and the stack's are true.
  gtk_widget_set_visible(s.inputStack, content.inputStackVisible);
  gtk_widget_set_visible(s.token, content.tokenVisible);
  gtk_widget_set_visible(s.code, content.codeVisible);
  gtk_widget_set_visible(s.privacy, content.privacyVisible);
  gtk_widget_set_visible(s.secondary, content.secondaryVisible);
  gtk_widget_set_visible(s.back, content.backVisible);
  gtk_widget_set_visible(s.restart, content.restartVisible);

  for (GtkWidget* widget : {s.changeAccount, s.token, s.code})
    gtk_widget_set_sensitive(widget, content.fieldsAndChangeAccountEnabled);
  gtk_widget_set_sensitive(s.secondary, content.secondaryEnabled);
  gtk_widget_set_sensitive(s.back, content.backEnabled);
  gtk_widget_set_sensitive(s.restart, content.restartEnabled);

  gtk_widget_set_visible(s.spinner, content.spinnerVisible);
  // Hiding a spinner does not stop its animation, so it is started and stopped along with its
  // visibility.
  if (content.spinnerVisible)
    gtk_spinner_start(GTK_SPINNER(s.spinner));
  else
    gtk_spinner_stop(GTK_SPINNER(s.spinner));

  // Comes after visibility and sensitivity are set, because a hidden or insensitive entry cannot
  // take focus. Any focus value other than token or code leaves the focus where it is.
  if (inWindow()) {
    if (content.focus == AccessRequestViewContent::Focus::token)
      gtk_widget_grab_focus(s.token);
    else if (content.focus == AccessRequestViewContent::Focus::code)
      gtk_widget_grab_focus(s.code);
  }
  gtk_widget_queue_resize(s.root.get());
}

// Keeps the flag that pressPrimary() reads in step with the look of the button. After closeDown()
// it does nothing, so a late call cannot enable the button again.
void GtkAccessRequestPanelView::setPrimaryEnabled(bool enabled) {
  AccessPanelState& s = *state_;
  if (s.closed) return;
  s.primaryEnabled = enabled;
  gtk_widget_set_sensitive(s.primary, enabled);
}

std::string GtkAccessRequestPanelView::tokenText() const {
  // The text belongs to the entry and changes with it, so the caller gets a copy. It is empty
  // after closeDown().
  return gtk_entry_get_text(GTK_ENTRY(state_->token));
}

std::string GtkAccessRequestPanelView::codeText() const {
  return gtk_entry_get_text(GTK_ENTRY(state_->code));
}

// Ends input while the widgets stay in place, for example while a sheet is still going away. A
// second call does nothing.
void GtkAccessRequestPanelView::closeDown() {
  AccessPanelState& s = *state_;
  if (s.closed) return;
  // Set before the fields are cleared, so the "changed" signals that follow are dropped rather
  // than reported as typing.
  s.closed = true;
  s.primaryEnabled = false;
  gtk_entry_set_text(GTK_ENTRY(s.token), "");
  gtk_entry_set_text(GTK_ENTRY(s.code), "");
  gtk_spinner_stop(GTK_SPINNER(s.spinner));
  gtk_widget_hide(s.spinner);
  for (GtkWidget* widget :
       {s.primary, s.secondary, s.changeAccount, s.back, s.restart, s.token, s.code})
    gtk_widget_set_sensitive(widget, FALSE);
}

bool GtkAccessRequestPanelView::inWindow() const {
  // For a panel without a parent this returns the root itself, which is not a toplevel window, so
  // the result is false.
  GtkWidget* toplevel = gtk_widget_get_toplevel(state_->root.get());
  return toplevel && gtk_widget_is_toplevel(toplevel) && GTK_IS_WINDOW(toplevel);
}

GtkWidget* GtkAccessRequestPanelView::widget() const {
  return state_->root.get();
}

// Searches hidden parts as well, so finding a widget does not mean that it is on show.
GtkWidget* GtkAccessRequestPanelView::findForTesting(const std::string& identifier) const {
  return findNamed(state_->root.get(), identifier);
}

}  // namespace norvale
