/*
 * Sends the editor's edits to the service one save at a time and carries each through conflict,
 * lost connection or rejection without giving up the draft. save() ties the edit to a snapshot of
 * its owner (client, account, editor, note and generation) in an envelope and hands that to a new
 * coordinator. The coordinator works through SaveRecoveryHost, while the editor reports back
 * through SaveReports. Both hold the note documents weakly and test the owner again around waits,
 * because the user may have left the note meanwhile. Results for a draft that stays in the editor
 * go through sendHeldDraftResult().
 */
#include "features/notes/glue/NoteSaving.h"

#include <nlohmann/json.hpp>

#include "base/async/Executor.h"
#include "base/crypto/UUID.h"
#include "base/json/BridgeValues.h"
#include "features/account/flows/AccountSessionIdentity.h"
#include "features/notes/document/rules/NoteInputReleaseCoordinator.h"
#include "features/notes/document/rules/NoteRecoveryAccessPolicy.h"
#include "features/notes/document/rules/NoteSaveEnvelope.h"
#include "features/notes/document/rules/NoteSaveRecoveryCoordinator.h"
#include "features/notes/editor/host/NoteEditorHost.h"
#include "features/notes/editor/host/NoteEditorOwnerHost.h"
#include "features/notes/editor/host/NoteEditorSaveHost.h"
#include "features/notes/editor/host/NoteImageAuthoringPort.h"
#include "features/notes/glue/ConnectionRecovery.h"
#include "features/notes/glue/HistoryComparisonGlue.h"
#include "features/notes/glue/InputReleaseGlue.h"
#include "features/notes/glue/NoteDocumentEnvironment.h"
#include "features/notes/glue/NoteDocumentOwner.h"
#include "features/notes/glue/NoteLoading.h"
#include "features/session/client/APIClient.h"
#include "features/session/connection/ConnectionLifecycleCoordinator.h"
#include "features/session/failures/NoteRecoveryAccessFailure.h"
#include "features/session/http/HTTPFailure.h"
#include "features/session/http/ServicePath.h"
#include "features/session/rules/SessionFailure.h"
#include "features/session/rules/SessionState.h"

