/*
 * Puts the finished summary of an ended recording into the open note, or leaves it waiting when
 * the application is in no state to take it. applyEndedSummary marks the operation in the
 * recording state, runs EndSummaryApplication with the steps that make the shell inert, apply the
 * candidate and reload the note, then reports the outcome to the flow and frees the pages. One
 * predicate, `current`, decides throughout whether the attempt may go on. reloadAppliedSummary is
 * the shorter path: it only loads the enhanced note again and refreshes the home list.
 */
#include "features/recording/glue/EndedSummaryGlue.h"

#include <exception>
#include <nlohmann/json.hpp>
#include <utility>

#include "base/async/Completion.h"
#include "base/async/TaskScope.h"
#include "base/crypto/UUID.h"
#include "base/json/BridgeValues.h"
#include "base/log/Log.h"
#include "features/account/flows/AccountSession.h"
#include "features/account/flows/AccountSessionIdentity.h"
#include "features/calendar/flows/CalendarFlows.h"
#include "features/home/flows/HomeFlows.h"
#include "features/meetings/flows/MeetingActivityFlows.h"
#include "features/notes/editor/host/EndSummaryApplication.h"
#include "features/notes/editor/host/NoteEditorHost.h"
#include "features/notes/editor/host/SummaryEditor.h"
#include "features/notes/flows/NoteDocumentFlows.h"
#include "features/recipes/flows/RecipeFlows.h"
#include "features/recording/coordinator/EndSummaryFlow.h"
#include "features/recording/flows/RecordingFlows.h"
#include "features/recording/glue/RecordingEnvironment.h"
#include "features/session/client/APIClient.h"
#include "features/settings/flows/SettingsFlows.h"
#include "features/shell/host/ShellHost.h"
#include "platform/panes/WKDocumentModality.h"
#include "platform/ui/MainWindow.h"

