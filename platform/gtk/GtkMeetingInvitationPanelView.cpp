/*
 * Shows a small popup card with a question, a start button and a close button, and fades it in and
 * out by a timer. Every show() builds a new Card; hide() either destroys it at once or moves it to
 * a list of fading cards until its last step. So at most one card is the current one, while
 * earlier ones may still be fading beside it. Draw handlers, click handlers and the timer hold the
 * Card as a raw pointer, which its destructor makes good by removing the timer and destroying the
 * window.
 */
#include "platform/gtk/GtkMeetingInvitationPanelView.h"

#include <gtk/gtk.h>

#include <cmath>
#include <string>

#include "platform/glib/GLibPtr.h"
#include "platform/glib/GObjectPtr.h"
#include "platform/gtk/GtkBrandImages.h"
#include "platform/gtk/GtkWindowShape.h"

namespace norvale {

namespace {

constexpr char kCardHeading[] = "会議中ですか？";
constexpr char kCardStart[] = "メモを開始";
constexpr char kCardStartTip[] = "新しいノートを開いて録音と文字起こしを開始します";
constexpr char kCardClose[] = "今回の通知を閉じる";
constexpr char kCardLogo[] = "zunkaicon.svg";

constexpr UIColorPair kCardBackground{0xF7F8F3, 0x242420};
constexpr UIColorPair kCardOutline{0xD9D9D1, 0x62625C};
constexpr UIColorPair kCardPressed{0xE9EAE4, 0x353530};
constexpr UIColor kCardAccent{0.51, 0.82, 0.90, 1};

// Progress follows the clock, not the number of steps: 200 ms at 16 ms a step is about 13 steps,
// and a late step jumps ahead without making the fade longer.
constexpr int kCardShowMilliseconds = 200;
constexpr int kCardHideMilliseconds = 120;
constexpr int kCardFrameMilliseconds = 16;
// The card starts this many pixels above its frame and slides down into place.
constexpr double kCardEntryOffset = 8;

void setCardColor(cairo_t* cr, std::uint32_t rgb) {
  const UIColor color = UIColor::fromRGB(rgb);
  cairo_set_source_rgb(cr, color.red, color.green, color.blue);
}

// The size is absolute, 14 pixels whatever the screen's font resolution, so the text keeps its
// proportion to the fixed button sizes.
GObjectPtr<PangoLayout> cardTextLayout(GtkWidget* widget, const char* text) {
  GObjectPtr<PangoLayout> layout =
      GObjectPtr<PangoLayout>::adopt(gtk_widget_create_pango_layout(widget, text));
  PangoFontDescription* font = pango_font_description_from_string("Sans 14px");
  pango_font_description_set_absolute_size(font, 14 * PANGO_SCALE);
  pango_layout_set_font_description(layout.get(), font);
  pango_font_description_free(font);
  return layout;
}

}  // namespace

// One popup and all that its handlers need. It is held by `shown_` or by `fading_`, and its
// address must stay the same while the window lives.
struct GtkMeetingInvitationPanelView::Card {
  GtkWidget* window = nullptr;
  GtkWidget* startButton = nullptr;
  GtkWidget* closeButton = nullptr;
  GtkBrandImages* brand = nullptr;
  GtkMeetingInvitationPanelView::Palette palette;
  Appearance appearance = Appearance::light;
  // Called once a fade-out has ended.
  std::function<void(Card*)> faded;
  UIRect frame;
  std::function<void()> start;
  std::function<void()> dismiss;
  // Cleared by hide() and not set again: a card that is leaving does not come back.
  bool enabled = true;
  // The running fade: its source, start time and direction.
  guint fade = 0;
  // Monotonic time in microseconds, so a change of the system clock does not disturb the fade.
  gint64 fadeStarted = 0;
  bool fadingOut = false;

  // The timer goes first, as its next step would use the freed card. Destroying the window also
  // destroys the buttons and their handlers.
  ~Card() {
    if (fade != 0) g_source_remove(fade);
    if (window != nullptr) gtk_widget_destroy(window);
  }

