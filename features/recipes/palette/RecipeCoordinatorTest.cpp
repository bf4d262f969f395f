/*
 * Drives a RecipeCoordinator against a hand-answered service. A fixture records the HTTP calls the
 * palette makes, and a test then resolves or rejects them in whatever order it wants to study.
 * Commands go in as shell payloads, and results are read back from the palette's snapshot, which
 * is put through the wire check both at every change notice and every time a test reads it. A
 * second fixture adds fake chats, so that a run can be started, answered, refused, retried and
 * reset. Nothing moves until the manual executor is run, so a reply or command left waiting is a
 * deliberate part of the scenario.
 */
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "base/async/Completion.h"
#include "base/async/ManualExecutor.h"
#include "base/crypto/UUID.h"
#include "base/json/CanonicalJSON.h"
#include "features/chat/rules/FakeChatCoordinator.h"
#include "features/recipes/palette/RecipeCoordinator.h"
#include "features/recipes/rules/RecipeWire.h"
#include "features/session/http/HTTPFailure.h"
#include "features/session/rules/SessionFailure.h"

namespace norvale {
namespace recipe_coordinator_test {

using nlohmann::json;
using QueryItems = RecipeCoordinator::QueryItems;

// Both ids are lower-case UUIDs, the form the replies here use: the malformed-page cases show a
// listed item being turned down for a single upper-case hex digit.
constexpr const char* kWorkspace = "7c9e6679-7425-40de-944b-e07fc1f90ae7";
constexpr const char* kFolder = "16fd2706-8baf-433b-82eb-8c7fada847da";

// Formats n as eight lower-case hex digits, so recipeID(10) begins with 0000000a. The text is 36
// characters, and the buffer's 37th byte holds the terminator. For positive n the length stays the
// same and different numbers give different ids.
std::string recipeID(int n) {
  char text[37];
  std::snprintf(text, sizeof text, "%08x-0000-4000-8000-00000000000a", n);
  return text;
}

// Ends in b where recipeID ends in a, so a note and a recipe built from the same number still have
// different ids and cannot be mistaken for each other in a check.
std::string noteID(int n) {
  char text[37];
  std::snprintf(text, sizeof text, "%08x-0000-4000-8000-00000000000b", n);
  return text;
}

// A list item as the service words it, in snake_case. The default version 3 is the itemRevision
// that previewRecipe and the run payloads send, so changing it here breaks those helpers. version
// is the recipe's own revision, while savedVersion counts changes of the saved flag; the save
// tests set them apart (3 and 6) to prove which one is sent.
json serviceItem(int n, const char* target = "MULTIPLE", std::int64_t version = 3,
                 std::int64_t savedVersion = 1) {
  return json{{"id", recipeID(n)},
              {"version", version},
              {"contents",
               {{"kind", "RECIPE"},
                {"name", "レシピ " + std::to_string(n)},
                {"description", ""},
                {"prompt", "議事録を要約してください。"},
                {"scenario", "AFTER"},
                {"target", target}}},
              {"origin", "CURATED"},
              {"saved", false},
              {"saved_version", savedVersion},
              {"can_edit", true},
              {"can_copy", true}};
}

// The default nullptr becomes a JSON null, meaning there is no further page. The key is present
// either way, because a page without next_cursor counts as malformed.
json listPage(std::vector<json> items, json next = nullptr) {
  return json{{"items", std::move(items)},
              {"saved_available", true},
              {"next_cursor", std::move(next)},
              {"can_create", true}};
}

// Repeated numbers are kept, so {5, 5} builds the reply with a repeated id that the target search
// must refuse.
json targetPage(std::vector<int> notes, json next = nullptr) {
  json items = json::array();
  for (int n : notes) {
    items.push_back(
        json{{"kind", "MEETING"}, {"id", noteID(n)}, {"label", "会議 " + std::to_string(n)}});
  }
  return json{{"items", items}, {"next_cursor", std::move(next)}};
}

// One recorded call. It is held by shared_ptr so that a test can keep a request, let newer ones
// arrive, and answer the old one late. completion stays empty until the fake call suspends.
struct Request {
  std::string path;
  std::string method;
  std::optional<json> body;
  std::optional<std::string> key;
  QueryItems query;
  std::optional<Completion<json>> completion;

  // Returns nullopt for an absent item, which differs from an item present with an empty value:
  // the first list read sends an empty query but no cursor at all.
  std::optional<std::string> queryItem(const std::string& name) const {
    for (const auto& [key, value] : query) {
      if (key == name) return value;
    }
    return std::nullopt;
  }
};

// The arguments are taken by value because a coroutine copies its parameters into its frame.
// References to the caller's strings could dangle by the time a test answers. The list is passed
// as a pointer to the fixture's member, which has to outlive the call.
Task<json> fakeCall(std::vector<std::shared_ptr<Request>>* requests, std::string path,
                    std::string method, std::optional<json> body, std::optional<std::string> key,
                    QueryItems query) {
  auto request =
      std::make_shared<Request>(Request{std::move(path), std::move(method), std::move(body),
                                        std::move(key), std::move(query), std::nullopt});
  // Recorded before the suspension, so the request can be found as soon as the call has run this
  // far. The completion is filled in a moment later by the awaiter below.
  requests->push_back(request);
  co_return co_await CompletionAwaiter<json>(
      [request](Completion<json> completion, const TaskContext&) {
        request->completion.emplace(std::move(completion));
        return std::function<void()>();
      });
}

// The base fixture gives out no chats and ignores presented results; the run fixture overrides
// those two hooks. The palette is built once per fixture and is neither shown nor given an
// editingProjection, so a test that needs editing installs one itself.
class RecipeCoordinatorTest : public ::testing::Test {
 public:
  // The application as the palette sees it: the authority the test flips,
  // each change counted and its snapshot checked, and the chat and result
  // pane a fixture may give (none here: no run starts).
  class FakeHost final : public RecipePaletteHost {
   public:
    explicit FakeHost(RecipeCoordinatorTest& test) : test_(test) {}
    bool authorized() const override { return test_.authorized; }
    // Reads the snapshot from inside the notice, which exercises the re-entry the palette has to
    // tolerate. It needs `palette` to be set already: a notice sent from the coordinator's
    // constructor, or while reset() deletes it, would find a null pointer here.
    void paletteChanged() override {
      ++test_.changes;
      const json published = test_.palette->snapshot();
      EXPECT_TRUE(RecipeWire::state(published)) << published.dump();
    }
    // Goes through the fixture's virtual function, so the same host serves both fixtures. canAct
    // is moved along untouched, which lets a run test call the palette's own currency check later.
    std::shared_ptr<ChatCoordinator> makeChat(const ChatScope& scope,
                                              std::function<bool()> canAct) override {
      return test_.chatFor(scope, std::move(canAct));
    }
    void presentResult(const std::string& ticket, std::shared_ptr<ChatCoordinator> chat) override {
      test_.present(ticket, std::move(chat));
    }

   private:
    RecipeCoordinatorTest& test_;
  };

  RecipeCoordinatorTest() {
    // Built in the constructor body, when the executor and the request list already exist. The
    // call lambda captures the fixture, so every service call of this palette ends up in this
    // fixture's list.
    palette = std::make_unique<RecipeCoordinator>(
        executor, kWorkspace, std::make_unique<FakeHost>(*this),
        [this](std::string path, std::string method, std::optional<json> body,
               std::optional<std::string> key, QueryItems query) {
          return fakeCall(&requests, std::move(path), std::move(method), std::move(body),
                          std::move(key), std::move(query));
        });
  }

  virtual std::shared_ptr<ChatCoordinator> chatFor(const ChatScope&, std::function<bool()>) {
    return nullptr;
  }
  virtual void present(const std::string&, std::shared_ptr<ChatCoordinator>) {}

  // Shows the palette and answers its first list page and target page.
  void showWith(std::vector<json> items, json next = nullptr) {
    // Works on a palette that is already shown as well; tests use it again to start over from a
    // first page. The models read is left unanswered, so the model list stays empty unless a test
    // replies to it.
    palette->show();
    executor.runUntilIdle();
    respond(last("/v1/templates-recipes"), listPage(std::move(items), std::move(next)));
    respond(last("/v1/palette/query"), targetPage({1, 2}));
  }

