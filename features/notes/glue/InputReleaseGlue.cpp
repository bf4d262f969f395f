/*
 * Connects one NoteInputReleaseCoordinator to the editor that applied a save, the save's envelope
 * and the API client. beginNoteInputRelease retires the release in the note's slot, builds a
 * ReleaseHost, hands it to a new coordinator and starts that. The host then serves the
 * coordinator's requests through the coroutines below, which look up the note owner and the editor
 * anew on each call. A finished read leaves the meeting in a shared holder that installLatest
 * needs, so no body is installed before a read has succeeded. Callbacks that publish, install or
 * report do nothing once another coordinator holds the slot.
 */
#include "features/notes/glue/InputReleaseGlue.h"

#include <nlohmann/json.hpp>

#include "base/async/Executor.h"
#include "base/crypto/UUID.h"
#include "features/notes/document/rules/NoteInputReleaseCoordinator.h"
#include "features/notes/document/rules/NoteRecoveryAccessPolicy.h"
#include "features/notes/document/rules/NoteSaveEnvelope.h"
#include "features/notes/document/rules/NoteSaveRecoveryCoordinator.h"
#include "features/notes/editor/host/NoteEditorHost.h"
#include "features/notes/glue/ConnectionRecovery.h"
#include "features/notes/glue/NoteDocumentEnvironment.h"
#include "features/notes/glue/NoteDocumentOwner.h"
#include "features/notes/glue/NoteLoading.h"
#include "features/notes/glue/NoteSaving.h"
#include "features/session/client/APIClient.h"
#include "features/session/connection/ConnectionFailure.h"
#include "features/session/failures/NoteRecoveryAccessFailure.h"
#include "features/session/failures/NoteSaveDeliveryFailure.h"
#include "features/session/http/HTTPFailure.h"
#include "features/session/http/ServicePath.h"
#include "features/session/rules/SessionFailure.h"

namespace norvale {

namespace {

using Meeting = std::shared_ptr<std::optional<nlohmann::json>>;

// False as well when no note owner can be reached, so callers need no separate check for a gone
// environment.
bool ownerCurrent(const WeakPtr<NoteDocumentEnvironment>& weak,
                  const NoteSaveRecoveryOwner& owner) {
  NoteDocumentOwner* notes = NoteDocumentOwner::of(weak);
  return notes != nullptr && notes->saving().noteRecoveryCurrent(owner);
}

// The arguments are taken by value so that they live in the coroutine frame: the wait for the page
// can outlast the members they were copied from.
Task<NoteInputReleaseObservation> releaseInput(WeakPtr<NoteDocumentEnvironment> weak,
                                               std::uint64_t editor, std::string outcome) {
  NoteDocumentOwner* notes = NoteDocumentOwner::of(weak);
  NoteEditorHost* host = notes ? notes->editorWithSerial(editor) : nullptr;
  // Without the editor nobody can tell whether its input was released, so this ends as unconfirmed
  // and not as an observation.
  if (host == nullptr) throw NoteSaveDeliveryFailure(NoteSaveDeliveryFailure::Kind::unconfirmed);
  Task<NoteInputReleaseObservation> released = host->releaseRecoveryInput(std::move(outcome));
  co_return co_await std::move(released);
}

// Unlike releaseInput, a missing editor is an ordinary false here, the same answer as an envelope
// whose latest body is not ready.
Task<bool> prepareLatest(WeakPtr<NoteDocumentEnvironment> weak, std::uint64_t editor,
                         std::string operation, NoteSaveEnvelope envelope) {
  NoteDocumentOwner* notes = NoteDocumentOwner::of(weak);
  NoteEditorHost* host = notes ? notes->editorWithSerial(editor) : nullptr;
  if (host == nullptr || !notes->saving().noteRecoveryLatestReady(envelope)) co_return false;
  Task<bool> prepared =
      host->prepareRecoveryLatest(std::move(operation), std::nullopt, std::nullopt);
  co_return co_await std::move(prepared);
}

// Reads the meeting first and the note second, so edit permission is settled before the body is
// requested. The holder is filled only after both reads pass their checks; a failed read leaves
// its earlier content in place.
Task<nlohmann::json> readLatestForInputRelease(WeakPtr<NoteDocumentEnvironment> weak,
                                               std::weak_ptr<APIClient> client, Meeting holder,
                                               NoteSaveEnvelope envelope) {
  const NoteSaveRecoveryOwner owner = envelope.owner();
  if (client.expired() || !ownerCurrent(weak, owner))
    throw SessionFailure(SessionFailure::Kind::ended);
  const std::optional<std::string> meetingPath = ServicePath::meeting(owner.meetingID);
  const std::optional<std::string> notePath =
      ServicePath::meetingNote(owner.meetingID, rawValue(owner.kind));
  if (!meetingPath || !notePath) throw SessionFailure(SessionFailure::Kind::ended);
  // Holds copies of the weak pointer and the owner, so it does not depend on this frame. Both
  // reads get the same guard.
  auto guard = [weak, owner] {
    if (!ownerCurrent(weak, owner)) throw SessionFailure(SessionFailure::Kind::ended);
  };
  Task<nlohmann::json> meetingRead = NoteDocumentOwner::read(client, *meetingPath, guard);
  nlohmann::json meeting = co_await std::move(meetingRead);
  // The note may have changed while the read was suspended, so the check made before it no longer
  // counts.
  if (!ownerCurrent(weak, owner)) throw SessionFailure(SessionFailure::Kind::ended);
  if (!NoteRecoveryAccessPolicy::currentEditPermission(meeting, owner.meetingID, owner.workspace))
    throw NoteRecoveryAccessFailure(NoteRecoveryAccessFailure::Kind::editPermissionLost);
  Task<nlohmann::json> noteRead = NoteDocumentOwner::read(client, *notePath, guard);
  nlohmann::json document = co_await std::move(noteRead);
  // A body that the envelope rejects and an owner that lapsed during the second read end in the
  // same failure. Nothing has been stored in the holder at this point.
  if (!ownerCurrent(weak, owner) || !envelope.validResult(document)) throw HTTPFailure(0);
  *holder = std::move(meeting);
  co_return document;
}

// One input release's host over the note documents, the client and the
// editor host that applied the save. Owned by the coordinator it serves, and
// holds everything else weakly.
class ReleaseHost final : public NoteInputReleaseHost {
 public:
  ReleaseHost(WeakPtr<NoteDocumentEnvironment> weak, std::weak_ptr<APIClient> client,
              std::uint64_t editorSerial, std::string operation, NoteSaveEnvelope envelope)
      : weak_(std::move(weak)),
        client_(std::move(client)),
        editorSerial_(editorSerial),
        operation_(std::move(operation)),
        envelope_(std::move(envelope)) {}

