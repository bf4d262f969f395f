/*
 * Runs the save, input release and history comparison coordinators through one shared list of
 * failures and puts their notices through NoteRecoveryWire::recovery. Each coordinator gets a host
 * with fixed answers, except for the replies that the test settles by hand. After each step the
 * test runs the ManualExecutor until idle, which lets the coordinator's tasks reach their next
 * wait. The host checks the notice at each signalled change, and the test checks it again once
 * things have come to rest. A host only refers to the pending replies, so they have to outlive the
 * coordinator that owns it.
 */
#include <gtest/gtest.h>

#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "base/async/CancellationError.h"
#include "base/async/ManualExecutor.h"
#include "base/json/BridgeFailure.h"
#include "features/notes/document/rules/NoteDocumentTesting.h"
#include "features/notes/document/rules/NoteHistoryComparisonCoordinator.h"
#include "features/notes/document/rules/NoteInputReleaseCoordinator.h"
#include "features/notes/document/rules/NoteRecoveryWire.h"
#include "features/notes/document/rules/NoteSaveRecoveryCoordinator.h"
#include "features/notes/document/rules/PendingReplyForTesting.h"
#include "features/session/failures/NoteRecoveryAccessFailure.h"
#include "features/session/failures/NoteSaveDeliveryFailure.h"
#include "features/session/failures/NoteSaveRecoveryFailure.h"
#include "features/session/http/HTTPFailure.h"
#include "platform/net/TransportError.h"

// Whatever a failure carries, no recovery notice may fail the shell's slot
// check: a notice that fails it takes the whole shell page down.

namespace norvale {
namespace {

using nlohmann::json;

constexpr const char* kSnapshotMeeting = "0f8fad5b-d9cb-469f-a165-70867728950e";
constexpr const char* kSnapshotEdit = "7c9e6679-7425-40de-944b-e07fc1f90ae7";
constexpr const char* kSnapshotOperation = "16fd2706-8baf-433b-82eb-8c7fada847da";

// Builds the failures once per test, and the tests name one by its index in this list. The HTTP
// part is a full cross product: 19 statuses, 12 codes and 2 request ids give 456 entries. It
// includes pairs a service would hardly send, such as status 0 with "EDIT_CONFLICT", because a
// notice must hold up for those too.
std::vector<std::exception_ptr> everyKindOfFailure() {
  std::vector<std::exception_ptr> errors;
  for (int status : {0, 99, 100, 400, 401, 403, 404, 408, 409, 410, 413, 422, 429, 500, 502, 503,
                     599, 600, 1000}) {
    for (const char* code : {"", "RATE_LIMITED", "EDIT_CONFLICT", "IDEMPOTENCY_CONFLICT",
                             "INVALID_REQUEST", "OUTPUT_SIZE_LIMIT", "NOTE_REVISION_UNAVAILABLE",
                             "DATABASE_UNAVAILABLE", "CONCURRENT_CHANGE", "SESSION_REVOKED",
                             "NOTE_STORAGE_INCONSISTENT", "DOCUMENT_PARSER_UNAVAILABLE"}) {
      // The empty text stands for a failure without a code, so it becomes nullopt and not an empty
      // code.
      std::optional<std::string> safe = *code ? std::optional<std::string>(code) : std::nullopt;
      errors.push_back(std::make_exception_ptr(
          HTTPFailure(status, safe, "00000000-0000-4000-8000-000000000042")));
      // The same failure with a request id that is not shaped like a UUID, so that both forms
      // reach the notice.
      errors.push_back(std::make_exception_ptr(HTTPFailure(status, safe, "not-a-request-id")));
    }
  }
  // Walks the enum by number from 0 to `other`, so a kind placed after `other` would be left out
  // of the tests. The 2000-character message shows whether long failure text can spoil a notice.
  for (int kind = 0; kind <= static_cast<int>(TransportErrorKind::other); ++kind) {
    errors.push_back(std::make_exception_ptr(
        TransportError(static_cast<TransportErrorKind>(kind), std::string(2000, 'x'))));
  }
  errors.push_back(std::make_exception_ptr(NoteSaveDeliveryFailure()));
  errors.push_back(std::make_exception_ptr(NoteSaveRecoveryFailure()));
  errors.push_back(std::make_exception_ptr(NoteRecoveryAccessFailure()));
  errors.push_back(std::make_exception_ptr(BridgeFailure(BridgeFailure::Kind::badFrame)));
  errors.push_back(std::make_exception_ptr(CancellationError()));
  errors.push_back(std::make_exception_ptr(std::runtime_error(std::string(2000, 'y'))));
  // A thrown int does not derive from std::exception, so a handler that catches only that base
  // would miss it.
  errors.push_back(std::make_exception_ptr(42));
  return errors;
}

// Filled by position, so the values must follow the field order of NoteSaveRecoveryOwner. The
// lifetime's UUID is drawn anew on each call: copy one owner where two have to be equal.
NoteSaveRecoveryOwner snapshotOwner() {
  return {7,
          NativeSessionLifetime{crypto::UUID::random(), 1},
          "actor",
          "workspace",
          9,
          "session",
          "handle",
          kSnapshotMeeting,
          NoteKind::raw,
          3};
}

// The save test repeats values from here: kSnapshotEdit, 5 and the owner's "session" go to
// deliveryFailed, and the last text goes to loadLatest. Change them together, or those calls would
// no longer name this save.
NoteSaveEnvelope envelope() {
  const json body = {{"base_revision", 4},
                     {"base_order_version", 2},
                     {"block_operations", json::array({json::object()})}};
  return NoteSaveEnvelope(body, kSnapshotEdit, 5, snapshotOwner(),
                          "5f0c8d6e-1b1a-4a54-9c9e-2d2c2a8f9b11");
}

// A macro, so that a failed check reports the line of the caller. The notice expression is
// evaluated a second time for the message when the check fails, so it must have no side effects.
#define EXPECT_SLOT_SAFE(notice, what) \
  EXPECT_TRUE(NoteRecoveryWire::recovery(notice)) << (what) << " " << (notice)

// Agrees to every check, hands the PATCH and the latest read to the test to
// fail, and checks the notice at every change; the editor takes neither a
// stored save nor the latest note.
class SlotCheckedSaveHost final : public NoteSaveRecoveryHost {
 public:
  // Keeps references to both replies, which the test must therefore declare before the
  // coordinator.
  SlotCheckedSaveHost(PendingReplyForTesting<json>& patch, PendingReplyForTesting<json>& latest,
                      std::size_t failure)
      : patch_(patch), latest_(latest), failure_(failure) {}

