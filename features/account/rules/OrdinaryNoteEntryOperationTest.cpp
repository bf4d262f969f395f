/*
 * Runs the operation with scripted steps in place of the service and the editor. A Script says
 * what create and load do and when the context goes stale, and a Record collects the calls that
 * were made. The fixture's run() keeps using one operation, so repeated calls act as reruns, while
 * the outcome table gives each case a new one. Checks cover the outcome as well as the state kept
 * for the next run.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "base/async/TaskTesting.h"
#include "features/account/rules/OrdinaryNoteEntryOperation.h"
#include "features/session/http/HTTPFailure.h"
#include "platform/net/TransportError.h"

namespace norvale {
namespace {

using nlohmann::json;
using EntryKind = NoteEntryOutcome::Kind;
using Failure = NoteEntryFailure::Kind;

// kLowerID and kUpperID are the same UUID in two spellings. kKey is a different UUID, so it can
// also serve as the id of another meeting.
constexpr const char* kKey = "7c9e6679-7425-40de-944b-e07fc1f90ae7";
constexpr const char* kLowerID = "0f8fad5b-d9cb-469f-a165-70867728950e";
constexpr const char* kUpperID = "0F8FAD5B-D9CB-469F-A165-70867728950E";

// One scripted run: what create and load do, and when `current` turns false.
struct Script {
  // By default the creation succeeds with kLowerID. An empty load makes runOn() answer ready with
  // a matching receipt.
  std::function<json()> create = [] { return json{{"id", kLowerID}}; };
  std::function<NoteEntryOutcome(const std::string&)> load;
  // `current` answers false from this call on (1-based; 0: never).
  int staleFromCall = 0;
};

Script creates(std::function<json()> create) {
  Script script;
  script.create = std::move(create);
  return script;
}

Script loads(std::function<NoteEntryOutcome(const std::string&)> load) {
  Script script;
  script.load = std::move(load);
  return script;
}

// Takes the script by value, so staleness can be combined with any other script, such as a
// creation whose reply is lost.
Script staleFrom(int call, Script script = {}) {
  script.staleFromCall = call;
  return script;
}

// Calls add up over all runs that share a Record, which lets a test count creations across reruns.
struct Record {
  std::vector<std::pair<json, std::string>> creates;
  std::vector<std::string> loads;
  int currentCalls = 0;
};

class OrdinaryNoteEntryOperationTest : public ::testing::Test {
 protected:
  // token_ is declared before operation_ and so is initialised first; swapping the members would
  // hand the operation an uninitialised token.
  OrdinaryNoteEntryOperationTest()
      : token_(crypto::UUID::random()),
        operation_(token_, kKey, json{{"workspace_id", "w"}, {"title", ""}}, 4) {}

  // Only the token, the meeting id and the kind are checked by run(). The other values are
  // arbitrary, so a test that wants a refused receipt has to change one of those three.
  NoteEntryReceipt receipt(const std::string& meetingID, std::string kind = "RAW") {
    return NoteEntryReceipt{token_,
                            meetingID,
                            std::move(kind),
                            7,
                            NativeSessionLifetime{crypto::UUID::random(), 1},
                            "actor",
                            "w",
                            4,
                            9,
                            "session",
                            0};
  }

  NoteEntryOutcome run(const Script& script, Record& record) {
    return runOn(executor_, operation_, script, record);
  }

  NoteEntryOutcome runOn(ManualExecutor& executor, OrdinaryNoteEntryOperation& operation,
                         const Script& script, Record& record) {
    // The steps are coroutine lambdas that reach their captures through the closure. run() takes
    // the steps by value and so keeps the closures in its own frame for as long as it awaits them.
    return runTaskForTesting(
        executor, operation.run(
                      [&] {
                        // In a run that creates and loads, the calls are 1 at the start, 2 after
                        // the creation, 3 before the load and 4 after it. With staleFromCall 3,
                        // calls 1 and 2 give true and call 3 gives false, so the load never
                        // starts.
                        return script.staleFromCall == 0 ||
                               ++record.currentCalls < script.staleFromCall;
                      },
                      [&](const json& body, const std::string& key) -> Task<json> {
                        record.creates.emplace_back(body, key);
                        co_return script.create();
                      },
                      [&](std::string meetingID) -> Task<NoteEntryOutcome> {
                        record.loads.push_back(meetingID);
                        co_return script.load ? script.load(meetingID)
                                              : NoteEntryOutcome::ready(receipt(meetingID));
                      }));
  }

  ManualExecutor executor_;
  crypto::UUID token_;
  OrdinaryNoteEntryOperation operation_;
};

TEST_F(OrdinaryNoteEntryOperationTest, ReadyAfterCreateAndLoad) {
  Record record;
  const NoteEntryOutcome outcome = run(Script{}, record);
  EXPECT_EQ(outcome.kind, EntryKind::ready);
  ASSERT_EQ(record.creates.size(), 1u);
  EXPECT_EQ(record.creates[0].first, (json{{"workspace_id", "w"}, {"title", ""}}));
  EXPECT_EQ(record.creates[0].second, kKey);
  EXPECT_EQ(record.loads, std::vector<std::string>{kLowerID});
  EXPECT_TRUE(operation_.readyDelivered());
  EXPECT_FALSE(operation_.unknown());
}

// Each case states the outcome, what the operation remembers afterwards and how many loads ran.
// The unknown flag and the meeting id matter even for superseded entries, since a rerun continues
// from them.
TEST_F(OrdinaryNoteEntryOperationTest, OutcomeTable) {
  // The status is captured by value because the returned function outlives this call.
  const auto refuse = [](int status) {
    return [status]() -> json { throw HTTPFailure(status, "EDIT_FORBIDDEN"); };
  };
  const auto lost = []() -> json {
    throw TransportError(TransportErrorKind::networkConnectionLost);
  };
  struct Case {
    const char* name;
    Script script;
    EntryKind kind;
    std::optional<Failure> failure;
    bool unknown;
    std::optional<std::string> meetingID;
    std::size_t loads;
  };
  std::vector<Case> cases;
  for (int status : {400, 401, 403, 404, 409, 410, 413, 422}) {
    cases.push_back({"refusal", creates(refuse(status)), EntryKind::failed, Failure::rejected,
                     false, std::nullopt, 0});
  }
  // 408 and 429 are client error statuses too, but they are not definitive refusals: the service
  // may have created the note, so the entry is left unknown.
  for (int status : {500, 502, 429, 408}) {
    cases.push_back({"server failure", creates(refuse(status)), EntryKind::failed,
                     Failure::createUnknown, true, std::nullopt, 0});
  }
  cases.push_back({"lost reply", creates(lost), EntryKind::failed, Failure::createUnknown, true,
                   std::nullopt, 0});
  cases.push_back({"no id", creates([] {
                     return json{{"title", ""}};
                   }),
                   EntryKind::failed, Failure::createUnknown, true, std::nullopt, 0});
  cases.push_back({"id not text", creates([] {
                     return json{{"id", 5}};
                   }),
                   EntryKind::failed, Failure::createUnknown, true, std::nullopt, 0});
  cases.push_back({"id not a UUID", creates([] {
                     return json{{"id", "x"}};
                   }),
                   EntryKind::failed, Failure::createUnknown, true, std::nullopt, 0});
  // The reply's upper-case id must be stored and passed to the load in lower case.
  cases.push_back({"upper-case id", creates([] {
                     return json{{"id", kUpperID}};
                   }),
                   EntryKind::ready, std::nullopt, false, kLowerID, 1});
  // Nothing was sent, so unknown stays false and no failure is reported.
  cases.push_back({"cancelled before dispatch", creates([]() -> json {
                     throw OrdinaryNoteEntryOperation::CancelledBeforeDispatch();
                   }),
                   EntryKind::superseded, std::nullopt, false, std::nullopt, 0});
  cases.push_back({"stale at start", staleFrom(1), EntryKind::superseded, std::nullopt, false,
                   std::nullopt, 0});
  // Stale right after a readable reply: the created id is kept, so a rerun
  // loads it instead of creating again.
  cases.push_back({"stale after create", staleFrom(2), EntryKind::superseded, std::nullopt, false,
                   kLowerID, 0});
  // The lost reply is recorded before the second current() call answers false, so the entry is
  // superseded and still unknown.
  cases.push_back({"stale after a lost reply", staleFrom(2, creates(lost)), EntryKind::superseded,
                   std::nullopt, true, std::nullopt, 0});
  cases.push_back(
      {"stale before load", staleFrom(3), EntryKind::superseded, std::nullopt, false, kLowerID, 0});
  // The load runs and gives a ready outcome, which is dropped because the fourth call finds the
  // context changed. readyDelivered must then stay false.
  cases.push_back(
      {"stale during load", staleFrom(4), EntryKind::superseded, std::nullopt, false, kLowerID, 1});
  cases.push_back({"receipt of another kind", loads([&](const std::string& id) {
                     return NoteEntryOutcome::ready(receipt(id, "ENHANCED"));
                   }),
                   EntryKind::failed, Failure::loadFailed, false, kLowerID, 1});
  cases.push_back({"receipt of another entry", loads([&](const std::string& id) {
                     NoteEntryReceipt other = receipt(id);
                     other.operation = crypto::UUID::random();
                     return NoteEntryOutcome::ready(other);
                   }),
                   EntryKind::failed, Failure::loadFailed, false, kLowerID, 1});
  // kKey stands in for a different meeting id here, so the receipt does not match the created
  // note.
  cases.push_back({"receipt of another meeting", loads([&](const std::string&) {
                     return NoteEntryOutcome::ready(receipt(kKey));
                   }),
                   EntryKind::failed, Failure::loadFailed, false, kLowerID, 1});
  // A failure from the load is handed on as it is; only a ready outcome has its receipt checked.
  cases.push_back({"load refused", loads([](const std::string&) {
                     return NoteEntryOutcome::failed(Failure::loadRejected, HTTPFailure(404));
                   }),
                   EntryKind::failed, Failure::loadRejected, false, kLowerID, 1});
  cases.push_back({"draft kept",
                   loads([](const std::string&) { return NoteEntryOutcome::draftPreserved(); }),
                   EntryKind::draftPreserved, std::nullopt, false, kLowerID, 1});

  for (const Case& c : cases) {
    ManualExecutor executor;
    // A new operation for each case, because a meeting id left over from an earlier one would skip
    // the creation.
    OrdinaryNoteEntryOperation operation(token_, kKey, json{{"workspace_id", "w"}}, 4);
    Record record;
    const NoteEntryOutcome outcome = runOn(executor, operation, c.script, record);
    EXPECT_EQ(outcome.kind, c.kind) << c.name;
    // Outcomes without a failure become nullopt, so the same comparison also proves that no
    // failure is attached where none is expected.
    EXPECT_EQ(outcome.failure ? std::optional(outcome.failure->kind) : std::nullopt, c.failure)
        << c.name;
    EXPECT_EQ(operation.unknown(), c.unknown) << c.name;
    EXPECT_EQ(operation.meetingID(), c.meetingID) << c.name;
    EXPECT_EQ(record.loads.size(), c.loads) << c.name;
    if (c.loads == 1 && c.meetingID) {
      EXPECT_EQ(record.loads[0], *c.meetingID) << c.name;
    }
    EXPECT_EQ(operation.readyDelivered(), c.kind == EntryKind::ready) << c.name;
  }
}

TEST_F(OrdinaryNoteEntryOperationTest, RefusalKeepsAnEarlierUnknownAndCarriesTheFailure) {
  Record record;
  // The 503 leaves the entry unknown and without a meeting id, so the next run sends the creation
  // again.
  run(creates([]() -> json { throw HTTPFailure(503); }), record);
  EXPECT_TRUE(operation_.unknown());
  const NoteEntryOutcome outcome =
      run(creates([]() -> json { throw HTTPFailure(409, "IDEMPOTENCY_CONFLICT"); }), record);
  ASSERT_EQ(outcome.kind, EntryKind::failed);
  EXPECT_EQ(outcome.failure->kind, Failure::rejected);
  ASSERT_TRUE(outcome.failure->failure);
  EXPECT_EQ(outcome.failure->failure->status(), 409);
  // The 409 settles only the second attempt. The first may still have created a note, so the flag
  // must survive the refusal.
  EXPECT_TRUE(operation_.unknown());
}

TEST_F(OrdinaryNoteEntryOperationTest, RerunsReuseTheKeyAndNeverCreateTwice) {
  Record record;
  // A lost reply: the same body and key go out again on the rerun.
  run(creates([]() -> json { throw TransportError(TransportErrorKind::timedOut); }), record);
  // loads() keeps the default creation, which now succeeds. The entry therefore learns its id and
  // stops being unknown, although the load itself fails.
  run(loads([](const std::string&) { return NoteEntryOutcome::failed(Failure::loadFailed); }),
      record);
  ASSERT_EQ(record.creates.size(), 2u);
  // Compares body and key together; a changed key would let the service treat the rerun as a new
  // note.
  EXPECT_EQ(record.creates[0], record.creates[1]);
  EXPECT_FALSE(operation_.unknown());
  // The note exists now: a third run only loads it.
  const NoteEntryOutcome outcome = run(Script{}, record);
  EXPECT_EQ(outcome.kind, EntryKind::ready);
  EXPECT_EQ(record.creates.size(), 2u);
  // The first run never reached its load, so the two loads come from the second and third runs,
  // both for the id stored by the second.
  EXPECT_EQ(record.loads, (std::vector<std::string>{kLowerID, kLowerID}));
  EXPECT_TRUE(operation_.readyDelivered());
  // A later run that does not end ready takes the flag back.
  run(loads([](const std::string&) { return NoteEntryOutcome::superseded(); }), record);
  EXPECT_FALSE(operation_.readyDelivered());
}

}  // namespace
}  // namespace norvale
