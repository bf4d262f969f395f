/*
 * Shows a card over a window's content with three overlay layers: a footer band, a clipping frame
 * around the card and a resize grip. Callers set the wanted state, and placeChatCard turns the
 * drawn rectangle into allocations whenever a resize is queued. Moves, the entry and morphs run on
 * tick callbacks of the overlay: the first two queue resizes, while a morph changes only the clip
 * outline, the opacity and the band's mask. The callbacks share State through a raw pointer, so
 * they are stopped before it goes. Input and size changes go to the owner's listener.
 */
#include "platform/gtk/GtkChatPanelMount.h"

#include <gtk/gtk.h>

#include <algorithm>
#include <cmath>
#include <optional>
#include <utility>
#include <vector>

#include "platform/glib/GObjectPtr.h"
#include "platform/glib/SignalConnection.h"
#include "platform/gtk/GtkPaneSurface.h"
#include "platform/ui/CubicBezier.h"
#include "platform/ui/DesktopSettings.h"
#include "platform/ui/UIColor.h"
#include "platform/ui/UISubscription.h"

namespace norvale {

struct GtkChatPanelMount::State {
  GtkChatPanelMount* owner = nullptr;
  GObjectPtr<GtkWidget> overlay;
  GObjectPtr<GtkWidget> card;
  // Window-less: it clips the card's drawing to the rounded outline.
  GObjectPtr<GtkWidget> frame;
  GObjectPtr<GtkWidget> grip;
  // Below the card: the footer band in the page's colour.
  GObjectPtr<GtkWidget> backdrop;
  // Empty when no band is wanted; showBackdrop then hides the widget.
  std::optional<FooterBackdropBand> band;
  // How far up from the content's bottom a morph reveals the band now.
  std::optional<double> reveal;
  // May be null; the band is then drawn in the light colour.
  DesktopSettings* appearance = nullptr;
  UIColorPair pageColour;
  UISubscription appearanceChanges;
  std::shared_ptr<GtkPaneSurface> surface;
  bool isMounted = false;
  bool isHidden = false;
  // Only a wish: showParts also needs the card mounted and not hidden before it shows the grip.
  bool gripWanted = false;
  bool hovering = false;
  // Gives the card square corners and makes placeChatCard ignore viewHeight.
  bool embedded = false;
  bool belowOtherLayers = false;
  // The page's view is this tall, its bottom on the card's; none: the
  // card's height.
  std::optional<double> viewHeight;
  // The entry: the card fades in and rises into place.
  std::int64_t entryStart = -1;
  // Added to the drawn y for layout and hit tests but never stored in drawn, so a move and an
  // entry do not mix their positions.
  double entryOffset = 0;
  guint entryTick = 0;
  // Where the card is drawn now, and where it is going.
  UIRect drawn;
  // Differs from drawn while a move runs; place() compares a new request with this one.
  UIRect target;
  struct Animation {
    UIRect from;
    std::int64_t start = -1;  // frame-clock microseconds; -1 until the first tick
  };
  // Holds only where the move began; its end is target.
  std::optional<Animation> animation;
  guint tick = 0;
  // The rectangles of the latest move or entry, one for each tick; both clear the list when they
  // start.
  std::vector<GtkChatPanelMount::Frame> frames;
  // The outline the card is clipped to while it morphs, in its own
  // coordinates, and the page's opacity.
  struct Shape {
    UIRect rect;
    double radius = 0;
  };
  struct Morph {
    Shape from;
    Shape to;
    double opacityFrom = 1;
    double opacityTo = 1;
    double revealFrom = 0;
    double revealTo = 0;
    std::int64_t start = -1;
    std::function<void()> completion;
  };
  std::optional<Morph> morph;
  std::optional<Shape> shape;  // none: the whole card
  double opacity = 1;
  guint morphTick = 0;
  std::vector<GtkChatPanelMount::Frame> morphFrames;
  SignalConnection frameDraw;
  // The last size seen, so that only a real change is reported.
  std::optional<UISize> lastContent;
  // The owner is told of a new content size from the main loop, once the
  // allocation that brought it is over (see chatContentAllocated).
  guint resizedIdle = 0;
  // The view's rectangle as last laid out (taller than the card while the
  // page keeps a view height of its own).
  std::optional<GdkRectangle> shownView;
  GObjectPtr<GtkWidget> window;
  guint pressSignal = 0;
  gulong pressHook = 0;
  guint32 lastPressTime = 0;
  double lastPressX = -1;
  double lastPressY = -1;
  SignalConnection position;
  SignalConnection allocated;
  SignalConnection gripPress;
  SignalConnection gripMotion;
  SignalConnection gripRelease;
  SignalConnection gripEnter;
  SignalConnection gripLeave;
  SignalConnection gripDraw;
  SignalConnection gripRealize;
  SignalConnection gripMap;
  SignalConnection backdropDraw;
  SignalConnection backdropPress;
  SignalConnection backdropRelease;
  SignalConnection backdropScroll;
  SignalConnection hide;
  SignalConnection destroy;

