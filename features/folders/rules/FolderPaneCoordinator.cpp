/*
 * Holds the folders pane's shared state (the list, the open folder, the dialog and the one pending
 * change) and lets its helpers reach that state through small host adapters. Two counters guard
 * work that waits: the epoch rises when the pane is shown, invalidated or given a new list, and
 * the read generation rises with new reads and sent changes, so late replies can be told apart.
 * Methods change the state first and then call publish(), which refreshes what is derived and
 * tells the host. hide() keeps a pending change for the next show(), while invalidate() drops it.
 */
#include "features/folders/rules/FolderPaneCoordinator.h"

#include <utility>

#include "base/json/BridgeValues.h"
#include "features/folders/rules/FolderCatalog.h"
#include "features/folders/rules/FolderCatalogHost.h"
#include "features/folders/rules/FolderDeletion.h"
#include "features/folders/rules/FolderDraftSaves.h"
#include "features/folders/rules/FolderDraftSavesHost.h"
#include "features/folders/rules/FolderFailureText.h"
#include "features/folders/rules/FolderMove.h"
#include "features/folders/rules/FolderMoveHost.h"
#include "features/folders/rules/FolderNoteCandidates.h"
#include "features/folders/rules/FolderNoteCandidatesHost.h"
#include "features/folders/rules/FolderOpenNotes.h"
#include "features/folders/rules/FolderOpenNotesHost.h"
#include "features/folders/rules/FolderPageLabels.h"
#include "features/folders/rules/FolderPageLabelsHost.h"
#include "features/folders/rules/FolderPaneDeletionHost.h"
#include "features/folders/rules/FolderPaneHelpers.h"
#include "features/folders/rules/FolderPaneHost.h"

namespace norvale {

using folderpane::text;

// Shows candidates_ just the add dialog and the folder it is for. Like the other adapters it
// borrows the pane that owns it and reads its state afresh at each call.
class FolderPaneCoordinator::CandidatesHost final : public FolderNoteCandidatesHost {
 public:
  explicit CandidatesHost(FolderPaneCoordinator& pane) : p_(pane) {}

  bool active() const override { return p_.active(); }
  std::int64_t epoch() const override { return p_.pane_.epoch; }
  std::optional<std::string> dialogFolder() const override { return p_.editor_.modalID; }
  bool addingNotes() const override { return p_.editor_.modal == FolderPaneDialog::add; }
  void publish() override { p_.publish(); }

 private:
  FolderPaneCoordinator& p_;
};

class FolderPaneCoordinator::NotesHost final : public FolderOpenNotesHost {
 public:
  explicit NotesHost(FolderPaneCoordinator& pane) : p_(pane) {}

  bool active() const override { return p_.active(); }
  std::int64_t epoch() const override { return p_.pane_.epoch; }
  std::optional<std::string> openFolder() const override { return p_.open_.id; }
  // A borrowed pointer into the pane's state; it must not be kept across a wait or a reload.
  const json* openFolderRow() const override { return p_.currentItem(); }
  void publish() override { p_.publish(); }
  // Only stores the text; it is seen once publish() follows.
  void showFailure(std::string message) override { p_.pane_.message = std::move(message); }

 private:
  FolderPaneCoordinator& p_;
};

// Lets labels_ walk a row's path with the pane's own reader and staleness check, then write into
// the listed row.
class FolderPaneCoordinator::LabelsHost final : public FolderPageLabelsHost {
 public:
  explicit LabelsHost(FolderPaneCoordinator& pane) : p_(pane) {}

  bool active() const override { return p_.active(); }
  bool stillReading(std::int64_t owner, std::int64_t ticket) const override {
    return p_.stillReading(owner, ticket);
  }
  std::optional<std::string> openFolder() const override { return p_.open_.id; }
  Task<std::vector<json>> readPath(json record, std::int64_t owner, std::int64_t ticket,
                                   std::map<std::string, json>* known) override {
    return p_.resolvePath(std::move(record), owner, ticket, known);
  }
  std::optional<std::string> pathLabel(const json& element) const override {
    return p_.folderPathLabel(element);
  }
  // Returns a row of list_.items that can be edited in place. A new list invalidates the pointer,
  // so it must be looked up again after a wait.
  json* listedRow(const std::optional<std::string>& id) override {
    return folderpane::rowWithID(p_.list_.items, id);
  }
  void showMessage(std::string message) override { p_.pane_.message = std::move(message); }
  void publish() override { p_.publish(); }

