#include "platform/gtk/GtkShellWindowChrome.h"

#include <gtk/gtk.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <string>
#include <vector>

#include "platform/glib/GLibPtr.h"
#include "platform/glib/GObjectPtr.h"
#include "platform/glib/SignalConnection.h"
#include "platform/gtk/GtkShellWindow.h"
#include "platform/ui/WindowButtonLayout.h"

namespace norvale {

struct GtkShellWindowChrome::State {
  GtkShellWindowChrome* owner = nullptr;
  GtkShellWindow* shell = nullptr;
  TitlebarBehaviour behaviour;
  GtkWidget* band = nullptr;
  // The buttons at the window's leading edge, and those at its trailing
  // edge, as the desktop's decoration layout places them.
  GtkWidget* buttons = nullptr;
  GtkWidget* endButtons = nullptr;
  WindowButtonLayout layout;
  GtkWidget* trailing = nullptr;  // the layer holding the trailing view
  GtkWidget* trailingView = nullptr;
  std::array<GtkWidget*, 3> button{};
  // On the window, the band and the buttons.
  std::vector<SignalConnection> signals;
  UISize shapedFor{-1, -1};
  // The press a move would start from.
  guint pressButton = 0;

  UISize bandSize() const {
    return {static_cast<double>(gtk_widget_get_allocated_width(band)),
            static_cast<double>(gtk_widget_get_allocated_height(band))};
  }

  void shape() {
    GdkWindow* window = gtk_widget_get_window(band);
    if (!window || !gtk_widget_get_realized(band)) return;
    UISize size = bandSize();
    if (size == shapedFor) return;
    shapedFor = size;
    cairo_region_t* region = cairo_region_create();
    if (behaviour.inputRects) {
      for (const UIRect& r : behaviour.inputRects(size)) {
        cairo_rectangle_int_t rect{
            static_cast<int>(std::floor(r.x)), static_cast<int>(std::floor(r.y)),
            static_cast<int>(std::ceil(r.width)), static_cast<int>(std::ceil(r.height))};
        cairo_region_union_rectangle(region, &rect);
      }
    }
    gtk_widget_input_shape_combine_region(band, region);
    cairo_region_destroy(region);
  }

  TitlebarDoubleClick doubleClick() const {
    GCharPtr setting;
    g_object_get(gtk_widget_get_settings(band), "gtk-titlebar-double-click", setting.out(),
                 nullptr);
    return titlebarDoubleClick(setting ? setting.get() : "");
  }

  void toggleMaximize() {
    GtkWindow* window = GTK_WINDOW(shell->window());
    if (gtk_window_is_maximized(window))
      gtk_window_unmaximize(window);
    else
      gtk_window_maximize(window);
  }

  void perform(TitlebarGesture gesture, GdkEvent* event) {
    GtkWindow* window = GTK_WINDOW(shell->window());
    switch (gesture) {
      case TitlebarGesture::none:
        return;
      case TitlebarGesture::beginMove: {
        double rootX = 0;
        double rootY = 0;
        gdk_event_get_root_coords(event, &rootX, &rootY);
        gtk_window_begin_move_drag(window, static_cast<int>(pressButton), static_cast<int>(rootX),
                                   static_cast<int>(rootY), gdk_event_get_time(event));
        break;
      }
      case TitlebarGesture::toggleMaximize:
      case TitlebarGesture::toggleMaximizeVertically:  // GTK 3 has no vertical-only maximise
        toggleMaximize();
        break;
      case TitlebarGesture::minimize:
        gtk_window_iconify(window);
        break;
      case TitlebarGesture::lower:
        if (GdkWindow* gdk = gtk_widget_get_window(shell->window())) gdk_window_lower(gdk);
        break;
      case TitlebarGesture::showMenu:
        if (GdkWindow* gdk = gtk_widget_get_window(shell->window()))
          gdk_window_show_window_menu(gdk, event);
        break;
    }
    if (owner->onGesture) {
      auto callback = owner->onGesture;
      callback(gesture);
    }
  }

  TitlebarGesture ask(const TitlebarPointer& pointer) {
    return behaviour.pointer ? behaviour.pointer(pointer, bandSize()) : TitlebarGesture::none;
  }

  WindowButtonLayout::Metrics metrics() const {
    const std::array<UIRect, 3>& frames = behaviour.buttonFrames;
    WindowButtonLayout::Metrics m;
    m.size = frames[0].width;
    m.spacing = frames[1].x - frames[0].x - frames[0].width;
    m.edge = frames[0].x;
    m.top = frames[0].y;
    return m;
  }

