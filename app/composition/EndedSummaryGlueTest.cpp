/*
 * Runs the ended-summary glue inside a launched fixture application and checks what it does to the
 * coordinator, the note editor, the note loads and the shell page. The fixture hands the glue a
 * target built from scripted fakes; `apply()` spawns the attempt as a task, then alternates
 * between running the executor and answering the shell page's modality requests until the attempt
 * ends. Outcomes are read from ordered call logs, so the tests pin the sequence of steps as well
 * as the result. The table-driven tests reuse one application for all their cases, so a case has
 * to undo or replace whatever it changed before the next one starts.
 */
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "app/AppHarnessForTesting.h"
#include "app/AppRecordingEnvironment.h"
#include "features/notes/document/rules/NoteDocumentTesting.h"
#include "features/notes/editor/host/FakeNoteEditorHost.h"
#include "features/notes/editor/host/FakeSummaryEditor.h"
#include "features/recording/coordinator/EndSummaryFlow.h"
#include "features/recording/glue/EndedSummaryGlue.h"
#include "features/settings/flows/SettingsStateForTesting.h"
#include "features/shell/host/ShellHost.h"
#include "platform/audio/AudioCaptureFailure.h"
#include "platform/panes/WKDocumentModality.h"
#include "platform/web/FakeWebView.h"

namespace norvale {
namespace {

using json = nlohmann::json;

// The open note, the target and the expected "load … ENHANCED" entry all use this id; the attempt
// counts as belonging to the shown note because they agree.
constexpr char kGlueMeeting[] = "3f2504e0-4f89-41d3-9a0c-0305e82c3301";

// The coordinator's side as a script: what it accepts, what its apply
// answers (after running the caller's last check, as the real one does right
// before the request leaves) and what it was told.
class FakeEndSummaryFlow final : public EndSummaryFlow {
 public:
  // Reads the flag at the time of the call, so a test can withdraw the candidate in the middle of
  // an attempt by clearing `accepts` from `beforeSending`.
  bool acceptsEndSummary(const EndSummaryCandidate&) const override { return accepts; }
  void deferEndSummary(const EndSummaryCandidate&) override { calls.push_back("defer"); }
  // The candidate and the check are taken by value, which keeps them in the coroutine's frame
  // however long the task is suspended. "perform" followed by "sent" or "not sent" tells whether
  // the caller's check let the request go.
  Task<bool> performEndSummary(EndSummaryCandidate, std::function<void()> beforeDispatch) override {
    calls.push_back("perform");
    // Has to come before the check: a change made here is one the check is expected to notice.
    if (beforeSending) beforeSending();
    try {
      // The caller stops the request by throwing AudioCaptureFailure. Another exception type is
      // not caught here and leaves through the task.
      beforeDispatch();
    } catch (const AudioCaptureFailure&) {
      calls.push_back("not sent");
      co_return false;
    }
    calls.push_back("sent");
    // With `applied` false the log still says "sent": the request left, but the service did not
    // confirm it.
    co_return applied;
  }
  // Depends on `applied` alone and not on whether anything was sent, so clearing that flag
  // withholds both the confirmation and the revision.
  std::optional<std::int64_t> confirmedSummaryRevision(const EndSummaryCandidate&) const override {
    return applied ? std::optional<std::int64_t>(8) : std::nullopt;
  }
  void finishEndSummary(const EndSummaryCandidate&, bool displayed) override {
    calls.push_back(displayed ? "finish shown" : "finish not shown");
  }
  bool endApplyIntentStored() const override { return intentStored; }

