/*
 * Shows a reminder as a small borderless window that stays above others and does not take the
 * keyboard focus. Each present() throws the previous window away and, if there is content and a
 * monitor, builds a new one, so no widget state carries over between reminders. The window is
 * placed under the main window's header when that window is mapped, otherwise in the top right
 * corner of the monitor's work area. Clicks reach the owner through the callbacks onDismiss,
 * onNote and onJoin; the panel does not close itself on a click.
 */
#include "platform/gtk/GtkReminderPanelView.h"

#include <gtk/gtk.h>

#include <utility>

#include "platform/glib/GObjectPtr.h"
#include "platform/gtk/GtkWindowShape.h"

namespace norvale {

namespace {

// The width and inset also place the window, and the height is the base for every child's vertical
// position, so changing one of them moves things as well as resizing them.
constexpr int kReminderPanelWidth = 360;
constexpr int kReminderPanelHeight = 145;
constexpr int kReminderPanelInset = 18;
// The tallest header a screen of the main window has: the note screen's
// title band, title row and pills. Below it, on every screen, the panel
// covers no header control and keeps one place however the screen changes.
constexpr int kMainWindowHeaderHeight = 148;

// The 14px radius has to agree with the radius given to the shape cut at the end of present().
constexpr const char* kReminderPanelStyle =
    "window.reminder-panel { border-radius: 14px; background-color: @theme_base_color; }"
    "label.reminder-title { font-weight: 600; font-size: 16px; }"
    "label.reminder-time { opacity: 0.7; }"
    "button.reminder-close { padding: 0; min-width: 25px; min-height: 25px; }";

// Buttons that refuse focus, so a click does not move keyboard focus to them.
GtkWidget* reminderButton(const char* label, const char* name) {
  GtkWidget* made = gtk_button_new_with_label(label);
  gtk_widget_set_name(made, name);
  gtk_widget_set_can_focus(made, FALSE);
  return made;
}

}  // namespace

// Owns the GTK window: resetting the pointer destroys the window with its buttons and their signal
// connections. That keeps the raw view pointer in those connections from outliving the view.
struct GtkReminderPanelView::Window {
  GtkWidget* window = nullptr;

