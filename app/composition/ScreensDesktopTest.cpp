#include <fstream>
#include <regex>

#include "app/composition/AppDesktopHarnessForTesting.h"
#include "features/home/rules/NoteDatePresentation.h"

// The screens as a new user meets them, in the real program against the
// double: each test drives one screen by real input and reads what the page
// drew, with a PNG of it.

namespace norvale::desktop {
namespace {

class ScreensDesktopTest : public AppDesktopTest {};

// The double's notes with meetings in Tokyo, Los Angeles and London, filed
// in the six first folders, for a program whose machine is in New York.
struct ZonedNotes {
  servicedouble::ServiceDoubleThread double_;
  servicedouble::ServiceStores stores = servicedouble::installAllRoutes(double_.service());

  ZonedNotes() {
    seedFixtureAccount(stores);
    servicedouble::FixtureIdentity identity;
    identity.userID = kUser;
    identity.workspaceID = kWorkspace;
    servicedouble::seedFixtureMeetings(*stores.meetings, identity, 12);
    servicedouble::seedFixtureFolderTree(*stores.folders, *stores.meetings, identity, 6, 12);
    for (int n = 1; n <= 12; ++n)
      stores.meetings->setRecordFields(
          servicedouble::FixtureMeetings::seeded(n),
          {{"folder_ids", json::array({servicedouble::FixtureFolders::seeded((n - 1) % 6 + 1)})}});
  }

