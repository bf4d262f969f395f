/*
 * Exercises the host against a fake web view, a fake pane and a manual executor, so page answers,
 * load steps and the passing of time are all made by hand. SetUp() builds a host that is not yet
 * presented; load() and reveal() take it through the page load, the bootstrap answer and the
 * presentation check, and post() speaks as the page. An answered page call leaves the pending
 * list, so index 0 is the oldest call still waiting. The tests then look at what was sent, which
 * commands arrived and how often failure was told.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "base/async/ManualExecutor.h"
#include "base/files/TemporaryDirectoryForTesting.h"
#include "features/recipes/host/RecipeEditorHost.h"
#include "features/recipes/rules/RecipeDraftFields.h"
#include "platform/ui/FakeEditorPaneMount.h"
#include "platform/ui/FakePaneSurface.h"
#include "platform/web/FakeWebView.h"
#include "platform/web/FakeWebViewFactory.h"
#include "platform/web/NavigationAction.h"

namespace norvale {
namespace {

using json = nlohmann::json;
using namespace std::chrono_literals;

constexpr char kPage[] = "norvale-jp-recipe-editor://app/index.html";
// This id and the draft id below appear in the states, the posted commands and the snapshots
// alike, so a refusal in these tests does not come from ids that differ.
constexpr char kGeneration[] = "0f8fad5b-d9cb-469f-a165-70867728950e";
constexpr char kDraft[] = "7c9e6679-7425-40de-944b-e07fc1f90ae7";

// A complete state that passes the host's check, with context epoch 1 to match the default of
// post(). Changing `status` alters the bytes without touching any other field, which is how tests
// make a state count as new.
json editorState(bool active = true, std::string status = "") {
  return {{"schemaVersion", 1},
          {"contextEpoch", 1},
          {"active", active},
          {"editingGeneration", kGeneration},
          {"clientDraftId", kDraft},
          {"itemId", nullptr},
          {"baseVersion", 0},
          {"draftSeq", 0},
          {"acceptedSeq", 0},
          {"durableSeq", 0},
          {"acknowledgedSeq", 0},
          {"compositionGeneration", 0},
          {"composing", false},
          {"saveState", "LOCAL_SAVED"},
          {"display", "LOCAL"},
          {"fields", RecipeDraftFields::blank().wire()},
          {"fieldErrors", json::array()},
          {"status", std::move(status)},
          {"canSave", false},
          {"canDelete", false},
          {"canUseSaved", false},
          {"pendingOperation", nullptr},
          {"conflict", nullptr},
          {"deleteConfirmation", nullptr},
          {"discardConfirmation", nullptr},
          {"draftRefusal", nullptr},
          {"closeRequestId", nullptr},
          {"models", json::array()}};
}

// The members are public because the breakage cases reach them through a reference to this base
// class, which protected access would not allow from a derived test.
class RecipeEditorHostTest : public ::testing::Test {
 public:
  ManualExecutor executor;
  files::TemporaryDirectoryForTesting folder;
  FakeWebViewFactory views;
  std::shared_ptr<FakePaneSurface> surface = std::make_shared<FakePaneSurface>();
  std::shared_ptr<FakeEditorPaneMount> mount;
  // Declared after the executor, folder and view factory it was built from, so it is destroyed
  // before them.
  std::unique_ptr<RecipeEditorHost> host;
  std::vector<RecipeEditorCommand> commands;
  int failures = 0;
  // Feeds the validator's rate clock. It stands still here, whatever the executor's time does.
  double now = 10;
  // Counts up with each post(), including those the host refuses, so no number is used twice by
  // one host.
  std::int64_t seq = 0;

  RecipeEditorHostEnvironment environment() {
    RecipeEditorHostEnvironment environment;
    environment.webViews = &views;
    environment.executor = &executor;
    environment.root = folder.path();
    // Runs inside the host's constructor, so `mount` is set before any present(). Each host gets
    // its own mount, over the one shared surface.
    environment.mountFor = [this](WebView&) {
      mount = std::make_shared<FakeEditorPaneMount>(surface);
      return mount;
    };
    environment.pageColor = UIColor{0.97, 0.97, 0.95, 1};
    environment.validatorClock = [this] { return now; };
    return environment;
  }

  void SetUp() override {
    // The script must exist before the host is built, or the constructor throws.
    std::ofstream(folder.path() / "recipe-editor.js") << "/* editor */";
    surface->setWindowForTesting(7);
    surface->setVisibleForTesting(true);
    // Visible and key together are what lets a reveal give the page focus.
    surface->setKeyForTesting(true);
    // On a repeated SetUp() the new host is built before the old one is destroyed, and `mount`
    // already points to the new host's mount by then.
    host = std::make_unique<RecipeEditorHost>(environment());
    host->onCommand = [this](const RecipeEditorCommand& command) { commands.push_back(command); };
    host->onFailure = [this] { ++failures; };
  }

  FakeWebView& web() { return *views.lastView(); }
  const PageFunctionCall& call(std::size_t index) {
    return web().pendingPageCalls().at(index).call;
  }

  // Walks the load in engine order. The commit has to come before the finish, because the host
  // reads the view's current URL when the load finishes. A failed ASSERT leaves only this helper,
  // not the test that called it.
  void load() {
    host->present();
    ASSERT_EQ(web().requestNavigationForTesting({kPage, NavigationFrame::main}),
              NavigationDecision::allow);
    web().commitLoadForTesting(kPage);
    web().finishLoadForTesting();
  }
  // Loaded, the first state taken and the pane revealed.
  void reveal(const json& state = editorState()) {
    host->publish(state, false);
    load();
    ASSERT_EQ(web().pendingPageCalls().size(), 1u);
    // Confirms the bootstrap. As the state is active and its revision the newest, the host goes
    // straight on to settle, and the gate's check becomes the new call 0.
    web().answerPageCallForTesting(0, true);
    ASSERT_EQ(web().pendingPageCalls().size(), 1u);  // the presentation check
    ASSERT_EQ(call(0).arguments["kind"], "recipe");
    web().answerPageCallForTesting(0, true);
    executor.runUntilIdle();
    ASSERT_TRUE(host->revealed());
  }
  // Adds both ids to the payload, so a caller names only the fields of its action. The result
  // tells whether the fake delivered the message, not whether the host accepted it: a command
  // dropped before the reveal still returns true.
  bool post(const std::string& action, json payload, std::int64_t epoch = 1) {
    payload["editingGeneration"] = kGeneration;
    payload["clientDraftId"] = kDraft;
    const json envelope = {{"protocol_version", 1}, {"nonce", host->nonceForTesting()},
                           {"seq", ++seq},          {"context_epoch", epoch},
                           {"action", action},      {"payload", std::move(payload)}};
    return web().postMessageForTesting("recipeEditor", envelope.dump());
  }
};

