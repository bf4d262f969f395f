#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/AppHarnessForTesting.h"
#include "app/AppRecipeEnvironment.h"
#include "app/TerminationGuard.h"
#include "app/lifecycle/TerminationController.h"
#include "base/files/TemporaryDirectoryForTesting.h"
#include "features/drafts/store/SealedDraftFailure.h"
#include "features/drafts/store/SealedDraftWriteStage.h"
#include "features/recipes/flows/RecipeState.h"
#include "features/recipes/glue/RecipeEditingGlue.h"
#include "features/recipes/glue/RecipeOwner.h"
#include "features/recipes/host/RecipeEditorHost.h"
#include "features/recipes/host/RecipeEditorPlatform.h"
#include "features/recipes/rules/RecipeDraftFields.h"
#include "platform/secrets/FakeGenericPasswordStore.h"
#include "platform/ui/FakeEditorPaneMount.h"
#include "platform/ui/FakePaneSurface.h"
#include "platform/web/FakeWebView.h"
#include "platform/web/NavigationAction.h"

namespace norvale {
namespace recipe_editing_glue_test {

using json = nlohmann::json;
using namespace std::chrono_literals;

constexpr char kCreatedID[] = "3f2504e0-4f89-41d3-9a0c-0305e82c3301";

FakeHTTPTransport::Reply reply(int status, const json& body) {
  FakeHTTPTransport::Reply answer;
  answer.status = status;
  answer.headers = HTTPHeaders{{"Content-Type", "application/json"}};
  answer.body = body.dump();
  return answer;
}

// The real recipes owner of a launched fixture application, with local
// drafts in a temporary folder, a fake editor pane and a fake service that
// lists nothing, lets the user create and answers a creation with version 1.
class RecipeEditingGlueTest : public ::testing::Test {
 protected:
  RecipeEditingGlueTest() {
    std::ofstream(pages_.path() / "recipe-editor.js") << "/* editor */";
    surface_->setWindowForTesting(3);
    surface_->setVisibleForTesting(true);
    surface_->setKeyForTesting(true);
    auto platform = std::make_shared<RecipeEditorPlatform>();
    platform->resources = pages_.path();
    platform->placePane = [this](WebView&) {
      mount_ = std::make_shared<FakeEditorPaneMount>(surface_);
      return mount_;
    };
    harness_.recipeEditor = platform;
    harness_.developerCheckout = [this]() -> std::optional<std::filesystem::path> {
      return drafts_.path();
    };
    harness_.keychain = [this] { return secrets_; };
    // A full disk: the sealed file cannot be written out.
    harness_.draftFault = [this](SealedDraftWriteStage stage) {
      if (diskFull_ && stage == SealedDraftWriteStage::beforeRename)
        throw SealedDraftFailure(SealedDraftFailure::Kind::storage, true);
    };
    harness_.useFixtureEnvironment();
    harness_.makeOwners = [this](AppDelegate& delegate) {
      AppOwners owners = ScriptedFlows::owners(harness_.flows);
      auto owner = std::make_shared<RecipeOwner>(makeAppRecipeEnvironment(delegate, owners));
      owner_ = owner.get();
      owners.recipes = owner;
      return owners;
    };
    harness_.launch();
    harness_.loadPage();
    harness_.http.setHandler([this](const HTTPRequest& request) {
      const std::string path = request.url.substr(request.url.find("/v1/"));
      requests_.push_back(request.method + " " + path);
      if (request.method == "GET" && path.rfind("/v1/templates-recipes?", 0) == 0)
        return reply(200, {{"items", json::array()},
                           {"saved_available", true},
                           {"next_cursor", nullptr},
                           {"can_create", true}});
      if (request.method == "POST" && path == "/v1/templates-recipes") {
        bodies_.push_back(json::parse(request.body));
        if (loseNextReply_) {
          loseNextReply_ = false;
          return reply(503, {{"code", "UNAVAILABLE"}});
        }
        return reply(200, {{"id", kCreatedID},
                           {"version", 1},
                           {"owner_id", AppHarness::kUser},
                           {"contents", bodies_.back()["contents"]},
                           {"origin", "USER"},
                           {"saved", false},
                           {"saved_version", 0},
                           {"can_edit", true}});
      }
      if (path == "/v1/ai/summary-models") return reply(200, {{"models", json::array()}});
      if (path == "/v1/palette/query")
        return reply(200, {{"items", json::array()}, {"next_cursor", nullptr}});
      return reply(503, {{"code", "UNAVAILABLE"}});
    });
  }

