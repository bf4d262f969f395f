/*
 * Ties the open note's state to ten collaborators, each given the environment and this owner, and
 * forwards the interface's calls to whichever of them does the work. What it does itself is the
 * editor wiring and a set of small shared helpers. An editor's reports arrive through handlers
 * that carry a weak environment and the serial of the editor they were installed on; both are
 * checked before a report reaches the note state or a collaborator. A report that changes the
 * status line ends in publish(), which passes the shell state on through the environment.
 * attachEditor has to run for a new editor host before its reports, revocation and retry can
 * arrive here.
 */
#include "features/notes/glue/NoteDocumentOwner.h"

#include <nlohmann/json.hpp>
#include <string_view>

#include "base/async/Executor.h"
#include "features/notes/document/rules/NoteDisplayTitle.h"
#include "features/notes/document/rules/NoteMetadataPresentation.h"
#include "features/notes/document/rules/NoteSaveEnvelope.h"
#include "features/notes/editor/host/NoteEditorHost.h"
#include "features/notes/editor/host/NoteEditorOwnerHost.h"
#include "features/notes/flows/NoteDocumentFlows.h"
#include "features/notes/glue/AccessRecheck.h"
#include "features/notes/glue/ConnectionRecovery.h"
#include "features/notes/glue/HistoryComparisonGlue.h"
#include "features/notes/glue/InputReleaseGlue.h"
#include "features/notes/glue/NoteDeparture.h"
#include "features/notes/glue/NoteDocumentEnvironment.h"
#include "features/notes/glue/NoteLoading.h"
#include "features/notes/glue/NoteNavigation.h"
#include "features/notes/glue/NoteRecoveryRouting.h"
#include "features/notes/glue/NoteSaving.h"
#include "features/notes/glue/NoteTitleGlue.h"
#include "features/session/client/APIClient.h"
#include "features/session/connection/ConnectionFailure.h"
#include "features/session/rules/SessionFailure.h"
#include "features/session/rules/SessionState.h"

namespace norvale {

namespace {

// Compares the whole text, so a longer message that merely contains 保存済み is not taken for a save
// state. editorRevoked relies on this to clear only these four texts and to leave an error or a
// notice standing.
bool isEditorSaveState(std::string_view status) {
  return status == "保存済み" || status == "未保存" || status == "保存中…" || status == "閲覧専用";
}

}  // namespace

// Members are built in the order the header declares them, so environment_ and note_ exist before
// the first collaborator takes its references. The owner is still half built at that point: a
// collaborator's constructor may keep the reference to it, as NoteLoading's does, but must not
// reach through it for a collaborator declared later. Destruction runs in reverse, so the
// collaborators go before the state and the environment they refer to.
NoteDocumentOwner::NoteDocumentOwner(std::unique_ptr<NoteDocumentEnvironment> environment)
    : environment_(std::move(environment)),
      loading_(std::make_unique<NoteLoading>(*environment_, *this)),
      navigation_(std::make_unique<NoteNavigation>(*environment_, *this)),
      access_(std::make_unique<AccessRecheck>(*environment_, *this)),
      saving_(std::make_unique<NoteSaving>(*environment_, *this)),
      connection_(std::make_unique<ConnectionRecovery>(*environment_, *this)),
      routing_(std::make_unique<NoteRecoveryRouting>(*environment_, *this)),
      departure_(std::make_unique<NoteDeparture>(*environment_, *this)),
      inputRelease_(std::make_unique<InputReleaseGlue>(*environment_, *this)),
      history_(std::make_unique<HistoryComparisonGlue>(*environment_, *this)),
      titles_(std::make_unique<NoteTitleGlue>(*environment_, *this)) {}

// Defined here because the header only forward-declares the collaborators, and their unique_ptr
// members need the complete types to delete them.
NoteDocumentOwner::~NoteDocumentOwner() = default;

const NoteState& NoteDocumentOwner::noteState() const {
  return note_;
}

NoteState& NoteDocumentOwner::ownNoteState() {
  return note_;
}

// --- NoteDocumentFlows ---

void NoteDocumentOwner::prepareConnectionRecovery() {
  connection_->prepareConnectionRecovery();
}

nlohmann::json NoteDocumentOwner::noteRecoveryProjection() {
  return routing_->noteRecoveryProjection();
}

std::optional<nlohmann::json> NoteDocumentOwner::noteTitleProjection() {
  return titles_->noteTitleProjection();
}

Task<void> NoteDocumentOwner::checkAccess() {
  return access_->checkAccess();
}

bool NoteDocumentOwner::confirmDiscard(bool preservingAudio) {
  return departure_->confirmDiscard(preservingAudio);
}

bool NoteDocumentOwner::confirmInputReleaseDeparture(const std::function<bool()>& stillAllowed) {
  return departure_->confirmInputReleaseDeparture(stillAllowed);
}

void NoteDocumentOwner::showAudioCloseNotice() {
  departure_->showAudioCloseNotice();
}

void NoteDocumentOwner::createNote(bool resetSearchAfterAdmission) {
  navigation_->createNote(resetSearchAfterAdmission);
}

void NoteDocumentOwner::requestGenerationChanged() {
  navigation_->requestGenerationChanged();
}

std::size_t NoteDocumentOwner::pendingTitleAutosaves() {
  return titles_->pendingTitleAutosaves();
}

Task<bool> NoteDocumentOwner::flushTitleAutosaves() {
  return titles_->flushTitleAutosaves();
}

Task<std::optional<std::function<void()>>> NoteDocumentOwner::suspendTitleWrites() {
  return titles_->suspendTitleWrites();
}

// Owned by the editor it was installed on. Finds the documents again
// through the environment for each report, so it keeps neither alive, and
// ignores an editor that is no longer the current one.
class NoteDocumentOwner::EditorReports final : public NoteEditorOwnerHost {
 public:
  EditorReports(WeakPtr<NoteDocumentEnvironment> weak, std::uint64_t serial)
      : weak_(std::move(weak)), serial_(serial) {}