  // The coordinator whose notice is checked; set once it is made.
  const NoteSaveRecoveryCoordinator* coordinator = nullptr;

  // With the owner always current, no failure is passed over because the note seems to have been
  // left.
  bool saveOwnerCurrent(const NoteSaveRecoveryOwner&) override { return true; }
  bool resendReady(const NoteSaveEnvelope&) override { return true; }
  bool latestReady(const NoteSaveEnvelope&) override { return true; }
  Task<json> sendSave(const NoteSaveEnvelope&) override { return patch_.wait(); }
  Task<json> readLatest(const NoteSaveEnvelope&) override { return latest_.wait(); }
  Task<bool> preflightCommit(const json&, const NoteSaveEnvelope&) override { co_return true; }
  Task<bool> prepareCommit(const json&, const NoteSaveEnvelope&) override { co_return true; }
  Task<bool> prepareLatest(const NoteSaveEnvelope&) override { co_return true; }
  bool commitSave(const json&, const NoteSaveEnvelope&) override { return false; }
  void showComparison(const json&, const NoteSaveEnvelope&) override {}
  bool openLatest(const json&, const NoteSaveEnvelope&) override { return false; }
  void saveAccessDenied(std::exception_ptr) override {}
  void saveTransportFailed(std::exception_ptr) override {}
  void saveRecoveryChanged() override {
    // The pointer is null until the coordinator exists, because the coordinator's constructor
    // needs the host first. A change signalled before then goes unchecked.
    if (coordinator != nullptr) EXPECT_SLOT_SAFE(coordinator->snapshot(), failure_);
  }

