#include <regex>

#include "app/composition/AppDesktopHarnessForTesting.h"

// The folders screen as a person uses it, in the real program by real input:
// the way back to the notes, the folder navigation opened from every screen
// it may be entered from and the way back there, the dialogs' messages,
// buttons and fields, and the one spelling of the screen's own words.

namespace norvale::desktop {
namespace {

class FoldersDesktopTest : public AppDesktopTest {};

// The program against a double on a thread of the test, with the fixture's
// notes, folder tree and documents.
struct FoldersRun {
  explicit FoldersRun(const std::string& name, int meetings = 12) {
    stores = servicedouble::installAllRoutes(double_.service());
    seedFixtureAccount(stores);
    servicedouble::FixtureIdentity identity;
    identity.userID = kUser;
    identity.workspaceID = kWorkspace;
    servicedouble::seedFixtureMeetings(*stores.meetings, identity, meetings);
    servicedouble::seedFixtureFolderTree(*stores.folders, *stores.meetings, identity, 12, meetings);
    servicedouble::seedFixtureFolderDocuments(*stores.folderDocuments);
    app = std::make_unique<App>(fixtureLaunch(double_.baseURL()), name);
  }

  static json slot(const json& r, const char* name) {
    const json* projected = r.contains("projected") ? &r["projected"] : nullptr;
    if (!projected || !projected->is_object() || !projected->contains(name)) return nullptr;
    return (*projected)[name];
  }
  static json folders(const json& r) { return slot(r, "folderState"); }
  static json files(const json& r) { return slot(r, "folderFiles"); }
  static json nav(const json& r) { return slot(r, "folderNavigationState"); }
  static std::string textAt(const json& object, const char* key) {
    if (!object.is_object() || !object.contains(key) || !object[key].is_string()) return "";
    return object[key].get<std::string>();
  }
  static bool quiet(const json& r) {
    const json f = folders(r);
    return f.is_object() && f["loading"] == false && f["notesLoading"] == false &&
           f["pending"]["phase"] != "SAVING";
  }

  // What a page call answers, as JSON (null when it failed).
  json page(const char* method, const std::string& selector) {
    auto reply = app->call(method, g_variant_new("(s)", selector.c_str()), "(s)");
    if (!reply) return nullptr;
    const gchar* text = nullptr;
    g_variant_get(reply.get(), "(&s)", &text);
    return json::parse(text ? text : "", nullptr, false);
  }
  json focus() {
    auto reply = app->call("ShellFocus", nullptr, "(s)");
    if (!reply) return nullptr;
    const gchar* text = nullptr;
    g_variant_get(reply.get(), "(&s)", &text);
    return json::parse(text ? text : "", nullptr, false);
  }

  void shot(const char* name) {
    std::this_thread::sleep_for(1500ms);
    const fs::path path = outputDir() / name;
    EXPECT_TRUE(app->writeDrawnSnapshot(path));
    std::printf("%s\n", path.c_str());
  }

  // The folders screen with its list read.
  bool openFolders() {
    if (!app->waitFor([&](const json&) { return app->ask("Click", "[data-action=OPEN_FOLDERS]"); }))
      return false;
    return app
        ->waitFor([&](const json& r) {
          return slot(r, "screen") == "FOLDERS" && quiet(r) && !folders(r)["items"].empty() &&
                 app->shellShows(".folders-open");
        })
        .has_value();
  }
  // `id` opened from the folder list.
  bool openFolder(const std::string& id) {
    return app
        ->waitFor([&](const json& r) {
          if (folders(r).is_object() && folders(r).value("currentID", json()) == id && quiet(r))
            return true;
          app->ask("Click", ".folders-open[data-id=\"" + id + "\"]");
          std::this_thread::sleep_for(500ms);
          return false;
        })
        .has_value();
  }