namespace norvale {

namespace {

// Shown by save() when the envelope cannot be built; such an edit never reaches the coordinator
// and is not sent.
constexpr char kEnvelopeInvalid[] =
    "保存する操作の形式を確認できませんでした。原稿を保持しています。ノートを開き直す前に原稿を手元"
    "に残してください。（NOTE_SAVE_RESPONSE_INVALID）";

using Meeting = std::shared_ptr<std::optional<nlohmann::json>>;

// Being noreturn, it lets callers test a pointer or an optional, call it, and use the value on the
// next line.
[[noreturn]] void ended() {
  throw SessionFailure(SessionFailure::Kind::ended);
}

// The owner when the environment, the client and the editor are alive and the
// save's owner is still current; else the save has ended.
NoteDocumentOwner& checked(const WeakPtr<NoteDocumentEnvironment>& weak,
                           const std::weak_ptr<APIClient>& client, std::uint64_t editor,
                           const NoteSaveRecoveryOwner& owner) {
  // The reference holds for the present step only; sendSave() asks for it again after each
  // co_await, since the note may be closed while the task is suspended.
  NoteDocumentOwner* notes = NoteDocumentOwner::of(weak);
  if (notes == nullptr || client.expired() || notes->editorWithSerial(editor) == nullptr ||
      !notes->saving().noteRecoveryCurrent(owner))
    ended();
  return *notes;
}

NativeSessionClient::BeforeDispatch guard(WeakPtr<NoteDocumentEnvironment> weak,
                                          NoteSaveRecoveryOwner owner) {
  // Captures by value, because the client keeps the function beyond this call. It throws when the
  // owner has changed, which gives the request one more test before it is dispatched.
  return [weak, owner] {
    NoteDocumentOwner* notes = NoteDocumentOwner::of(weak);
    if (notes == nullptr || !notes->saving().noteRecoveryCurrent(owner)) ended();
  };
}

// Prepares the images, patches the note, checks the reply and acknowledges the images, in that
// order. The envelope is taken by value, so it lives in the coroutine's frame and the owner
// reference below stays valid across the waits.
Task<nlohmann::json> sendSave(WeakPtr<NoteDocumentEnvironment> weak,
                              std::weak_ptr<APIClient> weakClient, std::uint64_t editor,
                              NoteSaveEnvelope envelope) {
  const NoteSaveRecoveryOwner& owner = envelope.owner();
  Task<void> prepared = checked(weak, weakClient, editor, owner)
                            .editorWithSerial(editor)
                            ->imageAuthoring()
                            .prepare(envelope);
  co_await std::move(prepared);
  checked(weak, weakClient, editor, owner);
  const std::optional<std::string> path =
      ServicePath::meetingNote(owner.meetingID, rawValue(owner.kind));
  if (!path) ended();
  nlohmann::json body = envelope.request();
  // Locked just for starting the call and released before the wait. A reference kept here would
  // hold the client alive and make the expired() test after the reply meaningless.
  std::shared_ptr<APIClient> client = weakClient.lock();
  if (!client) ended();
  Task<nlohmann::json> call =
      client->call(*path, "PATCH", std::move(body), envelope.editID(), {}, guard(weak, owner));
  client.reset();
  nlohmann::json reply = co_await std::move(call);
  NoteDocumentOwner& notes = checked(weak, weakClient, editor, owner);
  // The envelope must recognise the reply as the result of this very save before the images are
  // acknowledged with it.
  if (!envelope.savedResult(reply)) ended();
  Task<void> acknowledged =
      notes.editorWithSerial(editor)->imageAuthoring().acknowledge(reply, envelope);
  co_await std::move(acknowledged);
  checked(weak, weakClient, editor, owner);
  co_return reply;
}

// Reads the meeting before the note, since the meeting record tells whether the user may still
// edit. When that right is gone, the note is not requested at all.
Task<nlohmann::json> readLatestForSaveRecovery(WeakPtr<NoteDocumentEnvironment> weak,
                                               std::weak_ptr<APIClient> weakClient,
                                               Meeting latestMeeting, NoteSaveEnvelope envelope) {
  const NoteSaveRecoveryOwner owner = envelope.owner();
  // Unlike checked(), it takes no editor serial; noteRecoveryCurrent() compares the serial held in
  // the owner.
  auto check = [&] {
    NoteDocumentOwner* notes = NoteDocumentOwner::of(weak);
    if (notes == nullptr || weakClient.expired() || !notes->saving().noteRecoveryCurrent(owner))
      ended();
  };
  check();
  const std::optional<std::string> meetingPath = ServicePath::meeting(owner.meetingID);
  const std::optional<std::string> notePath =
      ServicePath::meetingNote(owner.meetingID, rawValue(owner.kind));
  if (!meetingPath || !notePath) ended();
  Task<nlohmann::json> meetingRead =
      NoteDocumentOwner::read(weakClient, *meetingPath, guard(weak, owner));
  nlohmann::json meeting = co_await std::move(meetingRead);
  check();
  if (!NoteRecoveryAccessPolicy::currentEditPermission(meeting, owner.meetingID, owner.workspace))
    throw NoteRecoveryAccessFailure(NoteRecoveryAccessFailure::Kind::editPermissionLost);
  Task<nlohmann::json> noteRead =
      NoteDocumentOwner::read(weakClient, *notePath, guard(weak, owner));
  nlohmann::json note = co_await std::move(noteRead);
  // A changed owner and a note that does not fit the envelope both end as an HTTPFailure here, not
  // as an ended session. The meeting is stored only after this test, so a failed read leaves the
  // earlier stored one in place.
  NoteDocumentOwner* notes = NoteDocumentOwner::of(weak);
  if (notes == nullptr || !notes->saving().noteRecoveryCurrent(owner) ||
      !envelope.validResult(note))
    throw HTTPFailure(0);
  *latestMeeting = std::move(meeting);
  co_return note;
}

// Answers false instead of throwing when the save is no longer current. The owner is tested again
// after the wait, so a true from the editor does not count for a note that was left meanwhile.
Task<bool> preflightCommit(WeakPtr<NoteDocumentEnvironment> weak, std::uint64_t editor,
                           nlohmann::json reply, NoteSaveEnvelope envelope) {
  NoteDocumentOwner* notes = NoteDocumentOwner::of(weak);
  if (notes == nullptr || notes->editorWithSerial(editor) == nullptr ||
      !notes->saving().noteRecoveryCurrent(envelope.owner()))
    co_return false;
  Task<bool> preflight = notes->editorWithSerial(editor)->preflightRecoveryCommit(
      reply, envelope.operation(), envelope.editID(), envelope.localRevision(),
      envelope.owner().sessionID);
  const bool ready = co_await std::move(preflight);
  notes = NoteDocumentOwner::of(weak);
  co_return ready&& notes != nullptr && notes->saving().noteRecoveryCurrent(envelope.owner());
}

// The owner is not tested again after this wait; commitSave() does that before it commits.
Task<bool> prepareDelivery(WeakPtr<NoteDocumentEnvironment> weak, std::uint64_t editor,
                           nlohmann::json reply, NoteSaveEnvelope envelope) {
  NoteDocumentOwner* notes = NoteDocumentOwner::of(weak);
  if (notes == nullptr || notes->editorWithSerial(editor) == nullptr ||
      !notes->saving().noteRecoveryCurrent(envelope.owner()))
    co_return false;
  Task<bool> prepared = notes->editorWithSerial(editor)->prepareRecoveryDelivery(
      reply, envelope.operation(), envelope.editID(), envelope.localRevision(),
      envelope.owner().sessionID);
  co_return co_await std::move(prepared);
}

Task<bool> prepareForLatest(WeakPtr<NoteDocumentEnvironment> weak, std::uint64_t editor,
                            NoteSaveEnvelope envelope) {
  NoteDocumentOwner* notes = NoteDocumentOwner::of(weak);
  // Asks for more than a current owner: the screen must be free and the editor ready for the
  // latest note. openLatest() repeats this test after the wait.
  if (notes == nullptr || notes->editorWithSerial(editor) == nullptr ||
      !notes->saving().noteRecoveryLatestReady(envelope))
    co_return false;
  Task<bool> prepared = notes->editorWithSerial(editor)->prepareRecoveryLatest(
      envelope.operation(), envelope.editID(), envelope.localRevision());
  co_return co_await std::move(prepared);
}

// A save's callbacks act only while the environment is alive, the editor is
// the same host (when `needCurrentEditor`) and `coordinator` is still the
// note's; the owner and the editor host (none when gone), else neither.
std::pair<NoteDocumentOwner*, NoteEditorHost*> liveSave(
    const WeakPtr<NoteDocumentEnvironment>& weak, std::uint64_t editorSerial,
    const std::weak_ptr<NoteSaveRecoveryCoordinator>& coordinator, bool needCurrentEditor) {
  NoteDocumentOwner* notes = NoteDocumentOwner::of(weak);
  std::shared_ptr<NoteSaveRecoveryCoordinator> held = coordinator.lock();
  // A coordinator that is alive but has been replaced on the note counts as gone, so late
  // callbacks of an older save do not touch the newer one.
  if (notes == nullptr || !held || notes->note().noteSaveRecovery != held)
    return {nullptr, nullptr};
  NoteEditorHost* host = notes->editorWithSerial(editorSerial);
  if (needCurrentEditor && host == nullptr) return {nullptr, nullptr};
  return {notes, host};
}

// One save's recovery host over the note documents, the client and the
// editor host it was sent from. Owned by the coordinator it serves, and
// holds everything else weakly.
class SaveRecoveryHost final : public NoteSaveRecoveryHost {
 public:
  SaveRecoveryHost(WeakPtr<NoteDocumentEnvironment> weak, std::weak_ptr<APIClient> client,
                   std::uint64_t editorSerial)
      : weak_(std::move(weak)), client_(std::move(client)), editorSerial_(editorSerial) {}

