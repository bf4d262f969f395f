#include "app/composition/AppDesktopHarnessForTesting.h"

// Where the meeting reminder lies: at the top right of the main window,
// wholly inside it and below the header, so that the header's controls
// (新規ノート on the home screen, the note's title and pills) still take
// the pointer while it is shown.

namespace norvale {
namespace {

using namespace desktop;

class ReminderPlacementDesktopTest : public AppDesktopTest {};

// A box of the shell page (its selector) on the screen: x, y, width, height.
std::optional<std::array<int, 4>> shellBoxOnScreen(App& app, const std::string& selector) {
  auto reply = app.call("ShellBox", g_variant_new("(s)", selector.c_str()), "(s)");
  if (!reply) return std::nullopt;
  const gchar* text = nullptr;
  g_variant_get(reply.get(), "(&s)", &text);
  const json box = json::parse(text ? text : "null", nullptr, false);
  const json origin = app.report().value_or(json())["shellOrigin"];
  if (!box.is_object() || !origin.is_array()) return std::nullopt;
  return std::array<int, 4>{origin[0].get<int>() + static_cast<int>(box["x"].get<double>()),
                            origin[1].get<int>() + static_cast<int>(box["y"].get<double>()),
                            static_cast<int>(box["width"].get<double>()),
                            static_cast<int>(box["height"].get<double>())};
}

bool within(const std::array<int, 4>& inner, const std::array<int, 4>& outer) {
  return inner[0] >= outer[0] && inner[1] >= outer[1] &&
         inner[0] + inner[2] <= outer[0] + outer[2] && inner[1] + inner[3] <= outer[1] + outer[3];
}

std::string dump(const std::array<int, 4>& r) {
  return json(r).dump();
}

// A meeting a minute and a half off: once its reminder shows, the panel is
// wholly inside the main window at its top right, below the title band and
// the screen's header; 新規ノート, under where the panel used to float, takes
// a click at its centre through the X server's pointer, and on the note
// screen it opens the panel still lies below the note's header.
TEST_F(ReminderPlacementDesktopTest, TheReminderLiesBelowTheHeaderInsideTheWindow) {
  LogindStandIn logind;
  ASSERT_TRUE(logind.owned());
  StatusNotifierWatcherStandIn watcher;
  servicedouble::ServiceDoubleThread double_;
  const servicedouble::ServiceStores stores = servicedouble::installAllRoutes(double_.service());
  seedFixtureAccount(stores);
  stores.calendar->startSoonEventIn(kWorkspace, 90);
  std::map<std::string, std::string> launch = fixtureLaunch(double_.baseURL());
  joinLogindStandIn(launch);
  App app(std::move(launch), "reminder-placement");
  ASSERT_TRUE(app.waitRevealed());

  std::optional<std::array<int, 4>> reminder;
  const auto deadline = std::chrono::steady_clock::now() + 100s;
  while (!reminder && std::chrono::steady_clock::now() < deadline) {
    reminder = screenWindowTitled("Zunka", std::array<int, 2>{360, 145});
    if (!reminder) std::this_thread::sleep_for(200ms);
  }
  ASSERT_TRUE(reminder) << readFile(app.output()).substr(0, 4000);
  std::this_thread::sleep_for(300ms);
  const auto window = mainWindowFrame();
  ASSERT_TRUE(window);
  ASSERT_TRUE(gtk_init_check(nullptr, nullptr));
  const fs::path shot = outputDir() / "reminder-placement-home.png";
  const std::array<int, 2> size{(*window)[0] + (*window)[2], (*window)[1] + (*window)[3]};
  ASSERT_TRUE(writeScreenPNGForTesting(0, 0, size[0], size[1], shot));
  std::cout << "the reminder over the home screen: " << shot.string() << std::endl;

  EXPECT_TRUE(within(*reminder, *window))
      << "reminder " << dump(*reminder) << ", main window " << dump(*window);
  // At the top right: nearer the window's right edge than its left.
  EXPECT_GT((*reminder)[0] - (*window)[0], (*window)[0] + (*window)[2] - (*reminder)[0] - 360);
  const auto band = shellBoxOnScreen(app, ".shell-screen > .title-band");
  ASSERT_TRUE(band);
  EXPECT_GE((*reminder)[1], (*band)[1] + (*band)[3]) << "over the title band " << dump(*band);
  const auto create = shellBoxOnScreen(app, "[data-action=CREATE_NOTE]");
  ASSERT_TRUE(create);

  const int x = (*create)[0] + (*create)[2] / 2;
  const int y = (*create)[1] + (*create)[3] / 2;
  Display* display = XOpenDisplay(nullptr);
  ASSERT_NE(display, nullptr);
  XTestFakeMotionEvent(display, -1, x, y, CurrentTime);
  XFlush(display);
  std::this_thread::sleep_for(100ms);
  XTestFakeButtonEvent(display, 1, True, CurrentTime);
  XFlush(display);
  std::this_thread::sleep_for(60ms);
  XTestFakeButtonEvent(display, 1, False, CurrentTime);
  XFlush(display);
  XCloseDisplay(display);
  EXPECT_TRUE(app.waitFor([](const json& r) { return r["projected"]["screen"] == "NOTE"; }))
      << "新規ノート at " << dump(*create) << " took no click at its centre; the reminder at "
      << dump(*reminder);

  // The note screen's header is taller than the title band.
  if (app.waitFor([](const json& r) { return r["projected"]["screen"] == "NOTE"; })) {
    std::this_thread::sleep_for(500ms);
    const auto header = shellBoxOnScreen(app, ".note-page[data-active=true] .note-header");
    ASSERT_TRUE(header);
    const auto still = screenWindowTitled("Zunka", std::array<int, 2>{360, 145});
    ASSERT_TRUE(still) << "the reminder went with the click on 新規ノート";
    EXPECT_GE((*still)[1], (*header)[1] + (*header)[3])
        << "over the note's header " << dump(*header);
    EXPECT_TRUE(within(*still, *window));
    const fs::path note = outputDir() / "reminder-placement-note.png";
    ASSERT_TRUE(writeScreenPNGForTesting(0, 0, size[0], size[1], note));
    std::cout << "the reminder over the note screen: " << note.string() << std::endl;
  }
  app.expectEndsOnSignal();
}

}  // namespace
}  // namespace norvale
