#include "app/composition/AppDesktopHarnessForTesting.h"

// The home screen as a person uses it, by real input (XTest) in the running
// program: the band with 新規ノート stays while the list scrolls, the search
// box's hits are whole and its text goes once the search was left, the
// trash panel shows its run to the end, and at the window's smallest size
// the chat's composer is still there to type in.

namespace norvale {
namespace {

using namespace desktop;

class HomeScreenDesktopTest : public AppDesktopTest {};

std::string homeScreenOf(const json& report) {
  const json projected = report.value("projected", json());
  return projected.is_object() ? projected.value("screen", std::string()) : std::string();
}

// An element's box, in the page's or the chat's view ({x, y, width,
// height}); null without one.
json boxOf(App& app, const char* method, const std::string& selector) {
  auto reply = app.call(method, g_variant_new("(s)", selector.c_str()), "(s)");
  if (!reply) return nullptr;
  const gchar* text = nullptr;
  g_variant_get(reply.get(), "(&s)", &text);
  return json::parse(text ? text : "", nullptr, false);
}

double edge(const json& box, const char* key) {
  return box.is_object() && box[key].is_number() ? box[key].get<double>() : -1e9;
}

// The X server's pointer, for the wheel and for a press where a control is
// drawn now (the testing control's Click first scrolls it into view).
class HomePointer {
 public:
  HomePointer() : display_(XOpenDisplay(nullptr)) {}
  ~HomePointer() {
    if (display_) XCloseDisplay(display_);
  }
  bool ready() const { return display_ != nullptr; }
  void moveTo(int x, int y) {
    XTestFakeMotionEvent(display_, -1, x, y, CurrentTime);
    XFlush(display_);
  }
  void click(int x, int y) {
    moveTo(x, y);
    std::this_thread::sleep_for(80ms);
    XTestFakeButtonEvent(display_, 1, True, CurrentTime);
    XFlush(display_);
    std::this_thread::sleep_for(60ms);
    XTestFakeButtonEvent(display_, 1, False, CurrentTime);
    XFlush(display_);
  }
  void wheel(int x, int y, bool down) {
    moveTo(x, y);
    XTestFakeButtonEvent(display_, down ? 5 : 4, True, CurrentTime);
    XTestFakeButtonEvent(display_, down ? 5 : 4, False, CurrentTime);
    XFlush(display_);
  }
  // Resizes the top-level window titled `title` so that what is seen of it
  // (without the invisible borders of its own decorations) is `width` x
  // `height`, as a window manager does for a person dragging its corner.
  bool resizeSeen(const std::string& title, int width, int height) {
    return withWindow(title, [&](Window window, const XWindowAttributes&) {
      int extraWidth = 0;
      int extraHeight = 0;
      if (const long* extents = framesOf(display_, window)) {
        extraWidth = static_cast<int>(extents[0] + extents[1]);
        extraHeight = static_cast<int>(extents[2] + extents[3]);
        XFree(const_cast<long*>(extents));
      }
      XResizeWindow(display_, window, width + extraWidth, height + extraHeight);
      XFlush(display_);
    });
  }

 private:
  bool withWindow(const std::string& title,
                  const std::function<void(Window, const XWindowAttributes&)>& use) {
    const Atom name = XInternAtom(display_, "_NET_WM_NAME", False);
    const Atom utf8 = XInternAtom(display_, "UTF8_STRING", False);
    Window root = DefaultRootWindow(display_);
    Window parent = 0;
    Window* children = nullptr;
    unsigned int count = 0;
    bool done = false;
    if (!XQueryTree(display_, root, &root, &parent, &children, &count)) return false;
    for (unsigned int i = 0; i < count && !done; ++i) {
      Atom type = 0;
      int format = 0;
      unsigned long items = 0, after = 0;
      unsigned char* data = nullptr;
      if (XGetWindowProperty(display_, children[i], name, 0, 256, False, utf8, &type, &format,
                             &items, &after, &data) != Success ||
          data == nullptr)
        continue;
      XWindowAttributes attributes;
      // The main window, not the reminder or the meeting card of that title.
      if (std::string(reinterpret_cast<char*>(data), items) == title &&
          XGetWindowAttributes(display_, children[i], &attributes) &&
          attributes.map_state == IsViewable && attributes.width > 400) {
        use(children[i], attributes);
        done = true;
      }
      XFree(data);
    }
    if (children != nullptr) XFree(children);
    return done;
  }