  // Searches from the newest request back, since the same path is asked many times in one test.
  // The match is exact: asking for the list's path does not find a read of one recipe or its saved
  // flag, whose paths are longer.
  std::shared_ptr<Request> last(const std::string& path) {
    for (auto it = requests.rbegin(); it != requests.rend(); ++it) {
      if ((*it)->path == path) return *it;
    }
    ADD_FAILURE() << "no request to " << path;
    // An empty request in place of a null pointer lets the caller go on without a crash. respond
    // and refuse then fail on its missing completion.
    return std::make_shared<Request>();
  }

  // Runs the executor after resolving, so the palette has taken in the reply by the time this
  // returns. A failed ASSERT here leaves only this helper; the calling test carries on.
  void respond(const std::shared_ptr<Request>& request, json reply) {
    ASSERT_TRUE(request->completion);
    request->completion->resolve(std::move(reply));
    executor.runUntilIdle();
  }
  // Rejects with an HTTPFailure, the form in which the palette sees a service refusal. As with
  // respond, the outcome has been handled once this returns.
  void refuse(const std::shared_ptr<Request>& request, std::int64_t status) {
    ASSERT_TRUE(request->completion);
    request->completion->reject(std::make_exception_ptr(HTTPFailure(status)));
    executor.runUntilIdle();
  }

  // Stamps the payload with the epoch of the moment, overwriting any that was given, and then runs
  // the tasks the command started. A test that needs an old epoch, or needs the tasks to stay
  // queued, has to use post.
  void command(const std::string& action, json payload) {
    payload["recipeEpoch"] = palette->snapshot()["epoch"];
    post(action, payload);
    executor.runUntilIdle();
  }
  // The command as the shell hands it over: read as the bridge reads it;
  // a payload the read refuses never reaches the palette.
  void post(const std::string& action, const json& payload) {
    if (const std::optional<RecipeCommand> read = readRecipeCommand(action, payload))
      palette->handle(*read);
  }

  // Every published state must pass the screen's wire check.
  json state() const {
    json snapshot = palette->snapshot();
    EXPECT_TRUE(RecipeWire::state(snapshot)) << snapshot.dump();
    return snapshot;
  }

  // Works only for a recipe on the shown page, at revision 3 and while no list is loading. The
  // revision is read anew because the palette drops a command carrying an outdated one. The reply
  // may differ from the request on purpose, as in the conflict tests.
  void previewRecipe(int n, json reply) {
    command("PREVIEW_RECIPE",
            {{"revision", state()["revision"]}, {"id", recipeID(n)}, {"itemRevision", 3}});
    respond(last("/v1/templates-recipes/" + recipeID(n)), std::move(reply));
  }

