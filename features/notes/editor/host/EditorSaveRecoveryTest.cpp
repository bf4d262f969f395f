/*
 * Checks the hand-off's rules by setting an EditorHostState by hand, calling an EditorSaveRecovery
 * built over it, and reading back both that state and what a recording host was told. Most tests
 * are tables: a row starts from a fresh state that satisfies the rule, changes one thing, and
 * states the expected answer, so a failure names the condition that broke. The hand-off holds its
 * state by reference, so a row may change it before or after construction and the next call sees
 * the change. Deadlines are captured as plain functions and fired by the test, so no test waits
 * for real time.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "base/async/ManualExecutor.h"
#include "features/notes/editor/host/EditorHostState.h"
#include "features/notes/editor/host/EditorSaveRecovery.h"
#include "features/notes/editor/host/EditorSaveRecoveryHost.h"

namespace norvale {
namespace {

using json = nlohmann::json;

// Records what the hand-off tells the editor host. A commit it is handed
// goes out as the session's snapshot, as the host's document session does.
class RecordingRecoveryHost final : public EditorSaveRecoveryHost {
 public:
  // The state is optional and not owned. Without it a commit is only recorded; with it,
  // committed() also changes that state, so it must outlive this host.
  explicit RecordingRecoveryHost(EditorHostState* state = nullptr) : state_(state) {}

  void committed(const json&, std::string editID, std::int64_t localRevision,
                 std::string) override {
    commits.push_back(editID);
    // Filling the outstanding snapshot during the call mirrors the re-entry the hand-off has to
    // expect: when committed() returns, the state already shows a COMMIT on its way for this edit
    // and local revision.
    if (state_)
      state_->outstandingSnapshot =
          EditorHostState::OutstandingSnapshot{"snap-1", 5, 2, "COMMIT", editID, localRevision};
  }
  void drainRemote() override { ++drains; }
  void saveDeliveryUncertain(std::string editID, std::int64_t localRevision,
                             std::string session) override {
    uncertain.push_back({editID, localRevision, session});
  }
  void recoveryAuthoring(std::int64_t localRevision, bool validated) override {
    authoring.push_back({localRevision, validated});
  }

  // The defaulted equality lets a test compare the whole recorded vector at once, which checks the
  // number of calls and their order together with their arguments.
  struct Uncertain {
    std::string edit;
    std::int64_t local = 0;
    std::string session;
    bool operator==(const Uncertain&) const = default;
  };
  struct Authoring {
    std::int64_t local = 0;
    bool validated = false;
    bool operator==(const Authoring&) const = default;
  };
  std::vector<std::string> commits;
  int drains = 0;
  std::vector<Uncertain> uncertain;
  std::vector<Authoring> authoring;

 private:
  EditorHostState* state_;
};

// A writable, ready session on note revision 5, order 2, whose page drafted
// up to local revision 7; a released recovery commit of "edit-1" submitted
// at 4 and observed at 7 is waiting for the user to type past it.
class EditorSaveRecoveryTest : public ::testing::Test {
 protected:
  // The body runs after the members are built, so the hand-off already exists while the state is
  // being filled. The binding has to be set first, because the released commit below takes its
  // session ID from it.
  EditorSaveRecoveryTest() {
    state.binding = Binding();
    state.ready = true;
    state.applied = true;
    state.readOnly = false;
    state.note = json{{"revision", 5}, {"order_version", 2}};
    state.draftState.observe(7);
    // The numbers are chosen to lie apart: 4 is the submitted local revision, 5 and 2 repeat the
    // note's revision and order, and 7 is the observed local revision. A check that used the
    // submitted revision in place of the observed one would show up for a draft at 5 or 6.
    state.releaseRecoveryCommit =
        EditorRecoveryCommit{"transfer-1", "edit-1", state.binding->sessionID(), 4, 5, 2, 7};
    state.recoveryHold = NoteEditorHost::RecoveryHold{
        std::make_shared<const json>(json{{"hold_id", "hold-1"}, {"purpose", "DELIVERY"}}), true};
    state.acknowledgedRecoveryDeparture = true;
  }

  std::string session() const { return state.binding->sessionID(); }
  // Matches the fixture in each part: the bound session, the ID in the hold's request, and the
  // draft revision 7 observed in the constructor.
  RecoveryDepartureReceipt receipt() const { return {session(), "hold-1", 7}; }

  // Declaration order matters here. The hand-off keeps references to the executor, the state and
  // the host, so it comes last: built after them and destroyed before them.
  ManualExecutor executor;
  EditorHostState state;
  RecordingRecoveryHost host;
  std::unique_ptr<EditorSaveRecovery> recovery =
      std::make_unique<EditorSaveRecovery>(executor, state, host);
};

// Every condition of a session that may take the latest note, each broken
// in turn from one that may.
TEST_F(EditorSaveRecoveryTest, LatestReadyNeedsAWritableQuietSession) {
  struct Case {
    const char* name;
    std::function<void(EditorHostState&)> change;
    bool writable;
    bool latest;
  };
  // The first six changes after the unchanged row take away ownership itself, so both answers turn
  // false. The later ones leave the session writable and only make it busy, which is why the two
  // expectations are kept apart.
  const std::vector<Case> cases = {
      {"as made", [](EditorHostState&) {}, true, true},
      {"no binding", [](EditorHostState& s) { s.binding.reset(); }, false, false},
      {"stopped", [](EditorHostState& s) { s.stopped = true; }, false, false},
      {"not ready", [](EditorHostState& s) { s.ready = false; }, false, false},
      {"not applied", [](EditorHostState& s) { s.applied = false; }, false, false},
      {"read only", [](EditorHostState& s) { s.readOnly = true; }, false, false},
      {"remote failure terminal",
       [](EditorHostState& s) {
         s.remoteFailureTerminal = EditorHostState::RemoteFailureTerminal{};
       },
       false, false},
      {"composing", [](EditorHostState& s) { s.composition = "あ"; }, true, false},
      {"comparison pending", [](EditorHostState& s) { s.pendingComparison = json::object(); }, true,
       false},
      {"summary holds the page", [](EditorHostState& s) { s.summary.operation = "summary-1"; },
       true, false},
      {"settings cover it", [](EditorHostState& s) { s.settingsObscured = true; }, true, false},
      {"modal input held", [](EditorHostState& s) { s.modalInputInhibited = true; }, true, false},
      {"a remote snapshot outstanding",
       [](EditorHostState& s) {
         s.outstandingSnapshot =
             EditorHostState::OutstandingSnapshot{"snap-1", 5, 2, "REMOTE", {}, {}};
       },
       true, false},
      {"a commit snapshot of another transfer",
       [](EditorHostState& s) {
         // The snapshot's ID is compared with the prepared commit's transfer: "snap-1" against
         // "transfer-2" blocks, although the snapshot is a COMMIT. The next row differs only in
         // giving the snapshot the ID "transfer-2", and is ready again.
         s.outstandingSnapshot =
             EditorHostState::OutstandingSnapshot{"snap-1", 5, 2, "COMMIT", {}, {}};
         s.preparedRecoveryCommit = EditorRecoveryCommit{"transfer-2", "edit-2", "", 6, 5, 2, 7};
       },
       true, false},
      {"the prepared commit's own snapshot",
       [](EditorHostState& s) {
         s.outstandingSnapshot =
             EditorHostState::OutstandingSnapshot{"transfer-2", 5, 2, "COMMIT", {}, {}};
         s.preparedRecoveryCommit = EditorRecoveryCommit{"transfer-2", "edit-2", "", 6, 5, 2, 7};
       },
       true, true},
  };
  for (const Case& c : cases) {
    EditorHostState s;
    s.binding = Binding();
    s.ready = true;
    s.applied = true;
    s.readOnly = false;
    // Called without a null check, so the unchanged row needs an empty lambda. A null
    // std::function would throw here.
    c.change(s);
    RecordingRecoveryHost quiet;
    const EditorSaveRecovery probe(executor, s, quiet);
    EXPECT_EQ(probe.writableOwner(), c.writable) << c.name;
    EXPECT_EQ(probe.latestReady(), c.latest) << c.name;
  }
}

// What the page's draft must reach before the released recovery counts as
// typed past, and what then goes.
TEST_F(EditorSaveRecoveryTest, AuthoringPastTheReleasedCommitEndsIt) {
  // Equals the released commit's base of revision 5 and order 2. The other request differs only in
  // the revision, so a refusal there can come only from the base.
  const json matchingBase = {{"base_revision", 5}, {"base_order_version", 2}};
  const json otherBase = {{"base_revision", 4}, {"base_order_version", 2}};
  struct Case {
    const char* name;
    std::int64_t local;
    std::optional<std::string> editID;
    const json* request;
    std::function<void(EditorHostState&)> change;
    // What the host must be told, or nothing when the released recovery has to stay in place.
    std::optional<RecordingRecoveryHost::Authoring> told;
  };
  // Two ways lead past the released commit observed at 7. A draft at 8 is past it by number alone
  // and is reported unvalidated. A draft still at 7 counts only with a different edit on the
  // matching base, and is then reported validated. At 5 even such an edit does not count, though 5
  // is above the submitted 4. The released edit itself proves nothing, so at 8 it passes by number
  // and stays unvalidated.
  const std::vector<Case> cases = {
      {"at the observed revision", 7, std::nullopt, nullptr, nullptr, std::nullopt},
      {"past the observed revision", 8, std::nullopt, nullptr, nullptr,
       RecordingRecoveryHost::Authoring{8, false}},
      {"a newer edit on the note's base", 7, "edit-2", &matchingBase, nullptr,
       RecordingRecoveryHost::Authoring{7, true}},
      {"a newer edit on the note's base, below the observed revision", 5, "edit-2", &matchingBase,
       nullptr, std::nullopt},
      {"a newer edit on another base", 7, "edit-2", &otherBase, nullptr, std::nullopt},
      {"the released edit itself", 8, "edit-1", &matchingBase, nullptr,
       RecordingRecoveryHost::Authoring{8, false}},
      {"a latest hold without a pending edit", 8, std::nullopt, nullptr,
       [](EditorHostState& s) {
         s.recoveryHold = NoteEditorHost::RecoveryHold{
             std::make_shared<const json>(json{{"purpose", "LATEST"}, {"pending_edit", nullptr}}),
             true};
       },
       std::nullopt},
      {"stopped", 8, std::nullopt, nullptr, [](EditorHostState& s) { s.stopped = true; },
       std::nullopt},
      {"a prepared commit on its way", 8, std::nullopt, nullptr,
       [](EditorHostState& s) {
         s.preparedRecoveryCommit = EditorRecoveryCommit{"transfer-2", "edit-2", "", 6, 5, 2, 7};
       },
       std::nullopt},
      {"another session", 8, std::nullopt, nullptr,
       [](EditorHostState& s) { s.binding = Binding(); }, std::nullopt},
  };
  for (const Case& c : cases) {
    EditorHostState s;
    // Shares the fixture's binding so that the session equals the one in the released commit. The
    // last row replaces it to break just that match.
    s.binding = state.binding;
    s.ready = true;
    s.applied = true;
    s.readOnly = false;
    s.note = state.note;
    s.releaseRecoveryCommit = state.releaseRecoveryCommit;
    s.recoveryHold = state.recoveryHold;
    // Rows that need no change carry null, so it is tested before the call.
    if (c.change) c.change(s);
    RecordingRecoveryHost told;
    EditorSaveRecovery probe(executor, s, told);
    probe.observeAuthoring(c.local, c.editID, c.request);
    if (c.told) {
      EXPECT_EQ(told.authoring, (std::vector<RecordingRecoveryHost::Authoring>{*c.told})) << c.name;
      EXPECT_EQ(told.drains, 1) << c.name;
      // False only when both are empty: the hold has to go together with the commit, and the
      // held-back remote changes are drained exactly once.
      EXPECT_FALSE(s.releaseRecoveryCommit || s.recoveryHold) << c.name;
    } else {
      EXPECT_TRUE(told.authoring.empty()) << c.name;
      EXPECT_EQ(told.drains, 0) << c.name;
      EXPECT_TRUE(s.releaseRecoveryCommit) << c.name;
    }
  }
}

// A navigation away keeps its receipt only while every part of it still
// holds; each broken in turn.
TEST_F(EditorSaveRecoveryTest, DepartureReceiptHoldsOnlyWhileNothingMoved) {
  // The table below expects only refusals, which an implementation that always refused would also
  // satisfy. This accepted receipt rules that out.
  ASSERT_TRUE(recovery->ownsDeparture(receipt()));
  struct Case {
    const char* name;
    // Takes the state and the receipt, because a mismatch can arise on either side: the session
    // and hold ID are changed in the receipt, the rest in the state.
    std::function<void(EditorHostState&, RecoveryDepartureReceipt&)> change;
  };
  const std::vector<Case> cases = {
      {"departure not acknowledged",
       [](EditorHostState& s, RecoveryDepartureReceipt&) {
         s.acknowledgedRecoveryDeparture = false;
       }},
      {"no released commit",
       [](EditorHostState& s, RecoveryDepartureReceipt&) { s.releaseRecoveryCommit.reset(); }},
      {"another session",
       [](EditorHostState&, RecoveryDepartureReceipt& r) { r.session = "other"; }},
      {"no hold", [](EditorHostState& s, RecoveryDepartureReceipt&) { s.recoveryHold.reset(); }},
      {"hold not confirmed",
       [](EditorHostState& s, RecoveryDepartureReceipt&) { s.recoveryHold->confirmed = false; }},
      {"another hold", [](EditorHostState&, RecoveryDepartureReceipt& r) { r.holdID = "hold-2"; }},
      {"the draft moved",
       [](EditorHostState& s, RecoveryDepartureReceipt&) { s.draftState.observe(8); }},
      {"composing", [](EditorHostState& s, RecoveryDepartureReceipt&) { s.composition = "あ"; }},
      {"a snapshot outstanding",
       [](EditorHostState& s, RecoveryDepartureReceipt&) {
         s.outstandingSnapshot =
             EditorHostState::OutstandingSnapshot{"snap-1", 5, 2, "REMOTE", {}, {}};
       }},
  };
  for (const Case& c : cases) {
    EditorHostState s;
    s.binding = state.binding;
    s.draftState.observe(7);
    s.releaseRecoveryCommit = state.releaseRecoveryCommit;
    // A new hold around the same immutable request, so the row that clears the confirmation
    // changes its own copy and not the fixture's.
    s.recoveryHold = NoteEditorHost::RecoveryHold{state.recoveryHold->request, true};
    s.acknowledgedRecoveryDeparture = true;
    RecoveryDepartureReceipt r = receipt();
    c.change(s, r);
    RecordingRecoveryHost quiet;
    const EditorSaveRecovery probe(executor, s, quiet);
    EXPECT_FALSE(probe.ownsDeparture(r)) << c.name;
  }
}

// The delivery deadline marks the prepared commit uncertain once, and only
// while the hand-off and the commit's session are still there.
TEST_F(EditorSaveRecoveryTest, DeliveryDeadlineReportsThePreparedCommit) {
  std::vector<std::function<void()>> deadlines;
  int cancels = 0;
  // Stands in for the timer: it keeps the action for the test to fire and returns a cancel
  // function that only counts. Cancelling does not remove the action, so the test can still fire a
  // deadline that should have no effect.
  state.recoveryDeadlineScheduler = [&](double seconds, std::function<void()> action) {
    EXPECT_EQ(seconds, 8.0);
    deadlines.push_back(std::move(action));
    return std::function<void()>([&cancels] { ++cancels; });
  };
  const EditorRecoveryCommit commit{"transfer-2", "edit-2", session(), 8, 5, 2, 8};
  state.preparedRecoveryCommit = commit;
  recovery->armDelivery(commit);
  ASSERT_EQ(deadlines.size(), 1u);
  deadlines[0]();
  EXPECT_EQ(host.uncertain,
            (std::vector<RecordingRecoveryHost::Uncertain>{{"edit-2", 8, session()}}));
  EXPECT_EQ(cancels, 1) << "the deadline that fired is cancelled, not left armed";

  // A deadline of a commit that is no longer prepared says nothing.
  recovery->armDelivery(commit);
  // Swapped after arming, so the deadline belongs to "transfer-2" while the state now holds
  // "transfer-3". Reporting at this point would mark the wrong save uncertain.
  state.preparedRecoveryCommit =
      EditorRecoveryCommit{"transfer-3", "edit-3", session(), 9, 5, 2, 9};
  deadlines[1]();
  EXPECT_EQ(host.uncertain.size(), 1u);

  // Nor does one that outlives the hand-off.
  state.preparedRecoveryCommit = commit;
  recovery->armDelivery(commit);
  // This is the unique_ptr's reset, which destroys the hand-off, not its own reset() method. The
  // commit is prepared again just before, so the silence that follows comes from the weak pointer
  // finding the object gone. An action holding a plain pointer would use freed memory here.
  recovery.reset();
  deadlines[2]();
  EXPECT_EQ(host.uncertain.size(), 1u);
}

// A stored save goes to the page as the session's commit only into a
// writable session with nothing on its way; each condition broken in turn.
TEST_F(EditorSaveRecoveryTest, RecoveredCommitNeedsAQuietWritableSession) {
  const json stored = {{"revision", 6}, {"order_version", 2}};
  struct Case {
    const char* name;
    std::function<void(EditorHostState&)> change;
    json note;
    bool taken;
  };
  const std::vector<Case> cases = {
      {"as made", nullptr, stored, true},
      {"a note without its revision", nullptr, json{{"order_version", 2}}, false},
      {"a note without its order", nullptr, json{{"revision", 6}}, false},
      {"stopped", [](EditorHostState& s) { s.stopped = true; }, stored, false},
      {"not ready", [](EditorHostState& s) { s.ready = false; }, stored, false},
      {"read only", [](EditorHostState& s) { s.readOnly = true; }, stored, false},
      {"remote failure terminal",
       [](EditorHostState& s) {
         s.remoteFailureTerminal = EditorHostState::RemoteFailureTerminal{};
       },
       stored, false},
      {"a snapshot outstanding",
       [](EditorHostState& s) {
         s.outstandingSnapshot =
             EditorHostState::OutstandingSnapshot{"snap-0", 5, 2, "REMOTE", {}, {}};
       },
       stored, false},
  };
  for (const Case& c : cases) {
    EditorHostState s;
    s.binding = Binding();
    s.ready = true;
    s.applied = true;
    s.readOnly = false;
    if (c.change) c.change(s);
    // Given the row's state, so an accepted note leaves its COMMIT snapshot there as it would with
    // a real session.
    RecordingRecoveryHost told(&s);
    EditorSaveRecovery probe(executor, s, told);
    EXPECT_EQ(probe.recoveredCommit(c.note, "edit-2", 8, s.binding->sessionID()), c.taken)
        << c.name;
    // A refusal must also be silent: returning false after handing the note to the host would
    // still send it to the page.
    EXPECT_EQ(told.commits.size(), c.taken ? 1u : 0u) << c.name;
  }
  // Kept outside the table because the loop always passes the state's own session. Here the state
  // is as willing as in the accepted row and only the session argument differs.
  EditorHostState s;
  s.binding = Binding();
  s.ready = true;
  s.applied = true;
  s.readOnly = false;
  RecordingRecoveryHost told(&s);
  EditorSaveRecovery probe(executor, s, told);
  EXPECT_FALSE(probe.recoveredCommit(stored, "edit-2", 8, "another session"));
  EXPECT_TRUE(told.commits.empty());
}

TEST_F(EditorSaveRecoveryTest, ResetForgetsTheHoldBothCommitsAndTheDeadline) {
  int cancels = 0;
  // Put in place directly, as if a deadline were armed, so the test can see that reset() calls the
  // cancel function and does not merely drop it.
  state.deliveryDeadlineCancel = [&cancels] { ++cancels; };
  // The fixture has only a released commit. Copying it gives the prepared slot something to lose
  // as well.
  state.preparedRecoveryCommit = state.releaseRecoveryCommit;
  recovery->reset();
  EXPECT_EQ(cancels, 1);
  // One leftover among the five is enough to make the whole expression true and fail the check.
  EXPECT_FALSE(state.recoveryHold || state.preparedRecoveryCommit || state.releaseRecoveryCommit ||
               state.acknowledgedRecoveryDeparture || state.deliveryDeadlineCancel);
}

}  // namespace
}  // namespace norvale
