/*
 * Drives a real GtkShellWindow through GTK and checks what the toolkit, the X server and the
 * window's own events report back. The fixture gives each test a shown 640 x 400 window and counts
 * its closing events. Closing, moving and resizing take effect through the main loop, so the tests
 * iterate the default context before they look: until a condition holds, or for a fixed time. The
 * chrome test changes GTK's shared decoration layout and ends by putting the buttons at the
 * leading edge.
 */
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <vector>

#include "platform/glib/GLibTestLoop.h"
#include "platform/gtk/GtkDesktopTesting.h"
#include "platform/gtk/GtkShellWindow.h"
#include "platform/gtk/GtkShellWindowChrome.h"

// The shell window as the application's main window under the desktop
// session's Xvfb (no window manager): close requests go to the owner,
// hiding tells the observers, centring, identities.

namespace norvale {
namespace {

using namespace std::chrono_literals;

class GtkShellWindowDesktopTest : public ::testing::Test {
 protected:
  // Runs before the first fixture object exists, which matters because window_ is built with the
  // fixture and needs GTK.
  static void SetUpTestSuite() {
    ASSERT_TRUE(initGtkDesktopForTesting()) << "no display: run inside scripts/desktop-session";
  }

  void SetUp() override {
    window_.setBase(gtk_event_box_new());
    subscription_ = window_.observe([this](const WindowEvent& event) {
      if (event.kind == WindowEventKind::closing) ++closings_;
    });
    window_.present();
    ASSERT_TRUE(iterateDefaultContextUntil([this] { return window_.presence().visible; }, 10s));
  }

  // gtk_window_close only queues the request, so the loop has to run for it to arrive. The wait is
  // a fixed time because one caller expects the window to stay as it is.
  void closeFromTheDesktop() {
    gtk_window_close(GTK_WINDOW(window_.window()));
    iterateDefaultContextFor(150ms);
  }

