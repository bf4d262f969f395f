/*
 * Keeps one piece of content in a fixed-size dialog window that stays hidden until it is
 * presented. The window is created once and destroyed with the object, so setContent(), present()
 * and dismiss() can be repeated in between. The stored size serves both the content's size request
 * and the centring over the parent.
 */
#include "platform/gtk/GtkContentSheet.h"

#include <gtk/gtk.h>

#include <cmath>

#include "platform/gtk/GtkShellWindow.h"
#include "platform/gtk/GtkViewHelpers.h"

namespace norvale {

namespace {

using gtk_views::px;

// The top centre of the parent's content, in root coordinates, for a
// window `width` wide.
void placeOnParent(GtkWindow* sheet, GtkWindow* parent, int width) {
  // Null until the parent is realized; the sheet's position is then left to the window manager.
  GdkWindow* surface = gtk_widget_get_window(GTK_WIDGET(parent));
  if (!surface) return;
  int x = 0;
  int y = 0;
  gdk_window_get_origin(surface, &x, &y);
  const int parentWidth = gtk_widget_get_allocated_width(GTK_WIDGET(parent));
  // A parent at x 100 and 1000 wide puts a 400 wide sheet at 100 + 300 = 400.
  gtk_window_move(sheet, x + (parentWidth - width) / 2, y);
}

}  // namespace

GtkContentSheet::GtkContentSheet(const std::string& title, UISize size) : size_(size) {
  window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  auto* window = GTK_WINDOW(window_);
  gtk_window_set_title(window, title.c_str());
  gtk_window_set_type_hint(window, GDK_WINDOW_TYPE_HINT_DIALOG);
  gtk_window_set_deletable(window, FALSE);
  gtk_window_set_resizable(window, FALSE);
  gtk_window_set_skip_taskbar_hint(window, TRUE);
  gtk_window_set_default_size(window, px(size.width), px(size.height));
  // Escape and the window manager's close would end the sheet behind its
  // owner's back.
  g_signal_connect(window_, "delete-event", G_CALLBACK(gtk_true), nullptr);
}

GtkContentSheet::~GtkContentSheet() {
  gtk_widget_destroy(window_);
}

void GtkContentSheet::setContent(GtkWidget* content) {
  if (GtkWidget* old = gtk_bin_get_child(GTK_BIN(window_)))
    gtk_container_remove(GTK_CONTAINER(window_), old);
  if (!content) return;
  // A window that cannot be resized follows its child's request, so the size is set on the content
  // too.
  gtk_widget_set_size_request(content, px(size_.width), px(size_.height));
  gtk_container_add(GTK_CONTAINER(window_), content);
  gtk_widget_show_all(content);
}

void GtkContentSheet::present(GtkWindow* parent) {
  auto* window = GTK_WINDOW(window_);
  gtk_window_set_transient_for(window, parent);
  gtk_window_set_modal(window, parent != nullptr);
  // Destroyed along with its parent, the window would leave window_ dangling for the destructor.
  gtk_window_set_destroy_with_parent(window, FALSE);
  if (parent)
    placeOnParent(window, parent, px(size_.width));
  else
    gtk_window_set_position(window, GTK_WIN_POS_CENTER);
  gtk_widget_show(window_);
  gtk_window_present(window);
}

// Only hides the window: the content stays in it for the next present(), and the tie to the parent
// is dropped.
void GtkContentSheet::dismiss() {
  gtk_widget_hide(window_);
  gtk_window_set_transient_for(GTK_WINDOW(window_), nullptr);
  gtk_window_set_modal(GTK_WINDOW(window_), FALSE);
}

bool GtkContentSheet::shown() const {
  return gtk_widget_get_visible(window_);
}

UISize GtkContentSheet::size() const {
  return size_;
}

GtkWindow* GtkContentSheet::window() const {
  return GTK_WINDOW(window_);
}

GtkWindow* GtkContentSheet::windowOf(MainWindow& window) {
  if (auto* shell = dynamic_cast<GtkShellWindow*>(&window)) return GTK_WINDOW(shell->window());
  return nullptr;
}

}  // namespace norvale
