#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <chrono>
#include <cstdint>

#include "platform/glib/GLibTestLoop.h"
#include "platform/glib/GObjectPtr.h"
#include "platform/gtk/GtkDesktopTesting.h"
#include "platform/gtk/GtkEditorPaneView.h"
#include "platform/ui/FakeDesktopSettings.h"
#include "platform/web/FakeWebView.h"
#include "platform/web/WebViewConfiguration.h"

// The editor pane's native views in a real window under the desktop
// session's Xvfb: the loading cover over a stand-in web view, drawn with its
// skeleton bars, announced as a progress indicator, faded on the frame
// clock, and the failure label with its retry button.

namespace norvale {
namespace {

using namespace std::chrono_literals;

constexpr UIColorPair kPage{0xF7F8F3, 0x292929};
constexpr UIColorPair kSecondary{0x686861, 0xA3A39F};

WebViewConfiguration editorConfiguration() {
  WebViewConfiguration value;
  value.contentWorldName = "NorvaleJPEditor";
  return value;
}

// The 0xRRGGBB colour the cover's canvas draws at (x, y).
std::uint32_t pixelAt(GtkWidget* canvas, int x, int y) {
  const int width = gtk_widget_get_allocated_width(canvas);
  const int height = gtk_widget_get_allocated_height(canvas);
  if (x >= width || y >= height) {
    ADD_FAILURE() << "(" << x << ", " << y << ") outside " << width << " x " << height;
    return 0;
  }
  cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_RGB24, width, height);
  cairo_t* cr = cairo_create(surface);
  gtk_widget_draw(canvas, cr);
  cairo_destroy(cr);
  cairo_surface_flush(surface);
  const auto* row =
      cairo_image_surface_get_data(surface) + y * cairo_image_surface_get_stride(surface);
  const std::uint32_t pixel = reinterpret_cast<const std::uint32_t*>(row)[x] & 0xFFFFFF;
  cairo_surface_destroy(surface);
  return pixel;
}

int channelDistance(std::uint32_t a, std::uint32_t b) {
  int most = 0;
  for (int shift : {0, 8, 16})
    most = std::max(most, std::abs(static_cast<int>((a >> shift) & 0xFF) -
                                   static_cast<int>((b >> shift) & 0xFF)));
  return most;
}

class GtkEditorPaneViewDesktopTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    ASSERT_TRUE(initGtkDesktopForTesting()) << "no display: run inside scripts/desktop-session";
  }

  void SetUp() override {
    window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_default_size(GTK_WINDOW(window_), 1000, 400);
    gtk_container_add(GTK_CONTAINER(window_), pane_.widget());
    pane_.placeWebView(web_);
    gtk_widget_show_all(window_);
    ASSERT_TRUE(iterateDefaultContextUntil([this] { return gtk_widget_get_mapped(page_); }, 10s));
  }

  void TearDown() override { gtk_widget_destroy(window_); }

  FakeDesktopSettings settings_;
  FakeWebView web_{editorConfiguration()};
  // Held by the test, as a web view's widget is held by its view.
  GObjectPtr<GtkWidget> pageOwner_ = GObjectPtr<GtkWidget>::sink(gtk_label_new("本文"));
  GtkWidget* page_ = pageOwner_.get();
  GtkEditorPaneView pane_{settings_, kPage, kSecondary,
                          [this](const WebView& web) { return &web == &web_ ? page_ : nullptr; }};
  GtkWidget* window_ = nullptr;
};

