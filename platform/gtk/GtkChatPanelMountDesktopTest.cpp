#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <memory>
#include <vector>

#include "platform/glib/GLibTestLoop.h"
#include "platform/glib/GObjectPtr.h"
#include "platform/gtk/GtkChatPanelMount.h"
#include "platform/gtk/GtkDesktopTesting.h"
#include "platform/gtk/GtkTestInput.h"

// The chat card over a real GtkOverlay under the desktop session's Xvfb:
// its rectangle moves on the frame clock, its morph turns back from where it
// is drawn, and presses on its grip and beside it reach the host.

namespace norvale {
namespace {

// Keeps what the card reports while the test runs; it leaves the mount
// before it goes.
class CardReports final : public ChatPanelMountListener {
 public:
  explicit CardReports(ChatPanelMount& mount) : mount_(mount) { mount_.setListener(this); }
  ~CardReports() override { mount_.setListener(nullptr); }

  std::vector<double> begins;
  std::vector<double> moves;
  int ends = 0;
  std::vector<bool> presses;

  void pointerPressed(bool outsideCard) override { presses.push_back(outsideCard); }
  void windowClosing() override {}
  void resizeBegan(double y) override { begins.push_back(y); }
  void resizeMoved(double y) override { moves.push_back(y); }
  void resizeEnded() override { ++ends; }
  void contentResized() override {}
  void moveEnded() override {}

 private:
  ChatPanelMount& mount_;
};

using namespace std::chrono_literals;

class GtkChatPanelMountDesktopTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    ASSERT_TRUE(initGtkDesktopForTesting()) << "no display: run inside scripts/desktop-session";
  }

  void SetUp() override {
    window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_default_size(GTK_WINDOW(window_), 1000, 800);
    gtk_window_move(GTK_WINDOW(window_), 0, 0);
    GtkWidget* overlay = gtk_overlay_new();
    // The note below takes presses and scrolling, as the shell page does,
    // and is painted in one colour the backdrop is told apart from.
    GtkWidget* note = gtk_event_box_new();
    gtk_widget_add_events(note, GDK_SCROLL_MASK | GDK_SMOOTH_SCROLL_MASK);
    gtk_widget_set_app_paintable(note, TRUE);
    g_signal_connect(note, "draw", G_CALLBACK(+[](GtkWidget*, cairo_t* cr, gpointer) {
                       cairo_set_source_rgb(cr, 1, 0, 0);
                       cairo_paint(cr);
                       return FALSE;
                     }),
                     nullptr);
    g_signal_connect(note, "button-press-event",
                     G_CALLBACK(+[](GtkWidget*, GdkEventButton*, gpointer data) {
                       ++static_cast<GtkChatPanelMountDesktopTest*>(data)->notePresses_;
                       return TRUE;
                     }),
                     this);
    g_signal_connect(note, "scroll-event",
                     G_CALLBACK(+[](GtkWidget*, GdkEventScroll*, gpointer data) {
                       ++static_cast<GtkChatPanelMountDesktopTest*>(data)->noteScrolls_;
                       return TRUE;
                     }),
                     this);
    gtk_container_add(GTK_CONTAINER(overlay), note);
    gtk_container_add(GTK_CONTAINER(window_), overlay);
    // A bare view stands for the page.
    card_ = gtk_drawing_area_new();
    gtk_widget_add_events(card_, GDK_BUTTON_PRESS_MASK);
    mount_ = std::make_unique<GtkChatPanelMount>(overlay, card_);
    gtk_widget_show_all(window_);
    mount_->mount();
    mount_->place({140, 514, 720, 260}, false);
    ASSERT_TRUE(iterateDefaultContextUntil(
        [this] { return gtk_widget_get_allocated_height(card_) == 260; }, 10s));
  }

  void TearDown() override {
    mount_.reset();
    gtk_widget_destroy(window_);
    iterateDefaultContextFor(50ms);
  }

  // The colour at (x, y) of the window, 0xRRGGBB, and the same point on
  // the screen.
  std::uint32_t colourAt(int x, int y) {
    auto shot = GObjectPtr<GdkPixbuf>::adopt(
        gdk_pixbuf_get_from_window(gtk_widget_get_window(window_), x, y, 1, 1));
    if (!shot) return 0xFFFFFFFF;
    const guchar* p = gdk_pixbuf_get_pixels(shot.get());
    return p[0] << 16 | p[1] << 8 | p[2];
  }
  std::pair<int, int> onScreen(int x, int y) {
    int originX = 0;
    int originY = 0;
    gdk_window_get_origin(gtk_widget_get_window(window_), &originX, &originY);
    return {originX + x, originY + y};
  }

