/*
 * Drives NoteSaveRecoveryCoordinator through a manual executor and a scripted host, so a test
 * decides when each PATCH or latest read is answered and what every host check returns. A typical
 * test calls begin, runs the executor until the send waits, answers it, runs the executor again,
 * and then reads the phase, the snapshot and the host's call counts. Retry and loadLatest are
 * accepted only with the current operation and epoch, while the editor's verdicts are matched by
 * edit, local revision and session. The tests share one envelope shape, and its base revision of 4
 * decides which replies count as valid results.
 */
#include <gtest/gtest.h>

#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "base/async/ManualExecutor.h"
#include "base/json/CanonicalJSON.h"
#include "features/notes/document/rules/NoteDocumentTesting.h"
#include "features/notes/document/rules/NoteRecoveryWire.h"
#include "features/notes/document/rules/NoteSaveRecoveryCoordinator.h"
#include "features/notes/document/rules/PendingReplyForTesting.h"
#include "features/session/failures/NoteRecoveryAccessFailure.h"
#include "features/session/failures/NoteSaveDeliveryFailure.h"
#include "features/session/http/HTTPFailure.h"
#include "platform/net/TransportError.h"

namespace norvale {
namespace {

using nlohmann::json;

// These ids play different parts: the commands retry and loadLatest name the operation, while the
// editor's verdicts name the edit, which is also the key recorded with each PATCH. Mixing them up
// makes the coordinator ignore the call rather than fail.
constexpr const char* kRecoveredMeeting = "0f8fad5b-d9cb-469f-a165-70867728950e";
constexpr const char* kRecoveredEdit = "7c9e6679-7425-40de-944b-e07fc1f90ae7";
constexpr const char* kRecoveredOperation = "16fd2706-8baf-433b-82eb-8c7fada847da";
constexpr const char* kRequestID = "00000000-0000-4000-8000-000000000042";
// The ending of an UNKNOWN notice that still offers both ways on: checking the result with the
// same content, or opening the latest note.
const std::string kUnknownTail =
    "原稿を保持しています。同じ保存内容で結果を確認するか、警告を確認して最新の内容を開いてくださ"
    "い。";
// The ending used once delivery to the editor is uncertain. It mentions only opening the latest
// text, in step with canRetry being false in that state.
const std::string kUncertainTail =
    "自動再送はしていません。警告を確認して最新の本文を開いてください。";

// Builds the save that the tests send. The base revision is 4 and the local revision is 5, so a
// verdict must carry kRecoveredEdit, 5 and "session" to settle it. The session lifetime gets a
// random id on each call, so two envelopes from here do not have equal owners; tests reuse the
// harness's single copy.
NoteSaveEnvelope recoveredEnvelope() {
  const json body = {{"base_revision", 4},
                     {"base_order_version", 2},
                     {"block_operations", json::array({{{"block_id", kRecoveredEdit},
                                                        {"base_block_version", 1},
                                                        {"action", "UPDATE"},
                                                        {"block", nullptr},
                                                        {"after_block_id", nullptr}}})}};
  NoteSaveRecoveryOwner owner{7,
                              NativeSessionLifetime{crypto::UUID::random(), 1},
                              "actor",
                              "workspace",
                              9,
                              "session",
                              "handle",
                              kRecoveredMeeting,
                              NoteKind::raw,
                              3};
  return NoteSaveEnvelope(body, kRecoveredEdit, 5, owner, kRecoveredOperation);
}

// The default revision 5 is one past the envelope's base of 4 and is taken as the stored result.
// Passing 3 gives a reply older than the base, which the coordinator treats as an invalid
// response.
json savedNote(std::int64_t revision = 5) {
  return noteForTesting(kRecoveredMeeting, "RAW", revision, 2, {"保存済み"});
}

// Leaving out the code matters: a 409 or 401 without one is classified as UNKNOWN, whereas certain
// codes on the same statuses lead to a conflict, a rejection or a denial.
std::exception_ptr failure(int status, std::optional<std::string> code = std::nullopt,
                           std::optional<std::string> request = std::nullopt) {
  return std::make_exception_ptr(HTTPFailure(status, std::move(code), std::move(request)));
}

std::exception_ptr timeout() {
  return std::make_exception_ptr(TransportError(TransportErrorKind::timedOut));
}

// The coordinator over a scripted host: every PATCH and latest read is
// recorded, and each waits for the test to answer it.
class SaveRecoveryHarness {
 public:
  SaveRecoveryHarness()
      : coordinator(std::make_unique<NoteSaveRecoveryCoordinator>(
            executor, std::make_unique<ScriptedHost>(*this))) {}

