/*
 * Builds a single top-level window in the constructor and keeps it until the destructor; present()
 * and dismiss() only show and hide it, so its child survives a dismissal. showText() swaps that
 * child for a fixed layout holding a label and records the label, from which the shown text is
 * read back. Sizes and positions arrive as doubles and lose their fractions on the way to GTK.
 */
#include "app/composition/GtkOnboardingAudioPanel.h"

#include <gtk/gtk.h>

namespace norvale {

GtkOnboardingAudioPanel::GtkOnboardingAudioPanel(GtkWindow* parent, const std::string& title,
                                                 UISize size, GtkWidget* content) {
  window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  auto* window = GTK_WINDOW(window_);
  gtk_window_set_title(window, title.c_str());
  gtk_window_set_type_hint(window, GDK_WINDOW_TYPE_HINT_DIALOG);
  gtk_window_set_deletable(window, FALSE);
  gtk_window_set_resizable(window, FALSE);
  gtk_window_set_skip_taskbar_hint(window, TRUE);
  gtk_window_set_default_size(window, static_cast<int>(size.width), static_cast<int>(size.height));
  // Without a parent the window is neither modal nor placed over anything: it stands alone.
  if (parent) {
    gtk_window_set_transient_for(window, parent);
    gtk_window_set_modal(window, TRUE);
    gtk_window_set_destroy_with_parent(window, TRUE);
    // Over its parent, as a sheet shows, even where no window manager
    // places dialogs.
    gtk_window_set_position(window, GTK_WIN_POS_CENTER_ON_PARENT);
  }
  // Escape and the window manager's close would otherwise end the setup
  // behind its owner's back.
  g_signal_connect(window_, "delete-event", G_CALLBACK(gtk_true), nullptr);
  if (content) {
    // A window that cannot be resized takes its size from what its child requests, so this
    // request, rather than the default size set above, gives the panel its size.
    gtk_widget_set_size_request(content, static_cast<int>(size.width),
                                static_cast<int>(size.height));
    gtk_container_add(GTK_CONTAINER(window_), content);
    // Must come before the next call: GTK makes a widget the window's focus only if it can take
    // focus.
    gtk_widget_set_can_focus(content, TRUE);
    gtk_window_set_focus(window, content);
  }
}

GtkOnboardingAudioPanel::~GtkOnboardingAudioPanel() {
  gtk_widget_destroy(window_);
}

GtkWindow* GtkOnboardingAudioPanel::window() const {
  return GTK_WINDOW(window_);
}

void GtkOnboardingAudioPanel::present() {
  gtk_widget_show_all(window_);
  gtk_window_present(GTK_WINDOW(window_));
}

void GtkOnboardingAudioPanel::dismiss() {
  gtk_widget_hide(window_);
}

UISize GtkOnboardingAudioPanel::frameSize() const {
  int width = 0;
  int height = 0;
  // GTK's figure leaves out the title bar and borders that a window manager adds.
  gtk_window_get_size(GTK_WINDOW(window_), &width, &height);
  return {static_cast<double>(width), static_cast<double>(height)};
}

std::optional<UISize> GtkOnboardingAudioPanel::contentSize() const {
  GtkWidget* child = gtk_bin_get_child(GTK_BIN(window_));
  if (!child) return std::nullopt;
  // GTK reports 1 x 1 for a widget before its first layout, hence the test against 1 below.
  // Content given 600 x 400 at construction therefore answers 600 x 400 even before the panel is
  // presented.
  int width = gtk_widget_get_allocated_width(child);
  int height = gtk_widget_get_allocated_height(child);
  // Not yet laid out: the size it asked for stands for its bounds.
  if (width <= 1 && height <= 1) gtk_widget_get_size_request(child, &width, &height);
  return UISize{static_cast<double>(width), static_cast<double>(height)};
}

void GtkOnboardingAudioPanel::showText(const std::string& text, UIRect labelFrame,
                                       UISize viewSize) {
  // The old content (the web view's widget) belongs to its web view: only
  // taken out of the window here.
  if (GtkWidget* child = gtk_bin_get_child(GTK_BIN(window_)))
    gtk_container_remove(GTK_CONTAINER(window_), child);
  // A fixed layout puts its child at exact coordinates, so `labelFrame` counts from this view's
  // top left corner: an x of 20.7 places the label at 20.
  GtkWidget* view = gtk_fixed_new();
  gtk_widget_set_size_request(view, static_cast<int>(viewSize.width),
                              static_cast<int>(viewSize.height));
  label_ = gtk_label_new(text.c_str());
  gtk_label_set_line_wrap(GTK_LABEL(label_), TRUE);
  gtk_label_set_line_wrap_mode(GTK_LABEL(label_), PANGO_WRAP_WORD_CHAR);
  // A label centres its text in spare room by default; zero on both axes starts it at the frame's
  // top left.
  gtk_label_set_xalign(GTK_LABEL(label_), 0);
  gtk_label_set_yalign(GTK_LABEL(label_), 0);
  gtk_label_set_selectable(GTK_LABEL(label_), TRUE);
  gtk_widget_set_size_request(label_, static_cast<int>(labelFrame.width),
                              static_cast<int>(labelFrame.height));
  gtk_fixed_put(GTK_FIXED(view), label_, static_cast<int>(labelFrame.x),
                static_cast<int>(labelFrame.y));
  gtk_container_add(GTK_CONTAINER(window_), view);
  // New GTK 3 widgets start hidden, and the window may already be on screen with no further
  // present() to show them.
  gtk_widget_show_all(view);
}

std::string GtkOnboardingAudioPanel::shownTextForTesting() const {
  // Null until the first showText(); each later call points it at the new label.
  if (!label_) return {};
  const char* text = gtk_label_get_text(GTK_LABEL(label_));
  return text ? text : "";
}

}  // namespace norvale
