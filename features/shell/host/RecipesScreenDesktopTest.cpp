/*
 * Runs the shell page in a window and checks both directions of its traffic: the state drawn after
 * a publish, and the command posted after real pointer or key input. presentPage has to come
 * first; then push publishes a state and waits until the page shows it, and clickAndRead clicks an
 * element and returns the payload that client_ recorded. A click does not change the slot held by
 * the test, so each test plays the application's part and pushes the state that would follow. All
 * waiting is done by running the default GLib context.
 */
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <iostream>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app/composition/BoundShellSlotWires.h"
#include "base/bridge/ShellCommand.h"
#include "features/notes/document/rules/NoteRecoveryWire.h"
#include "features/recipes/rules/RecipeWire.h"
#include "features/shell/host/FakeShellHostClient.h"
#include "features/shell/host/ShellHost.h"
#include "platform/glib/GLibExecutor.h"
#include "platform/glib/GLibTestLoop.h"
#include "platform/gtk/GtkPaneSurface.h"
#include "platform/gtk/GtkTestInput.h"
#include "platform/web/PageFunctionCall.h"
#include "platform/webkit/WebKitDesktopTesting.h"
#include "platform/webkit/WebKitGtkWebView.h"
#include "platform/webkit/WebKitGtkWebViewFactory.h"

// The shell page's recipes screen in a real WebKitGTK view: it draws the
// recipes slot the host admitted (checked by the recipes wire), and the
// user's clicks and typing post the screen's commands with the epoch and
// revisions of the state they acted on.

namespace norvale {
namespace recipes_screen_desktop_test {

using json = nlohmann::json;

// The hexadecimal letters are lower case on purpose: the second test ends by writing kFirst in
// upper case and expects the state to be refused.
constexpr const char* kFirst = "0000000a-0000-4000-8000-00000000000a";
constexpr const char* kSecond = "0000000b-0000-4000-8000-00000000000a";
constexpr const char* kMeeting = "0000000c-0000-4000-8000-00000000000b";

bool waitUntil(const std::function<bool()>& done) {
  return iterateDefaultContextUntil(done, std::chrono::seconds(30));
}

// List rows carry no prompt; with `detail` true the item also has the one shown in the preview.
// The fixed revision 3 is what commands return as itemRevision.
json recipe(const char* id, const char* name, const char* target, bool detail) {
  json item = {{"id", id},
               {"revision", 3},
               {"name", name},
               {"description", "会議の決定事項をまとめます。"},
               {"scenario", "AFTER"},
               {"target", target},
               {"origin", "CURATED"},
               {"saved", false},
               {"canEdit", false},
               {"canCopy", false}};
  if (detail) item["prompt"] = "決定事項と担当者を箇条書きにしてください。";
  return item;
}

// A recipes slot as the palette publishes it: a page of two recipes.
json recipesSlot() {
  // Epoch 4, revision 7, target revision 2, picker revision 5 and the items' revision 3 all
  // differ, so a command that took the wrong counter would show in its payload. The first name
  // contains markup to prove that it is drawn as text.
  return {{"schemaVersion", 2},
          {"epoch", 4},
          {"revision", 7},
          {"targetRevision", 2},
          {"active", true},
          {"loading", false},
          {"loadFailed", false},
          {"status", ""},
          {"tab", "DISCOVER"},
          {"query", ""},
          {"scenario", "ALL"},
          {"items",
           {recipe(kFirst, "<b>議事録</b>の要約", "MULTIPLE", false),
            recipe(kSecond, "次回の議題", "SINGLE", false)}},
          {"canPrevious", false},
          {"canNext", true},
          {"detail", nullptr},
          {"saveAvailable", true},
          {"saveOperation", nullptr},
          {"selectedTarget", nullptr},
          {"targetPicker",
           {{"revision", 5},
            {"query", ""},
            {"loading", false},
            {"status", ""},
            {"items", {{{"id", kMeeting}, {"label", "週次定例"}}}},
            {"canPrevious", false},
            {"canNext", false}}},
          {"models",
           {{{"id", "fast"}, {"label", "標準"}, {"available", true}},
            {{"id", "deep"}, {"label", "高精度"}, {"available", false}}}},
          {"selectedModelId", ""},
          {"run", {{"phase", "IDLE"}, {"ticket", nullptr}}},
          {"lastResultTicket", nullptr},
          {"canRun", false},
          {"canResetRun", false},
          {"canCreate", false},
          {"draftInventory", json::array()},
          {"editorOpen", false}};
}

// The context epoch stays 1, the same as in the list state of presentPage, so the pushed states
// belong to the context that is already open.
json shellState(json recipes) {
  return {{"screen", "RECIPES"},
          {"active", true},
          {"contextEpoch", 1},
          {"title", "レシピ"},
          {"recipeState", std::move(recipes)}};
}

class RecipesScreenDesktopTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    ASSERT_TRUE(initWebKitDesktopForTesting()) << "no display: run inside scripts/desktop-session";
  }

