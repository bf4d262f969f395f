#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <chrono>
#include <optional>
#include <string_view>
#include <vector>

#include "platform/glib/GLibTestLoop.h"
#include "platform/gtk/GtkAudioPanelMount.h"
#include "platform/gtk/GtkDesktopTesting.h"
#include "platform/gtk/GtkTestInput.h"
#include "platform/ui/AudioPanelFrames.h"
#include "platform/ui/AudioPanelMountListener.h"

// The recording panel's card in a real GTK overlay under the desktop
// session's Xvfb: a "note" below it that counts the presses and keys it
// gets, and a card that stands in for the panel's web view.

namespace norvale {
namespace {

using namespace std::chrono_literals;

// The panel's side: counts what the card reports and keeps keys on demand.
class CountingMountListener final : public AudioPanelMountListener {
 public:
  void backdropDismissed() override { ++dismissals; }
  void pointerPressed(bool outsideCard) override { presses.push_back(outsideCard); }
  bool keyPressed() override { return keepKeys; }
  void windowClosing() override { ++closings; }

  int dismissals = 0;
  int closings = 0;
  std::vector<bool> presses;
  bool keepKeys = false;
};

class GtkAudioPanelMountDesktopTest : public ::testing::Test {
 protected:
  using Layout = AudioPanelMount::Layout;

  static void SetUpTestSuite() {
    ASSERT_TRUE(initGtkDesktopForTesting()) << "no display: run inside scripts/desktop-session";
  }

  void SetUp() override {
    window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_default_size(GTK_WINDOW(window_), 1000, 600);
    overlay_ = gtk_overlay_new();
    note_ = gtk_entry_new();
    gtk_widget_set_size_request(note_, 1000, 600);
    card_ = gtk_event_box_new();
    gtk_container_add(GTK_CONTAINER(overlay_), note_);
    gtk_container_add(GTK_CONTAINER(window_), overlay_);
    g_signal_connect(note_, "button-press-event",
                     G_CALLBACK(+[](GtkWidget*, GdkEvent*, gpointer data) {
                       ++*static_cast<int*>(data);
                       return FALSE;
                     }),
                     &notePresses_);
    g_signal_connect(note_, "key-press-event",
                     G_CALLBACK(+[](GtkWidget*, GdkEvent*, gpointer data) {
                       ++*static_cast<int*>(data);
                       return FALSE;
                     }),
                     &noteKeys_);
    gtk_widget_show_all(window_);
    ASSERT_TRUE(iterateDefaultContextUntil([this] { return gtk_widget_get_mapped(note_); }, 10s));
    mount_.emplace(overlay_, card_);
    mount_->setListener(&panel_);
  }

  void TearDown() override {
    mount_.reset();
    if (window_) gtk_widget_destroy(window_);
  }

  // The card's frame in the overlay (an overlay child sits in a window of
  // its own, so its allocation starts at 0, 0).
  UIRect cardFrame() const {
    int x = -1;
    int y = -1;
    gtk_widget_translate_coordinates(card_, overlay_, 0, 0, &x, &y);
    return {static_cast<double>(x), static_cast<double>(y),
            static_cast<double>(gtk_widget_get_allocated_width(card_)),
            static_cast<double>(gtk_widget_get_allocated_height(card_))};
  }
  UISize overlaySize() const {
    return {static_cast<double>(gtk_widget_get_allocated_width(overlay_)),
            static_cast<double>(gtk_widget_get_allocated_height(overlay_))};
  }
  bool settled(Layout layout) {
    return iterateDefaultContextUntil(
        [&] {
          if (!gtk_widget_get_mapped(card_)) return false;
          const UIRect frame = cardFrame();
          const UIRect wanted = layout == Layout::docked ? dockedAudioPanelFrame(overlaySize())
                                                         : sheetAudioPanelFrame(overlaySize());
          return frame.x == static_cast<int>(wanted.x) && frame.y == static_cast<int>(wanted.y) &&
                 frame.width == static_cast<int>(wanted.width) &&
                 frame.height == static_cast<int>(wanted.height);
        },
        10s);
  }
  // A click through the X server at (x, y) of the overlay.
  void click(int x, int y) {
    int tx = 0;
    int ty = 0;
    int ox = 0;
    int oy = 0;
    gtk_widget_translate_coordinates(overlay_, window_, x, y, &tx, &ty);
    gdk_window_get_origin(gtk_widget_get_window(window_), &ox, &oy);
    clickScreenForTesting(ox + tx, oy + ty);
    iterateDefaultContextFor(200ms);
  }