// Construction alone sets up the world, scheme, handler and script; mounting and loading wait for
// present().
TEST_F(RecipeEditorHostTest, BuildsAPrivateViewThatLoadsOnlyItsPage) {
  const WebViewConfiguration& configuration = web().configuration();
  EXPECT_EQ(configuration.contentWorldName, "NorvaleJPRecipeEditor");
  ASSERT_EQ(configuration.schemes.size(), 1u);
  EXPECT_EQ(configuration.schemes[0].scheme, "norvale-jp-recipe-editor");
  EXPECT_EQ(web().messageHandlerNames(), std::vector<std::string>{"recipeEditor"});
  ASSERT_EQ(web().userScripts().size(), 1u);
  EXPECT_EQ(web().userScripts()[0].source, "/* editor */");
  EXPECT_EQ(web().userScripts()[0].time, UserScriptInjectionTime::documentEnd);
  // Concealed, with the page colour behind, until it is revealed.
  EXPECT_EQ(surface->alpha(), 0);
  EXPECT_TRUE(surface->background().has_value());
  EXPECT_FALSE(mount->mounted());

  host->present();
  EXPECT_TRUE(mount->mounted());
  EXPECT_EQ(web().loadedURLs(), std::vector<std::string>{kPage});
  host->present();  // a second present changes nothing
  EXPECT_EQ(mount->mounts, 1);
  EXPECT_EQ(web().loadedURLs().size(), 1u);
  // Each entry differs from the allowed navigation in one way: the right page in a sub frame, the
  // style sheet as a document, a query added to the page's address, and another site.
  for (const NavigationAction& refused :
       {NavigationAction{kPage, NavigationFrame::sub},
        NavigationAction{"norvale-jp-recipe-editor://app/recipe-editor.css", NavigationFrame::main},
        NavigationAction{"norvale-jp-recipe-editor://app/index.html?x", NavigationFrame::main},
        NavigationAction{"https://example.com/", NavigationFrame::main}})
    EXPECT_EQ(web().requestNavigationForTesting(refused), NavigationDecision::refuse)
        << refused.url;
}

