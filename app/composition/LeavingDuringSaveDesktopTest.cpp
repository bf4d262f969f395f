#include "app/composition/AppDesktopHarnessForTesting.h"

// Leaving a note by real input while its typing is still on its way to the
// service: nothing is lost once that save is stored, so the program does
// not keep the user behind a question about unsaved work.

namespace norvale::desktop {
namespace {

class LeavingDuringSaveDesktopTest : public AppDesktopTest {};

// The double holds the typing's save a few seconds; ノート一覧 is clicked
// meanwhile. Whatever is asked while the save is on its way is gone once the
// save is stored, and the list is shown with the typed text at the service.
TEST_F(LeavingDuringSaveDesktopTest, TheListOpensOnceTheTypingsSaveIsStored) {
  servicedouble::ServiceDoubleThread double_;
  const servicedouble::ServiceStores stores = servicedouble::installAllRoutes(double_.service());
  seedFixtureAccount(stores);
  const std::string meeting = servicedouble::FixtureMeetings::kRegular;
  App app(fixtureLaunch(double_.baseURL()), "leaving-during-save");
  ASSERT_TRUE(app.waitRevealed());
  ASSERT_TRUE(app.openNote(meeting));
  double_.service().script("PATCH", "/v1/meetings/" + meeting + "/notes/RAW",
                           servicedouble::ScriptedReply::delayHandler(3000ms));
  const std::size_t patches = notePatches(double_.service(), meeting).size();
  ASSERT_TRUE(app.ask("EditorType", "x"));
  ASSERT_TRUE(app.waitFor([&](const json&) {
    return notePatches(double_.service(), meeting).size() > patches;
  })) << "the typing's save never left";

  // The click may be answered only once a question it raised is gone.
  app.ask("Click", ".note-page[data-active=true] [data-action=HOME]");
  const std::optional<json> asked = app.waitFor(
      [](const json& r) { return r["alertsUp"] == 1 || r["projected"]["screen"] == "LIST"; });
  ASSERT_TRUE(asked);
  if ((*asked)["alertsUp"] == 1) {
    const fs::path shot = outputDir() / "leaving-during-save-question.png";
    EXPECT_TRUE(app.writeDrawnSnapshot(shot));
    std::cout << "asked while saving: " << shot.string() << std::endl;
  }
  // Nobody answers: the list comes by itself once the save is stored.
  const std::optional<json> left = app.waitFor(
      [](const json& r) {
        return r["alertsUp"] == 0 && r["projected"]["screen"] == "LIST" &&
               r["noteMeetingID"].is_null();
      },
      15s);
  ASSERT_TRUE(left) << app.report()->dump().substr(0, 2000);
  EXPECT_TRUE(app.shellShows(".list-panel .search-field"));
  const std::vector<json> saved = notePatches(double_.service(), meeting);
  ASSERT_FALSE(saved.empty());
  const json& operation = saved.back()["block_operations"].back();
  EXPECT_TRUE(blockText(operation).ends_with("x")) << operation.dump();
  const json note = *stores.meetings->note(meeting, "RAW");
  EXPECT_TRUE(blockText(note["blocks"].back()).ends_with("x")) << note.dump().substr(0, 2000);
  // The picture is taken once the window drew the list.
  std::this_thread::sleep_for(1s);
  const fs::path shot = outputDir() / "leaving-during-save-list.png";
  EXPECT_TRUE(app.writeDrawnSnapshot(shot));
  std::cout << "left after the save: " << shot.string() << std::endl;
  app.expectEndsOnSignal();
}

}  // namespace
}  // namespace norvale::desktop