 public:
  GtkWidget* window_ = nullptr;
  GtkWidget* card_ = nullptr;
  std::unique_ptr<GtkChatPanelMount> mount_;
  int notePresses_ = 0;
  int noteScrolls_ = 0;
};

double longestGapMs(const std::vector<GtkChatPanelMount::Frame>& frames) {
  double longest = 0;
  for (std::size_t i = 1; i < frames.size(); ++i)
    longest = std::max(longest, (frames[i].time - frames[i - 1].time) / 1000.0);
  return longest;
}

TEST_F(GtkChatPanelMountDesktopTest, GrowsTheCardOverTheFrameClockToItsNewRectangle) {
  const UIRect tall{50, 94, 900, 680};
  mount_->place(tall, true);
  ASSERT_TRUE(iterateDefaultContextUntil(
      [this] { return gtk_widget_get_allocated_height(card_) == 680; }, 10s));
  const auto& frames = mount_->animationFramesForTesting();
  ASSERT_GE(frames.size(), 5u) << "drawn in steps, not in one jump";
  EXPECT_EQ(frames.back().rect, tall);
  // Heights only grow, from the old height towards the new.
  for (std::size_t i = 1; i < frames.size(); ++i)
    EXPECT_GE(frames[i].rect.height, frames[i - 1].rect.height);
  const double span = (frames.back().time - frames.front().time) / 1000.0;
  EXPECT_GE(span, 150);
  EXPECT_LE(span, 400);
  std::cout << "card animation: " << frames.size() << " frames over " << span << " ms, longest gap "
            << longestGapMs(frames) << " ms" << std::endl;
}

TEST_F(GtkChatPanelMountDesktopTest, AMorphTurnedBackGoesOnFromWhereItIsDrawn) {
  int openings = 0;
  int closings = 0;
  const UIRect strip{0, 203, 720, 57};
  mount_->morph(strip, true, true, [&openings] { ++openings; });
  ASSERT_TRUE(mount_->morphing());
  iterateDefaultContextFor(100ms);
  const auto midway = mount_->morphShapeForTesting();
  ASSERT_TRUE(midway);
  EXPECT_LT(midway->y, strip.y) << "the outline has grown from the strip";
  EXPECT_GT(midway->y, 0);
  mount_->morph(strip, false, true, [&closings] { ++closings; });
  ASSERT_TRUE(iterateDefaultContextUntil([this] { return !mount_->morphing(); }, 5s));
  EXPECT_EQ(openings, 0) << "the overtaken morph's completion never runs";
  EXPECT_EQ(closings, 1);
  const auto& frames = mount_->morphFramesForTesting();
  ASSERT_GE(frames.size(), 3u);
  // The closing went on from the opening's outline, not from the whole card.
  EXPECT_LE(std::abs(frames.front().rect.y - midway->y), 60);
  EXPECT_NEAR(frames.back().rect.y, strip.y, 1);
  EXPECT_FALSE(mount_->morphShapeForTesting()) << "whole again once it ended";

  // Ended early, it runs its completion at once; cancelled, never.
  mount_->morph(strip, true, true, [&openings] { ++openings; });
  mount_->finishMorph();
  EXPECT_EQ(openings, 1);
  mount_->morph(strip, true, true, [&openings] { ++openings; });
  mount_->cancelMorph();
  iterateDefaultContextFor(400ms);
  EXPECT_EQ(openings, 1);
}

