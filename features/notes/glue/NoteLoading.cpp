/*
 * Loads a meeting's note from the service and puts it on the screen. load() first checks that the
 * request still matches the screen, takes a ticket from the reload fence, and lets one of two
 * loaders fetch the meeting and the note. The result is then adopted, set aside for a draft,
 * dropped as superseded or shown as a failure. Adoption replaces the open note in the shared
 * NoteState, binds the editor and tells the account and recording features, in that order, before
 * publishing. A meeting record alone can also be adopted, which changes the open record and the
 * header but not the editor's body.
 */
#include "features/notes/glue/NoteLoading.h"

#include <nlohmann/json.hpp>
#include <variant>

#include "base/check/ExceptionAs.h"
#include "base/json/BridgeValues.h"
#include "base/log/Log.h"
#include "features/account/flows/AccountFlows.h"
#include "features/account/flows/AccountSessionIdentity.h"
#include "features/notes/document/rules/AuthoritativeNoteLoader.h"
#include "features/notes/document/rules/CanonicalNoteContent.h"
#include "features/notes/document/rules/ImplicitNoteEntryLoader.h"
#include "features/notes/document/rules/NoteReplyRules.h"
#include "features/notes/editor/host/NoteEditorHost.h"
#include "features/notes/glue/NoteDocumentEnvironment.h"
#include "features/notes/glue/NoteDocumentOwner.h"
#include "features/notes/glue/NoteTitleGlue.h"
#include "features/session/client/APIClient.h"
#include "features/session/http/HTTPFailure.h"
#include "features/session/http/ServicePath.h"
#include "features/session/rules/SessionFailure.h"
#include "features/session/rules/SessionState.h"
#include "platform/audio/AudioCaptureFailure.h"

