#include "app/composition/AppDesktopHarnessForTesting.h"

// The home screen fits its window: at the default size five rows of notes
// or more show whole under the calendar and above the composer, and at the
// smallest size (content 500 × 400) the rows that show are still there to
// use. Every shown row's checkbox is pressed at its centre by the X server's
// pointer, and must take the press (nothing lies over it: no band, fade or
// bar). With the chat laid out beside the list (F9), the list narrows into
// its column and its rows take their presses the same way.

namespace norvale {
namespace {

using namespace desktop;

class HomeFitDesktopTest : public AppDesktopTest {};

json boxOf(App& app, const std::string& selector) {
  auto reply = app.call("ShellBox", g_variant_new("(s)", selector.c_str()), "(s)");
  if (!reply) return nullptr;
  const gchar* text = nullptr;
  g_variant_get(reply.get(), "(&s)", &text);
  return json::parse(text ? text : "", nullptr, false);
}

double edge(const json& box, const char* key) {
  return box.is_object() && box[key].is_number() ? box[key].get<double>() : -1e9;
}

void pointerClick(int x, int y) {
  Display* display = XOpenDisplay(nullptr);
  if (!display) return;
  XTestFakeMotionEvent(display, -1, x, y, CurrentTime);
  XFlush(display);
  std::this_thread::sleep_for(60ms);
  XTestFakeButtonEvent(display, 1, True, CurrentTime);
  XFlush(display);
  std::this_thread::sleep_for(40ms);
  XTestFakeButtonEvent(display, 1, False, CurrentTime);
  XFlush(display);
  XCloseDisplay(display);
}

// Resizes the main window's content to `width` x `height` (no window
// manager: the window takes what it is given, down to its minimum).
bool resizeContent(int width, int height) {
  Display* display = XOpenDisplay(nullptr);
  if (!display) return false;
  const auto frame = mainWindowFrame();
  bool done = false;
  Window root = DefaultRootWindow(display);
  Window parent = 0;
  Window* children = nullptr;
  unsigned int count = 0;
  if (frame && XQueryTree(display, root, &root, &parent, &children, &count)) {
    for (unsigned int i = 0; i < count && !done; ++i) {
      XWindowAttributes attributes;
      if (!XGetWindowAttributes(display, children[i], &attributes) ||
          attributes.map_state != IsViewable || attributes.x != (*frame)[0] ||
          attributes.y != (*frame)[1] || attributes.width != (*frame)[2])
        continue;
      int extraWidth = 0;
      int extraHeight = 0;
      if (const long* extents = framesOf(display, children[i])) {
        extraWidth = static_cast<int>(extents[0] + extents[1]);
        extraHeight = static_cast<int>(extents[2] + extents[3]);
        XFree(const_cast<long*>(extents));
      }
      XResizeWindow(display, children[i], width + extraWidth, height + extraHeight);
      XFlush(display);
      done = true;
    }
    if (children) XFree(children);
  }
  XCloseDisplay(display);
  return done;
}

// The leading column the chat's footer band leaves uncovered beside the
// chat (native code's home sidebar width).
constexpr double ComposerFooterColumn = 192;

struct RowClicks {
  int shown = 0;
  int taken = 0;
  std::vector<std::string> missed;
};

// Presses the checkbox of every row shown whole between the band and the
// composer's card, at its centre, and again to leave it as it was; a press
// counts as taken when the box changed.
RowClicks clickEveryShownRow(App& app, bool besideChat = false) {
  RowClicks result;
  const json origin = app.report().value_or(json())["shellOrigin"];
  const auto corner = mainWindowCorner();
  if (!origin.is_array() || !corner) return result;
  const auto rows = app.shellTexts(".list-body .shell-rows > .note-row");
  if (!rows) return result;
  const auto boxAt = [&](std::size_t i) {
    return ".list-body .shell-rows > .note-row:nth-child(" + std::to_string(i) + ") .note-check";
  };
  // Where each box is drawn before any press: a press brings the
  // selection's toolbar, which moves the rows while it shows; each row is
  // pressed once they are back.
  std::vector<json> first;
  for (std::size_t i = 1; i <= rows->size(); ++i) first.push_back(boxOf(app, boxAt(i)));
  for (std::size_t i = 1; i <= rows->size(); ++i) {
    const std::string box = boxAt(i);
    const auto settleDeadline = std::chrono::steady_clock::now() + 5s;
    while (std::chrono::steady_clock::now() < settleDeadline && boxOf(app, box) != first[i - 1])
      std::this_thread::sleep_for(100ms);
    const json check = boxOf(app, box);
    const json page = boxOf(app, "body");
    const json chat = app.report().value_or(json())["chatPane"];
    // The composer's card and the band under it cover the rows below the
    // card's top, except in the list's own column beside the chat (the
    // shell page fills the window's content: the card's rectangle there is
    // the page's too).
    double bottom = edge(page, "height");
    const double x = edge(check, "x") + edge(check, "width") / 2;
    const double y = edge(check, "y") + edge(check, "height") / 2;
    const bool inColumn = besideChat && x < ComposerFooterColumn;
    if (!inColumn && chat.is_object() && chat["presented"] == true && chat["card"].is_array())
      bottom = std::min(bottom, chat["card"][1].get<double>());
    if (edge(check, "y") < 48 || edge(check, "y") + edge(check, "height") > bottom) {
      std::cout << "  row " << i << " not shown whole: " << check.dump() << " (bottom " << bottom
                << ")" << std::endl;
      continue;
    }
    ++result.shown;
    const std::string checked = box + ":checked";
    const bool before = app.shellTexts(checked).value_or(std::vector<std::string>()).size() == 1;
    pointerClick(origin[0].get<int>() + static_cast<int>(x),
                 origin[1].get<int>() + static_cast<int>(y));
    const auto changed = [&] {
      const auto deadline = std::chrono::steady_clock::now() + 5s;
      while (std::chrono::steady_clock::now() < deadline) {
        const bool now = app.shellTexts(checked).value_or(std::vector<std::string>()).size() == 1;
        if (now != before) return true;
        std::this_thread::sleep_for(100ms);
      }
      return false;
    };
    if (!changed()) {
      result.missed.push_back("row " + std::to_string(i) + " at " + check.dump());
      continue;
    }
    ++result.taken;
    // Back as it was, so that the selection's toolbar goes again: pressed
    // where the box is drawn once the toolbar that came stands still.
    std::this_thread::sleep_for(600ms);
    const json again = boxOf(app, box);
    pointerClick(
        origin[0].get<int>() + static_cast<int>(edge(again, "x") + edge(again, "width") / 2),
        origin[1].get<int>() + static_cast<int>(edge(again, "y") + edge(again, "height") / 2));
    const auto deadline = std::chrono::steady_clock::now() + 5s;
    while (std::chrono::steady_clock::now() < deadline &&
           app.shellTexts(checked).value_or(std::vector<std::string>()).size() == 1)
      std::this_thread::sleep_for(100ms);
    std::this_thread::sleep_for(300ms);
  }
  return result;
}

struct HomeRun {
  HomeRun() {
    seedFixtureAccount(stores);
    servicedouble::FixtureIdentity identity;
    identity.userID = kUser;
    identity.workspaceID = kWorkspace;
    servicedouble::seedFixtureMeetings(*stores.meetings, identity, 24);
    app = std::make_unique<App>(fixtureLaunch(double_.baseURL()), "home-fit");
  }
  servicedouble::ServiceDoubleThread double_;
  servicedouble::ServiceStores stores = servicedouble::installAllRoutes(double_.service());
  std::unique_ptr<App> app;
};

TEST_F(HomeFitDesktopTest, EveryShownRowTakesItsCheckboxPressAtEachSize) {
  HomeRun run;
  App& app = *run.app;
  ASSERT_TRUE(app.waitRevealed());
  ASSERT_TRUE(app.shellShows(".note-row .note-check"));
  ASSERT_TRUE(app.waitHomeComposerSettled());

  struct Size {
    const char* name;
    int width, height;  // 0: as the window opened
    int leastRows;
  };
  for (const Size& size : {Size{"the default size", 0, 0, 5}, Size{"500 x 400", 500, 400, 1}}) {
    SCOPED_TRACE(size.name);
    if (size.width > 0) {
      ASSERT_TRUE(resizeContent(size.width, size.height));
      ASSERT_TRUE(app.waitFor([&](const json&) {
        const auto frame = mainWindowFrame();
        return frame && (*frame)[2] <= size.width + 80 && (*frame)[3] <= size.height + 80;
      }));
      ASSERT_TRUE(app.waitHomeComposerSettled());
      // The page scrolls: the wheel over it brings the first rows above the
      // composer, as a person would.
      const json origin = app.report().value_or(json())["shellOrigin"];
      ASSERT_TRUE(origin.is_array());
      for (int turn = 0; turn < 30; ++turn) {
        const json first =
            boxOf(app, ".list-body .shell-rows > .note-row:nth-child(1) .note-check");
        const json chat = app.report().value_or(json())["chatPane"];
        const double top = chat["card"].is_array() ? chat["card"][1].get<double>() : 1e9;
        if (edge(first, "y") + edge(first, "height") < top - 60) break;
        Display* display = XOpenDisplay(nullptr);
        ASSERT_NE(display, nullptr);
        XTestFakeMotionEvent(display, -1, origin[0].get<int>() + 250, origin[1].get<int>() + 150,
                             CurrentTime);
        XTestFakeButtonEvent(display, 5, True, CurrentTime);
        XTestFakeButtonEvent(display, 5, False, CurrentTime);
        XFlush(display);
        XCloseDisplay(display);
        std::this_thread::sleep_for(150ms);
      }
      std::this_thread::sleep_for(500ms);
    }
    const fs::path shot = outputDir() / (std::string("home-fit-") +
                                         (size.width > 0 ? "500x400" : "default") + ".png");
    ASSERT_TRUE(app.writeDrawnSnapshot(shot));
    std::cout << size.name << ": " << shot.string() << std::endl;
    // Headings and counts keep their words whole: each on one line.
    for (const char* selector : {".list-header .shell-heading", ".list-header .list-status"}) {
      const json box = boxOf(app, selector);
      EXPECT_LT(edge(box, "height"), 34) << selector << " wraps: " << box.dump();
    }
    const RowClicks clicks = clickEveryShownRow(app);
    std::cout << "  " << clicks.shown << " rows shown, " << clicks.taken << " presses taken"
              << std::endl;
    EXPECT_GE(clicks.shown, size.leastRows);
    EXPECT_EQ(clicks.taken, clicks.shown) << [&] {
      std::string text;
      for (const std::string& row : clicks.missed) text += "  missed: " + row + "\n";
      return text;
    }();
  }
  app.expectEndsOnSignal();
}

TEST_F(HomeFitDesktopTest, BesideTheChatTheListNarrowsIntoItsColumn) {
  HomeRun run;
  App& app = *run.app;
  ASSERT_TRUE(app.waitRevealed());
  ASSERT_TRUE(app.shellShows(".note-row .note-check"));
  ASSERT_TRUE(app.waitHomeComposerSettled());
  // F9 typed in the home chat's composer.
  ASSERT_TRUE(app.waitFor([&](const json&) {
    return app.answer("ChatClick", g_variant_new("(s)", "textarea.chat-draft")) ==
           std::optional(true);
  }));
  ASSERT_TRUE(
      app.waitFor([&](const json&) { return app.chatText(".chat-draft:focus").is_string(); }));
  ASSERT_TRUE(app.ask("PressKeysNow", "F9"));
  ASSERT_TRUE(app.shellShows("html[data-home-chat=sidebar] .list-panel"));
  ASSERT_TRUE(app.waitHomeComposerSettled());
  const fs::path shot = outputDir() / "home-fit-sidebar.png";
  ASSERT_TRUE(app.writeDrawnSnapshot(shot));
  std::cout << "beside the chat: " << shot.string() << std::endl;
  const json list = boxOf(app, ".list-panel");
  const json chat = app.report().value_or(json())["chatPane"];
  ASSERT_TRUE(chat.is_object() && chat["frame"].is_array()) << chat.dump();
  const json origin = app.report().value_or(json())["shellOrigin"];
  const auto corner = mainWindowCorner();
  ASSERT_TRUE(origin.is_array() && corner);
  (void)corner;
  ASSERT_TRUE(chat["card"].is_array()) << chat.dump();
  const double chatLeft = chat["card"][0].get<double>();
  EXPECT_LE(edge(list, "x") + edge(list, "width"), chatLeft)
      << "the list reaches under the chat: " << list.dump() << ", chat " << chat.dump();
  const RowClicks clicks = clickEveryShownRow(app, true);
  std::cout << "  " << clicks.shown << " rows shown, " << clicks.taken << " presses taken"
            << std::endl;
  EXPECT_GE(clicks.shown, 5);
  EXPECT_EQ(clicks.taken, clicks.shown) << [&] {
    std::string text;
    for (const std::string& row : clicks.missed) text += "  missed: " + row + "\n";
    return text;
  }();
  app.expectEndsOnSignal();
}

}  // namespace
}  // namespace norvale
