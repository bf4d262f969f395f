/*
 * Beginning a comparison records its owner and window and gives a coordinator a host, through
 * which the latest note is read and put in place of the editor's content. The steps depend on each
 * other: installing needs the meeting that the read left behind, and waiting needs the target
 * binding that installing set. Each step asks anew whether the comparison is still current, and
 * starting a replacement also asks whether screen and editor are free. Three fields of the note
 * state, namely the in-progress flag, the target and the proof's ownership, decide what current
 * means at each stage. Retiring clears the comparison, its target and its window together.
 */
#include "features/notes/glue/HistoryComparisonGlue.h"

#include <nlohmann/json.hpp>

#include "base/async/Executor.h"
#include "base/crypto/UUID.h"
#include "features/account/flows/AccountSessionIdentity.h"
#include "features/notes/document/rules/NoteHistoryComparisonCoordinator.h"
#include "features/notes/document/rules/NoteInputReleaseCoordinator.h"
#include "features/notes/document/rules/NoteRecoveryAccessPolicy.h"
#include "features/notes/document/rules/NoteSaveRecoveryCoordinator.h"
#include "features/notes/editor/host/NoteEditorHost.h"
#include "features/notes/glue/ConnectionRecovery.h"
#include "features/notes/glue/NoteDeparture.h"
#include "features/notes/glue/NoteDocumentEnvironment.h"
#include "features/notes/glue/NoteDocumentOwner.h"
#include "features/notes/glue/NoteLoading.h"
#include "features/notes/glue/NoteSaving.h"
#include "features/session/client/APIClient.h"
#include "features/session/connection/ConnectionFailure.h"
#include "features/session/failures/NoteRecoveryAccessFailure.h"
#include "features/session/http/HTTPFailure.h"
#include "features/session/http/ServicePath.h"
#include "features/session/rules/SessionFailure.h"
#include "features/session/rules/SessionState.h"
#include "platform/ui/AlertPresenter.h"
#include "platform/ui/MainWindow.h"

