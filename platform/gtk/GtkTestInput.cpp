#include "platform/gtk/GtkTestInput.h"

#include <gtk/gtk.h>

#include <initializer_list>

namespace norvale {

void clickForTesting(GtkWidget* widget, int x, int y, unsigned button) {
  GtkWidget* toplevel = gtk_widget_get_toplevel(widget);
  int tx = 0;
  int ty = 0;
  gtk_widget_translate_coordinates(widget, toplevel, x, y, &tx, &ty);
  GdkWindow* window = gtk_widget_get_window(toplevel);
  for (GdkEventType type : {GDK_BUTTON_PRESS, GDK_BUTTON_RELEASE})
    gdk_test_simulate_button(window, tx, ty, button, static_cast<GdkModifierType>(0), type);
}

void pressKeyForTesting(GtkWidget* widget, unsigned key) {
  GdkWindow* window = gtk_widget_get_window(gtk_widget_get_toplevel(widget));
  for (GdkEventType type : {GDK_KEY_PRESS, GDK_KEY_RELEASE})
    gdk_test_simulate_key(window, -1, -1, key, static_cast<GdkModifierType>(0), type);
}

}  // namespace norvale
