/*
 * A check makes two reads in a coroutine: first the meeting record, whose rights are applied to
 * the open note, then the note body, which is handed to the editor. After each wait it asks again
 * whether the environment is alive and whether client and editor session are still those it began
 * with, and drops the result otherwise. Failures of both reads meet in one handler, which treats a
 * note with an unconfirmed save or an active history comparison differently from an ordinary one.
 * What the shell displays is captured before the first read, so that a full check that changed
 * none of it ends without publishing.
 */
#include "features/notes/glue/AccessRecheck.h"

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "base/async/Clock.h"
#include "base/async/Executor.h"
#include "base/json/BridgeValues.h"
#include "base/json/SameJSON.h"
#include "features/account/flows/AccountFlows.h"
#include "features/account/flows/AccountSessionIdentity.h"
#include "features/notes/document/rules/NoteHistoryComparisonCoordinator.h"
#include "features/notes/document/rules/NoteRecoveryAccessPolicy.h"
#include "features/notes/document/rules/NoteReplyRules.h"
#include "features/notes/document/rules/NoteSaveEnvelope.h"
#include "features/notes/editor/host/NoteEditorHost.h"
#include "features/notes/flows/NoteDocumentFlows.h"
#include "features/notes/glue/ConnectionRecovery.h"
#include "features/notes/glue/NoteDocumentEnvironment.h"
#include "features/notes/glue/NoteDocumentOwner.h"
#include "features/notes/glue/NoteTitleGlue.h"
#include "features/session/client/APIClient.h"
#include "features/session/http/HTTPFailure.h"
#include "features/session/http/ServicePath.h"
#include "features/session/rules/ReplyMemo.h"
#include "features/session/rules/SessionFailure.h"

namespace norvale {

namespace {

constexpr std::chrono::seconds kListRefreshInterval{10};

// Used while a save or comparison protects the note and the reply does not grant editing; an
// ordinary note whose edit flag differs gets kEditChanged instead.
constexpr char kEditForbidden[] =
    "このノートを編集する権限がなくなったため、原稿の表示を終了しました。権限を確認してからノートを"
    "開き直してください。（確認コード: EDIT_FORBIDDEN）";
constexpr char kEditChanged[] = "編集権限が変わりました。ノートを開き直してください。";
constexpr char kAudioRightsChanged[] =
    "音声のアクセス権が変更されたため、録音・再生を停止しました。";

// What the shell shows of the open note that a check can change: the
// meeting record and what is drawn from it, the status line, the title
// projection and the panels a lost right closes. A check that leaves all of
// it as it was (the usual second) has nothing for the shell to show.
struct ShownByCheck {
  std::optional<OpenNote> meeting;
  std::string status;
  std::string title;
  std::optional<std::string> metadataButtonTitle;
  std::int64_t requestGeneration = 0;
  std::optional<nlohmann::json> noteTitle;
  nlohmann::json noteRecovery;
  bool metadataSheet = false;
  std::optional<std::string> sharingMeetingID;
  bool auxiliaryPanel = false;
  bool recordingFlow = false;
  bool audioPanel = false;

  // Called before and after a check. Both pictures must come from the same sources, since a
  // difference between them is what causes the final publish.
  static ShownByCheck of(NoteDocumentEnvironment& d) {
    const NoteState& note = d.noteDocuments()->noteState();
    ShownByCheck shown;
    shown.meeting = note.open;
    shown.status = note.status();
    shown.title = note.title();
    shown.metadataButtonTitle = note.metadataButtonTitle();
    shown.requestGeneration = note.requestGeneration;
    shown.noteTitle = d.noteDocuments()->noteTitleProjection();
    shown.noteRecovery = d.noteDocuments()->noteRecoveryProjection();
    shown.metadataSheet = d.metadataSheetOpen();
    shown.sharingMeetingID = d.sharingMeetingID();
    shown.auxiliaryPanel = d.auxiliaryPanelUp();
    shown.recordingFlow = d.recordingCoordinatorExists();
    shown.audioPanel = d.recordingPanelShown();
    return shown;
  }

  // Two absent values are the same, while an absent value and a present JSON null differ. The
  // values are dereferenced only after the first test has shown that both or neither exist.
  static bool same(const std::optional<nlohmann::json>& a, const std::optional<nlohmann::json>& b) {
    return a.has_value() == b.has_value() && (!a || sameJSON(*a, *b));
  }