  std::map<std::string, std::string> launch() {
    std::map<std::string, std::string> values = fixtureLaunch(double_.baseURL());
    values["TZ"] = "America/New_York";
    return values;
  }
};

// The title and date of each row the shell page drew for `rows`.
std::map<std::string, std::string> captions(App& app, const std::string& rows,
                                            const std::string& title, const std::string& date) {
  std::map<std::string, std::string> byTitle;
  const auto titles = app.shellTexts(rows + " " + title);
  const auto dates = app.shellTexts(rows + " " + date);
  if (!titles || !dates || titles->size() != dates->size()) return byTitle;
  for (std::size_t i = 0; i < titles->size(); ++i) byTitle[(*titles)[i]] = (*dates)[i];
  return byTitle;
}

// One note's time reads the same on the home list, its shared view, the
// search hits and a folder's note list: in the meeting's own zone (a London
// meeting at London's hour), not the machine's, "M月d日 HH:mm", with the
// zone's name where the machine's clock reads otherwise; and a date range
// reads as days in Japanese.
TEST_F(ScreensDesktopTest, ANotesTimeReadsTheSameOnEveryScreen) {
  ZonedNotes notes;
  App app(notes.launch(), "screens-times");
  ASSERT_TRUE(app.waitRevealed());
  const auto shot = [&](const char* name) {
    std::this_thread::sleep_for(1000ms);
    const fs::path path = outputDir() / name;
    EXPECT_TRUE(app.writeDrawnSnapshot(path));
    std::printf("%s\n", path.c_str());
  };
  ASSERT_TRUE(app.shellShows(".note-row .note-date"));
  std::map<std::string, std::string> home;
  ASSERT_TRUE(app.waitFor([&](const json&) {
    home = captions(app, ".note-row", ".note-title", ".note-date");
    return home.size() >= 12;
  }));
  // What the meeting's record says, captioned in its zone: the third
  // seeded meeting is London's.
  const std::string london = servicedouble::FixtureMeetings::seeded(3);
  const std::optional<json> record = notes.stores.meetings->meeting(london, kUser);
  ASSERT_TRUE(record);
  ASSERT_EQ(record->value("timezone", ""), "Europe/London");
  const std::string londonTitle = record->value("title", "");
  EXPECT_EQ(home[londonTitle], NoteDatePresentation::caption(*record));
  // This machine keeps New York's time: each row says whose clock its
  // caption reads, London's for the London meeting.
  const std::map<std::string, std::string> zones =
      captions(app, ".note-row", ".note-title", ".note-zone");
  EXPECT_EQ(zones.size(), home.size());
  EXPECT_EQ(zones.at(londonTitle), "GMT");

  // The shared view shows a colleague's note with the date the list gives it.
  ASSERT_TRUE(app.ask("Click", "button[data-action=VIEW][data-view=SHARED]"));
  std::map<std::string, std::string> shared;
  ASSERT_TRUE(app.waitFor([&](const json&) {
    shared = captions(app, ".note-row", ".note-title", ".note-date");
    return !shared.empty() && shared.size() < home.size();
  }));
  for (const auto& [title, caption] : shared) EXPECT_EQ(caption, home[title]) << title;

  ASSERT_TRUE(app.ask("Click", ".search-field"));
  ASSERT_TRUE(app.shellShows(".list-panel .search-field:focus"));
  EXPECT_EQ(app.answer("ShellCompose", g_variant_new("(ss)", "よさん", "予算")),
            std::optional<bool>(true));
  ASSERT_TRUE(app.ask("PressKeys", "Return"));
  ASSERT_TRUE(app.shellShows(".search-hits .hit-row"));
  std::map<std::string, std::string> hits;
  ASSERT_TRUE(app.waitFor([&](const json&) {
    hits = captions(app, ".search-hits .hit-row", ".note-title", ".note-date");
    return hits.size() >= 3;
  }));
  for (const auto& [title, caption] : hits) EXPECT_EQ(caption, home[title]) << title;
  ASSERT_TRUE(app.ask("Click", "[data-action=SEARCH_DATE_PRESET][data-choice=LAST_30_DAYS]"));
  std::optional<std::vector<std::string>> range;
  ASSERT_TRUE(app.waitFor([&](const json&) {
    range = app.shellTexts(".date-range");
    return range && range->size() == 1;
  }));
  EXPECT_TRUE(std::regex_match((*range)[0], std::regex("\\d{4}年\\d{1,2}月\\d{1,2}日 〜 "
                                                       "\\d{4}年\\d{1,2}月\\d{1,2}日")))
      << (*range)[0];
  shot("screens-times-search.png");

  ASSERT_TRUE(app.ask("Click", "[data-action=HOME]"));
  ASSERT_TRUE(
      app.waitFor([&](const json&) { return app.ask("Click", "[data-action=OPEN_FOLDERS]"); }));
  ASSERT_TRUE(app.shellShows(".folders-row"));
  const auto folders = [](const json& r) -> const json& { return r["projected"]["folderState"]; };
  // A click on a row drawn before its path was read is dropped as stale.
  ASSERT_TRUE(app.waitFor([&](const json& r) {
    for (const json& item : folders(r)["items"])
      if (item["hierarchy"]["pathLoading"] != false) return false;
    return folders(r)["loading"] == false;
  }));
  std::this_thread::sleep_for(500ms);
  // The third folder holds the London meeting.
  const std::string folder = servicedouble::FixtureFolders::seeded(3);
  ASSERT_TRUE(app.ask("Click", ".folders-row button[data-id=\"" + folder + "\"]"));
  std::map<std::string, std::string> filed;
  ASSERT_TRUE(app.waitFor([&](const json&) {
    filed = captions(app, ".folders-note", ".folders-note-title", ".folders-note-date");
    return filed.size() == 2;
  }));
  EXPECT_TRUE(filed.contains(londonTitle));
  for (const auto& [title, caption] : filed) EXPECT_EQ(caption, home[title]) << title;
  EXPECT_EQ(captions(app, ".folders-note", ".folders-note-title", ".note-zone")[londonTitle],
            "GMT");
  shot("screens-times-folder.png");
  app.expectEndsOnSignal();
}

// The JSON text of the summary menu's elements matching `selector`.
json menuTexts(App& app, const char* selector) {
  auto reply = app.call("MenuText", g_variant_new("(s)", selector), "(s)");
  if (!reply) return nullptr;
  const gchar* text = nullptr;
  g_variant_get(reply.get(), "(&s)", &text);
  return json::parse(text ? text : "", nullptr, false);
}

// A note with memo text and no transcript offers a summary from its menu,
// whether the memo was there when the note opened or was typed since: the
// menu's rule reads the memo the editor holds now.
TEST_F(ScreensDesktopTest, TheSummaryMenuOffersASummaryOfAMemo) {
  servicedouble::ServiceDoubleThread double_;
  const servicedouble::ServiceStores stores = servicedouble::installAllRoutes(double_.service());
  seedFixtureAccount(stores);
  App app(fixtureLaunch(double_.baseURL()), "screens-summary-menu");
  ASSERT_TRUE(app.waitRevealed());
  const auto offered = [&](const char* name) {
    ASSERT_TRUE(app.ask("Click", "[data-action=OPEN_SUMMARY_MENU]"));
    EXPECT_TRUE(app.waitFor([&](const json&) {
      return menuTexts(app, ".summary-menu-item:enabled") == json({"標準テンプレート"}) &&
             menuTexts(app, ".summary-menu-loading") == json::array();
    })) << menuTexts(app, ".summary-menu").dump();
    EXPECT_EQ(menuTexts(app, ".summary-menu-message"), json::array());
    std::this_thread::sleep_for(500ms);
    const fs::path shot = outputDir() / name;
    EXPECT_TRUE(app.writeDrawnSnapshot(shot));
    std::printf("%s\n", shot.c_str());
    ASSERT_TRUE(app.ask("PressKeys", "Escape"));
    ASSERT_TRUE(
        app.waitFor([&](const json&) { return menuTexts(app, ".summary-menu").is_null(); }));
  };

  // A seeded memo, in the editor from the start.
  ASSERT_TRUE(app.openNote(servicedouble::FixtureMeetings::kRegular));
  offered("screens-summary-menu-memo.png");

  // A new note, its memo typed once it was open.
  ASSERT_TRUE(app.ask("Click", "[data-action=HOME]"));
  // Pressed once, as soon as the list draws it.
  ASSERT_TRUE(app.waitFor([&](const json&) {
    return app.ask("Click", "[data-screen=LIST] [data-action=CREATE_NOTE]");
  }));
  ASSERT_TRUE(app.waitFor([&](const json& r) {
    return r["projected"]["screen"] == "NOTE" && r["projected"]["title"] == "無題のノート" &&
           r["noteEditorStage"] == "APPLIED";
  }));
  ASSERT_TRUE(app.ask("EditorType", "agenda"));
  ASSERT_TRUE(app.waitFor([&](const json& r) {
    const auto blocks = app.editorText();
    return blocks && blocks->size() == 1 && (*blocks)[0] == "agenda" &&
           r["projected"]["status"] == "保存済み";
  }));
  offered("screens-summary-menu-typed.png");
  app.expectEndsOnSignal();
}

// The diagnostic report goes to the desktop's download folder, named in
// Japanese by user-dirs.dirs and not made yet: the folder is made and the
// file saved. When the folder cannot be used the line says why.
TEST_F(ScreensDesktopTest, TheDiagnosticReportIsSavedIntoADownloadFolderNotMadeYet) {
  servicedouble::ServiceDoubleThread double_;
  const servicedouble::ServiceStores stores = servicedouble::installAllRoutes(double_.service());
  seedFixtureAccount(stores);
  files::TemporaryDirectoryForTesting home;
  const fs::path config = home.path() / "config";
  fs::create_directories(config);
  {
    std::ofstream dirs(config / "user-dirs.dirs");
    dirs << "XDG_DESKTOP_DIR=\"$HOME/デスクトップ\"\nXDG_DOWNLOAD_DIR=\"$HOME/ダウンロード\"\n";
  }
  std::map<std::string, std::string> launch = fixtureLaunch(double_.baseURL());
  launch["HOME"] = home.path().string();
  launch["XDG_CONFIG_HOME"] = config.string();
  launch["XDG_DATA_HOME"] = (home.path() / "data").string();
  App app(launch, "screens-diagnostics");
  ASSERT_TRUE(app.waitRevealed());
  ASSERT_TRUE(app.ask("PressKeys", "<Primary>comma"));
  ASSERT_TRUE(app.waitFor([](const json& r) { return r["projected"]["screen"] == "SETTINGS"; }));
  const auto saveReport = [&](const char* phase) {
    ASSERT_TRUE(app.waitFor(
        [&](const json&) { return app.ask("Click", "[data-action=PREPARE_LOCAL_DIAGNOSTICS]"); }));
    ASSERT_TRUE(app.waitFor([](const json& r) {
      return r["projected"]["settings"]["diagnostics"]["phase"] == "READY";
    }));
    ASSERT_TRUE(app.ask("Click", "[data-action=SAVE_LOCAL_DIAGNOSTICS]"));
    ASSERT_TRUE(app.waitFor([&](const json& r) {
      return r["projected"]["settings"]["diagnostics"]["phase"] == phase;
    })) << phase;
  };

  const fs::path downloads = home.path() / "ダウンロード";
  saveReport("SAVED");
  ASSERT_TRUE(app.shellShows("[data-id=diagnostics] .settings-message"));
  EXPECT_EQ(app.shellTexts("[data-id=diagnostics] .settings-message"),
            std::vector<std::string>{"ダウンロードの Quorel Diagnostics に保存しました。"});
  std::size_t saved = 0;
  if (fs::is_directory(downloads / "Quorel Diagnostics"))
    for ([[maybe_unused]] const auto& entry :
         fs::directory_iterator(downloads / "Quorel Diagnostics"))
      ++saved;
  EXPECT_EQ(saved, 1u);
  EXPECT_FALSE(fs::exists(home.path() / "Downloads"));

  // A plain file where the folder should be: nothing is replaced, and the
  // line names the folder.
  fs::remove_all(downloads);
  std::ofstream(downloads) << "x";
  ASSERT_TRUE(app.ask("Click", "[data-action=CANCEL_LOCAL_DIAGNOSTICS]"));
  saveReport("ERROR");
  EXPECT_TRUE(app.waitFor([&](const json&) {
    return app.shellTexts("[data-id=diagnostics] .settings-message") ==
           std::vector<std::string>{
               "診断レポートを保存できませんでした。ダウンロード "
               "フォルダーを開くことも作成することもできませんでした。"};
  })) << testing::PrintToString(app.shellTexts("[data-id=diagnostics] .settings-message"));
  EXPECT_TRUE(fs::is_regular_file(downloads));
  std::this_thread::sleep_for(1000ms);
  const fs::path shot = outputDir() / "screens-diagnostics-failed.png";
  EXPECT_TRUE(app.writeDrawnSnapshot(shot));
  std::printf("%s\n", shot.c_str());
  app.expectEndsOnSignal();
}

// The recording panel's audio tab writes a kept recording's expiry as a
// date for a person, in the user's own zone, not the service's instant.
TEST_F(ScreensDesktopTest, TheAudioTabWritesTheExpiryAsADate) {
  servicedouble::ServiceDoubleThread double_;
  const servicedouble::ServiceStores stores = servicedouble::installAllRoutes(double_.service());
  seedFixtureAccount(stores);
  std::map<std::string, std::string> launch = fixtureLaunch(double_.baseURL());
  launch["TZ"] = "Asia/Tokyo";
  App app(launch, "screens-audio-expiry");
  ASSERT_TRUE(app.waitRevealed());
  ASSERT_TRUE(app.openNote(servicedouble::FixtureMeetings::kRegular));
  ASSERT_TRUE(app.ask("Click", ".note-footer [data-action=AUDIO]"));
  ASSERT_TRUE(app.waitFor([](const json& r) {
    const json& panel = r["audioPanel"];
    return panel.is_object() && panel["presented"] == true;
  }));
  ASSERT_TRUE(app.panelClick("[data-key=tab-audio]"));
  // The double keeps its tone until midnight UTC of 31 December 2099, with
  // microseconds: nine in the morning in Tokyo.
  EXPECT_TRUE(app.waitFor([&](const json&) {
    return app.panelText(".assets li .muted") == "保存期限 2099年12月31日 09:00";
  })) << app.panelText(".audio-tab").dump();
  std::this_thread::sleep_for(1000ms);
  const fs::path shot = outputDir() / "screens-audio-expiry.png";
  EXPECT_TRUE(app.writeDrawnSnapshot(shot));
  std::printf("%s\n", shot.c_str());
  app.expectEndsOnSignal();
}

// A pause the user asked for is no gap: after pausing and resuming, the
// panel and the recording line say nothing of missing audio.
TEST_F(ScreensDesktopTest, APauseTheUserAskedForIsNoGap) {
  TestTone tone;
  ASSERT_TRUE(tone.ready()) << "no test tone source on the session's sound server";
  servicedouble::ServiceDoubleThread double_;
  const servicedouble::ServiceStores stores = servicedouble::installAllRoutes(double_.service());
  seedFixtureAccount(stores);
  const std::string meeting = servicedouble::FixtureMeetings::kRegular;
  App app(fixtureLaunch(double_.baseURL()), "screens-pause");
  ASSERT_TRUE(app.waitRevealed());
  ASSERT_TRUE(app.openNote(meeting));
  ASSERT_TRUE(app.ask("Click", ".note-footer [data-action=AUDIO]"));
  ASSERT_TRUE(app.waitFor(
      [](const json& r) {
        const json& panel = r["audioPanel"];
        return panel.is_object() && panel["presented"] == true && panel["captureState"] == "IDLE";
      },
      kStartTimeout));
  ASSERT_TRUE(app.panelClick("[data-action=START]:enabled"));
  ASSERT_TRUE(app.waitFor(captureIs({"RECORDING"})));
  ASSERT_TRUE(app.waitFor(
      [&](const json&) { return stores.transcripts->utteranceRecords(meeting).size() >= 2; }));
  ASSERT_TRUE(app.panelClick("[data-action=PAUSE]:enabled"));
  ASSERT_TRUE(app.waitFor(captureIs({"PAUSED"})));
  std::this_thread::sleep_for(2000ms);
  ASSERT_TRUE(app.panelClick("[data-action=RESUME]:enabled"));
  ASSERT_TRUE(app.waitFor(captureIs({"RECORDING"})));
  const std::size_t before = stores.transcripts->utteranceRecords(meeting).size();
  ASSERT_TRUE(app.waitFor([&](const json&) {
    return stores.transcripts->utteranceRecords(meeting).size() >= before + 2;
  }));
  std::this_thread::sleep_for(1000ms);
  const fs::path shot = outputDir() / "screens-pause-resumed.png";
  EXPECT_TRUE(app.writeDrawnSnapshot(shot));
  std::printf("%s\n", shot.c_str());
  const json panel = app.panelText(".recording-panel");
  ASSERT_TRUE(panel.is_string()) << panel.dump();
  const std::string text = panel.get<std::string>();
  EXPECT_EQ(text.find("一部の音声が不確かな区間があります。"), std::string::npos) << text;
  EXPECT_EQ(text.find("文字起こしに欠落の可能性があります。"), std::string::npos) << text;
  ASSERT_TRUE(app.panelClick("[data-action=END]:enabled"));
  ASSERT_TRUE(app.waitFor(captureIs({"COMPLETED", "ENDED"})));
  app.expectEndsOnSignal();
}

}  // namespace
}  // namespace norvale::desktop
