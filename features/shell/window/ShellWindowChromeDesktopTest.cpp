#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <memory>
#include <vector>

#include "features/shell/window/ShellWindowDragGesture.h"
#include "platform/glib/GLibPtr.h"
#include "platform/glib/GLibTestLoop.h"
#include "platform/gtk/GtkDesktopTesting.h"
#include "platform/gtk/GtkShellWindow.h"
#include "platform/gtk/GtkShellWindowChrome.h"

// The main window's title-bar band and buttons on a real GTK window under
// the desktop session's Xvfb (which runs no window manager, so GDK moves a
// dragged window itself). Pointer input goes through the X server.

namespace norvale {
namespace {

bool loopUntil(const std::function<bool()>& done,
               std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
  return iterateDefaultContextUntil(done, timeout);
}

void loopFor(std::chrono::milliseconds duration) {
  iterateDefaultContextFor(duration);
}

// A stand-in for the page: counts the presses that reach it.
struct PageView {
  GtkWidget* widget = nullptr;
  int presses = 0;

  PageView() {
    widget = gtk_event_box_new();
    gtk_widget_add_events(widget, GDK_BUTTON_PRESS_MASK | GDK_BUTTON_RELEASE_MASK);
    g_signal_connect_after(
        widget, "button-press-event",
        G_CALLBACK(+[](GtkWidget*, GdkEventButton* e, gpointer data) -> gboolean {
          if (e->type == GDK_BUTTON_PRESS) ++static_cast<PageView*>(data)->presses;
          return TRUE;
        }),
        this);
  }
};

void button(GtkWidget* window, int x, int y, GdkEventType type) {
  gdk_test_simulate_button(gtk_widget_get_window(window), x, y, 1, static_cast<GdkModifierType>(0),
                           type);
}

// Moves the pointer to (x, y) of the screen, as a user's mouse would.
void movePointerTo(GtkWidget* window, int x, int y) {
  GdkDisplay* display = gtk_widget_get_display(window);
  GdkDevice* pointer = gdk_seat_get_pointer(gdk_display_get_default_seat(display));
  gdk_device_warp(pointer, gtk_widget_get_screen(window), x, y);
  gdk_display_flush(display);
}

struct Origin {
  int x = 0;
  int y = 0;
};

Origin originOf(GtkWidget* window) {
  Origin origin;
  gdk_window_get_origin(gtk_widget_get_window(window), &origin.x, &origin.y);
  return origin;
}

class ShellWindowChromeDesktopTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    ASSERT_TRUE(initGtkDesktopForTesting(SyntheticInput::coreEvents))
        << "no display: run inside scripts/desktop-session";
    // The buttons at the leading edge unless a test says otherwise.
    g_object_set(gtk_settings_get_default(), "gtk-decoration-layout",
                 "close,minimize,maximize:", nullptr);
  }

  void SetUp() override {
    window_ = std::make_unique<GtkShellWindow>(UISize{800, 500});
    window_->setBase(page_.widget);
    chrome_ = std::make_unique<GtkShellWindowChrome>(
        *window_, ShellWindowDragGesture::shellTitlebar(GtkShellWindowChrome::dragThreshold(), {}));
    chrome_->onGesture = [this](TitlebarGesture gesture) { gestures_.push_back(gesture); };
    window_->present();
    ASSERT_TRUE(loopUntil([&] {
      return window_->presence().visible && gtk_widget_get_allocated_width(chrome_->band()) >= 800;
    }));
    loopFor(std::chrono::milliseconds(150));
    top_ = window_->window();
  }

  void TearDown() override {
    chrome_.reset();
    window_.reset();
    loopFor(std::chrono::milliseconds(50));
  }

  // Where (x, y) of the band is, in the top-level window's coordinates.
  Origin inWindow(int x, int y) const {
    Origin at;
    gtk_widget_translate_coordinates(chrome_->band(), top_, x, y, &at.x, &at.y);
    return at;
  }

  void clickBand(int x, int y) {
    auto at = inWindow(x, y);
    button(top_, at.x, at.y, GDK_BUTTON_PRESS);
    button(top_, at.x, at.y, GDK_BUTTON_RELEASE);
    loopFor(std::chrono::milliseconds(100));
  }

  PageView page_;
  std::unique_ptr<GtkShellWindow> window_;
  std::unique_ptr<GtkShellWindowChrome> chrome_;
  std::vector<TitlebarGesture> gestures_;
  GtkWidget* top_ = nullptr;
};