  // A field added to the struct must also be filled in of() and compared here, or a change to it
  // alone would leave the shell undrawn.
  bool operator==(const ShownByCheck& other) const {
    return meeting == other.meeting && status == other.status && title == other.title &&
           metadataButtonTitle == other.metadataButtonTitle &&
           requestGeneration == other.requestGeneration && same(noteTitle, other.noteTitle) &&
           sameJSON(noteRecovery, other.noteRecovery) && metadataSheet == other.metadataSheet &&
           sharingMeetingID == other.sharingMeetingID && auxiliaryPanel == other.auxiliaryPanel &&
           recordingFlow == other.recordingFlow && audioPanel == other.audioPanel;
  }
};

// Clears the polling mark on every way out of a check that set it.
struct PollingMark {
  // Held weakly because the environment can go away while the check is suspended; the destructor
  // then has nothing to clear.
  WeakPtr<NoteDocumentEnvironment> weak;
  ~PollingMark() {
    if (NoteDocumentEnvironment* d = weak.get()) d->noteDocuments()->setNotePolling(false);
  }
};

}  // namespace

AccessRecheck::AccessRecheck(NoteDocumentEnvironment& environment, NoteDocumentOwner& owner)
    : environment_(environment), owner_(owner) {}

Task<void> AccessRecheck::checkAccess() {
  NoteDocumentEnvironment& d = environment_;
  // Without an operational shell only the recording's access is checked; neither the home list nor
  // the note is read.
  if (!d.shellOperational()) {
    Task<void> check = d.checkRecordingAccessAfterShellFailure();
    co_await std::move(check);
    co_return;
  }
  // The home list is read again every ten seconds, whatever the screen, so
  // that notes made elsewhere show up; a list read as it is shown changes
  // nothing on screen. Without a usable session a refresh would only clear
  // the list again.
  const Nanoseconds now = d.executor().clock().now(ClockKind::uptime);
  // With no refresh recorded yet the list is read at once. After that, a last refresh at 100 s
  // lets checks at 101 to 109 s pass and reads again at 110 s.
  if (d.sessionUsable() && !d.homeListBusy() &&
      (!d.lastHomeListRefresh() || now - *d.lastHomeListRefresh() >= kListRefreshInterval))
    d.recheckHomeList();
  // This stands after the list refresh, so a slow note check that is still polling does not hold
  // up the home list.
  if (owner_.note().polling || !d.account().client()) co_return;
  const std::optional<std::string> id = owner_.openMeetingID();
  NoteEditorHost* editor = owner_.editor();
  // The binding supplies the session the check is tied to. Without one the memo goes too, so the
  // next bound editor starts with a full reply.
  if (!id || editor == nullptr || !editor->binding()) {
    noteMemo_.reset();
    co_return;
  }
  Task<void> check = run(d.account().client(), *id, editor->binding()->sessionID());
  co_await std::move(check);
}

// Compares the account's client and the editor's session, not the meeting. A client that has been
// destroyed locks to null, and a rebound editor shows a different session id.
bool AccessRecheck::unchanged(const std::weak_ptr<APIClient>& client, const std::string& session) {
  NoteEditorHost* editor = owner_.editor();
  const std::shared_ptr<APIClient> alive = client.lock();
  return isAccountClient(environment_.account(), alive) && editor != nullptr && editor->binding() &&
         editor->binding()->sessionID() == session;
}

// The arguments are taken by value because the coroutine uses them after its waits, when the
// editor may already have another binding.
Task<void> AccessRecheck::run(std::weak_ptr<APIClient> client, std::string meetingID,
                              std::string session) {
  NoteDocumentEnvironment& d = environment_;
  const WeakPtr<NoteDocumentEnvironment> weak = d.weakPtr();
  // Set before the first wait, so that the next tick finds it and leaves this check alone.
  owner_.note().polling = true;
  PollingMark mark{weak};
  const ShownByCheck shownBefore = ShownByCheck::of(d);
  std::exception_ptr error;
  nlohmann::json reply;
  try {
    const std::optional<std::string> path = ServicePath::meeting(meetingID);
    // A path that cannot be built becomes an HTTP failure with status 0 and takes the same way as
    // a failed read.
    if (!path) throw HTTPFailure(0);
    Task<nlohmann::json> call = NoteDocumentOwner::read(client, *path, {});
    reply = co_await std::move(call);
  } catch (...) {
    // The failure is only stored here, because it may act on the note only after the two tests
    // below have shown that the check still applies.
    error = std::current_exception();
  }
  // This test must come first: unchanged() works through references to the environment and the
  // owner, which may be used only while the environment lives.
  if (weak.get() == nullptr) co_return;
  if (!unchanged(client, session)) co_return;
  if (error) {
    failed(error);
    co_return;
  }
  NoteState& note = owner_.note();
  // For a protected note the edit right is proved against the owner's meeting and workspace before
  // anything from the reply is adopted.
  if (const auto owner = owner_.connection().protectedNoteReadOwner()) {
    bool allowed = false;
    try {
      allowed = NoteRecoveryAccessPolicy::currentEditPermission(reply, owner->meetingID,
                                                                owner->workspace);
    } catch (...) {
      // A reply that cannot be judged counts as a failed read, not as a lost right, so failed()
      // decides what becomes of the note.
      failed(std::current_exception());
      co_return;
    }
    if (!allowed) {
      // Clearing publishes by itself, but the reason is set only afterwards, so one more publish
      // is needed to show it.
      owner_.clearMeetingAccess();
      note.setStatus(kEditForbidden);
      owner_.publish();
      co_return;
    }
  }
  // Taken before adoptNoteMetadata, which brings in the reply; read later, the held flag could no
  // longer be told from the new one.
  const NoteReplyRules::Flag heldEdit =
      NoteReplyRules::editNote(note.open ? &note.open->record() : nullptr);
  const NoteReplyRules::Flag replyEdit = NoteReplyRules::editNote(&reply);

  // Also compares the old record with the reply, so it has to precede the adoption. With no open
  // note an empty object stands for the old rights.
  if (d.losesRecordingRights(note.open ? note.open->record() : nlohmann::json::object(), reply)) {
    d.closeAudio();
    note.setStatus(kAudioRightsChanged);
  }
  owner_.adoptNoteMetadata(reply);

  // Only a JSON true grants management. A missing member, null, or the number 1 counts as false.
  const nlohmann::json* manage = member(reply, "can_manage");
  const bool canManage = manage && manage->is_boolean() && manage->get<bool>();
  if (!canManage) {
    if (note.open) note.open->withdrawManage();
    owner_.titles().dropTitleDraft(meetingID);
    // The generation advances only when the metadata sheet or sharing is open, so a note merely
    // viewed without the right does not have it advanced every second.
    if (d.metadataSheetOpen() || d.sharingMeetingID()) {
      d.advanceRequestGeneration();
      d.closeFolderNavigationPopup();
      d.closeAuxiliaryPresentationOnly();
      d.closeMetadataSheet();
    }
  }
  // Called with either answer, so a right that comes back turns sharing on again.
  d.accountFlows().setSharingEnabled(canManage);

  // Any difference closes the note, a gained right as well as a lost one, because the message asks
  // the user to open it again.
  if (heldEdit != replyEdit) {
    owner_.clearMeetingAccess();
    note.setStatus(kEditChanged);
    owner_.publish();
    co_return;
  }
  // Rights and metadata are already applied here; only the read of the note body is left out while
  // the end summary runs.
  if (d.endSummaryRunning()) {
    owner_.publish();
    co_return;
  }

  // The memo belongs to one editor session. A new session gets an empty one, so no body remembered
  // for the former session is reused.
  if (!noteMemo_ || memoSession_ != session) {
    noteMemo_ = std::make_shared<ReplyMemo>();
    memoSession_ = session;
  }
  std::shared_ptr<const nlohmann::json> read;
  try {
    const std::optional<std::string> path =
        ServicePath::meetingNote(meetingID, rawValue(note.kind()));
    if (!path) throw HTTPFailure(0);
    std::shared_ptr<APIClient> held = client.lock();
    if (!held) throw SessionFailure(SessionFailure::Kind::ended);
    Task<std::shared_ptr<const nlohmann::json>> call = held->memoizedGet(*path, noteMemo_);
    // The strong reference is dropped before the wait, so this frame does not keep the client
    // alive during a slow read.
    held.reset();
    read = co_await std::move(call);
  } catch (...) {
    error = std::current_exception();
  }
  if (weak.get() == nullptr) co_return;
  if (!unchanged(client, session)) co_return;
  // Static, because `document` may be bound to it by reference. A failed read leaves `read` null
  // and gives the empty object.
  static const nlohmann::json noDocument = nlohmann::json::object();
  const nlohmann::json& document = read ? *read : noDocument;
  if (!error) {
    // Asked after the wait, since a save may have become pending meanwhile. A body that fits
    // neither that save nor the active comparison's proof becomes a failure and never reaches the
    // editor.
    const std::optional<NoteSaveEnvelope> pending =
        owner_.connection().currentPendingNoteSaveEnvelope();
    const auto& comparison = owner_.note().noteHistoryComparison;
    if (pending && !pending->validResult(document))
      error = std::make_exception_ptr(HTTPFailure(0));
    else if (comparison && comparison->active() &&
             !comparison->proof().validNote(document, comparison->owner().meetingID,
                                            rawValue(comparison->owner().kind)))
      error = std::make_exception_ptr(HTTPFailure(0));
  }
  if (error) {
    failed(error);
    co_return;
  }
  // The editor is looked up again instead of keeping a pointer across the waits.
  if (NoteEditorHost* editor = owner_.editor()) editor->remote(document);
  if (ShownByCheck::of(d) == shownBefore) co_return;
  owner_.publish();
}

// Without protection, a denial closes the note and any other failure is passed over silently, as
// the next tick reads again. With protection, other failures are shown and reported to the
// connection tracker, while a denial still closes the note.
void AccessRecheck::failed(std::exception_ptr error) {
  NoteDocumentEnvironment& d = environment_;
  if (!owner_.connection().protectedNoteReadOwner()) {
    if (HTTPFailure::isDenied(error)) {
      owner_.clearMeetingAccess();
      d.errorStatus(error);
      owner_.publish();
    }
    return;
  }
  // A protected note is judged by the recovery policy instead of isDenied. The status is set after
  // clearing, so the reason remains on screen.
  if (NoteRecoveryAccessPolicy::denies(error)) {
    owner_.clearMeetingAccess();
    d.errorStatus(error);
    owner_.publish();
    return;
  }
  owner_.connection().pendingBackgroundReadFailure(error, "ノートのアクセス権の確認");
}

}  // namespace norvale
