/*
 * Drives the editor host's recovery of a re-submitted save against a fake web view and an executor
 * whose clock the tests move by hand. The usual path starts a host task, finds the page call it
 * left pending, answers, fails or times out that call, and then checks both the outcome and the
 * records left in the host state. Those records are the link between the steps: a hold must stand
 * before a commit is prepared, a prepared commit is what a delivery sends, and a delivered commit
 * together with its hold is what a release needs. Tests of later steps write the records straight
 * into the state instead of walking through the earlier steps. Table tests whose rows change the
 * editor reopen it for each row, because a reopened host starts with a new session and without the
 * old records.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <nlohmann/json.hpp>
#include <string>
#include <tuple>
#include <vector>

#include "base/async/TaskScope.h"
#include "base/json/CanonicalJSON.h"
#include "features/notes/editor/host/EditorHost.h"
#include "features/notes/editor/host/EditorHostHandoffForTesting.h"
#include "features/notes/editor/host/EditorHostHarnessForTesting.h"
#include "features/notes/editor/host/EditorHostState.h"
#include "features/notes/editor/host/FakeNoteEditorSaveHost.h"
#include "features/session/failures/NoteSaveDeliveryFailure.h"

namespace norvale {
namespace {

using json = nlohmann::json;
using namespace std::chrono_literals;

// Names of the page functions the host calls. The tests find a pending request by these names, so
// they must match the host's spelling exactly.
constexpr char kPreflight[] = "norvaleRecoveryPreflight";
constexpr char kHold[] = "norvaleRecoveryDeliveryHold";
constexpr char kStatus[] = "norvaleRecoveryDeliveryStatus";
constexpr char kRelease[] = "norvaleRecoveryDeliveryRelease";
constexpr char kEdit[] = "00000000-0000-4000-8000-00000000e001";

// The failure expected when a host call cannot tell what the page did, and also when a release is
// refused outright. It is distinct from a plain false, which the hold tests expect after a clear
// no.
const NoteSaveDeliveryFailure kUnconfirmed(NoteSaveDeliveryFailure::Kind::unconfirmed);

// The note as the service stored the re-submitted edit.
json serverNote() {
  // Revision 4 is one above the 3 the editor is bound to, while the order version stays at 2. The
  // gap lets a test see whether a number came from the server note or from the bound note.
  return {{"kind", "RAW"}, {"revision", 4}, {"order_version", 2}, {"blocks", json::array()}};
}

class RecoveryHandoff : public ::testing::Test {
 public:
  // Runs after the harness and scope members exist, which open() relies on. Tests with a table
  // call open() again to get a clean editor for the next row.
  RecoveryHandoff() { open(); }

  // Leaves the editor bound to revision 3 and order version 2, with local revision 7 as the
  // latest. The expected numbers in the tests below build on these three values.
  void open() {
    // The old host goes before its successor is made, so state(), session() and view() refer to
    // the new one from here on and references taken earlier must not be used.
    harness.host.reset();
    harness.make();
    openHandoffSessionForTesting(harness, {{"kind", "RAW"}, {"revision", 3}, {"order_version", 2}});
    // Must follow the opening of the session, since the draft state belongs to the host just made.
    // A later observe(8) stands for the user typing once more.
    state().draftState.observe(7);
  }

  EditorHost& host() { return *harness.host; }
  EditorHostState& state() { return harness.state(); }
  std::string session() const { return harness.host->binding()->sessionID(); }
  FakeWebView& view() { return *harness.view(); }

  // The pending page call of `body` (and, for the direct calls, of that
  // function).
  std::optional<std::size_t> call(const std::string& body, const std::string& function = {}) {
    // With no function given, body itself is the name looked for, so call(kPreflight) and call("",
    // kHold) both search by function name. The result is a position in the pending list and should
    // be used before that list changes.
    const auto& calls = view().pendingPageCalls();
    for (std::size_t index = 0; index < calls.size(); ++index) {
      const PageFunctionCall& c = calls[index].call;
      if (c.function == (function.empty() ? body : function)) return index;
    }
    return std::nullopt;
  }
  // Returns a reference into the view's list of pending calls. Tests that need the request after
  // answering it take a copy first.
  const json& request(std::size_t index) {
    return view().pendingPageCalls()[index].call.arguments.at("request");
  }
  // Running the executor until idle lets the waiting host task go on, so the checks that follow
  // see its result or the next page call it makes.
  void answer(std::size_t index, const json& value) {
    view().answerPageCallForTesting(index, value);
    harness.executor.runUntilIdle();
  }

  // Works for host tasks of different result types. The shared outcome tells through done whether
  // the task has ended, and then holds either its value or its failure.
  template <class T>
  std::shared_ptr<HandoffOutcome<T>> start(Task<T> task) {
    return startHandoffForTesting(harness, scope, std::move(task));
  }
  // The defaults describe a save submitted at local revision 6 while the editor is already at 7,
  // so the user has typed since submitting it.
  std::shared_ptr<HandoffOutcome<bool>> prepareDelivery(std::string edit = kEdit,
                                                        std::int64_t local = 6) {
    // The session is read at the moment of the call, so the request matches the current binding
    // even after open() has made a new one.
    return start(host().prepareRecoveryDelivery(serverNote(), "op-1", edit, local, session()));
  }

  // A hold recorded as if asked for earlier.
  void recordHold(json request, bool confirmed) {
    // Writes the record directly and asks the page nothing. With confirmed false, the host still
    // has to learn from the page whether the hold stands.
    state().recoveryHold =
        NoteEditorHost::RecoveryHold{std::make_shared<const json>(std::move(request)), confirmed};
  }
  // Builds a hold for the editor as open() leaves it: local revision 7 over base 3 and 2. A null
  // pendingEdit means that the hold names no save; otherwise it names the edit and its submitted
  // local revision.
  json latestHold(json pendingEdit = nullptr) {
    const Binding& binding = *host().binding();
    return {{"hold_id", "00000000-0000-4000-8000-00000000b001"},
            {"operation", "op-1"},
            {"purpose", "LATEST"},
            {"session_id", binding.sessionID()},
            {"document_handle", binding.handle()},
            {"nonce", binding.nonce()},
            {"local_revision", 7},
            {"revision", 3},
            {"order_version", 2},
            {"pending_edit", std::move(pendingEdit)}};
  }
  // The page's report that `hold` stands.
  json heldStatus(const json& hold) {
    // An exact report has eleven keys: the six that identify the hold and five that describe the
    // input. The tests make bad reports by changing one of them.
    json reply = json::object();
    for (const char* key :
         {"hold_id", "operation", "purpose", "session_id", "document_handle", "nonce"})
      reply[key] = hold.at(key);
    reply["state"] = "HELD";
    reply["receipt"] = nullptr;
    // Taken from the live draft state and not from the hold, so after open() it is 7 and agrees
    // with the hold's own local_revision.
    reply["local_revision"] = state().draftState.latestRevision();
    reply["composing"] = false;
    reply["ordinary_blocked"] = false;
    return reply;
  }

  // Must be declared before the scope, which is built on this harness's executor and, as the later
  // member, is destroyed first.
  EditorHostHarnessForTesting harness;
  TaskScope scope{harness.executor};
};

// --- preflight ---

TEST_F(RecoveryHandoff, PreflightSendsTheServerNoteWithTheEditorsRevisions) {
  // The edit was submitted at 6 and the editor stands at 7. The request has to carry both numbers,
  // next to the editor's own base 3 and 2 and the server note with revision 4.
  auto outcome = start(host().preflightRecoveryCommit(serverNote(), "op-1", kEdit, 6, session()));
  const std::optional<std::size_t> index = call(kPreflight);
  ASSERT_TRUE(index);
  const Binding& binding = *host().binding();
  EXPECT_EQ(request(*index), json({{"operation", "op-1"},
                                   {"session_id", binding.sessionID()},
                                   {"document_handle", binding.handle()},
                                   {"nonce", binding.nonce()},
                                   {"edit_id", kEdit},
                                   {"submitted_local_revision", 6},
                                   {"local_revision", 7},
                                   {"revision", 3},
                                   {"order_version", 2},
                                   {"note", serverNote()}}));
  // A JSON true with nothing changed in between is the one combination that yields true; the next
  // test goes through ways to miss it.
  answer(*index, true);
  ASSERT_TRUE(outcome->done);
  EXPECT_EQ(outcome->value, true);
  // Nothing is recorded either way.
  EXPECT_FALSE(state().recoveryHold);
  EXPECT_FALSE(state().preparedRecoveryCommit);
}

TEST_F(RecoveryHandoff, PreflightCountsOnlyAGenuineTrueOfAnUnmovedEditor) {
  // A null meanwhile leaves the editor alone, so such a row fails by its answer. The other rows
  // answer true and fail because the editor changed while the page was being asked.
  struct Case {
    const char* name;
    json answer;
    std::function<void(RecoveryHandoff&)> meanwhile;
  };
  const std::vector<Case> cases = {
      {"the number 1", 1, nullptr},
      {"page without the function", false, nullptr},
      {"typed while asking", true, [](RecoveryHandoff& t) { t.state().draftState.observe(8); }},
      {"composition while asking", true, [](RecoveryHandoff& t) { t.state().composition = "c-1"; }},
      {"summary while asking", true,
       [](RecoveryHandoff& t) { t.state().summary.operation = "op-9"; }},
      {"rebound while asking", true, [](RecoveryHandoff& t) { t.state().binding = Binding(); }},
  };
  for (const Case& c : cases) {
    // Each row disturbs the state, so the next needs a new session.
    open();
    auto outcome = start(host().preflightRecoveryCommit(serverNote(), "op-1", kEdit, 6, session()));
    ASSERT_TRUE(call(kPreflight)) << c.name;
    // Runs between the request and its answer. The host therefore has to compare the editor again
    // after the page replies, not just before it asks.
    if (c.meanwhile) c.meanwhile(*this);
    answer(*call(kPreflight), c.answer);
    ASSERT_TRUE(outcome->done) << c.name;
    EXPECT_EQ(outcome->value, false) << c.name;
  }
}

// The limit is exactly 1000 ms: nothing at 999, an end one millisecond later. Silence is a plain
// false here because a preflight records nothing, whereas an unanswered hold fails as unconfirmed.
TEST_F(RecoveryHandoff, PreflightWithoutAnAnswerIsFalseAfterOneSecond) {
  auto outcome = start(host().preflightRecoveryCommit(serverNote(), "op-1", kEdit, 6, session()));
  harness.executor.advance(999ms);
  EXPECT_FALSE(outcome->done);
  harness.executor.advance(1ms);
  ASSERT_TRUE(outcome->done);
  EXPECT_EQ(outcome->value, false);
}

TEST_F(RecoveryHandoff, PreflightAsksNothingOfAnEditorThatCannotTakeTheSave) {
  struct Case {
    const char* name;
    std::function<void(RecoveryHandoff&)> setup;
    // Rows that give just a name and a setup get the ordinary server note through this default.
    json note = serverNote();
  };
  json broken = serverNote();
  // A lone 0xFF byte is not valid UTF-8, so the JSON library throws when it serializes this string
  // in its default mode. The host must turn that into false and not let it escape.
  broken["text"] = "\xff";
  const std::vector<Case> cases = {
      {"another session", [](RecoveryHandoff& t) { t.state().binding = Binding(); }},
      {"composition", [](RecoveryHandoff& t) { t.state().composition = "c-1"; }},
      {"edit transfer",
       [](RecoveryHandoff& t) {
         t.state().transfer.emplace(json{{"transfer_id", "00000000-0000-4000-8000-0000000000cc"},
                                         {"bytes", 1},
                                         {"sha256", std::string(64, '0')},
                                         {"chunks", 1}});
       }},
      {"outstanding snapshot",
       [](RecoveryHandoff& t) {
         t.state().outstandingSnapshot =
             EditorHostState::OutstandingSnapshot{"t", 3, 2, "REMOTE", std::nullopt, std::nullopt};
       }},
      {"summary operation", [](RecoveryHandoff& t) { t.state().summary.operation = "op-9"; }},
      {"read-only", [](RecoveryHandoff& t) { t.state().readOnly = true; }},
      {"stopped", [](RecoveryHandoff& t) { t.state().stopped = true; }},
      {"bound note without revision",
       [](RecoveryHandoff& t) { t.state().note->erase("revision"); }},
      {"server note not writable as JSON", nullptr, broken},
  };
  for (const Case& c : cases) {
    open();
    // Read before the setup runs. In the first row the setup replaces the binding, and a session
    // read afterwards would match the new one and hide the mismatch the row is about.
    const std::string bound = session();
    if (c.setup) c.setup(*this);
    auto outcome = start(host().preflightRecoveryCommit(c.note, "op-1", kEdit, 6, bound));
    // No answer was given and no time has passed, so the refusal comes from the host's own checks.
    ASSERT_TRUE(outcome->done) << c.name;
    EXPECT_EQ(outcome->value, false) << c.name;
    EXPECT_TRUE(view().pendingPageCalls().empty()) << c.name;
  }
}

TEST_F(RecoveryHandoff, PreflightOffersNoNoteLargerThanASnapshotCanCarry) {
  // One byte more than the largest snapshot text.
  json huge = serverNote();
  // The key must be present with an empty string before measuring, so that its name, quotes and
  // separator are already counted in the size.
  huge["text"] = "";
  // What remains of 33554432 bytes after the wrapper and the empty text. Each 'a' adds one byte:
  // with a wrapper of 100 bytes, room would be 33554332, and room + 1 characters would make
  // 33554433 bytes, one too many.
  const std::size_t room = 33554432 - canonicalJSONData(json{{"note", huge}}).size();
  huge["text"] = std::string(room + 1, 'a');
  auto refused = start(host().preflightRecoveryCommit(huge, "op-1", kEdit, 6, session()));
  ASSERT_TRUE(refused->done);
  EXPECT_EQ(refused->value, false);
  EXPECT_FALSE(call(kPreflight));
}

// --- holds ---

TEST_F(RecoveryHandoff, DeliveryHoldRecordsThePreparedCommitOnlyAfterThePageHolds) {
  // The answer is withheld for now, so the state between asking and hearing back can be checked
  // first.
  auto outcome = prepareDelivery();
  const std::optional<std::size_t> index = call("", kHold);
  ASSERT_TRUE(index);
  // A copy, because the transfer id in it is compared with the prepared commit after the call has
  // been answered.
  const json sent = request(*index);
  const Binding& binding = *host().binding();
  // The host makes both ids itself, so the expected request below borrows them from the sent one.
  // This check makes sure they are there before they are read.
  ASSERT_TRUE(sent.contains("hold_id") && sent.contains("transfer_id"));
  EXPECT_EQ(sent, json({{"hold_id", sent.at("hold_id")},
                        {"operation", "op-1"},
                        {"purpose", "DELIVERY"},
                        {"session_id", binding.sessionID()},
                        {"document_handle", binding.handle()},
                        {"nonce", binding.nonce()},
                        {"edit_id", kEdit},
                        {"submitted_local_revision", 6},
                        {"local_revision", 7},
                        {"revision", 3},
                        {"order_version", 2},
                        {"transfer_id", sent.at("transfer_id")},
                        {"server_revision", 4},
                        {"server_order_version", 2}}));
  // The hold is recorded before the page answers, still unconfirmed. If the answer gets lost, the
  // host then knows which hold to ask about; the commit must wait until the page agrees.
  ASSERT_TRUE(state().recoveryHold);
  EXPECT_FALSE(state().recoveryHold->confirmed);
  EXPECT_FALSE(state().preparedRecoveryCommit);

  answer(*index, true);
  ASSERT_TRUE(outcome->done);
  EXPECT_EQ(outcome->value, true);
  EXPECT_TRUE(state().recoveryHold->confirmed);
  ASSERT_TRUE(state().preparedRecoveryCommit);
  const EditorRecoveryCommit& commit = *state().preparedRecoveryCommit;
  // The page was told this transfer id with the hold, and the later snapshot must carry the same
  // one.
  EXPECT_EQ(json(commit.transfer), sent.at("transfer_id"));
  // The numbers come from three places: local 6 from the submitted save, revision 4 and order 2
  // from the server note, and observedLocal 7 from the editor when the hold was taken.
  EXPECT_EQ(std::make_tuple(commit.edit, commit.session, commit.local, commit.revision,
                            commit.order, commit.observedLocal),
            std::make_tuple(std::string(kEdit), binding.sessionID(), std::int64_t{6},
                            std::int64_t{4}, std::int64_t{2}, std::int64_t{7}));
}

// False is a clear no: the outcome is a value and not a failure, the record goes away, and nothing
// is left to ask about. The second attempt must use a new hold id, so that the two requests cannot
// be mixed up.
TEST_F(RecoveryHandoff, AHoldAnsweredFalseIsDroppedAndTheNextAsksAfresh) {
  auto first = prepareDelivery();
  const std::string firstID = request(*call("", kHold)).at("hold_id");
  answer(*call("", kHold), false);
  EXPECT_EQ(first->value, false);
  EXPECT_FALSE(state().recoveryHold);

  auto second = prepareDelivery();
  ASSERT_TRUE(call("", kHold));
  EXPECT_NE(request(*call("", kHold)).at("hold_id"), json(firstID));
}

TEST_F(RecoveryHandoff, AnUnclearHoldAnswerStaysRecordedAndIsCheckedByStatusNextTime) {
  auto first = prepareDelivery();
  // Copied because the hold's fields are needed for the status request and its reply, after this
  // call has been answered.
  const json hold = request(*call("", kHold));
  // The number 1 is neither true nor false. The page may or may not be holding the input, so the
  // host keeps the record and reports the doubt.
  answer(*call("", kHold), 1);
  ASSERT_TRUE(first->done);
  EXPECT_EQ(first->failure<NoteSaveDeliveryFailure>(), kUnconfirmed);
  ASSERT_TRUE(state().recoveryHold);
  EXPECT_FALSE(state().recoveryHold->confirmed);
  EXPECT_FALSE(state().preparedRecoveryCommit);

  // The same save again: the page is asked about the recorded hold, not for
  // a new one.
  auto second = prepareDelivery();
  EXPECT_FALSE(call("", kHold));
  const std::optional<std::size_t> status = call("", kStatus);
  ASSERT_TRUE(status);
  // A status request names the hold by six keys alone. Revisions and edit details stay out of it.
  json identity = json::object();
  for (const char* key :
       {"hold_id", "operation", "purpose", "session_id", "document_handle", "nonce"})
    identity[key] = hold.at(key);
  EXPECT_EQ(request(*status), identity);
  // A matching report confirms the old hold, and the commit is then prepared without a second hold
  // request.
  answer(*status, heldStatus(hold));
  ASSERT_TRUE(second->done);
  EXPECT_EQ(second->value, true);
  EXPECT_TRUE(state().recoveryHold->confirmed);
  EXPECT_TRUE(state().preparedRecoveryCommit);
}

// A hold that names a save can serve a delivery of that same save. Both the edit id and the
// submitted local revision must agree, and a mismatch is answered false without asking the page.
TEST_F(RecoveryHandoff, AHoldOfAnotherSaveServesNoDelivery) {
  const std::vector<std::tuple<const char*, std::string, std::int64_t>> cases = {
      {"another edit", "00000000-0000-4000-8000-00000000e002", 6},
      {"the same edit at another local revision", kEdit, 5},
  };
  for (const auto& [name, edit, local] : cases) {
    open();
    // Already confirmed, so the refusal is not due to doubt about the hold: it names kEdit at 6,
    // and the rows ask for another edit at 6 and for kEdit at 5.
    recordHold(latestHold({{"edit_id", kEdit}, {"submitted_local_revision", 6}}), true);
    auto outcome = prepareDelivery(edit, local);
    ASSERT_TRUE(outcome->done) << name;
    EXPECT_EQ(outcome->value, false) << name;
    EXPECT_TRUE(view().pendingPageCalls().empty()) << name;
  }
}

TEST_F(RecoveryHandoff, LatestHoldTrustsOnlyAnExactHeldStatus) {
  struct Case {
    const char* name;
    std::function<void(json&)> change;  // none: the exact report
    bool held;
  };
  // Blocked ordinary input still counts as held. A zero in place of a boolean, an added key or a
  // wrong id does not, so the host must check types and the exact key set as well as the values.
  const std::vector<Case> cases = {
      {"exact", nullptr, true},
      {"ordinary input blocked", [](json& r) { r["ordinary_blocked"] = true; }, true},
      {"a key more", [](json& r) { r["x"] = 1; }, false},
      {"released", [](json& r) { r["state"] = "RELEASED"; }, false},
      {"with a receipt", [](json& r) { r["receipt"] = json::object(); }, false},
      {"composing", [](json& r) { r["composing"] = true; }, false},
      {"composing as 0", [](json& r) { r["composing"] = 0; }, false},
      {"ordinary_blocked as 0", [](json& r) { r["ordinary_blocked"] = 0; }, false},
      {"another local revision", [](json& r) { r["local_revision"] = 6; }, false},
      {"another hold", [](json& r) { r["hold_id"] = "00000000-0000-4000-8000-00000000b002"; },
       false},
      {"another nonce", [](json& r) { r["nonce"] = Binding().nonce(); }, false},
      {"page without the function", [](json& r) { r = nullptr; }, false},
  };
  for (const Case& c : cases) {
    open();
    const json hold = latestHold();
    // Unconfirmed, which makes the host ask for a status before relying on the hold.
    recordHold(hold, false);
    // The recorded hold belongs to op-1 and this call to op-2. An exact report lets the old hold
    // serve the new operation; otherwise the replacement is taken under op-2.
    auto outcome = start(host().prepareRecoveryLatest("op-2", std::nullopt, std::nullopt));
    ASSERT_TRUE(call("", kStatus)) << c.name;
    json reply = heldStatus(hold);
    if (c.change) c.change(reply);
    // In the rows that are not held, the host sends its new hold request while this answer is
    // being processed, so it is already pending when the checks run.
    answer(*call("", kStatus), reply);
    if (c.held) {
      ASSERT_TRUE(outcome->done) << c.name;
      EXPECT_EQ(outcome->value, true) << c.name;
      EXPECT_FALSE(call("", kHold)) << c.name;
      EXPECT_TRUE(state().recoveryHold->confirmed) << c.name;
      continue;
    }
    // Not held as recorded: a new hold replaces it.
    ASSERT_TRUE(call("", kHold)) << c.name;
    // Refers to the pending request itself, so it is read completely before that request is
    // answered.
    const json& fresh = request(*call("", kHold));
    EXPECT_NE(fresh.at("hold_id"), hold.at("hold_id")) << c.name;
    EXPECT_EQ(fresh.at("operation"), "op-2") << c.name;
    EXPECT_EQ(fresh.at("pending_edit"), nullptr) << c.name;
    answer(*call("", kHold), true);
    EXPECT_EQ(outcome->value, true) << c.name;
  }
}

TEST_F(RecoveryHandoff, LatestHoldNamesTheUnconfirmedEditAndNeedsAnIdleSnapshotSlot) {
  // The two optional values go together: the edit and the local revision it was submitted at
  // become pending_edit, and without them the key is sent as null.
  auto outcome = start(host().prepareRecoveryLatest("op-2", std::string(kEdit), 6));
  ASSERT_TRUE(call("", kHold));
  EXPECT_EQ(request(*call("", kHold)).at("pending_edit"),
            json({{"edit_id", kEdit}, {"submitted_local_revision", 6}}));
  // Typing while the page decides: unconfirmed, the hold stays recorded.
  state().draftState.observe(8);
  // The page says true, but the request named local revision 7 and the editor is now at 8. The
  // answer no longer describes the current text, so it cannot confirm the hold.
  answer(*call("", kHold), true);
  EXPECT_EQ(outcome->failure<NoteSaveDeliveryFailure>(), kUnconfirmed);
  EXPECT_TRUE(state().recoveryHold);

  // A prepared COMMIT snapshot on its way: the recorded hold is not held
  // any more, and no new one may be taken under it.
  open();
  // The prepared commit and the outstanding snapshot share transfer t-1, edit and local revision
  // 6, which makes the snapshot the delivery of exactly this commit.
  state().preparedRecoveryCommit = EditorRecoveryCommit{"t-1", kEdit, session(), 6, 4, 2, 7};
  state().outstandingSnapshot =
      EditorHostState::OutstandingSnapshot{"t-1", 4, 2, "COMMIT", std::string(kEdit), 6};
  recordHold(latestHold(), true);
  auto latest = start(host().prepareRecoveryLatest("op-2", std::nullopt, std::nullopt));
  // Null says nothing of a standing hold. With a free snapshot slot the host would now ask for a
  // new hold, as in the test before; here it has to fail.
  answer(*call("", kStatus), nullptr);
  ASSERT_TRUE(latest->done);
  EXPECT_EQ(latest->failure<NoteSaveDeliveryFailure>(), kUnconfirmed);
  EXPECT_FALSE(call("", kHold));
}

// --- the page call ---

TEST_F(RecoveryHandoff, PageCallsFailUnconfirmedOnEveryUnclearEnd) {
  struct Case {
    const char* name;
    // Ends the hold request that is out.
    std::function<void(RecoveryHandoff&, std::size_t)> end;
  };
  // The long string has 16384 characters, and its two quotes make 16386 bytes of JSON, which is
  // over the limit. The last three rows answer a genuine true, but to an editor that has changed
  // since it asked.
  const std::vector<Case> cases = {
      {"no answer within a second",
       [](RecoveryHandoff& t, std::size_t) { t.harness.executor.advance(1s); }},
      {"script error",
       [](RecoveryHandoff& t, std::size_t i) {
         t.view().failPageCallForTesting(i, "boom");
         t.harness.executor.runUntilIdle();
       }},
      {"answer over 16384 bytes",
       [](RecoveryHandoff& t, std::size_t i) { t.answer(i, std::string(16384, 'x')); }},
      {"rebound while asking",
       [](RecoveryHandoff& t, std::size_t i) {
         // The replacement comes before the answer, so the true belongs to a session that is no
         // longer bound.
         t.state().binding = Binding();
         t.answer(i, true);
       }},
      {"stopped while asking",
       [](RecoveryHandoff& t, std::size_t i) {
         t.state().stopped = true;
         t.answer(i, true);
       }},
      {"web view replaced while asking",
       [](RecoveryHandoff& t, std::size_t i) {
         // The binding is untouched here, so the change of web view must be noticed through its
         // own counter.
         ++t.state().webIdentity;
         t.answer(i, true);
       }},
  };
  for (const Case& c : cases) {
    open();
    auto outcome = prepareDelivery();
    const std::optional<std::size_t> index = call("", kHold);
    ASSERT_TRUE(index) << c.name;
    // Whichever way the request ends, the task must finish without further help; a task still
    // waiting would fail the next check.
    c.end(*this, *index);
    ASSERT_TRUE(outcome->done) << c.name;
    EXPECT_EQ(outcome->failure<NoteSaveDeliveryFailure>(), kUnconfirmed) << c.name;
    EXPECT_FALSE(state().preparedRecoveryCommit) << c.name;
  }
}

TEST_F(RecoveryHandoff, ARevocationWhileThePageDecidesLeavesNothingBehind) {
  auto outcome = prepareDelivery();
  const std::optional<std::size_t> index = call("", kHold);
  ASSERT_TRUE(index);
  // Taken before the revocation, after which view() may no longer lead to the view that was asked.
  FakeWebView* asked = &view();
  host().revoke(EditorRevokeReason::navigated);
  EXPECT_FALSE(state().recoveryHold);
  EXPECT_FALSE(state().preparedRecoveryCommit);
  const auto& live = harness.factory.liveViews();
  // The revocation may have destroyed the view, and the pointer must not be used then. If the view
  // is still listed, it gives a late true; if not, the one-second limit ends the call.
  if (std::find(live.begin(), live.end(), asked) != live.end()) {
    asked->answerPageCallForTesting(*index, true);
    harness.executor.runUntilIdle();
  } else {
    harness.executor.advance(1s);
  }
  ASSERT_TRUE(outcome->done);
  EXPECT_EQ(outcome->failure<NoteSaveDeliveryFailure>(), kUnconfirmed);
  // Checked a second time because the late end of the call must not bring back a hold or commit
  // that the revocation cleared.
  EXPECT_FALSE(state().recoveryHold);
  EXPECT_FALSE(state().preparedRecoveryCommit);
}

TEST_F(RecoveryHandoff, AnOversizedRequestIsNeverSent) {
  // The operation alone has 16384 characters, so the other keys and the JSON punctuation take the
  // request past 16384 bytes. The host has to measure it before sending, and the page never sees
  // it.
  auto outcome =
      start(host().prepareRecoveryLatest(std::string(16384, 'o'), std::nullopt, std::nullopt));
  ASSERT_TRUE(outcome->done);
  EXPECT_EQ(outcome->failure<NoteSaveDeliveryFailure>(), kUnconfirmed);
  EXPECT_TRUE(view().pendingPageCalls().empty());
}

// --- release ---

// A delivered re-submitted save whose held input is to be released.
class RecoveryRelease : public RecoveryHandoff {
 public:
  // The base constructor has already opened the session that deliver() reads its ids from.
  RecoveryRelease() { deliver(); }

  // Must be repeated after each open(), because the new host has no records and the old hold names
  // a session, handle and nonce that are gone.
  void deliver() {
    // The save was submitted at local revision 6, stored by the server as revision 4 with order
    // version 2, and seen when the editor was at 7.
    state().releaseRecoveryCommit = EditorRecoveryCommit{kTransfer, kEdit, session(), 6, 4, 2, 7};
    // Names the same edit and local revision as the commit above, which ties the hold to the
    // delivered save. A hold without an edit would stand for something else, as the authoring test
    // shows.
    hold = latestHold({{"edit_id", kEdit}, {"submitted_local_revision", 6}});
    recordHold(hold, true);
  }

  static constexpr char kTransfer[] = "00000000-0000-4000-8000-0000000000d1";

  // The first six keys identify the hold, the next five the delivered save, and the last tells how
  // it ended. The page's receipt must repeat all twelve.
  json releaseRequest(const std::string& outcome) {
    json request = json::object();
    for (const char* key :
         {"hold_id", "operation", "purpose", "session_id", "document_handle", "nonce"})
      request[key] = hold.at(key);
    request["edit_id"] = kEdit;
    request["submitted_local_revision"] = 6;
    request["transfer_id"] = kTransfer;
    request["server_revision"] = 4;
    request["server_order_version"] = 2;
    request["outcome"] = outcome;
    return request;
  }
  // Note the order of the flags: composing first, then blocked. The observation that the host
  // returns has them the other way round.
  json releasedReply(const json& request, bool composing, bool ordinaryBlocked) {
    // The receipt is the request echoed back, plus its state and the local revision at release.
    // This lets the host match it to this one release and not to an earlier one.
    json receipt = request;
    receipt["state"] = "RELEASED";
    receipt["released_local_revision"] = 7;
    return {{"state", "RELEASED"},
            {"receipt", receipt},
            {"local_revision", 7},
            {"composing", composing},
            {"ordinary_blocked", ordinaryBlocked}};
  }

  // The hold last recorded by deliver(). It is kept so that the expected release request can be
  // built from it.
  json hold;
};

TEST_F(RecoveryRelease, AReleaseThatLeavesInputBlockedKeepsTheHold) {
  // Either flag alone is enough to keep the records. The second round runs on the same state
  // without reopening, so it also shows that the first release did not use up the hold or the
  // commit.
  for (const auto& [composing, blocked] : {std::pair{true, false}, std::pair{false, true}}) {
    auto outcome = start(host().releaseRecoveryInput("APPLIED"));
    const std::optional<std::size_t> index = call("", kRelease);
    ASSERT_TRUE(index);
    const json expected = releaseRequest("APPLIED");
    EXPECT_EQ(request(*index), expected);
    answer(*index, releasedReply(expected, composing, blocked));
    ASSERT_TRUE(outcome->done);
    // For the first pair this is {true, false, true, 7}: released, not blocked, still composing,
    // at local revision 7.
    EXPECT_EQ(outcome->value, (NoteInputReleaseObservation{true, blocked, composing, 7}));
    EXPECT_TRUE(state().recoveryHold);
    EXPECT_TRUE(state().releaseRecoveryCommit);
  }
}

TEST_F(RecoveryRelease, TrustsOnlyAReceiptOfExactlyThisRelease) {
  struct Case {
    const char* name;
    std::function<void(json&)> change;
  };
  const std::vector<Case> cases = {
      {"receipt without released_local_revision",
       [](json& r) { r["receipt"].erase("released_local_revision"); }},
      {"receipt with a key more", [](json& r) { r["receipt"]["x"] = 1; }},
      {"receipt of another transfer",
       [](json& r) { r["receipt"]["transfer_id"] = "00000000-0000-4000-8000-0000000000d2"; }},
      {"receipt of another outcome", [](json& r) { r["receipt"]["outcome"] = "REJECTED"; }},
      {"receipt of another hold",
       [](json& r) { r["receipt"]["hold_id"] = "00000000-0000-4000-8000-00000000b009"; }},
      {"receipt not released", [](json& r) { r["receipt"]["state"] = "HELD"; }},
      {"receipt not an object", [](json& r) { r["receipt"] = nullptr; }},
      {"reply not released", [](json& r) { r["state"] = "HELD"; }},
      {"reply with a key more", [](json& r) { r["x"] = 1; }},
      {"composing as 0", [](json& r) { r["composing"] = 0; }},
      {"ordinary_blocked missing", [](json& r) { r.erase("ordinary_blocked"); }},
      {"negative local revision", [](json& r) { r["local_revision"] = -1; }},
      {"page without the function", [](json& r) { r = nullptr; }},
  };
  // The editor is not reopened between rows. Each failed release must leave hold and commit in
  // place, or the next row's call would be refused before asking the page.
  for (const Case& c : cases) {
    auto outcome = start(host().releaseRecoveryInput("APPLIED"));
    const std::optional<std::size_t> index = call("", kRelease);
    ASSERT_TRUE(index) << c.name;
    // Starts from a reply that would end the recovery in full, with neither flag set, so the one
    // change made by the row is what spoils it.
    json reply = releasedReply(request(*index), false, false);
    c.change(reply);
    answer(*index, reply);
    ASSERT_TRUE(outcome->done) << c.name;
    EXPECT_EQ(outcome->failure<NoteSaveDeliveryFailure>(), kUnconfirmed) << c.name;
    EXPECT_TRUE(state().recoveryHold) << c.name;
    EXPECT_TRUE(state().releaseRecoveryCommit) << c.name;
  }
}

TEST_F(RecoveryRelease, RefusesWithoutAsking) {
  struct Case {
    const char* name;
    std::string outcome;
    std::function<void(EditorHostState&)> setup;
  };
  // The outcomes used in the rows with a setup are accepted by themselves, so there it is the
  // missing or foreign record, or the read-only state, that causes the refusal.
  const std::vector<Case> cases = {
      {"unknown outcome", "DONE", nullptr},
      {"no hold", "APPLIED", [](EditorHostState& s) { s.recoveryHold.reset(); }},
      {"no delivered save", "REJECTED",
       [](EditorHostState& s) { s.releaseRecoveryCommit.reset(); }},
      {"save of another session", "LATEST_FAILED",
       [](EditorHostState& s) { s.releaseRecoveryCommit->session = Binding().sessionID(); }},
      {"read-only", "APPLIED", [](EditorHostState& s) { s.readOnly = true; }},
  };
  for (const Case& c : cases) {
    // Both calls are needed: the first gives a host without the previous row's change, the second
    // puts the delivered save and its hold back.
    open();
    deliver();
    if (c.setup) c.setup(state());
    auto outcome = start(host().releaseRecoveryInput(c.outcome));
    ASSERT_TRUE(outcome->done) << c.name;
    EXPECT_EQ(outcome->failure<NoteSaveDeliveryFailure>(), kUnconfirmed) << c.name;
    EXPECT_TRUE(view().pendingPageCalls().empty()) << c.name;
  }
}

// --- delivery outcome, authoring, departure, reset ---

TEST_F(RecoveryHandoff, UncertainDeliveryReportsTheCommitAndKeepsEverything) {
  auto saveReports = std::make_shared<FakeNoteEditorSaveHost>();
  host().callbacks().save = saveReports;
  // Refers into the fake, which this test keeps alive through its own shared pointer. New reports
  // show up here without fetching the list again.
  const std::vector<FakeNoteEditorSaveHost::Report>& reports = saveReports->uncertain;
  int cancels = 0;
  // Stands in for a running deadline. The host has to call it once and then clear the slot, so
  // that the deadline cannot report the same delivery again.
  state().deliveryDeadlineCancel = [&] { ++cancels; };
  // Both commits are present, with different edits, so the report reveals which one was chosen:
  // the prepared kEdit at 6 goes before the delivered e-0 at 5.
  state().releaseRecoveryCommit = EditorRecoveryCommit{"t-0", "e-0", session(), 5, 4, 2, 7};
  state().preparedRecoveryCommit = EditorRecoveryCommit{"t-1", kEdit, session(), 6, 4, 2, 7};
  recordHold(latestHold(), true);
  host().markRecoveryDeliveryUncertain();
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_EQ(reports[0], std::make_tuple(std::string(kEdit), std::int64_t{6}, session()));
  EXPECT_EQ(cancels, 1);
  EXPECT_FALSE(state().deliveryDeadlineCancel);
  EXPECT_TRUE(state().preparedRecoveryCommit && state().releaseRecoveryCommit &&
              state().recoveryHold);

  // Without a prepared delivery, the delivered one is reported.
  state().preparedRecoveryCommit.reset();
  // This call runs with the cancel slot already empty, which must not stop the report.
  host().markRecoveryDeliveryUncertain();
  ASSERT_EQ(reports.size(), 2u);
  EXPECT_EQ(std::get<0>(reports[1]), "e-0");

  // Nothing for a stopped editor or a commit of another session.
  state().stopped = true;
  host().markRecoveryDeliveryUncertain();
  state().stopped = false;
  // The editor is running again, so this time the foreign session on the commit is what keeps the
  // report back.
  state().releaseRecoveryCommit->session = Binding().sessionID();
  host().markRecoveryDeliveryUncertain();
  EXPECT_EQ(reports.size(), 2u);
}

TEST_F(RecoveryRelease, TypingUpToTheThresholdLeavesTheReleaseAlone) {
  auto saveReports = std::make_shared<FakeNoteEditorSaveHost>();
  host().callbacks().save = saveReports;
  const std::vector<std::pair<std::int64_t, bool>>& authored = saveReports->authored;
  // Equals the revision and order version of the bound note, which makes a save with it one on the
  // current base.
  const json sameBase = {{"base_revision", 3}, {"base_order_version", 2}};
  struct Case {
    const char* name;
    std::int64_t local;
    std::optional<std::string> edit;
    std::optional<json> request;
    std::function<void(RecoveryRelease&)> setup;
  };
  // The local revision must be greater than a threshold, not equal to it. A selection at 7 does
  // not pass the observed 7, and a new save on the bound note at 6 does not pass the delivered
  // save's 6. The rows at 9 are past both numbers and are held back by the records instead.
  const std::vector<Case> cases = {
      {"selection at the observed revision", 7, std::nullopt, std::nullopt, nullptr},
      {"save of the delivered edit", 7, std::string(kEdit), sameBase, nullptr},
      {"a new save below the observed revision", 6, std::string("e-2"), sameBase, nullptr},
      {"under a latest hold without an edit", 9, std::nullopt, std::nullopt,
       [](RecoveryRelease& t) { t.recordHold(t.latestHold(), true); }},
      {"while another delivery is prepared", 9, std::nullopt, std::nullopt,
       [](RecoveryRelease& t) {
         t.state().preparedRecoveryCommit =
             EditorRecoveryCommit{"t-2", "e-2", t.session(), 8, 5, 2, 8};
       }},
  };
  for (const Case& c : cases) {
    if (c.setup) c.setup(*this);
    // The request is passed as a plain pointer, null when the row has none, and points into the
    // row for the length of the call.
    host().observeRecoveryAuthoring(c.local, c.edit, c.request ? &*c.request : nullptr);
    EXPECT_EQ(authored.size(), 0u) << c.name;
    EXPECT_TRUE(state().releaseRecoveryCommit) << c.name;
    EXPECT_TRUE(state().recoveryHold) << c.name;
  }
}

TEST_F(RecoveryRelease, DepartureHoldsTheInputUntilTheUserTypes) {
  // Not confirmed by the user yet: nothing is asked.
  auto early = start(host().prepareRecoveryDeparture("op-3"));
  ASSERT_TRUE(early->done);
  // The outcome has two levels: a value is present because the task ended normally, and the
  // optional inside it is empty because no receipt was given.
  ASSERT_TRUE(early->value);
  EXPECT_FALSE(*early->value);
  EXPECT_TRUE(view().pendingPageCalls().empty());

  // Without a recorded hold the host goes straight to a new hold request; with one it would first
  // ask for its status.
  state().recoveryHold.reset();
  state().acknowledgedRecoveryDeparture = true;
  auto outcome = start(host().prepareRecoveryDeparture("op-3"));
  const std::optional<std::size_t> index = call("", kHold);
  ASSERT_TRUE(index);
  const json sent = request(*index);
  EXPECT_EQ(sent.at("purpose"), "LATEST");
  EXPECT_EQ(sent.at("pending_edit"), nullptr);
  answer(*index, true);
  ASSERT_TRUE(outcome->done);
  ASSERT_TRUE(outcome->value && *outcome->value);
  // The first star opens the finished outcome and the second the optional receipt, both checked in
  // the line before.
  const RecoveryDepartureReceipt receipt = **outcome->value;
  // The receipt ties the departure to the session, the hold and local revision 7, the three things
  // that must still be true when it is used.
  EXPECT_EQ(receipt, (RecoveryDepartureReceipt{session(), sent.at("hold_id"), 7}));
  EXPECT_TRUE(host().ownsRecoveryDeparture(receipt));

  // Ownership is worked out anew from the current state on every call. Composition and the
  // confirmed flag can be put back, and the receipt counts again; the step to local revision 8
  // comes last because it is not undone.
  state().composition = "c-1";
  EXPECT_FALSE(host().ownsRecoveryDeparture(receipt));
  state().composition.reset();
  state().recoveryHold->confirmed = false;
  EXPECT_FALSE(host().ownsRecoveryDeparture(receipt));
  state().recoveryHold->confirmed = true;
  ASSERT_TRUE(host().ownsRecoveryDeparture(receipt));
  state().draftState.observe(8);
  EXPECT_FALSE(host().ownsRecoveryDeparture(receipt));
}

TEST_F(RecoveryRelease, ResetForgetsEveryRecoveryRecordWithoutAsking) {
  // Counts calls to the cancel function, to show that reset stops a running deadline and does not
  // merely forget it.
  int cancels = 0;
  state().deliveryDeadlineCancel = [&] { ++cancels; };
  state().preparedRecoveryCommit = EditorRecoveryCommit{"t-2", "e-2", session(), 8, 5, 2, 8};
  state().acknowledgedRecoveryDeparture = true;
  // Clears the host's records alone. No release is sent, so whatever the page still holds is not
  // lifted by this call.
  host().resetRecoveryDelivery();
  EXPECT_EQ(cancels, 1);
  EXPECT_FALSE(state().deliveryDeadlineCancel);
  EXPECT_FALSE(state().recoveryHold || state().preparedRecoveryCommit ||
               state().releaseRecoveryCommit || state().acknowledgedRecoveryDeparture);
  EXPECT_TRUE(view().pendingPageCalls().empty());
}

TEST_F(RecoveryHandoff, RecoveredCommitRefusesAnEditorThatCannotShowIt) {
  struct Case {
    const char* name;
    std::function<void(RecoveryHandoff&)> setup;
    json note = serverNote();
  };
  json withoutOrder = serverNote();
  // The revision is still there, so this row shows that a stored note needs both numbers before it
  // can be delivered.
  withoutOrder.erase("order_version");
  const std::vector<Case> cases = {
      {"another session", [](RecoveryHandoff& t) { t.state().binding = Binding(); }},
      {"stopped", [](RecoveryHandoff& t) { t.state().stopped = true; }},
      {"read-only", [](RecoveryHandoff& t) { t.state().readOnly = true; }},
      {"outstanding snapshot",
       [](RecoveryHandoff& t) {
         t.state().outstandingSnapshot =
             EditorHostState::OutstandingSnapshot{"t", 3, 2, "REMOTE", std::nullopt, std::nullopt};
       }},
      {"terminal remote failure",
       [](RecoveryHandoff& t) {
         t.state().remoteFailureTerminal = EditorHostState::RemoteFailureTerminal{};
       }},
      {"stored note without order version", nullptr, withoutOrder},
  };
  for (const Case& c : cases) {
    open();
    // Taken before the setup for the same reason as in the preflight table: the first row replaces
    // the binding.
    const std::string bound = session();
    if (c.setup) c.setup(*this);
    EXPECT_FALSE(host().recoveredCommit(c.note, kEdit, 6, bound)) << c.name;
    // A refusal must come before the host marks a save as busy, since no later step would clear
    // the mark.
    EXPECT_FALSE(state().saveBusy) << c.name;
    EXPECT_TRUE(view().pendingPageCalls().empty()) << c.name;
  }
}

// --- delivery ---

TEST_F(RecoveryHandoff, RecoveredCommitDeliversThePreparedSaveUnderADeadline) {
  auto saveReports = std::make_shared<FakeNoteEditorSaveHost>();
  host().callbacks().save = saveReports;
  const std::vector<FakeNoteEditorSaveHost::Report>& uncertain = saveReports->uncertain;
  auto prepared = prepareDelivery();
  answer(*call("", kHold), true);
  ASSERT_EQ(prepared->value, true);
  // Copied before the delivery, to show that the snapshot uses the transfer id chosen with the
  // hold and not a new one.
  const std::string transfer = state().preparedRecoveryCommit->transfer;

  // The note's revision, the edit, the local revision and the session all agree with the prepared
  // commit, so the host sends the save result and then starts the snapshot.
  EXPECT_TRUE(host().recoveredCommit(serverNote(), kEdit, 6, session()));
  const std::vector<json> results = harness.sent("SAVE_RESULT");
  ASSERT_EQ(results.size(), 1u);
  EXPECT_EQ(results[0].at("payload").at("edit_id"), kEdit);
  const std::vector<json> begins = harness.sent("SNAPSHOT_BEGIN");
  ASSERT_EQ(begins.size(), 1u);
  EXPECT_EQ(begins[0].at("payload").at("transfer_id"), transfer);
  EXPECT_EQ(begins[0].at("payload").at("reason"), "COMMIT");

  // The deadline is 8000 ms after the delivery: no report at 7999, and one a millisecond later.
  harness.executor.advance(7999ms);
  EXPECT_TRUE(uncertain.empty());
  harness.executor.advance(1ms);
  ASSERT_EQ(uncertain.size(), 1u);
  EXPECT_EQ(uncertain[0], std::make_tuple(std::string(kEdit), std::int64_t{6}, session()));
  // The delivery stays recorded for the application to decide.
  EXPECT_TRUE(state().preparedRecoveryCommit);
  // The expired deadline clears its own slot, so nothing stays behind that could be cancelled or
  // fire later.
  EXPECT_FALSE(state().deliveryDeadlineCancel);
}

TEST_F(RecoveryHandoff, ADeliveryThePageCouldNotReadIsUncertainAtOnce) {
  auto saveReports = std::make_shared<FakeNoteEditorSaveHost>();
  host().callbacks().save = saveReports;
  const std::vector<FakeNoteEditorSaveHost::Report>& uncertain = saveReports->uncertain;
  auto prepared = prepareDelivery();
  answer(*call("", kHold), true);
  const std::string transfer = state().preparedRecoveryCommit->transfer;
  ASSERT_TRUE(host().recoveredCommit(serverNote(), kEdit, 6, session()));

  // The page never read the saved note: it names the transfer with its own
  // base numbers.
  const json unread = {{"transfer_id", transfer},
                       {"revision", 3},
                       {"order_version", 2},
                       {"code", "NOTE_REMOTE_RECONCILIATION_FAILED"}};
  // Same numbers and code, different transfer. The host has to match the rejection by transfer id
  // and leave the running delivery alone.
  json stale = unread;
  stale["transfer_id"] = "0b5e7c1a-2d3f-4a5b-8c6d-7e8f9a0b1c2d";
  EXPECT_FALSE(host().acceptSnapshotRejection(stale));
  EXPECT_TRUE(uncertain.empty());

  // Accepted although it names revision 3 and the delivery carries 4, because the transfer id is
  // the right one.
  EXPECT_TRUE(host().acceptSnapshotRejection(unread));
  ASSERT_EQ(uncertain.size(), 1u) << "without waiting for the deadline";
  EXPECT_EQ(uncertain[0], std::make_tuple(std::string(kEdit), std::int64_t{6}, session()));
  EXPECT_TRUE(state().preparedRecoveryCommit);
  EXPECT_FALSE(state().deliveryDeadlineCancel);
  EXPECT_FALSE(host().acceptSnapshotRejection(unread)) << "a repeat";
  // Covers the whole original deadline, so a timer that had not been cancelled would add a second
  // report here.
  harness.executor.advance(8s);
  EXPECT_EQ(uncertain.size(), 1u) << "reported once";
}

TEST_F(RecoveryHandoff, TheDeadlineOfAReplacedDeliveryDoesNothing) {
  auto saveReports = std::make_shared<FakeNoteEditorSaveHost>();
  host().callbacks().save = saveReports;
  const std::vector<FakeNoteEditorSaveHost::Report>& uncertain = saveReports->uncertain;
  auto prepared = prepareDelivery();
  answer(*call("", kHold), true);
  ASSERT_TRUE(host().recoveredCommit(serverNote(), kEdit, 6, session()));
  // Changed after the deadline was set. When the time is up, the deadline must compare the
  // transfer it was started for with the one now recorded, and stay silent because they differ.
  state().preparedRecoveryCommit->transfer = "00000000-0000-4000-8000-0000000000d9";
  harness.executor.advance(8s);
  EXPECT_EQ(uncertain.size(), 0u);
}

TEST_F(RecoveryHandoff, RecoveredCommitOfAnotherSaveThanThePreparedOneSendsNothing) {
  auto prepared = prepareDelivery();
  answer(*call("", kHold), true);
  json other = serverNote();
  // The prepared commit holds revision 4 and local revision 6. The first call below differs in the
  // revision, 5 against 4, and the second in the local revision, 5 against 6.
  other["revision"] = 5;
  EXPECT_FALSE(host().recoveredCommit(other, kEdit, 6, session()));
  EXPECT_FALSE(host().recoveredCommit(serverNote(), kEdit, 5, session()));
  EXPECT_TRUE(harness.sent("SAVE_RESULT").empty());
  EXPECT_TRUE(harness.sent("SNAPSHOT_BEGIN").empty());
}

TEST_F(RecoveryRelease, AFullReleaseEndsTheRecoveryAndAppliesHeldChanges) {
  json held = serverNote();
  held["revision"] = 9;
  // A remote change that arrived while the input was held. It waits here until the recovery is
  // over.
  state().pendingRemote = held;
  auto outcome = start(host().releaseRecoveryInput("LATEST_FAILED"));
  const std::optional<std::size_t> index = call("", kRelease);
  ASSERT_TRUE(index);
  // Neither composing nor blocked, so the input is free again and the host can drop its records,
  // unlike in the test where one flag was set.
  answer(*index, releasedReply(request(*index), false, false));
  ASSERT_TRUE(outcome->done);
  EXPECT_EQ(outcome->value, (NoteInputReleaseObservation{true, false, false, 7}));
  EXPECT_FALSE(state().recoveryHold);
  EXPECT_FALSE(state().releaseRecoveryCommit);
  // With the hold gone, the waiting note is sent at once as a remote snapshot, without needing
  // another change to set it off.
  const std::vector<json> begins = harness.sent("SNAPSHOT_BEGIN");
  ASSERT_EQ(begins.size(), 1u);
  EXPECT_EQ(begins[0].at("payload").at("reason"), "REMOTE");
}

TEST_F(RecoveryRelease, TypingPastTheThresholdSupersedesTheRelease) {
  struct Case {
    const char* name;
    std::int64_t local;
    std::optional<std::string> edit;
    std::optional<json> request;
    // The flag the host is expected to report along with the local revision. In these rows it is
    // true just for the new save whose base matches the bound note.
    bool validated;
  };
  const json sameBase = {{"base_revision", 3}, {"base_order_version", 2}};
  const json otherBase = {{"base_revision", 2}, {"base_order_version", 2}};
  // Two thresholds are at work. The selection and the save on another base must pass the observed
  // 7, and do so with 8. The save on the bound note must pass the delivered save's 6, so 7 is
  // enough, though a selection at 7 would not be.
  const std::vector<Case> cases = {
      {"selection past the observed revision", 8, std::nullopt, std::nullopt, false},
      // A new save on the bound note counts from the delivered save's revision.
      {"new save on the bound note", 7, std::string("e-2"), sameBase, true},
      {"new save on another base", 8, std::string("e-2"), otherBase, false},
  };
  for (const Case& c : cases) {
    // Superseding uses up the commit and the hold, so each row needs a new session with both
    // restored.
    open();
    deliver();
    json held = serverNote();
    held["revision"] = 9;
    state().pendingRemote = held;
    auto saveReports = std::make_shared<FakeNoteEditorSaveHost>();
    host().callbacks().save = saveReports;
    const std::vector<std::pair<std::int64_t, bool>>& authored = saveReports->authored;
    host().observeRecoveryAuthoring(c.local, c.edit, c.request ? &*c.request : nullptr);
    // One report per row, made of the row's own local revision and flag; a second entry would mean
    // that the release was superseded twice.
    EXPECT_EQ(authored, (std::vector<std::pair<std::int64_t, bool>>{{c.local, c.validated}}))
        << c.name;
    EXPECT_FALSE(state().releaseRecoveryCommit) << c.name;
    EXPECT_FALSE(state().recoveryHold) << c.name;
    // Ending the recovery by typing sends the waiting remote note too, just as a full release
    // does.
    EXPECT_EQ(harness.sent("SNAPSHOT_BEGIN").size(), 1u) << c.name;
  }
}

}  // namespace
}  // namespace norvale
