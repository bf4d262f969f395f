/*
 * Runs the coordinator against scripted service replies on an executor the test pumps by hand,
 * then checks the requests sent, the phase, the message and the host callbacks. The fixture holds
 * the shared state: the fake host and the call lambda both work on its members. A test queues
 * replies in the order the requests will come (read, write, confirming read), builds a coordinator
 * with make(), calls start() and runs the executor until idle. User actions then go through
 * command(). The last test feeds slots straight to the wire check, with no coordinator.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "base/async/ManualExecutor.h"
#include "base/crypto/UUID.h"
#include "features/account/access/ScriptedCallForTesting.h"
#include "features/home/rules/NoteTrashCoordinator.h"
#include "features/home/rules/NoteTrashWire.h"
#include "features/session/http/HTTPFailure.h"

namespace norvale {
namespace {

using json = nlohmann::json;

// make() hands this to the coordinator and meeting() puts it in each reply, so a read passes the
// workspace check unless a test overwrites the field.
constexpr char kWorkspace[] = "5b6c7d8e-0000-4000-8000-000000000001";
// The ids are lower case on purpose: the upper-case form of the first one serves below as an
// invalid folder id, and the third doubles as a foreign workspace id.
const std::vector<std::string> kNotes = {"0f8fad5b-d9cb-469f-a165-70867728950e",
                                         "7c9e6679-7425-40de-944b-e07fc1f90ae7",
                                         "16fd2706-8baf-433b-82eb-8c7fada847da"};

// Builds a complete, acceptable read reply, so a test can spoil one field and know that field
// caused the refusal. A key the reader does not expect is itself refused, so adding one here would
// break the reads in the other tests.
json meeting(const std::string& id, std::int64_t version, const char* lifecycle,
             bool canManage = true) {
  return {{"id", id},
          {"workspace_id", kWorkspace},
          {"version", version},
          {"meeting_generation", 1},
          {"title", "定例会議"},
          {"audio_policy", "KEEP"},
          {"audio_policy_locked_at", nullptr},
          {"lifecycle", lifecycle},
          {"capture_state", "COMPLETED"},
          {"occurred_at", "2026-12-01T01:00:00Z"},
          {"timezone", "Asia/Tokyo"},
          {"participant_labels", json::array({"佐藤"})},
          {"author", json::object()},
          {"folder_ids", json::array()},
          {"effective_access", json::object()},
          {"can_manage", canManage},
          {"trashed_at", nullptr},
          {"restore_until", nullptr},
          {"self_attended", true},
          {"created_at", "2026-12-01T01:00:00Z"}};
}

// The default state is the one a trash write accepts. "READY" is accepted for a restore but leaves
// a trash write's outcome unknown.
json lifecycleReply(const std::string& id, std::int64_t version, const char* state = "TRASHED") {
  return {{"meeting_id", id},
          {"version", version},
          {"state", state},
          {"job_id", nullptr},
          {"device_stop_state", "NOT_NEEDED"}};
}

// Without a code the failure carries only its status, and the panel message then shows a code
// built from it, such as HTTP_500.
std::exception_ptr refusal(std::int64_t status, const char* code = nullptr) {
  return std::make_exception_ptr(
      HTTPFailure(status, code ? std::optional<std::string>(code) : std::nullopt));
}

class NoteTrashCoordinatorTest : public ::testing::Test {
 protected:
  // Counts what the coordinator reports and checks every slot it changes to
  // against the wire.
  class FakeHost final : public NoteTrashHost {
   public:
    // Keeps a reference to the fixture, which outlives the host because coordinators, the host's
    // owners, are locals of the test bodies.
    explicit FakeHost(NoteTrashCoordinatorTest& test) : test_(test) {}
    // Needed as a second step because the coordinator takes its host in the constructor, so the
    // host exists first. It must run before start(), since trashChanged() dereferences the
    // pointer.
    void attach(const NoteTrashCoordinator* coordinator) { coordinator_ = coordinator; }

    // Reads the fixture flag on each call, so a test can withdraw and restore authorisation in
    // mid-run.
    bool trashAuthorized() const override { return test_.authorized; }
    void trashChanged() override {
      ++test_.changes;
      const std::optional<json> slot = coordinator_->snapshot();
      // A failure here returns from this callback only, which keeps the dereference below from
      // touching an empty optional; the test body carries on.
      ASSERT_TRUE(slot);
      EXPECT_TRUE(NoteTrashWire::state(&*slot)) << slot->dump();
    }
    void noteMoved(const std::string& id) override { test_.mutated.push_back(id); }
    void trashClosed() override { ++test_.closes; }

   private:
    NoteTrashCoordinatorTest& test_;
    const NoteTrashCoordinator* coordinator_ = nullptr;
  };

  std::unique_ptr<NoteTrashCoordinator> make(std::vector<std::string> notes, bool restore = false) {
    auto host = std::make_unique<FakeHost>(*this);
    // Taken before the pointer is moved away. The move passes on ownership but leaves the object
    // where it is, so the reference still works for attach().
    FakeHost& fake = *host;
    auto coordinator = std::make_unique<NoteTrashCoordinator>(
        executor, kWorkspace, std::move(notes), restore, std::move(host),
        [this](std::string path, std::string method, std::optional<json> body,
               std::optional<std::string> key, NoteTrashCoordinator::QueryItems query) {
          // Checked here because the query is not passed on to the script, so no test could
          // inspect it later.
          EXPECT_TRUE(query.empty());
          return service.call(std::move(path), std::move(method), std::move(body), std::move(key));
        });
    fake.attach(coordinator.get());
    return coordinator;
  }

  // Reads epoch and revision at the moment of sending, so the command is current and any refusal
  // comes from the phase or authorisation. Tests of stale commands call handle() directly instead.
  void command(NoteTrashCoordinator& coordinator, const char* action) {
    coordinator.handle(action,
                       {{"epoch", coordinator.epoch()}, {"revision", coordinator.revision()}});
    executor.runUntilIdle();
  }

  ManualExecutor executor;
  ScriptedCallForTesting service;
  bool authorized = true;
  int changes = 0;
  int closes = 0;
  std::vector<std::string> mutated;
};

// The first note takes three requests and the second only its read, which makes four in all.
TEST_F(NoteTrashCoordinatorTest, TrashesEachNoteAsReadWriteConfirm) {
  // The versions form a chain: the read gives 4, the write expects 4, its reply acknowledges 5,
  // and the confirming read at 5 is recent enough to complete the note.
  service.reply(meeting(kNotes[0], 4, "ACTIVE"));
  service.reply(lifecycleReply(kNotes[0], 5));
  service.reply(meeting(kNotes[0], 5, "TRASHED"));
  service.reply(meeting(kNotes[1], 2, "TRASHED"));  // already there: no write
  auto coordinator = make({kNotes[0], kNotes[1]});
  coordinator->start();
  executor.runUntilIdle();

  // Fatal, because the checks below index into the requests.
  ASSERT_EQ(service.requests.size(), 4u);
  const std::vector<std::pair<std::string, std::string>> expected = {
      {"GET", "/v1/meetings/" + kNotes[0]},
      {"POST", "/v1/meetings/" + kNotes[0] + "/lifecycle"},
      {"GET", "/v1/meetings/" + kNotes[0]},
      {"GET", "/v1/meetings/" + kNotes[1]}};
  for (std::size_t i = 0; i < expected.size(); ++i) {
    EXPECT_EQ(service.requests[i].method, expected[i].first);
    EXPECT_EQ(service.requests[i].path, expected[i].second);
  }
  // The JSON type keeps object keys sorted, so the dump is stable text. The expected version 4
  // comes from the preceding read.
  EXPECT_EQ(service.requests[1].body->dump(),
            R"({"action":"TRASH","confirmation_token":null,"expected_version":4})");
  ASSERT_TRUE(service.requests[1].key);
  EXPECT_TRUE(crypto::UUID::isCanonical(*service.requests[1].key));
  EXPECT_FALSE(service.requests[0].key || service.requests[0].body);
  // A note found already in the trash is reported to the host like one that was just moved.
  EXPECT_EQ(mutated, (std::vector<std::string>{kNotes[0], kNotes[1]}));
  EXPECT_EQ(coordinator->phase(), NoteTrashCoordinator::Phase::done);
  EXPECT_EQ(coordinator->message(), "2件のノートをごみ箱に移動しました。");
  EXPECT_FALSE(coordinator->hasPending());
  // The revision starts at 1 and each step up must come with one trashChanged() call; a silent
  // bump or a repeated signal would break this equality.
  EXPECT_EQ(coordinator->revision(), 1 + changes);
  command(*coordinator, "NOTE_TRASH_CLOSE");
  EXPECT_EQ(closes, 1);
}

TEST_F(NoteTrashCoordinatorTest, RestoreSendsRestoreAndAcceptsActiveStates) {
  service.reply(meeting(kNotes[0], 7, "TRASHED"));
  // The write reply says "READY" while the confirming read says "ACTIVE"; a restore accepts this
  // pair.
  service.reply(lifecycleReply(kNotes[0], 8, "READY"));
  service.reply(meeting(kNotes[0], 8, "ACTIVE"));
  auto coordinator = make({kNotes[0]}, true);
  coordinator->start();
  executor.runUntilIdle();
  EXPECT_EQ(service.requests[1].body->at("action"), "RESTORE");
  EXPECT_EQ(coordinator->phase(), NoteTrashCoordinator::Phase::done);
  EXPECT_EQ(coordinator->message(), "1件のノートを復元しました。");
  // The count rule is enforced in the constructor, so both calls throw before anything is sent.
  EXPECT_THROW(make({kNotes[0], kNotes[1]}, true), std::invalid_argument);
  EXPECT_THROW(make({}), std::invalid_argument);
}

TEST_F(NoteTrashCoordinatorTest, ReadFailuresStopInErrorAndRetryReadsAgain) {
  json extraKey = meeting(kNotes[0], 4, "ACTIVE");
  extraKey["extra"] = 1;
  json upperFolder = meeting(kNotes[0], 4, "ACTIVE");
  upperFolder["folder_ids"] = json::array({"0F8FAD5B-D9CB-469F-A165-70867728950E"});
  json otherWorkspace = meeting(kNotes[0], 4, "ACTIVE");
  // A well-formed id, so the reply is refused for belonging to another workspace and not for its
  // shape.
  otherWorkspace["workspace_id"] = kNotes[2];
  json numericFlag = meeting(kNotes[0], 4, "ACTIVE");
  // The flag must be a JSON boolean; the number 1 is not taken as true.
  numericFlag["can_manage"] = 1;
  struct Case {
    json reply;
    const char* code;
  };
  const Case cases[] = {
      {meeting(kNotes[0], 4, "PURGING"), "NOTE_LIFECYCLE_STATE_CHANGED"},
      {meeting(kNotes[0], 4, "PURGED"), "NOTE_LIFECYCLE_STATE_CHANGED"},
      {meeting(kNotes[0], 4, "ACTIVE", false), "NOTE_LIFECYCLE_ACCESS_CHANGED"},
      {extraKey, "NOTE_LIFECYCLE_RESPONSE_INVALID"},
      {upperFolder, "NOTE_LIFECYCLE_RESPONSE_INVALID"},
      {otherWorkspace, "NOTE_LIFECYCLE_RESPONSE_INVALID"},
      {numericFlag, "NOTE_LIFECYCLE_RESPONSE_INVALID"},
      {meeting(kNotes[0], 0, "ACTIVE"), "NOTE_LIFECYCLE_RESPONSE_INVALID"},
  };
  for (const Case& c : cases) {
    // The service is shared by all cases, so old requests must go before the counts below mean
    // anything.
    service.requests.clear();
    service.reply(c.reply);
    auto coordinator = make({kNotes[0]});
    coordinator->start();
    executor.runUntilIdle();
    EXPECT_EQ(coordinator->phase(), NoteTrashCoordinator::Phase::error) << c.reply.dump();
    EXPECT_EQ(coordinator->message(),
              std::string("ごみ箱への移動の事前確認が完了していません。現在のノートの状態と権限を"
                          "確認してください。（確認コード: ") +
                  c.code + "）")
        << c.reply.dump();
    // A single request shows that a failed read stops the note before a write is sent.
    EXPECT_EQ(service.requests.size(), 1u);
    EXPECT_FALSE(coordinator->hasPending());
    // The retry finds the note already in the trash, so one more read finishes it: two requests
    // and still no write.
    service.reply(meeting(kNotes[0], 4, "TRASHED"));
    command(*coordinator, "NOTE_TRASH_RETRY");
    EXPECT_EQ(service.requests.size(), 2u);
    EXPECT_EQ(coordinator->phase(), NoteTrashCoordinator::Phase::done);
  }
}

TEST_F(NoteTrashCoordinatorTest, ProgressPrefixAfterSecondReadFails) {
  service.reply(meeting(kNotes[0], 1, "TRASHED"));
  // Fails the second note's read, so the third is never reached and progress stands at 1 of 3.
  service.fail(refusal(404, "MEETING_NOT_FOUND"));
  auto coordinator = make(kNotes);
  coordinator->start();
  executor.runUntilIdle();
  EXPECT_EQ(coordinator->phase(), NoteTrashCoordinator::Phase::error);
  EXPECT_EQ(coordinator->completed(), 1u);
  // Searching backwards from position 0 can only match at the start, so this tests for a prefix
  // and leaves the trailing check code open.
  EXPECT_EQ(coordinator->message().rfind(
                "3件中1件のごみ箱への移動を確認しました。ごみ箱への移動の事前確認が完了していませ"
                "ん。",
                0),
            0u)
      << coordinator->message();
}

// A definite refusal ends in ERROR with nothing pending. A failure that leaves open whether the
// write took effect, including a success reply with an unacceptable version or state, ends in
// UNKNOWN and keeps the request.
TEST_F(NoteTrashCoordinatorTest, WriteRefusalsAreDefiniteOrUnknown) {
  struct Case {
    std::exception_ptr error;
    std::optional<json> reply;
    const char* phase;
  };
  const Case cases[] = {
      {refusal(409, "MEETING_VERSION_CONFLICT"), std::nullopt, "ERROR"},
      {refusal(403, "MEETING_MANAGE_FORBIDDEN"), std::nullopt, "ERROR"},
      {refusal(410, "RESTORE_EXPIRED"), std::nullopt, "ERROR"},
      {refusal(413), std::nullopt, "UNKNOWN"},
      {refusal(429), std::nullopt, "UNKNOWN"},
      {refusal(500), std::nullopt, "UNKNOWN"},
      {std::make_exception_ptr(std::runtime_error("reset")), std::nullopt, "UNKNOWN"},
      {nullptr, lifecycleReply(kNotes[0], 4), "UNKNOWN"},  // version not above expected
      {nullptr, lifecycleReply(kNotes[0], 5, "READY"), "UNKNOWN"},
  };
  for (const Case& c : cases) {
    service.requests.clear();
    service.reply(meeting(kNotes[0], 4, "ACTIVE"));
    // A null error marks the cases that answer with a reply, and those are the ones where the
    // optional is filled.
    if (c.error) {
      service.fail(c.error);
    } else {
      service.reply(*c.reply);
    }
    auto coordinator = make({kNotes[0]});
    coordinator->start();
    executor.runUntilIdle();
    // The slot carries the phase as its wire word.
    ASSERT_TRUE(coordinator->snapshot());
    EXPECT_EQ((*coordinator->snapshot())["phase"], c.phase) << coordinator->message();
    EXPECT_EQ(coordinator->hasPending(), std::string(c.phase) == "UNKNOWN");
    // The read and the write only: a reply that fails its check does not lead to a confirming
    // read.
    EXPECT_EQ(service.requests.size(), 2u);
  }
}

TEST_F(NoteTrashCoordinatorTest, ReconcileResendsTheSameBytesAndKeyUntilApplied) {
  service.reply(meeting(kNotes[0], 4, "ACTIVE"));
  service.fail(refusal(500));
  auto coordinator = make({kNotes[0]});
  coordinator->start();
  executor.runUntilIdle();
  ASSERT_EQ(coordinator->phase(), NoteTrashCoordinator::Phase::unknown);
  EXPECT_EQ(coordinator->message(),
            "ごみ箱への移動の結果確認が完了していません。アクセス権と現在の状態、接続を確認して再"
            "試行してください。（確認コード: HTTP_500 / HTTP 500） "
            "同じ操作の結果を確認してください。結果が不明な間は別の操作を送りません。");

  // Closing and retrying do nothing while the outcome is open.
  command(*coordinator, "NOTE_TRASH_CLOSE");
  // A retry would start afresh with a new read, which must not happen while the earlier write may
  // have been applied.
  command(*coordinator, "NOTE_TRASH_RETRY");
  EXPECT_EQ(closes, 0);
  EXPECT_EQ(service.requests.size(), 2u);

  // A 409 for a key already uncertain stays unknown.
  service.fail(refusal(409, "MEETING_VERSION_CONFLICT"));
  // On a first attempt this same refusal is definite and ends in ERROR. Here the earlier send may
  // itself have raised the version, so the conflict does not prove that nothing happened.
  command(*coordinator, "NOTE_TRASH_RECONCILE");
  EXPECT_EQ(coordinator->phase(), NoteTrashCoordinator::Phase::unknown);

  service.reply(lifecycleReply(kNotes[0], 5));
  service.reply(meeting(kNotes[0], 5, "TRASHED"));
  command(*coordinator, "NOTE_TRASH_RECONCILE");
  // One read, the first write, two resends and the confirming read.
  ASSERT_EQ(service.requests.size(), 5u);
  // Requests 2 and 3 are the resends, compared with the first write at index 1. A changed body or
  // key would make them a different operation from the one whose outcome is open.
  for (std::size_t i : {2u, 3u}) {
    EXPECT_EQ(service.requests[i].path, service.requests[1].path);
    EXPECT_EQ(service.requests[i].body->dump(), service.requests[1].body->dump());
    EXPECT_EQ(service.requests[i].key, service.requests[1].key);
  }
  EXPECT_EQ(service.requests[4].method, "GET");
  EXPECT_EQ(coordinator->phase(), NoteTrashCoordinator::Phase::done);
  // Three sends of one write still report the note to the host once.
  EXPECT_EQ(mutated.size(), 1u);
}

TEST_F(NoteTrashCoordinatorTest, FailedConfirmingReadRepeatsOnlyTheRead) {
  service.reply(meeting(kNotes[0], 4, "ACTIVE"));
  service.reply(lifecycleReply(kNotes[0], 6));
  service.reply(meeting(kNotes[0], 5, "TRASHED"));  // older than acknowledged
  auto coordinator = make({kNotes[0]});
  coordinator->start();
  executor.runUntilIdle();
  // The write acknowledged version 6 but the read showed 5, so the read is out of date even though
  // its state is right. The write itself is no longer in doubt, hence refresh and not unknown.
  ASSERT_EQ(coordinator->phase(), NoteTrashCoordinator::Phase::refresh);
  EXPECT_TRUE(coordinator->hasPending());
  EXPECT_EQ(coordinator->message(),
            "受け付け済みのごみ箱への移動の確認が完了していません。現在のノートの状態と権限を確認"
            "してください。（確認コード: NOTE_LIFECYCLE_STATE_CHANGED） "
            "操作は受け付けられています。状態の取得だけを再試行してください。");
  service.reply(meeting(kNotes[0], 6, "TRASHED"));
  // The command that resends the write in the unknown phase repeats just the read here; a version
  // equal to the acknowledged one is enough.
  command(*coordinator, "NOTE_TRASH_RECONCILE");
  ASSERT_EQ(service.requests.size(), 4u);
  EXPECT_EQ(service.requests[3].method, "GET");
  EXPECT_EQ(coordinator->phase(), NoteTrashCoordinator::Phase::done);
}

TEST_F(NoteTrashCoordinatorTest, StaleCommandsAndLateResultsAreIgnored) {
  service.reply(meeting(kNotes[0], 4, "ACTIVE"));
  // Leaves the write unanswered, which holds the coordinator in the saving phase until the release
  // below.
  service.hold();
  auto coordinator = make({kNotes[0]});
  coordinator->start();
  executor.runUntilIdle();
  ASSERT_EQ(coordinator->phase(), NoteTrashCoordinator::Phase::saving);
  command(*coordinator, "NOTE_TRASH_CLOSE");  // refused while saving
  EXPECT_EQ(closes, 0);
  service.releaseError(refusal(500));
  executor.runUntilIdle();
  ASSERT_EQ(coordinator->phase(), NoteTrashCoordinator::Phase::unknown);

  // Each of the next two commands is wrong in one field only, so both the epoch and the revision
  // are shown to matter.
  const std::int64_t revision = coordinator->revision();
  coordinator->handle("NOTE_TRASH_RECONCILE",
                      {{"epoch", coordinator->epoch()}, {"revision", revision - 1}});
  coordinator->handle("NOTE_TRASH_RECONCILE",
                      {{"epoch", coordinator->epoch() + 1}, {"revision", revision}});
  executor.runUntilIdle();
  EXPECT_EQ(service.requests.size(), 2u);

  authorized = false;
  EXPECT_FALSE(coordinator->snapshot());
  // Epoch and revision are current, so the lost authorisation alone stops this command.
  command(*coordinator, "NOTE_TRASH_RECONCILE");
  EXPECT_EQ(service.requests.size(), 2u);
  authorized = true;

  service.hold();
  command(*coordinator, "NOTE_TRASH_RECONCILE");
  // Must come before the release: the reply is one the coordinator would otherwise accept (version
  // 5 above 4, state TRASHED), so its being dropped is due to the invalidation.
  coordinator->invalidate();
  service.release(lifecycleReply(kNotes[0], 5));
  executor.runUntilIdle();
  // The third request is the resend already under way; no confirming read follows the late reply.
  EXPECT_EQ(service.requests.size(), 3u);
  EXPECT_FALSE(coordinator->snapshot());
  EXPECT_TRUE(mutated.empty());
}

TEST_F(NoteTrashCoordinatorTest, AbandonNeedsASecondConfirmedRequest) {
  service.reply(meeting(kNotes[0], 4, "ACTIVE"));
  service.fail(std::make_exception_ptr(std::runtime_error("reset")));
  auto coordinator = make({kNotes[0]});
  coordinator->start();
  executor.runUntilIdle();
  ASSERT_EQ(coordinator->phase(), NoteTrashCoordinator::Phase::unknown);

  // Changes what the user is told but leaves the phase and the kept write alone, so the abandon
  // steps below still apply.
  coordinator->departureBlocked();
  EXPECT_EQ(coordinator->message(),
            "ノートのごみ箱への移動の結果を確認してから移動してください。同じ操作の結果を確認でき"
            "ます。");
  // The first request only arms the abandon and asks for confirmation, so the write stays pending.
  command(*coordinator, "NOTE_TRASH_ABANDON");
  EXPECT_EQ(closes, 0);
  EXPECT_TRUE(coordinator->hasPending());
  EXPECT_NE(coordinator->message().find("確認せずに閉じる"), std::string::npos);
  command(*coordinator, "NOTE_TRASH_ABANDON");
  EXPECT_EQ(closes, 1);
  // Nothing is pending any more although the outcome was never learned: the user gave up on it,
  // and no further request was sent.
  EXPECT_FALSE(coordinator->hasPending());
  EXPECT_EQ(service.requests.size(), 2u);
}

TEST_F(NoteTrashCoordinatorTest, AbandonIsRefusedOutsideOpenOutcomes) {
  // The very first read fails, so no write exists whose outcome could be abandoned.
  service.fail(refusal(404));
  auto coordinator = make({kNotes[0]});
  coordinator->start();
  executor.runUntilIdle();
  ASSERT_EQ(coordinator->phase(), NoteTrashCoordinator::Phase::error);
  const std::int64_t revision = coordinator->revision();
  command(*coordinator, "NOTE_TRASH_ABANDON");
  command(*coordinator, "NOTE_TRASH_ABANDON");
  EXPECT_EQ(closes, 0);
  // An unchanged revision shows that the commands were ignored outright; even arming the abandon
  // would have signalled a change.
  EXPECT_EQ(coordinator->revision(), revision);
  // With no write open, the advice is to close the panel, not to check a result.
  coordinator->departureBlocked();
  EXPECT_EQ(coordinator->message(), "ノートのごみ箱への移動の画面を閉じてから移動してください。");
}

TEST(NoteTrashWire, StateSlot) {
  const json good = {{"epoch", 1},           {"revision", 2},
                     {"operation", "TRASH"}, {"phase", "DONE"},
                     {"count", 3},           {"completed", 3},
                     {"total", 3},           {"message", "3件のノートをごみ箱に移動しました。"}};
  // No slot and a JSON null both count as valid, meaning there is no panel state to show.
  EXPECT_TRUE(NoteTrashWire::state(nullptr));
  const json null = nullptr;
  EXPECT_TRUE(NoteTrashWire::state(&null));
  EXPECT_TRUE(NoteTrashWire::state(&good));
  const std::vector<std::pair<const char*, json>> bad = {
      {"completed", 2},                     // DONE before every note
      {"total", 4},                         // differs from count
      {"count", 1001},                      // too many
      {"count", 0},                         // none
      {"phase", "CLOSED"},                  // no such phase
      {"operation", "PURGE"},               // no such operation
      {"epoch", 0},                         // out of range
      {"revision", true},                   // not a number
      {"message", std::string(1001, 'a')},  // too long
  };
  // Each case changes one field of a valid slot, so the refusal can be traced to that field.
  for (const auto& [key, value] : bad) {
    json slot = good;
    slot[key] = value;
    EXPECT_FALSE(NoteTrashWire::state(&slot)) << key << " " << value.dump();
  }
  json restore = good;
  restore["operation"] = "RESTORE";
  // Refused because a restore covers exactly one note and the slot still counts three; it passes
  // once all three counts are 1.
  EXPECT_FALSE(NoteTrashWire::state(&restore));
  restore["count"] = restore["total"] = restore["completed"] = 1;
  EXPECT_TRUE(NoteTrashWire::state(&restore));
  json extra = good;
  extra["extra"] = 1;
  EXPECT_FALSE(NoteTrashWire::state(&extra));
}

}  // namespace
}  // namespace norvale
