// Accepting the service's deletion preview and tombstone, and re-reading
// what remains after an accepted deletion before the change is finished.

#include "base/async/CancellationError.h"
#include "base/check/ExceptionAs.h"
#include "base/json/BridgeValues.h"
#include "features/folders/rules/FolderConfirmationFailure.h"
#include "features/folders/rules/FolderFailureText.h"
#include "features/folders/rules/FolderNoteCandidates.h"
#include "features/folders/rules/FolderOpenNotes.h"
#include "features/folders/rules/FolderPaneCoordinator.h"
#include "features/folders/rules/FolderPaneHelpers.h"
#include "features/session/http/HTTPFailure.h"

namespace norvale {

using folderpane::text;

namespace {

// Put in front of the specific failure text when the read after an accepted deletion fails. It
// tells the user that the deletion itself stands and that just the display needs retrying.
constexpr std::string_view kRefreshFailedMessage =
    "削除は受け付けられましたが、残っているフォルダーの表示を取得できませんでした。表示の更新だけを"
    "再試行してください。";

// A refusal that means the return target is gone: read the list instead.
bool targetGone(const std::exception_ptr& error) {
  // An exception that is not an HTTPFailure yields null here and counts as not gone, so the caller
  // rethrows it instead of falling back to the list.
  const auto* failure = exceptionAs<HTTPFailure>(error);
  return failure != nullptr &&
         (failure->status() == 403 || failure->status() == 404 || failure->status() == 410);
}

}  // namespace

// Installs a preview as the proof for the dialog's current target. Every check that can throw
// comes before the first assignment, so a refused reply leaves the deletion and change state as it
// was.
void FolderPaneCoordinator::acceptDeletePreview(const json& reply, const Intent& pending) {
  const std::optional<std::string> target = text(deletion_.target, "id");
  const std::optional<std::int64_t> expected =
      integer(member(pending.body, "expected_version"), 0, kMaxSafeInteger);
  const std::optional<std::int64_t> version =
      deletion_.target ? folderpane::versionOf(*deletion_.target) : std::nullopt;
  // The reply belongs to the request in `pending`. It is accepted while the delete dialog still
  // shows the same folder at the same version; a preview requested at version 4 is refused once
  // the target is at version 5.
  if (!active() || editor_.modal != "DELETE" || !target || text(pending.body, "id") != target ||
      expected != version) {
    throw FolderConfirmationFailure::contextChanged();
  }
  FolderDeletionHTTP::Preview preview = FolderDeletionHTTP::preview(reply, *target);
  // The bound is inclusive: a preview that expires exactly now is already refused, as a 410.
  if (preview.expiresAt <= now()) throw HTTPFailure(410, "CONTAINER_PREVIEW_EXPIRED");
  deletion_.proof = std::move(preview);
  deletion_.phase = FolderPreviewPhase::ready;
  deletion_.message.clear();
  // Fetching the preview ran as a change of its own. Its intent is cleared and the phase returned
  // to idle so that the deletion proper can begin as a new change.
  change_.intent.reset();
  change_.phase = ChangePhase::idle;
  change_.operation = "NONE";
  change_.pendingMessage.clear();
  change_.completed = 1;
  ++deletion_.previewRevision;
  publish();
}

void FolderPaneCoordinator::acceptDeleted(const json& reply, const Intent& pending) {
  const std::optional<std::string> id = text(pending.body, "id");
  const std::optional<std::int64_t> expected =
      integer(member(pending.body, "expected_version"), 0, kMaxSafeInteger);
  if (!id || !expected) throw FolderConfirmationFailure::responseInvalid();
  // Called for its checks alone, before any state changes: a reply that does not fit this id and
  // version throws, and the deletion is not marked as acknowledged.
  FolderDeletionHTTP::tombstone(reply, *id, *expected);
  change_.acknowledgedID = id;
  // From here the deletion counts as done on the service. This phase lets a retry repeat the read
  // of what remains instead of the deletion.
  change_.phase = ChangePhase::ackRefresh;
  deletion_.phase = FolderPreviewPhase::stale;
  deletion_.message = "削除は受け付けられました。残っているフォルダーを確認しています。";
  if (onDeletedSubtree) onDeletedSubtree(deletion_.affected);
  // The callback above can run code that alters the pane, so the intent is checked again before
  // the rows are touched.
  if (!intentIs(pending)) return;
  // Raising the read and move generations makes tickets taken earlier out of date, so a late reply
  // cannot bring back rows that are about to be erased.
  ++generations_.read;
  notes_->stop();
  candidates_->stop();
  ++generations_.move;
  const auto deleted = [&](const json& row) {
    return deletion_.affected.contains(text(row, "id").value_or(""));
  };
  // The parsed rows and the raw page records describe the same folders, so both lose the whole
  // affected subtree, not just the folder that was named.
  std::erase_if(list_.items, deleted);
  std::erase_if(list_.pageRaw, deleted);
  // The open folder may be a descendant of the deleted one, hence the test against the affected
  // set. Listeners are then told that no folder is open.
  if (deletion_.affected.contains(open_.id.value_or(""))) {
    clearOpenFolder();
    notes_->clearPage();
    open_.navigationPath.clear();
    if (onChatContextChange) onChatContextChange(std::nullopt);
    if (onNavigationSettled) onNavigationSettled(std::nullopt);
  }
  if (onNavigationWrite) onNavigationWrite("DELETE", deletion_.returnParent, std::nullopt, *id);
  refreshDeleted();
}

// Starts the read that finishes an accepted deletion. It needs the intent and the acknowledged id
// still in place, and does nothing while another load runs, so it can be called again after a
// failed read.
void FolderPaneCoordinator::refreshDeleted() {
  if (!current() || !change_.intent || change_.intent->kind != "DELETE" ||
      !change_.acknowledgedID || pane_.loading) {
    return;
  }
  pane_.loading = true;
  change_.phase = ChangePhase::ackRefresh;
  const std::int64_t ticket = ++generations_.read;
  // Records whether the pane and dialog are still those the deletion began in. If not, the change
  // is finished later without altering what the user now sees.
  const bool origin = active() && deletion_.originEpoch == pane_.epoch &&
                      deletion_.originModal == editor_.modalRevision && editor_.modal == "DELETE";
  std::optional<std::string> target;
  // An open folder that survived is read again; otherwise the return parent is used. With neither,
  // the target stays empty and the task reads the list.
  if (open_.id && !deletion_.affected.contains(*open_.id)) {
    target = open_.id;
  } else {
    target = deletion_.returnParent;
  }
  publish();
  change_.busyTask = scope_.spawn(runDeletedRefresh(
      std::move(target), pane_.epoch, ticket, *change_.intent, editor_.modalRevision, origin));
}

Task<void> FolderPaneCoordinator::runDeletedRefresh(std::optional<std::string> target,
                                                    std::int64_t owner, std::int64_t ticket,
                                                    Intent intent, std::int64_t modal,
                                                    bool origin) {
  // Checked after the awaits: a newer read ticket or a different intent means this task no longer
  // owns the pane and must leave it alone.
  const auto applies = [&] { return stillReading(owner, ticket) && intentIs(intent); };
  std::exception_ptr failure;
  std::optional<json> record;
  std::vector<json> path;
  ListPage page;
  try {
    bool listPath = !target.has_value();
    if (target) {
      try {
        json raw = co_await exactRaw(*target, owner, ticket);
        if (text(raw, "kind") != "FOLDER") throw FolderConfirmationFailure::responseInvalid();
        path = co_await resolvePath(raw, owner, ticket);
        record = std::move(raw);
      } catch (const CancellationError&) {
        // Cancellation is passed on ahead of the general handler, so it is never shown as a failed
        // refresh.
        throw;
      } catch (...) {
        // A 403, 404 or 410 for the target leads to the list instead. Other errors, such as a 500,
        // go to the outer handler and are offered as a retry.
        if (!targetGone(std::current_exception())) throw;
        listPath = true;
      }
    }
    if (listPath) {
      record.reset();
      const json reply = co_await setup_.managedCall(
          Request{"/v1/containers",
                  "GET",
                  std::nullopt,
                  std::nullopt,
                  {{"workspace_id", setup_.workspace}, {"limit", "100"}}});
      // This throw ends up in the handler below, where the same test fails again and the task
      // returns without publishing an error.
      if (!applies()) throw FolderConfirmationFailure::contextChanged();
      page = readListPage(reply,
                          std::make_exception_ptr(FolderConfirmationFailure::responseInvalid()));
    }
    if (!applies()) co_return;
    pane_.loading = false;
    const bool stillInModal =
        origin && active() && editor_.modalRevision == modal && editor_.modal == "DELETE";
    if (stillInModal) {
      if (record) {
        // The id is switched before installCurrent runs and put back if that throws, so a failed
        // install does not leave the new id in place.
        const std::optional<std::string> previous = open_.id;
        open_.id = text(*record, "id");
        try {
          installCurrent(*record, path);
        } catch (...) {
          open_.id = previous;
          throw;
        }
      } else {
        clearOpenFolder();
        open_.navigationPath.clear();
        list_.items = page.rows;
        list_.pageRaw = page.records;
        // The page just read is the first one, so the old cursor and history no longer apply. A
        // next cursor marks the catalog as partial.
        list_.cursor.reset();
        list_.history.clear();
        list_.next = page.next;
        list_.catalogPartial = list_.next.has_value();
      }
    }
    // The change is finished even when the dialog has gone. In that case just the display steps
    // below are skipped.
    change_.intent.reset();
    change_.acknowledgedID.reset();
    change_.phase = ChangePhase::idle;
    change_.operation = "NONE";
    change_.pendingMessage.clear();
    change_.completed = 1;
    if (!stillInModal) {
      publish();
      co_return;
    }
    closeModal();
    pane_.message = "フォルダーを削除しました。ノートの内容は残っています。";
    settleNavigation();
    notifyChatContext();
    publish();
    if (open_.id) {
      notes_->load(false, std::nullopt, std::nullopt);
    } else {
      resolvePageLabels(list_.pageRaw, generations_.read, pane_.epoch);
    }
    co_return;
  } catch (const CancellationError&) {
    throw;
  } catch (...) {
    failure = std::current_exception();
  }
  if (!applies()) co_return;
  pane_.loading = false;
  // The intent and acknowledged id are kept, which is what refreshDeleted needs to run again
  // without a second deletion request.
  change_.phase = ChangePhase::ackRefresh;
  change_.pendingMessage = std::string(kRefreshFailedMessage) +
                           FolderFailureText::failure(failure, "削除後の表示の取得");
  publish();
}

}  // namespace norvale
