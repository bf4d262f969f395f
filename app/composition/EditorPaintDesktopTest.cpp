#include "app/composition/AppDesktopHarnessForTesting.h"

// What is typed into the note is on the screen at once: each step is typed
// by real input (keys, and the input method for Japanese), and the picture
// of the window must show the new block's text where the editor lays it
// out, without the note being opened again, and the shell page's footer
// over the note still drawn over it.

namespace norvale {
namespace {

using namespace desktop;

class EditorPaintDesktopTest : public AppDesktopTest {};

json editorBoxOf(App& app, const std::string& selector) {
  auto reply = app.call("EditorBox", g_variant_new("(s)", selector.c_str()), "(s)");
  if (!reply) return nullptr;
  const gchar* text = nullptr;
  g_variant_get(reply.get(), "(&s)", &text);
  return json::parse(text ? text : "", nullptr, false);
}

// The index of the first block holding `text`, as the editor holds them.
std::optional<std::size_t> blockHolding(App& app, const std::string& text) {
  const auto blocks = app.editorText();
  if (!blocks) return std::nullopt;
  for (std::size_t i = 0; i < blocks->size(); ++i)
    if ((*blocks)[i].find(text) != std::string::npos) return i;
  return std::nullopt;
}

bool editorHolds(App& app, const std::string& text) {
  const auto blocks = app.editorText();
  return blocks && std::any_of(blocks->begin(), blocks->end(), [&](const std::string& block) {
           return block.find(text) != std::string::npos;
         });
}

TEST_F(EditorPaintDesktopTest, WhatIsTypedIntoTheNoteReachesTheScreenAtOnce) {
  servicedouble::ServiceDoubleThread double_;
  const servicedouble::ServiceStores stores = servicedouble::installAllRoutes(double_.service());
  seedFixtureAccount(stores);
  App app(fixtureLaunch(double_.baseURL()), "editor-paint");
  ASSERT_TRUE(app.waitRevealed());
  const std::string meeting = servicedouble::FixtureMeetings::kRegular;
  ASSERT_TRUE(app.openNote(meeting));
  ASSERT_TRUE(app.waitFor([&](const json& r) {
    return r["noteMeetingID"] == meeting && r["noteEditorStage"] == "APPLIED";
  }));
  std::this_thread::sleep_for(1500ms);

  struct Step {
    const char* name;
    std::function<bool()> type;
    const char* shows;  // what the editor holds once it was typed
  };
  const auto keys = [&](std::vector<const char*> pressed) {
    for (const char* key : pressed)
      if (!app.ask("PressKeysNow", key)) return false;
    return true;
  };
  // Into the block that has the keyboard focus, key by key (the testing
  // control's typing first clicks at the end of the last block with text,
  // which an empty new block is not).
  const auto typeKeys = [&](const std::string& text) {
    for (char c : text) {
      const std::string key = c == ' ' ? "space" : c == '-' ? "minus" : std::string(1, c);
      if (!app.ask("PressKeysNow", key)) return false;
    }
    return true;
  };
  const std::vector<Step> steps = {
      {"a new bullet block",
       [&] { return app.ask("EditorType", " x") && keys({"Return"}) && typeKeys("- first point"); },
       "first point"},
      {"the next bullet block", [&] { return keys({"Return"}) && typeKeys("second point"); },
       "second point"},
      {"a Japanese line through the input method",
       [&] {
         return keys({"Return", "Return"}) &&
                app.answer("EditorCompose",
                           g_variant_new("(ss)", "にほんごのぎょう", "日本語の行を追加しました")) ==
                    std::optional<bool>(true);
       },
       "日本語の行を追加しました"},
  };
  std::vector<std::string> faults;
  int n = 0;
  for (const Step& step : steps) {
    SCOPED_TRACE(step.name);
    ASSERT_TRUE(step.type());
    ASSERT_TRUE(app.waitFor([&](const json&) { return editorHolds(app, step.shows); }))
        << "the editor does not hold " << step.shows;
    // Time enough for any frame the change asked for.
    std::this_thread::sleep_for(1200ms);
    const fs::path shot = outputDir() / ("editor-paint-" + std::to_string(++n) + ".png");
    ASSERT_TRUE(app.writeDrawnSnapshot(shot));
    std::cout << step.name << ": " << shot.string() << std::endl;
    const auto corner = mainWindowCorner();
    ASSERT_TRUE(corner);
    // Every block typed so far: a new block may also take an earlier one's
    // place in the page.
    for (const Step* typed = steps.data(); typed <= &step; ++typed) {
      const auto index = blockHolding(app, typed->shows);
      ASSERT_TRUE(index) << typed->shows;
      const json box =
          editorBoxOf(app, ".note-body > :nth-child(" + std::to_string(*index + 1) + ")");
      ASSERT_TRUE(box.is_object()) << box.dump();
      const int ink = inkPixels(shot, static_cast<int>(box["x"].get<double>()) - (*corner)[0],
                                static_cast<int>(box["y"].get<double>()) - (*corner)[1],
                                static_cast<int>(box["width"].get<double>()),
                                static_cast<int>(box["height"].get<double>()));
      std::cout << "  「" << typed->shows << "」 at " << box.dump() << ": " << ink << " ink pixels"
                << std::endl;
      if (ink < 40)
        faults.push_back(std::string("after ") + step.name + ", 「" + typed->shows + "」 at " +
                         box.dump() + ": " + std::to_string(ink) + " ink pixels (" + shot.string() +
                         ")");
    }
    // The shell page's footer over the note, with its 録音と文字起こし,
    // stays drawn over what the editor drew beneath it.
    const int footer = shellInkPixels(app, shot, ".note-footer [data-action=AUDIO]");
    std::cout << "  the footer's 録音と文字起こし: " << footer << " ink pixels" << std::endl;
    if (footer < 40)
      faults.push_back(std::string("after ") + step.name + ", the footer's 録音と文字起こし: " +
                       std::to_string(footer) + " ink pixels (" + shot.string() + ")");
  }
  EXPECT_TRUE(faults.empty()) << "typed content not painted:\n"
                              << [&] {
                                   std::string text;
                                   for (const std::string& fault : faults)
                                     text += "  " + fault + "\n";
                                   return text;
                                 }();
  app.expectEndsOnSignal();
}

// A word composed through the input method into a new, empty list item
// stays in that item: a bullet made by Ctrl+Shift+8, the next one made by
// Enter, a numbered item made by Ctrl+Shift+7. Each is typed by real keys
// and composed by the test input method, then looked at in the page and
// at the service.
TEST_F(EditorPaintDesktopTest, AWordComposedIntoANewListItemKeepsTheItem) {
  servicedouble::ServiceDoubleThread double_;
  const servicedouble::ServiceStores stores = servicedouble::installAllRoutes(double_.service());
  seedFixtureAccount(stores);
  App app(fixtureLaunch(double_.baseURL()), "editor-compose-list");
  ASSERT_TRUE(app.waitRevealed());
  const std::string meeting = servicedouble::FixtureMeetings::kRegular;
  ASSERT_TRUE(app.openNote(meeting));
  ASSERT_TRUE(app.waitFor([&](const json& r) {
    return r["noteMeetingID"] == meeting && r["noteEditorStage"] == "APPLIED";
  }));
  struct Case {
    const char* name;
    std::vector<const char*> keys;  // after the end of the last block
    const char* selector;           // the last block, as it must stay
    const char* kind;
    const char* reading;
    const char* word;
  };
  const std::vector<Case> cases{{"a bullet made by Ctrl+Shift+8",
                                 {"Return", "<Primary><Shift>8"},
                                 ".block-bullet",
                                 "BULLET",
                                 "よっつめ",
                                 "四つ目"},
                                {"the next bullet made by Enter",
                                 {"Return"},
                                 ".block-bullet",
                                 "BULLET",
                                 "いつつめ",
                                 "五つ目"},
                                {"a numbered item made by Ctrl+Shift+7",
                                 {"Return", "<Primary><Shift>7"},
                                 ".block-numbered",
                                 "NUMBERED",
                                 "むっつめ",
                                 "六つ目"}};
  ASSERT_TRUE(app.ask("EditorType", " x"));
  int n = 0;
  for (const Case& step : cases) {
    SCOPED_TRACE(step.name);
    for (const char* key : step.keys) ASSERT_TRUE(app.ask("PressKeysNow", key));
    const std::string last = std::string(".note-body > ") + step.selector + ":last-child";
    ASSERT_TRUE(app.waitFor([&](const json&) { return editorBoxOf(app, last).is_object(); }))
        << "no new " << step.kind << " item";
    ASSERT_EQ(app.answer("EditorCompose", g_variant_new("(ss)", step.reading, step.word)),
              std::optional<bool>(true));
    ASSERT_TRUE(app.waitFor([&](const json&) { return editorHolds(app, step.word); }));
    EXPECT_TRUE(editorBoxOf(app, last).is_object())
        << "the item lost its kind once the word was committed";
    const auto index = blockHolding(app, step.word);
    ASSERT_TRUE(index);
    EXPECT_EQ(*index + 1, app.editorText()->size()) << "the word is not in the last block";
    // At the service: the item with the word, of its kind.
    ASSERT_TRUE(app.waitFor([&](const json&) {
      for (const json& patch : notePatches(double_.service(), meeting))
        for (const json& operation : patch.value("block_operations", json::array()))
          if (operation.value("block", json()).is_object() && blockText(operation) == step.word &&
              operation["block"].value("kind", "") == step.kind)
            return true;
      return false;
    })) << "the service never stored 「"
        << step.word << "」 as " << step.kind;
    const fs::path shot = outputDir() / ("editor-compose-list-" + std::to_string(++n) + ".png");
    ASSERT_TRUE(app.writeDrawnSnapshot(shot));
    std::cout << step.name << ": " << shot.string() << std::endl;
  }
  app.expectEndsOnSignal();
}

// A reading composed into the note's title through the input method: the
// title keeps what was committed, after the title as it was, and nothing
// of the reading.
TEST_F(EditorPaintDesktopTest, ATitleComposedThroughTheInputMethodKeepsWhatWasCommitted) {
  servicedouble::ServiceDoubleThread double_;
  const servicedouble::ServiceStores stores = servicedouble::installAllRoutes(double_.service());
  seedFixtureAccount(stores);
  App app(fixtureLaunch(double_.baseURL()), "editor-compose-title");
  ASSERT_TRUE(app.waitRevealed());
  const std::string meeting = servicedouble::FixtureMeetings::kRegular;
  const auto before = stores.meetings->meeting(meeting, kUser);
  ASSERT_TRUE(before);
  const std::string title = before->value("title", "");
  ASSERT_TRUE(app.openNote(meeting));
  ASSERT_TRUE(app.waitFor([&](const json& r) {
    return r["noteMeetingID"] == meeting && r["noteEditorStage"] == "APPLIED";
  }));
  ASSERT_TRUE(app.ask("Click", ".note-title-field"));
  ASSERT_TRUE(app.shellShows(".note-title-field:focus"));
  ASSERT_TRUE(app.ask("PressKeysNow", "End"));
  ASSERT_EQ(app.answer("ShellCompose", g_variant_new("(ss)", "のかいぎ", "の会議")),
            std::optional<bool>(true));
  ASSERT_TRUE(app.ask("PressKeysNow", "Return"));
  ASSERT_TRUE(app.waitFor([&](const json&) {
    const auto record = stores.meetings->meeting(meeting, kUser);
    return record && record->value("title", "") != title;
  })) << "the title was never saved";
  EXPECT_EQ(stores.meetings->meeting(meeting, kUser)->value("title", ""), title + "の会議");
  const fs::path shot = outputDir() / "editor-compose-title.png";
  ASSERT_TRUE(app.writeDrawnSnapshot(shot));
  std::cout << "the title: " << shot.string() << std::endl;
  app.expectEndsOnSignal();
}

}  // namespace
}  // namespace norvale
