/*
 * Checks placement, hit testing and frame observation against real GTK widgets, with fake web
 * views serving only as lookup keys. The fixture shows a window whose overlay is offset by margins
 * of 20 and 30, holding a 400 by 300 source and a smaller cover on top. GTK lays out and maps from
 * its main loop, so the tests run that loop after a change before they look at the result.
 */
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <chrono>
#include <map>

#include "platform/glib/GLibTestLoop.h"
#include "platform/gtk/GtkDesktopTesting.h"
#include "platform/gtk/GtkWebViewGeometry.h"
#include "platform/web/FakeWebView.h"
#include "platform/web/WebViewConfiguration.h"

// Web view geometry on a real GTK window under the desktop session's Xvfb:
// a "source" view in an overlay, part of it covered by an overlaid view.

namespace norvale {
namespace {

using namespace std::chrono_literals;

class GtkWebViewGeometryDesktopTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    ASSERT_TRUE(initGtkDesktopForTesting()) << "no display: run inside scripts/desktop-session";
  }

  void SetUp() override {
    window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    overlay_ = gtk_overlay_new();
    gtk_widget_set_margin_start(overlay_, 20);
    gtk_widget_set_margin_top(overlay_, 30);
    source_ = gtk_event_box_new();
    gtk_widget_set_size_request(source_, 400, 300);
    cover_ = gtk_event_box_new();
    gtk_widget_set_size_request(cover_, 100, 100);
    // Start alignment keeps the cover at its requested 100 by 100 in the overlay's top left
    // corner; the default alignment would stretch it over the whole source.
    gtk_widget_set_halign(cover_, GTK_ALIGN_START);
    gtk_widget_set_valign(cover_, GTK_ALIGN_START);
    gtk_container_add(GTK_CONTAINER(overlay_), source_);
    gtk_overlay_add_overlay(GTK_OVERLAY(overlay_), cover_);
    gtk_container_add(GTK_CONTAINER(window_), overlay_);
    widgets_[&sourceWeb_] = source_;
    widgets_[&coverWeb_] = cover_;
    gtk_widget_show_all(window_);
    ASSERT_TRUE(iterateDefaultContextUntil([this] { return gtk_widget_get_mapped(cover_); }, 10s));
    // Layout may still be settling once the cover is mapped, so the loop runs a little longer
    // before positions are read.
    iterateDefaultContextFor(100ms);
  }

  void TearDown() override { gtk_widget_destroy(window_); }

  static WebViewConfiguration configuration() {
    WebViewConfiguration value;
    value.contentWorldName = "world";
    return value;
  }

  GtkWidget* window_ = nullptr;
  GtkWidget* overlay_ = nullptr;
  GtkWidget* source_ = nullptr;
  GtkWidget* cover_ = nullptr;
  FakeWebView sourceWeb_{configuration()};
  FakeWebView coverWeb_{configuration()};
  FakeWebView unknownWeb_{configuration()};
  std::map<const WebView*, GtkWidget*> widgets_;
  // The map is read at each call, so a test can drop an entry midway; a view absent from it counts
  // as unknown.
  GtkWebViewGeometry geometry_{[this](const WebView& web) -> GtkWidget* {
    auto found = widgets_.find(&web);
    return found == widgets_.end() ? nullptr : found->second;
  }};
};

TEST_F(GtkWebViewGeometryDesktopTest, PlacesViewsInTheirWindowAndHitTestsThroughOverlays) {
  const auto source = geometry_.placement(sourceWeb_);
  const auto cover = geometry_.placement(coverWeb_);
  ASSERT_TRUE(source);
  ASSERT_TRUE(cover);
  EXPECT_EQ(source->window, cover->window);
  EXPECT_NE(source->window, 0u);
  EXPECT_EQ(source->x, 20);
  EXPECT_EQ(source->y, 30);
  EXPECT_EQ(source->width, 400);
  EXPECT_EQ(source->height, 300);
  EXPECT_EQ(cover->width, 100);
  EXPECT_FALSE(geometry_.placement(unknownWeb_));

  // The cover spans (20, 30) to (120, 130) in the window, so (70, 80) falls on it, while (320,
  // 230) falls on the source alone.
  EXPECT_FALSE(geometry_.landsIn(sourceWeb_, 70, 80));  // under the cover
  EXPECT_TRUE(geometry_.landsIn(coverWeb_, 70, 80));
  EXPECT_TRUE(geometry_.landsIn(sourceWeb_, 320, 230));
  EXPECT_FALSE(geometry_.landsIn(coverWeb_, 320, 230));

  gtk_widget_hide(cover_);
  iterateDefaultContextFor(50ms);
  // The hidden cover is no longer mapped, so it loses its placement and the same point now reaches
  // the source.
  EXPECT_FALSE(geometry_.placement(coverWeb_));
  EXPECT_TRUE(geometry_.landsIn(sourceWeb_, 70, 80));
  // Hiding the parent leaves the source's own visible flag set but unmaps it, which is enough to
  // end its placement.
  gtk_widget_hide(overlay_);
  iterateDefaultContextFor(50ms);
  EXPECT_FALSE(geometry_.placement(sourceWeb_));
}

TEST_F(GtkWebViewGeometryDesktopTest, ReportsSizeChangesUntilTheObservationEnds) {
  int changes = 0;
  std::function<void()> stop = geometry_.observeFrame(sourceWeb_, [&changes] { ++changes; });
  gtk_widget_set_size_request(source_, 420, 300);
  // Waits for at least one report instead of an exact count, since one resize may cause several
  // allocations.
  ASSERT_TRUE(iterateDefaultContextUntil([&changes] { return changes > 0; }, 5s));
  const auto placed = geometry_.placement(sourceWeb_);
  ASSERT_TRUE(placed);
  EXPECT_EQ(placed->width, 420);

  stop();
  // The second call has to do nothing: the first one emptied the weak reference.
  stop();
  const int seen = changes;
  gtk_widget_set_size_request(source_, 440, 300);
  // Gives the new allocation time to happen, so that a handler still connected would be noticed.
  iterateDefaultContextFor(200ms);
  EXPECT_EQ(changes, seen);

  // Ending an observation after its widget went is harmless.
  std::function<void()> late = geometry_.observeFrame(coverWeb_, [] {});
  gtk_widget_destroy(cover_);
  widgets_.erase(&coverWeb_);
  late();
}

}  // namespace
}  // namespace norvale