// SetUp() has already built a working host, so this second one differs only in its root, an empty
// folder.
TEST_F(RecipeEditorHostTest, ScriptThatCannotBeReadBuildsNoHost) {
  files::TemporaryDirectoryForTesting empty;
  RecipeEditorHostEnvironment without = environment();
  without.root = empty.path();
  EXPECT_THROW(RecipeEditorHost{std::move(without)}, std::exception);
}

// Two states published before the load lead to one call, carrying the second. Its revision is 1,
// not 2, because revisions are counted when a state is sent, not when it is published.
TEST_F(RecipeEditorHostTest, LatestStateBootstrapsOnceLoadedThenOnlyChangesOrForcedOnes) {
  host->publish(editorState(false, "一"), false);
  host->publish(editorState(false, "二"), false);
  load();
  ASSERT_EQ(web().pendingPageCalls().size(), 1u);
  EXPECT_EQ(call(0).body, "return window.norvaleRecipeEditorBootstrap(value)");
  const json value = call(0).arguments["value"];
  EXPECT_EQ(value["protocol_version"], 1);
  EXPECT_EQ(value["revision"], 1);
  EXPECT_EQ(value["nonce"], host->nonceForTesting());
  EXPECT_EQ(value["state"]["status"], "二");
  web().answerPageCallForTesting(0, true);

  host->publish(json::parse(editorState(false, "二").dump()), false);  // equal bytes
  EXPECT_TRUE(web().pendingPageCalls().empty());
  // Forcing sends the same bytes again under the next revision, 2, and through the receive
  // function, since the bootstrap has been used.
  host->publish(editorState(false, "二"), true);
  ASSERT_EQ(web().pendingPageCalls().size(), 1u);
  EXPECT_EQ(call(0).body, "return window.norvaleRecipeEditorReceive(value)");
  EXPECT_EQ(call(0).arguments["value"]["revision"], 2);
  web().answerPageCallForTesting(0, true);
  EXPECT_FALSE(host->revealed());  // never active: stays hidden
  EXPECT_EQ(failures, 0);
}

