/*
 * Adapters that let one recording flow ask about, and report to, the application around it.
 * Admission compares what the flow was bound to with what the environment and owner hold at the
 * moment of each call. The note side passes state to the owner and fetches the language block and
 * title suspension, while the summary side forwards summary events to the calendar and the
 * ended-summary glue. Bindings are fixed at construction, so a flow for another note, account or
 * client needs new adapters.
 */
#include "features/recording/glue/RecordingOwnerFlowHosts.h"

#include <nlohmann/json.hpp>
#include <utility>

#include "features/account/flows/AccountSession.h"
#include "features/calendar/flows/CalendarFlows.h"
#include "features/notes/flows/NoteDocumentFlows.h"
#include "features/recording/capture/native/AudioFlowCapture.h"
#include "features/recording/coordinator/AudioDeviceHost.h"
#include "features/recording/coordinator/NativeAudioFlowCoordinator.h"
#include "features/recording/glue/NoteGenerationEntry.h"
#include "features/recording/glue/RecordingEnvironment.h"
#include "features/recording/glue/RecordingPanelSettings.h"
#include "features/recording/panel/settings/SettingsPreferencesCoordinator.h"
#include "features/session/client/APIClient.h"

namespace norvale {

using json = nlohmann::json;

bool RecordingOwner::FlowAdmission::canAct() const {
  RecordingEnvironment* d = b_.environment.get();
  std::shared_ptr<APIClient> client = b_.client.lock();
  RecordingOwner* owner = b_.owner.get();
  if (!d || !client || !owner) return false;
  // A flow that has been replaced still holds its old binding; comparing it with the owner's
  // present one refuses it even though the owner is alive.
  if (owner->state_.audioBinding != b_.binding || !owner->flow_) return false;
  const AccountSession account = d->account();
  // The same sign-in also holds the account to the workspace it had when
  // the flow was made, which must be the flow's own.
  if (!stillSignedInAs(account, b_.scope) || b_.scope.workspace != b_.workspaceID) return false;
  if (d->noteDocuments()->noteRequestGeneration() != b_.generation) return false;
  if (d->noteDocuments()->openNoteID() != b_.meetingID) return false;
  // With the shell down, the flow may act only if the owner recorded this very binding as the one
  // recording through the failure.
  return d->shellOperational() || owner->state_.shellFailureRecordingBinding == b_.binding;
}

bool RecordingOwner::FlowAdmission::canApply() const {
  RecordingEnvironment* d = b_.environment.get();
  return d && d->editor() != nullptr;
}

std::optional<CapturePreferences> RecordingOwner::FlowAdmission::capturePreferences() const {
  RecordingEnvironment* d = b_.environment.get();
  std::shared_ptr<APIClient> client = b_.client.lock();
  if (!d || !client) return CapturePreferences::unconfigured();
  return CapturePreferencesStore(d->userDefaults())
      .recordingValue(client->deviceScopeKey(), b_.workspaceID);
}

void RecordingOwner::FlowNote::statePublished(json state) {
  RecordingOwner* owner = b_.owner.get();
  std::shared_ptr<NativeAudioFlowCoordinator> flow = b_.flow.lock();
  if (owner && flow) owner->update(flow, b_.binding, std::move(state));
}

std::optional<json> RecordingOwner::FlowNote::transcriptLanguageBlock() {
  RecordingOwner* owner = b_.owner.get();
  if (!owner || !owner->panelSettings_) return std::nullopt;
  return owner->panelSettings_->transcriptLanguageSnapshot();
}

// The open note's title writes wait while a recording opens its capture
// session; the notes owner is held for the wait.
Task<std::optional<std::function<void()>>> RecordingOwner::FlowNote::suspendTitleAutosave() {
  // The lambda captures nothing and takes the weak pointer by value, so the coroutine frame owns
  // its copy. A capture would die with the temporary lambda at the first suspension, and using
  // `this` would tie the wait to the adapter's life.
  return [](WeakPtr<RecordingEnvironment> weak) -> Task<std::optional<std::function<void()>>> {
    RecordingEnvironment* d = weak.get();
    if (!d) co_return std::nullopt;
    std::shared_ptr<NoteDocumentFlows> notes = d->noteDocuments();
    if (!notes) co_return std::nullopt;
    Task<std::optional<std::function<void()>>> suspend = notes->suspendTitleWrites();
    co_return co_await std::move(suspend);
  }(b_.environment);
}

bool RecordingOwner::FlowNote::canPrepareEnhance() const {
  NoteGenerationEntry* held = b_.entry.get();
  return held && held->canPrepareEnhance();
}

void RecordingOwner::FlowSummaries::summaryJobStarted(const std::string& job) {
  // flowCurrent() has already found the environment present, which is why it is dereferenced here
  // without another null check.
  if (flowCurrent()) b_.environment->calendar().registerSummaryJob(b_.meetingID, job);
}

Task<void> RecordingOwner::FlowSummaries::applyEndSummary(EndSummaryCandidate candidate) {
  return EndedSummaryGlue::applyEndedSummary(b_.environment, std::move(candidate), b_.target);
}

void RecordingOwner::FlowSummaries::summaryApplied(std::optional<std::int64_t> revision) {
  // Cancelling the notification needs the whole flow to be current; the reload below asks less. A
  // flow replaced under the same account therefore skips the cancel but can still reach the
  // reload, which gets the bound generation and client.
  if (flowCurrent()) b_.environment->calendar().cancelSummaryNotification(b_.meetingID);
  RecordingEnvironment* d = b_.environment.get();
  // Another account's note is not reloaded; the client is checked by the
  // reload itself.
  if (!d || !stillAccount(d->account(), b_.scope)) return;
  EndedSummaryGlue::reloadAppliedSummary(*d, b_.meetingID, b_.generation, b_.client, revision);
}

bool RecordingOwner::FlowSummaries::flowCurrent() const {
  RecordingEnvironment* d = b_.environment.get();
  RecordingOwner* owner = b_.owner.get();
  std::shared_ptr<APIClient> held = b_.client.lock();
  std::shared_ptr<NativeAudioFlowCoordinator> current = b_.flow.lock();
  // Coordinators are compared by identity: an old flow that is still alive, but no longer the
  // owner's, does not count as current.
  if (!d || !owner || !held || !current || !owner->flow_ || owner->flow_->coordinator != current)
    return false;
  const AccountSession account = d->account();
  return stillSignedInAs(account, b_.scope) &&
         d->noteDocuments()->noteRequestGeneration() == b_.generation && d->sessionUsable();
}

}  // namespace norvale