  void stopFade() {
    if (fade != 0) g_source_remove(fade);
    fade = 0;
  }
};

namespace {

using Card = GtkMeetingInvitationPanelView::Card;

// Paints the clear corners, the rounded body with its outline, and the accent bar left of the
// text.
gboolean drawMeetingCard(GtkWidget* widget, cairo_t* cr, Card* card) {
  const double width = gtk_widget_get_allocated_width(widget);
  const double height = gtk_widget_get_allocated_height(widget);
  cairo_save(cr);
  // The source operator replaces the pixels, so a clear colour really empties them; the default
  // operator would leave them as they were. The restore below brings the default back for the
  // shapes.
  cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
  cairo_set_source_rgba(cr, 0, 0, 0, 0);
  cairo_paint(cr);
  cairo_restore(cr);
  // Inset by half a pixel so that the outline of width 1 falls on whole pixels. The radius matches
  // the mask that show() cuts without a compositor.
  roundedRectanglePath(cr, 0.5, 0.5, width - 1, height - 1, 18);
  setCardColor(cr, kCardBackground.resolve(card->appearance));
  cairo_fill_preserve(cr);
  setCardColor(cr, kCardOutline.resolve(card->appearance));
  cairo_set_line_width(cr, 1);
  cairo_stroke(cr);
  roundedRectanglePath(cr, 12, 20, 4, 32, 2);
  cairo_set_source_rgb(cr, kCardAccent.red, kCardAccent.green, kCardAccent.blue);
  cairo_fill(cr);
  return FALSE;  // the children draw on top
}

gboolean drawStartButton(GtkWidget* widget, cairo_t* cr, Card* card) {
  const double width = gtk_widget_get_allocated_width(widget);
  const double height = gtk_widget_get_allocated_height(widget);
  roundedRectanglePath(cr, 0.5, 0.5, width - 1, height - 1, 12);
  // Only the pressed state fills the button; otherwise the card shows through. The path survives
  // either way for the outline.
  if (gtk_widget_get_state_flags(widget) & GTK_STATE_FLAG_ACTIVE) {
    setCardColor(cr, kCardPressed.resolve(card->appearance));
    cairo_fill_preserve(cr);
  }
  setCardColor(cr, kCardOutline.resolve(card->appearance));
  cairo_set_line_width(cr, 1);
  cairo_stroke(cr);
  GObjectPtr<PangoLayout> layout = cardTextLayout(widget, kCardStart);
  int textWidth = 0;
  int textHeight = 0;
  // Mark and title are centred as one group, with 30 for the mark of 22 and a gap of 8. A title 70
  // wide in a button of 136 gives x0 = (136 - 100) / 2 = 18, so the mark covers 18 to 40 and the
  // title starts at 48.
  pango_layout_get_pixel_size(layout.get(), &textWidth, &textHeight);
  // The mark's place is kept even without a mark, so the title never moves.
  const double x0 = (width - (textWidth + 30)) / 2;
  if (GdkPixbuf* logo = card->brand->image(kCardLogo))
    GtkBrandImages::drawFitted(cr, logo, UIRect{x0, (height - 22) / 2, 22, 22});
  setCardColor(cr, card->palette.text.resolve(card->appearance));
  cairo_move_to(cr, x0 + 30, (height - textHeight) / 2);
  pango_cairo_show_layout(cr, layout.get());
  // Stops GTK's own drawing of the button, which would otherwise follow on top.
  return TRUE;
}

gboolean drawCloseButton(GtkWidget* widget, cairo_t* cr, Card* card) {
  const double width = gtk_widget_get_allocated_width(widget);
  const double height = gtk_widget_get_allocated_height(widget);
  setCardColor(cr, card->palette.secondary.resolve(card->appearance));
  cairo_set_line_width(cr, 1.6);
  cairo_set_line_cap(cr, CAIRO_LINE_CAP_ROUND);
  const double cx = width / 2;
  const double cy = height / 2;
  // Half the side of the cross: in a button of 20 x 20 the strokes run between 6 and 14 on both
  // axes.
  const double r = 4;
  cairo_move_to(cr, cx - r, cy - r);
  cairo_line_to(cr, cx + r, cy + r);
  cairo_move_to(cr, cx + r, cy - r);
  cairo_line_to(cr, cx - r, cy + r);
  cairo_stroke(cr);
  return TRUE;
}

// The button has no label, as its face is painted by the caller's draw handler, so the accessible
// name is what a screen reader gets. It takes no keyboard focus.
GtkWidget* cardButton(const char* name, const char* accessible, const char* tip) {
  GtkWidget* button = gtk_button_new();
  gtk_widget_set_name(button, name);
  gtk_widget_set_can_focus(button, FALSE);
  gtk_button_set_relief(GTK_BUTTON(button), GTK_RELIEF_NONE);
  gtk_widget_set_tooltip_text(button, tip);
  if (AtkObject* object = gtk_widget_get_accessible(button))
    atk_object_set_name(object, accessible);
  return button;
}

// Ignores the click once hide() has begun or when no callback was given.
void cardStartClicked(GtkWidget*, Card* card) {
  if (card->enabled && card->start) card->start();
}

void cardCloseClicked(GtkWidget*, Card* card) {
  if (card->enabled && card->dismiss) card->dismiss();
}

// One step of the running fade; the card's last step ends it.
gboolean cardFadeStep(gpointer data) {
  auto* card = static_cast<Card*>(data);
  const double duration =
      (card->fadingOut ? kCardHideMilliseconds : kCardShowMilliseconds) * 1000.0;
  // Traced for the fade-in: 50 ms after the start this is 50000 / 200000 = 0.25, so the opacity is
  // 0.25 and the card sits 8 * 0.75 = 6 pixels above its frame. The cap at 1 makes a late last
  // step land exactly on the end state.
  const double progress =
      std::min(1.0, static_cast<double>(g_get_monotonic_time() - card->fadeStarted) / duration);
  if (card->fadingOut) {
    gtk_widget_set_opacity(card->window, 1 - progress);
  } else {
    gtk_widget_set_opacity(card->window, progress);
    gtk_window_move(
        GTK_WINDOW(card->window), static_cast<int>(card->frame.x),
        static_cast<int>(std::lround(card->frame.y - kCardEntryOffset * (1 - progress))));
  }
  if (progress < 1) return G_SOURCE_CONTINUE;
  // Zeroed before faded() runs: that call can destroy the card, and the destructor must not remove
  // the source that is being dispatched and ends by the return value.
  card->fade = 0;
  if (card->fadingOut) {
    gtk_widget_hide(card->window);
    // The card goes now; nothing of it is touched after this.
    if (card->faded) card->faded(card);
  }
  return G_SOURCE_REMOVE;
}

}  // namespace

GtkMeetingInvitationPanelView::GtkMeetingInvitationPanelView(GtkBrandImages& brand, Palette palette)
    : brand_(brand), palette_(palette) {}

// The cards still held go with the view, and each destructor removes its timer, so no fade step
// calls back into a view that is gone.
GtkMeetingInvitationPanelView::~GtkMeetingInvitationPanelView() = default;

// Null when no card is current; a card that is fading out does not count.
void* GtkMeetingInvitationPanelView::windowForTesting() const {
  return shown_ ? shown_->window : nullptr;
}

std::optional<UIRect> GtkMeetingInvitationPanelView::visibleFrame() {
  GdkDisplay* display = gdk_display_get_default();
  GdkMonitor* monitor = display ? gdk_display_get_primary_monitor(display) : nullptr;
  // Some displays name no primary monitor; the first one serves instead. With no display or no
  // monitor there is no frame to give.
  if (monitor == nullptr && display != nullptr) monitor = gdk_display_get_monitor(display, 0);
  if (monitor == nullptr) return std::nullopt;
  GdkRectangle area;
  gdk_monitor_get_workarea(monitor, &area);
  return UIRect{static_cast<double>(area.x), static_cast<double>(area.y),
                static_cast<double>(area.width), static_cast<double>(area.height)};
}

void GtkMeetingInvitationPanelView::show(UIRect frame, Appearance appearance, bool animate,
                                         const std::string& source, std::function<void()> start,
                                         std::function<void()> dismiss) {
  // Sends the previous card away first. The new one is held only by the local pointer until the
  // end, where it becomes the current card.
  hide(animate);
  auto card = std::make_shared<Card>();
  card->brand = &brand_;
  card->palette = palette_;
  card->appearance = appearance;
  card->frame = frame;
  card->start = std::move(start);
  card->dismiss = std::move(dismiss);
  const int width = static_cast<int>(frame.width);
  const int height = static_cast<int>(frame.height);

  // A popup: the window manager leaves it alone, so it stays above other
  // windows on every workspace, never takes the focus, and GTK adds no
  // client-side decoration margins around the card.
  GtkWidget* window = card->window = gtk_window_new(GTK_WINDOW_POPUP);
  gtk_window_set_title(GTK_WINDOW(window), kCardHeading);
  gtk_widget_set_name(window, "meeting-invitation");
  gtk_window_set_decorated(GTK_WINDOW(window), FALSE);
  gtk_window_set_keep_above(GTK_WINDOW(window), TRUE);
  gtk_window_set_accept_focus(GTK_WINDOW(window), FALSE);
  gtk_window_set_focus_on_map(GTK_WINDOW(window), FALSE);
  gtk_window_set_type_hint(GTK_WINDOW(window), GDK_WINDOW_TYPE_HINT_NOTIFICATION);
  gtk_window_set_resizable(GTK_WINDOW(window), FALSE);
  gtk_widget_set_app_paintable(window, TRUE);
  // Clear corners need a visual with an alpha channel, and it has to be set before the window is
  // realized.
  if (GdkVisual* rgba = gdk_screen_get_rgba_visual(gtk_widget_get_screen(window)))
    gtk_widget_set_visual(window, rgba);
  gtk_window_set_default_size(GTK_WINDOW(window), width, height);
  gtk_widget_set_size_request(window, width, height);
  // The raw pointer is good for as long as the window exists, because the card destroys the window
  // itself.
  g_signal_connect(window, "draw", G_CALLBACK(drawMeetingCard), card.get());
  // The theme's window decoration would add shadow margins around the card
  // (and move it by them); the card draws its own outline.
  static bool styled = false;
  // The provider applies to the whole screen and stays there, so it is added once; adding it with
  // every card would pile up copies. Its selectors go by the window's name and leave other windows
  // alone.
  if (!styled) {
    styled = true;
    auto css = GObjectPtr<GtkCssProvider>::adopt(gtk_css_provider_new());
    gtk_css_provider_load_from_data(css.get(),
                                    "window#meeting-invitation, window#meeting-invitation "
                                    "decoration { margin: 0; padding: 0; border: none; "
                                    "box-shadow: none; background: transparent; }"
                                    "window#meeting-invitation button { min-width: 0; "
                                    "min-height: 0; padding: 0; border: none; "
                                    "box-shadow: none; background: none; }",
                                    -1, nullptr);
    gtk_style_context_add_provider_for_screen(gtk_widget_get_screen(window),
                                              GTK_STYLE_PROVIDER(css.get()),
                                              GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
  }

  GtkWidget* layout = gtk_fixed_new();
  gtk_container_add(GTK_CONTAINER(window), layout);

  GtkWidget* heading = gtk_label_new(nullptr);
  gtk_widget_set_name(heading, "meeting-invitation-heading");
  // Markup sizes are in 1024ths of a point, and 3/4 turns pixels into points at 96 dpi: 14 pixels
  // are 10.5 points, or 10752. The colour is fixed here for the appearance given to show().
  const GCharPtr markup = GCharPtr::adopt(g_markup_printf_escaped(
      "<span size='%d' foreground='#%06X'>%s</span>", 14 * PANGO_SCALE * 3 / 4,
      palette_.text.resolve(appearance), kCardHeading));
  gtk_label_set_markup(GTK_LABEL(heading), markup.get());
  gtk_label_set_xalign(GTK_LABEL(heading), 0);
  gtk_label_set_ellipsize(GTK_LABEL(heading), PANGO_ELLIPSIZE_END);
  // From the right edge, 172 is the close button's 28, a gap of 8 and the start button's 136. A
  // card 400 wide puts the start button at 228 to 364 and the close button at 372. The text gets
  // 228 - 36 - 28 = 164, so the width has to exceed 236 to leave it any room.
  const int startX = width - 172;
  gtk_widget_set_size_request(heading, startX - 36 - 28, 22);
  // The question and the name of the application that raised it, one under
  // the other, centred together in the card as the question alone was.
  gtk_fixed_put(GTK_FIXED(layout), heading, 28, source.empty() ? 25 : 15);
  // The heading alone covers y 25 to 47; with a caption the two cover 15 to 56. Either way the
  // middle is at about 36, where both buttons and the accent bar are centred too.
  if (!source.empty()) {
    GtkWidget* caption = gtk_label_new(nullptr);
    gtk_widget_set_name(caption, "meeting-invitation-source");
    // The name comes from outside, so it is escaped: a "&" or "<" in it appears as text and does
    // not break the markup.
    const GCharPtr text = GCharPtr::adopt(g_markup_printf_escaped(
        "<span size='%d' foreground='#%06X'>%s</span>", 12 * PANGO_SCALE * 3 / 4,
        palette_.secondary.resolve(appearance), source.c_str()));
    gtk_label_set_markup(GTK_LABEL(caption), text.get());
    gtk_label_set_xalign(GTK_LABEL(caption), 0);
    gtk_label_set_ellipsize(GTK_LABEL(caption), PANGO_ELLIPSIZE_END);
    gtk_widget_set_size_request(caption, startX - 36 - 28, 18);
    gtk_fixed_put(GTK_FIXED(layout), caption, 28, 38);
  }

  card->startButton = cardButton("meeting-invitation-start", kCardStart, kCardStartTip);
  gtk_widget_set_size_request(card->startButton, 136, 42);
  g_signal_connect(card->startButton, "draw", G_CALLBACK(drawStartButton), card.get());
  g_signal_connect(card->startButton, "clicked", G_CALLBACK(cardStartClicked), card.get());
  gtk_fixed_put(GTK_FIXED(layout), card->startButton, startX, 15);

  card->closeButton = cardButton("meeting-invitation-close", kCardClose, kCardClose);
  gtk_widget_set_size_request(card->closeButton, 20, 20);
  g_signal_connect(card->closeButton, "draw", G_CALLBACK(drawCloseButton), card.get());
  g_signal_connect(card->closeButton, "clicked", G_CALLBACK(cardCloseClicked), card.get());
  gtk_fixed_put(GTK_FIXED(layout), card->closeButton, width - 28, 26);

  // Opacity and position are set before the window is shown, so it does not flash up at full
  // strength in its final place.
  if (animate) {
    gtk_widget_set_opacity(window, 0);
    gtk_window_move(GTK_WINDOW(window), static_cast<int>(frame.x),
                    static_cast<int>(frame.y - kCardEntryOffset));
    card->fadeStarted = g_get_monotonic_time();
    card->fade = g_timeout_add(kCardFrameMilliseconds, cardFadeStep, card.get());
  } else {
    gtk_window_move(GTK_WINDOW(window), static_cast<int>(frame.x), static_cast<int>(frame.y));
  }
  gtk_widget_show_all(window);
  // Without a compositor the clear corners would show whatever lies below:
  // the window itself is cut to the card's rounded shape instead.
  if (!gdk_screen_is_composited(gtk_widget_get_screen(window))) {
    // The mask has one bit per pixel, and the region is made of the bits that the rounded shape
    // sets. GTK keeps what it needs of the region, so everything made here is freed again.
    cairo_surface_t* mask = cairo_image_surface_create(CAIRO_FORMAT_A1, width, height);
    cairo_t* cr = cairo_create(mask);
    roundedRectanglePath(cr, 0, 0, width, height, 18);
    cairo_fill(cr);
    cairo_destroy(cr);
    cairo_region_t* shape = gdk_cairo_region_create_from_surface(mask);
    gtk_widget_shape_combine_region(window, shape);
    cairo_region_destroy(shape);
    cairo_surface_destroy(mask);
  }
  shown_ = std::move(card);
}

void GtkMeetingInvitationPanelView::hide(bool animate) {
  if (!shown_) return;
  // Ownership moves to this local pointer. If the function returns early, the card dies with it,
  // and its window too.
  std::shared_ptr<Card> card = std::move(shown_);
  shown_.reset();
  // A click during the fade does nothing.
  card->enabled = false;
  gtk_widget_set_sensitive(card->startButton, FALSE);
  gtk_widget_set_sensitive(card->closeButton, FALSE);
  // Ends a fade-in still under way, so that two timers never drive one card.
  card->stopFade();
  if (!animate || !gtk_widget_get_visible(card->window)) return;  // destroyed with `card`
  card->fadingOut = true;
  card->fadeStarted = g_get_monotonic_time();
  // The view keeps the fading card until its last step lets it go.
  card->faded = [this](Card* done) {
    // Usually drops the last reference and so runs the card's destructor, from inside the card's
    // own last step.
    std::erase_if(fading_,
                  [done](const std::shared_ptr<Card>& each) { return each.get() == done; });
  };
  // The timer needs the card's address, so it is started before the pointer is moved into the
  // list.
  card->fade = g_timeout_add(kCardFrameMilliseconds, cardFadeStep, card.get());
  fading_.push_back(std::move(card));
}

}  // namespace norvale