  // The host goes before the window that contains its web view, and while the factory and executor
  // it points to still exist. The short run of the main context lets work left over from the
  // destruction finish before the next test.
  void TearDown() override {
    host_.reset();
    if (window_) gtk_widget_destroy(window_);
    iterateDefaultContextFor(std::chrono::milliseconds(50));
  }

  void presentPage() {
    window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_default_size(GTK_WINDOW(window_), 1000, 760);
    ShellHostEnvironment environment;
    environment.webViews = &factory_;
    environment.executor = &executor_;
    environment.packagedRoot = NORVALE_SHELL_RESOURCES_DIR;
    environment.wires = boundShellSlotWires();
    // The cast holds because factory_ makes WebKitGTK views. The widget is put into the window
    // here, so that it gets a place on the screen that clicks can reach.
    environment.surfaceFor = [this](WebView& web) {
      GtkWidget* widget = static_cast<WebKitGtkWebView&>(web).widget();
      gtk_container_add(GTK_CONTAINER(window_), widget);
      return std::make_shared<GtkPaneSurface>(widget);
    };
    host_ = std::make_unique<ShellHost>(std::move(environment), std::nullopt, std::nullopt, false);
    // Set before start(), so that the presentation or a failure during loading is counted.
    host_->setClient(client_);
    gtk_widget_show_all(window_);
    // The page starts on the notes list, from whose sidebar the first test opens the recipes.
    host_->publish(json{{"screen", "LIST"},
                        {"view", "ALL"},
                        {"active", true},
                        {"contextEpoch", 1},
                        {"title", "ノート"},
                        {"meetings", json::array()}},
                   std::nullopt);
    host_->start();
    // A reported failure ends the wait as well, so a page that cannot load fails at the next line
    // without using up the 30 seconds.
    ASSERT_TRUE(waitUntil([this] { return host_->isPresented() || client_->failures > 0; }));
    ASSERT_EQ(client_->failures, 0);
  }

  // Runs `body` as a function in the page and waits for its answer; the members of `arguments` are
  // visible in it as variables, as `selector` is in clickOn. Without an answer in time it returns
  // a failed result, so callers can still read `succeeded`.
  PageCallResult privateCall(const std::string& body, json arguments = json::object()) {
    std::optional<PageCallResult> result;
    host_->web().callPageFunction(PageFunctionCall{body, std::move(arguments)},
                                  [&result](PageCallResult answer) { result = std::move(answer); });
    EXPECT_TRUE(waitUntil([&result] { return result.has_value(); })) << body;
    return result.value_or(PageCallResult::failed("watchdog"));
  }

  void push(const json& state) {
    const std::int64_t before = host_->revision();
    host_->publish(state, std::nullopt);
    ASSERT_EQ(client_->failures, 0) << "the host refused the state";
    ASSERT_GT(host_->revision(), before) << "the host did not take the state";
    const std::string revision = std::to_string(host_->revision());
    // Taking a state and drawing it are separate steps. Clicking before the page shows the new
    // revision could hit the old layout or post the old revisions. The data attribute is text, so
    // the number is compared as a string.
    ASSERT_TRUE(waitUntil([&] {
      auto shown = privateCall("return document.querySelector('.shell-screen').dataset.revision");
      return shown.succeeded && shown.value == revision;
    }));
  }