 private:
  FolderPaneCoordinator& p_;
};

// Gives move_ the dialog, the open folder and the change protocol, so a move is sent and judged
// like other changes.
class FolderPaneCoordinator::MoveHost final : public FolderMoveHost {
 public:
  explicit MoveHost(FolderPaneCoordinator& pane) : p_(pane) {}

  bool active() const override { return p_.active(); }
  std::int64_t epoch() const override { return p_.pane_.epoch; }
  bool moveDialogOpen() const override { return p_.editor_.modal == FolderPaneDialog::move; }
  std::int64_t dialogRevision() const override { return p_.editor_.modalRevision; }
  // Looks at the phase alone. After a 409 the phase is conflict and the intent is gone, so
  // changeIdle and changePending are both false.
  bool changeIdle() const override { return p_.change_.phase == ChangePhase::idle; }
  bool changePending() const override { return p_.change_.intent.has_value(); }
  bool loading() const override { return p_.pane_.loading; }
  // The body comes back with parent_id and preview_token still null.
  json moveBody(const json& record) const override {
    return p_.changeBody("MOVE", &record, std::nullopt, std::nullopt);
  }
  void send(std::string path, json body, FolderPaneChangeKind kind, bool close) override {
    p_.sendChange(std::move(path), std::move(body), kind, close);
  }
  void finishChange() override { p_.finishChange(); }
  void publish() override { p_.publish(); }
  std::optional<std::string> openFolder() const override { return p_.open_.id; }
  const json* openRecord() const override { return p_.open_.raw ? &*p_.open_.raw : nullptr; }
  const json* openRow() const override { return p_.currentItem(); }
  std::optional<std::string> ownSpace() const override {
    const std::vector<json>& path = p_.open_.navigationPath;
    // The path starts at its outermost element. The emptiness test must come first, as front() on
    // an empty vector is undefined.
    if (path.empty() || !p_.isOwnPrivateSpace(path.front())) return std::nullopt;
    return text(path.front(), "id");
  }

 private:
  FolderPaneCoordinator& p_;
};

// Gives saves_ a copy of the drafts to plan from and borrowed rows to compare them with, and takes
// back finished intents to send.
class FolderPaneCoordinator::SavesHost final : public FolderDraftSavesHost {
 public:
  explicit SavesHost(FolderPaneCoordinator& pane) : p_(pane) {}

  bool active() const override { return p_.active(); }
  bool loading() const override { return p_.pane_.loading; }
  bool changeIdle() const override { return p_.changeIdle(); }
  // Borrowed from change_.intent, so the pointer is good only until that intent is replaced or
  // reset.
  const FolderPaneIntent* pendingChange() const override {
    return p_.change_.intent ? &*p_.change_.intent : nullptr;
  }
  FolderSaveDraft draft() const override {
    const Editor& editor = p_.editor_;
    return {editor.modal, editor.modalRevision, editor.draftRevision, editor.name,
            editor.icon,  editor.description,   editor.composing,     p_.draftDirty()};
  }
  const json* dialogRow() const override { return p_.modalItem(); }
  const json* openRow() const override { return p_.currentItem(); }
  const json* openRecord() const override { return p_.open_.raw ? &*p_.open_.raw : nullptr; }
  const json* createParent() const override {
    return p_.editor_.createParent ? &*p_.editor_.createParent : nullptr;
  }
  json changeBody(const std::string& action, const json* folder,
                  const std::optional<std::string>& space) const override {
    return p_.changeBody(action, folder, std::nullopt, space);
  }
  void fieldSaving(const std::string& field) override { p_.editor_.fieldResults[field] = "SAVING"; }
  void clearFailedFields() override { p_.editor_.failedFields.clear(); }
  // Called separately because send() below does not touch the counts. A save made of several
  // changes can so run under one total.
  void beginProgress(std::int64_t total) override {
    p_.change_.completed = 0;
    p_.change_.total = total;
  }
  // Sends the intent with the key it already carries, unlike sendChange, which makes a new one.
  void send(FolderPaneIntent intent) override {
    p_.change_.operation = intent.kind;
    p_.change_.intent = std::move(intent);
    p_.submit();
  }
  void showMessage(std::string message) override { p_.pane_.message = std::move(message); }
  void publish() override { p_.publish(); }