  servicedouble::ServiceDoubleThread double_;
  servicedouble::ServiceStores stores;
  std::unique_ptr<App> app;
};

// The red, green and blue of the pixel at (x, y) of a window picture.
std::optional<std::array<int, 3>> pixelAt(const fs::path& png, int x, int y) {
  cairo_surface_t* image = cairo_image_surface_create_from_png(png.c_str());
  if (cairo_surface_status(image) != CAIRO_STATUS_SUCCESS) {
    cairo_surface_destroy(image);
    return std::nullopt;
  }
  cairo_surface_flush(image);
  std::optional<std::array<int, 3>> rgb;
  if (x >= 0 && y >= 0 && x < cairo_image_surface_get_width(image) &&
      y < cairo_image_surface_get_height(image)) {
    const auto* row = reinterpret_cast<const std::uint32_t*>(
        cairo_image_surface_get_data(image) + y * cairo_image_surface_get_stride(image));
    const std::uint32_t pixel = row[x];
    rgb = std::array<int, 3>{static_cast<int>((pixel >> 16) & 0xFF),
                             static_cast<int>((pixel >> 8) & 0xFF), static_cast<int>(pixel & 0xFF)};
  }
  cairo_surface_destroy(image);
  return rgb;
}

// ノート一覧 on the folders screen, and the window's back key, lead back to
// the note list.
TEST_F(FoldersDesktopTest, TheFoldersScreenGoesBackToTheNotes) {
  FoldersRun run("folders-home");
  App& app = *run.app;
  ASSERT_TRUE(app.waitRevealed());
  ASSERT_TRUE(run.openFolders());
  ASSERT_TRUE(app.shellShows(".folders-header [data-action=HOME]"));
  run.shot("folders-home.png");
  ASSERT_TRUE(app.ask("Click", ".folders-header [data-action=HOME]"));
  ASSERT_TRUE(app.waitFor([](const json& r) { return FoldersRun::slot(r, "screen") == "LIST"; }));
  ASSERT_TRUE(run.openFolders());
  ASSERT_TRUE(run.openFolder(servicedouble::FixtureFolders::seeded(1)));
  ASSERT_TRUE(app.ask("PressKeys", "<Alt>Left"));
  ASSERT_TRUE(app.waitFor([](const json& r) { return FoldersRun::slot(r, "screen") == "LIST"; }));
}

// A button that cannot act looks it: 削除する before its 確認 is faded, and
// a list of one page shows no paging at all.
TEST_F(FoldersDesktopTest, ADisabledButtonLooksDisabledAndOnePageHasNoPaging) {
  FoldersRun run("folders-disabled");
  App& app = *run.app;
  ASSERT_TRUE(app.waitRevealed());
  ASSERT_TRUE(run.openFolders());
  EXPECT_EQ(run.page("ShellBox", ".folders-list [data-action=FOLDER_PAGE]"), nullptr)
      << "thirteen folders fit one page";
  const std::string folder = servicedouble::FixtureFolders::seeded(1);
  ASSERT_TRUE(run.openFolder(folder));
  ASSERT_TRUE(app.ask("Click", "[data-action=FILES_OPEN]"));
  ASSERT_TRUE(app.waitFor([](const json& r) {
    const json f = FoldersRun::files(r);
    return f.is_object() && f["tab"] == "FILES" && f["loading"] == false && !f["items"].empty();
  }));
  ASSERT_TRUE(app.shellShows(".folder-files-row"));
  EXPECT_EQ(run.page("ShellBox", "[data-action=FILES_PAGE]"), nullptr) << "five documents";
  ASSERT_TRUE(app.ask("Click", "[data-action=OPEN_FOLDER_DELETE]"));
  ASSERT_TRUE(app.waitFor([](const json& r) {
    return FoldersRun::folders(r)["modal"] == "DELETE" && FoldersRun::quiet(r);
  }));
  ASSERT_TRUE(app.shellShows("[data-action=FOLDER_DELETE_CONFIRM]:disabled"));
  std::this_thread::sleep_for(1000ms);
  const fs::path png = outputDir() / "folders-delete-before-preview.png";
  ASSERT_TRUE(app.writeDrawnSnapshot(png));
  std::printf("%s\n", png.c_str());
  const json confirm = run.page("ShellBox", "[data-action=FOLDER_DELETE_CONFIRM]");
  ASSERT_TRUE(confirm.is_object());
  // Inside the button, left of its label: an enabled primary button is the
  // action colour there (a red of 33), a disabled one is faded towards the
  // dialog's white.
  const auto rgb = pixelAt(png, static_cast<int>(confirm["x"].get<double>() + 4),
                           static_cast<int>(confirm["y"].get<double>() + 5));
  ASSERT_TRUE(rgb);
  EXPECT_GT((*rgb)[0], 100) << "削除する looks live: " << (*rgb)[0] << "," << (*rgb)[1] << ","
                            << (*rgb)[2];
}

// What the pane says about a dialog's command is said inside that dialog:
// a blank name's refusal in the rename dialog, not on the dimmed screen.
TEST_F(FoldersDesktopTest, AMessageShowsInTheDialogThatCausedIt) {
  FoldersRun run("folders-dialog-message");
  App& app = *run.app;
  ASSERT_TRUE(app.waitRevealed());
  ASSERT_TRUE(run.openFolders());
  ASSERT_TRUE(run.openFolder(servicedouble::FixtureFolders::seeded(2)));
  ASSERT_TRUE(app.ask("Click", "[data-action=RENAME_FOLDER]"));
  ASSERT_TRUE(
      app.waitFor([](const json& r) { return FoldersRun::folders(r)["modal"] == "RENAME"; }));
  ASSERT_TRUE(app.ask("Click", ".folders-modal [data-field=name]"));
  ASSERT_TRUE(app.shellShows(".folders-modal [data-field=name]:focus"));
  ASSERT_TRUE(app.ask("PressKeys", "<Primary>a"));
  ASSERT_TRUE(app.ask("PressKeys", "BackSpace"));
  ASSERT_TRUE(
      app.waitFor([](const json& r) { return FoldersRun::folders(r)["draft"]["name"] == ""; }));
  ASSERT_TRUE(app.ask("Click", "[data-action=FOLDER_COMMIT]"));
  ASSERT_TRUE(app.waitFor([](const json& r) {
    return FoldersRun::textAt(FoldersRun::folders(r), "message")
        .starts_with("フォルダ名を保存できません。");
  }));
  ASSERT_TRUE(app.shellShows(".folders-modal .folders-modal-message"));
  const json shown = run.page("ShellText", ".folders-modal .folders-modal-message");
  EXPECT_TRUE(shown.is_string() &&
              shown.get<std::string>().starts_with("フォルダ名を保存できません。"))
      << shown.dump();
  EXPECT_EQ(run.page("ShellBox", ".folders-panel > .folders-message"), nullptr)
      << "said behind the dialog";
  run.shot("folders-rename-blank.png");
}

// The dialogs end as their 保存 says: a saved rename and a saved new text
// close; what was said in one folder does not follow into the next; the
// add-notes dialog keeps 追加 in view over a long list of notes.
TEST_F(FoldersDesktopTest, DialogsCloseOnceSavedAndKeepTheirButtonsInView) {
  FoldersRun run("folders-dialogs", 60);
  App& app = *run.app;
  ASSERT_TRUE(app.waitRevealed());
  ASSERT_TRUE(run.openFolders());
  const std::string folder = servicedouble::FixtureFolders::seeded(3);
  ASSERT_TRUE(run.openFolder(folder));

  // 名前を変更, 保存: done.
  ASSERT_TRUE(app.ask("Click", "[data-action=RENAME_FOLDER]"));
  ASSERT_TRUE(
      app.waitFor([](const json& r) { return FoldersRun::folders(r)["modal"] == "RENAME"; }));
  ASSERT_TRUE(app.ask("Click", ".folders-modal [data-field=name]"));
  ASSERT_TRUE(app.shellShows(".folders-modal [data-field=name]:focus"));
  EXPECT_EQ(app.answer("ShellCompose", g_variant_new("(ss)", "", "室")), std::optional<bool>(true));
  ASSERT_TRUE(app.waitFor([](const json& r) {
    return FoldersRun::textAt(FoldersRun::folders(r)["draft"], "name").ends_with("室");
  }));
  ASSERT_TRUE(app.ask("Click", "[data-action=FOLDER_COMMIT]"));
  ASSERT_TRUE(app.waitFor([](const json& r) {
    return FoldersRun::quiet(r) && FoldersRun::folders(r)["message"] == "保存しました。";
  }));
  EXPECT_EQ(FoldersRun::folders(*app.report())["modal"], "NONE") << "the saved rename stays open";
  EXPECT_TRUE(run.stores.folders->folder(folder)->at("name").get<std::string>().ends_with("室"));

  // The next folder starts without the last one's 保存しました。
  const std::string next = servicedouble::FixtureFolders::seeded(4);
  ASSERT_TRUE(app.ask("Click", "[data-action=OPEN_FOLDERS]"));
  ASSERT_TRUE(app.waitFor([](const json& r) {
    return FoldersRun::quiet(r) && FoldersRun::folders(r)["currentID"].is_null();
  }));
  ASSERT_TRUE(run.openFolder(next));
  EXPECT_EQ(FoldersRun::folders(*app.report())["message"], "");

  // ノートを追加 over sixty notes: the list scrolls, 追加 stays in view.
  ASSERT_TRUE(app.ask("Click", "[data-action=ADD_FOLDER_NOTES]"));
  ASSERT_TRUE(app.waitFor([](const json& r) {
    const json f = FoldersRun::folders(r);
    return f["modal"] == "ADD" && f["candidates"]["loading"] == false &&
           f["candidates"]["items"].size() >= 40;
  }));
  ASSERT_TRUE(app.shellShows(".folders-candidate"));
  const json overlay = run.page("ShellBox", ".modal-overlay");
  const json add = run.page("ShellBox", "[data-action=FOLDER_ADD_SELECTED]");
  ASSERT_TRUE(overlay.is_object() && add.is_object());
  EXPECT_LE(add["y"].get<double>() + add["height"].get<double>(),
            overlay["y"].get<double>() + overlay["height"].get<double>())
      << "追加 below the window: " << add.dump() << " in " << overlay.dump();
  run.shot("folders-add-notes.png");
  ASSERT_TRUE(app.ask("Click", "[data-action=FOLDER_CANCEL]"));
  ASSERT_TRUE(app.waitFor([](const json& r) { return FoldersRun::folders(r)["modal"] == "NONE"; }));

  // 新しいテキスト, 保存: done, and listed.
  ASSERT_TRUE(app.ask("Click", "[data-action=FILES_OPEN]"));
  ASSERT_TRUE(app.waitFor([](const json& r) {
    const json f = FoldersRun::files(r);
    return f.is_object() && f["tab"] == "FILES" && f["loading"] == false;
  }));
  ASSERT_TRUE(app.ask("Click", "[data-action=FILES_NEW_TEXT]"));
  ASSERT_TRUE(app.waitFor([](const json& r) { return FoldersRun::files(r)["modal"] == "TEXT"; }));
  ASSERT_TRUE(app.ask("Click", ".folder-files-modal [data-field=title]"));
  ASSERT_TRUE(app.shellShows(".folder-files-modal [data-field=title]:focus"));
  EXPECT_EQ(app.answer("ShellCompose", g_variant_new("(ss)", "", "連絡事項")),
            std::optional<bool>(true));
  ASSERT_TRUE(app.ask("Click", ".folder-files-modal [data-field=text]"));
  ASSERT_TRUE(app.shellShows(".folder-files-modal [data-field=text]:focus"));
  EXPECT_EQ(app.answer("ShellCompose", g_variant_new("(ss)", "", "次回は十日")),
            std::optional<bool>(true));
  ASSERT_TRUE(
      app.waitFor([](const json& r) { return FoldersRun::files(r)["editor"]["dirty"] == true; }));
  ASSERT_TRUE(app.ask("Click", ".folder-files-modal [data-action=FILES_TEXT_SAVE]"));
  auto saved = app.waitFor([](const json& r) {
    const json f = FoldersRun::files(r);
    if (!f.is_object() || f["phase"] != "IDLE" || f["loading"] != false) return false;
    for (const json& item : f["items"])
      if (item["title"] == "連絡事項") return true;
    return false;
  });
  ASSERT_TRUE(saved);
  EXPECT_EQ(FoldersRun::files(*saved)["modal"], "NONE") << "the saved text stays open";
}

// The text editor takes typing while its save runs, and the focus stays in
// the field being typed in.
// A rename whose save went unanswered: the dialog's 閉じる is grey and says
// what it waits for, so neither it nor Escape seems to do nothing; once
// 再確認 has confirmed the save, 閉じる is live again and Escape closes.
TEST_F(FoldersDesktopTest, TheRenameDialogsCloseWaitsVisiblyForAnUnknownSave) {
  FoldersRun run("folders-rename-unknown-close");
  App& app = *run.app;
  ASSERT_TRUE(app.waitRevealed());
  ASSERT_TRUE(run.openFolders());
  const std::string folder = servicedouble::FixtureFolders::seeded(2);
  ASSERT_TRUE(run.openFolder(folder));
  ASSERT_TRUE(app.ask("Click", "[data-action=RENAME_FOLDER]"));
  ASSERT_TRUE(
      app.waitFor([](const json& r) { return FoldersRun::folders(r)["modal"] == "RENAME"; }));
  ASSERT_TRUE(app.ask("Click", ".folders-modal [data-field=name]"));
  ASSERT_TRUE(app.shellShows(".folders-modal [data-field=name]:focus"));
  EXPECT_EQ(app.answer("ShellCompose", g_variant_new("(ss)", "", "部")), std::optional<bool>(true));
  ASSERT_TRUE(app.waitFor([](const json& r) {
    return FoldersRun::textAt(FoldersRun::folders(r)["draft"], "name").ends_with("部");
  }));
  // The save is applied, its reply lost.
  run.double_.service().script("POST", "/v1/containers/changes",
                               servicedouble::ScriptedReply::dropAfterHandling());
  ASSERT_TRUE(app.ask("Click", "[data-action=FOLDER_COMMIT]"));
  ASSERT_TRUE(app.waitFor([](const json& r) {
    const json f = FoldersRun::folders(r);
    return f["pending"]["phase"] == "UNKNOWN" && f["loading"] == false;
  }));
  ASSERT_TRUE(app.waitFor([&](const json&) {
    return app.shellShows(".folders-modal [data-action=FOLDER_CLOSE]:disabled") &&
           app.shellShows(".folders-modal .modal-close-wait");
  })) << "閉じる looks usable while the save is unknown";
  const json wait = run.page("ShellText", ".folders-modal .modal-close-wait");
  EXPECT_EQ(wait, "保存の結果を確かめるまで閉じられません。") << wait.dump();
  run.shot("folders-rename-unknown-close.png");
  // Escape presses nothing that is grey: the dialog stays, as it shows.
  ASSERT_TRUE(app.ask("PressKeys", "Escape"));
  std::this_thread::sleep_for(1s);
  EXPECT_EQ(FoldersRun::folders(*app.report())["modal"], "RENAME");

  // 再確認 asks again under the same key: the save is confirmed.
  ASSERT_TRUE(app.ask("Click", ".folders-modal [data-action=FOLDER_RECONCILE]"));
  ASSERT_TRUE(app.waitFor([](const json& r) {
    return FoldersRun::quiet(r) && FoldersRun::folders(r)["pending"]["phase"] == "IDLE";
  }));
  EXPECT_TRUE(run.stores.folders->folder(folder)->at("name").get<std::string>().ends_with("部"));
  if (FoldersRun::folders(*app.report())["modal"] == "RENAME") {
    ASSERT_TRUE(app.waitFor([&](const json&) {
      return app.shellShows(".folders-modal [data-action=FOLDER_CLOSE]:not(:disabled)") &&
             !app.shellShows(".folders-modal .modal-close-wait");
    }));
    ASSERT_TRUE(app.ask("PressKeys", "Escape"));
  }
  EXPECT_TRUE(app.waitFor([](const json& r) { return FoldersRun::folders(r)["modal"] == "NONE"; }));
}

TEST_F(FoldersDesktopTest, TheTextEditorTakesTypingDuringItsSave) {
  FoldersRun run("folders-text-typing");
  App& app = *run.app;
  ASSERT_TRUE(app.waitRevealed());
  ASSERT_TRUE(run.openFolders());
  const std::string folder = servicedouble::FixtureFolders::seeded(1);
  ASSERT_TRUE(run.openFolder(folder));
  ASSERT_TRUE(app.ask("Click", "[data-action=FILES_OPEN]"));
  ASSERT_TRUE(app.waitFor([](const json& r) {
    const json f = FoldersRun::files(r);
    return f.is_object() && f["tab"] == "FILES" && f["loading"] == false;
  }));
  ASSERT_TRUE(app.ask("Click", "[data-action=FILES_NEW_TEXT]"));
  ASSERT_TRUE(app.waitFor([](const json& r) { return FoldersRun::files(r)["modal"] == "TEXT"; }));
  ASSERT_TRUE(app.ask("Click", ".folder-files-modal [data-field=title]"));
  ASSERT_TRUE(app.shellShows(".folder-files-modal [data-field=title]:focus"));
  EXPECT_EQ(app.answer("ShellCompose", g_variant_new("(ss)", "", "日程")),
            std::optional<bool>(true));
  ASSERT_TRUE(app.ask("Click", ".folder-files-modal [data-field=text]"));
  ASSERT_TRUE(app.shellShows(".folder-files-modal [data-field=text]:focus"));
  EXPECT_EQ(app.answer("ShellCompose", g_variant_new("(ss)", "", "一日目")),
            std::optional<bool>(true));
  ASSERT_TRUE(
      app.waitFor([](const json& r) { return FoldersRun::files(r)["editor"]["dirty"] == true; }));
  // The service answers the save after four seconds.
  run.double_.service().script("POST", "/v1/folders/" + folder + "/texts",
                               servicedouble::ScriptedReply::delayHandler(4000ms));
  ASSERT_TRUE(app.ask("Click", ".folder-files-modal [data-action=FILES_TEXT_SAVE]"));
  ASSERT_TRUE(app.waitFor([](const json& r) { return FoldersRun::files(r)["phase"] == "SAVING"; }));
  ASSERT_TRUE(app.shellShows(".folder-files-modal [data-field=text]:focus"))
      << "the focus left the body: " << run.focus().dump();
  EXPECT_EQ(app.answer("ShellCompose", g_variant_new("(ss)", "", "、二日目")),
            std::optional<bool>(true));
  ASSERT_TRUE(app.waitFor([](const json& r) {
    const json f = FoldersRun::files(r);
    return f["phase"] == "IDLE" && f["editor"].is_object() && f["editor"]["documentID"].is_string();
  }));
  const json focused = run.focus();
  EXPECT_EQ(focused["field"], "text") << focused.dump();
  EXPECT_EQ(focused["value"], "一日目、二日目") << focused.dump();
  run.shot("folders-text-typed-during-save.png");
}

// Keys typed into a new text's body and Ctrl+Q pressed at once, as fast as
// the test input goes: the quit waits for the page's report of the typing,
// so it asks about the unsaved text instead of ending without a word.
TEST_F(FoldersDesktopTest, TextTypedRightBeforeCtrlQIsAskedAbout) {
  FoldersRun run("folders-text-quit");
  App& app = *run.app;
  ASSERT_TRUE(app.waitRevealed());
  ASSERT_TRUE(run.openFolders());
  ASSERT_TRUE(run.openFolder(servicedouble::FixtureFolders::seeded(1)));
  ASSERT_TRUE(app.ask("Click", "[data-action=FILES_OPEN]"));
  ASSERT_TRUE(app.waitFor([](const json& r) {
    const json f = FoldersRun::files(r);
    return f.is_object() && f["tab"] == "FILES" && f["loading"] == false;
  }));
  ASSERT_TRUE(app.ask("Click", "[data-action=FILES_NEW_TEXT]"));
  ASSERT_TRUE(app.waitFor([](const json& r) { return FoldersRun::files(r)["modal"] == "TEXT"; }));
  ASSERT_TRUE(app.ask("Click", ".folder-files-modal [data-field=text]"));
  ASSERT_TRUE(app.shellShows(".folder-files-modal [data-field=text]:focus"));
  for (const char* key : {"a", "b", "space", "c", "d"}) ASSERT_TRUE(app.ask("PressKeysNow", key));
  ASSERT_TRUE(app.ask("PressKeysNow", "<Primary>q"));
  ASSERT_TRUE(app.waitFor([&](const json& r) {
    return r["alertsUp"] == 1 && app.ask("ShowsText", "保存していないテキストがあります");
  })) << "no question; the program "
      << (app.child().waitExit(0ms) ? "ended" : "still runs");
  run.shot("folders-text-quit-question.png");
  ASSERT_TRUE(app.ask("ClickButton", "破棄して終了"));
  EXPECT_EQ(app.child().waitExit(kStepTimeout), std::optional<int>(0)) << outputTail(app.output());
}

// The screen's own words spell one way: フォルダー; the choice of a document
// for the chat is named beside its box.
TEST_F(FoldersDesktopTest, TheFoldersScreenSpellsItsOwnWordsOneWay) {
  FoldersRun run("folders-spelling");
  App& app = *run.app;
  ASSERT_TRUE(app.waitRevealed());
  ASSERT_TRUE(run.openFolders());
  const std::regex other("フォルダ(?!ー)");
  json text = run.page("ShellText", ".shell-screen");
  ASSERT_TRUE(text.is_string());
  EXPECT_FALSE(std::regex_search(text.get<std::string>(), other)) << text.get<std::string>();
  ASSERT_TRUE(run.openFolder(servicedouble::FixtureFolders::seeded(1)));
  ASSERT_TRUE(app.ask("Click", "[data-action=FILES_OPEN]"));
  ASSERT_TRUE(app.waitFor([](const json& r) {
    const json f = FoldersRun::files(r);
    return f.is_object() && f["tab"] == "FILES" && f["loading"] == false && !f["items"].empty();
  }));
  ASSERT_TRUE(app.shellShows(".folder-files-choose-label"));
  const json label = run.page("ShellText", ".folder-files-choose-label");
  EXPECT_TRUE(label.is_string() && label.get<std::string>().find("AIで参照") != std::string::npos)
      << label.dump();
  text = run.page("ShellText", ".shell-screen");
  ASSERT_TRUE(text.is_string());
  EXPECT_FALSE(std::regex_search(text.get<std::string>(), other)) << text.get<std::string>();
  run.shot("folders-documents-labels.png");
}

// The open folder's chat below its notes, compact or expanded, leaves most
// of the folder to its notes.
TEST_F(FoldersDesktopTest, TheFolderChatLeavesTheFoldersNotesInView) {
  FoldersRun run("folders-chat-room");
  // Ten notes in the folder.
  const std::string folder = servicedouble::FixtureFolders::seeded(1);
  for (int n = 1; n <= 10; ++n) {
    const std::string id = servicedouble::FixtureMeetings::seeded(n);
    const std::optional<json> record = run.stores.meetings->meeting(id, kUser);
    run.stores.folders->addMeeting(kWorkspace, {id, record ? record->value("title", "") : ""},
                                   {folder});
    run.stores.meetings->setRecordFields(id, {{"folder_ids", json::array({folder})}});
  }
  App& app = *run.app;
  ASSERT_TRUE(app.waitRevealed());
  ASSERT_TRUE(run.openFolders());
  ASSERT_TRUE(run.openFolder(folder));
  ASSERT_TRUE(app.waitFor([](const json& r) {
    return r["chatPane"].is_object() && r["chatPane"]["presented"] == true &&
           r["chatPane"]["settled"] == true;
  }));
  run.shot("folders-chat-compact.png");
  ASSERT_TRUE(app.shellShows(".folders-note"))
      << FoldersRun::folders(*app.report())["notes"].dump();
  const auto share = [&run] {
    const json folder = run.page("ShellBox", ".folders-open-folder");
    const json body = run.page("ShellBox", ".folders-open-body");
    if (!folder.is_object() || !body.is_object() || folder["height"].get<double>() <= 0) return 0.0;
    return body["height"].get<double>() / folder["height"].get<double>();
  };
  EXPECT_GE(share(), 0.5) << "compact";
  ASSERT_TRUE(app.answer("ChatClick", g_variant_new("(s)", "[data-action=TOGGLE_EXPANDED]")) ==
              std::optional(true));
  std::this_thread::sleep_for(2000ms);
  EXPECT_GE(share(), 0.5) << "expanded";
  run.shot("folders-chat-expanded.png");
}

// The folders screen with the service stopped: the program against a double
// that the test stops when it says.
struct StoppedServiceRun {
  explicit StoppedServiceRun(const std::string& name)
      : double_(std::make_unique<servicedouble::ServiceDoubleThread>()) {
    stores = servicedouble::installAllRoutes(double_->service());
    seedFixtureAccount(stores);
    servicedouble::FixtureIdentity identity;
    identity.userID = kUser;
    identity.workspaceID = kWorkspace;
    servicedouble::seedFixtureMeetings(*stores.meetings, identity, 12);
    servicedouble::seedFixtureFolderTree(*stores.folders, *stores.meetings, identity, 12, 12);
    servicedouble::seedFixtureFolderDocuments(*stores.folderDocuments);
    app = std::make_unique<App>(fixtureLaunch(double_->baseURL()), name);
  }
  void stopService() { double_.reset(); }

