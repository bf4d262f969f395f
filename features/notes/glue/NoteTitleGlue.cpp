/*
 * Keeps one title autosave per note in the note state's draft table and connects it to the
 * service. The autosave for the open note is created on demand, and edits reach it only under its
 * own token. Its reads and writes pass through a host that checks, before sending and again on the
 * reply, that the draft, account and client are still the ones it was made for. A saved title is
 * then shown through publishRenamedNote, while a refusal removes the draft and withdraws manage
 * rights on the open note. Autosaves leaving the table go to releaseLater, because the change may
 * come from inside their own running task.
 */
#include "features/notes/glue/NoteTitleGlue.h"

#include <nlohmann/json.hpp>
#include <vector>

#include "base/crypto/UUID.h"
#include "base/json/BridgeValues.h"
#include "features/account/flows/AccountSessionIdentity.h"
#include "features/notes/document/rules/NoteReplyRules.h"
#include "features/notes/editor/rules/NoteTitleAutosave.h"
#include "features/notes/editor/rules/NoteTitleAutosaveHost.h"
#include "features/notes/glue/NoteDocumentEnvironment.h"
#include "features/notes/glue/NoteDocumentOwner.h"
#include "features/notes/glue/NoteLoading.h"
#include "features/session/client/APIClient.h"
#include "features/session/http/HTTPFailure.h"
#include "features/session/http/ServicePath.h"
#include "features/session/rules/SessionFailure.h"
#include "features/session/rules/SessionState.h"

namespace norvale {

namespace {

constexpr char kTitleDenied[] =
    "このノートのタイトルを変更できませんでした。アクセス権を確認してください。";

// What one autosave captured when it was made.
struct TitleContext {
  WeakPtr<NoteDocumentEnvironment> environment;
  std::weak_ptr<APIClient> client;
  // The account scope at creation; titleCurrent compares it with the present account, so a draft
  // made in one scope does not write in another.
  SignedInScope scope;
  std::string noteID;
  // Shared by each copy of the context, so the host and its running requests see the same token
  // and the same stored reply.
  std::shared_ptr<std::string> token = std::make_shared<std::string>();
  std::shared_ptr<std::optional<nlohmann::json>> lastTitleReply =
      std::make_shared<std::optional<nlohmann::json>>();
};

// True only while the table still holds the autosave with this token, so one that was replaced for
// the same note stops being current. It is therefore false until noteTitleEditor has inserted the
// new autosave.
bool titleCurrent(const TitleContext& context) {
  NoteDocumentEnvironment* d = context.environment.get();
  std::shared_ptr<APIClient> client = context.client.lock();
  if (d == nullptr || !client) return false;
  const auto& drafts = d->noteDocuments()->noteState().noteTitleDrafts;
  const auto found = drafts.find(context.noteID);
  if (found == drafts.end() || !found->second || found->second->token() != *context.token)
    return false;
  if (d->terminating() || !stillIn(d->account(), context.scope)) return false;
  const std::optional<OpenNote>& open = d->noteDocuments()->openedNote();
  // Manage rights are tested only while this note is the open one. A draft for a note no longer
  // open stays current, so its save can still finish.
  if (open && open->id() == context.noteID && !open->canManage()) return false;
  return isUsable(client->state());
}

NoteReplyRules::Title titleOf(const TitleContext& context, const nlohmann::json& reply) {
  const auto [kind, title] =
      NoteReplyRules::titleReply(reply, context.noteID, context.scope.workspace);
  // A refusal can arrive inside a reply, so it is raised as a 403 failure. Any other unusable
  // reply, or one without a title, becomes a failure with status 0.
  if (kind == NoteReplyRules::TitleReply::manageForbidden)
    throw HTTPFailure(403, "MANAGE_FORBIDDEN");
  if (kind != NoteReplyRules::TitleReply::ok || !title) throw HTTPFailure(0);
  return *title;
}

Task<nlohmann::json> titleRequest(TitleContext context, std::string method,
                                  std::optional<nlohmann::json> body,
                                  std::optional<std::string> key) {
  std::shared_ptr<APIClient> client = context.client.lock();
  const std::optional<std::string> path = ServicePath::meeting(context.noteID);
  if (!client || !path || !titleCurrent(context)) throw SessionFailure(SessionFailure::Kind::ended);
  Task<nlohmann::json> call =
      client->call(*path, std::move(method), std::move(body), std::move(key), {}, [context] {
        if (!titleCurrent(context)) throw SessionFailure(SessionFailure::Kind::ended);
      });
  // Drops this frame's strong reference before suspending, so the waiting coroutine does not
  // itself keep the client alive.
  client.reset();
  co_return co_await std::move(call);
}

Task<NoteTitleAutosave::Title> writeTitle(TitleContext context, std::string text,
                                          std::int64_t version, std::string key) {
  nlohmann::json body = nlohmann::json::object();
  body["expected_version"] = version;
  body["title"] = text;
  Task<nlohmann::json> request = titleRequest(context, "PATCH", std::move(body), std::move(key));
  nlohmann::json reply = co_await std::move(request);
  const NoteReplyRules::Title title = titleOf(context, reply);
  // The reply counts as a save only if it echoes the exact text and moves the version forward: for
  // a write with expected version 4, a reply at 5 passes and one at 4 fails. Only a reply that
  // passes is stored for didSave.
  if (!titleCurrent(context) || title.text != text || title.version <= version)
    throw HTTPFailure(0);
  *context.lastTitleReply = std::move(reply);
  co_return NoteTitleAutosave::Title{title.text, title.version};
}

Task<NoteTitleAutosave::Title> latestTitle(TitleContext context) {
  Task<nlohmann::json> request = titleRequest(context, "GET", std::nullopt, std::nullopt);
  nlohmann::json reply = co_await std::move(request);
  const NoteReplyRules::Title title = titleOf(context, reply);
  // The draft can stop being current while the read is in flight, so this runs before the reply
  // touches any note state.
  if (!titleCurrent(context)) throw SessionFailure(SessionFailure::Kind::ended);
  // The metadata goes into the open note only if that is still the note that was read; the title
  // is returned either way.
  if (NoteDocumentOwner* notes = NoteDocumentOwner::of(context.environment);
      notes != nullptr && notes->openMeetingID() == context.noteID)
    notes->adoptNoteMetadata(reply);
  *context.lastTitleReply = std::move(reply);
  co_return NoteTitleAutosave::Title{title.text, title.version};
}

// The open note's title at the service, as its autosave sees it. Every
// call first checks the note is still current through the context, which
// holds the environment weakly.
class TitleServiceHost final : public NoteTitleAutosaveHost {
 public:
  explicit TitleServiceHost(TitleContext context) : context_(std::move(context)) {}