  bool accepts = true;
  bool applied = true;
  // True makes the attempt a retry of an apply that may already have reached the service.
  bool intentStored = false;
  // Runs inside the apply, before the last check.
  std::function<void()> beforeSending;
  // Nothing in the fake clears this log; the tables install a fresh fake for each case instead.
  std::vector<std::string> calls;
};

// A launched fixture application on the note screen of kGlueMeeting, with a
// scripted editor whose summary hand-off is a FakeSummaryEditor; the shell
// page confirms every modality change.
class EndedSummaryGlueTest : public ::testing::Test {
 public:
  EndedSummaryGlueTest() {
    harness_.useFixtureEnvironment();
    harness_.launch();
    environment_ = makeAppRecordingEnvironment(app(), app().owners());
    harness_.loadPage();
    // The open note is set directly, without a load, so no load of it has to be told apart from
    // the one the glue asks for.
    noteStateOf(app()).open =
        OpenNote::read(meetingForTesting(kGlueMeeting, AppHarness::kWorkspace));
    app().setShellScreen(ShellScreen::note);
    app().publishShell(false);
    harness_.acceptPushes();
    auto editor = std::make_unique<FakeNoteEditorHost>();
    // The host gets a plain pointer; the fixture keeps the summary editor, which lets tests script
    // it and read its records.
    editor->summary = &summaryEditor_;
    // Taken before the move, which leaves `editor` null. The pointer is good for as long as the
    // application's windows keep this host.
    editor_ = editor.get();
    app().windows().editor = std::move(editor);
    flow_ = std::make_shared<FakeEndSummaryFlow>();
  }

  AppDelegate& app() { return *harness_.delegate; }
  std::vector<std::string>& loads() { return harness_.flows->calls; }
  bool called(const std::string& call) const { return harness_.flows->count(call) > 0; }

  // Takes a snapshot: client and generation are copied now, so a later change to the note state no
  // longer matches what the attempt carries.
  EndedSummaryGlue::Target target() {
    EndedSummaryGlue::Target target;
    target.flow = flow_;
    target.client = accountStateOf(app()).api;
    target.meetingID = kGlueMeeting;
    target.generation = noteStateOf(app()).requestGeneration;
    // Works in two steps: the outer call hands out a check, and that check reads
    // `recordingCurrent_` when it is run. Flipping the flag during an attempt is therefore seen by
    // a check handed out earlier.
    target.rememberRecording = [this] {
      return std::function<bool()>([this] { return recordingCurrent_; });
    };
    if (enhanceInputCurrent_)
      target.enhanceInputCurrent = [this](const std::string&) { return *enhanceInputCurrent_; };
    return target;
  }

  // Runs one attempt to its end, the shell page answering every modality
  // request with `shellConfirms`.
  void apply(EndSummaryCandidate candidate = {}, bool shellConfirms = true) {
    bool done = false;
    // The lambda captures nothing and receives everything as parameters. Parameters are kept in
    // the coroutine's frame, while captures would live in the lambda object, which is gone once
    // this statement ends.
    app().tasks().spawn([](WeakPtr<RecordingEnvironment> environment, EndSummaryCandidate candidate,
                           EndedSummaryGlue::Target target, bool* done) -> Task<void> {
      co_await EndedSummaryGlue::applyEndedSummary(environment, std::move(candidate), target);
      *done = true;
    }(environment_->weakPtr(), std::move(candidate), target(), &done));
    // The attempt suspends whenever it waits for the page, so one run of the executor is not
    // enough. The limit of 20 rounds turns an attempt that hangs into a failed test.
    for (int round = 0; round < 20 && !done; ++round) {
      harness_.executor.runUntilIdle();
      answerModality(shellConfirms);
      harness_.acceptPushes();
    }
    // A failed ASSERT returns from this helper only; the calling test carries on with its own
    // expectations.
    ASSERT_TRUE(done) << "the attempt did not end";
  }

  void answerModality(bool confirms) {
    FakeWebView* view = harness_.kit.shellView();
    // Starts over after each answer, because answering and running the executor can change the
    // pending calls and make the index and the reference stale. It stops after a pass that finds
    // no modality request, and does nothing without a shell view.
    for (bool found = true; view && found;) {
      found = false;
      const auto& calls = view->pendingPageCalls();
      for (std::size_t index = 0; index < calls.size(); ++index) {
        // Other page calls stay pending, so a test cannot pass because an unrelated request was
        // answered by accident.
        if (calls[index].call.body.find("norvaleDocumentModality") != std::string::npos) {
          view->answerPageCallForTesting(index, confirms);
          harness_.executor.runUntilIdle();
          found = true;
          break;
        }
      }
    }
  }

  bool shellInert() { return app().windows().shell->documentModality().desired(); }

