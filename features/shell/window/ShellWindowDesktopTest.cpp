/*
 * Runs the launch and inactive covers, the presentation fill, the web overlay and the login
 * welcome view in real GTK windows. The tests judge them by reading pixels back from the screen,
 * counting the events that reach plain views and looking at the widget tree. The fixture writes
 * two solid logo files and builds the settings and image objects that the views share. Events and
 * repaints arrive through the main loop, so a test has to wait for a condition, or run the loop
 * for a while, before it looks at a result.
 */
#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <iostream>
#include <memory>
#include <set>
#include <string>

#include "features/shell/window/InactiveCover.h"
#include "features/shell/window/LaunchCover.h"
#include "features/shell/window/LoginWelcomeContent.h"
#include "platform/glib/GLibPtr.h"
#include "platform/glib/GLibTestLoop.h"
#include "platform/glib/GObjectPtr.h"
#include "platform/gtk/GtkBrandImages.h"
#include "platform/gtk/GtkDesktopSettings.h"
#include "platform/gtk/GtkDesktopTesting.h"
#include "platform/gtk/GtkInactiveCoverView.h"
#include "platform/gtk/GtkLaunchCoverView.h"
#include "platform/gtk/GtkLoginWelcomeView.h"
#include "platform/gtk/GtkPaneSurface.h"
#include "platform/gtk/GtkShellWindow.h"
#include "platform/gtk/GtkTestInput.h"
#include "platform/gtk/GtkWebOverlay.h"
#include "platform/panes/WKPresentationContainer.h"

// Real GTK windows under the desktop session's Xvfb; pointer and keys go
// through the X server (XTest), so they take the same road as a user's.
// Every wait has a watchdog.

namespace norvale {
namespace {

// The tests expect the first colour under the light appearance and the second under the dark one.
constexpr UIColorPair kPage{0xF7F8F3, 0x292929};
// Each logo is one solid colour, so a single pixel tells which file was drawn.
constexpr std::uint32_t kLightLogo = 0x202020;  // "zunkalogodark.png" in this test
constexpr std::uint32_t kDarkLogo = 0x2060C0;   // "zunkalogoblue.png"

bool waitUntil(const std::function<bool()>& done,
               std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
  return iterateDefaultContextUntil(done, timeout);
}

// For places without a condition to wait for, such as showing that a press did not reach a view.
void runFor(std::chrono::milliseconds duration) {
  iterateDefaultContextFor(duration);
}

std::string outputDir() {
  // The build has to supply this macro as a string; there is no fallback.
  return NORVALE_SHELLWINDOW_TEST_OUTPUT_DIR;
}

void writeSolidPNG(const std::string& path, std::uint32_t rgb) {
  auto pixbuf = GObjectPtr<GdkPixbuf>::adopt(gdk_pixbuf_new(GDK_COLORSPACE_RGB, FALSE, 8, 72, 76));
  // The fill value is RGBA, so the colour moves up by 8 bits and an opaque alpha goes below it:
  // 0x202020 becomes 0x202020FF.
  gdk_pixbuf_fill(pixbuf.get(), rgb << 8 | 0xFF);
  // A failure here returns from this helper only; SetUp carries on and builds the image objects
  // anyway.
  ASSERT_TRUE(gdk_pixbuf_save(pixbuf.get(), path.c_str(), "png", nullptr, nullptr));
}

// The colour at (x, y) of what the window shows now, 0xRRGGBB.
std::uint32_t pixelAt(GtkWidget* window, int x, int y) {
  // The capture is a new pixbuf owned by the caller, hence adopt: it is released when this
  // function returns.
  auto shot = GObjectPtr<GdkPixbuf>::adopt(
      gdk_pixbuf_get_from_window(gtk_widget_get_window(window), x, y, 1, 1));
  if (!shot) return 0xFFFFFFFF;
  const guchar* p = gdk_pixbuf_get_pixels(shot.get());
  return p[0] << 16 | p[1] << 8 | p[2];
}

// The byte colour `color` would be drawn with over an opaque `under`.
std::uint32_t over(UIColor color, UIColor under) {
  auto channel = [&](double c, double u) {
    // Example: red 0.13 at alpha 0.45 over 0.969 is 0.0585 + 0.533 = 0.591, which rounds to 151 of
    // 255.
    return static_cast<std::uint32_t>(std::lround((c * color.alpha + u * (1 - color.alpha)) * 255));
  };
  return channel(color.red, under.red) << 16 | channel(color.green, under.green) << 8 |
         channel(color.blue, under.blue);
}

std::string hex(std::uint32_t rgb) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%06X", rgb);
  return text;
}

// Drawn colours differ from the exact ones by rounding only.
::testing::AssertionResult near(std::uint32_t actual, std::uint32_t expected) {
  // The channels are compared one by one because a single step of red changes the packed number by
  // 65536, so the difference of the two numbers says nothing about how close the colours are.
  for (int shift : {16, 8, 0}) {
    int a = (actual >> shift) & 0xFF;
    int e = (expected >> shift) & 0xFF;
    if (std::abs(a - e) > 2)
      return ::testing::AssertionFailure() << hex(actual) << " is not " << hex(expected);
  }
  return ::testing::AssertionSuccess();
}

void click(GtkWidget* widget, int x, int y, guint button = 1) {
  clickForTesting(widget, x, y, button);
  // The handlers run from the main loop, so the counters are only worth reading after this.
  runFor(std::chrono::milliseconds(100));
}

void pressKey(GtkWidget* window, guint key) {
  pressKeyForTesting(window, key);
  runFor(std::chrono::milliseconds(100));
}

// A plain view that counts the presses, releases and scrolls it receives
// and where the last one was. It handles them after everyone else, as a web
// view does (its handlers are its class's).
struct CountingView {
  GtkWidget* widget = nullptr;
  int presses = 0;
  int releases = 0;
  int scrolls = 0;
  // Set by presses and releases alike; -1 lies outside the view and so means that neither has come
  // yet.
  double lastY = -1;