TEST_F(ShellWindowChromeDesktopTest, TheWindowHasNoTitleBarOfItsOwn) {
  EXPECT_NE(gtk_window_get_titlebar(GTK_WINDOW(top_)), nullptr);
  // The page starts at the very top of the window.
  int x = -1;
  int y = -1;
  gtk_widget_translate_coordinates(page_.widget, GTK_WIDGET(window_->content()), 0, 0, &x, &y);
  EXPECT_EQ(y, 0);
  EXPECT_EQ(gtk_widget_get_allocated_height(chrome_->band()), 48);
}

TEST_F(ShellWindowChromeDesktopTest, ThePageControlsGetTheirClicksAndTheRestOfTheBandDoesNot) {
  clickBand(150, 20);  // left controls
  clickBand(700, 20);  // right controls
  clickBand(400, 60);  // below the band
  EXPECT_EQ(page_.presses, 3);
  clickBand(400, 20);  // the middle of the band
  clickBand(150, 2);   // the top rows drag across the whole width
  EXPECT_EQ(page_.presses, 3);
  EXPECT_TRUE(gestures_.empty()) << "a click without travel moves nothing";
}

TEST_F(ShellWindowChromeDesktopTest, DraggingTheBandMovesTheWindow) {
  Origin before = originOf(top_);
  auto at = inWindow(400, 20);
  button(top_, at.x, at.y, GDK_BUTTON_PRESS);
  loopFor(std::chrono::milliseconds(50));
  int screenX = before.x + at.x;
  int screenY = before.y + at.y;
  movePointerTo(top_, screenX + 20, screenY);
  ASSERT_TRUE(loopUntil([&] { return !gestures_.empty(); }));
  EXPECT_EQ(gestures_.front(), TitlebarGesture::beginMove);
  movePointerTo(top_, screenX + 60, screenY + 30);
  loopFor(std::chrono::milliseconds(150));
  movePointerTo(top_, screenX + 70, screenY + 40);
  EXPECT_TRUE(loopUntil([&] {
    Origin now = originOf(top_);
    return now.x != before.x || now.y != before.y;
  })) << "the window did not move";
  Origin moved = originOf(top_);
  gdk_test_simulate_button(gtk_widget_get_window(top_), at.x, at.y, 1,
                           static_cast<GdkModifierType>(0), GDK_BUTTON_RELEASE);
  loopFor(std::chrono::milliseconds(100));
  // It follows the pointer from where the move began (the threshold's travel
  // is not lost to the move).
  EXPECT_GT(moved.x, before.x);
  EXPECT_GT(moved.y, before.y);
  EXPECT_EQ(page_.presses, 0);
}

TEST_F(ShellWindowChromeDesktopTest, ADoubleClickRunsTheTitleBarActionAndTheButtonsWork) {
  g_object_set(gtk_settings_get_default(), "gtk-titlebar-double-click", "minimize", nullptr);
  auto at = inWindow(400, 2);
  for (int i = 0; i < 2; ++i) {
    button(top_, at.x, at.y, GDK_BUTTON_PRESS);
    button(top_, at.x, at.y, GDK_BUTTON_RELEASE);
  }
  ASSERT_TRUE(loopUntil([&] { return !gestures_.empty(); }));
  EXPECT_EQ(gestures_, (std::vector<TitlebarGesture>{TitlebarGesture::minimize}));
  g_object_set(gtk_settings_get_default(), "gtk-titlebar-double-click", "toggle-maximize", nullptr);
  loopFor(std::chrono::milliseconds(300));  // no third click joins the double click
  if (!window_->presence().visible) window_->present();
  ASSERT_TRUE(loopUntil([&] { return window_->presence().visible; }));

  // The buttons sit in the page's title bar, the close button centred 24
  // points from the left and the top.
  GtkAllocation close;
  gtk_widget_get_allocation(chrome_->button(0), &close);
  int cx = 0;
  int cy = 0;
  gtk_widget_translate_coordinates(chrome_->button(0), GTK_WIDGET(window_->content()),
                                   close.width / 2, close.height / 2, &cx, &cy);
  EXPECT_EQ(cx, 24);
  EXPECT_EQ(cy, 24);

  // Close only hides the shell window.
  gtk_widget_translate_coordinates(chrome_->button(0), top_, close.width / 2, close.height / 2, &cx,
                                   &cy);
  button(top_, cx, cy, GDK_BUTTON_PRESS);
  button(top_, cx, cy, GDK_BUTTON_RELEASE);
  EXPECT_TRUE(loopUntil([&] { return !gtk_widget_get_visible(top_); }));
  EXPECT_EQ(page_.presses, 0);
}