  // Order matters. Members are destroyed in reverse, so the palette goes first, while the
  // executor, the recorded requests and the counters its host touches still exist.
  ManualExecutor executor;
  std::vector<std::shared_ptr<Request>> requests;
  bool authorized = true;
  int changes = 0;
  std::unique_ptr<RecipeCoordinator> palette;
};

TEST_F(RecipeCoordinatorTest, ShowRequestsTheFirstPagesWithTheDocumentedQuery) {
  palette->show();
  executor.runUntilIdle();
  // The show asks for the list, the target notes and the models at once. None waits for another's
  // reply.
  ASSERT_EQ(requests.size(), 3u);
  EXPECT_EQ(last("/v1/ai/summary-models")->method, "GET");
  const Request& list = *last("/v1/templates-recipes");
  EXPECT_EQ(list.method, "GET");
  // The ALL scenario and the first page are expressed by leaving out the scenario and cursor
  // items. edit_capability is asked for even though this palette has no editingProjection yet.
  EXPECT_EQ(list.query, (QueryItems{{"workspace_id", kWorkspace},
                                    {"kind", "RECIPE"},
                                    {"tab", "DISCOVER"},
                                    {"query", ""},
                                    {"limit", "20"},
                                    {"saved_capability", "1"},
                                    {"edit_capability", "1"}}));
  EXPECT_FALSE(list.key);
  const Request& search = *last("/v1/palette/query");
  EXPECT_EQ(search.method, "POST");
  EXPECT_EQ(*search.body, (json{{"workspace_id", kWorkspace},
                                {"query", ""},
                                {"kinds", {"MEETING"}},
                                {"cursor", nullptr},
                                {"limit", 20}}));
  EXPECT_TRUE(state()["loading"].get<bool>());

  respond(last("/v1/templates-recipes"), listPage({serviceItem(1), serviceItem(2)}, "c2"));
  const json snapshot = state();
  // Counts of keys guard the shape of the snapshot: a field added or dropped shows up here even if
  // no other check names it. Adding one to the palette means changing these numbers.
  EXPECT_EQ(snapshot.size(), 30u);
  EXPECT_FALSE(snapshot["loading"].get<bool>());
  ASSERT_EQ(snapshot["items"].size(), 2u);
  // The prompt is held back from the list and appears only in the detail, after a preview has read
  // the recipe.
  EXPECT_FALSE(snapshot["items"][0].contains("prompt"));
  EXPECT_EQ(snapshot["items"][0].size(), 10u);
  // Without editing on this connection nothing is editable or creatable.
  EXPECT_FALSE(snapshot["items"][0]["canEdit"].get<bool>());
  EXPECT_FALSE(snapshot["canCreate"].get<bool>());
  EXPECT_TRUE(snapshot["canNext"].get<bool>());
  EXPECT_TRUE(snapshot["active"].get<bool>());

  // No reply arrives between this line and the checks, so the flags are worked out when the
  // snapshot is taken, from the stored item and the projection. The service's can_edit alone was
  // not enough before.
  palette->editingProjection = [] { return RecipeCoordinator::EditingProjection{}; };
  EXPECT_TRUE(state()["items"][0]["canEdit"].get<bool>());
  EXPECT_TRUE(state()["canCreate"].get<bool>());
}

TEST_F(RecipeCoordinatorTest, MalformedPagesFailAndKeepTheShownItems) {
  // Apart from the empty object, each reply starts from a well-formed page and spoils one thing,
  // so a failure names the rule that broke. They use other recipes than the one shown, which makes
  // a wrongly accepted page visible in the items.
  const std::vector<std::pair<const char*, std::function<json()>>> cases = {
      {"empty object", [] { return json::object(); }},
      {"no next_cursor",
       [] {
         json r = listPage({serviceItem(3)});
         r.erase("next_cursor");
         return r;
       }},
      {"saved_available 1",
       [] {
         json r = listPage({serviceItem(3)});
         r["saved_available"] = 1;
         return r;
       }},
      {"blank cursor", [] { return listPage({serviceItem(3)}, "   "); }},
      {"21 items",
       [] {
         std::vector<json> items;
         // Runs from 10 to 30, which is 21 items: one more than the limit of 20 the list query
         // asks for.
         for (int n = 10; n < 31; ++n) items.push_back(serviceItem(n));
         return listPage(items);
       }},
      {"repeated id",
       [] {
         return listPage({serviceItem(3), serviceItem(3)});
       }},
      {"version 0", [] { return listPage({serviceItem(3, "SINGLE", 0)}); }},
      {"upper-case id",
       [] {
         json item = serviceItem(3);
         item["id"] = "00000003-0000-4000-8000-00000000000A";
         return listPage({item});
       }},
      {"blank name",
       [] {
         json item = serviceItem(3);
         item["contents"]["name"] = "  ";
         return listPage({item});
       }},
      {"prompt of 20001",
       [] {
         json item = serviceItem(3);
         // Plain ASCII, so the length is 20001 whether bytes or characters are counted.
         item["contents"]["prompt"] = std::string(20001, 'p');
         return listPage({item});
       }},
      {"not a recipe",
       [] {
         json item = serviceItem(3);
         item["contents"]["kind"] = "TEMPLATE";
         return listPage({item});
       }},
  };
  showWith({serviceItem(1)});
  for (const auto& [what, reply] : cases) {
    // Repeats the filter already shown. A different tab, query or scenario would empty the list at
    // once, and the check that recipe 1 survives the failure would have nothing to look at.
    command("LOAD_RECIPES", {{"tab", "DISCOVER"}, {"query", ""}, {"scenario", "ALL"}});
    respond(last("/v1/templates-recipes"), reply());
    const json snapshot = state();
    EXPECT_TRUE(snapshot["loadFailed"].get<bool>()) << what;
    EXPECT_EQ(snapshot["status"], "レシピ一覧を読み込めませんでした。もう一度お試しください。")
        << what;
    ASSERT_EQ(snapshot["items"].size(), 1u) << what;
    EXPECT_EQ(snapshot["items"][0]["id"], recipeID(1)) << what;
  }

  // Accepted edges: 20 items, saved_version 0, an empty description, editing
  // offered without copying (no "can_copy": not editable).
  std::vector<json> twenty;
  // Runs from 10 to 29, exactly the 20 items a page may hold. saved_version is 0 here and
  // accepted, whereas version 0 is refused in the table above.
  for (int n = 10; n < 30; ++n) twenty.push_back(serviceItem(n, "SINGLE", 3, 0));
  twenty[0].erase("can_copy");
  command("LOAD_RECIPES", {{"tab", "DISCOVER"}, {"query", ""}, {"scenario", "ALL"}});
  respond(last("/v1/templates-recipes"), listPage(twenty));
  palette->editingProjection = [] { return RecipeCoordinator::EditingProjection{}; };
  EXPECT_FALSE(state()["loadFailed"].get<bool>());
  EXPECT_EQ(state()["items"].size(), 20u);
  // Only the first item lost can_copy. It still says can_edit, so this shows that one flag without
  // the other does not make an item editable.
  EXPECT_FALSE(state()["items"][0]["canEdit"].get<bool>());
  EXPECT_TRUE(state()["items"][1]["canEdit"].get<bool>());
}

TEST_F(RecipeCoordinatorTest, RefusalsClearOnlyForTheClearingStatuses) {
  for (std::int64_t status : {500, 404}) {
    showWith({serviceItem(1)}, "c2");
    command("LOAD_RECIPES", {{"tab", "DISCOVER"}, {"query", ""}, {"scenario", "ALL"}});
    refuse(last("/v1/templates-recipes"), status);
    EXPECT_TRUE(state()["loadFailed"].get<bool>());
    // Both statuses mark the load as failed, but they treat the shown page differently: after 500
    // the one recipe stays, after 404 the list is empty.
    EXPECT_EQ(state()["items"].size(), status == 404 ? 0u : 1u) << status;
    palette->hide();
  }
}

TEST_F(RecipeCoordinatorTest, FilterChangesEmptyAtOnceAndSameFilterKeepsItems) {
  // Neither load below is answered. What the list shows therefore comes from the command itself,
  // and the second load also proves that a new filter is taken while another page is still on its
  // way.
  showWith({serviceItem(1)});
  command("LOAD_RECIPES", {{"tab", "DISCOVER"}, {"query", ""}, {"scenario", "ALL"}});
  EXPECT_EQ(state()["items"].size(), 1u);
  command("LOAD_RECIPES", {{"tab", "DISCOVER"}, {"query", ""}, {"scenario", "BEFORE"}});
  EXPECT_EQ(state()["items"].size(), 0u);
  EXPECT_EQ(last("/v1/templates-recipes")->queryItem("scenario"), "BEFORE");
  EXPECT_FALSE(last("/v1/templates-recipes")->queryItem("cursor"));
}

TEST_F(RecipeCoordinatorTest, PagingRemembersAtMostFortyNineCursors) {
  showWith({serviceItem(1)}, "c1");
  // Step n sends cursor c<n> and is answered with c<n+1>. The first page had no cursor, so step 1
  // sends c1 and step 49 sends c49, which brings the palette to its fiftieth page.
  for (int n = 1; n <= 49; ++n) {
    command("PAGE_RECIPES", {{"revision", state()["revision"]}, {"direction", "NEXT"}});
    const auto request = last("/v1/templates-recipes");
    ASSERT_EQ(request->queryItem("cursor"), "c" + std::to_string(n));
    respond(request, listPage({serviceItem(n + 1)}, "c" + std::to_string(n + 1)));
  }
  // The last reply did carry a next cursor, c50, so it is the palette's own limit that ends the
  // paging. The command that follows must not send anything either.
  EXPECT_FALSE(state()["canNext"].get<bool>());
  const std::size_t before = requests.size();
  command("PAGE_RECIPES", {{"revision", state()["revision"]}, {"direction", "NEXT"}});
  EXPECT_EQ(requests.size(), before);

  // Back to the first page: no cursor, and the history ends empty.
  showWith({serviceItem(1)}, "c1");
  command("PAGE_RECIPES", {{"revision", state()["revision"]}, {"direction", "NEXT"}});
  respond(last("/v1/templates-recipes"), listPage({serviceItem(2)}, nullptr));
  EXPECT_TRUE(state()["canPrevious"].get<bool>());
  command("PAGE_RECIPES", {{"revision", state()["revision"]}, {"direction", "PREVIOUS"}});
  // Going back to the first page means sending no cursor, just as the first read did, not an empty
  // one.
  EXPECT_FALSE(last("/v1/templates-recipes")->queryItem("cursor"));
  respond(last("/v1/templates-recipes"), listPage({serviceItem(1)}, "c1"));
  EXPECT_FALSE(state()["canPrevious"].get<bool>());
}

TEST_F(RecipeCoordinatorTest, StaleCommandsAndRepliesChangeNothing) {
  showWith({serviceItem(1)}, "c1");
  const json before = state();
  // An epoch from before the last show.
  json payload{{"revision", before["revision"]},
               {"direction", "NEXT"},
               {"recipeEpoch", before["epoch"].get<std::int64_t>() - 1}};
  // Posted directly, because command() would replace the old epoch with the current one and the
  // check would prove nothing.
  post("PAGE_RECIPES", payload);
  // A stale revision.
  command("PAGE_RECIPES",
          {{"revision", before["revision"].get<std::int64_t>() - 1}, {"direction", "NEXT"}});
  EXPECT_EQ(requests.size(), 3u);  // the show's list, target and models reads

  // A page answered after a hide and a show lands nowhere.
  command("LOAD_RECIPES", {{"tab", "MINE"}, {"query", "要約"}, {"scenario", "ALL"}});
  const auto stale = last("/v1/templates-recipes");
  palette->hide();
  palette->show();
  executor.runUntilIdle();
  // The request from before the hide is still answerable, and its reply runs through the palette.
  // The list stays in its loading state since the new show waits for a page of its own, which
  // lands next.
  respond(stale, listPage({serviceItem(7)}));
  EXPECT_TRUE(state()["loading"].get<bool>());
  respond(last("/v1/templates-recipes"), listPage({serviceItem(8)}));
  EXPECT_EQ(state()["items"][0]["id"], recipeID(8));
}

TEST_F(RecipeCoordinatorTest, NegotiatedReadRetriesOnceWithoutTheCapability) {
  palette->editingProjection = [] { return RecipeCoordinator::EditingProjection{}; };
  palette->show();
  executor.runUntilIdle();
  // The palette answers a 400 by repeating the read by itself, without edit_capability but with
  // saved_capability kept. No command is needed, and the user sees no failure.
  refuse(last("/v1/templates-recipes"), 400);
  const auto again = last("/v1/templates-recipes");
  EXPECT_FALSE(again->queryItem("edit_capability"));
  EXPECT_EQ(again->queryItem("saved_capability"), "1");
  respond(again, listPage({serviceItem(1)}));
  EXPECT_FALSE(state()["loadFailed"].get<bool>());
  // The reply still says can_edit, can_copy and can_create, and a projection is installed. The
  // flags stay false because this page was read without asking for the editing capability.
  EXPECT_FALSE(state()["items"][0]["canEdit"].get<bool>());
  EXPECT_FALSE(state()["items"][0]["canCopy"].get<bool>());
  EXPECT_FALSE(state()["canCreate"].get<bool>());

  // A 400 that arrives after the palette was shown again is not retried.
  command("LOAD_RECIPES", {{"tab", "DISCOVER"}, {"query", ""}, {"scenario", "ALL"}});
  // Kept so that it can be refused after the hide and show. A retry at that point would be a
  // fourth request on top of the three the new show sends.
  const auto first = last("/v1/templates-recipes");
  const std::size_t count = requests.size();
  palette->hide();
  palette->show();
  executor.runUntilIdle();
  refuse(first, 400);
  // Only the show's own list, target and models reads (a hide gave up the
  // unanswered models read).
  EXPECT_EQ(requests.size(), count + 3);
}

TEST_F(RecipeCoordinatorTest, PreviewChecksTheRecipeAndItsTarget) {
  showWith({serviceItem(1, "SINGLE"), serviceItem(2, "MULTIPLE")});
  // Another revision than the list showed is a conflict: no detail.
  previewRecipe(1, serviceItem(1, "SINGLE", 4));
  // The command named revision 3 and the service returned 4. The recipe is not shown in its newer
  // form; the user is sent back to the list.
  EXPECT_TRUE(state()["detail"].is_null());
  EXPECT_EQ(state()["status"], "レシピを確認できません。一覧を再読み込みしてください。");

  previewRecipe(2, serviceItem(2, "MULTIPLE"));
  EXPECT_EQ(state()["detail"]["prompt"], "議事録を要約してください。");
  command("SELECT_RECIPE_TARGET", {{"targetPickerRevision", state()["targetPicker"]["revision"]},
                                   {"kind", "WORKSPACE"},
                                   {"id", nullptr}});
  EXPECT_EQ(state()["selectedTarget"]["kind"], "WORKSPACE");
  // Remembered to show that losing the target counts as one change of target. A run payload
  // carries this number, so a command composed for the old target no longer fits.
  const std::int64_t targetRevision = state()["targetRevision"];

  // A single-note recipe cannot keep the whole workspace as its target.
  previewRecipe(1, serviceItem(1, "SINGLE"));
  EXPECT_TRUE(state()["selectedTarget"].is_null());
  EXPECT_EQ(state()["targetRevision"], targetRevision + 1);
  EXPECT_EQ(state()["status"], "このレシピは1件のノートが対象です。対象ノートを選択してください。");
  // ... and the workspace is not offered for it; a note is.
  command("SELECT_RECIPE_TARGET", {{"targetPickerRevision", state()["targetPicker"]["revision"]},
                                   {"kind", "WORKSPACE"},
                                   {"id", nullptr}});
  // The refused choice leaves the target empty without falling back to another one. The revisions
  // are read from the snapshot for each command because earlier steps may have moved them.
  EXPECT_TRUE(state()["selectedTarget"].is_null());
  command("SELECT_RECIPE_TARGET", {{"targetPickerRevision", state()["targetPicker"]["revision"]},
                                   {"kind", "MEETINGS"},
                                   {"id", noteID(2)}});
  // The command carried just the note's id. The label comes from the picker's own items, which
  // hold notes 1 and 2 from showWith, so a note can be chosen here with its title intact.
  EXPECT_EQ(state()["selectedTarget"],
            (json{{"kind", "MEETINGS"}, {"ids", {noteID(2)}}, {"label", "会議 2"}}));
}

TEST_F(RecipeCoordinatorTest, PreviewMakesARunningPageStale) {
  showWith({serviceItem(1)});
  command("LOAD_RECIPES", {{"tab", "MINE"}, {"query", ""}, {"scenario", "ALL"}});
  const auto page = last("/v1/templates-recipes");
  EXPECT_EQ(page->queryItem("tab"), "MINE");
  // The list is loading: a preview is refused while it is.
  command("PREVIEW_RECIPE",
          {{"revision", state()["revision"]}, {"id", recipeID(1)}, {"itemRevision", 3}});
  EXPECT_EQ(last("/v1/templates-recipes"), page);
  respond(page, listPage({serviceItem(1)}));

  // An editor hand-back previews while a page loads, and wins.
  command("LOAD_RECIPES", {{"tab", "DISCOVER"}, {"query", ""}, {"scenario", "ALL"}});
  const auto running = last("/v1/templates-recipes");
  // Optional, so that a callback that was not called can be told from one called with false.
  std::optional<bool> adopted;
  EXPECT_TRUE(palette->adoptEdited({recipeID(5), 3}, [&](bool ok) { adopted = ok; }));
  executor.runUntilIdle();
  // The page was asked for before the hand-back, whose preview made it stale. Its reply has to be
  // dropped, or it would change the list beneath the recipe being opened.
  respond(running, listPage({serviceItem(9)}));
  // Should the list be empty at this point, the non-const operator[] on the temporary snapshot
  // appends a null instead of failing, and null differs from recipe 9's id as well.
  EXPECT_NE(state()["items"][0]["id"], recipeID(9));
  respond(last("/v1/templates-recipes/" + recipeID(5)), serviceItem(5));
  EXPECT_EQ(adopted, true);
  EXPECT_EQ(state()["detail"]["id"], recipeID(5));
}

TEST_F(RecipeCoordinatorTest, FolderAndOwnNotesContextsChooseTheTarget) {
  // Set before the show. Previewing a recipe that takes several notes then selects the folder
  // without any SELECT_RECIPE_TARGET command.
  palette->setContextTarget(RecipeCoordinator::ContextFolder{kFolder, "営業チーム"}, false);
  showWith({serviceItem(1, "MULTIPLE"), serviceItem(2, "SINGLE")});
  previewRecipe(1, serviceItem(1, "MULTIPLE"));
  EXPECT_EQ(state()["selectedTarget"],
            (json{{"kind", "FOLDER"}, {"ids", {kFolder}}, {"label", "営業チーム"}}));
  // Clearing the detail drops a folder target.
  command("LOAD_RECIPES", {{"tab", "DISCOVER"}, {"query", ""}, {"scenario", "ALL"}});
  // The load clears the detail, and the target that came from the folder goes with it. The list
  // reply has not arrived yet, so this is the command's own effect.
  EXPECT_TRUE(state()["selectedTarget"].is_null());
  respond(last("/v1/templates-recipes"), listPage({serviceItem(1, "MULTIPLE")}));

  palette->setContextTarget(std::nullopt, true);
  previewRecipe(1, serviceItem(1, "MULTIPLE"));
  EXPECT_EQ(state()["selectedTarget"]["kind"], "MINE");
  EXPECT_EQ(state()["selectedTarget"]["label"], "自分のノート");
  // The picker takes no commands for one's own notes.
  const std::size_t count = requests.size();
  // The command is current and well formed, so it is the own-notes context that stops it. No
  // request goes out.
  command("SEARCH_RECIPE_TARGETS", {{"query", "定例"}});
  EXPECT_EQ(requests.size(), count);
}

TEST_F(RecipeCoordinatorTest, TargetSearchRefusesMalformedMatches) {
  showWith({serviceItem(1)});
  // Each of these is refused as a whole; the picker does not keep the acceptable part of a reply.
  // The two notes from showWith stay on offer and the status asks for a new search.
  const std::vector<std::pair<const char*, json>> cases = {
      {"folder match", json{{"items", {{{"kind", "FOLDER"}, {"id", noteID(5)}, {"label", "x"}}}},
                            {"next_cursor", nullptr}}},
      {"no label",
       json{{"items", {{{"kind", "MEETING"}, {"id", noteID(5)}}}}, {"next_cursor", nullptr}}},
      {"repeated id", targetPage({5, 5})},
      {"no next_cursor", json{{"items", json::array()}}},
  };
  for (const auto& [what, reply] : cases) {
    command("SEARCH_RECIPE_TARGETS", {{"query", "週次"}});
    respond(last("/v1/palette/query"), reply);
    EXPECT_EQ(state()["targetPicker"]["status"],
              "対象ノートを確認できません。検索し直してください。")
        << what;
    EXPECT_EQ(state()["targetPicker"]["items"].size(), 2u) << what;
  }
  command("SEARCH_RECIPE_TARGETS", {{"query", "週次"}});
  EXPECT_EQ(last("/v1/palette/query")->body->at("query"), "週次");
  respond(last("/v1/palette/query"), targetPage({5}, "t2"));
  EXPECT_EQ(state()["targetPicker"]["items"].size(), 1u);
  EXPECT_TRUE(state()["targetPicker"]["canNext"].get<bool>());
  command("PAGE_RECIPE_TARGETS",
          {{"revision", state()["targetPicker"]["revision"]}, {"direction", "NEXT"}});
  // The target search is a POST, so its cursor travels in the body; the recipe list sends its own
  // as a query item. The page command is guarded by the picker's revision, not the list's.
  EXPECT_EQ(last("/v1/palette/query")->body->at("cursor"), "t2");
}

TEST_F(RecipeCoordinatorTest, SavedFlagRetriesWithTheSameBytesAndKey) {
  // The recipe is at version 3 and its saved flag at version 6. With different numbers, the check
  // on expected_version shows that the flag's version guards the save.
  showWith({serviceItem(1, "MULTIPLE", 3, 6)});
  previewRecipe(1, serviceItem(1, "MULTIPLE", 3, 6));
  const auto saveCommand = [&](bool saved) {
    command("SET_RECIPE_SAVED", {{"revision", state()["revision"]},
                                 {"id", recipeID(1)},
                                 {"itemRevision", 3},
                                 {"saved", saved}});
  };
  saveCommand(true);
  const auto first = last("/v1/templates-recipes/" + recipeID(1) + "/saved");
  EXPECT_EQ(first->method, "PUT");
  EXPECT_EQ(*first->body,
            (json{{"workspace_id", kWorkspace}, {"saved", true}, {"expected_version", 6}}));
  ASSERT_TRUE(first->key);
  EXPECT_EQ(state()["saveOperation"]["phase"], "SAVING");
  const std::size_t count = requests.size();
  saveCommand(true);  // in flight: nothing more is sent
  EXPECT_EQ(requests.size(), count);

  // A reply with the other flag leaves the outcome unknown.
  respond(first, json{{"item_id", recipeID(1)}, {"saved", false}, {"version", 7}});
  // The service replied successfully but contradicted the request, so the palette cannot know what
  // was stored. It keeps the intent for a retry and does not report a success or a refusal.
  EXPECT_EQ(state()["saveOperation"]["phase"], "RETRY");
  EXPECT_EQ(state()["status"], "保存結果を確認できません。同じ操作を再試行できます。");
  // Asks for the opposite flag while the first outcome is open, and nothing is sent. Only the same
  // choice may be repeated until the outcome is settled.
  saveCommand(false);
  EXPECT_EQ(requests.size(), count);
  saveCommand(true);
  const auto retry = last("/v1/templates-recipes/" + recipeID(1) + "/saved");
  // Compares pointers, to make sure a new request was recorded before its contents are compared.
  // The same body under the same key lets the service recognise a repeat of the first attempt.
  ASSERT_NE(retry, first);
  EXPECT_EQ(retry->body, first->body);
  EXPECT_EQ(retry->key, first->key);

  // Confirmed: the recipe is read back, then the list's first page reloads
  // and shows the message once it lands.
  respond(retry, json{{"item_id", recipeID(1)}, {"saved", true}, {"version", 7}});
  EXPECT_TRUE(state()["saveOperation"].is_null());
  // A confirmed save is followed by two reads in order: first the recipe, then the first page. The
  // success message appears only after the page has landed, and the recipe stays in detail
  // throughout, unlike with LOAD_RECIPES.
  respond(last("/v1/templates-recipes/" + recipeID(1)), serviceItem(1, "MULTIPLE", 3, 7));
  const auto reload = last("/v1/templates-recipes");
  EXPECT_FALSE(reload->queryItem("cursor"));
  respond(reload, listPage({serviceItem(1, "MULTIPLE", 3, 7)}));
  EXPECT_EQ(state()["status"], "マイレシピに保存しました。");
  EXPECT_EQ(state()["detail"]["id"], recipeID(1));

  // The next save is guarded by the version read back.
  saveCommand(false);
  EXPECT_EQ(last("/v1/templates-recipes/" + recipeID(1) + "/saved")->body->at("expected_version"),
            7);
}

TEST_F(RecipeCoordinatorTest, SavedFlagConflictsAndHiddenCompletions) {
  showWith({serviceItem(1)});
  previewRecipe(1, serviceItem(1));
  const auto saveCommand = [&](bool saved) {
    command("SET_RECIPE_SAVED", {{"revision", state()["revision"]},
                                 {"id", recipeID(1)},
                                 {"itemRevision", 3},
                                 {"saved", saved}});
  };
  saveCommand(true);
  refuse(last("/v1/templates-recipes/" + recipeID(1) + "/saved"), 409);
  // A 409 is a definite refusal, so there is nothing to retry. The palette drops the intent
  // together with the detail and the list, since what it showed no longer matches the service.
  EXPECT_TRUE(state()["saveOperation"].is_null());
  EXPECT_TRUE(state()["detail"].is_null());
  EXPECT_EQ(state()["items"].size(), 0u);
  EXPECT_EQ(state()["status"], "保存状態を確認できません。一覧を再読み込みしてください。");

  // Succeeding while hidden: the read-back waits for the next show.
  showWith({serviceItem(1)});
  previewRecipe(1, serviceItem(1));
  saveCommand(true);
  const auto pending = last("/v1/templates-recipes/" + recipeID(1) + "/saved");
  palette->hide();
  // The reply still counts after the hide: a save, unlike a page read, is not discarded with the
  // screen. The palette only postpones reading the recipe back until it is shown again.
  respond(pending, json{{"item_id", recipeID(1)}, {"saved", true}, {"version", 2}});
  const std::size_t count = requests.size();
  palette->show();
  executor.runUntilIdle();
  const auto readBack = last("/v1/templates-recipes/" + recipeID(1));
  ASSERT_GT(requests.size(), count);
  respond(readBack, serviceItem(1, "MULTIPLE", 4));  // another revision than previewed
  // The save itself succeeded, but the recipe read back is at version 4 and the previewed one was
  // at 3. The detail is closed so that the user does not go on with contents they have not seen.
  EXPECT_EQ(state()["status"], "保存後の内容を確認できません。一覧から開き直してください。");
  EXPECT_TRUE(state()["detail"].is_null());
}

TEST_F(RecipeCoordinatorTest, ReloadGivesUpASaveOfUnknownOutcome) {
  showWith({serviceItem(1)});
  previewRecipe(1, serviceItem(1));
  command("SET_RECIPE_SAVED", {{"revision", state()["revision"]},
                               {"id", recipeID(1)},
                               {"itemRevision", 3},
                               {"saved", true}});
  refuse(last("/v1/templates-recipes/" + recipeID(1) + "/saved"), 500);
  EXPECT_EQ(state()["saveOperation"]["phase"], "RETRY");
  command("LOAD_RECIPES", {{"tab", "DISCOVER"}, {"query", ""}, {"scenario", "ALL"}});
  // The intent is dropped by the command itself, while the page is still loading. A later save is
  // then free to choose either flag.
  EXPECT_TRUE(state()["saveOperation"].is_null());
  EXPECT_TRUE(state()["loading"].get<bool>());
}

TEST_F(RecipeCoordinatorTest, EditorEntriesNeedEditingAndTheItemsFlags) {
  showWith({serviceItem(1)});
  const auto entry = [&](const std::string& action, json payload) {
    payload["recipeEpoch"] = state()["epoch"];
    // A payload the bridge refuses never reaches the palette.
    const std::optional<RecipeEditorEntry> read = readRecipeEditorEntry(action, payload);
    // Both steps must agree: the bridge has to accept the payload, and the palette has to allow
    // the entry in its present state.
    return read && palette->allowsEditor(*read);
  };
  EXPECT_FALSE(entry("NEW_RECIPE", json::object()));
  RecipeCoordinator::EditingProjection projection;
  projection.inventory = json::array({{{"clientDraftId", recipeID(9)}, {"state", "LOCAL"}}});
  // Captures projection by reference, so setting open further down takes effect without installing
  // the function again.
  palette->editingProjection = [&] { return projection; };
  EXPECT_TRUE(entry("NEW_RECIPE", json::object()));
  EXPECT_TRUE(entry("RECOVER_RECIPE_DRAFT", {{"clientDraftId", recipeID(9)}}));
  EXPECT_FALSE(entry("RECOVER_RECIPE_DRAFT", {{"clientDraftId", recipeID(8)}}));
  const json edit{{"revision", state()["revision"]}, {"id", recipeID(1)}, {"itemRevision", 3}};
  // No recipe was previewed, so being on the shown page at the right revision is enough for an
  // edit.
  EXPECT_TRUE(entry("EDIT_RECIPE", edit));
  json staleItem = edit;
  staleItem["itemRevision"] = 2;
  EXPECT_FALSE(entry("EDIT_RECIPE", staleItem));
  projection.open = true;  // an editor is open: nothing new starts
  EXPECT_FALSE(entry("NEW_RECIPE", json::object()));
  EXPECT_FALSE(entry("EDIT_RECIPE", edit));
}

TEST_F(RecipeCoordinatorTest, EditorTextsAreCutAndInvalidationSilencesEverything) {
  showWith({serviceItem(1)});
  palette->editorStatus(std::string(2100, 'a'));
  // 2100 ASCII bytes go in and 2000 are kept. The text is cut, not refused.
  EXPECT_EQ(state()["status"].get<std::string>().size(), 2000u);
  palette->editorUnavailable("この接続ではレシピ編集の端末保存を利用できません。");
  command("LOAD_RECIPES", {{"tab", "DISCOVER"}, {"query", ""}, {"scenario", "ALL"}});
  respond(last("/v1/templates-recipes"), listPage({serviceItem(1)}));
  // The message survives a successful load, whereas an ordinary status gives way to what the new
  // page reports.
  EXPECT_EQ(state()["status"], "この接続ではレシピ編集の端末保存を利用できません。");

  command("LOAD_RECIPES", {{"tab", "DISCOVER"}, {"query", ""}, {"scenario", "ALL"}});
  const auto pending = last("/v1/templates-recipes");
  palette->invalidate();
  // Counted after invalidate(), so a notice sent by the invalidation itself does not matter. From
  // here on neither show nor a command may cause a request or a notice.
  const int before = changes;
  const std::size_t count = requests.size();
  palette->show();
  command("LOAD_RECIPES", {{"tab", "MINE"}, {"query", ""}, {"scenario", "ALL"}});
  executor.runUntilIdle();
  EXPECT_EQ(requests.size(), count);
  EXPECT_EQ(changes, before);
  // state() runs the wire check too, so an invalidated palette must still produce a well-formed
  // snapshot, with nothing in it.
  EXPECT_FALSE(state()["active"].get<bool>());
  EXPECT_EQ(state()["items"].size(), 0u);
}

// --- runs ---

json modelsReply() {
  // The second model is listed as unavailable, so a test can tell a known model from one that may
  // be chosen. The default is not selected by itself: the run tests pick a model by command before
  // canRun turns true.
  return json{{"models",
               {{{"id", "standard"}, {"label", "標準モデル"}, {"available", true}},
                {{"id", "detailed"}, {"label", "詳細モデル"}, {"available", false}}}},
              {"default_model_id", "standard"}};
}

RecipeReceipt receipt(int n) {
  // Four different ids, so mixed-up fields would be noticeable. receipt(1) is made of recipe ids
  // 101, 201, 301 and 401, whose first groups are 00000065, 000000c9, 0000012d and 00000191.
  return RecipeReceipt{recipeID(100 + n), recipeID(200 + n), recipeID(300 + n), recipeID(400 + n)};
}

// Parks a run's answer until the test resolves or rejects it. Answers are stored in the order in
// which runs are sent, retries included, so a first attempt and its retry are answers[0] and
// answers[1].
Task<RecipeReceipt> awaitAnswer(std::vector<Completion<RecipeReceipt>>* answers) {
  co_return co_await CompletionAwaiter<RecipeReceipt>(
      [answers](Completion<RecipeReceipt> completion, const TaskContext&) {
        answers->push_back(std::move(completion));
        return std::function<void()>();
      });
}

class RecipeRunTest : public RecipeCoordinatorTest {
 public:
  std::shared_ptr<ChatCoordinator> chatFor(const ChatScope& scope,
                                           std::function<bool()> canAct) override {
    // Stands for a host that cannot make a chat; the palette has to cope with the null pointer.
    if (!chatsAvailable) return nullptr;
    ChatCoordinatorClosures closures;
    closures.canAct = std::move(canAct);
    auto chat = std::make_shared<FakeChatCoordinator>(scope, ChatResume{}, std::move(closures));
    chat->recipeAnswer = [this](const RecipeRunIntent&, const std::vector<json>& models) {
      offered = models;
      return awaitAnswer(&answers);
    };
    // The fixture shares ownership, so a chat stays readable after the palette has closed or
    // released it. Chats are numbered by run, and a retry adds no new one.
    chats.push_back(chat);
    return chat;
  }
  void present(const std::string& ticket, std::shared_ptr<ChatCoordinator> chat) override {
    presented.emplace_back(ticket, std::move(chat));
  }

