/*
 * Builds a rounded rectangle path and, on screens without a compositor, uses it to clip a window's
 * shape.
 */
#include "platform/gtk/GtkWindowShape.h"

#include <gtk/gtk.h>

#include <cmath>

namespace norvale {

void roundedRectanglePath(cairo_t* cr, double x, double y, double width, double height,
                          double radius) {
  // Without a new sub-path, the first arc would be joined by a line to whatever point the path had
  // reached.
  cairo_new_sub_path(cr);
  // The arcs run clockwise from the top right corner, and cairo draws the straight edges between
  // them.
  cairo_arc(cr, x + width - radius, y + radius, radius, -M_PI / 2, 0);
  cairo_arc(cr, x + width - radius, y + height - radius, radius, 0, M_PI / 2);
  cairo_arc(cr, x + radius, y + height - radius, radius, M_PI / 2, M_PI);
  cairo_arc(cr, x + radius, y + radius, radius, M_PI, 3 * M_PI / 2);
  cairo_close_path(cr);
}

void cutToRoundedShapeWithoutCompositor(GtkWidget* window, int width, int height, double radius) {
  if (gdk_screen_is_composited(gtk_widget_get_screen(window))) return;
  // One bit per pixel is enough: the region made from this mask is just the filled pixels.
  cairo_surface_t* mask = cairo_image_surface_create(CAIRO_FORMAT_A1, width, height);
  cairo_t* cr = cairo_create(mask);
  roundedRectanglePath(cr, 0, 0, width, height, radius);
  cairo_fill(cr);
  cairo_destroy(cr);
  cairo_region_t* shape = gdk_cairo_region_create_from_surface(mask);
  gtk_widget_shape_combine_region(window, shape);
  cairo_region_destroy(shape);
  cairo_surface_destroy(mask);
}

}  // namespace norvale
