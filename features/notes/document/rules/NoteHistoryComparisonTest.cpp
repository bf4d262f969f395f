/*
 * Drives the coordinator through a scripted host on a manual executor, so each test decides when a
 * read or a confirmation arrives. The harness fields hold the host's answers and count its calls;
 * a test starts a load, resolves or rejects the pending reply, runs the executor until idle, and
 * then checks the snapshot and the counters. The cases follow the notice from its first offer
 * through refused bodies, refused and unconfirmed installs, denial and failure texts to
 * retirement.
 */
#include <gtest/gtest.h>

#include <memory>
#include <nlohmann/json.hpp>
#include <string>

#include "base/async/ManualExecutor.h"
#include "base/text/UnicodeText.h"
#include "features/notes/document/rules/NoteDocumentTesting.h"
#include "features/notes/document/rules/NoteHistoryComparisonCoordinator.h"
#include "features/notes/document/rules/NoteRecoveryWire.h"
#include "features/notes/document/rules/PendingReplyForTesting.h"
#include "features/session/failures/NoteRecoveryAccessFailure.h"
#include "features/session/failures/NoteSaveRecoveryFailure.h"
#include "features/session/http/HTTPFailure.h"
#include "platform/net/TransportError.h"

namespace norvale {
namespace {

using nlohmann::json;

constexpr const char* kComparedMeeting = "0f8fad5b-d9cb-469f-a165-70867728950e";
// Has to be a canonical UUID text, since the constructor verifies it.
constexpr const char* kOperation = "16fd2706-8baf-433b-82eb-8c7fada847da";

NoteHistoryComparisonProof proof(NoteHistoryComparisonReason reason) {
  // base 4/2, compared 6/1: the latest body must be at least 6/2.
  return {"session", "handle", "nonce", "transfer", 9, 4, 2, 6, 1, reason};
}

// Owns the coordinator together with all that its host answers from. Tests change the fields
// between steps, and the host reads them at each call, so a change takes effect without telling
// the coordinator.
class ComparisonHarness {
 public:
  explicit ComparisonHarness(
      NoteHistoryComparisonReason reason = NoteHistoryComparisonReason::overlap) {
    // The meeting and the raw kind are what a note must match to be accepted; its revision and
    // order version are measured against proof().
    NoteSaveRecoveryOwner owner{7,
                                NativeSessionLifetime{crypto::UUID::random(), 1},
                                "actor",
                                "workspace",
                                9,
                                "session",
                                "handle",
                                kComparedMeeting,
                                NoteKind::raw,
                                3};
    coordinator = std::make_unique<NoteHistoryComparisonCoordinator>(
        executor, kOperation, owner, proof(reason), std::make_unique<ScriptedHost>(*this));
  }

  // Answers and records what the coordinator asks and reports in the
  // harness's fields.
  class ScriptedHost final : public NoteHistoryComparisonHost {
   public:
    explicit ScriptedHost(ComparisonHarness& h) : h_(h) {}

    bool comparisonCurrent() override { return h_.current; }
    bool replacementMayBegin() override { return h_.ready; }
    bool replacementMayContinue() override { return h_.replacementReady; }
    // Completes without waiting for the test, so a load runs straight on to its read. The counter
    // shows how often the editor was asked to prepare.
    Task<bool> prepareReplacement() override {
      ++h_.preflights;
      co_return h_.preflightAnswer;
    }
    // Stays pending until the test resolves or rejects it, which lets a test look at the notice
    // while the load is in flight.
    Task<json> readLatest() override { return h_.read.wait(); }
    // The note is recorded even when the install is refused, so installed counts attempts, not
    // successes.
    bool beginReplacement(const json& note) override {
      h_.installed.push_back(note);
      return h_.installs;
    }
    Task<bool> waitReplacement() override { return h_.confirmation.wait(); }
    NoteHistoryInitializationObservation replacementObservation() override {
      return NoteHistoryInitializationObservation("READY", "EDITOR.READY.TIMEOUT");
    }
    void historyComparisonChanged() override { ++h_.changes; }
    void historyComparisonCompleted() override { ++h_.completions; }
    void historyAccessDenied(std::exception_ptr) override { ++h_.denials; }
    void historyReadFailed(std::exception_ptr) override { ++h_.readFailures; }