TEST_F(GtkEditorPaneViewDesktopTest, TheCoverShowsTheSkeletonAsAProgressIndicator) {
  GtkWidget* cover = pane_.coverForTesting();
  EXPECT_FALSE(gtk_widget_get_visible(cover));
  pane_.setCoverHidden(false);
  ASSERT_TRUE(iterateDefaultContextUntil([cover] { return gtk_widget_get_mapped(cover); }, 5s));
  GtkWidget* canvas = gtk_bin_get_child(GTK_BIN(cover));
  ASSERT_NE(canvas, nullptr);
  ASSERT_TRUE(iterateDefaultContextUntil(
      [canvas] { return gtk_widget_get_allocated_width(canvas) == 1000; }, 5s));

  // Plain: the page colour everywhere, and nothing to announce.
  EXPECT_EQ(pixelAt(canvas, 500, 71), kPage.light);
  AtkObject* accessible = gtk_widget_get_accessible(canvas);
  EXPECT_NE(atk_object_get_role(accessible), ATK_ROLE_PROGRESS_BAR);

  pane_.setShowsSkeleton(true);
  iterateDefaultContextFor(50ms);
  EXPECT_EQ(atk_object_get_role(accessible), ATK_ROLE_PROGRESS_BAR);
  EXPECT_STREQ(atk_object_get_name(accessible), "ノートを読み込み中");
  // At 1,000 points the column is 624 wide from x = 188: the first bar
  // (586 wide) covers (500, 71), the last one (362 wide) ends before x = 560.
  const std::uint32_t bar = pixelAt(canvas, 500, 71);
  EXPECT_NE(bar, kPage.light);
  EXPECT_LE(channelDistance(bar, kPage.light), 15);
  EXPECT_EQ(pixelAt(canvas, 100, 71), kPage.light);
  EXPECT_EQ(pixelAt(canvas, 600, 131), kPage.light);
  EXPECT_EQ(pixelAt(canvas, 500, 131), bar);

  // The dark appearance redraws in its own page colour.
  settings_.setAppearance(Appearance::dark);
  iterateDefaultContextFor(50ms);
  EXPECT_EQ(pixelAt(canvas, 100, 71), kPage.dark);

  pane_.setShowsSkeleton(false);
  EXPECT_NE(atk_object_get_role(accessible), ATK_ROLE_PROGRESS_BAR);
  EXPECT_STREQ(atk_object_get_name(accessible), "");
}

TEST_F(GtkEditorPaneViewDesktopTest, TheCoverFadesOnTheFrameClockAndResets) {
  GtkWidget* cover = pane_.coverForTesting();
  pane_.setCoverHidden(false);
  ASSERT_TRUE(iterateDefaultContextUntil([cover] { return gtk_widget_get_mapped(cover); }, 5s));
  EXPECT_TRUE(pane_.inVisibleWindow());
  EXPECT_FALSE(pane_.rootHiddenOrInHiddenAncestor());

  int done = 0;
  pane_.fadeOutCover(0.12, [&done] { ++done; });
  ASSERT_TRUE(iterateDefaultContextUntil([&done] { return done > 0; }, 5s));
  EXPECT_EQ(done, 1);
  EXPECT_EQ(gtk_widget_get_opacity(cover), 0);
  pane_.resetCoverAlpha();
  EXPECT_EQ(gtk_widget_get_opacity(cover), 1);

  // A fade stopped by a reset never reports its end.
  pane_.fadeOutCover(0.5, [&done] { ++done; });
  iterateDefaultContextFor(50ms);
  pane_.resetCoverAlpha();
  iterateDefaultContextFor(700ms);
  EXPECT_EQ(done, 1);
  EXPECT_EQ(gtk_widget_get_opacity(cover), 1);

  pane_.setRootHidden(true);
  EXPECT_TRUE(pane_.rootHiddenOrInHiddenAncestor());
}

TEST_F(GtkEditorPaneViewDesktopTest, TheFailureScreenOffersRetry) {
  int retries = 0;
  pane_.onRetry = [&retries] { ++retries; };
  pane_.setCoverHidden(false);
  pane_.setFailureLabel("本文を読み込めませんでした。（確認コード: EDITOR.STARTING.TIMEOUT）");
  pane_.setFailureLabelHidden(false);
  pane_.setRetryButtonHidden(false);
  pane_.setRetryButtonEnabled(true);
  GtkWidget* retry = pane_.retryButtonForTesting();
  ASSERT_TRUE(iterateDefaultContextUntil([retry] { return gtk_widget_get_mapped(retry); }, 5s));
  EXPECT_STREQ(gtk_button_get_label(GTK_BUTTON(retry)), "再試行");
  EXPECT_STREQ(gtk_label_get_text(GTK_LABEL(pane_.labelForTesting())),
               "本文を読み込めませんでした。（確認コード: EDITOR.STARTING.TIMEOUT）");
  gtk_button_clicked(GTK_BUTTON(retry));
  EXPECT_EQ(retries, 1);
  pane_.setRetryButtonEnabled(false);
  EXPECT_FALSE(gtk_widget_is_sensitive(retry));

  // The placed view goes back to its owner when removed.
  pane_.removeWebView(web_);
  EXPECT_EQ(gtk_widget_get_parent(page_), nullptr);
}

}  // namespace
}  // namespace norvale