namespace norvale {

namespace {

using Meeting = std::shared_ptr<std::optional<nlohmann::json>>;

// Works from a weak pointer and copied values, so the coroutines below can ask it after the host
// that started them is gone.
bool comparisonCurrent(const WeakPtr<NoteDocumentEnvironment>& weak,
                       const NoteSaveRecoveryOwner& owner,
                       const NoteHistoryComparisonProof& proof) {
  NoteDocumentOwner* notes = NoteDocumentOwner::of(weak);
  return notes != nullptr && notes->history().historyComparisonCurrent(owner, proof);
}

bool comparisonReady(const WeakPtr<NoteDocumentEnvironment>& weak,
                     const NoteSaveRecoveryOwner& owner, const NoteHistoryComparisonProof& proof) {
  NoteDocumentOwner* notes = NoteDocumentOwner::of(weak);
  return notes != nullptr && notes->history().historyComparisonReady(owner, proof);
}

// The editor is found by serial number, so one that has replaced it gives false instead of being
// asked about a proof it never issued. The proof is moved into the call only after the last test
// that uses it.
Task<bool> preflight(WeakPtr<NoteDocumentEnvironment> weak, std::uint64_t editor,
                     std::string operation, NoteSaveRecoveryOwner owner,
                     NoteHistoryComparisonProof proof) {
  NoteDocumentOwner* notes = NoteDocumentOwner::of(weak);
  NoteEditorHost* host = notes ? notes->editorWithSerial(editor) : nullptr;
  if (host == nullptr || !notes->history().historyComparisonReady(owner, proof)) co_return false;
  Task<bool> ready = host->preflightHistoryComparison(std::move(operation), std::move(proof));
  co_return co_await std::move(ready);
}

// The meeting is read first, and its edit right is proved before the note body is requested. The
// holder is filled only when both replies have passed, so an aborted read leaves no meeting behind
// for beginReplacement. It is shared because this coroutine may outlive the host.
Task<nlohmann::json> readLatestForComparison(WeakPtr<NoteDocumentEnvironment> weak,
                                             std::weak_ptr<APIClient> client, Meeting holder,
                                             NoteSaveRecoveryOwner owner,
                                             NoteHistoryComparisonProof proof) {
  if (client.expired() || !comparisonCurrent(weak, owner, proof))
    throw SessionFailure(SessionFailure::Kind::ended);
  const std::optional<std::string> meetingPath = ServicePath::meeting(owner.meetingID);
  const std::optional<std::string> notePath =
      ServicePath::meetingNote(owner.meetingID, rawValue(owner.kind));
  if (!meetingPath || !notePath) throw SessionFailure(SessionFailure::Kind::ended);
  // Captures copies, and goes with both reads so that they can end with the session failure once
  // the comparison is no longer current.
  auto guard = [weak, owner, proof] {
    if (!comparisonCurrent(weak, owner, proof)) throw SessionFailure(SessionFailure::Kind::ended);
  };
  Task<nlohmann::json> meetingRead = NoteDocumentOwner::read(client, *meetingPath, guard);
  nlohmann::json meeting = co_await std::move(meetingRead);
  // The guard belongs to the read; the comparison may also have ended by the time this coroutine
  // resumes, so it is asked again before the reply is used.
  if (!comparisonCurrent(weak, owner, proof)) throw SessionFailure(SessionFailure::Kind::ended);
  if (!NoteRecoveryAccessPolicy::currentEditPermission(meeting, owner.meetingID, owner.workspace))
    throw NoteRecoveryAccessFailure(NoteRecoveryAccessFailure::Kind::editPermissionLost);
  Task<nlohmann::json> noteRead = NoteDocumentOwner::read(client, *notePath, guard);
  nlohmann::json document = co_await std::move(noteRead);
  // A comparison that ended during the read and a body that does not fit the proof both end as an
  // HTTP failure with status 0, and the meeting is not stored.
  if (!comparisonCurrent(weak, owner, proof) ||
      !proof.validNote(document, owner.meetingID, rawValue(owner.kind)))
    throw HTTPFailure(0);
  *holder = std::move(meeting);
  co_return document;
}

// Needs the target set by beginReplacement and gives false without one.
Task<bool> waitReplacement(WeakPtr<NoteDocumentEnvironment> weak, std::uint64_t editor,
                           NoteSaveRecoveryOwner owner, NoteHistoryComparisonProof proof) {
  NoteDocumentOwner* notes = NoteDocumentOwner::of(weak);
  NoteEditorHost* host = notes ? notes->editorWithSerial(editor) : nullptr;
  if (host == nullptr || !notes->note().historyReplacementTarget) co_return false;
  // Copied, because the target can be reset or replaced during the wait. The predicate below then
  // sees a different session and ends the wait.
  const std::string session = notes->note().historyReplacementTarget->sessionID();
  auto isCurrent = [weak, editor, owner, proof, session] {
    NoteDocumentOwner* self = NoteDocumentOwner::of(weak);
    // Asks for current and not for ready: with a target set, ready asks the editor whether the
    // replacement is usable, which is what this wait is still to establish.
    if (self == nullptr || self->editorWithSerial(editor) == nullptr ||
        !self->history().historyComparisonCurrent(owner, proof))
      return false;
    const auto& target = self->note().historyReplacementTarget;
    return target && target->sessionID() == session;
  };
  Task<bool> admitted = host->waitForInitialAdmission(session, isCurrent);
  co_return co_await std::move(admitted);
}

// One history comparison's host over the note documents, the client and the
// editor host whose proof it carries. Owned by the coordinator it serves,
// and holds everything else weakly.
class ComparisonHost final : public NoteHistoryComparisonHost {
 public:
  ComparisonHost(WeakPtr<NoteDocumentEnvironment> weak, std::weak_ptr<APIClient> client,
                 std::uint64_t editorSerial, std::string operation, NoteSaveRecoveryOwner owner,
                 NoteHistoryComparisonProof proof)
      : weak_(std::move(weak)),
        client_(std::move(client)),
        editorSerial_(editorSerial),
        operation_(std::move(operation)),
        owner_(std::move(owner)),
        proof_(std::move(proof)) {}

