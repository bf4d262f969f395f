#include "app/composition/AppDesktopHarnessForTesting.h"

// Every control of the main screens as a person meets it: clicked by real
// input (XTest) at its centre, at the window's default size, it must get the
// press, not the window's title-bar band, and do something a person can
// see: a command reaches the program, the page changes or its focus moves,
// or a question, sheet or window opens. A disabled control counts when it
// says so. The controls of a list are represented by its first row.

namespace norvale {
namespace {

using namespace desktop;

class ScreenControlsDesktopTest : public AppDesktopTest {};

// Polls `done` every 150 ms for at most `timeout`; unlike App::waitFor a
// miss is no failure, for the caller to decide what it means.
bool poll(const std::function<bool()>& done, std::chrono::milliseconds timeout = 8s) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (std::chrono::steady_clock::now() < deadline) {
    if (done()) return true;
    std::this_thread::sleep_for(150ms);
  }
  return done();
}

// What the testing control's watcher saw of a page (see PageControls).
json controlsOf(App& app, const std::string& page) {
  auto reply = app.call("PageControls", g_variant_new("(s)", page.c_str()), "(s)");
  if (!reply) return nullptr;
  const gchar* text = nullptr;
  g_variant_get(reply.get(), "(&s)", &text);
  return json::parse(text ? text : "", nullptr, false);
}

// A point of the title-bar band (4 to 44 px from the top), in the page's
// coordinates, clear of every control the page reported (`controls`, as
// controlsOf() gives them) and of the band's two ends, which stay the
// page's own; none when the controls cover it all.
std::optional<std::pair<int, int>> emptyBandPoint(const json& controls) {
  if (!controls.is_object() || !controls["controls"].is_array()) return std::nullopt;
  constexpr int kMargin = 8;
  for (int y = 12; y <= 36; y += 4)
    for (int x = 300; x <= 720; x += 10) {
      bool covered = false;
      for (const json& entry : controls["controls"]) {
        const json& box = entry["box"];
        if (!box.is_array() || box.size() != 4) continue;
        const double left = box[0].get<double>() - kMargin;
        const double top = box[1].get<double>() - kMargin;
        const double right = box[0].get<double>() + box[2].get<double>() + kMargin;
        const double bottom = box[1].get<double>() + box[3].get<double>() + kMargin;
        if (x >= left && x < right && y >= top && y < bottom) covered = true;
      }
      if (!covered) return std::make_pair(x, y);
    }
  return std::nullopt;
}

std::string slotText(const json& report, const char* slot) {
  const json projected = report.value("projected", json());
  return projected.is_object() ? projected.value(slot, std::string()) : std::string();
}

// The X server's pointer, for what the testing control has no call for: a
// wheel turn and a drag.
class Pointer {
 public:
  Pointer() : display_(XOpenDisplay(nullptr)) {}
  ~Pointer() {
    if (display_) XCloseDisplay(display_);
  }
  bool ready() const { return display_ != nullptr; }
  void moveTo(int x, int y) {
    XTestFakeMotionEvent(display_, -1, x, y, CurrentTime);
    XFlush(display_);
  }
  void button(unsigned number, bool down) {
    XTestFakeButtonEvent(display_, number, down ? True : False, CurrentTime);
    XFlush(display_);
  }
  // One notch of the wheel, down (the page moves up) or up.
  void wheelTurn(int x, int y, bool down) {
    moveTo(x, y);
    button(down ? 5 : 4, true);
    button(down ? 5 : 4, false);
  }

 private:
  Display* display_;
};

// One control as a screen shows it.
struct Control {
  std::string page;  // "shell", "panel" or "chat"
  json entry;        // its PageControls entry

  std::string path() const { return entry.value("path", std::string()); }
  std::string name() const {
    const std::string label = entry.value("label", std::string());
    return entry.value("tag", std::string()) + " " + entry.value("action", std::string()) + " 「" +
           label + "」" + (label.empty() ? " " + path() : std::string());
  }
  double top() const { return entry["box"][1].get<double>(); }
  double bottom() const { return top() + entry["box"][3].get<double>(); }
};

// The controls of `page` now: each kind of a list's row once.
std::vector<Control> controlsNow(App& app, const std::string& page) {
  std::vector<Control> controls;
  const json found = controlsOf(app, page);
  if (!found.is_object()) return controls;
  std::set<std::string> rowKinds;
  for (const json& entry : found["controls"]) {
    if (entry.value("row", false)) {
      const std::string kind = entry.value("tag", std::string()) + "|" +
                               entry.value("type", std::string()) + "|" +
                               entry.value("action", std::string());
      if (!rowKinds.insert(kind).second) continue;
    }
    controls.push_back({page, entry});
  }
  return controls;
}

// Drives the program from screen to screen by real input, as a person would
// find their way back after each control took them somewhere.
class Screens {
 public:
  explicit Screens(App& app) : app_(app) {}

