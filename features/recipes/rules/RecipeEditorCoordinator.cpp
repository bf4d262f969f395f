/*
 * Runs the editing session of one recipe draft: it takes edits, prepares and sends saves and
 * deletions, and settles replies, refusals and conflicts. A request is put into the record's
 * pending slot and stored before retry() sends it, so an unknown outcome can be repeated with the
 * same key. Most record changes are made on a copy and handed to store(); deriveState() then works
 * out the save state from the record. snapshot() describes the result to the page and withholds
 * the contents whenever disclosed() is false.
 */
#include "features/recipes/rules/RecipeEditorCoordinator.h"

#include <nlohmann/json.hpp>

#include "base/check/ExceptionAs.h"
#include "base/json/BridgeValues.h"
#include "base/json/CanonicalJSON.h"
#include "base/log/Log.h"
#include "features/drafts/rules/DraftMutationFailure.h"
#include "features/recipes/rules/RecipeDraftFailure.h"
#include "features/recipes/rules/RecipeEditingRequests.h"

namespace norvale {

namespace {

using nlohmann::json;

// deriveState() leaves status_ alone, so methods that use both set the text separately; snapshot()
// passes it on unchanged.
constexpr const char* kSending = "サーバーへの保存を確認しています…";
constexpr const char* kSaved = "保存しました。";
constexpr const char* kDeleted = "削除しました。";
constexpr const char* kOutcomeUnknown = "保存結果を確認できません。同じ内容で再試行できます。";
constexpr const char* kAccessUnknown = "アクセスを確認できません。再確認してください。";
constexpr const char* kContentsRefused = "入力内容を確認して保存してください。";
constexpr const char* kCopySourceUnknown =
    "コピー元の変更を確認できません。再照合するか下書きを破棄してください。";
constexpr const char* kConflictRecorded = "別の変更があります。内容を確認してください。";
constexpr const char* kNotPrepared = "端末に保存できませんでした。再度保存してください。";
constexpr const char* kCloseNotStored = "下書きを保存できません。閉じずに再試行してください。";

bool hasOperation(const RecipeDraftRecord& record, const char* operation) {
  return record.pending && record.pending->operation == operation;
}

}  // namespace

RecipeEditorCoordinator::RecipeEditorCoordinator(RecipeDraftRecord record, bool disclosed,
                                                 std::unique_ptr<Host> host)
    : SealedDraftEditor(std::move(record), std::move(host)), authorized_(disclosed) {
  // A reopened record shows its state at once: one with a pending request starts as unknown,
  // because the request may have reached the service.
  deriveState();
}

RecipeEditorCoordinator::~RecipeEditorCoordinator() = default;

void RecipeEditorCoordinator::pageEdited() {
  cancelClose(true);
}

void RecipeEditorCoordinator::closeNotStored() {
  state_ = DraftSaveState::error;
  status_ = kCloseNotStored;
}

// The order is a priority. A deletion receipt outranks a pending request, which outranks a
// conflict, which outranks invalid fields. "Saved" needs an item whose acknowledged contents equal
// the normalised fields; whatever is left is only stored locally.
void RecipeEditorCoordinator::deriveState() {
  if (record_.deletionReceipt) {
    state_ = DraftSaveState::deleted;
  } else if (record_.pending) {
    state_ = DraftSaveState::unknown;
  } else if (record_.conflict) {
    state_ = DraftSaveState::conflict;
  } else if (!record_.fields.errors().empty()) {
    state_ = DraftSaveState::invalid;
  } else if (record_.itemId && record_.acknowledgedFields &&
             *record_.acknowledgedFields == record_.fields.normalized()) {
    state_ = DraftSaveState::saved;
  } else {
    state_ = DraftSaveState::localSaved;
  }
}

// A pending copy or deletion hides the contents even from an authorised editor, and through this
// check also blocks commits, saves and conflict handling.
bool RecipeEditorCoordinator::disclosed() const {
  return live() && authorized_ && !record_.disclosureSuppressed && !hasOperation(record_, "COPY") &&
         !hasOperation(record_, "DELETE") && !record_.deletionReceipt;
}

// The draft on screen must be the stored one: with draftSeq 5 and durableSeq_ 4 the last edit is
// not yet durable, and saving waits. A pending request or an open conflict has to be settled
// first.
bool RecipeEditorCoordinator::canSave() const {
  if (!disclosed() || display_ != RecipeDraftView::local || composing_ || inFlight_ ||
      record_.pending || record_.conflict || durableSeq_ != record_.draftSeq ||
      !record_.fields.errors().empty()) {
    return false;
  }
  // An item whose contents match the acknowledged ones has nothing to save; a draft without an
  // item can always be created.
  return !record_.itemId || !record_.acknowledgedFields ||
         !(*record_.acknowledgedFields == record_.fields.normalized());
}

// Unsaved or invalid fields do not prevent a deletion, but the item must exist at the service.
bool RecipeEditorCoordinator::canDelete() const {
  return disclosed() && !composing_ && !inFlight_ && !record_.pending && !record_.conflict &&
         record_.itemId.has_value();
}

// The draft, the acknowledged and the durable sequence must all agree, for example all 7, and the
// contents must match too. Equal contents alone are not enough.
bool RecipeEditorCoordinator::canUseSaved() const {
  return canDelete() && record_.fields.errors().empty() && record_.acknowledgedFields &&
         *record_.acknowledgedFields == record_.fields.normalized() &&
         record_.acknowledgedSeq == record_.draftSeq && record_.acknowledgedSeq == durableSeq_;
}

json RecipeEditorCoordinator::snapshot() const {
  const bool isLive = live();
  const bool shown = disclosed();
  std::optional<RecipeDraftFields> fields;
  if (shown) {
    // A base or server view whose conflict has gone yields no fields, not the local ones under the
    // wrong label.
    if (display_ != RecipeDraftView::local) {
      if (record_.conflict) {
        fields =
            display_ == RecipeDraftView::base ? record_.conflict->base : record_.conflict->server;
      }
    } else {
      fields = record_.fields;
    }
  }
  json fieldErrors = json::array();
  if (fields) {
    // Errors are those of the contents on display, so the server's view reports the server's
    // errors.
    for (const std::string& key : fields->errors()) {
      fieldErrors.push_back(json{{"path", key}, {"code", "INVALID"}});
    }
  }
  // The stored state is overridden only for output. A session no longer live reads as revoked;
  // lack of authorisation shows as unverified access, unless a request is pending, whose own state
  // matters more.
  DraftSaveState saveState = state_;
  if (!isLive) {
    saveState = DraftSaveState::revoked;
  } else if (!authorized_ && !record_.disclosureSuppressed && !record_.pending) {
    saveState = DraftSaveState::accessUnverified;
  }
  json pendingOperation = nullptr;
  if (record_.pending) {
    pendingOperation = json{{"kind", record_.pending->operation},
                            {"phase", inFlight_ ? "SENDING" : "UNKNOWN"},
                            {"submittedSeq", record_.pending->submittedSeq}};
  } else if (record_.deletionReceipt) {
    // After a deletion the pending slot is empty, so the receipt is reported as a deletion still
    // in cleanup.
    pendingOperation =
        json{{"kind", "DELETE"}, {"phase", "CLEANUP"}, {"submittedSeq", record_.draftSeq}};
  }
  json conflict = nullptr;
  if (shown && record_.conflict) {
    conflict = json{{"serverVersion", record_.conflict->version},
                    {"availableViews", json::array({"LOCAL", "BASE", "SERVER"})}};
  }
  // Contents are null while hidden, but ids, versions and sequences are still reported. durableSeq
  // may trail draftSeq when an edit could not be stored.
  return json{
      {"schemaVersion", 1},
      {"contextEpoch", 1},
      {"active", isLive},
      {"editingGeneration", generation_.lowercaseString()},
      {"clientDraftId", record_.id.lowercaseString()},
      {"itemId", record_.itemId ? json(*record_.itemId) : json(nullptr)},
      {"baseVersion", record_.baseVersion},
      {"draftSeq", record_.draftSeq},
      {"acceptedSeq", record_.draftSeq},
      {"durableSeq", durableSeq_},
      {"acknowledgedSeq", record_.acknowledgedSeq},
      {"compositionGeneration", compositionGeneration_},
      {"composing", composing_},
      {"saveState", wireText(saveState)},
      {"display", wireText(display_)},
      {"fields", fields ? fields->wire() : json(nullptr)},
      {"fieldErrors", std::move(fieldErrors)},
      {"status", status_},
      {"canSave", canSave()},
      {"canDelete", canDelete()},
      {"canUseSaved", canUseSaved()},
      {"pendingOperation", std::move(pendingOperation)},
      {"conflict", std::move(conflict)},
      {"deleteConfirmation", nullptr},
      {"discardConfirmation", nullptr},
      {"closeRequestId",
       close_.request() ? json(close_.request()->lowercaseString()) : json(nullptr)},
      {"models", json::array()},
      {"draftRefusal", nullptr},
  };
}

void RecipeEditorCoordinator::commit(std::int64_t sequence, const RecipeDraftFields& fields) {
  if (!live() || !disclosed() || display_ != RecipeDraftView::local) refuseStale();
  // Edit::stored ends the commit here, without storing or notifying again.
  if (acceptEdit(sequence, fields, !record_.pending && !record_.conflict) == Edit::stored) return;
  try {
    store(record_);
  } catch (...) {
    // The new draft stays in memory: repeating the same commit stores it.
    // Once per failing run: each further commit would fail the same way.
    if (state_ != DraftSaveState::error)
      log::caught(log::Domain::recipes, "the recipe draft was not stored",
                  std::current_exception());
    state_ = DraftSaveState::error;
    changed();
    throw;
  }
  // During a send the state stays "saving"; deriving it now would turn it into "unknown", as the
  // request is still pending.
  if (!inFlight_) deriveState();
  changed();
}

// Generations only move forward, and repeating the current one is accepted if it says the same. At
// generation 5 with composing true, (5, true) returns true, while (5, false) and (4, true) return
// false.
bool RecipeEditorCoordinator::composition(std::int64_t sequence, bool composing) {
  if (!live() || sequence > kMaxSafeInteger || sequence < compositionGeneration_) return false;
  if (sequence == compositionGeneration_) return composing == composing_;
  // While the contents are hidden, a running composition may still end, but none may start.
  if (!disclosed() && (!composing_ || composing)) return false;
  compositionGeneration_ = sequence;
  composing_ = composing;
  cancelClose(true);
  changed();
  return true;
}

// Opens an existing item's draft once the service has shown its current version. The reply must be
// for this item, not deleted and free of field errors; otherwise the call is refused as stale.
void RecipeEditorCoordinator::authorize(const Acknowledgement& acknowledgement) {
  if (!live() || !record_.itemId || *record_.itemId != acknowledgement.id ||
      acknowledgement.deleted || !acknowledgement.fields.errors().empty()) {
    refuseStale();
  }
  // Draft based on version 3, service at 4: the edit is kept and a conflict is recorded with the
  // last acknowledged contents as base. With a request pending this is skipped, since the answer
  // to that request may explain the new version.
  if (!record_.pending && acknowledgement.version != record_.baseVersion &&
      record_.acknowledgedFields) {
    RecipeDraftRecord next = record_;
    next.conflict = RecipeDraftConflict{acknowledgement.version, *record_.acknowledgedFields,
                                        acknowledgement.fields};
    store(std::move(next));
  }
  authorized_ = !record_.disclosureSuppressed;
  deriveState();
  changed();
}

void RecipeEditorCoordinator::authorizeNew() {
  // Only a draft with no item and no pending request can be opened without asking the service;
  // other cases are ignored, not refused.
  if (!live() || record_.itemId || record_.pending || record_.disclosureSuppressed) return;
  authorized_ = true;
  deriveState();
  changed();
}

void RecipeEditorCoordinator::hideDisclosure() {
  authorized_ = false;
  // Back to the local view, so a later authorisation does not reopen on a conflict's contents.
  display_ = RecipeDraftView::local;
  changed();
}

// Blanks the draft for good but keeps a pending create, update or deletion, which may have arrived
// and must still be settled. The flag is stored with the record, so authorize() cannot show the
// draft again.
void RecipeEditorCoordinator::suppressDiscard() {
  // The generation is raised by one below, so the limit is checked before anything changes.
  if (!live() || inFlight_ || compositionGeneration_ > kMaxSafeInteger - 1) refuseStale();
  RecipeDraftRecord next = record_;
  next.disclosureSuppressed = true;
  next.fields = RecipeDraftFields::blank();
  next.conflict.reset();
  // A copy never sent has nothing at the service to settle: discarding the
  // draft gives it up too, so the draft can be removed.
  if (hasOperation(next, "COPY")) next.pending.reset();
  // Stored before the members change: if this throws, the editor still shows the draft as it was.
  store(std::move(next));
  authorized_ = false;
  display_ = RecipeDraftView::local;
  // Makes late composition messages stale: after 5 becomes 6, a message for 5 is refused.
  ++compositionGeneration_;
  composing_ = false;
  cancelClose(true);
  deriveState();
  changed();
}

// Ends the session and wipes the contents from memory. It makes no store() call of its own, unlike
// suppressDiscard(), so the blanking is not meant as an edit to the draft.
void RecipeEditorCoordinator::invalidate() {
  closed_ = true;
  authorized_ = false;
  cancelClose(true);
  record_.fields = RecipeDraftFields::blank();
  record_.acknowledgedFields.reset();
  record_.pending.reset();
  record_.conflict.reset();
  stopObserving();
}

// Builds and stores the request but does not send it; retry() does that. False means that no
// request is ready to go.
bool RecipeEditorCoordinator::prepareSave() {
  if (!canSave()) return false;
  try {
    // The item id decides between the two forms: none gives POST to the base path, while id "r1"
    // gives PUT to "/v1/templates-recipes/r1".
    const bool create = !record_.itemId.has_value();
    RecipeDraftRequest request;
    request.operation = create ? "CREATE" : "UPDATE";
    request.method = create ? "POST" : "PUT";
    request.path = create ? std::string(kRecipeEditingPath)
                          : std::string(kRecipeEditingPath) + "/" + *record_.itemId;
    request.body = canonicalJSONData(json{{"workspace_id", record_.scope.workspace()},
                                          {"base_version", record_.baseVersion},
                                          {"contents", record_.fields.savedContents()}});
    // Drawn once per prepared save and stored with the body, so that each retry repeats the same
    // key.
    request.key = crypto::UUID::random().lowercaseString();
    // Records which edit was sent; later edits raise draftSeq and stay recognisable as newer.
    request.submittedSeq = record_.draftSeq;
    request.baseVersion = record_.baseVersion;
    // Kept normalised for comparison with the reply in acceptAcknowledgement().
    request.submittedFields = record_.fields.normalized();
    RecipeDraftRecord next = record_;
    next.pending = std::move(request);
    store(std::move(next));
  } catch (...) {
    // Nothing is sent unless it is stored first; the user may save again.
    log::caught(log::Domain::recipes, "the recipe's save request was not stored",
                std::current_exception());
    state_ = DraftSaveState::error;
    status_ = kNotPrepared;
    changed();
    return false;
  }
  cancelClose(true);
  deriveState();
  changed();
  return true;
}

// Sends whatever request is pending, for a first attempt as well as a repeat. It does nothing when
// there is no request, when one is already in flight, or when a conflict or deletion receipt
// stands.
Task<void> RecipeEditorCoordinator::retry() {
  if (!live() || inFlight_ || record_.conflict || record_.deletionReceipt || !record_.pending) {
    co_return;
  }
  state_ = DraftSaveState::saving;
  status_ = kSending;
  const std::optional<Outcome> outcome = co_await sendPending();
  if (!outcome) co_return;
  const RecipeDraftRequest& sent = outcome->sent;
  // The error is carried out of the handler because co_await is not allowed inside a catch block,
  // and readConflict() has to be awaited.
  std::exception_ptr error = outcome->error;
  if (!error) {
    try {
      // An unusable reply or a failed store throws into the same path as a failed send, so it is
      // not reported as saved.
      acceptAcknowledgement(sent, outcome->reply);
      co_return;
    } catch (...) {
      error = std::current_exception();
    }
  }
  inFlight_ = false;
  // Every other error leaves the outcome unknown; the request stays.
  const auto* refusal = exceptionAs<DraftMutationFailure>(error);
  const DraftMutationFailure::Kind kind =
      refusal ? refusal->kind() : DraftMutationFailure::Kind::unknown;
  // Both values are needed because readConflict() dereferences them; a refused create has neither
  // and goes to settleFailure().
  if (kind == DraftMutationFailure::Kind::conflict && record_.itemId &&
      record_.acknowledgedFields) {
    co_await readConflict(sent);
    co_return;
  }
  settleFailure(sent, error);
}

void RecipeEditorCoordinator::acceptAcknowledgement(const RecipeDraftRequest& sent,
                                                    const Acknowledgement& reply) {
  // Thrown as "unknown", not as a refusal, so that settleFailure() keeps the request for another
  // try.
  const auto unusable = [] { throw DraftMutationFailure(DraftMutationFailure::Kind::unknown); };
  requireReplyTo(sent, reply);
  RecipeDraftRecord next = record_;
  const bool deletion = sent.operation == "DELETE";
  if (deletion) {
    if (!reply.deleted) unusable();
    next.pending.reset();
    next.deletionReceipt = RecipeDeletionReceipt{reply.id, reply.version};
  } else {
    // The reply must hold the contents that were sent, compared in normalised form so that
    // differences normalisation removes do not count.
    if (reply.deleted || !reply.fields.errors().empty() ||
        !(reply.fields.normalized() == sent.submittedFields.normalized())) {
      unusable();
    }
    next.itemId = reply.id;
    next.baseVersion = reply.version;
    next.acknowledgedFields = reply.fields.normalized();
    // Edits may have gone on during the send. Sent at 5 with the draft now at 7 and different, the
    // acknowledged sequence is 5; if the contents are equal again, the step below raises it to 7.
    next.acknowledgedSeq = sent.submittedSeq;
    next.pending.reset();
    if (!next.disclosureSuppressed && next.fields.normalized() == reply.fields.normalized()) {
      next.acknowledgedSeq = next.draftSeq;
    }
  }
  // Stored before inFlight_ is cleared and "saved" is shown; a throw here leaves both to retry()'s
  // failure path.
  store(std::move(next));
  inFlight_ = false;
  authorized_ = !record_.disclosureSuppressed;
  deriveState();
  status_ = deletion ? kDeleted : kSaved;
  changed();
}

void RecipeEditorCoordinator::settleFailure(const RecipeDraftRequest& sent,
                                            std::exception_ptr error) {
  log::caught(log::Domain::recipes, "the recipe's " + sent.operation + " was not accepted", error);
  // Not a refusal the service gave: the outcome is unknown.
  const auto* refusal = exceptionAs<DraftMutationFailure>(error);
  const DraftMutationFailure::Kind kind =
      refusal ? refusal->kind() : DraftMutationFailure::Kind::unknown;
  using Kind = DraftMutationFailure::Kind;
  // A deletion the service answers "gone" has happened; a create refused as
  // a conflict has nothing at the service to resolve against.
  if (kind == Kind::unavailable && sent.operation == "DELETE" && record_.itemId) {
    RecipeDraftRecord next = record_;
    next.pending.reset();
    // The answer carries no version, so the receipt takes the one after the base: version 4 gives
    // 5.
    next.deletionReceipt = RecipeDeletionReceipt{*record_.itemId, record_.baseVersion + 1};
    try {
      store(std::move(next));
      deriveState();
      status_ = kDeleted;
    } catch (...) {
      state_ = DraftSaveState::unknown;
      status_ = kOutcomeUnknown;
    }
  } else if (kind == Kind::invalid || (kind == Kind::conflict && sent.operation == "CREATE")) {
    RecipeDraftRecord next = record_;
    // The service refused the request, so it is dropped; the user can correct the fields and save
    // with a new key.
    next.pending.reset();
    try {
      store(std::move(next));
      deriveState();
      status_ = kContentsRefused;
    } catch (...) {
      state_ = DraftSaveState::unknown;
    }
  } else if (kind == Kind::conflict) {
    // The request stays pending, and with it the block on saving and deleting.
    state_ = DraftSaveState::unknown;
    status_ = kCopySourceUnknown;
  } else if (kind == Kind::unavailable) {
    // Hides the contents until authorize() succeeds. The request is kept, and the state is set
    // directly because snapshot() does not override it while one is pending.
    authorized_ = false;
    state_ = DraftSaveState::accessUnverified;
    status_ = kAccessUnknown;
  } else {
    state_ = DraftSaveState::unknown;
    status_ = kOutcomeUnknown;
  }
  changed();
}

// Replaces a refused request with a conflict holding the service's current version. The request is
// taken by value, so the comparison after the wait uses this coroutine's own copy.
Task<void> RecipeEditorCoordinator::readConflict(RecipeDraftRequest sent) {
  // Copied before the wait, as the record can change while the read is running.
  const RecipeDraftFields base = *record_.acknowledgedFields;
  const std::string itemID = *record_.itemId;
  const ItemRead read = co_await readItem(itemID);
  if (read.gone) co_return;
  if (!read.item) {
    authorized_ = false;
    state_ = DraftSaveState::accessUnverified;
    changed();
    co_return;
  }
  const Acknowledgement& server = *read.item;
  // The answer counts only if the same request is still pending in a live session; otherwise it is
  // dropped without touching the record.
  if (!live() || !record_.pending || !(*record_.pending == sent) || server.id != itemID) {
    co_return;
  }
  RecipeDraftRecord next = record_;
  next.pending.reset();
  next.conflict = RecipeDraftConflict{server.version, base, server.fields};
  try {
    store(std::move(next));
    state_ = DraftSaveState::conflict;
    status_ = kConflictRecorded;
  } catch (...) {
    // A conflict that could not be stored is not shown; the contents are hidden until access is
    // checked again.
    authorized_ = false;
    state_ = DraftSaveState::accessUnverified;
  }
  changed();
}

Task<void> RecipeEditorCoordinator::remove(crypto::UUID confirmation) {
  // Thrown before anything is built, so a stale confirmation changes nothing.
  if (!canDelete() || !record_.itemId) refuseStale();
  cancelClose(true);
  RecipeDraftRequest request;
  request.operation = "DELETE";
  request.method = "DELETE";
  request.path = std::string(kRecipeEditingPath) + "/" + *record_.itemId;
  request.body = canonicalJSONData(json{{"expected_version", record_.baseVersion}});
  request.key = crypto::UUID::random().lowercaseString();
  request.submittedSeq = record_.draftSeq;
  request.baseVersion = record_.baseVersion;
  request.submittedFields = record_.fields;
  request.confirmationId = confirmation.lowercaseString();
  RecipeDraftRecord next = record_;
  next.pending = std::move(request);
  // If this throws, the deletion is not sent and the error goes to the caller.
  store(std::move(next));
  co_await retry();
}

void RecipeEditorCoordinator::viewConflict(std::int64_t version, const std::string& view) {
  const std::optional<RecipeDraftView> shown = recipeDraftView(view);
  // The version must be the one the page was looking at, so a newer conflict is not opened by an
  // old command.
  if (!live() || !disclosed() || !record_.conflict || record_.conflict->version != version ||
      !shown) {
    refuseStale();
  }
  // Any view but the local one also blocks commits and saves.
  display_ = *shown;
  changed();
}

// Ends a conflict with the merged fields, or with the server's when none are given. Nothing is
// sent here: a merge that differs from the server's contents is saved by a later, separate
// request.
void RecipeEditorCoordinator::resolve(std::int64_t version,
                                      const std::optional<RecipeDraftFields>& merged) {
  if (!live() || !disclosed() || inFlight_ || !record_.conflict ||
      record_.conflict->version != version || record_.draftSeq > kMaxSafeInteger - 1) {
    refuseStale();
  }
  const RecipeDraftFields chosen = merged ? *merged : record_.conflict->server;
  chosen.validateRaw();
  const RecipeDraftConflict conflict = *record_.conflict;
  RecipeDraftRecord next = record_;
  next.fields = chosen;
  // Draft 7 in conflict with version 5 becomes draft 8 based on version 5, so the next update
  // names the version it was merged with.
  next.draftSeq = record_.draftSeq + 1;
  next.baseVersion = conflict.version;
  // Kept normalised, as every acknowledged content is: the server's text
  // may carry CR LF pairs, which the record's rules refuse there.
  next.acknowledgedFields = conflict.server.normalized();
  // Choosing the server's contents leaves nothing to save, so edit 8 counts as acknowledged at
  // once. A different merge keeps the older acknowledged sequence.
  if (chosen.normalized() == conflict.server.normalized()) next.acknowledgedSeq = next.draftSeq;
  next.pending.reset();
  next.conflict.reset();
  store(std::move(next));
  display_ = RecipeDraftView::local;
  cancelClose(true);
  deriveState();
  changed();
}

}  // namespace norvale