  // The coordinator it serves, once that is made.
  void serve(const std::shared_ptr<NoteSaveRecoveryCoordinator>& coordinator) {
    // The coordinator takes ownership of this host when it is built, so the link back can only be
    // made afterwards, and is weak because a strong one would form a cycle. Until it is set,
    // live() returns neither pointer.
    coordinator_ = coordinator;
  }

  bool saveOwnerCurrent(const NoteSaveRecoveryOwner& owner) override {
    NoteDocumentOwner* notes = NoteDocumentOwner::of(weak_);
    return notes != nullptr && notes->saving().noteRecoveryCurrent(owner);
  }
  // The strictest of the three readiness tests: noteRecoveryReady() includes
  // noteRecoveryLatestReady(), which in turn includes noteRecoveryCurrent().
  bool resendReady(const NoteSaveEnvelope& envelope) override {
    NoteDocumentOwner* notes = NoteDocumentOwner::of(weak_);
    return notes != nullptr && notes->saving().noteRecoveryReady(envelope);
  }
  bool latestReady(const NoteSaveEnvelope& envelope) override {
    NoteDocumentOwner* notes = NoteDocumentOwner::of(weak_);
    return notes != nullptr && notes->saving().noteRecoveryLatestReady(envelope);
  }
  Task<nlohmann::json> sendSave(const NoteSaveEnvelope& envelope) override {
    // The namespace is needed because this method hides the free function of the same name. The
    // free coroutine copies the envelope, so the reference need not outlast this call.
    return norvale::sendSave(weak_, client_, editorSerial_, envelope);
  }
  Task<nlohmann::json> readLatest(const NoteSaveEnvelope& envelope) override {
    return readLatestForSaveRecovery(weak_, client_, latestMeeting_, envelope);
  }
  Task<bool> preflightCommit(const nlohmann::json& reply,
                             const NoteSaveEnvelope& envelope) override {
    return norvale::preflightCommit(weak_, editorSerial_, reply, envelope);
  }
  Task<bool> prepareCommit(const nlohmann::json& reply, const NoteSaveEnvelope& envelope) override {
    return prepareDelivery(weak_, editorSerial_, reply, envelope);
  }
  Task<bool> prepareLatest(const NoteSaveEnvelope& envelope) override {
    return prepareForLatest(weak_, editorSerial_, envelope);
  }