 private:
  FolderPaneCoordinator& p_;
};

class FolderPaneCoordinator::CatalogHost final : public FolderCatalogHost {
 public:
  explicit CatalogHost(FolderPaneCoordinator& pane) : p_(pane) {}

  bool mayLeave() const override { return p_.current() && p_.canLeave(); }
  bool loading() const override { return p_.pane_.loading; }
  std::int64_t epoch() const override { return p_.pane_.epoch; }
  // Each call outdates the tickets given before, so it belongs right before a request and not in a
  // mere check.
  std::int64_t beginRead() override { return ++p_.generations_.read; }
  std::int64_t newestRead() const override { return p_.generations_.read; }
  bool stillReading(std::int64_t owner, std::int64_t ticket) const override {
    return p_.stillReading(owner, ticket);
  }
  FolderListPage readPage(const json& reply,
                          const std::exception_ptr& shapeFailure) const override {
    return p_.readListPage(reply, shapeFailure);
  }
  // Leaves the open folder and installs the page. The epoch rises before publish() and before the
  // labels are asked for, so both work with the new list's number.
  void showList(FolderListPage page, std::optional<std::string> cursor) override {
    p_.clearOpenFolder();
    p_.open_.navigationPath.clear();
    p_.notes_->reset();
    // What was said about the folder left does not follow to the list.
    p_.pane_.message.clear();
    ListState& list = p_.list_;
    list.items = std::move(page.rows);
    list.pageRaw = std::move(page.records);
    list.cursor = std::move(cursor);
    list.next = std::move(page.next);
    list.catalogPartial = list.cursor.has_value() || list.next.has_value();
    p_.pane_.visible = true;
    ++p_.pane_.epoch;
    p_.pane_.loading = false;
    p_.publish();
    p_.labels_->resolve(list.pageRaw, p_.generations_.read, p_.pane_.epoch);
  }