  // The folders screen with `folder` open, through the list.
  bool openFolder(const std::string& folder) {
    App& a = *app;
    if (!a.waitRevealed()) return false;
    if (!a.waitFor([&](const json&) { return a.ask("Click", "[data-action=OPEN_FOLDERS]"); }))
      return false;
    return a
        .waitFor([&](const json& r) {
          if (FoldersRun::folders(r).is_object() &&
              FoldersRun::folders(r).value("currentID", json()) == folder && FoldersRun::quiet(r))
            return true;
          a.ask("Click", ".folders-open[data-id=\"" + folder + "\"]");
          std::this_thread::sleep_for(500ms);
          return false;
        })
        .has_value();
  }
  // Waits until an alert is up showing `text`.
  bool asked(const std::string& text) {
    return app
        ->waitFor([&](const json& r) { return r["alertsUp"] == 1 && app->ask("ShowsText", text); })
        .has_value();
  }
  bool answered(const std::string& button) {
    return app->ask("ClickButton", button) &&
           app->waitFor([](const json& r) { return r["alertsUp"] == 0; }).has_value();
  }
  void shot(const char* name) {
    const fs::path path = outputDir() / name;
    if (app->ask("WriteSnapshot", path.string())) std::printf("%s\n", path.c_str());
  }

