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

bool ownerCurrent(const WeakPtr<NoteDocumentEnvironment>& weak,
                  const NoteSaveRecoveryOwner& owner) {
  NoteDocumentOwner* notes = NoteDocumentOwner::of(weak);
  return notes != nullptr && notes->saving().noteRecoveryCurrent(owner);
}

Task<NoteInputReleaseObservation> releaseInput(WeakPtr<NoteDocumentEnvironment> weak,
                                               std::uint64_t editor, std::string outcome) {
  NoteDocumentOwner* notes = NoteDocumentOwner::of(weak);
  NoteEditorHost* host = notes ? notes->editorWithSerial(editor) : nullptr;
  if (host == nullptr) throw NoteSaveDeliveryFailure(NoteSaveDeliveryFailure::Kind::unconfirmed);
  Task<NoteInputReleaseObservation> released = host->releaseRecoveryInput(std::move(outcome));
  co_return co_await std::move(released);
}

Task<bool> prepareLatest(WeakPtr<NoteDocumentEnvironment> weak, std::uint64_t editor,
                         std::string operation, NoteSaveEnvelope envelope) {
  NoteDocumentOwner* notes = NoteDocumentOwner::of(weak);
  NoteEditorHost* host = notes ? notes->editorWithSerial(editor) : nullptr;
  if (host == nullptr || !notes->saving().noteRecoveryLatestReady(envelope)) co_return false;
  Task<bool> prepared =
      host->prepareRecoveryLatest(std::move(operation), std::nullopt, std::nullopt);
  co_return co_await std::move(prepared);
}

Task<nlohmann::json> readLatestForInputRelease(WeakPtr<NoteDocumentEnvironment> weak,
                                               std::weak_ptr<APIClient> client, Meeting holder,
                                               NoteSaveEnvelope envelope) {
  const NoteSaveRecoveryOwner owner = envelope.owner();
  if (client.expired() || !ownerCurrent(weak, owner))
    throw SessionFailure(SessionFailure::Kind::ended);
  const std::optional<std::string> meetingPath = ServicePath::meeting(owner.meetingID);
  const std::optional<std::string> notePath = ServicePath::meetingNote(owner.meetingID, owner.kind);
  if (!meetingPath || !notePath) throw SessionFailure(SessionFailure::Kind::ended);
  auto guard = [weak, owner] {
    if (!ownerCurrent(weak, owner)) throw SessionFailure(SessionFailure::Kind::ended);
  };
  Task<nlohmann::json> meetingRead = NoteDocumentOwner::read(client, *meetingPath, guard);
  nlohmann::json meeting = co_await std::move(meetingRead);
  if (!ownerCurrent(weak, owner)) throw SessionFailure(SessionFailure::Kind::ended);
  if (!NoteRecoveryAccessPolicy::currentEditPermission(meeting, owner.meetingID, owner.workspace))
    throw NoteRecoveryAccessFailure(NoteRecoveryAccessFailure::Kind::editPermissionLost);
  Task<nlohmann::json> noteRead = NoteDocumentOwner::read(client, *notePath, guard);
  nlohmann::json document = co_await std::move(noteRead);
  if (!ownerCurrent(weak, owner) || !envelope.validResult(document)) throw HTTPFailure(0);
  *holder = std::move(meeting);
  co_return document;
}

}  // namespace

InputReleaseGlue::InputReleaseGlue(NoteDocumentEnvironment& environment, NoteDocumentOwner& owner)
    : environment_(environment), owner_(owner) {}

