/*
 * Drives RecipeEditorCoordinator through its public calls against a host answered by hand, and
 * checks what it stores, sends and reports in its snapshot. A save runs commit, prepareSave,
 * startRetry, then answer or refuse; the last two steps need a send that is already waiting. Each
 * helper that starts or settles a send runs the executor until idle, so expectations read a
 * settled state. What the host observes lives in the fixture, so it outlives any one editor and
 * adds up over several opens in a test.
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
#include "base/log/LogCapture.h"
#include "features/drafts/rules/DraftMutationFailure.h"
#include "features/recipes/rules/RecipeDraftFailure.h"
#include "features/recipes/rules/RecipeEditorCoordinator.h"

namespace norvale {
namespace recipe_editor_coordinator_test {

using nlohmann::json;
using Acknowledgement = RecipeEditorCoordinator::Acknowledgement;
using MutationKind = DraftMutationFailure::Kind;

// Fixed lower-case UUIDs keep the tests repeatable; the upper-case spelling of an id is refused in
// a reply, so the case matters.
constexpr const char* kActor = "0f8fad5b-d9cb-469f-a165-70867728950e";
constexpr const char* kWorkspace = "7c9e6679-7425-40de-944b-e07fc1f90ae7";
constexpr const char* kItem = "16fd2706-8baf-433b-82eb-8c7fada847da";
constexpr const char* kDraft = "a8098c1a-f86e-41da-a4fb-11e7e2ecc0c4";

RecipeDraftFields editorFields(std::string name = "議事録の要点") {
  RecipeDraftFields fields = RecipeDraftFields::blank();
  fields.name = std::move(name);
  fields.prompt = "決定事項をまとめてください。";
  return fields;
}

// A recipe that has no item id or base version yet, so its first save is a CREATE with base
// version 0. draftSeq is set after construction, which leaves it to the editor's opening to bring
// durableSeq level with it.
RecipeDraftRecord newDraft(std::int64_t draftSeq = 0) {
  RecipeDraftRecord record(RecipeDraftScope("http://127.0.0.1:4317", kActor, kWorkspace),
                           *crypto::UUID::parse(kDraft), editorFields());
  record.draftSeq = draftSeq;
  return record;
}

// The draft's fields and the saved fields are equal, so a test has to commit a change before it
// has anything to save. With the default version of 3, a deletion's receipt carries 4, and the
// conflict tests use 5 for a server that has moved on.
RecipeDraftRecord savedDraft(std::int64_t version = 3) {
  RecipeDraftRecord record(RecipeDraftScope("http://127.0.0.1:4317", kActor, kWorkspace),
                           *crypto::UUID::parse(kDraft), editorFields(), std::string(kItem),
                           version, editorFields());
  return record;
}

class RecipeEditorCoordinatorTest : public ::testing::Test {
 protected:
  // One call waiting for its answer, shared by the fixture and the suspended task. The completion
  // is empty until that task first runs; settling the entry earlier would dereference an empty
  // optional. Reads use the same type and leave request and isCurrent at their defaults.
  struct Sent {
    RecipeDraftRequest request;
    std::function<bool()> isCurrent;
    std::optional<Completion<Acknowledgement>> completion;
  };

  // The editor's host: a store that fails on demand, the authority the
  // test flips, sends and reads answered by hand, notices counted.
  class FakeHost final : public RecipeEditorCoordinator::Host {
   public:
    explicit FakeHost(RecipeEditorCoordinatorTest& test) : test_(test) {}
    // A failing store throws before it records, so stores holds successful writes alone and
    // stores.back() is what a restart would find.
    void persist(const RecipeDraftRecord& stored) override {
      if (test_.failStores) throw std::runtime_error("disk full");
      test_.stores.push_back(stored);
    }
    // Read from the fixture on each call, so flipping the flag takes effect without any event
    // reaching the editor.
    bool current() const override { return test_.current; }
    // This is a plain function, not a coroutine: the request is on record as soon as the editor
    // calls it, while the completion arrives once the returned task runs.
    Task<Acknowledgement> send(RecipeDraftRequest request,
                               std::function<bool()> isCurrent) override {
      auto entry = std::make_shared<Sent>(Sent{std::move(request), std::move(isCurrent), {}});
      test_.sent.push_back(entry);
      return waitFor(entry);
    }
    // Keeps the item id of every read but just the latest pending entry, enough for tests with one
    // read at a time.
    Task<Acknowledgement> readCurrent(std::string itemID) override {
      test_.reads.push_back(itemID);
      auto entry = std::make_shared<Sent>();
      test_.pendingRead = entry;
      return waitFor(entry);
    }
    void editorChanged() override { ++test_.changes; }
    void closeInvalidated() override { ++test_.closeInvalidations; }

   private:
    RecipeEditorCoordinatorTest& test_;
  };

  // The new editor is built before the old one is replaced. When the constructor throws, the
  // previous editor therefore stays in place, and stores, sent and the counters carry on from
  // earlier opens.
  void open(RecipeDraftRecord record, bool disclosed = true) {
    editor = std::make_unique<RecipeEditorCoordinator>(std::move(record), disclosed,
                                                       std::make_unique<FakeHost>(*this));
  }

  // The entry is taken by value so the coroutine's frame and the lambda both keep it alive, even
  // after the host that created it is destroyed with its editor.
  static Task<Acknowledgement> waitFor(std::shared_ptr<Sent> entry) {
    co_return co_await CompletionAwaiter<Acknowledgement>(
        [entry](Completion<Acknowledgement> completion, const TaskContext&) {
          entry->completion.emplace(std::move(completion));
          return std::function<void()>();
        });
  }

  // The task belongs to the fixture's scope, not to the editor. Running until idle takes it as far
  // as the host's send, or to its end when there is nothing to do.
  void startRetry() {
    scope.spawn(editor->retry());
    executor.runUntilIdle();
  }
  // Settles the most recent send, then runs the resumed continuation to its end, including any
  // store it makes.
  void answer(Acknowledgement reply) {
    sent.back()->completion->resolve(std::move(reply));
    executor.runUntilIdle();
  }
  // The failure travels as an exception through the awaited task, so the editor meets it where it
  // awaits the send. A conflict may leave a read waiting afterwards.
  void refuse(MutationKind kind) {
    sent.back()->completion->reject(std::make_exception_ptr(DraftMutationFailure(kind)));
    executor.runUntilIdle();
  }

  // Takes a new snapshot on each call; a json value kept from an earlier call doesn't follow later
  // changes.
  json state() const { return editor->snapshot(); }

  // The order of these members matters. scope is built on executor, and destruction runs
  // backwards: the editor and its host go first, while the vectors and counters the host refers to
  // still exist, and the executor goes last.
  ManualExecutor executor;
  TaskScope scope{executor};
  std::vector<RecipeDraftRecord> stores;
  std::vector<std::shared_ptr<Sent>> sent;
  std::vector<std::string> reads;
  std::shared_ptr<Sent> pendingRead;
  bool failStores = false;
  bool current = true;
  int changes = 0;
  int closeInvalidations = 0;
  std::unique_ptr<RecipeEditorCoordinator> editor;
};

TEST_F(RecipeEditorCoordinatorTest, OpeningStoresTheDraftOnceOrNotAtAll) {
  // The draft comes in at sequence 7. Opening must write it with durableSeq 7, or the snapshot
  // would report a stored draft as not yet durable.
  open(newDraft(7));
  ASSERT_EQ(stores.size(), 1u);
  EXPECT_EQ(stores[0].durableSeq, 7);
  EXPECT_EQ(state()["durableSeq"], 7);
  EXPECT_EQ(state()["acceptedSeq"], 7);
  EXPECT_EQ(state().size(), 28u);
  // Opening gives the host no change notice; notices counted later come from calls on the open
  // editor.
  EXPECT_EQ(changes, 0);

  // Authority is checked before the store is touched: the refused opening adds no second record.
  current = false;
  EXPECT_THROW(open(newDraft()), RecipeDraftFailure);
  EXPECT_EQ(stores.size(), 1u);
  RecipeDraftRecord broken = newDraft();
  // A base version without an item id contradicts itself, so validation refuses the record before
  // storing it.
  broken.baseVersion = 1;
  // Authority is restored first, so that the broken record, and not a lost authority, is what gets
  // refused.
  current = true;
  EXPECT_THROW(open(broken), RecipeDraftFailure);
  EXPECT_EQ(stores.size(), 1u);
}

TEST_F(RecipeEditorCoordinatorTest, CommitsAreOrderedAndAFailedStoreIsRetriedByRepeating) {
  open(newDraft());
  RecipeDraftFields next = editorFields("書き換え");
  editor->commit(1, next);
  EXPECT_EQ(state()["draftSeq"], 1);
  // The first commit may raise notices of its own, so the repeat is measured against the count
  // after it.
  const int afterFirst = changes;
  editor->commit(1, next);  // a repeat: nothing happens
  EXPECT_EQ(changes, afterFirst);
  // A sequence number stands for one text. The same number with another text is refused, as is a
  // lower number on the next line.
  EXPECT_THROW(editor->commit(1, editorFields("別")), RecipeDraftFailure);
  EXPECT_THROW(editor->commit(0, next), RecipeDraftFailure);
  // This is 2^53, one more than the largest integer a JavaScript number holds exactly.
  EXPECT_THROW(editor->commit(9007199254740992, next), RecipeDraftFailure);
  RecipeDraftFields tooLong = next;
  // The 201-letter name is refused before sequence 2 is taken, which is why the commit below can
  // still use 2 with a different text.
  tooLong.name = std::string(201, 'a');
  EXPECT_THROW(editor->commit(2, tooLong), RecipeDraftFailure);

  // When the store fails, the text is accepted in memory and just not durable: draftSeq moves to 2
  // while durableSeq stays at 1. Saving is not offered in that state, since a request must be
  // stored before it is sent.
  failStores = true;
  EXPECT_THROW(editor->commit(2, editorFields("保存できない")), std::runtime_error);
  EXPECT_EQ(state()["saveState"], "ERROR");
  EXPECT_EQ(state()["draftSeq"], 2);
  EXPECT_EQ(state()["durableSeq"], 1);
  EXPECT_FALSE(state()["canSave"].get<bool>());
  failStores = false;
  // The same number and text as the failed commit. Unlike the repeat of sequence 1, which was
  // durable already, this one stores again and brings durableSeq to 2.
  editor->commit(2, editorFields("保存できない"));
  EXPECT_EQ(state()["durableSeq"], 2);
  EXPECT_EQ(state()["saveState"], "LOCAL_SAVED");
  EXPECT_TRUE(state()["canSave"].get<bool>());
}

// A store that keeps failing fails again on each commit (each keystroke the
// page sends): the log says so once per failing run, never with the text.
TEST_F(RecipeEditorCoordinatorTest, AFailingStoreIsLoggedOncePerRun) {
  // The capture starts before the editor opens, so the check on domain and text further down
  // covers the opening's lines too.
  log::LogCaptureForTesting capture;
  open(newDraft());
  failStores = true;
  EXPECT_THROW(editor->commit(1, editorFields("一文字目")), std::runtime_error);
  EXPECT_THROW(editor->commit(2, editorFields("二文字目")), std::runtime_error);
  EXPECT_EQ(capture.matching("the recipe draft was not stored").size(), 1u);
  failStores = false;
  // One successful store ends the failing run, so the next failure is logged again and the total
  // becomes two, not three.
  editor->commit(3, editorFields("三文字目"));
  ASSERT_EQ(state()["saveState"], "LOCAL_SAVED");
  failStores = true;
  EXPECT_THROW(editor->commit(4, editorFields("四文字目")), std::runtime_error);
  const auto lines = capture.matching("the recipe draft was not stored");
  ASSERT_EQ(lines.size(), 2u);
  for (const auto& line : capture.lines()) {
    // The searched characters occur in all four committed names, so one search covers each of
    // them.
    EXPECT_EQ(line.message.find("文字目"), std::string::npos) << line.message;
    EXPECT_EQ(line.domain, "recipes");
  }
}

TEST_F(RecipeEditorCoordinatorTest, SnapshotHidesWhatMayNotBeShown) {
  // Opened without disclosure: the draft is stored and editable state exists, but the page gets
  // null fields until authorizeNew lifts it.
  open(newDraft(), false);
  EXPECT_EQ(state()["saveState"], "ACCESS_UNVERIFIED");
  EXPECT_TRUE(state()["fields"].is_null());
  editor->authorizeNew();
  EXPECT_EQ(state()["fields"]["name"], "議事録の要点");

  // Blank fields are accepted as a draft and marked as errors, one for the name and one for the
  // prompt. The over-long name in the commit test is refused outright instead.
  editor->commit(1, RecipeDraftFields::blank());
  EXPECT_EQ(state()["saveState"], "INVALID");
  EXPECT_EQ(state()["fieldErrors"], (json::array({{{"path", "name"}, {"code", "INVALID"}},
                                                  {{"path", "prompt"}, {"code", "INVALID"}}})));
  // No call tells the editor about the loss. The snapshot asks the host each time, so fields and
  // errors are withheld from the next snapshot on.
  current = false;
  const json revoked = state();
  EXPECT_FALSE(revoked["active"].get<bool>());
  EXPECT_EQ(revoked["saveState"], "REVOKED");
  EXPECT_TRUE(revoked["fields"].is_null());
  EXPECT_TRUE(revoked["fieldErrors"].empty());
  EXPECT_FALSE(revoked["canSave"].get<bool>());
}

TEST_F(RecipeEditorCoordinatorTest, CompositionReports) {
  open(newDraft());
  // Reports are numbered like drafts but answered with true or false instead of throwing. Gaps are
  // allowed: the first number here is 5.
  EXPECT_TRUE(editor->composition(5, true));
  EXPECT_TRUE(editor->composition(5, true));    // same report again
  EXPECT_FALSE(editor->composition(5, false));  // same number, other flag
  EXPECT_FALSE(editor->composition(4, false));
  editor->hideDisclosure();
  // With the fields hidden a composition can't begin. The refused report leaves number 6 unused;
  // had it been recorded, the next line would be the same number with another flag and be refused
  // as well.
  EXPECT_FALSE(editor->composition(6, true));
  EXPECT_TRUE(editor->composition(6, false));  // ending a composition is always accepted
}

TEST_F(RecipeEditorCoordinatorTest, SaveOfANewRecipeSendsTheStoredRequestUntilItsOutcomeIsKnown) {
  open(newDraft());
  editor->authorizeNew();
  // The name ends in CR LF, while the request body below carries a plain LF: line ends are
  // normalised before the request is built.
  editor->commit(1, editorFields("週次の要点\r\n"));
  ASSERT_TRUE(editor->prepareSave());
  // Copied from the store, not from the editor: it is the request as it was written before any
  // send, and the retry is compared with it later.
  const RecipeDraftRequest request = *stores.back().pending;
  EXPECT_EQ(request.operation, "CREATE");
  EXPECT_EQ(request.method, "POST");
  EXPECT_EQ(request.path, "/v1/templates-recipes");
  const json body = json::parse(request.body);
  EXPECT_EQ(body["base_version"], 0);
  EXPECT_EQ(body["workspace_id"], kWorkspace);
  EXPECT_EQ(body["contents"]["name"], "週次の要点\n");
  // A request that is stored but not sent already counts as UNKNOWN. The phase is SENDING just
  // while a send is out.
  EXPECT_EQ(state()["pendingOperation"],
            (json{{"kind", "CREATE"}, {"phase", "UNKNOWN"}, {"submittedSeq", 1}}));
  EXPECT_EQ(state()["saveState"], "UNKNOWN");
  EXPECT_FALSE(state()["canSave"].get<bool>());
  // One request may be pending at a time, so a second prepareSave returns false and leaves the
  // first in place.
  EXPECT_FALSE(editor->prepareSave());

  startRetry();
  EXPECT_EQ(state()["saveState"], "SAVING");
  EXPECT_EQ(state()["pendingOperation"]["phase"], "SENDING");
  const std::size_t sends = sent.size();
  startRetry();  // in flight: nothing more
  EXPECT_EQ(sent.size(), sends);
  // Version 2 for a new recipe does not fit the request: unknown.
  answer(Acknowledgement{kItem, 2, editorFields("週次の要点\n"), false});
  EXPECT_EQ(state()["saveState"], "UNKNOWN");
  EXPECT_EQ(state()["status"], "保存結果を確認できません。同じ内容で再試行できます。");

  startRetry();
  EXPECT_EQ(sent.back()->request, request);  // same bytes, same key
  // The user typed on meanwhile.
  editor->commit(2, editorFields("さらに編集"));
  // The reply is matched with the submitted text of sequence 1, not with the draft now at 2. It
  // therefore settles the request, and acknowledgedSeq 1 behind draftSeq 2 makes the state
  // LOCAL_SAVED instead of SAVED.
  answer(Acknowledgement{kItem, 1, editorFields("週次の要点\n"), false});
  EXPECT_EQ(state()["status"], "保存しました。");
  EXPECT_EQ(state()["itemId"], kItem);
  EXPECT_EQ(state()["baseVersion"], 1);
  EXPECT_EQ(state()["acknowledgedSeq"], 1);
  EXPECT_EQ(state()["saveState"], "LOCAL_SAVED");
  EXPECT_TRUE(stores.back().acknowledgedFields.has_value());
  EXPECT_FALSE(stores.back().pending.has_value());
}

TEST_F(RecipeEditorCoordinatorTest, RepliesThatDoNotFitAreUnknown) {
  // All four replies carry version 4, one above the draft's base version of 3, so a plausible
  // version does not make up for what else is wrong in them.
  const std::vector<std::pair<const char*, Acknowledgement>> cases = {
      {"upper-case id", {"16FD2706-8BAF-433B-82EB-8C7FADA847DA", 4, editorFields(), false}},
      {"other id", {kDraft, 4, editorFields(), false}},
      {"other fields", {kItem, 4, editorFields("別物"), false}},
      {"deleted", {kItem, 4, editorFields(), true}},
  };
  for (const auto& [what, reply] : cases) {
    open(savedDraft());
    editor->commit(1, editorFields("改訂"));
    ASSERT_TRUE(editor->prepareSave()) << what;
    startRetry();
    answer(reply);
    EXPECT_EQ(state()["saveState"], "UNKNOWN") << what;
    // The request stays pending after a reply that does not fit, so the same bytes and key can be
    // sent again.
    EXPECT_TRUE(editor->record().pending.has_value()) << what;
  }
}

TEST_F(RecipeEditorCoordinatorTest, ConflictsAreReadAndResolved) {
  open(savedDraft());
  editor->commit(1, editorFields("手元の変更"));
  ASSERT_TRUE(editor->prepareSave());
  startRetry();
  // A conflict on a saved recipe makes the editor read the service's recipe through the host
  // before it reports CONFLICT.
  refuse(MutationKind::conflict);
  ASSERT_EQ(reads, std::vector<std::string>{kItem});
  RecipeDraftFields server = editorFields("サーバーの変更");
  server.prompt = "一行目\r\n二行目";
  pendingRead->completion->resolve(Acknowledgement{kItem, 5, server, false});
  executor.runUntilIdle();
  EXPECT_EQ(state()["saveState"], "CONFLICT");
  EXPECT_EQ(state()["status"], "別の変更があります。内容を確認してください。");
  EXPECT_EQ(state()["conflict"],
            (json{{"serverVersion", 5}, {"availableViews", {"LOCAL", "BASE", "SERVER"}}}));
  // The refusal settles the request's outcome, so it is dropped; a later save has to prepare a new
  // one.
  EXPECT_FALSE(stores.back().pending.has_value());

  // A view must name the version of the conflict being shown, 5, so a page still acting on an
  // older one is refused.
  EXPECT_THROW(editor->viewConflict(4, "SERVER"), RecipeDraftFailure);
  EXPECT_THROW(editor->viewConflict(5, "OTHER"), RecipeDraftFailure);
  editor->viewConflict(5, "SERVER");
  EXPECT_EQ(state()["fields"]["name"], "サーバーの変更");
  EXPECT_THROW(editor->commit(2, editorFields()), RecipeDraftFailure);  // not the local view
  // BASE is the last acknowledged content, the one saved at version 3, and not the local edit.
  editor->viewConflict(5, "BASE");
  EXPECT_EQ(state()["fields"]["name"], "議事録の要点");

  // Keeping the server's version: its CR LF text is stored normalised as
  // acknowledged content, so the record stays storable.
  editor->resolve(5, std::nullopt);
  EXPECT_EQ(state()["saveState"], "SAVED");
  EXPECT_EQ(state()["display"], "LOCAL");
  // Resolving counts as a new draft, so the sequence goes from 1 to 2; the refused commit above
  // did not use up the 2. The content is the server's own, so acknowledgedSeq becomes 2 as well
  // and the state is SAVED.
  EXPECT_EQ(state()["draftSeq"], 2);
  EXPECT_EQ(state()["acknowledgedSeq"], 2);
  EXPECT_EQ(stores.back().baseVersion, 5);
  EXPECT_NO_THROW(stores.back().validate());
}

// The send and the conflict read are awaited by tasks the editor does not
// own: the owner may close the editor while either is out. Their answers,
// and the sender's currency check, then touch nothing.
TEST_F(RecipeEditorCoordinatorTest, AnswersAfterTheEditorIsGoneDoNothing) {
  open(savedDraft());
  editor->commit(1, editorFields("手元の変更"));
  ASSERT_TRUE(editor->prepareSave());
  startRetry();
  ASSERT_EQ(sent.size(), 1u);
  // Copied out so that it can still be called once the editor it asks about has been destroyed.
  const std::function<bool()> isCurrent = sent.back()->isCurrent;
  EXPECT_TRUE(isCurrent());
  const std::size_t stored = stores.size();
  const int changed = changes;
  editor.reset();
  EXPECT_FALSE(isCurrent());
  // This reply would fit the request, so the editor being gone is what keeps it from storing or
  // notifying.
  answer(Acknowledgement{kItem, 4, editorFields("手元の変更"), false});
  EXPECT_EQ(stores.size(), stored);
  EXPECT_EQ(changes, changed);

  sent.clear();
  open(savedDraft());
  editor->commit(1, editorFields("手元の変更"));
  ASSERT_TRUE(editor->prepareSave());
  startRetry();
  refuse(MutationKind::conflict);
  // Makes sure the read is really suspended before the editor goes; otherwise the second half
  // would test nothing.
  ASSERT_TRUE(pendingRead && pendingRead->completion);
  const std::size_t storedBeforeRead = stores.size();
  const int changedBeforeRead = changes;
  editor.reset();
  pendingRead->completion->resolve(Acknowledgement{kItem, 5, editorFields("サーバー"), false});
  executor.runUntilIdle();
  EXPECT_EQ(stores.size(), storedBeforeRead);
  EXPECT_EQ(changes, changedBeforeRead);
}

TEST_F(RecipeEditorCoordinatorTest, FailureSettlementsTable) {
  // draft is a function so that each row builds its own record when it runs.
  struct Case {
    const char* what;
    std::function<RecipeDraftRecord()> draft;
    MutationKind failure;
    std::string saveState;
    std::string status;
    bool stillPending;
  };
  // A definite refusal drops the request and lets the user correct the draft. An outcome left
  // open, unavailable or unknown, keeps it for a retry. A refused create settles without an
  // answered read, since there is no saved recipe to compare with.
  const std::vector<Case> cases = {
      {"create refused as a conflict is dropped", [] { return newDraft(); }, MutationKind::conflict,
       "LOCAL_SAVED", "入力内容を確認して保存してください。", false},
      {"contents refused", [] { return savedDraft(); }, MutationKind::invalid, "LOCAL_SAVED",
       "入力内容を確認して保存してください。", false},
      {"unavailable", [] { return savedDraft(); }, MutationKind::unavailable, "ACCESS_UNVERIFIED",
       "アクセスを確認できません。再確認してください。", true},
      {"unknown", [] { return savedDraft(); }, MutationKind::unknown, "UNKNOWN",
       "保存結果を確認できません。同じ内容で再試行できます。", true},
  };
  for (const Case& c : cases) {
    open(c.draft());
    editor->authorizeNew();
    editor->commit(1, editorFields("改訂した名前"));
    ASSERT_TRUE(editor->prepareSave()) << c.what;
    startRetry();
    refuse(c.failure);
    EXPECT_EQ(state()["saveState"], c.saveState) << c.what;
    EXPECT_EQ(state()["status"], c.status) << c.what;
    EXPECT_EQ(editor->record().pending.has_value(), c.stillPending) << c.what;
  }
}

TEST_F(RecipeEditorCoordinatorTest, DeletionStoresTheReceiptOrSettlesAGoneRecipe) {
  for (bool gone : {false, true}) {
    open(savedDraft());
    // One call both stores the deletion and sends it, so no prepareSave comes before it.
    scope.spawn(editor->remove(*crypto::UUID::parse(kDraft)));
    executor.runUntilIdle();
    const RecipeDraftRequest request = sent.back()->request;
    EXPECT_EQ(request.method, "DELETE");
    EXPECT_EQ(json::parse(request.body), (json{{"expected_version", 3}}));
    EXPECT_EQ(request.confirmationId, kDraft);
    EXPECT_TRUE(state()["fields"].is_null());  // a pending deletion hides the fields
    // For an update, unavailable means that access is unverified and keeps the request. For a
    // deletion it means the recipe is already gone, which is the result asked for.
    if (gone) {
      refuse(MutationKind::unavailable);
    } else {
      answer(Acknowledgement{kItem, 4, {}, true});
    }
    EXPECT_EQ(state()["saveState"], "DELETED") << gone;
    EXPECT_EQ(state()["status"], "削除しました。") << gone;
    EXPECT_EQ(state()["pendingOperation"],
              (json{{"kind", "DELETE"}, {"phase", "CLEANUP"}, {"submittedSeq", 0}}));
    // A refusal carries no version, yet both passes store 4. In the second one it has to follow
    // from the base version, 3 + 1.
    EXPECT_EQ(stores.back().deletionReceipt, (RecipeDeletionReceipt{kItem, 4}));
  }
  // Not while composing.
  open(savedDraft());
  // An open composition holds the deletion back: the task runs and no send is added.
  editor->composition(1, true);
  const std::size_t count = sent.size();
  scope.spawn(editor->remove(*crypto::UUID::parse(kDraft)));
  executor.runUntilIdle();
  EXPECT_EQ(sent.size(), count);
}

TEST_F(RecipeEditorCoordinatorTest, CloseHandshake) {
  open(newDraft());
  const auto request = editor->requestClose();
  ASSERT_TRUE(request);
  const int afterRequest = changes;
  // Asking again while a close is open returns the same id and raises no notice, so the page deals
  // with one request.
  EXPECT_EQ(editor->requestClose(), request);
  EXPECT_EQ(changes, afterRequest);
  EXPECT_EQ(state()["closeRequestId"], request->lowercaseString());

  // Neither a foreign id nor the last flag set to true is accepted, and both refusals leave the
  // request open for the valid answer below.
  EXPECT_THROW(editor->closeReady(crypto::UUID::random(), 0, 0, false), RecipeDraftFailure);
  EXPECT_THROW(editor->closeReady(*request, 0, 0, true), RecipeDraftFailure);
  const std::size_t storedBefore = stores.size();
  const auto ticket = editor->closeReady(*request, 0, 0, false);
  EXPECT_TRUE(editor->validatesClose(ticket));
  // Repeating the valid answer gives the same ticket without a second store.
  EXPECT_EQ(editor->closeReady(*request, 0, 0, false), ticket);
  EXPECT_EQ(stores.size(), storedBefore + 1);  // stored once

  editor->authorizeNew();
  // An edit after the ticket was given makes it worthless, because the ticket vouches for the
  // draft at sequence 0. The host is told once.
  editor->commit(1, editorFields("閉じる前の編集"));
  EXPECT_FALSE(editor->validatesClose(ticket));
  EXPECT_EQ(closeInvalidations, 1);

  // The edit gave up the earlier close, so a new request is needed, answered with draft sequence
  // 1.
  const auto again = editor->requestClose();
  failStores = true;
  EXPECT_THROW(editor->closeReady(*again, 1, 0, false), std::runtime_error);
  EXPECT_EQ(state()["status"], "下書きを保存できません。閉じずに再試行してください。");
  failStores = false;
  // The failed store left the close open, so the same id can be answered again.
  const auto stored = editor->closeReady(*again, 1, 0, false);
  // Invalidation voids the ticket, tells the host a second time and lets no further close be
  // requested.
  editor->invalidate();
  EXPECT_FALSE(editor->validatesClose(stored));
  EXPECT_EQ(closeInvalidations, 2);
  EXPECT_FALSE(editor->requestClose());
}

TEST_F(RecipeEditorCoordinatorTest, DiscardKeepsAPendingSaveButDropsAnUnsentCopy) {
  open(savedDraft());
  editor->commit(1, editorFields("捨てる編集"));
  ASSERT_TRUE(editor->prepareSave());
  // The save may already have reached the service, so its request is kept while the content is
  // hidden, in the stored record too. The composition counter moves from 0 to 1.
  editor->suppressDiscard();
  EXPECT_TRUE(stores.back().pending.has_value());
  EXPECT_TRUE(stores.back().disclosureSuppressed);
  EXPECT_TRUE(state()["fields"].is_null());
  EXPECT_EQ(state()["compositionGeneration"], 1);

  // The pending copy comes in with the record, not through a call on the editor. Opening validates
  // it, so its path, body and sequence have to agree with the draft at sequence 1.
  RecipeDraftRecord copy = newDraft(1);
  RecipeDraftRequest request;
  request.operation = "COPY";
  request.method = "POST";
  request.path = std::string("/v1/templates-recipes/") + kItem + "/copies";
  request.body =
      json{{"name", "議事録の要点"}, {"source_revision", 3}, {"workspace_id", kWorkspace}}.dump();
  request.key = "886313e1-3b8a-4372-9b90-0c9aee199e5d";
  request.submittedSeq = 1;
  request.submittedFields = editorFields();
  copy.pending = request;
  open(copy);
  editor->suppressDiscard();
  EXPECT_FALSE(stores.back().pending.has_value());
}

TEST_F(RecipeEditorCoordinatorTest, RepliesAfterInvalidationChangeNothing) {
  open(savedDraft());
  editor->commit(1, editorFields("改訂"));
  ASSERT_TRUE(editor->prepareSave());
  startRetry();
  // Counted after prepareSave and the start of the send, so their stores do not blur the
  // comparison.
  const std::size_t stored = stores.size();
  // Unlike the test that destroys the editor, this one keeps the object alive: a fitting reply
  // must still change nothing, and the sender's currency check turns false.
  editor->invalidate();
  answer(Acknowledgement{kItem, 4, editorFields("改訂"), false});
  EXPECT_EQ(stores.size(), stored);
  EXPECT_FALSE(editor->inFlight());
  EXPECT_FALSE(sent.back()->isCurrent());
}

}  // namespace recipe_editor_coordinator_test
}  // namespace norvale