  // A shown palette with recipe 1 in detail, the WORKSPACE target and the
  // standard model chosen: ready to run.
  void ready(const char* target = "MULTIPLE") {
    showWith({serviceItem(1, target)});
    respond(last("/v1/ai/summary-models"), modelsReply());
    previewRecipe(1, serviceItem(1, target));
    // Compares the text, not the pointers. The two kinds need different targets: a SINGLE recipe
    // refuses the workspace, so it gets note 2, which showWith has put in the picker.
    if (std::string(target) == "MULTIPLE") {
      command("SELECT_RECIPE_TARGET",
              {{"targetPickerRevision", state()["targetPicker"]["revision"]},
               {"kind", "WORKSPACE"},
               {"id", nullptr}});
    } else {
      command("SELECT_RECIPE_TARGET",
              {{"targetPickerRevision", state()["targetPicker"]["revision"]},
               {"kind", "MEETINGS"},
               {"id", noteID(2)}});
    }
    command("SELECT_RECIPE_MODEL", {{"modelId", "standard"}});
    ASSERT_TRUE(state()["canRun"].get<bool>()) << state().dump();
  }

  json runPayload() {
    // One snapshot supplies both revisions, so they belong together. Build the payload right
    // before sending it: it names what the user saw, and a run is dropped if the list, the target
    // or the model has changed since.
    const json s = state();
    return json{{"revision", s["revision"]},
                {"id", recipeID(1)},
                {"itemRevision", 3},
                {"targetRevision", s["targetRevision"]},
                {"modelId", "standard"}};
  }