namespace norvale {

namespace {

constexpr char kInitialNoteInvalid[] =
    "本文の初期表示を選べませんでした。ノートを開き直してください。（確認コード: "
    "EDITOR.INITIAL_NOTE_INVALID）";
constexpr char kDraftKept[] =
    "要約は反映済みです。編集中の原稿を保持しました。保存後に共有ノートを開き直してください。";

// Any exception from the check counts as not meaningful. It must not escape: the caller has
// already replaced the open note and bound the editor, and would be left before the remaining
// features were told and the shell published.
bool contentMeaningful(const nlohmann::json& document, std::string_view meetingID,
                       std::string_view kind) {
  try {
    return CanonicalNoteContent::meaningful(document, meetingID, kind);
  } catch (const std::exception&) {
    return false;
  }
}

// One GET of the load; fails before it leaves once the load is stale.
Task<nlohmann::json> fetch(std::shared_ptr<APIClient> client, std::optional<std::string> path,
                           std::function<bool()> current) {
  // An absent path fails here as HTTPFailure(0), without any request being made.
  if (!path) throw HTTPFailure(0);
  Task<nlohmann::json> call = client->call(*path, "GET", std::nullopt, std::nullopt, {}, [current] {
    if (!current()) throw SessionFailure(SessionFailure::Kind::ended);
  });
  co_return co_await std::move(call);
}

}  // namespace

NoteLoading::NoteLoading(NoteDocumentEnvironment& environment, NoteDocumentOwner& owner)
    : environment_(environment), owner_(owner) {}

Task<NoteLoadOutcome> NoteLoading::load(std::string id, std::int64_t generation, std::string type,
                                        bool preservingDraft, bool implicitHomeEntry,
                                        std::optional<std::int64_t> summaryRevealRevision) {
  NoteDocumentEnvironment& d = environment_;
  NoteState& note = owner_.note();
  // The input's text is the meeting the screen is on now; without an input it counts as empty,
  // which matches no real ID.
  const std::string field = note.meetingInput ? note.meetingInput->text() : std::string();
  // A load that ends without a note or a message leaves the screen on its
  // preview: the log says why.
  if (!d.shellOperational() || note.requestGeneration != generation || field != id ||
      rawValue(owner_.chosenKind()) != type || !d.account().client()) {
    log::info(log::Domain::note, "the load of " + id + " was superseded before it began");
    co_return NoteLoadOutcome{NoteLoadOutcome::Kind::superseded, std::nullopt};
  }
  log::info(log::Domain::note, "loading " + id + " (" + type + ")");

  // A strong reference, kept in the coroutine frame across the waits, so the same client that
  // fetched the note is the one handed on at adoption.
  const std::shared_ptr<APIClient> client = d.account().client();
  const SignedInScope scope = signedInScope(d.account());
  const std::string clientID = std::to_string(client->serial());
  // Records what was asked for: meeting, kind, generation and client. `current` builds a target
  // from the same four facts later and lets the fence compare.
  const NoteReloadFence::Ticket ticket =
      note.noteReload.begin(NoteReloadTarget{id, owner_.chosenKind(), generation, clientID});
  const WeakPtr<NoteDocumentEnvironment> weak = d.weakPtr();
  // A raw pointer, which `current` may follow only after the weak environment has turned out to be
  // alive.
  NoteDocumentOwner* owner = &owner_;

  // The load's freshness: same client, user and workspace, and the fence
  // still honours the ticket for what the screen shows now.
  auto current = [weak, owner, client, scope, ticket]() {
    NoteDocumentEnvironment* self = weak.get();
    if (self == nullptr || !stillSignedInAs(self->account(), scope)) return false;
    NoteState& state = owner->note();
    const std::string input = state.meetingInput ? state.meetingInput->text() : std::string();
    // Leaving the note screen is enough to make the load stale, even if the meeting and kind stay
    // the same.
    const bool operational = self->shellOperational() && self->shellScreen() == ShellScreen::note &&
                             isUsable(client->state());
    // Read anew at each call. If the load began with segment 0 and the user has since chosen
    // segment 1, this target says enhanced while the ticket was taken for raw.
    const NoteReloadTarget now{input, owner->chosenKind(), state.requestGeneration,
                               std::to_string(client->serial())};
    return state.noteReload.accepts(ticket, now, operational, false);
  };
  auto get = [client, current](std::optional<std::string> path) {
    return fetch(client, std::move(path), current);
  };
  // Says yes for a pending chat undo or an editor draft, and also when the environment or the
  // editor is gone.
  auto entryDraft = [weak]() {
    NoteDocumentEnvironment* self = weak.get();
    NoteEditorHost* editor = self ? self->editor() : nullptr;
    return editor == nullptr || editor->hasPendingChatUndo() || editor->hasEditorDraft();
  };

  // A load that preserves a draft leaves the status line and the editor's presentation untouched
  // while it runs.
  if (!preservingDraft) {
    note.setStatus("");
    if (NoteEditorHost* editor = owner_.editor()) {
      editor->startLoadingPresentation(std::nullopt);
      editor->setAwaitingFetchedNote(true);
      editor->setPresentationVisible(true);
    }
    owner_.publish();
  }

  std::exception_ptr error;
  // Only a starting value, as the variant needs one. If the fetch throws, `error` decides and this
  // is not looked at.
  AuthoritativeNoteLoader::Result result = AuthoritativeNoteLoader::Superseded{};
  try {
    // On an implicit home entry the loader itself names the kind to read, so its second request
    // takes a kind. An explicit load reads just the `type` it was asked for.
    if (implicitHomeEntry) {
      Task<AuthoritativeNoteLoader::Result> fetching = ImplicitNoteEntryLoader::fetch(
          id, [get, id] { return get(ServicePath::meeting(id)); },
          [get, id](std::string kind) { return get(ServicePath::meetingNote(id, kind)); }, current,
          entryDraft);
      result = co_await std::move(fetching);
    } else {
      // Without preservingDraft the loader is told there is no draft, whatever the editor holds,
      // so the fetched note replaces it.
      auto draft = [preservingDraft, entryDraft] { return preservingDraft && entryDraft(); };
      Task<AuthoritativeNoteLoader::Result> fetching = AuthoritativeNoteLoader::fetch(
          [get, id] { return get(ServicePath::meeting(id)); },
          [get, id, type] { return get(ServicePath::meetingNote(id, type)); }, current, draft);
      result = co_await std::move(fetching);
    }
  } catch (...) {
    error = std::current_exception();
  }
  // Must come before anything else after the wait: `d`, `note` and owner_ are references that may
  // no longer be valid once the environment is gone.
  if (weak.get() == nullptr) co_return NoteLoadOutcome{NoteLoadOutcome::Kind::superseded, {}};

  if (!error) {
    if (std::holds_alternative<AuthoritativeNoteLoader::Superseded>(result)) {
      log::info(log::Domain::note, "the load of " + id + " was superseded on its way");
      co_return NoteLoadOutcome{NoteLoadOutcome::Kind::superseded, std::nullopt};
    }
    if (std::holds_alternative<AuthoritativeNoteLoader::DraftPreserved>(result)) {
      // The new kind was not bound, so the control returns to the one that is. If a summary was
      // being loaded over a raw memo, segment 1 goes back to 0.
      owner_.showLoadedKind();
      note.setStatus(kDraftKept);
      owner_.publish();
      co_return NoteLoadOutcome{NoteLoadOutcome::Kind::draftPreserved, std::nullopt};
    }
    const auto& loaded = std::get<AuthoritativeNoteLoader::Loaded>(result);
    // The replies are checked against the meeting, workspace and kind asked for. No accepted kind
    // means nothing of them is adopted, and the load goes on as a failure.
    const std::optional<std::string> kind = NoteReplyRules::acceptedKind(
        loaded.meeting, loaded.note, id, scope.workspace, type, implicitHomeEntry);
    if (kind) {
      // The loader may have settled on a kind other than `type`, so the control follows the
      // accepted one. This precedes the adoption, which publishes.
      if (implicitHomeEntry) note.kindSegment = *kind == "RAW" ? 0 : 1;
      // The summary is revealed only for the exact revision asked for: a request for revision 12
      // reveals nothing if the service returns 13.
      const bool reveal = *kind == "ENHANCED" && summaryRevealRevision &&
                          NoteReplyRules::revision(loaded.note) == summaryRevealRevision;
      adoptAuthoritativeNote(loaded.meeting, loaded.note, id, *kind, client, generation, reveal);
      co_return NoteLoadOutcome{NoteLoadOutcome::Kind::adopted, std::nullopt};
    }
    error = std::make_exception_ptr(AudioCaptureFailure(AudioCaptureFailure::Kind::invalidState));
  }

  // Failure of the load.
  if (!current()) {
    // Nothing on the screen is touched: it may already show another note, which a late failure
    // must not close.
    log::info(log::Domain::note, "the failed load of " + id + " was superseded");
    co_return NoteLoadOutcome{NoteLoadOutcome::Kind::superseded, std::nullopt};
  }
  const bool denied = HTTPFailure::isDenied(error);
  NoteEditorHost* editor = owner_.editor();
  bool cover = false;
  if (denied) {
    owner_.titles().dropTitleDraft(id);
    // Sharing is switched off only if the denied meeting is still the open one.
    if (owner_.openMeetingID() == id) {
      note.open.reset();
      d.accountFlows().setSharingEnabled(false);
    }
    d.closeAudio();
    // Looked up again rather than using `editor`, as closing the audio runs other features' code
    // in between.
    if (NoteEditorHost* host = owner_.editor()) host->revoke(EditorRevokeReason::accessRevoked);
    // Neutral captions, so the title and attendees of a note the user may no longer read do not
    // stay in the header.
    note.setTitle("ノート");
    note.setMetadataButtonTitle("日時・参加者");
  } else {
    // An editor with unsaved work survives a failure other than a denial. On a home entry that
    // takes a pending undo or a draft; an ordinary open without preservingDraft revokes the editor
    // and covers it.
    const bool keepEditor =
        preservingDraft || (implicitHomeEntry && editor != nullptr &&
                            (editor->hasPendingChatUndo() || editor->hasEditorDraft()));
    if (!keepEditor) {
      if (editor != nullptr) editor->revoke(EditorRevokeReason::accessRevoked);
      cover = true;
    }
  }
  if (exceptionIs<ImplicitNoteEntryLoader::Failure>(error))
    note.setStatus(kInitialNoteInvalid);
  else
    d.errorStatus(error);
  if (cover) {
    // The message moves from the status line to the editor's cover; without
    // an editor nothing else shows it.
    if (NoteEditorHost* host = owner_.editor()) {
      host->cancelLoadingPresentation();
      // The second argument tells the cover whether a retry handler is installed, which
      // attachEditor does.
      host->showFailureCover(note.status(), static_cast<bool>(host->onRetry));
      host->setPresentationVisible(true);
    }
    note.setStatus("");
  }
  if (preservingDraft) owner_.showLoadedKind();
  owner_.publish();
  std::optional<HTTPFailure> failure;
  if (const auto* http = exceptionAs<HTTPFailure>(error)) failure = *http;
  co_return NoteLoadOutcome::failedWith(std::move(failure));
}

void NoteLoading::adoptAuthoritativeNote(const nlohmann::json& meeting,
                                         const nlohmann::json& document, const std::string& id,
                                         const std::string& type,
                                         const std::shared_ptr<APIClient>& client,
                                         std::int64_t generation, bool revealSummary) {
  NoteDocumentEnvironment& d = environment_;
  NoteState& note = owner_.note();
  // Has to run before note.open is replaced, since it compares the old record's rights with the
  // new one's. With no open note the empty object grants nothing, so nothing can be lost.
  if (d.losesRecordingRights(note.open ? note.open->record() : nlohmann::json::object(), meeting))
    d.closeAudio();
  note.open = OpenNote::read(meeting);
  // A type that names no known kind leaves the bound kind as it was.
  if (const std::optional<NoteKind> kind = noteKind(type)) note.setKind(*kind);
  owner_.showHeader(meeting);
  const nlohmann::json* access = member(meeting, "effective_access");
  const nlohmann::json rights = access && access->is_object() ? *access : nlohmann::json::object();
  if (NoteEditorHost* editor = owner_.editor()) {
    const std::uint64_t serial = editor->serial();
    const WeakPtr<NoteDocumentEnvironment> weak = d.weakPtr();
    // The binding may be accepted later, so the handler checks again that this editor is still the
    // current one before it binds the rewrite.
    editor->callbacks().onRewriteBindingAccepted = [weak, serial] {
      NoteDocumentEnvironment* self = weak.get();
      if (self == nullptr || !self->editor() || self->editor()->serial() != serial) return;
      self->bindNoteRewriteToCurrentChat();
    };
    const nlohmann::json* edit = member(rights, "edit_note");
    // Editing needs an explicit true. A missing right, a null or the text "true" all leave the
    // editor read-only.
    const bool readOnly = !(edit && edit->is_boolean() && edit->get<bool>());
    const nlohmann::json* summary = member(rights, "summary_read");
    // The recording panel has no presentation mode in this build.
    const bool reveal = revealSummary && summary && summary->is_boolean() && summary->get<bool>();
    editor->bind(document, readOnly, reveal);
  }
  // A record that could not be read leaves note.open empty, and sharing is then switched off.
  d.accountFlows().setSharingEnabled(note.open && note.open->canManage());
  d.noteAdopted(NoteAdoption{client, id, d.account().workspace(), generation, type,
                             contentMeaningful(document, id, type), revealSummary});
  d.refreshSummaryVariants(revealSummary || d.endSummaryRunning());
  owner_.publish();
}

void NoteLoading::adoptNoteMetadata(const nlohmann::json& meeting) {
  NoteState& note = owner_.note();
  std::optional<OpenNote> incoming = OpenNote::read(meeting);
  if (!incoming) {
    log::warning(log::Domain::note, "a meeting record without an id was not adopted");
    return;
  }
  if (incoming->version() && note.open) {
    // Only a lower version is refused. With version 5 held, 4 is ignored while 5 and 6 are
    // adopted; a record without a version, or one arriving when none is held, is adopted as well.
    const std::optional<std::int64_t> held = note.open->version();
    if (held && *incoming->version() < *held) return;
  }
  note.open = std::move(incoming);
  owner_.showHeader(meeting);
}

}  // namespace norvale
