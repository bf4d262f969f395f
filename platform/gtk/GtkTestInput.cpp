/*
 * Sends pointer and key input for desktop tests, by GDK's simulation aimed at one toplevel or by
 * XTest, which moves the display's own pointer and keys so that whatever window lies there or has
 * the focus gets it. The XTest functions work only on an X11 display and flush their requests,
 * which could otherwise wait in Xlib's buffer. None of them runs the main loop, so a widget reacts
 * only after the caller does. The last two functions deal with pixels: one saves part of the
 * screen, the other forces a full redraw.
 */
#include "platform/gtk/GtkTestInput.h"

#include <gtk/gtk.h>

#include <algorithm>
#include <initializer_list>
#include <vector>

// Xlib's macros (None, Bool, Status...) must come after every C++ header.
#include <X11/extensions/XTest.h>
#include <X11/extensions/shape.h>
#include <gdk/gdkx.h>

#include "platform/glib/GObjectPtr.h"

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

bool pressAcceleratorForTesting(const std::string& accelerator) {
  guint key = 0;
  GdkModifierType modifiers = static_cast<GdkModifierType>(0);
  gtk_accelerator_parse(accelerator.c_str(), &key, &modifiers);
  if (key == 0) return false;
  GdkDisplay* gdk = gdk_display_get_default();
  if (!gdk || !GDK_IS_X11_DISPLAY(gdk)) return false;
  Display* display = GDK_DISPLAY_XDISPLAY(gdk);
  std::vector<KeyCode> held;
  const std::pair<GdkModifierType, KeySym> modifierKeys[] = {
      {GDK_CONTROL_MASK, XK_Control_L}, {GDK_SHIFT_MASK, XK_Shift_L}, {GDK_MOD1_MASK, XK_Alt_L}};
  for (const auto& [mask, symbol] : modifierKeys)
    if (modifiers & mask) held.push_back(XKeysymToKeycode(display, symbol));
  const KeyCode code = XKeysymToKeycode(display, key);
  // Checked before the first key goes down, so a failed call leaves no modifier held. Keycode 0
  // means the keyboard map has no key for the symbol.
  if (code == 0 || std::find(held.begin(), held.end(), 0) != held.end()) return false;
  for (KeyCode modifier : held) XTestFakeKeyEvent(display, modifier, True, CurrentTime);
  XTestFakeKeyEvent(display, code, True, CurrentTime);
  XTestFakeKeyEvent(display, code, False, CurrentTime);
  // Let go in reverse order, as nested keys: Control, Shift, key down; key, Shift, Control up.
  for (auto it = held.rbegin(); it != held.rend(); ++it)
    XTestFakeKeyEvent(display, *it, False, CurrentTime);
  XFlush(display);
  return true;
}

void clickScreenForTesting(int x, int y) {
  pressScreenForTesting(x, y);
  releasePointerForTesting();
}

// Leaves button 1 down until releasePointerForTesting is called. The screen number -1 means the
// screen the pointer is on.
void pressScreenForTesting(int x, int y) {
  GdkDisplay* gdk = gdk_display_get_default();
  if (!gdk || !GDK_IS_X11_DISPLAY(gdk)) return;
  Display* display = GDK_DISPLAY_XDISPLAY(gdk);
  XTestFakeMotionEvent(display, -1, x, y, CurrentTime);
  XTestFakeButtonEvent(display, 1, True, CurrentTime);
  XFlush(display);
}

void releasePointerForTesting() {
  GdkDisplay* gdk = gdk_display_get_default();
  if (!gdk || !GDK_IS_X11_DISPLAY(gdk)) return;
  Display* display = GDK_DISPLAY_XDISPLAY(gdk);
  XTestFakeButtonEvent(display, 1, False, CurrentTime);
  XFlush(display);
}

void scrollScreenForTesting(int x, int y) {
  GdkDisplay* gdk = gdk_display_get_default();
  if (!gdk || !GDK_IS_X11_DISPLAY(gdk)) return;
  Display* display = GDK_DISPLAY_XDISPLAY(gdk);
  XTestFakeMotionEvent(display, -1, x, y, CurrentTime);
  // X reports a wheel step as a press and release of a button, so both halves are needed for one
  // step.
  XTestFakeButtonEvent(display, 5, True, CurrentTime);
  XTestFakeButtonEvent(display, 5, False, CurrentTime);
  XFlush(display);
}