  // Returns false when the editor is gone, although live(false) permits that: without the host
  // there is nobody to take the commit.
  bool commitSave(const nlohmann::json& reply, const NoteSaveEnvelope& envelope) override {
    auto [notes, host] = live(false);
    if (notes == nullptr || host == nullptr ||
        !notes->saving().noteRecoveryCurrent(envelope.owner()))
      return false;
    return host->recoveredCommit(reply, envelope.editID(), envelope.localRevision(),
                                 envelope.owner().sessionID);
  }
  void showComparison(const nlohmann::json& latest, const NoteSaveEnvelope& envelope) override {
    auto [notes, host] = live(false);
    if (notes == nullptr || host == nullptr ||
        !notes->saving().noteRecoveryCurrent(envelope.owner()))
      return;
    // The editor first learns that its edit conflicted, with the base revision and order it was
    // made on, and then gets the note to compare with. A terminal remote failure suppresses the
    // first message only.
    if (!host->remoteFailureTerminal())
      notes->saving().sendHeldDraftResult(envelope.editID(), "CONFLICT", envelope.baseRevision(),
                                          envelope.baseOrderVersion());
    if (!host->stopped() && host->binding()) {
      // The comparison is set before the drain, so that it is already in place when the editor's
      // held remote work is taken up.
      host->setPendingComparison(latest);
      host->drainRemote();
    }
  }
  bool openLatest(const nlohmann::json& latest, const NoteSaveEnvelope& envelope) override {
    auto [notes, host] = live(false);
    std::shared_ptr<APIClient> client = client_.lock();
    if (notes == nullptr || host == nullptr || !client ||
        !notes->saving().noteRecoveryLatestReady(envelope))
      return false;
    // A confirmed hold is required here, while noteRecoveryReady() also accepts no hold at all.
    // The meeting must come from an earlier readLatest(), since the note is adopted together with
    // its meeting record.
    const std::optional<NoteEditorHost::RecoveryHold> hold = host->recoveryHold();
    if (!hold || !hold->confirmed || !host->recoveryLatestReady() || !latestMeeting_->has_value())
      return false;
    const NoteSaveRecoveryOwner& owner = envelope.owner();
    // Adopts under the generation the save began with; noteRecoveryLatestReady() has just shown
    // that it is still the note's present one.
    notes->loading().adoptAuthoritativeNote(**latestMeeting_, latest, owner.meetingID,
                                            std::string(rawValue(owner.kind)), client,
                                            owner.noteGeneration, false);
    return true;
  }
  void saveAccessDenied(std::exception_ptr error) override {
    if (NoteDocumentOwner* notes = live(false).first) notes->recoveryDenied(std::move(error));
  }
  void saveTransportFailed(std::exception_ptr error) override {
    auto [notes, host] = live(false);
    std::shared_ptr<NoteSaveRecoveryCoordinator> held = coordinator_.lock();
    // Without a pending envelope there is no edit to report on and no owner to test, so the
    // failure is dropped.
    if (notes == nullptr || !held || !held->pending() ||
        !notes->saving().noteRecoveryCurrent(held->pending()->owner()))
      return;
    const NoteSaveEnvelope& pending = *held->pending();
    // The draft is reported as held offline before the connection's recovery reads the failure.
    if (host != nullptr && !host->remoteFailureTerminal())
      notes->saving().sendHeldDraftResult(pending.editID(), "OFFLINE_DRAFT", pending.baseRevision(),
                                          pending.baseOrderVersion());
    notes->connection().readFailure(error);
  }
  void saveRecoveryChanged() override {
    auto [notes, host] = live(true);
    std::shared_ptr<NoteSaveRecoveryCoordinator> held = coordinator_.lock();
    if (notes == nullptr || host == nullptr || !held) return;
    // Nothing pending means that the save has settled, so remote work held back during recovery
    // may run again.
    if (!held->pending()) {
      host->setRecoveryPending(false);
      host->drainRemote();
    } else {
      const NoteSaveEnvelope& pending = *held->pending();
      // Outstanding remote work and the comparison proof belong to the state before this recovery,
      // so they are withdrawn before the editor is marked as recovering.
      host->retireOutstandingRemote(false, false);
      host->clearHistoryComparisonProof();
      host->setRecoveryPending(true);
      const std::string_view phase = held->phase();
      // CONFLICT is sent as CONFLICT, while UNKNOWN and REJECTED are both sent as OFFLINE_DRAFT;
      // in other phases the editor gets no result here. When delivery is uncertain nothing is sent
      // either.
      if (!held->deliveryUncertain() && !host->remoteFailureTerminal() &&
          (phase == "UNKNOWN" || phase == "CONFLICT" || phase == "REJECTED"))
        notes->saving().sendHeldDraftResult(pending.editID(),
                                            phase == "CONFLICT" ? "CONFLICT" : "OFFLINE_DRAFT",
                                            pending.baseRevision(), pending.baseOrderVersion());
    }
    notes->publish();
  }

