/*
 * Reports about the service feed one tracker, which is made anew when the signed-in binding
 * changes and is numbered so that handlers left from an earlier one do nothing. The API client's
 * callbacks bring it failures and successes; its own callbacks publish the notes and refresh the
 * home list. A failure can be recorded only once a tracker is bound, so read failures prepare one
 * first. The same class decides whether a pending save or a comparison protects the open note, and
 * closes the note when access is lost.
 */
#include "features/notes/glue/ConnectionRecovery.h"

#include <nlohmann/json.hpp>

#include "base/async/Executor.h"
#include "base/check/ExceptionAs.h"
#include "base/crypto/UUID.h"
#include "features/account/flows/AccountFlows.h"
#include "features/account/flows/AccountSessionIdentity.h"
#include "features/launch/rules/NativeClientReadiness.h"
#include "features/launch/rules/NativeLaunchConfiguration.h"
#include "features/notes/document/rules/NoteHistoryComparisonCoordinator.h"
#include "features/notes/document/rules/NoteInputReleaseCoordinator.h"
#include "features/notes/document/rules/NoteSaveEnvelope.h"
#include "features/notes/document/rules/NoteSaveRecoveryCoordinator.h"
#include "features/notes/editor/host/NoteEditorHost.h"
#include "features/notes/glue/HistoryComparisonGlue.h"
#include "features/notes/glue/NoteDocumentEnvironment.h"
#include "features/notes/glue/NoteDocumentOwner.h"
#include "features/notes/glue/NoteSaving.h"
#include "features/notes/glue/NoteTitleGlue.h"
#include "features/session/client/APIClient.h"
#include "features/session/connection/ConnectionFailure.h"
#include "features/session/connection/ConnectionLifecycleCoordinator.h"
#include "features/session/http/HTTPFailure.h"
#include "features/session/rules/SessionFailure.h"
#include "features/session/rules/SessionState.h"
#include "platform/net/HTTPTransport.h"

