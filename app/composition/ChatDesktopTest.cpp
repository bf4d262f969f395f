/*
 * Drives the running desktop program through its chat pages and checks what a user would see, with
 * a service double in place of the real service. Each test starts the double, seeds its stores,
 * launches the program against it and then alternates input with polling, because a click or key
 * returns before the pages have caught up. The nested Chat helper turns the testing control's
 * replies into JSON, while App supplies reports of the program's state. Checks come from both
 * ends: texts and scroll positions from the pages, and counted or recorded requests from the
 * double. Scripted replies must be in place before the action whose request they answer.
 */
#include <gio/gio.h>
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <iostream>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "app/composition/AppDesktopHarnessForTesting.h"

// The chat as a user meets it in the running program, against the service
// double's default catalogue: a long conversation, stopped and failed
// answers, a rewrite left unsettled, the note's chat opener, and a folder's
// chat asked about the documents chosen beside it. Clicks, keys and the
// wheel reach the pages through the X server.

namespace norvale {
namespace chat_desktop_test {

using namespace desktop;
using json = nlohmann::json;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

// Holds what the tests below share: the Chat view of a running App, and the closing check that the
// program ends cleanly.
class ChatDesktopTest : public AppDesktopTest {
 protected:
  // The program's chat page, through its testing control.
  struct Chat {
    // Borrowed, not owned: a Chat is declared after its App in each test and so goes away before
    // it.
    App& app;

    json text(const std::string& selector) { return textOf("ChatText", selector); }
    json conversation() { return textOf("ChatConversation", ""); }
    // Sends one string argument and reads one string back as JSON. The result is null when there
    // is no reply, and a discarded value when the text does not parse, because parsing is told not
    // to throw. Callers therefore check is_object() or is_string() before they index a const
    // result or convert it.
    json textOf(const char* method, const std::string& argument) {
      auto reply = app.call(method, g_variant_new("(s)", argument.c_str()), "(s)");
      if (!reply) return nullptr;
      const gchar* value = nullptr;
      // "&s" borrows the characters from the reply instead of copying them, so they must be parsed
      // while `reply` is still alive.
      g_variant_get(reply.get(), "(&s)", &value);
      return json::parse(value ? value : "", nullptr, false);
    }
    // A click once the card stands still and the control may be used.
    bool click(const std::string& selector) {
      // Repeats the request until it is answered true; a false answer and a missing one both lead
      // to another try. That makes it wrong for showing that a control refuses clicks, which needs
      // a single ChatClick whose answer is compared with false.
      return app
          .waitFor([&](const json&) {
            return app.answer("ChatClick", g_variant_new("(s)", selector.c_str())) ==
                   std::optional(true);
          })
          .has_value();
    }
    // Types `question` into the composer and sends it with Enter.
    bool ask(const std::string& question) {
      // Enter is not pressed if the typing failed. A true result says that the input went in, not
      // that the question was sent, so callers wait for its effect on the page.
      return app.typeIntoChat("", question) && app.ask("PressKeys", "Return");
    }
    bool presented() {
      // The pane's entry in the report is null while no chat is open, and indexing a const null by
      // key throws, so the object check has to come first.
      return app
          .waitFor([](const json& r) {
            return r["chatPane"].is_object() && r["chatPane"]["presented"] == true;
          })
          .has_value();
    }
    void snapshot(const std::string& name) {
      // Gives the page a second to finish drawing before the picture is taken. A picture that
      // cannot be written fails the test but lets it run on.
      std::this_thread::sleep_for(1s);
      const fs::path path = outputDir() / name;
      EXPECT_TRUE(app.writeDrawnSnapshot(path));
      std::cout << "chat: " << path.string() << std::endl;
    }
  };

