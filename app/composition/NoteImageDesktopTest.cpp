#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <iostream>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "app/composition/AppDesktopHarnessForTesting.h"
#include "app/composition/NoteImageDesktopHarnessForTesting.h"

// Note images as a user meets them in the running program: pasted with
// Ctrl+V, offered again when left unplaced, dropped from another
// application. Each serves the service double's fixed port.

namespace norvale {
namespace {

using namespace desktop;
using json = nlohmann::json;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

class NoteImageDesktopTest : public AppDesktopTest {};

// The staged image records left in the program's data folder.
std::size_t stagedRecords(const fs::path& data) {
  std::size_t count = 0;
  for (const auto& entry : fs::recursive_directory_iterator(data))
    if (entry.is_regular_file() && entry.path().extension() == ".json" &&
        entry.path().string().find("NoteImageStaging") != std::string::npos)
      ++count;
  return count;
}

// Pastes the clipboard's image and types while it uploads (the double holds
// the upload's last step), so that its paste is refused and the image left
// unplaced; `offered` answers the alert about an earlier one, if it comes.
bool pasteAndTypeOverIt(ImagePasteRun& run, const char* typed, const char* offered) {
  App& app = *run.app_;
  const auto completes = [&] {
    std::size_t count = 0;
    for (const auto& request : run.double_.service().requests())
      count += request.method == "POST" && request.path.ends_with("/complete") ? 1 : 0;
    return count;
  };
  const std::size_t before = completes();
  const std::size_t refused = run.refusedCommands();
  if (!app.ask("PressKeys", "<Primary>v")) return false;
  if (offered != nullptr && !(app.waitFor([](const json& r) { return r["alertsUp"] == 1; }) &&
                              app.ask("ClickButton", offered)))
    return false;
  if (!app.waitFor([&](const json&) { return completes() > before; })) return false;
  const std::size_t patches = notePatches(run.double_.service(), run.meeting).size();
  if (!app.ask("EditorType", typed)) return false;
  return app
      .waitFor([&](const json& r) {
        return run.refusedCommands() == refused + 1 && r["noteEditorDraft"] == false &&
               notePatches(run.double_.service(), run.meeting).size() > patches;
      })
      .has_value();
}

// Two pastes refused because the user typed while each uploaded leave two
// images staged, all one account may hold: a third would be refused as over
// the staging quota, for a day. The alert offering the earlier image gives
// it up with 破棄, and the new image takes its room and is placed.
TEST_F(NoteImageDesktopTest, AnOfferedImageGivenUpMakesRoomForTheNextOne) {
  ImagePasteRun run("image-discard-pending");
  App& app = *run.app_;
  ASSERT_TRUE(run.openNote());
  ASSERT_TRUE(run.typeAndSave(" "));
  ClipboardImageOwner clipboard(pastedPNG());
  ASSERT_TRUE(clipboard.waitOwned());
  run.double_.service().script("POST", "/v1/attachments/{id}/complete",
                               servicedouble::ScriptedReply::delayHandler(2000ms));
  ASSERT_TRUE(pasteAndTypeOverIt(run, "b", nullptr));
  run.double_.service().script("POST", "/v1/attachments/{id}/complete",
                               servicedouble::ScriptedReply::delayHandler(2000ms));
  ASSERT_TRUE(pasteAndTypeOverIt(run, "c", "新しい画像を選ぶ"));
  ASSERT_EQ(stagedRecords(run.data_), 2u);
  ASSERT_EQ(run.stores_.attachments->attachments().size(), 2u);

  ASSERT_TRUE(app.ask("PressKeys", "<Primary>v"));
  ASSERT_TRUE(app.waitFor([](const json& r) { return r["alertsUp"] == 1; }));
  const fs::path alert = outputDir() / "app-image-pending-discard.png";
  ASSERT_TRUE(app.writeDrawnSnapshot(alert));
  std::cout << "pending image alert with 破棄: " << alert.string() << std::endl;
  ASSERT_TRUE(app.ask("ClickButton", "破棄")) << "the alert offers no way to give it up";

  const std::optional<json> inserted = run.savedImageBlock();
  ASSERT_TRUE(inserted) << readFile(app.output()).substr(0, 4000);
  // The new image, a third attachment; the one given up is gone from disk,
  // the other unplaced one is kept.
  const auto ledger = run.stores_.attachments->attachments();
  ASSERT_EQ(ledger.size(), 3u);
  std::vector<std::string> completed;
  for (const auto& request : run.double_.service().requests())
    if (request.method == "POST" && request.path.ends_with("/complete") &&
        std::find(completed.begin(), completed.end(), request.path) == completed.end())
      completed.push_back(request.path);
  ASSERT_EQ(completed.size(), 3u);
  EXPECT_EQ(completed[2], "/v1/attachments/" +
                              (*inserted)["image_attachment_id"].get<std::string>() + "/complete")
      << "an earlier image was placed";
  EXPECT_EQ(readFile(app.output()).find("IMAGE_STAGING_QUOTA"), std::string::npos);
  EXPECT_TRUE(app.waitFor([&](const json&) { return stagedRecords(run.data_) == 1; }));
}

// A file dragged over the note while an image still uploads: the note says
// it cannot take the drop yet, in its own words and without the frame of an
// accepted drop, and letting go there starts nothing.
TEST_F(NoteImageDesktopTest, ADragWhileAnImageUploadsSaysTheNoteIsBusy) {
  ImagePasteRun run("image-drop-busy");
  App& app = *run.app_;
  ASSERT_TRUE(run.openNote());
  ASSERT_TRUE(run.typeAndSave(" "));
  ClipboardImageOwner clipboard(pastedPNG());
  ASSERT_TRUE(clipboard.waitOwned());
  run.double_.service().script("POST", "/v1/attachments/{id}/complete",
                               servicedouble::ScriptedReply::delayHandler(8000ms));
  ASSERT_TRUE(app.ask("PressKeys", "<Primary>v"));
  ASSERT_TRUE(app.waitFor([&](const json&) {
    for (const auto& request : run.double_.service().requests())
      if (request.method == "POST" && request.path.ends_with("/complete")) return true;
    return false;
  }));

  FileDrag drag(rotatedPhoto(), "image-drop-busy.jpg");
  ASSERT_TRUE(drag.hoverOverTheNote());
  EXPECT_TRUE(app.waitFor([&](const json&) {
    return app.ask("ShowsText", "ノートの処理が終わってからドロップしてください");
  }));
  const fs::path hover = outputDir() / "app-image-drop-busy.png";
  EXPECT_TRUE(app.ask("WriteSnapshot", hover.string()));
  std::cout << "drop while busy: " << hover.string() << std::endl;
  // The reason in the text colour at the middle; no accent there, and no
  // accent frame along the note's left edge.
  EXPECT_GT(pixelsNear(hover, 0.35, 0.45, 0.65, 0.55, 0x242420), 40);
  EXPECT_EQ(pixelsNear(hover, 0.35, 0.45, 0.65, 0.55, 0x215E73), 0);
  ASSERT_TRUE(drag.drop());

  // The paste ends placed; the drop started no command of its own.
  const std::optional<json> inserted = run.savedImageBlock();
  ASSERT_TRUE(inserted) << readFile(app.output()).substr(0, 4000);
  run.expectOneAttachment(pastedPNG(), *inserted);
  EXPECT_EQ(run.admittedCommands(), 1u);
}

}  // namespace
}  // namespace norvale