  explicit CountingView(const char* name) {
    widget = gtk_event_box_new();
    gtk_widget_set_name(widget, name);
    // GDK delivers only the kinds of event a widget has asked for; without the scroll mask the
    // scroll count could stay at 0 whatever the overlay does.
    gtk_widget_add_events(widget, GDK_BUTTON_PRESS_MASK | GDK_BUTTON_RELEASE_MASK |
                                      GDK_SCROLL_MASK | GDK_POINTER_MOTION_MASK);
    // The handlers keep a pointer to this object, so it must not be copied or moved, and it must
    // outlive the widget's last event. The tests declare it before the window, which is therefore
    // destroyed first.
    g_signal_connect_after(
        widget, "button-press-event",
        G_CALLBACK(+[](GtkWidget*, GdkEventButton* e, gpointer data) -> gboolean {
          auto* self = static_cast<CountingView*>(data);
          if (e->type != GDK_BUTTON_PRESS) return TRUE;  // not the double-click extra
          ++self->presses;
          self->lastY = e->y;
          return TRUE;
        }),
        this);
    g_signal_connect_after(
        widget, "button-release-event",
        G_CALLBACK(+[](GtkWidget*, GdkEventButton* e, gpointer data) -> gboolean {
          auto* self = static_cast<CountingView*>(data);
          ++self->releases;
          self->lastY = e->y;
          return TRUE;
        }),
        this);
    g_signal_connect_after(widget, "scroll-event",
                           G_CALLBACK(+[](GtkWidget*, GdkEventScroll*, gpointer data) -> gboolean {
                             ++static_cast<CountingView*>(data)->scrolls;
                             return TRUE;
                           }),
                           this);
  }
};

class ShellWindowDesktopTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    ASSERT_TRUE(initGtkDesktopForTesting(SyntheticInput::coreEvents))
        << "no display: run inside scripts/desktop-session";
  }

  void SetUp() override {
    // Both settings outlive a test. One launch cover test leaves the dark theme on and another
    // leaves animations off, so each test starts by putting them back.
    g_object_set(gtk_settings_get_default(), "gtk-application-prefer-dark-theme", FALSE,
                 "gtk-enable-animations", TRUE, nullptr);
    brandDir_ = outputDir() + "/brand";
    std::filesystem::create_directories(brandDir_);
    writeSolidPNG(brandDir_ + "/zunkalogodark.png", kLightLogo);
    writeSolidPNG(brandDir_ + "/zunkalogoblue.png", kDarkLogo);
    // The image object is given the directory only after both files have been written to it.
    settings_ = std::make_unique<GtkDesktopSettings>();
    images_ = std::make_unique<GtkBrandImages>(brandDir_);
  }

  void TearDown() override {
    images_.reset();
    settings_.reset();
    runFor(std::chrono::milliseconds(50));
  }

  // A shown 640 x 480 shell window whose base view counts presses.
  std::unique_ptr<GtkShellWindow> makeWindow(CountingView& base) {
    auto window = std::make_unique<GtkShellWindow>(UISize{640, 480});
    window->setBase(base.widget);
    window->present();
    // A fatal assertion cannot be used in a function that returns a value, so a window that never
    // shows is recorded as a failure and still returned.
    EXPECT_TRUE(waitUntil(
        [&] { return window->presence().visible && window->contentSize().width == 640; }));
    // A window of the right size may not have been drawn yet, and callers read its pixels next.
    runFor(std::chrono::milliseconds(100));
    return window;
  }

  std::string brandDir_;
  std::unique_ptr<GtkDesktopSettings> settings_;
  std::unique_ptr<GtkBrandImages> images_;
};