  void run() { command("RUN_RECIPE", runPayload()); }

  std::string ticket() { return state()["run"]["ticket"].get<std::string>(); }

  bool chatsAvailable = true;
  std::vector<std::shared_ptr<FakeChatCoordinator>> chats;
  std::vector<Completion<RecipeReceipt>> answers;
  std::vector<json> offered;
  std::vector<std::pair<std::string, std::shared_ptr<ChatCoordinator>>> presented;
};

// A second fixture inside a test, for tables of whole runs.
struct FreshRun : RecipeRunTest {
  // gtest declares TestBody as pure virtual, so the fixture could not be created as a local
  // variable without this. It stays empty because the test using the fixture drives it directly.
  void TestBody() override {}
};

TEST_F(RecipeRunTest, ARunSendsTheRecipeThroughAFreshChatAndPresentsItsResult) {
  ready();
  run();
  ASSERT_EQ(chats.size(), 1u);
  FakeChatCoordinator& chat = *chats[0];
  EXPECT_EQ(chat.scope, ChatScope::workspace());
  ASSERT_EQ(chat.recipeRuns.size(), 1u);
  const RecipeRunIntent& intent = chat.recipeRuns[0];
  // The empty message and the null thread_id make this a recipe run in a new thread. The recipe is
  // named by id and revision 3, so its prompt is not sent along.
  EXPECT_EQ(intent.body, (json{{"workspace_id", kWorkspace},
                               {"thread_id", nullptr},
                               {"scope", {{"kind", "WORKSPACE"}, {"ids", json::array()}}},
                               {"message", ""},
                               {"attachment_ids", json::array()},
                               {"model_policy", {{"mode", "MANUAL"}, {"model_id", "standard"}}},
                               {"recipe_execution", {{"item_id", recipeID(1)}, {"revision", 3}}}}));
  EXPECT_EQ(intent.bytes, canonicalJSONData(intent.body));
  ASSERT_TRUE(crypto::UUID::parse(intent.key));
  // The key has to equal its own parsed and upper-cased form, which fixes the spelling as well as
  // the validity.
  EXPECT_EQ(intent.key, crypto::UUID::parse(intent.key)->uppercaseString());
  // The chat is handed the whole model list, including the entry that cannot be chosen.
  EXPECT_EQ(offered, modelsReply()["models"].get<std::vector<json>>());

  json s = state();
  EXPECT_EQ(s["run"]["phase"], "SUBMITTING");
  EXPECT_EQ(s["status"], "レシピを実行しています…");
  EXPECT_FALSE(s["canRun"].get<bool>());
  EXPECT_FALSE(s["canResetRun"].get<bool>());
  // While the run is out, the list and the targets are frozen.
  const std::size_t count = requests.size();
  command("LOAD_RECIPES", {{"tab", "MINE"}, {"query", ""}, {"scenario", "ALL"}});
  command("SEARCH_RECIPE_TARGETS", {{"query", "会議"}});
  EXPECT_EQ(requests.size(), count);
  // A second run command while the first is out makes no second chat.
  run();
  EXPECT_EQ(chats.size(), 1u);

  answers[0].resolve(receipt(1));
  executor.runUntilIdle();
  s = state();
  EXPECT_EQ(s["run"]["phase"], "RESULT");
  EXPECT_EQ(s["status"], "実行結果を開けます。");
  const std::string first = ticket();
  ASSERT_EQ(presented.size(), 1u);
  EXPECT_EQ(presented[0].first, first);
  EXPECT_EQ(presented[0].second, chats[0]);
  EXPECT_EQ(palette->result(first), chats[0]);
  EXPECT_EQ(palette->result(recipeID(77)), nullptr);

  // Busy chats hold the result: no reset until the answer settles.
  chats[0]->leavable = false;
  // No notice was sent after the chat became busy, so the palette asks the chat each time a
  // snapshot is taken. The flag would be wrong if it were stored.
  EXPECT_FALSE(state()["canResetRun"].get<bool>());
  command("RESET_RECIPE_RUN", {{"ticket", first}});
  EXPECT_EQ(state()["run"]["phase"], "RESULT");
  chats[0]->leavable = true;
  EXPECT_TRUE(state()["canResetRun"].get<bool>());
  command("RESET_RECIPE_RUN", {{"ticket", first}});
  s = state();
  EXPECT_EQ(s["run"]["phase"], "IDLE");
  EXPECT_EQ(s["lastResultTicket"], first);
  EXPECT_EQ(s["status"], "次のレシピを実行できます。");
  // The reset ends only the run. The recipe, target and model are still chosen, so the next run
  // can start without selecting anything again.
  EXPECT_TRUE(s["canRun"].get<bool>());

  // The kept result opens again until the next run replaces it.
  command("OPEN_RECIPE_RESULT", {{"ticket", first}});
  EXPECT_EQ(presented.size(), 2u);
  run();
  EXPECT_EQ(chats.size(), 2u);
  // The finished chat was kept open as the last result, and starting another run is what closes
  // it. Its ticket leaves the snapshot in the same step.
  EXPECT_EQ(chats[0]->calls.back(), "close");
  EXPECT_TRUE(state()["lastResultTicket"].is_null());
  EXPECT_NE(ticket(), first);
  EXPECT_NE(chats[1]->recipeRuns[0].key, intent.key);
}

// A run's chat may outlive the palette (its result can still be open): the
// currency check and the change hook the palette gave it then answer "not
// current" and touch nothing, and the run's late answer is dropped.
TEST_F(RecipeRunTest, AChatThatOutlivesThePaletteNoLongerReachesIt) {
  ready();
  run();
  ASSERT_EQ(chats.size(), 1u);
  // Holds the chat as an open result pane would, independently of the palette.
  const std::shared_ptr<FakeChatCoordinator> chat = chats[0];
  ASSERT_TRUE(chat->closures.canAct);
  EXPECT_TRUE(chat->closures.canAct());
  // From here `palette` is null, so state() and command() must not be used any more. The checks go
  // through the chat's closures and the fixture's counters.
  palette.reset();
  EXPECT_FALSE(chat->closures.canAct());
  const int changed = changes;
  if (chat->hooks.onSessionChange) chat->hooks.onSessionChange();
  ASSERT_EQ(answers.size(), 1u);
  // The answer arrives after the task that awaited it has ended with the palette's scope. It must
  // neither present a result nor send a notice.
  answers[0].resolve(receipt(1));
  executor.runUntilIdle();
  EXPECT_EQ(changes, changed);
  EXPECT_TRUE(presented.empty());
}

TEST_F(RecipeRunTest, RefusalsEndTheRunAndOtherFailuresRetryTheSameBytes) {
  struct Case {
    const char* name;
    std::function<std::exception_ptr()> failure;
    bool refusal;
  };
  // The flag separates a definite no from an unknown outcome. A malformed receipt and a chat that
  // went away belong to the second group: the run may have happened, so the same request must be
  // repeatable.
  const std::vector<Case> cases = {
      {"403", [] { return std::make_exception_ptr(HTTPFailure(403)); }, true},
      {"404", [] { return std::make_exception_ptr(HTTPFailure(404)); }, true},
      {"409 (another send pending)", [] { return std::make_exception_ptr(HTTPFailure(409)); },
       true},
      {"410", [] { return std::make_exception_ptr(HTTPFailure(410)); }, true},
      {"422 (the chat's own misfit)", [] { return std::make_exception_ptr(HTTPFailure(422)); },
       true},
      {"500", [] { return std::make_exception_ptr(HTTPFailure(500)); }, false},
      {"malformed receipt", [] { return std::make_exception_ptr(HTTPFailure(0)); }, false},
      {"chat gone",
       [] { return std::make_exception_ptr(SessionFailure(SessionFailure::Kind::ended)); }, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A fixture of its own per case, because a refusal empties the palette and a retry leaves a
    // run behind. Either would spoil the next case.
    FreshRun fresh;
    fresh.ready();
    fresh.run();
    fresh.answers[0].reject(c.failure());
    fresh.executor.runUntilIdle();
    const json s = fresh.state();
    if (c.refusal) {
      EXPECT_EQ(s["run"]["phase"], "IDLE");
      // A refusal casts doubt on the recipe, the list and the target alike, so they are cleared
      // together and the chat is closed. The user chooses again from a new list.
      EXPECT_TRUE(s["detail"].is_null());
      EXPECT_TRUE(s["items"].empty());
      EXPECT_TRUE(s["selectedTarget"].is_null());
      EXPECT_EQ(s["status"],
                "実行内容またはアクセスを確認できません。一覧と対象を確認してください。");
      EXPECT_EQ(fresh.chats[0]->calls.back(), "close");
      continue;
    }
    EXPECT_EQ(s["run"]["phase"], "RETRY");
    EXPECT_EQ(s["status"], "実行結果を確認できません。同じ内容で再試行できます。");
    EXPECT_FALSE(s["canRun"].get<bool>());
    const std::string runTicket = fresh.ticket();
    // A ticket that does not name the current run is ignored. The right one sends through the same
    // chat again, with identical bytes and key, and the run keeps its ticket.
    fresh.command("RETRY_RECIPE_RUN", {{"ticket", recipeID(5)}});
    EXPECT_EQ(fresh.chats[0]->recipeRuns.size(), 1u);
    fresh.command("RETRY_RECIPE_RUN", {{"ticket", runTicket}});
    ASSERT_EQ(fresh.chats[0]->recipeRuns.size(), 2u);
    EXPECT_EQ(fresh.chats[0]->recipeRuns[1].bytes, fresh.chats[0]->recipeRuns[0].bytes);
    EXPECT_EQ(fresh.chats[0]->recipeRuns[1].key, fresh.chats[0]->recipeRuns[0].key);
    EXPECT_EQ(fresh.ticket(), runTicket);
    fresh.answers[1].resolve(receipt(2));
    fresh.executor.runUntilIdle();
    EXPECT_EQ(fresh.state()["run"]["phase"], "RESULT");
  }
}

TEST_F(RecipeRunTest, AnUnknownOutcomeMayBeGivenUpAndInvalidationClosesEveryChat) {
  ready();
  run();
  answers[0].reject(std::make_exception_ptr(HTTPFailure(503)));
  executor.runUntilIdle();
  // An unknown outcome may be abandoned, unlike a run still being submitted. Since there is no
  // result to keep, the reset closes the chat and leaves lastResultTicket empty.
  EXPECT_TRUE(state()["canResetRun"].get<bool>());
  command("RESET_RECIPE_RUN", {{"ticket", ticket()}});
  json s = state();
  EXPECT_EQ(s["run"]["phase"], "IDLE");
  EXPECT_TRUE(s["lastResultTicket"].is_null());
  EXPECT_EQ(chats[0]->calls.back(), "close");
  EXPECT_TRUE(s["canRun"].get<bool>());

  run();
  answers[1].resolve(receipt(1));
  executor.runUntilIdle();
  command("RESET_RECIPE_RUN", {{"ticket", ticket()}});
  run();
  // At this point chats[1] holds the kept result and chats[2] a run still waiting for its answer;
  // chats[0] was closed by the first reset. Invalidation has to reach both of the others.
  palette->invalidate();
  EXPECT_EQ(chats[1]->calls.back(), "close");
  EXPECT_EQ(chats[2]->calls.back(), "close");
  // The chats' closures no longer let them act for this palette.
  EXPECT_FALSE(chats[2]->closures.canAct());
}

TEST_F(RecipeRunTest, HiddenPalettesStillTakeTheOutcomeButShowNothing) {
  ready();
  run();
  palette->hide();
  answers[0].resolve(receipt(1));
  executor.runUntilIdle();
  // The outcome was taken in while hidden, but no pane was opened for it. After the next show the
  // run appears as RESULT, ready to be opened.
  EXPECT_TRUE(presented.empty());
  palette->show();
  executor.runUntilIdle();
  EXPECT_EQ(state()["run"]["phase"], "RESULT");
  // A run hidden before its task began never reaches the chat.
  command("RESET_RECIPE_RUN", {{"ticket", ticket()}});
  // post leaves the executor alone, so the submission is still queued when the palette is hidden.
  // command() would have sent it at once.
  post("RUN_RECIPE", [&] {
    json payload = runPayload();
    payload["recipeEpoch"] = state()["epoch"];
    return payload;
  }());
  palette->hide();
  executor.runUntilIdle();
  ASSERT_EQ(chats.size(), 2u);
  // The chat was made when the command was handled, but the queued send found the palette hidden.
  // The run ends in RETRY, not lost, so the user can send it after the next show.
  EXPECT_TRUE(chats[1]->recipeRuns.empty());
  palette->show();
  executor.runUntilIdle();
  EXPECT_EQ(state()["run"]["phase"], "RETRY");
}

TEST_F(RecipeRunTest, ModelsAndTargetsDecideWhetherARunMayStart) {
  showWith({serviceItem(1, "SINGLE")});
  respond(last("/v1/ai/summary-models"), modelsReply());
  previewRecipe(1, serviceItem(1, "SINGLE"));
  // A single-note recipe takes no workspace target.
  command("SELECT_RECIPE_TARGET", {{"targetPickerRevision", state()["targetPicker"]["revision"]},
                                   {"kind", "WORKSPACE"},
                                   {"id", nullptr}});
  EXPECT_TRUE(state()["selectedTarget"].is_null());
  command("SELECT_RECIPE_TARGET", {{"targetPickerRevision", state()["targetPicker"]["revision"]},
                                   {"kind", "MEETINGS"},
                                   {"id", noteID(2)}});
  EXPECT_EQ(state()["selectedTarget"]["kind"], "MEETINGS");
  command("SELECT_RECIPE_MODEL", {{"modelId", "detailed"}});  // not available
  EXPECT_EQ(state()["selectedModelId"], "");
  EXPECT_FALSE(state()["canRun"].get<bool>());
  command("SELECT_RECIPE_MODEL", {{"modelId", "standard"}});
  EXPECT_TRUE(state()["canRun"].get<bool>());
  // A payload naming another model or an old target revision is dropped.
  json payload = runPayload();
  // The payload is otherwise current. The model it names has to be the selected one, so a page
  // lagging behind cannot start a run with a model the user has moved away from.
  payload["modelId"] = "detailed";
  command("RUN_RECIPE", payload);
  payload = runPayload();
  payload["targetRevision"] = payload["targetRevision"].get<std::int64_t>() - 1;
  command("RUN_RECIPE", payload);
  EXPECT_TRUE(chats.empty());
  run();
  ASSERT_EQ(chats.size(), 1u);
  // The chat's scope follows the target: the chosen note here, the workspace in the earlier run.
  EXPECT_EQ(chats[0]->scope, ChatScope::meeting(noteID(2)));

  // Without a way to make a chat the run is refused here, with no session.
  FreshRun fresh;
  // canRun still turns true in ready(), because a missing chat is noticed only when the run
  // begins. The run is then refused with a message and the phase stays IDLE.
  fresh.chatsAvailable = false;
  fresh.ready();
  fresh.run();
  EXPECT_EQ(fresh.state()["status"], "実行内容を確認できません。");
  EXPECT_EQ(fresh.state()["run"]["phase"], "IDLE");
}

TEST_F(RecipeRunTest, AMalformedModelsReplyShowsItsMessageAndAnOversizedOneIsIgnored) {
  showWith({serviceItem(1)});
  json many = json::array();
  for (int i = 0; i < 101; ++i)
    many.push_back({{"id", "m" + std::to_string(i)}, {"label", "M"}, {"available", true}});
  // Each entry is well formed, and the empty status below shows that the long list is passed over
  // without a message.
  respond(last("/v1/ai/summary-models"), json{{"models", many}});
  EXPECT_TRUE(state()["models"].empty());
  EXPECT_EQ(state()["status"], "");
  command("LOAD_RECIPES", {{"tab", "DISCOVER"}, {"query", ""}, {"scenario", "ALL"}});
  // The first models reply left the list empty, so the reload asked for models again. In this
  // reply `available` is a number where a boolean belongs.
  respond(last("/v1/ai/summary-models"),
          json{{"models", {{{"id", "a"}, {"label", "A"}, {"available", 1}}}}});
  respond(last("/v1/templates-recipes"), listPage({serviceItem(1)}));
  EXPECT_TRUE(state()["models"].empty());
  command("LOAD_RECIPES", {{"tab", "DISCOVER"}, {"query", ""}, {"scenario", "ALL"}});
  respond(last("/v1/templates-recipes"), listPage({serviceItem(1)}));
  // Refused after the page has landed, so the page's own status cannot replace the message checked
  // next.
  refuse(last("/v1/ai/summary-models"), 500);
  EXPECT_EQ(state()["status"], "利用可能なモデルを確認できません。一覧を再読み込みしてください。");
}

}  // namespace recipe_coordinator_test
}  // namespace norvale
