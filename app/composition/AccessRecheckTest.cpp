/*
 * Runs the access recheck of an open note over a fake transport and checks the shared note state,
 * the scripted editor and the recorded flow calls afterwards. The tests open the same meeting,
 * change what the scripted service answers, spawn checkAccess and settle the executor before they
 * look. Opening must settle first, or its own requests and publications would be counted as the
 * check's.
 */
#include <gtest/gtest.h>

#include "app/SharingStateForTesting.h"
#include "app/composition/NoteHarnessForTesting.h"
#include "features/notes/document/rules/NoteDocumentTesting.h"

namespace norvale {

namespace {

using json = nlohmann::json;

std::string meetingPath() {
  return std::string("/v1/meetings/") + NoteHarness::kMeeting;
}

// Starts with the note open and idle. check() returns once nothing more can run, so a check whose
// reply hangs is still under way afterwards.
struct RecheckHarness : NoteHarness {
  RecheckHarness() {
    open(kMeeting);
    settle();
  }
  void check() {
    app().tasks().spawn(notes().checkAccess());
    settle();
  }
};

TEST(AccessRecheck, ATickDuringACheckStartsNoRequest) {
  RecheckHarness h;
  h.harness.http.enqueueHang();
  h.check();
  // Counted after the first check has sent its request and stuck on it, so equality below means
  // that the two later checks sent nothing.
  const std::size_t requests = h.harness.http.requests().size();
  EXPECT_TRUE(noteStateOf(h.app()).polling);
  h.check();
  h.check();
  EXPECT_EQ(h.harness.http.requests().size(), requests);
}

TEST(AccessRecheck, EditRightChangesCloseTheNote) {
  struct Case {
    const char* name;
    std::optional<bool> held;   // none: absent
    std::optional<bool> reply;  // none: absent
    bool closes;
  };
  // An absent right is a state of its own: true to absent closes the note, while absent to absent
  // does not.
  for (const Case& row :
       {Case{"true to false", true, false, true}, Case{"false to true", false, true, true},
        Case{"true to absent", true, std::nullopt, true},
        Case{"absent to absent", std::nullopt, std::nullopt, false},
        Case{"true to true", true, true, false}}) {
    SCOPED_TRACE(row.name);
    NoteHarness h;
    json& meeting = h.meetings[NoteHarness::kMeeting];
    if (row.held)
      meeting["effective_access"]["edit_note"] = *row.held;
    else
      meeting["effective_access"].erase("edit_note");
    h.open(NoteHarness::kMeeting);
    h.settle();
    if (row.reply)
      meeting["effective_access"]["edit_note"] = *row.reply;
    else
      meeting["effective_access"].erase("edit_note");
    // Version and revision move in each row, so a note that stays open has a new revision to hand
    // to the editor, and a closed one shows that none was handed over.
    meeting["version"] = 2;
    h.notes_[std::string(NoteHarness::kMeeting) + "/RAW"]["revision"] = 9;
    h.app().tasks().spawn(h.notes().checkAccess());
    h.settle();
    if (row.closes) {
      EXPECT_EQ(noteStateOf(h.app()).status(),
                "編集権限が変わりました。ノートを開き直してください。");
      EXPECT_EQ(h.editor().revokes.back(), EditorRevokeReason::accessRevoked);
      EXPECT_EQ(noteStateOf(h.app()).title(), "ノート");
      EXPECT_FALSE(noteStateOf(h.app()).open.has_value());
      EXPECT_TRUE(h.editor().remotes.empty());
    } else {
      ASSERT_EQ(h.editor().remotes.size(), 1u);
      EXPECT_EQ(h.editor().remotes[0]["revision"], 9);
    }
    EXPECT_FALSE(noteStateOf(h.app()).polling);
  }
}

TEST(AccessRecheck, AnUnchangedCheckPublishesNothingAndAChangedOnePublishesOnce) {
  RecheckHarness h;
  // Runs before the count is taken, so whatever the first check publishes is left out of it.
  h.check();
  // Each shell publication synchronises the (scripted) home owner first.
  const auto publications = [&h] { return h.flows().count("synchronizeHomeOwner"); };
  const std::size_t before = publications();
  h.check();
  h.check();
  EXPECT_EQ(publications(), before);
  EXPECT_FALSE(noteStateOf(h.app()).polling);

  json& meeting = h.meetings[NoteHarness::kMeeting];
  meeting["title"] = "週次定例（改）";
  // A meeting with no version counts as 1 and becomes 2.
  meeting["version"] = meeting.value("version", 1) + 1;
  h.check();
  EXPECT_EQ(noteStateOf(h.app()).title(), "週次定例（改）");
  EXPECT_EQ(publications(), before + 1);
  h.check();
  EXPECT_EQ(publications(), before + 1);
}

TEST(AccessRecheck, LosingTheManageRightClosesSharingPanels) {
  RecheckHarness h;
  SharingStateForTesting::of(h.app().auxiliaryPanelsForTesting()).sharingMeetingID =
      NoteHarness::kMeeting;
  h.meetings[NoteHarness::kMeeting]["can_manage"] = false;
  // Taken after opening, which may itself have moved the generation; the lost right must add
  // exactly one.
  const std::int64_t generation = noteStateOf(h.app()).requestGeneration;
  const std::size_t metadataCloses = h.flows().count("closeMetadataSheet");
  h.check();
  EXPECT_EQ(noteStateOf(h.app()).requestGeneration, generation + 1);
  EXPECT_GT(h.flows().count("closeMetadataSheet"), metadataCloses);
  EXPECT_EQ(noteStateOf(h.app()).open->record().at("can_manage"), false);
}

TEST(AccessRecheck, PassingFailuresAreSilentAndDenialsCloseTheNote) {
  RecheckHarness h;
  h.route = [](const HTTPRequest&) -> std::optional<FakeHTTPTransport::Reply> {
    return jsonReply(503, {{"code", "DATABASE_UNAVAILABLE"}});
  };
  h.check();
  EXPECT_EQ(noteStateOf(h.app()).status(), "");
  EXPECT_TRUE(noteStateOf(h.app()).open.has_value());
  h.route = [](const HTTPRequest&) -> std::optional<FakeHTTPTransport::Reply> {
    return jsonReply(403, {{"code", "EDIT_FORBIDDEN"}});
  };
  h.check();
  // rfind with position 0 tests for a prefix, so the text after it is left open.
  EXPECT_EQ(noteStateOf(h.app()).status().rfind("このノートにアクセスできません", 0), 0u);
  EXPECT_FALSE(noteStateOf(h.app()).open.has_value());
  EXPECT_EQ(noteStateOf(h.app()).title(), "ノート");
}

TEST(AccessRecheck, ARunningSummaryChecksTheMeetingButNotTheNote) {
  RecheckHarness h;
  h.harness.flows->recordingStateAnswer.endSummaryOperation = "summary";
  // Compared with the count before the check, since opening the note may already have fetched it.
  const std::size_t notes = h.sent("GET", meetingPath() + "/notes/RAW").size();
  h.check();
  EXPECT_EQ(h.sent("GET", meetingPath() + "/notes/RAW").size(), notes);
  EXPECT_GE(h.sent("GET", meetingPath()).size(), 2u);
}

}  // namespace
}  // namespace norvale