TEST_F(ShellWindowDesktopTest, LaunchCoverShowsPassesClicksThroughAndFadesAway) {
  CountingView base("base");
  auto window = makeWindow(base);
  auto owned = std::make_unique<GtkLaunchCoverView>(*window, *settings_, kPage, *images_);
  // Taken before the view is moved into the cover, because owned is empty afterwards.
  auto* area = static_cast<GtkWidget*>(owned->widgetForTesting());
  LaunchCover cover(std::move(owned), *settings_);
  int finished = 0;
  cover.setOnFinish([&] { ++finished; });
  ASSERT_TRUE(waitUntil([&] { return gtk_widget_get_mapped(area); }));
  runFor(std::chrono::milliseconds(100));

  // The page colour around a light-appearance logo in the middle.
  EXPECT_EQ(pixelAt(window->window(), 20, 20), 0xF7F8F3u);
  // The centre of a 640 x 480 window; a 72 x 76 logo there reaches from x 284 to 356 and from y
  // 202 to 278.
  EXPECT_EQ(pixelAt(window->window(), 320, 240), kLightLogo);

  // Switching to the dark appearance repaints both at once.
  g_object_set(gtk_settings_get_default(), "gtk-application-prefer-dark-theme", TRUE, nullptr);
  ASSERT_TRUE(waitUntil([&] { return pixelAt(window->window(), 320, 240) == kDarkLogo; }));
  EXPECT_EQ(pixelAt(window->window(), 20, 20), 0x292929u);

  click(window->window(), 100, 100);
  EXPECT_EQ(base.presses, 1) << "the cover took the click";

  cover.reveal();
  EXPECT_TRUE(cover.isFading());
  // The fade runs on the main loop, so its end has to be waited for; reveal itself only starts it.
  ASSERT_TRUE(waitUntil([&] { return finished == 1; }, std::chrono::seconds(3)));
  EXPECT_EQ(gtk_widget_get_parent(area), nullptr);
  EXPECT_FALSE(cover.isFading());
  // Finishing by hand after the fade has ended must not call back a second time.
  cover.finish();
  EXPECT_EQ(finished, 1);
}

TEST_F(ShellWindowDesktopTest, LaunchCoverGoesAtOnceWithReducedMotion) {
  CountingView base("base");
  auto window = makeWindow(base);
  auto owned = std::make_unique<GtkLaunchCoverView>(*window, *settings_, kPage, *images_);
  auto* area = static_cast<GtkWidget*>(owned->widgetForTesting());
  LaunchCover cover(std::move(owned), *settings_);
  int finished = 0;
  cover.setOnFinish([&] { ++finished; });
  // The setting changes after the cover was built, so reveal has to go by the value that holds
  // when it is called.
  g_object_set(gtk_settings_get_default(), "gtk-enable-animations", FALSE, nullptr);
  ASSERT_TRUE(settings_->prefersReducedMotion());
  cover.reveal();
  // The main loop has not run since reveal, so the cover must have finished inside that call.
  EXPECT_EQ(finished, 1);
  EXPECT_EQ(gtk_widget_get_parent(area), nullptr);
}

