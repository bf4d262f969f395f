/*
 * Drives a folder deletion from opening the dialog to reading back what is left, as a state
 * machine over `phase_`, `proof_`, `settlement_` and `previewRevision_`. open() reads the record
 * and shows the dialog, the preview command sends a request whose reply comes back through
 * acceptPreview(), and a confirmation runs a settlement that sends the deletion from its commit
 * callback. acceptDeleted() then starts refresh(), which finishes the pending change. The host
 * holds the pane state and the pending change, so the coroutines compare epoch, read ticket or
 * dialog revision again after a suspension before they touch it.
 */
#include "features/folders/rules/FolderDeletion.h"

#include <utility>
#include <vector>

#include "base/async/CancellationError.h"
#include "base/check/ExceptionAs.h"
#include "base/json/BridgeValues.h"
#include "features/folders/rules/FolderConfirmationFailure.h"
#include "features/folders/rules/FolderDeletionHost.h"
#include "features/folders/rules/FolderFailureText.h"
#include "features/folders/rules/FolderPaneHelpers.h"
#include "features/session/http/HTTPFailure.h"

namespace norvale {

using folderpane::text;

namespace {

constexpr std::string_view kSettlingMessage = "未保存の入力と変換状態を確認しています…";
constexpr std::string_view kSettlementFailedMessage =
    "フォルダー削除前の入力確認を完了できませんでした。削除は送信していません。入力の保存・変換状態"
    "を確認し、削除をもう一度選んでください。（確認コード: CONTAINER_CONTEXT_CHANGED）";
constexpr std::string_view kRefreshFailedMessage =
    "削除は受け付けられましたが、残っているフォルダーの表示を取得できませんでした。表示の更新だけを"
    "再試行してください。";

// A refusal that means the return target is gone: read the list instead.
bool targetGone(const std::exception_ptr& error) {
  // Failures that are not an HTTPFailure give false. A 404 therefore falls back to the root list,
  // while a 500 is rethrown by runRefresh() and reported as a failed read-back.
  const auto* failure = exceptionAs<HTTPFailure>(error);
  return failure != nullptr &&
         (failure->status() == 403 || failure->status() == 404 || failure->status() == 410);
}

}  // namespace

FolderDeletion::FolderDeletion(Environment environment, FolderDeletionHost& host, TaskScope& scope)
    : workspace_(std::move(environment.workspace)),
      managedCall_(std::move(environment.managedCall)),
      now_(std::move(environment.now)),
      host_(host),
      scope_(scope) {}

bool FolderDeletion::idle() const {
  return host_.quiet() && !host_.changePending();
}

void FolderDeletion::handle(const OpenFolderDeletePayload& command) {
  if (command.modalRevision != host_.dialogRevision()) return;
  if (!idle() || host_.dialogOpen()) return;
  // Tests the record as the pane shows it; runOpen() repeats the test on the record it has just
  // read, which may differ.
  if (!FolderFailureText::deleteCapability(host_.shownRecord(command.id))) return;
  open(command.id);
}

bool FolderDeletion::answersDialog(std::int64_t modalRevision, std::int64_t previewRevision,
                                   const std::string& targetToken) const {
  // A click posted with preview revision 3 is dropped once the preview's reply has raised the
  // counter to 4. An empty `token_` equals no string, so nothing is answered without a target.
  return modalRevision == host_.dialogRevision() && host_.deleteDialogOpen() &&
         previewRevision == previewRevision_ && token_ == targetToken && idle() && !settlement_;
}

void FolderDeletion::handle(const FolderDeleteCancelPayload& command) {
  if (!answersDialog(command.modalRevision, command.previewRevision, command.targetToken)) return;
  host_.closeDialog();
  host_.publish();
}

void FolderDeletion::handle(const FolderDeletePreviewPayload& command) {
  if (!answersDialog(command.modalRevision, command.previewRevision, command.targetToken) ||
      !target_ || !ready()) {
    return;
  }
  // The old proof goes before the new request, so it cannot be confirmed if this preview fails.
  // The raised revision outdates buttons posted against the previous preview.
  proof_.reset();
  ++previewRevision_;
  phase_ = FolderPreviewPhase::loading;
  message_.clear();
  host_.send("/v1/containers/preview", host_.deletionBody(*target_),
             FolderPaneChangeKind::deletionPreview, false);
}

void FolderDeletion::handle(const FolderDeleteConfirmPayload& command) {
  if (!answersDialog(command.modalRevision, command.previewRevision, command.targetToken) ||
      !target_ || !ready()) {
    return;
  }
  // The expiry is compared at this moment, so a button shown while the preview was valid does
  // nothing after it has run out. Without a preparation callback the input cannot be settled, and
  // no deletion starts.
  if (confirmable() && proof_ && host_.preparation()) confirm();
}

void FolderDeletion::open(const std::string& id) {
  const std::int64_t ticket = host_.beginRead();
  host_.setLoading(true);
  host_.showMessage("");
  host_.publish();
  scope_.spawn(runOpen(id, host_.epoch(), ticket, host_.dialogRevision()));
}

Task<void> FolderDeletion::runOpen(std::string id, std::int64_t owner, std::int64_t ticket,
                                   std::int64_t modal) {
  const auto unchanged = [&] {
    return host_.active() && host_.stillReading(owner, ticket) && host_.dialogRevision() == modal;
  };
  std::exception_ptr failure;
  try {
    json record = co_await host_.readFolder(id, owner, ticket);
    // The read suspended this coroutine, so a dialog may have opened or a change may have started
    // meanwhile. The capability is taken from the fresh record, not from the one the command was
    // checked against.
    if (!host_.active() || host_.epoch() != owner || host_.dialogRevision() != modal ||
        host_.dialogOpen() || !host_.changeIdle() ||
        !FolderFailureText::deleteCapability(&record)) {
      throw FolderConfirmationFailure::contextChanged();
    }
    if (host_.openFolder() == id) {
      std::vector<json> path = co_await host_.readPath(record, owner, ticket);
      // Reading the path was a second suspension, so the conditions are checked once more before
      // the host is changed.
      if (!unchanged() || host_.dialogOpen()) throw FolderConfirmationFailure::contextChanged();
      host_.refreshOpen(record, path);
    } else {
      host_.refreshListed(record);
    }
    // Must come before the new target is stored, because it clears target and token. A new token
    // for this opening keeps commands from an earlier dialog on the same folder from matching.
    reset();
    target_ = record;
    token_ = folderpane::lowerUUID();
    host_.openDeleteDialog(id);
    host_.setLoading(false);
    host_.showMessage("");
    host_.publish();
    co_return;
  } catch (const CancellationError&) {
    throw;
  } catch (...) {
    failure = std::current_exception();
  }
  // If the epoch, the read ticket or the dialog revision moved, the failure ends silently here,
  // since its message would land on another view.
  if (!unchanged()) co_return;
  host_.setLoading(false);
  host_.showMessage(FolderFailureText::deletionFailure(failure, false));
  host_.publish();
}

void FolderDeletion::reset() {
  target_.reset();
  token_.reset();
  proof_.reset();
  // The counter only grows, so a later dialog does not reuse a revision. With no other call in
  // between, opening the first dialog takes it from 1 to 2, the preview request to 3 and its reply
  // to 4.
  ++previewRevision_;
  phase_ = FolderPreviewPhase::none;
  message_.clear();
  settlement_.reset();
  affected_.clear();
  returnParent_.reset();
  originEpoch_.reset();
  originModal_.reset();
}

void FolderDeletion::dropTarget() {
  target_.reset();
  token_.reset();
  proof_.reset();
  ++previewRevision_;
}

void FolderDeletion::interrupt() {
  // Clearing `settlement_` is what stops a running settlement: its isCurrent() turns false, so
  // commit sends nothing, and runSettlement() returns on the mismatch. A deletion already sent is
  // untouched, because its commit emptied the field.
  if (!settlement_) return;
  settlement_.reset();
  proof_.reset();
  phase_ = FolderPreviewPhase::stale;
  ++previewRevision_;
}

bool FolderDeletion::targetDeletable() const {
  return FolderFailureText::deleteCapability(target_ ? &*target_ : nullptr);
}

bool FolderDeletion::sentBefore(std::int64_t epoch, std::int64_t modal) const {
  // Before a deletion is sent `originModal_` is empty and equals no revision, so the answer is
  // false. With origin epoch 4 and dialog revision 7, (5, 7) gives true and (4, 7) gives false.
  return originEpoch_ != epoch && originModal_ == modal;
}

bool FolderDeletion::ready() const {
  return host_.active() && host_.deleteDialogOpen() && host_.quiet() && !settlement_ &&
         targetDeletable();
}

bool FolderDeletion::confirmable() const {
  return ready() && phase_ == FolderPreviewPhase::ready && proof_ && proof_->expiresAt > now();
}

FolderPreviewPhase FolderDeletion::shownPhase() const {
  // Worked out at each call while `phase_` itself stays ready, so a snapshot taken after the
  // expiry shows it without any event in between. At the exact instant of expiry this already says
  // expired and confirmable() is already false.
  if (phase_ == FolderPreviewPhase::ready && proof_ && proof_->expiresAt <= now()) {
    return FolderPreviewPhase::expired;
  }
  return phase_;
}

// Needs `target_` and `proof_` set, which the confirm handler has checked. The coroutine gets
// copies, so it works on what was confirmed even if the members are cleared while it waits.
void FolderDeletion::confirm() {
  const std::string settlement = folderpane::lowerUUID();
  settlement_ = settlement;
  message_ = std::string(kSettlingMessage);
  host_.publish();
  scope_.spawn(runSettlement(settlement, host_.epoch(), host_.dialogRevision(), previewRevision_,
                             token_, *target_, *proof_));
}

Task<void> FolderDeletion::runSettlement(std::string settlement, std::int64_t owner,
                                         std::int64_t modal, std::int64_t previewRevision,
                                         std::optional<std::string> token, json target,
                                         FolderDeletionHTTP::Preview proof) {
  // Shared with the commit callback, so the flag stays valid even if the callback outlives this
  // coroutine's frame.
  auto committed = std::make_shared<bool>(false);
  // Captures by value, to compare the present state with that of the confirmation. One difference
  // is enough to void the settlement, such as a new epoch, a raised preview revision, a pending
  // change or a passed expiry.
  const auto isCurrent = [this, settlement, owner, modal, previewRevision, token,
                          expiresAt = proof.expiresAt] {
    return host_.active() && host_.epoch() == owner && host_.deleteDialogOpen() &&
           host_.dialogRevision() == modal && previewRevision_ == previewRevision &&
           token_ == token && settlement_ == settlement && !host_.changePending() &&
           host_.quiet() && targetDeletable() && expiresAt > now();
  };
  const auto commit = [this, isCurrent, committed, target, proof, owner, modal] {
    // Tested again at the moment of sending. A second call does nothing, since the first one
    // emptied `settlement_` and isCurrent() then fails.
    if (!isCurrent()) return;
    json body = host_.deletionBody(target);
    body["preview_token"] = proof.token;
    // Kept apart from target and proof, which dropTarget() may clear before the read-back needs to
    // know what was removed and where to return.
    affected_ = proof.folderIDs;
    returnParent_ = text(target, "parent_id");
    originEpoch_ = owner;
    originModal_ = modal;
    settlement_.reset();
    *committed = true;
    host_.send("/v1/containers/changes", std::move(body), FolderPaneChangeKind::deletion, true);
  };
  bool settled = false;
  // A copy: the pane's invalidation drops its callback while this runs.
  const FolderDeletionHost::Preparation prepare = host_.preparation();
  try {
    settled = co_await prepare(settlement, isCurrent, commit);
  } catch (const CancellationError&) {
    throw;
  } catch (...) {
    // A settlement that failed counts as refused: nothing was sent, and the
    // message below says so.
    settled = false;
  }
  // A sent deletion leaves here, because its commit emptied `settlement_`, and so does a
  // settlement given up by interrupt() or reset(). What goes on has sent nothing, even if the
  // preparation returned true.
  if (settlement_ != settlement) co_return;
  settlement_.reset();
  if (!settled || !*committed) message_ = std::string(kSettlementFailedMessage);
  host_.publish();
}

void FolderDeletion::sent(FolderPaneChangeKind kind) {
  if (kind == FolderPaneChangeKind::deletionPreview) phase_ = FolderPreviewPhase::loading;
  // Leaving the ready phase makes confirmable() false, so the same proof cannot be confirmed again
  // while the reply is awaited.
  if (kind == FolderPaneChangeKind::deletion) phase_ = FolderPreviewPhase::stale;
}

void FolderDeletion::acceptPreview(const json& reply, const FolderPaneIntent& pending) {
  const std::optional<std::string> target = text(target_, "id");
  const std::optional<std::int64_t> expected =
      integer(member(pending.body, "expected_version"), 0, kMaxSafeInteger);
  const std::optional<std::int64_t> version =
      target_ ? folderpane::versionOf(*target_) : std::nullopt;
  // The reply counts only for the folder and version it was requested for. If the request carried
  // version 7 and the target now has 8, it is refused.
  if (!host_.active() || !host_.deleteDialogOpen() || !target ||
      text(pending.body, "id") != target || expected != version) {
    throw FolderConfirmationFailure::contextChanged();
  }
  FolderDeletionHTTP::Preview preview = FolderDeletionHTTP::preview(reply, *target);
  // Carries the code that failed() maps to the expired phase.
  if (preview.expiresAt <= now()) throw HTTPFailure(410, "CONTAINER_PREVIEW_EXPIRED");
  proof_ = std::move(preview);
  phase_ = FolderPreviewPhase::ready;
  message_.clear();
  // Finishing comes before publish(), so the published state no longer holds the preview as a
  // pending change, which would make idle() turn the confirmation away.
  host_.finishChange();
  ++previewRevision_;
  host_.publish();
}

void FolderDeletion::acceptDeleted(const json& reply, const FolderPaneIntent& pending) {
  const std::optional<std::string> id = text(pending.body, "id");
  const std::optional<std::int64_t> expected =
      integer(member(pending.body, "expected_version"), 0, kMaxSafeInteger);
  if (!id || !expected) throw FolderConfirmationFailure::responseInvalid();
  // Throws on a reply that breaks a rule, before acknowledge() runs, so such a reply never marks
  // the deletion as accepted.
  FolderDeletionHTTP::tombstone(reply, *id, *expected);
  host_.acknowledge(*id);
  phase_ = FolderPreviewPhase::stale;
  message_ = "削除は受け付けられました。残っているフォルダーを確認しています。";
  host_.subtreeDeleted(affected_);
  // Once the pending change is another one, neither the removal from the pane nor the read-back
  // may run for this deletion.
  if (!host_.pendingIs(pending)) return;
  host_.removeDeleted(affected_, returnParent_, *id);
  refresh();
}

void FolderDeletion::failed(const std::exception_ptr& error, bool refused) {
  settlement_.reset();
  message_ = FolderFailureText::deletionFailure(error, !refused);
  // The deletion may have been applied, so the phase becomes unknown, which confirmable() does not
  // accept. Proof and revision stay as they are.
  if (!refused) {
    phase_ = FolderPreviewPhase::unknown;
    return;
  }
  const auto* failure = exceptionAs<HTTPFailure>(error);
  const std::int64_t status = failure ? failure->status() : -1;
  const std::string code = failure ? failure->safeCode().value_or("") : "";
  // The code is tested before the status: a 409 with the expiry code shows as expired, any other
  // 409 as stale. A failure that is not HTTP has status -1 and an empty code and ends as failed.
  phase_ = code == "CONTAINER_PREVIEW_EXPIRED" ? FolderPreviewPhase::expired
           : status == 409                     ? FolderPreviewPhase::stale
                                               : FolderPreviewPhase::failed;
  proof_.reset();
  ++previewRevision_;
}

void FolderDeletion::refresh() {
  const FolderPaneIntent* acknowledged = host_.acknowledgedDeletion();
  if (acknowledged == nullptr) return;
  // Copied, because runRefresh() compares it with the pending change after suspensions, when the
  // host's object may have changed.
  const FolderPaneIntent intent = *acknowledged;
  host_.setLoading(true);
  host_.readingBack();
  const std::int64_t ticket = host_.beginRead();
  // True while the dialog that sent the deletion is still the one on screen; only then may
  // runRefresh() move the pane and close the dialog.
  const bool origin = host_.active() && originEpoch_ == host_.epoch() &&
                      originModal_ == host_.dialogRevision() && host_.deleteDialogOpen();
  std::optional<std::string> target = host_.openFolder();
  // If folder B is open and lies under the deleted A, `affected_` contains B and A's parent is
  // read instead. Without a parent the target stays empty, which selects the root list.
  if (!target || affected_.contains(*target)) target = returnParent_;
  host_.publish();
  host_.trackChange(scope_.spawn(runRefresh(std::move(target), host_.epoch(), ticket, intent,
                                            host_.dialogRevision(), origin)));
}

Task<void> FolderDeletion::runRefresh(std::optional<std::string> target, std::int64_t owner,
                                      std::int64_t ticket, FolderPaneIntent intent,
                                      std::int64_t modal, bool origin) {
  const auto applies = [&] { return host_.stillReading(owner, ticket) && host_.pendingIs(intent); };
  std::exception_ptr failure;
  std::optional<json> record;
  std::vector<json> path;
  FolderListPage page;
  try {
    bool listPath = !target.has_value();
    if (target) {
      try {
        json raw = co_await host_.readFolder(*target, owner, ticket);
        if (text(raw, "kind") != "FOLDER") throw FolderConfirmationFailure::responseInvalid();
        path = co_await host_.readPath(raw, owner, ticket);
        record = std::move(raw);
      } catch (const CancellationError&) {
        throw;
      } catch (...) {
        if (!targetGone(std::current_exception())) throw;
        // Only a flag is set, since C++ allows no co_await inside a catch handler; the list is
        // read after it.
        listPath = true;
      }
    }
    if (listPath) {
      record.reset();
      const json reply = co_await managedCall_(
          FolderPaneRequest{"/v1/containers",
                            "GET",
                            std::nullopt,
                            std::nullopt,
                            {{"workspace_id", workspace_}, {"limit", "100"}}});
      if (!applies()) throw FolderConfirmationFailure::contextChanged();
      page = host_.listPage(reply);
    }
    if (!applies()) co_return;
    host_.setLoading(false);
    const bool stillInModal =
        origin && host_.active() && host_.dialogRevision() == modal && host_.deleteDialogOpen();
    if (stillInModal) {
      if (record) {
        host_.showFolder(*record, path);
      } else {
        host_.showRootList(page);
      }
    }
    host_.finishChange();
    // The user has moved on: the change is finished all the same, but the view now shown is left
    // alone.
    if (!stillInModal) {
      host_.publish();
      co_return;
    }
    host_.closeDialog();
    host_.showMessage("フォルダーを削除しました。ノートの内容は残っています。");
    host_.settleShown();
    host_.publish();
    host_.readShown();
    co_return;
  } catch (const CancellationError&) {
    throw;
  } catch (...) {
    failure = std::current_exception();
  }
  if (!applies()) co_return;
  host_.setLoading(false);
  // The deletion itself stands, so only the display is reported as failed. The change is not
  // finished here, and refresh() can run again while the host still holds it as acknowledged.
  host_.readBackFailed(std::string(kRefreshFailedMessage) +
                       FolderFailureText::failure(failure, "削除後の表示の取得"));
}

nlohmann::json FolderDeletion::snapshot(bool on, json capabilities) const {
  // When this is false the target fields are null, and the warning and message are empty; the
  // preview revision is reported regardless.
  const bool open = on && host_.deleteDialogOpen();
  const FolderPreviewPhase phase = open ? shownPhase() : FolderPreviewPhase::none;
  const json* target = target_ ? &*target_ : nullptr;
  const json* label = target ? member(*target, "name") : nullptr;
  const json* version = target ? member(*target, "version") : nullptr;
  return {
      {"version", 1},
      {"capabilities", std::move(capabilities)},
      {"targetToken", open ? folderpane::optionalText(token_) : json(nullptr)},
      {"targetLabel", open && label ? *label : json(nullptr)},
      {"targetVersion", open && version ? *version : json(nullptr)},
      {"previewRevision", previewRevision_},
      {"previewPhase", folderPreviewPhaseText(phase)},
      {"warning", open && phase != FolderPreviewPhase::none && phase != FolderPreviewPhase::loading
                      ? std::string(FolderDeletionHTTP::warning)
                      : ""},
      {"message", open ? message_ : ""},
      {"canPreview", on && ready()},
      {"canConfirm", on && confirmable()}};
}

}  // namespace norvale