TEST_F(GtkChatPanelMountDesktopTest, ReportsGripDragsAndPressesBesideTheCard) {
  CardReports reports(*mount_);
  std::vector<double>& begins = reports.begins;
  int& ends = reports.ends;
  std::vector<bool>& presses = reports.presses;
  mount_->setResizeHandleShown(true);
  GtkWidget* grip = mount_->gripForTesting();
  ASSERT_TRUE(iterateDefaultContextUntil([grip] { return gtk_widget_get_mapped(grip); }, 5s));
  iterateDefaultContextFor(300ms);
  // The grip's own window says where it is on the screen.
  int gripX = 0, gripY = 0;
  gdk_window_get_origin(gtk_widget_get_window(grip), &gripX, &gripY);
  clickScreenForTesting(gripX + gtk_widget_get_allocated_width(grip) / 2, gripY + 3);
  ASSERT_TRUE(iterateDefaultContextUntil([&ends] { return ends == 1; }, 5s))
      << begins.size() << " begins, " << presses.size() << " presses at " << gripX << "," << gripY;
  ASSERT_EQ(begins.size(), 1u);
  EXPECT_NEAR(begins[0], 517, 2) << "the grip's middle, in the content's coordinates";

  ASSERT_TRUE(clickWidgetForTesting(card_));
  int x = 0, y = 0;
  gdk_window_get_origin(gtk_widget_get_window(window_), &x, &y);
  clickScreenForTesting(x + 20, y + 20);
  ASSERT_TRUE(iterateDefaultContextUntil([&presses] { return presses.size() >= 3; }, 5s))
      << presses.size();
  EXPECT_FALSE(presses[0]) << "on the grip";
  EXPECT_FALSE(presses[1]) << "on the card";
  EXPECT_TRUE(presses[2]) << "beside it";
}

// The band below the card: the page's colour from the window's bottom up to
// the card's top, a fade above it, the trailing 16 points left alone;
// presses on it go nowhere below (and count as beside the card), scrolling
// reaches the note below; a morph reveals it from the bottom up and leaves
// it whole; none takes it away.
TEST_F(GtkChatPanelMountDesktopTest, DrawsTheFooterBandBelowTheCardAndTakesOnlyItsPresses) {
  constexpr std::uint32_t kPage = 0xF7F8F3;
  constexpr std::uint32_t kNote = 0xFF0000;
  CardReports reports(*mount_);
  std::vector<bool>& presses = reports.presses;
  mount_->setFooterBackdrop(FooterBackdropBand{{0, 514, 984, 286}, 32});
  ASSERT_TRUE(iterateDefaultContextUntil(
      [this] { return mount_->backdropForTesting() && colourAt(60, 700) == kPage; }, 5s))
      << std::hex << colourAt(60, 700);
  EXPECT_EQ(colourAt(60, 520), kPage) << "up to the card's top";
  EXPECT_EQ(colourAt(60, 440), kNote) << "above the fade";
  EXPECT_EQ(colourAt(992, 700), kNote) << "the trailing 16 points";
  const std::uint32_t fade = colourAt(60, 498);
  EXPECT_NE(fade, kPage);
  EXPECT_NE(fade, kNote);
  EXPECT_GE(fade >> 16, 0xF7u) << "the page's colour fading over the note: " << std::hex << fade;
  EXPECT_GT(fade & 0xFF, 0x20u) << std::hex << fade;
  EXPECT_LT(fade & 0xFF, 0xD0u) << std::hex << fade;

  auto [bandX, bandY] = onScreen(60, 700);
  clickScreenForTesting(bandX, bandY);
  ASSERT_TRUE(iterateDefaultContextUntil([&presses] { return !presses.empty(); }, 5s));
  iterateDefaultContextFor(100ms);
  EXPECT_TRUE(presses[0]) << "beside the card";
  EXPECT_EQ(notePresses_, 0) << "the band takes the press";
  scrollScreenForTesting(bandX, bandY);
  ASSERT_TRUE(iterateDefaultContextUntil([this] { return noteScrolls_ > 0; }, 5s))
      << "scrolling over the band reaches the note";
  auto [fadeX, fadeY] = onScreen(60, 498);
  clickScreenForTesting(fadeX, fadeY);
  ASSERT_TRUE(iterateDefaultContextUntil([this] { return notePresses_ == 1; }, 5s))
      << "the fade lets presses through";

  // Opening out of the strip along the card's bottom: the band's mask
  // rises from 32 points above the strip towards 64 above the card.
  const UIRect strip{0, 203, 720, 57};
  mount_->morph(strip, true, true, {});
  ASSERT_TRUE(mount_->backdropRevealForTesting());
  EXPECT_NEAR(*mount_->backdropRevealForTesting(), 800 - (514 + 203) + 32, 0.5);
  iterateDefaultContextFor(60ms);
  ASSERT_TRUE(mount_->backdropRevealForTesting());
  EXPECT_GT(*mount_->backdropRevealForTesting(), 115);
  ASSERT_TRUE(iterateDefaultContextUntil([this] { return !mount_->morphing(); }, 5s));
  EXPECT_FALSE(mount_->backdropRevealForTesting()) << "whole once the morph ended";
  // Closing turns back from where the mask is.
  mount_->morph(strip, false, true, {});
  EXPECT_NEAR(*mount_->backdropRevealForTesting(), 800 - 514 + 64, 0.5);
  iterateDefaultContextFor(80ms);
  const double midway = *mount_->backdropRevealForTesting();
  mount_->morph(strip, true, true, {});
  EXPECT_NEAR(*mount_->backdropRevealForTesting(), midway, 0.5);
  mount_->cancelMorph();

  mount_->setFooterBackdrop(std::nullopt);
  EXPECT_FALSE(mount_->backdropForTesting());
  ASSERT_TRUE(iterateDefaultContextUntil([this] { return colourAt(60, 700) == kNote; }, 5s));
}

