/*
 * Drives one engine through its public calls against a fake host, with a manual executor as the
 * clock. Time moves only when a test advances it, and a send or read stays suspended until the
 * test resolves or rejects its held completion, so each moment before, during and after a write
 * can be inspected. Successful stores, sends, reads and notices are recorded in the fixture and
 * compared with the snapshot. The recorders are not emptied when a test opens another engine, so
 * tests clear the ones they count.
 */
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "base/async/Completion.h"
#include "base/async/ManualExecutor.h"
#include "base/async/TaskScope.h"
#include "features/drafts/rules/DraftMutationFailure.h"
#include "features/summaries/templates-editor/TemplateDraftFailure.h"
#include "features/summaries/templates-editor/TemplateEditingProjection.h"
#include "features/summaries/templates-editor/TemplateEditorCoordinator.h"

namespace norvale {
namespace template_editor_coordinator_test {

using nlohmann::json;
using std::chrono::milliseconds;
using Acknowledgement = TemplateEditorCoordinator::Acknowledgement;
using MutationKind = DraftMutationFailure::Kind;
using DraftKind = TemplateDraftFailure::Kind;

// The ids are written in lower case, the form the engine compares with. kSource doubles as the id
// of a different template wherever a reply must name the wrong item.
constexpr const char* kActor = "0f8fad5b-d9cb-469f-a165-70867728950e";
constexpr const char* kWorkspace = "7c9e6679-7425-40de-944b-e07fc1f90ae7";
constexpr const char* kItem = "16fd2706-8baf-433b-82eb-8c7fada847da";
constexpr const char* kDraft = "a8098c1a-f86e-41da-a4fb-11e7e2ecc0c4";
constexpr const char* kSource = "9b2e8f10-1c4d-4a55-9a61-3f0e2b7c8d11";
// This is 2^53 - 1, the last value up to which a double holds every integer exactly. The tests
// treat it as an inclusive limit: a commit with this sequence is accepted, one more is refused.
constexpr std::int64_t kMaxSafe = 9007199254740991;

// Two calls differ at most in the name, because the section ids are fixed. That lets a test
// compare whole field sets, and lets a copy's reply be judged by whether the ids changed.
TemplateDraftFields editorFields(std::string name = "週次定例") {
  return TemplateDraftFields{name,
                             "",
                             "note",
                             "TEAM",
                             {"AUTO", {}},
                             "進捗確認の会議",
                             {{"a0000000-0000-4000-8000-000000000001", "決定事項", "列挙する"},
                              {"a0000000-0000-4000-8000-000000000002", "宿題", "担当者つき"}}};
}

TemplateDraftScope draftScope() {
  return TemplateDraftScope("http://127.0.0.1:4317", kActor, kWorkspace);
}

// With no item id and no acknowledged fields, the first write of this draft is a POST with base
// version 0.
TemplateDraftRecord newDraft(std::int64_t draftSeq = 0) {
  return TemplateDraftRecord(draftScope(), *crypto::UUID::parse(kDraft), editorFields(), {},
                             draftSeq);
}

// The fields equal the acknowledged ones, so the draft opens as SAVED. With the default version 3,
// the one version an update's reply may carry is 4.
TemplateDraftRecord savedDraft(std::int64_t version = 3) {
  return TemplateDraftRecord(draftScope(), *crypto::UUID::parse(kDraft), editorFields(),
                             std::string(kItem), 0, 0, version, editorFields());
}

Acknowledgement serverCopy(std::int64_t version = 4, TemplateDraftFields fields = editorFields()) {
  return Acknowledgement{kItem, version, std::move(fields), false};
}

// The fixture is both the recorder and the control panel of the fake host, which keeps only a
// reference to it. Tests flip current and failStores, then call the engine and read the vectors
// and counters.
class TemplateEditorCoordinatorTest : public ::testing::Test {
 protected:
  // One held exchange. The request has a filler value because a read has none, and the completion
  // stays empty until the engine's coroutine reaches its await, so a call can be answered only
  // after the executor has run that far.
  struct Call {
    TemplateDraftRequest request{"POST", "", "", "", 0, 0};
    std::function<bool()> isCurrent;
    std::optional<Completion<Acknowledgement>> completion;
  };

  // The engine's host: a store that fails on demand, the authority the
  // test flips, sends and reads answered by hand, notices counted.
  class FakeHost final : public TemplateEditorCoordinator::Host {
   public:
    explicit FakeHost(TemplateEditorCoordinatorTest& test) : test_(test) {}
    void persist(const TemplateDraftRecord& stored) override {
      // Throws before the record is kept, so stores lists successful writes only and its last
      // entry is what a restart would find.
      if (test_.failStores) throw TemplateDraftFailure(DraftKind::storage);
      stored.validate();  // as the sealed store does before every write
      test_.stores.push_back(stored);
    }
    bool current() const override { return test_.current; }
    Task<Acknowledgement> send(TemplateDraftRequest request,
                               std::function<bool()> isCurrent) override {
      // The call is shared between the list and the waiting coroutine. A test can therefore still
      // answer it, or ask isCurrent, after the engine that sent it has been destroyed.
      auto call = std::make_shared<Call>(Call{std::move(request), std::move(isCurrent), {}});
      test_.sent.push_back(call);
      return waitFor(call);
    }
    Task<Acknowledgement> readCurrent(std::string itemID) override {
      test_.reads.push_back(itemID);
      // Only the latest read can be answered, since each new one replaces the pointer; the ids of
      // earlier reads stay in reads.
      test_.read = std::make_shared<Call>();
      return waitFor(test_.read);
    }
    void editorChanged() override { ++test_.changes; }
    void closeInvalidated() override { ++test_.closeInvalidations; }