  std::optional<json> report() { return app_.report(); }
  std::string screen() {
    const auto r = report();
    return r ? slotText(*r, "screen") : "";
  }

  // Closes what a control opened: questions (Escape keeps the work) and
  // other windows (their 閉じる, else Escape).
  void settle() {
    for (int i = 0; i < 4; ++i) {
      const auto r = report();
      if (!r) return;
      if (r->value("alertsUp", 0) > 0) {
        app_.ask("PressKeys", "Escape");
      } else if (!(*r)["sheetTitle"].is_null()) {
        if (!app_.ask("ClickButton", "閉じる")) app_.ask("PressKeys", "Escape");
      } else {
        return;
      }
      std::this_thread::sleep_for(600ms);
    }
  }

  bool home() {
    for (int i = 0; i < 8; ++i) {
      settle();
      const auto r = report();
      if (!r) return false;
      const std::string now = slotText(*r, "screen");
      if (now == "LIST" && slotText(*r, "view") == "ALL" && (*r)["audioPanel"].is_null() &&
          !r->value("projected", json()).value("noteTrashAction", json()).is_object() &&
          !r->value("projected", json()).value("noteFolderAction", json()).is_object())
        return true;
      if (!(*r)["audioPanel"].is_null())
        app_.answer("PanelClick", g_variant_new("(s)", "[data-key=close]"));
      if (now == "SETTINGS")
        app_.ask("Click", "[data-action=CLOSE_SETTINGS]");
      else if (now == "NOTE")
        app_.ask("Click", "[data-action=HOME]");
      else if (now == "SEARCH")
        app_.ask("Click", "[data-action=SEARCH_BACK]");
      else if (now == "RECIPES")
        app_.ask("Click", "[data-action=CLOSE_RECIPES]");
      else if (now == "LIST") {
        app_.ask("Click", "[data-action=NOTE_TRASH_CLOSE]") ||
            app_.ask("Click", "[data-action=NOTE_FOLDER_CLOSE]") ||
            app_.ask("Click", "[data-view=ALL]");
      } else {
        // The folders screen has no way home of its own yet: through a note.
        app_.ask("OpenNote", servicedouble::FixtureMeetings::kRegular);
      }
      poll([&] { return screen() != now; }, 4s);
    }
    return false;
  }

  bool note() {
    const auto r = report();
    if (r && slotText(*r, "screen") == "NOTE" && (*r)["audioPanel"].is_null() &&
        (*r)["noteMeetingID"] == servicedouble::FixtureMeetings::kRegular &&
        r->value("alertsUp", 0) == 0 && (*r)["sheetTitle"].is_null())
      return true;
    for (int attempt = 0; attempt < 2; ++attempt) {
      settle();
      if (!home()) return false;
      // Its row, once the list has it (new notes go above it); else as the
      // development sheet's note field would open it.
      const bool clicked = app_.ask("Click", std::string(".note-row[data-id=\"") +
                                                 servicedouble::FixtureMeetings::kRegular +
                                                 "\"] [data-action=OPEN_NOTE]") ||
                           app_.ask("OpenNote", servicedouble::FixtureMeetings::kRegular);
      if (clicked && poll(
                         [&] {
                           const auto now = report();
                           return now && (*now)["noteEditorStage"] == "APPLIED" &&
                                  (*now)["noteMeetingID"] ==
                                      servicedouble::FixtureMeetings::kRegular &&
                                  slotText(*now, "screen") == "NOTE";
                         },
                         40s))
        return true;
    }
    return false;
  }

