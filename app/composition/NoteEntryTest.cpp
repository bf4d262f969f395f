/*
 * Runs note creation, connection recovery, input release and title editing through the real note
 * owners of NoteHarness, against a scripted service and a fake editor. A test sets the service's
 * replies through `route` or `create`, calls the owner or plays the editor's callbacks, and runs
 * the executor until idle before it reads the requests sent, the editor's binds and the status
 * line. Replies are looked up when a request arrives, so a test can change them between two steps.
 * Some states are forced directly in the owners' progress, settings or account to isolate one
 * condition.
 */
#include <gtest/gtest.h>

#include "app/composition/NoteHarnessForTesting.h"
#include "base/async/TaskTesting.h"
#include "base/bridge/ShellCommand.h"
#include "features/account/rules/OrdinaryNoteEntryOperation.h"
#include "features/notes/document/rules/NoteDocumentTesting.h"
#include "features/notes/document/rules/NoteInputReleaseCoordinator.h"
#include "features/notes/document/rules/NoteSaveRecoveryCoordinator.h"
#include "features/notes/editor/host/NoteEditorSaveHost.h"
#include "features/notes/editor/rules/DebouncedNoteTitleAutosave.h"
#include "features/notes/editor/rules/FakeNoteTitleAutosave.h"
#include "features/notes/glue/ConnectionRecovery.h"
#include "features/notes/glue/NoteEntryProgressForTesting.h"
#include "features/session/connection/ConnectionLifecycleCoordinator.h"
#include "features/session/http/HTTPFailure.h"
#include "features/settings/flows/SettingsStateForTesting.h"

