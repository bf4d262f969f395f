/*
 * Runs note opening, kind switches, retries and metadata updates against a NoteHarness whose
 * meetings and notes_ tables stand for the service. A test changes those tables or the note state,
 * starts a load and calls settle() to let it finish. It then reads the outcome from the fake
 * editor (binds, revokes, failureCover) and from noteStateOf(app). Work started before settle()
 * overlaps, which is how the tests make an older load compete with a newer one.
 */
#include <gtest/gtest.h>

#include "app/composition/NoteHarnessForTesting.h"
#include "features/notes/document/rules/NoteDocumentTesting.h"
#include "features/notes/glue/NoteNavigation.h"

namespace norvale {
namespace {

using json = nlohmann::json;

// Stores the result of one load in `out`, which a spawned task could not otherwise hand back to
// the test. The harness and `out` are held by reference across the co_await, so both must outlive
// the task; `kind` is taken by value so that the coroutine owns it.
Task<void> loadInto(NoteHarness& harness, std::optional<NoteLoadOutcome>& out, std::string kind,
                    bool preservingDraft, std::optional<std::int64_t> reveal) {
  // The load carries the current requestGeneration, so it does not count as superseded by an
  // earlier open.
  Task<NoteLoadOutcome> load =
      harness.notes().load(NoteHarness::kMeeting, noteStateOf(harness.app()).requestGeneration,
                           std::move(kind), preservingDraft, false, reveal);
  // `out` stays empty until the load has ended, so has_value() in a test also proves that it
  // finished.
  out = co_await std::move(load);
}

// Both opens are issued before settle(), so the first is still unfinished when the second arrives.
// Exactly one bind may result, and title, record and bind must all name the second meeting.
TEST(NoteLoading, ANewerOpenSupersedesTheOlderOne) {
  NoteHarness h;
  h.meetings[NoteHarness::kOther]["title"] = "別の会議";
  h.open(NoteHarness::kMeeting);
  h.open(NoteHarness::kOther);
  h.settle();
  ASSERT_EQ(h.editor().binds.size(), 1u);
  EXPECT_EQ(h.editor().binds[0].note["meeting_id"], NoteHarness::kOther);
  EXPECT_EQ(noteStateOf(h.app()).title(), "別の会議");
  EXPECT_EQ(noteStateOf(h.app()).open->record().at("id"), NoteHarness::kOther);
  EXPECT_EQ(noteStateOf(h.app()).status(), "");
}

// Two switches, RAW to ENHANCED and back, run without settling in between. They keep the same
// requestGeneration, so the generation alone cannot tell the abandoned ENHANCED load from the
// wanted one.
TEST(NoteLoading, AKindSwitchInTheSameGenerationFencesTheOlderLoad) {
  NoteHarness h;
  h.open(NoteHarness::kMeeting, "RAW");
  h.settle();
  const std::int64_t generation = noteStateOf(h.app()).requestGeneration;
  // Segment 1 is ENHANCED and segment 0 is RAW; changeKind() reads the segment, so it is set
  // first.
  noteStateOf(h.app()).kindSegment = 1;
  h.notes().changeKind();
  // A RAW reload of the same generation started after the switch is older
  // than the fence's newest ticket once the switch runs again.
  noteStateOf(h.app()).kindSegment = 0;
  h.notes().changeKind();
  h.settle();
  EXPECT_EQ(noteStateOf(h.app()).requestGeneration, generation);
  EXPECT_EQ(h.editor().binds.back().note["kind"], "RAW");
  EXPECT_EQ(noteStateOf(h.app()).kind(), NoteKind::raw);
  // One bind from the opening and one from the last RAW load; a third would mean that the ENHANCED
  // reply was adopted.
  EXPECT_EQ(h.editor().binds.size(), 2u);
}

// Each row falsifies one identity field of a reply that otherwise succeeds. Such a reply must end
// in the failure cover, with no bind and no open note.
TEST(NoteLoading, RepliesOfAnotherWorkspaceOrKindAreNeverAdopted) {
  struct Case {
    const char* name;
    std::function<void(NoteHarness&)> change;
  };
  const std::vector<Case> cases = {
      {"workspace",
       [](NoteHarness& h) {
         h.meetings[NoteHarness::kMeeting]["workspace_id"] = "00000000-0000-4000-8000-000000000099";
       }},
      {"note kind",
       [](NoteHarness& h) {
         // The entry stays under its "/RAW" key, so the RAW request still finds it and only the
         // kind inside the reply disagrees.
         h.notes_[std::string(NoteHarness::kMeeting) + "/RAW"]["kind"] = "ENHANCED";
       }},
      {"meeting id",
       [](NoteHarness& h) { h.meetings[NoteHarness::kMeeting]["id"] = NoteHarness::kOther; }},
  };
  for (const Case& row : cases) {
    SCOPED_TRACE(row.name);
    NoteHarness h;
    row.change(h);
    h.open(NoteHarness::kMeeting);
    h.settle();
    EXPECT_TRUE(h.editor().binds.empty());
    EXPECT_FALSE(noteStateOf(h.app()).open.has_value());
    ASSERT_TRUE(h.editor().failureCover.has_value());
    EXPECT_EQ(h.editor().failureCover->first,
              "操作を完了できませんでした。接続を確認してもう一度お試しください。");
    // The failure is told on the editor's cover alone; the status line stays empty.
    EXPECT_EQ(noteStateOf(h.app()).status(), "");
  }
}

// The note disappears after it was opened while its meeting stays, so the retry meets NOT_FOUND.
// Everything shown for the old note has to go: the binding is revoked, title and metadata button
// return to their neutral texts, and audio is closed.
TEST(NoteLoading, ANotFoundNoteClosesItsHeaderSharingAndRecording) {
  NoteHarness h;
  h.open(NoteHarness::kMeeting);
  h.settle();
  ASSERT_TRUE(noteStateOf(h.app()).open.has_value());
  h.notes_.erase(std::string(NoteHarness::kMeeting) + "/RAW");
  // Opening the note may already have closed audio, so the count is taken here and later only has
  // to grow.
  const std::size_t closes = h.flows().count("closeAudio");
  noteStateOf(h.app()).kindSegment = 0;
  h.notes().retryNoteLoading();
  h.settle();
  EXPECT_EQ(h.editor().revokes.back(), EditorRevokeReason::accessRevoked);
  EXPECT_EQ(noteStateOf(h.app()).title(), "ノート");
  EXPECT_EQ(noteStateOf(h.app()).metadataButtonTitle(), "日時・参加者");
  EXPECT_FALSE(noteStateOf(h.app()).open.has_value());
  EXPECT_GT(h.flows().count("closeAudio"), closes);
  // rfind with position 0 matches only at the start, so this checks the prefix; the code is looked
  // for separately.
  EXPECT_EQ(noteStateOf(h.app()).status().rfind("このノートにアクセスできません", 0), 0u);
  EXPECT_NE(noteStateOf(h.app()).status().find("NOT_FOUND"), std::string::npos);
}

// Calls the loader directly, since the outcome object is what is under test. The input, segment
// and screen are therefore set by hand, and the erased meeting gives the 404 that the failure must
// carry.
TEST(NoteLoading, TheLoadOutcomeCarriesTheRefusal) {
  NoteHarness h;
  h.meetings.erase(NoteHarness::kMeeting);
  noteStateOf(h.app()).meetingInput->setText(NoteHarness::kMeeting);
  noteStateOf(h.app()).kindSegment = 0;
  h.app().setShellScreen(ShellScreen::note);
  std::optional<NoteLoadOutcome> outcome;
  h.app().tasks().spawn(loadInto(h, outcome, "RAW", false, std::nullopt));
  h.settle();
  ASSERT_TRUE(outcome.has_value());
  EXPECT_EQ(outcome->kind, NoteLoadOutcome::Kind::failed);
  ASSERT_TRUE(outcome->failure.has_value());
  EXPECT_EQ(outcome->failure->status(), 404);
}

// With preservingDraft set and a draft in the editor, the ENHANCED load must not replace the RAW
// text. It ends as draftPreserved, binds nothing new and moves the segment from 1 back to 0, the
// kind still bound.
TEST(NoteLoading, APreservedDraftIsKeptAndTheKindControlReturns) {
  NoteHarness h;
  h.open(NoteHarness::kMeeting, "RAW");
  h.settle();
  h.editor().editorDraft = true;
  noteStateOf(h.app()).kindSegment = 1;
  std::optional<NoteLoadOutcome> outcome;
  h.app().tasks().spawn(loadInto(h, outcome, "ENHANCED", true, 4));
  h.settle();
  ASSERT_TRUE(outcome.has_value());
  EXPECT_EQ(outcome->kind, NoteLoadOutcome::Kind::draftPreserved);
  EXPECT_EQ(noteStateOf(h.app()).kindSegment, 0);
  EXPECT_EQ(h.editor().binds.size(), 1u);
  EXPECT_EQ(
      noteStateOf(h.app()).status(),
      "要約は反映済みです。編集中の原稿を保持しました。保存後に共有ノートを開き直してください。");
}

// With the third argument of openConfirmed true, the entry chooses the kind itself: segment 1 asks
// for ENHANCED, yet RAW is bound and the segment follows to 0.
TEST(NoteLoading, ImplicitEntryPrefersTheRawNoteWithContent) {
  NoteHarness h;
  noteStateOf(h.app()).meetingInput->setText(NoteHarness::kMeeting);
  noteStateOf(h.app()).kindSegment = 1;
  h.notes().openConfirmed(false, false, true, std::nullopt);
  h.settle();
  ASSERT_EQ(h.editor().binds.size(), 1u);
  EXPECT_EQ(h.editor().binds[0].note["kind"], "RAW");
  EXPECT_EQ(noteStateOf(h.app()).kindSegment, 0);

  // The number 1 in raw_read is not taken as true. The entry then picks neither kind and shows the
  // failure cover.
  NoteHarness numeric;
  numeric.meetings[NoteHarness::kMeeting]["effective_access"]["raw_read"] = 1;
  noteStateOf(numeric.app()).meetingInput->setText(NoteHarness::kMeeting);
  numeric.notes().openConfirmed(false, false, true, std::nullopt);
  numeric.settle();
  EXPECT_TRUE(numeric.editor().binds.empty());
  ASSERT_TRUE(numeric.editor().failureCover.has_value());
  EXPECT_EQ(numeric.editor().failureCover->first,
            "本文の初期表示を選べませんでした。ノートを開き直してください。（確認コード: "
            "EDITOR.INITIAL_NOTE_INVALID）");
}

// With version 5 held, version 4 is dropped and another 5 is adopted. Both carry the same changed
// title, so the title shows which one was taken.
TEST(NoteLoading, OlderMetadataIsIgnoredAndEqualVersionsAreTaken) {
  NoteHarness h;
  h.meetings[NoteHarness::kMeeting]["version"] = 5;
  h.open(NoteHarness::kMeeting);
  h.settle();
  json older = h.meetings[NoteHarness::kMeeting];
  older["version"] = 4;
  older["title"] = "古い題名";
  h.notes().adoptNoteMetadata(older);
  EXPECT_EQ(noteStateOf(h.app()).title(), "定例ミーティング");
  json same = older;
  same["version"] = 5;
  h.notes().adoptNoteMetadata(same);
  EXPECT_EQ(noteStateOf(h.app()).title(), "古い題名");
}

TEST(NoteNavigation, TheMeetingIdIsTrimmedAndLowerCased) {
  NoteHarness h;
  std::string upper = NoteHarness::kMeeting;
  // toupper is undefined for negative char values, hence the cast to unsigned char.
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  noteStateOf(h.app()).meetingInput->setText("  " + upper + "\n");
  h.notes().openConfirmed(false, false, false, std::nullopt);
  // Read before settle(): the input is normalised during openConfirmed itself, not when a reply
  // arrives.
  EXPECT_EQ(noteStateOf(h.app()).meetingInput->text(), NoteHarness::kMeeting);
  h.settle();
  EXPECT_EQ(h.sent("GET", std::string("/v1/meetings/") + NoteHarness::kMeeting).size(), 1u);

  // An id copied out of Japanese text often brings an ideographic or a
  // no-break space along.
  NoteHarness wide;
  // In UTF-8 these spaces take two or three bytes each, so trimming single ASCII characters would
  // leave them in place.
  noteStateOf(wide.app())
      .meetingInput->setText("\u3000" + std::string(NoteHarness::kMeeting) + "\u00A0\u2029");
  wide.notes().openConfirmed(false, false, false, std::nullopt);
  EXPECT_EQ(noteStateOf(wide.app()).meetingInput->text(), NoteHarness::kMeeting);
  EXPECT_NE(noteStateOf(wide.app()).status(), "有効な会議IDを入力してください");

  NoteHarness invalid;
  noteStateOf(invalid.app()).meetingInput->setText("not-a-meeting");
  // A refused id must not raise the generation, as that would supersede the note already open or
  // loading.
  const std::int64_t generation = noteStateOf(invalid.app()).requestGeneration;
  invalid.notes().openConfirmed(false, false, false, std::nullopt);
  EXPECT_EQ(noteStateOf(invalid.app()).status(), "有効な会議IDを入力してください");
  EXPECT_EQ(noteStateOf(invalid.app()).requestGeneration, generation);
}

// The draft makes the switch ask first, and the scripted first button declines. The segment was
// already moved to 1, so it must be put back to 0, and the ENHANCED note is not even requested.
TEST(NoteNavigation, ARefusedKindSwitchRestoresTheBoundKind) {
  NoteHarness h;
  h.open(NoteHarness::kMeeting, "RAW");
  h.settle();
  h.editor().editorDraft = true;
  h.harness.alerts.script(AlertChoice::first);
  noteStateOf(h.app()).kindSegment = 1;
  h.notes().changeKind();
  h.settle();
  EXPECT_EQ(noteStateOf(h.app()).kindSegment, 0);
  EXPECT_EQ(h.editor().binds.size(), 1u);
  EXPECT_EQ(h.sent("GET", std::string("/v1/meetings/") + NoteHarness::kMeeting + "/notes/ENHANCED")
                .size(),
            0u);
}

TEST(NoteNavigation, RetryDoesNothingWhileTheEditorHoldsADraft) {
  NoteHarness h;
  h.open(NoteHarness::kMeeting);
  h.settle();
  h.editor().editorDraft = true;
  // Counts requests of every kind, so a retry that read only the meeting would fail the test too.
  const std::size_t requests = h.harness.http.requests().size();
  h.notes().retryNoteLoading();
  h.settle();
  EXPECT_EQ(h.harness.http.requests().size(), requests);
}

}  // namespace
}  // namespace norvale
