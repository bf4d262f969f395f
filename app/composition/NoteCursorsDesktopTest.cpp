#include "app/composition/AppDesktopHarnessForTesting.h"

// The real program's layered panes on the note screen: the shell page over
// the note editor. A pane shows, over the controls of the panes laid above
// it, the cursor those controls show.

namespace norvale::desktop {
namespace note_cursors_desktop_test {

class NoteCursorsDesktopTest : public AppDesktopTest {};

// The regions a page's cursor layer holds; none without the page.
std::optional<int> editorRegions(App& app) {
  // The editor's testing call reads one element: the regions are counted
  // by asking for the n-th until there is none.
  for (int n = 1; n <= 64; ++n) {
    const std::string selector =
        "#zunka-control-cursor-mirror > div:nth-child(" + std::to_string(n) + ")";
    auto reply = app.call("EditorElementText", g_variant_new("(s)", selector.c_str()), "(s)");
    if (!reply) return std::nullopt;
    const gchar* text = nullptr;
    g_variant_get(reply.get(), "(&s)", &text);
    if (json::parse(text ? text : "", nullptr, false).is_null()) return n - 1;
  }
  return 64;
}

std::size_t shellRegions(App& app) {
  return app.shellTexts("#zunka-control-cursor-mirror > div")
      .value_or(std::vector<std::string>{})
      .size();
}

// The shipped program stands in for nothing, and on a note the editor
// carries the cursors of the shell's footer controls that lie over it.
TEST_F(NoteCursorsDesktopTest, TheNoteEditorShowsTheCursorOfTheShellsControlAboveIt) {
  servicedouble::ServiceDoubleThread double_;
  const servicedouble::ServiceStores stores = servicedouble::installAllRoutes(double_.service());
  seedFixtureAccount(stores);
  const std::string meeting = servicedouble::FixtureMeetings::kRegular;
  App app(fixtureLaunch(double_.baseURL()), "note-cursors");
  ASSERT_TRUE(app.waitRevealed());
  const std::string started = readFile(app.output());
  EXPECT_NE(started.find("not built yet, standing in: none"), std::string::npos)
      << started.substr(0, 4000);

  ASSERT_TRUE(app.openNote(meeting));
  ASSERT_TRUE(app.shellShows(".note-footer [data-action=AUDIO]"));
  // Only the shell is above the editor: its footer's controls (the
  // recording control, and the note's generation once the note's recording
  // says what it holds), one region each.
  std::size_t footerControls = 0;
  ASSERT_TRUE(app.waitFor([&](const json&) {
    footerControls = app.shellTexts(".note-footer.capture-composer button")
                         .value_or(std::vector<std::string>{})
                         .size();
    return footerControls >= 1 && editorRegions(app) == std::optional(int(footerControls));
  })) << editorRegions(app).value_or(-1)
      << " regions for " << footerControls << " controls";
  EXPECT_EQ(shellRegions(app), 0u);

  std::this_thread::sleep_for(700ms);
  const fs::path shot = outputDir() / "note-cursors.png";
  ASSERT_TRUE(app.writeDrawnSnapshot(shot));
  std::cout << "note cursors: " << shot.string() << std::endl;
  app.expectEndsOnSignal();
}

}  // namespace note_cursors_desktop_test
}  // namespace norvale::desktop