  Display* display_;
};

struct HomeFixture {
  servicedouble::ServiceDoubleThread double_;
  servicedouble::ServiceStores stores = servicedouble::installAllRoutes(double_.service());
  HomeFixture() {
    seedFixtureAccount(stores);
    servicedouble::FixtureIdentity identity;
    identity.userID = kUser;
    identity.workspaceID = kWorkspace;
    // A list long enough to scroll well past the band.
    servicedouble::seedFixtureMeetings(*stores.meetings, identity, 24);
  }
};

void snapshot(App& app, const char* name) {
  std::this_thread::sleep_for(600ms);
  const fs::path path = outputDir() / name;
  EXPECT_TRUE(app.writeDrawnSnapshot(path));
  std::cout << name << ": " << path.string() << std::endl;
}

TEST_F(HomeScreenDesktopTest, TheBandStaysTheSearchIsLeftCleanAndTheTrashRunShowsItsEnd) {
  HomeFixture fixture;
  App app(fixtureLaunch(fixture.double_.baseURL()), "home-screen");
  ASSERT_TRUE(app.waitRevealed());
  ASSERT_TRUE(app.shellShows(".note-row"));
  HomePointer pointer;
  ASSERT_TRUE(pointer.ready());
  const json origin = app.report().value_or(json())["shellOrigin"];
  ASSERT_TRUE(origin.is_array());
  const int ox = origin[0].get<int>();
  const int oy = origin[1].get<int>();

  {
    SCOPED_TRACE("the band while the list scrolls");
    // The wheel over the list until its header went up out of sight.
    for (int turn = 0; turn < 40 && edge(boxOf(app, "ShellBox", ".list-header"), "y") > -60;
         ++turn) {
      pointer.wheel(ox + 600, oy + 500, true);
      std::this_thread::sleep_for(120ms);
    }
    ASSERT_LT(edge(boxOf(app, "ShellBox", ".list-header"), "y"), -60) << "the list did not scroll";
    std::this_thread::sleep_for(400ms);
    snapshot(app, "home-scrolled.png");
    const json brand = boxOf(app, "ShellBox", ".title-band .brand");
    const json create = boxOf(app, "ShellBox", "[data-action=CREATE_NOTE]");
    EXPECT_GE(edge(brand, "y"), 0) << brand.dump();
    EXPECT_LT(edge(brand, "y") + edge(brand, "height"), 48) << brand.dump();
    const bool inBand = edge(create, "y") >= 0 && edge(create, "y") + edge(create, "height") < 48;
    EXPECT_TRUE(inBand) << "新規ノート scrolled away: " << create.dump();
    if (inBand) {
      // A press where it is drawn, without scrolling back: a new note opens.
      pointer.click(ox + static_cast<int>(edge(create, "x") + edge(create, "width") / 2),
                    oy + static_cast<int>(edge(create, "y") + edge(create, "height") / 2));
      ASSERT_TRUE(app.waitFor([](const json& r) { return homeScreenOf(r) == "NOTE"; }))
          << "新規ノート in the band did not take the press";
      ASSERT_TRUE(app.waitFor([&](const json& r) {
        return homeScreenOf(r) == "LIST" || (app.ask("Click", "[data-action=HOME]") && false);
      }));
      ASSERT_TRUE(app.shellShows(".note-row"));
    }
  }

  {
    SCOPED_TRACE("the search box's hits and the way back from the results");
    // From the list's top, as the home screen first shows: the box lies in
    // the lower half of the window, its hits reaching down to the composer.
    for (int turn = 0; turn < 40 && edge(boxOf(app, "ShellBox", ".title-band .brand"), "y") >= 0 &&
                       edge(boxOf(app, "ShellBox", ".status-card"), "y") < 40;
         ++turn) {
      pointer.wheel(ox + 600, oy + 500, false);
      std::this_thread::sleep_for(100ms);
    }
    std::this_thread::sleep_for(500ms);
    ASSERT_TRUE(app.ask("Click", "input[data-action=SEARCH_QUERY]"));
    ASSERT_EQ(app.answer("ShellCompose", g_variant_new("(ss)", "だい", "第")),
              std::optional<bool>(true));
    ASSERT_TRUE(app.shellShows(".search-palette .palette-hit"));
    // The hits are whole: inside the window, and no pane drawn over them.
    const auto whole = [&] {
      const json palette = boxOf(app, "ShellBox", ".search-palette");
      const auto report = app.report();
      if (!report || !palette.is_object()) return false;
      const json chat = (*report)["chatPane"];
      const auto corner = mainWindowCorner();
      if (!corner) return false;
      // Both on the screen: the chat's view by the window's corner, the
      // hits by the page's.
      const bool covered = chat.is_object() && chat["presented"] == true &&
                           chat["frame"].is_array() && chat["frame"][3].get<double>() > 0 &&
                           (*corner)[1] + chat["frame"][1].get<double>() <
                               oy + edge(palette, "y") + edge(palette, "height");
      const json page = boxOf(app, "ShellBox", "body");
      return !covered && edge(palette, "y") >= 0 &&
             edge(palette, "y") + edge(palette, "height") <= edge(page, "height");
    };
    const bool shownWhole = app.waitFor([&](const json&) { return whole(); }, 10s).has_value();
    snapshot(app, "home-search-palette.png");
    EXPECT_TRUE(shownWhole) << "the hits are cut off: palette "
                            << boxOf(app, "ShellBox", ".search-palette").dump() << ", chat "
                            << app.report().value_or(json())["chatPane"].dump();
    // Its last command reached by real input: the results.
    ASSERT_TRUE(app.ask("Click", ".search-palette [data-action=SEARCH_SHOW_RESULTS]"));
    ASSERT_TRUE(app.waitFor([](const json& r) { return homeScreenOf(r) == "SEARCH"; }));
    ASSERT_TRUE(app.waitFor([&](const json&) { return app.ask("Click", "[data-action=HOME]"); }));
    ASSERT_TRUE(app.waitFor([](const json& r) { return homeScreenOf(r) == "LIST"; }));
    ASSERT_TRUE(app.shellShows("input[data-action=SEARCH_QUERY]"));
    snapshot(app, "home-after-search.png");
    ASSERT_TRUE(app.ask("Click", "input[data-action=SEARCH_QUERY]"));
    json focused;
    app.waitFor([&](const json&) {
      auto reply = app.call("ShellFocus", nullptr, "(s)");
      const gchar* text = nullptr;
      if (reply) g_variant_get(reply.get(), "(&s)", &text);
      focused = json::parse(text ? text : "null", nullptr, false);
      return focused.is_object() && focused.value("action", json()) == "SEARCH_QUERY";
    });
    EXPECT_EQ(focused.value("action", json()), "SEARCH_QUERY") << focused.dump();
    EXPECT_EQ(focused.value("value", json()), "") << "the field kept the search left behind";
    EXPECT_FALSE(app.shellShows(".search-palette"));
    app.ask("PressKeysNow", "Escape");
  }

  {
    SCOPED_TRACE("the trash panel's run to its end");
    ASSERT_TRUE(app.ask("Click", ".note-row .note-check"));
    ASSERT_TRUE(app.waitFor(
        [&](const json&) { return app.ask("Click", "[data-action=TRASH_SELECTED_NOTES]"); }));
    const auto done = app.waitFor([](const json& r) {
      const json action = r.value("projected", json()).value("noteTrashAction", json());
      return action.is_object() && action.value("phase", std::string()) == "DONE";
    });
    ASSERT_TRUE(done) << whereItWas(app.report().value_or(json()));
    ASSERT_TRUE(app.shellShows(".trash-panel[data-phase=DONE]"));
    std::this_thread::sleep_for(400ms);  // the bar's transition
    snapshot(app, "home-trash-done.png");
    const json track = boxOf(app, "ShellBox", ".modal-progress");
    const json bar = boxOf(app, "ShellBox", ".modal-progress-bar");
    EXPECT_GT(edge(track, "width"), 100);
    EXPECT_NEAR(edge(bar, "width"), edge(track, "width"), 1.5) << "the bar did not fill";
    EXPECT_EQ(app.shellText(".trash-panel .modal-count"), "1 / 1 件");
    EXPECT_EQ(app.shellText(".trash-panel .modal-message"), "1件のノートをごみ箱に移動しました。");
    ASSERT_TRUE(app.ask("Click", "[data-action=NOTE_TRASH_CLOSE]"));
    EXPECT_TRUE(app.waitFor([](const json& r) {
      return r.value("projected", json()).value("noteTrashAction", json()).is_null();
    }));
  }

  app.expectEndsOnSignal();
}

// The window made as small as it goes: the home chat's composer still lies
// inside it, above its bottom edge, and takes a press in its field.
TEST_F(HomeScreenDesktopTest, AtTheSmallestSizeTheChatComposerStaysInTheWindow) {
  HomeFixture fixture;
  App app(fixtureLaunch(fixture.double_.baseURL()), "home-small");
  ASSERT_TRUE(app.waitRevealed());
  ASSERT_TRUE(app.shellShows(".note-row"));
  HomePointer pointer;
  ASSERT_TRUE(pointer.ready());
  const auto composerShown = [](const json& r) {
    const json chat = r["chatPane"];
    return chat.is_object() && chat["presented"] == true && chat["frame"].is_array() &&
           chat["frame"][3].get<int>() > 40;
  };
  ASSERT_TRUE(app.waitFor(composerShown)) << app.report().value_or(json())["chatPane"].dump();
  ASSERT_TRUE(pointer.resizeSeen("Zunka", 640, 480));
  ASSERT_TRUE(app.waitFor([](const json&) {
    const auto seen = screenWindowTitled("Zunka");
    return seen && (*seen)[2] <= 700 && (*seen)[3] <= 540;
  })) << "the window did not take 640 x 480";
  std::this_thread::sleep_for(1500ms);
  snapshot(app, "home-640x480.png");
  const auto seen = screenWindowTitled("Zunka");
  ASSERT_TRUE(seen);
  std::cout << "window seen at " << (*seen)[2] << " x " << (*seen)[3] << "; the page "
            << boxOf(app, "ShellBox", "body").dump() << "; the chat "
            << app.report().value_or(json())["chatPane"].dump() << std::endl;
  const auto report = app.waitFor(composerShown, 15s);
  ASSERT_TRUE(report) << "the composer went: " << app.report().value_or(json())["chatPane"].dump();
  const json frame = (*report)["chatPane"]["frame"];
  const auto corner = mainWindowCorner();
  ASSERT_TRUE(corner);
  // The composer's view within what is seen of the window.
  const int top = (*corner)[1] + frame[1].get<int>() - (*seen)[1];
  EXPECT_GE(top, 48) << frame.dump();
  EXPECT_LE(top + frame[3].get<int>(), (*seen)[3]) << frame.dump();
  const json draft = boxOf(app, "ChatBox", "textarea.chat-draft");
  ASSERT_TRUE(draft.is_object()) << "no field to type in";
  EXPECT_GT(edge(draft, "height"), 16);
  EXPECT_TRUE(app.waitFor([&](const json&) {
    return app.answer("ChatClick", g_variant_new("(s)", "textarea.chat-draft")) ==
           std::optional(true);
  })) << "the composer's field took no press";
  app.expectEndsOnSignal();
}

}  // namespace
}  // namespace norvale
