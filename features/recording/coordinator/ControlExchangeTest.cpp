/*
 * Runs single control exchanges against a scripted recording and service, and checks the requests
 * they send, the control they leave recorded as pending and the receipt or failure they end with.
 * A test adjusts the script held by the fixture's host, builds a control and hands it to
 * exchange(), which spawns the coroutine on a manual executor and drains that executor before it
 * returns. Host, lease and clock belong to the fixture and are shared by the rows of a test's
 * table, so each loop first puts back the state its expectations depend on. Hooks in the host fire
 * between the read, the write and the commit, which lets a test overtake the control or move the
 * clock at an exact step.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <exception>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "base/async/ManualExecutor.h"
#include "base/async/TaskScope.h"
#include "features/recording/coordinator/CaptureControlAction.h"
#include "features/recording/coordinator/ControlExchange.h"
#include "features/recording/coordinator/ControlExchangeHost.h"
#include "features/recording/rules/OperationFailure.h"
#include "platform/audio/AudioCaptureFailure.h"

namespace norvale {
namespace control_exchange {

using json = nlohmann::json;
using Kind = AudioCaptureFailure::Kind;

constexpr const char* sessionID = "6f1e2d3c-4b5a-4978-8695-a4b3c2d1e0f9";
constexpr const char* meetingID = "0a1b2c3d-4e5f-4607-8819-2a3b4c5d6e7f";
constexpr std::uint64_t secondNS = 1'000'000'000;

struct Request {
  std::string path;
  std::string method;
  std::optional<json> body;
  std::optional<std::string> key;
};

// The recording and the service behind it: the session read and the
// control's reply are scripted, every request and what the exchange stored
// or adopted is recorded. A committed write runs its commit twice, as the
// session client may.
class ServiceSide final : public ControlExchangeHost {
 public:
  // Version 4 is what a freshly written body must echo as expected_session_version, which tells it
  // apart from a repeated older body.
  json session = {{"id", sessionID}, {"version", 4}, {"capture_state", "RECORDING"}};
  // As it stands this reply is a valid answer to a PAUSE. A test of a RESUME has to change
  // capture_state to RECORDING, and one of an END to COMPLETED, or the exchange refuses the
  // receipt.
  json reply = {{"id", sessionID},
                {"meeting_id", meetingID},
                {"state", "ACTIVE"},
                {"capture_state", "PAUSED"}};
  // A null pointer lets the call succeed. Both failures are thrown by request() alone;
  // writeCommitted() does not look at writeFailure, so a control with an input gap is made to fail
  // through its commit instead.
  std::exception_ptr readFailure;
  std::exception_ptr writeFailure;
  // The whole answer of controlCurrent(), whatever epoch, attempt, session or state it is asked
  // about. Setting it to false is how a test has the control overtaken.
  bool controlInForce = true;
  bool inputAlreadyUnconfirmed = false;
  // Runs as the write leaves, before it is answered.
  std::function<void()> onWrite;
  // Runs once the session was read.
  std::function<void()> onRead;

  std::vector<Request> requests;
  // Outlives a single exchange, so a loop must reset or replace it to keep the record of one row
  // from reaching the next.
  std::optional<PendingCaptureControl> pending;
  // What was stored as pending when the write left.
  std::optional<PendingCaptureControl> pendingAtWrite;
  int stores = 0;
  int committedWrites = 0;
  int sessionsAdopted = 0;
  std::vector<std::string> writes;
  int leasesRetained = 0;

  bool controlCurrent(std::int64_t, const crypto::UUID&, const std::string&,
                      CaptureFlowState) const override {
    return controlInForce;
  }
  Task<json> request(std::string path, std::string method, std::optional<json> body,
                     std::optional<std::string> key, std::int64_t) override {
    // Recorded before a scripted failure is thrown, so a read that fails still counts as one
    // request and a write that fails as the second.
    requests.push_back({path, method, body, key});
    if (method == "GET") {
      if (readFailure) std::rethrow_exception(readFailure);
      // The control can be overtaken here, after the service has answered the read but before the
      // exchange sees the session.
      if (onRead) onRead();
      co_return session;
    }
    // Copied before the hook and before any failure, so it shows what had been stored by the time
    // the request was handed over.
    pendingAtWrite = pending;
    if (onWrite) onWrite();
    if (writeFailure) std::rethrow_exception(writeFailure);
    co_return reply;
  }
  // Takes its snapshot before the commit runs, so a record made by the commit is absent from
  // pendingAtWrite. The hook also comes first: whatever it changes, the first commit already sees,
  // and a commit that throws keeps the reply from being returned.
  Task<json> writeCommitted(std::string path, PendingCaptureControl control,
                            std::function<void()> commit) override {
    ++committedWrites;
    requests.push_back({path, "POST", control.bodyValue(), control.key});
    pendingAtWrite = pending;
    if (onWrite) onWrite();
    commit();
    // With the control in force and the lease holding, the second run has to pass just as the
    // first did. A refusal is thrown by the first, and this line is not reached.
    commit();
    co_return reply;
  }
  std::optional<PendingCaptureControl> pendingControl() const override { return pending; }
  void storePendingControl(PendingCaptureControl control) override {
    ++stores;
    pending = std::move(control);
  }
  bool inputUnconfirmed() const override { return inputAlreadyUnconfirmed; }
  void adoptSession(const json&) override { ++sessionsAdopted; }
  void writing(CaptureControlAction action) override {
    writes.push_back(std::string(wireName(action)));
  }
  void retainLease(const json&) override { ++leasesRetained; }
};

class ControlExchangeTest : public ::testing::Test {
 protected:
  // The exchanger was built with a reference to the optional itself while that was still empty.
  // Filling it in place here, once the members exist, is therefore visible to the exchanger.
  ControlExchangeTest() { lease.emplace(1, 0, nowNS, nowNS); }

  // Builds a control with the header's defaults for every flag and a new attempt for each call.
  // The action must be a wire name the parser knows, such as PAUSE, because the parsed optional is
  // dereferenced unchecked.
  static ControlExchange::Control control(std::string action) {
    return ControlExchange::Control{.e = 1,
                                    .attempt = crypto::UUID::random(),
                                    .sessionID = sessionID,
                                    .expectedState = CaptureFlowState::stopping,
                                    .action = *captureControlActionFromWire(action)};
  }
  // Runs the exchange to its end: its receipt (nullopt when overtaken) or
  // what it threw.
  struct Result {
    std::optional<ControlExchange::Receipt> receipt;
    std::exception_ptr failure;
  };
  // Result and done are locals that the coroutine reaches by reference, so the executor has to be
  // drained before this returns. A scripted host answers without waiting, which is why one drain
  // is enough for the exchange to finish.
  Result exchange(ControlExchange::Control c) {
    Result result;
    bool done = false;
    // The lambda captures nothing and takes what it needs as parameters. Parameters live in the
    // coroutine's frame, while captures would live in the temporary closure, which is gone once
    // this statement ends.
    scope.spawn([](ControlExchange& exchange, ControlExchange::Control c, Result& result,
                   bool& done) -> Task<void> {
      try {
        result.receipt = co_await exchange.run(std::move(c));
      } catch (...) {
        result.failure = std::current_exception();
      }
      // Reached after a receipt, a quiet end and a failure alike. Without it, an exchange still
      // suspended would look the same as an overtaken one: no receipt and no failure.
      done = true;
    }(exchanger, std::move(c), result, done));
    executor.runUntilIdle();
    EXPECT_TRUE(done) << "the exchange did not finish";
    return result;
  }
  // The stage an OperationFailure names, or nullopt for any other error.
  static std::optional<FailureStage> stageOf(const std::exception_ptr& failure) {
    // No failure and a failure without a stage both give nullopt, so a test that expects success
    // must check the failure pointer itself.
    if (!failure) return std::nullopt;
    try {
      std::rethrow_exception(failure);
    } catch (const OperationFailure& operation) {
      return operation.stage();
    } catch (...) {
      return std::nullopt;
    }
  }
  static std::optional<Kind> kindOf(const std::exception_ptr& failure) {
    if (!failure) return std::nullopt;
    try {
      // Unwrapped first, so the kind is found whether the failure was thrown bare or inside an
      // OperationFailure. This lets a test check stage and kind on the same exception.
      std::rethrow_exception(OperationFailure::unwrap(failure));
    } catch (const AudioCaptureFailure& capture) {
      return capture.kind();
    } catch (...) {
      return std::nullopt;
    }
  }

  // The declaration order matters. The scope is built on the executor, and the exchanger refers to
  // the lease, the clock and the service; members are destroyed in reverse, so each user goes
  // before what it uses.
  ManualExecutor executor;
  // The exchanger reads this through its environment at each call, so assigning to it moves the
  // lease clock.
  std::uint64_t nowNS = 100 * secondNS;
  std::optional<CaptureLease> lease;
  ServiceSide service;
  TaskScope scope{executor};
  // The spool clock stands still at 42.5, the value a receipt's sentAt must then carry.
  ControlExchange exchanger{
      ControlExchange::Environment{meetingID, [] { return 42.5; }, [this] { return nowNS; }}, lease,
      service};
};

// The body names the session version and capture state read, and says only
// what belongs to its action: missing audio (never on a RESUME), an END's
// direct receipt and summary choice, the relay marker to check.
TEST_F(ControlExchangeTest, TheBodySaysWhatTheServiceMustKnow) {
  const crypto::UUID marker = crypto::UUID::random();
  struct Case {
    const char* name;
    std::string action;
    bool drainIncomplete;
    bool directIncomplete;
    bool inputUnconfirmed;
    bool carriesExtras;  // a direct receipt and a summary choice
    bool serverCheck;
    json captureState;
    json extra;  // what the body has beyond version, state, action and reason
  };
  const json receipt = {{"grant_id", "g"}, {"grant_proof", "p"}, {"closed", true}};
  const json choice = {{"mode", "SKIP"}};
  // The RESUME row sets both drain flags, the unconfirmed input and the extras, and still expects
  // a bare body. The END row with extras leaves the drain complete and sets directIncomplete,
  // which by itself must make the body say input_unconfirmed.
  const std::vector<Case> cases = {
      {"a plain PAUSE", "PAUSE", false, false, false, false, false, "RECORDING", json::object()},
      {"a PAUSE after an incomplete drain",
       "PAUSE",
       true,
       false,
       false,
       false,
       false,
       "RECORDING",
       {{"input_unconfirmed", true}}},
      {"a PAUSE of an unconfirmed input",
       "PAUSE",
       false,
       false,
       true,
       false,
       false,
       "RECORDING",
       {{"input_unconfirmed", true}}},
      {"a RESUME of an unconfirmed input", "RESUME", true, true, true, true, false, "PAUSED",
       json::object()},
      {"a PAUSE leaves an END's extras out", "PAUSE", false, false, false, true, false, "RECORDING",
       json::object()},
      {"an END with its extras",
       "END",
       false,
       true,
       false,
       true,
       false,
       "RECORDING",
       {{"input_unconfirmed", true}, {"direct_stt", receipt}, {"summary_choice", choice}}},
      {"an END with a marker to check",
       "END",
       false,
       false,
       false,
       false,
       true,
       "RECORDING",
       {{"relay_input_end_request_id", marker.lowercaseString()}}},
      {"a session without a capture state", "PAUSE", false, false, false, false, false, nullptr,
       json::object()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    service.requests.clear();
    service.pending.reset();
    // A null here stands for a session whose capture state is not text.
    service.session["capture_state"] = c.captureState;
    service.inputAlreadyUnconfirmed = c.inputUnconfirmed;
    // The reply has to suit the action, or the exchange would throw before the body is compared.
    // An END gets PAUSED here at first, and the lines below turn that into ENDED with COMPLETED.
    service.reply["capture_state"] = c.action == "RESUME" ? "RECORDING" : "PAUSED";
    service.reply["state"] = c.action == "END" ? "ENDED" : "ACTIVE";
    if (c.action == "END") service.reply["capture_state"] = "COMPLETED";
    ControlExchange::Control request = control(c.action);
    request.drainIncomplete = c.drainIncomplete;
    request.directIncomplete = c.directIncomplete;
    if (c.carriesExtras) {
      request.directStt = receipt;
      // The choice goes in as JSON text but is expected back in the body as an object, so the
      // exchange has to parse it rather than embed a string.
      request.summaryChoice = choice.dump();
    }
    if (c.serverCheck) request.serverCheck = marker;
    const Result result = exchange(request);
    ASSERT_FALSE(result.failure);
    ASSERT_TRUE(result.receipt.has_value());
    EXPECT_EQ(result.receipt->sentAt, 42.5);
    // One read, then one write, in that order.
    ASSERT_EQ(service.requests.size(), 2u);
    EXPECT_EQ(service.requests[0].method, "GET");
    // A capture state that is not a string is expected as an empty string, not as null and not
    // left out.
    json expected = {{"expected_session_version", 4},
                     {"expected_capture_state", c.captureState.is_string() ? c.captureState : ""},
                     {"action", c.action},
                     {"reason", "USER"}};
    // The whole body is compared, so a member that does not belong to the action fails the case
    // just as a missing one does.
    expected.update(c.extra);
    EXPECT_EQ(service.requests[1].method, "POST");
    EXPECT_EQ(service.requests[1].body, expected);
  }
}

// Only a RESUME of the pending control of the same session and action
// repeats its key and body; any other control is written under a fresh key,
// recorded as pending before it leaves.
TEST_F(ControlExchangeTest, RepeatsAPendingControlOnlyForItsOwnResume) {
  // Its body names version 2 while the session read says 4, so the version in the write shows
  // whether the body was repeated or built anew.
  const PendingCaptureControl earlier(sessionID, "RESUME", "earlier-key",
                                      json{{"action", "RESUME"}, {"expected_session_version", 2}});
  struct Case {
    const char* name;
    bool resumePending;
    std::string pendingSession;
    std::string pendingAction;
    bool repeated;
  };
  const std::vector<Case> cases = {
      {"its own resume", true, sessionID, "RESUME", true},
      {"a resume that is not of the pending control", false, sessionID, "RESUME", false},
      {"a pending control of another session", true, "7a6b5c4d-3e2f-4a1b-9c8d-7e6f5a4b3c2d",
       "RESUME", false},
      {"a pending control of another action", true, sessionID, "PAUSE", false},
  };
  // The default reply says PAUSED, which a RESUME would refuse.
  service.reply["capture_state"] = "RECORDING";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    service.requests.clear();
    service.stores = 0;
    // Key and body are the same in each row; what varies is the session or action on the record
    // and the control's resumePending. A decision based on the key or body alone would thus fail
    // the later rows.
    service.pending = PendingCaptureControl(c.pendingSession, c.pendingAction, "earlier-key",
                                            earlier.bodyValue());
    ControlExchange::Control request = control("RESUME");
    request.resumePending = c.resumePending;
    const Result result = exchange(request);
    ASSERT_FALSE(result.failure);
    // A repeated control still reads the session first, although its body does not use the version
    // read.
    ASSERT_EQ(service.requests.size(), 2u);
    const Request& write = service.requests[1];
    if (c.repeated) {
      EXPECT_EQ(write.key, "earlier-key");
      EXPECT_EQ(write.body, earlier.bodyValue());
      // The record already holds exactly what is sent, so a repeat does not store it again.
      EXPECT_EQ(service.stores, 0);
      continue;
    }
    EXPECT_NE(write.key, "earlier-key");
    EXPECT_EQ((*write.body)["expected_session_version"], 4);
    EXPECT_EQ(service.stores, 1);
    // The record must exist before the request leaves and match it in key and body. Otherwise a
    // lost reply would leave nothing from which the same control could be repeated.
    ASSERT_TRUE(service.pendingAtWrite.has_value());
    EXPECT_EQ(service.pendingAtWrite->key, write.key);
    EXPECT_EQ(service.pendingAtWrite->bodyValue(), write.body);
  }
}

// After an input gap the control is recorded only as its write leaves, and
// then only while the control is in force and the lease holds.
TEST_F(ControlExchangeTest, AfterAnInputGapTheControlIsRecordedOnlyAsItsWriteLeaves) {
  struct Case {
    const char* name;
    bool overtaken;
    bool leaseOver;
    std::optional<Kind> refusal;
  };
  const std::vector<Case> cases = {
      {"in force under the lease", false, false, std::nullopt},
      {"overtaken before it leaves", true, false, Kind::staleEpoch},
      {"after the lease ran out", false, true, Kind::leaseExpired},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    service.pending.reset();
    service.stores = 0;
    service.committedWrites = 0;
    service.controlInForce = true;
    // Puts back the clock that a row with an expired lease moves.
    nowNS = 100 * secondNS;
    // Runs after the host's snapshot and before its first commit, the last moment at which the
    // commit can still refuse. It refers to the loop's current case, so it is replaced on each
    // pass and cleared after the loop.
    service.onWrite = [&] {
      if (c.overtaken) service.controlInForce = false;
      // Set to the deadline itself, not past it: the lease must already count as run out at that
      // instant.
      if (c.leaseOver) nowNS = lease->deadlineNS();
    };
    ControlExchange::Control request = control("PAUSE");
    request.inputGap = true;
    const Result result = exchange(request);
    EXPECT_EQ(service.committedWrites, 1);
    // Holds for the accepted row as well, since there the record appears with the commit, after
    // the snapshot.
    EXPECT_FALSE(service.pendingAtWrite.has_value());
    if (c.refusal) {
      // The commit runs inside the write, so its refusal carries the write's stage around the
      // original kind.
      EXPECT_EQ(stageOf(result.failure), FailureStage::controlWrite);
      EXPECT_EQ(kindOf(result.failure), c.refusal);
      // A refused commit must leave no record, or a later RESUME could repeat a control that was
      // not sent.
      EXPECT_EQ(service.stores, 0);
      continue;
    }
    ASSERT_FALSE(result.failure);
    ASSERT_TRUE(service.pending.has_value());
    EXPECT_EQ(service.pending->key, *service.requests.back().key);
  }
  service.onWrite = {};
}

// The receipt names the session and the meeting and either ends the
// capture or is the state the control asked for; only the latter renews
// the lease.
TEST_F(ControlExchangeTest, TheReceiptMustNameTheSessionAndTheStateAskedFor) {
  struct Case {
    const char* name;
    std::string action;
    // Merged over the default reply, so fields a row leaves out keep the values of a valid PAUSE
    // answer. The row for another session changes nothing but the id, which makes the id the sole
    // cause of its refusal.
    json changes;
    std::optional<Kind> refusal;
    int leasesRetained;
  };
  // The last row ends the capture properly but gives has_unconfirmed_input as text. The receipt is
  // refused for that alone, so an unreadable flag is not taken for false.
  const std::vector<Case> cases = {
      {"an END completed",
       "END",
       {{"state", "ENDED"}, {"capture_state", "COMPLETED"}},
       std::nullopt,
       0},
      {"an END completed abnormally",
       "END",
       {{"state", "ENDED_ABNORMAL"}, {"capture_state", "COMPLETED"}},
       std::nullopt,
       0},
      {"an END left paused",
       "END",
       {{"state", "ACTIVE"}, {"capture_state", "PAUSED"}},
       Kind::invalidState,
       0},
      {"a PAUSE paused",
       "PAUSE",
       {{"state", "ACTIVE"}, {"capture_state", "PAUSED"}},
       std::nullopt,
       1},
      {"a PAUSE still recording",
       "PAUSE",
       {{"state", "ACTIVE"}, {"capture_state", "RECORDING"}},
       Kind::invalidState,
       0},
      {"a PAUSE that ended the capture",
       "PAUSE",
       {{"state", "ENDED"}, {"capture_state", "COMPLETED"}},
       std::nullopt,
       0},
      {"a RESUME recording",
       "RESUME",
       {{"state", "ACTIVE"}, {"capture_state", "RECORDING"}},
       std::nullopt,
       1},
      {"a RESUME still paused",
       "RESUME",
       {{"state", "ACTIVE"}, {"capture_state", "PAUSED"}},
       Kind::invalidState,
       0},
      {"another session",
       "PAUSE",
       {{"id", "7a6b5c4d-3e2f-4a1b-9c8d-7e6f5a4b3c2d"}},
       Kind::invalidReceipt,
       0},
      {"another meeting",
       "PAUSE",
       {{"meeting_id", "7a6b5c4d-3e2f-4a1b-9c8d-7e6f5a4b3c2d"}},
       Kind::invalidReceipt,
       0},
      {"an unreadable input flag",
       "END",
       {{"state", "ENDED"}, {"capture_state", "COMPLETED"}, {"has_unconfirmed_input", "yes"}},
       Kind::invalidReceipt,
       0},
  };
  // Each row starts again from this copy. Otherwise the foreign id of one row would stay in the
  // reply, and the row for another meeting would be refused for the wrong reason.
  const json base = service.reply;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    service.leasesRetained = 0;
    service.reply = base;
    service.reply.update(c.changes);
    const Result result = exchange(control(c.action));
    // Checked for refused receipts too, so a renewal made before the receipt was accepted would
    // show up here.
    EXPECT_EQ(service.leasesRetained, c.leasesRetained);
    if (c.refusal) {
      // A refused receipt is thrown without a stage, unlike a failed read or write.
      EXPECT_EQ(stageOf(result.failure), std::nullopt);
      EXPECT_EQ(kindOf(result.failure), c.refusal);
      continue;
    }
    ASSERT_FALSE(result.failure);
    ASSERT_TRUE(result.receipt.has_value());
    EXPECT_EQ(result.receipt->reply, service.reply);
  }
}

// A failed read or write carries its stage; a control overtaken meanwhile
// ends quietly, before its write or before its receipt is acted on.
TEST_F(ControlExchangeTest, FailuresCarryTheirStageAndAnOvertakenControlEndsQuietly) {
  struct Case {
    const char* name;
    bool readFails;
    bool writeFails;
    bool overtakenAfterRead;
    bool overtakenDuringWrite;
    std::optional<FailureStage> stage;
    // How many requests must have been sent: 1 means that the write did not leave.
    std::size_t requests;
  };
  const std::vector<Case> cases = {
      {"the read fails", true, false, false, false, FailureStage::controlRead, 1},
      {"the write fails", false, true, false, false, FailureStage::controlWrite, 2},
      {"overtaken after the read", false, false, true, false, std::nullopt, 1},
      {"overtaken during the write", false, false, false, true, std::nullopt, 2},
  };
  // Not an AudioCaptureFailure, so the test shows that the stage is added to an unrelated error as
  // well.
  const auto refused = std::make_exception_ptr(std::runtime_error("refused"));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    service.requests.clear();
    service.sessionsAdopted = 0;
    service.leasesRetained = 0;
    service.controlInForce = true;
    service.readFailure = c.readFails ? refused : nullptr;
    service.writeFailure = c.writeFails ? refused : nullptr;
    service.onRead = [&] {
      if (c.overtakenAfterRead) service.controlInForce = false;
    };
    service.onWrite = [&] {
      if (c.overtakenDuringWrite) service.controlInForce = false;
    };
    const Result result = exchange(control("PAUSE"));
    EXPECT_EQ(service.requests.size(), c.requests);
    // In the row overtaken during the write the reply is a valid PAUSE answer, and even so it must
    // not renew the lease.
    EXPECT_EQ(service.leasesRetained, 0);
    EXPECT_FALSE(result.receipt.has_value());
    if (c.stage) {
      EXPECT_EQ(stageOf(result.failure), c.stage);
    } else {
      EXPECT_FALSE(result.failure);
      // The session is adopted between the read and the write, and only while the control is in
      // force. Overtaken after the read gives 0; overtaken during the write gives 1, as the
      // adoption had already happened.
      EXPECT_EQ(service.sessionsAdopted, c.overtakenDuringWrite ? 1 : 0);
    }
  }
}

}  // namespace control_exchange
}  // namespace norvale