  void saveRequested(const nlohmann::json& body, std::string editID, std::int64_t revision,
                     std::string session) override {
    // A request from an editor that has since been replaced is dropped here, so its body cannot be
    // saved as the current note's.
    if (NoteDocumentOwner* owner = self())
      owner->saving().save(body, std::move(editID), revision, std::move(session));
  }
  void statusChanged(std::string text) override {
    if (NoteDocumentOwner* owner = self()) {
      // Another text takes the line: a later preview success leaves it.
      if (owner->environment().sessionUsable()) owner->imagePreviewNotice_.dropLease();
      // Stored before publish(), so the shell is published with the new text.
      owner->note().setStatus(std::move(text));
      owner->publish();
      // A save or an edit may change what the note can offer: the flow
      // shows it again, and the editor says whether it holds a memo now.
      owner->environment().republishRecordingFlow();
      // Looked up only now, after the publish and the recording flow's refresh, so a host that
      // went away during those calls is not used.
      if (NoteEditorHost* editor = owner->editor()) editor->refreshInputProjection();
      owner->departure().editorStatusChanged();
    }
  }
  void inputProjected(bool meaningful) override {
    if (NoteDocumentOwner* owner = self()) owner->environment().rawInputProjected(meaningful);
  }
  void imagePreviewNoticed(const NoteImagePreviewNoticeEvent& event) override {
    NoteDocumentOwner* owner = self();
    // Signed out or waiting for a login: the line says that instead.
    if (owner == nullptr || !owner->environment().sessionUsable()) return;
    NoteState& note = owner->note();
    // An empty answer means the line keeps its present text, and then nothing is published either.
    if (std::optional<std::string> next =
            owner->imagePreviewNotice_.receive(event, note.status())) {
      note.setStatus(std::move(*next));
      owner->publish();
    }
  }
  void historyComparisonStarted(const NoteHistoryComparisonProof& proof) override {
    // The serial travels with the proof so that the comparison can be matched to the editor that
    // started it.
    if (NoteDocumentOwner* owner = self()) owner->history().beginHistoryComparison(proof, serial_);
  }

 private:
  NoteDocumentOwner* self() const {
    // Checked afresh for every report. With reports made for serial 4, this gives null as soon as
    // the current editor has serial 5, when there is no editor, or when the environment is gone.
    NoteDocumentOwner* owner = of(weak_);
    return owner != nullptr && owner->editorWithSerial(serial_) ? owner : nullptr;
  }