  GtkWidget* window_ = nullptr;
  GtkWidget* overlay_ = nullptr;
  GtkWidget* note_ = nullptr;
  GtkWidget* card_ = nullptr;
  std::optional<GtkAudioPanelMount> mount_;
  int notePresses_ = 0;
  int noteKeys_ = 0;
  CountingMountListener panel_;
};

TEST_F(GtkAudioPanelMountDesktopTest, DockedCardTakesItsFrameAndLeavesPressesToTheNote) {
  mount_->mount(Layout::docked);
  ASSERT_TRUE(settled(Layout::docked)) << cardFrame().x << "," << cardFrame().y << " "
                                       << cardFrame().width << "x" << cardFrame().height;
  // Beside the card: the note gets the press, and the press is offered as
  // one outside the card, once.
  click(10, 10);
  EXPECT_EQ(notePresses_, 1);
  EXPECT_EQ(panel_.presses, std::vector<bool>{true});
  const UIRect frame = cardFrame();
  click(static_cast<int>(frame.x + frame.width / 2), static_cast<int>(frame.y + 10));
  EXPECT_EQ(notePresses_, 1) << "a press on the card reached the note";
  EXPECT_EQ(panel_.presses, (std::vector<bool>{true, false}));
  EXPECT_EQ(panel_.dismissals, 0);
}

TEST_F(GtkAudioPanelMountDesktopTest, TheSheetsBackdropTakesThePressesAndDismisses) {
  mount_->mount(Layout::sheet);
  mount_->setBackdropShown(true);
  ASSERT_TRUE(settled(Layout::sheet));
  click(5, 5);
  EXPECT_EQ(panel_.dismissals, 1);
  EXPECT_EQ(notePresses_, 0) << "a press reached the note behind the sheet";

  // Keys go to the window's focus unless the panel keeps them.
  gtk_widget_grab_focus(note_);
  panel_.keepKeys = true;
  ASSERT_TRUE(pressAcceleratorForTesting("a"));
  iterateDefaultContextFor(200ms);
  EXPECT_EQ(noteKeys_, 0);
  panel_.keepKeys = false;
  ASSERT_TRUE(pressAcceleratorForTesting("a"));
  ASSERT_TRUE(iterateDefaultContextUntil([this] { return noteKeys_ == 1; }, 2s));

  // Back to the docked card: the backdrop is gone and the note takes
  // presses again.
  mount_->mount(Layout::docked);
  ASSERT_TRUE(settled(Layout::docked));
  click(40, 60);
  EXPECT_EQ(notePresses_, 1);
  EXPECT_EQ(panel_.dismissals, 1);
}

TEST_F(GtkAudioPanelMountDesktopTest, UnmountingTakesTheCardOutAndHidingTheWindowIsItsClosing) {
  mount_->mount(Layout::sheet);
  ASSERT_TRUE(settled(Layout::sheet));
  gtk_widget_hide(window_);
  EXPECT_EQ(panel_.closings, 1);
  mount_->unmount();
  EXPECT_EQ(gtk_widget_get_parent(card_), nullptr);
  EXPECT_FALSE(mount_->mounted());
  gtk_widget_show(window_);
  gtk_widget_hide(window_);
  EXPECT_EQ(panel_.closings, 1) << "an unmounted card still watches its window";
}

// The modality status line sits over the bottom edge of the window's
// content, below nothing the user presses: a press on it still reaches the
// sheet's backdrop. It goes with the card.
TEST_F(GtkAudioPanelMountDesktopTest, TheStatusLineShowsAtTheBottomAndTakesNoPresses) {
  mount_->mount(Layout::sheet);
  mount_->setBackdropShown(true);
  ASSERT_TRUE(settled(Layout::sheet));
  const auto statusLine = [this]() -> GtkWidget* {
    GtkWidget* found = nullptr;
    GList* children = gtk_container_get_children(GTK_CONTAINER(overlay_));
    for (GList* item = children; item; item = item->next)
      if (std::string_view(gtk_widget_get_name(GTK_WIDGET(item->data))) ==
          "audio-panel-modality-status")
        found = GTK_WIDGET(item->data);
    g_list_free(children);
    return found;
  };
  mount_->setStatusLine("画面の操作状態を確認できませんでした。");
  ASSERT_NE(statusLine(), nullptr);
  ASSERT_TRUE(
      iterateDefaultContextUntil([&] { return gtk_widget_get_mapped(statusLine()) == TRUE; }, 10s));
  EXPECT_STREQ(gtk_label_get_text(GTK_LABEL(statusLine())),
               "画面の操作状態を確認できませんでした。");
  int x = -1;
  int y = -1;
  gtk_widget_translate_coordinates(statusLine(), overlay_, 0, 0, &x, &y);
  const int height = gtk_widget_get_allocated_height(statusLine());
  EXPECT_GT(y, static_cast<int>(sheetAudioPanelFrame(overlaySize()).y +
                                sheetAudioPanelFrame(overlaySize()).height) -
                   height)
      << "the line covers the card";
  click(x + gtk_widget_get_allocated_width(statusLine()) / 2, y + height / 2);
  EXPECT_EQ(panel_.dismissals, 1) << "the line took the press meant for the backdrop";

  mount_->setStatusLine(std::nullopt);
  EXPECT_FALSE(gtk_widget_get_visible(statusLine()));
  mount_->setStatusLine("もう一度");
  mount_->unmount();
  EXPECT_EQ(statusLine(), nullptr);
}

}  // namespace
}  // namespace norvale