void InputReleaseGlue::beginNoteInputRelease(const NoteSaveEnvelope& envelope,
                                             std::int64_t observed, bool recoveryWasVisible) {
  NoteDocumentEnvironment& d = environment_;
  NoteState& note = owner_.note();
  NoteEditorHost* editor = owner_.editor();
  if (editor == nullptr || !owner_.saving().noteRecoveryCurrent(envelope.owner())) return;
  if (note.noteSaveRecovery && note.noteSaveRecovery->hasPending()) return;
  if (std::shared_ptr<NoteInputReleaseCoordinator> old = std::move(note.noteInputRelease)) {
    note.noteInputRelease.reset();
    old->retire();
    owner_.releaseLater(std::move(old));
  }
  const Meeting holder = std::make_shared<std::optional<nlohmann::json>>();
  const std::string operation = crypto::UUID::random().lowercaseString();
  const WeakPtr<NoteDocumentEnvironment> weak = d.weakPtr();
  const std::uint64_t editorSerial = editor->serial();
  const std::weak_ptr<APIClient> client = d.account().client();
  const NoteSaveRecoveryOwner owner = envelope.owner();

  NoteInputReleaseCoordinator::Closures closures;
  closures.current = [weak, owner] { return ownerCurrent(weak, owner); };
  closures.ready = [weak, envelope] {
    NoteDocumentOwner* notes = NoteDocumentOwner::of(weak);
    return notes != nullptr && notes->saving().noteRecoveryLatestReady(envelope);
  };
  closures.release = [weak, editorSerial] { return releaseInput(weak, editorSerial, "APPLIED"); };
  closures.failedLatest = [weak, editorSerial] {
    return releaseInput(weak, editorSerial, "LATEST_FAILED");
  };
  closures.prepareLatest = [weak, editorSerial, operation, envelope] {
    return prepareLatest(weak, editorSerial, operation, envelope);
  };
  closures.latest = [weak, client, holder, envelope] {
    return readLatestForInputRelease(weak, client, holder, envelope);
  };
  auto coordinator = std::make_shared<NoteInputReleaseCoordinator>(
      d.executor(), operation, envelope, observed, recoveryWasVisible, closures);
  note.noteInputRelease = coordinator;
  const std::weak_ptr<NoteInputReleaseCoordinator> weakCoordinator = coordinator;
  auto installed = [weak, weakCoordinator]() -> NoteDocumentOwner* {
    NoteDocumentOwner* notes = NoteDocumentOwner::of(weak);
    std::shared_ptr<NoteInputReleaseCoordinator> held = weakCoordinator.lock();
    return notes != nullptr && held && notes->note().noteInputRelease == held ? notes : nullptr;
  };
  coordinator->onChange = [installed] {
    if (NoteDocumentOwner* notes = installed()) notes->publish();
  };
  coordinator->onComplete = [installed] {
    NoteDocumentOwner* notes = installed();
    if (notes == nullptr) return;
    notes->releaseLater(std::move(notes->note().noteInputRelease));
    notes->note().noteInputRelease.reset();
    notes->publish();
  };
  coordinator->onLatest = [installed, weak, editorSerial, client, holder,
                           envelope](const nlohmann::json& document) {
    NoteDocumentOwner* notes = installed();
    std::shared_ptr<APIClient> api = client.lock();
    NoteEditorHost* host = notes ? notes->editorWithSerial(editorSerial) : nullptr;
    if (host == nullptr || !api || !notes->saving().noteRecoveryLatestReady(envelope)) return false;
    const std::optional<NoteEditorHost::RecoveryHold> hold = host->recoveryHold();
    if (!hold || !hold->confirmed || !host->recoveryLatestReady() || !holder->has_value())
      return false;
    const NoteSaveRecoveryOwner& owner = envelope.owner();
    notes->loading().adoptAuthoritativeNote(**holder, document, owner.meetingID, owner.kind, api,
                                            owner.noteGeneration, false);
    return true;
  };
  coordinator->onDenied = [installed](std::exception_ptr error) {
    if (NoteDocumentOwner* notes = installed()) notes->recoveryDenied(std::move(error));
  };
  coordinator->onReadFailure = [installed](std::exception_ptr error) {
    if (NoteDocumentOwner* notes = installed()) notes->recoveryReadFailed(std::move(error));
  };
  coordinator->start();
}

}  // namespace norvale
