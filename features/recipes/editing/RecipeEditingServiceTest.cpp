/*
 * Drives RecipeEditingService from entry commands through editing, saving, deleting and closing,
 * with the network replaced by recorded requests and scheduling by a manual executor. A request
 * passes its dispatch check, joins a shared list and stays suspended until a test resolves or
 * rejects it, so the test picks both the moment and the shape of the reply. The fixture is also
 * the service's host and records what it is told. Drafts go to a real store in a temporary
 * directory that outlives the service, which lets a test build a second service and find the first
 * one's drafts. The helpers that open, answer and refuse drain the executor before they return, so
 * assertions after them see settled state.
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
#include "base/files/TemporaryDirectoryForTesting.h"
#include "features/drafts/store/KeychainSealedDraftKeys.h"
#include "features/recipes/editing/RecipeEditingService.h"
#include "features/recipes/rules/RecipeDraftFailure.h"
#include "features/session/http/HTTPFailure.h"
#include "platform/secrets/FakeGenericPasswordStore.h"

namespace norvale {
namespace recipe_editing_service_test {

using nlohmann::json;
using QueryItems = RecipeEditingService::QueryItems;

// The ids are written in lower case because that is the form the service accepts: the parsing
// table shows the same item id in upper case being refused.
constexpr const char* kActor = "0f8fad5b-d9cb-469f-a165-70867728950e";
constexpr const char* kWorkspace = "7c9e6679-7425-40de-944b-e07fc1f90ae7";
constexpr const char* kItem = "16fd2706-8baf-433b-82eb-8c7fada847da";

// Builds a reply that parses as an editable recipe: private, of origin USER, with can_edit true.
// Tests change one field at a time from this baseline, so a refusal can be traced to that field.
json recipeReply(std::int64_t version = 3, bool negotiated = true) {
  json reply{{"id", kItem},
             {"version", version},
             {"owner_id", kActor},
             {"origin", "USER"},
             {"contents",
              {{"kind", "RECIPE"},
               {"sharing", "PRIVATE"},
               {"name", "週次の要点"},
               {"description", ""},
               {"icon", "sparkles"},
               {"category", "GENERAL"},
               {"scenario", "AFTER"},
               {"target", "SINGLE"},
               {"prompt", "要点をまとめてください。"},
               {"model_policy", {{"mode", "AUTO"}, {"model_id", nullptr}}}}},
             {"saved", false},
             {"can_edit", true},
             {"saved_version", 0}};
  // parse() wants can_copy exactly when the read was negotiated: missing from a negotiated reply
  // or present in another, it gets the reply refused. Replies to saves and copies are therefore
  // built with false.
  if (negotiated) reply["can_copy"] = true;
  return reply;
}

// One request as the service sent it, kept open for the test to answer. The completion is empty
// until the fake has suspended on it.
struct Call {
  std::string path;
  std::string method;
  std::optional<json> body;
  std::optional<std::string> key;
  QueryItems query;
  std::optional<Completion<json>> completion;
};

// The arguments are taken by value because this is a coroutine: its frame keeps its own copies
// across the suspension, where references to a caller's temporaries would dangle. The list is a
// plain pointer and has to outlive the call.
Task<json> fakeServiceCall(std::vector<std::shared_ptr<Call>>* calls, std::string path,
                           std::string method, std::optional<json> body,
                           std::optional<std::string> key, QueryItems query,
                           std::function<void()> beforeDispatch) {
  // Runs before anything is recorded, so a request stopped by a throw here never shows up in the
  // list, and the list's size counts just the requests that were let through.
  beforeDispatch();
  // Shared between the list and the suspended callback, so the record lives on whichever of them
  // goes first.
  auto call = std::make_shared<Call>(Call{std::move(path), std::move(method), std::move(body),
                                          std::move(key), std::move(query), std::nullopt});
  calls->push_back(call);
  co_return co_await CompletionAwaiter<json>(
      [call](Completion<json> completion, const TaskContext&) {
        // The completion is stored in the shared record, not in the coroutine's frame, so a test
        // can still resolve it after the service that was waiting has been destroyed.
        call->completion.emplace(std::move(completion));
        return std::function<void()>();
      });
}

// The fixture is the service's host: it counts what it is told.
class RecipeEditingServiceTest : public ::testing::Test, public RecipeEditingHost {
 protected:
  // Runs after all members are initialised, so the service is built over a finished store, key
  // source and host factory.
  RecipeEditingServiceTest() { build(); }

  void recipeEditingChanged() override { ++changes; }
  void recipeEditorReplayed() override {}
  void presentRecipeEditor() override { ++presented; }
  void recipeEditorCloseRequested() override { ++closeRequests; }
  void recipeCloseInvalidated() override {}
  // Folds id and outcome into one string, for example "<id> changed", so a test can compare the
  // order and content of the notices at once.
  void recipeCatalogChanged(const std::string& id, bool deleted) override {
    catalog.push_back(id + (deleted ? " deleted" : " changed"));
  }
  void useSavedRecipe(const RecipeEditingService::Selection& selection) override {
    handed.push_back(selection);
  }

  // Also serves as a restart: called again, it constructs the new service over the same store and
  // then destroys the old one when the pointer is assigned. References to the old service's
  // editors must not be used after that.
  void build() {
    // The authority check reads the member each time it is asked, so a test can withdraw authority
    // in the middle of an open by setting current to false.
    service = std::make_unique<RecipeEditingService>(
        executor, scope(), drafts, [this] { return current; },
        [this](std::string path, std::string method, std::optional<json> body,
               std::optional<std::string> key, QueryItems query,
               std::function<void()> beforeDispatch) {
          return fakeServiceCall(&calls, std::move(path), std::move(method), std::move(body),
                                 std::move(key), std::move(query), std::move(beforeDispatch));
        });
    // The host belongs to one service instance, so it has to be set again after a rebuild; without
    // it the counters would stay still.
    service->setHost(hostFactory.weakPtr());
  }

  // Gives equal values on each call, which is how a rebuilt service and draftsOnDisk() reach the
  // drafts an earlier service stored.
  static RecipeDraftScope scope() {
    return RecipeDraftScope("http://127.0.0.1:4317", kActor, kWorkspace);
  }

  // Adds the epoch that the entry reader expects, so tests pass just the fields of their own
  // action. The payload is taken by value and the caller's object stays as it was.
  void open(const std::string& action, json payload) {
    payload["recipeEpoch"] = 1;
    // As the shell hands it over: read as the bridge reads it.
    const std::optional<RecipeEditorEntry> entry = readRecipeEditorEntry(action, payload);
    // A failed ASSERT returns from this helper, not from the test, which then carries on with
    // nothing opened.
    ASSERT_TRUE(entry) << action << " " << payload.dump();
    service->open(*entry, [this] { return presentable; });
    executor.runUntilIdle();
  }
  // Answers the newest request. It needs one that is still unanswered, because the completion is
  // used without a check. Two answers in a row work when the first makes the service send a second
  // request, as a copy does.
  void answer(json reply) {
    calls.back()->completion->resolve(std::move(reply));
    executor.runUntilIdle();
  }
  // Ends the newest request with an HTTP status instead of a reply; the same precondition holds as
  // for answer().
  void refuse(std::int64_t status) {
    calls.back()->completion->reject(std::make_exception_ptr(HTTPFailure(status)));
    executor.runUntilIdle();
  }
  // Counts from the store and not from the service's inventory, so it also works after the service
  // was invalidated or destroyed.
  std::size_t draftsOnDisk() { return drafts.draftIDs(scope()).size(); }

  // Members are destroyed in reverse order, so the service goes first and the executor last. The
  // service holds references to the executor and the store, and its callbacks use the list and
  // flags in between; moving it up would leave it with dangling references during teardown.
  ManualExecutor executor;
  files::TemporaryDirectoryForTesting temporary;
  FakeGenericPasswordStore secrets;
  // Holds on to the secret store above and is used by the draft store below, so these three keep
  // this order.
  KeychainSealedDraftKeys keys{secrets, RecipeDraftTraits::keychainService};
  RecipeDraftStore drafts{temporary.path() / "RecipeDrafts" / "v1", keys};
  std::vector<std::shared_ptr<Call>> calls;
  bool current = true;
  bool presentable = true;
  int changes = 0;
  int presented = 0;
  int closeRequests = 0;
  std::vector<std::string> catalog;
  std::vector<RecipeEditingService::Selection> handed;
  // Stands before the service so that the service is destroyed while the factory behind its weak
  // host pointer still exists.
  WeakPtrFactory<RecipeEditingHost> hostFactory{this};
  std::unique_ptr<RecipeEditingService> service;
};

// Opening a new recipe takes one request, which asks whether the user may create; the draft is
// made after a positive answer.
TEST_F(RecipeEditingServiceTest, NewRecipeAsksToCreateThenPresentsABlankDraft) {
  open("NEW_RECIPE", json::object());
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0]->query, (QueryItems{{"workspace_id", kWorkspace},
                                         {"kind", "RECIPE"},
                                         {"tab", "MINE"},
                                         {"query", ""},
                                         {"limit", "1"},
                                         {"edit_capability", "1"}}));
  EXPECT_TRUE(service->busyOpening());
  // The second command is dropped and not queued: one request goes out, and after its answer one
  // editor is presented and one draft stored.
  open("NEW_RECIPE", json::object());  // one open at a time
  EXPECT_EQ(calls.size(), 1u);
  answer(json{{"items", json::array()}, {"can_create", true}});
  EXPECT_EQ(presented, 1);
  EXPECT_FALSE(service->busyOpening());
  ASSERT_TRUE(service->editorSnapshot());
  EXPECT_EQ((*service->editorSnapshot())["fields"]["icon"], "sparkles");
  // The blank draft is already on disk before anything was typed, and its state LOCAL says the
  // service has no such recipe yet.
  EXPECT_EQ(draftsOnDisk(), 1u);
  EXPECT_EQ(service->draftInventory()[0]["state"], "LOCAL");
}

// An entry read still out when the service goes: its answer opens nothing
// and stores no draft.
TEST_F(RecipeEditingServiceTest, AnAnswerAfterTheServiceIsGoneDoesNothing) {
  open("EDIT_RECIPE", {{"revision", 0}, {"id", kItem}, {"itemRevision", 3}});
  ASSERT_EQ(calls.size(), 1u);
  // Taken after the open, since starting one may itself notify the host; what counts is that the
  // late answer adds nothing.
  const int changed = changes;
  service.reset();
  answer(recipeReply(3));
  EXPECT_EQ(presented, 0);
  EXPECT_EQ(changes, changed);
  EXPECT_EQ(draftsOnDisk(), 0u);
}

TEST_F(RecipeEditingServiceTest, RefusedCreationAndStaleVersionsOpenNothing) {
  open("NEW_RECIPE", json::object());
  // The right to create must be the boolean true; the string "yes" is a reply of the wrong shape
  // and is treated as a refusal.
  answer(json{{"can_create", "yes"}});
  EXPECT_EQ(presented, 0);
  // The message tells the user that the recipe cannot be opened and to check the draft and their
  // access.
  EXPECT_EQ(service->status(), "レシピを開けません。下書きとアクセスを確認してください。");
  EXPECT_EQ(draftsOnDisk(), 0u);

  // The screen showed version 2; the service holds 3: no draft is made.
  open("EDIT_RECIPE", {{"revision", 0}, {"id", kItem}, {"itemRevision", 2}});
  EXPECT_EQ(calls.back()->path, std::string("/v1/templates-recipes/") + kItem);
  answer(recipeReply(3));
  EXPECT_EQ(presented, 0);
  EXPECT_EQ(draftsOnDisk(), 0u);

  // A copy needs "can_copy" true, even of an editable recipe.
  json noCopy = recipeReply(3);
  noCopy["can_copy"] = false;
  open("COPY_RECIPE", {{"revision", 0}, {"id", kItem}, {"itemRevision", 3}, {"name", "写し"}});
  // Answers the read of the recipe alone. With can_copy false the copy ends here, although
  // can_edit in the same reply is true.
  answer(noCopy);
  EXPECT_EQ(presented, 0);
}

TEST_F(RecipeEditingServiceTest, EditMakesANewDisclosedDraftEachTime) {
  open("EDIT_RECIPE", {{"revision", 0}, {"id", kItem}, {"itemRevision", 3}});
  answer(recipeReply(3));
  ASSERT_EQ(presented, 1);
  const json snapshot = *service->editorSnapshot();
  EXPECT_EQ(snapshot["fields"]["name"], "週次の要点");
  EXPECT_EQ(snapshot["saveState"], "SAVED");
  EXPECT_EQ(snapshot["itemId"], kItem);
  EXPECT_EQ(snapshot["models"], json::array());

  // Gives the editor up but keeps its draft file. It is needed before the next open, which is
  // ignored while an editor is shown.
  service->presentationFailed();
  EXPECT_EQ(service->status(), "編集画面を開けません。下書きから開き直してください。");
  open("EDIT_RECIPE", {{"revision", 0}, {"id", kItem}, {"itemRevision", 3}});
  answer(recipeReply(3));
  // One file from the first edit and one from the second: editing the same recipe again does not
  // pick up the earlier draft.
  EXPECT_EQ(draftsOnDisk(), 2u);
}

// A copy takes three requests in order: read the source recipe, ask whether the user may create,
// then post the copy. The editor is presented while the third is still out.
TEST_F(RecipeEditingServiceTest, CopyIsPresentedHiddenAndItsRequestSent) {
  // The name ends in a carriage return and line feed; the posted body below holds a single line
  // feed, so line ends are normalised before sending.
  open("COPY_RECIPE", {{"revision", 0}, {"id", kItem}, {"itemRevision", 3}, {"name", "写し\r\n"}});
  answer(recipeReply(3));
  // The listing's items are left out, so the answer is accepted on can_create alone.
  answer(json{{"can_create", true}});
  ASSERT_EQ(presented, 1);
  const auto& copy = *calls.back();
  EXPECT_EQ(copy.method, "POST");
  EXPECT_EQ(copy.path, std::string("/v1/templates-recipes/") + kItem + "/copies");
  EXPECT_EQ(*copy.body,
            (json{{"name", "写し\n"}, {"source_revision", 3}, {"workspace_id", kWorkspace}}));
  // Until the service confirms the copy the page gets null for the fields, so the editor is on
  // screen without contents.
  EXPECT_TRUE((*service->editorSnapshot())["fields"].is_null());
  EXPECT_EQ(service->draftInventory()[0]["state"], "PENDING");

  json created = recipeReply(1, false);
  // The created recipe has its own id, and the draft takes that one over: the snapshot and the
  // catalog notice name it and not the source.
  created["id"] = "b0250000-0000-4000-8000-000000000099";
  created["contents"]["name"] = "写し\n";
  answer(created);
  const json snapshot = *service->editorSnapshot();
  EXPECT_EQ(snapshot["status"], "保存しました。");
  EXPECT_EQ(snapshot["itemId"], "b0250000-0000-4000-8000-000000000099");
  EXPECT_EQ(snapshot["fields"]["name"], "写し\n");
  EXPECT_EQ(catalog, std::vector<std::string>{"b0250000-0000-4000-8000-000000000099 changed"});
}

TEST_F(RecipeEditingServiceTest, RecoveredDraftResendsItsPendingSaveBeforeReadingTheRecipe) {
  open("EDIT_RECIPE", {{"revision", 0}, {"id", kItem}, {"itemRevision", 3}});
  answer(recipeReply(3));
  RecipeEditorCoordinator& editor = *service->editor();
  RecipeDraftFields changed = editor.record().fields;
  changed.description = "説明を追加";
  // A fresh draft stands at sequence 0, so its first edit is committed as 1.
  editor.commit(1, changed);
  // Records the save request in the draft without sending it, which is the state a restart between
  // preparing and sending leaves behind.
  ASSERT_TRUE(editor.prepareSave());
  // Copied, as is the id below, because the editor these come from goes away with the old service
  // in build().
  const RecipeDraftRequest pending = *editor.record().pending;
  const crypto::UUID draft = editor.record().id;

  // A restart: a new service over the same store finds the draft.
  service->invalidate();
  // Empties the record so that index 0 below is the first request of the new service.
  calls.clear();
  presented = 0;
  build();
  // A draft that was not opened in this run is listed as UNVERIFIED, whatever it holds.
  ASSERT_EQ(service->draftInventory(),
            json::array({{{"clientDraftId", draft.lowercaseString()}, {"state", "UNVERIFIED"}}}));
  open("RECOVER_RECIPE_DRAFT", {{"clientDraftId", draft.lowercaseString()}});
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0]->method, "PUT");
  // Key and body equal those prepared before the restart: the stored request is sent again as it
  // was, not built anew under another key.
  EXPECT_EQ(calls[0]->key, pending.key);
  EXPECT_EQ(calls[0]->body, json::parse(pending.body));
  // The save raises the version from 3 to 4. It is a reply to a write, so it comes without
  // can_copy, unlike the read that follows.
  json saved = recipeReply(4, false);
  saved["contents"]["description"] = "説明を追加";
  answer(saved);
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[1]->method, "GET");
  // The recipe is read after the resend was acknowledged, so the read already returns version 4
  // with the edit in it, and the editor opens as SAVED and not in conflict.
  json current4 = recipeReply(4);
  current4["contents"]["description"] = "説明を追加";
  answer(current4);
  EXPECT_EQ(presented, 1);
  EXPECT_EQ((*service->editorSnapshot())["saveState"], "SAVED");
  EXPECT_EQ(service->draftInventory()[0]["state"], "SAVED");
}

// Each status runs in its own draft, from open through a prepared save to the refusal, so no state
// carries over from the one before.
TEST_F(RecipeEditingServiceTest, SaveRefusalsAreMappedForTheEditor) {
  for (std::int64_t status : {409, 410, 422, 500}) {
    open("EDIT_RECIPE", {{"revision", 0}, {"id", kItem}, {"itemRevision", 3}});
    answer(recipeReply(3));
    RecipeEditorCoordinator& editor = *service->editor();
    RecipeDraftFields changed = editor.record().fields;
    changed.name = "変更 " + std::to_string(status);
    editor.commit(1, changed);
    ASSERT_TRUE(editor.prepareSave());
    executor.runUntilIdle();
    // The editing page would ask for the send; the service's closure maps.
    auto task = [](RecipeEditorCoordinator* e) -> Task<void> { co_await e->retry(); }(&editor);
    // The coroutine gets the editor as a parameter, which its frame keeps. A capture would have
    // gone with the temporary lambda before the task first ran.
    TaskScope runner(executor);
    runner.spawn(std::move(task));
    executor.runUntilIdle();
    refuse(status);
    // Read before the 409 branch answers its follow-up request, so it holds the state right after
    // the refusal; the conflict state is read again there.
    const std::string state = (*service->editorSnapshot())["saveState"];
    if (status == 409) {
      // A conflict reads the current version.
      EXPECT_EQ(calls.back()->method, "GET");
      answer(recipeReply(5));
      EXPECT_EQ((*service->editorSnapshot())["saveState"], "CONFLICT");
    } else if (status == 410) {
      // The recipe can no longer be reached, so the editor falls back to unconfirmed access.
      EXPECT_EQ(state, "ACCESS_UNVERIFIED");
    } else if (status == 422) {
      // The service turned the contents down, so the changes remain a local draft.
      EXPECT_EQ(state, "LOCAL_SAVED");
    } else {
      // A server error does not tell whether the save took effect, and the state says just that.
      EXPECT_EQ(state, "UNKNOWN");
    }
    // Without this the next round's open would be ignored, since an editor would still be shown.
    service->presentationFailed();
  }
}

TEST_F(RecipeEditingServiceTest, ADeletedDraftAsksToCloseAndIsRetiredOnce) {
  open("EDIT_RECIPE", {{"revision", 0}, {"id", kItem}, {"itemRevision", 3}});
  answer(recipeReply(3));
  RecipeEditorCoordinator& editor = *service->editor();
  TaskScope runner(executor);
  runner.spawn(editor.remove(crypto::UUID::random()));
  executor.runUntilIdle();
  EXPECT_EQ(calls.back()->method, "DELETE");
  answer(json{{"id", kItem}, {"version", 4}, {"state", "DELETED"}});
  // The deletion asks the host to close and does not close by itself; the editor stays until the
  // owner acts.
  EXPECT_EQ(closeRequests, 1);
  EXPECT_EQ(catalog.back(), std::string(kItem) + " deleted");
  // Not the open editor any more: reopening the finished draft removes it.
  const std::string draft = editor.record().id.lowercaseString();
  service->presentationFailed();
  // Recovering a draft whose recipe was deleted presents nothing: the file goes, and both counters
  // stay at 1 from the first time.
  open("RECOVER_RECIPE_DRAFT", {{"clientDraftId", draft}});
  EXPECT_EQ(draftsOnDisk(), 0u);
  EXPECT_EQ(presented, 1);
  EXPECT_EQ(closeRequests, 1);
}

// Covers both ways an open can be overtaken while its read is out: authority lapses, or the
// service is invalidated.
TEST_F(RecipeEditingServiceTest, InvalidationDuringAReadEndsQuietly) {
  open("EDIT_RECIPE", {{"revision", 0}, {"id", kItem}, {"itemRevision", 3}});
  current = false;
  answer(recipeReply(3));
  EXPECT_FALSE(service->busyOpening());
  // An empty status shows that the overtaken open left no error message, unlike a refused one.
  EXPECT_EQ(service->status(), "");
  EXPECT_EQ(presented, 0);
  // A false current() refuses work while it lasts; invalidate(), used next, is final.
  current = true;
  open("EDIT_RECIPE", {{"revision", 0}, {"id", kItem}, {"itemRevision", 3}});
  service->invalidate();
  answer(recipeReply(3));
  EXPECT_FALSE(service->hasEditor());
  EXPECT_FALSE(service->busyOpening());
  EXPECT_FALSE(service->editorSnapshot());
  EXPECT_TRUE(service->draftInventory().empty());
}

TEST_F(RecipeEditingServiceTest, ReplyParsingTable) {
  // Counts just RecipeDraftFailure as a refusal. Another exception type leaves the lambda and
  // fails the test, so a bad reply cannot pass by throwing something else.
  const auto parses = [&](const json& reply, bool negotiated) {
    try {
      service->parse(reply, negotiated);
      return true;
    } catch (const RecipeDraftFailure&) {
      return false;
    }
  };
  // Each row holds a label, a change to the baseline reply, whether the read was negotiated, and
  // whether parse() accepts the result. Keys are matched strictly, so one too many is refused like
  // one missing. The lower bounds differ: version starts at 1, while saved_version may be 0.
  const std::vector<std::tuple<const char*, std::function<void(json&)>, bool, bool>> cases = {
      {"as sent", [](json&) {}, true, true},
      {"extra key", [](json& r) { r["extra"] = 1; }, true, false},
      {"no saved_version", [](json& r) { r.erase("saved_version"); }, true, false},
      {"can_copy outside a negotiated read", [](json&) {}, false, false},
      {"negotiated without can_copy", [](json& r) { r.erase("can_copy"); }, true, false},
      {"owner null", [](json& r) { r["owner_id"] = nullptr; }, true, true},
      {"version 0", [](json& r) { r["version"] = 0; }, true, false},
      {"saved_version 0", [](json& r) { r["saved_version"] = 0; }, true, true},
      {"saved as a number", [](json& r) { r["saved"] = 1; }, true, false},
      {"a template", [](json& r) { r["contents"]["kind"] = "TEMPLATE"; }, true, false},
      {"upper-case id", [](json& r) { r["id"] = "16FD2706-8BAF-433B-82EB-8C7FADA847DA"; }, true,
       false},
  };
  for (const auto& [what, change, negotiated, accepted] : cases) {
    // Built anew for each row, so one row's change does not leak into the next.
    json reply = recipeReply();
    change(reply);
    EXPECT_EQ(parses(reply, negotiated), accepted) << what;
  }
  // A reply can parse and still not be editable: can_edit is true in all three replies here, but
  // workspace sharing or a CURATED origin overrules it.
  json shared = recipeReply();
  shared["contents"]["sharing"] = "WORKSPACE";
  EXPECT_FALSE(service->parse(shared, true).editable);
  json curated = recipeReply();
  curated["origin"] = "CURATED";
  EXPECT_FALSE(service->parse(curated, true).editable);
  EXPECT_TRUE(service->parse(recipeReply(), true).editable);
}

// A page state that agrees with the editor in every field, so a close started with it has nothing
// to commit. Tests then change the one field they are about.
RecipeEditingService::PageSnapshot pageOf(const RecipeEditorCoordinator& editor) {
  return RecipeEditingService::PageSnapshot{editor.generation().lowercaseString(),
                                            editor.record().id.lowercaseString(),
                                            editor.record().draftSeq,
                                            editor.compositionGeneration(),
                                            false,
                                            editor.record().fields};
}

TEST_F(RecipeEditingServiceTest, CloseProtocolStoresThePagesDraftAndRetiresAcknowledgedOnes) {
  open("EDIT_RECIPE", {{"revision", 0}, {"id", kItem}, {"itemRevision", 3}});
  answer(recipeReply(3));
  RecipeEditorCoordinator& editor = *service->editor();

  // The page is still composing: no close starts.
  RecipeEditingService::PageSnapshot composing = pageOf(editor);
  composing.composing = true;
  // The refusal is thrown from the call itself, before a ticket is issued.
  EXPECT_THROW(service->prepareFreshClose(composing, [](auto) {}), RecipeDraftFailure);

  // The page holds an edit the editor has not seen: it is committed first.
  RecipeEditingService::PageSnapshot page = pageOf(editor);
  // One ahead of the editor's sequence 0, which marks the page's fields as a newer edit.
  page.sequence = 1;
  page.fields->description = "閉じる直前の編集";
  std::optional<RecipeEditingService::CloseTicket> ticket;
  // The ticket arrives during the call: it is asserted right after, without running the executor.
  service->prepareFreshClose(page, [&](auto issued) { ticket = issued; });
  ASSERT_TRUE(ticket);
  EXPECT_EQ(editor.record().fields.description, "閉じる直前の編集");
  // Asked again before the owner finished, the same confirmed state gives
  // the same ticket.
  std::optional<RecipeEditingService::CloseTicket> again;
  service->prepareFreshClose(page, [&](auto issued) { again = issued; });
  EXPECT_EQ(again, ticket);

  // A ticket carrying another service id is refused without side effects, so the genuine one still
  // closes the editor afterwards.
  RecipeEditingService::CloseTicket foreign = *ticket;
  foreign.service = crypto::UUID::random();
  EXPECT_FALSE(service->finishClose(foreign));
  EXPECT_TRUE(service->hasEditor());
  EXPECT_TRUE(service->finishClose(*ticket));
  EXPECT_FALSE(service->hasEditor());
  EXPECT_EQ(draftsOnDisk(), 1u);  // an unsaved edit stays for a later reopening

  // A draft that holds nothing the service lacks is removed on close.
  open("EDIT_RECIPE", {{"revision", 0}, {"id", kItem}, {"itemRevision", 3}});
  answer(recipeReply(3));
  std::optional<RecipeEditingService::CloseTicket> second;
  service->prepareFreshClose(pageOf(*service->editor()), [&](auto issued) { second = issued; });
  ASSERT_TRUE(second);
  EXPECT_TRUE(service->finishClose(*second));
  // The first draft's file is left, 1 + 1 - 1 = 1: the second draft was added on opening and
  // removed on closing because it held no changes.
  EXPECT_EQ(draftsOnDisk(), 1u);
}

TEST_F(RecipeEditingServiceTest, SavedRecipeHandedBackHoldsOnlyWhileTheDraftIsUnchanged) {
  open("EDIT_RECIPE", {{"revision", 0}, {"id", kItem}, {"itemRevision", 3}});
  answer(recipeReply(3));
  RecipeEditorCoordinator& editor = *service->editor();
  service->useSaved(0, 2);  // another version: nothing
  EXPECT_TRUE(handed.empty());
  // Draft sequence 0 and version 3 both match the editor, so the recipe is handed over as its id
  // and version.
  service->useSaved(0, 3);
  ASSERT_EQ(handed.size(), 1u);
  EXPECT_EQ(handed[0], (RecipeEditingService::Selection{kItem, 3}));
  EXPECT_TRUE(service->validatesSelection(handed[0]));
  service->consumeSelection(handed[0]);  // still presented: kept
  EXPECT_TRUE(service->validatesSelection(handed[0]));

  std::optional<RecipeEditingService::CloseTicket> ticket;
  service->prepareFreshClose(pageOf(editor), [&](auto issued) { ticket = issued; });
  ASSERT_TRUE(service->finishClose(*ticket));
  // An unchanged draft would normally be removed on close, as in the close test; having been
  // handed back keeps it until the selection is consumed.
  EXPECT_EQ(draftsOnDisk(), 1u);  // kept for the hand-back
  service->consumeSelection(handed[0]);
  // Consuming ends the selection along with its draft, so it no longer validates.
  EXPECT_FALSE(service->validatesSelection(handed[0]));
  EXPECT_EQ(draftsOnDisk(), 0u);

  open("EDIT_RECIPE", {{"revision", 0}, {"id", kItem}, {"itemRevision", 3}});
  answer(recipeReply(3));
  service->useSaved(0, 3);
  RecipeDraftFields edited = service->editor()->record().fields;
  edited.name = "手元で変更";
  // The edit alone ends the selection, though the service still holds version 3: the draft is no
  // longer exactly what was handed back.
  service->editor()->commit(1, edited);
  EXPECT_FALSE(service->validatesSelection(handed.back()));
}

TEST_F(RecipeEditingServiceTest, PageCommandsAreMatchedToTheEditorAndItsConfirmations) {
  open("EDIT_RECIPE", {{"revision", 0}, {"id", kItem}, {"itemRevision", 3}});
  answer(recipeReply(3));
  RecipeEditorCoordinator& editor = *service->editor();
  // Fills in the generation and draft id of the shown editor, so a command differs from a valid
  // one just in what the test passes. The epoch defaults to the one open() used.
  const auto command = [&](const std::string& action, json payload, std::int64_t epoch = 1) {
    payload["editingGeneration"] = editor.generation().lowercaseString();
    payload["clientDraftId"] = editor.record().id.lowercaseString();
    service->handle(action, payload, epoch);
    executor.runUntilIdle();
  };
  RecipeDraftFields changed = editor.record().fields;
  changed.description = "ページからの編集";

  command("COMMIT_RECIPE_DRAFT", {{"draftSeq", 1}, {"fields", changed.wire()}}, 2);
  EXPECT_EQ(editor.record().draftSeq, 0);  // another context epoch
  // Sent without the helper, which would overwrite the generation. The UUID is the same one, but
  // its upper-case text does not match and the command is dropped.
  json upper{{"draftSeq", 1}, {"fields", changed.wire()}};
  upper["editingGeneration"] = editor.generation().uppercaseString();
  upper["clientDraftId"] = editor.record().id.lowercaseString();
  service->handle("COMMIT_RECIPE_DRAFT", upper, 1);
  EXPECT_EQ(editor.record().draftSeq, 0);

  // Asking to delete opens a question in the editor state and sends nothing; its confirmation id
  // must come back with the answer.
  command("REQUEST_DELETE_RECIPE", json::object());
  const json deletion = (*service->editorSnapshot())["deleteConfirmation"];
  ASSERT_FALSE(deletion.is_null());
  EXPECT_EQ(deletion["itemName"], "週次の要点");
  command("COMMIT_RECIPE_DRAFT", {{"draftSeq", 1}, {"fields", changed.wire()}});
  EXPECT_EQ(editor.record().draftSeq, 0);  // not while the confirmation is open
  // Answering no closes the question, and the same commit that was dropped a moment ago then goes
  // through.
  command("CONFIRM_DELETE_RECIPE",
          {{"confirmationId", deletion["confirmationId"]}, {"confirmed", false}});
  command("COMMIT_RECIPE_DRAFT", {{"draftSeq", 1}, {"fields", changed.wire()}});
  EXPECT_EQ(editor.record().draftSeq, 1);

  // The same draft number with other fields is stale: refused with a message.
  RecipeDraftFields other = changed;
  other.description = "別の編集";
  command("COMMIT_RECIPE_DRAFT", {{"draftSeq", 1}, {"fields", other.wire()}});
  EXPECT_EQ(service->status(), "入力内容と保存状態を確認してください。");

  const std::size_t sends = calls.size();
  command("SAVE_RECIPE", {{"draftSeq", 0}, {"compositionGeneration", 0}});
  EXPECT_EQ(calls.size(), sends);  // one draft behind: nothing
  command("SAVE_RECIPE", {{"draftSeq", 1}, {"compositionGeneration", 0}});
  ASSERT_EQ(calls.size(), sends + 1);
  EXPECT_EQ(calls.back()->method, "PUT");

  // While the save is out, its outcome is open and the discard question is not even asked.
  command("REQUEST_DISCARD_RECIPE_DRAFT", json::object());
  EXPECT_TRUE((*service->editorSnapshot())["discardConfirmation"].is_null());  // in flight
  // The failed save stays pending, so the question can now be asked and reports hasPending as
  // true.
  refuse(500);
  command("REQUEST_DISCARD_RECIPE_DRAFT", json::object());
  const json discard = (*service->editorSnapshot())["discardConfirmation"];
  EXPECT_EQ(discard["hasPending"], true);
  // A cancel with another confirmation id leaves the question open, so a late answer to an earlier
  // question cannot close this one.
  command("CANCEL_RECIPE_DISCARD", {{"confirmationId", crypto::UUID::random().lowercaseString()}});
  EXPECT_FALSE((*service->editorSnapshot())["discardConfirmation"].is_null());
  command("DISCARD_RECIPE_DRAFT", {{"confirmationId", discard["confirmationId"]}});
  EXPECT_EQ(closeRequests, 1);
  // After the confirmed discard the draft is marked to keep its contents hidden, and the host has
  // been asked once to close.
  EXPECT_TRUE(editor.record().disclosureSuppressed);
}

}  // namespace recipe_editing_service_test
}  // namespace norvale