TEST_F(ShellWindowDesktopTest, InactiveCoverShowsOnTopAndHides) {
  CountingView base("base");
  auto window = makeWindow(base);
  auto owned = std::make_unique<GtkInactiveCoverView>(*window, *settings_, kPage, *images_);
  auto* area = static_cast<GtkWidget*>(owned->widgetForTesting());
  // The last argument is the initial state: built with false, the cover stays unmapped until it is
  // presented.
  InactiveCover cover(std::move(owned), *settings_, false);
  runFor(std::chrono::milliseconds(100));
  EXPECT_FALSE(gtk_widget_get_mapped(area));

  // Another layer added later lies above the cover until it is presented.
  GtkWidget* later = gtk_event_box_new();
  window->addLayer(later, false);
  cover.setPresented(true);
  ASSERT_TRUE(waitUntil([&] { return gtk_widget_get_mapped(area); }));
  auto children = GListPtr::adopt(gtk_container_get_children(GTK_CONTAINER(window->content())));
  // The other layer was added after the cover, so finding the cover at the end of the list shows
  // that presenting it moved it there.
  EXPECT_EQ(g_list_last(children.get())->data, area);
  runFor(std::chrono::milliseconds(100));
  click(window->window(), 20, 20);
  EXPECT_EQ(base.presses, 0) << "the shown cover let a click through";

  cover.setPresented(false);
  ASSERT_TRUE(waitUntil([&] { return !gtk_widget_get_mapped(area); }));
  click(window->window(), 20, 20);
  EXPECT_EQ(base.presses, 0);  // the later layer still covers the base
}

TEST_F(ShellWindowDesktopTest, PresentationFillPaintsBehindTheCardAndFollowsTheAppearance) {
  // The card holds a strip that draws itself over the top 40 points.
  CountingView card("card");
  GtkWidget* column = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
  GtkWidget* strip = gtk_drawing_area_new();
  gtk_widget_set_size_request(strip, -1, 40);
  // Returning TRUE ends the drawing of the strip here, so its pixels are exactly the colour
  // painted below.
  g_signal_connect(strip, "draw", G_CALLBACK(+[](GtkWidget*, cairo_t* cr, gpointer) -> gboolean {
                     cairo_set_source_rgb(cr, 0, 0, 0.5);
                     cairo_paint(cr);
                     return TRUE;
                   }),
                   nullptr);
  gtk_box_pack_start(GTK_BOX(column), strip, FALSE, FALSE, 0);
  gtk_container_add(GTK_CONTAINER(card.widget), column);
  gtk_widget_show_all(card.widget);
  auto window = makeWindow(card);
  // Read before any fill is set. If the window already had the page colour, the wait below would
  // succeed without the fill doing anything.
  const std::uint32_t unfilled = pixelAt(window->window(), 320, 240);
  ASSERT_NE(unfilled, 0xF7F8F3u);

  WKPresentationContainer container(std::make_shared<GtkPaneSurface>(card.widget), *settings_);
  container.setPresentationFill(kPage);
  ASSERT_TRUE(waitUntil([&] { return pixelAt(window->window(), 320, 240) == 0xF7F8F3u; }));
  // The strip's blue of 0.5 becomes 0x80. This point lies within its 40 rows, while (320, 240)
  // lies below them and shows the fill.
  EXPECT_EQ(pixelAt(window->window(), 20, 20), 0x000080u) << "the card's content is on top";

  g_object_set(gtk_settings_get_default(), "gtk-application-prefer-dark-theme", TRUE, nullptr);
  ASSERT_TRUE(waitUntil([&] { return pixelAt(window->window(), 320, 240) == 0x292929u; }));

  // Without a fill the card keeps the colour it has.
  container.setPresentationFill(std::nullopt);
  g_object_set(gtk_settings_get_default(), "gtk-application-prefer-dark-theme", FALSE, nullptr);
  // Once the settings report light, the change has arrived, so the dark pixel read below is a
  // colour that was kept and not one read too early.
  ASSERT_TRUE(waitUntil([&] { return settings_->appearance() == Appearance::light; }));
  runFor(std::chrono::milliseconds(100));
  EXPECT_EQ(pixelAt(window->window(), 320, 240), 0x292929u);
}