  // The coordinator it serves, once that is made.
  void serve(const std::shared_ptr<NoteInputReleaseCoordinator>& coordinator) {
    // Held weakly because the coordinator owns this host: a shared pointer back would form a cycle
    // and neither would ever be freed.
    coordinator_ = coordinator;
  }

  bool releaseCurrent() override { return ownerCurrent(weak_, envelope_.owner()); }
  bool latestReady() override {
    NoteDocumentOwner* notes = NoteDocumentOwner::of(weak_);
    return notes != nullptr && notes->saving().noteRecoveryLatestReady(envelope_);
  }
  Task<NoteInputReleaseObservation> releaseInput() override {
    // The qualifier is needed: inside the class the plain name finds this member, not the function
    // above.
    return norvale::releaseInput(weak_, editorSerial_, "APPLIED");
  }
  Task<bool> prepareLatest() override {
    return norvale::prepareLatest(weak_, editorSerial_, operation_, envelope_);
  }
  Task<nlohmann::json> readLatest() override {
    return readLatestForInputRelease(weak_, client_, holder_, envelope_);
  }
  Task<NoteInputReleaseObservation> releaseAfterFailedLatest() override {
    // The same path as releaseInput, with another outcome for the editor.
    return norvale::releaseInput(weak_, editorSerial_, "LATEST_FAILED");
  }