  // Asks the program to end with SIGTERM and expects exit code 0 within the step timeout; the tail
  // of its output explains a failure. It belongs at the end of a test, since nothing can be asked
  // of the program afterwards.
  static void quit(App& app) {
    app.child().signal(SIGTERM);
    EXPECT_EQ(app.child().waitExit(kStepTimeout), std::optional<int>(0))
        << outputTail(app.output());
  }
};

// A message of a seeded thread as the service sends it.
json serviceMessage(int n, const std::string& role, const std::string& state,
                    const std::string& body) {
  char id[40];
  // Gives every message a distinct id in UUID form: n = 11 ends in 000000007011. The text is 36
  // characters long, so it fits the buffer with its terminator.
  std::snprintf(id, sizeof id, "00000000-0000-4000-8000-%012d", 7000 + n);
  // These states carry no text, so the body goes out as JSON null. CANCELED is not among them: a
  // stopped answer keeps what was written so far.
  const bool hidden =
      state == "FAILED" || state == "ACCESS_INVALIDATED" || state == "SOURCE_DELETED";
  return {{"id", id},
          {"role", role},
          {"state", state},
          {"content_revision", 1},
          {"body", hidden ? json(nullptr) : json(body)},
          {"citations", json::array()},
          {"attachments", json::array()}};
}

// The note's chat against the double's own catalogue: a new chat has a
// model and sends. A thread of 30 messages opens at its newest; a question
// and its growing answer stay in view, but not once the user has scrolled
// up; a stopped answer and a failed one say so.
TEST_F(ChatDesktopTest, FixtureModeFollowsALongThreadAndMarksStoppedAnswers) {
  // Declared before the App, so that it is destroyed after it: the program never outlives the
  // service it talks to, even when an ASSERT leaves the test early.
  servicedouble::ServiceDoubleThread double_;
  const servicedouble::ServiceStores stores = servicedouble::installAllRoutes(double_.service());
  seedFixtureAccount(stores);
  const std::string meeting = servicedouble::FixtureMeetings::kRegular;
  std::vector<json> messages;  // oldest first here, newest first for the double
  std::string long_;
  // Twelve repeats of a 13-character sentence make 156 characters a message, so that 30 messages
  // are far taller than the pane and there is something to scroll.
  for (int i = 0; i < 12; ++i) long_ += "議事録の要点を確認します。";
  for (int i = 0; i < 30; ++i) {
    // Odd indexes are answers, so the two special states at 11 and 13 both fall on assistant
    // messages. Index 11 is the message numbered "12." and keeps its text; index 13 loses its text
    // in serviceMessage.
    const bool answer = i % 2 == 1;
    std::string state = "VISIBLE";
    if (i == 11) state = "CANCELED";
    if (i == 13) state = "FAILED";
    messages.push_back(serviceMessage(i, answer ? "ASSISTANT" : "USER", state,
                                      std::to_string(i + 1) + ". " + long_));
  }
  const std::vector<json> newestFirst(messages.rbegin(), messages.rend());
  const std::string thread = stores.chat->addThread(
      kUser, kWorkspace, {{"kind", "MEETINGS"}, {"ids", {meeting}}}, "長い会話", newestFirst);
  App app(fixtureLaunch(double_.baseURL()), "chat-long-thread");
  Chat chat{app};
  ASSERT_TRUE(app.waitRevealed());
  ASSERT_TRUE(app.openNote(meeting));
  ASSERT_TRUE(app.ask("Click", "[data-action=CHAT]"));
  ASSERT_TRUE(chat.presented());
  // The thread's title on its button shows that the chat has loaded its list of threads; before
  // that there is nothing to select.
  ASSERT_TRUE(app.waitFor([&](const json&) {
    return chat.text("[data-action=SELECT_THREAD]") == "長い会話";
  })) << chat.text(".chat-status").dump();

  ASSERT_TRUE(chat.click("[data-action=SELECT_THREAD]"));
  // Waits for the whole thread and for its last message to be in view together, since the count
  // alone would also hold for a thread that opened at its top.
  ASSERT_TRUE(app.waitFor([&](const json& r) {
    const json c = chat.conversation();
    return r["chatPane"]["settled"] == true && c.is_object() && c["count"] == 30 &&
           c["lastShown"] == true;
  })) << chat.conversation().dump();
  // The seeded thread has one message in each of these two states, so each selector can match just
  // the message made for it.
  EXPECT_EQ(chat.text(".chat-message[data-state=CANCELED] .chat-state-line"),
            "回答を停止しました。");
  EXPECT_EQ(chat.text(".chat-message[data-state=FAILED] .chat-state-line"),
            "回答を作成できませんでした。");
  chat.snapshot("chat-app-long-thread.png");

  // The answer grows slowly: each read of the thread takes 2.5 s.
  for (int i = 0; i < 12; ++i)
    double_.service().script("GET", "/v1/chat/threads/" + thread,
                             servicedouble::ScriptedReply::delayHandler(2500ms));
  ASSERT_TRUE(chat.ask("決まったことは？"));
  // The 30 seeded messages plus the new question and its answer make 32. The last one must be in
  // view although the user did not scroll.
  ASSERT_TRUE(app.waitFor([&](const json&) {
    const json c = chat.conversation();
    return c.is_object() && c["count"] == 32 && c["lastShown"] == true;
  })) << chat.conversation().dump();
  // Counted by the double, so it proves that the question reached the service and went out once,
  // which the page's own text could not show.
  EXPECT_EQ(stores.chat->questions(), 1) << "a new chat had no model to send with";
  chat.snapshot("chat-app-asked.png");

  // Scrolled up by the wheel, the growing answer leaves the user there.
  for (int step = 0; step < 8; ++step) {
    ASSERT_EQ(app.answer("ChatWheel", g_variant_new("(s)", "up")), std::optional<bool>(true));
    std::this_thread::sleep_for(100ms);
  }
  // Confirms that the wheel really moved the view off the last message; otherwise the position
  // compared below would say nothing about a user who has scrolled up.
  ASSERT_TRUE(app.waitFor([&](const json&) { return chat.conversation()["lastShown"] == false; }));
  std::this_thread::sleep_for(500ms);
  // The baseline for text and position, taken after a pause so that a scroll still under way does
  // not shift it.
  const json reading = chat.conversation();
  // The answer has to grow after the baseline was taken. Without this wait an unchanged scroll
  // position would prove nothing, as there might have been no new text to follow.
  ASSERT_TRUE(app.waitFor(
      [&](const json&) { return chat.conversation()["lastText"] != reading["lastText"]; }, 30s))
      << "the answer never grew";
  std::this_thread::sleep_for(500ms);
  // Compared exactly, half a second after the growth, so that a late jump to the end would be
  // caught too.
  EXPECT_EQ(chat.conversation()["scrollTop"], reading["scrollTop"]);
  EXPECT_EQ(chat.conversation()["lastShown"], false);
  chat.snapshot("chat-app-scrolled-up.png");
  // This phrase marks the answer as far enough along to ask again. The wait is longer than usual
  // because the delayed reads slow the answer down. The type check comes first, since converting a
  // non-string throws.
  ASSERT_TRUE(app.waitFor(
      [&](const json&) {
        const json c = chat.conversation();
        return c["lastText"].is_string() &&
               c["lastText"].get<std::string>().find("影響の確認は金曜まで") != std::string::npos;
      },
      60s));

  // A second question, stopped by the user while its answer is written.
  ASSERT_TRUE(chat.ask("もう一度まとめて"));
  // The selector matches once the stop button is both visible and enabled, so the click cannot
  // come before there is an answer to stop.
  ASSERT_TRUE(app.waitFor([&](const json&) {
    return chat.text("[data-action=STOP]:not([hidden]):not(:disabled)") == "停止";
  }));
  ASSERT_TRUE(chat.click("[data-action=STOP]"));
  // Another question and answer bring 32 to 34. The last message must be in view again even though
  // the user had scrolled up during the previous answer: asking anew returns to the end.
  ASSERT_TRUE(app.waitFor([&](const json&) {
    const json c = chat.conversation();
    return c.is_object() && c["count"] == 34 && c["lastLine"] == "回答を停止しました。" &&
           c["lastShown"] == true;
  })) << chat.conversation().dump();
  chat.snapshot("chat-app-stopped.png");
  quit(app);
}

// While the note's rewrite is unsettled (its apply's reply was lost), the
// chat's 新しい会話 and 削除 take no clicks and its model stays, so the rewrite and its
// 結果を確認 stay; settled, they work again.
TEST_F(ChatDesktopTest, FixtureModeKeepsTheConversationWhileTheRewriteIsUnsettled) {
  servicedouble::ServiceDoubleThread double_;
  const servicedouble::ServiceStores stores = servicedouble::installAllRoutes(double_.service());
  seedFixtureAccount(stores);
  const std::string meeting = servicedouble::FixtureMeetings::kRegular;
  App app(fixtureLaunch(double_.baseURL()), "chat-rewrite-unsettled");
  Chat chat{app};
  ASSERT_TRUE(app.waitRevealed());
  ASSERT_TRUE(app.openNote(meeting));
  // Waits for the rewrite's message to equal the wanted text in full; the 40 s leave room for the
  // service's work behind it.
  const auto rewriteMessage = [&](const std::string& wanted) {
    return app.waitFor([&](const json&) { return chat.text(".chat-rewrite-message") == wanted; },
                       40s);
  };
  ASSERT_TRUE(app.ask("Click", "[data-action=CHAT]"));
  ASSERT_TRUE(chat.presented());
  ASSERT_TRUE(app.waitFor([&](const json&) {
    return chat.text(".chat-status") == "このノートについて質問できます。";
  }));
  // The double carries out the apply and then drops the reply, so the service has the change while
  // the program cannot know it. It is scripted before the question, well ahead of the click that
  // sends the apply.
  double_.service().script("POST", "/v1/chat/rewrite-candidates/{cid}/apply",
                           servicedouble::ScriptedReply::dropAfterHandling());
  ASSERT_TRUE(chat.ask("この段落を整えて"));
  ASSERT_TRUE(rewriteMessage("変更案を用意しました。ノート上で確認できます。"))
      << chat.text(".chat-rewrite").dump();
  // The review's button sits in the note's editor and may appear a little after the chat's
  // message, so the click is repeated until it is taken.
  ASSERT_TRUE(app.waitFor([&](const json&) {
    return app.answer("EditorClick",
                      g_variant_new("(s)", ".rewrite-review-actions .rewrite-primary")) ==
           std::optional(true);
  }));
  const std::string unsettled =
      "書き換えの処理結果を確認できません。元の依頼を保持しています。「結果を確認」で同じ処理を確認"
      "してください。";
  ASSERT_TRUE(rewriteMessage(unsettled)) << chat.text(".chat-rewrite").dump();
  ASSERT_TRUE(app.ask("Click", "[data-action=CHAT]"));
  ASSERT_TRUE(chat.presented());
  // Makes sure that the pane is at rest and the button is there. Otherwise a refused click below
  // could simply mean that the control had not been drawn yet.
  ASSERT_TRUE(app.waitFor([&](const json& r) {
    return r["chatPane"]["settled"] == true &&
           chat.text("[data-action=NEW_THREAD]") == "新しい会話";
  }));
  for (const char* action : {"NEW_THREAD", "DELETE_THREAD"}) {
    const std::string selector = std::string("[data-action=") + action + "]";
    // Sent once and compared with false. A missing answer fails as well, since an empty optional
    // does not equal false.
    EXPECT_EQ(app.answer("ChatClick", g_variant_new("(s)", selector.c_str())),
              std::optional<bool>(false))
        << action << " took the click";
    // Leaves time for a delayed effect to show, then checks that the unsettled message is still
    // there after each refused action.
    std::this_thread::sleep_for(1s);
    EXPECT_EQ(chat.text(".chat-rewrite-message"), unsettled) << "after " << action;
  }
  // The selector matches the model control only in its disabled state, and the text is null when
  // nothing matches.
  EXPECT_EQ(chat.text(".chat-models:disabled") != nullptr, true) << "the model could change";
  chat.snapshot("chat-app-rewrite-unsettled.png");
  ASSERT_TRUE(chat.click("[data-action=RECONCILE_NOTE_REWRITE]"));
  ASSERT_TRUE(rewriteMessage("ノートに変更を反映しました。"));
  // Asking for the result must not apply the rewrite again: the one apply counted is the one whose
  // reply was dropped.
  EXPECT_EQ(stores.rewrites->applies(), 1);
  ASSERT_TRUE(chat.click("[data-action=NEW_THREAD]"));
  // Null text means that no message is left on the page, so the button refused earlier has now
  // really started an empty conversation.
  ASSERT_TRUE(app.waitFor([&](const json&) { return chat.text(".chat-message") == nullptr; }));
  quit(app);
}

// The note's chat opens from a pill that says チャット (to screen readers
// too), and the composer takes the keys at once.
TEST_F(ChatDesktopTest, FixtureModeOpensTheNoteChatFromItsPillIntoItsComposer) {
  servicedouble::ServiceDoubleThread double_;
  const servicedouble::ServiceStores stores = servicedouble::installAllRoutes(double_.service());
  seedFixtureAccount(stores);
  const std::string meeting = servicedouble::FixtureMeetings::kRegular;
  App app(fixtureLaunch(double_.baseURL()), "chat-opener");
  Chat chat{app};
  ASSERT_TRUE(app.waitRevealed());
  ASSERT_TRUE(app.openNote(meeting));
  // Requires the pill in the active note page, not hidden from assistive technology, and with its
  // icon inside.
  ASSERT_TRUE(
      app.shellShows(".note-page[data-active=true] .chat-pill:not([aria-hidden]) .chat-pill-icon"));
  const fs::path pill = outputDir() / "chat-app-note-pill.png";
  ASSERT_TRUE(app.writeDrawnSnapshot(pill));
  std::cout << "chat: " << pill.string() << std::endl;
  ASSERT_TRUE(app.ask("Click", "[data-action=CHAT]"));
  ASSERT_TRUE(chat.presented());
  ASSERT_TRUE(app.waitFor([&](const json& r) { return r["chatPane"]["settled"] == true; }));
  std::this_thread::sleep_for(500ms);
  // The keys are pressed with no click on the composer in between, so they reach the draft only if
  // opening the chat has already put the focus there.
  ASSERT_TRUE(app.ask("PressKeys", "h"));
  ASSERT_TRUE(app.ask("PressKeys", "i"));
  ASSERT_TRUE(app.waitFor([&](const json&) { return chat.text(".chat-draft") == "hi"; }, 10s))
      << chat.text(".chat-draft").dump();
  chat.snapshot("chat-app-note-opened.png");
  quit(app);
}

// A folder's chat asks about the documents chosen with 「AIで参照」 in its
// 資料 tab: each is read first, and the answer cites it as the folder's
// document, whose passage opens. A chosen document gone by then is named
// and nothing is asked.
TEST_F(ChatDesktopTest, FixtureModeAsksAFolderChatAboutTheChosenDocuments) {
  servicedouble::ServiceDoubleThread double_;
  const servicedouble::ServiceStores stores = servicedouble::installAllRoutes(double_.service());
  seedFixtureAccount(stores);
  // The seeded meetings and folders must belong to the same user and workspace as the account.
  servicedouble::FixtureIdentity identity;
  identity.userID = kUser;
  identity.workspaceID = kWorkspace;
  servicedouble::seedFixtureMeetings(*stores.meetings, identity, 12);
  servicedouble::seedFixtureFolderTree(*stores.folders, *stores.meetings, identity, 60, 12);
  servicedouble::seedFixtureFolderDocuments(*stores.folderDocuments);
  App app(fixtureLaunch(double_.baseURL()), "chat-folder-documents");
  Chat chat{app};
  ASSERT_TRUE(app.waitRevealed());
  // The explicit return type keeps these two helpers returning references into the report; a plain
  // lambda would copy the JSON on every call. The report must outlive the reference, which is why
  // the report needed later is kept in `listed`.
  const auto folders = [](const json& r) -> const json& { return r["projected"]["folderState"]; };
  const auto documents = [](const json& r) -> const json& { return r["projected"]["folderFiles"]; };
  ASSERT_TRUE(
      app.waitFor([&](const json&) { return app.ask("Click", "[data-action=OPEN_FOLDERS]"); }));
  const std::string folder = servicedouble::FixtureFolders::seeded(1);
  ASSERT_TRUE(app.shellShows(".folders-open[data-id=\"" + folder + "\"]"));
  ASSERT_TRUE(app.ask("Click", ".folders-open[data-id=\"" + folder + "\"]"));
  ASSERT_TRUE(app.waitFor([&](const json& r) {
    return folders(r)["currentID"] == folder && folders(r)["loading"] == false &&
           r["chatPane"].is_object() && r["chatPane"]["presented"] == true;
  }));
  ASSERT_TRUE(app.ask("Click", "[data-action=FILES_OPEN]"));
  // Keeps the very report that met the condition, so the ids and titles read from it below come
  // from one complete listing of the five documents.
  const auto listed = app.waitFor([&](const json& r) {
    return documents(r).is_object() && documents(r)["tab"] == "FILES" &&
           documents(r)["loading"] == false && documents(r)["items"].size() == 5;
  });
  ASSERT_TRUE(listed);
  // Found by the end of its title rather than by a fixed id. It stays empty when no title matches,
  // and the check after the loop stops the test before an empty id gets into a selector.
  std::string minutes;
  for (const json& item : documents(*listed)["items"])
    if (item["title"].get<std::string>().ends_with("の議事メモ")) minutes = item["id"];
  ASSERT_FALSE(minutes.empty());
  ASSERT_TRUE(
      app.ask("Click", ".folder-files-row[data-id=\"" + minutes + "\"] .folder-files-choose"));
  ASSERT_TRUE(app.waitFor([&](const json& r) {
    return documents(r)["selectedDocumentIDs"] == json::array({minutes});
  }));
  ASSERT_TRUE(app.waitFor([&](const json&) {
    return chat.text(".chat-status") == "このフォルダーの現在の内容について質問できます。";
  }));

  ASSERT_TRUE(chat.ask("決まったことは？"));
  ASSERT_TRUE(app.waitFor(
      [&](const json&) {
        return chat.text(".chat-message[data-role=ASSISTANT] [data-action=OPEN_CITATION]") ==
               "資料の参照元 1";
      },
      30s))
      << chat.text(".chat-panel").dump();
  // The document was read just before the question went out, which named it.
  std::vector<std::string> order;
  json question;
  // Walks the recorded requests and notes just the reads of this document and the questions.
  // `question` ends up as the body of the last one asked.
  for (const auto& request : double_.service().requests()) {
    if (request.method == "GET" && request.path == "/v1/folder-documents/" + minutes)
      order.push_back("read");
    if (request.method == "POST" && request.path == "/v1/chat/messages") {
      order.push_back("ask");
      question = json::parse(request.body, nullptr, false);
    }
  }
  // Guards the index below: with fewer than two entries, size() - 2 would wrap around to a huge
  // unsigned number.
  ASSERT_GE(order.size(), 2u);
  // Only the end of the sequence counts, so earlier reads do no harm: read, read, ask passes,
  // while read, ask, read fails because the last entry is not the question.
  EXPECT_EQ(order[order.size() - 2], "read");
  EXPECT_EQ(order.back(), "ask");
  EXPECT_EQ(question["folder_document_ids"], json::array({minutes}));
  ASSERT_TRUE(chat.click("[data-action=OPEN_CITATION]"));
  ASSERT_TRUE(app.waitFor([&](const json&) {
    const json text = chat.text(".chat-citation-text");
    // rfind with position 0 can match only at the very start, so this tests that the passage
    // begins with these words.
    return chat.text(".chat-citation-panel strong") == "資料の参照元" && text.is_string() &&
           text.get<std::string>().rfind("決定事項", 0) == 0;
  })) << chat.text(".chat-citation-panel").dump();
  chat.snapshot("chat-app-folder-document-cited.png");

  // Expanded, the chat takes the height its slot gives it over the 資料
  // list; the line of what it reads stays in sight above it and names the
  // document.
  const std::string title = [&] {
    for (const json& item : documents(*listed)["items"])
      if (item["id"] == minutes) return item["title"].get<std::string>();
    return std::string();
  }();
  ASSERT_TRUE(chat.click("[data-action=CLOSE_CITATION]"));
  // The toggle's label names what it will do. It is clicked only when it offers to expand, as a
  // click on an already expanded chat would shrink it.
  if (chat.text("[data-action=TOGGLE_EXPANDED]") == "展開")
    ASSERT_TRUE(chat.click("[data-action=TOGGLE_EXPANDED]"));
  // Reads an element's box from either page, the shell or the chat, depending on the method given.
  // It handles replies as Chat::textOf does; the stated return type is needed because the two
  // returns differ in type.
  const auto box = [&app](const char* method, const char* selector) -> json {
    auto reply = app.call(method, g_variant_new("(s)", selector), "(s)");
    if (!reply) return nullptr;
    const gchar* text = nullptr;
    g_variant_get(reply.get(), "(&s)", &text);
    return json::parse(text ? text : "", nullptr, false);
  };
  // True when the line is not cut off at the top, has some height, and ends at or above the chat's
  // upper edge. With y 100 and height 24, the chat must start at 124 or lower down. A missing box
  // counts as not yet.
  const auto lineAboveTheChat = [&] {
    const json line = box("ShellBox", ".folder-files-selection");
    const json pane = box("ChatBox", ".chat-panel");
    if (!line.is_object() || !pane.is_object()) return false;
    return line["y"].get<double>() >= 0 && line["height"].get<double>() > 0 &&
           line["y"].get<double>() + line["height"].get<double>() <= pane["y"].get<double>();
  };
  // Polled as a whole, because the boxes move while the chat expands and one reading could catch
  // them halfway.
  ASSERT_TRUE(app.waitFor([&](const json& r) {
    return chat.text("[data-action=TOGGLE_EXPANDED]") == "縮小" &&
           r["chatPane"]["settled"] == true && lineAboveTheChat();
  })) << box("ShellBox", ".folder-files-selection").dump()
      << box("ChatBox", ".chat-panel").dump();
  EXPECT_EQ(app.shellText(".folder-files-chosen"), "AIで参照: " + title);
  chat.snapshot("chat-app-folder-expanded-documents.png");

  // Gone before the next question: the user is told, nothing is asked.
  double_.service().script(
      "GET", "/v1/folder-documents/" + minutes,
      servicedouble::ScriptedReply::respond(servicedouble::Reply::error(404, "NOT_FOUND")));
  ASSERT_TRUE(chat.ask("担当は？"));
  // The full sentence is compared, with its code, so a different refusal that also leaves the
  // question unsent would not pass.
  ASSERT_TRUE(app.waitFor([&](const json&) {
    return chat.text(".chat-status") ==
           "選択した資料の現在の参照権限と読み取り完了を確認できません。Filesで資料を更新して選び直"
           "してください。質問はまだ送信していません。原稿は保持しています。（確認コード: "
           "FILES_SELECTION_UNAVAILABLE）";
  })) << chat.text(".chat-status").dump();
  // Still the one question from before; the second never reached the service, and its text stays
  // in the composer for another try.
  EXPECT_EQ(stores.chat->questions(), 1);
  EXPECT_EQ(chat.text(".chat-draft"), "担当は？");
  chat.snapshot("chat-app-folder-document-gone.png");
  quit(app);
}

// The passage a folder chat's answer quotes from one of the folder's
// documents opens that document in the folder's 資料 tab: 「資料を開く」
// beside the passage shows the document, read again, in its detail.
TEST_F(ChatDesktopTest, FixtureModeOpensACitedDocumentInTheFoldersDocuments) {
  servicedouble::ServiceDoubleThread double_;
  const servicedouble::ServiceStores stores = servicedouble::installAllRoutes(double_.service());
  seedFixtureAccount(stores);
  servicedouble::FixtureIdentity identity;
  identity.userID = kUser;
  identity.workspaceID = kWorkspace;
  servicedouble::seedFixtureMeetings(*stores.meetings, identity, 12);
  servicedouble::seedFixtureFolderTree(*stores.folders, *stores.meetings, identity, 60, 12);
  servicedouble::seedFixtureFolderDocuments(*stores.folderDocuments);
  App app(fixtureLaunch(double_.baseURL()), "chat-folder-document-open");
  Chat chat{app};
  ASSERT_TRUE(app.waitRevealed());
  const auto folders = [](const json& r) -> const json& { return r["projected"]["folderState"]; };
  const auto documents = [](const json& r) -> const json& { return r["projected"]["folderFiles"]; };
  ASSERT_TRUE(
      app.waitFor([&](const json&) { return app.ask("Click", "[data-action=OPEN_FOLDERS]"); }));
  const std::string folder = servicedouble::FixtureFolders::seeded(1);
  ASSERT_TRUE(app.shellShows(".folders-open[data-id=\"" + folder + "\"]"));
  ASSERT_TRUE(app.ask("Click", ".folders-open[data-id=\"" + folder + "\"]"));
  ASSERT_TRUE(app.waitFor([&](const json& r) {
    return folders(r)["currentID"] == folder && folders(r)["loading"] == false &&
           r["chatPane"].is_object() && r["chatPane"]["presented"] == true;
  }));
  ASSERT_TRUE(app.ask("Click", "[data-action=FILES_OPEN]"));
  const auto listed = app.waitFor([&](const json& r) {
    return documents(r).is_object() && documents(r)["tab"] == "FILES" &&
           documents(r)["loading"] == false && documents(r)["items"].size() == 5;
  });
  ASSERT_TRUE(listed);
  std::string minutes;
  for (const json& item : documents(*listed)["items"])
    if (item["title"].get<std::string>().ends_with("の議事メモ")) minutes = item["id"];
  ASSERT_FALSE(minutes.empty());
  ASSERT_TRUE(
      app.ask("Click", ".folder-files-row[data-id=\"" + minutes + "\"] .folder-files-choose"));
  ASSERT_TRUE(app.waitFor([&](const json& r) {
    return documents(r)["selectedDocumentIDs"] == json::array({minutes});
  }));
  // Back on the folder's notes, the chat answers about the chosen document.
  ASSERT_TRUE(app.ask("Click", "[data-action=FILES_CLOSE]"));
  // Waits until the tab has changed before asking, so the question is put with the documents list
  // closed and the choice made there still in force.
  ASSERT_TRUE(app.waitFor([&](const json& r) { return documents(r)["tab"] == "NOTES"; }));
  ASSERT_TRUE(app.waitFor([&](const json&) {
    return chat.text(".chat-status") == "このフォルダーの現在の内容について質問できます。";
  }));
  ASSERT_TRUE(chat.ask("決まったことは？"));
  ASSERT_TRUE(app.waitFor(
      [&](const json&) {
        return chat.text(".chat-message[data-role=ASSISTANT] [data-action=OPEN_CITATION]") ==
               "資料の参照元 1";
      },
      30s))
      << chat.text(".chat-panel").dump();
  ASSERT_TRUE(chat.click("[data-action=OPEN_CITATION]"));
  ASSERT_TRUE(app.waitFor([&](const json&) {
    return chat.text(".chat-citation-panel [data-action=OPEN_CITED_DOCUMENT]") == "資料を開く";
  })) << chat.text(".chat-citation-panel").dump();
  chat.snapshot("chat-app-folder-document-open-offered.png");
  // Counts how often the program has fetched this document so far, from the double's record of
  // requests.
  const auto reads = [&] {
    std::size_t count = 0;
    for (const auto& request : double_.service().requests())
      if (request.method == "GET" && request.path == "/v1/folder-documents/" + minutes) ++count;
    return count;
  };
  // Asking the question may already have read the document, so the count is taken right before the
  // click and only an increase after it matters.
  const std::size_t before = reads();
  ASSERT_TRUE(chat.click("[data-action=OPEN_CITED_DOCUMENT]"));
  // All three conditions must hold in one report: the detail can be open while its document is
  // still loading, and the selected id is read from this same report.
  const auto opened = app.waitFor([&](const json& r) {
    return documents(r)["tab"] == "FILES" && documents(r)["modal"] == "DETAIL" &&
           documents(r)["loading"] == false;
  });
  ASSERT_TRUE(opened);
  EXPECT_EQ(documents(*opened)["selected"]["id"], minutes);
  // More than before, not exactly one more, so that additional reads are allowed.
  EXPECT_GT(reads(), before) << "read again before it is shown";
  ASSERT_TRUE(app.shellShows(".folder-files-modal"));
  const fs::path shot = outputDir() / "chat-app-folder-document-opened.png";
  EXPECT_TRUE(app.writeDrawnSnapshot(shot));
  std::cout << "chat: " << shot.string() << std::endl;
  quit(app);
}

}  // namespace chat_desktop_test
}  // namespace norvale
