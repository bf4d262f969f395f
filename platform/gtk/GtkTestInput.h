#pragma once

typedef struct _GtkWidget GtkWidget;

namespace norvale {

// Desktop tests: a press and release of pointer button `button` at (x, y)
// of `widget`, sent through the X server to the widget's toplevel, as a
// user's click would arrive. The caller iterates the main loop afterwards.
void clickForTesting(GtkWidget* widget, int x, int y, unsigned button = 1);

// A press and release of key `key` (a GDK key value) sent to the toplevel of
// `widget`, which hands it to its focus widget.
void pressKeyForTesting(GtkWidget* widget, unsigned key);

}  // namespace norvale