 private:
  PendingReplyForTesting<json>& patch_;
  PendingReplyForTesting<json>& latest_;
  std::size_t failure_;
};

// Takes each failure through a rejected save, the reads that may follow it, a requested load of
// the latest note and a late delivery failure, checking the notice along the way.
TEST(RecoverySnapshots, SaveRecoveryNoticesAlwaysPassTheSlotCheck) {
  const std::vector<std::exception_ptr> errors = everyKindOfFailure();
  for (std::size_t i = 0; i < errors.size(); ++i) {
    // Everything is made anew for each failure, so no notice or epoch carries over. The executor
    // and the replies come first because locals are destroyed in reverse order, which makes the
    // coordinator and its host go before them.
    ManualExecutor executor;
    PendingReplyForTesting<json> patch;
    PendingReplyForTesting<json> latest;
    auto host = std::make_unique<SlotCheckedSaveHost>(patch, latest, i);
    // Ownership moves to the coordinator on the next line, so this reference is the test's only
    // way to reach the host afterwards.
    SlotCheckedSaveHost& checks = *host;
    NoteSaveRecoveryCoordinator coordinator(executor, std::move(host));
    checks.coordinator = &coordinator;
    coordinator.begin(envelope());
    // The save has to be waiting before it is rejected: reject() takes the completion that the
    // suspended wait() stored, and there is none until the task has run.
    executor.runUntilIdle();
    patch.reject(errors[i]);
    executor.runUntilIdle();
    EXPECT_SLOT_SAFE(coordinator.snapshot(), i);
    // The same failure again on every read the notice may start.
    if (latest.waiting()) {
      // Only reached when the failed save has led to a read by itself, which depends on the
      // failure.
      latest.reject(errors[i]);
      executor.runUntilIdle();
    }
    // Asks for the latest note as a user would, with the epoch read at this moment because the
    // steps above may have moved it. The guard below allows for a request that starts no read.
    coordinator.loadLatest("5f0c8d6e-1b1a-4a54-9c9e-2d2c2a8f9b11", coordinator.epoch(), true);
    executor.runUntilIdle();
    if (latest.waiting()) {
      latest.reject(errors[i]);
      executor.runUntilIdle();
    }
    EXPECT_SLOT_SAFE(coordinator.snapshot(), i);
    // Comes after the other failures have been handled, so the notice is also checked when a
    // delivery failure meets a recovery that is already under way or over.
    coordinator.deliveryFailed(kSnapshotEdit, 5, "session");
    EXPECT_SLOT_SAFE(coordinator.snapshot(), i);
  }
}

// Agrees to every check, answers the first release as unconfirmed and the
// release after a failed read as blocked, hands the latest read to the test
// to fail, installs nothing, and checks the notice at every change.
class SlotCheckedReleaseHost final : public NoteInputReleaseHost {
 public:
  SlotCheckedReleaseHost(PendingReplyForTesting<json>& latest, std::size_t failure)
      : latest_(latest), failure_(failure) {}

  // The coordinator whose notice is checked; set once it is made.
  const NoteInputReleaseCoordinator* coordinator = nullptr;

  bool releaseCurrent() override { return true; }
  bool latestReady() override { return true; }
  Task<NoteInputReleaseObservation> releaseInput() override {
    co_return NoteInputReleaseObservation{};
  }
  Task<bool> prepareLatest() override { co_return true; }
  Task<json> readLatest() override { return latest_.wait(); }
  Task<NoteInputReleaseObservation> releaseAfterFailedLatest() override {
    co_return NoteInputReleaseObservation{false, true, false, 0};
  }
  void inputReleaseChanged() override {
    // Skipped until the test has set the pointer, just as in the save host.
    if (coordinator != nullptr) EXPECT_SLOT_SAFE(coordinator->snapshot(), failure_);
  }
  void inputReleaseCompleted() override {}
  bool installLatest(const json&) override { return false; }
  void inputReleaseAccessDenied(std::exception_ptr) override {}
  void inputReleaseReadFailed(std::exception_ptr) override {}

 private:
  PendingReplyForTesting<json>& latest_;
  std::size_t failure_;
};

// The failure enters only through the read of the latest note. The first release is always
// answered as unconfirmed, so the path up to that read is the same for each entry of the list.
TEST(RecoverySnapshots, InputReleaseNoticesAlwaysPassTheSlotCheck) {
  const std::vector<std::exception_ptr> errors = everyKindOfFailure();
  for (std::size_t i = 0; i < errors.size(); ++i) {
    ManualExecutor executor;
    PendingReplyForTesting<json> latest;
    auto host = std::make_unique<SlotCheckedReleaseHost>(latest, i);
    SlotCheckedReleaseHost& checks = *host;
    NoteInputReleaseCoordinator coordinator(executor, kSnapshotOperation, envelope(), 6, true,
                                            std::move(host));
    checks.coordinator = &coordinator;
    coordinator.start();
    // Lets the first release finish, so that the load below meets a coordinator that already has
    // its unconfirmed answer and the epoch passed on is the current one.
    executor.runUntilIdle();
    coordinator.loadLatest(kSnapshotOperation, coordinator.epoch(), true);
    executor.runUntilIdle();
    // Unlike in the save test, a read must be waiting for every failure, since none has been used
    // yet. Stopping here also keeps reject() from taking a completion that does not exist.
    ASSERT_TRUE(latest.waiting()) << i;
    latest.reject(errors[i]);
    // Also runs the release that follows the failed read, so the check below sees the notice it
    // leaves.
    executor.runUntilIdle();
    EXPECT_SLOT_SAFE(coordinator.snapshot(), i);
  }
}

// Agrees to every check, hands the reads to the test to fail, installs every
// body but never confirms one, reports an overlong initialisation stage, and
// checks the notice at every change.
class SlotCheckedComparisonHost final : public NoteHistoryComparisonHost {
 public:
  SlotCheckedComparisonHost(PendingReplyForTesting<json>& read, int& reads, std::size_t failure)
      : read_(read), reads_(reads), failure_(failure) {}

