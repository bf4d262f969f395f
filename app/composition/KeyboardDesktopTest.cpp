#include "app/composition/AppDesktopHarnessForTesting.h"

// Escape and Enter as in GNOME applications, pressed on the real keyboard
// (XTest) in the running program: Escape closes what is open, the innermost
// first; Enter in a dialog presses its default button.

namespace norvale {
namespace {

using namespace desktop;

class KeyboardDesktopTest : public AppDesktopTest {};

std::string screenOf(const json& report) {
  const json projected = report.value("projected", json());
  return projected.is_object() ? projected.value("screen", std::string()) : std::string();
}

json folderStateOf(const json& report) {
  const json projected = report.value("projected", json());
  return projected.is_object() ? projected.value("folderState", json()) : json();
}

// Types lower-case ASCII letters into what has the keyboard focus.
bool typeLetters(App& app, const std::string& letters) {
  for (char c : letters)
    if (!app.ask("PressKeysNow", std::string(1, c))) return false;
  return true;
}

TEST_F(KeyboardDesktopTest, EscapeClosesWhatIsOpenAndEnterPressesTheDefaultButton) {
  TestTone tone;
  ASSERT_TRUE(tone.ready()) << "no test tone source on the session's sound server";
  servicedouble::ServiceDoubleThread double_;
  const servicedouble::ServiceStores stores = servicedouble::installAllRoutes(double_.service());
  seedFixtureAccount(stores);
  servicedouble::FixtureIdentity identity;
  identity.userID = kUser;
  identity.workspaceID = kWorkspace;
  servicedouble::seedFixtureFolderTree(*stores.folders, *stores.meetings, identity, 6, 0);
  App app(fixtureLaunch(double_.baseURL()), "keyboard");
  ASSERT_TRUE(app.waitRevealed());
  const auto shot = [&](const char* name) {
    std::this_thread::sleep_for(800ms);
    const fs::path path = outputDir() / name;
    EXPECT_TRUE(app.writeDrawnSnapshot(path));
    std::cout << name << ": " << path.string() << std::endl;
  };

  // Presses `key` in what has the keyboard focus and expects `closed` within
  // a few seconds; what it left open is closed by its own control
  // (`fallback`), so that the next case still runs.
  const auto press = [&](const char* what, const char* key,
                         const std::function<bool(const json&)>& closed,
                         const std::function<void()>& fallback) {
    ASSERT_TRUE(app.ask("PressKeysNow", key));
    const auto deadline = std::chrono::steady_clock::now() + 8s;
    bool done = false;
    while (!done && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(200ms);
      const auto r = app.report();
      done = r && closed(*r);
    }
    EXPECT_TRUE(done) << key << " did not close " << what;
    if (!done) {
      fallback();
      ASSERT_TRUE(app.waitFor(closed));
    }
  };

  {
    SCOPED_TRACE("a sheet");
    ASSERT_TRUE(app.ask("Click", "[data-action=DEVELOPMENT]"));
    ASSERT_TRUE(app.waitFor([](const json& r) { return r["sheetTitle"].is_string(); }));
    std::this_thread::sleep_for(1s);
    shot("keyboard-sheet.png");
    press(
        "the sheet", "Escape",
        [](const json& r) { return r["sheetTitle"].is_null() && r["auxiliaryHeading"].is_null(); },
        [&] { app.ask("ClickButton", "閉じる"); });
  }
  {
    SCOPED_TRACE("a panel over the list");
    // The note the trash panel moves is the seeded second one; the note
    // screen below keeps the first.
    ASSERT_TRUE(app.ask("Click", std::string(".note-row[data-id=\"") +
                                     servicedouble::FixtureMeetings::kCustomer +
                                     "\"] .note-check"));
    ASSERT_TRUE(app.waitFor(
        [&](const json&) { return app.ask("Click", "[data-action=TRASH_SELECTED_NOTES]"); }));
    ASSERT_TRUE(app.waitFor([](const json& r) {
      const json& action = r["projected"]["noteTrashAction"];
      return action.is_object() && action["phase"] == "DONE";
    }));
    shot("keyboard-trash-panel.png");
    press(
        "the trash panel", "Escape",
        [](const json& r) { return r["projected"]["noteTrashAction"].is_null(); },
        [&] { app.ask("Click", "[data-action=NOTE_TRASH_CLOSE]"); });
  }
  {
    SCOPED_TRACE("a dialog: Escape cancels it, Enter presses its 保存");
    ASSERT_TRUE(
        app.waitFor([&](const json&) { return app.ask("Click", "[data-action=OPEN_FOLDERS]"); }));
    const auto dialogOpen = [](const json& r) {
      const json s = folderStateOf(r);
      return s.is_object() && s.value("modal", std::string()) == "CREATE";
    };
    const auto dialogClosed = [](const json& r) {
      const json s = folderStateOf(r);
      return s.is_object() && s.value("modal", std::string()) == "NONE" &&
             s.value("loading", true) == false;
    };
    ASSERT_TRUE(app.waitFor(dialogClosed));
    for (const bool enter : {false, true}) {
      ASSERT_TRUE(app.ask("Click", "[data-action=NEW_FOLDER]"));
      ASSERT_TRUE(app.waitFor(dialogOpen));
      ASSERT_TRUE(app.ask("Click", ".folders-modal [data-field=name]"));
      std::this_thread::sleep_for(300ms);
      ASSERT_TRUE(typeLetters(app, enter ? "plan" : "draft"));
      std::this_thread::sleep_for(500ms);
      if (enter) shot("keyboard-dialog.png");
      press(enter ? "the dialog by its 保存" : "the dialog", enter ? "Return" : "Escape",
            dialogClosed, [&] { app.ask("Click", "[data-action=FOLDER_CANCEL]"); });
    }
    // Only the dialog Enter confirmed made a folder.
    bool plan = false;
    bool draft = false;
    for (const auto& request : double_.service().requests()) {
      if (request.method != "POST") continue;
      plan = plan || request.body.find("\"plan\"") != std::string::npos;
      draft = draft || request.body.find("\"draft\"") != std::string::npos;
    }
    EXPECT_TRUE(plan) << requestLog(double_.service());
    EXPECT_FALSE(draft) << requestLog(double_.service());
    // The folders screen is left once the open folder's documents are read
    // (they hold the screen while their list loads).
    ASSERT_TRUE(app.waitFor([](const json& r) {
      const json projected = r.value("projected", json());
      const json files = projected.is_object() ? projected.value("folderFiles", json()) : json();
      return !files.is_object() || files.value("loading", true) == false;
    }));
  }
  {
    SCOPED_TRACE("the recording panel's summary sheet");
    ASSERT_TRUE(app.openNote(servicedouble::FixtureMeetings::kRegular));
    ASSERT_TRUE(app.ask("Click", ".note-footer [data-action=AUDIO]"));
    ASSERT_TRUE(app.waitFor(presentedCaptureIs("IDLE"), kStartTimeout));
    std::this_thread::sleep_for(1s);
    ASSERT_TRUE(app.panelClick("[data-key=tab-summary]"));
    ASSERT_TRUE(app.panelClick("[data-key=open-summary]"));
    ASSERT_TRUE(app.waitFor([](const json& r) {
      return r["audioPanel"].is_object() && r["audioPanel"]["mode"] == "summary";
    }));
    std::this_thread::sleep_for(1s);
    shot("keyboard-summary-sheet.png");
    press(
        "the summary sheet", "Escape", [](const json& r) { return r["audioPanel"].is_null(); },
        [&] { app.panelClick("#summary-modal [data-key=close]"); });
  }
  {
    SCOPED_TRACE("the settings screen");
    ASSERT_TRUE(app.ask("PressKeys", "<Primary>comma"));
    ASSERT_TRUE(app.waitFor([](const json& r) { return screenOf(r) == "SETTINGS"; }));
    std::this_thread::sleep_for(1s);
    ASSERT_TRUE(app.ask("PressKeys", "Escape"));
    const auto deadline = std::chrono::steady_clock::now() + 8s;
    bool left = false;
    while (!left && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(200ms);
      const auto r = app.report();
      left = r && screenOf(*r) != "SETTINGS";
    }
    EXPECT_TRUE(left) << "Escape did not close the settings";
  }
  app.expectEndsOnSignal();
}

// GNOME's window keys on the home list: Ctrl+F puts the keyboard in the
// list's search; Ctrl+W does what the window's close button does (this
// session has no status notifier host, so with nothing unsaved it quits).
TEST_F(KeyboardDesktopTest, CtrlFSearchesTheListAndCtrlWClosesTheWindow) {
  servicedouble::ServiceDoubleThread double_;
  const servicedouble::ServiceStores stores = servicedouble::installAllRoutes(double_.service());
  seedFixtureAccount(stores);
  App app(fixtureLaunch(double_.baseURL()), "keyboard-window-keys");
  ASSERT_TRUE(app.waitRevealed());
  ASSERT_TRUE(app.shellShows(".list-panel .search-field"));
  // The keyboard on the list's heading, away from the field.
  ASSERT_TRUE(app.ask("Click", ".list-panel .shell-heading"));
  ASSERT_EQ(app.shellText(".list-panel .search-field:focus"), nullptr);
  ASSERT_TRUE(app.ask("PressKeys", "<Primary>f"));
  ASSERT_TRUE(app.shellShows(".list-panel .search-field:focus"));
  ASSERT_TRUE(typeLetters(app, "abc"));
  ASSERT_TRUE(app.waitFor(
      [&](const json&) { return app.shellText(".list-panel .search-field") == "abc"; }));
  ASSERT_TRUE(app.ask("PressKeys", "<Primary>w"));
  EXPECT_EQ(app.child().waitExit(kStepTimeout), std::optional<int>(0)) << outputTail(app.output());
}

}  // namespace
}  // namespace norvale