  // The coordinator it serves, once that is made.
  void serve(const std::shared_ptr<NoteHistoryComparisonCoordinator>& coordinator) {
    // Weak, because the coordinator owns this host and a strong pointer back would keep both
    // alive. Until it is set, installed() gives none and notices have no effect.
    coordinator_ = coordinator;
  }

  // The qualification is needed: inside the class the member's name hides the free function.
  bool comparisonCurrent() override { return norvale::comparisonCurrent(weak_, owner_, proof_); }
  // This and the next answer share one test whose meaning shifts. Before the replacement it asks
  // for the editor's proof, and once a target is set it asks for the target's session, handle and
  // nonce.
  bool replacementMayBegin() override { return comparisonReady(weak_, owner_, proof_); }
  bool replacementMayContinue() override { return comparisonReady(weak_, owner_, proof_); }
  Task<bool> prepareReplacement() override {
    return preflight(weak_, editorSerial_, operation_, owner_, proof_);
  }
  Task<nlohmann::json> readLatest() override {
    return readLatestForComparison(weak_, client_, holder_, owner_, proof_);
  }
  bool beginReplacement(const nlohmann::json& document) override {
    NoteDocumentOwner* notes = NoteDocumentOwner::of(weak_);
    std::shared_ptr<APIClient> api = client_.lock();
    // Readiness is asked before the flag below is raised, because it is false while the flag is
    // set. An empty holder means that no read has succeeded yet.
    if (notes == nullptr || !api || notes->editorWithSerial(editorSerial_) == nullptr ||
        !notes->history().historyComparisonReady(owner_, proof_) || !holder_->has_value())
      return false;
    NoteState& state = notes->note();
    // During adoption the editor may no longer own the proof while the new binding is not yet
    // known. The flag bridges that gap: the comparison stays current, but no other step finds it
    // ready.
    state.historyReplacementInProgress = true;
    notes->loading().adoptAuthoritativeNote(**holder_, document, owner_.meetingID,
                                            std::string(rawValue(owner_.kind)), api,
                                            owner_.noteGeneration, false);
    // Looked up again, as the adoption may have changed the editor. The binding it has now becomes
    // the target that later tests compare with; without one the replacement did not begin.
    NoteEditorHost* host = notes->editorWithSerial(editorSerial_);
    state.historyReplacementTarget = host != nullptr ? host->binding() : std::optional<Binding>();
    state.historyReplacementInProgress = false;
    // False leaves no target, so the next test of the comparison falls back to the original proof.
    return state.historyReplacementTarget.has_value();
  }
  Task<bool> waitReplacement() override {
    return norvale::waitReplacement(weak_, editorSerial_, owner_, proof_);
  }
  NoteHistoryInitializationObservation replacementObservation() override {
    NoteDocumentOwner* notes = NoteDocumentOwner::of(weak_);
    NoteEditorHost* host = notes ? notes->editorWithSerial(editorSerial_) : nullptr;
    // With the editor gone nothing can be said about the outcome, so it is reported as unconfirmed
    // and without a failure code.
    if (host == nullptr) return NoteHistoryInitializationObservation("UNCONFIRMED", std::nullopt);
    return NoteHistoryInitializationObservation(std::string(host->initializationStage()),
                                                host->initializationFailureCode());
  }

  void historyComparisonChanged() override {
    if (NoteDocumentOwner* notes = installed()) notes->publish();
  }
  // Retiring takes away the coordinator that owns this host while this method is still running.
  // That works because releaseLater() keeps it until later, and because only the local `notes` is
  // used afterwards.
  void historyComparisonCompleted() override {
    NoteDocumentOwner* notes = installed();
    if (notes == nullptr) return;
    notes->history().retireHistoryComparison();
    notes->publish();
  }
  void historyAccessDenied(std::exception_ptr error) override {
    if (NoteDocumentOwner* notes = installed()) notes->recoveryDenied(std::move(error));
  }
  void historyReadFailed(std::exception_ptr error) override {
    if (NoteDocumentOwner* notes = installed()) notes->recoveryReadFailed(std::move(error));
  }

