/*
 * Drives a ServiceNoteRewriteCoordinator through whole rewrites on a manual executor, with a
 * scripted service behind its request function and a scripted editor in place of the page. A test
 * reports an intent or a command, runs the executor until the coordinator's task has ended, and
 * then checks the phase, the status, the projection and what the two fakes recorded. The fakes
 * answer with success unless a test replaces an answer or flips a flag. The service fake carries
 * state from one request to the next, so tests that build a second coordinator reset that state or
 * replace the fake where it matters.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "base/async/ManualExecutor.h"
#include "base/async/Sleep.h"
#include "base/json/CanonicalJSON.h"
#include "features/notes/editor/rules/SummaryInputFailure.h"
#include "features/notes/rewrite/NoteRewriteTexts.h"
#include "features/notes/rewrite/NoteRewriteWire.h"
#include "features/notes/rewrite/coordinator/ServiceNoteRewriteCoordinator.h"
#include "features/session/http/HTTPFailure.h"

namespace norvale {
namespace rewrite_coordinator_test {
namespace {

using nlohmann::json;

// The three intent ids differ in their last digit alone. A coordinator takes an id up once, so a
// test that needs a second or third rewrite on the same coordinator has to use another of them.
const std::string kIntent = "0b5c2f1e-9d3a-4c8b-a1e2-3f4d5c6b7a80";
const std::string kNewerIntent = "0b5c2f1e-9d3a-4c8b-a1e2-3f4d5c6b7a81";
const std::string kLaterIntent = "0b5c2f1e-9d3a-4c8b-a1e2-3f4d5c6b7a82";
const std::string kMeeting = "1c6d3e2f-0a4b-4d9c-b2f3-4e5d6c7b8a91";
// Besides naming the lease, this id serves the tests as a well-formed UUID that does not belong
// where it is put: as another meeting, an unknown candidate, a foreign operation or a wrong
// prepared token. The refusal is then due to the value and not to its shape.
const std::string kLease = "2d7e4f3a-1b5c-4e0d-83a4-5f6e7d8c9ba2";
const std::string kJob = "3e8f5a4b-2c6d-4f1e-94b5-6a7f8e9dacb3";
const std::string kCandidate = "4f9a6b5c-3d7e-4a2f-a5c6-7b8c9daebdc4";
const std::string kBlock = "00000001-0000-4000-8000-000000000000";
const std::string kToken = "5a0b7c6d-4e8f-4b3a-b6d7-8c9daebfced5";

// One call as the coordinator made it. The body and the key are kept so that a repeat can be
// compared with the request it repeats. The defaults let a test write just a path and a method
// when it asks a fake for a plain answer.
struct Request {
  std::string path;
  std::string method;
  std::optional<json> body = std::nullopt;
  std::optional<std::string> key = std::nullopt;
  std::vector<std::pair<std::string, std::string>> query = {};
};

// An intent that can be taken up, at version 2. The number matters later: the lease reply repeats
// the version it was asked with, the candidate reply moves it to 3, and a stop then has to name 3.
// No job is attached yet, hence the null job id.
json intentRecord(const std::string& id = kIntent) {
  return {{"id", id},
          {"version", 2},
          {"meeting_id", kMeeting},
          {"kind", "RAW"},
          {"request_message_id", kLease},
          {"chat_job_id", kJob},
          {"state", "AVAILABLE"},
          {"expires_at", "2026-12-18T09:05:00Z"},
          {"remaining_ms", 120000},
          {"rewrite_job_id", nullptr}};
}

// The editor's witness and the service's candidate both use this target, and the lease echoes the
// one it is sent, so all three agree by default. A test that wants a mismatch replaces it in one
// place.
json wholeTarget() {
  return {{"mode", "WHOLE_NOTE"}};
}

// What the editor says it would rewrite. The tests count from these numbers: the saved revision 7
// is what an apply expects, and the local revision 5 comes back in the undo target. An edit by the
// user is played by raising the local revision to 6.
json witnessRecord() {
  return {{"session_id", "s"},   {"document_handle", "h"},  {"nonce", "n"},
          {"local_revision", 5}, {"selection_revision", 1}, {"revision", 7},
          {"order_version", 3},  {"target", wholeTarget()}};
}

// A note of one paragraph where just the text and the revision vary, so published notes can be
// compared as whole JSON values. The proposal carries revision 7, the saved rewrite 8, the undone
// note 9, and 6 stands for a note older than the one being rewritten.
json noteWith(const std::string& text, std::int64_t revision) {
  json inlines = json::array({{{"text", text}, {"marks", json::array()}, {"href", nullptr}}});
  return {{"meeting_id", kMeeting},
          {"kind", "RAW"},
          {"revision", revision},
          {"order_version", 3},
          {"blocks", json::array({{{"block",
                                    {{"id", kBlock},
                                     {"parent_id", nullptr},
                                     {"kind", "PARAGRAPH"},
                                     {"level", nullptr},
                                     {"checked", nullptr},
                                     {"inlines", inlines},
                                     {"image_attachment_id", nullptr}}},
                                   {"version", 1}}})},
          {"origin_annotations", json::object()},
          {"evidence_links", json::array()}};
}

// The page's undo (history 1 → 2) or redo (2 → 3) of the applied rewrite.
json historyRequest(const char* direction = "UNDO") {
  // The prepared token equals the one the fake editor reports, so a default page counts as holding
  // this request. The history version is the one before the step: an undo names 1 and the service
  // answers 2, which is what the redo then names. The target hash of 64 'd' is the hash the
  // service gives back for the resulting note.
  return {{"operation_id", "6b1c8d7e-5f9a-4c4b-87e8-9daebfc0dfe6"},
          {"candidate_id", kCandidate},
          {"candidate_version", 1},
          {"history_version", std::string(direction) == "UNDO" ? 1 : 2},
          {"direction", direction},
          {"local_revision", 6},
          {"selection_revision", 1},
          {"revision", 8},
          {"order_version", 3},
          {"prepared_token", kToken},
          {"source_content_sha256", std::string(64, 'c')},
          {"target_content_sha256", std::string(64, 'd')},
          {"restored_block_ids",
           json::array({{{"source_block_id", kBlock}, {"restored_block_id", kBlock}}})}};
}

// The service: a default answer per route; `answer` may replace any of them
// (return none to keep the default) or throw.
struct FakeService {
  // In order of sending, with the requests whose answer throws included, because each is stored
  // before its answer is looked up.
  std::vector<Request> requests;
  std::function<std::optional<json>(const Request&)> answer = [](const Request&) {
    return std::nullopt;
  };
  // Counts the job reads of this fake over its whole life, and does not start again with a new
  // rewrite. With a count above zero the next read reports success at once, so a test that wants
  // the RUNNING step again sets it back to 0 or replaces the fake.
  int jobReads = 0;
  // The intent the last lease was asked for.
  std::string intentID = kIntent;

  // The routes are tried from top to bottom and the candidate is the last resort: any path that
  // matches none of them gets it. That is how a GET of one candidate by its id is served, since
  // the candidate request itself is matched by its exact path.
  json byDefault(const Request& r) {
    if (r.path.ends_with("/target-lease")) {
      const json& body = *r.body;
      // The path is the 25-character prefix, a 36-character UUID and the ending, so these 36
      // characters are the intent's id. Keeping it lets the later job and candidate replies name
      // the intent that is being rewritten, also after a newer one has replaced the first.
      intentID = r.path.substr(std::string("/v1/chat/rewrite-intents/").size(), 36);
      // The reply repeats what it was asked for, so it agrees with the request whatever the
      // editor's target was. Its 30000 ms are accepted by the coordinator, while the tests show
      // 30001 refused as an invalid reply.
      return {{"id", kLease},
              {"intent_id", intentID},
              {"intent_version", body["expected_intent_version"]},
              {"meeting_id", body["meeting_id"]},
              {"kind", body["kind"]},
              {"expected_note_revision", body["expected_note_revision"]},
              {"expected_order_version", body["expected_order_version"]},
              {"target", body["target"]},
              {"expires_at", "2026-12-18T09:00:30Z"},
              {"remaining_ms", 30000}};
    }
    // Asking for the candidate moves the intent on, from 2 to 3. A stop sent after this reply has
    // to expect 3, and the discard tests check that.
    if (r.path == "/v1/chat/rewrite-candidates")
      return {{"intent_id", intentID}, {"job_id", kJob}, {"intent_version", 3}};
    if (r.path.starts_with("/v1/jobs/")) {
      // The value before the increment decides: the first read sees 0 and answers RUNNING, the
      // second sees 1 and answers SUCCEEDED with the candidate filled in. One rewrite therefore
      // goes through at least one wait.
      const int read = jobReads++;
      json job = {
          {"id", kJob},
          {"type", "REWRITE"},
          {"state", read < 1 ? "RUNNING" : "SUCCEEDED"},
          {"version", 1},
          {"attempt", 0},
          {"resume_stage", nullptr},
          {"error_code", nullptr},
          {"rewrite",
           {{"intent_id", intentID}, {"candidate_id", nullptr}, {"candidate_version", nullptr}}}};
      if (read >= 1)
        job["rewrite"] = {
            {"intent_id", intentID}, {"candidate_id", kCandidate}, {"candidate_version", 1}};
      return job;
    }
    // The saved note is one revision above the 7 the apply expected. The coordinator does not
    // accept just any note here: a reply at revision 6 leaves the outcome unknown.
    if (r.path.ends_with("/apply")) return noteWith("予算の確認（改稿）", 8);
    // Version and aliases are derived from the request, so the same branch serves undo (1 to 2)
    // and redo (2 to 3). The aliases have to match the restored blocks that were sent; a reply
    // with none is treated as an unknown outcome.
    if (r.path.ends_with("/history"))
      return {{"note", noteWith("予算の確認", 9)},
              {"history_version", (*r.body)["expected_history_version"].get<int>() + 1},
              {"source_content_sha256", std::string(64, 'd')},
              {"block_aliases", (*r.body)["restored_block_ids"]}};
    if (r.path.ends_with("/cancel")) {
      // Built from the default record, so the reply carries kIntent whichever intent the path
      // names.
      json intent = intentRecord();
      intent["state"] = "CANCELED";
      // A confirmed stop is exactly one version above the expected one, for example 4 after 3. The
      // test of an unconfirmed cancel adds one more and gets UNKNOWN.
      intent["version"] = (*r.body)["expected_version"].get<int>() + 1;
      // The fake takes a job to exist once one has been read. When a candidate request made a job
      // that was never read, the test has to put the job id in itself.
      intent["rewrite_job_id"] = jobReads > 0 ? json(kJob) : json(nullptr);
      return intent;
    }
    // Revision, order version and target are those of the editor's witness, and the intent version
    // is the 3 of the candidate request. The proposed note still carries the base revision 7; it
    // becomes 8 only in the apply reply.
    json candidate = {{"id", kCandidate},
                      {"version", 1},
                      {"job_id", kJob},
                      {"intent_id", intentID},
                      {"meeting_id", kMeeting},
                      {"kind", "RAW"},
                      {"expected_note_revision", 7},
                      {"expected_order_version", 3},
                      {"target", wholeTarget()},
                      {"state", "AVAILABLE"},
                      {"expires_at", "2026-12-18T09:10:00Z"},
                      {"remaining_ms", 600000},
                      {"input_sha256", std::string(64, 'a')},
                      {"operation_sha256", std::string(64, 'b')},
                      {"operation_count", 1},
                      {"proposed_note", noteWith("予算の確認（改稿）", 7)},
                      {"intent_version", 3}};
    return candidate;
  }

  // The request is taken by value because the coroutine goes on after a suspension, when the
  // caller's temporary is gone. It is recorded before that suspension, so a test can stop the
  // executor while a request is out and its answer is not yet in.
  static Task<json> respond(FakeService* self, Request request) {
    self->requests.push_back(request);
    co_await yieldNow();
    // A replaced answer skips the default entirely, so the job count and the remembered intent do
    // not move unless the test calls byDefault on this fake itself.
    if (std::optional<json> replaced = self->answer(request)) co_return *replaced;
    co_return self->byDefault(request);
  }

  // Matches the end of the path, whatever id comes before it. The candidates path counts just the
  // request that asks for a candidate, since reading one ends in its id.
  std::size_t count(std::string_view suffix) const {
    std::size_t n = 0;
    for (const Request& r : requests) n += r.path.ends_with(suffix) ? 1 : 0;
    return n;
  }
  // Searches from the newest request backwards. The pointer leads into the vector, and a further
  // request may move its elements; copy the request, as the reconcile test does, to keep it across
  // another send.
  const Request* last(std::string_view suffix) const {
    for (auto it = requests.rbegin(); it != requests.rend(); ++it)
      if (it->path.ends_with(suffix)) return &*it;
    return nullptr;
  }
};

// The editor: scripted answers, every request kept.
class FakeEditor final : public RewriteEditor {
 public:
  // Asked when an intent is taken up and again when its proposal is applied. A test that changes
  // it in between plays a note edited while the proposal was on show.
  std::function<json()> target = [] { return witnessRecord(); };
  // Runs in the middle of preparing, before the identity is recorded. If it throws, the page
  // counts as not having prepared anything and `prepared` stays as it was.
  std::function<void()> prepare = [] {};
  // By default the page holds the undo that historyRequest() describes, so an accepted history
  // request is sent. Changing the state or the token makes it a page that holds something else.
  std::string statusState = "PREPARED";
  std::string statusToken = kToken;
  bool composing = false;
  bool ordinaryBlocked = false;
  // These three are the page's confirmations that it shows the note, has given the input back, or
  // has dropped a rewrite it never prepared. False means that the page did not confirm, not that
  // it threw an error.
  bool publishes = true;
  bool releases = true;
  bool abandons = true;
  bool undoable = true;
  std::vector<json> prepared;
  std::vector<json> published;
  std::vector<std::string> releaseReasons;
  std::vector<NoteRewriteUndoTarget> undone;
  // Weak, so a registration here does not keep a coordinator alive after the fixture has replaced
  // it.
  std::map<std::string, std::weak_ptr<NoteRewriteCoordinator>> owners;
  int attention = 0;
  int abandoned = 0;

  std::uint64_t serial() const override { return 1; }
  std::string_view initializationStage() const override { return "APPLIED"; }
  const std::optional<Binding>& binding() const override { return binding_; }
  std::shared_ptr<NoteRewriteCoordinator> activeRewriteHistory() const override { return {}; }
  void setRewriteHistoryAttention(HistoryAttention) override {}
  void showRewriteReview(const json&, const json&, std::int64_t, ReviewCompletion) override {}
  void focusRewriteReview() override {}
  void closeRewriteReview() override {}
  void focusEditor() override {}
  Task<json> rewriteStatus() override {
    co_await yieldNow();
    co_return json{{"state", statusState},          {"operation_id", nullptr},
                   {"prepared_token", statusToken}, {"local_revision", 6},
                   {"composing", composing},        {"ordinary_blocked", ordinaryBlocked}};
  }
  Task<bool> waitForInitialAdmission(std::string, std::function<bool()>) override {
    co_return true;
  }
  Task<json> rewriteTarget(std::string, std::function<bool()> isCurrent) override {
    co_await yieldNow();
    // Checked after the suspension, because the coordinator may have moved on while the page was
    // being asked. A stale caller gets an exception and no witness.
    if (!isCurrent()) throw SummaryInputFailure(SummaryInputFailure::Kind::changed);
    co_return target();
  }
  Task<void> prepareRewrite(json identity, json, json) override {
    co_await yieldNow();
    prepare();
    prepared.push_back(identity);
  }
  Task<bool> publishRewrite(json note, std::string) override {
    co_await yieldNow();
    // Recorded also when the answer will be false. That lets a test tell a note shown without
    // confirmation from one that was not shown at all.
    published.push_back(note);
    co_return publishes;
  }
  Task<bool> publishRewriteHistory(json note, json, std::string) override {
    co_await yieldNow();
    published.push_back(note);
    co_return publishes;
  }
  Task<bool> releaseRewrite(std::string reason) override {
    co_await yieldNow();
    // The reason is kept before the answer is known, so a refused release appears in the list as
    // well. An empty list means that no release was even tried.
    releaseReasons.push_back(reason);
    co_return releases;
  }
  Task<bool> abandonUnpreparedRewrite() override {
    ++abandoned;
    co_return abandons;
  }
  bool canUndoRewrite(const NoteRewriteUndoTarget&) const override { return undoable; }
  void undoRewrite(const NoteRewriteUndoTarget& target) override { undone.push_back(target); }
  void registerRewriteHistoryOwner(const std::string& id,
                                   std::weak_ptr<NoteRewriteCoordinator> owner) override {
    owners[id] = std::move(owner);
  }
  void requestRewriteHistoryAttention(const std::shared_ptr<NoteRewriteCoordinator>&) override {
    ++attention;
  }

 private:
  std::optional<Binding> binding_ = Binding();
};

// The executor, the fakes and the counters outlive the coordinator, which make() can replace in
// the middle of a test. Tests that loop over cases rely on this to start each case with a
// coordinator that has not yet taken up any intent.
class ServiceNoteRewriteCoordinatorTest : public ::testing::Test {
 protected:
  ServiceNoteRewriteCoordinatorTest() { make(); }

  // The coordinator holds the editor weakly, so a test that wants a new editor has to assign it
  // before calling this; otherwise the coordinator would be left with an expired one. The service
  // is reached through the fixture and can be replaced in place. Neither fake is reset here.
  void make() {
    ServiceNoteRewriteCoordinator::Dependencies d;
    d.executor = &executor_;
    d.call = [this](std::string path, std::string method, std::optional<json> body,
                    std::optional<std::string> key,
                    std::vector<std::pair<std::string, std::string>> query) {
      return FakeService::respond(&service_, {path, method, body, key, query});
    };
    d.clock = &executor_.clock();
    d.current = [this] { return current_; };
    // Well-formed lower-case ids from a counter, the first ending in 000000000001. The counter
    // goes on across make(), so two equal keys in the requests mean that a request was repeated
    // and not that the numbering began again. The buffer holds 36 characters and the terminating
    // zero.
    d.newKey = [this] {
      char key[37];
      std::snprintf(key, sizeof key, "9a000000-0000-4000-8000-%012d", ++keys_);
      return std::string(key);
    };
    rewrite_ =
        std::make_shared<ServiceNoteRewriteCoordinator>(kMeeting, "RAW", editor_, std::move(d));
    // Runs at each change, so states between two steps of a task are checked too, which a test
    // would not see after settling. Refused projections are collected and not asserted here, so
    // that the test can print the first of them.
    rewrite_->onChange = [this] {
      ++changes_;
      const json slot = rewrite_->projection();
      if (!NoteRewriteWire::projection(&slot)) refusedProjections_.push_back(slot.dump());
    };
    // The two functions are what the review on the note would call. Keeping them lets a test press
    // apply or discard there, apart from the commands that come from the chat.
    rewrite_->onPreview = [this](const json& candidate, std::function<void()> apply,
                                 std::function<void()> discard) {
      previews_.push_back(candidate);
      previewApply_ = std::move(apply);
      previewDiscard_ = std::move(discard);
    };
  }

  // Watches the fixture's own coordinator. A recovery coordinator made from it has its own task,
  // and the recovery test waits for that one directly.
  void settle() {
    executor_.runUntil([this] { return !rewrite_->taskRunning(); });
  }

  // Takes the default intent as far as a proposal on show. A failed assertion in a helper ends
  // just the helper, and the calling test goes on, so the message of the status is printed here,
  // where the cause is still visible.
  void propose() {
    rewrite_->observe(intentRecord(), 1);
    settle();
    ASSERT_EQ(wireName(rewrite_->phase()), "PROPOSED") << rewrite_->status().message;
  }

  // Does not check where the apply ended, because the tests of failing applies use it too.
  void applyAll() {
    propose();
    rewrite_->apply(std::nullopt, true);
    settle();
  }

  // Sends a command as the chat would, with the epoch in both places and the operation of the
  // moment. Both have to match for the coordinator to act, so the operation is read at the time of
  // the call and not kept from an earlier rewrite.
  json command(const std::string& action) {
    const json payload = {{"contextEpoch", 1}, {"operationId", rewrite_->operation()}};
    rewrite_->handle(1, action, payload);
    settle();
    return payload;
  }

  // Members are destroyed in reverse order, so the coordinator goes before the editor, the service
  // and the executor that its callbacks use. Keep these three above it.
  ManualExecutor executor_;
  FakeService service_;
  std::shared_ptr<FakeEditor> editor_ = std::make_shared<FakeEditor>();
  std::shared_ptr<ServiceNoteRewriteCoordinator> rewrite_;
  bool current_ = true;
  int keys_ = 0;
  int changes_ = 0;
  std::vector<std::string> refusedProjections_;
  std::vector<json> previews_;
  std::function<void()> previewApply_;
  std::function<void()> previewDiscard_;
};

// The numbers to follow: the intent goes from 2 to 3, the note from revision 7 to 8 by the apply
// and to 9 by the undo, and the history version from 1 to 2 by the undo.
TEST_F(ServiceNoteRewriteCoordinatorTest, IntentToProposalApplyAndUndo) {
  EXPECT_EQ(rewrite_->projection(), (json{{"phase", "HIDDEN"}}));
  propose();
  ASSERT_EQ(previews_.size(), 1u);
  EXPECT_EQ(previews_[0]["id"], kCandidate);
  json slot = rewrite_->projection();
  EXPECT_EQ(slot["phase"], "PROPOSED");
  EXPECT_EQ(slot["message"], "変更案を用意しました。ノート上で確認できます。");
  EXPECT_EQ(slot["candidateId"], kCandidate);
  EXPECT_EQ(slot["canApply"], true);
  EXPECT_EQ(slot["canCancel"], true);
  EXPECT_FALSE(rewrite_->blocksNewSend());

  previewApply_();
  // Checked before the executor runs: the phase changes within the call itself, so the chat cannot
  // send another message in the time before the apply request leaves.
  EXPECT_EQ(wireName(rewrite_->phase()), "APPLYING");
  EXPECT_TRUE(rewrite_->blocksNewSend());
  settle();
  EXPECT_EQ(wireName(rewrite_->phase()), "APPLIED");
  EXPECT_EQ(rewrite_->status().message, "ノートに変更を反映しました。");
  const Request* apply = service_.last("/apply");
  ASSERT_NE(apply, nullptr);
  EXPECT_EQ(apply->path, "/v1/chat/rewrite-candidates/" + kCandidate + "/apply");
  // Applying the whole proposal sends these three expectations and nothing else. The chosen blocks
  // and the preview hash are added when a selection is applied.
  EXPECT_EQ(*apply->body, (json{{"expected_candidate_version", 1},
                                {"expected_note_revision", 7},
                                {"expected_order_version", 3}}));
  ASSERT_EQ(editor_->prepared.size(), 1u);
  EXPECT_EQ(editor_->prepared[0]["operation_id"], rewrite_->operation());
  EXPECT_EQ(editor_->prepared[0]["candidate_id"], kCandidate);
  EXPECT_EQ(editor_->published, (std::vector<json>{noteWith("予算の確認（改稿）", 8)}));
  EXPECT_EQ(editor_->releaseReasons, (std::vector<std::string>{"APPLIED_NATIVE_SETTLED"}));
  EXPECT_FALSE(rewrite_->identity());
  EXPECT_FALSE(rewrite_->blocksNewSend());
  EXPECT_TRUE(editor_->owners.contains(kCandidate));

  slot = rewrite_->projection();
  EXPECT_EQ(slot["canUndo"], true);
  command("UNDO_NOTE_REWRITE");
  ASSERT_EQ(editor_->undone.size(), 1u);
  // The 8 is the revision of the saved note and the 5 is the local revision of the witness, so the
  // editor can tell whether the note is still the one the rewrite left behind.
  EXPECT_EQ(editor_->undone[0], (NoteRewriteUndoTarget{kCandidate, 1, 8, 3, 5}));

  // The page prepared the undo and hands its request over.
  EXPECT_TRUE(rewrite_->acceptHistory(historyRequest(), editor_->prepared[0], false));
  // This request came from the page and not from the chat, which is what the last argument says,
  // and the editor is asked once to draw attention to it.
  EXPECT_EQ(editor_->attention, 1);
  settle();
  const Request* history = service_.last("/history");
  ASSERT_NE(history, nullptr);
  EXPECT_EQ((*history->body)["direction"], "UNDO");
  EXPECT_EQ((*history->body)["expected_note_revision"], 8);
  EXPECT_EQ(wireName(rewrite_->phase()), "APPLIED");
  EXPECT_EQ(rewrite_->status().message, "変更を元に戻しました。");
  EXPECT_EQ(editor_->published.back(), noteWith("予算の確認", 9));
  // After an undo there is nothing left to undo from the chat.
  EXPECT_EQ(rewrite_->projection()["canUndo"], false);

  // And a redo puts it back.
  EXPECT_TRUE(rewrite_->acceptHistory(historyRequest("REDO"), editor_->prepared[0], true));
  settle();
  EXPECT_EQ(rewrite_->status().message, "ノートに変更を反映し直しました。");
  EXPECT_NE(service_.requests.back().key, history->key);
  EXPECT_TRUE(refusedProjections_.empty()) << refusedProjections_.front();
}

TEST_F(ServiceNoteRewriteCoordinatorTest, IntentsThatAreNotTakenUp) {
  struct Case {
    const char* name;
    std::function<void(json&)> change;
  };
  const std::vector<Case> cases = {
      {"another meeting", [](json& i) { i["meeting_id"] = kLease; }},
      {"another kind", [](json& i) { i["kind"] = "ENHANCED"; }},
      {"no time left", [](json& i) { i["remaining_ms"] = 0; }},
      {"consumed", [](json& i) { i["state"] = "CONSUMED"; }},
      {"off its shape", [](json& i) { i["extra"] = 1; }},
  };
  for (const Case& c : cases) {
    // All of these use the same id as the proposal further down, which succeeds. An intent that is
    // refused is therefore not marked as taken, and a later valid report of the same id still
    // counts.
    json intent = intentRecord();
    c.change(intent);
    rewrite_->observe(intent, 1);
    EXPECT_EQ(wireName(rewrite_->phase()), "HIDDEN") << c.name;
    EXPECT_FALSE(rewrite_->taskRunning()) << c.name;
  }
  // Taken once; the same id again, even after the rewrite ended, is not.
  propose();
  previewDiscard_();
  settle();
  ASSERT_EQ(wireName(rewrite_->phase()), "CANCELED");
  const std::size_t sent = service_.requests.size();
  rewrite_->observe(intentRecord(), 1);
  EXPECT_EQ(wireName(rewrite_->phase()), "CANCELED");
  EXPECT_EQ(service_.requests.size(), sent);
  // A note that is no longer shown takes nothing up.
  current_ = false;
  // A newer id is needed here: with the old one the coordinator would ignore the intent as already
  // taken, and the check would say nothing about the note being closed.
  rewrite_->observe(intentRecord(kNewerIntent), 1);
  EXPECT_EQ(wireName(rewrite_->phase()), "CANCELED");
  EXPECT_EQ(service_.requests.size(), sent);
}

TEST_F(ServiceNoteRewriteCoordinatorTest, ApplyAtTheDeadlineDoesNothing) {
  propose();
  // The proposal lived 600 s from just before the candidate was asked for;
  // a suspend counts.
  executor_.jump(ClockKind::continuous, std::chrono::seconds(599));
  // After 599 s a part of the last second is left, and the second jump covers just that part. This
  // brings the clock to the deadline, and that moment already counts as expired.
  const double left = rewrite_->candidateDeadline() -
                      std::chrono::duration<double>(executor_.now(ClockKind::continuous)).count();
  ASSERT_GT(left, 0);
  executor_.jump(ClockKind::continuous,
                 std::chrono::duration_cast<Nanoseconds>(std::chrono::duration<double>(left)));
  rewrite_->apply(std::nullopt, false);
  // Expiry has no phase of its own. The proposal stays PROPOSED, and the projection takes the
  // apply button away and changes the message when it is read.
  EXPECT_EQ(wireName(rewrite_->phase()), "PROPOSED");
  EXPECT_FALSE(rewrite_->taskRunning());
  const json slot = rewrite_->projection();
  EXPECT_EQ(slot["canApply"], false);
  EXPECT_EQ(slot["message"], "変更案の有効期限が切れました。もう一度編集を依頼してください。");
  EXPECT_EQ(service_.count("/apply"), 0u);
}

TEST_F(ServiceNoteRewriteCoordinatorTest, ApplyOneNanosecondBeforeTheDeadlineGoesAhead) {
  propose();
  const Nanoseconds deadline = std::chrono::duration_cast<Nanoseconds>(
      std::chrono::duration<double>(rewrite_->candidateDeadline()));
  // Stops one millisecond short of the deadline, a margin that the conversion from seconds in a
  // double cannot use up. Together with the test before it, this fixes the boundary from both
  // sides.
  executor_.jump(ClockKind::continuous,
                 deadline - executor_.now(ClockKind::continuous) - std::chrono::milliseconds(1));
  rewrite_->apply(std::nullopt, false);
  settle();
  EXPECT_EQ(wireName(rewrite_->phase()), "APPLIED");
}

TEST_F(ServiceNoteRewriteCoordinatorTest, PartialSelectionsRefusedBeforeAnyRequest) {
  std::vector<std::string> thirteen;
  // Thirteen different ids in the right form, so that this selection can be refused for its size
  // and not for a repeated or malformed entry.
  for (int i = 1; i <= 13; ++i) {
    char id[37];
    std::snprintf(id, sizeof id, "00000000-0000-4000-8000-%012d", i);
    thirteen.push_back(id);
  }
  const std::vector<std::pair<const char*, std::vector<std::string>>> cases = {
      {"none", {}},
      {"thirteen", thirteen},
      {"repeated", {kBlock, kBlock}},
      {"upper case", {"0000000A-0000-4000-8000-000000000000"}},
  };
  for (const auto& [name, ids] : cases) {
    make();
    service_.requests.clear();
    // The service is kept between the cases, and so is its count of job reads. Setting it back
    // makes each case go through the RUNNING step again.
    service_.jobReads = 0;
    editor_->prepared.clear();
    propose();
    const std::size_t sent = service_.requests.size();
    rewrite_->apply(ids, true);
    settle();
    // The selection is checked before anything else happens: not even the re-read of the chosen
    // blocks is sent, and the page is not asked to prepare.
    EXPECT_EQ(service_.requests.size(), sent) << name;
    EXPECT_TRUE(editor_->prepared.empty()) << name;
    EXPECT_EQ(wireName(rewrite_->phase()), "FAILED") << name;
    EXPECT_EQ(rewrite_->status().stage, "TARGET") << name;
  }
}

TEST_F(ServiceNoteRewriteCoordinatorTest, PartialApplyRereadsTheChosenBlocks) {
  service_.answer = [](const Request& r) -> std::optional<json> {
    // The re-read of the candidate is the one request here with a query, which is how this answer
    // and the search below pick it out.
    if (!r.query.empty()) {
      FakeService plain;
      json candidate = plain.byDefault({"/v1/chat/rewrite-candidates/" + kCandidate, "GET"});
      return candidate;
    }
    return std::nullopt;
  };
  propose();
  rewrite_->apply(std::vector<std::string>{kBlock}, true);
  settle();
  EXPECT_EQ(wireName(rewrite_->phase()), "APPLIED");
  const Request* reread = nullptr;
  for (const Request& r : service_.requests)
    if (!r.query.empty()) reread = &r;
  ASSERT_NE(reread, nullptr);
  EXPECT_EQ(reread->query,
            (std::vector<std::pair<std::string, std::string>>{{"selected_blocks", kBlock}}));
  // Unlike an apply of the whole proposal, this body names the blocks and carries a hash of the
  // preview. The hash is checked by its length alone: a SHA-256 of 32 bytes is 64 hex digits.
  const json& body = *service_.last("/apply")->body;
  EXPECT_EQ(body["selected_block_ids"], json::array({kBlock}));
  EXPECT_EQ(body["expected_preview_sha256"].get<std::string>().size(), 64u);
}

TEST_F(ServiceNoteRewriteCoordinatorTest, EditedNoteSendsNothing) {
  propose();
  editor_->target = [] {
    json w = witnessRecord();
    // The user typed after the proposal was made: the local revision goes from 5 to 6 while the
    // saved revision is still 7. The local difference alone is enough to stop the apply, before
    // the page prepares and before anything is sent.
    w["local_revision"] = 6;
    return w;
  };
  rewrite_->apply(std::nullopt, false);
  settle();
  EXPECT_EQ(service_.count("/apply"), 0u);
  EXPECT_TRUE(editor_->prepared.empty());
  EXPECT_EQ(wireName(rewrite_->phase()), "FAILED");
  EXPECT_EQ(rewrite_->status().errorCode, "REWRITE_TARGET_CHANGED");
  EXPECT_EQ(rewrite_->status().message,
            "書き換え対象を確認できませんでした。現在の本文を確認してから、もう一度書き換えを依頼"
            "してください。");
}

TEST_F(ServiceNoteRewriteCoordinatorTest, ApplyFailuresAfterSending) {
  struct Case {
    const char* name;
    std::function<json()> reply;
    bool releases;
    std::string phase;
    std::optional<std::string> release;
    bool dispatchedAfter;
  };
  // A 409 is a definite refusal, so the input is given back, and the outcome stays UNKNOWN if the
  // page does not confirm that. After a 503, a 429 or a note older than the expected revision 7
  // the service may have saved the rewrite, so the input stays held and no release is tried.
  const std::vector<Case> cases = {
      {"409 and the page gave input back",
       []() -> json { throw HTTPFailure(409, "VERSION_CONFLICT"); }, true, "FAILED",
       "SERVER_REJECTED_BEFORE_COMMIT", false},
      {"409, the page did not confirm",
       []() -> json { throw HTTPFailure(409, "VERSION_CONFLICT"); }, false, "UNKNOWN",
       "SERVER_REJECTED_BEFORE_COMMIT", true},
      {"503", []() -> json { throw HTTPFailure(503); }, true, "UNKNOWN", std::nullopt, true},
      {"429", []() -> json { throw HTTPFailure(429); }, true, "UNKNOWN", std::nullopt, true},
      {"an older saved note", [] { return noteWith("x", 6); }, true, "UNKNOWN", std::nullopt, true},
  };
  for (const Case& c : cases) {
    make();
    service_.jobReads = 0;
    editor_->releaseReasons.clear();
    editor_->releases = c.releases;
    service_.answer = [&c](const Request& r) -> std::optional<json> {
      if (r.path.ends_with("/apply")) return c.reply();
      return std::nullopt;
    };
    applyAll();
    EXPECT_EQ(wireName(rewrite_->phase()), c.phase) << c.name;
    EXPECT_EQ(rewrite_->status().stage, "APPLY") << c.name;
    EXPECT_EQ(rewrite_->dispatched(), c.dispatchedAfter) << c.name;
    if (c.release)
      EXPECT_EQ(editor_->releaseReasons, std::vector<std::string>{*c.release}) << c.name;
    else
      EXPECT_TRUE(editor_->releaseReasons.empty()) << c.name;
    // New messages are held back exactly in the cases whose outcome is unknown. A definite failure
    // with the input returned lets the chat go on.
    EXPECT_EQ(rewrite_->blocksNewSend(), c.phase == "UNKNOWN") << c.name;
  }
}

TEST_F(ServiceNoteRewriteCoordinatorTest, ReconcileResendsTheSameApplyOnce) {
  int applies = 0;
  // The counter moves for apply requests alone, because the path is tested first. The first sees 0
  // and fails, and the repeat gets the default answer.
  service_.answer = [&applies](const Request& r) -> std::optional<json> {
    // The first apply is saved but its reply is lost.
    if (r.path.ends_with("/apply") && applies++ == 0) throw HTTPFailure(503);
    return std::nullopt;
  };
  applyAll();
  ASSERT_EQ(wireName(rewrite_->phase()), "UNKNOWN");
  EXPECT_EQ(rewrite_->projection()["canReconcile"], true);
  EXPECT_EQ(rewrite_->status().message,
            "書き換えの処理結果を確認できません。元の依頼を保持しています。「結果を確認」で同じ処理"
            "を確認してください。");
  const Request first = *service_.last("/apply");
  command("RECONCILE_NOTE_REWRITE");
  EXPECT_EQ(wireName(rewrite_->phase()), "APPLIED");
  EXPECT_EQ(rewrite_->status().message, "ノートに変更を反映しました。");
  ASSERT_EQ(service_.count("/apply"), 2u);
  const Request& second = *service_.last("/apply");
  // Compared in canonical form, so the order of the keys does not matter. The same body under the
  // same key is what lets the service recognise the request and not apply the rewrite twice.
  EXPECT_EQ(canonicalJSONData(*second.body), canonicalJSONData(*first.body));
  EXPECT_EQ(second.key, first.key);
  EXPECT_EQ(editor_->published.size(), 1u);
}

TEST_F(ServiceNoteRewriteCoordinatorTest, CommandsOutsideTheirContextChangeNothing) {
  applyAll();
  // Each entry breaks one condition and keeps the others: the epoch of the call, the epoch in the
  // payload, its type (text in place of a number) and the operation. With all four right, this
  // undo would go through, as the first test shows.
  const std::vector<std::pair<std::int64_t, json>> cases = {
      {2, {{"contextEpoch", 1}, {"operationId", rewrite_->operation()}}},
      {1, {{"contextEpoch", 2}, {"operationId", rewrite_->operation()}}},
      {1, {{"contextEpoch", "1"}, {"operationId", rewrite_->operation()}}},
      {1, {{"contextEpoch", 1}, {"operationId", kLease}}},
  };
  for (const auto& [epoch, payload] : cases) rewrite_->handle(epoch, "UNDO_NOTE_REWRITE", payload);
  EXPECT_TRUE(editor_->undone.empty());
}

TEST_F(ServiceNoteRewriteCoordinatorTest, DiscardCancelsWithTheCandidatesIntentVersion) {
  propose();
  previewDiscard_();
  // The phase changes at once, before the stop is sent, so the proposal cannot be applied while it
  // is being discarded.
  EXPECT_EQ(wireName(rewrite_->phase()), "PREPARING");
  EXPECT_EQ(rewrite_->status().stage, "INTENT");
  settle();
  EXPECT_EQ(wireName(rewrite_->phase()), "CANCELED");
  EXPECT_EQ(rewrite_->status().message, "書き換え候補を破棄しました。本文は変更していません。");
  const Request* cancel = service_.last("/cancel");
  ASSERT_NE(cancel, nullptr);
  EXPECT_EQ(cancel->path, "/v1/chat/rewrite-intents/" + kIntent + "/cancel");
  // The intent was at 2; the candidate says the service moved it to 3.
  EXPECT_EQ(*cancel->body, (json{{"expected_version", 3}}));
  EXPECT_EQ(rewrite_->projection()["candidateId"], nullptr);
}

TEST_F(ServiceNoteRewriteCoordinatorTest, UnconfirmedCancelIsRepeatedWithTheSameKey) {
  int cancels = 0;
  service_.answer = [&cancels](const Request& r) -> std::optional<json> {
    if (r.path.ends_with("/cancel") && cancels++ == 0) {
      FakeService plain;
      // As if the job had been read, so that the reply names the job of this rewrite. The version
      // is then the one thing wrong with it.
      plain.jobReads = 1;
      json skipped = plain.byDefault(r);
      // The stop expected version 3, so 4 would confirm it. This reply says 5, and the coordinator
      // does not take it as proof that its own stop was carried out.
      skipped["version"] = skipped["version"].get<int>() + 1;
      return skipped;
    }
    return std::nullopt;
  };
  propose();
  previewDiscard_();
  settle();
  ASSERT_EQ(wireName(rewrite_->phase()), "UNKNOWN");
  EXPECT_EQ(rewrite_->status().stage, "INTENT");
  EXPECT_TRUE(rewrite_->blocksNewSend());
  const Request first = *service_.last("/cancel");
  command("RECONCILE_NOTE_REWRITE");
  EXPECT_EQ(wireName(rewrite_->phase()), "CANCELED");
  const Request& second = *service_.last("/cancel");
  // The repeat keeps both key and body, so asking again about a stop cannot turn into a second,
  // different stop.
  EXPECT_EQ(second.key, first.key);
  EXPECT_EQ(second.body, first.body);
}

TEST_F(ServiceNoteRewriteCoordinatorTest, NewerIntentReplacesTheProposalAfterCancellingIt) {
  propose();
  json newer = intentRecord(kNewerIntent);
  rewrite_->observe(newer, 1);
  EXPECT_EQ(wireName(rewrite_->phase()), "PREPARING");
  EXPECT_EQ(rewrite_->status().message,
            "前の候補を破棄して、新しい書き換え依頼の対象を確認しています。");
  // Pauses the run when the stop of the old intent has been recorded, before the rest of the task.
  // After the second run there is still one stop, and the last lease belongs to the newer intent.
  executor_.runUntil([this] { return service_.count("/cancel") == 1; });
  EXPECT_EQ(*service_.last("/cancel")->body, (json{{"expected_version", 3}}));
  settle();
  EXPECT_EQ(service_.count("/cancel"), 1u);
  EXPECT_EQ(service_.last("/target-lease")->path,
            "/v1/chat/rewrite-intents/" + kNewerIntent + "/target-lease");
  EXPECT_EQ(wireName(rewrite_->phase()), "PROPOSED");
  EXPECT_EQ(rewrite_->projection()["intentId"], kNewerIntent);
  EXPECT_EQ(previews_.size(), 2u);
}

TEST_F(ServiceNoteRewriteCoordinatorTest, LeaseFailures) {
  struct Case {
    const char* name;
    std::function<void(json&)> change;
    std::string phase;
    std::string code;
  };
  // 30001 ms is above what a lease may last, so the reply itself is invalid and the outcome is
  // unknown. Zero is a valid reply about a lease that has run out, and a different target is a
  // valid reply about the wrong text; both are definite failures.
  const std::vector<Case> cases = {
      {"30001 ms", [](json& l) { l["remaining_ms"] = 30001; }, "UNKNOWN",
       "CONNECTION_RESPONSE_INVALID"},
      {"no time left", [](json& l) { l["remaining_ms"] = 0; }, "FAILED",
       "REWRITE_TARGET_LEASE_EXPIRED"},
      {"another target",
       [](json& l) {
         l["target"] = {{"mode", "RANGE"},
                        {"anchor", {{"block_id", kBlock}, {"offset", 0}}},
                        {"focus", {{"block_id", kBlock}, {"offset", 1}}}};
       },
       "FAILED", "REWRITE_TARGET_CHANGED"},
  };
  for (const Case& c : cases) {
    make();
    service_.answer = [&c, this](const Request& r) -> std::optional<json> {
      if (!r.path.ends_with("/target-lease")) return std::nullopt;
      json lease = service_.byDefault(r);
      c.change(lease);
      return lease;
    };
    rewrite_->observe(intentRecord(), 1);
    settle();
    EXPECT_EQ(wireName(rewrite_->phase()), c.phase) << c.name;
    EXPECT_EQ(rewrite_->status().stage, "TARGET") << c.name;
    EXPECT_EQ(rewrite_->status().errorCode, c.code) << c.name;
  }
}

TEST_F(ServiceNoteRewriteCoordinatorTest, InvalidLeaseReplyCanBeDiscardedLocally) {
  service_.answer = [this](const Request& r) -> std::optional<json> {
    if (!r.path.ends_with("/target-lease")) return std::nullopt;
    json lease = service_.byDefault(r);
    lease["remaining_ms"] = 30001;
    return lease;
  };
  rewrite_->observe(intentRecord(), 1);
  settle();
  ASSERT_EQ(wireName(rewrite_->phase()), "UNKNOWN");
  ASSERT_TRUE(rewrite_->blocksNewSend());
  // Resending gets the same answer again ...
  const Request first = *service_.last("/target-lease");
  command("RECONCILE_NOTE_REWRITE");
  EXPECT_EQ(wireName(rewrite_->phase()), "UNKNOWN");
  EXPECT_EQ(service_.last("/target-lease")->key, first.key);
  EXPECT_EQ(service_.last("/target-lease")->body, first.body);
  // ... so the user ends it: nothing reached the note.
  const std::size_t sent = service_.requests.size();
  command("DISCARD_NOTE_REWRITE");
  EXPECT_EQ(wireName(rewrite_->phase()), "CANCELED");
  EXPECT_FALSE(rewrite_->blocksNewSend());
  // Ending it here is purely local, whereas discarding a proposal sends a stop to the service.
  EXPECT_EQ(service_.requests.size(), sent);
}

TEST_F(ServiceNoteRewriteCoordinatorTest, JobThatNeverFinishesIsReadExactly125Times) {
  service_.answer = [](const Request& r) -> std::optional<json> {
    if (!r.path.starts_with("/v1/jobs/")) return std::nullopt;
    // A new fake for each read, so its count is 0 each time and the job never gets past RUNNING.
    FakeService plain;
    return plain.byDefault(r);  // its first read: RUNNING
  };
  rewrite_->observe(intentRecord(), 1);
  settle();
  std::size_t reads = 0;
  for (const Request& r : service_.requests) reads += r.path.starts_with("/v1/jobs/") ? 1 : 0;
  // The reading is bounded, and running out of reads is a definite failure with a timeout code. It
  // does not become UNKNOWN, because no change to the note was ever sent.
  EXPECT_EQ(reads, 125u);
  EXPECT_EQ(wireName(rewrite_->phase()), "FAILED");
  EXPECT_EQ(rewrite_->status().errorCode, "REWRITE_PROVIDER_TIMEOUT");
  EXPECT_EQ(rewrite_->status().stage, "GENERATION");
}

TEST_F(ServiceNoteRewriteCoordinatorTest, StaleAfterPreparingGivesTheInputBack) {
  propose();
  // Makes the apply stale at the worst moment: the page goes on to take the input, but the task
  // that asked for it is no longer current. The input still has to be given back, or the editor
  // would stay locked with no rewrite to unlock it.
  editor_->prepare = [this] {
    // The chat moved to another thread while the page was preparing.
    rewrite_->contextChanged();
  };
  rewrite_->apply(std::nullopt, false);
  // The release comes first and the identity goes after it, since the coordinator keeps the
  // identity for as long as the page has not answered that the input is back.
  executor_.runUntil([this] { return !editor_->releaseReasons.empty(); });
  executor_.runUntil([this] { return !rewrite_->identity(); });
  EXPECT_EQ(editor_->releaseReasons, std::vector<std::string>{"CANCELED_BEFORE_DISPATCH"});
  EXPECT_FALSE(rewrite_->identity());
  EXPECT_EQ(service_.count("/apply"), 0u);
  EXPECT_FALSE(rewrite_->blocksNewSend());
}

TEST_F(ServiceNoteRewriteCoordinatorTest, HistoryRequestsRefusedOrFailing) {
  applyAll();
  json other = historyRequest();
  // The applied candidate has version 1, so this request concerns another state of it. The next
  // one names a candidate the coordinator does not know. Both are turned down without leaving
  // anything behind that would block the chat.
  other["candidate_version"] = 2;
  EXPECT_FALSE(rewrite_->acceptHistory(other, json::object(), false));
  other = historyRequest();
  other["candidate_id"] = kLease;
  EXPECT_FALSE(rewrite_->acceptHistory(other, json::object(), false));
  EXPECT_FALSE(rewrite_->blocksNewSend());

  // Aliases the service did not restore: the outcome is unknown.
  service_.answer = [](const Request& r) -> std::optional<json> {
    if (!r.path.ends_with("/history")) return std::nullopt;
    // Version, hash and note are what a correct undo would bring, so the empty alias list is the
    // one thing that can make this reply unacceptable.
    return json{{"note", noteWith("予算の確認", 9)},
                {"history_version", 2},
                {"source_content_sha256", std::string(64, 'd')},
                {"block_aliases", json::array()}};
  };
  EXPECT_TRUE(rewrite_->acceptHistory(historyRequest(), json::object(), false));
  settle();
  EXPECT_EQ(wireName(rewrite_->phase()), "UNKNOWN");
  EXPECT_EQ(rewrite_->status().stage, "APPLY");
}

// An undo is sent only while the page holds exactly it, prepared and
// without a composition: otherwise nothing reaches the service and the
// held input is what is left to give back.
TEST_F(ServiceNoteRewriteCoordinatorTest, APageThatDoesNotHoldTheUndoSendsNone) {
  struct Case {
    const char* name;
    std::function<void(FakeEditor&)> page;
  };
  // Each page differs from the default in a single point, which shows that each of the three
  // conditions is enough on its own to hold the undo back.
  const std::vector<Case> cases = {
      {"composing", [](FakeEditor& e) { e.composing = true; }},
      {"another prepared token", [](FakeEditor& e) { e.statusToken = kLease; }},
      {"nothing prepared", [](FakeEditor& e) { e.statusState = "ABSENT"; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Editor and service are replaced before make(), because the new coordinator takes a weak
    // reference to the editor that is there at that time.
    editor_ = std::make_shared<FakeEditor>();
    service_ = FakeService();
    make();
    applyAll();
    // Changed after the apply has finished, so the rewrite itself goes through and it is the undo
    // that meets this page.
    c.page(*editor_);
    EXPECT_TRUE(rewrite_->acceptHistory(historyRequest(), json::object(), false));
    settle();
    EXPECT_EQ(service_.count("/history"), 0u);
    EXPECT_EQ(wireName(rewrite_->phase()), "FAILED");
    // The fake page would confirm a release, yet the status stays at RELEASE: the input is still
    // held and waits for the retry, which another test sends.
    EXPECT_EQ(rewrite_->status().stage, "RELEASE");
    EXPECT_EQ(rewrite_->status().errorCode, "NOTE_REWRITE_INPUT_RELEASE_UNCONFIRMED");
  }
}

TEST_F(ServiceNoteRewriteCoordinatorTest, ReleaseRetryReadsTheHoldAgain) {
  applyAll();
  // The page is holding the input for a reason of its own. This gets the BLOCKED code, while a
  // page that merely fails to confirm gets UNCONFIRMED.
  editor_->ordinaryBlocked = true;
  EXPECT_TRUE(rewrite_->acceptHistory(historyRequest(), json::object(), false));
  settle();
  EXPECT_EQ(rewrite_->status().errorCode, "NOTE_REWRITE_INPUT_RELEASE_BLOCKED");
  EXPECT_EQ(service_.count("/history"), 0u);
  // The page's own hold ended; the retry finds out and gives the input back.
  editor_->ordinaryBlocked = false;
  editor_->releaseReasons.clear();
  // With an undo waiting to be given back, discarding works as the retry. It reads the page's
  // state anew, so the ended hold is noticed without any further request to the service.
  rewrite_->discard(false);
  settle();
  EXPECT_EQ(editor_->releaseReasons, std::vector<std::string>{"CANCELED_BEFORE_DISPATCH"});
  EXPECT_FALSE(rewrite_->identity());
  EXPECT_FALSE(rewrite_->blocksNewSend());
}

TEST_F(ServiceNoteRewriteCoordinatorTest, UnconfirmedPublicationOffersTheLatestNote) {
  editor_->publishes = false;
  std::vector<std::pair<std::optional<json>, std::optional<json>>> asked;
  bool opens = false;
  // The choice is captured by reference, so the same callback can decline the first time and
  // accept the second.
  rewrite_->onLoadLatest = [&asked, &opens](std::optional<json> saved,
                                            std::optional<json> expected) -> Task<bool> {
    asked.emplace_back(saved, expected);
    co_return opens;
  };
  applyAll();
  // The phase is APPLIED although the page did not confirm, because the service has saved the
  // rewrite and only its display is in doubt. New messages stay blocked until the page and the
  // saved note are known to agree.
  ASSERT_EQ(wireName(rewrite_->phase()), "APPLIED");
  EXPECT_EQ(rewrite_->status().errorCode, "NOTE_REWRITE_PUBLICATION_UNCONFIRMED");
  EXPECT_EQ(rewrite_->projection()["canLoadLatest"], true);
  EXPECT_TRUE(rewrite_->blocksNewSend());
  // Declined: nothing changes.
  command("LOAD_LATEST_NOTE_REWRITE");
  ASSERT_EQ(asked.size(), 1u);
  EXPECT_EQ(asked[0].first, noteWith("予算の確認（改稿）", 8));
  EXPECT_EQ((*asked[0].second)["id"], kCandidate);
  EXPECT_TRUE(rewrite_->identity());
  // Opened: the held input is no longer the rewrite's.
  opens = true;
  command("LOAD_LATEST_NOTE_REWRITE");
  EXPECT_EQ(asked.size(), 2u);
  EXPECT_FALSE(rewrite_->identity());
  EXPECT_EQ(wireName(rewrite_->phase()), "HIDDEN");
  EXPECT_FALSE(rewrite_->blocksNewSend());
}

TEST_F(ServiceNoteRewriteCoordinatorTest, EveryProjectionOfRandomCommandsPassesTheWireCheck) {
  // A fixed seed together with plain remainders gives the same sequence of steps on each platform,
  // so a failure at step i can be run again.
  std::mt19937 random(41);
  const std::vector<std::function<void()>> steps = {
      [this] { rewrite_->observe(intentRecord(), 1); },
      [this] {
        // Static, so that ids keep rising over the whole run. An id used twice would be ignored as
        // already taken.
        static int n = 0;
        char id[37];
        std::snprintf(id, sizeof id, "0b5c2f1e-9d3a-4c8b-a1e2-%012d", ++n);
        rewrite_->observe(intentRecord(id), 1);
      },
      [this] { rewrite_->apply(std::nullopt, true); },
      [this] { rewrite_->apply(std::vector<std::string>{kBlock}, true); },
      [this] { rewrite_->discard(false); },
      [this] { command("RECONCILE_NOTE_REWRITE"); },
      [this] { command("UNDO_NOTE_REWRITE"); },
      [this] { command("RETRY_NOTE_REWRITE_INPUT_RELEASE"); },
      [this] { rewrite_->acceptHistory(historyRequest(), json::object(), false); },
      [this] { rewrite_->contextChanged(); },
      [this] { executor_.jump(ClockKind::continuous, std::chrono::minutes(5)); },
      [this] { editor_->releases = !editor_->releases; },
      [this] {
        service_.answer = [](const Request& r) -> std::optional<json> {
          // Just the requests that would change something fail; other methods keep their default
          // answers. This produces unknown outcomes in the middle of a rewrite.
          if (r.method == "POST") throw HTTPFailure(503);
          return std::nullopt;
        };
      },
      [this] {
        service_.answer = [](const Request&) -> std::optional<json> { return std::nullopt; };
      },
      [this] { settle(); },
  };
  for (int i = 0; i < 400; ++i) {
    steps[random() % steps.size()]();
    // The condition is never true, so the 10 ms limit ends the run. Tasks get a little time and
    // are often still under way when the next step interrupts them.
    executor_.runUntil([] { return false; }, std::chrono::milliseconds(10));
    const json slot = rewrite_->projection();
    ASSERT_TRUE(NoteRewriteWire::projection(&slot)) << i << " " << slot.dump();
  }
  EXPECT_TRUE(refusedProjections_.empty()) << refusedProjections_.front();
}

// The retry of an input release: a rewrite never sent only gives the input
// back; a sent one is shown first when the page still holds it prepared,
// then released and settled.
TEST_F(ServiceNoteRewriteCoordinatorTest, ReleaseRetryTable) {
  struct Case {
    const char* name;
    // False stands for an undo the page's state kept from being sent, true for a rewrite the
    // service has saved but the page did not confirm. The two set-ups below produce these states.
    bool sent;
    std::function<void(FakeEditor&)> page;
    std::string phase;
    std::optional<std::string> stage;
    std::optional<std::string> code;
    std::vector<std::string> reasons;
    // How often the retry itself shows the note again. It is 1 only where the page still holds the
    // sent rewrite as prepared, and 0 where it shows the note already or cannot say.
    int republished;
  };
  const std::vector<Case> cases = {
      {"unsent, released",
       false,
       [](FakeEditor&) {},
       "FAILED",
       "TARGET",
       std::nullopt,
       {"CANCELED_BEFORE_DISPATCH"},
       0},
      {"unsent, abandoned instead",
       false,
       [](FakeEditor& e) { e.releases = false; },
       "FAILED",
       "TARGET",
       std::nullopt,
       {"CANCELED_BEFORE_DISPATCH"},
       0},
      {"unsent, kept",
       false,
       [](FakeEditor& e) {
         // Both answers have to be false for an unsent rewrite to stay held. The case before this
         // one refuses just the release and still gets the input back, by abandoning what was
         // never prepared.
         e.releases = false;
         e.abandons = false;
       },
       "FAILED",
       "RELEASE",
       "NOTE_REWRITE_INPUT_RELEASE_UNCONFIRMED",
       {"CANCELED_BEFORE_DISPATCH"},
       0},
      {"unsent, held by a save failure",
       false,
       [](FakeEditor& e) { e.ordinaryBlocked = true; },
       "FAILED",
       "RELEASE",
       "NOTE_REWRITE_INPUT_RELEASE_BLOCKED",
       {},
       0},
      {"sent, still prepared",
       true,
       [](FakeEditor& e) { e.publishes = true; },
       "APPLIED",
       std::nullopt,
       std::nullopt,
       {"APPLIED_NATIVE_SETTLED"},
       1},
      {"sent, still prepared, not shown",
       true,
       [](FakeEditor&) {},
       "APPLIED",
       "PUBLISH",
       "NOTE_REWRITE_PUBLICATION_UNCONFIRMED",
       {},
       1},
      {"sent, already shown",
       true,
       [](FakeEditor& e) { e.statusState = "APPLIED"; },
       "APPLIED",
       std::nullopt,
       std::nullopt,
       {"APPLIED_NATIVE_SETTLED"},
       0},
      {"sent, page unsure",
       true,
       [](FakeEditor& e) { e.statusState = "UNCONFIRMED"; },
       "APPLIED",
       "PUBLISH",
       "NOTE_REWRITE_PUBLICATION_UNCONFIRMED",
       {},
       0},
      {"sent, release refused",
       true,
       [](FakeEditor& e) {
         // The page still offers to abandon here, but a sent rewrite does not take that way out:
         // once the service has saved it, a refused release leaves the input held.
         e.statusState = "ABSENT";
         e.releases = false;
       },
       "APPLIED",
       "RELEASE",
       "NOTE_REWRITE_INPUT_RELEASE_UNCONFIRMED",
       {"APPLIED_NATIVE_SETTLED"},
       0},
      {"sent, held by a save failure",
       true,
       [](FakeEditor& e) { e.ordinaryBlocked = true; },
       "APPLIED",
       "RELEASE",
       "NOTE_REWRITE_INPUT_RELEASE_BLOCKED",
       {},
       0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    editor_ = std::make_shared<FakeEditor>();
    service_ = FakeService();
    make();
    if (c.sent) {
      // Saved, but the page did not confirm it shows the result.
      editor_->publishes = false;
      // With publishing off, the rewrite is saved and the display stays open, so the status stops
      // at PUBLISH. This is the starting point of the sent cases.
      applyAll();
      ASSERT_EQ(rewrite_->status().stage, "PUBLISH");
    } else {
      // An undo that could not be sent: the page was composing.
      applyAll();
      // Composing keeps the undo from being sent and is switched off again below, so the retry
      // meets an ordinary page and the case alone decides what happens.
      editor_->composing = true;
      ASSERT_TRUE(rewrite_->acceptHistory(historyRequest(), json::object(), false));
      settle();
      ASSERT_EQ(rewrite_->status().stage, "RELEASE");
      editor_->composing = false;
    }
    editor_->releaseReasons.clear();
    // A sent case has already published once by now. The count is taken here so that the retry's
    // own publications are measured.
    const std::size_t published = editor_->published.size();
    c.page(*editor_);
    command("RETRY_NOTE_REWRITE_INPUT_RELEASE");
    EXPECT_EQ(wireName(rewrite_->phase()), c.phase);
    EXPECT_EQ(rewrite_->status().stage, c.stage);
    EXPECT_EQ(rewrite_->status().errorCode, c.code);
    EXPECT_EQ(editor_->releaseReasons, c.reasons);
    EXPECT_EQ(editor_->published.size() - published, static_cast<std::size_t>(c.republished));
    // The input is back when exactly one release was asked for and no error code is left. A
    // refused release has its one reason but also a code, and a blocked one has no reason at all;
    // in both the identity is kept for another try.
    const bool settledOrReleased = c.reasons.size() == 1 && !c.code;
    EXPECT_EQ(rewrite_->identity().has_value(), !settledOrReleased);
    EXPECT_EQ(service_.count("/history"), 0u);
  }
}

// An undo waits for the open intent to be stopped; the service refuses the
// stop outright. The undo is never sent, the refusal is named, and giving
// the input back ends it without touching the note.
TEST_F(ServiceNoteRewriteCoordinatorTest, AnUndoWhoseStopIsRefusedEndsWithTheRefusalNamed) {
  struct Case {
    int status;
    bool definite;
  };
  // 409 and 404 are final answers to the stop. 429 and 408 say nothing about whether it would be
  // carried out, so they leave the stop open to be asked again.
  for (const Case& c : std::vector<Case>{{409, true}, {404, true}, {429, false}, {408, false}}) {
    SCOPED_TRACE(c.status);
    editor_ = std::make_shared<FakeEditor>();
    service_ = FakeService();
    make();
    applyAll();
    ASSERT_EQ(wireName(rewrite_->phase()), "APPLIED");
    // A newer intent is proposed before the user undoes the applied one.
    rewrite_->observe(intentRecord(kNewerIntent), 1);
    settle();
    ASSERT_EQ(wireName(rewrite_->phase()), "PROPOSED");
    const HTTPFailure refusal(c.status, "VERSION_CONFLICT", "req-41");
    service_.answer = [&refusal](const Request& r) -> std::optional<json> {
      if (r.path.ends_with("/cancel")) throw refusal;
      return std::nullopt;
    };
    // The identity is kept as it is given, so a small marker is enough to check later that exactly
    // this one is still held.
    ASSERT_TRUE(rewrite_->acceptHistory(historyRequest(), json{{"held", true}}, false));
    settle();
    EXPECT_EQ(service_.count("/history"), 0u);
    if (!c.definite) {
      // Asking again may succeed: the stop stays what failed.
      EXPECT_EQ(rewrite_->status().stage, "INTENT");
      EXPECT_NE(rewrite_->status().errorCode, "NOTE_REWRITE_INPUT_RELEASE_UNCONFIRMED");
      continue;
    }
    EXPECT_EQ(wireName(rewrite_->phase()), "FAILED");
    EXPECT_EQ(rewrite_->status().stage, "RELEASE");
    EXPECT_EQ(rewrite_->status().errorCode, "NOTE_REWRITE_INPUT_RELEASE_UNCONFIRMED");
    // The cause comes from the same function the coordinator's text is compared with, so the test
    // fixes the sentences around it and their order for each status.
    const std::string cause = NoteRewriteTexts::cancelRejectionCause(refusal);
    EXPECT_EQ(rewrite_->status().message,
              "元に戻す操作は本文へ送信していません。" + cause +
                  "元の停止依頼と原稿を保持しています。「操作の再開を確認」で未反映の元に戻す操作"
                  "だけを取り消し、編集を再開できます。");
    EXPECT_EQ(rewrite_->identity(), (json{{"held", true}}));

    editor_->releaseReasons.clear();
    command("RETRY_NOTE_REWRITE_INPUT_RELEASE");
    EXPECT_EQ(editor_->releaseReasons, std::vector<std::string>{"CANCELED_BEFORE_DISPATCH"});
    EXPECT_EQ(wireName(rewrite_->phase()), "FAILED");
    EXPECT_EQ(rewrite_->status().stage, "INTENT");
    EXPECT_EQ(rewrite_->status().errorCode, "VERSION_CONFLICT");
    // The status after the release goes back to the stop that was refused, with its code, its HTTP
    // status and its request id. The refusal therefore has to be kept while the release runs, as
    // this is where it is finally shown.
    EXPECT_EQ(rewrite_->status().httpStatus, c.status);
    EXPECT_EQ(rewrite_->status().requestID, refusal.requestID());
    EXPECT_EQ(rewrite_->status().message,
              "元に戻す操作は反映せず、編集を再開しました。" + cause +
                  "元の停止依頼を保持しています。現在のノートで新しく依頼できます。");
    EXPECT_FALSE(rewrite_->identity());
    EXPECT_FALSE(rewrite_->blocksNewSend());
    const json slot = rewrite_->projection();
    EXPECT_TRUE(NoteRewriteWire::projection(&slot)) << slot.dump();
  }
}

// The refusal of an undo's stop belongs to that undo: a rewrite taken up
// later whose input cannot be given back says so in its own words.
TEST_F(ServiceNoteRewriteCoordinatorTest, ALaterRewriteDoesNotReportAnEarlierUndosRefusal) {
  applyAll();
  rewrite_->observe(intentRecord(kNewerIntent), 1);
  settle();
  ASSERT_EQ(wireName(rewrite_->phase()), "PROPOSED");
  service_.answer = [](const Request& r) -> std::optional<json> {
    if (r.path.ends_with("/cancel")) throw HTTPFailure(409, "VERSION_CONFLICT", "req-41");
    return std::nullopt;
  };
  ASSERT_TRUE(rewrite_->acceptHistory(historyRequest(), json{{"held", true}}, false));
  settle();
  command("RETRY_NOTE_REWRITE_INPUT_RELEASE");
  ASSERT_EQ(rewrite_->status().errorCode, "VERSION_CONFLICT");
  ASSERT_FALSE(rewrite_->identity());

  service_.answer = [](const Request&) { return std::nullopt; };
  // A third id, because the first two have been taken up on this coordinator. The stop works again
  // by now, so nothing of the earlier undo should be left to report.
  rewrite_->observe(intentRecord(kLaterIntent), 1);
  settle();
  ASSERT_EQ(wireName(rewrite_->phase()), "PROPOSED") << rewrite_->status().message;
  // The page takes the proposal but fails it, and then cannot give the
  // input back.
  editor_->prepare = [] { throw SummaryInputFailure(SummaryInputFailure::Kind::blocked); };
  // Neither way of returning the input works, so the rewrite ends at RELEASE. A refusal kept from
  // the earlier undo would put its cause into this message, which is checked in full below.
  editor_->releases = false;
  editor_->abandons = false;
  rewrite_->apply(std::nullopt, true);
  settle();
  EXPECT_EQ(service_.count("/apply"), 1u) << "only the first rewrite's";
  EXPECT_EQ(rewrite_->status().stage, "RELEASE");
  EXPECT_EQ(rewrite_->status().message,
            "本文への書き換えはまだ送信していません。入力の再開を確認できないため、原稿を保持して"
            "います。原稿をコピーできます。候補を破棄すると、操作の再開をもう一度確認します。");
}

// The owner of a candidate makes the coordinator that gives back the input
// of a history request it did not take; it acts even while the chat is not
// shown, and tells the editor once the input is back.
TEST_F(ServiceNoteRewriteCoordinatorTest, ARecoveryGivesTheInputBackAndSaysSo) {
  struct Case {
    const char* name;
    bool releases;
    bool abandons;
    bool released;
  };
  const std::vector<Case> cases = {
      {"released", true, false, true},
      {"abandoned", false, true, true},
      {"kept by the page", false, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    editor_ = std::make_shared<FakeEditor>();
    service_ = FakeService();
    make();
    applyAll();
    bool shown = false;
    // Bound on the owner, yet it also decides below whether the recovery reacts to a discard. The
    // flag is read at each call, so changing it later takes effect.
    rewrite_->bindInteraction([&shown] { return shown; }, [&shown] { return shown; });
    editor_->releases = c.releases;
    editor_->abandons = c.abandons;
    editor_->releaseReasons.clear();
    int released = 0;
    const json request = historyRequest();
    auto made = rewrite_->rejectedHistoryRecovery(request, json{{"held", true}}, editor_,
                                                  [&released] { ++released; });
    // The task, the status and the identity are not part of the interface the owner returns, so
    // the test needs the concrete type.
    auto recovery = std::dynamic_pointer_cast<ServiceNoteRewriteCoordinator>(made);
    ASSERT_TRUE(recovery);
    EXPECT_TRUE(recovery->rejectedHistoryOnly());
    EXPECT_FALSE(rewrite_->rejectedHistoryOnly());
    EXPECT_EQ(json(recovery->operation()), request["operation_id"]);
    // The executor has not run since the recovery was made. It starts out as a failed release and
    // not as HIDDEN, so the held input is visible while the page is still being asked.
    EXPECT_EQ(wireName(recovery->phase()), "FAILED") << "reported before the page answers";
    EXPECT_EQ(recovery->status().stage, "RELEASE");
    executor_.runUntil([&recovery] { return !recovery->taskRunning(); });
    // A release is asked for in all three cases, also where abandoning is what works in the end.
    // This happens although the chat is not shown, which a discard from the user would need.
    EXPECT_EQ(editor_->releaseReasons, std::vector<std::string>{"CANCELED_BEFORE_DISPATCH"});
    EXPECT_EQ(released, c.released ? 1 : 0);
    EXPECT_EQ(recovery->identity().has_value(), !c.released);
    EXPECT_EQ(recovery->status().stage, c.released ? "TARGET" : "RELEASE");
    EXPECT_EQ(service_.count("/history"), 0u);
    EXPECT_EQ(service_.count("/cancel"), 0u);
    // The owner itself is untouched.
    EXPECT_EQ(wireName(rewrite_->phase()), "APPLIED");
    EXPECT_FALSE(rewrite_->identity());
    if (c.released) continue;

    // Hidden, a discard of the recovery does nothing; shown, it retries.
    editor_->releases = true;
    recovery->discard(false);
    executor_.runUntil([&recovery] { return !recovery->taskRunning(); });
    // The page would agree by now, so it is the hidden chat alone that keeps this discard from
    // doing anything.
    EXPECT_EQ(released, 0);
    shown = true;
    recovery->discard(false);
    executor_.runUntil([&recovery] { return !recovery->taskRunning(); });
    // Told once, on the retry that succeeded. The attempts before it did not report a return that
    // had not happened.
    EXPECT_EQ(released, 1);
    EXPECT_FALSE(recovery->identity());
  }
}

// Before a stop, the request whose answer never came is asked again with
// its own body and key, so the stop names the version the service holds.
TEST_F(ServiceNoteRewriteCoordinatorTest, AStopFirstRepeatsTheRequestWhoseAnswerIsUnknown) {
  struct Case {
    const char* name;
    // The request that fails first ("/target-lease" or the candidates').
    std::string failing;
    // Its answer when repeated; none for the default.
    std::function<std::optional<json>(FakeService&, const Request&)> repeat;
    std::optional<int> expectedVersion;  // none: the stop fails, no cancel
  };
  // Takes the normal reply and spoils or moves one value of it. The change is captured by value
  // because the returned function is stored in the table and called much later.
  auto with = [](std::function<void(json&)> change) {
    return [change](FakeService& s, const Request& r) -> std::optional<json> {
      json reply = s.byDefault(r);
      change(reply);
      return reply;
    };
  };
  const std::string candidates = "/v1/chat/rewrite-candidates";
  // With a good repeat the stop uses the version that repeat reports: 3 from the candidate
  // request, or 4 from the lease that is made to say so. A repeat that is out of shape or about
  // another meeting gives no version to rely on, so no stop is sent.
  const std::vector<Case> cases = {
      {"candidate request", candidates, with([](json&) {}), 3},
      {"candidate reply with an extra key", candidates, with([](json& r) { r["x"] = 1; }),
       std::nullopt},
      {"candidate reply with a job id that is no UUID", candidates,
       with([](json& r) { r["job_id"] = "job"; }), std::nullopt},
      {"candidate reply at intent version 0", candidates,
       with([](json& r) { r["intent_version"] = 0; }), std::nullopt},
      {"lease", "/target-lease", with([](json& r) { r["intent_version"] = 4; }), 4},
      {"lease reply for another meeting", "/target-lease",
       with([](json& r) { r["meeting_id"] = kLease; }), std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    editor_ = std::make_shared<FakeEditor>();
    service_ = FakeService();
    make();
    int seen = 0;
    service_.answer = [&c, &seen, this](const Request& r) -> std::optional<json> {
      // The count is 1 after the failure and 2 after the repeat, so this holds for a stop sent
      // after the repeat. No job was read in this run and the default would answer without a job
      // id; the lease cases made no job and keep that answer.
      if (r.path.ends_with("/cancel") && seen > 1 && c.failing != "/target-lease") {
        // The repeated candidate request made the job the stop now names.
        json stopped = service_.byDefault(r);
        stopped["rewrite_job_id"] = kJob;
        return stopped;
      }
      if (!r.path.ends_with(c.failing)) return std::nullopt;
      if (seen++ == 0) throw HTTPFailure(422, "REWRITE_TARGET_CHANGED");
      return c.repeat(service_, r);
    };
    rewrite_->observe(intentRecord(), 1);
    settle();
    ASSERT_EQ(wireName(rewrite_->phase()), "FAILED");
    const Request first = *service_.last(c.failing);
    command("DISCARD_NOTE_REWRITE");
    ASSERT_EQ(service_.count(c.failing), 2u);
    const Request& repeated = *service_.last(c.failing);
    EXPECT_EQ(repeated.key, first.key);
    EXPECT_EQ(repeated.body, first.body);
    if (!c.expectedVersion) {
      EXPECT_EQ(service_.count("/cancel"), 0u);
      // The failure is filed under the stop and not under the request that was repeated, since the
      // stop is what the user asked for and what can be tried again.
      EXPECT_EQ(rewrite_->status().stage, "INTENT");
      EXPECT_NE(wireName(rewrite_->phase()), "CANCELED");
      continue;
    }
    const Request* cancel = service_.last("/cancel");
    ASSERT_NE(cancel, nullptr);
    EXPECT_EQ(*cancel->body, (json{{"expected_version", *c.expectedVersion}}));
    EXPECT_EQ(wireName(rewrite_->phase()), "CANCELED");
  }

  // Nothing was left unanswered: the stop is sent straight away.
  editor_ = std::make_shared<FakeEditor>();
  service_ = FakeService();
  make();
  propose();
  // The candidate reply had already told the version, so exactly one more request is expected: the
  // stop, with no repeat in front of it.
  const std::size_t before = service_.requests.size();
  command("DISCARD_NOTE_REWRITE");
  ASSERT_EQ(service_.requests.size(), before + 1);
  EXPECT_TRUE(service_.requests.back().path.ends_with("/cancel"));
}
}  // namespace
}  // namespace rewrite_coordinator_test
}  // namespace norvale
