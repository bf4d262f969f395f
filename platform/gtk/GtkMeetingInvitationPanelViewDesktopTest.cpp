/*
 * Puts the meeting card on a real display, reads its colours back from screenshots and clicks its
 * buttons. One test walks a single view through two cards: a light one that fades in, is clicked
 * and then fades out, and a dark one shown and hidden without animation. Both cards append to the
 * same list of calls, so each check covers everything reported so far. Between steps settleCard
 * runs the main loop, where fades, drawing and input are handled.
 */
#include <cairo.h>
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/gtk/GtkBrandImages.h"
#include "platform/gtk/GtkDesktopTesting.h"
#include "platform/gtk/GtkMeetingInvitationPanelView.h"
#include "platform/gtk/GtkTestInput.h"

namespace norvale {
namespace {

// Runs for the whole time given, not just until the loop is idle, because a fade leaves the loop
// idle between its ticks. The 5 ms sleep keeps the wait from spinning.
void settleCard(int milliseconds = 300) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
  while (std::chrono::steady_clock::now() < until) {
    while (gtk_events_pending()) gtk_main_iteration_do(FALSE);
    g_usleep(5000);
  }
}

// Searches depth first, the root included, and gives null when no widget has the name.
GtkWidget* cardWidget(GtkWidget* root, const std::string& name) {
  if (gtk_widget_get_name(root) == name) return root;
  if (!GTK_IS_CONTAINER(root)) return nullptr;
  GList* children = gtk_container_get_children(GTK_CONTAINER(root));
  GtkWidget* found = nullptr;
  for (GList* each = children; each != nullptr && found == nullptr; each = each->next)
    found = cardWidget(GTK_WIDGET(each->data), name);
  // Only the list belongs to the caller; the widgets in it are borrowed.
  g_list_free(children);
  return found;
}

// The colour at (x, y) of a PNG, as 0xRRGGBB.
std::uint32_t cardPixel(const std::filesystem::path& png, int x, int y) {
  // A file that cannot be read gives an error surface with null data, so the result is 0 and the
  // comparison fails without a crash.
  cairo_surface_t* image = cairo_image_surface_create_from_png(png.c_str());
  const unsigned char* data = cairo_image_surface_get_data(image);
  const int stride = cairo_image_surface_get_stride(image);
  std::uint32_t value = 0;
  // Each pixel is a 32-bit word with red, green and blue in its low 24 bits; the mask drops the
  // top byte. Rows are stride bytes apart, so (60, 8) lies at 8 * stride + 240.
  if (data != nullptr)
    value = *reinterpret_cast<const std::uint32_t*>(data + y * stride + x * 4) & 0xFFFFFF;
  cairo_surface_destroy(image);
  return value;
}

TEST(GtkMeetingInvitationPanelView, DrawsTheCardWhereAskedAndReportsItsButtonsOnce) {
  ASSERT_TRUE(initGtkDesktopForTesting(SyntheticInput::coreEvents));
  GtkBrandImages brand(NORVALE_SOURCE_RESOURCES_DIR "/Brand");
  ASSERT_NE(brand.image("zunkaicon.svg"), nullptr);
  GtkMeetingInvitationPanelView view(brand, {{0x242420, 0xEEEEEC}, {0x686861, 0xA3A39F}});
  const std::optional<UIRect> area = view.visibleFrame();
  ASSERT_TRUE(area);
  // 376 is the card's width of 360 plus a margin of 16, so its right edge ends 16 before the
  // area's.
  const UIRect frame{area->maxX() - 376, area->y + 16, 360, 72};
  std::vector<std::string> calls;
  view.show(
      frame, Appearance::light, true, "Zoom", [&] { calls.push_back("start"); },
      [&] { calls.push_back("close"); });
  // Longer than the fade in, so the opacity check and the screenshot see the finished card.
  settleCard(500);
  auto* window = static_cast<GtkWidget*>(view.windowForTesting());
  ASSERT_NE(window, nullptr);
  EXPECT_EQ(std::string(gtk_window_get_title(GTK_WINDOW(window))), "会議中ですか？");
  EXPECT_FALSE(gtk_window_get_accept_focus(GTK_WINDOW(window)));
  EXPECT_FALSE(gtk_window_is_active(GTK_WINDOW(window)));
  EXPECT_DOUBLE_EQ(gtk_widget_get_opacity(window), 1.0);
  int x = 0, y = 0;
  gdk_window_get_origin(gtk_widget_get_window(window), &x, &y);
  EXPECT_EQ(x, static_cast<int>(frame.x));
  EXPECT_EQ(y, static_cast<int>(frame.y));

  const std::filesystem::path directory = NORVALE_GTK_TEST_OUTPUT_DIR;
  std::filesystem::create_directories(directory);
  const std::filesystem::path png = directory / "meeting-invitation-card.png";
  ASSERT_TRUE(writeScreenPNGForTesting(x, y, 360, 72, png));
  std::printf("meeting card: %s\n", png.c_str());
  // The card's background inside, the accent bar at the left.
  EXPECT_EQ(cardPixel(png, 60, 8), 0xF7F8F3u);
  EXPECT_EQ(cardPixel(png, 14, 36), 0x82D1E6u);

  ASSERT_TRUE(clickWidgetForTesting(cardWidget(window, "meeting-invitation-start")));
  settleCard(100);
  EXPECT_EQ(calls, std::vector<std::string>{"start"});
  // Hidden: the fading card's buttons report nothing more.
  view.hide(true);
  EXPECT_EQ(view.windowForTesting(), nullptr);
  GtkWidget* fading = cardWidget(window, "meeting-invitation-start");
  // Forced sensitive, so that GTK ignoring an insensitive button cannot be the reason for its
  // silence. No main loop has run since hide, so the fading window still exists here.
  gtk_widget_set_sensitive(fading, TRUE);
  clickWidgetForTesting(fading);
  settleCard(400);  // the faded card is gone
  EXPECT_EQ(calls, std::vector<std::string>{"start"});

  // Without animations: on screen at once, fully opaque; the close button.
  view.show(
      frame, Appearance::dark, false, "", [&] { calls.push_back("start"); },
      [&] { calls.push_back("close"); });
  settleCard(200);
  window = static_cast<GtkWidget*>(view.windowForTesting());
  ASSERT_NE(window, nullptr);
  EXPECT_DOUBLE_EQ(gtk_widget_get_opacity(window), 1.0);
  const std::filesystem::path dark = directory / "meeting-invitation-card-dark.png";
  // The dark card was asked for at the same frame, so the origin measured for the first card still
  // applies.
  ASSERT_TRUE(writeScreenPNGForTesting(x, y, 360, 72, dark));
  EXPECT_EQ(cardPixel(dark, 60, 8), 0x242420u);
  ASSERT_TRUE(clickWidgetForTesting(cardWidget(window, "meeting-invitation-close")));
  settleCard(100);
  // The extra parentheses keep the macro from splitting its arguments at the comma inside the
  // braces.
  EXPECT_EQ(calls, (std::vector<std::string>{"start", "close"}));
  view.hide(false);
  EXPECT_EQ(view.windowForTesting(), nullptr);
}

}  // namespace
}  // namespace norvale