  // Sends a real pointer click to the element's centre. False means that no element matched; true
  // says only that the click was sent, so callers wait for its effect. The element is scrolled
  // into view first, because a point outside the visible page cannot be clicked.
  bool clickOn(const std::string& selector) {
    auto centre = privateCall(
        "const n=document.querySelector(selector);if(!n)return null;n.scrollIntoView({block:"
        "'center'});const r=n.getBoundingClientRect();return {x:r.x+r.width/2,y:r.y+r.height/2};",
        {{"selector", selector}});
    if (!centre.succeeded || !centre.value.is_object()) return false;
    GtkWidget* web = static_cast<WebKitGtkWebView&>(host_->web()).widget();
    int x = 0;
    int y = 0;
    int ox = 0;
    int oy = 0;
    gtk_widget_translate_coordinates(web, window_, centre.value["x"].get<double>(),
                                     centre.value["y"].get<double>(), &x, &y);
    // The page gives a position within the web view, which is moved to the window and then to the
    // screen. With the window at (100, 50) and the web view in its corner, a centre of (300, 200)
    // is clicked at (400, 250).
    gdk_window_get_origin(gtk_widget_get_window(window_), &ox, &oy);
    clickScreenForTesting(ox + x, oy + y);
    return true;
  }

  // The payload of the first command `action` posted after `from` commands.
  std::optional<json> posted(const std::string& action, std::size_t from) {
    // Commands with other actions may arrive in between and are passed over. If none matches
    // within the time limit the result is nullopt, which compares unequal to any expected payload.
    const bool arrived = waitUntil([&] {
      for (std::size_t i = from; i < client_->commands.size(); ++i)
        if (client_->commands[i].action() == action) return true;
      return false;
    });
    if (!arrived) return std::nullopt;
    for (std::size_t i = from; i < client_->commands.size(); ++i)
      if (client_->commands[i].action() == action) return client_->commands[i].payload();
    return std::nullopt;
  }

  std::optional<json> clickAndRead(const std::string& selector, const std::string& action) {
    // Counted before the click, so that an earlier command with the same action is not taken for
    // the answer to this one.
    const std::size_t from = client_->commands.size();
    if (!clickOn(selector)) return std::nullopt;
    return posted(action, from);
  }

  GLibExecutor executor_;
  WebKitGtkWebViewFactory factory_;
  GtkWidget* window_ = nullptr;
  std::unique_ptr<ShellHost> host_;
  std::shared_ptr<FakeShellHostClient> client_ = std::make_shared<FakeShellHostClient>();
};

TEST_F(RecipesScreenDesktopTest, TheSidebarOpensRecipesAndTheListPostsWithItsRevisions) {
  presentPage();
  // The payload is an empty object, since no recipes state has been shown whose epoch it could
  // carry. The screen changes only with the push below.
  EXPECT_EQ(clickAndRead("[data-action=OPEN_RECIPES]", "OPEN_RECIPES"), json::object());

  json slot = recipesSlot();
  // Checks the test's own data against the wire first, so that a mistake in it fails here and not
  // as a refused publish.
  ASSERT_TRUE(RecipeWire::state(slot));
  push(shellState(slot));
  auto drawn = privateCall(
      "return {rows:Array.from(document.querySelectorAll('.recipe-open')).map(n=>n.dataset.id),"
      "names:Array.from(document.querySelectorAll('.recipe-name')).map(n=>n.textContent),"
      "bold:document.querySelectorAll('.recipe-list b').length,"
      "next:document.querySelector('[data-action=PAGE_RECIPES]:last-child').disabled,"
      "detail:document.querySelector('.recipe-detail').textContent}");
  ASSERT_TRUE(drawn.succeeded) << drawn.failure;
  EXPECT_EQ(drawn.value["rows"], (json{kFirst, kSecond}));
  EXPECT_EQ(drawn.value["names"], (json{"<b>議事録</b>の要約", "次回の議題"}))
      << "a recipe's name is text, never markup";
  // No b element in the list: the tags in the first name did not become markup.
  EXPECT_EQ(drawn.value["bold"], 0);
  // The last paging button is the one for the next page, enabled because canNext is true.
  EXPECT_EQ(drawn.value["next"], false);
  EXPECT_EQ(drawn.value["detail"], "レシピを選ぶと内容が表示されます。");

  // Epoch and revision come from the slot, itemRevision from the row that was clicked.
  EXPECT_EQ(clickAndRead(std::string("[data-action=PREVIEW_RECIPE][data-id='") + kSecond + "']",
                         "PREVIEW_RECIPE"),
            (json{{"recipeEpoch", 4}, {"revision", 7}, {"id", kSecond}, {"itemRevision", 3}}));
  EXPECT_EQ(clickAndRead("[data-action=PAGE_RECIPES]:last-child", "PAGE_RECIPES"),
            (json{{"recipeEpoch", 4}, {"revision", 7}, {"direction", "NEXT"}}));
  EXPECT_EQ(clickAndRead(".recipe-tabs [data-view=MINE]", "LOAD_RECIPES"),
            (json{{"recipeEpoch", 4}, {"tab", "MINE"}, {"query", ""}, {"scenario", "ALL"}}));
  // The tab is still DISCOVER although MINE was clicked just before: the page reports the state it
  // was last given, and no push followed that click.
  EXPECT_EQ(clickAndRead(".recipe-scenarios [data-choice=DURING]", "LOAD_RECIPES"),
            (json{{"recipeEpoch", 4}, {"tab", "DISCOVER"}, {"query", ""}, {"scenario", "DURING"}}));

  // Typing in the search field sends the text once the typing pauses.
  ASSERT_TRUE(clickOn(".recipe-query"));
  const std::size_t from = client_->commands.size();
  // Keys go to whatever has the focus, so typing waits until the search field has it.
  ASSERT_TRUE(waitUntil([&] {
    return privateCall("return document.activeElement.className").value == "recipe-query";
  }));
  for (const char* key : {"a", "b"}) ASSERT_TRUE(pressAcceleratorForTesting(key));
  // posted returns the first matching command, so one sent after each key would give the query "a"
  // here and fail. Getting "ab" shows that both keys went into a single request.
  EXPECT_EQ(posted("LOAD_RECIPES", from),
            (json{{"recipeEpoch", 4}, {"tab", "DISCOVER"}, {"query", "ab"}, {"scenario", "ALL"}}));
  EXPECT_EQ(clickAndRead("[data-action=CLOSE_RECIPES]", "CLOSE_RECIPES"), json::object());
  EXPECT_EQ(client_->failures, 0);
}