 private:
  std::pair<NoteDocumentOwner*, NoteEditorHost*> live(bool needCurrentEditor) const {
    return liveSave(weak_, editorSerial_, coordinator_, needCurrentEditor);
  }

  WeakPtr<NoteDocumentEnvironment> weak_;
  std::weak_ptr<APIClient> client_;
  std::uint64_t editorSerial_;
  // The meeting the last latest read found, which opening that note needs.
  Meeting latestMeeting_ = std::make_shared<std::optional<nlohmann::json>>();
  std::weak_ptr<NoteSaveRecoveryCoordinator> coordinator_;
};

// What the editor reports about one save, for the note documents. Owned by
// the editor until the next save replaces it; holds the documents and the
// save's coordinator weakly and acts only while both are still current.
class SaveReports final : public NoteEditorSaveHost {
 public:
  SaveReports(WeakPtr<NoteDocumentEnvironment> weak, std::uint64_t editorSerial,
              std::weak_ptr<NoteSaveRecoveryCoordinator> coordinator)
      : weak_(std::move(weak)), editorSerial_(editorSerial), coordinator_(std::move(coordinator)) {}

  void saveApplied(std::string editID, std::int64_t localRevision, std::string session) override {
    auto [notes, host] = live(false);
    std::shared_ptr<NoteSaveRecoveryCoordinator> held = coordinator_.lock();
    if (notes == nullptr || !held || !held->pending()) return;
    // Copied before applied() runs, because that call may clear the pending envelope. The notice's
    // visibility is read first for the same reason.
    const NoteSaveEnvelope pending = *held->pending();
    const nlohmann::json snapshot = held->snapshot();
    const nlohmann::json* phase = member(snapshot, "phase");
    const bool wasVisible = phase && phase->is_string() && phase->get<std::string>() != "HIDDEN";
    held->applied(editID, localRevision, session);
    // The report must name the very save that was pending. If edit A at local revision 5 was
    // pending and the page reports revision 4, nothing is stored. A save still pending after
    // applied() also stops here.
    if (held->hasPending() || pending.editID() != editID ||
        pending.localRevision() != localRevision || pending.owner().sessionID != session ||
        !notes->saving().noteRecoveryCurrent(pending.owner()))
      return;
    // Kept until the editor reports the release of its input, when recoveryInputReleased() picks
    // it up.
    appliedSave_ = std::make_pair(pending, wasVisible);
    if (host != nullptr) host->imageAuthoring().applied(pending);
  }
  void saveRejected(std::string editID, std::int64_t localRevision, std::string session) override {
    // A non-null owner from live() also proves that the note's coordinator is this save's own, so
    // it can be dereferenced.
    if (live(false).first)
      live(false).first->note().noteSaveRecovery->rejected(editID, localRevision, session);
  }
  void saveDeliveryUncertain(std::string editID, std::int64_t localRevision,
                             std::string session) override {
    if (live(false).first)
      live(false).first->note().noteSaveRecovery->deliveryFailed(editID, localRevision, session);
  }
  void recoveryInputReleased(std::int64_t observed) override {
    NoteDocumentOwner* notes = NoteDocumentOwner::of(weak_);
    // Does not go through live(): the stored save and its owner decide, so the release can begin
    // even if the coordinator is no longer the note's.
    if (notes == nullptr || !appliedSave_.has_value() || !notes->editorWithSerial(editorSerial_))
      return;
    // A copy, not a reference, so that both values survive the reset below. Resetting before the
    // release begins means that a second report for the same save finds nothing to start.
    const auto [envelope, wasVisible] = *appliedSave_;
    if (!notes->saving().noteRecoveryCurrent(envelope.owner())) return;
    appliedSave_.reset();
    notes->inputRelease().beginNoteInputRelease(envelope, observed, wasVisible);
  }
  void recoveryAuthored(std::int64_t localRevision, bool validated) override {
    NoteDocumentOwner* notes = NoteDocumentOwner::of(weak_);
    if (notes == nullptr) return;
    // Goes to whichever input release the note holds now; without one the report is dropped.
    if (const auto& release = notes->note().noteInputRelease)
      release->authoringObserved(localRevision, validated);
  }

