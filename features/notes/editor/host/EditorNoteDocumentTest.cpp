/*
 * Checks which server copies of a note reach the page, which wait in the state's pendingRemote and
 * which are dropped. Each case builds a fresh Session, bends one part of its state, calls the
 * document directly and then reads the recorded frames and the state. A snapshot is recognised by
 * the reason in its SNAPSHOT_BEGIN frame: REMOTE for a server copy, CONFLICT for a comparison's
 * note. The executor is never run, so the tests see only what happens inside the call itself.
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
#include "features/notes/editor/host/EditorNoteDocument.h"
#include "features/notes/editor/host/EditorNoteDocumentHost.h"
#include "features/notes/editor/host/EditorSaveRecovery.h"
#include "features/notes/editor/host/EditorSaveRecoveryHost.h"

namespace norvale {
namespace {

using json = nlohmann::json;

// Records the frames sent to the page and what the user is told.
class RecordingDocumentHost final : public EditorNoteDocumentHost {
 public:
  void send(std::string_view type, const json& payload) override {
    frames.push_back({std::string(type), payload});
  }
  // True tells the document that its host is still there, so it goes on after the message. With
  // false it would have to stop, and the snapshot that should follow a message could not be
  // tested.
  bool status(std::string text) override {
    statuses.push_back(std::move(text));
    return true;
  }
  void fail() override { ++failures; }
  void resetHistory() override {}
  bool hasEditorDraft() const override { return draft; }
  void revealLoadedBody(bool) override {}
  void finishInitialAdmission() override {}
  // Tasks belong to the release of a refused delivery, which no case here sets up, so a spawn
  // fails the test instead of being dropped unseen.
  void spawn(Task<void>) override { ADD_FAILURE() << "no task is expected"; }
  void saveApplied(std::string, std::int64_t, std::string) override {}
  void saveRejected(std::string, std::int64_t, std::string) override {}
  void recoveryInputRelease(std::int64_t) override {}
  void rewriteBindingAccepted() override {}

  // The reason of the snapshot begun, or none when none was.
  std::optional<std::string> snapshotReason() const {
    // The first SNAPSHOT_BEGIN decides. A second snapshot begun in the same call would not show in
    // the result.
    for (const auto& [type, payload] : frames)
      if (type == "SNAPSHOT_BEGIN") return payload.at("reason").get<std::string>();
    return std::nullopt;
  }

  struct Frame {
    std::string type;
    json payload;
  };
  bool draft = false;
  std::vector<Frame> frames;
  std::vector<std::string> statuses;
  int failures = 0;
};

// Only there so that the recovery can be built. Its drainRemote does nothing, so nothing drains
// the held copy behind a test's back.
class QuietRecoveryHost final : public EditorSaveRecoveryHost {
 public:
  void committed(const json&, std::string, std::int64_t, std::string) override {}
  void drainRemote() override {}
  void saveDeliveryUncertain(std::string, std::int64_t, std::string) override {}
  void recoveryAuthoring(std::int64_t, bool) override {}
};

json note(std::int64_t revision, std::int64_t order) {
  return {{"revision", revision}, {"order_version", order}, {"kind", "RAW"}};
}

// A bound, applied, writable session showing revision 5, order 2, and
// nothing holding the page.
struct Session {
  // Runs after all the members below are built, so the document is constructed on a default state
  // and sees these values only when a test calls it.
  Session() {
    state.binding = Binding();
    state.ready = true;
    state.applied = true;
    state.readOnly = false;
    state.note = note(5, 2);
  }

  // The order of these members matters: the recovery and the document are constructed from the
  // ones above them, and destruction in reverse order takes the document down first.
  ManualExecutor executor;
  EditorHostState state;
  QuietRecoveryHost recoveryHost;
  EditorSaveRecovery recovery{executor, state, recoveryHost};
  RecordingDocumentHost host;
  EditorNoteDocument document{state, recovery, host};
};

// A newer server copy goes to the page at once unless something holds the
// page; each hold in turn keeps it back, and a copy that is not news is
// dropped.
TEST(EditorNoteDocument, AServerCopyIsShownOnlyWhenNewsAndThePageIsFree) {
  struct Case {
    const char* name;
    std::function<void(EditorHostState&)> change;
    json copy;
    enum { shown, held, dropped } outcome;
  };
  // The session shows revision 5, order 2, and the revision is weighed before the order: (5, 3) is
  // news, while (4, 9) is dropped although its order is higher. The cases from "not applied yet"
  // on all send (6, 2), which would be shown if the one changed field did not hold it.
  const std::vector<Case> cases = {
      {"a newer revision", nullptr, note(6, 2), Case::shown},
      {"only the order moved", nullptr, note(5, 3), Case::shown},
      {"the same revision and order", nullptr, note(5, 2), Case::dropped},
      {"an older revision with a newer order", nullptr, note(4, 9), Case::dropped},
      {"stopped", [](EditorHostState& s) { s.stopped = true; }, note(6, 2), Case::dropped},
      {"not applied yet", [](EditorHostState& s) { s.applied = false; }, note(6, 2), Case::held},
      {"a rewrite held", [](EditorHostState& s) { s.rewriteIdentity = json::object(); }, note(6, 2),
       Case::held},
      {"an undo pending", [](EditorHostState& s) { s.pendingChatUndo = "undo-1"; }, note(6, 2),
       Case::held},
      {"a terminal remote failure",
       [](EditorHostState& s) {
         s.remoteFailureTerminal = EditorHostState::RemoteFailureTerminal{};
       },
       note(6, 2), Case::held},
      {"a history comparison",
       [](EditorHostState& s) { s.historyComparisonProof = NoteHistoryComparisonProof{}; },
       note(6, 2), Case::held},
      {"a recovery hold",
       [](EditorHostState& s) {
         s.recoveryHold = NoteEditorHost::RecoveryHold{std::make_shared<const json>(), true};
       },
       note(6, 2), Case::held},
      {"a released recovery",
       [](EditorHostState& s) { s.releaseRecoveryCommit = EditorRecoveryCommit{}; }, note(6, 2),
       Case::held},
      {"a summary holds the page", [](EditorHostState& s) { s.summary.operation = "summary-1"; },
       note(6, 2), Case::held},
      {"a save on its way", [](EditorHostState& s) { s.saveBusy = true; }, note(6, 2), Case::held},
      {"a recovery pending", [](EditorHostState& s) { s.recoveryPending = true; }, note(6, 2),
       Case::held},
      {"a snapshot outstanding",
       [](EditorHostState& s) {
         s.outstandingSnapshot =
             EditorHostState::OutstandingSnapshot{"snap-0", 5, 2, "INITIAL", {}, {}};
       },
       note(6, 2), Case::held},
      {"composing", [](EditorHostState& s) { s.composition = "あ"; }, note(6, 2), Case::held},
  };
  for (const Case& c : cases) {
    Session session;
    if (c.change) c.change(session.state);
    session.document.remote(c.copy);
    const bool shown = session.host.snapshotReason() == "REMOTE";
    EXPECT_EQ(shown, c.outcome == Case::shown) << c.name;
    // This is what tells held from dropped, since neither sends a frame. A shown copy must not
    // stay in pendingRemote either, or it could be shown a second time.
    EXPECT_EQ(session.state.pendingRemote == c.copy, c.outcome == Case::held) << c.name;
    if (c.outcome != Case::shown) EXPECT_TRUE(session.host.frames.empty()) << c.name;
  }
}

TEST(EditorNoteDocument, OnlyTheNewestHeldCopyIsKept) {
  struct Case {
    const char* name;
    std::vector<json> copies;
    json kept;
  };
  // The same ranking as for showing: (6, 9) does not replace (7, 2), but (7, 3) does. The second
  // copy with equal numbers has no "kind", so the comparison can tell which of the two objects was
  // kept.
  const std::vector<Case> cases = {
      {"newer replaces older", {note(6, 2), note(7, 2)}, note(7, 2)},
      {"older keeps newer", {note(7, 2), note(6, 9)}, note(7, 2)},
      {"a moved order replaces", {note(7, 2), note(7, 3)}, note(7, 3)},
      {"the same numbers keep the first",
       {note(7, 2), json{{"revision", 7}, {"order_version", 2}}},
       note(7, 2)},
      {"a copy without numbers is not held", {note(7, 2), json{{"revision", 8}}}, note(7, 2)},
  };
  for (const Case& c : cases) {
    Session session;
    // Called directly, without remote(), so the choice between copies is tested with nothing
    // holding the page.
    for (const json& copy : c.copies) session.document.bufferRemote(copy);
    EXPECT_EQ(session.state.pendingRemote, c.kept) << c.name;
  }
}

// What drains first once the page is free: a comparison's note, then the
// held server copy, and that only when no save or recovery is on its way.
TEST(EditorNoteDocument, DrainingShowsTheComparisonFirstAndTheHeldCopyWhenNoSaveWaits) {
  struct Case {
    const char* name;
    std::function<void(EditorHostState&)> change;
    std::optional<std::string> reason;
  };
  // A held (6, 2) waits in every case. A save on its way keeps it back but does not keep back the
  // comparison's note, so those two cases differ only in pendingComparison.
  const std::vector<Case> cases = {
      {"the held copy", nullptr, "REMOTE"},
      {"a comparison first", [](EditorHostState& s) { s.pendingComparison = note(9, 2); },
       "CONFLICT"},
      {"a save on its way", [](EditorHostState& s) { s.saveBusy = true; }, std::nullopt},
      {"a comparison while a save is on its way",
       [](EditorHostState& s) {
         s.saveBusy = true;
         s.pendingComparison = note(9, 2);
       },
       "CONFLICT"},
      {"stopped", [](EditorHostState& s) { s.stopped = true; }, std::nullopt},
  };
  for (const Case& c : cases) {
    Session session;
    session.state.pendingRemote = note(6, 2);
    if (c.change) c.change(session.state);
    session.document.drainRemote();
    EXPECT_EQ(session.host.snapshotReason(), c.reason) << c.name;
  }
}

// Unsaved typing is not a hold: the copy still goes to the page, and the user is told exactly
// once.
TEST(EditorNoteDocument, ACopyOverUnsavedTypingSaysSoBeforeItIsShown) {
  Session session;
  session.host.draft = true;
  session.document.remote(note(6, 2));
  EXPECT_EQ(session.host.statuses, std::vector<std::string>{"他の変更があります・原稿保持"});
  EXPECT_EQ(session.host.snapshotReason(), "REMOTE");
}

}  // namespace
}  // namespace norvale