// The buttons show icons only: a screen reader, and a person hovering
// them, are told what each does.
TEST_F(ShellWindowChromeDesktopTest, EachWindowButtonIsNamed) {
  const char* names[] = {"閉じる", "最小化", "最大化"};
  for (int i = 0; i < 3; ++i) {
    SCOPED_TRACE(names[i]);
    GtkWidget* shown = chrome_->button(i);
    EXPECT_STREQ(atk_object_get_name(gtk_widget_get_accessible(shown)), names[i]);
    const GCharPtr tooltip = GCharPtr::adopt(gtk_widget_get_tooltip_text(shown));
    EXPECT_STREQ(tooltip.get(), names[i]);
  }
}

// The buttons follow the desktop's decoration layout as it changes: GNOME's
// "appmenu:close" shows the close button alone, at the trailing edge, and a
// click there closes the window; the band still drags between the ends.
TEST_F(ShellWindowChromeDesktopTest, TheButtonsGoWhereTheDesktopsLayoutPutsThem) {
  const auto centreOf = [&](int index) {
    GtkWidget* b = chrome_->button(index);
    Origin at;
    gtk_widget_translate_coordinates(b, GTK_WIDGET(window_->content()),
                                     gtk_widget_get_allocated_width(b) / 2,
                                     gtk_widget_get_allocated_height(b) / 2, &at.x, &at.y);
    return at;
  };
  const auto settled = [&] {
    loopFor(std::chrono::milliseconds(200));
    return loopUntil([&] { return gtk_widget_get_allocated_width(chrome_->button(0)) == 24; });
  };
  int layouts = 0;
  chrome_->onButtonLayout = [&] { ++layouts; };
  g_object_set(gtk_settings_get_default(), "gtk-decoration-layout", "appmenu:close", nullptr);
  ASSERT_TRUE(settled());
  EXPECT_EQ(layouts, 1);
  EXPECT_EQ(centreOf(0).x, 800 - 24);
  EXPECT_EQ(centreOf(0).y, 24);
  EXPECT_FALSE(gtk_widget_get_mapped(chrome_->button(1)));
  EXPECT_FALSE(gtk_widget_get_mapped(chrome_->button(2)));
  EXPECT_EQ(chrome_->leadingButtonsExtent(), 0);
  EXPECT_EQ(chrome_->trailingViewMargin(), 12 + 24 + 8);

  // Maximise first, then close, both trailing.
  g_object_set(gtk_settings_get_default(), "gtk-decoration-layout", ":maximize,close", nullptr);
  ASSERT_TRUE(settled());
  EXPECT_EQ(centreOf(0).x, 800 - 24);
  EXPECT_EQ(centreOf(2).x, 800 - 24 - 32);
  EXPECT_TRUE(gtk_widget_get_mapped(chrome_->button(2)));
  EXPECT_FALSE(gtk_widget_get_mapped(chrome_->button(1)));

  // The band between the ends drags as before.
  auto at = inWindow(400, 2);
  button(top_, at.x, at.y, GDK_BUTTON_PRESS);
  button(top_, at.x, at.y, GDK_BUTTON_RELEASE);
  loopFor(std::chrono::milliseconds(100));
  EXPECT_EQ(page_.presses, 0);

  g_object_set(gtk_settings_get_default(), "gtk-decoration-layout", "appmenu:close", nullptr);
  ASSERT_TRUE(settled());
  Origin close;
  GtkWidget* b = chrome_->button(0);
  gtk_widget_translate_coordinates(b, top_, gtk_widget_get_allocated_width(b) / 2,
                                   gtk_widget_get_allocated_height(b) / 2, &close.x, &close.y);
  button(top_, close.x, close.y, GDK_BUTTON_PRESS);
  button(top_, close.x, close.y, GDK_BUTTON_RELEASE);
  EXPECT_TRUE(loopUntil([&] { return !gtk_widget_get_visible(top_); }));
  EXPECT_EQ(page_.presses, 0);
  chrome_->onButtonLayout = nullptr;
  g_object_set(gtk_settings_get_default(), "gtk-decoration-layout",
               "close,minimize,maximize:", nullptr);
}

}  // namespace
}  // namespace norvale