TEST_F(RecipesScreenDesktopTest, ThePreviewPicksTargetAndModelAndRunsWhatItShows) {
  presentPage();
  json slot = recipesSlot();
  // A non-null detail opens the preview, and the matching row is marked as current. No target or
  // model is chosen yet, so the run button is disabled, as is the model chip whose `available` is
  // false.
  slot["detail"] = recipe(kFirst, "<b>議事録</b>の要約", "MULTIPLE", true);
  push(shellState(slot));
  auto shown = privateCall(
      "const d=document.querySelector('.recipe-detail');return {prompt:d.querySelector("
      "'.recipe-prompt').textContent,run:d.querySelector('.recipe-run').disabled,deep:d."
      "querySelector('[data-choice=deep]').disabled,current:document.querySelector("
      "'.recipe-open[aria-current=true]').dataset.id}");
  ASSERT_TRUE(shown.succeeded) << shown.failure;
  EXPECT_EQ(shown.value, (json{{"prompt", "決定事項と担当者を箇条書きにしてください。"},
                               {"run", true},
                               {"deep", true},
                               {"current", kFirst}}));

  // The command carries the wanted value, not a request to toggle: the recipe is unsaved, so it
  // asks for true.
  EXPECT_EQ(clickAndRead(".recipe-saved-toggle", "SET_RECIPE_SAVED"), (json{{"recipeEpoch", 4},
                                                                            {"revision", 7},
                                                                            {"id", kFirst},
                                                                            {"itemRevision", 3},
                                                                            {"saved", true}}));
  // A choice of target names the picker's revision 5, not the slot's 7 or the target revision 2.
  // The whole workspace has no id of its own, hence null; a meeting's row sends its id with kind
  // MEETINGS.
  EXPECT_EQ(clickAndRead(".recipe-target-wide [data-action=SELECT_RECIPE_TARGET]",
                         "SELECT_RECIPE_TARGET"),
            (json{{"recipeEpoch", 4},
                  {"targetPickerRevision", 5},
                  {"kind", "WORKSPACE"},
                  {"id", nullptr}}));
  EXPECT_EQ(clickAndRead(std::string(".recipe-target-rows [data-id='") + kMeeting + "']",
                         "SELECT_RECIPE_TARGET"),
            (json{{"recipeEpoch", 4},
                  {"targetPickerRevision", 5},
                  {"kind", "MEETINGS"},
                  {"id", kMeeting}}));
  EXPECT_EQ(clickAndRead("[data-choice=fast]", "SELECT_RECIPE_MODEL"),
            (json{{"recipeEpoch", 4}, {"modelId", "fast"}}));

  // With a target and a model the run carries every revision it was drawn from.
  slot["selectedTarget"] = {{"kind", "WORKSPACE"},
                            {"ids", json::array()},
                            {"label", "現在閲覧できるワークスペースのノート"}};
  // Raised from 2 to 3 along with the new target. The run command below has to return 3, which
  // shows that it reads the latest state and not the one the preview was first drawn from.
  slot["targetRevision"] = 3;
  slot["selectedModelId"] = "fast";
  slot["canRun"] = true;
  ASSERT_TRUE(RecipeWire::state(slot));
  push(shellState(slot));
  EXPECT_EQ(clickAndRead(".recipe-run", "RUN_RECIPE"), (json{{"recipeEpoch", 4},
                                                             {"revision", 7},
                                                             {"id", kFirst},
                                                             {"itemRevision", 3},
                                                             {"targetRevision", 3},
                                                             {"modelId", "fast"}}));

  const std::string path =
      (std::filesystem::path(NORVALE_SHELL_TEST_OUTPUT_DIR) / "shell-recipes-preview.png").string();
  // Empty until the callback answers, so the wait can tell a snapshot still being written from one
  // that failed. The picture is for people to look at; the test checks only that it was written.
  std::optional<bool> written;
  host_->web().writeSnapshotPNG(path, [&](bool ok, const std::string&) { written = ok; });
  ASSERT_TRUE(waitUntil([&] { return written.has_value(); }));
  ASSERT_TRUE(*written);
  std::cout << "recipes screen: " << path << std::endl;

  // A run's result offers opening it; a slot the recipes wire refuses never
  // reaches the page.
  slot["canRun"] = false;
  // The ticket names the run, and the commands for its result, retry and reset return it with the
  // epoch alone. Any well-formed id serves, so kSecond is used again.
  slot["run"] = {{"phase", "RESULT"}, {"ticket", kSecond}};
  slot["canResetRun"] = true;
  push(shellState(slot));
  EXPECT_EQ(clickAndRead(".recipe-notice [data-action=OPEN_RECIPE_RESULT]", "OPEN_RECIPE_RESULT"),
            (json{{"recipeEpoch", 4}, {"ticket", kSecond}}));
  // A run of unknown outcome is retried as it was, or given up.
  slot["run"] = {{"phase", "RETRY"}, {"ticket", kSecond}};
  push(shellState(slot));
  EXPECT_EQ(clickAndRead(".recipe-notice [data-action=RETRY_RECIPE_RUN]", "RETRY_RECIPE_RUN"),
            (json{{"recipeEpoch", 4}, {"ticket", kSecond}}));
  // The same pushed state offers both choices: the retry click above changed nothing on the page,
  // so the reset button is still there.
  EXPECT_EQ(clickAndRead(".recipe-notice [data-action=RESET_RECIPE_RUN]", "RESET_RECIPE_RUN"),
            (json{{"recipeEpoch", 4}, {"ticket", kSecond}}));
  json refused = slot;
  refused["items"][0]["id"] = "0000000A-0000-4000-8000-00000000000A";
  // push() cannot be used here, as it demands that the host accept the state. A refusal leaves the
  // revision as it was and reports one failure, and both can be read directly after publish().
  const std::int64_t revision = host_->revision();
  host_->publish(shellState(refused), std::nullopt);
  EXPECT_EQ(host_->revision(), revision);
  EXPECT_EQ(client_->failures, 1);
}

