/*
 * Drives the recipes palette and plain recipe writes through a real HTTP client against a service
 * double, and checks both the replies and what the service recorded. The fixture builds the double
 * first, then the client that talks to it, then the palette that calls through the client. Palette
 * tests send commands and wait for the state to settle; write tests send a draft's pending request
 * or plain JSON and run the loop until the reply. The double's request log and stores then show
 * what was sent and what was applied.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "base/crypto/UUID.h"
#include "base/json/CanonicalJSON.h"
#include "features/recipes/palette/RecipeCoordinator.h"
#include "features/recipes/palette/RecipePaletteHost.h"
#include "features/recipes/rules/RecipeDraftRecord.h"
#include "features/recipes/rules/RecipeWire.h"
#include "features/session/client/APIClient.h"
#include "features/session/http/HTTPFailure.h"
#include "platform/glib/GLibExecutor.h"
#include "platform/glib/GLibTestLoop.h"
#include "platform/secrets/FakeGenericPasswordStore.h"
#include "platform/soup/SoupHTTPTransport.h"
#include "service-double/AllRoutes.h"
#include "service-double/RecipeRoutes.h"
#include "service-double/Reply.h"
#include "service-double/ScriptedReply.h"
#include "service-double/ServiceDouble.h"
#include "service-double/ServiceDoubleThread.h"
#include "service-double/SessionRoutes.h"

namespace norvale {
namespace {

using namespace std::chrono_literals;
using json = nlohmann::json;

constexpr const char* kUser = "00000000-0000-4000-8000-00000000a001";
constexpr const char* kWorkspace = "00000000-0000-4000-8000-00000000b001";

// The recipes screen and recipe writes over a real client: libsoup on a
// private main context iterated by the test, against the service double on
// its own thread with every route installed.
// Only the screen: its authority always holds, nothing hears of it and no
// run starts.
class ScreenOnlyHost final : public RecipePaletteHost {
 public:
  bool authorized() const override { return true; }
  void paletteChanged() override {}
  std::shared_ptr<ChatCoordinator> makeChat(const ChatScope&, std::function<bool()>) override {
    return nullptr;
  }
  void presentResult(const std::string&, std::shared_ptr<ChatCoordinator>) override {}
};

class RecipeIntegrationTest : public ::testing::Test {
 protected:
  // The token is registered under the same text the client is given, before any request goes out.
  // The palette comes last because it calls through client_.
  RecipeIntegrationTest() {
    stores_ = servicedouble::installAllRoutes(double_.service());
    stores_.accounts->addAccessToken("access", kUser);
    client_ = std::make_unique<APIClient>(
        APIClient::Parameters{.url = double_.baseURL(),
                              .userID = kUser,
                              .access = "access",
                              .refresh = "refresh",
                              .storage = "memory"},
        APIClient::Services{std::make_unique<SoupHTTPTransport>(executor_), nullptr, keychain_},
        executor_);
    palette_ = std::make_unique<RecipeCoordinator>(executor_, kWorkspace,
                                                   std::make_unique<ScreenOnlyHost>(), call());
    palette_->editingProjection = [] { return RecipeCoordinator::EditingProjection{}; };
  }
  // Goes backwards: the palette first, as its calls reach client_ through this fixture, then the
  // client, then the loop is drained while the executor and the double still exist.
  ~RecipeIntegrationTest() override {
    palette_.reset();
    client_->close();
    loop_.drain(100);
  }

  // Adapts the client to the palette's call type. The lambda holds this and reads client_ at each
  // call, so the palette must not outlive the fixture. The parameters are its own copies, so names
  // and values can be moved out.
  RecipeCoordinator::Call call() {
    return [this](std::string path, std::string method, std::optional<json> body,
                  std::optional<std::string> key, RecipeCoordinator::QueryItems query) {
      NativeSessionClient::Query items;
      for (auto& [name, value] : query) items.push_back({std::move(name), std::move(value)});
      return client_->call(std::move(path), std::move(method), std::move(body), std::move(key),
                           std::move(items));
    };
  }

  json send(const std::string& path, const std::string& method, std::optional<json> body,
            std::optional<std::string> key) {
    return loop_.run(executor_, client_->call(path, method, std::move(body), std::move(key), {}),
                     10s);
  }

  // Waits until the palette settles and its published state passes the wire.
  json settled() {
    // A save in RETRY counts as settled, since it waits for another command; SAVING does not.
    // EXPECT is used because the ASSERT macros need a void function, so after a timeout the last
    // state is still returned, with the failure recorded.
    EXPECT_TRUE(loop_.iterateUntil(
        [this] {
          const json state = palette_->snapshot();
          return !state["loading"].get<bool>() && !state["targetPicker"]["loading"].get<bool>() &&
                 (state["saveOperation"].is_null() || state["saveOperation"]["phase"] == "RETRY");
        },
        10s));
    const json state = palette_->snapshot();
    EXPECT_TRUE(RecipeWire::state(state)) << state.dump();
    return state;
  }

  // The current epoch is filled in here, so tests need not carry it. ASSERT_TRUE ends only this
  // function: after an unreadable command the calling test goes on, with the failure recorded.
  void command(const std::string& action, json payload) {
    payload["recipeEpoch"] = palette_->snapshot()["epoch"];
    // As the shell hands it over: read as the bridge reads it.
    const std::optional<RecipeCommand> read = readRecipeCommand(action, payload);
    ASSERT_TRUE(read) << action << " " << payload.dump();
    palette_->handle(*read);
  }

  // Keeps the order of the log, so index 0 is the earlier attempt. Both texts are compared whole:
  // a request to ".../copies" is not counted for the recipe itself.
  std::vector<servicedouble::RecordedRequest> requestsTo(const std::string& method,
                                                         const std::string& path) {
    std::vector<servicedouble::RecordedRequest> found;
    for (auto& request : double_.service().requests()) {
      if (request.method == method && request.path == path) found.push_back(request);
    }
    return found;
  }

  // A draft record with its pending request exactly as the editor would
  // keep it: the body bytes are what goes out, now and on every retry.
  RecipeDraftRecord createDraft(const std::string& name) {
    RecipeDraftFields fields = RecipeDraftFields::blank();
    fields.name = name;
    // The \r\n here comes back as \n from the service, which the resend test checks.
    fields.prompt = "会議の決定事項を箇条書きにしてください。\r\n担当者も添えてください。";
    RecipeDraftRecord record(RecipeDraftScope(double_.baseURL(), kUser, kWorkspace),
                             crypto::UUID::random(), fields);
    record.draftSeq = record.durableSeq = 1;
    RecipeDraftRequest request;
    request.operation = "CREATE";
    request.method = "POST";
    request.path = "/v1/templates-recipes";
    request.body = canonicalJSONData(json{
        {"workspace_id", kWorkspace}, {"base_version", 0}, {"contents", fields.savedContents()}});
    // Made once and stored with the body: a resend takes this same key, so the service can tell a
    // repeat from a new creation.
    request.key = crypto::UUID::random().lowercaseString();
    request.submittedSeq = 1;
    request.submittedFields = fields.normalized();
    record.pending = request;
    record.validate();
    return record;
  }

  // The client takes a JSON value, so the stored bytes are parsed first; the resend test compares
  // what the double received to see that two sends give equal bytes.
  json sendPending(const RecipeDraftRequest& request) {
    return send(request.path, request.method, json::parse(request.body), request.key);
  }

  // Declared in the order they depend on each other: executor_ takes the loop's context, and the
  // client and palette use what stands above them. C++ destroys them in reverse.
  GLibTestLoop loop_;
  GLibExecutor executor_{loop_.context()};
  servicedouble::ServiceDoubleThread double_;
  servicedouble::ServiceStores stores_;
  std::shared_ptr<FakeGenericPasswordStore> keychain_ =
      std::make_shared<FakeGenericPasswordStore>();
  std::unique_ptr<APIClient> client_;
  std::unique_ptr<RecipeCoordinator> palette_;
};

TEST_F(RecipeIntegrationTest, ListInTwoPagesPreviewAndSavedFlagAgainstTheDouble) {
  // Thirty recipes are listed in all: a full page of 20 with a next page, then 10 with only a
  // previous one.
  palette_->show();
  json state = settled();
  ASSERT_EQ(state["items"].size(), 20u) << state["status"];
  EXPECT_TRUE(state["canNext"].get<bool>());
  EXPECT_TRUE(state["canCreate"].get<bool>());
  command("PAGE_RECIPES", {{"revision", state["revision"]}, {"direction", "NEXT"}});
  state = settled();
  ASSERT_EQ(state["items"].size(), 10u);
  EXPECT_FALSE(state["canNext"].get<bool>());
  EXPECT_TRUE(state["canPrevious"].get<bool>());
  // The user's own recipe is editable, a colleague's is not.
  json own, shared;
  for (const json& item : state["items"]) {
    if (item["name"] == "自分用の要約") own = item;
    if (item["name"] == "同僚の共有レシピ") shared = item;
  }
  ASSERT_FALSE(own.is_null());
  EXPECT_TRUE(own["canEdit"].get<bool>());
  EXPECT_FALSE(shared["canEdit"].get<bool>());

  command("PREVIEW_RECIPE", {{"revision", state["revision"]},
                             {"id", shared["id"]},
                             {"itemRevision", shared["revision"]}});
  state = settled();
  ASSERT_EQ(state["detail"]["id"], shared["id"]) << state["status"];
  EXPECT_EQ(state["detail"]["prompt"], "発言者ごとに要点を整理してください。");

  // The saved flag's first answer is a failure of unknown outcome: the same
  // save goes again with the same bytes and key. (A reply lost on the wire
  // is not scripted here: libsoup itself resends a PUT whose kept-alive
  // connection closes before the reply, without its body.)
  const std::string savedPath =
      "/v1/templates-recipes/" + shared["id"].get<std::string>() + "/saved";
  // Answers one PUT with 503; the repeat reaches the ordinary route and succeeds.
  double_.service().script(
      "PUT", savedPath,
      servicedouble::ScriptedReply::respond(servicedouble::Reply::error(503, "UNAVAILABLE")));
  const json save{{"revision", state["revision"]},
                  {"id", shared["id"]},
                  {"itemRevision", shared["revision"]},
                  {"saved", true}};
  command("SET_RECIPE_SAVED", save);
  state = settled();
  ASSERT_EQ(state["saveOperation"]["phase"], "RETRY") << state.dump();
  // Only the state's revision is renewed; id, item revision and wanted flag stay, so the palette
  // sends the same save again instead of a new one.
  json retry = save;
  retry["revision"] = state["revision"];
  command("SET_RECIPE_SAVED", retry);
  state = settled();
  EXPECT_TRUE(state["saveOperation"].is_null()) << state["status"];
  EXPECT_EQ(state["status"], "マイレシピに保存しました。");
  EXPECT_EQ(state["detail"]["saved"], true);
  const auto saves = requestsTo("PUT", savedPath);
  ASSERT_EQ(saves.size(), 2u);
  EXPECT_EQ(saves[0].body, saves[1].body);
  EXPECT_EQ(saves[0].header("Idempotency-Key"), saves[1].header("Idempotency-Key"));
  EXPECT_EQ(json::parse(stores_.recipes->itemText(shared["id"]))["saved_version"], 1);
}

TEST_F(RecipeIntegrationTest, OlderServiceWithoutEditingIsReadOnceMore) {
  stores_.recipes->setEditCapability(false);
  palette_->show();
  const json state = settled();
  ASSERT_EQ(state["items"].size(), 20u) << state["status"];
  EXPECT_FALSE(state["canCreate"].get<bool>());
  for (const json& item : state["items"]) EXPECT_FALSE(item["canEdit"].get<bool>());
  // One page took two reads: the list is asked for again when the service does not know editing,
  // and the result offers neither creating nor editing.
  EXPECT_EQ(requestsTo("GET", "/v1/templates-recipes").size(), 2u);
}

TEST_F(RecipeIntegrationTest, LostCreateIsResentWithTheSameBytesAndKeyAndAppliedOnce) {
  const RecipeDraftRecord draft = createDraft("週報の下書き");
  // The double stores the recipe and then drops the reply: the send throws, yet one creation is
  // counted.
  double_.service().script("POST", "/v1/templates-recipes",
                           servicedouble::ScriptedReply::dropAfterHandling());
  EXPECT_ANY_THROW(sendPending(*draft.pending));
  EXPECT_EQ(stores_.recipes->creations(), 1);
  // A restart reads the draft back: the same request goes out again.
  const RecipeDraftRecord reopened = RecipeDraftRecord::fromStored(draft.stored());
  ASSERT_EQ(reopened.pending, draft.pending);
  const json created = sendPending(*reopened.pending);
  // Still 1: the repeated key kept the second POST from creating another recipe.
  EXPECT_EQ(stores_.recipes->creations(), 1);
  const auto posts = requestsTo("POST", "/v1/templates-recipes");
  ASSERT_EQ(posts.size(), 2u);
  EXPECT_EQ(posts[0].body, posts[1].body);
  EXPECT_EQ(posts[0].header("Idempotency-Key"), posts[1].header("Idempotency-Key"));
  EXPECT_EQ(created.size(), 8u);
  EXPECT_EQ(created["contents"]["prompt"],
            "会議の決定事項を箇条書きにしてください。\n担当者も添えてください。");
  EXPECT_EQ(RecipeDraftFields::fromSavedContents(created["contents"]), draft.fields.normalized());
}

TEST_F(RecipeIntegrationTest, UpdateConflictCopyAndDelete) {
  // Versions in this test: creation gives 1, and the update based on 1 gives 2. The refused writes
  // and the copy leave it at 2, and the delete expecting 2 gives 3.
  const json created = sendPending(*createDraft("議題の整理").pending);
  const std::string path = "/v1/templates-recipes/" + created["id"].get<std::string>();
  RecipeDraftFields edited = RecipeDraftFields::fromSavedContents(created["contents"]);
  edited.description = "更新しました";
  const json update{
      {"workspace_id", kWorkspace}, {"base_version", 1}, {"contents", edited.savedContents()}};
  const json updated = send(path, "PUT", update, crypto::UUID::random().lowercaseString());
  EXPECT_EQ(updated["version"], 2);

  // A second writer's save based on version 1 is a conflict.
  try {
    // The key is new, so this counts as a second write and not as a resend of the first, even
    // though the body is the same.
    send(path, "PUT", update, crypto::UUID::random().lowercaseString());
    ADD_FAILURE() << "no conflict";
  } catch (const HTTPFailure& failure) {
    EXPECT_EQ(failure.status(), 409);
  }
  json invalid = update;
  // Based on the current version 2, so the blank name alone is at fault and the answer is 422, not
  // 409.
  invalid["base_version"] = 2;
  invalid["contents"]["name"] = " ";
  try {
    send(path, "PUT", invalid, crypto::UUID::random().lowercaseString());
    ADD_FAILURE() << "blank name stored";
  } catch (const HTTPFailure& failure) {
    EXPECT_EQ(failure.status(), 422);
  }

  const json copy = send(
      path + "/copies", "POST",
      json{{"workspace_id", kWorkspace}, {"source_revision", 2}, {"name", "議題の整理（コピー）"}},
      crypto::UUID::random().lowercaseString());
  EXPECT_EQ(copy.size(), 8u);
  EXPECT_EQ(copy["contents"]["description"], "更新しました");
  try {
    // Revision 1 is no longer current, as the update made it 2; a copy is taken from the current
    // revision only.
    send(path + "/copies", "POST",
         json{{"workspace_id", kWorkspace}, {"source_revision", 1}, {"name", "古い版"}},
         crypto::UUID::random().lowercaseString());
    ADD_FAILURE() << "copy of an old revision";
  } catch (const HTTPFailure& failure) {
    EXPECT_EQ(failure.status(), 409);
  }

  const json deleted =
      send(path, "DELETE", json{{"expected_version", 2}}, crypto::UUID::random().lowercaseString());
  EXPECT_EQ(deleted, (json{{"id", created["id"]}, {"version", 3}, {"state", "DELETED"}}));
  EXPECT_EQ(stores_.recipes->itemText(created["id"]), "null");
  // The template catalogue is still served beside the recipes.
  const json templates =
      loop_.run(executor_,
                client_->call("/v1/templates-recipes", "GET", std::nullopt, std::nullopt,
                              {{"workspace_id", std::string(kWorkspace)},
                               {"kind", std::string("TEMPLATE")},
                               {"tab", std::string("DISCOVER")},
                               {"query", std::string()},
                               {"limit", std::string("20")}}),
                10s);
  ASSERT_FALSE(templates["items"].empty());
  EXPECT_EQ(templates["items"][0]["contents"]["kind"], "TEMPLATE");
}

}  // namespace
}  // namespace norvale