namespace norvale {
namespace {

using json = nlohmann::json;

// Adjacent literals join into one string, which is compared whole with the status line, code in
// brackets included; a reworded message has to be changed here too.
constexpr char kCreateUnknown[] =
    "ノート作成の応答を確認できません。同じ操作を保持しています。「新規ノート」で作成結果を確認して"
    "くだ"
    "さい。（MEETING_INVITATION_NOTE_CREATE_UNKNOWN）";
constexpr char kLoadFailed[] =
    "作成したノートの本文を開けませんでした。録音は開始していません。「新規ノート」で同じノートを開"
    "き直"
    "してください。（MEETING_INVITATION_NOTE_LOAD_FAILED）";

// The service's note creation, answered by `create` (a created note's id by
// default).
struct CreationHarness : NoteHarness {
  // Called anew for each POST, so a test can replace it between two attempts. The default id is
  // one the harness stores records for, which lets the load after the creation find the note.
  std::function<FakeHTTPTransport::Reply()> create = [] {
    return jsonReply(201, meetingForTesting(kMeeting, AppHarness::kWorkspace));
  };
  CreationHarness() {
    // Takes the harness's one `route`: a test that assigns its own here loses `create`. Requests
    // other than the creation return nullopt and fall through to the stored records.
    route = [this](const HTTPRequest& request) -> std::optional<FakeHTTPTransport::Reply> {
      if (request.method == "POST" && pathOf(request) == "/v1/meetings") return create();
      return std::nullopt;
    };
    editor().admissionRevision = 3;
  }
  std::vector<HTTPRequest> posts() { return sent("POST", "/v1/meetings"); }
};

// The typed title has to be in the field before createNote(), which puts it into the request body
// beside the workspace.
TEST(OrdinaryNoteCreation, ANewNoteIsCreatedOnceAndOpened) {
  CreationHarness h;
  noteStateOf(h.app()).titleInput->setText("企画会議");
  h.notes().createNote(false);
  h.settle();
  ASSERT_EQ(h.posts().size(), 1u);
  EXPECT_EQ(json::parse(h.posts()[0].body),
            json({{"workspace_id", AppHarness::kWorkspace}, {"title", "企画会議"}}));
  ASSERT_TRUE(h.posts()[0].headers.get("Idempotency-Key").has_value());
  EXPECT_EQ(h.app().shellScreen(), ShellScreen::note);
  ASSERT_EQ(h.editor().binds.size(), 1u);
  EXPECT_EQ(h.editor().binds[0].note["kind"], "RAW");
  // "作成中…" gave way to the load, which clears the status line.
  EXPECT_EQ(noteStateOf(h.app()).status(), "");
  // A finished entry stays in pendingNoteEntry. That it is over shows in readyDelivered() and in
  // meetingEntryRunning being false again, which lets the next creation start.
  const auto& entry = h.app().owners().noteEntry->progress().pendingNoteEntry;
  ASSERT_TRUE(entry);
  EXPECT_TRUE(entry->readyDelivered());
  EXPECT_FALSE(h.app().owners().noteEntry->progress().meetingEntryRunning);
}

// A 500 does not tell whether the note was made, so the operation is kept and the next
// createNote() repeats it instead of starting another. Under a new key the service could make a
// second note.
TEST(OrdinaryNoteCreation, ALostReplyIsAskedAgainWithTheSameKey) {
  CreationHarness h;
  h.create = [] { return jsonReply(500, json::object()); };
  h.notes().createNote(false);
  h.settle();
  EXPECT_EQ(noteStateOf(h.app()).status(), kCreateUnknown);
  EXPECT_TRUE(h.app().owners().noteEntry->progress().pendingNoteCanReconcile);
  h.create = [] {
    return jsonReply(201, meetingForTesting(NoteHarness::kMeeting, AppHarness::kWorkspace));
  };
  h.notes().createNote(false);
  h.settle();
  const std::vector<HTTPRequest> posts = h.posts();
  ASSERT_EQ(posts.size(), 2u);
  // Key and body are both compared: the repeat must be the same request, not a new one that
  // borrows the key.
  EXPECT_EQ(posts[1].headers.get("Idempotency-Key"), posts[0].headers.get("Idempotency-Key"));
  EXPECT_EQ(posts[1].body, posts[0].body);
  // One bind over both attempts: the unanswered one opened nothing in the editor.
  EXPECT_EQ(h.editor().binds.size(), 1u);
}

// A resent creation that the service refuses for good is dropped: kept, every
// later 新規ノート would resend the doomed request under the same key.
TEST(OrdinaryNoteCreation, AResentCreationRefusedForGoodIsDropped) {
  // Three attempts: the 500 keeps the operation, the 409 to its repeat ends it, and the third
  // starts afresh. So posts 0 and 1 share a key, and post 2 has another.
  CreationHarness h;
  h.create = [] { return jsonReply(500, json::object()); };
  h.notes().createNote(false);
  h.settle();
  ASSERT_TRUE(h.app().owners().noteEntry->progress().pendingNoteCanReconcile);
  h.create = [] { return jsonReply(409, {{"code", "CONFLICT"}}); };
  h.notes().createNote(false);
  h.settle();
  EXPECT_FALSE(h.app().owners().noteEntry->progress().pendingNoteCanReconcile);
  h.create = [] {
    return jsonReply(201, meetingForTesting(NoteHarness::kMeeting, AppHarness::kWorkspace));
  };
  h.notes().createNote(false);
  h.settle();
  const std::vector<HTTPRequest> posts = h.posts();
  ASSERT_EQ(posts.size(), 3u);
  EXPECT_EQ(posts[1].headers.get("Idempotency-Key"), posts[0].headers.get("Idempotency-Key"));
  EXPECT_NE(posts[2].headers.get("Idempotency-Key"), posts[0].headers.get("Idempotency-Key"));
  EXPECT_EQ(h.editor().binds.size(), 1u);
}

TEST(OrdinaryNoteCreation, WithoutAnEditorTheCreatedNoteCannotBeEntered) {
  CreationHarness h;
  // The window owned the fake, so h.editor() refers to a destroyed object from here on and must
  // not be called in this test.
  h.app().windows().editor.reset();
  h.notes().createNote(false);
  h.settle();
  // The note is created all the same, and its title is shown; only opening the body fails. The
  // running flag must still be cleared, or the retry that the message asks for would be refused.
  EXPECT_EQ(h.posts().size(), 1u);
  EXPECT_EQ(noteStateOf(h.app()).title(), "定例ミーティング");
  EXPECT_EQ(noteStateOf(h.app()).status(), kLoadFailed);
  EXPECT_FALSE(h.app().owners().noteEntry->progress().meetingEntryRunning);
}

TEST(OrdinaryNoteCreation, NothingStartsWhileAnEntryRunsOrWithoutAWorkspace) {
  CreationHarness h;
  // Forced by hand, as no entry is under way here. createNote() must return without sending
  // anything while it is set.
  noteEntryProgressForTesting(*h.app().owners().noteEntry).meetingEntryRunning = true;
  h.notes().createNote(false);
  h.settle();
  EXPECT_TRUE(h.posts().empty());
  // Put back first, so that in the second half only the unusable workspace can stop the creation.
  noteEntryProgressForTesting(*h.app().owners().noteEntry).meetingEntryRunning = false;
  accountStateOf(h.app()).workspace = "not-a-workspace";
  h.notes().createNote(false);
  h.settle();
  EXPECT_TRUE(h.posts().empty());
}

TEST(OrdinaryNoteCreation, LeavingForAnotherNoteDropsAnEntryThatCannotReconcile) {
  for (const bool canReconcile : {false, true}) {
    SCOPED_TRACE(canReconcile ? "may reconcile" : "settled");
    CreationHarness h;
    h.notes().createNote(false);
    h.settle();
    ASSERT_TRUE(h.app().owners().noteEntry->progress().pendingNoteEntry);
    // Both rounds start from the same completed creation and differ in this flag alone: false
    // drops the entry and its generation on leaving, true keeps both.
    noteEntryProgressForTesting(*h.app().owners().noteEntry).pendingNoteCanReconcile = canReconcile;
    // Counted beforehand because the creation may already have called it; only a further call
    // after this point proves that leaving withdraws the start.
    const std::size_t withdrawals = h.flows().count("cancelActivityStart");
    // No settle() follows: the checks below see what open() has done before the executor runs
    // again.
    h.open(NoteHarness::kOther);
    EXPECT_GT(h.flows().count("cancelActivityStart"), withdrawals);
    EXPECT_EQ(h.app().owners().noteEntry->progress().pendingNoteEntry != nullptr, canReconcile);
    EXPECT_EQ(h.app().owners().noteEntry->progress().pendingNoteGeneration.has_value(),
              canReconcile);
  }
}

// Publishing the shell again for the same account must give the same tracker, compared by address;
// a fresh one would forget the phase it had reached.
TEST(ConnectionRecovery, OneTrackerPerBinding) {
  NoteHarness h;
  h.app().publishShell(false);
  ConnectionLifecycleCoordinator* first = h.notes().connection().tracker();
  ASSERT_NE(first, nullptr);
  h.app().publishShell(false);
  EXPECT_EQ(h.notes().connection().tracker(), first);
  // With an unusable user id there is nothing to bind to, so preparing recovery removes the
  // tracker and the binding together. `first` must not be used after that.
  accountStateOf(h.app()).userID = "not-a-user";
  h.notes().prepareConnectionRecovery();
  EXPECT_EQ(h.notes().connection().tracker(), nullptr);
  EXPECT_FALSE(h.notes().connection().binding().has_value());
}

// The outage's notice goes as soon as a call is answered again, not only
// when the home list is read or the user asks for a check.
TEST(ConnectionRecovery, AnAnsweredCallAfterAnOutageClearsTheNotice) {
  // The phase is followed through one tracker: the 503 to the save makes it UNAVAILABLE, and the
  // next note's reads, answered from the stored records, make it REACHABLE.
  NoteHarness h;
  h.open(NoteHarness::kMeeting);
  h.settle();
  ConnectionLifecycleCoordinator* lifecycle = h.notes().connection().tracker();
  ASSERT_NE(lifecycle, nullptr);
  h.route = [](const HTTPRequest& request) -> std::optional<FakeHTTPTransport::Reply> {
    if (request.method == "PATCH") return jsonReply(503, json::object());
    return std::nullopt;
  };
  h.edit();
  h.settle();
  ASSERT_EQ(lifecycle->phase(), "UNAVAILABLE");
  // Without a route the harness answers from its records again, which ends the outage.
  h.route = nullptr;
  h.open(NoteHarness::kOther);
  h.settle();
  EXPECT_EQ(lifecycle->phase(), "REACHABLE");
}

TEST(ConnectionRecovery, AProtectedReadFailureShowsItsSuffixOnce) {
  NoteHarness h;
  h.open(NoteHarness::kMeeting);
  h.settle();
  const auto failure = std::make_exception_ptr(
      HTTPFailure(503, "DATABASE_UNAVAILABLE", "0f8fad5b-d9cb-469f-a165-70867728950e"));
  // No save has failed yet, so the background failure must leave the status line empty.
  h.notes().connection().pendingBackgroundReadFailure(failure, "ノートのアクセス権の確認");
  EXPECT_EQ(noteStateOf(h.app()).status(), "");

  h.route = [](const HTTPRequest& request) -> std::optional<FakeHTTPTransport::Reply> {
    if (request.method == "PATCH") return jsonReply(500, json::object());
    return std::nullopt;
  };
  // The 500 makes this save fail. The same background failure is then reported again, and this
  // time the status line has to carry its suffix.
  h.edit();
  h.settle();
  h.notes().connection().pendingBackgroundReadFailure(failure, "ノートのアクセス権の確認");
  const std::string& status = noteStateOf(h.app()).status();
  ASSERT_FALSE(status.empty());
  const std::string suffix =
      HTTPFailure(503, "DATABASE_UNAVAILABLE", "0f8fad5b-d9cb-469f-a165-70867728950e")
          .safePresentationSuffix();
  // An empty suffix would be found at the very end of any text, and the next check would hold
  // without proving anything.
  ASSERT_FALSE(suffix.empty());
  // True when the suffix ends the text: in a status of 50 bytes with a suffix of 20, rfind gives
  // 30 and 50 - 30 is 20. The line after it compares the first and last places found, which are
  // equal only if it occurs once.
  EXPECT_EQ(status.size() - status.rfind(suffix), suffix.size());
  EXPECT_EQ(status.find(suffix), status.rfind(suffix));
}

// The save succeeds in both rounds; only the editor's answer about releasing its input differs.
// Released, nothing is left over. Unconfirmed, the release stays open and is offered for recovery.
TEST(InputReleaseGlue, AnAppliedSaveReleasesTheInputAndAnUnconfirmedReleaseAsksBeforeLoading) {
  for (const bool released : {true, false}) {
    SCOPED_TRACE(released ? "released" : "unconfirmed");
    NoteHarness h;
    // The reply carries 5 and 3 where the stored note has 4 and 2, so it stands for the note after
    // the save.
    h.route = [](const HTTPRequest& request) -> std::optional<FakeHTTPTransport::Reply> {
      if (request.method == "PATCH")
        return jsonReply(200, noteForTesting(NoteHarness::kMeeting, "RAW", 5, 3, {"自分のメモ"}));
      return std::nullopt;
    };
    h.open(NoteHarness::kMeeting);
    h.settle();
    const std::string edit = "c56a4180-65aa-42ec-a945-5fd21dec0538";
    const std::string session = h.editor().binding()->sessionID();
    // Set before the edit, so that the answer is ready when the owner asks. The 7 is the local
    // revision that edit() reports.
    h.editor().release.answer(NoteInputReleaseObservation{released, false, false, 7});
    h.edit(edit);
    h.settle();
    ASSERT_EQ(h.editor().commits.size(), 1u);
    // The fake does not report back by itself, so the test plays the editor: first the save
    // applied, with the same edit id, revision and session as the request, then the input
    // released.
    h.editor().callbacks().save->saveApplied(edit, 7, session);
    h.editor().callbacks().save->recoveryInputReleased(7);
    h.settle();
    ASSERT_FALSE(h.editor().releaseOutcomes.empty());
    EXPECT_EQ(h.editor().releaseOutcomes[0], "APPLIED");
    // A missing recovery object and one with nothing pending both mean that no save is waiting.
    EXPECT_EQ(noteStateOf(h.app()).noteSaveRecovery == nullptr ||
                  !noteStateOf(h.app()).noteSaveRecovery->hasPending(),
              true);
    if (released) {
      EXPECT_EQ(noteStateOf(h.app()).noteInputRelease, nullptr);
      continue;
    }
    const json shown = h.notes().noteRecoveryProjection();
    ASSERT_EQ(shown["phase"], "INPUT_RELEASE");
    // The choice is queued before the command that raises the alert. The command carries the
    // operation and epoch of the projection just shown, which tie it to this recovery.
    h.harness.alerts.script(AlertChoice::first);
    h.app().dispatchShell(
        ShellCommand::forTesting(h.harness.epoch(), "LOAD_LATEST_NOTE",
                                 {{"operation", shown["operation"]}, {"epoch", shown["epoch"]}}),
        false);
    h.settle();
    ASSERT_EQ(h.harness.alerts.requests().size(), 1u);
    EXPECT_EQ(h.harness.alerts.requests()[0].message, "この画面の原稿から移動しますか？");
  }
}

// Title autosaves made from now on are fakes; `made` names the last one.
void useFakeTitleAutosaves(NoteHarness& h, FakeNoteTitleAutosave*& made) {
  // `made` is captured by reference, so the caller's pointer must outlive the factory. It owns
  // nothing and dangles once the owner drops that autosave.
  h.app().services().makeTitleAutosave = [&made](std::string token,
                                                 NoteTitleAutosave::Title confirmed,
                                                 NoteTitleAutosave::Title base,
                                                 std::unique_ptr<NoteTitleAutosaveHost> host) {
    auto autosave =
        std::make_unique<FakeNoteTitleAutosave>(std::move(token), confirmed, base, std::move(host));
    made = autosave.get();
    return autosave;
  };
}

TEST(NoteTitleGlue, OnlyAManageableActiveNoteOffersItsTitle) {
  NoteHarness h;
  h.open(NoteHarness::kMeeting);
  h.settle();
  EXPECT_FALSE(h.notes().noteTitleProjection().has_value());  // no autosave in this build

  FakeNoteTitleAutosave* made = nullptr;
  useFakeTitleAutosaves(h, made);
  // Asking for the projection is what makes the autosave: `made` is still null before this call.
  ASSERT_TRUE(h.notes().noteTitleProjection().has_value());
  ASSERT_NE(made, nullptr);
  EXPECT_EQ(made->confirmed, (NoteTitleAutosave::Title{"定例ミーティング", 1}));
  // A draft with a foreign token must not reach the autosave; the one after it, with the
  // autosave's own token, is received.
  h.notes().draftNoteTitle("another-token", "題名", 1, 1, false);
  EXPECT_TRUE(made->received.empty());
  h.notes().draftNoteTitle(made->token(), "題名", 1, 1, true);
  ASSERT_EQ(made->received.size(), 1u);

  settingsStateForTesting(*h.app().owners().settings).settingsOpen = true;
  EXPECT_FALSE(h.notes().noteTitleProjection().has_value());
  // Closed again first, so that the missing projection below can come only from the withdrawn
  // right.
  settingsStateForTesting(*h.app().owners().settings).settingsOpen = false;
  noteStateOf(h.app()).open->withdrawManage();
  EXPECT_FALSE(h.notes().noteTitleProjection().has_value());
  // The management right lost: the autosave is pruned.
  EXPECT_TRUE(noteStateOf(h.app()).noteTitleDrafts.empty());
}

TEST(NoteTitleGlue, TitleWritesAreSuspendedOnlyForTheOpenNotesAutosave) {
  NoteHarness h;
  h.open(NoteHarness::kMeeting);
  h.settle();
  // No autosave in this build: nothing to suspend.
  EXPECT_FALSE(runTaskForTesting(h.harness.executor, h.notes().suspendTitleWrites()));

  FakeNoteTitleAutosave* made = nullptr;
  useFakeTitleAutosaves(h, made);
  // No projection was asked for with the fake in place, so suspending makes the autosave itself.
  // The result is an optional function: both the optional and the function in it must be set, and
  // calling it gives the hold back, from 1 to 0.
  std::optional<std::function<void()>> release =
      runTaskForTesting(h.harness.executor, h.notes().suspendTitleWrites());
  ASSERT_TRUE(release && *release);
  ASSERT_NE(made, nullptr);
  EXPECT_EQ(made->holds, 1);
  (*release)();
  EXPECT_EQ(made->holds, 0);

  // Where the title cannot be edited (the settings are up) nothing is held.
  settingsStateForTesting(*h.app().owners().settings).settingsOpen = true;
  EXPECT_FALSE(runTaskForTesting(h.harness.executor, h.notes().suspendTitleWrites()));
}

// Each write expects version 1 and gets a 200, so the body alone decides. Version 2 confirms the
// title, version 1 fails with status 0, and a lost management right fails with 403.
TEST(NoteTitleGlue, AWriteCountsOnlyWhenTheServiceConfirmsIt) {
  NoteHarness h;
  h.open(NoteHarness::kMeeting);
  h.settle();
  FakeNoteTitleAutosave* made = nullptr;
  useFakeTitleAutosaves(h, made);
  ASSERT_TRUE(h.notes().noteTitleProjection().has_value());
  struct Case {
    const char* name;
    json reply;
    std::optional<std::int64_t> failureStatus;  // none: confirmed
  };
  json confirmed = meetingForTesting(NoteHarness::kMeeting, AppHarness::kWorkspace, 2);
  confirmed["title"] = "新しい題名";
  json notNewer = confirmed;
  notNewer["version"] = 1;
  json notManaged = confirmed;
  notManaged["can_manage"] = false;
  for (const Case& row :
       {Case{"confirmed", confirmed, std::nullopt}, Case{"version not increased", notNewer, 0},
        Case{"management lost", notManaged, 403}}) {
    SCOPED_TRACE(row.name);
    h.route = [&row](const HTTPRequest& request) -> std::optional<FakeHTTPTransport::Reply> {
      if (request.method == "PATCH") return jsonReply(200, row.reply);
      return std::nullopt;
    };
    std::optional<NoteTitleAutosave::Title> title;
    std::optional<std::int64_t> status;
    // The lambda captures nothing because it is a temporary: it is gone while its coroutine may
    // still be suspended, and captures would go with it. Parameters live in the coroutine's frame,
    // and the locals they refer to last until settle() has finished the task.
    h.app().tasks().spawn([](NoteTitleAutosaveHost* host,
                             std::optional<NoteTitleAutosave::Title>& out,
                             std::optional<std::int64_t>& failed) -> Task<void> {
      try {
        Task<NoteTitleAutosave::Title> write =
            host->write("新しい題名", 1, "1b4e28ba-2fa1-41d2-883f-0016d3cca427");
        out = co_await std::move(write);
      } catch (const HTTPFailure& failure) {
        failed = failure.status();
      }
    }(made->host.get(), title, status));
    h.settle();
    EXPECT_EQ(status, row.failureStatus);
    // Exactly one of the two is set: a title for a confirmed write, a status for a failed one.
    EXPECT_EQ(title.has_value(), !row.failureStatus.has_value());
  }
  const std::vector<HTTPRequest> patches =
      h.sent("PATCH", std::string("/v1/meetings/") + NoteHarness::kMeeting);
  ASSERT_FALSE(patches.empty());
  EXPECT_EQ(json::parse(patches[0].body), json({{"expected_version", 1}, {"title", "新しい題名"}}));
  EXPECT_EQ(patches[0].headers.get("Idempotency-Key"),
            std::optional<std::string>("1b4e28ba-2fa1-41d2-883f-0016d3cca427"));

  // A denial drops the autosave, so `made` and its host are not used afterwards. The rfind from
  // position 0 checks that the status begins with this text, whatever follows it.
  made->host->didDeny(HTTPFailure(404, "NOT_FOUND"));
  EXPECT_EQ(noteStateOf(h.app()).status().rfind(
                "このノートのタイトルを変更できませんでした。アクセス権を確認してください。", 0),
            0u);
  EXPECT_TRUE(noteStateOf(h.app()).noteTitleDrafts.empty());
}

// The real autosave under the glue: a typed title reaches the service once,
// and an autosave whose note was left while its write ran is released after
// the write, outside its own task.
TEST(NoteTitleGlue, RealAutosaveWritesOnceAndIsReleasedAfterLeaving) {
  NoteHarness h;
  h.open(NoteHarness::kMeeting);
  h.settle();
  // The autosave waits on the harness's executor, so its delay passes only when the test advances
  // the clock.
  h.app().services().makeTitleAutosave = DebouncedNoteTitleAutosave::factory(h.harness.executor);
  const std::optional<json> shown = h.notes().noteTitleProjection();
  ASSERT_TRUE(shown.has_value());
  json renamed = meetingForTesting(NoteHarness::kMeeting, AppHarness::kWorkspace, 2);
  renamed["title"] = "週次定例";
  h.route = [&renamed](const HTTPRequest& request) -> std::optional<FakeHTTPTransport::Reply> {
    if (request.method == "PATCH") return jsonReply(200, renamed);
    return std::nullopt;
  };
  const std::string token = (*shown)["token"].get<std::string>();
  h.notes().draftNoteTitle(token, "週次", 1, 1, false);
  // Replaces the draft before it was sent: the single PATCH must carry this title and not the
  // shorter one.
  h.notes().draftNoteTitle(token, "週次定例", 2, 1, true);
  ASSERT_EQ(noteStateOf(h.app()).noteTitleDrafts.size(), 1u);
  // Held weakly, so that the test does not keep the autosave alive; expired() at the end then
  // proves that it was really released.
  std::weak_ptr<NoteTitleAutosave> autosave = noteStateOf(h.app()).noteTitleDrafts.begin()->second;
  ASSERT_TRUE(autosave.lock()->saving());
  // Opening the settings makes the title uneditable while the write is still running. The write
  // must finish and reach the open note's record before the autosave goes.
  settingsStateForTesting(*h.app().owners().settings).settingsOpen = true;
  h.harness.executor.advance(std::chrono::seconds(2));

  const std::vector<HTTPRequest> patches =
      h.sent("PATCH", std::string("/v1/meetings/") + NoteHarness::kMeeting);
  ASSERT_EQ(patches.size(), 1u);
  EXPECT_EQ(json::parse(patches[0].body), json({{"expected_version", 1}, {"title", "週次定例"}}));
  EXPECT_EQ(noteStateOf(h.app()).open->record().at("title"), "週次定例");
  EXPECT_TRUE(noteStateOf(h.app()).noteTitleDrafts.empty());
  EXPECT_TRUE(autosave.expired());
}

}  // namespace
}  // namespace norvale