  GtkShellWindow window_{UISize{640, 400}};
  // Declared after window_, so it is destroyed before the window it observes.
  UISubscription subscription_;
  int closings_ = 0;
};

TEST_F(GtkShellWindowDesktopTest, ACloseRequestGoesToTheOwnerWhoDecides) {
  int requests = 0;
  window_.onCloseRequest = [&] { ++requests; };
  closeFromTheDesktop();
  EXPECT_EQ(requests, 1);
  EXPECT_TRUE(window_.presence().visible) << "the owner did not hide it";
  EXPECT_EQ(closings_, 0);

  window_.onCloseRequest = [&] {
    ++requests;
    window_.hide();
  };
  closeFromTheDesktop();
  EXPECT_EQ(requests, 2);
  EXPECT_FALSE(window_.presence().visible);
  EXPECT_EQ(closings_, 1);
  window_.hide();  // already hidden: nothing more
  EXPECT_EQ(closings_, 1);

  window_.present();
  ASSERT_TRUE(iterateDefaultContextUntil([this] { return window_.presence().visible; }, 10s));
  window_.onCloseRequest = nullptr;  // without an owner the window hides
  closeFromTheDesktop();
  EXPECT_FALSE(window_.presence().visible);
  EXPECT_EQ(closings_, 2);
}

TEST_F(GtkShellWindowDesktopTest, CentredOnItsMonitorWithAnIdentityOfItsOwn) {
  window_.center();
  iterateDefaultContextFor(200ms);
  GdkRectangle area;
  gdk_monitor_get_workarea(gdk_display_get_monitor_at_window(
                               gdk_display_get_default(), gtk_widget_get_window(window_.window())),
                           &area);
  int x = 0;
  int y = 0;
  gtk_window_get_position(GTK_WINDOW(window_.window()), &x, &y);
  // On a 1280 x 800 work area at the origin this gives (1280 - 640) / 2 = 320 and (800 - 400) / 2
  // = 200.
  EXPECT_NEAR(x, area.x + (area.width - 640) / 2, 2);
  EXPECT_NEAR(y, area.y + (area.height - 400) / 2, 2);

  GtkShellWindow other(UISize{200, 200});
  EXPECT_NE(window_.identity(), 0u);
  EXPECT_NE(window_.identity(), other.identity());
}

// Moved aside, the window's top-right corner meets its work area's, with
// the size it has at that moment.
TEST_F(GtkShellWindowDesktopTest, MovesIntoTheTopRightCornerOfItsWorkArea) {
  GtkWindow* window = GTK_WINDOW(window_.window());
  GdkRectangle area;
  gdk_monitor_get_workarea(gdk_display_get_monitor_at_window(
                               gdk_display_get_default(), gtk_widget_get_window(window_.window())),
                           &area);
  struct Case {
    const char* name;
    int width;
    int height;
  };
  // The second size shows that the current width is used: in a 1280 wide area at the origin the
  // left edge must be 380, where the opening width would give 640.
  for (const Case& c : {Case{"as opened", 640, 400}, Case{"after a resize", 900, 300}}) {
    SCOPED_TRACE(c.name);
    window_.center();
    gtk_window_resize(window, c.width, c.height);
    // moveToTopRightCorner works from the size at that moment, so the resize must have arrived
    // first.
    ASSERT_TRUE(iterateDefaultContextUntil(
        [&] {
          int width = 0;
          int height = 0;
          gtk_window_get_size(window, &width, &height);
          return width == c.width && height == c.height;
        },
        5s));
    window_.moveToTopRightCorner();
    int x = 0;
    int y = 0;
    EXPECT_TRUE(iterateDefaultContextUntil(
        [&] {
          gtk_window_get_position(window, &x, &y);
          return x == area.x + area.width - c.width && y == area.y;
        },
        5s))
        << x << "," << y << " in " << area.x << "," << area.y << " " << area.width << "x"
        << area.height;
    // What the X server holds, not only what GTK asked for.
    int rootX = 0;
    int rootY = 0;
    gdk_window_get_root_origin(gtk_widget_get_window(window_.window()), &rootX, &rootY);
    EXPECT_EQ(rootX, area.x + area.width - c.width);
    EXPECT_EQ(rootY, area.y);
  }
}

// The application's window wants 1200 x 840, taller than the session's
// 1280 x 800 screen: it opens no larger than the work area, so that its
// bottom edge (where the recording card docks) is on the screen.
TEST_F(GtkShellWindowDesktopTest, AWindowWantingMoreThanTheScreenOpensWithinItsWorkArea) {
  GdkRectangle area;
  // A display may name no primary monitor; the first one is used then.
  gdk_monitor_get_workarea(gdk_display_get_primary_monitor(gdk_display_get_default())
                               ? gdk_display_get_primary_monitor(gdk_display_get_default())
                               : gdk_display_get_monitor(gdk_display_get_default(), 0),
                           &area);
  ASSERT_GT(area.height, 0);
  struct Case {
    const char* name;
    UISize wanted;
    int width;
    int height;
  };
  // The sizes follow the actual area, and each axis is limited by itself: with a height of 800 the
  // second case asks for 840 and gets 800, keeping its width of 600.
  const std::vector<Case> cases = {
      {"smaller than the screen", {640, 400}, 640, 400},
      {"taller than the screen", {600, static_cast<double>(area.height + 40)}, 600, area.height},
      {"larger both ways",
       {static_cast<double>(area.width + 100), static_cast<double>(area.height + 40)},
       area.width,
       area.height},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    GtkShellWindow window(c.wanted);
    int width = 0;
    int height = 0;
    // The window is never shown; its default size must already be the limited one after
    // construction.
    gtk_window_get_default_size(GTK_WINDOW(window.window()), &width, &height);
    EXPECT_EQ(width, c.width);
    EXPECT_EQ(height, c.height);
  }
}

// The trailing view ends 12 points from the band's end, or, with window
// buttons at that end, past them.
TEST_F(GtkShellWindowDesktopTest, TheChromeKeepsATrailingViewAtTheBandsEnd) {
  struct Case {
    const char* layout;
    double margin;
  };
  // The names after the colon sit at the trailing end. With close there the margin is 12 + 24 + 8
  // = 44, with three buttons 12 + 72 + 16 + 8 = 108; appmenu and menu add no button width.
  for (const Case& c : {Case{"close,minimize,maximize:", 12}, Case{"appmenu:close", 12 + 24 + 8},
                        Case{"menu:minimize,maximize,close", 12 + 3 * 24 + 2 * 8 + 8}}) {
    SCOPED_TRACE(c.layout);
    g_object_set(gtk_settings_get_default(), "gtk-decoration-layout", c.layout, nullptr);
    TitlebarBehaviour behaviour;
    behaviour.inputRects = [](UISize) { return std::vector<UIRect>{}; };
    behaviour.pointer = [](const TitlebarPointer&, UISize) { return TitlebarGesture::none; };
    // Each frame starts 32 after the last, 24 of button and 8 of gap; the margins above use the
    // same numbers.
    behaviour.buttonFrames = {UIRect{12, 12, 24, 24}, UIRect{44, 12, 24, 24},
                              UIRect{76, 12, 24, 24}};
    GtkShellWindowChrome chrome(window_, behaviour);
    GtkWidget* first = gtk_button_new_with_label("a");
    chrome.setTrailingView(first);
    GtkWidget* button = gtk_button_new_with_label("b");
    chrome.setTrailingView(button);  // replaces the first
    ASSERT_TRUE(iterateDefaultContextUntil([&] { return gtk_widget_get_mapped(button); }, 10s));
    iterateDefaultContextFor(100ms);
    EXPECT_EQ(chrome.trailingView(), button);
    EXPECT_EQ(chrome.trailingViewMargin(), c.margin);
    int x = 0;
    int y = 0;
    gtk_widget_translate_coordinates(button, GTK_WIDGET(window_.content()), 0, 0, &x, &y);
    const int width = gtk_widget_get_allocated_width(button);
    const int height = gtk_widget_get_allocated_height(button);
    EXPECT_NEAR(x + width, window_.contentSize().width - c.margin, 1);
    // The frames run from 12 to 36, so their centre is 24.
    EXPECT_NEAR(y + height / 2.0, 24, 1) << "centred on the window buttons' line";
  }
  // The settings object is shared by the process, so the last case's layout would otherwise stay
  // for later tests.
  g_object_set(gtk_settings_get_default(), "gtk-decoration-layout",
               "close,minimize,maximize:", nullptr);
}

}  // namespace
}  // namespace norvale