  // Puts each button where the layout says, hides those it leaves out, and
  // moves the trailing view in past the buttons at that end.
  void placeButtons() {
    const WindowButtonLayout::Metrics m = metrics();
    const double step = m.size + m.spacing;
    for (std::size_t i = 0; i < button.size(); ++i) {
      GtkWidget* b = button[i];
      // Held while it moves from one layer to the other.
      const GObjectPtr<GtkWidget> held = GObjectPtr<GtkWidget>::retain(b);
      if (GtkWidget* parent = gtk_widget_get_parent(b))
        gtk_container_remove(GTK_CONTAINER(parent), b);
      const auto kind = static_cast<WindowButton>(i);
      const auto leading = std::find(layout.leading.begin(), layout.leading.end(), kind);
      const auto trailing = std::find(layout.trailing.begin(), layout.trailing.end(), kind);
      if (leading != layout.leading.end()) {
        const double x = m.edge + static_cast<double>(leading - layout.leading.begin()) * step;
        gtk_fixed_put(GTK_FIXED(buttons), b, static_cast<int>(x), static_cast<int>(m.top));
        gtk_widget_show(b);
      } else if (trailing != layout.trailing.end()) {
        // The trailing layer ends `edge` points before the window's edge.
        const double x = static_cast<double>(trailing - layout.trailing.begin()) * step;
        gtk_fixed_put(GTK_FIXED(endButtons), b, static_cast<int>(x), static_cast<int>(m.top));
        gtk_widget_show(b);
      } else {
        // Kept, hidden, until a layout names it again.
        gtk_fixed_put(GTK_FIXED(buttons), b, 0, 0);
        gtk_widget_hide(b);
      }
    }
    gtk_widget_set_margin_end(endButtons, static_cast<int>(m.edge));
    gtk_widget_set_margin_end(trailing, static_cast<int>(trailingMargin()));
  }

  // The trailing view's distance from the window's right edge: as far in as
  // the close button sits from the left, or past the buttons at that end.
  double trailingMargin() const {
    const double extent = layout.trailingExtent(metrics());
    return extent > 0 ? extent + kTrailingGap : kTrailingEdge;
  }

  void readLayout() {
    GCharPtr setting;
    g_object_get(gtk_widget_get_settings(shell->window()), "gtk-decoration-layout", setting.out(),
                 nullptr);
    WindowButtonLayout read = WindowButtonLayout::parse(setting ? setting.get() : "");
    if (read == layout && gtk_widget_get_parent(button[0])) return;
    layout = std::move(read);
    placeButtons();
    if (owner->onButtonLayout) {
      auto callback = owner->onButtonLayout;
      callback();
    }
  }

  void windowStateChanged(GdkWindowState state) {
    bool fullscreen = state & GDK_WINDOW_STATE_FULLSCREEN;
    gtk_widget_set_visible(band, !fullscreen);
    gtk_widget_set_visible(buttons, !fullscreen);
    gtk_widget_set_visible(endButtons, !fullscreen);
    gtk_widget_set_visible(trailing, !fullscreen);
    const char* icon = (state & GDK_WINDOW_STATE_MAXIMIZED) ? "window-restore-symbolic"
                                                            : "window-maximize-symbolic";
    gtk_button_set_image(GTK_BUTTON(button[2]),
                         gtk_image_new_from_icon_name(icon, GTK_ICON_SIZE_MENU));
  }