 private:
  FolderPaneCoordinator& p_;
};

// Each adapter is made before its helper, which takes a reference to it. The adapters hold *this,
// so the pane must stay at one address for its whole life.
FolderPaneCoordinator::FolderPaneCoordinator(Executor& executor, Setup setup,
                                             const FolderPaneDeparture& departure)
    : setup_(std::move(setup)), departure_(departure), scope_(executor) {
  candidatesHost_ = std::make_unique<CandidatesHost>(*this);
  candidates_ = std::make_unique<FolderNoteCandidates>(
      FolderNoteCandidates::Environment{setup_.workspace, setup_.call}, *candidatesHost_, scope_);
  notesHost_ = std::make_unique<NotesHost>(*this);
  notes_ = std::make_unique<FolderOpenNotes>(
      FolderOpenNotes::Environment{setup_.workspace, setup_.actor, setup_.membershipMode,
                                   setup_.call},
      *notesHost_, scope_);
  labelsHost_ = std::make_unique<LabelsHost>(*this);
  labels_ = std::make_unique<FolderPageLabels>(setup_.projection, *labelsHost_, scope_);
  // The clock is passed as a call to now() and not as a copy of setup_.now, which may still be
  // empty here: its default is set at the end of this constructor.
  moveHost_ = std::make_unique<MoveHost>(*this);
  move_ = std::make_unique<FolderMove>(
      FolderMove::Environment{setup_.workspace, setup_.call, [this] { return now(); }}, *moveHost_,
      scope_);
  deletionHost_ = std::make_unique<DeletionHost>(*this);
  deletion_ = std::make_unique<FolderDeletion>(
      FolderDeletion::Environment{setup_.workspace, setup_.managedCall, [this] { return now(); }},
      *deletionHost_, scope_);
  savesHost_ = std::make_unique<SavesHost>(*this);
  saves_ = std::make_unique<FolderDraftSaves>(setup_.workspace, *savesHost_);
  catalogHost_ = std::make_unique<CatalogHost>(*this);
  catalog_ = std::make_unique<FolderCatalog>(
      FolderCatalog::Environment{setup_.workspace, setup_.managedCall}, *catalogHost_, scope_);
  binding_.token = folderpane::lowerUUID();
  editor_.fieldResults = {
      {"name", "UNCHANGED"}, {"icon", "UNCHANGED"}, {"description", "UNCHANGED"}};
  if (!setup_.now) {
    setup_.now = [] {
      return std::chrono::time_point_cast<std::chrono::microseconds>(
          std::chrono::system_clock::now());
    };
  }
}

// Defined here and not in the header because destroying the unique_ptr members needs the complete
// adapter classes, which only this source file has.
FolderPaneCoordinator::~FolderPaneCoordinator() = default;

Task<nlohmann::json> FolderPaneCoordinator::prepareNavigationCatalog(
    std::optional<std::string> cursor, std::function<bool()> isCurrent) {
  return catalog_->prepare(std::move(cursor), std::move(isCurrent));
}

void FolderPaneCoordinator::commitNavigationCatalog(const json& receipt,
                                                    const std::function<bool()>& isCurrent) {
  catalog_->commit(receipt, isCurrent);
}

bool FolderPaneCoordinator::authorized() const {
  // With no check supplied the answer is no, so the pane stays inactive.
  return setup_.authorized && setup_.authorized();
}

bool FolderPaneCoordinator::active() const {
  return pane_.alive && authorized() && pane_.visible;
}

FolderPaneCoordinator::Date FolderPaneCoordinator::now() const {
  return setup_.now();
}

// The derived state and the revision are updated before the host is called, so it reads a
// consistent pane. The host runs within this call; finish related edits first.
void FolderPaneCoordinator::publish() {
  if (!current()) return;
  updateFieldResults();
  updateNavigationBinding();
  ++pane_.revision;
  if (host_ != nullptr) host_->paneChanged();
}

void FolderPaneCoordinator::settleNavigation() {
  if (host_ != nullptr) host_->navigationSettled(navigationCurrentRecord());
}

// Leaves navigationPath and the notes alone. Callers that really go to the list clear those
// themselves.
void FolderPaneCoordinator::clearOpenFolder() {
  open_.id.reset();
  open_.raw.reset();
  open_.row.reset();
  open_.breadcrumbs.clear();
  open_.pathTargets.clear();
}

// A conflict is not pending: the service refused the change and its intent is gone. A stored
// intent counts in any phase.
bool FolderPaneCoordinator::hasPendingOperation() const {
  const ChangePhase phase = change_.phase;
  return change_.intent.has_value() || phase == ChangePhase::saving ||
         phase == ChangePhase::unknown || phase == ChangePhase::ackRefresh;
}

// Covers this pane only; canLeave also asks departure_ about the documents.
bool FolderPaneCoordinator::paneCanLeave() const {
  return !hasPendingOperation() && editor_.modal == FolderPaneDialog::none;
}

// Returns false when there is nothing to close or when a pending change still needs its dialog.
bool FolderPaneCoordinator::discardDialog() {
  if (!active() || hasPendingOperation() || editor_.modal == FolderPaneDialog::none) return false;
  closeModal();
  publish();
  return true;
}

bool FolderPaneCoordinator::canLeave() const {
  if (!paneCanLeave()) return false;
  return departure_.documentsCanLeave(*this);
}

// Stricter than canLeave: loading, unfinished text composition and a requested close also hold the
// navigation back.
bool FolderPaneCoordinator::navigationBlocked() const {
  return !canLeave() || pane_.loading || editor_.composing || editor_.closeRequested;
}

std::optional<FolderChatContext> FolderPaneCoordinator::chatContext() const {
  if (!active() || !open_.id || !open_.raw) return std::nullopt;
  const json& raw = *open_.raw;
  // The id and the record are separate fields, so a record of another folder must not lend its
  // name to the open id.
  if (text(raw, "kind") != "FOLDER" || text(raw, "id") != open_.id) return std::nullopt;
  std::optional<std::string> name = text(raw, "name");
  if (!name) return std::nullopt;
  return FolderChatContext{*open_.id, *name, pane_.epoch, notes_->chatHasNotes()};
}

std::optional<FolderPaneCoordinator::FilesContext> FolderPaneCoordinator::filesContext() const {
  if (!active() || !open_.raw) return std::nullopt;
  const json& raw = *open_.raw;
  std::optional<std::string> id = text(raw, "id");
  // A missing version or one below 1 gives no context at all.
  std::optional<std::int64_t> version = integer(member(raw, "version"), 1, kMaxSafeInteger);
  const json* capabilities = member(raw, "capabilities");
  if (text(raw, "kind") != "FOLDER" || !id || !version || capabilities == nullptr ||
      !capabilities->is_object()) {
    return std::nullopt;
  }
  return FilesContext{*id, *version, folderpane::isTrueAt(*capabilities, "can_update_metadata")};
}

std::optional<std::string> FolderPaneCoordinator::navigationExactID() const {
  return active() ? open_.id : std::nullopt;
}

void FolderPaneCoordinator::show() {
  if (!current()) return;
  std::optional<std::string> reopen;
  // Clears the old contents only when no change is pending and no dialog is open, since either may
  // still depend on the folder and the rows shown.
  if (supportsHierarchy(setup_.projection) && !hasPendingOperation() &&
      editor_.modal == FolderPaneDialog::none) {
    // Remembered before clearOpenFolder resets it, so the same folder can be loaded again below.
    reopen = open_.id;
    clearOpenFolder();
    list_.items.clear();
    list_.pageRaw.clear();
    list_.history.clear();
    list_.cursor.reset();
    list_.next.reset();
    list_.catalogPartial = true;
  }
  pane_.visible = true;
  ++pane_.epoch;
  // A deletion the service has accepted but whose follow-up read is unfinished is picked up here
  // instead of loading a folder that may be gone.
  if (change_.intent && change_.intent->kind == FolderPaneChangeKind::deletion &&
      change_.phase == ChangePhase::ackRefresh) {
    // Closes the deletion dialog if it belongs to an earlier showing, and raises its revision so
    // that work tied to the old dialog can be told apart.
    if (editor_.modal == FolderPaneDialog::deletion &&
        deletion_->sentBefore(pane_.epoch, editor_.modalRevision)) {
      editor_.modal = FolderPaneDialog::none;
      editor_.modalID.reset();
      ++editor_.modalRevision;
      deletion_->dropTarget();
    }
    pane_.loading = false;
    // Outdates the reads of the earlier showing before deletion_ starts its own.
    ++generations_.read;
    publish();
    deletion_->refresh();
    return;
  }
  publish();
  // The contents stay as they are until the pending change is settled.
  if (hasPendingOperation()) return;
  if (reopen) {
    loadExact(*reopen, std::nullopt, false);
  } else {
    loadList(std::nullopt, std::nullopt);
  }
}

// Stops the reads but keeps the intent and the drafts, so show() can resume them. The epoch is
// left for show() to raise.
void FolderPaneCoordinator::hide() {
  if (!pane_.visible) return;
  // Called while the pane still counts as visible, before active() turns false.
  deletion_->interrupt();
  pane_.visible = false;
  ++generations_.read;
  candidates_->stop();
  notes_->stop();
  move_->stop(true);
  pane_.loading = false;
  updateNavigationBinding();
}

// Turns active() false first, then outdates running work, and only then empties the state, so a
// late reply finds nothing it may write to.
void FolderPaneCoordinator::invalidate() {
  pane_.alive = false;
  pane_.visible = false;
  ++pane_.epoch;
  ++generations_.read;
  candidates_->drop();
  notes_->drop();
  change_.busyTask.cancel();
  change_.intent.reset();
  change_.acknowledgedID.reset();
  clearOpenFolder();
  editor_.createParent.reset();
  saves_->dropPlan();
  list_.pageRaw.clear();
  editor_.acknowledgedFields.clear();
  editor_.failedFields.clear();
  move_->reset();
  list_.items.clear();
  editor_.name.clear();
  editor_.icon.clear();
  editor_.description.clear();
  host_ = nullptr;
  deletion_->reset();
  open_.navigationPath.clear();
}

// Requires an idle phase, so a conflict also has to be dealt with before going back to the list.
// The host is told before the folder is cleared.
void FolderPaneCoordinator::showList() {
  if (!active() || change_.phase != ChangePhase::idle || editor_.modal != FolderPaneDialog::none)
    return;
  if (host_ != nullptr) host_->navigationEnteredCatalog();
  if (host_ != nullptr) host_->navigationSettled(std::nullopt);
  clearOpenFolder();
  notes_->reset();
  list_.history.clear();
  list_.cursor.reset();
  list_.next.reset();
  loadList(std::nullopt, std::nullopt);
}

// The key must match as well as the phase: a check made for change k1 does not allow giving up a
// later change k2.
bool FolderPaneCoordinator::unresolvedAfterReconcile() const {
  if (!change_.intent || change_.reconciledKey != change_.intent->key || pane_.loading)
    return false;
  return change_.phase == ChangePhase::unknown || change_.phase == ChangePhase::ackRefresh;
}

bool FolderPaneCoordinator::abandonOffered() const {
  return active() && unresolvedAfterReconcile();
}

// Gives up a change whose outcome is still open and returns it to the caller. It clears the
// change, its dialog and its helpers, then reloads, since the service may or may not have applied
// it.
std::optional<FolderPaneCoordinator::Intent> FolderPaneCoordinator::abandonPendingChange() {
  if (!abandonOffered()) return std::nullopt;
  std::optional<Intent> dropped = std::move(change_.intent);
  // Needed because an optional that was moved from still holds a value; without the reset the
  // change would go on counting as pending.
  change_.intent.reset();
  change_.busyTask.cancel();
  change_.phase = ChangePhase::idle;
  change_.operation.reset();
  change_.completed = 0;
  change_.total = 0;
  change_.pendingMessage.clear();
  change_.batch.clear();
  change_.batchFolder.reset();
  change_.acknowledgedID.reset();
  change_.intentSourceKey.reset();
  change_.intentSourceParent.reset();
  change_.reconciledKey.reset();
  // The dialog the change came from goes with it: its draft may or may not
  // have reached the service.
  if (editor_.modal != FolderPaneDialog::none) {
    editor_.modal = FolderPaneDialog::none;
    editor_.modalID.reset();
    ++editor_.modalRevision;
  }
  editor_.closeRequested = false;
  editor_.composing = false;
  saves_->dropPlan();
  editor_.createParent.reset();
  move_->reset();
  deletion_->reset();
  // Cleared so that a read left over from the abandoned change does not mark the pane as busy.
  pane_.loading = false;
  if (open_.id) {
    loadExact(*open_.id, std::nullopt, false);
  } else {
    loadList(std::nullopt, std::nullopt);
  }
  // Says that the change was withdrawn here but may still have taken effect at the service.
  pane_.message =
      "結果を確認できなかったフォルダーの変更を取りやめました。サービス上では反映されている場合があ"
      "り"
      "ます。";
  publish();
  return dropped;
}

// A pending change takes precedence over an open dialog in the message, because its result has to
// be confirmed first.
void FolderPaneCoordinator::departureBlocked() {
  if (!active()) return;
  pane_.message =
      hasPendingOperation()
          ? "フォルダの保存結果を確認してから移動してください。同じ操作の確認を続けられます。"
          : "フォルダの編集画面を閉じてから移動してください。";
  publish();
}

}  // namespace norvale