void scrollScreenUpForTesting(int x, int y) {
  GdkDisplay* gdk = gdk_display_get_default();
  if (!gdk || !GDK_IS_X11_DISPLAY(gdk)) return;
  Display* display = GDK_DISPLAY_XDISPLAY(gdk);
  XTestFakeMotionEvent(display, -1, x, y, CurrentTime);
  XTestFakeButtonEvent(display, 4, True, CurrentTime);
  XTestFakeButtonEvent(display, 4, False, CurrentTime);
  XFlush(display);
}

bool clickWidgetForTesting(GtkWidget* widget) {
  if (!widget || !gtk_widget_get_mapped(widget)) return false;
  GtkWidget* toplevel = gtk_widget_get_toplevel(widget);
  GdkWindow* window = gtk_widget_get_window(toplevel);
  if (!window) return false;
  int x = 0;
  int y = 0;
  gtk_widget_translate_coordinates(widget, toplevel, gtk_widget_get_allocated_width(widget) / 2,
                                   gtk_widget_get_allocated_height(widget) / 2, &x, &y);
  int originX = 0;
  int originY = 0;
  // XTest wants screen coordinates: with the window at (100, 50) and the widget's centre at (20,
  // 10) in it, the click lands on (120, 60).
  gdk_window_get_origin(window, &originX, &originY);
  clickScreenForTesting(originX + x, originY + y);
  return true;
}

bool writeScreenPNGForTesting(int x, int y, int width, int height, const std::string& path) {
  GdkWindow* root = gdk_get_default_root_window();
  if (!root) return false;
  const int screenWidth = gdk_window_get_width(root);
  const int screenHeight = gdk_window_get_height(root);
  const int left = std::clamp(x, 0, screenWidth);
  const int top = std::clamp(y, 0, screenHeight);
  // The edges are clamped, not the size: x = -10 with width 50 gives left 0 and right 40, so 40
  // columns are saved. A rectangle wholly off the screen ends up empty and returns false.
  const int right = std::clamp(x + width, 0, screenWidth);
  const int bottom = std::clamp(y + height, 0, screenHeight);
  if (right <= left || bottom <= top) return false;
  const auto shot = GObjectPtr<GdkPixbuf>::adopt(
      gdk_pixbuf_get_from_window(root, left, top, right - left, bottom - top));
  if (!shot) return false;
  return gdk_pixbuf_save(shot.get(), path.c_str(), "png", nullptr, nullptr);
}

void discardWindowPixelsForTesting(GtkWidget* widget) {
  GtkWidget* toplevel = widget ? gtk_widget_get_toplevel(widget) : nullptr;
  GdkWindow* gdk = toplevel ? gtk_widget_get_window(toplevel) : nullptr;
  if (!gdk || !GDK_IS_X11_WINDOW(gdk)) return;
  Display* display = GDK_WINDOW_XDISPLAY(gdk);
  int x = 0;
  int y = 0;
  gdk_window_get_origin(gdk, &x, &y);
  XSetWindowAttributes attributes{};
  // Keeps a window manager from framing or placing the cover, so it lies exactly over the window.
  attributes.override_redirect = True;
  attributes.background_pixel = BlackPixel(display, DefaultScreen(display));
  // X refuses a window of zero width or height, hence the minimum of 1.
  const Window cover = XCreateWindow(display, DefaultRootWindow(display), x, y,
                                     static_cast<unsigned>(std::max(1, gdk_window_get_width(gdk))),
                                     static_cast<unsigned>(std::max(1, gdk_window_get_height(gdk))),
                                     0, CopyFromParent, InputOutput, CopyFromParent,
                                     CWOverrideRedirect | CWBackPixel, &attributes);
  // It takes no pointer: the pointer neither leaves the window nor enters
  // it again (which would show a page's scroll bars, or end a hover).
  XShapeCombineRectangles(display, cover, ShapeInput, 0, 0, nullptr, 0, ShapeSet, Unsorted);
  XMapRaised(display, cover);
  // Waits until the server has handled the mapping, before the cover is taken away.
  XSync(display, False);
  XUnmapWindow(display, cover);
  XDestroyWindow(display, cover);
  XSync(display, False);
  // Marks the window and its children for redrawing; the drawing itself happens when the main loop
  // next runs.
  gdk_window_invalidate_rect(gdk, nullptr, TRUE);
}

}  // namespace norvale