 private:
  std::pair<NoteDocumentOwner*, NoteEditorHost*> live(bool needCurrentEditor) const {
    return liveSave(weak_, editorSerial_, coordinator_, needCurrentEditor);
  }

  WeakPtr<NoteDocumentEnvironment> weak_;
  std::uint64_t editorSerial_;
  std::weak_ptr<NoteSaveRecoveryCoordinator> coordinator_;
  // The save the page applied, until its input release begins.
  std::optional<std::pair<NoteSaveEnvelope, bool>> appliedSave_;
};

}  // namespace

NoteSaving::NoteSaving(NoteDocumentEnvironment& environment, NoteDocumentOwner& owner)
    : environment_(environment), owner_(owner) {}

// Takes the snapshot that noteRecoveryCurrent() later compares field by field. Returns nothing
// without a client, an editor or an open meeting. The initialiser is positional, so its order must
// follow the struct's.
std::optional<NoteSaveRecoveryOwner> NoteSaving::currentOwner(const std::string& sessionID,
                                                              const std::string& handle) {
  NoteDocumentEnvironment& d = environment_;
  NoteEditorHost* editor = owner_.editor();
  const std::optional<std::string> meetingID = owner_.openMeetingID();
  if (!d.account().client() || editor == nullptr || !meetingID) return std::nullopt;
  const APIClient& client = *d.account().client();
  return NoteSaveRecoveryOwner{client.serial(),
                               client.native().lifetimeIdentity(),
                               d.account().userID(),
                               d.account().workspace(),
                               editor->serial(),
                               sessionID,
                               handle,
                               *meetingID,
                               owner_.note().kind(),
                               owner_.note().requestGeneration};
}

void NoteSaving::save(const nlohmann::json& body, std::string editID, std::int64_t revision,
                      std::string session) {
  NoteDocumentEnvironment& d = environment_;
  NoteState& note = owner_.note();
  NoteEditorHost* editor = owner_.editor();
  // The session must be that of the present binding; an edit from a page that has since been
  // rebound is ignored.
  if (!d.account().client() || editor == nullptr || !editor->binding() ||
      editor->binding()->sessionID() != session || !owner_.openMeetingID())
    return;
  const std::optional<NoteSaveRecoveryOwner> owner =
      currentOwner(editor->binding()->sessionID(), editor->binding()->handle());
  if (!owner || !noteRecoveryCurrent(*owner)) return;
  // One save at a time: while an earlier one is pending, a new one is dropped here without a
  // result to the editor.
  if (note.noteSaveRecovery && note.noteSaveRecovery->hasPending()) return;

  // The note's other recovery work ends; the new save takes its place.
  owner_.retireNoteRecovery(false);

  const WeakPtr<NoteDocumentEnvironment> weak = d.weakPtr();
  const std::uint64_t editorSerial = editor->serial();

  auto host = std::make_unique<SaveRecoveryHost>(weak, d.account().client(), editorSerial);
  // Moving the unique_ptr moves ownership and not the object, so this reference stays valid once
  // the coordinator owns the host.
  SaveRecoveryHost& served = *host;
  auto coordinator = std::make_shared<NoteSaveRecoveryCoordinator>(d.executor(), std::move(host));
  served.serve(coordinator);
  // Installed before begin(), because liveSave() accepts callbacks only from the coordinator that
  // the note holds.
  note.noteSaveRecovery = coordinator;
  const std::weak_ptr<NoteSaveRecoveryCoordinator> weakCoordinator = coordinator;

  NoteEditorHost::Callbacks& callbacks = editor->callbacks();
  // The serial keeps a late revocation of a replaced editor from reaching the note documents.
  callbacks.onRevoked = [weak, editorSerial] {
    NoteDocumentOwner* notes = NoteDocumentOwner::of(weak);
    if (notes != nullptr && notes->editorWithSerial(editorSerial)) notes->editorRevoked();
  };
  callbacks.save = std::make_shared<SaveReports>(weak, editorSerial, weakCoordinator);

  std::string operation;
  // An operation id already staged for this edit with its images is reused, so that images and
  // note travel under one id; otherwise a fresh random one is made.
  if (std::optional<std::string> staged = editor->imageAuthoring().operation(editID))
    operation = std::move(*staged);
  else
    operation = crypto::UUID::random().lowercaseString();
  std::optional<NoteSaveEnvelope> envelope;
  try {
    envelope.emplace(body, editID, revision, *owner, std::move(operation));
  } catch (const std::exception&) {
    // The body may be what failed, so the two numbers are read leniently: a base_revision that is
    // absent or out of range becomes 0, and the editor still gets its answer.
    const std::int64_t base =
        integer(member(body, "base_revision"), 0, kMaxSafeInteger).value_or(0);
    const std::int64_t order =
        integer(member(body, "base_order_version"), 0, kMaxSafeInteger).value_or(0);
    if (!editor->remoteFailureTerminal()) sendHeldDraftResult(editID, "OFFLINE_DRAFT", base, order);
    note.setStatus(kEnvelopeInvalid);
    owner_.publish();
    return;
  }
  coordinator->begin(std::move(*envelope));
}

// The central test of this code: true while everything recorded in the owner still matches the
// live state. It changes nothing, so it can be repeated before and after each wait.
bool NoteSaving::noteRecoveryCurrent(const NoteSaveRecoveryOwner& owner) {
  NoteDocumentEnvironment& d = environment_;
  NoteEditorHost* editor = owner_.editor();
  const std::shared_ptr<APIClient>& api = d.account().client();
  if (d.terminating() || !api || editor == nullptr) return false;
  if (!isUsable(api->state())) return false;
  // This list is positional too, and places the workspace before the actor, whereas currentOwner()
  // fills in the user first.
  if (!stillIn(d.account(), {owner.client, owner.lifetime, owner.workspace, owner.actor}))
    return false;
  if (owner.editor != editor->serial() || !editor->binding() ||
      editor->binding()->sessionID() != owner.sessionID ||
      editor->binding()->handle() != owner.documentHandle || !editor->writableRecoveryOwner())
    return false;
  // With no open meeting the optional is empty and equals no id, so the owner is no longer
  // current.
  if (owner_.openMeetingID() != owner.meetingID) return false;
  // Catches the same note opened again: an owner recorded at generation 12 fails once the note is
  // at 13, even though the meeting and kind are equal.
  if (owner_.note().kind() != owner.kind || owner_.note().requestGeneration != owner.noteGeneration)
    return false;
  return d.shellScreen() == ShellScreen::note;
}

bool NoteSaving::noteRecoveryLatestReady(const NoteSaveEnvelope& envelope) {
  NoteEditorHost* editor = owner_.editor();
  return noteRecoveryCurrent(envelope.owner()) && owner_.recoveryScreenFree() &&
         editor != nullptr && editor->recoveryLatestReady();
}

bool NoteSaving::noteRecoveryReady(const NoteSaveEnvelope& envelope) {
  if (!noteRecoveryLatestReady(envelope)) return false;
  NoteEditorHost* editor = owner_.editor();
  // noteRecoveryLatestReady() has already shown that the editor exists. A snapshot on its way or a
  // release commit still held would overlap with a resend, so both must be over.
  if (editor->hasOutstandingSnapshot() || editor->hasReleaseRecoveryCommit()) return false;
  const std::optional<NoteEditorHost::RecoveryHold> hold = editor->recoveryHold();
  // No hold is fine for a resend, but a hold that exists must have been confirmed.
  return !hold || hold->confirmed;
}

// Tells the page that its edit was not saved and that the draft stays, then frees the editor for
// saving and updates the status text. The revision and order are the ones the edit was based on,
// not new ones from the service.
void NoteSaving::sendHeldDraftResult(const std::string& editID, const std::string& status,
                                     std::int64_t revision, std::int64_t orderVersion) {
  NoteEditorHost* editor = owner_.editor();
  if (editor == nullptr) return;
  // Only the exact word CONFLICT selects the conflict code and text. Another status, such as
  // OFFLINE_DRAFT, is passed on unchanged with the error code OFFLINE.
  const bool conflict = status == "CONFLICT";
  editor->resetHistory();
  editor->send("SAVE_RESULT",
               nlohmann::json{{"edit_id", editID},
                              {"status", status},
                              {"revision", revision},
                              {"order_version", orderVersion},
                              {"error_code", conflict ? "REVISION_CONFLICT" : "OFFLINE"}});
  editor->setSaveBusy(false);
  if (std::shared_ptr<NoteEditorOwnerHost> reports = editor->callbacks().owner)
    reports->statusChanged(conflict ? "競合・原稿保持" : "保存できません・原稿保持");
}

}  // namespace norvale