  std::unique_ptr<servicedouble::ServiceDoubleThread> double_;
  servicedouble::ServiceStores stores;
  std::unique_ptr<App> app;
};

// A rename saved while the service is stopped and still unknown after 再確認:
// the folders screen may be left once the user gives the change up, and
// each exit asks first. Settings asks and stays on 「フォルダーに戻る」;
// Ctrl+Q asks, stays on キャンセル and ends the program on 「破棄して終了」.
TEST_F(FoldersDesktopTest, AnUnknownFolderChangeLetsEveryExitGoAfterItsQuestion) {
  StoppedServiceRun run("folders-unknown-change");
  App& app = *run.app;
  const std::string folder = servicedouble::FixtureFolders::seeded(1);
  ASSERT_TRUE(run.openFolder(folder));
  ASSERT_TRUE(app.ask("Click", "[data-action=RENAME_FOLDER]"));
  ASSERT_TRUE(
      app.waitFor([](const json& r) { return FoldersRun::folders(r)["modal"] == "RENAME"; }));
  ASSERT_TRUE(app.ask("Click", ".folders-modal [data-field=name]"));
  ASSERT_TRUE(app.shellShows(".folders-modal [data-field=name]:focus"));
  EXPECT_EQ(app.answer("ShellCompose", g_variant_new("(ss)", "", "2")), std::optional<bool>(true));
  ASSERT_TRUE(app.waitFor([](const json& r) {
    return FoldersRun::textAt(FoldersRun::folders(r)["draft"], "name") == "経営企画2";
  }));
  run.stopService();
  ASSERT_TRUE(app.ask("Click", "[data-action=FOLDER_COMMIT]"));
  ASSERT_TRUE(app.waitFor(
      [](const json& r) { return FoldersRun::folders(r)["pending"]["phase"] == "UNKNOWN"; }));
  ASSERT_TRUE(app.shellShows(".folders-modal [data-action=FOLDER_RECONCILE]"));
  ASSERT_TRUE(app.ask("Click", ".folders-modal [data-action=FOLDER_RECONCILE]"));
  ASSERT_TRUE(app.waitFor([](const json& r) {
    const json f = FoldersRun::folders(r);
    return f["pending"]["phase"] == "UNKNOWN" && f["loading"] == false &&
           f["pending"]["message"] != "";
  }));
  std::this_thread::sleep_for(500ms);

  // Settings, the sign-out and the note list: each asks, and staying stays.
  struct Exit {
    const char* name;
    std::function<bool()> take;
  };
  // (The dialog covers the page's own ways out; the removal below takes
  // them.)
  const std::vector<Exit> exits = {
      {"settings", [&] { return app.ask("PressKeys", "<Primary>comma"); }},
  };
  for (const Exit& exit : exits) {
    SCOPED_TRACE(exit.name);
    ASSERT_TRUE(app.shellShows(".shell-screen"));
    ASSERT_TRUE(exit.take());
    ASSERT_TRUE(run.asked("フォルダーの変更を確認できません"));
    ASSERT_TRUE(run.answered("フォルダーに戻る"));
    const std::optional<json> stayed = app.report();
    ASSERT_TRUE(stayed);
    EXPECT_EQ(FoldersRun::slot(*stayed, "screen"), "FOLDERS") << whereItWas(*stayed);
    EXPECT_EQ(FoldersRun::folders(*stayed)["pending"]["phase"], "UNKNOWN");
  }
  ASSERT_TRUE(app.ask("PressKeys", "<Primary>q"));
  std::this_thread::sleep_for(2s);
  run.shot("folders-unknown-change-quit.png");
  ASSERT_TRUE(run.asked("フォルダーの変更を確認できません"))
      << app.report()->dump().substr(0, 3000);
  ASSERT_TRUE(run.answered("キャンセル"));
  std::this_thread::sleep_for(1s);
  EXPECT_FALSE(app.child().waitExit(0ms)) << "the program went on キャンセル";
  ASSERT_TRUE(app.ask("PressKeys", "<Primary>q"));
  ASSERT_TRUE(run.asked("破棄して終了"));
  ASSERT_TRUE(app.ask("ClickButton", "破棄して終了"));
  EXPECT_EQ(app.child().waitExit(kStepTimeout), std::optional<int>(0)) << outputTail(app.output());
}

// A note taken out of a folder while the service is stopped, still unknown
// after 再確認: the sign-out and the note list each ask before they leave
// (the folder tree is shown disabled meanwhile); 「フォルダーに戻る」 stays,
// 「破棄して移動」 gives the change up and the way out goes.
TEST_F(FoldersDesktopTest, AnUnknownNoteRemovalLetsTheNavigationGoAfterItsQuestion) {
  StoppedServiceRun run("folders-unknown-removal");
  const std::string folder = servicedouble::FixtureFolders::seeded(1);
  const std::string note = servicedouble::FixtureMeetings::seeded(3);
  run.stores.folders->addMeeting(kWorkspace, {note, "定例"}, {folder});
  run.stores.meetings->setRecordFields(note, {{"folder_ids", json::array({folder})}});
  App& app = *run.app;
  ASSERT_TRUE(run.openFolder(folder));
  ASSERT_TRUE(app.shellShows("[data-action=REMOVE_FOLDER_NOTE][data-id=\"" + note + "\"]"));
  run.stopService();
  ASSERT_TRUE(app.ask("Click", "[data-action=REMOVE_FOLDER_NOTE][data-id=\"" + note + "\"]"));
  ASSERT_TRUE(app.waitFor(
      [](const json& r) { return FoldersRun::folders(r)["pending"]["phase"] == "UNKNOWN"; }));
  ASSERT_TRUE(app.shellShows(".folders-pending [data-action=FOLDER_RECONCILE]"));
  ASSERT_TRUE(app.ask("Click", ".folders-pending [data-action=FOLDER_RECONCILE]"));
  ASSERT_TRUE(app.waitFor([](const json& r) {
    const json f = FoldersRun::folders(r);
    return f["pending"]["phase"] == "UNKNOWN" && f["loading"] == false;
  }));
  std::this_thread::sleep_for(500ms);
  for (const char* exit : {"[data-action=LOGOUT]", ".folders-header [data-action=HOME]"}) {
    SCOPED_TRACE(exit);
    ASSERT_TRUE(app.ask("Click", exit));
    ASSERT_TRUE(run.asked("フォルダーの変更を確認できません"));
    ASSERT_TRUE(run.answered("フォルダーに戻る"));
    const std::optional<json> stayed = app.report();
    ASSERT_TRUE(stayed);
    EXPECT_EQ(FoldersRun::slot(*stayed, "screen"), "FOLDERS") << whereItWas(*stayed);
    EXPECT_EQ(FoldersRun::folders(*stayed)["pending"]["phase"], "UNKNOWN");
  }
  // The tree is no way out meanwhile: its rows are shown disabled.
  ASSERT_TRUE(app.shellShows(".folder-nav-open:disabled"));
  ASSERT_TRUE(app.ask("Click", ".folders-header [data-action=HOME]"));
  ASSERT_TRUE(run.asked("フォルダーの変更を確認できません"));
  ASSERT_TRUE(run.answered("破棄して移動"));
  // Given up, the note list opens.
  ASSERT_TRUE(app.waitFor([](const json& r) { return FoldersRun::slot(r, "screen") == "LIST"; }));
  EXPECT_EQ(app.report()->value("alertsUp", 0), 0);
}

// The same unknown change, left by the window's close button and by a
// termination signal: the close button ends the program after its
// question's 「破棄して終了」, a signal within its deadline.
TEST_F(FoldersDesktopTest, AnUnknownFolderChangeEndsByTheCloseButtonAndBySignal) {
  for (const bool signal : {false, true}) {
    SCOPED_TRACE(signal ? "SIGTERM" : "the close button");
    StoppedServiceRun run(signal ? "folders-unknown-signal" : "folders-unknown-close");
    App& app = *run.app;
    ASSERT_TRUE(run.openFolder(servicedouble::FixtureFolders::seeded(2)));
    ASSERT_TRUE(app.ask("Click", "[data-action=RENAME_FOLDER]"));
    ASSERT_TRUE(
        app.waitFor([](const json& r) { return FoldersRun::folders(r)["modal"] == "RENAME"; }));
    ASSERT_TRUE(app.ask("Click", ".folders-modal [data-field=name]"));
    ASSERT_TRUE(app.shellShows(".folders-modal [data-field=name]:focus"));
    EXPECT_EQ(app.answer("ShellCompose", g_variant_new("(ss)", "", "部")),
              std::optional<bool>(true));
    ASSERT_TRUE(app.waitFor([](const json& r) {
      return FoldersRun::textAt(FoldersRun::folders(r)["draft"], "name") == "営業部";
    }));
    run.stopService();
    ASSERT_TRUE(app.ask("Click", "[data-action=FOLDER_COMMIT]"));
    ASSERT_TRUE(app.waitFor(
        [](const json& r) { return FoldersRun::folders(r)["pending"]["phase"] == "UNKNOWN"; }));
    ASSERT_TRUE(app.ask("Click", ".folders-modal [data-action=FOLDER_RECONCILE]"));
    ASSERT_TRUE(app.waitFor([](const json& r) {
      const json f = FoldersRun::folders(r);
      return f["pending"]["phase"] == "UNKNOWN" && f["loading"] == false;
    }));
    std::this_thread::sleep_for(500ms);
    const auto started = std::chrono::steady_clock::now();
    if (signal) {
      app.child().signal(SIGTERM);
      ASSERT_TRUE(run.asked("フォルダーの変更を確認できません"));
    } else {
      ASSERT_TRUE(app.ask("ClickWidget", "閉じる"));
      ASSERT_TRUE(run.asked("フォルダーの変更を確認できません"));
      ASSERT_TRUE(app.ask("ClickButton", "破棄して終了"));
    }
    const std::optional<int> status = app.child().waitExit(kStepTimeout);
    ASSERT_TRUE(status) << outputTail(app.output());
    EXPECT_EQ(*status, 0) << outputTail(app.output());
    if (signal) EXPECT_LT(std::chrono::steady_clock::now() - started, 12s);
  }
}

// The open folder's documents hold the screen while a text is being
// written, with the service stopped: settings are refused with the
// documents' reason shown in the open editor; a quit asks, and
// キャンセル keeps the text. A save that cannot reach the service is still
// confirmed from the documents tab (保存結果を確認する acts), a quit then
// only says so, and once the reconcile settled nothing the window's close
// button ends the program after 「破棄して終了」.
TEST_F(FoldersDesktopTest, TheDocumentsHoldTheFoldersScreenAndLetTheQuitGoAfterItsQuestion) {
  StoppedServiceRun run("folders-documents-hold");
  App& app = *run.app;
  const std::string folder = servicedouble::FixtureFolders::seeded(1);
  ASSERT_TRUE(run.openFolder(folder));
  ASSERT_TRUE(app.ask("Click", "[data-action=FILES_OPEN]"));
  ASSERT_TRUE(app.waitFor([](const json& r) {
    const json f = FoldersRun::files(r);
    return f.is_object() && f["tab"] == "FILES" && f["loading"] == false;
  }));
  ASSERT_TRUE(app.ask("Click", "[data-action=FILES_NEW_TEXT]"));
  ASSERT_TRUE(app.waitFor([](const json& r) { return FoldersRun::files(r)["modal"] == "TEXT"; }));
  ASSERT_TRUE(app.ask("Click", ".folder-files-modal [data-field=title]"));
  ASSERT_TRUE(app.shellShows(".folder-files-modal [data-field=title]:focus"));
  EXPECT_EQ(app.answer("ShellCompose", g_variant_new("(ss)", "", "議事メモ")),
            std::optional<bool>(true));
  ASSERT_TRUE(app.ask("Click", ".folder-files-modal [data-field=text]"));
  ASSERT_TRUE(app.shellShows(".folder-files-modal [data-field=text]:focus"));
  EXPECT_EQ(app.answer("ShellCompose", g_variant_new("(ss)", "", "決定事項")),
            std::optional<bool>(true));
  ASSERT_TRUE(
      app.waitFor([](const json& r) { return FoldersRun::files(r)["editor"]["dirty"] == true; }));
  run.stopService();

  // Settings stay where the text is, and say why there.
  const std::vector<std::pair<const char*, std::function<bool()>>> exits = {
      {"settings", [&] { return app.ask("PressKeys", "<Primary>comma"); }},
  };
  for (const auto& [exit, take] : exits) {
    SCOPED_TRACE(exit);
    ASSERT_TRUE(take());
    ASSERT_TRUE(app.waitFor([](const json& r) {
      return FoldersRun::textAt(FoldersRun::files(r), "message").find("FILES_EDITOR_OPEN") !=
             std::string::npos;
    }));
    ASSERT_TRUE(app.shellShows(".folder-files-modal .modal-message"));
    const std::optional<json> stayed = app.report();
    ASSERT_TRUE(stayed);
    EXPECT_EQ(FoldersRun::slot(*stayed, "screen"), "FOLDERS");
    EXPECT_EQ(FoldersRun::files(*stayed)["modal"], "TEXT");
  }
  run.shot("folders-documents-hold-settings.png");

  // A quit asks; キャンセル keeps the text.
  ASSERT_TRUE(app.ask("PressKeys", "<Primary>q"));
  ASSERT_TRUE(run.asked("保存していないテキストがあります"));
  ASSERT_TRUE(run.answered("キャンセル"));
  EXPECT_EQ(FoldersRun::files(*app.report())["editor"]["dirty"], true);

  // Saved with the service stopped: unknown; the quit only says so.
  ASSERT_TRUE(app.ask("Click", ".folder-files-modal [data-action=FILES_TEXT_SAVE]"));
  ASSERT_TRUE(
      app.waitFor([](const json& r) { return FoldersRun::files(r)["phase"] == "UNKNOWN"; }));
  ASSERT_TRUE(app.ask("PressKeys", "<Primary>q"));
  ASSERT_TRUE(run.asked("資料の保存結果を確認しています"));
  ASSERT_TRUE(run.answered("閉じる"));
  std::this_thread::sleep_for(1s);
  EXPECT_FALSE(app.child().waitExit(0ms));
  // 保存結果を確認する sends the same write again (the service is still
  // stopped: still unknown), and then the quit offers to give it up.
  ASSERT_TRUE(app.shellShows(".folder-files-modal [data-action=FILES_RECONCILE]"));
  const int before = FoldersRun::files(*app.report())["revision"];
  ASSERT_TRUE(app.ask("Click", ".folder-files-modal [data-action=FILES_RECONCILE]"));
  ASSERT_TRUE(app.waitFor([&](const json& r) {
    const json f = FoldersRun::files(r);
    return f["phase"] == "UNKNOWN" && f["revision"].get<int>() > before + 1;
  }));
  std::this_thread::sleep_for(500ms);
  ASSERT_TRUE(app.ask("ClickWidget", "閉じる"));
  ASSERT_TRUE(run.asked("資料の保存結果を確認できません"));
  run.shot("folders-documents-hold-quit.png");
  ASSERT_TRUE(app.ask("ClickButton", "破棄して終了"));
  EXPECT_EQ(app.child().waitExit(kStepTimeout), std::optional<int>(0)) << outputTail(app.output());
}

// The folder navigation from the screens a folder may be entered from: its
// opener shows the top-level folders, one is entered, and 戻る leads back to
// the screen it was entered from.
struct Route {
  const char* name;
  std::function<bool(FoldersRun&)> reach;
  std::function<bool(const json&)> arrived;
};

void enterAndGoBack(FoldersRun& run, const Route& route) {
  App& app = *run.app;
  SCOPED_TRACE(route.name);
  ASSERT_TRUE(route.reach(run));
  std::optional<json> shown = app.waitFor([](const json& r) {
    const json n = FoldersRun::nav(r);
    return n.is_object() && n["rootsPopupOpenToken"].is_string() && n["canInteract"] == true &&
           n["roots"]["phase"] == "READY";
  });
  ASSERT_TRUE(shown);
  ASSERT_TRUE(app.shellShows(".folder-roots-opener:not([disabled])"));
  ASSERT_TRUE(app.ask("Click", ".folder-roots-opener"));
  shown = app.waitFor([](const json& r) {
    const json n = FoldersRun::nav(r);
    return n["popup"]["status"] == "OPEN" && n["popup"]["page"]["phase"] == "READY" &&
           r["folderPopup"].is_object() && r["folderPopup"]["presented"] == true &&
           r["folderPopup"]["focused"] == true;
  });
  ASSERT_TRUE(shown);
  EXPECT_EQ((*shown)["folderPopup"]["reportedShown"], true);
  const std::string first = FoldersRun::nav(*shown)["popup"]["page"]["items"][0]["label"];
  ASSERT_TRUE(app.ask("PressKeys", "Return"));
  shown = app.waitFor([](const json& r) {
    const json n = FoldersRun::nav(r);
    return FoldersRun::slot(r, "screen") == "FOLDERS" && FoldersRun::quiet(r) &&
           FoldersRun::folders(r)["currentID"].is_string() && n["backToken"].is_string() &&
           n["canInteract"] == true;
  });
  ASSERT_TRUE(shown);
  EXPECT_EQ(FoldersRun::folders(*shown)["hierarchy"]["current"]["name"], first);
  ASSERT_TRUE(app.shellShows("[data-action=FOLDER_NAV_BACK]:not([disabled])"));
  ASSERT_TRUE(app.ask("Click", "[data-action=FOLDER_NAV_BACK]"));
  ASSERT_TRUE(app.waitFor(route.arrived));
}

TEST_F(FoldersDesktopTest, EntersAFolderFromTheNoteListAndANoteAndGoesBack) {
  FoldersRun run("folders-from-home-and-note");
  App& app = *run.app;
  ASSERT_TRUE(app.waitRevealed());
  const Route home{"the note list",
                   [](FoldersRun& r) {
                     return r.app
                         ->waitFor([](const json& s) {
                           return FoldersRun::slot(s, "screen") == "LIST" &&
                                  FoldersRun::slot(s, "view") == "ALL";
                         })
                         .has_value();
                   },
                   [](const json& s) {
                     return FoldersRun::slot(s, "screen") == "LIST" &&
                            FoldersRun::slot(s, "view") == "ALL";
                   }};
  enterAndGoBack(run, home);
  const std::string meeting = servicedouble::FixtureMeetings::seeded(2);
  const Route note{"a note", [&](FoldersRun& r) { return r.app->openNote(meeting); },
                   [&](const json& s) {
                     return FoldersRun::slot(s, "screen") == "NOTE" &&
                            s["noteMeetingID"] == meeting && s["noteEditorStage"] == "APPLIED";
                   }};
  enterAndGoBack(run, note);
  run.shot("folders-back-to-the-note.png");
}

TEST_F(FoldersDesktopTest, EntersAFolderFromSearchAndTheRecipesAndGoesBack) {
  FoldersRun run("folders-from-search-and-recipes");
  App& app = *run.app;
  ASSERT_TRUE(app.waitRevealed());
  const Route search{"the search results",
                     [](FoldersRun& r) {
                       App& a = *r.app;
                       if (!a.shellShows(".list-panel .search-field") ||
                           !a.ask("Click", ".search-field") ||
                           !a.shellShows(".list-panel .search-field:focus"))
                         return false;
                       for (const char* key : {"1", "o", "n", "1"})
                         if (!a.ask("PressKeys", key)) return false;
                       std::this_thread::sleep_for(800ms);
                       return a.ask("PressKeys", "Return") &&
                              a.waitFor([](const json& s) {
                                 return FoldersRun::slot(s, "screen") == "SEARCH" &&
                                        FoldersRun::slot(s, "search")["status"] == "READY";
                               }).has_value();
                     },
                     [](const json& s) {
                       return FoldersRun::slot(s, "screen") == "SEARCH" &&
                              FoldersRun::slot(s, "search")["committedQuery"] == "1on1";
                     }};
  enterAndGoBack(run, search);
  const Route recipes{
      "the recipes",
      [](FoldersRun& r) {
        App& a = *r.app;
        if (!a.ask("Click", "[data-action=HOME]") ||
            !a.waitFor([](const json& s) { return FoldersRun::slot(s, "screen") == "LIST"; }))
          return false;
        if (!a.waitFor([&](const json&) { return a.ask("Click", "[data-action=OPEN_RECIPES]"); }))
          return false;
        return a.waitFor([](const json& s) { return FoldersRun::slot(s, "screen") == "RECIPES"; })
            .has_value();
      },
      [](const json& s) { return FoldersRun::slot(s, "screen") == "RECIPES"; }};
  enterAndGoBack(run, recipes);
  run.shot("folders-back-to-the-recipes.png");
}

}  // namespace
}  // namespace norvale::desktop