  void run() {
    harness_.executor.runUntilIdle();
    harness_.acceptPushes();
    answerShellModality(true);
  }
  // Answers the shell page's pending modality changes.
  void answerShellModality(bool acknowledged) {
    FakeWebView* shell = harness_.kit.shellView();
    for (bool found = true; found && shell != nullptr;) {
      found = false;
      const auto& calls = shell->pendingPageCalls();
      for (std::size_t i = 0; i < calls.size(); ++i) {
        if (calls[i].call.body.find("norvaleDocumentModality") == std::string::npos) continue;
        shell->answerPageCallForTesting(i, acknowledged);
        harness_.executor.runUntilIdle();
        harness_.acceptPushes();
        found = true;
        break;
      }
    }
  }
  json recipes() { return harness_.projected()["recipeState"]; }
  RecipeEditingGlue& glue() { return owner_->editingForTesting(); }
  RecipeEditorHost* host() { return glue().hostForTesting(); }
  FakeWebView& page() { return *harness_.webViews.lastView(); }
  std::optional<std::size_t> pageCall(const std::string& text) {
    const auto& calls = page().pendingPageCalls();
    for (std::size_t i = 0; i < calls.size(); ++i)
      if (calls[i].call.body.find(text) != std::string::npos) return i;
    return std::nullopt;
  }
  // The last state the editor page was given.
  json pageState() {
    for (auto it = states_.rbegin(); it != states_.rend(); ++it) return *it;
    return nullptr;
  }
  // Answers the page's state pushes and presentation checks with true.
  void answerPage() {
    for (bool found = true; found;) {
      found = false;
      for (const char* call : {"norvaleRecipeEditorBootstrap", "norvaleRecipeEditorReceive",
                               "nativePresentationTicket"}) {
        if (std::optional<std::size_t> index = pageCall(call)) {
          if (std::string_view(call).find("RecipeEditor") != std::string_view::npos)
            states_.push_back(page().pendingPageCalls()[*index].call.arguments["value"]["state"]);
          page().answerPageCallForTesting(*index, true);
          harness_.executor.runUntilIdle();
          found = true;
        }
      }
    }
  }
  void enterRecipes() {
    harness_.post("OPEN_RECIPES");
    run();
    ASSERT_EQ(harness_.projected()["screen"], "RECIPES");
    ASSERT_EQ(recipes()["canCreate"], true);
  }
  // 新規作成 up to a shown editor page.
  void openNewRecipe() {
    enterRecipes();
    harness_.post("NEW_RECIPE", {{"recipeEpoch", recipes()["epoch"]}});
    run();
    ASSERT_NE(host(), nullptr);
    const std::string url = "norvale-jp-recipe-editor://app/index.html";
    ASSERT_EQ(page().requestNavigationForTesting({url, NavigationFrame::main}),
              NavigationDecision::allow);
    page().commitLoadForTesting(url);
    page().finishLoadForTesting();
    answerPage();
    ASSERT_TRUE(host()->revealed());
  }
  void post(const std::string& action, json payload) {
    const json state = pageState();
    payload["editingGeneration"] = state["editingGeneration"];
    payload["clientDraftId"] = state["clientDraftId"];
    const json envelope = {{"protocol_version", 1}, {"nonce", host()->nonceForTesting()},
                           {"seq", ++seq_},         {"context_epoch", 1},
                           {"action", action},      {"payload", std::move(payload)}};
    page().postMessageForTesting("recipeEditor", envelope.dump());
    harness_.executor.runUntilIdle();
    answerPage();
    run();
  }
  json typedFields() {
    RecipeDraftFields fields = RecipeDraftFields::blank();
    fields.name = "議事録のまとめ";
    fields.prompt = "要点を三つにまとめてください";
    return fields.wire();
  }
  // The page answers the snapshot request with its current draft.
  void answerSnapshot(std::int64_t sequence, std::optional<json> fields = std::nullopt) {
    ASSERT_NO_FATAL_FAILURE(answerSnapshotOnly(sequence, std::move(fields)));
    answerPage();
    run();
  }
  // The same, with nothing run after it but the jobs it starts.
  void answerSnapshotOnly(std::int64_t sequence, std::optional<json> fields = std::nullopt) {
    std::optional<std::size_t> index = pageCall("norvaleRecipeEditorSnapshot");
    ASSERT_TRUE(index);
    const json state = pageState();
    page().answerPageCallForTesting(*index, {{"editingGeneration", state["editingGeneration"]},
                                             {"clientDraftId", state["clientDraftId"]},
                                             {"draftSeq", sequence},
                                             {"compositionGeneration", 0},
                                             {"composing", false},
                                             {"fields", fields.value_or(typedFields())}});
    harness_.executor.runUntilIdle();
  }
  std::size_t draftFiles() {
    std::size_t files = 0;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(drafts_.path()))
      if (entry.is_regular_file()) ++files;
    return files;
  }

