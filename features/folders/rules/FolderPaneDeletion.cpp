// Deleting a folder: opening the dialog on a fresh record, the service
// preview, and the confirmation after the application settled the user's
// unsaved input.

#include "base/async/CancellationError.h"
#include "base/json/BridgeValues.h"
#include "features/folders/rules/FolderConfirmationFailure.h"
#include "features/folders/rules/FolderDeletionWire.h"
#include "features/folders/rules/FolderFailureText.h"
#include "features/folders/rules/FolderPaneCoordinator.h"
#include "features/folders/rules/FolderPaneHelpers.h"

namespace norvale {

using folderpane::text;

namespace {

// Missing or unusable numbers come back empty, and an empty optional never equals a revision, so a
// payload without its revision is treated like an outdated one.
std::optional<std::int64_t> deletionInteger(const nlohmann::json& payload, std::string_view key) {
  return integer(member(payload, key), 0, kMaxSafeInteger);
}

constexpr std::string_view kSettlingMessage = "未保存の入力と変換状態を確認しています…";
constexpr std::string_view kSettlementFailedMessage =
    "フォルダー削除前の入力確認を完了できませんでした。削除は送信していません。入力の保存・変換状態"
    "を確認し、削除をもう一度選んでください。（確認コード: CONTAINER_CONTEXT_CHANGED）";

}  // namespace

// Returns false only for an action outside the deletion set, so the caller can offer it elsewhere.
// A deletion action that is stale, badly timed or incomplete still returns true and changes
// nothing.
bool FolderPaneCoordinator::handleDeletion(std::string_view action, const json& payload) {
  if (!FolderDeletionWire::actions().contains(action)) return false;
  const bool idle =
      change_.phase == ChangePhase::idle && !change_.intent && !pane_.loading && !editor_.composing;
  // The payload names the dialog state the user was looking at. If modalRevision has moved from 4
  // to 5 since that view was drawn, a click carrying 4 is dropped, and this holds for opening as
  // well.
  if (deletionInteger(payload, "modalRevision") != editor_.modalRevision) return true;
  if (action == "OPEN_FOLDER_DELETE") {
    const std::optional<std::string> id = text(payload, "id");
    if (!idle || editor_.modal != "NONE" || !id) return true;
    // The open folder's record is preferred over the listed row. This check only spares a
    // pointless read, because runOpenDelete asks deleteCapability again about the freshly fetched
    // record.
    const json* record = nullptr;
    if (open_.raw && text(*open_.raw, "id") == id) {
      record = &*open_.raw;
    } else {
      record = folderpane::rowWithID(list_.pageRaw, id);
    }
    if (!FolderFailureText::deleteCapability(record)) return true;
    openDelete(*id);
    return true;
  }
  const std::optional<std::string> token = text(payload, "targetToken");
  // A running settlement blocks every dialog action, cancel included, so the dialog can't be
  // closed from here while the confirmation is being prepared.
  if (editor_.modal != "DELETE" ||
      deletionInteger(payload, "previewRevision") != deletion_.previewRevision ||
      token != deletion_.token || !idle || deletion_.settlement) {
    return true;
  }
  if (action == "FOLDER_DELETE_CANCEL") {
    closeModal();
    publish();
    return true;
  }
  if (!deletion_.target || !deleteReady()) return true;
  if (action == "FOLDER_DELETE_PREVIEW") {
    // The old proof goes before the request is submitted, so deleteConfirmable stays false until a
    // new one arrives. The higher previewRevision also makes a second click from the earlier view
    // fail the check above.
    deletion_.proof.reset();
    ++deletion_.previewRevision;
    deletion_.phase = FolderPreviewPhase::loading;
    deletion_.message.clear();
    change_.operation = "DELETE_PREVIEW";
    change_.completed = 0;
    change_.total = 1;
    change_.intent = Intent{folderpane::lowerUUID(),
                            "/v1/containers/preview",
                            changeBody("DELETE", &*deletion_.target, std::nullopt, std::nullopt),
                            "DELETE_PREVIEW",
                            editor_.draftRevision,
                            false};
    submit();
    return true;
  }
  if (action == "FOLDER_DELETE_CONFIRM" && deleteConfirmable() && deletion_.proof &&
      onPrepareDelete) {
    confirmDelete();
  }
  return true;
}

// Taking a new read number and setting loading before the spawn means a second open request finds
// the pane busy and is ignored.
void FolderPaneCoordinator::openDelete(const std::string& id) {
  const std::int64_t ticket = ++generations_.read;
  pane_.loading = true;
  pane_.message.clear();
  publish();
  scope_.spawn(runOpenDelete(id, pane_.epoch, ticket, editor_.modalRevision));
}

// Fetches the record anew, refreshes what the pane shows of it, and only then opens the dialog.
// Owner, ticket and modal are the values from the moment of the request and are compared again
// after each wait, since the pane can change while the coroutine is suspended.
Task<void> FolderPaneCoordinator::runOpenDelete(std::string id, std::int64_t owner,
                                                std::int64_t ticket, std::int64_t modal) {
  const auto unchanged = [&] {
    return active() && stillReading(owner, ticket) && editor_.modalRevision == modal;
  };
  std::exception_ptr failure;
  try {
    json record = co_await exactRaw(id, owner, ticket);
    if (!active() || pane_.epoch != owner || editor_.modalRevision != modal ||
        editor_.modal != "NONE" || change_.phase != ChangePhase::idle ||
        !FolderFailureText::deleteCapability(&record)) {
      throw FolderConfirmationFailure::contextChanged();
    }
    // The folder that is currently open also needs its path, which costs a second wait and
    // therefore a second check. A folder that is merely listed just has its two row copies
    // replaced.
    if (open_.id == id) {
      std::vector<json> path = co_await resolvePath(record, owner, ticket);
      if (!unchanged() || editor_.modal != "NONE") {
        throw FolderConfirmationFailure::contextChanged();
      }
      installCurrent(record, path);
      if (json* raw = folderpane::rowWithID(list_.pageRaw, id)) *raw = record;
    } else {
      json row = FolderHTTP::item(record, setup_.projection, std::nullopt, true);
      if (json* listed = folderpane::rowWithID(list_.items, id)) *listed = std::move(row);
      if (json* raw = folderpane::rowWithID(list_.pageRaw, id)) *raw = record;
    }
    // The reset has to come first, as it would otherwise erase the target and token stored next.
    resetDelete();
    deletion_.target = record;
    deletion_.token = folderpane::lowerUUID();
    editor_.modal = "DELETE";
    editor_.modalID = id;
    // Raising the revision together with the new dialog outdates payloads that were built before
    // it opened.
    ++editor_.modalRevision;
    pane_.loading = false;
    pane_.message.clear();
    publish();
    co_return;
  } catch (const CancellationError&) {
    throw;
  } catch (...) {
    failure = std::current_exception();
  }
  // The message belongs to this request alone. Once a newer read or another dialog has taken over,
  // the failure ends silently and leaves loading to the newer state.
  if (!unchanged()) co_return;
  pane_.loading = false;
  pane_.message = FolderFailureText::deletionFailure(failure, false);
  publish();
}

// Everything is cleared except previewRevision, which counts on. Restarting it could let an old
// payload match a later dialog.
void FolderPaneCoordinator::resetDelete() {
  deletion_.target.reset();
  deletion_.token.reset();
  deletion_.proof.reset();
  ++deletion_.previewRevision;
  deletion_.phase = FolderPreviewPhase::none;
  deletion_.message.clear();
  deletion_.settlement.reset();
  deletion_.affected.clear();
  deletion_.returnParent.reset();
  deletion_.originEpoch.reset();
  deletion_.originModal.reset();
}

bool FolderPaneCoordinator::deleteReady() const {
  return active() && editor_.modal == "DELETE" && change_.phase == ChangePhase::idle &&
         !pane_.loading && !editor_.composing && !deletion_.settlement &&
         FolderFailureText::deleteCapability(deletion_.target ? &*deletion_.target : nullptr);
}

// The comparison is strict: with expiresAt at 1000, confirming works at 999 and is refused at
// 1000.
bool FolderPaneCoordinator::deleteConfirmable() const {
  return deleteReady() && deletion_.phase == FolderPreviewPhase::ready && deletion_.proof &&
         deletion_.proof->expiresAt > now();
}

// Requires a target and a proof, both dereferenced here; handleDeletion checks them beforehand.
// The settlement id is stored before publishing and spawning, because it locks the dialog and is
// what isCurrent compares against.
void FolderPaneCoordinator::confirmDelete() {
  const std::string settlement = folderpane::lowerUUID();
  deletion_.settlement = settlement;
  deletion_.message = std::string(kSettlingMessage);
  publish();
  scope_.spawn(runDeleteSettlement(settlement, pane_.epoch, editor_.modalRevision,
                                   deletion_.previewRevision, deletion_.token, *deletion_.target,
                                   *deletion_.proof));
}

// Hands the application a check and a commit function, then waits for its verdict. The deletion is
// sent from within commit, not after the wait, so the check and the submission happen in one
// uninterrupted step.
Task<void> FolderPaneCoordinator::runDeleteSettlement(std::string settlement, std::int64_t owner,
                                                      std::int64_t modal,
                                                      std::int64_t previewRevision,
                                                      std::optional<std::string> token, json target,
                                                      FolderDeletionHTTP::Preview proof) {
  auto committed = std::make_shared<bool>(false);
  // Captured by value, so the state at confirmation is what gets compared. Any change of pane,
  // dialog, preview, token or settlement, or an expired proof, makes it false.
  const auto isCurrent = [this, settlement, owner, modal, previewRevision, token,
                          expiresAt = proof.expiresAt] {
    return active() && pane_.epoch == owner && editor_.modal == "DELETE" &&
           editor_.modalRevision == modal && deletion_.previewRevision == previewRevision &&
           deletion_.token == token && deletion_.settlement == settlement && !change_.intent &&
           change_.phase == ChangePhase::idle && !pane_.loading && !editor_.composing &&
           FolderFailureText::deleteCapability(deletion_.target ? &*deletion_.target : nullptr) &&
           expiresAt > now();
  };
  // Repeated calls are harmless: the first one sets the intent and clears the settlement, either
  // of which makes isCurrent false for the next.
  const auto commit = [this, isCurrent, committed, target, proof, owner, modal] {
    if (!isCurrent()) return;
    json body = changeBody("DELETE", &target, std::nullopt, std::nullopt);
    body["preview_token"] = proof.token;
    // Recorded before submit, so the affected ids, the parent to return to and the originating
    // dialog are already in place when the request starts.
    deletion_.affected = proof.folderIDs;
    deletion_.returnParent = text(target, "parent_id");
    deletion_.originEpoch = owner;
    deletion_.originModal = modal;
    change_.intent = Intent{folderpane::lowerUUID(), "/v1/containers/changes",
                            std::move(body),         "DELETE",
                            editor_.draftRevision,   true};
    change_.operation = "DELETE";
    change_.completed = 0;
    change_.total = 1;
    deletion_.settlement.reset();
    *committed = true;
    submit();
  };
  bool settled = false;
  // A copy: invalidate() drops the callback while the settlement runs.
  const auto prepare = onPrepareDelete;
  try {
    settled = co_await prepare(settlement, isCurrent, commit);
  } catch (const CancellationError&) {
    throw;
  } catch (...) {
    // A settlement that failed counts as refused: nothing was sent, and the
    // message below says so.
    settled = false;
  }
  // A successful commit has cleared the settlement, so this path ends here and the messages of the
  // submitted change stay as they are. The same exit covers a dialog that was reset meanwhile.
  if (deletion_.settlement != settlement) co_return;
  deletion_.settlement.reset();
  // A positive verdict isn't enough: if the application reports success but commit never ran or
  // was refused, nothing was sent and the failure text appears.
  if (!settled || !*committed) deletion_.message = std::string(kSettlementFailedMessage);
  publish();
}

}  // namespace norvale
