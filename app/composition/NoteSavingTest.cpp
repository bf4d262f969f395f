/*
 * Follows an edit from the editor to its PATCH and on through recovery when the reply is an error,
 * a conflict or does not prove the save. An unresolved save lives in noteSaveRecovery and an
 * offered history comparison in noteHistoryComparison; both appear through the one notice. A test
 * reads that notice and sends its operation and epoch back in a shell command, which is how the
 * command finds its coordinator. LOAD_LATEST_NOTE asks through a scripted alert, so the answer has
 * to be scripted before the command is sent.
 */
#include <gtest/gtest.h>

#include "app/composition/NoteHarnessForTesting.h"
#include "base/bridge/ShellCommand.h"
#include "base/json/BridgeValues.h"
#include "features/notes/document/rules/NoteDocumentTesting.h"
#include "features/notes/document/rules/NoteHistoryComparisonCoordinator.h"
#include "features/notes/document/rules/NoteSaveRecoveryCoordinator.h"
#include "features/notes/editor/host/NoteEditorOwnerHost.h"

namespace norvale {
namespace {

using json = nlohmann::json;
using namespace std::chrono_literals;

// The harness's edit id, expected back both as edit_id in SAVE_RESULT and as the Idempotency-Key
// of the PATCH.
constexpr const char* kEdit = NoteHarness::kEditID;

// Reads and saves share this path, so the tests tell them apart by method.
std::string notePath(const std::string& kind = "RAW") {
  return std::string("/v1/meetings/") + NoteHarness::kMeeting + "/notes/" + kind;
}

// An open RAW note whose PATCHes the test answers through `patch`.
struct SavingHarness : NoteHarness {
  // Called anew for each PATCH, so assigning another function changes the reply to the next one.
  // While it is empty, a PATCH gets no special answer.
  std::function<FakeHTTPTransport::Reply()> patch;
  // Leaves the note open and settled, so a test can edit at once. The route is installed before
  // open() and captures `this`, so the object must stay where it was built.
  SavingHarness() {
    route = [this](const HTTPRequest& request) -> std::optional<FakeHTTPTransport::Reply> {
      if (request.method == "PATCH" && patch) return patch();
      // No reply of its own: reads are left to the harness's tables, which a test may change after
      // the note was opened.
      return std::nullopt;
    };
    open(kMeeting);
    settle();
  }
  json notice() { return notes().noteRecoveryProjection(); }
  // Settles before returning, so alerts, requests and binds caused by the command can be checked
  // on the next line.
  void command(const std::string& action, const json& payload) {
    app().dispatchShell(ShellCommand::forTesting(harness.epoch(), action, payload), false);
    settle();
  }
  std::vector<HTTPRequest> patches() { return sent("PATCH", notePath()); }
};

// The successful reply: revision 5 and order version 3, against the 4 and 2 the open note starts
// from.
json savedNote() {
  return noteForTesting(NoteHarness::kMeeting, "RAW", 5, 3, {"自分のメモ"});
}

// After a 500 the service may or may not have stored the edit. The save is therefore kept as
// UNKNOWN and offered for a retry by the user, and neither time nor another edit may send a PATCH.
TEST(NoteSaving, AnUnknownOutcomeIsNeverResentAutomatically) {
  SavingHarness h;
  h.patch = [] { return jsonReply(500, json::object()); };
  h.edit();
  ASSERT_EQ(h.patches().size(), 1u);
  EXPECT_EQ(h.notice()["phase"], "UNKNOWN");
  EXPECT_EQ(h.notice()["canRetry"], true);
  ASSERT_FALSE(h.editor().sent.empty());
  EXPECT_EQ(h.editor().sent.back().type, "SAVE_RESULT");
  // Compares the whole object, so an extra or missing field fails as well. Revision 4 and order
  // version 2 are those the edit was based on, as nothing was confirmed.
  EXPECT_EQ(h.editor().sent.back().payload, json({{"edit_id", kEdit},
                                                  {"status", "OFFLINE_DRAFT"},
                                                  {"revision", 4},
                                                  {"order_version", 2},
                                                  {"error_code", "OFFLINE"}}));
  // A minute of ticks, access re-checks included, and a second edit while
  // the first is pending: still the one PATCH.
  h.harness.executor.advance(60s);
  // A different edit id, so it is the pending save that holds this edit back and not a repeated
  // id.
  h.edit("d2a1c3e4-5f60-4718-9a2b-3c4d5e6f7081");
  EXPECT_EQ(h.patches().size(), 1u);
}

// A retry has to be recognisable as the same edit, in case the first PATCH was stored after all.
// Hence the same body and the same Idempotency-Key, and a single commit once the reply succeeds.
TEST(NoteSaving, ARetrySendsTheSameBytesAndKeyAndCommits) {
  SavingHarness h;
  h.patch = [] { return jsonReply(500, json::object()); };
  h.edit();
  // Kept as it was shown: the command must quote this operation and epoch, and epoch + 1 is
  // refused without a PATCH.
  const json shown = h.notice();
  // A stale epoch matches nothing.
  h.command("RETRY_NOTE_SAVE",
            {{"operation", shown["operation"]}, {"epoch", shown["epoch"].get<std::int64_t>() + 1}});
  EXPECT_EQ(h.patches().size(), 1u);
  h.patch = [] { return jsonReply(200, savedNote()); };
  h.command("RETRY_NOTE_SAVE", {{"operation", shown["operation"]}, {"epoch", shown["epoch"]}});
  const std::vector<HTTPRequest> patches = h.patches();
  ASSERT_EQ(patches.size(), 2u);
  EXPECT_EQ(patches[1].body, patches[0].body);
  EXPECT_EQ(patches[0].headers.get("Idempotency-Key"), std::optional<std::string>(kEdit));
  EXPECT_EQ(patches[1].headers.get("Idempotency-Key"), patches[0].headers.get("Idempotency-Key"));
  ASSERT_EQ(h.editor().commits.size(), 1u);
  EXPECT_EQ(h.editor().commits[0]["revision"], 5);
}

// A reply whose revision did not move past the edit's base did not store
// the edit: the page must not take it as saved (it would replace the
// user's text with the returned copy); the draft stays for recovery.
TEST(NoteSaving, AReplyWhoseRevisionDidNotAdvanceIsAFailedSave) {
  struct Case {
    const char* name;
    std::int64_t revision;
    std::int64_t orderVersion;
    bool saved;
  };
  // The edit's base is revision 4 and order version 2. Revision 5 is past it and commits; 4 is
  // not, even with order version 3, so only the revision decides.
  const std::vector<Case> cases{
      {"the revision advanced", 5, 2, true},
      {"the same revision", 4, 2, false},
      {"only the order version moved", 4, 3, false},
  };
  for (const Case& row : cases) {
    SCOPED_TRACE(row.name);
    SavingHarness h;
    h.patch = [&row] {
      return jsonReply(200, noteForTesting(NoteHarness::kMeeting, "RAW", row.revision,
                                           row.orderVersion, {"サーバーの写し"}));
    };
    h.edit();
    ASSERT_EQ(h.patches().size(), 1u);
    EXPECT_EQ(h.editor().commits.size(), row.saved ? 1u : 0u);
    // A 200 reply that proves nothing is handled like an unknown outcome: the edit stays pending,
    // and no message to the editor may call it SAVED.
    if (!row.saved) {
      ASSERT_TRUE(noteStateOf(h.app()).noteSaveRecovery);
      EXPECT_TRUE(noteStateOf(h.app()).noteSaveRecovery->hasPending());
      EXPECT_EQ(h.notice()["phase"], "UNKNOWN");
      for (const auto& sent : h.editor().sent) EXPECT_NE(sent.payload["status"], "SAVED");
    }
  }
}

// Two refusals with different answers. An edit from a session that is not bound is dropped without
// a word to the editor; an edit of the bound session with a malformed id is answered, so that the
// page keeps its draft.
TEST(NoteSaving, AnEditOfAnotherBindingOrAnInvalidEditIsNotSent) {
  SavingHarness h;
  h.editor().callbacks().owner->saveRequested(NoteHarness::saveBody(), kEdit, 7, "another-session");
  h.settle();
  EXPECT_TRUE(h.patches().empty());
  EXPECT_TRUE(h.editor().sent.empty());

  // Only the letter case is wrong. An edit id is not lower-cased for the caller, unlike a meeting
  // id typed by the user.
  std::string upper = kEdit;
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  h.edit(upper);
  EXPECT_TRUE(h.patches().empty());
  ASSERT_EQ(h.editor().sent.size(), 1u);
  EXPECT_EQ(h.editor().sent[0].payload["status"], "OFFLINE_DRAFT");
  EXPECT_EQ(
      noteStateOf(h.app()).status(),
      "保存する操作の形式を確認できませんでした。原稿を保持しています。ノートを開き直す前に原稿を"
      "手元に残してください。（NOTE_SAVE_RESPONSE_INVALID）");
}

// A 409 with EDIT_CONFLICT makes the glue read the note again and offer the result to the editor
// as a comparison. The edit is not sent a second time on top of the newer revision.
TEST(NoteSaving, AConflictHandsTheLatestNoteToTheEditor) {
  SavingHarness h;
  h.patch = [] { return jsonReply(409, {{"code", "EDIT_CONFLICT"}}); };
  // Changed after the note was opened, so the editor still holds revision 4 while the next read
  // returns 6.
  h.notes_[std::string(NoteHarness::kMeeting) + "/RAW"] =
      noteForTesting(NoteHarness::kMeeting, "RAW", 6, 3, {"他の端末の変更"});
  h.edit();
  EXPECT_EQ(h.notice()["phase"], "CONFLICT");
  ASSERT_TRUE(h.editor().pendingComparison.has_value());
  EXPECT_EQ((*h.editor().pendingComparison)["revision"], 6);
  for (const auto& sent : h.editor().sent) {
    EXPECT_EQ(sent.payload["status"], "CONFLICT");
    EXPECT_EQ(sent.payload["error_code"], "REVISION_CONFLICT");
  }
  EXPECT_EQ(h.patches().size(), 1u);
}

// A history comparison offered for the open note's current binding.
NoteHistoryComparisonProof offerComparison(SavingHarness& h) {
  // Needs a bound note, which SavingHarness provides. The proof repeats the binding's session,
  // handle and nonce, so it belongs to this binding and no other.
  const Binding binding = *h.editor().binding();
  const NoteHistoryComparisonProof proof{binding.sessionID(),
                                         binding.handle(),
                                         binding.nonce(),
                                         "transfer",
                                         7,
                                         4,
                                         2,
                                         6,
                                         3,
                                         NoteHistoryComparisonReason::overlap};
  // The editor double must hold the same proof before the owner is told that the comparison
  // started.
  h.editor().proof = proof;
  h.editor().callbacks().owner->historyComparisonStarted(proof);
  h.settle();
  return proof;
}

// The recovery notice's "load latest" goes to the first coordinator whose
// notice it was rendered from, asks first, and acts only on that very
// coordinator.
TEST(NoteRecoveryRouting, LoadLatestAsksAndActsOnlyOnTheSameCoordinator) {
  // expectRead says whether the note is fetched again, the visible sign that the command was
  // carried out.
  struct Case {
    const char* name;
    AlertChoice choice;
    bool replaceDuringAlert;
    bool expectRead;
  };
  // The first button declines and the second confirms. The last row confirms too, so only the
  // missing coordinator can prevent the read there.
  for (const Case& row : {Case{"declined", AlertChoice::first, false, false},
                          Case{"confirmed", AlertChoice::second, false, true},
                          Case{"replaced while asking", AlertChoice::second, true, false}}) {
    SCOPED_TRACE(row.name);
    SavingHarness h;
    h.patch = [] { return jsonReply(500, json::object()); };
    h.edit();
    const json shown = h.notice();
    ASSERT_EQ(shown["canLoadLatest"], true);
    // Opening the note has already read it, so the test looks for an increase and not for a fixed
    // count.
    const std::size_t reads = h.sent("GET", notePath()).size();
    h.harness.alerts.script(row.choice);
    // The slot no longer holds the coordinator the notice came from (kept
    // alive and unretired here, so only the check can stop it).
    std::shared_ptr<NoteSaveRecoveryCoordinator> taken;
    // Runs while the alert is up, between the question and the answer. Moving the pointer out
    // empties the slot, and `taken` keeps the coordinator alive until the row ends.
    if (row.replaceDuringAlert)
      h.harness.alerts.whilePresented = [&h, &taken](const AlertRequest&) {
        taken = std::move(noteStateOf(h.app()).noteSaveRecovery);
      };
    h.command("LOAD_LATEST_NOTE", {{"operation", shown["operation"]}, {"epoch", shown["epoch"]}});
    // The question comes before the check, so the alert appears once in all three rows, the
    // replaced one included.
    ASSERT_EQ(h.harness.alerts.requests().size(), 1u);
    EXPECT_EQ(h.harness.alerts.requests()[0].message, "保存結果を確認できていない原稿があります");
    EXPECT_EQ(h.harness.alerts.requests()[0].secondButton, "確認して破棄する");
    EXPECT_EQ(h.sent("GET", notePath()).size() > reads, row.expectRead);
  }
}

// Operation and epoch must both match the notice. Each command here gets one of them right, and
// neither may even raise the alert.
TEST(NoteRecoveryRouting, AMismatchedNoticeIsTakenByNoCoordinator) {
  SavingHarness h;
  h.patch = [] { return jsonReply(500, json::object()); };
  h.edit();
  const json shown = h.notice();
  // The operation of this notice with an epoch it never showed, and the
  // epoch with another operation.
  h.command("LOAD_LATEST_NOTE",
            {{"operation", shown["operation"]}, {"epoch", shown["epoch"].get<std::int64_t>() + 5}});
  h.command("LOAD_LATEST_NOTE",
            {{"operation", "0d6f5a7e-1b2c-4d3e-8f90-a1b2c3d4e5f6"}, {"epoch", shown["epoch"]}});
  EXPECT_TRUE(h.harness.alerts.requests().empty());
}

// Without a pending save the same command reaches the history comparison, which asks in its own
// words. The first button declines, so the comparison must still be there afterwards.
TEST(NoteRecoveryRouting, AHistoryComparisonTakesLoadLatestWhenNoSaveIsPending) {
  SavingHarness h;
  offerComparison(h);
  const json shown = h.notice();
  ASSERT_EQ(shown["phase"], "HISTORY_CONFLICT");
  h.harness.alerts.script(AlertChoice::first);
  h.command("LOAD_LATEST_NOTE", {{"operation", shown["operation"]}, {"epoch", shown["epoch"]}});
  ASSERT_EQ(h.harness.alerts.requests().size(), 1u);
  EXPECT_EQ(h.harness.alerts.requests()[0].message,
            "最新の本文を開き、取り消し履歴を終了しますか？");
  EXPECT_EQ(h.harness.alerts.requests()[0].secondButton, "履歴を終了して開く");
  EXPECT_TRUE(noteStateOf(h.app()).noteHistoryComparison != nullptr);
}

TEST(HistoryComparisonGlue, AConfirmedComparisonInstallsTheLatestBodyAndEnds) {
  SavingHarness h;
  // Revision 6 with order version 3 are the numbers the offered proof carries, so this body is new
  // enough to install.
  h.notes_[std::string(NoteHarness::kMeeting) + "/RAW"] =
      noteForTesting(NoteHarness::kMeeting, "RAW", 6, 3, {"他の端末の変更"});
  offerComparison(h);
  const json shown = h.notice();
  // Answered in advance, because command() settles the whole replacement before it returns.
  h.editor().initialAdmission.answer(true);
  h.harness.alerts.script(AlertChoice::second);
  h.command("LOAD_LATEST_NOTE", {{"operation", shown["operation"]}, {"epoch", shown["epoch"]}});
  // The opening bind and the replacement. After it the comparison, its target and the in-progress
  // flag must all be cleared, or the notice would stay up.
  ASSERT_EQ(h.editor().binds.size(), 2u);
  EXPECT_EQ(h.editor().binds.back().note["revision"], 6);
  EXPECT_EQ(noteStateOf(h.app()).noteHistoryComparison, nullptr);
  EXPECT_FALSE(noteStateOf(h.app()).historyReplacementTarget.has_value());
  EXPECT_FALSE(noteStateOf(h.app()).historyReplacementInProgress);
  EXPECT_EQ(h.notice()["phase"], "HIDDEN");
}

// The user confirms, but the service returns revision 4 where the proof names 6. Nothing is bound,
// and the comparison stays so that the user can try again.
TEST(HistoryComparisonGlue, AStaleLatestBodyIsNeverInstalled) {
  SavingHarness h;
  // The service still holds the revision the comparison is about to leave.
  offerComparison(h);
  const json shown = h.notice();
  h.harness.alerts.script(AlertChoice::second);
  h.command("LOAD_LATEST_NOTE", {{"operation", shown["operation"]}, {"epoch", shown["epoch"]}});
  EXPECT_EQ(h.editor().binds.size(), 1u);
  ASSERT_NE(noteStateOf(h.app()).noteHistoryComparison, nullptr);
  EXPECT_EQ(h.notice()["phase"], "HISTORY_CONFLICT");
}

// A replacement revokes the old binding on its way, and that must not discard the comparison it is
// working for. The flag is set by hand to hold the glue in that moment.
TEST(HistoryComparisonGlue, ARevocationDuringAReplacementKeepsTheRecovery) {
  SavingHarness h;
  offerComparison(h);
  noteStateOf(h.app()).historyReplacementInProgress = true;
  h.editor().revoke(EditorRevokeReason::navigated);
  EXPECT_NE(noteStateOf(h.app()).noteHistoryComparison, nullptr);
  // With the flag down, opening a note ends the comparison at once, before any reply: there is no
  // settle() before the check.
  noteStateOf(h.app()).historyReplacementInProgress = false;
  h.open(NoteHarness::kMeeting);
  EXPECT_EQ(noteStateOf(h.app()).noteHistoryComparison, nullptr);
}

}  // namespace
}  // namespace norvale