// A grey 実行 says beside it what it waits for; with a full page of
// meetings the picker and the model chips stay in view with it, and a
// choice made by a click changes the reason to what is still missing.
TEST_F(RecipesScreenDesktopTest, AGreyRunSaysWhatItWaitsForWithTheChoicesInView) {
  presentPage();
  json slot = recipesSlot();
  slot["detail"] = recipe(kFirst, "議事録の要約", "MULTIPLE", true);
  json rows = json::array();
  for (int i = 0; i < 20; ++i) {
    char id[40];
    // The id is numbered from 0 and the label from 1: i = 7 gives
    // 00000007-0000-4000-8000-00000000000b and "週次定例 8". An id has 36 characters, so it fits the
    // buffer with its terminator.
    std::snprintf(id, sizeof id, "0000%04d-0000-4000-8000-00000000000b", i);
    rows.push_back({{"id", id}, {"label", "週次定例 " + std::to_string(i + 1)}});
  }
  slot["targetPicker"]["items"] = rows;
  ASSERT_TRUE(RecipeWire::state(slot));
  push(shellState(slot));

  // Where a person looking at 実行 sees the reason, the picker and the chips.
  const std::string layout =
      "document.querySelector('.recipe-run').scrollIntoView({block:'end'});"
      "const box=(s)=>{const n=document.querySelector(s);if(!n)return null;"
      "const r=n.getBoundingClientRect();return "
      "{top:r.top,bottom:r.bottom,left:r.left,right:r.right};};"
      "return {height:innerHeight,run:box('.recipe-run'),hint:box('.recipe-run-hint'),"
      "text:(document.querySelector('.recipe-run-hint')||{}).textContent,"
      "described:document.querySelector('.recipe-run').getAttribute('aria-describedby'),"
      "query:box('.recipe-target-query'),chips:box('.recipe-model-choices'),"
      "grey:document.querySelector('.recipe-run').disabled}";
  // The script scrolls the run button into view and then measures, so it is run again after each
  // push. An element that does not exist gives null in place of a box.
  auto drawn = privateCall(layout);
  ASSERT_TRUE(drawn.succeeded) << drawn.failure;
  EXPECT_EQ(drawn.value["text"], "モデルと対象を選ぶと実行できます") << drawn.value.dump();
  // The reason is tied to the button by id, so assistive technology can read it out with the
  // button.
  EXPECT_EQ(drawn.value["described"], "recipe-run-hint");
  EXPECT_EQ(drawn.value["grey"], true);
  const double height = drawn.value["height"].get<double>();
  // The boxes are relative to the viewport, so a top of at least 0 and a bottom within innerHeight
  // mean that the part is in view over its full height.
  for (const char* part : {"run", "hint", "query", "chips"}) {
    ASSERT_TRUE(drawn.value[part].is_object()) << part;
    EXPECT_GE(drawn.value[part]["top"].get<double>(), 0) << part << " " << drawn.value.dump();
    EXPECT_LE(drawn.value[part]["bottom"].get<double>(), height)
        << part << " " << drawn.value.dump();
  }
  // Beside the button: on its line, after it.
  EXPECT_LT(drawn.value["hint"]["top"].get<double>(), drawn.value["run"]["bottom"].get<double>());
  EXPECT_GT(drawn.value["hint"]["bottom"].get<double>(), drawn.value["run"]["top"].get<double>());
  EXPECT_GE(drawn.value["hint"]["left"].get<double>(), drawn.value["run"]["right"].get<double>());

  EXPECT_EQ(clickAndRead("[data-choice=fast]", "SELECT_RECIPE_MODEL"),
            (json{{"recipeEpoch", 4}, {"modelId", "fast"}}));
  // The click only posted the choice. The state that contains it is pushed here, and the text then
  // drops the model and asks for the target alone.
  slot["selectedModelId"] = "fast";
  push(shellState(slot));
  drawn = privateCall(layout);
  ASSERT_TRUE(drawn.succeeded) << drawn.failure;
  EXPECT_EQ(drawn.value["text"], "対象を選ぶと実行できます");
  const std::string path =
      (std::filesystem::path(NORVALE_SHELL_TEST_OUTPUT_DIR) / "shell-recipes-run-hint.png")
          .string();
  std::optional<bool> written;
  host_->web().writeSnapshotPNG(path, [&](bool ok, const std::string&) { written = ok; });
  ASSERT_TRUE(waitUntil([&] { return written.has_value(); }));
  ASSERT_TRUE(*written);
  std::cout << "recipes screen, a grey run: " << path << std::endl;

  // Completes the choice with the first meeting of the picker, whose label is numbered 1.
  slot["selectedTarget"] = {
      {"kind", "MEETINGS"}, {"ids", {rows[0]["id"]}}, {"label", "週次定例 1"}};
  slot["targetRevision"] = 3;
  slot["canRun"] = true;
  ASSERT_TRUE(RecipeWire::state(slot));
  push(shellState(slot));
  drawn = privateCall(layout);
  ASSERT_TRUE(drawn.succeeded) << drawn.failure;
  EXPECT_EQ(drawn.value["grey"], false);
  // Null means that the element is gone from the page, not merely hidden or empty.
  EXPECT_TRUE(drawn.value["hint"].is_null()) << "no reason once the run can start";
  EXPECT_EQ(client_->failures, 0);
}

}  // namespace recipes_screen_desktop_test
}  // namespace norvale