  // Declared before `environment_`, so it is destroyed after it: the environment was made from
  // this harness's application.
  AppHarness harness_;
  std::unique_ptr<AppRecordingEnvironment> environment_;
  FakeSummaryEditor summaryEditor_;
  FakeNoteEditorHost* editor_ = nullptr;
  std::shared_ptr<FakeEndSummaryFlow> flow_;
  bool recordingCurrent_ = true;
  // Three states: unset gives the target no check at all, while true or false is what the check
  // answers.
  std::optional<bool> enhanceInputCurrent_;
};

TEST_F(EndedSummaryGlueTest, AppliesReloadsTheGeneratedNoteAndFinishesShown) {
  apply();
  EXPECT_EQ(flow_->calls, (std::vector<std::string>{"perform", "sent", "finish shown"}));
  ASSERT_EQ(summaryEditor_.acquired.size(), 1u);
  // Kept to prove below that the slot released is the very one acquired.
  const std::string operation = summaryEditor_.acquired[0];
  EXPECT_TRUE(called(std::string("load ") + kGlueMeeting + " ENHANCED"));
  EXPECT_TRUE(called("refreshList"));
  EXPECT_EQ(harness_.flows->count("cancelSummaryNotification"), 1u)
      << "the applied summary's ready notification is withdrawn";
  EXPECT_EQ(noteStateOf(app()).kindSegment, 1) << "the generated note is shown";
  // The slot is given back and both pages are live again.
  EXPECT_EQ(summaryEditor_.released, std::vector<std::string>{operation});
  EXPECT_FALSE(harness_.flows->recordingStateAnswer.endSummaryOperation);
  EXPECT_FALSE(shellInert());
  // Guards `back()`, which is undefined on an empty vector. The last entry is the one that counts:
  // the editor may be inhibited during the attempt but not after it.
  ASSERT_FALSE(summaryEditor_.inhibitions.empty());
  EXPECT_FALSE(summaryEditor_.inhibitions.back());
}

// The expected calls show how far an attempt got. Without an editor slot or an inert page there is
// no "perform". In the last case the apply is sent and the note loaded, but the replacement
// answers false, so the log ends in "defer", "finish not shown".
TEST_F(EndedSummaryGlueTest, AnAttemptThatCannotEndWithTheNoteShownDefersAndSaysSo) {
  struct Case {
    const char* name;
    std::function<void(EndedSummaryGlueTest&)> arrange;
    bool shellConfirms;
    std::vector<std::string> flowCalls;
    bool loaded;
  };
  const std::vector<Case> cases = {
      {"the editor keeps its slot",
       [](EndedSummaryGlueTest& t) { t.summaryEditor_.admission.reset(); },
       true,
       {"defer", "finish not shown"},
       false},
      {"the shell page does not turn inert",
       [](EndedSummaryGlueTest&) {},
       false,
       {"defer", "finish not shown"},
       false},
      {"the service does not confirm the apply",
       [](EndedSummaryGlueTest& t) { t.flow_->applied = false; },
       true,
       {"perform", "sent", "finish not shown"},
       false},
      {"the reloaded note is not shown in time",
       [](EndedSummaryGlueTest& t) { t.summaryEditor_.replacement.answer(false); },
       true,
       {"perform", "sent", "defer", "finish not shown"},
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    flow_ = std::make_shared<FakeEndSummaryFlow>();
    // Restored before `arrange`, since the first case empties the admission and the last one
    // changes the replacement's answer.
    summaryEditor_.admission = SummaryAdmission{"", "session-1", 1, 0};
    summaryEditor_.replacement.answer(true);
    harness_.flows->calls.clear();
    c.arrange(*this);
    apply({}, c.shellConfirms);
    EXPECT_EQ(flow_->calls, c.flowCalls);
    EXPECT_EQ(called(std::string("load ") + kGlueMeeting + " ENHANCED"), c.loaded);
    EXPECT_FALSE(called("refreshList"));
    EXPECT_FALSE(harness_.flows->recordingStateAnswer.endSummaryOperation);
    EXPECT_FALSE(summaryEditor_.summaryOperation()) << "the slot was given back";
    noteStateOf(app()).kindSegment = 0;
  }
}

// Whatever the user moved to while the apply was on its way, the request
// never leaves and nothing is reported to a context that is gone; the slot
// is given back all the same.
TEST_F(EndedSummaryGlueTest, AChangedContextStopsTheApplyBeforeItLeavesAndReportsNothing) {
  struct Case {
    const char* name;
    std::function<void(EndedSummaryGlueTest&)> change;
    // Cases that give just a name and a change fall back to this default; the lost editor slot
    // overrides it.
    std::vector<std::string> calls = {"perform", "not sent"};
  };
  const std::vector<Case> cases = {
      {"another note load", [](auto& t) { noteStateOf(t.app()).requestGeneration += 1; }},
      {"a new shell context", [](auto& t) { t.app().advanceShellContextEpoch(); }},
      {"the note kind switched", [](auto& t) { noteStateOf(t.app()).kindSegment = 1; }},
      {"the list screen", [](auto& t) { t.app().setShellScreen(ShellScreen::list); }},
      {"settings opened",
       [](auto& t) { settingsStateForTesting(*t.app().owners().settings).settingsOpen = true; }},
      {"a document transition", [](auto& t) { t.app().windows().documentTransition = "x"; }},
      {"terminating", [](auto& t) { t.app().launch().terminating = true; }},
      {"another user", [](auto& t) { accountStateOf(t.app()).userID = "someone-else"; }},
      {"another meeting",
       [](auto& t) {
         // The generation and the user stay as they were, so the meeting id alone has to stop the
         // apply.
         noteStateOf(t.app()).open = OpenNote::read(
             meetingForTesting("9b2d3c4e-1111-4222-8333-444455556666", AppHarness::kWorkspace));
       }},
      {"the recording panel changed", [](auto& t) { t.recordingCurrent_ = false; }},
      {"the template editor holds the note",
       [](auto& t) { t.harness_.flows->templateEditor = true; }},
      {"the candidate was withdrawn", [](auto& t) { t.flow_->accepts = false; }},
      // The note is still the one the attempt started on: the coordinator
      // has reported its own outcome, and nothing more is said.
      {"the editor lost its slot",
       [](auto& t) { t.summaryEditor_.owns = false; },
       {"perform", "not sent", "finish not shown"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    flow_ = std::make_shared<FakeEndSummaryFlow>();
    harness_.flows->calls.clear();
    FakeEndSummaryFlow* flow = flow_.get();
    // Runs after the target was built and "perform" was logged, but before the last check. For
    // "another note load" the target holds generation n while the note state is at n + 1, so the
    // log reads "perform", "not sent".
    flow->beforeSending = [this, &c] { c.change(*this); };
    apply();
    EXPECT_EQ(flow->calls, c.calls);
    EXPECT_FALSE(called(std::string("load ") + kGlueMeeting + " ENHANCED"));
    EXPECT_FALSE(called("cancelSummaryNotification"));
    EXPECT_FALSE(harness_.flows->recordingStateAnswer.endSummaryOperation);
    EXPECT_FALSE(summaryEditor_.summaryOperation());

    // Back to the note as it was.
    noteStateOf(app()).requestGeneration = 0;
    // A value left over from one case could stop the next attempt for the wrong reason and still
    // produce "perform", "not sent". The shell context epoch is not put back; the next attempt
    // simply starts from the advanced one.
    noteStateOf(app()).kindSegment = 0;
    settingsStateForTesting(*app().owners().settings).settingsOpen = false;
    app().windows().documentTransition.reset();
    app().launch().terminating = false;
    accountStateOf(app()).userID = AppHarness::kUser;
    noteStateOf(app()).open =
        OpenNote::read(meetingForTesting(kGlueMeeting, AppHarness::kWorkspace));
    app().setShellScreen(ShellScreen::note);
    recordingCurrent_ = true;
    harness_.flows->templateEditor = false;
    summaryEditor_.owns = true;
    app().publishShell(false);
    harness_.acceptPushes();
  }
}

TEST_F(EndedSummaryGlueTest, ASecondCandidateWhileOneIsWrittenIsOnlyDeferred) {
  // One attempt at a time holds this field. Finding it taken, the second neither acquires the
  // editor nor reports a finish, and it must not clear a hold that is not its own.
  harness_.flows->recordingStateAnswer.endSummaryOperation = "another-apply";
  apply();
  EXPECT_EQ(flow_->calls, std::vector<std::string>{"defer"});
  EXPECT_TRUE(summaryEditor_.acquired.empty());
  EXPECT_EQ(harness_.flows->recordingStateAnswer.endSummaryOperation, "another-apply")
      << "the running attempt keeps its hold";
}

TEST_F(EndedSummaryGlueTest, WithoutAnEditorThatTakesSummariesTheCandidateIsDeferred) {
  // The host itself stays. Unlike an editor that refuses its slot, this ends in "defer" with no
  // "finish not shown" after it.
  editor_->summary = nullptr;
  apply();
  EXPECT_EQ(flow_->calls, std::vector<std::string>{"defer"});
  EXPECT_FALSE(harness_.flows->recordingStateAnswer.endSummaryOperation);
}

// A summary made from raw notes the user typed must find exactly those notes
// on a first attempt; a retry of an apply that may have reached the service
// needs no such proof.
TEST_F(EndedSummaryGlueTest, TheRawNotesInputIsProvedOnlyOnAFirstAttempt) {
  struct Case {
    const char* name;
    bool intentStored;
    std::optional<bool> inputCurrent;
    bool written;
  };
  const Case cases[] = {
      {"first attempt, input unchanged", false, true, true},
      {"first attempt, input edited since", false, false, false},
      {"first attempt, no proof available", false, std::nullopt, false},
      {"retry, input edited since", true, false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    flow_ = std::make_shared<FakeEndSummaryFlow>();
    flow_->intentStored = c.intentStored;
    // Must be set before `apply()`, which builds the target from it.
    enhanceInputCurrent_ = c.inputCurrent;
    EndSummaryCandidate candidate;
    // Naming an input operation brings the proof into play: the other tests leave it unset and
    // their applies go through without any check in the target.
    candidate.inputOperation = "enhance-operation";
    apply(candidate);
    if (c.written)
      EXPECT_EQ(flow_->calls, (std::vector<std::string>{"perform", "sent", "finish shown"}));
    else
      EXPECT_TRUE(flow_->calls.empty()) << "nothing is applied and nothing reported";
    EXPECT_FALSE(harness_.flows->recordingStateAnswer.endSummaryOperation);
    // The written cases end on the generated note; the next one has to start from the raw notes
    // again.
    noteStateOf(app()).kindSegment = 0;
  }
}

TEST_F(EndedSummaryGlueTest, TheReloadAfterThePanelsApplyWaitsForTheUsersTyping) {
  struct Case {
    const char* name;
    std::function<void(EndedSummaryGlueTest&)> arrange;
    bool reloaded;
  };
  const std::vector<Case> cases = {
      {"nothing pending", [](auto&) {}, true},
      {"unsaved typing", [](auto& t) { t.editor_->editorDraft = true; }, false},
      {"a chat undo pending", [](auto& t) { t.editor_->pendingChatUndo = true; }, false},
      {"another note", [](auto& t) { noteStateOf(t.app()).requestGeneration += 1; }, false},
      {"the list screen", [](auto& t) { t.app().setShellScreen(ShellScreen::list); }, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    harness_.flows->calls.clear();
    noteStateOf(app()).kindSegment = 0;
    // Read before `arrange`, so that "another note" passes generation n to the reload while the
    // note state has moved on to n + 1.
    const std::int64_t generation = noteStateOf(app()).requestGeneration;
    c.arrange(*this);
    // Read after `arrange`, so that a difference can only come from the reload.
    const std::string status = noteStateOf(app()).status();
    // Called directly, with no coordinator and no modality round; running the executor until idle
    // is enough to let it finish.
    EndedSummaryGlue::reloadAppliedSummary(*environment_, kGlueMeeting, generation,
                                           accountStateOf(app()).api, 8);
    harness_.executor.runUntilIdle();
    EXPECT_EQ(called(std::string("load ") + kGlueMeeting + " ENHANCED"), c.reloaded);
    // Load, list refresh and the switch to the generated note happen together or not at all.
    EXPECT_EQ(called("refreshList"), c.reloaded);
    EXPECT_EQ(noteStateOf(app()).kindSegment, c.reloaded ? 1 : 0);
    if (!c.reloaded)
      EXPECT_EQ(noteStateOf(app()).status(), status) << "the status line is untouched";

    editor_->editorDraft = false;
    editor_->pendingChatUndo = false;
    noteStateOf(app()).requestGeneration = generation;
    app().setShellScreen(ShellScreen::note);
  }
}

}  // namespace
}  // namespace norvale