   private:
    ComparisonHarness& h_;
  };

  // Sends a command that matches the current notice, then runs until the load waits for its read.
  // If the load is not offered, nothing starts.
  void load() {
    coordinator->loadLatest(kOperation, coordinator->epoch(), true);
    executor.runUntilIdle();
  }

  json snapshot() const { return coordinator->snapshot(); }

  ManualExecutor executor;
  PendingReplyForTesting<json> read;
  PendingReplyForTesting<bool> confirmation;
  bool current = true;
  bool ready = true;
  bool replacementReady = true;
  bool preflightAnswer = true;
  bool installs = true;
  int preflights = 0;
  int changes = 0;
  int completions = 0;
  int denials = 0;
  int readFailures = 0;
  std::vector<json> installed;
  // Declared last and so destroyed first: its host refers to this harness, and a running load may
  // still wait on the replies above.
  std::unique_ptr<NoteHistoryComparisonCoordinator> coordinator;
};

// Both reasons must give a notice that the wire check accepts, with phase, code and text taken
// from the reason.
TEST(NoteHistoryComparisonCoordinator, OfferedNotice) {
  for (auto reason :
       {NoteHistoryComparisonReason::overlap, NoteHistoryComparisonReason::unsupported}) {
    ComparisonHarness h(reason);
    const json notice = h.snapshot();
    EXPECT_TRUE(NoteRecoveryWire::recovery(notice)) << notice;
    EXPECT_EQ(notice.at("phase"), rawValue(reason));
    EXPECT_EQ(notice.at("errorCode"), reasonCode(reason));
    EXPECT_EQ(notice.at("message"), reasonMessage(reason));
    EXPECT_EQ(notice.at("localRevision"), 9);
    EXPECT_FALSE(notice.at("canRetry"));
    EXPECT_TRUE(notice.at("canLoadLatest"));
    // Readiness affects just the offer, while a comparison that is no longer current hides the
    // whole notice. Neither needs a report, because snapshot() asks the host each time.
    h.ready = false;
    EXPECT_FALSE(h.snapshot().at("canLoadLatest"));
    h.current = false;
    EXPECT_EQ(h.snapshot(), NoteRecoveryWire::hidden());
  }
}

// Each call breaks one condition: no confirmation, another operation, an epoch one too high, and
// an editor that is not ready. An unchanged epoch proves that no notice change was signalled
// either.
TEST(NoteHistoryComparisonCoordinator, CommandsOutsideTheNoticeDoNothing) {
  ComparisonHarness h;
  const std::int64_t epoch = h.coordinator->epoch();
  h.coordinator->loadLatest(kOperation, epoch, false);
  h.coordinator->loadLatest("5f0c8d6e-1b1a-4a54-9c9e-2d2c2a8f9b11", epoch, true);
  h.coordinator->loadLatest(kOperation, epoch + 1, true);
  h.ready = false;
  h.coordinator->loadLatest(kOperation, epoch, true);
  h.executor.runUntilIdle();
  EXPECT_EQ(h.coordinator->epoch(), epoch);
  EXPECT_EQ(h.read.calls(), 0);
}

TEST(NoteHistoryComparisonCoordinator, AConfirmedReplacementCompletes) {
  ComparisonHarness h;
  h.load();
  EXPECT_EQ(h.snapshot().at("message"),
            "本文と取り消し履歴を保持して、最新の本文を取得しています。");
  // A second load must not be offered while the first is in flight, although the host still
  // reports ready.
  EXPECT_FALSE(h.snapshot().at("canLoadLatest"));
  // Exactly the minimum revision and order version are accepted.
  h.read.resolve(noteForTesting(kComparedMeeting, "RAW", 6, 2));
  h.executor.runUntilIdle();
  // One preparation came before the read and one after it, right before the install.
  EXPECT_EQ(h.preflights, 2);
  ASSERT_EQ(h.installed.size(), 1u);
  EXPECT_TRUE(h.coordinator->replacementBegan());
  // Until this answer the comparison stays active, although the new body is already installed.
  h.confirmation.resolve(true);
  h.executor.runUntilIdle();
  EXPECT_FALSE(h.coordinator->active());
  EXPECT_EQ(h.completions, 1);
  EXPECT_EQ(h.snapshot(), NoteRecoveryWire::hidden());
}

// The minimum is 6/2. The first note fails by revision, the second by order version although it
// equals the compared 6/1, and the third has sufficient numbers but the wrong kind. A new harness
// for each note keeps the failure counts apart.
TEST(NoteHistoryComparisonCoordinator, BodiesBelowTheMinimumsAreRefused) {
  for (const json& note : {noteForTesting(kComparedMeeting, "RAW", 5, 2),
                           noteForTesting(kComparedMeeting, "RAW", 6, 1),
                           noteForTesting(kComparedMeeting, "ENHANCED", 6, 2)}) {
    ComparisonHarness h;
    h.load();
    h.read.resolve(note);
    h.executor.runUntilIdle();
    EXPECT_TRUE(h.installed.empty());
    EXPECT_EQ(h.readFailures, 1);
    const json notice = h.snapshot();
    EXPECT_TRUE(NoteRecoveryWire::recovery(notice));
    // Just the end is compared, because the text before it comes from the general description of
    // connection failures.
    EXPECT_TRUE(notice.at("message").get<std::string>().ends_with(
        "（確認コード: CONNECTION_RESPONSE_INVALID）この画面の本文と取り消し履歴を保持しています。"
        "現在の状態を確認してから、もう一度最新の本文を開いてください。"))
        << notice.at("message");
    // A refused body ends the flight without beginning a replacement, so the user can try again.
    EXPECT_TRUE(notice.at("canLoadLatest"));
  }
}

// The note itself is acceptable at 6/2, so the failure comes from the host refusing to install it.
TEST(NoteHistoryComparisonCoordinator, ARefusedInstallKeepsTheOfferAndTheHistory) {
  ComparisonHarness h;
  h.installs = false;
  h.load();
  h.read.resolve(noteForTesting(kComparedMeeting, "RAW", 6, 2));
  h.executor.runUntilIdle();
  // The flag was set before the install and must be back at false; otherwise the notice would
  // claim that the history may be lost, and the next load would skip the preparation.
  EXPECT_FALSE(h.coordinator->replacementBegan());
  EXPECT_EQ(h.readFailures, 1);
  EXPECT_TRUE(h.snapshot().at("message").get<std::string>().starts_with(
      "最新の本文を開く前に、この画面の入力と履歴比較の状態を確認できませんでした。（確認コード: "
      "NOTE_SAVE_RECONCILIATION_FAILED）"));
}

// Runs three loads on one comparison: an install the editor does not confirm, a reload with an
// older body, and a reload that succeeds.
TEST(NoteHistoryComparisonCoordinator, AnUnconfirmedReplacementReloadsWithoutPreflight) {
  ComparisonHarness h;
  h.load();
  h.read.resolve(noteForTesting(kComparedMeeting, "RAW", 8, 3));
  h.executor.runUntilIdle();
  h.confirmation.resolve(false);
  h.executor.runUntilIdle();
  // A negative confirmation is an outcome, not an error: the comparison stays active and its
  // message describes how far the editor got.
  EXPECT_TRUE(h.coordinator->active());
  const json unconfirmed = h.snapshot();
  EXPECT_TRUE(NoteRecoveryWire::recovery(unconfirmed));
  EXPECT_EQ(unconfirmed.at("message"),
            "最新の本文の表示完了を確認できませんでした。本文の初期化段階: READY（確認コード: "
            "EDITOR.READY.TIMEOUT）以前の取り消し履歴を復元できるとは限りません。新しい入力がないこ"
            "とを確認して、本文を読み直してください。");
  // The offer now follows replacementReady, not ready.
  h.ready = false;
  // With ready false, this offer can come just from the continuation answer.
  EXPECT_TRUE(h.snapshot().at("canLoadLatest"));
  h.load();
  EXPECT_EQ(h.snapshot().at("message"),
            "最新の本文の表示を確認できていません。現在の画面に新しい入力がないことを確認して、本文"
            "を読み直しています。");
  // Older than the body already installed: refused with the replacement text.
  h.read.resolve(noteForTesting(kComparedMeeting, "RAW", 7, 3));
  // The body 7/3 would satisfy the proof's 6/2, but the install of 8/3 raised the minimum revision
  // to 8.
  h.executor.runUntilIdle();
  // Still the two preparations of the first load; the reload asked for none, and its body was
  // refused before an install.
  EXPECT_EQ(h.preflights, 2);
  EXPECT_EQ(h.installed.size(), 1u);
  EXPECT_TRUE(h.snapshot().at("message").get<std::string>().starts_with(
      "最新の本文の表示完了を確認できませんでした。"));
  // An equal body is enough: 8/3 meets the raised minimum of 8/3, so the same revision can be
  // installed again.
  h.load();
  h.read.resolve(noteForTesting(kComparedMeeting, "RAW", 8, 3));
  h.executor.runUntilIdle();
  EXPECT_EQ(h.preflights, 2);
  EXPECT_EQ(h.installed.size(), 2u);
  h.confirmation.resolve(true);
  h.executor.runUntilIdle();
  // The earlier unconfirmed attempt must not have counted as a completion.
  EXPECT_EQ(h.completions, 1);
}

// A denial ends the flight but leaves the loading text in place, since what happens to the note
// next is up to the host. It must not be counted as a read failure as well.
TEST(NoteHistoryComparisonCoordinator, DenialChangesNothingButCallsBack) {
  ComparisonHarness h;
  h.load();
  const std::string message = h.snapshot().at("message");
  h.read.reject(std::make_exception_ptr(NoteRecoveryAccessFailure()));
  h.executor.runUntilIdle();
  EXPECT_EQ(h.denials, 1);
  EXPECT_EQ(h.readFailures, 0);
  EXPECT_EQ(h.snapshot().at("message"), message);
}

// Calls the static function directly, so no coordinator or host is involved.
TEST(NoteHistoryComparisonCoordinator, ReadFailureMessageKeepsTheDetailWhole) {
  const std::string detailTail =
      "この画面の本文と取り消し履歴を保持しています。現在の状態を確認してから、もう一度最新の本文"
      "を開いてください。";
  const std::string message =
      NoteHistoryComparisonCoordinator::readFailureMessage(std::make_exception_ptr(
          HTTPFailure(503, "DATABASE_UNAVAILABLE", "00000000-0000-4000-8000-000000000042")));
  // The code given with the failure, the status and the request id appear in this order, followed
  // by the advice to the user; shortening must not touch them.
  EXPECT_TRUE(
      message.ends_with("（確認コード: DATABASE_UNAVAILABLE / HTTP 503 / request_id: "
                        "00000000-0000-4000-8000-000000000042）" +
                        detailTail))
      << message;
  EXPECT_LE(*unicodeScalarCount(message), 500u);
  const std::string transport = NoteHistoryComparisonCoordinator::readFailureMessage(
      std::make_exception_ptr(TransportError(TransportErrorKind::timedOut)));
  // A transport error has no response behind it, so the detail holds the code alone, without
  // status or request id. The head names the operation that did not finish.
  EXPECT_TRUE(transport.starts_with("最新の本文の取得が完了していません。")) << transport;
  EXPECT_NE(transport.find("（確認コード: CONNECTION_TIMEOUT）"), std::string::npos);
}

// Retires while a read is pending, the moment at which a late result could still reach the host.
TEST(NoteHistoryComparisonCoordinator, RetireIsSilentAndFinal) {
  ComparisonHarness h;
  h.load();
  // Taken after the load began, so the change reported for the loading notice is not mistaken for
  // one caused by retiring.
  const int changes = h.changes;
  h.coordinator->retire();
  h.executor.runUntilIdle();
  // Retiring cancels the load, so nothing waits for the read any more.
  EXPECT_FALSE(h.read.waiting());
  EXPECT_EQ(h.changes, changes);
  EXPECT_EQ(h.snapshot(), NoteRecoveryWire::hidden());
  // Operation, epoch and confirmation all match here, so the command is refused because the
  // comparison is no longer active. The count of one is the read started before retirement.
  h.coordinator->loadLatest(kOperation, h.coordinator->epoch(), true);
  h.executor.runUntilIdle();
  EXPECT_EQ(h.read.calls(), 1);
}

}  // namespace
}  // namespace norvale
