#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <iostream>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "app/composition/AppDesktopHarnessForTesting.h"

// The note rewrite as a user meets it in the running program: asked for in
// the note's chat, reviewed over the note, applied, and undone from the
// chat, against the service double on a thread of the test's own.

namespace norvale {
namespace {

using namespace desktop;
using json = nlohmann::json;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

class RewriteDesktopTest : public AppDesktopTest {
 protected:
  void SetUp() override {
    AppDesktopTest::SetUp();
    stores_ = servicedouble::installAllRoutes(double_.service());
    seedFixtureAccount(stores_);
    // The note chat answers with the model the account may use.
    for (int i = 0; i < 8; ++i)
      double_.service().script(
          "GET", "/v1/ai/summary-models",
          servicedouble::ScriptedReply::respond(servicedouble::Reply::json(
              200,
              {{"models", {{{"id", "openai:gpt-6-luna"}, {"label", "Luna"}, {"available", true}}}},
               {"default_model_id", "openai:gpt-6-luna"}})));
    app_.emplace(fixtureLaunch(double_.baseURL()), name());
    ASSERT_TRUE(app_->waitRevealed());
    ASSERT_TRUE(app_->openNote(meeting_));
    ASSERT_TRUE(app_->ask("Click", "[data-action=CHAT]"));
    ASSERT_TRUE(app_->waitFor([&](const json&) {
      return chatText(".chat-status") == "このノートについて質問できます。";
    })) << readFile(app_->output()).substr(0, 4000);
  }

  void TearDown() override {
    if (!app_) return;
    app_->child().signal(SIGTERM);
    EXPECT_EQ(app_->child().waitExit(kStepTimeout), std::optional<int>(0))
        << outputTail(app_->output());
  }

  static std::string name() {
    return std::string("rewrite-") +
           ::testing::UnitTest::GetInstance()->current_test_info()->name();
  }

  json textIn(const char* method, const char* selector) {
    auto reply = app_->call(method, g_variant_new("(s)", selector), "(s)");
    if (!reply) return nullptr;
    const gchar* text = nullptr;
    g_variant_get(reply.get(), "(&s)", &text);
    return json::parse(text ? text : "", nullptr, false);
  }
  json chatText(const char* selector) { return textIn("ChatText", selector); }
  json editorText(const char* selector) { return textIn("EditorElementText", selector); }
  bool clickIn(const char* method, const char* selector) {
    return app_
        ->waitFor([&](const json&) {
          return app_->answer(method, g_variant_new("(s)", selector)) == std::optional(true);
        })
        .has_value();
  }

  // A question typed into the note's chat through the test input method.
  bool ask(const char* reading, const char* question) {
    return app_->typeIntoChat(reading, question) && app_->ask("PressKeys", "Return");
  }
  bool rewriteMessage(const std::string& wanted) {
    return app_
        ->waitFor([&](const json&) { return chatText(".chat-rewrite-message") == wanted; }, 40s)
        .has_value();
  }
  // The review's すべて反映, clicked with the chat open above the note.
  bool applyFromTheReview() {
    return app_->waitFor([&](const json&) {
      return editorText(".rewrite-review-title") == "変更案";
    }) && app_->waitFor([](const json& r) {
      return r["chatPane"].is_object() && r["chatPane"]["presented"] == true;
    }) && clickIn("EditorClick", ".rewrite-review-actions .rewrite-primary");
  }
  bool showChatAgain() {
    return app_->ask("Click", "[data-action=CHAT]") && app_->waitFor([](const json& r) {
      return r["chatPane"].is_object() && r["chatPane"]["presented"] == true;
    });
  }
  // The texts of the double's copy of the note, block by block.
  std::vector<std::string> savedTexts() {
    std::vector<std::string> texts;
    const json note = *stores_.meetings->note(meeting_, "RAW");
    for (const json& entry : note["blocks"]) texts.push_back(blockText(entry));
    return texts;
  }

  servicedouble::ServiceDoubleThread double_;
  servicedouble::ServiceStores stores_;
  const std::string meeting_ = servicedouble::FixtureMeetings::kRegular;
  std::optional<App> app_;
};

// Typing just before asking for a rewrite: the rewrite waits for the
// typing's save (held a moment by the service) instead of failing at once
// with an editor refusal that names a connection failure.
TEST_F(RewriteDesktopTest, ARewriteAskedDuringASaveWaitsForIt) {
  double_.service().script("PATCH", "/v1/meetings/" + meeting_ + "/notes/RAW",
                           servicedouble::ScriptedReply::delayHandler(3000ms));
  const std::size_t patches = notePatches(double_.service(), meeting_).size();
  // The question is written first; typed, the note is not yet saved when
  // it is sent.
  ASSERT_TRUE(clickIn("ChatClick", ".chat-draft"));
  ASSERT_TRUE(app_->answer("ChatCompose",
                           g_variant_new("(ss)", "このだんらくをととのえて", "この段落を整えて")) ==
              std::optional<bool>(true));
  ASSERT_TRUE(app_->ask("EditorType", "x"));
  ASSERT_TRUE(showChatAgain());
  ASSERT_TRUE(clickIn("ChatClick", ".chat-draft"));
  ASSERT_TRUE(app_->ask("PressKeys", "Return"));
  ASSERT_TRUE(app_->waitFor([&](const json&) {
    return notePatches(double_.service(), meeting_).size() > patches;
  })) << "the typing's save never left";
  ASSERT_TRUE(rewriteMessage("変更案を用意しました。ノート上で確認できます。"))
      << chatText(".chat-rewrite").dump() << readFile(app_->output()).substr(0, 4000);
  EXPECT_EQ(chatText(".chat-rewrite-error"), "");
  std::this_thread::sleep_for(1s);
  const fs::path review = outputDir() / "rewrite-after-a-save.png";
  ASSERT_TRUE(app_->writeDrawnSnapshot(review));
  std::cout << "rewrite asked during a save: " << review.string() << std::endl;
  ASSERT_TRUE(applyFromTheReview());
  ASSERT_TRUE(rewriteMessage("ノートに変更を反映しました。")) << chatText(".chat-rewrite").dump();
  // The typing was saved first, and the rewrite was made of it.
  EXPECT_EQ(savedTexts(),
            (std::vector<std::string>{"今週の進捗を共有しました。（改稿）",
                                      "リリース日は来月の第二週で確定です。（改稿）",
                                      "次回までに検証環境の手順をまとめます。x（改稿）"}));
  EXPECT_EQ(stores_.rewrites->applies(), 1);
}

}  // namespace
}  // namespace norvale