  files::TemporaryDirectoryForTesting pages_;
  files::TemporaryDirectoryForTesting drafts_;
  std::shared_ptr<FakeGenericPasswordStore> secrets_ = std::make_shared<FakeGenericPasswordStore>();
  std::shared_ptr<FakePaneSurface> surface_ = std::make_shared<FakePaneSurface>();
  std::shared_ptr<FakeEditorPaneMount> mount_;
  AppHarness harness_;
  RecipeOwner* owner_ = nullptr;
  std::vector<std::string> requests_;
  std::vector<json> bodies_;
  std::vector<json> states_;
  bool loseNextReply_ = false;
  bool diskFull_ = false;
  std::int64_t seq_ = 0;
};

TEST_F(RecipeEditingGlueTest, ANewRecipeIsShownSavedAndClosedBeforeTheScreenIsLeft) {
  openNewRecipe();
  EXPECT_TRUE(mount_->mounted());
  EXPECT_TRUE(owner_->recipeEditorOpen());
  EXPECT_FALSE(owner_->recipeState().recipeEditorOpening);
  EXPECT_EQ(pageState()["active"], true);
  EXPECT_EQ(pageState()["itemId"], nullptr);

  post("COMMIT_RECIPE_DRAFT", {{"draftSeq", 1}, {"fields", typedFields()}});
  EXPECT_EQ(pageState()["draftSeq"], 1);
  EXPECT_EQ(pageState()["durableSeq"], 1);  // stored on disk before it is acknowledged
  post("SAVE_RECIPE", {{"draftSeq", 1}, {"compositionGeneration", 0}});
  ASSERT_EQ(bodies_.size(), 1u);
  EXPECT_EQ(bodies_[0]["contents"]["name"], "議事録のまとめ");
  EXPECT_EQ(pageState()["saveState"], "SAVED");
  EXPECT_EQ(pageState()["status"], "保存しました。");
  EXPECT_EQ(pageState()["itemId"], kCreatedID);

  // 戻る while the editor is open: the page's draft is taken first, then
  // the shell is live again, the pane goes and the screen is left.
  harness_.post("CLOSE_RECIPES");
  harness_.executor.runUntilIdle();
  EXPECT_TRUE(owner_->recipeEditorExitPending());
  EXPECT_EQ(harness_.projected()["screen"], "RECIPES");
  answerSnapshot(1);
  EXPECT_FALSE(owner_->recipeEditorExitPending());
  EXPECT_EQ(host(), nullptr);
  EXPECT_FALSE(mount_->mounted());
  EXPECT_FALSE(owner_->recipeState().recipeEditorReleasing);
  EXPECT_EQ(harness_.projected()["screen"], "LIST");
}

TEST_F(RecipeEditingGlueTest, ALostReplyIsRetriedWithTheSameBytes) {
  openNewRecipe();
  post("COMMIT_RECIPE_DRAFT", {{"draftSeq", 1}, {"fields", typedFields()}});
  loseNextReply_ = true;
  post("SAVE_RECIPE", {{"draftSeq", 1}, {"compositionGeneration", 0}});
  EXPECT_EQ(pageState()["saveState"], "UNKNOWN");
  ASSERT_TRUE(pageState()["pendingOperation"].is_object());
  EXPECT_EQ(pageState()["pendingOperation"]["kind"], "CREATE");
  post("RETRY_RECIPE_MUTATION", json::object());
  ASSERT_EQ(bodies_.size(), 2u);
  EXPECT_EQ(bodies_[1], bodies_[0]);
  EXPECT_EQ(pageState()["saveState"], "SAVED");
}

TEST_F(RecipeEditingGlueTest, APaneThatBreaksLeavesNoEditorAndTheDraftRecoverable) {
  enterRecipes();
  harness_.post("NEW_RECIPE", {{"recipeEpoch", recipes()["epoch"]}});
  run();
  ASSERT_NE(host(), nullptr);
  const std::string url = "norvale-jp-recipe-editor://app/index.html";
  page().commitLoadForTesting(url);
  page().finishLoadForTesting();
  std::optional<std::size_t> bootstrap = pageCall("norvaleRecipeEditorBootstrap");
  ASSERT_TRUE(bootstrap);
  page().answerPageCallForTesting(*bootstrap, false);
  run();
  EXPECT_EQ(host(), nullptr);
  EXPECT_FALSE(owner_->recipeEditorOpen());
  EXPECT_FALSE(mount_->mounted());
  EXPECT_EQ(recipes()["status"], "編集画面を開けません。下書きから開き直してください。");
  // The draft stays for the screen to offer again.
  EXPECT_EQ(recipes()["draftInventory"].size(), 1u);
}

TEST_F(RecipeEditingGlueTest, TheShellRefusingToBeInertOpensNoPane) {
  enterRecipes();
  harness_.post("NEW_RECIPE", {{"recipeEpoch", recipes()["epoch"]}});
  harness_.executor.runUntilIdle();
  harness_.acceptPushes();
  EXPECT_TRUE(owner_->recipeState().recipeEditorOpening);
  // A second entry while the first waits is ignored.
  harness_.post("NEW_RECIPE", {{"recipeEpoch", recipes()["epoch"]}});
  answerShellModality(false);
  run();
  EXPECT_EQ(host(), nullptr);
  EXPECT_FALSE(owner_->recipeState().recipeEditorOpening);
  EXPECT_EQ(recipes()["status"], "編集画面を開けません。下書きから開き直してください。");
}

TEST_F(RecipeEditingGlueTest, AnExitWhosePageNeverGivesItsDraftFailsThePaneAndKeepsTheDraft) {
  openNewRecipe();
  post("COMMIT_RECIPE_DRAFT", {{"draftSeq", 1}, {"fields", typedFields()}});
  bool closed = true;
  int completions = 0;
  ASSERT_TRUE(owner_->requestRecipeEditorExit(false, [&](bool result) {
    closed = result;
    ++completions;
  }));
  // One exit at a time.
  EXPECT_FALSE(owner_->requestRecipeEditorExit(false, [](bool) {}));
  harness_.executor.advance(9'900ms);
  run();
  EXPECT_EQ(completions, 0);
  EXPECT_NE(host(), nullptr);
  harness_.executor.advance(200ms);
  run();
  EXPECT_EQ(completions, 1);
  EXPECT_FALSE(closed);
  EXPECT_FALSE(owner_->recipeEditorExitPending());
  EXPECT_FALSE(owner_->recipeState().recipeEditorReleasing);
  // The silent page is gone as a failed pane; its draft is listed to be
  // opened again.
  EXPECT_EQ(host(), nullptr);
  EXPECT_EQ(recipes()["editorOpen"], false);
  EXPECT_EQ(recipes()["status"], "編集画面を開けません。下書きから開き直してください。");
  ASSERT_EQ(recipes()["draftInventory"].size(), 1u);
  harness_.post("RECOVER_RECIPE_DRAFT",
                {{"recipeEpoch", recipes()["epoch"]},
                 {"clientDraftId", recipes()["draftInventory"][0]["clientDraftId"]}});
  run();
  EXPECT_NE(host(), nullptr);
}

TEST_F(RecipeEditingGlueTest, AnExitGivenUpBeforeThePageAnsweredKeepsThePane) {
  openNewRecipe();
  bool closed = true;
  ASSERT_TRUE(owner_->requestRecipeEditorExit(false, [&](bool result) { closed = result; }));
  // The world moves on while the page is asked: its late answer gives the
  // exit up, and the pane stays with the editor.
  harness_.delegate->advanceRequestGeneration();
  answerSnapshot(0);
  EXPECT_FALSE(closed);
  EXPECT_NE(host(), nullptr);
  EXPECT_FALSE(owner_->recipeState().recipeEditorReleasing);
  harness_.executor.advance(20s);
  run();
  EXPECT_NE(host(), nullptr);
  EXPECT_FALSE(host()->closed());
}

TEST_F(RecipeEditingGlueTest, ANavigationWaitsForTheOpenEditorAndOneWhileItOpensIsDropped) {
  enterRecipes();
  int navigations = 0;
  const auto navigate = [&] { ++navigations; };
  // While the pane is being prepared: taken, and dropped.
  harness_.post("NEW_RECIPE", {{"recipeEpoch", recipes()["epoch"]}});
  harness_.executor.runUntilIdle();
  harness_.acceptPushes();
  ASSERT_TRUE(owner_->recipeState().recipeEditorOpening);
  EXPECT_TRUE(owner_->deferTemplateNavigation(navigate));
  run();
  ASSERT_NE(host(), nullptr);
  EXPECT_EQ(navigations, 0);

  // With the pane shown: the navigation runs once the editor has closed.
  const std::string url = "norvale-jp-recipe-editor://app/index.html";
  page().commitLoadForTesting(url);
  page().finishLoadForTesting();
  answerPage();
  ASSERT_TRUE(host()->revealed());
  post("COMMIT_RECIPE_DRAFT", {{"draftSeq", 1}, {"fields", typedFields()}});
  EXPECT_TRUE(owner_->deferTemplateNavigation(navigate));
  EXPECT_TRUE(owner_->recipeEditorExitPending());
  EXPECT_EQ(navigations, 0);
  answerSnapshot(1);
  EXPECT_EQ(host(), nullptr);
  EXPECT_EQ(navigations, 1);
  // Nothing open: the caller navigates itself.
  EXPECT_FALSE(owner_->deferTemplateNavigation(navigate));
  EXPECT_EQ(navigations, 1);
}

TEST_F(RecipeEditingGlueTest, AfterTheExitTheShellFocusesTheControlThatOpenedTheEditor) {
  openNewRecipe();
  const json epoch = recipes()["epoch"];
  post("COMMIT_RECIPE_DRAFT", {{"draftSeq", 1}, {"fields", typedFields()}});
  bool closed = false;
  ASSERT_TRUE(owner_->requestRecipeEditorExit(false, [&](bool result) { closed = result; }));
  answerSnapshot(1);
  ASSERT_TRUE(closed);
  FakeWebView* shell = harness_.kit.shellView();
  ASSERT_NE(shell, nullptr);
  std::optional<json> asked;
  for (const auto& call : shell->pendingPageCalls())
    if (call.call.body.find("norvaleShellRestoreRecipeEditorOpener") != std::string::npos)
      asked = call.call.arguments["value"];
  ASSERT_TRUE(asked);
  EXPECT_EQ((*asked)["recipeEpoch"], epoch);
  EXPECT_TRUE((*asked)["contextEpoch"].is_number_integer());
}

TEST_F(RecipeEditingGlueTest, APaneThatFailsDuringAnExitEndsTheExitFirst) {
  openNewRecipe();
  std::vector<bool> outcomes;
  ASSERT_TRUE(owner_->requestRecipeEditorExit(false, [&](bool result) {
    outcomes.push_back(result);
    // The exit is over before the pane is dropped.
    EXPECT_FALSE(owner_->recipeEditorExitPending());
  }));
  page().terminateWebProcessForTesting();
  run();
  EXPECT_EQ(outcomes, std::vector<bool>{false});
  EXPECT_EQ(host(), nullptr);
  EXPECT_FALSE(owner_->recipeState().recipeEditorReleasing);
  EXPECT_EQ(recipes()["status"], "編集画面を開けません。下書きから開き直してください。");
}

TEST_F(RecipeEditingGlueTest, CommandsOfAWorldThatMovedOnAreDropped) {
  openNewRecipe();
  post("COMMIT_RECIPE_DRAFT", {{"draftSeq", 1}, {"fields", typedFields()}});
  // A navigation advanced the request generation meanwhile.
  harness_.delegate->advanceRequestGeneration();
  post("SAVE_RECIPE", {{"draftSeq", 1}, {"compositionGeneration", 0}});
  EXPECT_TRUE(bodies_.empty());
  EXPECT_NE(pageState()["saveState"], "SAVED");
}

TEST_F(RecipeEditingGlueTest, AQuitWaitsForTheEditorToStoreThePagesDraft) {
  openNewRecipe();
  post("COMMIT_RECIPE_DRAFT", {{"draftSeq", 1}, {"fields", typedFields()}});
  harness_.delegate->termination().request(QuitSource::menu);
  run();
  EXPECT_TRUE(owner_->recipeEditorExitPending());
  EXPECT_EQ(harness_.application.leaveCount, 0);
  answerSnapshot(1);
  harness_.executor.runUntilIdle();
  EXPECT_EQ(host(), nullptr);
  EXPECT_EQ(harness_.application.leaveCount, 1);
  // The unsaved recipe stays on disk as its sealed draft.
  std::size_t files = 0;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(drafts_.path()))
    if (entry.is_regular_file()) ++files;
  EXPECT_GE(files, 1u);
}

// A draft that cannot be stored (a full disk, a locked keyring) no longer
// holds the editor: every way out asks once, saying why, and ends as the
// person answers. 破棄して閉じる closes without what could not be stored
// (the draft stays on disk as last stored); 編集に戻る keeps the editor and
// gives the quit up.
class UnstorableRecipeDraftTest : public RecipeEditingGlueTest {
 protected:
  enum class Fault { diskFull, keyringLocked };
  enum class Exit { quit, closeButton, discard };

