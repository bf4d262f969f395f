/*
 * Drives the service against a draft store in a temporary directory, with a manual clock and a
 * list of recorded calls in place of the network. The fixture is also the service's host, so
 * notifications end up in its counters and lists. A typical test sends a command, which runs the
 * executor until it is idle, then answers the newest recorded call and checks the projection, the
 * drafts on disk and what the host was told. Replacing the service keeps the store, the clock, the
 * calls and the counters, so looped cases must reset or measure whatever an earlier case could
 * have left behind.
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
#include "base/check/WeakPtr.h"
#include "base/files/TemporaryDirectoryForTesting.h"
#include "features/drafts/store/KeychainSealedDraftKeys.h"
#include "features/session/http/HTTPFailure.h"
#include "features/summaries/templates-editor/TemplateDraftFailure.h"
#include "features/summaries/templates-editor/TemplateEditingProjection.h"
#include "features/summaries/templates-editor/service/TemplateEditingHost.h"
#include "features/summaries/templates-editor/service/TemplateEditingService.h"
#include "platform/secrets/FakeGenericPasswordStore.h"

namespace norvale {
namespace template_editing_service_test {

using nlohmann::json;
using QueryItems = TemplateEditingService::QueryItems;

// kActor and kWorkspace form the draft scope, and kActor is also the owner in replies. kItem and
// kCopied must differ, so that a copy, or a reply naming the wrong template, can be told from the
// template asked for.
constexpr const char* kActor = "0f8fad5b-d9cb-469f-a165-70867728950e";
constexpr const char* kWorkspace = "7c9e6679-7425-40de-944b-e07fc1f90ae7";
constexpr const char* kItem = "16fd2706-8baf-433b-82eb-8c7fada847da";
constexpr const char* kCopied = "5a2f3c4d-1e6b-4a7c-9d8e-0f1a2b3c4d5e";

// Two calls with the same name give equal fields, section ids included, so a reply built from this
// matches an untouched draft. Tests pass another name when they need contents that differ in
// exactly one place.
TemplateDraftFields savedFields(std::string name = "週次定例") {
  return TemplateDraftFields{std::move(name),
                             "",
                             "note",
                             "TEAM",
                             {"AUTO", {}},
                             "進捗確認",
                             {{"a0000000-0000-4000-8000-000000000001", "決定事項", "列挙"},
                              {"a0000000-0000-4000-8000-000000000002", "宿題", "担当者つき"}}};
}

// The contents go through savedContents(), the form acceptedUpdate() reads back from a write, so
// replies and requests share one shape. The default version 3 is the one editSaved() opens.
json templateReply(std::int64_t version = 3, const TemplateDraftFields& fields = savedFields(),
                   const char* id = kItem) {
  return json{{"id", id},
              {"version", version},
              {"owner_id", kActor},
              {"origin", "USER"},
              {"contents", fields.savedContents()},
              {"saved", false},
              {"can_edit", true},
              {"saved_version", 0}};
}

// Overwrites just the origin, the owner, the edit right and the sharing; id and sections stay
// those of the user's own template. The same kind of reply is therefore refused for an edit and
// accepted as the source of a copy.
json curatedReply(std::int64_t version = 2) {
  json reply = templateReply(version);
  reply["origin"] = "CURATED";
  reply["owner_id"] = nullptr;
  reply["can_edit"] = false;
  reply["contents"]["sharing"] = "WORKSPACE";
  return reply;
}

// The list and the suspended fakeCall() share one of these, so a test can still answer a request
// after the service that made it was replaced or destroyed. `completion` stays empty until the
// coroutine awaits its reply.
struct Call {
  std::string path;
  std::string method;
  std::optional<json> body;
  std::optional<std::string> key;
  QueryItems query;
  std::optional<Completion<json>> completion;
};

// Parameters are taken by value because the coroutine outlives the caller's arguments: it stays
// suspended until a test resolves or rejects its completion.
Task<json> fakeCall(std::vector<std::shared_ptr<Call>>* calls, std::string path, std::string method,
                    std::optional<json> body, std::optional<std::string> key, QueryItems query,
                    std::function<void()> beforeDispatch) {
  // Runs before the request is recorded, so when it throws, the list gains no entry and counts in
  // `calls` cover just the requests that were let out.
  beforeDispatch();
  auto call = std::make_shared<Call>(Call{std::move(path), std::move(method), std::move(body),
                                          std::move(key), std::move(query), std::nullopt});
  // Recorded before the coroutine suspends, which lets a test look at method, path and body while
  // the reply is still outstanding.
  calls->push_back(call);
  co_return co_await CompletionAwaiter<json>(
      [call](Completion<json> completion, const TaskContext&) {
        call->completion.emplace(std::move(completion));
        return std::function<void()>();
      });
}

class TemplateEditingServiceTest : public ::testing::Test, public TemplateEditingHost {
 protected:
  TemplateEditingServiceTest() { build(); }

  // Swaps in a new service over the same store, much like a restart: drafts kept by the previous
  // one are still on disk. The constructor can call this because its body runs after all members
  // are initialised, hostFactory included.
  void build() {
    service = std::make_unique<TemplateEditingService>(
        executor, scope(), drafts,
        [this](std::string path, std::string method, std::optional<json> body,
               std::optional<std::string> key, QueryItems query,
               std::function<void()> beforeDispatch) {
          return fakeCall(&calls, std::move(path), std::move(method), std::move(body),
                          std::move(key), std::move(query), std::move(beforeDispatch));
        },
        [this] { return current; });
    service->setHost(hostFactory.weakPtr());
  }

  // TemplateEditingHost
  void templateEditingChanged() override {
    // Projects from inside the notification, so the state has to be consistent at the moment the
    // service notifies and not just once the command has finished.
    ++changes;
    // Every state the panel could be sent must pass the panel's check.
    const json projected = service->projection();
    EXPECT_NO_THROW(validateTemplateEditingProjection(projected)) << projected.dump();
  }
  void presentTemplateEditor() override { ++presented; }
  void templateEditorDeleted() override { ++editorsDeleted; }
  void templateCloseInvalidated() override { ++closeInvalidations; }
  void templateDeliveryReplayed(const std::string&, const std::string&) override { ++replays; }
  void templateCatalogChanged(const std::string& id, bool deleted) override {
    // One ordered list of text lets a test compare the number, the order and the kind of reports
    // in a single check.
    catalog.push_back(id + (deleted ? " deleted" : " changed"));
  }
  bool templateSelected(const TemplateEditingService::Selection& selection) override {
    // The offer is recorded even when it is declined, so a test can tell a selection the host
    // turned down from one that was never offered.
    offered.push_back(selection);
    return takeSelection;
  }

  // The service, the count of drafts on disk and the records written by storeDraft() share this
  // scope; a record under another one would not stand for a draft of this user.
  static TemplateDraftScope scope() {
    return TemplateDraftScope("http://127.0.0.1:4317", kActor, kWorkspace);
  }

  void send(const std::string& action, json payload = json::object()) {
    // Both callbacks read the fixture's flags when the service asks, not when the command is
    // built, so a test steers admission by setting a flag beforehand.
    service->handle(
        AudioCommand{7, action, std::move(payload)},
        [this](const AudioCommand&) { return catalogueAllows; }, [this] { return presentable; });
    // Runs ready work but does not move the clock: a commit sent this way is applied while its
    // autosave still waits for the pause.
    executor.runUntilIdle();
  }
  // The presented editor's identifiers merged into `payload`.
  json addressed(json payload = json::object()) const {
    // Needs a shown editor, since it is dereferenced. Both identifiers overwrite whatever the
    // payload holds, so a test that wants a wrong one must build its payload by hand.
    payload["editingGeneration"] = service->editor()->generation().lowercaseString();
    payload["clientDraftId"] = service->editor()->record().id.lowercaseString();
    return payload;
  }
  void answer(json reply) {
    // Always the newest call, which must have reached its await. When a command starts a further
    // request, the next answer goes to that one.
    calls.back()->completion->resolve(std::move(reply));
    executor.runUntilIdle();
  }
  void refuse(std::int64_t status) {
    // Carries an HTTP status, which lets the service tell a definite refusal such as 404 from an
    // outcome it cannot know, such as 500.
    calls.back()->completion->reject(std::make_exception_ptr(HTTPFailure(status)));
    executor.runUntilIdle();
  }
  void unreachable() {
    // A plain runtime_error has no status, so it says nothing about whether the template still
    // exists or whether a write arrived.
    calls.back()->completion->reject(std::make_exception_ptr(std::runtime_error("offline")));
    executor.runUntilIdle();
  }
  // Asks the store and not the service, so it also works while there is no service.
  std::size_t draftsOnDisk() { return drafts.draftIDs(scope()).size(); }

  // A mounted editor of the saved template kItem at `version`.
  void editSaved(std::int64_t version = 3) {
    // The version asked for and the version answered must agree, or the open fails and no editor
    // is mounted.
    send("EDIT_TEMPLATE", {{"itemId", kItem}, {"itemVersion", version}, {"catalogRevision", 1}});
    answer(templateReply(version));
    // A fatal assertion in a helper returns from the helper alone; the calling test goes on with
    // its next line.
    ASSERT_NE(service->editor(), nullptr);
  }
  // Commits `fields` as the next draft sequence and lets the autosave send.
  void commitNext(const TemplateDraftFields& fields) {
    // A freshly opened template stands at sequence 0, so its first commit carries 1. If the editor
    // refuses the commit the record keeps its number, which is how tests detect the refusal.
    const std::int64_t next = service->editor()->record().draftSeq + 1;
    send("COMMIT_TEMPLATE_DRAFT", addressed({{"draftSeq", next}, {"fields", fields.wire()}}));
  }
  // The pause after which a committed edit is written. Without this step a commit stays local, and
  // no PUT appears in `calls`.
  void autosave() { executor.advance(std::chrono::milliseconds(500)); }
  // The service's answer to the last write, as it was sent.
  json acceptedUpdate(std::int64_t version) const {
    // Only valid while the newest call is a write, because the body is dereferenced. Echoing the
    // sent contents makes the reply agree with the draft; for a draft based on version 3 the tests
    // pass 4.
    const json body = *calls.back()->body;
    return templateReply(version, TemplateDraftFields::fromSavedContents(body["contents"]));
  }
  std::optional<TemplateEditingService::CloseTicket> closeWithPage() {
    // The outer optional says whether the completion ran, the inner one whether it brought a
    // ticket. The completion writes to this local by reference, so it has to run before the helper
    // returns.
    std::optional<std::optional<TemplateEditingService::CloseTicket>> delivered;
    EXPECT_TRUE(service->requestClose([&](auto ticket) { delivered = ticket; }));
    // Taken after requestClose(), since the close request id the page must repeat exists only from
    // then on. The sequence comes from the same snapshot, so the page reports exactly the draft
    // the editor holds.
    const json snapshot = service->editor()->snapshot();
    send("TEMPLATE_CLOSE_READY", addressed({{"closeRequestId", snapshot["closeRequestId"]},
                                            {"draftSeq", snapshot["draftSeq"]},
                                            {"compositionGeneration", 0},
                                            {"composing", false}}));
    EXPECT_TRUE(delivered.has_value());
    return delivered ? *delivered : std::nullopt;
  }

  // Declared in order of dependence: the keys use the secrets, the store uses the keys and the
  // directory, and the service refers to the executor and the store. Members are destroyed in
  // reverse, so the service goes while all of these still exist.
  ManualExecutor executor;
  files::TemporaryDirectoryForTesting temporary;
  FakeGenericPasswordStore secrets;
  KeychainSealedDraftKeys keys{secrets, TemplateDraftTraits::keychainService};
  TemplateDraftStore drafts{temporary.path() / "TemplateDrafts" / "v1", keys};
  std::vector<std::shared_ptr<Call>> calls;
  bool current = true;
  bool presentable = true;
  bool catalogueAllows = true;
  bool takeSelection = true;
  int changes = 0;
  int presented = 0;
  int editorsDeleted = 0;
  int closeInvalidations = 0;
  int replays = 0;
  std::vector<std::string> catalog;
  std::vector<TemplateEditingService::Selection> offered;
  std::unique_ptr<TemplateEditingService> service;
  // Last, so it is destroyed first: the service's weak host pointer is dead before the service
  // itself is torn down, and nothing is told to a fixture that is being destroyed.
  WeakPtrFactory<TemplateEditingHost> hostFactory{this};
};

TEST_F(TemplateEditingServiceTest, ANewTemplateOpensOnceBlankAndDisclosed) {
  // Calls handle() directly because send() would run the executor, and the state between admission
  // and the finished open would be missed.
  service->handle(
      AudioCommand{7, "NEW_TEMPLATE", json::object()}, [](const AudioCommand&) { return true; },
      [] { return true; });
  EXPECT_TRUE(service->isOpening()) << "the admission reserves the open at once";
  EXPECT_EQ(changes, 1);
  executor.runUntilIdle();
  ASSERT_NE(service->editor(), nullptr);
  EXPECT_FALSE(service->isOpening());
  EXPECT_EQ(presented, 1);
  const json editor = service->projection()["templateEditor"];
  ASSERT_TRUE(editor["fields"].is_object()) << editor.dump();
  ASSERT_EQ(editor["fields"]["sections"].size(), 1u);
  const std::string section = editor["fields"]["sections"][0]["id"];
  EXPECT_TRUE(crypto::UUID::isCanonical(section)) << section;
  EXPECT_EQ(editor["baseVersion"], 0);
  EXPECT_EQ(draftsOnDisk(), 1u) << "the draft is stored before it is shown";
  EXPECT_EQ(service->projection()["templateDraftInventory"].size(), 1u);

  const int before = changes;
  send("NEW_TEMPLATE");
  // Names the very draft on screen. Ignoring that as well keeps one draft from gaining a second
  // engine.
  send("RECOVER_TEMPLATE_DRAFT", {{"clientDraftId", editor["clientDraftId"]}});
  EXPECT_EQ(changes, before) << "an open while an editor is shown changes nothing";
  EXPECT_EQ(service->engineCount(), 1u);
}

// Each case breaks one condition and leaves the others in order, so a dropped command can be
// traced to that condition. No effect means no editor, no reserved open, no notification and no
// stored draft.
TEST_F(TemplateEditingServiceTest, AdmissionDropsCommandsWithoutAnyEffect) {
  struct Case {
    const char* name;
    std::function<void()> arrange;
    const char* action;
    json payload;
  };
  const std::vector<Case> cases{
      {"not current", [this] { current = false; }, "NEW_TEMPLATE", json::object()},
      {"presentation gone", [this] { presentable = false; }, "NEW_TEMPLATE", json::object()},
      {"catalogue declines", [this] { catalogueAllows = false; }, "NEW_TEMPLATE", json::object()},
      {"payload refused", [] {}, "NEW_TEMPLATE", json{{"extra", 1}}},
      {"not an editor action", [] {}, "START_CAPTURE", json::object()},
      {"invalidated", [this] { service->invalidateAuthority(false); }, "NEW_TEMPLATE",
       json::object()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    build();
    // Undoes the flag the previous case cleared; this has to come before arrange(), which clears
    // the one under test.
    current = presentable = catalogueAllows = true;
    c.arrange();
    // Read after arrange(), because invalidating the service may itself notify the host and must
    // not count against the command.
    const int before = changes;
    send(c.action, c.payload);
    EXPECT_EQ(service->editor(), nullptr);
    EXPECT_FALSE(service->isOpening());
    EXPECT_EQ(changes, before);
    EXPECT_EQ(draftsOnDisk(), 0u);
  }
}

TEST_F(TemplateEditingServiceTest, EditAndCopyEntriesCheckTheServiceItem) {
  struct Case {
    const char* name;
    const char* action;
    json payload;
    json reply;
    bool mounted;
  };
  // The edit expects version 3 and the copy version 2. A reply with 4 fails the edit, and a
  // curated one with 3 fails it too, since it may not be edited, while the copy takes a curated 2
  // and refuses a curated 3.
  const json edit{{"itemId", kItem}, {"itemVersion", 3}, {"catalogRevision", 1}};
  const json copy{
      {"sourceId", kItem}, {"sourceVersion", 2}, {"name", "私の定例"}, {"catalogRevision", 1}};
  const std::vector<Case> cases{
      {"edit at the shown version", "EDIT_TEMPLATE", edit, templateReply(3), true},
      {"edit of an older version", "EDIT_TEMPLATE", edit, templateReply(4), false},
      {"edit of a curated template", "EDIT_TEMPLATE", edit, curatedReply(3), false},
      {"reply naming another id", "EDIT_TEMPLATE", edit, templateReply(3, savedFields(), kCopied),
       false},
      {"copy of a curated template", "COPY_TEMPLATE", copy, curatedReply(2), true},
      {"copy of a version no longer listed", "COPY_TEMPLATE", copy, curatedReply(3), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    build();
    send(c.action, c.payload);
    ASSERT_EQ(calls.back()->method, "GET");
    EXPECT_EQ(calls.back()->path, std::string("/v1/templates-recipes/") + kItem);
    EXPECT_EQ(calls.back()->query, (QueryItems{{"workspace_id", kWorkspace}}));
    // Taken before the answer, as the revision must rise by exactly one for a failed open and stay
    // put for a mounted one. Every kind of failure shows the same message.
    const std::int64_t failures = service->entryFailureRevision();
    answer(c.reply);
    EXPECT_EQ(service->editor() != nullptr, c.mounted);
    EXPECT_FALSE(service->isOpening());
    EXPECT_EQ(service->entryFailureRevision(), failures + (c.mounted ? 0 : 1));
    EXPECT_EQ(
        service->status(),
        c.mounted ? "" : "テンプレートを開けませんでした。下書きとアクセス権を確認してください。");
    calls.clear();
  }
}

// The source is read first; then the editor is mounted without its fields while the POST is out,
// and the copy's reply fills it. The name and source version chosen in the command are what the
// request carries.
TEST_F(TemplateEditingServiceTest, ACopyStartsHiddenAndSendsItsRequestOnce) {
  send("COPY_TEMPLATE",
       {{"sourceId", kItem}, {"sourceVersion", 2}, {"name", "私の定例"}, {"catalogRevision", 1}});
  answer(curatedReply(2));
  ASSERT_NE(service->editor(), nullptr);
  json projected = service->projection();
  EXPECT_TRUE(projected["templateEditor"]["fields"].is_null()) << "nothing shown while copying";
  EXPECT_EQ(projected["templateOperation"]["kind"], "COPY");
  ASSERT_EQ(calls.back()->method, "POST");
  EXPECT_EQ(calls.back()->path, std::string("/v1/templates-recipes/") + kItem + "/copies");
  EXPECT_EQ(*calls.back()->body,
            (json{{"workspace_id", kWorkspace}, {"source_revision", 2}, {"name", "私の定例"}}));
  ASSERT_TRUE(calls.back()->key && crypto::UUID::isCanonical(*calls.back()->key));

  // The copy keeps every section but with new ids.
  TemplateDraftFields copied = savedFields("私の定例");
  copied.sections[0].id = "b0000000-0000-4000-8000-000000000001";
  copied.sections[1].id = "b0000000-0000-4000-8000-000000000002";
  // The reply brings an id of its own at version 1. From here the editor stands for the copy and
  // no longer for the source.
  answer(templateReply(1, copied, kCopied));
  projected = service->projection();
  EXPECT_EQ(projected["templateEditor"]["fields"]["name"], "私の定例");
  EXPECT_EQ(projected["templateEditor"]["itemId"], kCopied);
  EXPECT_TRUE(projected["templateOperation"].is_null());
  EXPECT_EQ(calls.size(), 2u) << "one read, one copy";
}

TEST_F(TemplateEditingServiceTest, ACopyTheServiceRefusesForGoodEndsTheDraft) {
  // 404 settles that no copy was made, so the draft goes and the host is told. 500 leaves open
  // whether it was, so the draft stays. The 404 case runs first and empties the store, which the
  // count of one in the second case relies on.
  for (const std::int64_t status : {404, 500}) {
    SCOPED_TRACE(status);
    build();
    send("COPY_TEMPLATE",
         {{"sourceId", kItem}, {"sourceVersion", 2}, {"name", "私の定例"}, {"catalogRevision", 1}});
    answer(curatedReply(2));
    refuse(status);
    if (status == 404) {
      EXPECT_EQ(service->editor(), nullptr);
      EXPECT_EQ(service->engineCount(), 0u);
      EXPECT_EQ(draftsOnDisk(), 0u);
      EXPECT_EQ(editorsDeleted, 1);
      EXPECT_FALSE(service->status().empty());
    } else {
      ASSERT_NE(service->editor(), nullptr) << "an unknown outcome is kept to be resent";
      EXPECT_EQ(service->editor()->state(), DraftSaveState::unknown);
      EXPECT_EQ(draftsOnDisk(), 1u);
    }
    // build() does not clear the recorded calls or the counters, so the loop does it for the next
    // case.
    calls.clear();
    editorsDeleted = 0;
  }
}

TEST_F(TemplateEditingServiceTest, CommandsMustNameThePresentedEditor) {
  editSaved();
  // Only the generation is wrong; the draft id and sequence 1 would be accepted. A draft still at
  // 0 therefore shows that the generation alone stops the command.
  const json wrongGeneration =
      json{{"editingGeneration", crypto::UUID::random().lowercaseString()},
           {"clientDraftId", service->editor()->record().id.lowercaseString()},
           {"draftSeq", 1},
           {"fields", savedFields("別名").wire()}};
  send("COMMIT_TEMPLATE_DRAFT", wrongGeneration);
  EXPECT_EQ(service->editor()->record().draftSeq, 0);

  commitNext(savedFields("改名"));
  EXPECT_EQ(service->editor()->record().draftSeq, 1);
  EXPECT_EQ(replays, 0);
  // The page lost the acknowledgement and sends the same commit again.
  send("COMMIT_TEMPLATE_DRAFT",
       addressed({{"draftSeq", 1}, {"fields", savedFields("改名").wire()}}));
  // The same sequence with the same fields counts as a repeat: the host is told so that the
  // acknowledgement can be given again, and the draft does not advance.
  EXPECT_EQ(replays, 1);
  EXPECT_EQ(service->editor()->record().draftSeq, 1);
}

// A write or an entry read still out when the service goes: its answer
// touches nothing.
TEST_F(TemplateEditingServiceTest, AnswersAfterTheServiceIsGoneDoNothing) {
  editSaved(3);
  commitNext(savedFields("改名"));
  autosave();
  ASSERT_FALSE(calls.empty());
  ASSERT_TRUE(calls.back()->completion);
  const json reply = acceptedUpdate(4);
  const int changed = changes;
  const std::size_t files = draftsOnDisk();
  // reset() clears the pointer, so a late notification would reach templateEditingChanged()
  // without a service to project and crash, not merely raise the count.
  service.reset();
  answer(reply);
  EXPECT_EQ(changes, changed);
  EXPECT_EQ(draftsOnDisk(), files);

  build();
  // The second half covers a read that is out before any editor exists, where a late answer could
  // otherwise present one.
  send("EDIT_TEMPLATE", {{"itemId", kItem}, {"itemVersion", 3}, {"catalogRevision", 1}});
  ASSERT_TRUE(calls.back()->completion);
  const int presentedBefore = presented;
  service.reset();
  answer(templateReply(3));
  EXPECT_EQ(presented, presentedBefore);
}

TEST_F(TemplateEditingServiceTest, AnEditIsAutosavedAndReportedToTheCatalogueOnce) {
  editSaved(3);
  EXPECT_TRUE(catalog.empty()) << "a fresh editor's version is already known";
  commitNext(savedFields("改名"));
  EXPECT_EQ(calls.size(), 1u) << "nothing sent before the pause";
  autosave();
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls.back()->method, "PUT");
  answer(acceptedUpdate(4));
  EXPECT_EQ(service->editor()->state(), DraftSaveState::saved);
  // Opening at version 3 reported nothing; the move from 3 to 4 gives the single entry.
  EXPECT_EQ(catalog, (std::vector<std::string>{std::string(kItem) + " changed"}));
}

TEST_F(TemplateEditingServiceTest, AFailedCommitAbortsAPendingCloseAndSaysSo) {
  editSaved();
  std::vector<std::optional<TemplateEditingService::CloseTicket>> delivered;
  ASSERT_TRUE(service->requestClose([&](auto ticket) { delivered.push_back(ticket); }));
  EXPECT_FALSE(service->requestClose([](auto) {})) << "one close at a time";
  // The page's last edit before it answers keeps the close waiting...
  commitNext(savedFields("改名"));
  EXPECT_TRUE(service->editor()->closeRequest());
  EXPECT_TRUE(delivered.empty());
  // ...a sequence below the draft's is refused by the editor, and ends it.
  send("COMMIT_TEMPLATE_DRAFT", addressed({{"draftSeq", 1}, {"fields", savedFields("別").wire()}}));
  // The draft already stands at sequence 1, and the commit just sent gives 1 again with a
  // different name. With equal fields it would have passed as a repeat; with other fields it is
  // refused.
  EXPECT_EQ(service->status(), "下書きを保存できません。画面を閉じずに再試行してください。");
  ASSERT_EQ(delivered.size(), 1u);
  EXPECT_FALSE(delivered[0].has_value()) << "a refused commit gives no ticket";
  EXPECT_FALSE(service->editor()->closeRequest());

  // Starting again works because the refused commit ended the first close. This time the answer
  // has the right sequence and a foreign request id, so the id alone causes the refusal, and the
  // waiting caller is told rather than left pending.
  ASSERT_TRUE(service->requestClose([&](auto ticket) { delivered.push_back(ticket); }));
  send("TEMPLATE_CLOSE_READY",
       addressed({{"closeRequestId", crypto::UUID::random().lowercaseString()},
                  {"draftSeq", 1},
                  {"compositionGeneration", 0},
                  {"composing", false}}));
  ASSERT_EQ(delivered.size(), 2u);
  EXPECT_FALSE(delivered[1].has_value()) << "a wrong close request gives no ticket";
  EXPECT_FALSE(service->editor()->closeRequest());
}

TEST_F(TemplateEditingServiceTest, CloseKeepsUnsavedDraftsAndRemovesSavedOnes) {
  struct Case {
    const char* name;
    bool saved;
  };
  for (const Case c : {Case{"saved", true}, Case{"unsaved", false}}) {
    SCOPED_TRACE(c.name);
    build();
    calls.clear();
    editSaved();
    // The commit is not followed by autosave(), so at the time of closing the service has not
    // received it.
    if (!c.saved) commitNext(savedFields("未送信"));
    const std::optional<TemplateEditingService::CloseTicket> ticket = closeWithPage();
    ASSERT_TRUE(ticket.has_value());
    // Differs from the real ticket in the service id alone. Refusing it must not end the close,
    // since the real ticket is used right after.
    TemplateEditingService::CloseTicket foreign = *ticket;
    foreign.service = crypto::UUID::random();
    EXPECT_FALSE(service->finishClose(foreign)) << "a ticket of another service";
    ASSERT_TRUE(service->finishClose(*ticket));
    EXPECT_EQ(service->editor(), nullptr);
    // A saved draft has nothing left to keep, so engine and stored draft both go. An unsaved one
    // keeps both and goes on without being shown.
    EXPECT_EQ(service->engineCount(), c.saved ? 0u : 1u);
    EXPECT_EQ(draftsOnDisk(), c.saved ? 0u : 1u);
    EXPECT_FALSE(service->finishClose(*ticket)) << "only once";
    if (!c.saved) {
      EXPECT_EQ(service->projection()["templateDraftInventory"][0]["state"], "UNVERIFIED");
      executor.advance(std::chrono::milliseconds(500));
      EXPECT_EQ(calls.back()->method, "PUT") << "the kept editor still saves";
      // Same kept draft, 500 ms later: its write is now out, and the inventory entry has moved on
      // from UNVERIFIED.
      EXPECT_EQ(service->projection()["templateDraftInventory"][0]["state"], "PENDING");
    }
  }
}

TEST_F(TemplateEditingServiceTest, ASelectionPinsItsEngineUntilConsumed) {
  editSaved(3);
  const json snapshot = service->editor()->snapshot();
  ASSERT_EQ(snapshot["canSelect"], true) << snapshot.dump();
  // Sequence 0 and version 3 describe the editor as just opened. The service's copy is read again
  // before the host gets an offer, so a selection rests on a fresh answer and not on the editor's
  // own record.
  send("SELECT_EDITED_TEMPLATE", addressed({{"draftSeq", 0}, {"acknowledgedVersion", 3}}));
  ASSERT_EQ(calls.back()->method, "GET");
  answer(templateReply(3));
  ASSERT_EQ(offered.size(), 1u);
  const TemplateEditingService::Selection selection = offered[0];
  EXPECT_EQ(selection, (TemplateEditingService::Selection{kItem, 3, "週次定例"}));
  EXPECT_TRUE(service->validatesSelection(selection));
  EXPECT_FALSE(service->consumeSelection(selection)) << "still presented";

  const std::optional<TemplateEditingService::CloseTicket> ticket = closeWithPage();
  ASSERT_TRUE(ticket && service->finishClose(*ticket));
  EXPECT_EQ(draftsOnDisk(), 0u);
  // The close removed the stored draft, but the engine is what the selection is checked against.
  // Consuming the selection releases it, and a second attempt finds nothing to consume.
  EXPECT_EQ(service->engineCount(), 1u) << "kept for the selection";
  EXPECT_TRUE(service->consumeSelection(selection));
  EXPECT_EQ(service->engineCount(), 0u);
  EXPECT_FALSE(service->consumeSelection(selection));
}

TEST_F(TemplateEditingServiceTest, ASelectionNeedsTheServiceToHoldTheSameTemplate) {
  struct Case {
    const char* name;
    json reply;
    bool taken;
  };
  // An equal version is not enough: the second reply also says 3, but its contents differ from the
  // draft's. In the third the template matches and the host says no.
  const std::vector<Case> cases{
      {"moved on", templateReply(4), false},
      {"other contents", templateReply(3, savedFields("他の端末")), false},
      {"declined", templateReply(3), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    build();
    takeSelection = std::string(c.name) != "declined";
    offered.clear();
    editSaved(3);
    send("SELECT_EDITED_TEMPLATE", addressed({{"draftSeq", 0}, {"acknowledgedVersion", 3}}));
    answer(c.reply);
    if (std::string(c.name) == "declined") {
      ASSERT_EQ(offered.size(), 1u);
      EXPECT_FALSE(service->validatesSelection(offered[0]));
    } else {
      EXPECT_TRUE(offered.empty());
    }
    // A template that moved on or a declined offer is not reported as a failure; only a read that
    // fails, like the 503 below, sets a message.
    EXPECT_EQ(service->status(), "");
  }
  build();
  editSaved(3);
  send("SELECT_EDITED_TEMPLATE", addressed({{"draftSeq", 0}, {"acknowledgedVersion", 3}}));
  refuse(503);
  EXPECT_EQ(service->status(), "保存したテンプレートを確認できません。");
}

TEST_F(TemplateEditingServiceTest, ADeletionIsConfirmedSentCleanedUpAndReportedOnce) {
  editSaved(3);
  send("REQUEST_DELETE_TEMPLATE", addressed());
  const json first = service->projection()["templateDeleteConfirmation"];
  send("REQUEST_DELETE_TEMPLATE", addressed());
  const json confirmation = service->projection()["templateDeleteConfirmation"];
  ASSERT_TRUE(confirmation.is_object());
  // A second request replaces the confirmation and its id, which makes the first id stale.
  // Confirming with the stale one must neither delete nor close the open question.
  EXPECT_NE(first["confirmationId"], confirmation["confirmationId"]);
  EXPECT_EQ(confirmation["itemName"], "週次定例");
  EXPECT_EQ(confirmation["baseVersion"], 3);

  // Edits wait while the confirmation is open.
  commitNext(savedFields("改名"));
  EXPECT_EQ(service->editor()->record().draftSeq, 0);
  // A stale confirmation id changes nothing.
  send("CONFIRM_DELETE_TEMPLATE",
       addressed({{"confirmationId", first["confirmationId"]}, {"confirmed", true}}));
  EXPECT_TRUE(service->projection()["templateDeleteConfirmation"].is_object());
  // The one call is the read that opened the editor, so no DELETE has left yet.
  EXPECT_EQ(calls.size(), 1u);

  send("CONFIRM_DELETE_TEMPLATE",
       addressed({{"confirmationId", confirmation["confirmationId"]}, {"confirmed", true}}));
  ASSERT_EQ(calls.back()->method, "DELETE");
  EXPECT_EQ(calls.back()->path, std::string("/v1/templates-recipes/") + kItem);
  EXPECT_EQ(service->projection()["templateOperation"]["kind"], "DELETE");
  // The deletion counts as one more version: base 3 must be answered with 4.
  answer(json{{"id", kItem}, {"version", 4}, {"state", "DELETED"}});
  EXPECT_EQ(service->editor(), nullptr);
  EXPECT_EQ(service->engineCount(), 0u);
  EXPECT_EQ(draftsOnDisk(), 0u);
  EXPECT_EQ(editorsDeleted, 1);
  EXPECT_EQ(catalog, (std::vector<std::string>{std::string(kItem) + " deleted"}));
}

TEST_F(TemplateEditingServiceTest, DeletionRepliesAreCheckedAndAGoneTemplateCountsAsDeleted) {
  struct Case {
    const char* name;
    std::optional<json> reply;
    std::int64_t status;
    bool deleted;
  };
  // A reply is taken only with exactly these three keys, the same id, the state DELETED and
  // version 3 + 1 = 4; 5 would leave a change unaccounted for. 404 and 410 mean the template is
  // gone, which is what was wanted, while 409 does not.
  const std::vector<Case> cases{
      {"exact", json{{"id", kItem}, {"version", 4}, {"state", "DELETED"}}, 0, true},
      {"extra key", json{{"id", kItem}, {"version", 4}, {"state", "DELETED"}, {"x", 1}}, 0, false},
      {"other state", json{{"id", kItem}, {"version", 4}, {"state", "ACTIVE"}}, 0, false},
      {"version gap", json{{"id", kItem}, {"version", 5}, {"state", "DELETED"}}, 0, false},
      {"other id", json{{"id", kCopied}, {"version", 4}, {"state", "DELETED"}}, 0, false},
      {"gone elsewhere", std::nullopt, 404, true},
      {"already removed", std::nullopt, 410, true},
      {"conflict", std::nullopt, 409, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    build();
    catalog.clear();
    editSaved(3);
    send("REQUEST_DELETE_TEMPLATE", addressed());
    send("CONFIRM_DELETE_TEMPLATE",
         addressed({{"confirmationId",
                     service->projection()["templateDeleteConfirmation"]["confirmationId"]},
                    {"confirmed", true}}));
    ASSERT_EQ(calls.back()->method, "DELETE");
    // Cases that fail leave their draft in the shared store, so the result is compared with the
    // count just before the answer and not with a fixed number.
    const std::size_t stored = draftsOnDisk();
    if (c.reply) {
      answer(*c.reply);
    } else {
      refuse(c.status);
    }
    EXPECT_EQ(service->editor() == nullptr, c.deleted);
    EXPECT_EQ(draftsOnDisk(), stored - (c.deleted ? 1u : 0u));
    // Anything short of a confirmed deletion keeps the editor and its draft, with the outcome held
    // as unknown.
    if (!c.deleted) EXPECT_EQ(service->editor()->state(), DraftSaveState::unknown);
    EXPECT_EQ(catalog.size(), c.deleted ? 1u : 0u);
  }
}

TEST_F(TemplateEditingServiceTest, AConflictIsResolvedWithMergedFieldsOnTheNewBase) {
  editSaved(3);
  commitNext(savedFields("私の改名"));
  autosave();
  refuse(409);
  ASSERT_EQ(calls.back()->method, "GET") << "the conflict reads the service's version";
  // The draft was based on version 3 and the service now holds 5 under another name. Both sides
  // changed, so the editor stops and asks instead of choosing one.
  answer(templateReply(5, savedFields("他の端末")));
  json editor = service->projection()["templateEditor"];
  ASSERT_EQ(editor["saveState"], "CONFLICT") << editor.dump();
  EXPECT_EQ(editor["conflict"]["serverVersion"], 5);
  send("RESOLVE_TEMPLATE_CONFLICT", addressed({{"serverVersion", 5},
                                               {"choice", "MERGED"},
                                               {"mergedFields", savedFields("統合").wire()}}));
  EXPECT_EQ(service->status(), "");
  autosave();
  ASSERT_EQ(calls.back()->method, "PUT");
  // The merged fields are sent against 5, the version the person resolved, and no longer against
  // 3; a write on the old base would meet the same conflict again. Accepting it gives 6.
  EXPECT_EQ((*calls.back()->body)["base_version"], 5);
  answer(acceptedUpdate(6));
  EXPECT_EQ(service->editor()->state(), DraftSaveState::saved);
}

class RecoveryTest : public TemplateEditingServiceTest {
 protected:
  // A stored draft of the saved template, optionally with a pending
  // request, left by an earlier run.
  crypto::UUID storeDraft(std::optional<std::string> pendingKind) {
    TemplateDraftRecord record(scope(), crypto::UUID::random(), savedFields(), std::string(kItem),
                               0, 0, 3, savedFields());
    // Only the presence of a kind is looked at; the request stored is a DELETE that expects
    // version 3, with its own random ids.
    if (pendingKind) {
      record.pending =
          TemplateDraftRequest("DELETE", std::string("/v1/templates-recipes/") + kItem,
                               "{\"expected_version\":3}", crypto::UUID::random().lowercaseString(),
                               0, 3, "DELETE", crypto::UUID::random().lowercaseString());
    }
    drafts.save(record);
    // The record was written straight to the store, so the service has to reread its inventory;
    // recovering an id it does not list fails.
    service->refreshInventory();
    return record.id;
  }
  void recover(const crypto::UUID& id) {
    send("RECOVER_TEMPLATE_DRAFT", {{"clientDraftId", id.lowercaseString()}});
  }
};

// The same 404 has two meanings. For a plain draft nothing is left to edit, so the draft is purged
// and the open fails. With a deletion pending the editor opens, the DELETE is sent without asking
// again, and its reply removes the draft.
TEST_F(RecoveryTest, AGoneTemplatePurgesItsDraftUnlessADeletionIsPending) {
  const crypto::UUID plain = storeDraft(std::nullopt);
  recover(plain);
  refuse(404);
  EXPECT_EQ(service->editor(), nullptr);
  EXPECT_EQ(draftsOnDisk(), 0u);
  EXPECT_EQ(service->engineCount(), 0u);
  EXPECT_EQ(service->status(),
            "テンプレートを開けませんでした。下書きとアクセス権を確認してください。");
  EXPECT_TRUE(service->projection()["templateDraftInventory"].empty());

  const crypto::UUID deleting = storeDraft("DELETE");
  recover(deleting);
  refuse(404);
  ASSERT_NE(service->editor(), nullptr) << "the deletion is finished, not dropped";
  EXPECT_EQ(service->status(), "");
  ASSERT_EQ(calls.back()->method, "DELETE");
  answer(json{{"id", kItem}, {"version", 4}, {"state", "DELETED"}});
  EXPECT_EQ(service->editor(), nullptr);
  EXPECT_EQ(draftsOnDisk(), 0u);
}

TEST_F(RecoveryTest, UnreachableServiceOpensTheDraftHiddenAndUnknownIdsFail) {
  const crypto::UUID id = storeDraft(std::nullopt);
  recover(id);
  unreachable();
  ASSERT_NE(service->editor(), nullptr);
  // Without an answer, access is not confirmed, so the editor opens but holds back the contents.
  // That is not treated as a failed open, and the status stays empty.
  EXPECT_TRUE(service->projection()["templateEditor"]["fields"].is_null());
  EXPECT_EQ(service->status(), "");

  build();
  recover(crypto::UUID::random());
  EXPECT_EQ(service->editor(), nullptr);
  EXPECT_EQ(service->entryFailureRevision(), 1) << "an id not in the inventory";
}

TEST_F(RecoveryTest, AKeptEngineIsReusedAndHiddenBeforeItIsCheckedAgain) {
  const crypto::UUID id = storeDraft(std::nullopt);
  recover(id);
  answer(templateReply(3));
  ASSERT_NE(service->editor(), nullptr);
  TemplateEditorCoordinator* first = service->editor();
  commitNext(savedFields("未送信"));
  // Takes the editor off the screen but keeps its engine, which still holds an edit that was not
  // sent.
  service->suspendPresentation();
  EXPECT_EQ(service->engineCount(), 1u);
  recover(id);
  // Checked before the reply arrives: reusing the engine must not show its contents on the
  // strength of the earlier check.
  EXPECT_FALSE(first->disclosureAuthorized()) << "hidden while access is checked again";
  answer(templateReply(3));
  EXPECT_EQ(service->editor(), first) << "no second engine";
  EXPECT_EQ(service->engineCount(), 1u);
  // The reply carries the saved name, yet the local edit is what appears, so checking access again
  // does not overwrite the draft.
  EXPECT_EQ(service->projection()["templateEditor"]["fields"]["name"], "未送信");
}

TEST_F(TemplateEditingServiceTest, SuspendingOrInvalidatingNeverCallsAPendingCompletion) {
  editSaved();
  int completions = 0;
  ASSERT_TRUE(service->requestClose([&](auto) { ++completions; }));
  service->suspendPresentation();
  EXPECT_EQ(service->editor(), nullptr);
  EXPECT_EQ(service->engineCount(), 1u);
  EXPECT_EQ(completions, 0);

  build();
  editSaved();
  ASSERT_TRUE(service->requestClose([&](auto) { ++completions; }));
  service->invalidateAuthority(true);
  EXPECT_EQ(completions, 0);
  // build() keeps the counters, so a total of one also shows that suspending the presentation in
  // the first half reported no invalidated close.
  EXPECT_EQ(closeInvalidations, 1);
  EXPECT_EQ(draftsOnDisk(), 0u) << "purged";
  const json projected = service->projection();
  // The four keys stay present with null or empty values, so the panel receives a complete state
  // that clears what it showed.
  EXPECT_EQ(projected, (json{{"templateEditor", nullptr},
                             {"templateDeleteConfirmation", nullptr},
                             {"templateOperation", nullptr},
                             {"templateDraftInventory", json::array()}}));
  const int before = changes;
  service->invalidateAuthority(true);
  EXPECT_EQ(changes, before);
  EXPECT_EQ(closeInvalidations, 1);
}

TEST_F(TemplateEditingServiceTest, AReplyAfterInvalidationIsDropped) {
  send("EDIT_TEMPLATE", {{"itemId", kItem}, {"itemVersion", 3}, {"catalogRevision", 1}});
  // The read is out and no editor exists yet. Its later answer is valid, so the ended authority is
  // the only reason nothing opens.
  service->invalidateAuthority(false);
  answer(templateReply(3));
  EXPECT_EQ(service->editor(), nullptr);
  EXPECT_EQ(service->engineCount(), 0u);
  // Differs from a refused open, which raises the revision and shows a message.
  EXPECT_EQ(service->entryFailureRevision(), 0) << "an overtaken open leaves no trace";
  EXPECT_EQ(draftsOnDisk(), 0u);
}

}  // namespace template_editing_service_test
}  // namespace norvale