  WeakPtr<NoteDocumentEnvironment> weak_;
  std::uint64_t serial_;
};

void NoteDocumentOwner::attachEditor() {
  NoteEditorHost* host = editor();
  if (host == nullptr) return;
  // The number identifies the editor, not its address: a later host could be allocated at the same
  // address and would then pass for this one.
  const std::uint64_t serial = host->serial();
  WeakPtr<NoteDocumentEnvironment> weak = environment_->weakPtr();
  // Each handler finds the owner again through the environment, so none
  // keeps it alive, and ignores an editor that is no longer the current one.
  auto self = [weak, serial]() -> NoteDocumentOwner* {
    NoteDocumentOwner* owner = of(weak);
    return owner != nullptr && owner->editorWithSerial(serial) ? owner : nullptr;
  };
  NoteEditorHost::Callbacks& callbacks = host->callbacks();
  // The host holds the reports through its callbacks while the reports hold the environment only
  // weakly, so no ownership cycle arises.
  callbacks.owner = std::make_shared<EditorReports>(weak, serial);
  callbacks.onRevoked = [self] {
    if (NoteDocumentOwner* owner = self()) owner->editorRevoked();
  };
  // Set on the host itself, not among its callbacks. NoteLoading looks at whether it is set when
  // it puts up a failure cover.
  host->onRetry = [self] {
    if (NoteDocumentOwner* owner = self()) owner->retryNoteLoading();
  };
}

void NoteDocumentOwner::openNote() {
  navigation_->openNote();
}

void NoteDocumentOwner::openConfirmed(bool showTranscript, bool fromSearch, bool implicitHomeEntry,
                                      std::optional<nlohmann::json> preview) {
  navigation_->openConfirmed(showTranscript, fromSearch, implicitHomeEntry, std::move(preview));
}

void NoteDocumentOwner::changeKind() {
  navigation_->changeKind();
}

void NoteDocumentOwner::retryNoteSave(std::string operation, std::int64_t epoch) {
  routing_->retryNoteSave(operation, epoch);
}

void NoteDocumentOwner::retryNoteInputRelease(std::string operation, std::int64_t epoch) {
  routing_->retryNoteInputRelease(operation, epoch);
}

void NoteDocumentOwner::loadLatestNote(std::string operation, std::int64_t epoch) {
  routing_->loadLatestNote(operation, epoch);
}

void NoteDocumentOwner::draftNoteTitle(std::string token, std::string title, std::int64_t revision,
                                       std::int64_t version, bool flush) {
  titles_->draftNoteTitle(token, std::move(title), revision, version, flush);
}

void NoteDocumentOwner::retireNoteRecovery(bool releaseEditor) {
  departure_->retireNoteRecovery(releaseEditor);
}

ServiceReachability& NoteDocumentOwner::serviceReachability() {
  // The connection collaborator is itself the ServiceReachability, so the reference holds as long
  // as this owner lives.
  return *connection_;
}

void NoteDocumentOwner::retireConnectionTracker() {
  connection_->retireConnectionTracker();
}

void NoteDocumentOwner::retireNoteTitleDrafts() {
  titles_->retireNoteTitleDrafts();
}

void NoteDocumentOwner::clearMeetingAccess() {
  connection_->clearMeetingAccess();
}

bool NoteDocumentOwner::noteReadProtected() {
  return connection_->protectedNoteReadOwner().has_value();
}

void NoteDocumentOwner::pendingBackgroundReadFailure(std::exception_ptr error,
                                                     std::string_view operation) {
  connection_->pendingBackgroundReadFailure(std::move(error), operation);
}

Task<NoteLoadOutcome> NoteDocumentOwner::load(std::string id, std::int64_t generation,
                                              std::string type, bool preservingDraft,
                                              bool implicitHomeEntry,
                                              std::optional<std::int64_t> summaryRevealRevision) {
  // Not a coroutine itself: it returns the loader's own task, and the strings are moved on into
  // that coroutine, which takes them by value and so does not depend on the caller's variables
  // while it waits.
  return loading_->load(std::move(id), generation, std::move(type), preservingDraft,
                        implicitHomeEntry, summaryRevealRevision);
}

void NoteDocumentOwner::adoptNoteMetadata(const nlohmann::json& meeting) {
  loading_->adoptNoteMetadata(meeting);
}

void NoteDocumentOwner::adoptAuthoritativeNote(const nlohmann::json& meeting,
                                               const nlohmann::json& document,
                                               const std::string& id, const std::string& type,
                                               const std::shared_ptr<APIClient>& client,
                                               std::int64_t generation, bool revealSummary) {
  loading_->adoptAuthoritativeNote(meeting, document, id, type, client, generation, revealSummary);
}

// --- editor events ---

void NoteDocumentOwner::editorRevoked() {
  NoteEditorHost* host = editor();
  if (host == nullptr) return;
  // The editor's save state told of the document it held: whatever screen
  // comes next, it no longer describes anything on it.
  if (isEditorSaveState(note_.status())) note_.setStatus("");
  // Remembered before the rewrite review is closed, because that call leaves this class and the
  // current editor may be a different one when it returns.
  const std::uint64_t serial = host->serial();
  environment_->closeNoteRewriteReview();
  // If the editor is gone or another has taken its place, the recovery is left alone: it may by
  // now belong to the new editor's note.
  host = editor();
  if (host == nullptr || host->serial() != serial) return;
  // During a history replacement the note stays open and only its body is exchanged, so its
  // recovery is kept. Otherwise it is retired with releaseEditor false, as the editor's session
  // has already ended.
  if (!note_.historyReplacementInProgress) retireNoteRecovery(false);
}

void NoteDocumentOwner::retryNoteLoading() {
  navigation_->retryNoteLoading();
}

// --- shared helpers ---

NoteDocumentOwner* NoteDocumentOwner::of(const WeakPtr<NoteDocumentEnvironment>& environment) {
  // The cast gives null both when no note documents have been made yet and when another
  // implementation of NoteDocumentFlows stands in for this class, so callers need only the one
  // null check.
  NoteDocumentEnvironment* d = environment.get();
  return d ? dynamic_cast<NoteDocumentOwner*>(d->noteDocuments()) : nullptr;
}

NoteEditorHost* NoteDocumentOwner::editor() {
  return environment_->editor();
}

NoteEditorHost* NoteDocumentOwner::editorWithSerial(std::uint64_t serial) {
  NoteEditorHost* host = editor();
  return host != nullptr && host->serial() == serial ? host : nullptr;
}

NoteKind NoteDocumentOwner::chosenKind() {
  // This is the choice on screen, which can differ from the kind that is bound. With a raw note
  // bound and segment 1 just chosen, it answers enhanced while note_.kind() still says raw;
  // showLoadedKind would put the segment back to 0.
  return note_.kindSegment == 0 ? NoteKind::raw : NoteKind::enhanced;
}

void NoteDocumentOwner::showLoadedKind() {
  note_.kindSegment = note_.kind() == NoteKind::raw ? 0 : 1;
}

std::optional<std::string> NoteDocumentOwner::openMeetingID() {
  return note_.openID();
}

void NoteDocumentOwner::showHeader(const nlohmann::json& meeting) {
  NoteState& note = note_;
  note.setTitle(displayTitle(meeting));
  // The attendees caption is given the signed-in user's ID, so the header has to be built under
  // the session the record was read for.
  note.setMetadataButtonTitle(
      environment_->noteDateCaption(meeting) + " \u00B7 " +
      NoteMetadataPresentation::attendeesCaption(meeting, environment_->account().userID()));
}

Task<nlohmann::json> NoteDocumentOwner::read(std::weak_ptr<APIClient> client, std::string path,
                                             std::function<void()> beforeDispatch) {
  // Locked only long enough to make the call. The parameters are taken by value because a
  // coroutine's reference parameters could dangle once it is suspended.
  std::shared_ptr<APIClient> held = client.lock();
  if (!held) throw SessionFailure(SessionFailure::Kind::ended);
  Task<nlohmann::json> call =
      held->call(std::move(path), "GET", std::nullopt, std::nullopt, {}, std::move(beforeDispatch));
  // Has to come before the co_await: a local still holding the client would stay in the suspended
  // frame and keep it alive for the whole request.
  held.reset();
  co_return co_await std::move(call);
}

bool NoteDocumentOwner::recoveryScreenFree() {
  // The first obstacle found decides, and nothing is changed by asking. The answer holds only for
  // this moment, so it has to be asked again after any wait.
  NoteDocumentEnvironment& d = *environment_;
  if (!d.shellOperational() || d.settingsOpen()) return false;
  if (d.metadataSheetOpen() || d.auxiliaryPanelUp() || d.recipePanelOpen() || d.recipeEditorOpen())
    return false;
  if (d.templateEditorOpen() || d.templateOpening()) return false;
  if (d.documentTransitionRunning()) return false;
  // The transcript draft is asked about only once a recording flow exists.
  if (d.recordingFlowExists() && d.transcriptDraft()) return false;
  return !d.modalSurfaceUp();
}

void NoteDocumentOwner::recoveryDenied(std::exception_ptr error) {
  // The reason is set after the access is cleared, so whatever the clearing does to the status
  // line cannot replace it. The one publish at the end then covers both.
  clearMeetingAccess();
  environment_->errorStatus(std::move(error));
  publish();
}

void NoteDocumentOwner::recoveryReadFailed(std::exception_ptr error) {
  // Any other failure has no effect here: the service did not become unreachable, so its
  // reachability is left as it was.
  if (ConnectionFailure::isTransport(error)) connection_->readFailure(std::move(error));
}

void NoteDocumentOwner::publish() {
  // False because a publish from the note documents is not an audio-owned transition.
  environment_->publishShell(false);
}

void NoteDocumentOwner::releaseLater(std::shared_ptr<void> object) {
  if (!object) return;
  // The posted task does nothing; it exists for its capture. The reference is given up when the
  // executor drops the task, which is after the current main thread callback. Callers must let go
  // of their own reference too, or the object simply lives on with them. Null posts nothing.
  environment_->executor().post([object = std::move(object)] {});
}

}  // namespace norvale
