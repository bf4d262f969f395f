// norvale-window-snapshot PATH: writes a PNG of the largest window shown on
// the X display (the application's main window, with any sheet over it) to
// PATH; the whole screen when no window is shown. For scripts/run's private
// session, which has no window manager and no screenshot tool. Exit status
// 0 when the file was written, 1 when it was not, 2 on bad arguments.
#include <gtk/gtk.h>

#include <cstdio>

#include "platform/glib/GLibPtr.h"
#include "platform/glib/GObjectPtr.h"

// Xlib's macros (None, Bool, Status...) must come after every C++ header.
#include <X11/Xlib.h>
#include <gdk/gdkx.h>

namespace {

using norvale::GErrorPtr;
using norvale::GObjectPtr;

struct Area {
  int x = 0;
  int y = 0;
  int width = 0;
  int height = 0;
};

// The largest viewable top-level window, in screen coordinates.
Area largestWindow(Display* display, Window root) {
  Area best;
  Window rootReturn = 0;
  Window parent = 0;
  Window* children = nullptr;
  unsigned count = 0;
  if (!XQueryTree(display, root, &rootReturn, &parent, &children, &count)) return best;
  for (unsigned i = 0; i < count; ++i) {
    XWindowAttributes attributes;
    if (!XGetWindowAttributes(display, children[i], &attributes)) continue;
    if (attributes.map_state != IsViewable || attributes.c_class != InputOutput) continue;
    if (attributes.width * attributes.height <= best.width * best.height) continue;
    best = {attributes.x, attributes.y, attributes.width, attributes.height};
  }
  if (children) XFree(children);
  return best;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: norvale-window-snapshot PATH\n");
    return 2;
  }
  if (!gtk_init_check(nullptr, nullptr)) {
    std::fprintf(stderr, "norvale-window-snapshot: no display\n");
    return 1;
  }
  GdkDisplay* gdk = gdk_display_get_default();
  GdkWindow* root = gdk_get_default_root_window();
  if (!GDK_IS_X11_DISPLAY(gdk) || !root) {
    std::fprintf(stderr, "norvale-window-snapshot: not an X display\n");
    return 1;
  }
  Area area = largestWindow(GDK_DISPLAY_XDISPLAY(gdk), GDK_WINDOW_XID(root));
  if (area.width <= 0 || area.height <= 0)
    area = {0, 0, gdk_window_get_width(root), gdk_window_get_height(root)};
  // A window reaching past the screen's edge is cut at it.
  const int screenWidth = gdk_window_get_width(root);
  const int screenHeight = gdk_window_get_height(root);
  if (area.x < 0) {
    area.width += area.x;
    area.x = 0;
  }
  if (area.y < 0) {
    area.height += area.y;
    area.y = 0;
  }
  if (area.x + area.width > screenWidth) area.width = screenWidth - area.x;
  if (area.y + area.height > screenHeight) area.height = screenHeight - area.y;
  auto shot = GObjectPtr<GdkPixbuf>::adopt(
      gdk_pixbuf_get_from_window(root, area.x, area.y, area.width, area.height));
  if (!shot) return 1;
  GErrorPtr error;
  const bool saved = gdk_pixbuf_save(shot.get(), argv[1], "png", error.out(), nullptr);
  if (!saved) std::fprintf(stderr, "norvale-window-snapshot: %s\n", error ? error->message : "");
  return saved ? 0 : 1;
}