  // Answers and records what the coordinator asks and reports in the
  // harness's fields.
  class ScriptedHost final : public NoteSaveRecoveryHost {
   public:
    explicit ScriptedHost(SaveRecoveryHarness& h) : h_(h) {}

    bool saveOwnerCurrent(const NoteSaveRecoveryOwner&) override { return h_.current; }
    bool resendReady(const NoteSaveEnvelope&) override { return h_.ready; }
    bool latestReady(const NoteSaveEnvelope&) override { return h_.latestReady; }
    // Not a coroutine, so the PATCH is recorded by the call itself, before its reply is awaited.
    // The recorded bytes are the canonical form of the request, which lets a test compare two
    // sends byte for byte.
    Task<json> sendSave(const NoteSaveEnvelope& envelope) override {
      h_.patches.push_back({canonicalJSONData(envelope.request()), envelope.editID()});
      return h_.patch.wait();
    }
    Task<json> readLatest(const NoteSaveEnvelope&) override {
      ++h_.latestReads;
      return h_.latest.wait();
    }
    // Counts the call first, then compares. With movedPreflights at 2, calls 1 and 2 return false
    // and call 3 returns true; with preflight false every call is refused, whatever the count.
    Task<bool> preflightCommit(const json&, const NoteSaveEnvelope&) override {
      ++h_.preflights;
      co_return h_.preflight&& h_.preflights > h_.movedPreflights;
    }
    Task<bool> prepareCommit(const json&, const NoteSaveEnvelope&) override {
      ++h_.preparations;
      // Comes before the flags are looked at, so a set error wins over prepareCommit and
      // movedPreparations. It is raised inside the coroutine and reaches the coordinator through
      // the awaited task.
      if (h_.prepareCommitError) std::rethrow_exception(h_.prepareCommitError);
      co_return h_.prepareCommit&& h_.preparations > h_.movedPreparations;
    }
    Task<bool> prepareLatest(const NoteSaveEnvelope&) override { co_return h_.prepareLatest; }
    bool commitSave(const json&, const NoteSaveEnvelope&) override {
      ++h_.commits;
      return h_.commitStarts;
    }
    void showComparison(const json& note, const NoteSaveEnvelope&) override {
      h_.comparisons.push_back(note);
    }
    bool openLatest(const json& note, const NoteSaveEnvelope&) override {
      h_.latestOpened.push_back(note);
      return h_.latestOpens;
    }
    // The denial, transport and change reports are only counted, since the tests check whether and
    // how often they arrive and not the exception passed along.
    void saveAccessDenied(std::exception_ptr) override { ++h_.denials; }
    void saveTransportFailed(std::exception_ptr) override { ++h_.transportFailures; }
    void saveRecoveryChanged() override { ++h_.changes; }

   private:
    SaveRecoveryHarness& h_;
  };

  // Sends the save and answers its PATCH with `outcome` (none: the saved note).
  void sendAndAnswer(std::exception_ptr outcome = nullptr, json reply = savedNote()) {
    coordinator->begin(envelope);
    // Lets the step run up to the wait inside sendSave. Without this the check in answerPatch
    // would find no PATCH waiting to be answered.
    executor.runUntilIdle();
    answerPatch(outcome, std::move(reply));
  }

  // Answers the one waiting PATCH and runs the coordinator until it has nothing left to do at the
  // current time; later repeats of a check need the clock advanced. The ASSERT here leaves only
  // this helper, so a calling test goes on after the failure is recorded.
  void answerPatch(std::exception_ptr outcome = nullptr, json reply = savedNote()) {
    ASSERT_TRUE(patch.waiting());
    if (outcome) {
      patch.reject(outcome);
    } else {
      patch.resolve(std::move(reply));
    }
    executor.runUntilIdle();
  }

  json snapshot() const { return coordinator->snapshot(); }
  std::int64_t epoch() const { return coordinator->epoch(); }
  std::string phase() const { return std::string(coordinator->phase()); }