TEST_F(ShellWindowDesktopTest, OverlayGivesThePointsTheRuleNamesToTheLowerView) {
  CountingView lower("lower");
  CountingView upper("upper");
  // Two real windows' worth of views: the lower one under the upper one.
  auto overlay = std::make_unique<GtkWebOverlay>(lower.widget, upper.widget);
  int asked = 0;
  std::set<PointerInput> inputs;
  overlay->setPassThroughRule([&](UIPoint point, std::optional<PointerInput> input) {
    ++asked;
    // The rule can also be asked without an input, so only real ones are recorded.
    if (input) inputs.insert(*input);
    // True hands the point to the lower view: a click at y 300 goes down, one at y 100 stays with
    // the upper view.
    return point.y >= 200;
  });
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(window), 400, 400);
  gtk_container_add(GTK_CONTAINER(window), overlay->widget());
  gtk_widget_show_all(window);
  // The clicks below use y 300, which exists only once the views have been given their full
  // height.
  ASSERT_TRUE(waitUntil([&] { return gtk_widget_get_allocated_height(upper.widget) == 400; }));
  runFor(std::chrono::milliseconds(100));

  click(upper.widget, 100, 100);
  EXPECT_EQ(upper.presses, 1);
  EXPECT_EQ(lower.presses, 0);

  click(upper.widget, 100, 300);
  EXPECT_EQ(upper.presses, 1);
  EXPECT_EQ(lower.presses, 1);
  EXPECT_EQ(lower.releases, 1);
  EXPECT_DOUBLE_EQ(lower.lastY, 300);  // in the lower view's own coordinates
  EXPECT_GT(asked, 0);

  // A press taken by the lower view keeps its release, wherever that is.
  GdkWindow* gdkWindow = gtk_widget_get_window(window);
  // Press and release are sent separately because click does both at one point.
  gdk_test_simulate_button(gdkWindow, 100, 300, 1, static_cast<GdkModifierType>(0),
                           GDK_BUTTON_PRESS);
  // At y 50 the rule by itself would choose the upper view, so this release reaches the lower one
  // only if the earlier press is remembered.
  gdk_test_simulate_button(gdkWindow, 100, 50, 1, static_cast<GdkModifierType>(0),
                           GDK_BUTTON_RELEASE);
  runFor(std::chrono::milliseconds(150));
  EXPECT_EQ(lower.presses, 2);
  EXPECT_EQ(lower.releases, 2);
  // Still the one release from the first click at y 100.
  EXPECT_EQ(upper.releases, 1);

  // Scroll wheel: button 5 is a scroll step on X11.
  click(upper.widget, 100, 300, 5);
  EXPECT_EQ(lower.scrolls, 1);
  EXPECT_TRUE(inputs.count(PointerInput::scroll));
  EXPECT_TRUE(inputs.count(PointerInput::press));
  click(upper.widget, 100, 100, 5);
  EXPECT_EQ(upper.scrolls, 1);
  EXPECT_EQ(lower.scrolls, 1);

  overlay.reset();
  // GTK keeps a top-level window alive until it is destroyed, so without this it would stay open
  // during the tests that follow.
  gtk_widget_destroy(window);
}