  static constexpr double kTrailingEdge = 12;
  static constexpr double kTrailingGap = 8;
};

namespace {

using ChromeState = GtkShellWindowChrome::State;

gboolean onPress(GtkWidget*, GdkEventButton* event, gpointer data) {
  auto* s = static_cast<ChromeState*>(data);
  if (event->type != GDK_BUTTON_PRESS && event->type != GDK_2BUTTON_PRESS) return TRUE;
  TitlebarPointer pointer;
  pointer.kind = TitlebarPointerKind::press;
  pointer.point = {event->x, event->y};
  pointer.button = static_cast<int>(event->button);
  pointer.clickCount = event->type == GDK_2BUTTON_PRESS ? 2 : 1;
  pointer.doubleClick = s->doubleClick();
  s->pressButton = event->button;
  s->perform(s->ask(pointer), reinterpret_cast<GdkEvent*>(event));
  return TRUE;
}

gboolean onChromeMotion(GtkWidget*, GdkEventMotion* event, gpointer data) {
  auto* s = static_cast<ChromeState*>(data);
  TitlebarPointer pointer;
  pointer.kind = TitlebarPointerKind::motion;
  pointer.point = {event->x, event->y};
  s->perform(s->ask(pointer), reinterpret_cast<GdkEvent*>(event));
  return TRUE;
}

gboolean onRelease(GtkWidget*, GdkEventButton* event, gpointer data) {
  auto* s = static_cast<ChromeState*>(data);
  TitlebarPointer pointer;
  pointer.kind = TitlebarPointerKind::release;
  pointer.point = {event->x, event->y};
  pointer.button = static_cast<int>(event->button);
  s->ask(pointer);
  return TRUE;
}

void onBandRealized(GtkWidget*, gpointer data) {
  auto* s = static_cast<ChromeState*>(data);
  s->shapedFor = {-1, -1};
  s->shape();
}

void onBandAllocated(GtkWidget*, GdkRectangle*, gpointer data) {
  static_cast<ChromeState*>(data)->shape();
}

gboolean onChromeWindowState(GtkWidget*, GdkEventWindowState* event, gpointer data) {
  static_cast<ChromeState*>(data)->windowStateChanged(event->new_window_state);
  return FALSE;
}

void onClose(GtkButton*, gpointer data) {
  gtk_window_close(GTK_WINDOW(static_cast<ChromeState*>(data)->shell->window()));
}

void onMinimise(GtkButton*, gpointer data) {
  gtk_window_iconify(GTK_WINDOW(static_cast<ChromeState*>(data)->shell->window()));
}

void onMaximise(GtkButton*, gpointer data) {
  static_cast<ChromeState*>(data)->toggleMaximize();
}

void onDecorationLayout(GObject*, GParamSpec*, gpointer data) {
  static_cast<ChromeState*>(data)->readLayout();
}

// The theme's button padding and minimum size would make the buttons larger
// than their frames and move their centres: the frames decide alone.
GtkCssProvider* exactButtonSize() {
  static GtkCssProvider* provider = [] {
    GtkCssProvider* css = gtk_css_provider_new();
    gtk_css_provider_load_from_data(
        css,
        "button.shell-window-button{min-width:0;min-height:0;padding:0;margin:0;border-width:0}",
        -1, nullptr);
    return css;
  }();
  return provider;
}

GtkWidget* windowButton(const char* icon, const char* styleClass, const char* name) {
  GtkWidget* button = gtk_button_new_from_icon_name(icon, GTK_ICON_SIZE_MENU);
  gtk_button_set_relief(GTK_BUTTON(button), GTK_RELIEF_NONE);
  gtk_widget_set_can_focus(button, FALSE);
  GtkStyleContext* style = gtk_widget_get_style_context(button);
  gtk_style_context_add_class(style, "titlebutton");
  gtk_style_context_add_class(style, "circular");
  gtk_style_context_add_class(style, styleClass);
  gtk_style_context_add_class(style, "shell-window-button");
  gtk_style_context_add_provider(style, GTK_STYLE_PROVIDER(exactButtonSize()),
                                 GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
  gtk_widget_set_tooltip_text(button, name);
  // An icon alone names nothing to assistive technologies.
  atk_object_set_name(gtk_widget_get_accessible(button), name);
  return button;
}

}  // namespace

GtkShellWindowChrome::GtkShellWindowChrome(GtkShellWindow& window, TitlebarBehaviour behaviour)
    : state_(std::make_unique<ChromeState>()) {
  auto* s = state_.get();
  s->owner = this;
  s->shell = &window;
  s->behaviour = std::move(behaviour);

  // A title bar that is never shown: the window is decorated by GTK itself
  // (resize edges, shadow) and the page fills it to the top.
  GtkWidget* noTitlebar = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 0);
  gtk_window_set_titlebar(GTK_WINDOW(window.window()), noTitlebar);

  // A drawing area has a window of its own and draws nothing: transparent,
  // and its input shape decides which points it takes.
  s->band = gtk_drawing_area_new();
  gtk_widget_set_name(s->band, "shell-titlebar-band");
  gtk_widget_set_halign(s->band, GTK_ALIGN_FILL);
  gtk_widget_set_valign(s->band, GTK_ALIGN_START);
  gtk_widget_set_size_request(s->band, -1, static_cast<int>(s->behaviour.bandHeight));
  gtk_widget_add_events(s->band,
                        GDK_BUTTON_PRESS_MASK | GDK_BUTTON_RELEASE_MASK | GDK_POINTER_MOTION_MASK);
  auto& signals = s->signals;
  signals.push_back(
      SignalConnection::connect(s->band, "button-press-event", G_CALLBACK(onPress), s));
  signals.push_back(
      SignalConnection::connect(s->band, "motion-notify-event", G_CALLBACK(onChromeMotion), s));
  signals.push_back(
      SignalConnection::connect(s->band, "button-release-event", G_CALLBACK(onRelease), s));
  signals.push_back(
      SignalConnection::connectAfter(s->band, "realize", G_CALLBACK(onBandRealized), s));
  signals.push_back(
      SignalConnection::connectAfter(s->band, "size-allocate", G_CALLBACK(onBandAllocated), s));
  // Pass-through: only the band's own shaped window takes input.
  window.addLayer(s->band, true);