   private:
    TemplateEditorCoordinatorTest& test_;
  };

  // The new engine is built before the old one is released, so when construction throws, the
  // previous engine stays in editor. A successful open also adds one entry to stores, because the
  // constructor persists the record.
  void open(TemplateDraftRecord record, bool disclosed = true) {
    editor = std::make_unique<TemplateEditorCoordinator>(executor, std::move(record), disclosed,
                                                         std::make_unique<FakeHost>(*this));
  }

  // The shared pointer is taken by value so that the coroutine frame owns the call while it is
  // suspended; a reference could dangle once the sender returned.
  static Task<Acknowledgement> waitFor(std::shared_ptr<Call> call) {
    co_return co_await CompletionAwaiter<Acknowledgement>(
        [call](Completion<Acknowledgement> completion, const TaskContext&) {
          call->completion.emplace(std::move(completion));
          return std::function<void()>();
        });
  }

  // Returns when nothing more can run, which is not always when the task has finished: a retry
  // that sends is left suspended on its completion until answer or refuse is called.
  void run(Task<void> task) {
    scope.spawn(std::move(task));
    executor.runUntilIdle();
  }
  // Settles the most recent send, then runs the engine's continuation, so the new state can be
  // read on return. The send must already be waiting, because an empty completion must not be
  // dereferenced.
  void answer(Acknowledgement reply) {
    sent.back()->completion->resolve(std::move(reply));
    executor.runUntilIdle();
  }
  // Fails the last send with the typed failure by which the engine classifies a refusal. Tests
  // that need an untyped error reject the completion themselves.
  void refuse(MutationKind kind) {
    sent.back()->completion->reject(std::make_exception_ptr(DraftMutationFailure(kind)));
    executor.runUntilIdle();
  }
  // The service's answer to the last create or update as it was sent.
  Acknowledgement accepted(std::int64_t version) const {
    // The contents come from the body sent and not from the record, so the reply stays right after
    // further edits. A create has no item id yet and gets a fixed one. Copy and delete bodies hold
    // no contents, so those tests build their replies by hand.
    const json body = json::parse(sent.back()->request.body);
    return Acknowledgement{editor->record().itemId.value_or("5a2f3c4d-1e6b-4a7c-9d8e-0f1a2b3c4d5e"),
                           version, TemplateDraftFields::fromSavedContents(body["contents"]),
                           false};
  }
  // Commits `fields` as the next draft sequence.
  void edit(TemplateDraftFields fields) { editor->commit(editor->record().draftSeq + 1, fields); }

  // Every state the tests look at must also be one the panel may send.
  json state() const {
    json snapshot = editor->snapshot();
    const std::optional<json> operation = editor->operation();
    // An absent operation is passed as an explicit null, so the validator sees both keys in every
    // case.
    const json panel{{"templateEditor", snapshot},
                     {"templateOperation", operation ? *operation : json(nullptr)}};
    EXPECT_NO_THROW(validateTemplateEditingProjection(panel)) << panel.dump();
    return snapshot;
  }