 private:
  // The note owner while the environment is alive and the coordinator is
  // still the note's comparison, else none.
  NoteDocumentOwner* installed() const {
    // A comparison that has been replaced or retired goes quiet, as the note no longer points to
    // it. The test of `held` matters: an expired coordinator and a note without a comparison are
    // both null and would otherwise compare equal.
    NoteDocumentOwner* notes = NoteDocumentOwner::of(weak_);
    std::shared_ptr<NoteHistoryComparisonCoordinator> held = coordinator_.lock();
    return notes != nullptr && held && notes->note().noteHistoryComparison == held ? notes
                                                                                   : nullptr;
  }

  WeakPtr<NoteDocumentEnvironment> weak_;
  std::weak_ptr<APIClient> client_;
  // A serial number instead of a pointer, so each step can tell whether the editor it began with
  // is still there.
  std::uint64_t editorSerial_;
  std::string operation_;
  NoteSaveRecoveryOwner owner_;
  NoteHistoryComparisonProof proof_;
  // The meeting the last latest read found, which installing its body needs.
  Meeting holder_ = std::make_shared<std::optional<nlohmann::json>>();
  std::weak_ptr<NoteHistoryComparisonCoordinator> coordinator_;
};

}  // namespace

HistoryComparisonGlue::HistoryComparisonGlue(NoteDocumentEnvironment& environment,
                                             NoteDocumentOwner& owner)
    : environment_(environment), owner_(owner) {}

void HistoryComparisonGlue::beginHistoryComparison(const NoteHistoryComparisonProof& proof,
                                                   std::uint64_t source) {
  NoteDocumentEnvironment& d = environment_;
  NoteState& note = owner_.note();
  NoteEditorHost* editor = owner_.editorWithSerial(source);
  const std::optional<std::string> meetingID = owner_.openMeetingID();
  if (d.mainWindow() == nullptr || !d.account().client() || editor == nullptr || !meetingID) return;
  // A pending save or an input release rules out a comparison, and the editor must still own the
  // proof it sent. The same conditions are tested while the comparison runs, so a save that starts
  // later ends it.
  if ((note.noteSaveRecovery && note.noteSaveRecovery->hasPending()) || note.noteInputRelease ||
      !editor->ownsHistoryComparison(proof))
    return;
  const APIClient& api = *d.account().client();
  // The fields are filled by position, with the user before the workspace. The scope built in
  // historyComparisonCurrent takes them the other way round, so take care when moving either.
  const NoteSaveRecoveryOwner owner{api.serial(),         api.native().lifetimeIdentity(),
                                    d.account().userID(), d.account().workspace(),
                                    editor->serial(),     proof.session,
                                    proof.handle,         *meetingID,
                                    note.kind(),          note.requestGeneration};
  // Tested before the retirement below, so a start that is refused leaves a running comparison as
  // it was.
  if (!owner_.saving().noteRecoveryCurrent(owner)) return;
  retireHistoryComparison();
  // Has to follow the retirement, which clears this field; set earlier, it would be lost and the
  // new comparison would never be current.
  note.historyComparisonWindow = d.mainWindow()->identity();
  const std::string operation = crypto::UUID::random().lowercaseString();
  auto host = std::make_unique<ComparisonHost>(d.weakPtr(), d.account().client(), editor->serial(),
                                               operation, owner, proof);
  // Taken before the move. It stays valid because only the owning pointer moves, not the host
  // itself.
  ComparisonHost& served = *host;
  auto coordinator = std::make_shared<NoteHistoryComparisonCoordinator>(
      d.executor(), operation, owner, proof, std::move(host));
  // Joined before the coordinator is put into the note, so a notice sent once it is installed
  // there can find it.
  served.serve(coordinator);
  note.noteHistoryComparison = coordinator;
  owner_.publish();
}

// Compares the recorded owner with the state of this moment. Any mismatch gives false, which
// callers take as the end of the comparison and not as a reason to wait.
bool HistoryComparisonGlue::historyComparisonCurrent(const NoteSaveRecoveryOwner& owner,
                                                     const NoteHistoryComparisonProof& proof) {
  NoteDocumentEnvironment& d = environment_;
  const NoteState& note = owner_.note();
  if (d.terminating()) return false;
  // The comparison is tied to the window it began in; another main window, or none, ends it.
  if (d.mainWindow() == nullptr || note.historyComparisonWindow != d.mainWindow()->identity())
    return false;
  const std::shared_ptr<APIClient>& api = d.account().client();
  NoteEditorHost* editor = owner_.editor();
  if (!api || editor == nullptr || !isUsable(api->state())) return false;
  if (!stillIn(d.account(), {owner.client, owner.lifetime, owner.workspace, owner.actor}))
    return false;
  if (editor->serial() != owner.editor) return false;
  // The generation catches changes that leave the meeting the same. A comparison begun at
  // generation 7 is over once the note is at 8, even with the same meeting and kind.
  if (owner_.openMeetingID() != owner.meetingID || note.kind() != owner.kind ||
      note.requestGeneration != owner.noteGeneration)
    return false;
  if (d.shellScreen() != ShellScreen::note) return false;
  if (note.noteSaveRecovery && note.noteSaveRecovery->hasPending()) return false;
  if (note.noteInputRelease) return false;
  // The order of these three cases matters. While installing, neither binding nor proof can be
  // relied on; afterwards the target binding decides, and before any replacement the editor's
  // proof does.
  if (note.historyReplacementInProgress) return true;
  if (note.historyReplacementTarget) return editor->binding() == note.historyReplacementTarget;
  return editor->ownsHistoryComparison(proof);
}

bool HistoryComparisonGlue::historyComparisonReady(const NoteSaveRecoveryOwner& owner,
                                                   const NoteHistoryComparisonProof& proof) {
  // The flag is asked separately because historyComparisonCurrent is true while it is set, and a
  // second replacement must not start during the first.
  if (owner_.note().historyReplacementInProgress || !historyComparisonCurrent(owner, proof) ||
      !owner_.recoveryScreenFree())
    return false;
  NoteEditorHost* editor = owner_.editor();
  if (editor == nullptr) return false;
  const NoteState& note = owner_.note();
  // After the replacement the original proof no longer counts; the editor has to be ready with
  // exactly the target's session, handle and nonce.
  if (note.historyReplacementTarget) {
    const Binding& target = *note.historyReplacementTarget;
    return editor->historyReplacementReady(target.sessionID(), target.handle(), target.nonce());
  }
  // Before a replacement the editor must also be free of settings that cover it and of a modal
  // that inhibits input.
  return editor->ownsHistoryComparison(proof) && !editor->settingsObscured() &&
         !editor->modalInputInhibited();
}

void HistoryComparisonGlue::retireHistoryComparison() {
  NoteState& note = owner_.note();
  // Taken out of the note before retire() runs, so notices sent from there find the comparison no
  // longer installed and publish nothing.
  std::shared_ptr<NoteHistoryComparisonCoordinator> comparison =
      std::move(note.noteHistoryComparison);
  note.noteHistoryComparison.reset();
  note.historyReplacementTarget.reset();
  note.historyComparisonWindow.reset();
  if (comparison) {
    comparison->retire();
    // Released later because this can be reached from historyComparisonCompleted(), a method of
    // the host that this coordinator owns.
    owner_.releaseLater(std::move(comparison));
  }
}

// Only asks; nothing of the comparison changes here. The text says that the undo history ends and
// that nothing new is saved to the server, so it must be changed along with the replacement if
// either stops being true.
bool HistoryComparisonGlue::historyComparisonConfirmed() {
  return owner_.departure().epochBracketedAlert(
      AlertRequest{"最新の本文を開き、取り消し履歴を終了しますか？",
                   "この画面の取り消し・やり直し履歴を終了して、アクセス権を確認した最新の本文へ切"
                   "り替えます。切り替え"
                   "開始後に本文の表示を確認できない場合、以前の本文や履歴を復元できるとは限りませ"
                   "ん。サーバーへの新"
                   "しい保存は行いません。",
                   "この画面に戻る", "履歴を終了して開く"});
}

}  // namespace norvale