  bool current() const override { return titleCurrent(context_); }
  Task<NoteTitleAutosave::Title> write(std::string text, std::int64_t version,
                                       std::string key) override {
    return writeTitle(context_, std::move(text), version, std::move(key));
  }
  Task<NoteTitleAutosave::Title> latest() override { return latestTitle(context_); }
  // Publishes the reply that writeTitle or latestTitle stored last, and does nothing if there is
  // none.
  void didSave() override {
    if (!titleCurrent(context_) || !context_.lastTitleReply->has_value()) return;
    nlohmann::json reply = std::move(**context_.lastTitleReply);
    // Moving the value out leaves the optional engaged, so it must be reset or a second didSave
    // would publish an emptied reply.
    context_.lastTitleReply->reset();
    if (NoteDocumentOwner* notes = NoteDocumentOwner::of(context_.environment))
      notes->titles().publishRenamedNote(reply);
  }
  void didChange() override {
    if (NoteDocumentOwner* notes = NoteDocumentOwner::of(context_.environment)) notes->publish();
  }
  void didDeny(const HTTPFailure& failure) override {
    // A copy: the autosave, and this host with it, leaves the table below.
    const TitleContext context = context_;
    NoteDocumentOwner* notes = NoteDocumentOwner::of(context.environment);
    if (notes == nullptr) return;
    NoteState& state = notes->note();
    // The autosave already retired itself.
    if (auto found = state.noteTitleDrafts.find(context.noteID);
        found != state.noteTitleDrafts.end() && found->second &&
        found->second->token() == *context.token) {
      notes->releaseLater(std::move(found->second));
      state.noteTitleDrafts.erase(found);
    }
    if (notes->openMeetingID() == context.noteID) {
      state.open->withdrawManage();
      state.setStatus(std::string(kTitleDenied) + failure.safePresentationSuffix());
    }
    notes->publish();
  }