namespace norvale {

namespace {

using json = nlohmann::json;

SummaryEditor* summaryEditorOf(NoteEditorHost* host) {
  return host ? host->summaryEditor() : nullptr;
}

// What one attempt remembers of the application when it starts; the reload
// step moves the epoch and the note kind on.
struct Attempt {
  std::string operation;
  // These three pointers are only compared with the application's current objects and not
  // dereferenced, so a replaced window, editor or shell shows up as a mismatch.
  const MainWindow* window = nullptr;
  const NoteEditorHost* editor = nullptr;
  const ShellHost* shell = nullptr;
  // The client of the summary and the account it was asked for.
  SignedInScope scope;
  std::int64_t epoch = 0;
  int segment = 0;
  // No apply of this candidate may have reached the service yet, so the
  // note must still hold the input the summary was made from.
  bool inputProof = false;
  // The coordinator was asked to apply: whatever it answered, it has said
  // so itself.
  bool applyRan = false;
  // Stays false when the reload step leaves early, so a run that completed without the editor
  // showing the new summary does not count as finished.
  bool shown = false;
};

// The pages become live again once nothing else holds them. The lifecycle's
// own modality computation runs first; where it is not built yet this keeps
// a finished summary from leaving the shell and the editor inert.
void releaseDocuments(RecordingEnvironment& d) {
  d.settingsFlows().synchronizeDocumentModality();
  if (d.settingsOpen() || d.documentTransitionRunning() || d.modalSurfaceUp() ||
      d.recordingFlows().recordingState().endSummaryOperation)
    return;
  if (ShellHost* shell = d.shell()) shell->documentModality().set(false, true, {});
  if (SummaryEditor* editor = summaryEditorOf(d.editor()))
    editor->setModalInputInhibited(false, true, {});
}

}  // namespace

Task<void> EndedSummaryGlue::applyEndedSummary(WeakPtr<RecordingEnvironment> environment,
                                               EndSummaryCandidate candidate, Target target) {
  RecordingEnvironment* start = environment.get();
  std::shared_ptr<EndSummaryFlow> startFlow = target.flow.lock();
  std::shared_ptr<APIClient> startClient = target.client.lock();
  // Without a flow there is nobody to tell that the summary waits, so the attempt ends silently.
  if (!start || !startFlow || !startClient) co_return;
  SummaryEditor* editor = summaryEditorOf(start->editor());
  // One application runs at a time. A second candidate, or one that arrives without an editor or a
  // shell, is handed back to the flow to wait.
  if (start->recordingFlows().recordingState().endSummaryOperation || !editor || !start->shell()) {
    startFlow->deferEndSummary(candidate);
    co_return;
  }

  auto attempt = std::make_shared<Attempt>();
  attempt->operation = crypto::UUID::random().lowercaseString();
  attempt->window = start->mainWindow();
  attempt->editor = start->editor();
  attempt->shell = start->shell();
  attempt->scope = {startClient->serial(), startClient->native().lifetimeIdentity(),
                    start->account().workspace(), start->account().userID()};
  attempt->epoch = start->shellContextEpoch();
  attempt->segment = start->noteDocuments()->noteKindSegment();
  // A stored intent means an earlier apply may already have changed the note, so comparing it with
  // the original input would prove nothing.
  attempt->inputProof = !startFlow->endApplyIntentStored();
  // Asked once, at the start: the returned function later tells whether the recording is still the
  // one remembered here. If there is none, `current` does not hold and the steps are not run.
  const std::function<bool()> recording =
      target.rememberRecording ? target.rememberRecording() : std::function<bool()>();
  // Must come before the first call of `current`, which compares endSummaryOperation with this id.
  // From here to the cleanup at the end there is no early return; one would leave the operation
  // set, and later candidates would be deferred.
  start->recordingFlows().beginSummaryApplication(attempt->operation);
  // The strong references are dropped before the first suspension, so a waiting attempt does not
  // keep the flow or the client alive. Their end then shows as a failed lock.
  startFlow.reset();
  startClient.reset();

  const std::weak_ptr<EndSummaryFlow> weakFlow = target.flow;
  const std::weak_ptr<APIClient> weakClient = target.client;
  const std::string meetingID = target.meetingID;
  const std::int64_t generation = target.generation;
  const auto enhanceInputCurrent = target.enhanceInputCurrent;

  // True while the attempt still faces the application it started with: the same operation,
  // window, account, editor, shell and note, with nothing covering the note. It is asked again
  // after suspensions, since each of these can change while a step waits.
  const std::function<bool()> current = [environment, attempt, recording, weakFlow, weakClient,
                                         meetingID, generation, candidate, enhanceInputCurrent] {
    RecordingEnvironment* d = environment.get();
    std::shared_ptr<EndSummaryFlow> flow = weakFlow.lock();
    std::shared_ptr<APIClient> client = weakClient.lock();
    if (!d || !flow || !client) return false;
    if (d->recordingFlows().recordingState().endSummaryOperation != attempt->operation)
      return false;
    // Applies only to a candidate that names its input operation. With inputProof set and no
    // enhanceInputCurrent function, such a candidate is refused, because its input cannot be
    // confirmed.
    if (attempt->inputProof && candidate.inputOperation &&
        !(enhanceInputCurrent && enhanceInputCurrent(*candidate.inputOperation)))
      return false;
    if (d->mainWindow() != attempt->window || !recording || !recording()) return false;
    if (!stillSignedInAs(d->account(), attempt->scope) || d->editor() != attempt->editor ||
        d->shell() != attempt->shell)
      return false;
    // The generation stays fixed for the whole attempt, whereas the epoch and the segment are
    // compared with values that the reload step updates for its own changes.
    if (d->noteDocuments()->noteRequestGeneration() != generation ||
        d->shellContextEpoch() != attempt->epoch ||
        d->noteDocuments()->noteKindSegment() != attempt->segment)
      return false;
    if (d->noteDocuments()->openNoteID() != meetingID) return false;
    if (d->shellScreen() != ShellScreen::note || !d->shellOperational() || d->terminating() ||
        d->settingsOpen() || d->meetingActivity().metadataSheet() || d->auxiliaryPanelUp())
      return false;
    if (!d->mainWindow() || d->modalSurfaceUp() || d->documentTransitionRunning()) return false;
    RecipeFlows& recipes = d->recipeFlows();
    if (recipes.recipePanelOpen() || recipes.recipeEditorOpen() || recipes.templateEditorOpen())
      return false;
    if (!d->sessionUsable()) return false;
    return flow->acceptsEndSummary(candidate);
  };

  const auto inhibitShell = [environment, attempt]() -> Task<bool> {
    RecordingEnvironment* d = environment.get();
    if (!d || d->shell() != attempt->shell) co_return false;
    // A pointer copy, as in the summary switch: a reference captured by
    // reference in a coroutine lambda reached set() with another object's
    // address there.
    WKDocumentModality* modality = &d->shell()->documentModality();
    // The modality answers every request: the page, its deadline or a
    // displacing request.
    co_return co_await CompletionAwaiter<bool>(
        [modality](Completion<bool> completion, const TaskContext&) -> std::function<void()> {
          modality->set(true, false,
                        [completion](bool confirmed) { completion.resolve(confirmed); });
          return {};
        });
  };

  const auto apply = [weakFlow, candidate,
                      attempt](EndSummaryApplication::Guard guard) -> Task<bool> {
    // Set before the flow is even looked up, so it remains true when the apply answers false or
    // throws. The outcome step relies on it to avoid deferring on top of what the flow has
    // reported.
    attempt->applyRan = true;
    // The flow is locked only while the task is created and is not held across the await. A flow
    // that is already gone gives a task that answers false.
    Task<bool> performed = [&]() -> Task<bool> {
      std::shared_ptr<EndSummaryFlow> flow = weakFlow.lock();
      if (!flow) return []() -> Task<bool> { co_return false; }();
      return flow->performEndSummary(candidate, std::move(guard));
    }();
    co_return co_await std::move(performed);
  };

  const auto replace = [environment, attempt, current, weakFlow, candidate, meetingID,
                        generation]() -> Task<void> {
    RecordingEnvironment* d = environment.get();
    if (!d) co_return;
    // The summary is in the note: its ready notification would only repeat
    // what the user sees.
    d->calendar().cancelSummaryNotification(meetingID);
    // The note now holds the applied summary: the old input can no longer
    // match.
    attempt->inputProof = false;
    // The attempt's copy changes before the application's, so the attempt expects the new segment
    // by the time others can see it.
    attempt->segment = 1;
    d->setNoteKindSegment(1);
    d->setNoteStatus(kReloading);
    d->publishShell(false);
    // Publishing can run other code, so the environment is fetched again before use.
    d = environment.get();
    if (!d) co_return;
    // Takes over the epoch left by the publish. If that moved it from 12 to 13, an attempt still
    // holding 12 would fail the `current` check that follows.
    attempt->epoch = d->shellContextEpoch();
    if (!current()) co_return;
    // Read before the load, which may bind the editor to a new session; the wait below needs the
    // old id to tell the two apart. `current` has just confirmed the editor host, so it is not
    // null here.
    const std::optional<Binding>& binding = d->editor()->binding();
    const std::string previous = binding ? binding->sessionID() : std::string();
    // Stays empty when the flow is gone or has no confirmed revision for this candidate.
    std::optional<std::int64_t> revision;
    if (std::shared_ptr<EndSummaryFlow> flow = weakFlow.lock())
      revision = flow->confirmedSummaryRevision(candidate);
    co_await d->noteDocuments()->load(meetingID, generation, "ENHANCED", true, false, revision);
    // The load suspends, so the environment, the attempt and the editor are all looked up again.
    d = environment.get();
    if (!d || !current()) co_return;
    SummaryEditor* editor = summaryEditorOf(d->editor());
    if (!editor) co_return;
    attempt->shown =
        co_await editor->awaitSummaryReplacement(attempt->operation, previous, current);
  };

  bool completed = false;
  // When the check already fails here, no step runs, but the cleanup at the end still does.
  if (current()) {
    try {
      completed = co_await EndSummaryApplication::run(attempt->operation, *editor, current,
                                                      inhibitShell, apply, replace);
    } catch (const std::exception& error) {
      // The exception leaves `completed` false and stops here, so the cleanup below is still
      // reached.
      log::warning(log::Domain::summaries,
                   std::string("the summary was not written: ") + error.what());
    }
  }

  // The flow hears an outcome only while the attempt is current. Completed and shown finishes with
  // true. Completed but not shown defers and finishes with false. An apply that ran without
  // completing only finishes with false, and an attempt that never reached the apply defers first.
  if (current()) {
    if (std::shared_ptr<EndSummaryFlow> flow = weakFlow.lock()) {
      if (completed && attempt->shown) {
        flow->finishEndSummary(candidate, true);
        if (RecordingEnvironment* d = environment.get()) d->homeFlows().refreshList();
      } else {
        // An apply that did not go through has shown its own outcome; only
        // an attempt that never got that far says the summary waits.
        if (!attempt->applyRan || completed) flow->deferEndSummary(candidate);
        flow->finishEndSummary(candidate, false);
      }
    }
  }

  RecordingEnvironment* d = environment.get();
  // Another operation in this place means the state no longer belongs to this attempt, so it must
  // not be ended or released from here.
  if (!d || d->recordingFlows().recordingState().endSummaryOperation != attempt->operation)
    co_return;
  d->recordingFlows().endSummaryApplication(attempt->operation);
  // The summary hold is released only on the same host, and only if it still carries this
  // operation; a hold taken by another one stays.
  if (d->editor() == attempt->editor) {
    SummaryEditor* held = summaryEditorOf(d->editor());
    if (held && held->summaryOperation() == attempt->operation)
      held->releaseSummaryOperation(attempt->operation);
  }
  // Must follow endSummaryApplication, since releaseDocuments does not free the pages while an
  // operation is still set.
  releaseDocuments(*d);
  d->publishShell(false);
}

void EndedSummaryGlue::reloadAppliedSummary(RecordingEnvironment& d, std::string meetingID,
                                            std::int64_t generation,
                                            std::weak_ptr<APIClient> client,
                                            std::optional<std::int64_t> summaryRevision) {
  std::shared_ptr<APIClient> api = client.lock();
  NoteEditorHost* editor = d.editor();
  // A reload would replace what the editor shows, so a draft or a pending chat undo prevents it.
  // The function then returns without reporting anything.
  if (!isAccountClient(d.account(), api) || !d.shellOperational() ||
      d.shellScreen() != ShellScreen::note ||
      d.noteDocuments()->noteRequestGeneration() != generation ||
      d.noteDocuments()->openNoteID() != meetingID || !editor || editor->hasPendingChatUndo() ||
      editor->hasEditorDraft() || !d.sessionUsable())
    return;
  d.setNoteKindSegment(1);
  d.setNoteStatus(kReloading);
  d.publishShell(false);
  // The lambda captures nothing and takes its values as parameters, which are kept in the
  // coroutine's own frame. Captures would live in the temporary closure, which is gone while the
  // load is still waiting.
  d.tasks().spawn([](WeakPtr<RecordingEnvironment> environment, std::string meetingID,
                     std::int64_t generation, std::weak_ptr<APIClient> client,
                     std::optional<std::int64_t> revision) -> Task<void> {
    RecordingEnvironment* d = environment.get();
    if (!d) co_return;
    co_await d->noteDocuments()->load(meetingID, generation, "ENHANCED", true, false, revision);
    // The user may have moved on during the load, so the client, generation, screen and note are
    // compared again before the list is refreshed.
    d = environment.get();
    std::shared_ptr<APIClient> api = client.lock();
    if (!d || !isAccountClient(d->account(), api) ||
        d->noteDocuments()->noteRequestGeneration() != generation ||
        d->shellScreen() != ShellScreen::note || d->noteDocuments()->openNoteID() != meetingID)
      co_return;
    d->homeFlows().refreshList();
  }(d.weakPtr(), std::move(meetingID), generation, std::move(client), summaryRevision));
}

}  // namespace norvale
