#include "app/composition/AppDesktopHarnessForTesting.h"

// The real program where another pane opens in the chat's place: the
// recording panel over a note, the folders screen, another folder, the chat
// over selected notes. What a person sees who types in a chat and then
// clicks elsewhere: what was typed is kept, a chat that is still working
// holds the other pane back and says why, and a selected-notes chat answers
// about the notes that were selected.

namespace norvale::desktop {
namespace chat_joints_desktop_test {

// The page a test drives, with the chat pane's calls of the testing control.
class ChatJointsDesktopTest : public AppDesktopTest {
 protected:
  static json fromPage(App& app, const char* method, const std::string& selector) {
    auto reply = app.call(method, g_variant_new("(s)", selector.c_str()), "(s)");
    if (!reply) return nullptr;
    const gchar* text = nullptr;
    g_variant_get(reply.get(), "(&s)", &text);
    return json::parse(text ? text : "", nullptr, false);
  }
  static json chatText(App& app, const std::string& selector) {
    return fromPage(app, "ChatText", selector);
  }
  static bool chatClick(App& app, const std::string& selector) {
    return app
        .waitFor([&](const json&) {
          return app.answer("ChatClick", g_variant_new("(s)", selector.c_str())) ==
                 std::optional(true);
        })
        .has_value();
  }
  // Types `text` into the shown chat's composer.
  static bool typeDraft(App& app, const std::string& text) { return app.typeIntoChat("", text); }
  static bool chatShown(const json& r) {
    return r["chatPane"].is_object() && r["chatPane"]["presented"] == true;
  }
  // Attaches the home folder's minutes in the shown chat; its upload is held
  // by the double (scripted by the caller), so the chat is still attaching.
  static bool startAttaching(App& app) {
    // A click that lands while the pane redraws opens no dialog: clicked
    // again.
    bool chosen = false;
    for (int attempt = 0; attempt < 3 && !chosen; ++attempt) {
      if (!chatClick(app, "[data-action=PICK_ATTACHMENTS]")) return false;
      chosen = app.answer("ChooseFile", g_variant_new("(s)", "minutes.pdf")) == std::optional(true);
    }
    if (!chosen) return false;
    return app
        .waitFor([&](const json&) {
          const json attachment = chatText(app, ".chat-attachment");
          return attachment.is_string() &&
                 attachment.get<std::string>().find("minutes.pdf") != std::string::npos;
        })
        .has_value();
  }
  static bool attached(App& app) {
    return chatText(app, ".chat-attachment") == "minutes.pdf（添付できます）外す";
  }
  static const json& folders(const json& r) { return r["projected"]["folderState"]; }
  // What the folders screen shows, for a failure's message.
  static std::string folderShown(App& app) {
    const std::optional<json> r = app.report();
    if (!r) return "no report";
    json shown = json::object();
    for (const char* key : {"currentID", "loading", "notesLoading", "modal", "message", "chatSlot"})
      shown[key] = folders(*r).value(key, json());
    shown["status"] = (*r)["projected"]["status"];
    shown["chat"] = (*r)["chatPane"];
    return shown.dump();
  }
  static std::string status(const json& r) {
    const json& line = r["projected"]["status"];
    return line.is_string() ? line.get<std::string>() : "";
  }
  void shot(App& app, const char* name) {
    std::this_thread::sleep_for(1200ms);
    const fs::path path = outputDir() / name;
    EXPECT_TRUE(app.writeDrawnSnapshot(path));
    std::cout << "chat joints: " << path.string() << std::endl;
  }
  static void seedFolders(const servicedouble::ServiceStores& stores) {
    servicedouble::FixtureIdentity identity;
    identity.userID = kUser;
    identity.workspaceID = kWorkspace;
    servicedouble::seedFixtureMeetings(*stores.meetings, identity, 12);
    servicedouble::seedFixtureFolderTree(*stores.folders, *stores.meetings, identity, 60, 12);
  }
  static bool openFoldersScreen(App& app) {
    return app.waitFor([&](const json&) { return app.ask("Click", "[data-action=OPEN_FOLDERS]"); })
               .has_value() &&
           app.waitFor([&](const json& r) {
                return r["projected"]["screen"] == "FOLDERS" && folders(r).is_object() &&
                       folders(r)["loading"] == false && folders(r)["items"].size() == 61;
              })
               .has_value();
  }
  // Opens `id` from the folder list and waits for its inline chat.
  static bool openFolder(App& app, const std::string& id) {
    const std::string row = ".folders-open[data-id=\"" + id + "\"]";
    return app.shellShows(row) && app.ask("Click", row) &&
           app.waitFor([&](const json& r) {
                return folders(r)["currentID"] == id && folders(r)["loading"] == false &&
                       folders(r)["notesLoading"] == false && folders(r)["chatSlot"].is_object() &&
                       chatShown(r);
              })
               .has_value();
  }
  // The last dispatches and the status line, for a failure's message.
  static std::string lastDispatches(App& app) {
    const std::optional<json> r = app.report();
    if (!r) return "no report";
    json last = json::array();
    const json& all = (*r)["dispatches"];
    for (std::size_t i = all.size() > 6 ? all.size() - 6 : 0; i < all.size(); ++i)
      last.push_back(all[i]);
    return last.dump() + " " + (*r)["projected"]["status"].dump() + " " +
           (*r)["projected"]["noteSelection"].value("message", json()).dump();
  }
  // Puts two notes into the open folder through its ノートを追加 dialog; the
  // notes put in (none when the dialog did not do it).
  static std::vector<std::string> addTwoNotes(App& app) {
    const auto quiet = [](const json& r) {
      return folders(r)["loading"] == false && folders(r)["notesLoading"] == false;
    };
    if (!app.ask("Click", "[data-action=ADD_FOLDER_NOTES]")) return {};
    const std::optional<json> offered = app.waitFor([&](const json& r) {
      return folders(r)["modal"] == "ADD" && quiet(r) &&
             folders(r)["candidates"]["items"].size() >= 4;
    });
    if (!offered) return {};
    std::vector<std::string> free;
    for (const json& item : folders(*offered)["candidates"]["items"])
      if (item["isMember"] == false) free.push_back(item["id"]);
    if (free.size() < 2) return {};
    std::vector<std::string> notes;
    for (int i = 0; i < 2; ++i) {
      notes.push_back(free[i]);
      const std::string box = ".folders-candidates input[data-id=\"" + notes.back() + "\"]";
      if (!app.shellShows(box) || !app.ask("Click", box)) return {};
      if (!app.waitFor([&](const json& r) {
            return folders(r)["selectedCandidateIDs"].size() == static_cast<std::size_t>(i + 1);
          }))
        return {};
    }
    if (!app.ask("Click", "[data-action=FOLDER_ADD_SELECTED]") || !app.waitFor([&](const json& r) {
          return quiet(r) && folders(r)["pending"]["completed"] == 2 &&
                 folders(r)["message"] == "保存しました。";
        }) ||
        !app.ask("Click", "[data-action=FOLDER_CANCEL]") || !app.waitFor([&](const json& r) {
          return folders(r)["modal"] == "NONE" && quiet(r) && folders(r)["notes"].size() == 2;
        }))
      return {};
    return notes;
  }
  static std::size_t listReads(servicedouble::ServiceDoubleThread& service) {
    std::size_t count = 0;
    for (const auto& request : service.service().requests())
      if (request.method == "GET" && request.path == "/v1/meetings") ++count;
    return count;
  }
  static std::size_t attachmentsPosted(servicedouble::ServiceDoubleThread& service) {
    std::size_t count = 0;
    for (const auto& request : service.service().requests())
      if (request.method == "POST" && request.path == "/v1/attachments") ++count;
    return count;
  }
};

// 録音と文字起こし while the note's chat holds a draft: the chat hands its
// draft over and closes, the panel opens; the chat opened again shows the
// draft where it was left.
TEST_F(ChatJointsDesktopTest, TheRecordingPanelOpensOnceTheNotesChatHandedOverItsDraft) {
  servicedouble::ServiceDoubleThread double_;
  const servicedouble::ServiceStores stores = servicedouble::installAllRoutes(double_.service());
  seedFixtureAccount(stores);
  const std::string meeting = servicedouble::FixtureMeetings::kRegular;
  App app(fixtureLaunch(double_.baseURL()), "chat-joints-recording");
  ASSERT_TRUE(app.waitRevealed());
  ASSERT_TRUE(app.openNote(meeting));
  ASSERT_TRUE(app.ask("Click", "[data-action=CHAT]"));
  ASSERT_TRUE(app.waitFor([](const json& r) { return chatShown(r); }));
  ASSERT_TRUE(typeDraft(app, "録音の前に確認すること")) << chatText(app, ".chat-draft").dump();

  ASSERT_TRUE(app.ask("Click", ".note-footer [data-action=AUDIO]"));
  const std::optional<json> opened = app.waitFor([](const json& r) {
    return r["audioPanel"].is_object() && r["audioPanel"]["presented"] == true;
  });
  ASSERT_TRUE(opened);
  EXPECT_TRUE((*opened)["chatPane"].is_null()) << (*opened)["chatPane"].dump();
  EXPECT_NE(status(*opened), "チャットの入力を確定してから、録音を開いてください。");
  shot(app, "chat-joints-recording-panel.png");

  ASSERT_TRUE(app.panelClick("[data-action=CLOSE]"));
  ASSERT_TRUE(app.waitFor([](const json& r) { return r["audioPanel"].is_null(); }));
  ASSERT_TRUE(app.ask("Click", "[data-action=CHAT]"));
  ASSERT_TRUE(app.waitFor([&](const json& r) {
    return chatShown(r) && chatText(app, ".chat-draft") == "録音の前に確認すること";
  })) << chatText(app, ".chat-draft").dump();
  EXPECT_EQ(stores.chat->questions(), 0);
  app.expectEndsOnSignal();
}

// フォルダ while the note's chat is still attaching a document: the note
// stays and the status line says why; once the document is attached the
// folders screen opens.
TEST_F(ChatJointsDesktopTest, TheFoldersScreenWaitsForTheNotesChatToFinishAttaching) {
  servicedouble::ServiceDoubleThread double_;
  const servicedouble::ServiceStores stores = servicedouble::installAllRoutes(double_.service());
  seedFixtureAccount(stores);
  seedFolders(stores);
  double_.service().script("POST", "/v1/attachments",
                           servicedouble::ScriptedReply::delayHandler(8s));
  files::TemporaryDirectoryForTesting home;
  std::ofstream(home.path() / "minutes.pdf", std::ios::binary) << "%PDF-1.4 議事録";
  auto launch = fixtureLaunch(double_.baseURL());
  launch["HOME"] = home.path().string();
  App app(launch, "chat-joints-folders");
  ASSERT_TRUE(app.waitRevealed());
  ASSERT_TRUE(app.openNote(servicedouble::FixtureMeetings::kRegular));
  ASSERT_TRUE(app.ask("Click", "[data-action=CHAT]"));
  ASSERT_TRUE(app.waitFor([](const json& r) { return chatShown(r); }));
  ASSERT_TRUE(startAttaching(app)) << chatText(app, ".chat-attachments").dump();
  ASSERT_TRUE(app.waitFor([&](const json&) { return attachmentsPosted(double_) == 1; }));
  ASSERT_FALSE(attached(app));

  ASSERT_TRUE(app.ask("Click", ".note-header [data-action=OPEN_FOLDERS]"));
  const std::optional<json> held = app.waitFor([](const json& r) {
    return status(r) == "チャットの処理が終わってからフォルダを開いてください。";
  });
  ASSERT_TRUE(held);
  EXPECT_EQ((*held)["projected"]["screen"], "NOTE");
  shot(app, "chat-joints-folders-held.png");

  // The chat slid away at the click, and attaches on; once it has, フォルダ
  // opens the folders.
  EXPECT_TRUE(app.waitFor(
      [&](const json& r) {
        if (r["projected"]["screen"] == "FOLDERS") return true;
        app.ask("Click", ".note-header [data-action=OPEN_FOLDERS]");
        std::this_thread::sleep_for(1s);
        return false;
      },
      40s))
      << folderShown(app);
  app.expectEndsOnSignal();
}

// A subfolder's chat holds a draft and the breadcrumb opens its parent: the
// chat hands the draft over, and the subfolder opened again shows it. While
// the subfolder's chat attaches a document, the breadcrumb keeps the
// subfolder open and says that the entry could not settle.
TEST_F(ChatJointsDesktopTest, AnotherFolderOpensOnceTheFoldersChatHandedOverItsDraft) {
  servicedouble::ServiceDoubleThread double_;
  const servicedouble::ServiceStores stores = servicedouble::installAllRoutes(double_.service());
  seedFixtureAccount(stores);
  seedFolders(stores);
  files::TemporaryDirectoryForTesting home;
  std::ofstream(home.path() / "minutes.pdf", std::ios::binary) << "%PDF-1.4 議事録";
  auto launch = fixtureLaunch(double_.baseURL());
  launch["HOME"] = home.path().string();
  App app(launch, "chat-joints-folder-entry");
  ASSERT_TRUE(app.waitRevealed());
  const std::string parent = servicedouble::FixtureFolders::seeded(1);
  const std::string child = servicedouble::FixtureFolders::seeded(7);
  // フォルダ一覧 › 自分のノート › the parent › the subfolder: the third button.
  const std::string crumb = ".folders-breadcrumbs button:nth-of-type(3)";
  ASSERT_TRUE(openFoldersScreen(app));
  ASSERT_TRUE(openFolder(app, child));
  ASSERT_TRUE(typeDraft(app, "日程の件")) << chatText(app, ".chat-draft").dump();

  ASSERT_TRUE(app.shellShows(crumb));
  ASSERT_EQ(app.shellTexts(crumb),
            std::optional(std::vector<std::string>{servicedouble::FixtureFolders::name(1)}));
  ASSERT_TRUE(app.ask("Click", crumb));
  const std::optional<json> up = app.waitFor([&](const json& r) {
    return folders(r)["currentID"] == parent && folders(r)["loading"] == false;
  });
  ASSERT_TRUE(up) << folderShown(app);
  EXPECT_EQ(status(*up).find("確認コード"), std::string::npos) << status(*up);

  ASSERT_TRUE(app.ask("Click", ".folders-breadcrumbs [data-action=OPEN_FOLDERS]"));
  ASSERT_TRUE(app.waitFor([&](const json& r) {
    return folders(r)["currentID"].is_null() && folders(r)["loading"] == false;
  }));
  ASSERT_TRUE(openFolder(app, child));
  ASSERT_TRUE(app.waitFor([&](const json& r) {
    return chatShown(r) && chatText(app, ".chat-draft") == "日程の件";
  })) << chatText(app, ".chat-draft").dump();

  // Attaching: the breadcrumb is held back with the entry's sentence.
  double_.service().script("POST", "/v1/attachments",
                           servicedouble::ScriptedReply::delayHandler(8s));
  ASSERT_TRUE(startAttaching(app)) << chatText(app, ".chat-attachments").dump();
  ASSERT_TRUE(app.waitFor([&](const json&) { return attachmentsPosted(double_) == 1; }));
  ASSERT_FALSE(attached(app));
  ASSERT_TRUE(app.ask("Click", crumb));
  const std::optional<json> kept = app.waitFor([](const json& r) {
    return status(r) ==
           "入力の確定とフォルダーを確認できません。現在の画面を保持しています。（確認コード: "
           "FOLDER.ENTRY_INPUT_UNSETTLED）";
  });
  ASSERT_TRUE(kept);
  EXPECT_EQ(folders(*kept)["currentID"], child);
  EXPECT_TRUE(chatShown(*kept));
  shot(app, "chat-joints-folder-entry-held.png");
  app.expectEndsOnSignal();
}

// Two notes of an open folder ticked and 質問する: the chat over exactly
// those two opens in the folder chat's place and asks about them.
TEST_F(ChatJointsDesktopTest, TheNotesOfAnOpenFolderAreAskedAboutTogether) {
  servicedouble::ServiceDoubleThread double_;
  const servicedouble::ServiceStores stores = servicedouble::installAllRoutes(double_.service());
  seedFixtureAccount(stores);
  seedFolders(stores);
  // The chat prefers this model when the catalogue has it.
  for (int i = 0; i < 4; ++i)
    double_.service().script(
        "GET", "/v1/ai/summary-models",
        servicedouble::ScriptedReply::respond(servicedouble::Reply::json(
            200,
            {{"models", {{{"id", "openai:gpt-6-luna"}, {"label", "Luna"}, {"available", true}}}},
             {"default_model_id", "openai:gpt-6-luna"}})));
  App app(fixtureLaunch(double_.baseURL()), "chat-joints-folder-selection");
  ASSERT_TRUE(app.waitRevealed());
  const std::string folder = servicedouble::FixtureFolders::seeded(1);
  ASSERT_TRUE(openFoldersScreen(app));
  ASSERT_TRUE(openFolder(app, folder));
  const std::vector<std::string> notes = addTwoNotes(app);
  ASSERT_EQ(notes.size(), 2u);
  for (std::size_t i = 0; i < notes.size(); ++i) {
    const std::string box = ".folders-note:has([data-id=\"" + notes[i] + "\"]) .note-check";
    ASSERT_TRUE(app.shellShows(box))
        << box << " " << app.report().value_or(json::object())["projected"]["noteSelection"].dump()
        << " boxes: "
        << app.shellTexts(".folders-note .note-check").value_or(std::vector<std::string>{}).size()
        << " rows: " << app.shellTexts(".folders-note").value_or(std::vector<std::string>{}).size();
    ASSERT_TRUE(app.ask("Click", box));
    ASSERT_TRUE(app.waitFor([&](const json& r) {
      return r["projected"]["noteSelection"].value("count", 0) == int(i + 1);
    }));
  }
  ASSERT_TRUE(app.shellShows(".folders-notes [data-action=OPEN_SELECTED_CHAT]"));
  shot(app, "chat-joints-folder-selected.png");
  ASSERT_TRUE(app.ask("Click", ".folders-notes [data-action=OPEN_SELECTED_CHAT]"));
  ASSERT_TRUE(app.waitFor([&](const json& r) {
    return chatShown(r) &&
           chatText(app, ".chat-status") == "選択した2件のノートについて質問できます。";
  })) << chatText(app, ".chat-status").dump()
      << " " << lastDispatches(app);
  EXPECT_EQ(folders(*app.report())["currentID"], folder);

  ASSERT_TRUE(typeDraft(app, "共通の課題は？")) << chatText(app, ".chat-draft").dump();
  ASSERT_TRUE(chatClick(app, "[data-action=SEND]"));
  ASSERT_TRUE(app.waitFor([&](const json&) {
    return chatText(app, ".chat-message[data-role=USER] .chat-body") == "共通の課題は？";
  })) << chatText(app, ".chat-status").dump();
  json question;
  for (const auto& request : double_.service().requests())
    if (request.method == "POST" && request.path == "/v1/chat/messages")
      question = json::parse(request.body, nullptr, false);
  const std::string scope = question.value("scope", json()).dump();
  for (const std::string& note : notes)
    EXPECT_NE(scope.find(note), std::string::npos) << question.dump();
  shot(app, "chat-joints-folder-selection-asked.png");

  // Answered and closed: the folder's own chat is back in its place.
  ASSERT_TRUE(app.waitFor(
      [&](const json&) {
        const json body = chatText(app, ".chat-message[data-role=ASSISTANT] .chat-body");
        return body.is_string() &&
               body.get<std::string>().find("影響の確認は金曜まで") != std::string::npos;
      },
      30s));
  ASSERT_TRUE(chatClick(app, "[data-action=CLOSE]"));
  ASSERT_TRUE(app.waitFor([&](const json& r) {
    return chatShown(r) && folders(r)["chatSlot"].is_object() &&
           chatText(app, ".chat-status") == "このフォルダーの現在の内容について質問できます。";
  })) << chatText(app, ".chat-status").dump()
      << " " << folderShown(app);
  app.expectEndsOnSignal();
}

// An open folder's chat attaches a document while a note of the folder is
// ticked: the selection's bar offers no 質問する and says why until the
// chat is done.
TEST_F(ChatJointsDesktopTest, ASelectionIsAskedAboutOnlyOnceTheFoldersChatFinishedAttaching) {
  servicedouble::ServiceDoubleThread double_;
  const servicedouble::ServiceStores stores = servicedouble::installAllRoutes(double_.service());
  seedFixtureAccount(stores);
  seedFolders(stores);
  files::TemporaryDirectoryForTesting home;
  std::ofstream(home.path() / "minutes.pdf", std::ios::binary) << "%PDF-1.4 議事録";
  auto launch = fixtureLaunch(double_.baseURL());
  launch["HOME"] = home.path().string();
  App app(launch, "chat-joints-folder-asking");
  ASSERT_TRUE(app.waitRevealed());
  ASSERT_TRUE(openFoldersScreen(app));
  ASSERT_TRUE(openFolder(app, servicedouble::FixtureFolders::seeded(2)));
  const std::vector<std::string> notes = addTwoNotes(app);
  ASSERT_EQ(notes.size(), 2u);
  ASSERT_TRUE(app.waitFor([&](const json& r) {
    return chatShown(r) &&
           chatText(app, ".chat-status") == "このフォルダーの現在の内容について質問できます。";
  })) << chatText(app, ".chat-status").dump();

  double_.service().script("POST", "/v1/attachments",
                           servicedouble::ScriptedReply::delayHandler(10s));
  ASSERT_TRUE(startAttaching(app)) << chatText(app, ".chat-attachments").dump();
  ASSERT_TRUE(app.waitFor([&](const json&) { return attachmentsPosted(double_) == 1; }));
  ASSERT_FALSE(attached(app));
  const std::string box = ".folders-note:has([data-id=\"" + notes[0] + "\"]) .note-check";
  ASSERT_TRUE(app.shellShows(box));
  ASSERT_TRUE(app.ask("Click", box));
  const std::optional<json> held = app.waitFor(
      [](const json& r) { return r["projected"]["noteSelection"].value("count", 0) == 1; });
  ASSERT_TRUE(held);
  ASSERT_FALSE(attached(app)) << "the document was attached before the selection was read";
  EXPECT_EQ((*held)["projected"]["noteSelection"]["canAsk"], false);
  EXPECT_EQ(
      (*held)["projected"]["noteSelection"]["message"],
      "現在の回答・送信・添付の処理を確定してから、ノートを整理できます。回答中は「停止」で止め"
      "ることもできます。");
  EXPECT_TRUE(app.shellShows(".selection-message"));
  EXPECT_EQ(app.shellTexts("[data-action=OPEN_SELECTED_CHAT]"),
            std::optional(std::vector<std::string>{}));
  shot(app, "chat-joints-folder-asking-held.png");

  ASSERT_TRUE(app.waitFor([&](const json&) { return attached(app); }, 30s));
  ASSERT_TRUE(
      app.waitFor([](const json& r) { return r["projected"]["noteSelection"]["canAsk"] == true; }));
  EXPECT_TRUE(app.shellShows("[data-action=OPEN_SELECTED_CHAT]"));
  app.expectEndsOnSignal();
}

// A chat over two selected notes of the home list, and then one read of the
// list fails: the stale list drops its selection, and once the list is read
// again the chat over that selection closes, no longer asking about what
// the list selects.
TEST_F(ChatJointsDesktopTest, ASelectedNotesChatClosesWhenItsSelectionGoes) {
  servicedouble::ServiceDoubleThread double_;
  const servicedouble::ServiceStores stores = servicedouble::installAllRoutes(double_.service());
  seedFixtureAccount(stores);
  servicedouble::FixtureIdentity identity;
  identity.userID = kUser;
  identity.workspaceID = kWorkspace;
  servicedouble::seedFixtureMeetings(*stores.meetings, identity, 12);
  App app(fixtureLaunch(double_.baseURL()), "chat-joints-selection-gone");
  ASSERT_TRUE(app.waitRevealed());
  ASSERT_TRUE(app.waitHomeComposerSettled());
  for (int n = 1; n <= 2; ++n) {
    const std::string box =
        ".note-row[data-id=\"" + servicedouble::FixtureMeetings::seeded(n) + "\"] .note-check";
    ASSERT_TRUE(app.shellShows(box));
    ASSERT_TRUE(app.ask("Click", box));
    ASSERT_TRUE(app.waitFor(
        [&](const json& r) { return r["projected"]["noteSelection"].value("count", 0) == n; }));
  }
  ASSERT_TRUE(app.shellShows("[data-action=OPEN_SELECTED_CHAT]"));
  ASSERT_TRUE(app.ask("Click", "[data-action=OPEN_SELECTED_CHAT]"));
  ASSERT_TRUE(app.waitFor([&](const json& r) {
    return chatShown(r) &&
           chatText(app, ".chat-status") == "選択した2件のノートについて質問できます。";
  })) << chatText(app, ".chat-status").dump();

  // The list's next read fails: the list turns stale and drops its
  // selection; the read after it succeeds.
  const std::size_t reads = listReads(double_);
  double_.service().script(
      "GET", "/v1/meetings",
      servicedouble::ScriptedReply::respond(servicedouble::Reply::error(503, "UNAVAILABLE")));
  ASSERT_TRUE(app.waitFor(
      [&](const json& r) {
        return listReads(double_) > reads && !r["projected"]["noteSelection"].is_object();
      },
      30s));
  EXPECT_EQ(
      app.report().value_or(json::object())["projected"]["listStatus"],
      "接続を確認できないため、前回の一覧を表示しています。更新して現在の状態を確認してください"
      "。");
  const auto selectedChatShown = [&](const json& r) {
    return chatShown(r) &&
           chatText(app, ".chat-status") == "選択した2件のノートについて質問できます。";
  };
  const std::optional<json> closed = app.waitFor(
      [&](const json& r) {
        const json& selection = r["projected"]["noteSelection"];
        // Read again: a fresh selection, and no chat over the old one.
        return selection.is_object() && selection.value("count", -1) == 0 && !selectedChatShown(r);
      },
      40s);
  ASSERT_TRUE(closed) << listReads(double_) << " list reads; "
                      << app.report().value_or(json::object())["projected"]["listStatus"].dump();
  app.expectEndsOnSignal();
}

}  // namespace chat_joints_desktop_test
}  // namespace norvale::desktop
