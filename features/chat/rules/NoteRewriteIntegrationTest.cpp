/*
 * Runs the chat and note rewrite coordinators against a service double, from the question in the
 * chat to the saved note. The fixture seeds the same note in the double's store and in a fake
 * editor, then gives both coordinators one session client. Tests drive the GLib loop until the
 * latest chat state meets a condition, since replies arrive only while the loop turns. `propose()`
 * comes first in each test, because apply, undo, reconcile and discard all need the candidate it
 * brings. Results are checked in the chat state, the editor, the store and the recorded requests.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "base/async/Clock.h"
#include "base/async/Sleep.h"
#include "base/crypto/Sha256.h"
#include "base/crypto/UUID.h"
#include "base/json/CanonicalJSON.h"
#include "features/chat/rules/ServiceChatCoordinator.h"
#include "features/notes/rewrite/NoteRewriteUndoTarget.h"
#include "features/notes/rewrite/RewriteEditor.h"
#include "features/notes/rewrite/coordinator/ServiceNoteRewriteCoordinator.h"
#include "features/session/client/APIClient.h"
#include "platform/glib/GLibExecutor.h"
#include "platform/glib/GLibTestLoop.h"
#include "platform/soup/SoupHTTPTransport.h"
#include "service-double/ChatRoutes.h"
#include "service-double/MeetingRoutes.h"
#include "service-double/RewriteRoutes.h"
#include "service-double/ScriptedReply.h"
#include "service-double/ServiceDouble.h"
#include "service-double/ServiceDoubleThread.h"
#include "service-double/SessionRoutes.h"
#include "service-double/SummaryRoutes.h"

namespace norvale {
namespace rewrite_integration_test {

using namespace std::chrono_literals;
using json = nlohmann::json;
using servicedouble::ScriptedReply;

constexpr const char* kUser = "00000000-0000-4000-8000-00000000a001";
constexpr const char* kWorkspace = "00000000-0000-4000-8000-00000000b001";
// Registered with the double and handed to the client in the fixture; the two must stay equal for
// the client's calls to be accepted.
constexpr const char* kAccess = "rewrite-integration-access";
constexpr const char* kModel = "norvale-standard";
// The note's blocks in order: the first holds text and the second is empty, so a test can tell
// which of them a rewrite touched.
constexpr const char* kFirst = "00000000-0000-4000-8000-0000000d0001";
constexpr const char* kSecond = "00000000-0000-4000-8000-0000000d0002";

// Builds one entry of a note's `blocks`: the block itself beside its version. `json::array` is
// spelled out because a bare brace list could be read as an object, and empty braces would give
// null instead of an empty list.
json paragraph(const char* id, const char* text) {
  return {
      {"block",
       {{"id", id},
        {"parent_id", nullptr},
        {"kind", "PARAGRAPH"},
        {"level", nullptr},
        {"checked", nullptr},
        {"inlines", json::array({{{"text", text}, {"marks", json::array()}, {"href", nullptr}}})},
        {"image_attachment_id", nullptr}}},
      {"version", 1}};
}

// Hashes only the `block` part of each entry, in order. Versions stay out, so a note whose block
// goes from version 1 to 2 with the same content keeps its digest, while swapping two different
// blocks changes it.
std::string contentDigest(const json& blocks) {
  json content = json::array();
  for (const json& entry : blocks) content.push_back(entry["block"]);
  return crypto::sha256Hex(canonicalJSONData(content));
}

// The page as far as the rewrite needs it: it shows what it is sent and
// prepares undo and redo from the notes it saw, as the editor page does.
class PageEditor final : public RewriteEditor {
 public:
  // Seeded by the fixture with the stored note. Its `revision` and `order_version` are what the
  // page reports as its own, so it has to be replaced as a whole note, not by its blocks alone.
  json shown;                // the note on screen
  std::optional<json> held;  // the identity the input is held for
  // Renewed at each prepare and at each history request. It keeps its old value after a release,
  // but `rewriteStatus` reports it only while `held` is set.
  std::string token;
  // Goes from ABSENT to PREPARED when input is held, to APPLIED when a note is published, and back
  // to ABSENT on release.
  std::string state = "ABSENT";
  std::vector<std::string> releases;
  // An undo ask is only recorded. The test then plays the page's part itself by building the
  // request with `historyRequest`.
  std::vector<NoteRewriteUndoTarget> undoAsks;
  // Per candidate: the note before and after it was applied.
  std::map<std::string, std::pair<json, json>> steps;

  std::uint64_t serial() const override { return 1; }
  std::string_view initializationStage() const override { return "APPLIED"; }
  const std::optional<Binding>& binding() const override { return binding_; }
  std::shared_ptr<NoteRewriteCoordinator> activeRewriteHistory() const override { return {}; }
  void setRewriteHistoryAttention(HistoryAttention) override {}
  void showRewriteReview(const json&, const json&, std::int64_t, ReviewCompletion) override {}
  void focusRewriteReview() override {}
  void closeRewriteReview() override {}
  void focusEditor() override {}
  // The operation and token are null unless input is held. The local revision is the same 4 that
  // `rewriteTarget` and `historyRequest` give, so the page looks unedited for the whole run.
  Task<json> rewriteStatus() override {
    co_return json{{"state", state},
                   {"operation_id", held ? (*held)["operation_id"] : json(nullptr)},
                   {"prepared_token", held ? json(token) : json(nullptr)},
                   {"local_revision", 4},
                   {"composing", false},
                   {"ordinary_blocked", false}};
  }
  Task<bool> waitForInitialAdmission(std::string, std::function<bool()>) override {
    co_return true;
  }
  // Takes both note versions from `shown`, so a target asked for after an apply names the new
  // revision without further bookkeeping.
  Task<json> rewriteTarget(std::string, std::function<bool()>) override {
    co_return json{{"session_id", "s"},
                   {"document_handle", "h"},
                   {"nonce", "n"},
                   {"local_revision", 4},
                   {"selection_revision", 4},
                   {"revision", shown["revision"]},
                   {"order_version", shown["order_version"]},
                   {"target", {{"mode", "WHOLE_NOTE"}}}};
  }
  // Keeps the identity because `publishRewrite` files its step under the `candidate_id` found
  // there. The other two arguments play no part in this fake.
  Task<void> prepareRewrite(json identity, json, json) override {
    held = identity;
    token = crypto::UUID::random().lowercaseString();
    state = "PREPARED";
    co_return;
  }
  // Needs `held`, so it must run after `prepareRewrite` and before the release. The pair is stored
  // before `shown` is replaced; the other way round, before and after would be the same note and
  // an undo would have nothing to restore.
  Task<bool> publishRewrite(json note, std::string) override {
    steps[(*held)["candidate_id"].get<std::string>()] = {shown, note};
    shown = note;
    state = "APPLIED";
    co_return true;
  }
  // Leaves `steps` alone, so the pair recorded at the apply serves the undo and the later redo
  // alike.
  Task<bool> publishRewriteHistory(json note, json, std::string) override {
    shown = note;
    state = "APPLIED";
    co_return true;
  }
  // Clearing `held` is also what lets `canUndoRewrite` answer true again; until then an undo is
  // refused even at the right revision.
  Task<bool> releaseRewrite(std::string reason) override {
    releases.push_back(reason);
    held.reset();
    state = "ABSENT";
    co_return true;
  }
  Task<bool> abandonUnpreparedRewrite() override { co_return true; }
  // The target must match the revision on screen, so a note that has moved on since that target
  // was made can no longer be undone through it.
  bool canUndoRewrite(const NoteRewriteUndoTarget& target) const override {
    return !held && shown["revision"] == target.revision;
  }
  void undoRewrite(const NoteRewriteUndoTarget& target) override { undoAsks.push_back(target); }
  void registerRewriteHistoryOwner(const std::string&,
                                   std::weak_ptr<NoteRewriteCoordinator>) override {}
  void requestRewriteHistoryAttention(const std::shared_ptr<NoteRewriteCoordinator>&) override {}

  // The page's undo (or redo) request for `candidate`, holding its input.
  json historyRequest(const std::string& candidate, bool undo, std::int64_t historyVersion) {
    // `at` throws for a candidate that was not published through `publishRewrite`, so an apply has
    // to come before any history request.
    const auto& [before, after] = steps.at(candidate);
    // An undo leads from the applied note to the earlier one, a redo the opposite way: "予算の確認（改稿）"
    // to "予算の確認" for the first block, then back.
    const json& from = undo ? after : before;
    const json& to = undo ? before : after;
    json pairs = json::array();
    // Blocks are compared by position, without their versions, and an unchanged block gets no
    // pair. This relies on a rewrite keeping the number and order of blocks. Each changed block is
    // paired with its own id, since it is restored in place.
    for (std::size_t i = 0; i < before["blocks"].size(); ++i)
      if (before["blocks"][i]["block"] != after["blocks"][i]["block"])
        pairs.push_back({{"source_block_id", before["blocks"][i]["block"]["id"]},
                         {"restored_block_id", before["blocks"][i]["block"]["id"]}});
    const std::string operation = crypto::UUID::random().lowercaseString();
    token = crypto::UUID::random().lowercaseString();
    // Holds the input under the new operation, as a prepare would, so the status the coordinator
    // reads matches the request returned below.
    held = json{{"session_id", "s"},         {"document_handle", "h"},  {"nonce", "n"},
                {"local_revision", 4},       {"selection_revision", 4}, {"operation_id", operation},
                {"candidate_id", candidate}, {"candidate_version", 1}};
    state = "PREPARED";
    // The revision is that of the note on screen, which is the `from` side when steps are taken in
    // turn. The source digest therefore describes the content being left and the target digest the
    // content being restored.
    return {{"operation_id", operation},
            {"candidate_id", candidate},
            {"candidate_version", 1},
            {"history_version", historyVersion},
            {"direction", undo ? "UNDO" : "REDO"},
            {"local_revision", 4},
            {"selection_revision", 4},
            {"revision", shown["revision"]},
            {"order_version", shown["order_version"]},
            {"prepared_token", token},
            {"source_content_sha256", contentDigest(from["blocks"])},
            {"target_content_sha256", contentDigest(to["blocks"])},
            {"restored_block_ids", pairs}};
  }

 private:
  // Holds a default `Binding` instead of being empty, so `binding()` reports the page as bound
  // from the start.
  std::optional<Binding> binding_ = Binding();
};

// A note's chat and its rewrites as the application runs them: both
// coordinators over the real session client, through libsoup to the double
// on its own thread.
class NoteRewriteIntegrationTest : public ::testing::Test {
 protected:
  // Routes are installed in order of need: accounts first, then meetings, then chat, as the
  // rewrite routes take all three. The client and the coordinators follow once the double has its
  // accounts, meeting and note.
  NoteRewriteIntegrationTest() {
    executor_ = std::make_unique<GLibExecutor>(loop_.context());
    accounts_ = servicedouble::installSessionRoutes(double_.service());
    accounts_->addAccessToken(kAccess, kUser);
    accounts_->addRefreshToken("rewrite-integration-refresh", kUser);
    servicedouble::installSummaryRoutes(double_.service(), accounts_, nullptr);
    meetings_ = servicedouble::installMeetingRoutes(double_.service(), accounts_);
    meetings_->allowWorkspace(kUser, kWorkspace);
    meeting_ = meetings_->addMeeting(kWorkspace, kUser, "定例ミーティング");
    json note = *meetings_->note(meeting_, "RAW");
    // The editor gets the very note that is stored, so both start at the same revision and a lease
    // for the shown note can succeed.
    note["blocks"] = json::array({paragraph(kFirst, "予算の確認"), paragraph(kSecond, "")});
    meetings_->setNote(meeting_, "RAW", note);
    editor_->shown = note;
    chat_ = servicedouble::installChatRoutes(double_.service(), accounts_);
    rewrites_ =
        servicedouble::installRewriteRoutes(double_.service(), accounts_, meetings_, *chat_);
    client_ = std::make_unique<APIClient>(
        APIClient::Parameters{.url = double_.baseURL(),
                              .userID = kUser,
                              .access = kAccess,
                              .refresh = "rewrite-integration-refresh",
                              .storage = "memory"},
        APIClient::Services{std::make_unique<SoupHTTPTransport>(*executor_),
                            std::make_unique<SoupHTTPTransport>(*executor_), nullptr},
        *executor_);
    // Copied into both coordinators, so their requests share one client and one session. The
    // coroutine reaches `this` through the closure object, so the stored copy must live as long as
    // any call started from it.
    auto call = [this](std::string path, std::string method, std::optional<json> body,
                       std::optional<std::string> key,
                       ChatCoordinatorClosures::QueryItems query) -> Task<json> {
      NativeSessionClient::Query items;
      for (auto& [name, value] : query) items.push_back({name, value});
      co_return co_await client_->call(std::move(path), std::move(method), std::move(body),
                                       std::move(key), std::move(items));
    };
    ChatCoordinatorClosures closures;
    closures.canAct = [] { return true; };
    closures.transport = call;
    ServiceChatCoordinator::Options options;
    // Ignores the requested wait and sleeps 20 ms, so polling ends quickly yet still gives the
    // loop a turn between reads.
    options.pause = [](std::uint64_t) -> Task<void> { co_await sleepFor(ClockKind::uptime, 20ms); };
    ChatResume resume;
    resume.modelID = kModel;
    chatCoordinator_ =
        ServiceChatCoordinator::make(*executor_, ChatScope::meeting(meeting_), kWorkspace, resume,
                                     std::move(closures), std::move(options));
    ChatCoordinatorHooks hooks;
    // Keeps the newest state for waiting and commands, and the full sequence for tests that care
    // about states which have since been replaced.
    hooks.onUpdate = [this](const json& state) {
      state_ = state;
      handedOn_.push_back(state);
    };
    chatCoordinator_->setHooks(std::move(hooks));

    ServiceNoteRewriteCoordinator::Dependencies dependencies;
    // A plain pointer, which is why the destructor lets go of the coordinator before the executor.
    dependencies.executor = executor_.get();
    dependencies.call = call;
    dependencies.clock = &SystemClock::shared();
    dependencies.current = [] { return true; };
    dependencies.newKey = [] { return crypto::UUID::random().lowercaseString(); };
    rewrite_ = std::make_shared<ServiceNoteRewriteCoordinator>(meeting_, "RAW", editor_,
                                                               std::move(dependencies));
    // Only counts the preview and drops its two callbacks; tests apply or discard by calling the
    // coordinator or sending a command.
    rewrite_->onPreview = [this](const json&, std::function<void()>, std::function<void()>) {
      ++previews_;
    };
    // Rewrite commands are sent to the chat coordinator, which reaches the rewrite through this
    // link.
    chatCoordinator_->attachNoteRewrite(rewrite_);
  }
  // Closes the chat first so that it stops asking for work, then drops the users of the client
  // before the client itself. The drain lets what is already queued on the loop run while the
  // executor still exists.
  ~NoteRewriteIntegrationTest() override {
    if (chatCoordinator_) chatCoordinator_->close();
    chatCoordinator_.reset();
    rewrite_.reset();
    client_.reset();
    loop_.drain(100);
    executor_.reset();
  }

  // Turns the loop on the test's own thread for at most 20 seconds. Before the first update
  // `state_` is null and the condition is not asked. It sees the latest state only; use
  // `handedOn_` for states that may pass by between checks.
  bool until(const std::function<bool(const json&)>& done) {
    return loop_.iterateUntil([&] { return !state_.is_null() && done(state_); }, 20s);
  }
  // The phase alone is not enough: the rewrite's task must have ended as well, so that the next
  // command does not meet a coordinator still at work.
  bool phase(const std::string& wanted) {
    return until([&](const json& s) {
      return s["noteRewrite"]["phase"] == wanted && s["noteRewrite"]["canCancel"].is_boolean() &&
             !rewrite_->taskRunning();
    });
  }
  // Sends the epoch of the latest state, so at least one update must have arrived; reading the
  // epoch from a null state throws.
  void command(const std::string& action, json payload = json::object()) {
    chatCoordinator_->handle({state_["epoch"].get<std::int64_t>(), action, std::move(payload)});
  }
  // Reads the operation at the moment of sending, so the command names the rewrite that is current
  // then.
  void rewriteCommand(const std::string& action) {
    command(action, {{"contextEpoch", state_["epoch"]},
                     {"projectionRevision", 1},
                     {"operationId", rewrite_->operation()}});
  }
  // Asks for a rewrite in the chat and waits for the proposal.
  void propose() {
    // The refresh brings the first state, and with it the epoch that `command` needs. SEND waits
    // until the chat is idle and allows sending.
    chatCoordinator_->refresh();
    ASSERT_TRUE(until([](const json& s) { return s["busy"] == false && s["canSend"] == true; }))
        << state_.dump();
    command("SEND", {{"text", "この段落を整えて"}, {"modelId", kModel}});
    ASSERT_TRUE(phase("PROPOSED")) << state_.dump();
  }
  // Matches the end of the path for any method. "/apply" finds the applies of every candidate,
  // while a bare candidate id finds reads of that candidate but not its apply, whose path goes on
  // after the id.
  std::vector<servicedouble::RecordedRequest> requestsTo(const std::string& suffix) {
    std::vector<servicedouble::RecordedRequest> found;
    for (const auto& request : double_.service().requests())
      if (request.path.ends_with(suffix)) found.push_back(request);
    return found;
  }
  // Reads the service's copy, not the editor's, and only the first inline of the first block.
  std::string noteText() {
    return (*meetings_->note(meeting_, "RAW"))["blocks"][0]["block"]["inlines"][0]["text"];
  }

  GLibTestLoop loop_;
  servicedouble::ServiceDoubleThread double_;
  std::unique_ptr<GLibExecutor> executor_;
  std::shared_ptr<servicedouble::SessionAccounts> accounts_;
  std::shared_ptr<servicedouble::MeetingStore> meetings_;
  std::shared_ptr<servicedouble::ChatStore> chat_;
  std::shared_ptr<servicedouble::RewriteStore> rewrites_;
  std::string meeting_;
  std::unique_ptr<APIClient> client_;
  std::shared_ptr<ServiceChatCoordinator> chatCoordinator_;
  // Created with the member, since the constructor body already writes the shown note into it.
  std::shared_ptr<PageEditor> editor_ = std::make_shared<PageEditor>();
  std::shared_ptr<ServiceNoteRewriteCoordinator> rewrite_;
  int previews_ = 0;
  json state_;
  // Every state handed to the chat pane, in order.
  std::vector<json> handedOn_;
};

TEST_F(NoteRewriteIntegrationTest, AskedInTheChatAppliedUndoneAndRedone) {
  propose();
  // The question named the note; the answer carried the intent.
  const auto posts = requestsTo("/v1/chat/messages");
  ASSERT_EQ(posts.size(), 1u);
  const json question = json::parse(posts[0].body);
  EXPECT_EQ(question["note_context"], (json{{"meeting_id", meeting_}, {"kind", "RAW"}}));
  EXPECT_EQ(state_["noteRewrite"]["message"], "変更案を用意しました。ノート上で確認できます。");
  EXPECT_EQ(state_["canSend"], true);
  EXPECT_EQ(previews_, 1);
  const auto leases = requestsTo("/target-lease");
  ASSERT_EQ(leases.size(), 1u);
  // The revision travelled from the store through the editor's `rewriteTarget` into the lease
  // request.
  EXPECT_EQ(json::parse(leases[0].body)["expected_note_revision"], 0);

  // No block list means the whole candidate is applied.
  rewrite_->apply(std::nullopt, true);
  ASSERT_TRUE(phase("APPLIED"));
  EXPECT_EQ(state_["noteRewrite"]["message"], "ノートに変更を反映しました。");
  EXPECT_EQ(noteText(), "予算の確認（改稿）");
  // Compares the whole note, so revision and order version must agree with the store as well as
  // the text.
  EXPECT_EQ(editor_->shown, *meetings_->note(meeting_, "RAW"));
  EXPECT_EQ(rewrites_->applies(), 1);
  EXPECT_EQ(state_["noteRewrite"]["canUndo"], true);

  rewriteCommand("UNDO_NOTE_REWRITE");
  // The command changes no note yet; it only makes the coordinator ask the page. The undo proper
  // starts with the page's request below.
  ASSERT_EQ(editor_->undoAsks.size(), 1u);
  const std::string candidate = editor_->undoAsks[0].candidateID;
  ASSERT_TRUE(
      rewrite_->acceptHistory(editor_->historyRequest(candidate, true, 1), *editor_->held, true));
  ASSERT_TRUE(until([](const json& s) {
    return s["noteRewrite"]["message"] == "変更を元に戻しました。";
  })) << state_.dump();
  EXPECT_EQ(noteText(), "予算の確認");
  EXPECT_EQ(editor_->shown, *meetings_->note(meeting_, "RAW"));

  // The redo reuses the candidate and its recorded pair, with history version 2 after the undo's
  // 1.
  ASSERT_TRUE(
      rewrite_->acceptHistory(editor_->historyRequest(candidate, false, 2), *editor_->held, true));
  ASSERT_TRUE(until([](const json& s) {
    return s["noteRewrite"]["message"] == "ノートに変更を反映し直しました。";
  })) << state_.dump();
  EXPECT_EQ(noteText(), "予算の確認（改稿）");
  EXPECT_EQ(rewrites_->historySteps(), 2);
  // One release each for the apply, the undo and the redo; a missing one would leave the page's
  // input held.
  EXPECT_EQ(editor_->releases,
            (std::vector<std::string>{"APPLIED_NATIVE_SETTLED", "APPLIED_NATIVE_SETTLED",
                                      "APPLIED_NATIVE_SETTLED"}));
}

// A candidate job read over and over changes nothing the pane shows: the
// chat hands on one and the same state all through the generation (the
// pane's host pushes a state only when it differs from the one before), and
// only the proposal changes it.
TEST_F(NoteRewriteIntegrationTest, AJobPolledManyTimesChangesNothingThePaneShows) {
  // Must be set before `propose()`, which runs the whole generation.
  rewrites_->setJobReads(5);
  propose();
  std::size_t jobReads = 0;
  for (const auto& request : double_.service().requests())
    if (request.method == "GET" && request.path.starts_with("/v1/jobs/")) ++jobReads;
  // Shows that the polling really took place; without it, a job finished at the first read would
  // pass the check below for nothing.
  EXPECT_EQ(jobReads, 5u);
  // Gathers each different GENERATING state once: states A, A, B, A would give two entries and
  // fail, while any number of equal ones gives one.
  std::vector<json> distinct;
  for (const json& state : handedOn_)
    if (state["noteRewrite"]["phase"] == "GENERATING" &&
        std::find(distinct.begin(), distinct.end(), state) == distinct.end())
      distinct.push_back(state);
  ASSERT_FALSE(distinct.empty());
  EXPECT_EQ(distinct.size(), 1u) << json(distinct).dump();
}

TEST_F(NoteRewriteIntegrationTest, LostApplyReplyIsConfirmedAndAppliedOnce) {
  propose();
  const std::string path = "/v1/chat/rewrite-candidates/" +
                           rewrite_->projection()["candidateId"].get<std::string>() + "/apply";
  // The service carries out the apply and then drops the connection, so the client cannot tell
  // success from failure. The path holds the candidate's id, so this can be scripted only after
  // the proposal.
  double_.service().script("POST", path, ScriptedReply::dropAfterHandling());
  rewrite_->apply(std::nullopt, true);
  ASSERT_TRUE(phase("UNKNOWN")) << state_.dump();
  EXPECT_EQ(state_["noteRewrite"]["canReconcile"], true);
  // Sending stays closed while the outcome is open, although the service has already applied the
  // change once.
  EXPECT_EQ(state_["canSend"], false);
  EXPECT_EQ(rewrites_->applies(), 1);

  rewriteCommand("RECONCILE_NOTE_REWRITE");
  ASSERT_TRUE(phase("APPLIED")) << state_.dump();
  EXPECT_EQ(state_["noteRewrite"]["message"], "ノートに変更を反映しました。");
  const auto applies = requestsTo("/apply");
  ASSERT_EQ(applies.size(), 2u);
  // The repeat carries the same body and key, by which the service can know it as the same apply.
  // Two requests therefore still count as one apply.
  EXPECT_EQ(applies[0].body, applies[1].body);
  EXPECT_EQ(applies[0].header("Idempotency-Key"), applies[1].header("Idempotency-Key"));
  EXPECT_EQ(rewrites_->applies(), 1);
  EXPECT_EQ(noteText(), "予算の確認（改稿）");
}

TEST_F(NoteRewriteIntegrationTest, ChosenBlocksAloneAreApplied) {
  propose();
  EXPECT_EQ(rewrite_->projection()["phase"], "PROPOSED");
  // Picks the empty block: its text goes from "" to "（改稿）", while the first keeps "予算の確認", which
  // shows that the unchosen part of the candidate was left out.
  rewrite_->apply(std::vector<std::string>{kSecond}, true);
  ASSERT_TRUE(phase("APPLIED")) << state_.dump();
  const json saved = *meetings_->note(meeting_, "RAW");
  EXPECT_EQ(saved["blocks"][0]["block"]["inlines"][0]["text"], "予算の確認");
  EXPECT_EQ(saved["blocks"][1]["block"]["inlines"][0]["text"], "（改稿）");
  // The chosen part was read again before it was applied.
  const auto reads = requestsTo(rewrite_->projection()["candidateId"].get<std::string>());
  // The first read fetched the whole candidate, the second only the chosen block. The apply
  // request is not among them, as its path does not end with the id.
  ASSERT_EQ(reads.size(), 2u);
  EXPECT_TRUE(reads[0].query.empty());
  EXPECT_EQ(reads[1].query, (std::map<std::string, std::string>{{"selected_blocks", kSecond}}));
  const json body = json::parse(requestsTo("/apply").at(0).body);
  EXPECT_EQ(body["selected_block_ids"], json::array({kSecond}));
}

TEST_F(NoteRewriteIntegrationTest, DiscardCancelsTheIntentAndLeavesTheNote) {
  propose();
  const std::string intent = state_["noteRewrite"]["intentId"];
  rewriteCommand("DISCARD_NOTE_REWRITE");
  ASSERT_TRUE(phase("CANCELED")) << state_.dump();
  EXPECT_EQ(state_["noteRewrite"]["message"],
            "書き換え候補を破棄しました。本文は変更していません。");
  // Asks the service's own record, so the cancel must have reached it and not just the chat pane.
  EXPECT_EQ((*rewrites_->intent(intent))["state"], "CANCELED");
  EXPECT_EQ(noteText(), "予算の確認");
  EXPECT_EQ(rewrites_->applies(), 0);
}

}  // namespace rewrite_integration_test
}  // namespace norvale