 private:
  TitleContext context_;
};

}  // namespace

NoteTitleGlue::NoteTitleGlue(NoteDocumentEnvironment& environment, NoteDocumentOwner& owner)
    : environment_(environment), owner_(owner) {}

// Prunes the table first, even when it then returns null, and afterwards finds or creates the
// autosave for the open note. The table owns the result, so a caller that waits must take its own
// shared reference, as suspendTitleWrites does.
NoteTitleAutosave* NoteTitleGlue::noteTitleEditor() {
  NoteDocumentEnvironment& d = environment_;
  NoteState& note = owner_.note();
  const bool editable = d.shellScreen() == ShellScreen::note && !d.settingsOpen() &&
                        d.shellOperational() && !d.terminating();
  const std::optional<std::string> noteID =
      editable ? owner_.openMeetingID() : std::optional<std::string>();
  std::vector<std::shared_ptr<NoteTitleAutosave>> pruned;
  for (auto entry = note.noteTitleDrafts.begin(); entry != note.noteTitleDrafts.end();) {
    const std::shared_ptr<NoteTitleAutosave>& autosave = entry->second;
    // With no editable note, noteID is empty and matches no entry, so only drafts with unsaved
    // text or a running save survive. For example, with A clean and B unsaved, leaving the note
    // screen drops A and keeps B.
    const bool keep = autosave && !autosave->retired() && autosave->isCurrent() &&
                      (entry->first == noteID || autosave->hasDraft() || autosave->saving());
    if (keep) {
      ++entry;
    } else {
      // This copy keeps the autosave alive past the erase, which drops the table's reference.
      pruned.push_back(entry->second);
      entry = note.noteTitleDrafts.erase(entry);
    }
  }
  // Retiring never publishes, so this cannot re-enter the publication. This
  // may run inside an autosave's own task (its change callback publishes):
  // it is released in a later job, never under its running task.
  for (auto& autosave : pruned)
    if (autosave) {
      autosave->retire();
      owner_.releaseLater(std::move(autosave));
    }
  if (!noteID || !d.titleAutosaves()) return nullptr;
  const nlohmann::json& meeting = note.open->record();
  const nlohmann::json* lifecycle = member(meeting, "lifecycle");
  const nlohmann::json* title = member(meeting, "title");
  const std::optional<std::int64_t> version = note.open->version();
  const std::shared_ptr<APIClient>& api = d.account().client();
  // Editing needs an active, manageable note with a string title and a version of at least 1, a
  // meeting input that names the same note, and a usable client.
  if (!note.meetingInput || note.meetingInput->text() != *noteID || !lifecycle ||
      *lifecycle != "ACTIVE" || !note.open->canManage() || !version || *version < 1 || !title ||
      !title->is_string() || !api || !isUsable(api->state()))
    return nullptr;
  const NoteTitleAutosave::Title shown{title->get<std::string>(), *version};
  if (auto found = note.noteTitleDrafts.find(*noteID); found != note.noteTitleDrafts.end()) {
    // No null test is needed, because the pruning above erased empty entries. Reusing the autosave
    // keeps its token valid while it learns the title and version now shown.
    found->second->observe(shown);
    return found->second.get();
  }
  TitleContext context{d.weakPtr(), api, signedInScope(d.account()), *noteID};
  *context.token = crypto::UUID::random().lowercaseString();
  std::unique_ptr<NoteTitleAutosave> made =
      d.titleAutosaves()(*context.token, shown, shown, std::make_unique<TitleServiceHost>(context));
  // Nothing has been inserted yet, so a factory that makes no autosave leaves the table unchanged.
  if (!made) return nullptr;
  std::shared_ptr<NoteTitleAutosave> autosave = std::move(made);
  note.noteTitleDrafts[*noteID] = autosave;
  return autosave.get();
}

std::optional<nlohmann::json> NoteTitleGlue::noteTitleProjection() {
  if (NoteTitleAutosave* autosave = noteTitleEditor()) return autosave->projection();
  return std::nullopt;
}

void NoteTitleGlue::draftNoteTitle(const std::string& token, std::string title,
                                   std::int64_t revision, std::int64_t version, bool flush) {
  NoteTitleAutosave* autosave = noteTitleEditor();
  // An edit carrying another token is dropped silently. If the call above had to create a new
  // autosave, its fresh token cannot match an older edit.
  if (autosave == nullptr || autosave->token() != token) return;
  autosave->receive(std::move(title), revision, version, flush);
}

void NoteTitleGlue::publishRenamedNote(const nlohmann::json& reply) {
  NoteDocumentEnvironment& d = environment_;
  const nlohmann::json* id = member(reply, "id");
  nlohmann::json record = reply;
  if (id && id->is_string() && owner_.openMeetingID() == id->get<std::string>()) {
    owner_.adoptNoteMetadata(reply);
    // For the open note, the record shown is the one held after adopting the reply; for other
    // notes it is the reply as received.
    if (owner_.note().open) record = owner_.note().open->record();
  }
  d.showRenamedNote(record);
  owner_.publish();
}

// Removes the draft without starting or awaiting a save. The entry is erased before retire() runs,
// so the table no longer offers it.
void NoteTitleGlue::dropTitleDraft(const std::string& meetingID) {
  auto& drafts = owner_.note().noteTitleDrafts;
  auto found = drafts.find(meetingID);
  if (found == drafts.end()) return;
  std::shared_ptr<NoteTitleAutosave> autosave = std::move(found->second);
  drafts.erase(found);
  if (autosave) {
    autosave->retire();
    owner_.releaseLater(std::move(autosave));
  }
}

void NoteTitleGlue::retireNoteTitleDrafts() {
  auto drafts = std::move(owner_.note().noteTitleDrafts);
  // A moved-from map has no guaranteed contents, so it is cleared explicitly.
  owner_.note().noteTitleDrafts.clear();
  for (auto& [id, autosave] : drafts)
    if (autosave) {
      autosave->retire();
      owner_.releaseLater(std::move(autosave));
    }
}

// Uses the same test as flushTitleAutosaves but starts nothing: with one clean, one unsaved and
// one saving entry, it returns 2.
std::size_t NoteTitleGlue::pendingTitleAutosaves() {
  std::size_t count = 0;
  for (const auto& [id, autosave] : owner_.note().noteTitleDrafts)
    if (autosave && !autosave->retired() && autosave->isCurrent() &&
        (autosave->hasDraft() || autosave->saving()))
      ++count;
  return count;
}

Task<std::optional<std::function<void()>>> NoteTitleGlue::suspendTitleWrites() {
  NoteTitleAutosave* current = noteTitleEditor();
  if (current == nullptr) co_return std::nullopt;
  // Held for the wait: a note change may drop the autosave from the drafts.
  std::shared_ptr<NoteTitleAutosave> held;
  // The editor call returns a raw pointer, so the table is searched for the shared owner of that
  // same object.
  for (const auto& [id, autosave] : owner_.note().noteTitleDrafts)
    if (autosave.get() == current) held = autosave;
  if (!held) co_return std::nullopt;
  Task<std::function<void()>> suspend = held->suspendWrites();
  co_return co_await std::move(suspend);
}

// Returns true when unsaved text remains, not when the flush succeeded. Autosaves are handled one
// after another.
Task<bool> NoteTitleGlue::flushTitleAutosaves() {
  // Shared copies are collected first, because the table can change during the waits below and
  // would invalidate a running iteration.
  std::vector<std::shared_ptr<NoteTitleAutosave>> collected;
  for (const auto& [id, autosave] : owner_.note().noteTitleDrafts)
    if (autosave && !autosave->retired() && autosave->isCurrent() &&
        (autosave->hasDraft() || autosave->saving()))
      collected.push_back(autosave);
  for (const auto& autosave : collected) {
    autosave->start();
    // Checked again after start(), since there is something to wait for only if a save is now
    // running.
    if (!autosave->retired() && autosave->isCurrent() && autosave->saving()) {
      Task<void> wait = autosave->waitForSave();
      co_await std::move(wait);
    }
  }
  bool unsaved = false;
  // Looks again after all the waits, so text still unsaved in an autosave handled early is counted
  // too. One that was retired or lost its place meanwhile is not.
  for (const auto& autosave : collected)
    if (!autosave->retired() && autosave->isCurrent() && autosave->hasDraft()) unsaved = true;
  co_return unsaved;
}

}  // namespace norvale