  ~Window() {
    if (window != nullptr) gtk_widget_destroy(window);
  }
};

// The function is kept and asked again at each present(), so the panel follows whatever main
// window exists then. It may be empty or return null.
GtkReminderPanelView::GtkReminderPanelView(std::function<GtkWindow*()> mainWindow)
    : mainWindow_(std::move(mainWindow)) {}
GtkReminderPanelView::~GtkReminderPanelView() = default;

void* GtkReminderPanelView::windowForTesting() const {
  return window_ ? window_->window : nullptr;
}

// Null content means dismiss: the old window is removed and false is returned. The old window also
// goes when no monitor is found, so a failed call leaves nothing on screen. Otherwise the result
// is whether the new window is visible.
bool GtkReminderPanelView::present(const std::optional<Content>& content) {
  window_.reset();
  if (!content) return false;
  GdkDisplay* display = gdk_display_get_default();
  GdkMonitor* monitor = display ? gdk_display_get_primary_monitor(display) : nullptr;
  // Some displays report no primary monitor; the first one is used then.
  if (monitor == nullptr && display != nullptr) monitor = gdk_display_get_monitor(display, 0);
  if (monitor == nullptr) return false;
  GdkRectangle area;
  gdk_monitor_get_workarea(monitor, &area);

  window_ = std::make_unique<Window>();
  GtkWidget* window = window_->window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window), "Zunka");
  gtk_window_set_decorated(GTK_WINDOW(window), FALSE);
  // Kept above other windows and on every workspace, while the hints below keep it out of the
  // taskbar and pager and stop it from taking focus when it appears.
  gtk_window_set_keep_above(GTK_WINDOW(window), TRUE);
  gtk_window_stick(GTK_WINDOW(window));
  gtk_window_set_accept_focus(GTK_WINDOW(window), FALSE);
  gtk_window_set_focus_on_map(GTK_WINDOW(window), FALSE);
  gtk_window_set_skip_taskbar_hint(GTK_WINDOW(window), TRUE);
  gtk_window_set_skip_pager_hint(GTK_WINDOW(window), TRUE);
  gtk_window_set_type_hint(GTK_WINDOW(window), GDK_WINDOW_TYPE_HINT_UTILITY);
  gtk_window_set_resizable(GTK_WINDOW(window), FALSE);
  gtk_window_set_default_size(GTK_WINDOW(window), kReminderPanelWidth, kReminderPanelHeight);
  gtk_widget_set_size_request(window, kReminderPanelWidth, kReminderPanelHeight);
  // The fallback place. In a work area of 1920 × 1040 at (0, 27), left is 1920 - 360 - 18 = 1542
  // and top is 27 + 18 = 45.
  int left = area.x + area.width - kReminderPanelWidth - kReminderPanelInset;
  int top = area.y + kReminderPanelInset;
  GtkWindow* main = mainWindow_ ? mainWindow_() : nullptr;
  GdkWindow* mainSurface = main && gtk_widget_get_mapped(GTK_WIDGET(main))
                               ? gtk_widget_get_window(GTK_WIDGET(main))
                               : nullptr;
  if (mainSurface) {
    // The content's origin and size, without the frame's shadow margins.
    int x = 0;
    int y = 0;
    // The origin is in screen coordinates and the child's allocation is relative to it, so the two
    // add up. With an origin of (100, 50) and a content box of 1000 × 700 at (26, 23), left is 100
    // + 26 + 1000 - 360 - 18 = 748 and top is 50 + 23 + 148 + 18 = 239.
    gdk_window_get_origin(mainSurface, &x, &y);
    GtkWidget* content = gtk_bin_get_child(GTK_BIN(main));
    // Without a child, the main window's whole allocation stands in for the content.
    GtkAllocation box{0, 0, gtk_widget_get_allocated_width(GTK_WIDGET(main)),
                      gtk_widget_get_allocated_height(GTK_WIDGET(main))};
    if (content) gtk_widget_get_allocation(content, &box);
    left = x + box.x + box.width - kReminderPanelWidth - kReminderPanelInset;
    top = y + box.y + kMainWindowHeaderHeight + kReminderPanelInset;
  }
  gtk_window_move(GTK_WINDOW(window), left, top);
  gtk_style_context_add_class(gtk_widget_get_style_context(window), "reminder-panel");
  // One style sheet per screen for the whole run.
  static bool styled = false;
  // The sheet is added to the screen, not to this window, so adding it for each reminder would
  // pile up copies. The screen keeps its own reference to the provider after css lets go.
  if (!styled) {
    styled = true;
    auto css = GObjectPtr<GtkCssProvider>::adopt(gtk_css_provider_new());
    gtk_css_provider_load_from_data(css.get(), kReminderPanelStyle, -1, nullptr);
    gtk_style_context_add_provider_for_screen(gtk_widget_get_screen(window),
                                              GTK_STYLE_PROVIDER(css.get()),
                                              GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
  }

  // Children sit at fixed coordinates. Each y is written as panel height minus the distance from
  // the bottom minus the child's own height: the title gets 145 - 87 - 38 = 20, the time 60, the
  // close button 15 and the bottom row 97, which leaves 18 below it.
  GtkWidget* layout = gtk_fixed_new();
  gtk_container_add(GTK_CONTAINER(window), layout);

  GtkWidget* title = gtk_label_new(content->title.c_str());
  gtk_widget_set_name(title, "reminder-title");
  gtk_style_context_add_class(gtk_widget_get_style_context(title), "reminder-title");
  gtk_label_set_xalign(GTK_LABEL(title), 0);
  gtk_label_set_line_wrap(GTK_LABEL(title), TRUE);
  // The two-line limit works only together with wrapping and ellipsizing; longer titles end in an
  // ellipsis.
  gtk_label_set_lines(GTK_LABEL(title), 2);
  gtk_label_set_ellipsize(GTK_LABEL(title), PANGO_ELLIPSIZE_END);
  gtk_widget_set_size_request(title, 280, 38);
  gtk_fixed_put(GTK_FIXED(layout), title, 18, kReminderPanelHeight - 87 - 38);

  GtkWidget* time = gtk_label_new(content->time.c_str());
  gtk_widget_set_name(time, "reminder-time");
  gtk_style_context_add_class(gtk_widget_get_style_context(time), "reminder-time");
  gtk_label_set_xalign(GTK_LABEL(time), 0);
  gtk_widget_set_size_request(time, 280, 20);
  gtk_fixed_put(GTK_FIXED(layout), time, 18, kReminderPanelHeight - 65 - 20);

  GtkWidget* close = reminderButton("×", "reminder-close");
  gtk_widget_set_tooltip_text(close, "今回の通知を閉じる");
  // The visible label is just a cross, so assistive technology is given the tooltip's words
  // instead.
  if (AtkObject* accessible = gtk_widget_get_accessible(close))
    atk_object_set_name(accessible, "今回の通知を閉じる");
  gtk_style_context_add_class(gtk_widget_get_style_context(close), "reminder-close");
  gtk_button_set_relief(GTK_BUTTON(close), GTK_RELIEF_NONE);
  gtk_widget_set_size_request(close, 25, 25);
  // Starts at 320, clear of the title, which ends at 18 + 280 = 298.
  gtk_fixed_put(GTK_FIXED(layout), close, 320, kReminderPanelHeight - 105 - 25);

  GtkWidget* note = reminderButton("ノートを開く", "reminder-note");
  gtk_widget_set_size_request(note, 140, 30);
  gtk_fixed_put(GTK_FIXED(layout), note, 18, kReminderPanelHeight - 18 - 30);

  // The callbacks are read when clicked: the owner may set them later.
  g_signal_connect_swapped(close, "clicked", G_CALLBACK(+[](ReminderPanelView* self) {
                             // Calls a copy, so the function stays alive while it runs even if it
                             // replaces the callback or destroys the view.
                             if (auto handler = self->onDismiss) handler();
                           }),
                           static_cast<ReminderPanelView*>(this));
  // The pointer travels as untyped data and comes back as ReminderPanelView*, so it is converted
  // to that base before being passed; handing over the derived pointer could give a wrong address.
  g_signal_connect_swapped(note, "clicked", G_CALLBACK(+[](ReminderPanelView* self) {
                             if (auto handler = self->onNote) handler();
                           }),
                           static_cast<ReminderPanelView*>(this));
  // The join button exists only for content that can be joined; otherwise its place at the right
  // of the bottom row stays empty.
  if (content->canJoin) {
    GtkWidget* join = reminderButton("参加", "reminder-join");
    gtk_widget_set_size_request(join, 110, 30);
    gtk_fixed_put(GTK_FIXED(layout), join, 230, kReminderPanelHeight - 18 - 30);
    g_signal_connect_swapped(join, "clicked", G_CALLBACK(+[](ReminderPanelView* self) {
                               if (auto handler = self->onJoin) handler();
                             }),
                             static_cast<ReminderPanelView*>(this));
  }
  gtk_widget_show_all(window);
  // Comes after showing, when the window is realized and has a GDK window to shape.
  cutToRoundedShapeWithoutCompositor(window, kReminderPanelWidth, kReminderPanelHeight, 14);
  return gtk_widget_get_visible(window);
}

}  // namespace norvale
