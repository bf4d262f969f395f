#include <gtest/gtest.h>

#include "app/composition/NoteHarnessForTesting.h"
#include "features/notes/document/rules/NoteDocumentTesting.h"
#include "features/notes/document/rules/NoteSaveRecoveryCoordinator.h"
#include "features/notes/editor/host/NoteEditorOwnerHost.h"
#include "features/notes/editor/host/NoteEditorSaveHost.h"

namespace norvale {
namespace {

using json = nlohmann::json;

// An open note; the alerts record the context epoch they were shown in.
struct DepartureHarness : NoteHarness {
  std::vector<std::int64_t> epochsDuringAlerts;
  DepartureHarness() {
    open(kMeeting);
    settle();
    harness.alerts.whilePresented = [this](const AlertRequest&) {
      epochsDuringAlerts.push_back(contextEpoch());
    };
  }
};

TEST(NoteDeparture, Cascade) {
  struct Case {
    const char* name;
    std::function<void(DepartureHarness&)> arrange;
    bool preservingAudio;
    std::optional<AlertChoice> choice;  // an alert is expected when set
    std::string alertTitle;
    bool leaves;
    bool audioClosed;
  };
  auto draft = [](DepartureHarness& h) { h.editor().editorDraft = true; };
  auto withFlow = [](DepartureHarness& h) { h.flows().facts = AudioFlowFacts{}; };
  const std::vector<Case> cases = {
      {"nothing to lose", [](DepartureHarness&) {}, false, std::nullopt, "", true, false},
      {"nothing to lose, recording flow", withFlow, false, std::nullopt, "", true, true},
      {"nothing to lose, keeping the recording", withFlow, true, std::nullopt, "", true, false},
      {"draft declined", draft, false, AlertChoice::first, "未保存の原稿があります", false, false},
      {"draft discarded", draft, false, AlertChoice::second, "未保存の原稿があります", true, false},
      {"pending chat undo alone", [](DepartureHarness& h) { h.editor().pendingChatUndo = true; },
       false, AlertChoice::second, "未保存の原稿があります", true, false},
      {"stopped editor", [](DepartureHarness& h) { h.editor().terminalRemoteFailure = true; },
       false, AlertChoice::first, "現在の本文を閉じますか？", false, false},
      {"metadata edit refuses silently",
       [](DepartureHarness& h) {
         h.harness.flows->recordingStateAnswer.endSummaryOperation = "summary";
       },
       false, std::nullopt, "", false, false},
      {"folder entry refuses silently",
       [](DepartureHarness& h) { h.app().owners().folders->setFolderEntryPending("entry"); }, false,
       std::nullopt, "", false, false},
  };
  for (const Case& row : cases) {
    SCOPED_TRACE(row.name);
    DepartureHarness h;
    row.arrange(h);
    if (row.choice) h.harness.alerts.script(*row.choice);
    const std::int64_t before = h.contextEpoch();
    const std::size_t popups = h.flows().count("closeFolderNavigationPopup");
    EXPECT_EQ(h.notes().confirmDiscard(row.preservingAudio), row.leaves);
    if (row.choice) {
      ASSERT_EQ(h.harness.alerts.requests().size(), 1u);
      EXPECT_EQ(h.harness.alerts.requests()[0].message, row.alertTitle);
      ASSERT_EQ(h.epochsDuringAlerts.size(), 1u);
      EXPECT_EQ(h.epochsDuringAlerts[0], before + 1);
      EXPECT_EQ(h.contextEpoch(), before + 2);
    } else {
      EXPECT_TRUE(h.harness.alerts.requests().empty());
      EXPECT_EQ(h.contextEpoch(), before);
    }
    EXPECT_EQ(h.flows().count("closeAudio") > 0, row.audioClosed);
    // The folder navigation popup closes with a departure, never before the
    // user chose: one who stays keeps it.
    EXPECT_EQ(h.flows().count("closeFolderNavigationPopup") - popups, row.leaves ? 1u : 0u);
  }
}

// Leaving while the typed text is still on its way to the service: the
// question stands only as long as something could be lost. It closes by
// itself once the save is stored and the note is left; a save that fails,
// or anything else still unsaved, keeps it up for the user's answer.
TEST(NoteDeparture, AQuestionAboutASaveInFlightLastsOnlyAsLongAsTheSave) {
  struct Case {
    const char* name;
    // What happens while the question is up; the status the editor reports.
    bool draftRemains;
    bool chatUndoRemains;
    const char* reported;
    bool withdrawn;
    bool leaves;
  };
  const std::vector<Case> cases = {
      {"the save is stored", false, false, "保存済み", true, true},
      {"the save fails", true, false, "保存できません・原稿保持", false, false},
      {"still saving", true, false, "保存中…", false, false},
      {"stored, a chat undo still pending", false, true, "保存済み", false, false},
  };
  for (const Case& row : cases) {
    SCOPED_TRACE(row.name);
    DepartureHarness h;
    h.editor().editorDraft = true;
    h.editor().pendingChatUndo = row.chatUndoRemains;
    h.harness.alerts.whilePresented = [&](const AlertRequest&) {
      h.editor().editorDraft = row.draftRemains;
      h.editor().callbacks().owner->statusChanged(row.reported);
    };
    // Whoever answers chooses to stay: only the prompt closing by itself
    // lets the note go.
    h.harness.alerts.script(AlertChoice::first);
    const std::size_t popups = h.flows().count("closeFolderNavigationPopup");
    EXPECT_EQ(h.notes().confirmDiscard(false), row.leaves);
    ASSERT_EQ(h.harness.alerts.requests().size(), 1u);
    EXPECT_EQ(h.harness.alerts.requests()[0].message, "未保存の原稿があります");
    EXPECT_EQ(h.harness.alerts.withdrawals, row.withdrawn ? 1 : 0);
    EXPECT_EQ(h.harness.alerts.personAnswers(), row.withdrawn ? 0 : 1);
    EXPECT_EQ(h.flows().count("closeFolderNavigationPopup") - popups, row.leaves ? 1u : 0u);
  }
}

// Leaving while the save is at the service, its outcome not known yet: the
// question about it closes by itself once the save is stored and applied,
// and stays when the service fails it.
TEST(NoteDeparture, TheSaveOutcomeQuestionClosesOnceTheSaveIsStored) {
  struct Case {
    const char* name;
    int status;
    bool leaves;
  };
  for (const Case& row : {Case{"stored", 200, true}, Case{"failed", 500, false}}) {
    SCOPED_TRACE(row.name);
    DepartureHarness h;
    h.route = [&row](const HTTPRequest& request) -> std::optional<FakeHTTPTransport::Reply> {
      if (request.method != "PATCH") return std::nullopt;
      if (row.status != 200) return jsonReply(row.status, json::object());
      return jsonReply(200, noteForTesting(NoteHarness::kMeeting, "RAW", 5, 3, {"自分のメモ"}));
    };
    const std::string session = h.editor().binding()->sessionID();
    h.editor().editorDraft = true;
    h.editor().callbacks().owner->saveRequested(NoteHarness::saveBody(), NoteHarness::kEditID, 7,
                                                session);
    ASSERT_TRUE(noteStateOf(h.app()).noteSaveRecovery);
    ASSERT_TRUE(noteStateOf(h.app()).noteSaveRecovery->hasPending());
    h.harness.alerts.whilePresented = [&](const AlertRequest&) {
      h.settle();
      if (h.editor().commits.empty()) {
        h.editor().callbacks().owner->statusChanged("保存できません・原稿保持");
        return;
      }
      // The page applied the stored copy.
      h.editor().editorDraft = false;
      h.editor().callbacks().save->saveApplied(NoteHarness::kEditID, 7, session);
      h.editor().callbacks().owner->statusChanged("保存済み");
    };
    h.harness.alerts.script(AlertChoice::first);
    EXPECT_EQ(h.notes().confirmDiscard(false), row.leaves);
    ASSERT_EQ(h.harness.alerts.requests().size(), 1u);
    EXPECT_EQ(h.harness.alerts.requests()[0].message, "保存結果を確認できていない原稿があります");
    EXPECT_EQ(h.harness.alerts.withdrawals, row.leaves ? 1 : 0);
  }
}

// A save stored after the question was answered, or while another alert
// stands over it, closes nothing it was not asked about.
TEST(NoteDeparture, ASaveStoredOutsideItsQuestionClosesNoOtherAlert) {
  DepartureHarness h;
  h.editor().editorDraft = true;
  h.harness.alerts.whilePresented = [&](const AlertRequest& request) {
    if (request.message != "未保存の原稿があります") {
      h.editor().editorDraft = false;
      h.editor().callbacks().owner->statusChanged("保存済み");
      return;
    }
    h.harness.alerts.run(AlertRequest{"別の確認", "", "閉じる", ""});
  };
  h.harness.alerts.script(AlertChoice::first);
  h.harness.alerts.script(AlertChoice::first);
  EXPECT_FALSE(h.notes().confirmDiscard(false));
  EXPECT_EQ(h.harness.alerts.withdrawals, 0);
  EXPECT_EQ(h.harness.alerts.personAnswers(), 2);

  h.harness.alerts.whilePresented = nullptr;
  h.editor().callbacks().owner->statusChanged("保存済み");
  EXPECT_EQ(h.harness.alerts.withdrawals, 0);
}

TEST(NoteDeparture, AFoldersPaneHoldingAChangeIsLeftOnlyOnceTheChangeIsGivenUp) {
  struct Case {
    const char* name;
    bool givenUp;
    bool leaves;
  };
  for (const Case& row : {Case{"kept", false, false}, Case{"given up", true, true}}) {
    SCOPED_TRACE(row.name);
    DepartureHarness h;
    h.app().setShellScreen(ShellScreen::folders);
    h.flows().folderPaneShown = true;
    h.flows().folderPaneLeaves = false;
    h.flows().folderChangeGivenUp = row.givenUp;
    EXPECT_EQ(h.notes().confirmDiscard(false), row.leaves);
    EXPECT_EQ(h.flows().count("abandonPendingFolderChange"), 1u);
    // A pane that keeps its change says why leaving was refused.
    EXPECT_EQ(h.flows().count("foldersDepartureBlocked"), row.leaves ? 0u : 1u);
  }
}

TEST(NoteDeparture, TheStoppedEditorsAlertSaysWhatIsAtStake) {
  DepartureHarness h;
  h.editor().terminalRemoteFailure = true;
  h.harness.alerts.script(AlertChoice::second);
  EXPECT_TRUE(h.notes().confirmDiscard(false));
  ASSERT_EQ(h.harness.alerts.requests().size(), 1u);
  const AlertRequest& alert = h.harness.alerts.requests()[0];
  EXPECT_EQ(alert.message, "現在の本文を閉じますか？");
  EXPECT_EQ(
      alert.informativeText,
      "本文の反映や画面との通信を確認できず、編集を停止しています。この画面には保存前の入力や、反"
      "映を確認できていない内容が残っている可能性があります。必要な本文を手元に残してから続けて"
      "ください。画面を離れると現在の原稿と取り消し履歴は失われ、以前の状態へ戻せるとは限りません"
      "。");
  EXPECT_EQ(alert.firstButton, "本文に戻る");
  EXPECT_EQ(alert.secondButton, "確認して閉じる");
}

TEST(NoteDeparture, AnUnconfirmedSaveIsDiscardedOnlyAfterItsAlert) {
  for (const AlertChoice choice : {AlertChoice::first, AlertChoice::second}) {
    DepartureHarness h;
    h.route = [](const HTTPRequest& request) -> std::optional<FakeHTTPTransport::Reply> {
      if (request.method == "PATCH") return jsonReply(500, json::object());
      return std::nullopt;
    };
    h.edit();
    h.settle();
    ASSERT_TRUE(noteStateOf(h.app()).noteSaveRecovery &&
                noteStateOf(h.app()).noteSaveRecovery->hasPending());
    h.harness.alerts.script(choice);
    const std::int64_t before = h.contextEpoch();
    const bool leaves = h.notes().confirmDiscard(false);
    ASSERT_EQ(h.harness.alerts.requests().size(), 1u);
    EXPECT_EQ(h.harness.alerts.requests()[0].message, "保存結果を確認できていない原稿があります");
    EXPECT_EQ(h.harness.alerts.requests()[0].firstButton, "原稿に戻る");
    EXPECT_EQ(h.contextEpoch(), before + 2);
    EXPECT_EQ(leaves, choice == AlertChoice::second);
    EXPECT_EQ(noteStateOf(h.app()).noteSaveRecovery == nullptr, leaves);
  }
}

TEST(NoteDeparture, ClosingTheRecordingFirstIsExplained) {
  DepartureHarness h;
  h.notes().showAudioCloseNotice();
  EXPECT_EQ(noteStateOf(h.app()).status(), "音声画面を閉じてから、この操作を行ってください。");
  AudioFlowFacts facts;
  facts.valid = true;
  facts.pendingCaptureControl = true;
  h.flows().facts = facts;
  h.notes().showAudioCloseNotice();
  EXPECT_NE(noteStateOf(h.app()).status().find("CAPTURE_CONTROL_OUTCOME_UNKNOWN"),
            std::string::npos);
}

// The editor's save state describes the note on screen: once the note is
// left for the search results it is not the next screen's status, while a
// message about something else stays for the user to read.
TEST(NoteDeparture, LeavingTheNoteTakesItsSaveStateOffTheStatusLine) {
  struct Case {
    const char* reported;
    const char* afterLeaving;
  };
  const std::vector<Case> cases = {
      {"保存済み", ""},
      {"閲覧専用", ""},
      {"保存中…", ""},
      {"未保存", ""},
      {"競合・原稿保持", "競合・原稿保持"},
  };
  for (const Case& row : cases) {
    SCOPED_TRACE(row.reported);
    DepartureHarness h;
    ASSERT_TRUE(h.editor().binding());
    h.editor().callbacks().owner->statusChanged(row.reported);
    ASSERT_EQ(noteStateOf(h.app()).status(), row.reported);
    h.harness.alerts.script(AlertChoice::second);
    h.app().showSearchResults("議事録");
    ASSERT_EQ(h.app().shellScreen(), ShellScreen::search);
    EXPECT_FALSE(h.editor().binding());
    EXPECT_EQ(noteStateOf(h.app()).status(), row.afterLeaving);
    EXPECT_EQ(h.harness.projected()["status"], json(row.afterLeaving));
  }
}

}  // namespace
}  // namespace norvale
