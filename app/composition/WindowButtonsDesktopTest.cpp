#include <fstream>

#include "app/composition/AppDesktopHarnessForTesting.h"

// The window's own buttons in the real program, placed as the desktop's
// decoration layout says, with the shell page's title band keeping clear of
// them, by real input.

namespace norvale::desktop {
namespace {

class WindowButtonsDesktopTest : public AppDesktopTest {};

// Where the window's native widget named `name` is on the screen, with its
// window; none while it is not shown.
std::optional<json> widgetBox(App& app, const char* name) {
  auto reply = app.call("WidgetBox", g_variant_new("(s)", name), "(s)");
  if (!reply) return std::nullopt;
  const gchar* text = nullptr;
  g_variant_get(reply.get(), "(&s)", &text);
  json box = json::parse(text ? text : "", nullptr, false);
  if (!box.is_object()) return std::nullopt;
  return box;
}

// Where the shell page's first element matching `selector` lies, in the
// window's coordinates.
std::optional<json> shellBox(App& app, const std::string& selector) {
  auto reply = app.call("ShellBox", g_variant_new("(s)", selector.c_str()), "(s)");
  if (!reply) return std::nullopt;
  const gchar* text = nullptr;
  g_variant_get(reply.get(), "(&s)", &text);
  json box = json::parse(text ? text : "", nullptr, false);
  if (!box.is_object()) return std::nullopt;
  return box;
}

double centreX(const json& box) {
  return box["x"].get<double>() + box["width"].get<double>() / 2;
}
double centreY(const json& box) {
  return box["y"].get<double>() + box["height"].get<double>() / 2;
}
double right(const json& box) {
  return box["x"].get<double>() + box["width"].get<double>();
}

// A desktop whose layout is GNOME's own, "appmenu:close" (in the user's GTK
// settings): the close button alone, 24 points in from the window's right
// edge and top; the menu before it, and the page's band controls before
// the menu. The layout changing while the program runs moves the three
// buttons to the left and the page's band content out of their way. A
// band control and the close button take a click at their centres.
TEST_F(WindowButtonsDesktopTest, TheButtonsFollowTheDesktopsLayout) {
  // Real pointer input goes through this process's own connection.
  ASSERT_TRUE(gtk_init_check(nullptr, nullptr));
  servicedouble::ServiceDoubleThread double_;
  const servicedouble::ServiceStores stores = servicedouble::installAllRoutes(double_.service());
  seedFixtureAccount(stores);
  files::TemporaryDirectoryForTesting config;
  fs::create_directories(config.path() / "gtk-3.0");
  std::ofstream(config.path() / "gtk-3.0" / "settings.ini")
      << "[Settings]\ngtk-decoration-layout=appmenu:close\n";
  std::map<std::string, std::string> launch = fixtureLaunch(double_.baseURL());
  launch["XDG_CONFIG_HOME"] = config.path().string();
  App app(launch, "window-buttons");
  ASSERT_TRUE(app.waitRevealed());
  ASSERT_TRUE(app.shellShows(".title-band [data-action=CREATE_NOTE]"));
  const auto shot = [&](const char* name) {
    std::this_thread::sleep_for(1000ms);
    const fs::path path = outputDir() / name;
    EXPECT_TRUE(app.writeDrawnSnapshot(path));
    std::printf("%s\n", path.c_str());
  };

  std::optional<json> close;
  std::optional<json> menu;
  std::optional<json> create;
  const auto read = [&] {
    close = widgetBox(app, "閉じる");
    menu = widgetBox(app, "メニュー");
    create = shellBox(app, ".title-band [data-action=CREATE_NOTE]");
    return close && menu && create;
  };
  // The page moves its band's content once native code told it how.
  ASSERT_TRUE(app.waitFor([&](const json&) {
    return read() &&
           right(*create) <= (*menu)["x"].get<double>() - (*menu)["window"]["x"].get<double>();
  })) << (close ? close->dump() : "no close")
      << " " << (menu ? menu->dump() : "no menu") << " "
      << (create ? create->dump() : "no 新規ノート");
  const json window = (*close)["window"];
  // The page's band spans the window's content: the buttons' place is
  // measured from its ends, in the window's coordinates.
  const std::optional<json> band = shellBox(app, ".title-band");
  ASSERT_TRUE(band);
  const double left = (*band)["x"].get<double>();
  const double end = right(*band);
  const double top = (*band)["y"].get<double>();
  const auto inWindow = [&](double x) { return x - window["x"].get<double>(); };
  EXPECT_NEAR(inWindow(centreX(*close)), end - 24, 1);
  EXPECT_NEAR(centreY(*close) - window["y"].get<double>(), top + 24, 1);
  EXPECT_FALSE(widgetBox(app, "最小化"));
  EXPECT_FALSE(widgetBox(app, "最大化"));
  EXPECT_LE(right(*menu), (*close)["x"].get<double>());
  // The brand leads the band with no room kept for buttons there.
  const std::optional<json> brand = shellBox(app, ".title-band .brand");
  ASSERT_TRUE(brand);
  EXPECT_LT((*brand)["x"].get<double>() - left, 40) << brand->dump();
  shot("window-buttons-gnome.png");

  // The desktop's layout changes: all three at the left.
  ASSERT_TRUE(app.ask("SetDecorationLayout", "close,minimize,maximize:"));
  std::optional<json> minimise;
  std::optional<json> maximise;
  ASSERT_TRUE(app.waitFor([&](const json&) {
    minimise = widgetBox(app, "最小化");
    maximise = widgetBox(app, "最大化");
    const std::optional<json> leading = shellBox(app, ".title-band .brand");
    return read() && minimise && maximise && leading &&
           (*leading)["x"].get<double>() >= right(*maximise) - window["x"].get<double>() &&
           inWindow(centreX(*close)) < left + 30;
  })) << (close ? close->dump() : "no close");
  EXPECT_NEAR(inWindow(centreX(*close)), left + 24, 1);
  EXPECT_NEAR(inWindow(centreX(*maximise)), left + 24 + 64, 1);
  EXPECT_NEAR(inWindow(right(*menu)), end - 12, 1);
  shot("window-buttons-leading.png");

  // And back to GNOME's: a band control takes its click where it is now.
  ASSERT_TRUE(app.ask("SetDecorationLayout", "appmenu:close"));
  ASSERT_TRUE(app.waitFor([&](const json&) {
    return read() && !widgetBox(app, "最小化") && inWindow(centreX(*close)) > end - 30 &&
           right(*create) <= (*menu)["x"].get<double>() - window["x"].get<double>();
  }));
  std::this_thread::sleep_for(500ms);
  clickScreenForTesting(static_cast<int>(window["x"].get<double>() + centreX(*create)),
                        static_cast<int>(window["y"].get<double>() + centreY(*create)));
  ASSERT_TRUE(app.waitFor([](const json& r) { return r["projected"]["screen"] == "NOTE"; }));
  ASSERT_TRUE(app.waitFor([](const json& r) { return r["noteEditorStage"] == "APPLIED"; }));
  ASSERT_TRUE(app.ask("Click", "[data-action=HOME]"));
  ASSERT_TRUE(app.waitFor([](const json& r) { return r["projected"]["screen"] == "LIST"; }));
  std::this_thread::sleep_for(500ms);

  // The close button, clicked where it is drawn, closes the window. This
  // session has no status notifier host, so the close quits the program
  // (nothing is unsaved): it may be gone before a report shows the window
  // hidden, and then it has ended by itself, cleanly.
  close = widgetBox(app, "閉じる");
  ASSERT_TRUE(close);
  clickScreenForTesting(static_cast<int>(centreX(*close)), static_cast<int>(centreY(*close)));
  EXPECT_EQ(app.child().waitExit(kStepTimeout), std::optional<int>(0)) << outputTail(app.output());
}

// This session has no status notifier host, so the desktop shows no
// menu-bar item: the window's menu (≡), opened by a click, carries the
// item's new-note entry and its version line, and the entry, clicked,
// makes a note at the service and opens it.
TEST_F(WindowButtonsDesktopTest, WithoutAMenuBarItemTheWindowsMenuMakesANote) {
  servicedouble::ServiceDoubleThread double_;
  const servicedouble::ServiceStores stores = servicedouble::installAllRoutes(double_.service());
  seedFixtureAccount(stores);
  App app(fixtureLaunch(double_.baseURL()), "menu-new-note");
  ASSERT_TRUE(app.waitRevealed());
  ASSERT_TRUE(app.waitFor([](const json& r) { return r["projected"]["screen"] == "LIST"; }));
  const int made = stores.meetings->createCount();

  ASSERT_TRUE(app.ask("ClickWidget", "メニュー"));
  const std::string version = std::string("Zunka v") + NORVALE_VERSION_FOR_TESTING;
  ASSERT_TRUE(app.waitFor([&](const json&) {
    return app.ask("ShowsText", "New Note") && app.ask("ShowsText", version);
  }));
  EXPECT_FALSE(app.ask("ClickWidget", version)) << "the version line takes a click";
  const fs::path path = outputDir() / "window-menu-no-status-item.png";
  if (app.ask("WriteSnapshot", path.string())) std::printf("%s\n", path.c_str());

  ASSERT_TRUE(app.ask("ClickWidget", "New Note"));
  ASSERT_TRUE(app.waitFor([](const json& r) {
    return r["projected"]["screen"] == "NOTE" && r["noteEditorStage"] == "APPLIED";
  }));
  EXPECT_EQ(stores.meetings->createCount(), made + 1);
  int creations = 0;
  for (const auto& request : double_.service().requests())
    if (request.method == "POST" && request.path == "/v1/meetings") ++creations;
  EXPECT_EQ(creations, 1);
  app.expectEndsOnSignal();
}

}  // namespace
}  // namespace norvale::desktop
