/*
 * Decides whether the application may quit and drives whatever must be finished first. An
 * evaluation asks the quit traps, then hands a snapshot of the owners' state to decideTermination
 * and carries out the one effect it names. An effect that needs time starts a flow and leaves the
 * answer owed; when the flow ends, it evaluates again or refuses. pendingFlow_ numbers the way out
 * or guarded exit that owes the answer, so reports from replaced flows fall away, and evaluating_
 * holds back an answer that arrives while an evaluation is still on the stack.
 */
#include "app/TerminationGuard.h"

#include <algorithm>
#include <array>
#include <nlohmann/json.hpp>
#include <utility>

#include "app/AppDelegate.h"
#include "app/AppTimers.h"
#include "app/LaunchSequence.h"
#include "app/WindowState.h"
#include "app/lifecycle/TerminationRules.h"
#include "base/lifecycle/QuitTrap.h"
#include "base/log/Log.h"
#include "features/folders/flows/FolderState.h"
#include "features/local-backend/flows/LocalBackendController.h"
#include "features/notes/editor/host/NoteEditorHost.h"
#include "features/session/client/APIClient.h"
#include "features/shell/host/MissionControlMonitor.h"
#include "features/shell/host/ShellHost.h"
#include "features/shell/window/LaunchCover.h"
#include "platform/ui/AlertPresenter.h"

