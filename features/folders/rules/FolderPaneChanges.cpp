// The change protocol: one pending change, sent under an idempotency key;
// a failure is refused or of unknown outcome; an accepted change is read
// back before the pane calls it saved.

#include "base/async/CancellationError.h"
#include "base/check/ExceptionAs.h"
#include "base/json/BridgeValues.h"
#include "base/log/Log.h"
#include "features/folders/rules/FolderConfirmationFailure.h"
#include "features/folders/rules/FolderDeletion.h"
#include "features/folders/rules/FolderDraftSaves.h"
#include "features/folders/rules/FolderFailureText.h"
#include "features/folders/rules/FolderMove.h"
#include "features/folders/rules/FolderNoteCandidates.h"
#include "features/folders/rules/FolderOpenNotes.h"
#include "features/folders/rules/FolderPaneCoordinator.h"
#include "features/folders/rules/FolderPaneHelpers.h"
#include "features/folders/rules/FolderPaneHost.h"
#include "features/session/http/HTTPFailure.h"

namespace norvale {

using folderpane::text;

namespace {

constexpr std::string_view kSavingMessage = "保存結果を確認しています…";
// Follows a failure sentence, hence the leading space. It asks for the same operation to be
// confirmed and says that no other save is sent while the outcome is unknown.
constexpr std::string_view kUnknownTail =
    " 同じ操作を確認してください。結果が不明な間は別の保存を送りません。";
// Used when the change was accepted and only the read back failed: it asks to retry the fetch, not
// the save.
constexpr std::string_view kReadBackTail =
    " 保存は受け付けられています。最新状態の取得だけを再試行してください。";

bool deletionKind(FolderPaneChangeKind kind) {
  return kind == FolderPaneChangeKind::deletionPreview || kind == FolderPaneChangeKind::deletion;
}

// Whether the service certainly did not apply the change.
bool refused(const std::exception_ptr& error, FolderPaneChangeKind kind) {
  const auto* failure = exceptionAs<HTTPFailure>(error);
  // Any other kind of error says nothing about what the service did, so the outcome counts as
  // unknown.
  if (failure == nullptr) return false;
  const std::int64_t status = failure->status();
  const std::string code = failure->safeCode().value_or("");
  switch (status) {
    case 400:
    case 403:
    case 404:
    case 409:
    case 410:
    case 422:
      return true;
    // A 413 or 429 is a refusal only with its own code. A 429 with PALETTE_BUSY ends the change,
    // while a 429 without it leaves the outcome unknown and the intent in place.
    case 413:
      return code == "PALETTE_SCOPE_TOO_LARGE";
    case 429:
      return code == "PALETTE_BUSY";
    case 503:
      // These codes settle the matter for the two deletion kinds only; the same 503 on a rename
      // stays unknown.
      return deletionKind(kind) && (code == "FOLDER_OBJECT_PURGE_UNAVAILABLE" ||
                                    code == "FOLDER_OBJECT_IDENTITY_UNVERIFIED" ||
                                    code == "FOLDER_DEPENDENCY_UNAVAILABLE");
    default:
      return false;
  }
}

}  // namespace

// Builds the shared body for the different actions, with null for what an action does not use. The
// name is sent for CREATE and RENAME, trimmed; the drafted icon and description are filled in here
// for CREATE alone. The drafts are copied, so typing on does not alter a body already built.
nlohmann::json FolderPaneCoordinator::changeBody(const std::string& action, const json* folder,
                                                 const std::optional<std::string>& meeting,
                                                 const std::optional<std::string>& space) const {
  const json* id = folder ? member(*folder, "id") : nullptr;
  const json* version = folder ? member(*folder, "version") : nullptr;
  const bool named = action == "CREATE" || action == "RENAME";
  const bool creating = action == "CREATE";
  // The version sent is the one on the given row: a rename of a row at version 7 expects 7, while
  // a create has no row and sends a null id and 0.
  return {{"workspace_id", setup_.workspace},
          {"kind", "FOLDER"},
          {"action", action},
          {"id", id ? *id : json(nullptr)},
          {"name", named ? json(FolderHTTP::trim(editor_.name)) : json(nullptr)},
          {"meeting_id", folderpane::optionalText(meeting)},
          {"member_user_ids", json::array()},
          {"expected_version", version ? *version : json(0)},
          {"preview_token", nullptr},
          {"parent_id", nullptr},
          {"space_id", folderpane::optionalText(space)},
          {"space_kind", nullptr},
          {"icon", creating && !editor_.icon.empty() ? json(editor_.icon) : json(nullptr)},
          {"description",
           creating && !editor_.description.empty() ? json(editor_.description) : json(nullptr)}};
}

// A missing row or field reads as an empty string, so callers can compare it with a draft
// directly.
std::string FolderPaneCoordinator::confirmed(const std::string& key) const {
  const json* row = modalItem();
  return row ? text(*row, key).value_or("") : "";
}

// Compares keys because the coroutines hold copies of the intent. Once the change is dropped or
// replaced, a late reply no longer matches and is ignored.
bool FolderPaneCoordinator::intentIs(const Intent& pending) const {
  return current() && change_.intent && change_.intent->key == pending.key;
}

// Sends the stored intent, so the caller must have set it first. After an unknown outcome it can
// be called again: the same path, body and key go out, which lets the service recognise the
// repeat.
void FolderPaneCoordinator::submit() {
  if (!current() || !change_.intent) return;
  // A change in flight is not sent twice, and once an id is acknowledged only the read back is
  // left to do.
  if (change_.phase == ChangePhase::saving || change_.acknowledgedID) return;
  const Intent& intent = *change_.intent;
  // The parent is noted once per key, so sending the same change again keeps the parent seen at
  // the first attempt. finishAcknowledged later hands it to the navigation as the place the folder
  // was in before.
  if (change_.intentSourceKey != intent.key) {
    change_.intentSourceKey = intent.key;
    change_.intentSourceParent = text(open_.raw, "parent_id");
  }
  deletion_->sent(intent.kind);
  // Outdates reads already under way, so an answer from before the change cannot be installed over
  // its result.
  ++generations_.read;
  change_.phase = ChangePhase::saving;
  change_.pendingMessage = std::string(kSavingMessage);
  publish();
  change_.busyTask = scope_.spawn(runSubmit(*change_.intent));
}

// Takes the intent by value: change_.intent may be reset or replaced while this coroutine waits,
// and the copy is what the reply is matched against.
Task<void> FolderPaneCoordinator::runSubmit(Intent intent) {
  json reply;
  std::exception_ptr failure;
  try {
    reply = co_await setup_.managedCall(Request{intent.path, "POST", intent.body, intent.key, {}});
  } catch (const CancellationError&) {
    throw;
  } catch (...) {
    failure = std::current_exception();
  }
  // Checked before either outcome is looked at, because the change may have been abandoned or the
  // pane invalidated during the wait.
  if (!intentIs(intent)) co_return;
  if (failure) {
    mutationFailed(failure, intent);
    co_return;
  }
  try {
    acceptReply(reply, intent);
  } catch (...) {
    // Checked again because acceptReply may already have put the follow-up create in place of this
    // intent; an error after that must not be charged to the old key.
    if (intentIs(intent)) mutationFailed(std::current_exception(), intent);
  }
}

// Sorts the reply by kind. Deletions and the move preview are judged by their own helpers; the
// rest, the move itself included, must name a folder and then go through the read back. Throwing
// here sends the change to mutationFailed.
void FolderPaneCoordinator::acceptReply(const json& reply, const Intent& pending) {
  if (pending.kind == FolderPaneChangeKind::deletionPreview) {
    deletion_->acceptPreview(reply, pending);
    return;
  }
  if (pending.kind == FolderPaneChangeKind::deletion) {
    deletion_->acceptDeleted(reply, pending);
    return;
  }
  if (pending.kind == FolderPaneChangeKind::movePreview) {
    move_->acceptPreview(reply, pending);
    return;
  }
  FolderHTTP::managed(reply, setup_.projection);
  // The first of two steps for a top-level folder: the reply must be the user's own private space
  // with the right to create in it, and its id becomes the space of the create that follows.
  if (pending.kind == FolderPaneChangeKind::bootstrap) {
    const json* capabilities = member(reply, "capabilities");
    if (text(reply, "kind") != "SPACE" || text(reply, "space_kind") != "PRIVATE" ||
        text(reply, "owner_id") != setup_.actor || capabilities == nullptr ||
        !folderpane::isTrueAt(*capabilities, "can_create_root")) {
      throw FolderConfirmationFailure::responseInvalid();
    }
    // The create is a different request, so it gets a new key but keeps the draft revision of the
    // first step. pending is runSubmit's own copy and stays readable after this assignment.
    change_.intent = Intent{folderpane::lowerUUID(),
                            "/v1/containers/changes",
                            changeBody("CREATE", nullptr, std::nullopt, text(reply, "id")),
                            FolderPaneChangeKind::create,
                            pending.draftRevision,
                            true};
    change_.operation = FolderPaneChangeKind::create;
    // submit returns at once while the phase is saving, so without this line the create would
    // never be sent.
    change_.phase = ChangePhase::idle;
    submit();
    return;
  }
  const std::optional<std::string> id = text(reply, "id");
  if (!id || text(reply, "kind") != "FOLDER") throw FolderConfirmationFailure::responseInvalid();
  // A create cannot know its id beforehand. For the other kinds the reply must name the folder
  // that was sent.
  if (pending.kind != FolderPaneChangeKind::create &&
      pending.kind != FolderPaneChangeKind::createChild && text(pending.body, "id") != id) {
    throw FolderConfirmationFailure::responseInvalid();
  }
  // Set before refreshAcknowledged, which does nothing without it. From here on submit refuses to
  // send, so a failing read back cannot repeat the change.
  change_.acknowledgedID = id;
  change_.phase = ChangePhase::ackRefresh;
  markAcknowledged(pending);
  refreshAcknowledged();
}

// Works from the values sent, not from the drafts. If "Plan" was sent and the user has typed on to
// "Plan B", "Plan" is noted as acknowledged but the field is not marked SAVED.
void FolderPaneCoordinator::markAcknowledged(const Intent& intent) {
  if (intent.kind == FolderPaneChangeKind::rename ||
      intent.kind == FolderPaneChangeKind::settingsRename) {
    if (std::optional<std::string> name = text(intent.body, "name")) {
      editor_.acknowledgedFields["name"] = *name;
      if (FolderHTTP::trim(editor_.name) == *name) editor_.fieldResults["name"] = "SAVED";
    }
  } else if (intent.kind == FolderPaneChangeKind::updateMetadata) {
    for (const std::string key : {"icon", "description"}) {
      if (std::optional<std::string> value = text(intent.body, key)) {
        editor_.acknowledgedFields[key] = *value;
        const std::string& draft = key == "icon" ? editor_.icon : editor_.description;
        if (draft == *value) editor_.fieldResults[key] = "SAVED";
      }
    }
  }
}

// Splits failures in two. A refusal drops the intent, so the next attempt starts as a new change;
// an unknown outcome keeps it, which holds the key for a repeat and keeps the pane from being
// left.
void FolderPaneCoordinator::mutationFailed(std::exception_ptr error, const Intent& pending) {
  const auto* failure = exceptionAs<HTTPFailure>(error);
  const std::int64_t status = failure ? failure->status() : -1;
  const std::string code = failure ? failure->safeCode().value_or("") : "";
  const bool definite = refused(error, pending.kind);
  log::caught(log::Domain::folders,
              std::string(definite ? "the service refused the folder change "
                                   : "the folder change's outcome is unknown ") +
                  folderPaneChangeKindText(pending.kind),
              error);
  // Must come before deletion_->message() is read below, so that the text belongs to this failure.
  if (deletionKind(pending.kind)) deletion_->failed(error, definite);
  if (definite) {
    change_.intent.reset();
    // A 409 ends in conflict and keeps the operation, so the pane still knows what clashed; a 404
    // ends idle with no operation.
    change_.phase = status == 409 ? ChangePhase::conflict : ChangePhase::idle;
    const std::string message = deletionKind(pending.kind)
                                    ? deletion_->message()
                                    : FolderFailureText::failure(error, "フォルダの保存");
    change_.pendingMessage = message;
    pane_.message = message;
    // Notes still queued are dropped with the refused one instead of being sent after it.
    change_.batch.clear();
    if (status != 409) change_.operation.reset();
    if (pending.kind == FolderPaneChangeKind::rename ||
        pending.kind == FolderPaneChangeKind::settingsRename ||
        pending.kind == FolderPaneChangeKind::updateMetadata) {
      markFailed(pending);
      saves_->dropPlan();
    }
    // When move_ takes the refusal on itself, even a 409 ends idle with no operation.
    if ((pending.kind == FolderPaneChangeKind::movePreview ||
         pending.kind == FolderPaneChangeKind::move) &&
        move_->refused(code)) {
      change_.phase = ChangePhase::idle;
      change_.operation.reset();
    }
  } else {
    change_.phase = ChangePhase::unknown;
    change_.pendingMessage = deletionKind(pending.kind)
                                 ? deletion_->message()
                                 : FolderFailureText::failure(error, "フォルダの保存結果の確認") +
                                       std::string(kUnknownTail);
    if (pending.kind == FolderPaneChangeKind::movePreview) move_->previewUnknown();
    if (pending.kind == FolderPaneChangeKind::rename ||
        pending.kind == FolderPaneChangeKind::settingsRename) {
      editor_.fieldResults["name"] = "UNKNOWN";
    }
    if (pending.kind == FolderPaneChangeKind::updateMetadata && saves_->plan()) {
      // Only a field the plan would have changed is in doubt. With the icon equal to the last
      // confirmed one and the description different, just the description becomes UNKNOWN.
      if (confirmed("icon") != saves_->plan()->icon) editor_.fieldResults["icon"] = "UNKNOWN";
      if (confirmed("description") != saves_->plan()->description) {
        editor_.fieldResults["description"] = "UNKNOWN";
      }
    }
  }
  publish();
}

void FolderPaneCoordinator::markFailed(const Intent& intent) {
  const bool name = intent.kind == FolderPaneChangeKind::rename ||
                    intent.kind == FolderPaneChangeKind::settingsRename;
  const std::vector<std::string> fields =
      name ? std::vector<std::string>{"name"} : std::vector<std::string>{"icon", "description"};
  for (const std::string& field : fields) {
    const std::optional<std::string> value = text(intent.body, field);
    if (!value) continue;
    const std::string draft = field == "name"   ? FolderHTTP::trim(editor_.name)
                              : field == "icon" ? editor_.icon
                                                : editor_.description;
    // The failure is tied to the text that was sent; a draft edited since then is not marked
    // FAILED.
    if (draft == *value) {
      editor_.failedFields[field] = *value;
      editor_.fieldResults[field] = "FAILED";
    }
  }
}

// Starts a one-step change under a fresh key. It overwrites any stored intent, so callers must
// first make sure that no change is pending.
void FolderPaneCoordinator::sendChange(std::string path, json body, FolderPaneChangeKind kind,
                                       bool close) {
  change_.operation = kind;
  change_.completed = 0;
  change_.total = 1;
  change_.intent = Intent{folderpane::lowerUUID(), std::move(path),
                          std::move(body),         kind,
                          editor_.draftRevision,   close};
  submit();
}

// Ends a change that needs no read back. It does not publish, so the caller has to.
void FolderPaneCoordinator::finishChange() {
  change_.intent.reset();
  change_.acknowledgedID.reset();
  change_.phase = ChangePhase::idle;
  change_.operation.reset();
  change_.pendingMessage.clear();
  change_.completed = 1;
}

// Fetches the accepted folder. The intent and the id stay stored until this succeeds, so it can be
// called again after a failure; the loading flag keeps two fetches from overlapping.
void FolderPaneCoordinator::refreshAcknowledged() {
  if (!current() || !change_.intent || !change_.acknowledgedID || pane_.loading) return;
  change_.phase = ChangePhase::ackRefresh;
  pane_.loading = true;
  publish();
  const std::int64_t ticket = ++generations_.read;
  change_.busyTask = scope_.spawn(
      runAcknowledgedRefresh(pane_.epoch, ticket, *change_.acknowledgedID, *change_.intent));
}

Task<void> FolderPaneCoordinator::runAcknowledgedRefresh(std::int64_t owner, std::int64_t ticket,
                                                         std::string acknowledged, Intent intent) {
  // Asked again after each wait, since a newer read, a re-shown pane or an abandoned change makes
  // this answer obsolete.
  const auto applies = [&] { return stillReading(owner, ticket) && intentIs(intent); };
  std::exception_ptr failure;
  try {
    json record = co_await setup_.managedCall(Request{"/v1/containers/" + acknowledged,
                                                      "GET",
                                                      std::nullopt,
                                                      std::nullopt,
                                                      {{"workspace_id", setup_.workspace}}});
    FolderHTTP::managed(record, setup_.projection);
    if (!applies()) co_return;
    if (text(record, "id") != acknowledged || text(record, "kind") != "FOLDER") {
      throw FolderConfirmationFailure::responseInvalid();
    }
    if (supportsHierarchy(setup_.projection)) {
      std::vector<json> path = co_await resolvePath(record, owner, ticket);
      if (!applies()) co_return;
      // A newly created folder becomes the open one before its record is installed. If installing
      // throws, the former id is put back.
      const std::optional<std::string> previous = open_.id;
      if (intent.kind == FolderPaneChangeKind::create ||
          intent.kind == FolderPaneChangeKind::createChild) {
        open_.id = acknowledged;
        notes_->reset();
      }
      try {
        installCurrent(record, path);
      } catch (...) {
        open_.id = previous;
        throw;
      }
    } else {
      adopt(record);
    }
    finishAcknowledged(record, intent);
    co_return;
  } catch (const CancellationError&) {
    throw;
  } catch (...) {
    failure = std::current_exception();
  }
  if (!applies()) co_return;
  // The flag must be cleared or refreshAcknowledged would refuse the retry. The intent and the
  // acknowledged id are kept, so a retry repeats the GET and not the change.
  pane_.loading = false;
  change_.phase = ChangePhase::ackRefresh;
  change_.pendingMessage = FolderFailureText::failure(failure, "保存済みフォルダの最新状態の確認") +
                           std::string(kReadBackTail);
  publish();
}

void FolderPaneCoordinator::finishAcknowledged(const json& record, const Intent& intent) {
  // Copied before the reset below, because the id is still needed at the end to tell whether the
  // open folder is the one changed.
  const std::string acknowledged = change_.acknowledgedID.value_or("");
  pane_.loading = false;
  change_.acknowledgedID.reset();
  change_.intent.reset();
  change_.phase = ChangePhase::idle;
  change_.pendingMessage.clear();
  pane_.message = "保存しました。";
  // Notes are added one at a time, the front of the batch being the one just saved. From a, b and
  // c, saving a leaves b and c and sends b.
  if (intent.kind == FolderPaneChangeKind::add) {
    ++change_.completed;
    if (!change_.batch.empty()) change_.batch.erase(change_.batch.begin());
    const std::optional<std::string> meeting = text(intent.body, "meeting_id");
    if (meeting) candidates_->added(*meeting);
    const json* folder = modalItem();
    if (!change_.batch.empty()) {
      if (folder != nullptr && folderpane::isTrueAt(*folder, "canAdd")) {
        const json folderCopy = *folder;
        change_.operation = FolderPaneChangeKind::add;
        // Each note is a change of its own with its own key, and its expected version comes from
        // the row as it stands after the read back.
        change_.intent =
            Intent{folderpane::upperUUID(),
                   "/v1/containers/changes",
                   changeBody("ADD_MEETING", &folderCopy, change_.batch.front(), std::nullopt),
                   FolderPaneChangeKind::add,
                   editor_.draftRevision,
                   false};
        submit();
        // Skips the steps below, so the navigation hears of the batch once, after its last note.
        return;
      }
      // The folder stopped taking notes mid-batch: say how far the batch got
      // instead of a plain "saved", and drop the rest.
      pane_.message = std::to_string(change_.completed) + "件のノートを追加しました。残りの" +
                      std::to_string(change_.batch.size()) +
                      "件は追加できませんでした。フォルダーの権限を確認してください。";
      change_.batch.clear();
      change_.batchFolder.reset();
    }
  } else {
    change_.completed = 1;
  }
  change_.operation.reset();
  // A true result means the metadata half of the settings save is now under way. The plan and the
  // dialog must then stay, and the steps below wait for that second change.
  if (intent.kind == FolderPaneChangeKind::settingsRename && saves_->continueWithMetadata()) return;
  if (intent.kind == FolderPaneChangeKind::create ||
      intent.kind == FolderPaneChangeKind::createChild ||
      intent.kind == FolderPaneChangeKind::move) {
    closeModal();
  }
  // A rename is done once saved, unless the name was typed on meanwhile.
  if (intent.kind == FolderPaneChangeKind::rename && editor_.modal == FolderPaneDialog::rename &&
      !draftDirty())
    closeModal();
  if (intent.kind == FolderPaneChangeKind::updateMetadata ||
      intent.kind == FolderPaneChangeKind::settingsRename) {
    saves_->dropPlan();
  }
  if (host_ != nullptr) {
    // Gets the parent noted at sending and the parent just read, so for a move it receives both
    // the old place and the new one.
    host_->navigationWrote(folderPaneChangeKindText(intent.kind), change_.intentSourceParent,
                           text(record, "parent_id"), acknowledged);
  }
  if (active() && open_.id == acknowledged) {
    settleNavigation();
    notes_->load(false, std::nullopt, std::nullopt);
  }
  publish();
}

}  // namespace norvale
