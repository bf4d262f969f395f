// Reading one folder afresh (with its path) to open it, re-read it or open
// one of its dialogs; and putting one fresh record into the pane.

#include "base/async/CancellationError.h"
#include "base/json/BridgeValues.h"
#include "features/folders/rules/FolderConfirmationFailure.h"
#include "features/folders/rules/FolderFailureText.h"
#include "features/folders/rules/FolderMove.h"
#include "features/folders/rules/FolderOpenNotes.h"
#include "features/folders/rules/FolderPaneCoordinator.h"
#include "features/folders/rules/FolderPaneHelpers.h"

namespace norvale {

using folderpane::text;

namespace {

// Shown after a folder was read again beneath a draft that was kept; the user is asked to check
// the input before saving.
constexpr std::string_view kReviewedMessage =
    "最新のフォルダ情報を確認しました。入力を確認して保存してください。";

// Reads the flags of a raw service record, which sit in a nested object, unlike those on list
// rows. A missing object or flag means not allowed.
bool capabilityAt(const nlohmann::json& record, std::string_view key) {
  const nlohmann::json* capabilities = member(record, "capabilities");
  return capabilities != nullptr && folderpane::isTrueAt(*capabilities, key);
}

// Whether `record` allows the dialog `opening`.
bool allowsOpening(const nlohmann::json& record, FolderPaneDialog opening) {
  if (opening == FolderPaneDialog::create) {
    // A child can be created just in a folder whose parent_id is present and null, that is, a
    // top-level one. A record without the key is refused, so folders nest no deeper from here.
    const nlohmann::json* parent = member(record, "parent_id");
    return parent != nullptr && parent->is_null() && capabilityAt(record, "can_create_child");
  }
  if (opening == FolderPaneDialog::rename) return capabilityAt(record, "can_rename");
  if (opening == FolderPaneDialog::add) return capabilityAt(record, "can_add_meeting");
  if (opening == FolderPaneDialog::move) return capabilityAt(record, "can_move");
  if (opening == FolderPaneDialog::settings) {
    // Settings holds the name and the metadata, so the right to change either is enough to open
    // it.
    return capabilityAt(record, "can_rename") || capabilityAt(record, "can_update_metadata");
  }
  return true;
}

}  // namespace

// Begins a fresh read of one folder. An empty `opening` just shows it, otherwise that dialog opens
// afterwards; `preserveDraft` marks a re-read beneath a draft. The new ticket overtakes earlier
// reads, and the epoch, ticket and dialog revision are captured so the task can tell whether its
// result still applies.
void FolderPaneCoordinator::loadExact(std::string id, std::optional<FolderPaneDialog> opening,
                                      bool preserveDraft) {
  const std::int64_t ticket = ++generations_.read;
  const std::int64_t owner = pane_.epoch;
  const std::int64_t modal = editor_.modalRevision;
  pane_.loading = true;
  pane_.message.clear();
  // The notes read is stopped because the task loads the notes again once the folder is in place.
  notes_->stop();
  publish();
  scope_.spawn(
      runExactLoad(std::move(id), std::move(opening), preserveDraft, owner, ticket, modal));
}

Task<void> FolderPaneCoordinator::runExactLoad(std::string id,
                                               std::optional<FolderPaneDialog> opening,
                                               bool preserveDraft, std::int64_t owner,
                                               std::int64_t ticket, std::int64_t modal) {
  const auto applies = [&] {
    return active() && stillReading(owner, ticket) && editor_.modalRevision == modal;
  };
  std::exception_ptr failure;
  bool wasOpen = false;
  try {
    json raw = co_await exactRaw(id, owner, ticket);
    // The id can turn out to be the space itself, which has no folder view, so the list is shown.
    // With a dialog requested there is nothing to open it on, and the reply is refused.
    if (text(raw, "kind") == "SPACE") {
      if (!opening && active() && editor_.modalRevision == modal) {
        pane_.loading = false;
        showList();
        co_return;
      }
      throw FolderConfirmationFailure::responseInvalid();
    }
    std::vector<json> path = co_await resolvePath(raw, owner, ticket);
    if (!applies()) co_return;
    // The check uses the record just read, so a right withdrawn since the row was listed still
    // stops the dialog.
    if (opening && !allowsOpening(raw, *opening)) {
      throw FolderConfirmationFailure::responseInvalid();
    }
    // Taken before open_.id changes; afterwards the comparison would always be true and another
    // folder's notes would stay on show.
    wasOpen = open_.id == id;
    const std::optional<std::string> previous = open_.id;
    open_.id = id;
    try {
      installCurrent(raw, path);
    } catch (...) {
      // Restores the earlier id when the record cannot be installed, so the failure message
      // appears over the folder that was open before.
      open_.id = previous;
      throw;
    }
    pane_.loading = false;
    if (!wasOpen) {
      notes_->clearPage();
    }
    if (opening) {
      if (*opening == FolderPaneDialog::create) {
        // The fresh record becomes the parent of the folder to be created. For the other dialogs
        // createParent is cleared, so a later cancel is not misled by an old one.
        editor_.createParent = raw;
        openModal(FolderPaneDialog::create, id);
      } else {
        editor_.createParent.reset();
        openModal(*opening, id);
      }
      // Started after openModal(), so the move dialog is already in place when its own work
      // begins.
      if (*opening == FolderPaneDialog::move) move_->start();
    } else {
      if (preserveDraft) pane_.message = std::string(kReviewedMessage);
      publish();
      // A re-read beneath an open move dialog starts the move's work again, now from the fresh
      // folder.
      if (editor_.modal == FolderPaneDialog::move) move_->start();
    }
    // Navigation counts as settled when no dialog is open over the folder.
    if (editor_.modal == FolderPaneDialog::none) {
      settleNavigation();
    }
    notes_->load(false, std::nullopt, std::nullopt);
    co_return;
  } catch (const CancellationError&) {
    throw;
  } catch (...) {
    failure = std::current_exception();
  }
  if (!applies()) co_return;
  pane_.loading = false;
  // A failed re-read beneath a draft leaves the change in conflict. That holds back saving, while
  // the refresh command, which accepts conflict, can try again.
  if (preserveDraft) change_.phase = ChangePhase::conflict;
  pane_.message = FolderFailureText::failure(failure, "フォルダと階層の取得");
  publish();
}

// Reads the open folder again without keeping a draft, so it runs just when the pane can be left,
// nothing is loading and the projection has a hierarchy.
void FolderPaneCoordinator::rereadOpenFolder() {
  if (!active() || !open_.id || !paneCanLeave() || pane_.loading ||
      !supportsHierarchy(setup_.projection)) {
    return;
  }
  loadExact(*open_.id, std::nullopt, false);
}

// Reads a folder again beneath a dialog and keeps the draft. Without a hierarchy there is no path
// to resolve, so a single record is fetched by its own task.
void FolderPaneCoordinator::refreshExact(const std::string& id) {
  if (supportsHierarchy(setup_.projection)) {
    loadExact(id, std::nullopt, true);
    return;
  }
  const std::int64_t ticket = ++generations_.read;
  pane_.loading = true;
  publish();
  scope_.spawn(runLegacyRefresh(id, pane_.epoch, ticket, editor_.modalRevision));
}

Task<void> FolderPaneCoordinator::runLegacyRefresh(std::string id, std::int64_t owner,
                                                   std::int64_t ticket, std::int64_t modal) {
  const auto applies = [&] {
    return active() && stillReading(owner, ticket) && editor_.modalRevision == modal;
  };
  std::exception_ptr failure;
  try {
    const json reply = co_await setup_.managedCall(Request{"/v1/containers/" + id,
                                                           "GET",
                                                           std::nullopt,
                                                           std::nullopt,
                                                           {{"workspace_id", setup_.workspace}}});
    // Nothing is touched when the epoch, ticket or dialog revision has moved on during the call;
    // whoever moved it owns the loading mark.
    if (!applies()) co_return;
    if (change_.phase != ChangePhase::idle) {
      // A save started meanwhile owns the pane now; the read it overtook
      // must not leave the loading mark behind.
      pane_.loading = false;
      publish();
      co_return;
    }
    // A record for a different folder is treated as a failed read, before adopt() could put it in
    // the list.
    if (text(reply, "id") != id) throw FolderConfirmationFailure::responseInvalid();
    adopt(reply);
    pane_.loading = false;
    pane_.message = std::string(kReviewedMessage);
    publish();
    co_return;
  } catch (const CancellationError&) {
    throw;
  } catch (...) {
    failure = std::current_exception();
  }
  if (!applies()) co_return;
  pane_.loading = false;
  // As in the hierarchy read, a failure leaves a conflict, so the draft cannot be saved until a
  // refresh succeeds.
  change_.phase = ChangePhase::conflict;
  pane_.message = FolderFailureText::failure(failure, "フォルダの最新状態の確認");
  publish();
}

// Puts one fresh record into the pane. The row is built first, so a record that FolderHTTP::item
// rejects by throwing changes nothing.
void FolderPaneCoordinator::adopt(const json& raw) {
  json row = FolderHTTP::item(raw, setup_.projection, std::nullopt, true);
  const std::optional<std::string> id = text(row, "id");
  if (supportsHierarchy(setup_.projection)) {
    // The open folder and the list each hold their own row, and both are updated. The list comes
    // last because it takes the row by move. With a hierarchy an unlisted folder is not added, as
    // it may belong to another level.
    if (open_.id == id) {
      open_.raw = raw;
      open_.row = row;
    }
    if (json* listed = folderpane::rowWithID(list_.items, id)) *listed = std::move(row);
    return;
  }
  if (json* listed = folderpane::rowWithID(list_.items, id)) {
    *listed = std::move(row);
    return;
  }
  // Without a hierarchy an unlisted folder goes to the front. The limit is tested before
  // inserting: at 999 rows one more fits, at 1000 the call throws and the list is unchanged.
  if (list_.items.size() >= 1000) throw FolderConfirmationFailure::responseInvalid();
  list_.items.insert(list_.items.begin(), std::move(row));
}

}  // namespace norvale