  s->buttons = gtk_fixed_new();
  gtk_widget_set_halign(s->buttons, GTK_ALIGN_START);
  gtk_widget_set_valign(s->buttons, GTK_ALIGN_START);
  s->endButtons = gtk_fixed_new();
  gtk_widget_set_halign(s->endButtons, GTK_ALIGN_END);
  gtk_widget_set_valign(s->endButtons, GTK_ALIGN_START);
  static constexpr const char* kIcons[] = {"window-close-symbolic", "window-minimize-symbolic",
                                           "window-maximize-symbolic"};
  static constexpr const char* kClasses[] = {"close", "minimize", "maximize"};
  static constexpr const char* kNames[] = {"閉じる", "最小化", "最大化"};
  for (int i = 0; i < 3; ++i) {
    const UIRect& frame = s->behaviour.buttonFrames[static_cast<std::size_t>(i)];
    s->button[static_cast<std::size_t>(i)] = windowButton(kIcons[i], kClasses[i], kNames[i]);
    GtkWidget* b = s->button[static_cast<std::size_t>(i)];
    gtk_widget_set_size_request(b, static_cast<int>(frame.width), static_cast<int>(frame.height));
  }
  signals.push_back(SignalConnection::connect(s->button[0], "clicked", G_CALLBACK(onClose), s));
  signals.push_back(SignalConnection::connect(s->button[1], "clicked", G_CALLBACK(onMinimise), s));
  signals.push_back(SignalConnection::connect(s->button[2], "clicked", G_CALLBACK(onMaximise), s));
  // Pass-through as well: the buttons take their own clicks, the gaps
  // between them reach the page.
  window.addLayer(s->buttons, true);
  window.addLayer(s->endButtons, true);

  // The trailing view's layer: right-aligned, its centre on the buttons'
  // line (or the band's middle without buttons).
  s->trailing = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 0);
  gtk_widget_set_halign(s->trailing, GTK_ALIGN_END);
  gtk_widget_set_valign(s->trailing, GTK_ALIGN_START);
  const UIRect& close = s->behaviour.buttonFrames[0];
  const double line = close.height > 0 ? close.y + close.height / 2 : s->behaviour.bandHeight / 2;
  gtk_widget_set_size_request(s->trailing, -1, static_cast<int>(std::lround(2 * line)));
  window.addLayer(s->trailing, true);
  // Where the desktop puts a window's buttons, now and whenever it changes.
  s->readLayout();
  signals.push_back(SignalConnection::connect(gtk_widget_get_settings(window.window()),
                                              "notify::gtk-decoration-layout",
                                              G_CALLBACK(onDecorationLayout), s));

  signals.push_back(SignalConnection::connectAfter(window.window(), "window-state-event",
                                                   G_CALLBACK(onChromeWindowState), s));
}

void GtkShellWindowChrome::setTrailingView(GtkWidget* view) {
  auto* s = state_.get();
  if (s->trailingView) gtk_container_remove(GTK_CONTAINER(s->trailing), s->trailingView);
  s->trailingView = view;
  if (!view) return;
  gtk_widget_set_valign(view, GTK_ALIGN_CENTER);
  gtk_box_pack_end(GTK_BOX(s->trailing), view, FALSE, FALSE, 0);
  gtk_widget_show(view);
}

GtkWidget* GtkShellWindowChrome::trailingView() const {
  return state_->trailingView;
}

GtkShellWindowChrome::~GtkShellWindowChrome() {
  state_->signals.clear();
  gtk_widget_destroy(state_->band);
  gtk_widget_destroy(state_->buttons);
  gtk_widget_destroy(state_->endButtons);
  gtk_widget_destroy(state_->trailing);
}

double GtkShellWindowChrome::dragThreshold() {
  int threshold = 8;
  if (GtkSettings* settings = gtk_settings_get_default())
    g_object_get(settings, "gtk-dnd-drag-threshold", &threshold, nullptr);
  return threshold;
}

GtkWidget* GtkShellWindowChrome::band() const {
  return state_->band;
}

void GtkShellWindowChrome::reshape() {
  state_->shapedFor = {-1, -1};
  state_->shape();
}

GtkWidget* GtkShellWindowChrome::button(int index) const {
  return state_->button.at(static_cast<std::size_t>(index));
}

const WindowButtonLayout& GtkShellWindowChrome::buttonLayout() const {
  return state_->layout;
}

double GtkShellWindowChrome::leadingButtonsExtent() const {
  return state_->layout.leadingExtent(state_->metrics());
}

double GtkShellWindowChrome::trailingViewMargin() const {
  return state_->trailingMargin();
}

}  // namespace norvale