namespace norvale {

namespace {

// The binding, user, workspace, launch route and session lifetime the
// tracker was made for are still the application's.
bool bindingCurrent(NoteDocumentOwner& notes, const ConnectionBinding& binding,
                    const std::optional<NativeLaunchConfiguration>& launch) {
  NoteDocumentEnvironment& d = notes.environment();
  return !d.terminating() && stillIn(d.account(), binding) &&
         notes.connection().binding() == binding && d.launchConfiguration() == launch &&
         isUsable(d.account().client()->state());
}

// Throws unless the binding holds both before and after the readiness check. An answer that
// arrives after a sign-out or a workspace change therefore ends as a failure and not as a recovery
// for the wrong session.
Task<void> probe(WeakPtr<NoteDocumentEnvironment> weak, ConnectionBinding binding,
                 std::optional<NativeLaunchConfiguration> launch) {
  NoteDocumentOwner* notes = NoteDocumentOwner::of(weak);
  if (notes == nullptr || !launch || !bindingCurrent(*notes, binding, launch))
    throw SessionFailure(SessionFailure::Kind::invalidConfiguration);
  // The local pointer keeps the transport alive across the wait, since the check is handed the
  // object and not the pointer.
  std::shared_ptr<HTTPTransport> transport = notes->environment().makeTransport();
  co_await NativeClientReadiness::check(*transport, *launch);
  notes = NoteDocumentOwner::of(weak);
  if (notes == nullptr || !bindingCurrent(*notes, binding, launch))
    throw SessionFailure(SessionFailure::Kind::ended);
}

}  // namespace

ConnectionRecovery::ConnectionRecovery(NoteDocumentEnvironment& environment,
                                       NoteDocumentOwner& owner)
    : environment_(environment), owner_(owner) {}

// Defined here because the header only forward-declares the coordinator, and deleting through the
// unique_ptr needs the complete type.
ConnectionRecovery::~ConnectionRecovery() = default;

nlohmann::json ConnectionRecovery::connectionSnapshot() const {
  return lifecycle_ ? lifecycle_->snapshot() : ConnectionLifecycleCoordinator::neutral();
}

std::optional<ServiceReachability::ConnectionNumber> ConnectionRecovery::connectionNumber() const {
  if (!lifecycle_) return std::nullopt;
  return ConnectionNumber{lifecycle_->snapshotRevision(), lifecycle_->canRetry()};
}

void ConnectionRecovery::retryConnection(std::int64_t epoch) {
  if (lifecycle_) lifecycle_->retry(epoch);
}

void ConnectionRecovery::connectionObservedSuccess() {
  if (lifecycle_) lifecycle_->observedSuccess();
}

void ConnectionRecovery::connectionUnavailable(std::exception_ptr error) {
  if (lifecycle_) lifecycle_->unavailable(error);
}

// Both tests are needed: during retirement the number is still the old one while the pointer is
// already empty.
bool ConnectionRecovery::trackerCurrent(std::uint64_t tracker) const {
  return tracker == tracker_ && lifecycle_ != nullptr;
}

void ConnectionRecovery::retireConnectionTracker() {
  if (lifecycle_) {
    // Moved out before retire(), so a notice it sends on the way finds no current tracker. The
    // owner releases it later, so it is not destroyed here while one of its own calls may still be
    // on the stack.
    std::shared_ptr<ConnectionLifecycleCoordinator> old(std::move(lifecycle_));
    old->retire();
    owner_.releaseLater(std::move(old));
  }
  lifecycle_.reset();
  binding_.reset();
  // Raising the number silences handlers that captured the old one. If it goes from 4 to 5, those
  // carrying 4 no longer pass trackerCurrent().
  ++tracker_;
}

void ConnectionRecovery::prepareConnectionRecovery() {
  NoteDocumentEnvironment& d = environment_;
  const AccountSession account = d.account();
  const std::shared_ptr<APIClient>& api = account.client();
  // A tracker needs a usable session and a user and workspace that parse as UUIDs. Otherwise an
  // existing one is retired, and repeated calls while signed out do not raise the number.
  if (!api || !isUsable(api->state()) || !crypto::UUID::parse(account.userID()) ||
      !crypto::UUID::parse(account.workspace())) {
    if (lifecycle_ || binding_) retireConnectionTracker();
    return;
  }
  const ConnectionBinding binding = signedInScope(account);
  // Callers may prepare as often as they like: the same binding keeps its tracker and what that
  // has recorded, such as an outage in progress.
  if (binding_ == binding && lifecycle_) return;
  retireConnectionTracker();
  binding_ = binding;
  const std::optional<NativeLaunchConfiguration> launch = d.launchConfiguration();
  const WeakPtr<NoteDocumentEnvironment> weak = d.weakPtr();
  // Read after the retirement above, so it is the number of the tracker about to be made.
  const std::uint64_t tracker = tracker_;
  auto current = [weak, binding, launch] {
    NoteDocumentOwner* notes = NoteDocumentOwner::of(weak);
    return notes != nullptr && bindingCurrent(*notes, binding, launch);
  };
  lifecycle_ = std::make_unique<ConnectionLifecycleCoordinator>(
      d.executor(), current, [weak, binding, launch] { return probe(weak, binding, launch); });
  ConnectionLifecycleCoordinator& coordinator = *lifecycle_;
  // The client holds this callback itself, so capturing it strongly would make it own itself and
  // never be freed.
  const std::weak_ptr<APIClient> weakClient = api;
  api->onConnectionFailure = [weak, weakClient, binding, tracker](std::exception_ptr error) {
    NoteDocumentOwner* notes = NoteDocumentOwner::of(weak);
    std::shared_ptr<APIClient> client = weakClient.lock();
    if (notes == nullptr || !client) return;
    ConnectionRecovery& self = notes->connection();
    // An old session's late failure must not mark the new one unreachable, so session, tracker
    // number and binding are all compared before it is passed on.
    if (!stillInSession(notes->environment().account(), binding) || !self.trackerCurrent(tracker) ||
        self.binding_ != binding)
      return;
    self.lifecycle_->unavailable(error);
  };
  // Any answered call shows the service reachable again, so an outage's
  // notice does not outlive the outage.
  api->onConnectionSuccess = [weak, weakClient, binding, tracker] {
    NoteDocumentOwner* notes = NoteDocumentOwner::of(weak);
    std::shared_ptr<APIClient> client = weakClient.lock();
    if (notes == nullptr || !client) return;
    ConnectionRecovery& self = notes->connection();
    if (!stillInSession(notes->environment().account(), binding) || !self.trackerCurrent(tracker) ||
        self.binding_ != binding || !self.lifecycle_)
      return;
    self.lifecycle_->observedSuccess();
  };
  coordinator.onChange = [weak, tracker] {
    NoteDocumentOwner* notes = NoteDocumentOwner::of(weak);
    if (notes != nullptr && notes->connection().trackerCurrent(tracker)) notes->publish();
  };
  // Asks current() as well, unlike onChange: publishing needs only the notes, while the home list
  // is to be read again only for a session that is still usable.
  coordinator.onRecovered = [weak, tracker, current] {
    NoteDocumentOwner* notes = NoteDocumentOwner::of(weak);
    if (notes != nullptr && notes->connection().trackerCurrent(tracker) && current())
      notes->environment().refreshHomeList();
  };
}

// A pending save recovery comes before an input release. The release is not consulted while a
// recovery is pending, even if that recovery's envelope is then dropped.
std::optional<NoteSaveEnvelope> ConnectionRecovery::currentPendingNoteSaveEnvelope() {
  NoteState& note = owner_.note();
  std::optional<NoteSaveEnvelope> envelope;
  if (note.noteSaveRecovery && note.noteSaveRecovery->pending())
    envelope = *note.noteSaveRecovery->pending();
  else if (note.noteInputRelease)
    envelope = note.noteInputRelease->envelope();
  // An envelope left from another note, editor or session yields none, so it does not protect what
  // is open now.
  if (envelope && !owner_.saving().noteRecoveryCurrent(envelope->owner())) envelope.reset();
  return envelope;
}

// A pending save is answered before a comparison. The comparison counts only while it is both
// active and current, and none means that background failures are handled as for an ordinary note.
std::optional<NoteSaveRecoveryOwner> ConnectionRecovery::protectedNoteReadOwner() {
  if (const std::optional<NoteSaveEnvelope> envelope = currentPendingNoteSaveEnvelope())
    return envelope->owner();
  const auto& comparison = owner_.note().noteHistoryComparison;
  if (comparison && comparison->active() &&
      owner_.history().historyComparisonCurrent(comparison->owner(), comparison->proof()))
    return comparison->owner();
  return std::nullopt;
}

void ConnectionRecovery::pendingBackgroundReadFailure(std::exception_ptr error,
                                                      std::string_view operation) {
  if (!protectedNoteReadOwner()) return;
  const ConnectionFailure failure = ConnectionFailure::describe(
      error, operation, ConnectionFailure::IncludeHTTPMetadataInMessage::no);
  std::string status = failure.message;
  // The suffix is added here once, whatever the failure's code.
  if (const auto* http = exceptionAs<HTTPFailure>(error)) status += http->safePresentationSuffix();
  owner_.note().setStatus(std::move(status));
  // The tracker may publish through onChange, or not at all if its state stays the same. The
  // publish after it makes sure that the new status is shown.
  readFailure(error);
  owner_.publish();
}

void ConnectionRecovery::readFailure(std::exception_ptr error) {
  // Without a tracker the report would be dropped, so one is bound first. If the session is not
  // usable none is made, and the report has no effect.
  prepareConnectionRecovery();
  connectionUnavailable(error);
}

void ConnectionRecovery::clearMeetingAccess() {
  NoteDocumentEnvironment& d = environment_;
  NoteState& note = owner_.note();
  // Keeps the half-closed states between these steps from being projected to the shell. A step
  // added below must not return early, or the suppression would stay on.
  d.setShellProjectionSuppressed(true);
  owner_.retireNoteRecovery(false);
  // The draft is found by the meeting's id, so this has to happen while the note is still open.
  if (const std::optional<std::string> id = owner_.openMeetingID())
    owner_.titles().dropTitleDraft(*id);
  d.closeChat(true);
  d.forgetChatResumes();
  d.advanceRequestGeneration();
  if (NoteEditorHost* editor = owner_.editor()) editor->revoke(EditorRevokeReason::accessRevoked);
  d.closeAudio();
  d.closeFolderNavigationPopup();
  d.closeChat(false);
  d.closeAuxiliaryPresentationOnly();
  note.open.reset();
  if (d.metadataSheetOpen()) d.closeMetadataSheet();
  note.setTitle("ノート");
  note.setMetadataButtonTitle("日時・参加者");
  // The fields are emptied as well, since resetting the note does not take the lost note's text
  // out of them.
  if (note.meetingInput) note.meetingInput->setText("");
  if (note.titleInput) note.titleInput->setText("");
  d.clearHomeListDenied();
  d.accountFlows().setSharingEnabled(false);
  owner_.publish();
  // Lifted only after everything is closed; the second publish then shows the finished state.
  d.setShellProjectionSuppressed(false);
  owner_.publish();
}

}  // namespace norvale