namespace norvale {

namespace {

constexpr char kStay[] = "キャンセル";
// The only button of a question without ways out; ask() then returns none and the quit is refused.
constexpr char kNoticeClose[] = "閉じる";
// The waiting alert's one button after a signal: quit without waiting.
constexpr char kQuitNow[] = "終了";

constexpr char kTranscriptDraftStatus[] =
    "文字起こしの訂正を保存またはキャンセルしてから終了してください。";
constexpr char kChatSendUnknownStatus[] =
    "前の質問の送信結果が未確認のため、終了できません。同じ内容を再送して結果を確認してから終了"
    "してください。（確認コード: CHAT_SEND_OUTCOME_UNKNOWN）";

// Taken afresh for each evaluation, because the flow that led to it has usually just changed this
// state.
TerminationInputs gather(AppDelegate& d) {
  AppOwners& owners = d.owners();
  const ChatState& chat = d.owners().chat->chatState();
  TerminationInputs inputs;
  inputs.noteFolderOpening = owners.home->homeState().noteFolderOpening.has_value();
  inputs.noteFolderAction = owners.home->noteFolderPanel().open;
  inputs.noteTrashAction = owners.home->trashPanel().open;
  inputs.transcriptDraft = owners.recording->transcriptDraft();
  inputs.selectedChatEntryPending = chat.selectedChatEntryPending.has_value();
  inputs.selectedChatClosing = chat.selectedChatClosing.has_value();
  inputs.selectedChatReturnPending = chat.selectedChatReturnPending.has_value();
  inputs.selectedChatPresented = chat.selectedChatPresented;
  // evaluate() sets this flag itself before it starts an exit, so an evaluation that comes in
  // while the exit runs can see it. templateQuitPending below works the same way for the template
  // editor.
  inputs.exitRequestPending = d.launch().exitRequestPending;
  inputs.chatCoordinator = owners.chat->coordinatorPresent();
  // The coordinator's presence is read first: without one, the chat owner is not asked and both
  // inputs are false.
  inputs.chatCanCloseSelected = inputs.chatCoordinator && owners.chat->canCloseSelected();
  inputs.chatSendIntent = inputs.chatCoordinator && owners.chat->sendIntent();
  // Without a files screen this is false, so a missing screen never counts as one that cannot be
  // left.
  inputs.folderFilesCannotLeave =
      owners.folders->filesPresent() && !owners.folders->filesCanLeave();
  inputs.folderEntryPending = owners.folders->screenState().folderEntryPending.has_value();
  inputs.foldersPresent = owners.folders->foldersPresent();
  inputs.foldersPendingOperation =
      inputs.foldersPresent && owners.folders->foldersPendingOperation();
  inputs.noteTitleQuitPending = owners.notes->noteTitleQuitPending();
  inputs.pendingTitleAutosaves = owners.notes->pendingTitleAutosaves();
  inputs.mainWindow = d.windows().window != nullptr;
  inputs.workspaceClient = owners.account->accountState().workspaceClient != nullptr;
  inputs.templateQuitPending = d.launch().templateQuitPending;
  inputs.recipeBusyOpening = owners.recipes->recipeBusyOpening();
  inputs.recipeEditorOpening = owners.recipes->recipeEditorOpening();
  inputs.recipeEditorOpen = owners.recipes->recipeEditorOpen();
  inputs.recipeEditorExitPending = owners.recipes->recipeEditorExitPending();
  inputs.recipeEntryPending = owners.recipes->recipeEntryPending();
  inputs.recipeResultOpening = owners.recipes->recipeResultOpening();
  inputs.recipePanel = owners.recipes->recipePanelOpen();
  inputs.templateEditorOpenOrOpening =
      owners.recipes->templateEditorOpen() || owners.recipes->templateOpening();
  inputs.templateExitPending = owners.recipes->templateExitPending();
  inputs.settingsOpen = d.owners().settings->settingsOpen();
  inputs.metadataSheet = owners.activity->metadataSheet().has_value();
  inputs.auxiliaryPanel = d.windows().auxiliaryPanel != nullptr;
  return inputs;
}

}  // namespace

// Returns later when a flow owes the answer, otherwise the answer itself. A fresh request starts
// with empty trap sets and settled input; a follow-up through reevaluate() skips both steps.
TerminateReply TerminationGuard::evaluate() {
  AppDelegate& d = delegate_;
  AppOwners& owners = d.owners();
  // A follow-up must keep the sets: if they were emptied here, a trap that cleared and holds again
  // would be asked without end within one quit.
  if (!continuing_) {
    cleared_.clear();
    askedAgain_.clear();
    // The quit's key is handled here while keys typed before it may still
    // be on their way to a page: the pages that took keys since they last
    // settled hand over what they hold first, and the quit is decided on
    // that.
    if (inputUnsettled()) {
      log::info(log::Domain::lifecycle, "the quit waits for the pages to take the keys before it");
      settleInput();
      return TerminateReply::later;
    }
  }
  // Raised before the traps and effects, since either may run a completion at once. Each way out
  // of this function below must lower it again, or later answers would be posted instead of given
  // directly.
  ++evaluating_;
  if (const std::optional<TerminateReply> held = askTraps()) {
    --evaluating_;
    return *held;
  }
  const TerminationDecision decision = decideTermination(gather(d));
  // The decision's own reply stands unless the discard check at the end of the switch replaces it.
  TerminateReply reply = decision.reply;
  switch (decision.effect) {
    case TerminationEffect::none:
      break;
    case TerminationEffect::noteFolderDepartureBlocked:
      owners.home->noteFolderDepartureBlocked();
      break;
    case TerminationEffect::noteTrashDepartureBlocked:
      owners.home->noteTrashDepartureBlocked();
      break;
    case TerminationEffect::transcriptDraftStatus:
      owners.notes->setNoteStatus(kTranscriptDraftStatus);
      owners.recording->bringPanelToFront();
      break;
    case TerminationEffect::chatSendUnknownStatus:
      owners.notes->setNoteStatus(kChatSendUnknownStatus);
      // Published at once so that the page shows the new status while the quit is refused.
      d.publishShell(false);
      break;
    case TerminationEffect::closeSelectedChat: {
      // Set before the close starts: the completion may run inside the call, and a flag set after
      // that would stay on with nothing left to clear it.
      d.launch().exitRequestPending = true;
      owners.home->closeSelectedChat({}, flowCompletion([this](bool closed) {
                                       // Cleared before the next evaluation, which would otherwise
                                       // still see this exit as under way.
                                       delegate_.launch().exitRequestPending = false;
                                       if (closed)
                                         reevaluate();
                                       else
                                         answer(false);
                                     }));
      break;
    }
    case TerminationEffect::flushTitles:
      // While this is set, another evaluation answers later and starts no second flush.
      // flushTitles() clears it when the flush ends or fails.
      owners.notes->setNoteTitleQuitPending(true);
      flushTitles();
      break;
    case TerminationEffect::filesDepartureBlocked:
      owners.folders->filesDepartureBlocked();
      break;
    case TerminationEffect::foldersDepartureBlocked:
      owners.folders->foldersDepartureBlocked();
      break;
    case TerminationEffect::exitRecipeEditor:
      d.launch().exitRequestPending = true;
      exitRecipeEditor();
      break;
    case TerminationEffect::closeRecipeResult:
      d.launch().exitRequestPending = true;
      closeRecipeResult();
      break;
    case TerminationEffect::exitTemplateEditor:
      // This exit has its own flag instead of exitRequestPending, and its completion acts only
      // while the flag is still set.
      d.launch().templateQuitPending = true;
      exitTemplateEditor();
      break;
    case TerminationEffect::exitSettings:
      d.launch().exitRequestPending = true;
      // The settings exit guard owes the answer from here on.
      owners.settings->requestSettingsExit(true, true);
      break;
    case TerminationEffect::closePanelsThenConfirmDiscard:
      // Either panel may be the one that is open, so each is tested before it is closed.
      if (owners.activity->metadataSheet()) owners.activity->closeMetadataSheet();
      if (d.windows().auxiliaryPanel) d.closeAuxiliaryPresentationOnly();
      [[fallthrough]];
    case TerminationEffect::confirmDiscard:
      // The one effect that settles the quit within the evaluation: no flow starts, and the
      // owner's answer becomes the reply.
      reply = owners.notes->confirmDiscard(false) ? TerminateReply::now : TerminateReply::cancel;
      break;
  }
  --evaluating_;
  return reply;
}

// Puts at most one question per evaluation. With two traps holding, the first evaluation asks the
// first; once its way out clears, the next evaluation starts from the front again, passes the
// first and asks the second.
std::optional<TerminateReply> TerminationGuard::askTraps() {
  AppDelegate& d = delegate_;
  // A copy: a question's nested loop may run anything.
  const std::vector<std::shared_ptr<QuitTrap>> traps = d.owners().quitTraps;
  // The shared pointers in the copy also keep a trap alive while its own question is up, even if
  // the owners drop it meanwhile.
  for (const std::shared_ptr<QuitTrap>& trap : traps) {
    std::optional<QuitQuestion> question = trap->quitQuestion();
    if (!question) continue;
    if (cleared_.count(trap.get())) {
      log::warning(log::Domain::lifecycle, "a quit trap holds again after its way out cleared it");
      return TerminateReply::cancel;
    }
    const std::optional<std::size_t> way = ask(*question);
    if (!way) return TerminateReply::cancel;
    takeWayOut(trap.get(), question->waysOut[*way]);
    return TerminateReply::later;
  }
  return std::nullopt;
}

// The serial and wayOut_ are set before take() is called, so a way out that reports inside the
// call already finds itself owed. It then settles at once, and the check after the call sees that
// no waiting alert is needed.
void TerminationGuard::takeWayOut(const QuitTrap* trap, const QuitWayOut& way) {
  const std::uint64_t serial = ++flowSerial_;
  pendingFlow_ = serial;
  wayOut_ = WayOutTaken{serial, trap, way.waiting, std::nullopt, std::nullopt};
  WeakPtr<AppDelegate> weak = delegate_.weakPtr();
  // The callback holds a raw this, which is valid only while the delegate lives; hence the weak
  // pointer is tested before any member is read.
  way.take([this, weak, serial](QuitWayOutResult result) {
    // Only the way out still owed (a person who stayed or a later flow
    // replaced it), and only its first report.
    if (weak.get() == nullptr || pendingFlow_ != serial || !wayOut_ || wayOut_->serial != serial ||
        wayOut_->reported)
      return;
    if (wayOut_->alertDepth) {
      // Its alert closes first; showWaiting settles once run() returned.
      wayOut_->reported = result;
      AlertPresenter& alerts = delegate_.services().alerts;
      // Withdraws only if the waiting alert is on top. If it opened at depth 1 and another alert
      // has since opened over it, the depth is 2 and nothing is withdrawn; the stored report is
      // settled when the waiting alert's run() returns.
      if (alerts.presentingDepth() == *wayOut_->alertDepth) alerts.withdrawInnermost();
      return;
    }
    settleWayOut(result);
  });
  // Nothing to show if the way out has already settled, another flow has replaced it, or it came
  // without a waiting text.
  if (pendingFlow_ != serial || !wayOut_ || wayOut_->serial != serial || !wayOut_->waiting) return;
  // After the evaluation that owes the answer has returned: the alert's
  // nested loop must not run inside it. The delegate owns this guard.
  delegate_.services().main.post([this, weak, serial] {
    if (weak.get() != nullptr) showWaiting(serial);
  });
}

// Runs as a posted task, so the way out may have reported or been replaced since it was taken;
// then no alert appears.
void TerminationGuard::showWaiting(std::uint64_t serial) {
  if (pendingFlow_ != serial || !wayOut_ || wayOut_->serial != serial || wayOut_->reported) return;
  AppDelegate& d = delegate_;
  AlertPresenter& alerts = d.services().alerts;
  const bool ending = d.termination().ending();
  // Copied, because wayOut_ can be reset or replaced while the alert's nested loop runs.
  const QuitWait waiting = *wayOut_->waiting;
  // Recorded before run(), which returns only when the alert has closed. With no alert up, the
  // depth is 0 and this one gets 1.
  wayOut_->alertDepth = alerts.presentingDepth() + 1;
  // The count tells a person's click from a withdrawal, which the alert's result does not show
  // here: 3 before and 4 after means a person answered, 3 and 3 means the program closed it.
  const int answersBefore = alerts.personAnswers();
  alerts.run({waiting.message, waiting.reason, ending ? kQuitNow : kStay, ""});
  const bool personAnswered = alerts.personAnswers() > answersBefore;
  if (pendingFlow_ != serial || !wayOut_ || wayOut_->serial != serial) return;
  // From here a report settles directly instead of being stored for an alert that is gone.
  wayOut_->alertDepth.reset();
  // A report that came while the alert was up wins over the button.
  if (const std::optional<QuitWayOutResult> reported = wayOut_->reported) {
    settleWayOut(*reported);
    return;
  }
  // Closed by the signal's answer point, not by a person: the way out goes
  // on, and the deadline ends what it has not finished.
  if (!personAnswered) return;
  // Forgotten before the answer is given, so a late report no longer matches and is ignored.
  wayOut_.reset();
  pendingFlow_ = 0;
  // Uses the value read before the alert opened, so the answer fits the button that was shown even
  // if a signal came while it was up.
  if (ending) {
    log::info(log::Domain::lifecycle, "quitting without waiting for a way out, after a signal");
    answer(true);
    return;
  }
  // The person stays; what the way out started goes on, its report unheard.
  answer(false);
}

// Needs wayOut_ to be set; both callers check that. The state is released before the switch
// because reevaluate() may take the next trap's way out, which fills wayOut_ and pendingFlow_
// again.
void TerminationGuard::settleWayOut(QuitWayOutResult result) {
  const QuitTrap* trap = wayOut_->trap;
  wayOut_.reset();
  pendingFlow_ = 0;
  switch (result) {
    case QuitWayOutResult::cleared:
      // Recorded before evaluating again, so that askTraps() refuses if this trap still holds.
      cleared_.insert(trap);
      reevaluate();
      return;
    case QuitWayOutResult::refused:
      answer(false);
      return;
    case QuitWayOutResult::askAgain:
      // insert() reports false for a trap already in the set: the first failure is entered and
      // asked about, the second refuses the quit.
      if (!askedAgain_.insert(trap).second) {
        log::warning(log::Domain::lifecycle, "a quit trap's way out failed twice within one quit");
        answer(false);
        return;
      }
      reevaluate();
      return;
  }
}

// Returns an index into question.waysOut, or none to stay. Only the first two ways out get a
// button, which leaves the third button for staying.
std::optional<std::size_t> TerminationGuard::ask(const QuitQuestion& question) {
  AppDelegate& d = delegate_;
  AlertRequest request{question.message, question.reason, kNoticeClose, ""};
  const std::size_t ways = std::min<std::size_t>(question.waysOut.size(), 2);
  // One way out: staying is the default (and Escape's). Two: the first way
  // out is the default, the second beside it, staying answers Escape.
  std::array<AlertChoice, 2> choiceOf{AlertChoice::second, AlertChoice::second};
  // After a signal there is no staying: the ways out alone, the first the
  // default (and what any other closing answers).
  const bool ending = d.termination().ending();
  if (ending && ways > 0) {
    request.firstButton = question.waysOut[0].label;
    if (ways == 2) request.secondButton = question.waysOut[1].label;
    choiceOf = {AlertChoice::first, AlertChoice::second};
  } else if (ways == 1) {
    request.firstButton = kStay;
    request.secondButton = question.waysOut[0].label;
  } else if (ways == 2) {
    request.firstButton = question.waysOut[0].label;
    request.secondButton = question.waysOut[1].label;
    request.thirdButton = kStay;
    choiceOf = {AlertChoice::first, AlertChoice::second};
  }
  // An index beyond the ways shown is ignored. The request names the button, not the index: with
  // one way out and no signal, index 0 becomes the second button.
  if (question.keepsWork && *question.keepsWork < ways)
    request.keepsWork = choiceOf[*question.keepsWork];
  // The pages' commands from before the question are stale after it.
  d.advanceShellContextEpoch();
  d.publishShell(false);
  const AlertChoice choice = d.services().alerts.run(request);
  // Advanced again, so that commands the pages sent while the alert was up are stale as well.
  d.advanceShellContextEpoch();
  d.publishShell(false);
  // A button that belongs to no way out means staying: with two ways out the third button matches
  // neither entry, and with one way out the first button does not.
  for (std::size_t way = 0; way < ways; ++way)
    if (choiceOf[way] == choice) return way;
  return std::nullopt;
}

// The old value of continuing_ is put back afterwards, so a nested follow-up does not change how
// the outer one is treated and the next request from outside counts as fresh.
void TerminationGuard::reevaluate() {
  const bool continuing = std::exchange(continuing_, true);
  const TerminateReply reply = evaluate();
  continuing_ = continuing;
  switch (reply) {
    case TerminateReply::now:
      answer(true);
      break;
    case TerminateReply::cancel:
      answer(false);
      break;
    case TerminateReply::later:
      break;  // the flow this evaluation started owes the answer
  }
}

void TerminationGuard::answer(bool quit) {
  AppDelegate& d = delegate_;
  if (evaluating_ == 0) {
    d.termination().reply(quit);
    return;
  }
  // A completion that came back inside the evaluation that started its flow
  // (or inside one nested in it): the owed answer exists only once the
  // outermost evaluation has said *later*.
  WeakPtr<AppDelegate> weak = d.weakPtr();
  // Captures only the weak pointer, so the task does nothing if the delegate is gone by the time
  // it runs.
  d.services().main.post([weak, quit] {
    if (AppDelegate* self = weak.get()) self->termination().reply(quit);
  });
}

// Not numbered through flowCompletion(); noteTitleQuitPending keeps a second flush away instead.
// The coroutine takes its values as parameters, which live in its frame, whereas a lambda's
// captures would end with the lambda object.
void TerminationGuard::flushTitles() {
  AppDelegate& d = delegate_;
  WeakPtr<AppDelegate> weak = d.weakPtr();
  d.tasks().spawn(
      [](TerminationGuard& guard, WeakPtr<AppDelegate> weak) -> Task<void> {
        if (weak.get() == nullptr) co_return;
        const bool stillPending = co_await weak->owners().notes->flushTitleAutosaves();
        // The delegate may have gone during the wait, so it is looked up again here and once more
        // after the alert.
        AppDelegate* self = weak.get();
        if (self == nullptr) co_return;
        // Cleared on both paths before anything is evaluated, or the next evaluation would take
        // the flush for still running.
        self->owners().notes->setNoteTitleQuitPending(false);
        if (!stillPending) {
          guard.reevaluate();
          co_return;
        }
        // After a signal the titles cannot be kept: only discarding is offered.
        const bool ending = self->termination().ending();
        AlertRequest request{"保存できていないタイトルがあります",
                             "このまま進むと、保存できていないタイトルの変更が失われます。",
                             "編集に戻る", "破棄して終了"};
        if (ending) {
          // Discarding moves to the first button, so first no longer means keep editing; that is
          // why the choice below is tested together with ending.
          request.firstButton = request.secondButton;
          request.secondButton.clear();
        }
        const AlertChoice choice = self->services().alerts.run(request);
        self = weak.get();
        if (self == nullptr) co_return;
        if (!ending && choice == AlertChoice::first) {
          guard.answer(false);
          co_return;
        }
        // Gives up the unsaved titles before the next evaluation, which would otherwise find them
        // pending and flush again.
        self->owners().account->retireNoteTitleDrafts();
        guard.reevaluate();
      }(*this, weak),
      [weak](std::exception_ptr error) {
        log::caught(log::Domain::app, "flushing titles before quitting", error);
        if (AppDelegate* self = weak.get()) {
          // A failed flush refuses the quit; without this reply the answer would stay owed and the
          // pending flag set.
          self->owners().notes->setNoteTitleQuitPending(false);
          self->termination().reply(false);
        }
      });
}

// A page that does not exist counts as settled.
bool TerminationGuard::inputUnsettled() {
  const WindowState& windows = delegate_.windows();
  return (windows.editor && windows.editor->inputUnsettled()) ||
         (windows.shell && windows.shell->inputUnsettled());
}

void TerminationGuard::settleInput() {
  AppDelegate& d = delegate_;
  // The value is ignored: settling can only lead to a new evaluation. That one counts as
  // continuing, so keys typed meanwhile do not start another wait.
  std::function<void(bool)> completion = flowCompletion([this](bool) { reevaluate(); });
  d.tasks().spawn(
      [](WeakPtr<AppDelegate> weak, std::function<void(bool)> completion) -> Task<void> {
        // One page after the other, each within its second: the note editor
        // (its typing) and the shell page (the title and the folder text).
        if (AppDelegate* self = weak.get(); self && self->windows().editor)
          co_await self->windows().editor->settleInput();
        // Looked up again, since the delegate or its window may have gone while the editor
        // settled.
        if (AppDelegate* self = weak.get(); self && self->windows().shell)
          co_await self->windows().shell->settleInput();
        if (weak.get() == nullptr) co_return;
        log::info(log::Domain::lifecycle, "the pages took the keys before the quit");
        completion(true);
      }(d.weakPtr(), std::move(completion)));
}

void TerminationGuard::exitRecipeEditor() {
  AppDelegate& d = delegate_;
  auto completion = flowCompletion([this](bool closed) {
    delegate_.launch().exitRequestPending = false;
    if (closed)
      reevaluate();
    else
      answer(false);
  });
  // When the exit cannot start, the refusal is given here: the flow is released and the flag
  // cleared, so no later evaluation sees an exit under way.
  if (!d.owners().recipes->requestRecipeEditorExit(false, completion)) {
    pendingFlow_ = 0;
    d.launch().exitRequestPending = false;
    answer(false);
  }
}

// Unlike the two editor exits, this one returns no sign of whether it started; the answer depends
// on the completion alone.
void TerminationGuard::closeRecipeResult() {
  AppDelegate& d = delegate_;
  d.owners().recipes->closeRecipeResult(flowCompletion([this](bool closed) {
    delegate_.launch().exitRequestPending = false;
    if (closed)
      reevaluate();
    else
      answer(false);
  }));
}

void TerminationGuard::exitTemplateEditor() {
  AppDelegate& d = delegate_;
  auto completion = flowCompletion([this](bool closed) {
    // If the flag was cleared elsewhere in the meantime, this exit no longer speaks for the quit.
    if (!delegate_.launch().templateQuitPending) return;
    delegate_.launch().templateQuitPending = false;
    if (!closed) {
      answer(false);
      return;
    }
    delegate_.owners().recording->finishCloseAudio(false);
    reevaluate();
  });
  const bool started = d.owners().recipes->requestTemplateExit(false, false, completion);
  if (!started) pendingFlow_ = 0;
  // A flag still set means the completion has not run inside the call, so the refusal has to come
  // from here.
  if (!started && d.launch().templateQuitPending) {
    d.launch().templateQuitPending = false;
    answer(false);
  }
}

// Calling this makes the earlier flow stale at once: if flow 3 is owed and flow 4 is created, a
// report from 3 finds 4 and returns. Numbers start at 1, so 0 can mean that none is owed.
std::function<void(bool)> TerminationGuard::flowCompletion(std::function<void(bool)> completion) {
  const std::uint64_t flow = ++flowSerial_;
  pendingFlow_ = flow;
  WeakPtr<AppDelegate> weak = delegate_.weakPtr();
  return [this, weak, flow, completion = std::move(completion)](bool value) {
    // Only the flow still owed, and only its first report: the answer is
    // given once even when an owner reports twice or late.
    if (weak.get() == nullptr || pendingFlow_ != flow) return;
    // Released before the completion runs, because that may start the next flow, whose number must
    // not be wiped out.
    pendingFlow_ = 0;
    completion(value);
  };
}

void TerminationGuard::teardown() {
  if (tornDown_) return;
  // Set before the first owner is closed, so a call that comes back here during the teardown
  // returns at once.
  tornDown_ = true;
  AppDelegate& d = delegate_;
  AppOwners& owners = d.owners();
  WindowState& windows = d.windows();
  LaunchState& launch = d.launch();

  owners.account->closeMeetingGuide();
  owners.activity->retireMeetingActivityOwner();
  owners.calendar->removeStatusItems();
  owners.summaries->closeSummaryMenu(false);
  launch.terminating = true;
  owners.account->retireNoteTitleDrafts();
  owners.settings->closeTranscriptPreferences();
  if (windows.launchCover) windows.launchCover->finish();
  d.owners().home->abandonListRead();
  if (launch.localBackendController) {
    // Closed while the launch still holds it, and only then released.
    launch.localBackendController->close();
    launch.localBackendController.reset();
  }
  owners.account->cancelLogoutReturn();
  owners.home->invalidateFolders();
  owners.recipes->invalidateRecipes();
  owners.recipes->invalidateTemplateEditing(false);
  owners.settings->cancelSettingsExit();
  owners.calendar->closeRecordingPresentation();
  if (launch.startup) launch.startup->close();
  owners.account->closeRestoringClient();
  owners.settings->resetSettings();
  d.launchSequence().suspendAudioCleanup();
  owners.calendar->closeAll();
  if (windows.missionControlMonitor) windows.missionControlMonitor->stop();
  // Without a window, as when a signal comes before the launch, the login, timers, chat, audio,
  // editor and session client are left alone.
  if (windows.window == nullptr) return;
  owners.account->cancelLogin();
  d.timers().stop();
  owners.home->closeChat(true);
  owners.recording->closeAudio();
  if (windows.editor) windows.editor->revoke(EditorRevokeReason::signedOut);
  // Closed but not released: the account state still refers to the client after the teardown.
  if (const auto& api = owners.account->accountState().api) api->close();
}

}  // namespace norvale