  // The coordinator whose notice is checked; set once it is made.
  const NoteHistoryComparisonCoordinator* coordinator = nullptr;

  bool comparisonCurrent() override { return true; }
  bool replacementMayBegin() override { return true; }
  bool replacementMayContinue() override { return true; }
  Task<bool> prepareReplacement() override { co_return true; }
  Task<json> readLatest() override {
    ++reads_;
    return read_.wait();
  }
  bool beginReplacement(const json&) override { return true; }
  Task<bool> waitReplacement() override { co_return false; }
  // The stage is 3000 characters long, so a notice that carried it on unchanged would show whether
  // the slot check accepts such a length.
  NoteHistoryInitializationObservation replacementObservation() override {
    return NoteHistoryInitializationObservation(std::string(3000, 'z'), "EDITOR.X");
  }
  void historyComparisonChanged() override {
    if (coordinator != nullptr) EXPECT_SLOT_SAFE(coordinator->snapshot(), failure_);
  }
  void historyComparisonCompleted() override {}
  void historyAccessDenied(std::exception_ptr) override {}
  void historyReadFailed(std::exception_ptr) override {}

 private:
  PendingReplyForTesting<json>& read_;
  int& reads_;
  std::size_t failure_;
};

// Covers each failure twice. With replaced false the first read fails. With replaced true a first
// read succeeds and its body is installed but not confirmed, and then a second read fails, so the
// notice is also checked after a replacement attempt.
TEST(RecoverySnapshots, HistoryComparisonNoticesAlwaysPassTheSlotCheck) {
  const std::vector<std::exception_ptr> errors = everyKindOfFailure();
  for (bool replaced : {false, true}) {
    for (std::size_t i = 0; i < errors.size(); ++i) {
      ManualExecutor executor;
      PendingReplyForTesting<json> read;
      int reads = 0;
      auto host = std::make_unique<SlotCheckedComparisonHost>(read, reads, i);
      SlotCheckedComparisonHost& checks = *host;
      // "session" and "handle" repeat the values in snapshotOwner(), so the proof and the owner
      // speak of the same document binding.
      NoteHistoryComparisonProof proof{
          "session", "handle", "nonce", "transfer", 9,
          4,         2,        6,       1,          NoteHistoryComparisonReason::unsupported};
      NoteHistoryComparisonCoordinator coordinator(executor, kSnapshotOperation, snapshotOwner(),
                                                   proof, std::move(host));
      checks.coordinator = &coordinator;
      if (replaced) {
        coordinator.loadLatest(kSnapshotOperation, coordinator.epoch(), true);
        executor.runUntilIdle();
        // The body has the meeting id and the raw kind of snapshotOwner(), so it belongs to the
        // note being compared. Running the executor then takes the coordinator through the
        // replacement that the host leaves unconfirmed.
        read.resolve(noteForTesting(kSnapshotMeeting, "RAW", 6, 2));
        executor.runUntilIdle();
      }
      coordinator.loadLatest(kSnapshotOperation, coordinator.epoch(), true);
      executor.runUntilIdle();
      // Resolving the first read cleared its completion, so in the replaced pass a waiting reply
      // proves that a second read began on the same object.
      ASSERT_TRUE(read.waiting()) << i;
      read.reject(errors[i]);
      executor.runUntilIdle();
      EXPECT_SLOT_SAFE(coordinator.snapshot(), i);
    }
  }
}

}  // namespace
}  // namespace norvale