// Runs each case on a fresh host, then keeps provoking the closed one to show that the count stays
// at 1.
TEST_F(RecipeEditorHostTest, EachBreakageClosesTheHostAndIsToldOnce) {
  struct Case {
    const char* what;
    // Takes the fixture as an argument, so a case works on whichever host SetUp() built last.
    std::function<void(RecipeEditorHostTest&)> breakIt;
  };
  const std::vector<Case> cases = {
      {"the bootstrap answers false",
       [](RecipeEditorHostTest& t) {
         t.host->publish(editorState(), false);
         t.load();
         t.web().answerPageCallForTesting(0, false);
       }},
      {"the bootstrap call fails",
       [](RecipeEditorHostTest& t) {
         t.host->publish(editorState(), false);
         t.load();
         // A call that ends in a script error is treated like an answer other than true.
         t.web().failPageCallForTesting(0, "ReferenceError");
       }},
      {"a state that fails its check",
       [](RecipeEditorHostTest& t) {
         json state = editorState();
         state["draftSeq"] = 3;  // ahead of acceptedSeq
         // Fails inside publish() itself, with no page loaded or even presented.
         t.host->publish(state, false);
       }},
      {"the page cannot be loaded",
       [](RecipeEditorHostTest& t) {
         t.host->present();
         t.web().failLoadForTesting({kPage, "unreachable"});
       }},
      {"the web process ends",
       [](RecipeEditorHostTest& t) {
         t.host->present();
         t.web().terminateWebProcessForTesting();
       }},
      {"the page is not laid out",
       [](RecipeEditorHostTest& t) {
         t.host->publish(editorState(), false);
         t.load();
         // Both answers use index 0: the first takes the bootstrap call off the list, which leaves
         // the presentation check in its place.
         t.web().answerPageCallForTesting(0, true);
         t.web().answerPageCallForTesting(0, false);  // presentation check
       }},
      {"no revision is left for a newer state",
       [](RecipeEditorHostTest& t) {
         t.host->publish(editorState(), false);
         t.load();
         t.web().answerPageCallForTesting(0, true);
         // At the limit send() refuses before it counts up. The new status below is needed, as an
         // unchanged state would return before reaching send().
         t.host->setRevisionForTesting(RecipeEditorHost::kMaxRevision);
         t.host->publish(editorState(true, "後"), false);
       }},
      {"no reveal within 15 seconds",
       [](RecipeEditorHostTest& t) {
         // The page loads and answers well, but an inactive state starts no settle, so the
         // watchdog is never cancelled. The two advances add up to 15.1 seconds and so cross the
         // 15-second limit, while 14.9 alone does not.
         t.host->publish(editorState(false), false);
         t.load();
         t.web().answerPageCallForTesting(0, true);
         t.executor.advance(14'900ms);
         EXPECT_EQ(t.failures, 0);
         t.executor.advance(200ms);
       }},
  };
  for (const Case& c : cases) {
    // Called again on top of the framework's own call, to replace the host that the previous case
    // closed.
    SetUp();
    failures = 0;
    c.breakIt(*this);
    executor.runUntilIdle();
    EXPECT_EQ(failures, 1) << c.what;
    EXPECT_TRUE(host->closed()) << c.what;
    EXPECT_FALSE(mount->mounted()) << c.what;
    EXPECT_TRUE(web().messageHandlerNames().empty()) << c.what;
    // Nothing more is sent or told.
    host->publish(editorState(true, "後"), true);
    web().terminateWebProcessForTesting();
    host->close();
    // Longer than the whole startup timeout, so a watchdog left running would show up as a second
    // failure.
    executor.advance(20s);
    EXPECT_EQ(failures, 1) << c.what;
  }
}

TEST_F(RecipeEditorHostTest, RevealCancelsTheWatchdogAndFocusesTheKeyWindow) {
  reveal();
  EXPECT_EQ(surface->alpha(), 1);
  EXPECT_EQ(mount->focuses, 1);
  // Twice the startup timeout: had the reveal not cancelled the watchdog, the host would have
  // failed by now.
  executor.advance(30s);
  EXPECT_EQ(failures, 0);
  EXPECT_FALSE(host->closed());
}

// The pane can also be revealed by a later push: the answer to revision 2, the first active state,
// starts the settle that revision 1 did not.
TEST_F(RecipeEditorHostTest, AnInactiveStateWaitsForALaterActiveOne) {
  host->publish(editorState(false), false);
  load();
  web().answerPageCallForTesting(0, true);
  EXPECT_TRUE(web().pendingPageCalls().empty());  // no presentation check
  host->publish(editorState(true), false);
  web().answerPageCallForTesting(0, true);
  ASSERT_EQ(web().pendingPageCalls().size(), 1u);
  web().answerPageCallForTesting(0, true);
  executor.runUntilIdle();
  EXPECT_TRUE(host->revealed());
}

TEST_F(RecipeEditorHostTest, ASizelessViewIsAskedAgainOnceLaidOut) {
  // With no size the gate asks the page nothing, so the host falls back on its timed retry.
  web().setSizeForTesting({0, 0});
  host->publish(editorState(), false);
  load();
  web().answerPageCallForTesting(0, true);
  EXPECT_TRUE(web().pendingPageCalls().empty());
  web().setSizeForTesting({900, 700});
  // Past the 100 ms retry delay but short of a second one, so one retry finds the new size and
  // makes the check.
  executor.advance(150ms);
  ASSERT_EQ(web().pendingPageCalls().size(), 1u);
  web().answerPageCallForTesting(0, true);
  executor.runUntilIdle();
  EXPECT_TRUE(host->revealed());
}

// Takes one refusal after another, each with a different cause, and puts an accepted command
// between them to show that the refusals did not block the channel.
TEST_F(RecipeEditorHostTest, CommandsAreTakenOnlyFromARevealedPaneInTheStatesEpoch) {
  host->publish(editorState(), false);
  load();
  web().answerPageCallForTesting(0, true);
  EXPECT_TRUE(post("RETRY_RECIPE_MUTATION", json::object()));  // bootstrapped, not revealed
  EXPECT_TRUE(commands.empty());
  web().answerPageCallForTesting(0, true);
  executor.runUntilIdle();
  ASSERT_TRUE(host->revealed());

  post("RETRY_RECIPE_MUTATION", json::object(), 2);  // another epoch
  // Lacks "compositionGeneration", which the accepted command below carries.
  post("SAVE_RECIPE", {{"draftSeq", 0}});            // a payload that fails its rule
  web().postMessageForTesting("recipeEditor", "not json");
  EXPECT_TRUE(commands.empty());
  // This is sequence number 4. The three posts before it were all dropped, and that does not keep
  // a later valid one from being taken.
  post("SAVE_RECIPE", {{"draftSeq", 0}, {"compositionGeneration", 0}});
  ASSERT_EQ(commands.size(), 1u);
  EXPECT_EQ(commands[0].action, "SAVE_RECIPE");
  EXPECT_EQ(commands[0].contextEpoch, 1);
  EXPECT_EQ(commands[0].payload["clientDraftId"], kDraft);

  // The document is no longer the editor page.
  web().commitLoadForTesting("about:blank");
  // Would be valid in epoch 1 on a revealed pane; only the document's address now stands against
  // it.
  post("RETRY_RECIPE_MUTATION", json::object());
  EXPECT_EQ(commands.size(), 1u);
  EXPECT_EQ(failures, 0);
}

// Counts the answers throughout: each request adds one, whether the page gives a draft, gives
// something unusable or fails the call.
TEST_F(RecipeEditorHostTest, FreshSnapshotAnswersOnceAndNeverFailsTheHost) {
  std::vector<std::optional<RecipeEditorSnapshot>> answers;
  const auto ask = [&] {
    host->freshSnapshot(
        [&](std::optional<RecipeEditorSnapshot> snapshot) { answers.push_back(snapshot); });
  };
  ask();  // not bootstrapped: none at once
  ASSERT_EQ(answers.size(), 1u);
  EXPECT_FALSE(answers[0]);

  reveal();
  // Draft sequence 3 is ahead of the published state's 0 and is still accepted: the snapshot
  // reports what the page holds and is not compared with the last state.
  json page = {{"editingGeneration", kGeneration},
               {"clientDraftId", kDraft},
               {"draftSeq", 3},
               {"compositionGeneration", 1},
               {"composing", false},
               {"fields", RecipeDraftFields::blank().wire()}};
  ask();
  ASSERT_EQ(call(0).body, "return window.norvaleRecipeEditorSnapshot()");
  web().answerPageCallForTesting(0, page);
  ASSERT_EQ(answers.size(), 2u);
  ASSERT_TRUE(answers[1]);
  EXPECT_EQ(answers[1]->sequence, 3);
  EXPECT_TRUE(answers[1]->fields.has_value());

  json extra = page;
  extra["more"] = 1;
  json badFields = page;
  badFields["fields"]["scenario"] = "NEVER";
  // An unknown key, a value that is not an object and a field value outside its rule each give an
  // empty answer.
  for (const json& refused : {extra, json("text"), badFields}) {
    ask();
    web().answerPageCallForTesting(0, refused);
  }
  ask();
  web().failPageCallForTesting(0, "gone");
  // One from before the bootstrap, one good draft, three refused values and one failed call make
  // six.
  ASSERT_EQ(answers.size(), 6u);
  for (std::size_t i = 2; i < answers.size(); ++i) EXPECT_FALSE(answers[i]) << i;
  EXPECT_EQ(failures, 0);
  EXPECT_FALSE(host->closed());

  ask();
  host->close();
  EXPECT_EQ(answers.size(), 6u);  // a call already made answers when the page does
  // A closed host answers at once without asking the page, which brings the count to seven while
  // the earlier call is still waiting.
  ask();
  EXPECT_EQ(answers.size(), 7u);
}

}  // namespace
}  // namespace norvale
