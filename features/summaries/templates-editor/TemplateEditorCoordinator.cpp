/*
 * Carries one open template draft through editing, saving, conflict and deletion. An edit enters
 * by commit, which stores the record and starts the autosave timer; save turns the record into a
 * request, stores that too and has dispatchPending send it. A reply goes to applyAcknowledgement,
 * and a failure or an unusable reply to classify, which may read the server's item and open a
 * conflict for resolve. Larger changes are made on a copy of record_ and stored before the state
 * moves on. Coroutines check their conditions again after waiting, since edits can arrive
 * meanwhile.
 */
#include "features/summaries/templates-editor/TemplateEditorCoordinator.h"

#include <nlohmann/json.hpp>
#include <set>

#include "base/async/Executor.h"
#include "base/check/ExceptionAs.h"
#include "base/json/BridgeValues.h"
#include "base/json/CanonicalJSON.h"
#include "base/json/StrictJSON.h"
#include "features/drafts/rules/DraftMutationFailure.h"
#include "features/summaries/templates-editor/TemplateDraftFailure.h"
#include "features/summaries/templates-editor/TemplateEditingRequests.h"

namespace norvale {

namespace {

using nlohmann::json;

// The kind is unknown because the write may have taken effect: classify then keeps the pending
// request, and a retry sends the same one again.
[[noreturn]] void unusableReply() {
  throw DraftMutationFailure(DraftMutationFailure::Kind::unknown);
}

bool pendingIs(const TemplateDraftRecord& record, const char* kind) {
  return record.pending && record.pending->operation() == kind;
}

// Only the local side is normalised, because acknowledgedFields is kept in normalised form. A
// draft without acknowledged fields never matches.
bool matchesAcknowledged(const TemplateDraftRecord& record) {
  return record.acknowledgedFields && record.fields.normalized() == *record.acknowledgedFields;
}

// The service gives every copied section a new id and keeps everything
// else: `server` equals `local` once each of its sections takes back the id
// at the same position, and none of its ids is a local one.
bool copyLinesUp(const TemplateDraftFields& local, const TemplateDraftFields& server) {
  if (local.sections.size() != server.sections.size()) return false;
  std::set<std::string> localIDs;
  for (const auto& section : local.sections) localIDs.insert(section.id);
  TemplateDraftFields renamed = server;
  for (std::size_t i = 0; i < renamed.sections.size(); ++i) {
    // Looked up among all local ids, not just the one at this position: local ids a, b against
    // server ids b, a are refused, although renaming would make them equal.
    if (localIDs.count(server.sections[i].id) != 0) return false;
    renamed.sections[i].id = local.sections[i].id;
  }
  return renamed == local;
}

// The "contents" the request carried, byte for byte as the service would
// have stored them.
bool sentContentsMatch(const TemplateDraftRequest& sent, const TemplateDraftFields& server) {
  // Compares with what was sent, not with record_.fields, which may hold edits made during the
  // write. A parsing failure is turned into an unusable reply by the caller.
  const json body = StrictJSON::parse(sent.body, kTemplateRequestBodyLimit);
  const json* contents = member(body, "contents");
  if (contents == nullptr || !contents->is_object()) return false;
  return canonicalJSONData(*contents) == canonicalJSONData(server.savedContents());
}

}  // namespace

TemplateEditorCoordinator::TemplateEditorCoordinator(Executor& executor, TemplateDraftRecord record,
                                                     bool disclosureAuthorized,
                                                     std::unique_ptr<Host> host)
    : SealedDraftEditor(std::move(record), std::move(host)),
      executor_(executor),
      disclosureAuthorized_(disclosureAuthorized),
      tasks_(executor) {
  // The receipt is tested first: the deletion has happened and the clean-up remains. A request
  // found in the record may or may not have reached the service, so its state is unknown; nothing
  // is sent from here.
  if (record_.deletionReceipt) {
    state_ = DraftSaveState::error;
  } else if (record_.pending) {
    state_ = DraftSaveState::unknown;
  } else {
    updateLocalState();
  }
}

TemplateEditorCoordinator::~TemplateEditorCoordinator() = default;

// Stops the autosave timer; a commit that leaves unsent changes starts it again.
void TemplateEditorCoordinator::pageEdited() {
  pageDelivered();
  autosave_.cancel();
}

void TemplateEditorCoordinator::closeNotStored() {
  // A pending copy must not show ERROR: the projection accepts a COPY operation with SAVING or
  // UNKNOWN and refuses the rest.
  state_ = isCopyPending() ? DraftSaveState::unknown : DraftSaveState::error;
}

// Decides whether the fields may be shown. A pending copy and a finished deletion hide them even
// when disclosure is authorised; a pending deletion does not.
bool TemplateEditorCoordinator::disclosed() const {
  return live() && disclosureAuthorized_ && !isCopyPending() && !record_.deletionReceipt;
}

bool TemplateEditorCoordinator::isCopyPending() const {
  return pendingIs(record_, "COPY");
}

bool TemplateEditorCoordinator::isDeletePending() const {
  return pendingIs(record_, "DELETE");
}

bool TemplateEditorCoordinator::canSelect() const {
  return live() && disclosureAuthorized_ && !composing_ && !inFlight_ && !record_.pending &&
         !record_.deletionReceipt && !conflict_ && record_.itemId &&
         record_.fields.errors().empty() && matchesAcknowledged(record_) &&
         durableSeq_ == record_.draftSeq && state_ == DraftSaveState::saved;
}

// Looks at neither the pending request nor the conflict and would overwrite their states, so it is
// called where those are settled. Errors come first: a faulty draft is invalid even if it equals
// the acknowledged fields.
void TemplateEditorCoordinator::updateLocalState() {
  if (!record_.fields.errors().empty()) {
    state_ = DraftSaveState::invalid;
  } else if (matchesAcknowledged(record_)) {
    state_ = DraftSaveState::saved;
  } else {
    state_ = DraftSaveState::localSaved;
  }
}

void TemplateEditorCoordinator::debounce() {
  autosave_.start(executor_, ClockKind::uptime, autosaveDelay, [this] {
    // Tested when the timer fires, since the editor may have closed or a conversion begun after it
    // was set.
    if (!live() || composing_) return;
    tasks_.spawn(save());
  });
}

json TemplateEditorCoordinator::snapshot() const {
  const bool shown = disclosed();
  // A pending copy or a deletion receipt hides the fields but keeps its real save state, because
  // operation() explains it. Without authorisation or such an operation the page is told
  // ACCESS_UNVERIFIED, as the projection demands for hidden fields.
  const bool visibleState =
      live() && (disclosureAuthorized_ || isCopyPending() || record_.deletionReceipt);
  json fieldErrors = json::array();
  // Hidden fields must come with an empty error list, or the projection refuses the state.
  if (shown) {
    for (const std::string& path : record_.fields.errors()) {
      fieldErrors.push_back(json{{"path", path}, {"message", kTemplateFieldErrorMessage}});
    }
  }
  json conflict = nullptr;
  if (shown && conflict_) {
    conflict = json{{"serverVersion", conflict_->version},
                    {"baseFields", conflict_->base ? conflict_->base->wire() : json(nullptr)},
                    {"serverFields", conflict_->server.wire()},
                    {"localFields", record_.fields.wire()}};
  }
  // Looser than canSelect: unsent edits or field errors do not prevent deleting the item.
  const bool canDelete =
      shown && !composing_ && record_.itemId && !inFlight_ && !record_.pending && !conflict_;
  return json{
      {"editingGeneration", generation_.lowercaseString()},
      {"clientDraftId", record_.id.lowercaseString()},
      {"itemId", record_.itemId ? json(*record_.itemId) : json(nullptr)},
      {"draftSeq", record_.draftSeq},
      {"acknowledgedSeq", record_.acknowledgedSeq},
      {"durableSeq", durableSeq_},
      {"baseVersion", record_.baseVersion},
      {"saveState", wireText(visibleState ? state_ : DraftSaveState::accessUnverified)},
      {"fields", shown ? record_.fields.wire() : json(nullptr)},
      {"fieldErrors", std::move(fieldErrors)},
      {"canSelect", canSelect()},
      {"canDelete", canDelete},
      {"closePending", close_.request().has_value()},
      {"conflict", std::move(conflict)},
      {"closeRequestId",
       close_.request() ? json(close_.request()->lowercaseString()) : json(nullptr)},
      {"compositionGeneration", compositionGeneration_},
  };
}

std::optional<json> TemplateEditorCoordinator::operation() const {
  std::string kind;
  // The receipt outranks a pending request, and the kind is DELETE by definition.
  if (record_.deletionReceipt) {
    kind = "DELETE";
  } else if (record_.pending) {
    kind = record_.pending->operation();
  }
  // Creates and updates are reported through the save state alone, not as an operation.
  if (kind != "COPY" && kind != "DELETE") return std::nullopt;
  return json{{"editingGeneration", generation_.lowercaseString()},
              {"clientDraftId", record_.id.lowercaseString()},
              {"kind", kind},
              {"state", record_.deletionReceipt ? "CLEANUP" : "PENDING"}};
}

void TemplateEditorCoordinator::restoreLocalDisclosure() {
  // Applies to a draft that has no item on the server and nothing under way, so there is no server
  // access to verify before showing it.
  if (!live() || record_.itemId || record_.pending || record_.deletionReceipt) return;
  disclosureAuthorized_ = true;
  updateLocalState();
  changed();
}

TemplateEditorCoordinator::Conflict TemplateEditorCoordinator::conflictWith(
    const Acknowledgement& server) const {
  // The last acknowledged fields serve as the common base between the server's text and the local
  // one.
  return Conflict{server.version, record_.acknowledgedFields, server.fields};
}

void TemplateEditorCoordinator::authorizeDisclosure(const Acknowledgement& acknowledgement) {
  // The acknowledgement must be for this very item and show it alive and valid; anything else is
  // refused before the fields are revealed.
  if (!live() || !record_.itemId || *record_.itemId != acknowledgement.id ||
      acknowledgement.version <= 0 || !acknowledgement.fields.errors().empty() ||
      acknowledgement.deleted) {
    refuseStale();
  }
  disclosureAuthorized_ = true;
  // With base version 2 and server version 3 a conflict opens. While a request is pending the
  // difference is not judged, since that request may itself have raised the version.
  if (!record_.pending && acknowledgement.version != record_.baseVersion) {
    conflict_ = conflictWith(acknowledgement);
    state_ = DraftSaveState::conflict;
  }
  changed();
}

void TemplateEditorCoordinator::invalidate() {
  // record_ and its pending request are left as they are; closing discards neither.
  closed_ = true;
  autosave_.cancel();
  cancelClose(true);
  stopObserving();
}

// A close the page has not answered yet stays: the page sends its last
// edit and ends its conversion before it answers, and the answer is held to
// the newest sequence and composition anyway. Dropping the request there
// would refuse every close asked for while an edit was on its way (a quit
// pressed just after typing).
void TemplateEditorCoordinator::pageDelivered() {
  if (close_.ticket()) cancelClose(true);
}

void TemplateEditorCoordinator::commit(std::int64_t sequence, const TemplateDraftFields& fields) {
  // A pending deletion still shows the fields but takes no more edits.
  if (!live() || !disclosed() || isDeletePending()) refuseStale();
  const Edit edit = acceptEdit(sequence, fields, !record_.pending && !conflict_);
  if (edit == Edit::stored) return;
  try {
    // The record is written even while a request is pending, so edits made during a write reach
    // the disk.
    store(record_);
  } catch (...) {
    // New fields stay in memory: repeating the commit stores them.
    state_ = DraftSaveState::error;
    changed();
    throw;
  }
  if (edit == Edit::repeated) {
    // A repeated commit retries the storing; it must not replace the state of a pending request or
    // an open conflict.
    const bool settled = !record_.pending && !conflict_;
    if (settled) updateLocalState();
    changed();
    if (settled && !composing_ && state_ == DraftSaveState::localSaved) debounce();
    return;
  }
  if (record_.pending) {
    // While the request is on its way the saving state stays; otherwise its outcome is still open.
    if (!inFlight_ && !conflict_) state_ = DraftSaveState::unknown;
    changed();
  } else if (conflict_) {
    state_ = DraftSaveState::conflict;
    changed();
  } else {
    updateLocalState();
    changed();
    if (state_ == DraftSaveState::localSaved) debounce();
  }
}

bool TemplateEditorCoordinator::composition(std::int64_t sequence, bool composing) {
  // At generation 4, a 3 is stale and refused, a 4 is accepted only as a repeat with the same
  // flag, and a 5 or above is news.
  if (!live() || sequence > kMaxSafeInteger || sequence < compositionGeneration_) return false;
  if (sequence == compositionGeneration_) return composing == composing_;
  // When edits are barred, a conversion already running may still end, with exactly the next
  // number: at generation 4, a 5 that ends it passes and a 6 does not. Otherwise composing_ would
  // stay set and block saving and deleting.
  if ((!disclosed() || isDeletePending()) &&
      !(composing_ && !composing && sequence == compositionGeneration_ + 1)) {
    return false;
  }
  compositionGeneration_ = sequence;
  composing_ = composing;
  // Typing again gives up a close; finishing a conversion is part of it.
  if (composing_)
    cancelClose(true);
  else
    pageDelivered();
  if (!composing_) {
    // Picks up the save that the conversion held back.
    if (!record_.pending && !conflict_ && state_ == DraftSaveState::localSaved) debounce();
  } else {
    autosave_.cancel();
  }
  changed();
  return true;
}

// Returns quietly when saving is not possible now; a later edit, the end of a conversion or a
// retry leads here again.
Task<void> TemplateEditorCoordinator::save() {
  if (!live() || !disclosed() || isDeletePending() || composing_ || inFlight_ || conflict_ ||
      !record_.fields.errors().empty()) {
    co_return;
  }
  // A request already stored is sent again as it is, before any newer text is put into a new one.
  if (record_.pending) {
    co_await dispatchPending();
    co_return;
  }
  if (matchesAcknowledged(record_)) {
    updateLocalState();
    changed();
    co_return;
  }
  TemplateDraftRecord next = record_;
  try {
    const bool create = !record_.itemId.has_value();
    // Canonical coding lets the sent contents be compared with the reply's later on.
    std::string body = canonicalJSONData(json{{"workspace_id", record_.scope.workspace()},
                                              {"base_version", record_.baseVersion},
                                              {"contents", record_.fields.savedContents()}});
    next.pending =
        TemplateDraftRequest(create ? "POST" : "PUT",
                             create ? std::string(kTemplateEditingPath)
                                    : std::string(kTemplateEditingPath) + "/" + *record_.itemId,
                             std::move(body), crypto::UUID::random().lowercaseString(),
                             record_.draftSeq, record_.baseVersion);
    // False means the editor is no longer live, and then nothing is sent.
    if (!storeWhileLive(std::move(next))) co_return;
  } catch (...) {
    // Nothing goes out unless it is stored first; the next edit or retry
    // builds the write afresh.
    state_ = DraftSaveState::error;
    changed();
    co_return;
  }
  co_await dispatchPending();
}

Task<void> TemplateEditorCoordinator::dispatchPending() {
  // One request at a time; a second call while one is in flight does nothing.
  if (!live() || inFlight_ || !record_.pending) co_return;
  state_ = DraftSaveState::saving;
  std::optional<Outcome> outcome = co_await sendPending();
  if (!outcome) co_return;
  if (!outcome->error) {
    try {
      applyAcknowledgement(outcome->sent, outcome->reply);
      co_return;
    } catch (...) {
      // C++ allows no co_await inside a handler, so the exception is carried out of the catch
      // block and classify is awaited after it.
      outcome->error = std::current_exception();
    }
  }
  co_await classify(outcome->sent, outcome->error);
}

void TemplateEditorCoordinator::applyAcknowledgement(const TemplateDraftRequest& sent,
                                                     const Acknowledgement& reply) {
  // Checks and changes work on the reply and a copy, so an unusable reply leaves record_ with its
  // pending request.
  requireReplyTo(sent, reply);
  TemplateDraftRecord next = record_;
  next.schema = 2;
  const std::string kind = sent.operation();
  if (kind == "DELETE") {
    if (!reply.deleted) unusableReply();
    next.pending.reset();
    // The request goes and the receipt comes in a single store, so the stored draft does not lose
    // track of the deletion in between.
    next.deletionReceipt = TemplateDeletionReceipt(reply.id, reply.version);
    const bool adopted = storeWhileLive(std::move(next));
    inFlight_ = false;
    if (!adopted) return;
    state_ = DraftSaveState::error;  // deleted: only the local clean-up is left
    changed();
    return;
  }
  if (reply.deleted || !reply.fields.errors().empty()) unusableReply();
  const TemplateDraftFields server = reply.fields.normalized();
  if (kind == "COPY") {
    if (!copyLinesUp(next.fields.normalized(), server)) unusableReply();
    // The copy takes over the server's fields, because their section ids are the ones later
    // updates must name.
    next.fields = server;
  } else {
    bool same = false;
    try {
      same = sentContentsMatch(sent, reply.fields);
    } catch (...) {
      unusableReply();
    }
    // A reply with other contents than those sent does not prove that this write succeeded.
    if (!same) unusableReply();
  }
  next.itemId = reply.id;
  next.baseVersion = reply.version;
  next.acknowledgedFields = server;
  // If edit 4 was sent and the draft has reached 6, edit 4 is acknowledged. If the text is back to
  // what the server holds, 6 is acknowledged at once.
  next.acknowledgedSeq = next.fields.normalized() == server ? next.draftSeq : sent.submittedSeq;
  next.pending.reset();
  const bool adopted = storeWhileLive(std::move(next));
  // Cleared before changed(), because canSelect and canDelete read it for the snapshot.
  inFlight_ = false;
  if (!adopted) return;
  disclosureAuthorized_ = true;
  updateLocalState();
  changed();
  if (state_ == DraftSaveState::localSaved) debounce();  // edits arrived during the write
}

// Takes its arguments by value: the coroutine keeps its own copies across the wait in
// readConflict.
Task<void> TemplateEditorCoordinator::classify(TemplateDraftRequest sent,
                                               std::exception_ptr error) {
  using Kind = DraftMutationFailure::Kind;
  inFlight_ = false;
  const std::string operation = sent.operation();
  // Whatever the reason, a failed copy or deletion keeps its request; retry sends the same one
  // again.
  if (operation == "COPY" || operation == "DELETE") {
    state_ = DraftSaveState::unknown;
    changed();
    co_return;
  }
  // A transport failure, a store failure: the outcome stays unknown.
  const auto* refusal = exceptionAs<DraftMutationFailure>(error);
  const Kind kind = refusal ? refusal->kind() : Kind::unknown;
  // A create refused as a conflict has no version to compare with and would
  // be refused again for ever: it is dropped like refused contents, and the
  // next save builds a new create with a new key.
  if (kind == Kind::conflict && record_.itemId) {
    // Shown before the server's item has been read; until then conflict_ is empty and the snapshot
    // carries no versions to compare.
    state_ = DraftSaveState::conflict;
    changed();
    co_await readConflict(std::move(sent));
    co_return;
  }
  if (kind == Kind::invalid || kind == Kind::conflict) {
    TemplateDraftRecord next = record_;
    // Dropping the refused request lets the next save send corrected fields; while it stayed, save
    // would repeat the refused one.
    next.pending.reset();
    try {
      if (!storeWhileLive(std::move(next))) co_return;
    } catch (...) {
      // The request stays in memory; the draft on disk still holds it.
    }
    state_ = DraftSaveState::error;
    changed();
  } else if (kind == Kind::unavailable) {
    // Hides the fields but keeps the request. retry reads the item again before showing or sending
    // anything.
    disclosureAuthorized_ = false;
    state_ = DraftSaveState::accessUnverified;
    changed();
  } else {
    state_ = DraftSaveState::unknown;
    changed();
  }
}

Task<void> TemplateEditorCoordinator::readConflict(TemplateDraftRequest sent) {
  // Copied, because record_ may be replaced while the read is under way.
  const std::string itemID = *record_.itemId;
  const ItemRead read = co_await readItem(itemID);
  if (read.gone || !live()) co_return;
  if (!read.item) {
    disclosureAuthorized_ = false;
    state_ = DraftSaveState::accessUnverified;
    changed();
    co_return;
  }
  const Acknowledgement& server = *read.item;
  // The answer counts only if the refused request is still the pending one and the item is valid.
  // Otherwise conflict_ stays empty, and retry sends the pending request again.
  if (!record_.pending || !(*record_.pending == sent) || server.id != itemID ||
      server.version < 1 || !server.fields.errors().empty()) {
    co_return;
  }
  conflict_ = conflictWith(server);
  changed();
}

// Takes the cases in a fixed order: a finished deletion has nothing to send, a copy or deletion is
// resent as stored, lost disclosure is regained by reading the item, and then an ordinary request
// is sent or the draft saved.
Task<void> TemplateEditorCoordinator::retry() {
  if (!live() || inFlight_) co_return;
  if (record_.deletionReceipt) {
    state_ = DraftSaveState::error;
    changed();
    co_return;
  }
  if (isCopyPending() || isDeletePending()) {
    co_await dispatchPending();
    co_return;
  }
  // The server must confirm access before the fields are shown again. A failed read leaves them
  // hidden.
  if (!disclosureAuthorized_ && record_.itemId) {
    const std::string itemID = *record_.itemId;
    const ItemRead read = co_await readItem(itemID);
    if (read.gone || !live()) co_return;
    if (!read.item) {
      state_ = DraftSaveState::accessUnverified;
      changed();
      co_return;
    }
    const Acknowledgement& server = *read.item;
    if (server.id != itemID || server.version < 1 || !server.fields.errors().empty()) {
      co_return;
    }
    disclosureAuthorized_ = true;
    // A version that moved on opens a conflict and stops here, so the pending request is not sent
    // over it.
    if (server.version != record_.baseVersion) {
      conflict_ = conflictWith(server);
      state_ = DraftSaveState::conflict;
      changed();
      co_return;
    }
  }
  // An open conflict waits for resolve; sending again would repeat the refusal.
  if (conflict_) co_return;
  if (record_.pending) {
    co_await dispatchPending();
    co_return;
  }
  if (!disclosureAuthorized_) co_return;
  try {
    // The error may have come from the disk, so storing is repeated before anything is sent.
    store(record_);
  } catch (...) {
    state_ = DraftSaveState::error;
    changed();
    co_return;
  }
  updateLocalState();
  changed();
  if (state_ == DraftSaveState::localSaved) co_await save();
}

// Takes the merged fields, or the server's own when none are given, as a new edit on top of the
// server's version.
void TemplateEditorCoordinator::resolve(std::int64_t serverVersion,
                                        const std::optional<TemplateDraftFields>& merged) {
  // The version must be the one the conflict showed, so a choice made against an older text is not
  // applied to a newer one.
  if (!live() || inFlight_ || !conflict_ || serverVersion != conflict_->version) refuseStale();
  TemplateDraftRecord next = record_;
  if (merged) {
    merged->validateRaw();
    next.fields = *merged;
  } else {
    next.fields = conflict_->server;
  }
  // Leaves room for the increment below: the largest safe integer itself is refused.
  if (next.draftSeq > kMaxSafeInteger - 1) {
    throw TemplateDraftFailure(TemplateDraftFailure::Kind::invalid);
  }
  // The server's text as acknowledged content is kept normalised: a record
  // holding a server text with CR LF as acknowledged would never validate.
  const TemplateDraftFields server = conflict_->server.normalized();
  const std::int64_t sequence = next.draftSeq + 1;
  // From draftSeq 6 on version 2 against server version 3, the draft becomes edit 7 on version 3.
  // Taking the server's text acknowledges 7 and counts as saved; a differing merge stays
  // unacknowledged and is sent by the timer.
  next.draftSeq = sequence;
  next.baseVersion = serverVersion;
  next.acknowledgedFields = server;
  if (next.fields.normalized() == server) next.acknowledgedSeq = sequence;
  // The old request names the outdated base version and would be refused again.
  next.pending.reset();
  store(std::move(next));
  // Cleared after the store: if storing throws, the conflict stays open and can be resolved again.
  conflict_.reset();
  cancelClose(true);
  updateLocalState();
  changed();
  if (state_ == DraftSaveState::localSaved) debounce();
}

// Stores the deletion request without sending it. save declines a pending deletion, so it goes out
// through retry, also after a restart from the stored record.
void TemplateEditorCoordinator::prepareDelete(const crypto::UUID& confirmation) {
  // A pending write or open conflict must be settled first, since the record holds one request and
  // the deletion names the version it expects.
  if (!live() || !disclosed() || composing_ || inFlight_ || record_.pending || conflict_ ||
      !record_.itemId || record_.baseVersion >= kMaxSafeInteger) {
    refuseStale();
  }
  autosave_.cancel();
  cancelClose(true);
  TemplateDraftRecord next = record_;
  next.schema = 2;
  // Always with its kind: without one a DELETE would read as an update.
  next.pending =
      TemplateDraftRequest("DELETE", std::string(kTemplateEditingPath) + "/" + *record_.itemId,
                           canonicalJSONData(json{{"expected_version", record_.baseVersion}}),
                           crypto::UUID::random().lowercaseString(), record_.draftSeq,
                           record_.baseVersion, "DELETE", confirmation.lowercaseString());
  store(std::move(next));
  state_ = DraftSaveState::unknown;
  changed();
}

}  // namespace norvale
