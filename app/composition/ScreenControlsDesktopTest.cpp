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
    settle();
    if (!home()) return false;
    return app_.ask("Click", std::string(".note-row[data-id=\"") +
                                 servicedouble::FixtureMeetings::kRegular +
                                 "\"] [data-action=OPEN_NOTE]") &&
           poll([&] {
             const auto now = report();
             return now && (*now)["noteEditorStage"] == "APPLIED" &&
                    slotText(*now, "screen") == "NOTE";
           });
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
// its press, and so does the home search field once the page is scrolled
// under the band; an empty part of the band still moves the window.
TEST_F(ScreenControlsDesktopTest, TheTitleBarBandLeavesEveryControlItsClick) {
  Fixture fixture;
  App app(fixtureLaunch(fixture.double_.baseURL()), "titlebar-band");
  ASSERT_TRUE(app.waitRevealed());
  Screens screens(app);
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
    ASSERT_TRUE(screen.reach()) << screen.name;
    std::this_thread::sleep_for(1s);
    const fs::path shot = outputDir() / (std::string("titlebar-") + screen.name + ".png");
    ASSERT_TRUE(app.writeDrawnSnapshot(shot));
    std::cout << screen.name << ": " << shot.string() << std::endl;
    std::vector<Control> inBand;
    for (const Control& control : controlsNow(app, "shell"))
      if (control.top() < 48 && control.bottom() > 0 && !control.entry.value("disabled", false))
        inBand.push_back(control);
    for (const Control& control : inBand) {
      ASSERT_TRUE(screen.reach()) << screen.name << " before " << control.name();
      const Observed before = Observed::of(app, "shell");
      ASSERT_TRUE(app.ask("Click", control.path())) << control.name();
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
  EXPECT_TRUE(faults.empty()) << "presses the band took:\n"
                              << [&] {
                                   std::string text;
                                   for (const std::string& fault : faults)
                                     text += "  " + fault + "\n";
                                   return text;
                                 }();

  // The home list scrolled so that its search field lies half under the
  // band: a press on the field's part in the band focuses it.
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
        // The wheel for the way there, the arrow keys (a line at a time) for
        // the last of it.
        if (top >= 40 && top < 150)
          app.ask("PressKeys", "Down");
        else if (top <= -25 && top > -150)
          app.ask("PressKeys", "Up");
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
  pointer.moveTo(ox + static_cast<int>(fx), oy + static_cast<int>(fy));
  pointer.button(1, true);
  pointer.button(1, false);
  EXPECT_TRUE(poll(
      [&] {
        const json now = controlsOf(app, "shell");
        return now.is_object() && now["focused"] == field["path"];
      },
      4s))
      << "the field under the band did not take the press";

  // The band's empty middle still drags the window: a point of it that no
  // control the page reported covers (the list may still lie scrolled under
  // the band, its tools with it).
  ASSERT_TRUE(screens.home());
  std::this_thread::sleep_for(500ms);
  const json band = app.report().value_or(json());
  const auto before = band["shellOrigin"];
  ASSERT_TRUE(before.is_array());
  const auto covered = [&band](int x, int y) {
    if (!band["titlebarControls"].is_array()) return false;
    for (const json& r : band["titlebarControls"]) {
      const double left = r[0].get<double>(), top = r[1].get<double>();
      if (x >= left - 8 && x < left + r[2].get<double>() + 8 && y >= top - 8 &&
          y < top + r[3].get<double>() + 8)
        return true;
    }
    return false;
  };
  int free = -1;
  for (int x = 600; x >= 300 && free < 0; x -= 10)
    if (!covered(x, 24)) free = x;
  for (int x = 600; x <= 900 && free < 0; x += 10)
    if (!covered(x, 24)) free = x;
  ASSERT_GE(free, 0) << "no free point in the band: " << band["titlebarControls"].dump();
  const int bx = before[0].get<int>() + free;
  const int by = before[1].get<int>() + 24;
  pointer.moveTo(bx, by);
  pointer.button(1, true);
  for (int step = 1; step <= 10; ++step) {
    pointer.moveTo(bx + 6 * step, by + 4 * step);
    std::this_thread::sleep_for(30ms);
  }
  pointer.button(1, false);
  EXPECT_TRUE(poll(
      [&] {
        const auto now = app.report().value_or(json())["shellOrigin"];
        return now.is_array() && now != before;
      },
      4s))
      << "a drag in the band's empty middle did not move the window";

  app.child().signal(SIGTERM);
  EXPECT_EQ(app.child().waitExit(kStepTimeout), std::optional<int>(0)) << outputTail(app.output());
}

}  // namespace
}  // namespace norvale
