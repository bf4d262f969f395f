/*
 * Runs the template editing service end to end over HTTP against a service double. The fixture is
 * also the service's host: commands go in through send, the waits iterate the GLib loop until the
 * projection shows the expected state, and the tests then compare the double's stored templates,
 * the requests it recorded and the catalogue messages. The draft store and its keys belong to the
 * fixture, not to the service, so start() can be called again to play the next run of the
 * application over the same drafts.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "base/check/WeakPtr.h"
#include "base/crypto/UUID.h"
#include "base/files/TemporaryDirectoryForTesting.h"
#include "features/drafts/store/KeychainSealedDraftKeys.h"
#include "features/session/client/APIClient.h"
#include "features/summaries/templates-editor/TemplateEditingProjection.h"
#include "features/summaries/templates-editor/service/TemplateEditingHost.h"
#include "features/summaries/templates-editor/service/TemplateEditingService.h"
#include "platform/glib/GLibExecutor.h"
#include "platform/glib/GLibTestLoop.h"
#include "platform/secrets/FakeGenericPasswordStore.h"
#include "platform/soup/SoupHTTPTransport.h"
#include "service-double/AllRoutes.h"
#include "service-double/Reply.h"
#include "service-double/ScriptedReply.h"
#include "service-double/ServiceDouble.h"
#include "service-double/ServiceDoubleThread.h"
#include "service-double/SessionRoutes.h"
#include "service-double/SummaryRoutes.h"

namespace norvale {
namespace template_editing_integration_test {

using namespace std::chrono_literals;
using json = nlohmann::json;

constexpr const char* kUser = "00000000-0000-4000-8000-00000000a001";
constexpr const char* kWorkspace = "00000000-0000-4000-8000-00000000b001";
// The tests use both templates without creating them: the user's own starts at version 2, the
// curated one at version 1.
constexpr const char* kOwnTemplate = "a0140000-0000-4000-8000-0000000000d1";
constexpr const char* kCuratedTemplate = "a0140000-0000-4000-8000-0000000000c1";
constexpr const char* kTemplatesPath = "/v1/templates-recipes";

// The template editing service over a real client: libsoup on a private
// main context iterated by the test, against the service double on its own
// thread with every route installed, drafts sealed in a temporary folder.
class TemplateEditingIntegrationTest : public ::testing::Test, public TemplateEditingHost {
 protected:
  // The routes and the access token are in place before the client exists, so its first request
  // already finds a known user.
  TemplateEditingIntegrationTest() {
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
    start();
  }
  ~TemplateEditingIntegrationTest() override {
    // The service goes first because its call function uses client_. The loop is drained last,
    // while the executor and the other members still exist for whatever the close left to run.
    service_.reset();
    client_->close();
    loop_.drain(100);
  }

  // A service as the application makes one at sign-in, over the drafts the
  // previous one left.
  void start() {
    // The new service is built before the assignment destroys the old one, so both exist for a
    // moment unless the caller has reset service_ first.
    service_ = std::make_unique<TemplateEditingService>(
        executor_, TemplateDraftScope(double_.baseURL(), kUser, kWorkspace), drafts_,
        [this](std::string path, std::string method, std::optional<json> body,
               std::optional<std::string> key, TemplateEditingService::QueryItems query,
               std::function<void()> beforeDispatch) {
          // The service and the client have different types for query items, so the pairs are
          // moved over one by one, in order.
          NativeSessionClient::Query items;
          for (auto& [name, value] : query) items.push_back({std::move(name), std::move(value)});
          return client_->call(std::move(path), std::move(method), std::move(body), std::move(key),
                               std::move(items), std::move(beforeDispatch));
        },
        [] { return true; });
    // The host is set only once service_ is assigned, because templateEditingChanged reads the
    // projection through it; the inventory is refreshed after that.
    service_->setHost(hostFactory_.weakPtr());
    service_->refreshInventory();
  }

  // TemplateEditingHost: the panel's side that these tests look at.
  void templateEditingChanged() override {
    // Every change notice validates the whole projection, so each test also checks the states it
    // passes through and not only those it waits for.
    const json projected = service_->projection();
    EXPECT_NO_THROW(validateTemplateEditingProjection(projected)) << projected.dump();
  }
  // The order and number of notices are kept, so a test comparing the whole list also catches a
  // repeated or unexpected one.
  void templateCatalogChanged(const std::string& id, bool deleted) override {
    catalog_.push_back(id + (deleted ? " deleted" : " changed"));
  }
  void presentTemplateEditor() override {}
  void templateEditorDeleted() override {}
  void templateDeliveryReplayed(const std::string&, const std::string&) override {}
  void templateCloseInvalidated() override {}
  bool templateSelected(const TemplateEditingService::Selection&) override { return false; }

  // Both checks handed over with the command always answer yes. Work that needs the service double
  // goes on after this returns, so tests wait for its result.
  void send(const std::string& action, json payload = json::object()) {
    service_->handle(
        AudioCommand{1, action, std::move(payload)}, [](const AudioCommand&) { return true; },
        [] { return true; });
  }
  // Adds the generation and draft id of the editor open now. It needs an open editor and must be
  // called again after a restart, since it reads both at the time of the call.
  json addressed(json payload = json::object()) const {
    payload["editingGeneration"] = service_->editor()->generation().lowercaseString();
    payload["clientDraftId"] = service_->editor()->record().id.lowercaseString();
    return payload;
  }
  json editor() const { return service_->projection()["templateEditor"]; }
  // Gives up after ten seconds and returns false, which the callers assert on.
  bool waitFor(const std::function<bool()>& done) { return loop_.iterateUntil(done, 10s); }
  // The object check lets the wait go on while no editor is projected.
  bool waitForState(const std::string& state) {
    return waitFor([&] { return editor().is_object() && editor()["saveState"] == state; });
  }
  // Numbers the edit one above the record's, as the next edit of the page: a record at 4 is
  // committed as 5. Needs an open editor.
  void commit(const TemplateDraftFields& fields) {
    send("COMMIT_TEMPLATE_DRAFT",
         addressed(
             {{"draftSeq", service_->editor()->record().draftSeq + 1}, {"fields", fields.wire()}}));
  }
  // Compares the path exactly, so a POST to a template's /copies is not counted among those to the
  // templates path itself.
  std::vector<servicedouble::RecordedRequest> requests(const std::string& method,
                                                       const std::string& path = kTemplatesPath) {
    std::vector<servicedouble::RecordedRequest> found;
    for (auto& request : double_.service().requests())
      if (request.method == method && request.path == path) found.push_back(request);
    return found;
  }
  // Writes past the editing service, which learns nothing of it. The random idempotency key makes
  // each call a write of its own, and the loop runs until the answer is there or ten seconds have
  // passed.
  json sendDirect(const std::string& path, const std::string& method, json body) {
    return loop_.run(
        executor_,
        client_->call(path, method, std::move(body), crypto::UUID::random().lowercaseString(), {}),
        10s);
  }

  // A new template with a name and two sections, as the page commits it.
  TemplateDraftFields twoSections() const {
    // Builds on the open draft, which must already have a first section; that one is filled in and
    // a second is added under a fresh id.
    TemplateDraftFields fields = service_->editor()->record().fields;
    fields.name = "営業定例";
    fields.meetingContext = "営業チームの週次定例。";
    fields.sections[0].title = "決定事項";
    fields.sections[0].instruction = "決まったことを箇条書きにする。";
    fields.sections.push_back(
        {crypto::UUID::random().lowercaseString(), "宿題", "担当者と期限を添える。"});
    return fields;
  }

  // Declaration order matters from here on: the executor takes the loop's context, the keys take
  // secrets_, and the store takes the folder and the keys. Destruction runs the other way round.
  GLibTestLoop loop_;
  GLibExecutor executor_{loop_.context()};
  servicedouble::ServiceDoubleThread double_;
  servicedouble::ServiceStores stores_;
  std::shared_ptr<FakeGenericPasswordStore> keychain_ =
      std::make_shared<FakeGenericPasswordStore>();
  std::unique_ptr<APIClient> client_;
  files::TemporaryDirectoryForTesting temporary_;
  // Holds the draft keys apart from the client's keychain_. It outlives a service, so the next one
  // can still open the drafts sealed before.
  FakeGenericPasswordStore secrets_;
  KeychainSealedDraftKeys keys_{secrets_, TemplateDraftTraits::keychainService};
  TemplateDraftStore drafts_{temporary_.path() / "TemplateDrafts" / "v1", keys_};
  std::unique_ptr<TemplateEditingService> service_;
  std::vector<std::string> catalog_;
  WeakPtrFactory<TemplateEditingHost> hostFactory_{this};
};

TEST_F(TemplateEditingIntegrationTest, ANewTemplateIsAutosavedWithItsStoredKey) {
  send("NEW_TEMPLATE");
  ASSERT_TRUE(waitFor([&] { return service_->editor() != nullptr; }));
  commit(twoSections());
  const TemplateDraftRecord stored = service_->editor()->record();
  EXPECT_TRUE(requests("POST").empty()) << "nothing leaves before the pause";
  ASSERT_TRUE(waitForState("SAVED")) << editor().dump();
  const auto posts = requests("POST");
  ASSERT_EQ(posts.size(), 1u);
  // Read after SAVED, when the creation has been answered and the record holds the id the service
  // gave.
  const std::string itemID = *service_->editor()->record().itemId;
  const json created = *stores_.summaries->summaryTemplate(itemID);
  EXPECT_EQ(created["version"], 1);
  EXPECT_EQ(created["origin"], "USER");
  EXPECT_EQ(created["owner_id"], kUser);
  EXPECT_EQ(created["contents"]["structure"]["sections"].size(), 2u);
  EXPECT_EQ(stores_.summaries->templateCreations(), 1);
  // One creation gives one notice; opening the blank draft and committing to it add none.
  EXPECT_EQ(catalog_, (std::vector<std::string>{itemID + " changed"}));
}

TEST_F(TemplateEditingIntegrationTest, ALostReplyIsResentWithTheSameBytesAndKey) {
  send("NEW_TEMPLATE");
  ASSERT_TRUE(waitFor([&] { return service_->editor() != nullptr; }));
  // Scripted before the commit so that it meets the first POST. The double creates the template
  // and then drops the connection, and the retry below gets a normal reply.
  double_.service().script("POST", kTemplatesPath,
                           servicedouble::ScriptedReply::dropAfterHandling());
  commit(twoSections());
  ASSERT_TRUE(waitForState("UNKNOWN")) << editor().dump();
  EXPECT_EQ(stores_.summaries->templateCreations(), 1) << "applied before the reply was lost";
  send("RETRY_TEMPLATE_SAVE", addressed());
  ASSERT_TRUE(waitForState("SAVED")) << editor().dump();
  const auto posts = requests("POST");
  ASSERT_EQ(posts.size(), 2u);
  // The same key marks the second POST as a repeat of the first. That is why two requests leave
  // the creation count at 1; under a new key the repeat would look like another creation.
  EXPECT_EQ(posts[0].body, posts[1].body);
  EXPECT_EQ(posts[0].header("Idempotency-Key"), posts[1].header("Idempotency-Key"));
  EXPECT_EQ(stores_.summaries->templateCreations(), 1) << "the repeat is a replay";
}

// The versions run 2, 3, 4: the editor opens version 2, the direct write makes 3, the editor's
// save based on 2 is refused, and the resolution is stored as 4.
TEST_F(TemplateEditingIntegrationTest, AConflictingUpdateIsResolvedOnTheNewBase) {
  send("EDIT_TEMPLATE", {{"itemId", kOwnTemplate}, {"itemVersion", 2}, {"catalogRevision", 1}});
  ASSERT_TRUE(waitForState("SAVED")) << service_->status();
  // Another client saves first.
  json theirs = *stores_.summaries->summaryTemplate(kOwnTemplate);
  theirs["contents"]["name"] = "他の端末の名前";
  // Sent with base version 2, the one the editor also holds, so the editor's base is out of date
  // from here on.
  sendDirect(std::string(kTemplatesPath) + "/" + kOwnTemplate, "PUT",
             {{"workspace_id", kWorkspace}, {"base_version", 2}, {"contents", theirs["contents"]}});
  TemplateDraftFields mine = service_->editor()->record().fields;
  // Only the description differs from the editor's base; its name is still the old one, so each
  // side has changed a different field.
  mine.description = "この端末の説明";
  commit(mine);
  // The state turns before the service's version is read.
  ASSERT_TRUE(waitFor([&] { return editor()["conflict"].is_object(); })) << editor().dump();
  EXPECT_EQ(editor()["saveState"], "CONFLICT");
  EXPECT_EQ(editor()["conflict"]["serverVersion"], 3);
  EXPECT_EQ(editor()["conflict"]["serverFields"]["name"], "他の端末の名前");
  // The merge takes the name from the other write and keeps the description from this one; both
  // are looked for in the stored template below.
  TemplateDraftFields merged = mine;
  merged.name = "他の端末の名前";
  // Names the version the choice was made against, the 3 shown in the conflict.
  send("RESOLVE_TEMPLATE_CONFLICT",
       addressed({{"serverVersion", 3}, {"choice", "MERGED"}, {"mergedFields", merged.wire()}}));
  ASSERT_TRUE(waitForState("SAVED")) << editor().dump();
  const json saved = *stores_.summaries->summaryTemplate(kOwnTemplate);
  EXPECT_EQ(saved["version"], 4);
  EXPECT_EQ(saved["contents"]["name"], "他の端末の名前");
  EXPECT_EQ(saved["contents"]["description"], "この端末の説明");
}

TEST_F(TemplateEditingIntegrationTest, ACuratedTemplateIsCopiedWithNewSectionIds) {
  send("COPY_TEMPLATE", {{"sourceId", kCuratedTemplate},
                         {"sourceVersion", 1},
                         {"name", "自分の週次定例"},
                         {"catalogRevision", 1}});
  ASSERT_TRUE(waitForState("SAVED")) << editor().dump() << service_->status();
  EXPECT_EQ(editor()["fields"]["name"], "自分の週次定例");
  const std::string copy = *service_->editor()->record().itemId;
  // Read back from the double, so the section id compared is the one stored with the copy and not
  // just the editor's.
  const json stored = *stores_.summaries->summaryTemplate(copy);
  EXPECT_NE(stored["contents"]["structure"]["sections"][0]["id"],
            "a0140000-0000-4000-8000-0000000000a1");
  // The copy is asked for once, at the source template's own path.
  EXPECT_EQ(
      requests("POST", std::string(kTemplatesPath) + "/" + kCuratedTemplate + "/copies").size(),
      1u);
}

TEST_F(TemplateEditingIntegrationTest, ADeletionRemovesTheDraftAndTellsTheCatalogueOnce) {
  send("EDIT_TEMPLATE", {{"itemId", kOwnTemplate}, {"itemVersion", 2}, {"catalogRevision", 1}});
  ASSERT_TRUE(waitForState("SAVED"));
  send("REQUEST_DELETE_TEMPLATE", addressed());
  // The request alone deletes nothing: it puts a confirmation in the projection by the time send
  // returns, and its id must go back with the answer.
  const json confirmation = service_->projection()["templateDeleteConfirmation"];
  ASSERT_TRUE(confirmation.is_object());
  send("CONFIRM_DELETE_TEMPLATE",
       addressed({{"confirmationId", confirmation["confirmationId"]}, {"confirmed", true}}));
  ASSERT_TRUE(waitFor([&] { return service_->editor() == nullptr; }));
  EXPECT_FALSE(stores_.summaries->summaryTemplate(kOwnTemplate).has_value());
  EXPECT_TRUE(drafts_.draftIDs(TemplateDraftScope(double_.baseURL(), kUser, kWorkspace)).empty());
  // The full list is compared, so this also shows that opening the template for editing reported
  // no change.
  EXPECT_EQ(catalog_, (std::vector<std::string>{std::string(kOwnTemplate) + " deleted"}));
}

TEST_F(TemplateEditingIntegrationTest, ADraftOfATemplateDeletedElsewhereIsPurgedOnRecovery) {
  send("EDIT_TEMPLATE", {{"itemId", kOwnTemplate}, {"itemVersion", 2}, {"catalogRevision", 1}});
  ASSERT_TRUE(waitForState("SAVED"));
  const std::string draft = service_->editor()->record().id.lowercaseString();
  // Unlike the crash case below, the first service is told to leave before the next one takes
  // over; the unedited draft is still in the inventory afterwards.
  service_->suspendPresentation();
  start();  // the next run
  ASSERT_EQ(service_->projection()["templateDraftInventory"].size(), 1u);
  // Removed directly in the double's store, so the service can find out only when the recovery
  // asks for the template.
  stores_.summaries->removeSummaryTemplate(kOwnTemplate);
  send("RECOVER_TEMPLATE_DRAFT", {{"clientDraftId", draft}});
  // No editor will come, so the wait is for the opening to end. The draft must then be gone from
  // the inventory as well, or it would be offered again.
  ASSERT_TRUE(waitFor([&] { return !service_->isOpening(); }));
  EXPECT_EQ(service_->editor(), nullptr);
  EXPECT_TRUE(service_->projection()["templateDraftInventory"].empty());
  EXPECT_EQ(service_->status(),
            "テンプレートを開けませんでした。下書きとアクセス権を確認してください。");
}

TEST_F(TemplateEditingIntegrationTest, AWriteCutOffByACrashIsSentAgainOnceAfterRecovery) {
  send("NEW_TEMPLATE");
  ASSERT_TRUE(waitFor([&] { return service_->editor() != nullptr; }));
  const std::string draft = service_->editor()->record().id.lowercaseString();
  // The template is created but its reply is lost, which leaves the draft with a write whose
  // outcome it does not know.
  double_.service().script("POST", kTemplatesPath,
                           servicedouble::ScriptedReply::dropAfterHandling());
  commit(twoSections());
  ASSERT_TRUE(waitForState("UNKNOWN"));
  // The process dies: nothing of it is left but the sealed draft.
  service_.reset();
  // The previous service is already destroyed, without suspendPresentation, so what the new one
  // knows of the write comes from the stored draft.
  start();
  send("RECOVER_TEMPLATE_DRAFT", {{"clientDraftId", draft}});
  ASSERT_TRUE(waitFor([&] { return service_->editor() != nullptr; }));
  EXPECT_TRUE(editor()["fields"].is_null()) << "a draft with a write in doubt stays hidden";
  // The draft id is the old one, while the generation is read from the recovered editor.
  send("RETRY_TEMPLATE_SAVE", addressed());
  ASSERT_TRUE(waitForState("SAVED")) << editor().dump();
  const auto posts = requests("POST");
  ASSERT_EQ(posts.size(), 2u);
  // Equal keys across the restart show that the key was stored with the draft before the crash;
  // with the creation count still at 1, the second POST was taken as a repeat.
  EXPECT_EQ(posts[0].header("Idempotency-Key"), posts[1].header("Idempotency-Key"));
  EXPECT_EQ(stores_.summaries->templateCreations(), 1);
  // Once the write is confirmed the fields are shown again, with the name committed before the
  // crash.
  EXPECT_EQ(editor()["fields"]["name"], "営業定例");
}

}  // namespace template_editing_integration_test
}  // namespace norvale
