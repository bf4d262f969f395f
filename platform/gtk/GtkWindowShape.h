#pragma once

typedef struct _cairo cairo_t;
typedef struct _GtkWidget GtkWidget;

namespace norvale {

// A rounded rectangle as the current path of `cr` (a new sub-path).
void roundedRectanglePath(cairo_t* cr, double x, double y, double width, double height,
                          double radius);

// Without a compositor the clear corners of a rounded window show black:
// there the shown `window` (width × height) is cut to its rounded shape.
// Nothing on a composited screen. Main thread.
void cutToRoundedShapeWithoutCompositor(GtkWidget* window, int width, int height, double radius);

}  // namespace norvale