  // Opens an editor with a stored draft, makes the store fail, leaves by
  // `exit` with the page holding a change, and answers the question.
  void leaveWithUnstorableDraft(Fault fault, Exit exit, AlertChoice answer,
                                const std::string& reason) {
    if (host() == nullptr) ASSERT_NO_FATAL_FAILURE(openNewRecipe());
    post("COMMIT_RECIPE_DRAFT", {{"draftSeq", 1}, {"fields", typedFields()}});
    ASSERT_EQ(pageState()["durableSeq"], 1);
    filesBefore_ = draftFiles();
    draftsBefore_ = recipes()["draftInventory"].size();
    draft_ = pageState()["clientDraftId"];
    asked_ = harness_.alerts.requests().size();
    diskFull_ = fault == Fault::diskFull;
    secrets_->setUnavailable(fault == Fault::keyringLocked);
    harness_.alerts.script(answer);
    switch (exit) {
      case Exit::quit:
        harness_.delegate->termination().request(QuitSource::menu);
        run();
        answerSnapshot(2, unsaved());
        break;
      case Exit::closeButton:
        post("REQUEST_CLOSE_RECIPE_EDITOR", json::object());
        answerSnapshot(2, unsaved());
        break;
      case Exit::discard:
        post("REQUEST_DISCARD_RECIPE_DRAFT", json::object());
        ASSERT_TRUE(pageState()["discardConfirmation"].is_object());
        post("DISCARD_RECIPE_DRAFT",
             {{"confirmationId", pageState()["discardConfirmation"]["confirmationId"]}});
        answerSnapshot(1);
        break;
    }
    run();
    ASSERT_EQ(harness_.alerts.requests().size(), asked_ + 1) << "asked once";
    const AlertRequest& alert = harness_.alerts.requests().back();
    EXPECT_NE(alert.informativeText.find(reason), std::string::npos) << alert.informativeText;
    EXPECT_EQ(alert.firstButton, "編集に戻る");
    if (exit == Exit::discard) {
      // The discard could not be recorded: the question says, before the
      // press, that the draft as last stored stays on this PC.
      EXPECT_EQ(alert.message, "下書きを破棄できません");
      EXPECT_NE(alert.informativeText.find("最後にこのPCに保存した下書きはこのPCに残ります。"),
                std::string::npos)
          << alert.informativeText;
      EXPECT_EQ(alert.secondButton, "下書きを残して閉じる");
    } else {
      EXPECT_EQ(alert.message, "下書きを保存できません");
      EXPECT_EQ(alert.secondButton, "破棄して閉じる");
    }
    EXPECT_FALSE(owner_->recipeEditorExitPending());
    EXPECT_FALSE(owner_->recipeState().recipeEditorReleasing);
    diskFull_ = false;
    secrets_->setUnavailable(false);
  }
  json unsaved() {
    json fields = typedFields();
    fields["prompt"] = "保存できない変更";
    return fields;
  }