TEST_F(ShellWindowDesktopTest, WelcomeViewButtonsKeysAndScreenshot) {
  int google = 0;
  int microsoft = 0;
  int cancel = 0;
  auto description =
      LoginWelcomeContent::describe({[&] { ++google; }, [&] { ++microsoft; }, [&] { ++cancel; }});
  GtkLoginWelcomeView view(description, *settings_, *images_);
  // The pointer may still be where an earlier test left it: park it off the
  // panel so that no button starts out hovered.
  GdkSeat* seat = gdk_display_get_default_seat(gdk_display_get_default());
  gdk_device_warp(gdk_seat_get_pointer(seat), gdk_screen_get_default(), 1200, 780);
  GtkWidget* panel = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(panel), "ログイン");
  // A window that cannot be resized takes the size its content asks for, which is what the wait
  // for a height of 494 relies on.
  gtk_window_set_resizable(GTK_WINDOW(panel), FALSE);
  gtk_container_add(GTK_CONTAINER(panel), view.widget());
  gtk_widget_show_all(panel);
  gtk_window_present(GTK_WINDOW(panel));
  ASSERT_TRUE(waitUntil([&] { return gtk_widget_get_allocated_height(view.widget()) == 494; }))
      << gtk_widget_get_allocated_width(view.widget()) << " x "
      << gtk_widget_get_allocated_height(view.widget());
  // The test sends Return and Escape to this window, so it has to be the active one first.
  ASSERT_TRUE(waitUntil([&] { return gtk_window_is_active(GTK_WINDOW(panel)); }));
  runFor(std::chrono::milliseconds(200));

  auto centre = [](const UIRect& r) {
    // For the Google button, 40 + 400 / 2 and 244 + 48 / 2 give (240, 268).
    return std::pair{static_cast<int>(r.x + r.width / 2), static_cast<int>(r.y + r.height / 2)};
  };
  auto [gx, gy] = centre(description.google.frame);
  auto [mx, my] = centre(description.microsoft.frame);
  auto [cx, cy] = centre(description.cancel.frame);
  // Painted as described, before the pointer has been anywhere near.
  const UIColor background = LoginWelcomeContent::background(Appearance::light);
  const UIColor primary =
      LoginWelcomeContent::providerPaint({true, false, false, false, true}).fill;
  // The background is opaque, so over only turns it into bytes here.
  EXPECT_TRUE(near(pixelAt(panel, 5, 5), over(background, background)));
  // x is 240 - 150 = 90: inside the button, which starts at 40, but well away from its middle.
  EXPECT_TRUE(near(pixelAt(panel, gx - 150, gy), over(primary, background)));
  EXPECT_TRUE(near(pixelAt(panel, mx - 150, my), 0xFFFFFF));  // white, not primary

  click(view.widget(), gx, gy);
  click(view.widget(), mx, my);
  click(view.widget(), cx, cy);
  EXPECT_EQ(google, 1);
  EXPECT_EQ(microsoft, 1);
  EXPECT_EQ(cancel, 1);

  // Return is Google and Escape is cancel, whichever button has the focus.
  pressKey(panel, GDK_KEY_Return);
  EXPECT_EQ(google, 2);
  pressKey(panel, GDK_KEY_Escape);
  EXPECT_EQ(cancel, 2);
  EXPECT_EQ(microsoft, 1);

  // The message itself says that long texts wrap inside the status area, and the screenshot below
  // shows whether they do.
  view.setStatus(
      "ブラウザでログインを続けてください。しばらくお待ちください。"
      "長いメッセージは状態の欄の中で折り返されます。");
  view.setProviderButtonsEnabled(false);
  runFor(std::chrono::milliseconds(200));
  // The click leaves the pointer on the button, so the fill read below is that of a disabled
  // button being hovered.
  click(view.widget(), gx, gy);
  // Return goes to the Google action without the pointer, so disabling has to stop this path as
  // well as the click.
  pressKey(panel, GDK_KEY_Return);
  EXPECT_EQ(google, 2) << "a disabled button fired";
  // Disabled primary: the plain fill at alpha 0.45, hover or not.
  UIColor faded = primary;
  faded.alpha = 0.45;
  EXPECT_TRUE(near(pixelAt(panel, gx - 150, gy), over(faded, background)));

  auto shot = GObjectPtr<GdkPixbuf>::adopt(
      gdk_pixbuf_get_from_window(gtk_widget_get_window(panel), 0, 0, 480, 494));
  ASSERT_TRUE(shot);
  std::string path = outputDir() + "/login-welcome.png";
  ASSERT_TRUE(gdk_pixbuf_save(shot.get(), path.c_str(), "png", nullptr, nullptr));
  // No check compares the picture with anything; the path is printed so that a person can open it.
  std::cout << "login welcome screenshot: " << path << std::endl;
  gtk_widget_destroy(panel);
}

TEST_F(ShellWindowDesktopTest, ThePackagedLogosLoadAndFitTheCoversFrame) {
  // Reads the logos from the source resources instead of the solid ones that SetUp wrote.
  GtkBrandImages packaged(NORVALE_SOURCE_RESOURCES_DIR "/Brand");
  for (const char* name : {"zunkalogodark.png", "zunkalogoblue.png"}) {
    GdkPixbuf* logo = packaged.image(name);
    // Fatal, because the checks after it read from the pixbuf.
    ASSERT_NE(logo, nullptr) << name;
    // The covers draw the logo over the page colour, which shows around its shape only if the file
    // has transparency.
    EXPECT_TRUE(gdk_pixbuf_get_has_alpha(logo)) << name;
    // Drawn at 72 x 76 on the covers: twice that, so it stays sharp at scale 2.
    EXPECT_EQ(gdk_pixbuf_get_width(logo), 144) << name;
    EXPECT_EQ(gdk_pixbuf_get_height(logo), 152) << name;
  }
}

}  // namespace
}  // namespace norvale