// Where the card's layers go among the overlay's own: on top of them by
// default, or right above the base and under a layer the overlay already
// held (a window's notice or popup) when asked to.
TEST(GtkChatPanelMountLayers, StacksTheCardOnTopOrDirectlyAboveTheBase) {
  ASSERT_TRUE(initGtkDesktopForTesting()) << "no display: run inside scripts/desktop-session";
  constexpr std::uint32_t kBase = 0xFF0000, kLayer = 0x0000FF, kCard = 0x00FF00;
  const auto painted = [](double r, double g, double b) {
    GtkWidget* area = gtk_drawing_area_new();
    auto* colour = new GdkRGBA{r, g, b, 1};
    g_signal_connect_data(
        area, "draw", G_CALLBACK(+[](GtkWidget*, cairo_t* cr, gpointer data) {
          gdk_cairo_set_source_rgba(cr, static_cast<GdkRGBA*>(data));
          cairo_paint(cr);
          return FALSE;
        }),
        colour, [](gpointer data, GClosure*) { delete static_cast<GdkRGBA*>(data); },
        GConnectFlags(0));
    return area;
  };
  struct Case {
    bool below;
    std::uint32_t overlapped;  // where the card and the layer overlap
  };
  for (const Case c : {Case{false, kCard}, Case{true, kLayer}}) {
    SCOPED_TRACE(c.below ? "below the other layers" : "on top");
    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_default_size(GTK_WINDOW(window), 600, 400);
    GtkWidget* overlay = gtk_overlay_new();
    gtk_container_add(GTK_CONTAINER(overlay), painted(1, 0, 0));
    // The layer the overlay held before: the window's right half.
    GtkWidget* layer = painted(0, 0, 1);
    gtk_widget_set_halign(layer, GTK_ALIGN_END);
    gtk_widget_set_size_request(layer, 300, 400);
    gtk_overlay_add_overlay(GTK_OVERLAY(overlay), layer);
    gtk_container_add(GTK_CONTAINER(window), overlay);
    GtkWidget* card = painted(0, 1, 0);
    auto mount = std::make_unique<GtkChatPanelMount>(overlay, card);
    if (c.below) mount->mountBelowOtherLayers();
    gtk_widget_show_all(window);
    mount->mount();
    mount->place({100, 100, 400, 200}, false);
    const auto colourAt = [window](int x, int y) -> std::uint32_t {
      auto shot = GObjectPtr<GdkPixbuf>::adopt(
          gdk_pixbuf_get_from_window(gtk_widget_get_window(window), x, y, 1, 1));
      if (!shot) return 0xFFFFFFFF;
      const guchar* p = gdk_pixbuf_get_pixels(shot.get());
      return p[0] << 16 | p[1] << 8 | p[2];
    };
    EXPECT_TRUE(iterateDefaultContextUntil(
        [&] { return colourAt(200, 200) == kCard && colourAt(400, 200) == c.overlapped; }, 10s))
        << std::hex << colourAt(200, 200) << " " << colourAt(400, 200);
    EXPECT_EQ(colourAt(50, 50), kBase);
    EXPECT_EQ(colourAt(550, 50), kLayer);
    mount.reset();
    gtk_widget_destroy(window);
    iterateDefaultContextFor(50ms);
  }
}

}  // namespace
}  // namespace norvale