  std::size_t filesBefore_ = 0;
  std::size_t draftsBefore_ = 0;
  json draft_;
  std::size_t asked_ = 0;
};

TEST_F(UnstorableRecipeDraftTest, ClosingOrDiscardingAsksThenClosesWithoutTheChanges) {
  struct Case {
    const char* name;
    Fault fault;
    Exit exit;
    const char* reason;
  };
  const std::vector<Case> cases = {
      {"閉じる with the keyring locked", Fault::keyringLocked, Exit::closeButton,
       "キーリングがロックされているか、使えません。"},
      {"下書きを破棄 on a full disk", Fault::diskFull, Exit::discard,
       "ディスクの空き容量が足りません。"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_NO_FATAL_FAILURE(
        leaveWithUnstorableDraft(c.fault, c.exit, AlertChoice::second, c.reason));
    EXPECT_EQ(host(), nullptr);
    EXPECT_FALSE(mount_->mounted());
    EXPECT_EQ(recipes()["status"],
              "編集画面を閉じました。保存できなかった変更は破棄し、最後にこのPCに保存した下書きを"
              "残しています。");
    // The draft is on disk as it was last stored, and opens so.
    EXPECT_EQ(draftFiles(), filesBefore_);
    ASSERT_EQ(recipes()["draftInventory"].size(), draftsBefore_);
    harness_.post("RECOVER_RECIPE_DRAFT",
                  {{"recipeEpoch", recipes()["epoch"]}, {"clientDraftId", draft_}});
    run();
    ASSERT_NE(host(), nullptr);
    const std::string url = "norvale-jp-recipe-editor://app/index.html";
    page().commitLoadForTesting(url);
    page().finishLoadForTesting();
    answerPage();
    EXPECT_EQ(pageState()["draftSeq"], 1);
    ASSERT_TRUE(pageState()["fields"].is_object());
    EXPECT_EQ(pageState()["fields"]["prompt"], typedFields()["prompt"]);
    // With room again it closes as any exit does, without a question.
    post("REQUEST_CLOSE_RECIPE_EDITOR", json::object());
    answerSnapshot(1);
    EXPECT_EQ(host(), nullptr);
    EXPECT_EQ(harness_.alerts.requests().size(), asked_ + 1);
    // The next case starts from a new recipe.
    harness_.post("CLOSE_RECIPES");
    run();
  }
}

// Typing the store refuses: the status line keeps its sentence, and the
// page is told the first refusal's cause for its badge until the draft is
// stored again.
TEST_F(UnstorableRecipeDraftTest, TheEditorIsToldWhyItsDraftIsNotStored) {
  struct Case {
    const char* name;
    Fault fault;
    const char* cause;
  };
  const std::vector<Case> cases = {
      {"a full disk", Fault::diskFull, "DISK_FULL"},
      {"a locked keyring", Fault::keyringLocked, "KEYRING_UNAVAILABLE"}};
  std::int64_t seq = 0;
  ASSERT_NO_FATAL_FAILURE(openNewRecipe());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    post("COMMIT_RECIPE_DRAFT", {{"draftSeq", ++seq}, {"fields", typedFields()}});
    ASSERT_EQ(pageState()["durableSeq"], seq);
    EXPECT_TRUE(pageState()["draftRefusal"].is_null());
    diskFull_ = c.fault == Fault::diskFull;
    secrets_->setUnavailable(c.fault == Fault::keyringLocked);
    json fields = typedFields();
    fields["prompt"] = std::string("保存できない変更") + c.cause;
    post("COMMIT_RECIPE_DRAFT", {{"draftSeq", ++seq}, {"fields", fields}});
    EXPECT_EQ(pageState()["saveState"], "ERROR");
    EXPECT_EQ(pageState()["draftRefusal"], c.cause);
    EXPECT_EQ(pageState()["status"], "入力内容と保存状態を確認してください。");
    // With room again the same draft is stored and nothing is refused.
    diskFull_ = false;
    secrets_->setUnavailable(false);
    post("COMMIT_RECIPE_DRAFT", {{"draftSeq", seq}, {"fields", fields}});
    EXPECT_EQ(pageState()["durableSeq"], seq);
    EXPECT_TRUE(pageState()["draftRefusal"].is_null());
  }
}

TEST_F(UnstorableRecipeDraftTest, AQuitOnAFullDiskEndsOnceTheChangesAreGivenUp) {
  ASSERT_NO_FATAL_FAILURE(leaveWithUnstorableDraft(Fault::diskFull, Exit::quit, AlertChoice::second,
                                                   "ディスクの空き容量が足りません。"));
  EXPECT_EQ(host(), nullptr);
  EXPECT_EQ(harness_.application.leaveCount, 1);
  EXPECT_EQ(draftFiles(), filesBefore_);
}

TEST_F(UnstorableRecipeDraftTest, AQuitAnsweredBackToTheEditorKeepsItUntilThereIsRoom) {
  ASSERT_NO_FATAL_FAILURE(leaveWithUnstorableDraft(Fault::diskFull, Exit::quit, AlertChoice::first,
                                                   "ディスクの空き容量が足りません。"));
  // The editor stays with what the page shows; the quit was given up.
  ASSERT_NE(host(), nullptr);
  EXPECT_EQ(harness_.application.leaveCount, 0);
  EXPECT_EQ(pageState()["saveState"], "ERROR");
  // With room again the next quit stores the draft and ends the program.
  harness_.delegate->termination().request(QuitSource::menu);
  run();
  answerSnapshot(2, unsaved());
  run();
  EXPECT_EQ(host(), nullptr);
  EXPECT_EQ(harness_.application.leaveCount, 1);
  EXPECT_EQ(harness_.alerts.requests().size(), asked_ + 1);
}

// A termination signal while the question is up: nobody answers it, and the
// grace period ends the program as it ends any other wait.
TEST_F(RecipeEditingGlueTest, ASignalWhileTheUnstoredDraftQuestionIsUpEndsTheProgram) {
  openNewRecipe();
  post("COMMIT_RECIPE_DRAFT", {{"draftSeq", 1}, {"fields", typedFields()}});
  diskFull_ = true;
  harness_.alerts.whilePresented = [this](const AlertRequest&) {
    harness_.executor.advance(std::chrono::seconds(11));
  };
  harness_.delegate->termination().signalReceived();
  run();
  json unsaved = typedFields();
  unsaved["name"] = "保存できない名前";
  // The question is asked after the page's answer; the program ends while
  // it is up.
  answerSnapshotOnly(2, unsaved);
  harness_.executor.runUntilIdle();
  ASSERT_EQ(harness_.alerts.requests().size(), 1u);
  // Nobody answers: the question is dismissed with its answer that closes
  // the editor, and the program ends.
  EXPECT_EQ(harness_.alerts.requests()[0].keepsWork, std::optional(AlertChoice::second));
  EXPECT_GE(harness_.alerts.dismissAllCount, 1);
  EXPECT_EQ(harness_.application.leaveCount, 1);
}

// An exit given up between the page's answer and its question: the
// question is not asked for an exit that is over.
TEST_F(RecipeEditingGlueTest, AnExitGivenUpBeforeItsUnstoredDraftQuestionAsksNothing) {
  openNewRecipe();
  post("COMMIT_RECIPE_DRAFT", {{"draftSeq", 1}, {"fields", typedFields()}});
  diskFull_ = true;
  std::vector<bool> outcomes;
  ASSERT_TRUE(
      owner_->requestRecipeEditorExit(false, [&](bool result) { outcomes.push_back(result); }));
  const std::optional<std::size_t> index = pageCall("norvaleRecipeEditorSnapshot");
  ASSERT_TRUE(index);
  json unsaved = typedFields();
  unsaved["name"] = "保存できない名前";
  const json state = pageState();
  page().answerPageCallForTesting(*index, {{"editingGeneration", state["editingGeneration"]},
                                           {"clientDraftId", state["clientDraftId"]},
                                           {"draftSeq", 2},
                                           {"compositionGeneration", 0},
                                           {"composing", false},
                                           {"fields", unsaved}});
  // The pane fails before the question's turn comes.
  page().terminateWebProcessForTesting();
  run();
  EXPECT_EQ(outcomes, std::vector<bool>{false});
  EXPECT_TRUE(harness_.alerts.requests().empty());
  EXPECT_EQ(host(), nullptr);
}

TEST_F(RecipeEditingGlueTest, OpeningTheFoldersLeavesTheScreenForTheListFirst) {
  enterRecipes();
  harness_.post("OPEN_FOLDERS");
  run();
  EXPECT_EQ(harness_.projected()["screen"], "LIST");
  EXPECT_EQ(harness_.flows->count("openFolders"), 1u);
}

TEST_F(RecipeEditingGlueTest, WithoutTheDeveloperInstallationEditingIsUnavailable) {
  harness_.delegate->services().developerCheckoutForTesting = [] {
    return std::optional<std::filesystem::path>();
  };
  harness_.post("OPEN_RECIPES");
  run();
  EXPECT_EQ(recipes()["status"], "この接続ではレシピ編集の端末保存を利用できません。");
  EXPECT_EQ(recipes()["canCreate"], false);
  harness_.post("NEW_RECIPE", {{"recipeEpoch", recipes()["epoch"]}});
  run();
  EXPECT_EQ(host(), nullptr);
}

}  // namespace recipe_editing_glue_test
}  // namespace norvale
