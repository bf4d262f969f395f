/*
 * Decides whether the note screen may be left and asks the user when work could be lost.
 * confirmDiscard goes through the refusals first, then lets the first matching state, a pending
 * save recovery, a release with an issue or the editor's own condition, pick the question.
 * Questions about unsaved work run through askUntilSettled, which notes the editor and the alert
 * depth in awaitedSave_. While such an alert is up, editorStatusChanged withdraws it as soon as
 * nothingToLose holds. State is read again after an alert, because it can change while the alert
 * runs.
 */
#include "features/notes/glue/NoteDeparture.h"

#include <utility>

#include "features/notes/document/rules/NoteInputReleaseCoordinator.h"
#include "features/notes/document/rules/NoteRecoveryWire.h"
#include "features/notes/document/rules/NoteSaveRecoveryCoordinator.h"
#include "features/notes/editor/host/NoteEditorHost.h"
#include "features/notes/glue/HistoryComparisonGlue.h"
#include "features/notes/glue/NoteDocumentEnvironment.h"
#include "features/notes/glue/NoteDocumentOwner.h"
#include "platform/ui/AlertPresenter.h"

namespace norvale {

namespace {

constexpr char kTranscriptCorrectionOpen[] =
    "文字起こしの訂正を保存またはキャンセルしてから移動してください。結果不明の場合は同じ操作の確認"
    "を"
    "続けてください。";
constexpr char kStoppedEditorQuestion[] = "現在の本文を閉じますか？";
constexpr char kStoppedEditorAtStake[] =
    "本文の反映や画面との通信を確認できず、編集を停止しています。この画面には保存前の入力や、反映を"
    "確認できていない内容が残っている可能性があります。必要な本文を手元に残してから続けてください。"
    "画面を離れると現在の原稿と取り消し履歴は失われ、以前の状態へ戻せるとは限りません。";
constexpr char kCloseRecordingFirst[] = "音声画面を閉じてから、この操作を行ってください。";
constexpr char kCaptureOutcomeUnknown[] =
    "前回の収録操作の結果を確認しています。音声画面の「更新」で確定結果を確認してから移動してくださ"
    "い"
    "。マイクは自動再開しません。（確認コード: CAPTURE_CONTROL_OUTCOME_UNKNOWN）";

}  // namespace

NoteDeparture::NoteDeparture(NoteDocumentEnvironment& environment, NoteDocumentOwner& owner)
    : environment_(environment), owner_(owner) {}

// Only the second button counts as consent; whatever else ends the alert means stay. Requests
// therefore put the button that discards second.
bool NoteDeparture::epochBracketedAlert(const AlertRequest& request) {
  NoteDocumentEnvironment& d = environment_;
  d.advanceShellContextEpoch();
  owner_.publish();
  const AlertChoice choice = d.alerts().run(request);
  d.advanceShellContextEpoch();
  owner_.publish();
  return choice == AlertChoice::second;
}

// False is passed for a save whose outcome is open, true for a release that follows an applied
// save; the flag only selects the wording.
bool NoteDeparture::recoveryDiscardConfirmed(bool knownSaved) {
  const auto [title, message] = NoteRecoveryWire::discardNotice(knownSaved);
  return epochBracketedAlert(
      AlertRequest{std::string(title), std::string(message), "原稿に戻る", "確認して破棄する"});
}

bool NoteDeparture::remoteFailureDepartureConfirmed() {
  return epochBracketedAlert(
      AlertRequest{kStoppedEditorQuestion, kStoppedEditorAtStake, "本文に戻る", "確認して閉じる"});
}

// The order matters: refusals come before questions, so the user is not asked to discard work for
// a departure that would be refused anyway. With preservingAudio, a running capture does not block
// and the audio stays open.
bool NoteDeparture::confirmDiscard(bool preservingAudio) {
  NoteDocumentEnvironment& d = environment_;
  NoteState& note = owner_.note();
  if (d.noteFolderOpening()) return false;
  if (d.noteFolderPanelOpen()) {
    d.noteFolderDepartureBlocked();
    return false;
  }
  if (d.trashPanelOpen()) {
    d.noteTrashDepartureBlocked();
    return false;
  }
  const bool flow = d.recordingFlowExists();
  if (flow && d.transcriptDraft()) {
    note.setStatus(kTranscriptCorrectionOpen);
    d.bringRecordingPanelToFront();
    owner_.publish();
    return false;
  }
  // The folder navigation popup stays open through every refusal and every
  // question below: a user who chooses to stay keeps it. It closes with the
  // departure itself.
  if (d.folderEntryPending()) return false;
  // An unfinished folder change refuses the departure only if it cannot be abandoned.
  if (d.shellScreen() == ShellScreen::folders && d.foldersPresent() && !d.foldersCanLeave()) {
    if (!d.abandonPendingFolderChange()) {
      d.foldersDepartureBlocked();
      return false;
    }
  }
  if (d.endSummaryRunning()) return false;
  if (d.templateEditorOpen() || d.templateOpening()) return false;
  if (d.metadataSheetOpen()) return false;
  if (d.modalSurfaceUp()) return false;
  if (!preservingAudio && flow && d.audioCaptureRequiresEnd()) {
    showAudioCloseNotice();
    return false;
  }

  // Asks again whether a recording flow exists instead of using the earlier answer, since an alert
  // may have run in between.
  auto leave = [&]() {
    d.closeFolderNavigationPopup();
    if (preservingAudio) return true;
    if (d.recordingFlowExists()) d.closeAudio();
    return true;
  };
  // Comes first because the outcome of this save is unknown. The recovery is retired only after
  // consent, and with false, so the editor being left is not set going again.
  if (note.noteSaveRecovery && note.noteSaveRecovery->hasPending()) {
    if (!askUntilSettled([&] { return recoveryDiscardConfirmed(false); })) return false;
    retireNoteRecovery(false);
    return leave();
  }
  // Asked directly and not through askUntilSettled, so this question stays up until it is
  // answered.
  if (note.noteInputRelease && note.noteInputRelease->hasIssue()) {
    if (!recoveryDiscardConfirmed(true)) return false;
    // The editor is fetched after the alert, as it may have changed meanwhile.
    if (NoteEditorHost* editor = owner_.editor(); editor && editor->hasReleaseRecoveryCommit())
      editor->acknowledgeRecoveryDeparture();
    return leave();
  }
  NoteEditorHost* editor = owner_.editor();
  if (editor == nullptr) return leave();
  bool confirmed = true;
  // Checked before the draft, so a stopped editor gets its own warning. It cannot settle by
  // itself: nothingToLose is false while the failure is terminal.
  if (editor->remoteFailureTerminal()) {
    confirmed = remoteFailureDepartureConfirmed();
  } else if (editor->hasPendingChatUndo() || editor->hasEditorDraft()) {
    confirmed = askUntilSettled([&] {
      return epochBracketedAlert(AlertRequest{
          "未保存の原稿があります", "保存できていない変更は、この画面を離れると失われます。",
          "原稿に戻る", "破棄して続ける"});
    });
  }
  if (!confirmed) return false;
  return leave();
}

// True without a question when another screen is shown or the release has no issue. stillAllowed
// runs only after the user agreed, because the grounds for leaving may have gone while the alert
// was up; the editor is not acknowledged if it says no.
bool NoteDeparture::confirmInputReleaseDeparture(const std::function<bool()>& stillAllowed) {
  NoteState& note = owner_.note();
  if (environment_.shellScreen() != ShellScreen::note || !note.noteInputRelease ||
      !note.noteInputRelease->hasIssue())
    return true;
  if (!recoveryDiscardConfirmed(true) || !stillAllowed()) return false;
  if (NoteEditorHost* editor = owner_.editor(); editor && editor->hasReleaseRecoveryCommit())
    editor->acknowledgeRecoveryDeparture();
  return true;
}

bool NoteDeparture::askUntilSettled(const std::function<bool()>& ask) {
  NoteEditorHost* editor = owner_.editor();
  // With no editor there is no save to wait for, so the question is a plain one.
  if (editor == nullptr) return ask();
  // Work on its way to the service (a save in flight, the page's typing
  // about to be sent) goes on while the question is up. The question lasts
  // only as long as something could be lost: once all of it is stored the
  // alert closes by itself and the note is left, as the user asked. A save
  // that fails keeps the question up.
  const std::uint64_t serial = editor->serial();
  // The depth the question will have once it is up. With no alert showing, 0 + 1 gives 1; a second
  // alert over it makes the depth 2, and editorStatusChanged then leaves both alone.
  awaitedSave_ = AwaitedSave{serial, environment_.alerts().presentingDepth() + 1};
  settledWhileAsking_ = false;
  bool confirmed = ask();
  // Cleared as soon as the question ends, so a later status change cannot withdraw some other
  // alert.
  awaitedSave_.reset();
  // After a withdrawal the alert's own result is ignored. The state is checked once more, since
  // new typing may have arrived before ask returned; the exchange also clears the flag for the
  // next question.
  if (std::exchange(settledWhileAsking_, false)) confirmed = nothingToLose(serial);
  return confirmed;
}

// The serial must match: if another editor has taken the place of the one asked about, the answer
// is false and the question stays with the user.
bool NoteDeparture::nothingToLose(std::uint64_t editorSerial) {
  const NoteState& note = owner_.note();
  if (note.noteSaveRecovery && note.noteSaveRecovery->hasPending()) return false;
  if (note.noteInputRelease && note.noteInputRelease->hasIssue()) return false;
  NoteEditorHost* editor = owner_.editor();
  return editor != nullptr && editor->serial() == editorSerial && !editor->hasEditorDraft() &&
         !editor->hasPendingChatUndo() && !editor->remoteFailureTerminal();
}

void NoteDeparture::editorStatusChanged() {
  if (!awaitedSave_ || !nothingToLose(awaitedSave_->editor)) return;
  AlertPresenter& alerts = environment_.alerts();
  // Another alert raised over the question keeps both up: closing the
  // innermost would answer that one instead.
  if (alerts.presentingDepth() != awaitedSave_->alertDepth) return;
  // Cleared before the withdrawal, so a further status change during it returns early and closes
  // nothing else. The flag is likewise set first, for askUntilSettled to find when ask returns.
  awaitedSave_.reset();
  settledWhileAsking_ = true;
  alerts.withdrawInnermost();
}

void NoteDeparture::showAudioCloseNotice() {
  NoteDocumentEnvironment& d = environment_;
  d.bringRecordingPanelToFront();
  // A pending capture control takes precedence, even when the capture also still has to be ended.
  if (d.captureControlPending())
    owner_.note().setStatus(kCaptureOutcomeUnknown);
  else if (d.audioCaptureRequiresEnd())
    owner_.note().setStatus("");
  else
    owner_.note().setStatus(kCloseRecordingFirst);
  owner_.publish();
}

// Tolerates empty slots, so it can run after a recovery has already finished. Each coordinator is
// taken out of its slot before retire(), and releaseLater receives it so that this call does not
// destroy it.
void NoteDeparture::retireNoteRecovery(bool releaseEditor) {
  NoteState& note = owner_.note();
  owner_.history().retireHistoryComparison();
  if (std::shared_ptr<NoteInputReleaseCoordinator> release = std::move(note.noteInputRelease)) {
    note.noteInputRelease.reset();
    release->retire();
    owner_.releaseLater(std::move(release));
  }
  if (std::shared_ptr<NoteSaveRecoveryCoordinator> save = std::move(note.noteSaveRecovery)) {
    note.noteSaveRecovery.reset();
    save->retire();
    owner_.releaseLater(std::move(save));
  }
  // The editor is drained last, once both slots are empty and its pending mark is cleared.
  if (NoteEditorHost* editor = owner_.editor(); releaseEditor && editor != nullptr) {
    editor->setRecoveryPending(false);
    editor->drainRemote();
  }
}

}  // namespace norvale