  ManualExecutor executor;
  NoteSaveEnvelope envelope = recoveredEnvelope();
  // Used again for each send: after one reply is answered, a retry waits on the same object. The
  // latest reads share the second one in the same way, for the automatic comparison as well as for
  // loadLatest.
  PendingReplyForTesting<json> patch;
  PendingReplyForTesting<json> latest;
  // The defaults describe a host that agrees to everything, so a test sets only the answer it
  // wants to go wrong. The host reads these fields at each call, which lets a test change them
  // while a step is waiting.
  bool current = true;
  bool ready = true;
  bool latestReady = true;
  bool preflight = true;
  bool prepareCommit = true;
  std::exception_ptr prepareCommitError;
  bool prepareLatest = true;
  // The first answers of each check that come back false, as they do while
  // the editor's text moves under them.
  int movedPreflights = 0;
  int movedPreparations = 0;
  int preflights = 0;
  int preparations = 0;
  bool commitStarts = true;
  bool latestOpens = true;
  // Equality covers both the bytes and the key, so comparing two entries proves that a resend
  // repeated the whole save.
  struct Patch {
    std::string bytes;
    std::string key;
    bool operator==(const Patch&) const = default;
  };
  std::vector<Patch> patches;
  int latestReads = 0;
  int changes = 0;
  int commits = 0;
  int denials = 0;
  int transportFailures = 0;
  std::vector<json> comparisons;
  std::vector<json> latestOpened;
  // Keep this last. Members are built in order and destroyed in reverse, so the executor and every
  // field the host reads exist before the coordinator starts and are still alive while it is torn
  // down.
  std::unique_ptr<NoteSaveRecoveryCoordinator> coordinator;
};

TEST(NoteSaveRecoveryCoordinator, AFirstSaveThatSucceedsNeverShowsANotice) {
  SaveRecoveryHarness h;
  h.coordinator->begin(h.envelope);
  h.executor.runUntilIdle();
  EXPECT_EQ(h.phase(), "HIDDEN");
  EXPECT_TRUE(h.coordinator->hasPending());
  // The pending save is not announced while its first send runs; the notice equals the hidden
  // projection although hasPending is true.
  EXPECT_EQ(h.snapshot(), NoteRecoveryWire::hidden());
  h.answerPatch();
  EXPECT_EQ(h.phase(), "APPLYING");
  // APPLYING alone does not bring up the notice. It stays hidden here because nothing has gone
  // wrong yet, while the same phase after a retry is shown.
  EXPECT_EQ(h.snapshot(), NoteRecoveryWire::hidden());
  EXPECT_EQ(h.commits, 1);
  // Another edit's or another revision's verdict is not this save's.
  h.coordinator->applied(kRecoveredEdit, 6, "session");
  // The edit and revision match here, but the session does not, and that is enough for the verdict
  // to be dropped.
  h.coordinator->applied(kRecoveredEdit, 5, "other-session");
  EXPECT_TRUE(h.coordinator->hasPending());
  h.coordinator->applied(kRecoveredEdit, 5, "session");
  EXPECT_FALSE(h.coordinator->hasPending());
  EXPECT_EQ(h.phase(), "HIDDEN");
  EXPECT_EQ(h.patches.size(), 1u);
  EXPECT_EQ(h.patches[0].key, kRecoveredEdit);
  // The bytes sent are the ones the envelope itself holds, not a fresh variant of the request.
  EXPECT_EQ(h.patches[0].bytes, h.envelope.requestData());
}

// Every way a send can end, with what the notice shows afterwards. No row
// sends a second PATCH by itself.
TEST(NoteSaveRecoveryCoordinator, PhaseTable) {
  // A reply that is valid except for one absent key, so the row shows that a successful status
  // with an incomplete note is not taken as a confirmed save.
  json incomplete = savedNote();
  incomplete.erase("evidence_links");
  // The defaults stand for a send that goes well, and each row names only what differs together
  // with the expected outcome.
  struct Row {
    const char* name;
    std::exception_ptr patchFailure = nullptr;
    json reply = savedNote();
    bool preflight = true;
    bool prepareCommit = true;
    std::exception_ptr prepareCommitError = nullptr;
    bool commitStarts = true;
    std::string phase;
    // Held as JSON so that null can be expected as such: the notice must carry the key with a null
    // value, as reading an absent key with at() would throw.
    json errorCode = nullptr;
    json httpStatus = nullptr;
    bool canRetry = false;
    bool canLoadLatest = false;
    int transportFailures = 0;
    int denials = 0;
    int latestReads = 0;
  };
  std::vector<Row> rows;
  const auto row = [&](Row r) { rows.push_back(std::move(r)); };
  row({.name = "timeout",
       .patchFailure = timeout(),
       .phase = "UNKNOWN",
       .errorCode = "CONNECTION_TIMEOUT",
       .canRetry = true,
       .canLoadLatest = true,
       .transportFailures = 1});
  // Conflict rows leave canLoadLatest false although the offer does appear. It comes only after
  // the comparison read has ended, which the loop below handles through latestReads.
  row({.name = "edit conflict",
       .patchFailure = failure(409, "EDIT_CONFLICT", kRequestID),
       .phase = "CONFLICT",
       .errorCode = "EDIT_CONFLICT",
       .httpStatus = 409,
       .latestReads = 1});
  row({.name = "revision gone",
       .patchFailure = failure(410, "NOTE_REVISION_UNAVAILABLE"),
       .phase = "CONFLICT",
       .errorCode = "NOTE_REVISION_UNAVAILABLE",
       .httpStatus = 410,
       .latestReads = 1});
  // The status alone does not make a conflict. Without a known code the outcome stays open, so
  // both a resend and the latest note are offered.
  row({.name = "409 without a code",
       .patchFailure = failure(409),
       .phase = "UNKNOWN",
       .errorCode = "CONNECTION_FAILED",
       .httpStatus = 409,
       .canRetry = true,
       .canLoadLatest = true});
  row({.name = "409 other code",
       .patchFailure = failure(409, "VERSION_CONFLICT"),
       .phase = "UNKNOWN",
       .errorCode = "CONNECTION_FAILED",
       .httpStatus = 409,
       .canRetry = true,
       .canLoadLatest = true});
  // The same 409 status now ends in REJECTED: the code decides, and a resend is not offered
  // because it would carry the same refused save.
  row({.name = "idempotency conflict",
       .patchFailure = failure(409, "IDEMPOTENCY_CONFLICT"),
       .phase = "REJECTED",
       .errorCode = "IDEMPOTENCY_CONFLICT",
       .httpStatus = 409,
       .canLoadLatest = true});
  row({.name = "invalid request",
       .patchFailure = failure(400, "INVALID_REQUEST"),
       .phase = "REJECTED",
       .errorCode = "INVALID_REQUEST",
       .httpStatus = 400,
       .canLoadLatest = true});
  row({.name = "too large",
       .patchFailure = failure(413, "OUTPUT_SIZE_LIMIT", kRequestID),
       .phase = "REJECTED",
       .errorCode = "OUTPUT_SIZE_LIMIT",
       .httpStatus = 413,
       .canLoadLatest = true});
  // A denial is handed to the host through saveAccessDenied instead of being shown, hence the
  // hidden phase and the count of one.
  row({.name = "revoked session",
       .patchFailure = failure(401, "SESSION_REVOKED"),
       .phase = "HIDDEN",
       .denials = 1});
  row({.name = "edit forbidden",
       .patchFailure = failure(403, "EDIT_FORBIDDEN"),
       .phase = "HIDDEN",
       .denials = 1});
  row({.name = "401 without a code",
       .patchFailure = failure(401),
       .phase = "UNKNOWN",
       .errorCode = "CONNECTION_FAILED",
       .httpStatus = 401,
       .canRetry = true,
       .canLoadLatest = true});
  // The notice shows CONNECTION_FAILED in place of the server's own code, unlike
  // DATABASE_UNAVAILABLE in the next row, which is passed on unchanged. Both are also reported as
  // transport failures, which the uncoded 409 and 401 are not.
  row({.name = "server error",
       .patchFailure = failure(500, "INTERNAL_ERROR"),
       .phase = "UNKNOWN",
       .errorCode = "CONNECTION_FAILED",
       .httpStatus = 500,
       .canRetry = true,
       .canLoadLatest = true,
       .transportFailures = 1});
  row({.name = "database down",
       .patchFailure = failure(503, "DATABASE_UNAVAILABLE"),
       .phase = "UNKNOWN",
       .errorCode = "DATABASE_UNAVAILABLE",
       .httpStatus = 503,
       .canRetry = true,
       .canLoadLatest = true,
       .transportFailures = 1});
  row({.name = "reply without evidence_links",
       .reply = incomplete,
       .phase = "UNKNOWN",
       .errorCode = "CONNECTION_RESPONSE_INVALID",
       .canRetry = true,
       .canLoadLatest = true,
       .transportFailures = 1});
  row({.name = "reply older than the base",
       .reply = savedNote(3),
       .phase = "UNKNOWN",
       .errorCode = "CONNECTION_RESPONSE_INVALID",
       .canRetry = true,
       .canLoadLatest = true,
       .transportFailures = 1});
  // This row and the next two fail on the editor's side after a good reply, so no transport
  // failure is reported.
  row({.name = "preflight refused",
       .preflight = false,
       .phase = "UNKNOWN",
       .errorCode = "NOTE_SAVE_RECONCILIATION_FAILED",
       .canRetry = true,
       .canLoadLatest = true});
  row({.name = "commit not prepared",
       .prepareCommit = false,
       .phase = "UNKNOWN",
       .errorCode = "NOTE_SAVE_RECONCILIATION_FAILED",
       .canRetry = true,
       .canLoadLatest = true});
  // The failure type matters here. A plain false from prepareCommit leaves the resend open, while
  // this exception takes it away, as a later deliveryFailed verdict does.
  row({.name = "delivery unconfirmed",
       .prepareCommitError = std::make_exception_ptr(NoteSaveDeliveryFailure()),
       .phase = "UNKNOWN",
       .errorCode = "NOTE_SAVE_DELIVERY_FAILED",
       .canLoadLatest = true});
  row({.name = "hand-off refused",
       .commitStarts = false,
       .phase = "UNKNOWN",
       .errorCode = "NOTE_SAVE_RECONCILIATION_FAILED",
       .canRetry = true,
       .canLoadLatest = true});

  for (const Row& r : rows) {
    SaveRecoveryHarness h;
    h.preflight = r.preflight;
    h.prepareCommit = r.prepareCommit;
    h.prepareCommitError = r.prepareCommitError;
    h.commitStarts = r.commitStarts;
    h.sendAndAnswer(r.patchFailure, r.reply);
    // A check that keeps failing is asked again a few times before the
    // outcome is called unknown.
    h.executor.advance(std::chrono::seconds(10));
    EXPECT_EQ(h.phase(), r.phase) << r.name;
    EXPECT_EQ(h.patches.size(), 1u) << r.name;
    EXPECT_EQ(h.transportFailures, r.transportFailures) << r.name;
    EXPECT_EQ(h.denials, r.denials) << r.name;
    EXPECT_EQ(h.latestReads, r.latestReads) << r.name;
    // Holds in every row, denials included: a failed send does not drop the envelope, and only a
    // settled result, an opened latest note or abandon lets go of it.
    EXPECT_TRUE(h.coordinator->hasPending()) << r.name;
    const json notice = h.snapshot();
    EXPECT_TRUE(NoteRecoveryWire::recovery(notice)) << r.name << notice;
    if (r.phase == "HIDDEN") {
      EXPECT_EQ(notice, NoteRecoveryWire::hidden()) << r.name;
      // A denial leaves the epoch where the send put it.
      EXPECT_EQ(h.epoch(), 2) << r.name;
      continue;
    }
    if (r.latestReads == 1) {
      // The comparison fetch runs: nothing is offered until it ends.
      EXPECT_FALSE(notice.at("canLoadLatest")) << r.name;
      // Revision 6 is the server's newer note. It goes to showComparison for the user to look at
      // and does not settle the pending save.
      h.latest.resolve(savedNote(6));
      h.executor.runUntilIdle();
      EXPECT_EQ(h.comparisons.size(), 1u) << r.name;
    }
    const json settled = h.snapshot();
    EXPECT_EQ(settled.at("phase"), r.phase) << r.name;
    EXPECT_EQ(settled.at("errorCode"), r.errorCode) << r.name;
    EXPECT_EQ(settled.at("httpStatus"), r.httpStatus) << r.name;
    EXPECT_EQ(settled.at("canRetry"), r.canRetry) << r.name;
    EXPECT_EQ(settled.at("canLoadLatest"), r.canLoadLatest || r.latestReads == 1) << r.name;
    EXPECT_EQ(settled.at("operation"), kRecoveredOperation) << r.name;
    EXPECT_EQ(settled.at("localRevision"), 5) << r.name;
    // A command built from the notice must carry the current epoch, or the coordinator would
    // ignore it as stale.
    EXPECT_EQ(settled.at("epoch"), h.epoch()) << r.name;
    if (r.phase == "UNKNOWN") {
      const std::string message = settled.at("message");
      const std::string& tail =
          r.errorCode == "NOTE_SAVE_DELIVERY_FAILED" ? kUncertainTail : kUnknownTail;
      EXPECT_TRUE(message.starts_with("ノートの保存確認")) << r.name << message;
      EXPECT_TRUE(message.ends_with(tail)) << r.name << message;
    }
    // Nothing more is sent, however long the coordinator waits.
    h.executor.advance(std::chrono::hours(1));
    EXPECT_EQ(h.patches.size(), 1u) << r.name;
  }
}

// Text typed while a stored save is checked against the editor moves the
// editor's revision and fails the check for that alone: the check is made
// again, and the save is handed to the editor once, instead of being left
// unconfirmed (the editor would then never send what was typed).
TEST(NoteSaveRecoveryCoordinator, ACommitCheckFailedByTypingIsMadeAgain) {
  struct Row {
    const char* name;
    int movedPreflights;
    int movedPreparations;
    int preflights;
    int preparations;
  };
  // In the last row preflights 1 and 2 fail and 3 passes, preparation 1 fails, preflight 4 passes,
  // preparation 2 fails, then preflight 5 and preparation 3 pass. A failed preparation thus
  // restarts from the preflight, giving 5 and 3.
  const std::vector<Row> rows = {
      {"preflight moved once", 1, 0, 2, 1},
      {"hold moved once", 0, 1, 2, 2},
      {"both moved twice", 2, 2, 5, 3},
  };
  for (const Row& r : rows) {
    SaveRecoveryHarness h;
    h.movedPreflights = r.movedPreflights;
    h.movedPreparations = r.movedPreparations;
    h.sendAndAnswer();
    h.executor.advance(std::chrono::seconds(10));
    // However many checks were repeated, the editor gets the result once; a second hand-off could
    // apply the same save twice.
    EXPECT_EQ(h.commits, 1) << r.name;
    EXPECT_EQ(h.phase(), "APPLYING") << r.name;
    EXPECT_EQ(h.preflights, r.preflights) << r.name;
    EXPECT_EQ(h.preparations, r.preparations) << r.name;
    EXPECT_EQ(h.patches.size(), 1u) << r.name;
  }
}

TEST(NoteSaveRecoveryCoordinator, ARetrySendsTheIdenticalBytesAndKey) {
  SaveRecoveryHarness h;
  h.sendAndAnswer(timeout());
  ASSERT_EQ(h.phase(), "UNKNOWN");
  const std::int64_t epoch = h.epoch();
  // Three refusals follow, each with one thing wrong: an old epoch, another operation, and a host
  // that is not ready. None of them may send anything.
  h.coordinator->retry(kRecoveredOperation, epoch - 1);
  h.coordinator->retry("5f0c8d6e-1b1a-4a54-9c9e-2d2c2a8f9b11", epoch);
  h.ready = false;
  h.coordinator->retry(kRecoveredOperation, epoch);
  h.ready = true;
  h.executor.runUntilIdle();
  EXPECT_EQ(h.patches.size(), 1u);

  h.coordinator->retry(kRecoveredOperation, epoch);
  h.executor.runUntilIdle();
  EXPECT_EQ(h.phase(), "RETRYING");
  const json retrying = h.snapshot();
  EXPECT_TRUE(NoteRecoveryWire::recovery(retrying));
  EXPECT_FALSE(retrying.at("canRetry"));
  EXPECT_FALSE(retrying.at("canLoadLatest"));
  // The earlier timeout code is cleared when the resend starts, so the notice does not show an old
  // error beside a running attempt.
  EXPECT_EQ(retrying.at("errorCode"), nullptr);
  // A second retry while the resend runs does nothing.
  h.coordinator->retry(kRecoveredOperation, h.epoch());
  h.executor.runUntilIdle();
  ASSERT_EQ(h.patches.size(), 2u);
  EXPECT_EQ(h.patches[0], h.patches[1]);
  EXPECT_EQ(h.patches[1].key, kRecoveredEdit);

  h.answerPatch();
  EXPECT_EQ(h.phase(), "APPLYING");
  // Visible now: the applying notice is shown without offers.
  const json applying = h.snapshot();
  EXPECT_EQ(applying.at("phase"), "APPLYING");
  EXPECT_TRUE(NoteRecoveryWire::recovery(applying));
  h.coordinator->applied(kRecoveredEdit, 5, "session");
  EXPECT_EQ(h.snapshot(), NoteRecoveryWire::hidden());
  EXPECT_EQ(h.patches.size(), 2u);
}

TEST(NoteSaveRecoveryCoordinator, NoResendOnceDeliveryIsUncertain) {
  SaveRecoveryHarness h;
  h.sendAndAnswer();
  ASSERT_EQ(h.phase(), "APPLYING");
  h.coordinator->deliveryFailed(kRecoveredEdit, 5, "session");
  EXPECT_EQ(h.phase(), "UNKNOWN");
  EXPECT_TRUE(h.coordinator->deliveryUncertain());
  const json notice = h.snapshot();
  EXPECT_TRUE(NoteRecoveryWire::recovery(notice)) << notice;
  EXPECT_EQ(notice.at("errorCode"), "NOTE_SAVE_DELIVERY_FAILED");
  EXPECT_FALSE(notice.at("canRetry"));
  EXPECT_TRUE(notice.at("canLoadLatest"));
  EXPECT_TRUE(notice.at("message").get<std::string>().ends_with(kUncertainTail));
  // The operation and epoch are current, so the uncertain delivery is the only reason left for
  // refusing this retry.
  h.coordinator->retry(kRecoveredOperation, h.epoch());
  h.executor.runUntilIdle();
  EXPECT_EQ(h.patches.size(), 1u);
  // The editor may still confirm later: that settles the save.
  h.coordinator->applied(kRecoveredEdit, 5, "session");
  EXPECT_FALSE(h.coordinator->hasPending());
}

TEST(NoteSaveRecoveryCoordinator, ARejectedResultBecomesUnknownWithDeliveryCertain) {
  SaveRecoveryHarness h;
  h.sendAndAnswer();
  // The editor says plainly that it did not take the result, so nothing about delivery is in doubt
  // and the same save may be sent again.
  h.coordinator->rejected(kRecoveredEdit, 5, "session");
  EXPECT_EQ(h.phase(), "UNKNOWN");
  EXPECT_FALSE(h.coordinator->deliveryUncertain());
  EXPECT_EQ(h.snapshot().at("errorCode"), "NOTE_SAVE_RECONCILIATION_FAILED");
  EXPECT_TRUE(h.snapshot().at("canRetry"));
  // A verdict outside APPLYING is ignored.
  const std::int64_t epoch = h.epoch();
  h.coordinator->rejected(kRecoveredEdit, 5, "session");
  EXPECT_EQ(h.epoch(), epoch);
}

TEST(NoteSaveRecoveryCoordinator, LoadLatestAfterAConflict) {
  SaveRecoveryHarness h;
  h.sendAndAnswer(failure(409, "EDIT_CONFLICT"));
  // Answers the comparison read that the conflict started by itself. The read for loadLatest comes
  // later and gets its own reply.
  h.latest.resolve(savedNote(6));
  h.executor.runUntilIdle();
  const std::int64_t epoch = h.epoch();
  // Each of these calls lacks one condition: the user's confirmation, the current epoch, or the
  // host's latestReady. The unchanged epoch below shows that they had no effect.
  h.coordinator->loadLatest(kRecoveredOperation, epoch, false);
  h.coordinator->loadLatest(kRecoveredOperation, epoch - 1, true);
  h.latestReady = false;
  h.coordinator->loadLatest(kRecoveredOperation, epoch, true);
  h.latestReady = true;
  EXPECT_EQ(h.epoch(), epoch);
  h.coordinator->loadLatest(kRecoveredOperation, epoch, true);
  // The message changes within the call, before the executor runs, so the user sees at once that
  // loading has begun. The phase stays CONFLICT because the save is still unsettled.
  EXPECT_EQ(h.snapshot().at("message"),
            "最新の内容を読み込んでいます。読み込みが完了するまで原稿は保持します。");
  EXPECT_EQ(h.phase(), "CONFLICT");
  h.executor.runUntilIdle();
  ASSERT_TRUE(h.latest.waiting());
  h.latest.resolve(savedNote(7));
  h.executor.runUntilIdle();
  EXPECT_EQ(h.latestOpened.size(), 1u);
  // Opening the latest note ends the recovery: the pending save is released only after openLatest
  // has returned true.
  EXPECT_FALSE(h.coordinator->hasPending());
  EXPECT_EQ(h.snapshot(), NoteRecoveryWire::hidden());
  EXPECT_EQ(h.patches.size(), 1u);
}

TEST(NoteSaveRecoveryCoordinator, FailedLatestLoadsKeepThePhase) {
  struct Case {
    const char* name;
    bool prepared;
    std::exception_ptr readFailure;
    bool opens;
    json errorCode;
    std::string messageStart;
    int transportFailures;
    int denials;
  };
  const Case cases[] = {
      {"editor not prepared", false, nullptr, true, "NOTE_SAVE_RECONCILIATION_FAILED",
       "最新の本文の表示で、", 0, 0},
      {"not opened", true, nullptr, false, "NOTE_SAVE_RECONCILIATION_FAILED",
       "最新の本文の表示で、", 0, 0},
      {"lost connection", true, timeout(), true, "CONNECTION_TIMEOUT",
       "最新の内容を開けませんでした。", 1, 0},
      {"edit right gone", true, std::make_exception_ptr(NoteRecoveryAccessFailure()), true,
       "CONNECTION_TIMEOUT", "", 0, 1},
  };
  for (const Case& c : cases) {
    SaveRecoveryHarness h;
    h.sendAndAnswer(timeout());
    // The timeout that set up the UNKNOWN phase has already been counted once; clearing it leaves
    // only what the latest load reports.
    h.transportFailures = 0;
    h.prepareLatest = c.prepared;
    h.latestOpens = c.opens;
    const std::int64_t before = h.epoch();
    h.coordinator->loadLatest(kRecoveredOperation, before, true);
    h.executor.runUntilIdle();
    // When the editor could not be prepared, the load ends without a reply from the server, so
    // there is no read to answer.
    if (c.prepared) {
      if (c.readFailure) {
        h.latest.reject(c.readFailure);
      } else {
        h.latest.resolve(savedNote(6));
      }
      h.executor.runUntilIdle();
    }
    EXPECT_EQ(h.phase(), "UNKNOWN") << c.name;
    EXPECT_TRUE(h.coordinator->hasPending()) << c.name;
    EXPECT_EQ(h.transportFailures, c.transportFailures) << c.name;
    EXPECT_EQ(h.denials, c.denials) << c.name;
    const json notice = h.snapshot();
    EXPECT_TRUE(NoteRecoveryWire::recovery(notice)) << c.name;
    EXPECT_EQ(notice.at("errorCode"), c.errorCode) << c.name;
    if (!c.messageStart.empty()) {
      EXPECT_TRUE(notice.at("message").get<std::string>().starts_with(c.messageStart))
          << c.name << notice.at("message");
      // The user may try again.
      EXPECT_TRUE(notice.at("canLoadLatest")) << c.name;
    }
  }
}

TEST(NoteSaveRecoveryCoordinator, RetireDropsLateRepliesAndCallbacks) {
  SaveRecoveryHarness h;
  h.coordinator->begin(h.envelope);
  h.executor.runUntilIdle();
  const int changes = h.changes;
  h.coordinator->retire();
  EXPECT_FALSE(h.coordinator->canAbandon());
  EXPECT_EQ(h.snapshot(), NoteRecoveryWire::hidden());
  h.executor.runUntilIdle();
  // Neither retire itself nor the cancelled send reports a change, so an owner that is shutting
  // down gets no further calls from it.
  EXPECT_EQ(h.changes, changes);
  EXPECT_EQ(h.commits, 0);
  // A later begin and commands do nothing either.
  h.coordinator->begin(h.envelope);
  h.coordinator->retry(kRecoveredOperation, h.epoch());
  h.executor.runUntilIdle();
  EXPECT_EQ(h.patches.size(), 1u);
}

TEST(NoteSaveRecoveryCoordinator, RepliesForAnOwnerNoLongerCurrentChangeNothing) {
  SaveRecoveryHarness h;
  h.coordinator->begin(h.envelope);
  h.executor.runUntilIdle();
  h.current = false;
  const std::int64_t epoch = h.epoch();
  // The reply arrives for an owner the host no longer calls current, so even the timeout is
  // dropped without a report, a new epoch or a notice.
  h.answerPatch(timeout());
  EXPECT_EQ(h.epoch(), epoch);
  EXPECT_EQ(h.transportFailures, 0);
  EXPECT_EQ(h.snapshot(), NoteRecoveryWire::hidden());
  h.current = true;
  // The stale flight still counts as in flight until abandoned.
  EXPECT_TRUE(h.coordinator->canAbandon());
  h.coordinator->abandon();
  EXPECT_FALSE(h.coordinator->hasPending());
  // With nothing pending the next save may begin.
  h.coordinator->begin(h.envelope);
  h.executor.runUntilIdle();
  EXPECT_EQ(h.patches.size(), 2u);
}

TEST(NoteSaveRecoveryCoordinator, AbandonCancelsTheRunningSend) {
  SaveRecoveryHarness h;
  h.coordinator->begin(h.envelope);
  h.executor.runUntilIdle();
  ASSERT_TRUE(h.patch.waiting());
  h.coordinator->abandon();
  h.executor.runUntilIdle();
  // The cancellation reaches the waiting reply once the executor runs, so the abandoned send
  // leaves nothing behind that could still commit.
  EXPECT_FALSE(h.patch.waiting());
  EXPECT_FALSE(h.coordinator->hasPending());
  EXPECT_EQ(h.commits, 0);
  EXPECT_EQ(h.phase(), "HIDDEN");
}

}  // namespace
}  // namespace norvale