  // Waits until what a click set off has played out: the shell's state,
  // the recording panel and the windows stay the same for 600 ms.
  void quiesce() {
    std::string last;
    auto since = std::chrono::steady_clock::now();
    poll(
        [&] {
          const auto r = report();
          if (!r) return false;
          const std::string now = std::to_string(r->value("shellRevision", std::int64_t{0})) +
                                  (*r)["audioPanel"].dump() + (*r)["sheetTitle"].dump() +
                                  std::to_string(r->value("alertsUp", 0));
          if (now != last) {
            last = now;
            since = std::chrono::steady_clock::now();
            return false;
          }
          return std::chrono::steady_clock::now() - since >= 600ms;
        },
        6s);
  }

  bool panel() {
    const auto r = report();
    const auto shown = [&](const json& report) {
      return slotText(report, "screen") == "NOTE" &&
             report.value("audioPanel", json()).is_object() &&
             report["audioPanel"]["presented"] == true &&
             report["audioPanel"]["captureState"] == "IDLE" &&
             report["audioPanel"]["mode"] == "recording-details" &&
             report.value("alertsUp", 0) == 0;
    };
    // The transcript's tab, as the panel first opens.
    const auto onTranscript = [&] {
      return app_.panelText("[data-key=tab-transcript][aria-selected=true]").is_string();
    };
    if (r && shown(*r)) {
      if (onTranscript()) return true;
      if (app_.answer("PanelClick", g_variant_new("(s)", "[data-key=tab-transcript]")) ==
              std::optional(true) &&
          poll(onTranscript, 3s))
        return true;
    }
    // A panel on its way out, or in another state: it goes, and a new one
    // opens.
    if (r && r->value("audioPanel", json()).is_object()) {
      app_.answer("PanelClick", g_variant_new("(s)", "[data-key=close]"));
      poll([&] { return report().value_or(json())["audioPanel"].is_null(); }, 4s);
    }
    if (!note()) return false;
    return app_.ask("Click", ".note-footer [data-action=AUDIO]") &&
           poll(
               [&] {
                 const auto now = report();
                 return now && shown(*now) && onTranscript();
               },
               30s);
  }

  bool settings() {
    if (screen() == "SETTINGS" && report().value_or(json()).value("alertsUp", 0) == 0) return true;
    settle();
    if (!home()) return false;
    return app_.ask("PressKeys", "<Primary>comma") && poll([&] { return screen() == "SETTINGS"; });
  }

  bool folders() {
    settle();
    const auto r = report();
    if (!r) return false;
    const json state = r->value("projected", json()).value("folderState", json());
    if (slotText(*r, "screen") == "FOLDERS" && state.is_object() &&
        state.value("loading", true) == false &&
        state.value("modal", std::string("NONE")) == "NONE" &&
        state.value("openFolder", json()).is_null())
      return true;
    if (slotText(*r, "screen") != "FOLDERS" && !home()) return false;
    // A dialog open over the screen: its own way out first.
    for (const char* action : {"FOLDER_KEEP_EDITING", "FOLDER_CANCEL", "FOLDER_CLOSE",
                               "FOLDER_DELETE_CANCEL", "FILES_CANCEL_MODAL", "FILES_TEXT_CLOSE"})
      if (app_.ask("Click", std::string("[data-action=") + action + "]")) {
        std::this_thread::sleep_for(800ms);
        break;
      }
    // From home or from inside a folder, the way to the folders' list.
    if (!app_.ask("Click", "[data-action=OPEN_FOLDERS]")) return false;
    return poll([&] {
      const auto now = report();
      if (!now || slotText(*now, "screen") != "FOLDERS") return false;
      const json s = now->value("projected", json()).value("folderState", json());
      return s.is_object() && s.value("loading", true) == false;
    });
  }

 private:
  App& app_;
};

// What a click changed, as the program and the page report it.
struct Observed {
  std::size_t dispatches = 0;
  std::int64_t presses = 0;
  std::string last;  // the pressed element
  std::int64_t mutations = 0;
  std::string focused;
  int alerts = 0;
  std::string sheet;
  std::string screen;
  std::string panel;  // the recording panel's mode and capture