  // Declared first, and so destroyed last, because the scope and the engine both hold a reference
  // to it.
  ManualExecutor executor;
  TaskScope scope{executor};
  std::unique_ptr<TemplateEditorCoordinator> editor;
  std::vector<TemplateDraftRecord> stores;
  std::vector<std::shared_ptr<Call>> sent;
  std::vector<std::string> reads;
  std::shared_ptr<Call> read;
  bool current = true;
  bool failStores = false;
  int changes = 0;
  int closeInvalidations = 0;
};

// Returns the kind of the refusal. Finishing without a throw is recorded as a test failure, and
// any other exception type passes through to the test framework.
DraftKind draftFailureOf(const std::function<void()>& work) {
  try {
    work();
  } catch (const TemplateDraftFailure& failure) {
    return failure.kind();
  }
  ADD_FAILURE() << "no TemplateDraftFailure";
  return DraftKind::unknown;
}

// Opens an engine on each kind of stored record and checks the state derived before any call is
// made. A pending request yields UNKNOWN, since a restored engine can't tell whether the write
// arrived. A pending copy and a deletion receipt show their own state even when undisclosed, where
// a plain draft shows ACCESS_UNVERIFIED.
TEST_F(TemplateEditorCoordinatorTest, ConstructionDerivesStateAndWhatThePageMaySee) {
  struct Case {
    const char* label;
    std::function<TemplateDraftRecord()> record;
    bool disclosed;
    const char* saveState;
    bool fieldsShown;
    json operation;
  };
  TemplateDraftRecord copy = newDraft();
  copy.pending = TemplateDraftRequest(
      "POST", std::string("/v1/templates-recipes/") + kSource + "/copies",
      json{{"name", "週次定例"}, {"source_revision", 2}, {"workspace_id", kWorkspace}}.dump(),
      "c56a4180-65aa-42ec-a945-5fd21dec0538", 0, 0, "COPY");
  TemplateDraftRecord deleted = savedDraft();
  deleted.deletionReceipt = TemplateDeletionReceipt(kItem, 4);
  TemplateDraftRecord restoredPut = savedDraft();
  // The draft sequence agrees with the one in the request below, 2, and the request's base version
  // 3 agrees with the saved draft's version.
  restoredPut.draftSeq = 2;
  restoredPut.pending = TemplateDraftRequest("PUT", std::string("/v1/templates-recipes/") + kItem,
                                             json{{"base_version", 3},
                                                  {"contents", editorFields().savedContents()},
                                                  {"workspace_id", kWorkspace}}
                                                 .dump(),
                                             "d56a4180-65aa-42ec-a945-5fd21dec0538", 2, 3);
  TemplateDraftRecord invalid = newDraft();
  // An empty name is a field error and not a broken record: the engine still opens and reports
  // INVALID. Compare baseVersion 0 on a saved draft at the end of this test, which makes the
  // constructor throw.
  invalid.fields.name = "";
  const std::vector<Case> cases{
      {"new draft", [] { return newDraft(); }, true, "LOCAL_SAVED", true, nullptr},
      {"new draft with errors", [=] { return invalid; }, true, "INVALID", true, nullptr},
      {"saved draft", [] { return savedDraft(); }, true, "SAVED", true, nullptr},
      {"restored update", [=] { return restoredPut; }, true, "UNKNOWN", true, nullptr},
      {"undisclosed new draft", [] { return newDraft(); }, false, "ACCESS_UNVERIFIED", false,
       nullptr},
      {"pending copy", [=] { return copy; }, false, "UNKNOWN", false,
       json{{"kind", "COPY"}, {"state", "PENDING"}}},
      {"deleted, undisclosed", [=] { return deleted; }, false, "ERROR", false,
       json{{"kind", "DELETE"}, {"state", "CLEANUP"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    stores.clear();
    open(c.record(), c.disclosed);
    EXPECT_EQ(stores.size(), 1u);
    const json snapshot = state();
    EXPECT_EQ(snapshot.size(), 16u);
    EXPECT_EQ(snapshot["saveState"], c.saveState);
    EXPECT_EQ(snapshot["fields"].is_object(), c.fieldsShown);
    // Field errors would tell something about hidden fields, so they are emptied along with them.
    if (!c.fieldsShown) EXPECT_EQ(snapshot["fieldErrors"], json::array());
    const std::optional<json> operation = editor->operation();
    if (c.operation.is_null()) {
      EXPECT_FALSE(operation);
    } else {
      ASSERT_TRUE(operation);
      EXPECT_EQ((*operation)["kind"], c.operation["kind"]);
      EXPECT_EQ((*operation)["state"], c.operation["state"]);
      EXPECT_EQ((*operation)["clientDraftId"], kDraft);
    }
  }
  open(invalid);
  EXPECT_EQ(state()["fieldErrors"],
            json::array({{{"path", "name"}, {"message", "入力内容を確認してください。"}}}));

  // Without the service's authority even a valid new draft is refused as stale, and the engine
  // opened before stays in place.
  current = false;
  EXPECT_EQ(draftFailureOf([&] { open(newDraft()); }), DraftKind::stale);
  current = true;
  TemplateDraftRecord broken = savedDraft();
  broken.baseVersion = 0;
  EXPECT_EQ(draftFailureOf([&] { open(broken); }), DraftKind::invalid);
}

// A draft that was never saved can be shown on local grounds, while a saved one needs a reply from
// the service that proves access. Each bad reply is tried on a fresh hidden engine, so one refusal
// can't influence the next.
TEST_F(TemplateEditorCoordinatorTest, DisclosureIsGrantedOnlyOnTheRightEvidence) {
  open(newDraft(), false);
  // Cleared after opening, so that only the notice from the disclosure itself is counted.
  changes = 0;
  editor->restoreLocalDisclosure();
  EXPECT_EQ(changes, 1);
  EXPECT_EQ(state()["fields"], editorFields().wire());

  struct Case {
    const char* label;
    Acknowledgement reply;
  };
  TemplateDraftFields withErrors = editorFields();
  withErrors.name = "";
  const std::vector<Case> refused{
      {"version 0", serverCopy(0)},
      {"field errors", serverCopy(3, withErrors)},
      {"deleted", Acknowledgement{kItem, 3, editorFields(), true}},
      {"another id", Acknowledgement{kSource, 3, editorFields(), false}},
  };
  for (const Case& c : refused) {
    SCOPED_TRACE(c.label);
    open(savedDraft(), false);
    EXPECT_EQ(draftFailureOf([&] { editor->authorizeDisclosure(c.reply); }), DraftKind::stale);
    EXPECT_EQ(state()["saveState"], "ACCESS_UNVERIFIED");
  }
  // A saved draft is never disclosed by the local path.
  editor->restoreLocalDisclosure();
  EXPECT_FALSE(editor->disclosureAuthorized());

  // Version 5 is ahead of the draft's base 3 and the name differs, so access is confirmed and a
  // conflict is raised in the same step. Local and base fields are equal here because nothing was
  // edited.
  editor->authorizeDisclosure(serverCopy(5, editorFields("他の端末で変更")));
  const json snapshot = state();
  EXPECT_EQ(snapshot["saveState"], "CONFLICT");
  EXPECT_EQ(snapshot["conflict"]["serverVersion"], 5);
  EXPECT_EQ(snapshot["conflict"]["serverFields"]["name"], "他の端末で変更");
  EXPECT_EQ(snapshot["conflict"]["baseFields"], editorFields().wire());
  EXPECT_EQ(snapshot["conflict"]["localFields"], editorFields().wire());
}

// Follows one draft through sequences 1, 3 and the maximum. A sequence may skip numbers but not go
// back, and a refused commit leaves the record as it was.
TEST_F(TemplateEditorCoordinatorTest, CommitsAreOrderedAndStoredBeforeTheyReturn) {
  open(savedDraft());
  TemplateDraftFields typed = editorFields("週次定例（改）");
  stores.clear();
  editor->commit(1, typed);
  ASSERT_EQ(stores.size(), 1u);
  EXPECT_EQ(stores.back().draftSeq, 1);
  EXPECT_EQ(state()["saveState"], "LOCAL_SAVED");

  // The same sequence again: nothing to do; with other fields: refused.
  changes = 0;
  // A page may deliver the same commit twice. With equal fields the repeat is accepted without a
  // store or a notice; with different fields the sequence would stand for two drafts, so it is
  // refused.
  editor->commit(1, typed);
  EXPECT_EQ(stores.size(), 1u);
  EXPECT_EQ(changes, 0);
  EXPECT_EQ(draftFailureOf([&] { editor->commit(1, editorFields("別")); }), DraftKind::stale);
  EXPECT_EQ(draftFailureOf([&] { editor->commit(0, typed); }), DraftKind::stale);
  EXPECT_EQ(draftFailureOf([&] { editor->commit(kMaxSafe + 1, typed); }), DraftKind::stale);

  TemplateDraftFields tooLong = typed;
  // One character more than the name may have. The commit fails as a whole, so the record stays at
  // sequence 1 and not at 2.
  tooLong.name = std::string(201, 'a');
  EXPECT_EQ(draftFailureOf([&] { editor->commit(2, tooLong); }), DraftKind::invalid);
  EXPECT_EQ(editor->record().draftSeq, 1);

  // Typing back to what the service holds settles without a write.
  TemplateDraftFields back = editorFields();
  back.sections[0].instruction = "列挙する";
  // The fields match the acknowledged ones again, so sequence 3 counts as acknowledged at once.
  // Advancing 600 ms, past the 500 ms pause, shows that no autosave was left waiting.
  editor->commit(3, back);
  EXPECT_EQ(editor->record().acknowledgedSeq, 3);
  EXPECT_EQ(state()["saveState"], "SAVED");
  EXPECT_TRUE(state()["canSelect"]);
  executor.advance(milliseconds(600));
  EXPECT_TRUE(sent.empty());

  // A failed store keeps the edit in memory; repeating the commit stores it.
  failStores = true;
  // The record moves on to the new sequence while durableSeq stays at 3, and that gap blocks
  // selecting another template. Repeating the commit is not a no-op this time, because the
  // sequence is not yet durable.
  EXPECT_EQ(draftFailureOf([&] { editor->commit(kMaxSafe, typed); }), DraftKind::storage);
  EXPECT_EQ(state()["saveState"], "ERROR");
  EXPECT_EQ(editor->durableSeq(), 3);
  EXPECT_FALSE(state()["canSelect"]);
  failStores = false;
  editor->commit(kMaxSafe, typed);
  EXPECT_EQ(editor->durableSeq(), kMaxSafe);
  EXPECT_EQ(stores.back().draftSeq, kMaxSafe);
}

// On the test clock the edits fall at 0 and 300 ms, and nothing is sent by 799 ms. A conversion
// then holds the autosave until 2799 ms, and its end starts a full new pause, so the write leaves
// at 3299 ms.
TEST_F(TemplateEditorCoordinatorTest, AutosaveWaitsHalfASecondAfterTheLastEditAndComposition) {
  open(newDraft());
  edit(editorFields("一"));
  executor.advance(milliseconds(300));
  edit(editorFields("一二"));
  executor.advance(milliseconds(499));
  EXPECT_TRUE(sent.empty()) << "the second edit restarted the pause";

  ASSERT_TRUE(editor->composition(1, true));
  executor.advance(milliseconds(2000));
  EXPECT_TRUE(sent.empty()) << "no write while the page composes";
  EXPECT_TRUE(editor->composition(1, true));  // a harmless repeat
  // An outdated composition number is answered with false and not with an exception, and the
  // conversion under way continues.
  EXPECT_FALSE(editor->composition(0, false));
  ASSERT_TRUE(editor->composition(2, false));
  executor.advance(milliseconds(499));
  EXPECT_TRUE(sent.empty());
  executor.advance(milliseconds(1));
  ASSERT_EQ(sent.size(), 1u);

  // The write was stored inside the draft before it left.
  const TemplateDraftRequest& request = sent[0]->request;
  // The stored request must equal the sent one, key included; otherwise a restart would repeat the
  // write under another key.
  ASSERT_TRUE(stores.back().pending);
  EXPECT_EQ(*stores.back().pending, request);
  EXPECT_EQ(request.method, "POST");
  EXPECT_EQ(request.path, "/v1/templates-recipes");
  EXPECT_EQ(request.kind, "CREATE");
  EXPECT_TRUE(crypto::UUID::isCanonical(request.key));
  const json body = json::parse(request.body);
  EXPECT_EQ(body["workspace_id"], kWorkspace);
  EXPECT_EQ(body["base_version"], 0);
  EXPECT_EQ(body["contents"], editorFields("一二").savedContents());
  EXPECT_EQ(state()["saveState"], "SAVING");
  EXPECT_TRUE(sent[0]->isCurrent());

  answer(accepted(1));
  EXPECT_EQ(state()["saveState"], "SAVED");
  EXPECT_TRUE(editor->record().itemId);
  // The create went out on base version 0 and is acknowledged as version 1. The acknowledged
  // sequence is 2 because both edits were covered by the single write.
  EXPECT_EQ(editor->record().baseVersion, 1);
  EXPECT_EQ(editor->record().acknowledgedSeq, 2);
  EXPECT_FALSE(editor->record().pending);
  // The request is settled, so its guard turns false and a second answer to it would no longer
  // count.
  EXPECT_FALSE(sent[0]->isCurrent());
  EXPECT_TRUE(state()["canSelect"]);
}

// A start needs a disclosed draft, but an end must still get through after disclosure is lost;
// otherwise the engine would go on believing that the page composes.
TEST_F(TemplateEditorCoordinatorTest, UndisclosedEngineAcceptsOnlyTheEndOfAComposition) {
  open(newDraft(), false);
  EXPECT_FALSE(editor->composition(1, true));

  // Disclosure withdrawn while the page composes: the end still counts.
  TemplateDraftRecord restored = savedDraft();
  restored.draftSeq = 1;
  restored.pending = TemplateDraftRequest("PUT", std::string("/v1/templates-recipes/") + kItem,
                                          json{{"base_version", 3},
                                               {"contents", editorFields().savedContents()},
                                               {"workspace_id", kWorkspace}}
                                              .dump(),
                                          "d56a4180-65aa-42ec-a945-5fd21dec0538", 1, 3);
  open(restored);
  ASSERT_TRUE(editor->composition(1, true));
  EXPECT_EQ(draftFailureOf([&] { editor->prepareDelete(crypto::UUID::random()); }),
            DraftKind::stale);
  // The restored request is sent by retry, as no edit was made that could start the autosave.
  // Refusing it as unavailable is what hides the draft in the middle of the conversion.
  run(editor->retry());
  ASSERT_EQ(sent.size(), 1u);
  refuse(MutationKind::unavailable);
  // The start was number 1, so its end has to be number 2. The refused 3 leaves the count alone,
  // which is why 2 is still accepted on the next line.
  EXPECT_FALSE(editor->composition(3, false)) << "an end must follow its start";
  EXPECT_TRUE(editor->composition(2, false));
  EXPECT_FALSE(editor->composition(3, true));
}

// Takes a correct reply to an update on base 3, spoils one property at a time, and expects the
// engine not to adopt it. The request stays pending, because the service may have applied the
// write all the same, and a correct reply to the retry then settles it.
TEST_F(TemplateEditorCoordinatorTest, AcknowledgementsMustAnswerTheRequestSent) {
  struct Case {
    const char* label;
    std::function<Acknowledgement(const Acknowledgement&)> reply;
  };
  const std::vector<Case> rejected{
      {"version base + 2",
       [](Acknowledgement a) {
         // A correct reply has version 4, the base plus one. This makes it 5, which could include
         // someone else's change.
         a.version += 1;
         return a;
       }},
      {"upper-case id",
       [](Acknowledgement a) {
         // The same UUID in capitals: ids must match in their canonical lower-case text, not just
         // in value.
         a.id = "16FD2706-8BAF-433B-82EB-8C7FADA847DA";
         return a;
       }},
      {"another item",
       [](Acknowledgement a) {
         a.id = kSource;
         return a;
       }},
      {"other contents",
       [](Acknowledgement a) {
         // The contents must come back as they were sent, or the draft would be marked saved with
         // text the service doesn't hold.
         a.fields.description = "サーバーが変えた";
         return a;
       }},
      {"marked deleted",
       [](Acknowledgement a) {
         a.deleted = true;
         return a;
       }},
  };
  for (const Case& c : rejected) {
    SCOPED_TRACE(c.label);
    sent.clear();
    open(savedDraft());
    edit(editorFields("更新"));
    executor.advance(milliseconds(500));
    ASSERT_EQ(sent.size(), 1u);
    answer(c.reply(accepted(4)));
    EXPECT_EQ(state()["saveState"], "UNKNOWN");
    ASSERT_TRUE(editor->record().pending);
    EXPECT_EQ(*editor->record().pending, sent[0]->request);
    // The user's retry sends the very same request again.
    run(editor->retry());
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[1]->request, sent[0]->request);
    EXPECT_EQ(sent[1]->request.key, sent[0]->request.key);
    answer(accepted(4));
    EXPECT_EQ(state()["saveState"], "SAVED");
  }
}

// One write is in flight at a time. The second edit is stored and shown as SAVING, but its request
// is built only after the first is acknowledged, since it needs the version that reply brings.
TEST_F(TemplateEditorCoordinatorTest, EditsDuringAWriteAreWrittenNext) {
  open(savedDraft());
  edit(editorFields("一回目"));
  executor.advance(milliseconds(500));
  ASSERT_EQ(sent.size(), 1u);
  const Acknowledgement first = accepted(4);
  edit(editorFields("二回目"));
  EXPECT_EQ(state()["saveState"], "SAVING");
  run(editor->retry());  // nothing while in flight
  EXPECT_EQ(sent.size(), 1u);
  // The second edit's pause runs out here while the first write is pending, so the autosave does
  // nothing. The acknowledgement has to schedule it anew, as the later advance shows.
  executor.advance(milliseconds(500));
  EXPECT_EQ(sent.size(), 1u) << "a pending write holds later edits back";

  answer(first);
  EXPECT_EQ(state()["saveState"], "LOCAL_SAVED");
  // Only sequence 1 was in the request, so only that is acknowledged although the draft is at 2,
  // and the state returns to LOCAL_SAVED instead of SAVED.
  EXPECT_EQ(editor->record().acknowledgedSeq, 1);
  EXPECT_EQ(editor->record().baseVersion, 4);
  executor.advance(milliseconds(500));
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[1]->request.method, "PUT");
  EXPECT_EQ(json::parse(sent[1]->request.body)["base_version"], 4);
  EXPECT_NE(sent[1]->request.key, sent[0]->request.key);
}

// What decides is whether the outcome is known. A definite refusal drops the request, so the next
// attempt gets a new key; an unknown outcome or lost access keeps it, so the same write can be
// repeated.
TEST_F(TemplateEditorCoordinatorTest, RefusalsAreClassified) {
  // Refused contents: the request is dropped; a retry builds a new one.
  open(savedDraft());
  edit(editorFields("更新"));
  executor.advance(milliseconds(500));
  refuse(MutationKind::invalid);
  EXPECT_EQ(state()["saveState"], "ERROR");
  EXPECT_FALSE(editor->record().pending);
  EXPECT_FALSE(stores.back().pending);
  run(editor->retry());
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_NE(sent[1]->request.key, sent[0]->request.key);

  // A create refused as a conflict is dropped the same way rather than
  // re-sent for ever.
  sent.clear();
  // A new draft has no item id to read the service's copy with, so this conflict can't be shown
  // for merging and ends as a plain error.
  open(newDraft());
  edit(editorFields("新規"));
  executor.advance(milliseconds(500));
  refuse(MutationKind::conflict);
  EXPECT_EQ(state()["saveState"], "ERROR");
  EXPECT_FALSE(editor->record().pending);
  EXPECT_TRUE(reads.empty());

  // The template became unavailable: the fields are hidden.
  sent.clear();
  open(savedDraft());
  edit(editorFields("更新"));
  executor.advance(milliseconds(500));
  refuse(MutationKind::unavailable);
  EXPECT_EQ(state()["saveState"], "ACCESS_UNVERIFIED");
  EXPECT_TRUE(state()["fields"].is_null());
  EXPECT_TRUE(editor->record().pending);

  // A transport failure leaves the outcome unknown and the request kept.
  sent.clear();
  open(savedDraft());
  edit(editorFields("更新"));
  executor.advance(milliseconds(500));
  // An exception that is not one of the typed refusals says nothing about whether the write
  // arrived, so it counts as an unknown outcome.
  sent.back()->completion->reject(std::make_exception_ptr(std::runtime_error("reset")));
  executor.runUntilIdle();
  EXPECT_EQ(state()["saveState"], "UNKNOWN");
  EXPECT_TRUE(editor->record().pending);
}

// Resolves two conflicts, first by taking the service's fields and then by merging. The state is
// CONFLICT as soon as the refusal arrives, but resolving needs the version brought by the read
// that follows.
TEST_F(TemplateEditorCoordinatorTest, UpdateConflictReadsTheServerAndResolves) {
  open(savedDraft());
  edit(editorFields("手元の変更"));
  executor.advance(milliseconds(500));
  refuse(MutationKind::conflict);
  EXPECT_EQ(state()["saveState"], "CONFLICT");
  ASSERT_EQ(reads, std::vector<std::string>{kItem});
  // The other client's text has CR LF: it is acknowledged normalised.
  TemplateDraftFields server = editorFields("サーバーの変更");
  server.sections[0].instruction = "一行目\r\n二行目";
  read->completion->resolve(serverCopy(5, server));
  executor.runUntilIdle();
  ASSERT_TRUE(state()["conflict"].is_object());
  EXPECT_EQ(state()["conflict"]["serverVersion"], 5);

  // The caller must name the version the user was shown. The conflict holds 5, so a decision made
  // about 4 is stale and changes nothing.
  EXPECT_EQ(draftFailureOf([&] { editor->resolve(4, std::nullopt); }), DraftKind::stale);
  stores.clear();
  // Without merged fields the service's copy replaces the draft: base version 5, everything
  // acknowledged, nothing left to send.
  editor->resolve(5, std::nullopt);
  ASSERT_EQ(stores.size(), 1u) << "the resolved record passed validation";
  EXPECT_EQ(state()["saveState"], "SAVED");
  EXPECT_FALSE(editor->record().pending);
  EXPECT_EQ(editor->record().baseVersion, 5);
  EXPECT_EQ(editor->record().acknowledgedSeq, editor->record().draftSeq);
  EXPECT_EQ(editor->record().acknowledgedFields, server.normalized());

  // Merged fields go out as an update on the server's version.
  edit(editorFields("さらに変更"));
  executor.advance(milliseconds(500));
  refuse(MutationKind::conflict);
  read->completion->resolve(serverCopy(6, editorFields("また別の変更")));
  executor.runUntilIdle();
  const std::int64_t acknowledgedBefore = editor->record().acknowledgedSeq;
  // Merged fields are a new local draft on base 6. The acknowledged sequence must not move, or the
  // merge would look saved and never be sent; the autosave delivers it after the usual pause.
  editor->resolve(6, editorFields("統合した内容"));
  EXPECT_EQ(state()["saveState"], "LOCAL_SAVED");
  EXPECT_EQ(editor->record().acknowledgedSeq, acknowledgedBefore);
  const std::size_t before = sent.size();
  executor.advance(milliseconds(500));
  ASSERT_EQ(sent.size(), before + 1);
  EXPECT_EQ(json::parse(sent.back()->request.body)["base_version"], 6);
  EXPECT_EQ(json::parse(sent.back()->request.body)["contents"]["name"], "統合した内容");
}

TEST_F(TemplateEditorCoordinatorTest, FailedConflictReadWithdrawsDisclosure) {
  open(savedDraft());
  edit(editorFields("手元の変更"));
  executor.advance(milliseconds(500));
  refuse(MutationKind::conflict);
  // The service's copy could not be read, so access is no longer proven: the fields are hidden,
  // and there is no conflict left to resolve.
  read->completion->reject(std::make_exception_ptr(std::runtime_error("offline")));
  executor.runUntilIdle();
  EXPECT_EQ(state()["saveState"], "ACCESS_UNVERIFIED");
  EXPECT_FALSE(editor->disclosureAuthorized());
  EXPECT_EQ(draftFailureOf([&] { editor->resolve(5, std::nullopt); }), DraftKind::stale);
}

// A copy gets new section ids from the service while its other contents must match the draft. In
// the first spoiled reply one of the two ids is unchanged, in the second a title differs; both
// leave the copy pending.
TEST_F(TemplateEditorCoordinatorTest, CopyAcknowledgementMustRenewEverySectionID) {
  TemplateDraftRecord copy = newDraft();
  copy.pending = TemplateDraftRequest(
      "POST", std::string("/v1/templates-recipes/") + kSource + "/copies",
      json{{"name", "週次定例"}, {"source_revision", 2}, {"workspace_id", kWorkspace}}.dump(),
      "c56a4180-65aa-42ec-a945-5fd21dec0538", 0, 0, "COPY");
  TemplateDraftFields renewed = editorFields();
  renewed.sections[0].id = "b0000000-0000-4000-8000-000000000001";
  renewed.sections[1].id = "b0000000-0000-4000-8000-000000000002";
  TemplateDraftFields keptOne = renewed;
  keptOne.sections[1].id = editorFields().sections[1].id;
  TemplateDraftFields retitled = renewed;
  retitled.sections[1].title = "別の見出し";

  for (const auto& [label, fields, adopted] :
       std::vector<std::tuple<const char*, TemplateDraftFields, bool>>{
           {"new ids", renewed, true},
           {"one id kept", keptOne, false},
           {"a title changed", retitled, false}}) {
    SCOPED_TRACE(label);
    sent.clear();
    open(copy, false);
    run(editor->retry());
    ASSERT_EQ(sent.size(), 1u);
    // The pending copy has base version 0, so the first version of the new item, 1, is the one
    // accepted. Adoption also discloses the draft, which was opened hidden.
    answer(Acknowledgement{kItem, 1, fields, false});
    EXPECT_EQ(state()["saveState"], adopted ? "SAVED" : "UNKNOWN");
    EXPECT_EQ(editor->isCopyPending(), !adopted);
    if (adopted) {
      EXPECT_EQ(editor->record().fields, renewed);
      EXPECT_EQ(state()["fields"]["sections"][0]["id"], "b0000000-0000-4000-8000-000000000001");
    }
  }
}

// Preparing a deletion only stores the request; a separate retry sends it. From then on edits and
// conversions are refused, and the draft ends with a receipt in place of its fields.
TEST_F(TemplateEditorCoordinatorTest, DeletionIsStoredSentAndSettledAsAReceipt) {
  open(newDraft());
  EXPECT_EQ(draftFailureOf([&] { editor->prepareDelete(crypto::UUID::random()); }),
            DraftKind::stale);

  open(savedDraft(7));
  // Given in capitals on purpose: the stored confirmation id must be in lower case.
  const crypto::UUID confirmation = *crypto::UUID::parse("E2F1A3B4-5C6D-4E7F-8091-A2B3C4D5E6F7");
  editor->prepareDelete(confirmation);
  ASSERT_TRUE(stores.back().pending);
  // Refers into the last stored record, so it may be used only until the next successful store,
  // which can move the vector's elements.
  const TemplateDraftRequest& stored = *stores.back().pending;
  EXPECT_EQ(stored.kind, "DELETE");
  EXPECT_EQ(stored.body, "{\"expected_version\":7}");
  EXPECT_EQ(stored.confirmationId, "e2f1a3b4-5c6d-4e7f-8091-a2b3c4d5e6f7");
  EXPECT_EQ(state()["saveState"], "UNKNOWN");
  EXPECT_FALSE(state()["canDelete"]);
  EXPECT_EQ(draftFailureOf([&] { edit(editorFields("x")); }), DraftKind::stale);
  EXPECT_FALSE(editor->composition(1, true));

  run(editor->retry());
  ASSERT_EQ(sent.size(), 1u);
  // The version is right, 7 + 1 = 8, but the reply doesn't say that the template is gone. The
  // deletion stays pending and the retry repeats the same request.
  answer(Acknowledgement{kItem, 8, editorFields(), false});  // not marked deleted
  EXPECT_EQ(state()["saveState"], "UNKNOWN");
  EXPECT_TRUE(editor->isDeletePending());

  run(editor->retry());
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[1]->request, sent[0]->request);
  answer(Acknowledgement{kItem, 8, editorFields(), true});
  EXPECT_EQ(state()["saveState"], "ERROR");
  ASSERT_TRUE(stores.back().deletionReceipt);
  EXPECT_EQ(stores.back().deletionReceipt->version, 8);
  EXPECT_TRUE(state()["fields"].is_null());
  EXPECT_EQ((*editor->operation())["state"], "CLEANUP");

  changes = 0;
  // With a receipt there is nothing to send. Retry only gives one notice, which lets the host try
  // the clean-up again.
  run(editor->retry());
  EXPECT_EQ(sent.size(), 2u);
  EXPECT_EQ(changes, 1);
  EXPECT_EQ(state()["saveState"], "ERROR");
}

// Closing takes two steps: the engine issues a request id, and the page answers with the draft and
// composition state it has reached. Only an answer that agrees with the engine gets a ticket, and
// the ticket lasts until the next change.
TEST_F(TemplateEditorCoordinatorTest, CloseTicketHoldsOnlyWhileNothingChanges) {
  open(savedDraft());
  edit(editorFields("閉じる前"));
  const std::optional<crypto::UUID> request = editor->requestClose();
  ASSERT_TRUE(request);
  EXPECT_FALSE(editor->requestClose()) << "one close request at a time";
  EXPECT_TRUE(state()["closePending"]);
  EXPECT_EQ(state()["closeRequestId"], request->lowercaseString());

  const std::int64_t sequence = editor->record().draftSeq;
  // Three answers that must fail: an older draft sequence, a page still composing, and an id that
  // was never issued. None of them uses up the request, which is answered correctly below.
  EXPECT_EQ(draftFailureOf([&] { editor->closeReady(*request, sequence - 1, 0, false); }),
            DraftKind::stale);
  EXPECT_EQ(draftFailureOf([&] { editor->closeReady(*request, sequence, 0, true); }),
            DraftKind::stale);
  EXPECT_EQ(draftFailureOf([&] { editor->closeReady(crypto::UUID::random(), sequence, 0, false); }),
            DraftKind::stale);

  stores.clear();
  // Issuing the ticket stores the draft once more, though the edit was stored already, so the
  // ticket rests on a store that has just succeeded.
  const TemplateEditorCoordinator::CloseTicket ticket =
      editor->closeReady(*request, sequence, 0, false);
  EXPECT_EQ(stores.size(), 1u);
  EXPECT_TRUE(editor->validatesClose(ticket));
  EXPECT_EQ(editor->closeReady(*request, sequence, 0, false), ticket);
  EXPECT_EQ(stores.size(), 1u) << "a repeated answer writes nothing";

  EXPECT_EQ(closeInvalidations, 0);
  edit(editorFields("閉じる直前の入力"));
  EXPECT_FALSE(editor->validatesClose(ticket));
  EXPECT_FALSE(state()["closePending"]);
  EXPECT_EQ(closeInvalidations, 1);

  editor->cancelClose(true);  // nothing pending: no signal
  EXPECT_EQ(closeInvalidations, 1);

  // A ticket whose draft is no longer durable does not hold.
  const std::optional<crypto::UUID> again = editor->requestClose();
  const TemplateEditorCoordinator::CloseTicket second =
      editor->closeReady(*again, editor->record().draftSeq, 0, false);
  // The edit reaches memory but not the store. The ticket promised that the whole draft was
  // durable, so it lapses even though the commit itself threw.
  failStores = true;
  EXPECT_THROW(edit(editorFields("保存できない")), TemplateDraftFailure);
  EXPECT_FALSE(editor->validatesClose(second));
}

// The page answers a close only after sending its last edit and ending its
// conversion: those deliveries must not withdraw the close they precede.
// Typing again does, and so does any change once a ticket was issued.
TEST_F(TemplateEditorCoordinatorTest, AnUnansweredCloseWaitsForThePagesLastDeliveries) {
  struct Case {
    const char* name;
    // The steps look up the engine when they run, not when the table is built, so each acts on the
    // engine its own case has opened.
    std::function<void()> beforeRequest;
    std::function<void()> afterRequest;
    bool closes;
  };
  const std::vector<Case> cases{
      {"the last edit", [] {}, [&] { edit(editorFields("閉じる直前")); }, true},
      {"a conversion ending with its edit", [&] { editor->composition(1, true); },
       [&] {
         ASSERT_TRUE(editor->composition(2, false));
         edit(editorFields("変換の確定"));
       },
       true},
      {"a conversion starting", [] {}, [&] { ASSERT_TRUE(editor->composition(1, true)); }, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    closeInvalidations = 0;
    open(savedDraft());
    c.beforeRequest();
    const std::optional<crypto::UUID> request = editor->requestClose();
    ASSERT_TRUE(request);
    c.afterRequest();
    EXPECT_EQ(closeInvalidations, c.closes ? 0 : 1);
    EXPECT_EQ(state()["closePending"], c.closes);
    if (!c.closes) continue;
    // The answer carries the engine's current counters, for example composition 2 after the
    // conversion case, where the start was 1 and the end 2.
    const TemplateEditorCoordinator::CloseTicket ticket = editor->closeReady(
        *request, editor->record().draftSeq, editor->compositionGeneration(), false);
    EXPECT_TRUE(editor->validatesClose(ticket));
    EXPECT_EQ(editor->durableSeq(), editor->record().draftSeq);
    // Once ticketed, anything the page sends withdraws it.
    edit(editorFields("その後の入力"));
    EXPECT_FALSE(editor->validatesClose(ticket));
    EXPECT_EQ(closeInvalidations, 1);
  }
}

// Checks both ways an engine can end during a write. After invalidate the object still exists but
// hides its fields, refuses edits, and ignores the late reply without a store or a notice; after
// destruction the reply must find nothing to resume.
TEST_F(TemplateEditorCoordinatorTest, InvalidatedEngineIsSilentAndDropsLateResults) {
  open(savedDraft());
  edit(editorFields("更新"));
  executor.advance(milliseconds(500));
  ASSERT_EQ(sent.size(), 1u);
  editor->requestClose();
  const Acknowledgement reply = accepted(4);
  changes = 0;
  editor->invalidate();
  EXPECT_EQ(closeInvalidations, 1);
  EXPECT_FALSE(sent[0]->isCurrent());
  const std::size_t stored = stores.size();
  answer(reply);
  EXPECT_EQ(stores.size(), stored);
  EXPECT_EQ(changes, 0);
  EXPECT_FALSE(editor->inFlight());
  EXPECT_EQ(state()["saveState"], "ACCESS_UNVERIFIED");
  EXPECT_TRUE(state()["fields"].is_null());
  EXPECT_EQ(draftFailureOf([&] { edit(editorFields("x")); }), DraftKind::stale);

  // An engine destroyed mid-write is not touched when the reply arrives.
  sent.clear();
  open(savedDraft());
  edit(editorFields("更新"));
  executor.advance(milliseconds(500));
  // A write is in flight already, so this sends nothing, and the last call is still the
  // autosave's.
  run(editor->retry());
  const auto call = sent.back();
  // Built before the reset because accepted reads the engine's record.
  const Acknowledgement late = accepted(4);
  editor.reset();
  // The guard outlives the engine inside the call, so it has to answer false without touching the
  // destroyed object.
  EXPECT_FALSE(call->isCurrent());
  call->completion->resolve(late);
  executor.runUntilIdle();
}

}  // namespace template_editor_coordinator_test
}  // namespace norvale
