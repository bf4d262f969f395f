#pragma once

#include <string>

typedef struct _GtkWidget GtkWidget;

namespace norvale {

// Desktop tests: a press and release of pointer button `button` at (x, y)
// of `widget`, sent through the X server to the widget's toplevel, as a
// user's click would arrive. The caller iterates the main loop afterwards.
void clickForTesting(GtkWidget* widget, int x, int y, unsigned button = 1);

// A press and release of key `key` (a GDK key value) sent to the toplevel of
// `widget`, which hands it to its focus widget.
void pressKeyForTesting(GtkWidget* widget, unsigned key);

// The keys of `accelerator` in GTK's notation ("<Primary>q") pressed and
// released through the X server's own input (XTest): the modifiers down,
// the key down and up, the modifiers up. The window holding the keyboard
// focus gets them, as a user's typing would arrive. False for an accelerator
// GTK cannot parse or a key the keyboard map lacks.
bool pressAcceleratorForTesting(const std::string& accelerator);

// A pointer click through the X server's own input (XTest) at (x, y) of the
// screen: the pointer moves there, then button 1 goes down and up.
void clickScreenForTesting(int x, int y);

// The two halves of that click: button 1 pressed at (x, y) of the screen and
// held, so that a test can change the page under the pointer, then released
// wherever the pointer is.
void pressScreenForTesting(int x, int y);
void releasePointerForTesting();

// One step of the scroll wheel downwards through XTest at (x, y) of the
// screen (button 5 down and up, as a wheel sends it).
void scrollScreenForTesting(int x, int y);
// The same upwards (button 4).
void scrollScreenUpForTesting(int x, int y);

// The same at the centre of `widget` (which must be mapped and not covered
// by another window); false when it is not on screen.
bool clickWidgetForTesting(GtkWidget* widget);

// Writes what the screen shows in the rectangle (x, y, width, height),
// clipped to the screen, to `path` as PNG; false when nothing could be read
// or written.
bool writeScreenPNGForTesting(int x, int y, int width, int height, const std::string& path);

// Makes the X server forget the pixels of `window`'s toplevel: a window of
// its own is laid over the whole of it and taken away again (the server
// keeps no copy of what it covered), so all of it is drawn anew from the
// widgets, and GDK is told the same. Nothing of an earlier frame can stay.
void discardWindowPixelsForTesting(GtkWidget* window);

}  // namespace norvale