  static Observed of(App& app, const std::string& page) {
    Observed o;
    const json found = controlsOf(app, page);
    if (found.is_object()) {
      o.presses = found.value("presses", 0);
      o.last = found["last"].is_string() ? found["last"].get<std::string>() : "";
      o.mutations = found.value("mutations", 0);
      o.focused = found["focused"].is_string() ? found["focused"].get<std::string>() : "";
    }
    if (const auto r = app.report()) {
      o.dispatches = (*r)["dispatches"].is_array() ? (*r)["dispatches"].size() : 0;
      o.alerts = r->value("alertsUp", 0);
      o.sheet = (*r)["sheetTitle"].is_string() ? (*r)["sheetTitle"].get<std::string>() : "";
      o.screen = slotText(*r, "screen");
      const json panel = r->value("audioPanel", json());
      o.panel = panel.is_object() ? panel.value("mode", std::string()) + "/" +
                                        panel.value("captureState", std::string())
                                  : "";
    }
    return o;
  }
};

// Clicks `control` at its centre and says what came of it: empty when it
// acted, or why not.
std::string clickAndSee(App& app, const Control& control) {
  const std::string path = control.path();
  const Observed before = Observed::of(app, control.page);
  const char* method = control.page == "shell"   ? "Click"
                       : control.page == "panel" ? "PanelClick"
                                                 : "ChatClick";
  if (app.answer(method, g_variant_new("(s)", path.c_str())) != std::optional(true))
    return "could not be clicked (gone, covered or moving)";
  bool reached = false;
  bool acted = false;
  poll(
      [&] {
        const Observed after = Observed::of(app, control.page);
        // The press reached the control itself, not the band above the page.
        reached = after.presses > before.presses && after.last.starts_with(path);
        acted = after.dispatches > before.dispatches || after.mutations > before.mutations ||
                (after.focused != before.focused && after.focused.starts_with(path)) ||
                after.alerts > before.alerts || after.sheet != before.sheet ||
                after.screen != before.screen || after.panel != before.panel;
        return reached && acted;
      },
      4s);
  if (!reached) return "the press did not reach it";
  if (!acted) return "nothing happened";
  return "";
}

// A control that acts on anything but a person: a select's list (closed
// with Escape once it opened), the window's own ways out.
void afterClick(App& app, const Control& control) {
  if (control.entry.value("tag", std::string()) == "select") {
    std::this_thread::sleep_for(300ms);
    app.ask("PressKeys", "Escape");
  }
}

// The fixture program on the double, with folders to show.
struct Fixture {
  servicedouble::ServiceDoubleThread double_;
  servicedouble::ServiceStores stores = servicedouble::installAllRoutes(double_.service());
  Fixture() {
    seedFixtureAccount(stores);
    servicedouble::FixtureIdentity identity;
    identity.userID = kUser;
    identity.workspaceID = kWorkspace;
    // A list long enough to scroll under the title bar.
    servicedouble::seedFixtureMeetings(*stores.meetings, identity, 24);
    servicedouble::seedFixtureFolderTree(*stores.folders, *stores.meetings, identity, 8, 12);
  }
};

// The window's title-bar band drags the window only where the page has no
// control: every control that reaches into the band, on every screen, gets
// its press; the home search field scrolled under the band is hidden by it
// (the band stays over the page), so its part there is no control of the
// band's and a press there is the band's; an empty part of the band still
// moves the window.
TEST_F(ScreenControlsDesktopTest, TheTitleBarBandLeavesEveryControlItsClick) {
  Fixture fixture;
  App app(fixtureLaunch(fixture.double_.baseURL()), "titlebar-band");
  ASSERT_TRUE(app.waitRevealed());
  Screens screens(app);
  // The home list scrolled so that its search field lies half under the
  // band: the band hides that part, and keeps it out of its controls.
  ASSERT_TRUE(screens.home());
  Pointer pointer;
  ASSERT_TRUE(pointer.ready());
  const auto origin = app.report().value_or(json())["shellOrigin"];
  ASSERT_TRUE(origin.is_array());
  const int ox = origin[0].get<int>();
  const int oy = origin[1].get<int>();
  json field;
  ASSERT_TRUE(poll(
      [&] {
        const json found = controlsOf(app, "shell");
        if (found.is_object())
          for (const json& entry : found["controls"])
            if (entry.value("action", std::string()) == "SEARCH_QUERY") field = entry;
        if (!field.is_object()) return false;
        // Part of the field in the band, part below it.
        const double top = field["box"][1].get<double>();
        if (top < 40 && top > -25) return true;
        // The wheel for the way there, the arrow key (a line at a time) for
        // the last of it, always from below: a field scrolled past the band
        // goes back down by the wheel and comes up again line by line.
        if (top >= 40 && top < 150)
          app.ask("PressKeys", "Down");
        else
          pointer.wheelTurn(ox + 600, oy + 400, top > 0);
        return false;
      },
      20s))
      << "the search field never lay under the band: " << field.dump();
  // Once the page held still.
  std::this_thread::sleep_for(500ms);
  field = json();
  const json settled = controlsOf(app, "shell");
  if (settled.is_object())
    for (const json& entry : settled["controls"])
      if (entry.value("action", std::string()) == "SEARCH_QUERY") field = entry;
  ASSERT_TRUE(field.is_object());
  const double fx = field["box"][0].get<double>() + field["box"][2].get<double>() / 2;
  const double fy = std::max(field["box"][1].get<double>() + 3, 2.0);
  ASSERT_LT(fy, 44);
  const fs::path scrolled = outputDir() / "titlebar-home-scrolled.png";
  ASSERT_TRUE(app.writeDrawnSnapshot(scrolled));
  std::cout << "scrolled under the band: " << scrolled.string() << std::endl;
  const json reported = app.report().value_or(json())["titlebarControls"];
  ASSERT_TRUE(reported.is_array());
  for (const json& box : reported) {
    const bool overField =
        box[0].get<double>() < fx && fx < box[0].get<double>() + box[2].get<double>() &&
        box[1].get<double>() < fy && fy < box[1].get<double>() + box[3].get<double>();
    EXPECT_FALSE(overField) << "the band leaves the hidden field's part to the page: "
                            << box.dump();
  }
  pointer.moveTo(ox + static_cast<int>(fx), oy + static_cast<int>(fy));
  pointer.button(1, true);
  pointer.button(1, false);
  std::this_thread::sleep_for(800ms);
  const json after = controlsOf(app, "shell");
  EXPECT_TRUE(after.is_object() && after["focused"] != field["path"])
      << "a press on the band reached the field hidden under it";

  // The band's empty middle still drags the window: a point of it that no
  // control the page reported covers (the list may still lie scrolled under
  // the band), held and moved as a person does until the window follows.
  ASSERT_TRUE(screens.home());
  std::optional<std::pair<int, int>> empty;
  EXPECT_TRUE(poll([&] {
    empty = emptyBandPoint(controlsOf(app, "shell"));
    return empty.has_value();
  })) << "no part of the band was free of controls: "
      << controlsOf(app, "shell").dump();
  const auto before = app.report().value_or(json())["shellOrigin"];
  ASSERT_TRUE(before.is_array());
  if (empty) {
    const int bx = before[0].get<int>() + empty->first;
    const int by = before[1].get<int>() + empty->second;
    pointer.moveTo(bx, by);
    pointer.button(1, true);
    int step = 0;
    const bool moved = poll(
        [&] {
          // Back and forth past the drag threshold, so that a loaded
          // machine's late start of the move still has motion to follow.
          ++step;
          const int reach = 10 + 10 * (step % 4);
          pointer.moveTo(bx + reach, by + reach / 2);
          const auto now = app.report().value_or(json())["shellOrigin"];
          return now.is_array() && now != before;
        },
        8s);
    pointer.button(1, false);
    EXPECT_TRUE(moved) << "a drag in the band's empty part at (" << empty->first << ", "
                       << empty->second << ") did not move the window";
  }

  struct Screen {
    const char* name;
    std::function<bool()> reach;
  };
  const std::vector<Screen> all = {{"home", [&] { return screens.home(); }},
                                   {"note", [&] { return screens.note(); }},
                                   {"settings", [&] { return screens.settings(); }},
                                   {"folders", [&] { return screens.folders(); }}};
  std::vector<std::string> faults;
  int clicked = 0;
  for (const Screen& screen : all) {
    // A press the band took may leave the screen before unable to lead on.
    if (!screen.reach()) {
      faults.push_back(std::string(screen.name) + " could not be reached");
      continue;
    }
    std::this_thread::sleep_for(1s);
    const fs::path shot = outputDir() / (std::string("titlebar-") + screen.name + ".png");
    ASSERT_TRUE(app.writeDrawnSnapshot(shot));
    std::cout << screen.name << ": " << shot.string() << std::endl;
    std::vector<Control> inBand;
    for (const Control& control : controlsNow(app, "shell"))
      if (control.top() < 48 && control.bottom() > 0 && !control.entry.value("disabled", false))
        inBand.push_back(control);
    for (const Control& control : inBand) {
      if (!screen.reach()) {
        faults.push_back(std::string(screen.name) + " could not be reached again before " +
                         control.name());
        break;
      }
      const Observed before = Observed::of(app, "shell");
      // A screen just drawn may still be laying itself out.
      if (!poll([&] { return app.ask("Click", control.path()); }, 6s)) {
        faults.push_back(std::string(screen.name) + ": " + control.name() +
                         " could not be clicked");
        continue;
      }
      ++clicked;
      const bool reached = poll(
          [&] {
            const Observed after = Observed::of(app, "shell");
            return after.presses > before.presses && after.last.starts_with(control.path());
          },
          3s);
      if (!reached)
        faults.push_back(std::string(screen.name) + ": " + control.name() + " at " +
                         control.entry["box"].dump() + "; the band leaves to the page " +
                         app.report().value_or(json())["titlebarControls"].dump());
      afterClick(app, control);
    }
  }
  std::cout << clicked << " controls in the title bar clicked" << std::endl;
  EXPECT_GE(clicked, 5);
  EXPECT_TRUE(faults.empty()) << "presses that did not reach the page, and what they left:\n"
                              << [&] {
                                   std::string text;
                                   for (const std::string& fault : faults)
                                     text += "  " + fault + "\n";
                                   return text;
                                 }();

  app.expectEndsOnSignal();
}

// Every enabled control of the home, note, recording panel, settings and
// folders screens, clicked by real input at its centre at the default
// window size, acts; every other one is disabled (its disabled attribute:
// how it is drawn then is printed beside it). A control that ends the
// screen (starting a recording, signing out) comes last, and a program a
// control took somewhere the screens cannot lead back from is started again.
TEST_F(ScreenControlsDesktopTest, EveryEnabledControlOfTheMainScreensActs) {
  TestTone tone;
  ASSERT_TRUE(tone.ready()) << "no test tone source on the session's sound server";
  Fixture fixture;
  int runs = 0;
  std::unique_ptr<App> app;
  std::unique_ptr<Screens> screens;
  const auto start = [&] {
    if (app) {
      app->child().signal(SIGTERM);
      app->child().waitExit(kStepTimeout);
    }
    screens.reset();
    app = std::make_unique<App>(fixtureLaunch(fixture.double_.baseURL()),
                                "screen-controls-" + std::to_string(++runs));
    screens = std::make_unique<Screens>(*app);
    return app->waitRevealed().has_value();
  };
  ASSERT_TRUE(start());

  struct Screen {
    const char* name;
    std::vector<std::string> pages;
    std::function<bool()> reach;
  };
  const std::vector<Screen> all = {
      {"home", {"shell", "chat"}, [&] { return screens->home(); }},
      {"note", {"shell"}, [&] { return screens->note(); }},
      {"recording panel", {"panel"}, [&] { return screens->panel(); }},
      {"settings", {"shell"}, [&] { return screens->settings(); }},
      {"folders", {"shell"}, [&] { return screens->folders(); }},
  };
  // What ends its screen (a recording started), and what ends the run (a
  // session signed out cannot sign in again against the same double).
  const std::set<std::string> last = {"START", "ADD_CALENDAR_ACCOUNT", "DISCONNECT_CALENDAR"};
  const std::set<std::string> atTheEnd = {"LOGOUT"};
  std::vector<std::pair<const Screen*, Control>> deferred;
  std::vector<std::string> faults;
  std::vector<std::string> disabled;
  int acted = 0;
  for (const Screen& screen : all) {
    SCOPED_TRACE(screen.name);
    ASSERT_TRUE(screen.reach() || (start() && screen.reach()))
        << whereItWas(app->report().value_or(json())) << "\n"
        << app->panelText("[data-key=tab-transcript]").dump() << " "
        << app->panelText("[aria-selected=true]").dump();
    std::this_thread::sleep_for(1500ms);
    const fs::path shot = outputDir() / (std::string("controls-") + screen.name + ".png");
    ASSERT_TRUE(app->writeDrawnSnapshot(shot));
    std::cout << screen.name << ": " << shot.string() << std::endl;
    std::vector<Control> controls;
    for (const std::string& page : screen.pages)
      for (Control& control : controlsNow(*app, page)) controls.push_back(std::move(control));
    std::stable_partition(controls.begin(), controls.end(), [&](const Control& c) {
      return !last.contains(c.entry.value("action", std::string()));
    });
    ASSERT_FALSE(controls.empty());
    for (const Control& control : controls) {
      const std::string where = std::string(screen.name) + ": " + control.name();
      if (atTheEnd.contains(control.entry.value("action", std::string())) &&
          !control.entry.value("disabled", false)) {
        // The same command on another screen is clicked once.
        const bool known = std::any_of(deferred.begin(), deferred.end(), [&](const auto& d) {
          return d.second.entry.value("action", "") == control.entry.value("action", "");
        });
        if (!known) deferred.emplace_back(&screen, control);
        continue;
      }
      if (control.entry.value("disabled", false)) {
        disabled.push_back(where + " (opacity " + control.entry.value("opacity", std::string()) +
                           ", cursor " + control.entry.value("cursor", std::string()) + ")");
        continue;
      }
      if (!screen.reach()) {
        const auto stuck = app->report();
        std::cout << "  " << where << ": starting again from " << (stuck ? whereItWas(*stuck) : "")
                  << std::endl;
        if (!(start() && screen.reach())) {
          faults.push_back(where + ": the screen could not be reached again");
          continue;
        }
      }
      // The same control on the screen now (a list may have moved; a page
      // just shown may still be drawing).
      std::optional<Control> now;
      std::vector<Control> seen;
      poll(
          [&] {
            seen = controlsNow(*app, control.page);
            for (const Control& candidate : seen) {
              const bool same =
                  candidate.entry.value("tag", "") == control.entry.value("tag", "") &&
                  candidate.entry.value("type", "") == control.entry.value("type", "") &&
                  candidate.entry.value("action", "") == control.entry.value("action", "") &&
                  (control.entry.value("row", false) ||
                   candidate.entry.value("label", "") == control.entry.value("label", ""));
              if (same && (!now || candidate.path() == control.path())) now = candidate;
            }
            return now.has_value();
          },
          5s);
      if (!now) {
        std::string shown;
        for (const Control& candidate : seen) shown += "\n    " + candidate.name();
        faults.push_back(where + ": gone from its screen, which shows" + shown + "\n    (" +
                         controlsOf(*app, control.page).dump().substr(0, 300) + ")\n    " +
                         app->report().value_or(json())["audioPanel"].dump());
        continue;
      }
      if (now->entry.value("disabled", false)) {
        disabled.push_back(where + " (disabled by then; opacity " +
                           now->entry.value("opacity", std::string()) + ")");
        continue;
      }
      std::string fault = clickAndSee(*app, *now);
      // A section that was still laying itself out may have moved the
      // control under the press: a person clicks again.
      if (!fault.empty() && fault != "nothing happened") {
        std::this_thread::sleep_for(1s);
        afterClick(*app, *now);
        screens->quiesce();
        screens->settle();
        if (screen.reach()) {
          const std::string again = clickAndSee(*app, *now);
          if (again.empty())
            std::cout << "  " << where << ": acted on the second press" << std::endl;
          fault = again;
        }
      }
      std::cout << "  " << where << ": " << (fault.empty() ? "acts" : fault) << std::endl;
      if (fault.empty())
        ++acted;
      else
        faults.push_back(where + ": " + fault);
      afterClick(*app, *now);
      screens->quiesce();
      screens->settle();
    }
  }
  for (const auto& [screen, control] : deferred) {
    const std::string where = std::string(screen->name) + ": " + control.name();
    if (!screen->reach()) {
      faults.push_back(where + ": the screen could not be reached again");
      continue;
    }
    const std::string fault = clickAndSee(*app, control);
    std::cout << "  " << where << ": " << (fault.empty() ? "acts" : fault) << std::endl;
    if (fault.empty())
      ++acted;
    else
      faults.push_back(where + ": " + fault);
  }
  std::cout << acted << " controls acted; disabled:\n";
  for (const std::string& line : disabled) std::cout << "  " << line << "\n";
  std::cout << std::flush;
  EXPECT_GT(acted, 60);
  EXPECT_TRUE(faults.empty()) << faults.size() << " controls did not act:\n"
                              << [&] {
                                   std::string text;
                                   for (const std::string& fault : faults)
                                     text += "  " + fault + "\n";
                                   return text;
                                 }();
  app->child().signal(SIGTERM);
  app->child().waitExit(kStepTimeout);
}

}  // namespace
}  // namespace norvale
