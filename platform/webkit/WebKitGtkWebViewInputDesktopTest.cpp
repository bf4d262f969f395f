/*
 * Builds one window holding a web view with a small widget laid over its top-left corner, then
 * checks two things against it in turn. First the geometry object is asked for the view's
 * placement and for one point clear of the cover and one under it. Then an input filter is
 * attached with a recording owner, and a hand-made Ctrl+Z is delivered to the view's widget. No
 * page is loaded, so both checks depend only on the widgets being mapped and sized.
 */
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "platform/glib/GLibTestLoop.h"
#include "platform/gtk/GtkEditorInputFilter.h"
#include "platform/gtk/GtkWebViewGeometry.h"
#include "platform/ui/EditorInputOwner.h"
#include "platform/web/WebViewConfiguration.h"
#include "platform/webkit/WebKitDesktopTesting.h"
#include "platform/webkit/WebKitGtkWebView.h"

// The GTK geometry and the editor input filter on a real WebKitGTK view:
// the view takes input in a window of its own, so a widget laid over it
// covers it for the hit test, and the filter sees keys before the engine.

namespace norvale {
namespace {

using namespace std::chrono_literals;

// Records each history key as text, so the test can check both the direction and the number of
// calls.
struct UndoKeyOwner final : EditorInputOwner {
  bool inputInhibited() const override { return false; }
  bool historyKey(bool redo) override {
    keys.push_back(redo ? "redo" : "undo");
    return true;
  }
  void historyMenu(bool) override {}
  bool acceptsFileDrop() const override { return false; }
  bool dropFiles(const std::vector<std::string>&) override { return false; }
  std::vector<std::string> keys;
};

TEST(WebKitGtkWebViewInput, CoversAndUndoKeysAreSeenBeforeTheEngine) {
  ASSERT_TRUE(initWebKitDesktopForTesting()) << "no display: run inside scripts/desktop-session";
  WebViewConfiguration configuration;
  configuration.contentWorldName = "NorvaleJPEditor";
  auto view = std::make_unique<WebKitGtkWebView>(std::move(configuration));
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(window), 640, 480);
  GtkWidget* overlay = gtk_overlay_new();
  GtkWidget* cover = gtk_event_box_new();
  gtk_widget_set_size_request(cover, 100, 100);
  gtk_widget_set_halign(cover, GTK_ALIGN_START);
  gtk_widget_set_valign(cover, GTK_ALIGN_START);
  gtk_container_add(GTK_CONTAINER(overlay), view->widget());
  gtk_overlay_add_overlay(GTK_OVERLAY(overlay), cover);
  gtk_container_add(GTK_CONTAINER(window), overlay);
  gtk_widget_show_all(window);
  // Mapping and size allocation happen as the main loop runs, so geometry read straight after
  // showing the window could be stale.
  ASSERT_TRUE(iterateDefaultContextUntil(
      [&] {
        return gtk_widget_get_mapped(cover) && gtk_widget_get_allocated_width(overlay) == 640;
      },
      10s));

  // The lookup captures the view pointer by reference and yields null for any other view.
  GtkWebViewGeometry geometry(
      [&view](const WebView& web) { return &web == view.get() ? view->widget() : nullptr; });
  const auto placed = geometry.placement(*view);
  ASSERT_TRUE(placed);
  EXPECT_EQ(placed->width, 640);
  EXPECT_TRUE(geometry.landsIn(*view, 300, 300));
  // The cover spans 0 to 100 on both axes, so (50, 50) hits it while (300, 300) misses.
  EXPECT_FALSE(geometry.landsIn(*view, 50, 50));

  auto owner = std::make_shared<UndoKeyOwner>();
  GtkEditorInputFilter::attach(view->widget(), owner);
  GdkEvent* event = gdk_event_new(GDK_KEY_PRESS);
  // gdk_event_free drops a reference on the event's window, so the event needs one of its own.
  event->key.window = GDK_WINDOW(g_object_ref(gtk_widget_get_window(view->widget())));
  event->key.send_event = TRUE;
  event->key.state = GDK_CONTROL_MASK;
  event->key.keyval = GDK_KEY_z;
  GdkDisplay* display = gtk_widget_get_display(window);
  gdk_event_set_device(event, gdk_seat_get_keyboard(gdk_display_get_default_seat(display)));
  // Delivery is synchronous, so the owner's record can be read without running the loop.
  EXPECT_TRUE(gtk_widget_event(view->widget(), event));
  gdk_event_free(event);
  EXPECT_EQ(owner->keys, std::vector<std::string>{"undo"});

  view.reset();
  gtk_widget_destroy(window);
  iterateDefaultContextFor(50ms);
}

}  // namespace
}  // namespace norvale