  void inputReleaseChanged() override {
    if (NoteDocumentOwner* notes = installed()) notes->publish();
  }
  // The coordinator goes to releaseLater instead of being dropped here. It owns this host, so
  // destroying it now would destroy the object whose method is running.
  void inputReleaseCompleted() override {
    NoteDocumentOwner* notes = installed();
    if (notes == nullptr) return;
    notes->releaseLater(std::move(notes->note().noteInputRelease));
    // Empties the slot whatever releaseLater did with its argument, and does so before publish, so
    // that the published state no longer shows the release.
    notes->note().noteInputRelease.reset();
    notes->publish();
  }
  // Checks everything again at the moment of installing, since the editor, the client or the note
  // may have changed since the read. On false nothing has been adopted.
  bool installLatest(const nlohmann::json& document) override {
    NoteDocumentOwner* notes = installed();
    std::shared_ptr<APIClient> api = client_.lock();
    NoteEditorHost* host = notes ? notes->editorWithSerial(editorSerial_) : nullptr;
    if (host == nullptr || !api || !notes->saving().noteRecoveryLatestReady(envelope_))
      return false;
    // The editor must still hold its input with a confirmed hold, and a read must have filled the
    // holder.
    const std::optional<NoteEditorHost::RecoveryHold> hold = host->recoveryHold();
    if (!hold || !hold->confirmed || !host->recoveryLatestReady() || !holder_->has_value())
      return false;
    const NoteSaveRecoveryOwner& owner = envelope_.owner();
    // The first dereference opens the shared pointer, the second the optional, which was checked
    // above. Meeting and body thus come from reads made for the same owner.
    notes->loading().adoptAuthoritativeNote(**holder_, document, owner.meetingID,
                                            std::string(rawValue(owner.kind)), api,
                                            owner.noteGeneration, false);
    return true;
  }
  // Denied access and a failed read reach the owner by separate calls; both are dropped when the
  // release has been replaced.
  void inputReleaseAccessDenied(std::exception_ptr error) override {
    if (NoteDocumentOwner* notes = installed()) notes->recoveryDenied(std::move(error));
  }
  void inputReleaseReadFailed(std::exception_ptr error) override {
    if (NoteDocumentOwner* notes = installed()) notes->recoveryReadFailed(std::move(error));
  }

 private:
  // The note owner while the environment is alive and the coordinator is
  // still the note's input release, else none.
  NoteDocumentOwner* installed() const {
    // Compares identity, not mere presence. If release A was replaced by B, a late callback of A
    // finds B in the slot and gets none, so it cannot clear or publish over B.
    NoteDocumentOwner* notes = NoteDocumentOwner::of(weak_);
    std::shared_ptr<NoteInputReleaseCoordinator> held = coordinator_.lock();
    return notes != nullptr && held && notes->note().noteInputRelease == held ? notes : nullptr;
  }

  WeakPtr<NoteDocumentEnvironment> weak_;
  std::weak_ptr<APIClient> client_;
  // A serial and not a pointer: the editor is looked up at each use, so a closed one is found
  // missing instead of left dangling.
  std::uint64_t editorSerial_;
  std::string operation_;
  NoteSaveEnvelope envelope_;
  // The meeting the last latest read found, which installing its body needs.
  Meeting holder_ = std::make_shared<std::optional<nlohmann::json>>();
  // Empty until serve runs; until then installed() gives none.
  std::weak_ptr<NoteInputReleaseCoordinator> coordinator_;
};

}  // namespace

InputReleaseGlue::InputReleaseGlue(NoteDocumentEnvironment& environment, NoteDocumentOwner& owner)
    : environment_(environment), owner_(owner) {}

// Does nothing without an editor, when the envelope's owner is no longer current, or while a save
// recovery is pending. In these cases a release already in the slot stays untouched.
void InputReleaseGlue::beginNoteInputRelease(const NoteSaveEnvelope& envelope,
                                             std::int64_t observed, bool recoveryWasVisible) {
  NoteDocumentEnvironment& d = environment_;
  NoteState& note = owner_.note();
  NoteEditorHost* editor = owner_.editor();
  if (editor == nullptr || !owner_.saving().noteRecoveryCurrent(envelope.owner())) return;
  if (note.noteSaveRecovery && note.noteSaveRecovery->hasPending()) return;
  // The old release leaves the slot before it is retired, so a callback it makes during retire()
  // finds installed() empty and has no effect on the note.
  if (std::shared_ptr<NoteInputReleaseCoordinator> old = std::move(note.noteInputRelease)) {
    note.noteInputRelease.reset();
    old->retire();
    owner_.releaseLater(std::move(old));
  }
  // Host and coordinator share this one id, so the editor prepares the latest body under the
  // coordinator's own operation.
  const std::string operation = crypto::UUID::random().lowercaseString();
  auto host = std::make_unique<ReleaseHost>(d.weakPtr(), d.account().client(), editor->serial(),
                                            operation, envelope);
  // Taken before the pointer is moved away. The move changes the owner, not the address, so the
  // reference stays good while the coordinator keeps the host.
  ReleaseHost& served = *host;
  auto coordinator = std::make_shared<NoteInputReleaseCoordinator>(
      d.executor(), operation, envelope, observed, recoveryWasVisible, std::move(host));
  served.serve(coordinator);
  // Both serve and the slot must be set before start: a callback made from within start would
  // otherwise find installed() empty and be lost.
  note.noteInputRelease = coordinator;
  coordinator->start();
}

}  // namespace norvale