  void stopWatching() {
    hide.reset();
    destroy.reset();
    if (pressHook != 0) g_signal_remove_emission_hook(pressSignal, pressHook);
    pressHook = 0;
    window = {};
  }
  // Leaves drawn where the last tick put it. The listener's moveEnded comes only from animateCard,
  // not from here.
  void stopAnimation() {
    if (tick != 0) gtk_widget_remove_tick_callback(overlay.get(), tick);
    tick = 0;
    animation.reset();
  }
  // Ends in the resting state, with no offset and the opacity that a running morph asks for.
  // animateEntry clears entryTick before it calls this, because its own G_SOURCE_REMOVE takes the
  // callback away.
  void stopEntry() {
    if (entryTick == 0 && entryOffset == 0) return;
    if (entryTick != 0) gtk_widget_remove_tick_callback(overlay.get(), entryTick);
    entryTick = 0;
    entryOffset = 0;
    gtk_widget_set_opacity(frame.get(), opacity);
    gtk_widget_queue_resize(overlay.get());
  }
  // Goes back to the whole card at full opacity and drops the completion without calling it;
  // endMorph takes the completion out beforehand when it has to run.
  void stopMorph() {
    if (morphTick != 0) gtk_widget_remove_tick_callback(overlay.get(), morphTick);
    morphTick = 0;
    // A morph draws the card's outline out to its source (a button of the
    // page, beyond the card's own rectangle): once it ends, the whole
    // window is drawn again, so nothing of its last frames stays there.
    if (morph) gtk_widget_queue_draw(overlay.get());
    morph.reset();
    shape.reset();
    opacity = 1;
    gtk_widget_set_opacity(frame.get(), 1);
    gtk_widget_queue_draw(frame.get());
    if (reveal) {
      // Cleared before limitBackdropInput, which reads it: without a reveal the whole opaque part
      // takes presses again.
      reveal.reset();
      limitBackdropInput();
      gtk_widget_queue_draw(backdrop.get());
    }
  }
  // The band with its fade above it, in the content's coordinates.
  UIRect bandArea() const {
    // A band whose opaque part starts at y 500 and is 80 high, with a fade of 24, gives an area
    // that starts at 476 and is 104 high.
    if (!band) return {};
    return {band->opaque.x, band->opaque.y - band->fade, band->opaque.width,
            band->opaque.height + band->fade};
  }
  // Does not look at isHidden: the band stays while the card is hidden.
  void showBackdrop() {
    const bool shown = isMounted && band.has_value();
    if (shown == gtk_widget_get_visible(backdrop.get())) return;
    gtk_widget_set_visible(backdrop.get(), shown);
  }
  // The band's window takes presses only over its opaque part, and during a
  // morph only where that part is wholly revealed.
  void limitBackdropInput() {
    GtkWidget* view = backdrop.get();
    GdkWindow* window = gtk_widget_get_parent_window(view);
    // Until the overlay has given the child a window of its own, the parent window may be the
    // overlay's, and shaping that one would cut off input for the whole content.
    if (!band || !window || window == gtk_widget_get_window(overlay.get())) return;
    const UIRect area = bandArea();
    double top = band->fade;
    if (reveal) {
      const double height = gtk_widget_get_allocated_height(overlay.get());
      // With content 600 high, a reveal of 80, an area from 476 and a fade of 24, this is max(24,
      // 76): in an area 104 high only the lowest 28 take presses. If the result lies below the
      // area, the region is empty.
      top = std::max(top, height - *reveal + 32 - area.y);
    }
    const int from = static_cast<int>(std::lround(top));
    const int width = static_cast<int>(std::lround(area.width));
    const int bottom = static_cast<int>(std::lround(area.height));
    const cairo_rectangle_int_t opaque{0, from, width, std::max(0, bottom - from)};
    cairo_region_t* region = cairo_region_create_rectangle(&opaque);
    gdk_window_input_shape_combine_region(window, region, 0, 0);
    cairo_region_destroy(region);
  }
  void showParts() {
    gtk_widget_set_visible(frame.get(), isMounted && !isHidden);
    const bool gripShown = isMounted && !isHidden && gripWanted;
    if (gripShown == gtk_widget_get_visible(grip.get())) return;
    gtk_widget_set_visible(grip.get(), gripShown);
    if (gripShown) raiseGrip();
  }
  // A grip shown later gets its window under the card's: lift it and the
  // window the overlay keeps it in.
  void raiseGrip() {
    // The walk ends below the overlay's own window, which must keep its place among its siblings.
    // For a grip that is not realized there is nothing to raise.
    GdkWindow* top = gtk_widget_get_window(overlay.get());
    for (GdkWindow* window = gtk_widget_get_window(grip.get()); window && window != top;
         window = gdk_window_get_parent(window))
      gdk_window_raise(window);
  }
};

namespace {

// The length of a place() move. Morphs and the entry have their own lengths below, and those two
// share kMorphCurve.
constexpr double kAnimationSeconds = 0.2;
constexpr CubicBezier kEaseInOut{0.42, 0, 0.58, 1};
constexpr int kGripInset = 20;
constexpr int kGripHeight = 6;
constexpr double kCornerRadius = 18;
constexpr double kMorphSeconds = 0.24;
constexpr CubicBezier kMorphCurve{0.2, 0.8, 0.2, 1.0};
constexpr double kEntrySeconds = 0.18;
// How many pixels below its place the card starts an entry.
constexpr double kEntryRise = 6;

using Shape = GtkChatPanelMount::State::Shape;

GdkRectangle pixels(const UIRect& r);

// The card's own rectangle, in its coordinates.
Shape wholeCard(const GtkChatPanelMount::State* s) {
  // Takes the size after rounding, so the clip matches the allocation that placeChatCard makes
  // from the same rectangle.
  const GdkRectangle card = pixels(s->drawn);
  return {{0, 0, static_cast<double>(card.width), static_cast<double>(card.height)},
          s->embedded ? 0 : kCornerRadius};
}

// How far the card's top lies below the top of the taller view it shows.
double cardOffset(GtkWidget* frame, const GtkChatPanelMount::State* s) {
  // A view 500 high behind a card 300 high gives 200; with equal heights it is 0.
  return std::max(0, gtk_widget_get_allocated_height(frame) - pixels(s->drawn).height);
}

Shape sourceShape(const UIRect& source) {
  // A source 40 high becomes a pill with radius 20; from a height of 57 on the radius stays at
  // 28.5.
  return {source, std::min(source.height * 0.5, 28.5)};
}

void roundedRectangle(cairo_t* cr, const Shape& shape) {
  const UIRect& r = shape.rect;
  // A radius beyond half a side would make the arcs overlap, so 18 on a shape 100 by 20 becomes
  // 10.
  const double radius = std::max(0.0, std::min({shape.radius, r.width / 2, r.height / 2}));
  cairo_new_sub_path(cr);
  cairo_arc(cr, r.x + r.width - radius, r.y + radius, radius, -M_PI / 2, 0);
  cairo_arc(cr, r.x + r.width - radius, r.y + r.height - radius, radius, 0, M_PI / 2);
  cairo_arc(cr, r.x + radius, r.y + r.height - radius, radius, M_PI / 2, M_PI);
  cairo_arc(cr, r.x + radius, r.y + radius, radius, M_PI, 3 * M_PI / 2);
  cairo_close_path(cr);
}

// Runs before the card draws its page: whatever lies outside the outline
// is never drawn.
gboolean clipCard(GtkWidget* frame, cairo_t* cr, gpointer data) {
  auto* s = static_cast<GtkChatPanelMount::State*>(data);
  Shape shape = s->shape.value_or(wholeCard(s));
  // The outline is in the card's coordinates, but drawing starts at the top of the view, which may
  // lie higher.
  shape.rect.y += cardOffset(frame, s);
  roundedRectangle(cr, shape);
  cairo_clip(cr);
  // FALSE lets the default handler go on and draw the page under this clip.
  return FALSE;
}

// Presses on the part of the view above the card go to what lies below:
// the overlay's window for the card takes input in the card's rectangle
// only (`offset` down from the view's top).
void limitInput(GtkChatPanelMount::State* s, int offset, int width, int height) {
  GdkWindow* window = gtk_widget_get_parent_window(s->frame.get());
  // As in limitBackdropInput, the overlay's own window must keep its full input area.
  if (!window || window == gtk_widget_get_window(s->overlay.get())) return;
  const cairo_rectangle_int_t card{0, offset, width, height};
  cairo_region_t* region = cairo_region_create_rectangle(&card);
  gdk_window_input_shape_combine_region(window, region, 0, 0);
  cairo_region_destroy(region);
}

UIRect between(const UIRect& from, const UIRect& to, double f) {
  // An f of 0 gives the start and 1 the end; a height going from 300 to 500 is 350 at 0.25.
  const auto mix = [f](double a, double b) { return a + (b - a) * f; };
  return {mix(from.x, to.x), mix(from.y, to.y), mix(from.width, to.width),
          mix(from.height, to.height)};
}

// Position and size are rounded separately, halves away from zero. Sizes never fall below 1, so a
// rectangle that was not placed yet still gives a valid allocation.
GdkRectangle pixels(const UIRect& r) {
  return {static_cast<int>(std::lround(r.x)), static_cast<int>(std::lround(r.y)),
          std::max(1, static_cast<int>(std::lround(r.width))),
          std::max(1, static_cast<int>(std::lround(r.height)))};
}

gboolean placeChatCard(GtkOverlay*, GtkWidget* child, GdkRectangle* allocation, gpointer data) {
  auto* s = static_cast<GtkChatPanelMount::State*>(data);
  // FALSE leaves a child to the overlay's default placement, here while unmounted and at the end
  // for layers that are not the chat's.
  if (!s->isMounted) return FALSE;
  UIRect drawn = s->drawn;
  drawn.y += s->entryOffset;
  const GdkRectangle card = pixels(drawn);
  if (child == s->frame.get()) {
    int minimumWidth = 0;
    int minimumHeight = 0;
    gtk_widget_get_preferred_width(child, &minimumWidth, nullptr);
    gtk_widget_get_preferred_height(child, &minimumHeight, nullptr);
    *allocation = card;
    allocation->width = std::max(card.width, minimumWidth);
    allocation->height = std::max(card.height, minimumHeight);
    if (s->viewHeight && !s->embedded) {
      // The view grows upwards from the card's bottom: a card at y 200 and 300 high with a view
      // height of 500 gives y 0 and height 500. A view height below the card's is raised to the
      // card's.
      const int view = std::max(card.height, static_cast<int>(std::lround(*s->viewHeight)));
      allocation->y = card.y + card.height - view;
      allocation->height = std::max(view, minimumHeight);
    }
    // The view may keep its allocation while the card moves over it: the
    // outline it is clipped to changed all the same.
    limitInput(s, allocation->height - card.height, allocation->width, card.height);
    gtk_widget_queue_draw(child);
    // Everything the view covered before and covers now is drawn again,
    // beneath it first: not only the card's rectangles, since the view may
    // stand taller than its card and what shows through it changed too.
    if (s->shownView && !gdk_rectangle_equal(&*s->shownView, allocation)) {
      GdkRectangle both;
      gdk_rectangle_union(&*s->shownView, allocation, &both);
      gtk_widget_queue_draw_area(s->overlay.get(), both.x, both.y, both.width, both.height);
    }
    s->shownView = *allocation;
    return TRUE;
  }
  // A strip along the card's top edge: a card 400 wide at x 100 gets a grip 360 wide at x 120.
  if (child == s->grip.get()) {
    *allocation = {card.x + kGripInset, card.y, std::max(1, card.width - 2 * kGripInset),
                   kGripHeight};
    return TRUE;
  }
  if (child == s->backdrop.get()) {
    *allocation = pixels(s->bandArea());
    // The input area depends on the band's rectangle and the overlay's height, so it is set again
    // with each allocation.
    s->limitBackdropInput();
    return TRUE;
  }
  return FALSE;
}

// The page's colour over the band, the fade above it from that colour to
// nothing; while a morph runs, only what its gradient mask reveals from the
// content's bottom up.
gboolean drawChatFooterBand(GtkWidget* view, cairo_t* cr, gpointer data) {
  auto* s = static_cast<GtkChatPanelMount::State*>(data);
  if (!s->band) return TRUE;
  // The colour is resolved at each draw, which is why a change of appearance only has to queue
  // one.
  const Appearance appearance = s->appearance ? s->appearance->appearance() : Appearance::light;
  const UIColor page = UIColor::fromRGB(s->pageColour.resolve(appearance));
  const double width = gtk_widget_get_allocated_width(view);
  const double height = gtk_widget_get_allocated_height(view);
  const double fade = std::min(s->band->fade, height);
  // Drawn over what the window shows below it (never cleared: that would
  // erase the note).
  cairo_push_group(cr);
  // Band and fade are joined in one group, so that the mask below applies to them as a single
  // picture.
  cairo_set_source_rgba(cr, page.red, page.green, page.blue, page.alpha);
  cairo_rectangle(cr, 0, fade, width, height - fade);
  cairo_fill(cr);
  if (fade > 0) {
    // The gradient runs upwards: stop 0 lies at the top of the opaque part, stop 1 at the top of
    // the view.
    cairo_pattern_t* gradient = cairo_pattern_create_linear(0, fade, 0, 0);
    cairo_pattern_add_color_stop_rgba(gradient, 0, page.red, page.green, page.blue, page.alpha);
    cairo_pattern_add_color_stop_rgba(gradient, 1, page.red, page.green, page.blue, 0);
    cairo_set_source(cr, gradient);
    cairo_rectangle(cr, 0, 0, width, fade);
    cairo_fill(cr);
    cairo_pattern_destroy(gradient);
  }
  cairo_pop_group_to_source(cr);
  if (!s->reveal) {
    cairo_paint(cr);
    return TRUE;
  }
  // The mask's edge, `reveal` up from the content's bottom, in the view's
  // coordinates (the view lies at the band's top in the overlay, in a window
  // of its own); wholly covering from 32 points below it.
  const double contentHeight = gtk_widget_get_allocated_height(s->overlay.get());
  const double edge = contentHeight - *s->reveal - pixels(s->bandArea()).y;
  // With content 600 high, a reveal of 80 and an area from 476, the edge is at 44 and the mask is
  // solid from 76, the same line from which limitBackdropInput takes presses. The two have to
  // change together.
  const double solid = edge + std::min(32.0, std::max(*s->reveal, 1.0));
  cairo_pattern_t* mask = cairo_pattern_create_linear(0, edge, 0, solid);
  cairo_pattern_add_color_stop_rgba(mask, 0, 0, 0, 0, 0);
  cairo_pattern_add_color_stop_rgba(mask, 1, 0, 0, 0, 1);
  cairo_mask(cr, mask);
  cairo_pattern_destroy(mask);
  return TRUE;
}

// Presses on the band go nowhere below it.
gboolean absorbChatFooterPress(GtkWidget*, GdkEventButton*, gpointer) {
  return TRUE;
}

// The deepest shown window under (x, y) of `window` that is none of the
// chat's own.
GdkWindow* windowBelowChatFooter(GdkWindow* window, int x, int y,
                                 const std::vector<GdkWindow*>& own) {
  // GDK lists children from the top of the stack down, so the first match is the one on top. The
  // search goes on inside it in its own coordinates; a window with no match among its children is
  // the answer itself.
  for (GList* child = gdk_window_peek_children(window); child; child = child->next) {
    auto* below = static_cast<GdkWindow*>(child->data);
    if (std::find(own.begin(), own.end(), below) != own.end() || !gdk_window_is_visible(below))
      continue;
    int left = 0;
    int top = 0;
    gdk_window_get_position(below, &left, &top);
    if (x < left || y < top || x >= left + gdk_window_get_width(below) ||
        y >= top + gdk_window_get_height(below))
      continue;
    return windowBelowChatFooter(below, x - left, y - top, own);
  }
  return window;
}

// Scrolling over the band scrolls what lies below it: the event goes on as
// if the band were not there.
gboolean passChatFooterScroll(GtkWidget* view, GdkEventScroll* event, gpointer data) {
  auto* s = static_cast<GtkChatPanelMount::State*>(data);
  GtkWidget* top = gtk_widget_get_toplevel(view);
  GdkWindow* root = top ? gtk_widget_get_window(top) : nullptr;
  if (!root) return TRUE;
  std::vector<GdkWindow*> own;
  // Both the window a part draws in and the one the overlay keeps it in can belong to the chat.
  for (GtkWidget* part : {s->backdrop.get(), s->frame.get(), s->grip.get()}) {
    if (GdkWindow* window = gtk_widget_get_parent_window(part)) own.push_back(window);
    if (GdkWindow* window = gtk_widget_get_window(part)) own.push_back(window);
  }
  // A part without a window of its own may name a shared window here. Left in the list, that
  // window would make the search skip all of the content.
  own.erase(std::remove(own.begin(), own.end(), root), own.end());
  own.erase(std::remove(own.begin(), own.end(), gtk_widget_get_window(s->overlay.get())),
            own.end());
  int originX = 0;
  int originY = 0;
  gdk_window_get_origin(root, &originX, &originY);
  const int x = static_cast<int>(std::floor(event->x_root)) - originX;
  const int y = static_cast<int>(std::floor(event->y_root)) - originY;
  GdkWindow* target = windowBelowChatFooter(root, x, y, own);
  if (!target || std::find(own.begin(), own.end(), target) != own.end()) return TRUE;
  int targetX = 0;
  int targetY = 0;
  gdk_window_get_origin(target, &targetX, &targetY);
  // GTK still owns the event being handled, so its window and position are changed in a copy.
  GdkEvent* copy = gdk_event_copy(reinterpret_cast<GdkEvent*>(event));
  // The copy gives up its own window and holds the one below.
  const auto previous = GObjectPtr<GdkWindow>::adopt(copy->scroll.window);
  copy->scroll.window = GObjectPtr<GdkWindow>::retain(target).release();
  copy->scroll.x = event->x_root - targetX;
  copy->scroll.y = event->y_root - targetY;
  // GTK finds the widget from the window now in the event and delivers the copy there as an
  // ordinary scroll. The original ends here with TRUE.
  gtk_main_do_event(copy);
  gdk_event_free(copy);
  return TRUE;
}

gboolean animateCard(GtkWidget* overlay, GdkFrameClock* clock, gpointer data) {
  auto* s = static_cast<GtkChatPanelMount::State*>(data);
  if (!s->animation) {
    s->tick = 0;
    return G_SOURCE_REMOVE;
  }
  const std::int64_t now = gdk_frame_clock_get_frame_time(clock);
  // Time counts from the first tick, so a delay before it does not shorten the move; 50 ms after
  // that tick the progress is 0.25.
  if (s->animation->start < 0) s->animation->start = now;
  const double elapsed = static_cast<double>(now - s->animation->start) / 1e6;
  const double progress = std::min(1.0, elapsed / kAnimationSeconds);
  s->drawn = between(s->animation->from, s->target, kEaseInOut.valueAt(progress));
  s->frames.push_back({now, s->drawn});
  gtk_widget_queue_resize(overlay);
  if (progress < 1) return G_SOURCE_CONTINUE;
  // Set exactly, so that no rounding of the curve remains.
  s->drawn = s->target;
  s->animation.reset();
  s->tick = 0;
  // The move's state is cleared before this call, since the listener may call place() again and
  // start a new tick callback.
  if (auto* listener = s->owner->listener()) listener->moveEnded();
  return G_SOURCE_REMOVE;
}

gboolean animateEntry(GtkWidget* overlay, GdkFrameClock* clock, gpointer data) {
  auto* s = static_cast<GtkChatPanelMount::State*>(data);
  const std::int64_t now = gdk_frame_clock_get_frame_time(clock);
  if (s->entryStart < 0) s->entryStart = now;
  const double elapsed = static_cast<double>(now - s->entryStart) / 1e6;
  const double progress = std::min(1.0, elapsed / kEntrySeconds);
  const double f = kMorphCurve.valueAt(progress);
  // The offset runs out as the card fades in: at f 0.5 the card is 3 pixels low and has half of
  // the opacity it is going to.
  s->entryOffset = kEntryRise * (1 - f);
  gtk_widget_set_opacity(s->frame.get(), s->opacity * f);
  s->frames.push_back(
      {now, {s->drawn.x, s->drawn.y + s->entryOffset, s->drawn.width, s->drawn.height}});
  gtk_widget_queue_resize(overlay);
  if (progress < 1) return G_SOURCE_CONTINUE;
  s->entryTick = 0;
  s->stopEntry();
  return G_SOURCE_REMOVE;
}

// Needs a running morph. The completion is moved out and the morph cleared before it runs, so it
// can start another one. After a closing morph the card is back at full opacity by then, so it is
// up to the completion to hide it before the next paint.
void endMorph(GtkChatPanelMount::State* s) {
  std::function<void()> completion = std::move(s->morph->completion);
  s->stopMorph();
  if (completion) completion();
}

gboolean animateMorph(GtkWidget*, GdkFrameClock* clock, gpointer data) {
  auto* s = static_cast<GtkChatPanelMount::State*>(data);
  if (!s->morph) {
    s->morphTick = 0;
    return G_SOURCE_REMOVE;
  }
  const std::int64_t now = gdk_frame_clock_get_frame_time(clock);
  if (s->morph->start < 0) s->morph->start = now;
  const double elapsed = static_cast<double>(now - s->morph->start) / 1e6;
  const double progress = std::min(1.0, elapsed / kMorphSeconds);
  const double f = kMorphCurve.valueAt(progress);
  const auto mix = [f](double a, double b) { return a + (b - a) * f; };
  // Only the outline changes; the card keeps its allocation, so the page is not laid out again for
  // each frame of a morph.
  s->shape = Shape{between(s->morph->from.rect, s->morph->to.rect, f),
                   mix(s->morph->from.radius, s->morph->to.radius)};
  s->opacity = mix(s->morph->opacityFrom, s->morph->opacityTo);
  s->reveal = mix(s->morph->revealFrom, s->morph->revealTo);
  s->limitBackdropInput();
  gtk_widget_queue_draw(s->backdrop.get());
  gtk_widget_set_opacity(s->frame.get(), s->opacity);
  gtk_widget_queue_draw(s->frame.get());
  s->morphFrames.push_back({now, s->shape->rect});
  if (progress < 1) return G_SOURCE_CONTINUE;
  // This callback ends by its return value; with the id still set, stopMorph would remove it as
  // well.
  s->morphTick = 0;
  endMorph(s);
  return G_SOURCE_REMOVE;
}

void chatContentAllocated(GtkWidget* overlay, GdkRectangle*, gpointer data) {
  auto* s = static_cast<GtkChatPanelMount::State*>(data);
  const UISize size{static_cast<double>(gtk_widget_get_allocated_width(overlay)),
                    static_cast<double>(gtk_widget_get_allocated_height(overlay))};
  if (s->lastContent == size) return;
  const bool first = !s->lastContent;
  s->lastContent = size;
  // The first size is only recorded, as are sizes that come while unmounted. While an idle call is
  // waiting, further changes need none of their own, since it says only that the size changed.
  if (first || !s->isMounted || !s->owner->listener() || s->resizedIdle != 0) return;
  // The card is placed anew as the overlay's children are positioned: a
  // resize queued while the overlay is being allocated is dropped by GTK,
  // and the card stayed where the old size put it (below a window made
  // smaller, out of sight).
  s->resizedIdle = g_idle_add(
      [](gpointer data) -> gboolean {
        auto* state = static_cast<GtkChatPanelMount::State*>(data);
        state->resizedIdle = 0;
        // Checked again, as the card may have been unmounted or have lost its listener since the
        // call was queued.
        if (auto* listener = state->owner->listener(); state->isMounted && listener)
          listener->contentResized();
        return G_SOURCE_REMOVE;
      },
      s);
}

// Works from root coordinates because the grip's window moves with the card during a drag, which
// would shift positions measured in it. With the window's origin at y 100 and the overlay 40 down
// in it, a y_root of 500 gives 360.
double contentY(GtkChatPanelMount::State* s, const GdkEventButton* event) {
  int originX = 0;
  int originY = 0;
  GdkWindow* window = gtk_widget_get_window(s->overlay.get());
  if (window) gdk_window_get_origin(window, &originX, &originY);
  GtkAllocation allocation;
  gtk_widget_get_allocation(s->overlay.get(), &allocation);
  if (!gtk_widget_get_has_window(s->overlay.get())) originY += allocation.y;
  return event->y_root - originY;
}

gboolean gripPressed(GtkWidget*, GdkEventButton* event, gpointer data) {
  auto* s = static_cast<GtkChatPanelMount::State*>(data);
  // The extra events GTK sends for double and triple clicks do not begin a resize.
  if (event->button != 1 || event->type != GDK_BUTTON_PRESS) return FALSE;
  if (auto* listener = s->owner->listener()) listener->resizeBegan(contentY(s, event));
  return TRUE;
}

gboolean gripMoved(GtkWidget*, GdkEventMotion* event, gpointer data) {
  auto* s = static_cast<GtkChatPanelMount::State*>(data);
  // A pointer that passes without the button held is no drag.
  if ((event->state & GDK_BUTTON1_MASK) == 0) return FALSE;
  // contentY reads only y_root, so an otherwise empty button event can carry the motion's
  // position.
  GdkEventButton position{};
  position.y_root = event->y_root;
  if (auto* listener = s->owner->listener()) listener->resizeMoved(contentY(s, &position));
  return TRUE;
}

gboolean gripReleased(GtkWidget*, GdkEventButton* event, gpointer data) {
  auto* s = static_cast<GtkChatPanelMount::State*>(data);
  if (event->button != 1) return FALSE;
  if (auto* listener = s->owner->listener()) listener->resizeEnded();
  return TRUE;
}

// Connected to both enter and leave; the event's type tells which one it is.
gboolean gripCrossed(GtkWidget* grip, GdkEventCrossing* event, gpointer data) {
  auto* s = static_cast<GtkChatPanelMount::State*>(data);
  s->hovering = event->type == GDK_ENTER_NOTIFY;
  gtk_widget_queue_draw(grip);
  return FALSE;
}

// The grip shows only under the pointer: a short rounded bar, centred.
gboolean drawGrip(GtkWidget* grip, cairo_t* cr, gpointer data) {
  auto* s = static_cast<GtkChatPanelMount::State*>(data);
  if (!s->hovering) return FALSE;
  const double width = gtk_widget_get_allocated_width(grip);
  // A third of the grip, at most 192: a grip 360 wide gets a bar of 120.
  const double bar = std::min(width / 3, 192.0);
  const double x = (width - bar) / 2;
  const double radius = 1.5;
  cairo_new_sub_path(cr);
  cairo_arc(cr, x + bar - radius, 1 + radius, radius, -M_PI / 2, 0);
  cairo_arc(cr, x + bar - radius, 3 - radius, radius, 0, M_PI / 2);
  cairo_arc(cr, x + radius, 3 - radius, radius, M_PI / 2, M_PI);
  cairo_arc(cr, x + radius, 1 + radius, radius, M_PI, 3 * M_PI / 2);
  cairo_close_path(cr);
  cairo_set_source_rgba(cr, 0.42, 0.42, 0.40, 0.55);
  cairo_fill(cr);
  return FALSE;
}

// A cursor is set on a GdkWindow, which exists only from "realize" on, and a grip realized again
// gets a new window.
void gripRealized(GtkWidget* grip, gpointer) {
  GdkWindow* window = gtk_widget_get_window(grip);
  if (!window) return;
  const auto cursor = GObjectPtr<GdkCursor>::adopt(
      gdk_cursor_new_from_name(gdk_window_get_display(window), "ns-resize"));
  gdk_window_set_cursor(window, cursor.get());
}

// The grip may be mapped later than showParts ran, for instance when the whole window is shown, so
// it is lifted here as well.
void gripMapped(GtkWidget*, gpointer data) {
  static_cast<GtkChatPanelMount::State*>(data)->raiseGrip();
}

void chatWindowClosing(GtkWidget*, gpointer data) {
  auto* s = static_cast<GtkChatPanelMount::State*>(data);
  if (auto* listener = s->owner->listener()) listener->windowClosing();
}

bool insideWidget(GtkWidget* widget, double xRoot, double yRoot) {
  GdkWindow* window = gtk_widget_get_window(widget);
  if (!gtk_widget_get_mapped(widget) || !window) return false;
  int originX = 0;
  int originY = 0;
  gdk_window_get_origin(window, &originX, &originY);
  GtkAllocation allocation;
  gtk_widget_get_allocation(widget, &allocation);
  // Without a window of its own, the widget's allocation is relative to the window it draws in.
  // The left and top edges count as inside below, the right and bottom ones do not.
  if (!gtk_widget_get_has_window(widget)) {
    originX += allocation.x;
    originY += allocation.y;
  }
  const double x = xRoot - originX;
  const double y = yRoot - originY;
  return x >= 0 && y >= 0 && x < allocation.width && y < allocation.height;
}

// The card's drawn rectangle, not the taller view it shows part of.
bool insideCard(GtkChatPanelMount::State* s, double xRoot, double yRoot) {
  GdkWindow* window = gtk_widget_get_window(s->overlay.get());
  if (!gtk_widget_get_mapped(s->frame.get()) || !window) return false;
  int originX = 0;
  int originY = 0;
  gdk_window_get_origin(window, &originX, &originY);
  GtkAllocation allocation;
  gtk_widget_get_allocation(s->overlay.get(), &allocation);
  if (!gtk_widget_get_has_window(s->overlay.get())) {
    originX += allocation.x;
    originY += allocation.y;
  }
  const double x = xRoot - originX;
  const double y = yRoot - originY;
  const UIRect& card = s->drawn;
  // The entry's offset is included as in placeChatCard, so a press is judged against where the
  // card is seen.
  const double top = card.y + s->entryOffset;
  return x >= card.x && y >= top && x < card.x + card.width && y < top + card.height;
}

// Called for this signal on any widget of the process and again for each parent a press bubbles
// to, so it drops other toplevels and repeats with the same time and root position. Every path
// returns TRUE, because FALSE would uninstall the hook.
gboolean chatCardPress(GSignalInvocationHint*, guint count, const GValue* values, gpointer data) {
  auto* s = static_cast<GtkChatPanelMount::State*>(data);
  if (count < 2 || !s->window) return TRUE;
  auto* widget = GTK_WIDGET(g_value_get_object(&values[0]));
  auto* event = static_cast<GdkEventButton*>(g_value_get_boxed(&values[1]));
  if (!widget || !event || event->type != GDK_BUTTON_PRESS) return TRUE;
  if (gtk_widget_get_toplevel(widget) != s->window.get()) return TRUE;
  if (event->time == s->lastPressTime && event->x_root == s->lastPressX &&
      event->y_root == s->lastPressY)
    return TRUE;
  s->lastPressTime = event->time;
  s->lastPressX = event->x_root;
  s->lastPressY = event->y_root;
  // A press on the grip counts as inside. A hidden card or grip is not mapped and so cannot be
  // hit.
  const bool outside = !insideCard(s, event->x_root, event->y_root) &&
                       !insideWidget(s->grip.get(), event->x_root, event->y_root);
  if (auto* listener = s->owner->listener()) listener->pointerPressed(outside);
  return TRUE;  // stay installed
}

}  // namespace

// Builds the three layers and connects their handlers, but adds nothing to the overlay yet. The
// card is put into the frame, so it must not have a parent when it comes here.
GtkChatPanelMount::GtkChatPanelMount(GtkWidget* overlay, GtkWidget* card,
                                     DesktopSettings* appearance, UIColorPair pageColour)
    : state_(std::make_unique<State>()) {
  State& s = *state_;
  s.owner = this;
  s.appearance = appearance;
  s.pageColour = pageColour;
  s.overlay = GObjectPtr<GtkWidget>::retain(overlay);
  s.card = GObjectPtr<GtkWidget>::retain(card);
  s.frame = GObjectPtr<GtkWidget>::retain(gtk_event_box_new());
  gtk_event_box_set_visible_window(GTK_EVENT_BOX(s.frame.get()), FALSE);
  gtk_container_add(GTK_CONTAINER(s.frame.get()), card);
  gtk_widget_show(card);
  s.frameDraw = SignalConnection::connect(s.frame.get(), "draw", G_CALLBACK(clipCard), &s);
  s.grip = GObjectPtr<GtkWidget>::retain(gtk_event_box_new());
  GtkWidget* grip = s.grip.get();
  gtk_widget_set_app_paintable(grip, TRUE);
  // The grip needs a window of its own to carry the cursor and to be raised above the card's.
  gtk_event_box_set_visible_window(GTK_EVENT_BOX(grip), TRUE);
  gtk_widget_add_events(grip, GDK_BUTTON_PRESS_MASK | GDK_BUTTON_RELEASE_MASK |
                                  GDK_BUTTON1_MOTION_MASK | GDK_ENTER_NOTIFY_MASK |
                                  GDK_LEAVE_NOTIFY_MASK);
  // Transparent over the page; only the bar is drawn.
  GdkScreen* screen = gtk_widget_get_screen(grip);
  // The visual has to be chosen before the grip is realized, since its window is created with it.
  if (GdkVisual* rgba = screen ? gdk_screen_get_rgba_visual(screen) : nullptr)
    gtk_widget_set_visual(grip, rgba);
  s.gripPress = SignalConnection::connect(grip, "button-press-event", G_CALLBACK(gripPressed), &s);
  s.gripMotion = SignalConnection::connect(grip, "motion-notify-event", G_CALLBACK(gripMoved), &s);
  s.gripRelease =
      SignalConnection::connect(grip, "button-release-event", G_CALLBACK(gripReleased), &s);
  s.gripEnter = SignalConnection::connect(grip, "enter-notify-event", G_CALLBACK(gripCrossed), &s);
  s.gripLeave = SignalConnection::connect(grip, "leave-notify-event", G_CALLBACK(gripCrossed), &s);
  s.gripDraw = SignalConnection::connect(grip, "draw", G_CALLBACK(drawGrip), &s);
  s.gripRealize = SignalConnection::connect(grip, "realize", G_CALLBACK(gripRealized), &s);
  s.gripMap = SignalConnection::connect(grip, "map", G_CALLBACK(gripMapped), &s);
  s.backdrop = GObjectPtr<GtkWidget>::retain(gtk_event_box_new());
  GtkWidget* backdrop = s.backdrop.get();
  gtk_event_box_set_visible_window(GTK_EVENT_BOX(backdrop), FALSE);
  gtk_widget_set_app_paintable(backdrop, TRUE);
  gtk_widget_add_events(backdrop, GDK_BUTTON_PRESS_MASK | GDK_BUTTON_RELEASE_MASK |
                                      GDK_SCROLL_MASK | GDK_SMOOTH_SCROLL_MASK);
  // Keeps a gtk_widget_show_all on the window from showing the band, which is for showBackdrop to
  // decide.
  gtk_widget_set_no_show_all(backdrop, TRUE);
  s.backdropDraw = SignalConnection::connect(backdrop, "draw", G_CALLBACK(drawChatFooterBand), &s);
  s.backdropPress = SignalConnection::connect(backdrop, "button-press-event",
                                              G_CALLBACK(absorbChatFooterPress), &s);
  s.backdropRelease = SignalConnection::connect(backdrop, "button-release-event",
                                                G_CALLBACK(absorbChatFooterPress), &s);
  s.backdropScroll =
      SignalConnection::connect(backdrop, "scroll-event", G_CALLBACK(passChatFooterScroll), &s);
  if (appearance)
    s.appearanceChanges = appearance->observe([backdrop] { gtk_widget_queue_draw(backdrop); });
  s.surface = std::make_shared<GtkPaneSurface>(card);
  s.position =
      SignalConnection::connect(overlay, "get-child-position", G_CALLBACK(placeChatCard), &s);
  s.allocated =
      SignalConnection::connect(overlay, "size-allocate", G_CALLBACK(chatContentAllocated), &s);
  s.pressSignal = g_signal_lookup("button-press-event", GTK_TYPE_WIDGET);
}

GtkChatPanelMount::~GtkChatPanelMount() {
  // The idle call would otherwise run with a pointer to the freed State.
  if (state_->resizedIdle != 0) g_source_remove(std::exchange(state_->resizedIdle, 0));
  // Cleared before unmount(), so that nothing is reported during the removal.
  setListener(nullptr);
  unmount();
  state_->stopAnimation();
  state_->stopMorph();
  state_->stopEntry();
}

// Takes effect at the next mount() that adds the layers, as their order is set there.
void GtkChatPanelMount::mountBelowOtherLayers() {
  state_->belowOtherLayers = true;
}

std::shared_ptr<PaneSurface> GtkChatPanelMount::surface() const {
  return state_->surface;
}

void GtkChatPanelMount::mount() {
  State& s = *state_;
  GtkOverlay* overlay = GTK_OVERLAY(s.overlay.get());
  if (!s.isMounted) {
    // The backdrop directly below the card, the grip above it.
    int position = 0;
    for (GtkWidget* child : {s.backdrop.get(), s.frame.get(), s.grip.get()}) {
      if (gtk_widget_get_parent(child) != s.overlay.get()) gtk_overlay_add_overlay(overlay, child);
      // Positions 0, 1 and 2 put band, frame and grip below other layers; -1 moves each to the top
      // in turn, which gives the same order among the three.
      gtk_overlay_reorder_overlay(overlay, child, s.belowOtherLayers ? position++ : -1);
    }
    // showParts and showBackdrop read this, so it is set first.
    s.isMounted = true;
    s.showParts();
    s.showBackdrop();
  }
  // Recorded here so that an allocation of the same size after mounting is not reported as a
  // change.
  s.lastContent = contentSize();
  gtk_widget_queue_resize(s.overlay.get());
  GtkWidget* top = gtk_widget_get_toplevel(s.overlay.get());
  // Tried on each call, so a mount made before the overlay is in a window can be completed by
  // calling again; s.window keeps it from connecting twice.
  if (!s.window && top && GTK_IS_WINDOW(top)) {
    s.window = GObjectPtr<GtkWidget>::retain(top);
    s.hide = SignalConnection::connect(top, "hide", G_CALLBACK(chatWindowClosing), &s);
    s.destroy = SignalConnection::connect(top, "destroy", G_CALLBACK(chatWindowClosing), &s);
    s.pressHook = g_signal_add_emission_hook(s.pressSignal, 0, chatCardPress, &s, nullptr);
  }
}

void GtkChatPanelMount::unmount() {
  State& s = *state_;
  // What runs is stopped before the check below, and the completion of a morph cut off here is not
  // called.
  s.stopWatching();
  s.stopAnimation();
  s.stopMorph();
  s.stopEntry();
  if (!s.isMounted) return;
  s.isMounted = false;
  GtkWidget* overlay = s.overlay.get();
  // State holds its own references, so the widgets live on for the next mount(). A destroyed
  // window may have taken them out already, hence the check of the parent.
  for (GtkWidget* child : {s.backdrop.get(), s.frame.get(), s.grip.get()})
    if (gtk_widget_get_parent(child) == overlay)
      gtk_container_remove(GTK_CONTAINER(overlay), child);
}

bool GtkChatPanelMount::mounted() const {
  return state_->isMounted;
}

void GtkChatPanelMount::setHidden(bool value) {
  // An entry does not go on behind a hidden card; shown again, the card stands in its place.
  if (value) state_->stopEntry();
  state_->isHidden = value;
  state_->showParts();
}

bool GtkChatPanelMount::hidden() const {
  return state_->isHidden;
}

std::optional<UISize> GtkChatPanelMount::contentSize() const {
  GtkWidget* overlay = state_->overlay.get();
  if (!gtk_widget_get_toplevel(overlay) || !GTK_IS_WINDOW(gtk_widget_get_toplevel(overlay)))
    return std::nullopt;
  const int width = gtk_widget_get_allocated_width(overlay);
  const int height = gtk_widget_get_allocated_height(overlay);
  // GTK reports 1 by 1 for a widget that has not been allocated yet, so that counts as no size.
  if (width <= 1 || height <= 1) return std::nullopt;
  return UISize{static_cast<double>(width), static_cast<double>(height)};
}

void GtkChatPanelMount::place(UIRect frame, bool animate) {
  State& s = *state_;
  // Asked for where it is going already: a running move goes on.
  if (s.target == frame) return;
  s.stopEntry();
  s.target = frame;
  const bool shown = s.isMounted && !s.isHidden && gtk_widget_get_mapped(s.overlay.get());
  // A card that is not seen or was never placed has nothing to move from, so it jumps to its
  // frame; moveEnded is not reported for a jump.
  if (!animate || !shown || s.drawn.width <= 0) {
    s.stopAnimation();
    s.drawn = frame;
    gtk_widget_queue_resize(s.overlay.get());
    return;
  }
  // A new target starts from where the card is drawn now.
  s.animation = State::Animation{s.drawn, -1};
  s.frames.clear();
  // A callback that is already running is kept: it finds the new animation, whose start of -1
  // makes it begin at the next tick.
  if (s.tick == 0) s.tick = gtk_widget_add_tick_callback(s.overlay.get(), animateCard, &s, nullptr);
}

UIRect GtkChatPanelMount::frame() const {
  // The rectangle as drawn now, which during a move is not yet the target, and without the entry's
  // offset.
  return state_->drawn;
}

bool GtkChatPanelMount::moving() const {
  return state_->animation.has_value();
}

void GtkChatPanelMount::setViewHeight(std::optional<double> height) {
  State& s = *state_;
  if (s.viewHeight == height) return;
  s.viewHeight = height;
  gtk_widget_queue_resize(s.overlay.get());
}

void GtkChatPanelMount::setResizeHandleShown(bool shown) {
  state_->gripWanted = shown;
  state_->showParts();
}

// The source is in the card's coordinates. Opening grows the clip from it to the whole card;
// closing shrinks the clip back to it while the page fades out.
void GtkChatPanelMount::morph(UIRect source, bool opening, bool animate,
                              std::function<void()> completion) {
  State& s = *state_;
  // Where the running morph is drawn now is where the next one starts.
  const bool running = s.morph.has_value();
  // Read before stopMorph, which resets outline, opacity and reveal.
  const Shape whole = wholeCard(&s);
  const Shape drawnShape = s.shape.value_or(whole);
  const double drawnOpacity = s.opacity;
  const std::optional<double> drawnReveal = s.reveal;
  if (running) {
    // The interrupted morph's completion is dropped; it is not called later either.
    s.morph->completion = {};
    s.stopMorph();
  }
  if (!animate || !s.isMounted || s.isHidden || !gtk_widget_get_mapped(s.frame.get())) {
    // With nothing to animate the completion runs at once, before this method returns.
    if (completion) completion();
    return;
  }
  State::Morph m;
  // The backdrop's mask reaches 32 points above the source's top, or 64
  // above the card's top, measured up from the content's bottom.
  const double contentHeight = gtk_widget_get_allocated_height(s.overlay.get());
  // With content 600 high, the card at y 200 and the source 340 down in it, this is 600 - 540 + 32
  // = 92, and the card's value is 600 - 200 + 64 = 464. At least 1 is revealed.
  const double sourceReveal = std::max(contentHeight - (s.drawn.y + source.y) + 32, 1.0);
  const double cardReveal = std::max(contentHeight - s.drawn.y + 64, 1.0);
  m.revealFrom = running && drawnReveal ? *drawnReveal : (opening ? sourceReveal : cardReveal);
  m.revealTo = opening ? cardReveal : sourceReveal;
  const Shape from = sourceShape(source);
  m.from = running ? drawnShape : (opening ? from : whole);
  m.to = opening ? whole : from;
  // An interrupted morph goes on from its current opacity, so turning it round halfway shows no
  // jump.
  m.opacityFrom = running ? drawnOpacity : (opening ? 0.15 : 1.0);
  m.opacityTo = opening ? 1.0 : 0.0;
  m.completion = std::move(completion);
  s.morph = std::move(m);
  // The first state is applied at once; otherwise a paint before the first tick would show the
  // whole card.
  s.shape = s.morph->from;
  s.opacity = s.morph->opacityFrom;
  s.reveal = s.morph->revealFrom;
  s.limitBackdropInput();
  gtk_widget_queue_draw(s.backdrop.get());
  gtk_widget_set_opacity(s.frame.get(), s.opacity);
  gtk_widget_queue_draw(s.frame.get());
  s.morphFrames.clear();
  s.morphTick = gtk_widget_add_tick_callback(s.overlay.get(), animateMorph, &s, nullptr);
}

// Jumps to the end and runs the completion, unlike cancelMorph, which drops it.
void GtkChatPanelMount::finishMorph() {
  if (state_->morph) endMorph(state_.get());
}

void GtkChatPanelMount::cancelMorph() {
  State& s = *state_;
  if (!s.morph) return;
  s.morph->completion = {};
  s.stopMorph();
}

bool GtkChatPanelMount::morphing() const {
  return state_->morph.has_value();
}

void GtkChatPanelMount::setFooterBackdrop(std::optional<FooterBackdropBand> band) {
  State& s = *state_;
  if (s.band == band) return;
  s.band = band;
  s.showBackdrop();
  // Without a band the widget is hidden already, so there is nothing to lay out.
  if (!band) return;
  gtk_widget_queue_resize(s.overlay.get());
  // Queued besides the resize, since a band can divide the same area differently between fade and
  // opaque part, and its allocation then stays equal.
  gtk_widget_queue_draw(s.backdrop.get());
}

GtkWidget* GtkChatPanelMount::backdropForTesting() const {
  const State& s = *state_;
  return s.isMounted && s.band && gtk_widget_get_visible(s.backdrop.get()) ? s.backdrop.get()
                                                                           : nullptr;
}

std::optional<double> GtkChatPanelMount::backdropRevealForTesting() const {
  return state_->reveal;
}

const std::vector<GtkChatPanelMount::Frame>& GtkChatPanelMount::morphFramesForTesting() const {
  return state_->morphFrames;
}

std::optional<UIRect> GtkChatPanelMount::morphShapeForTesting() const {
  if (!state_->shape) return std::nullopt;
  return state_->shape->rect;
}

void GtkChatPanelMount::focus() {
  gtk_widget_grab_focus(state_->card.get());
}

void GtkChatPanelMount::setEmbedded(bool embedded) {
  if (state_->embedded == embedded) return;
  state_->embedded = embedded;
  // The corner radius is read at each draw, so the outline needs only a redraw.
  gtk_widget_queue_draw(state_->frame.get());
}

void GtkChatPanelMount::enter(bool animate) {
  State& s = *state_;
  // An entry that is still running ends first, so there is never more than one such callback.
  s.stopEntry();
  if (!animate || !s.isMounted || s.isHidden || !gtk_widget_get_mapped(s.overlay.get())) return;
  s.entryStart = -1;
  s.entryOffset = kEntryRise;
  s.frames.clear();
  // Invisible and lowered from now on, so the card does not flash in its final place before the
  // first tick.
  gtk_widget_set_opacity(s.frame.get(), 0);
  gtk_widget_queue_resize(s.overlay.get());
  s.entryTick = gtk_widget_add_tick_callback(s.overlay.get(), animateEntry, &s, nullptr);
}

bool GtkChatPanelMount::entering() const {
  return state_->entryTick != 0;
}

const std::vector<GtkChatPanelMount::Frame>& GtkChatPanelMount::animationFramesForTesting() const {
  return state_->frames;
}

GtkWidget* GtkChatPanelMount::gripForTesting() const {
  return state_->grip.get();
}

}  // namespace norvale
