// What the folders pane lends its deletion: the dialog, the change
// protocol, the reads, and the folder and list it shows.

#include "features/folders/rules/FolderPaneDeletionHost.h"

#include <utility>

#include "features/folders/rules/FolderConfirmationFailure.h"
#include "features/folders/rules/FolderMove.h"
#include "features/folders/rules/FolderNoteCandidates.h"
#include "features/folders/rules/FolderOpenNotes.h"
#include "features/folders/rules/FolderPageLabels.h"
#include "features/folders/rules/FolderPaneHelpers.h"
#include "features/folders/rules/FolderPaneHost.h"

namespace norvale {

using folderpane::text;

bool FolderPaneCoordinator::DeletionHost::current() const {
  return p_.current();
}

bool FolderPaneCoordinator::DeletionHost::active() const {
  return p_.active();
}

std::int64_t FolderPaneCoordinator::DeletionHost::epoch() const {
  return p_.pane_.epoch;
}

bool FolderPaneCoordinator::DeletionHost::dialogOpen() const {
  return p_.editor_.modal != FolderPaneDialog::none;
}

bool FolderPaneCoordinator::DeletionHost::deleteDialogOpen() const {
  return p_.editor_.modal == FolderPaneDialog::deletion;
}

std::int64_t FolderPaneCoordinator::DeletionHost::dialogRevision() const {
  return p_.editor_.modalRevision;
}

void FolderPaneCoordinator::DeletionHost::openDeleteDialog(const std::string& id) {
  p_.editor_.modal = FolderPaneDialog::deletion;
  p_.editor_.modalID = id;
  ++p_.editor_.modalRevision;
}

void FolderPaneCoordinator::DeletionHost::closeDialog() {
  p_.closeModal();
}

bool FolderPaneCoordinator::DeletionHost::changeIdle() const {
  return p_.change_.phase == ChangePhase::idle;
}

// Stricter than changeIdle, as it also needs no loading and no text composition in progress. It
// doesn't look at a pending intent; changePending answers that separately.
bool FolderPaneCoordinator::DeletionHost::quiet() const {
  return changeIdle() && !p_.pane_.loading && !p_.editor_.composing;
}

bool FolderPaneCoordinator::DeletionHost::changePending() const {
  return p_.change_.intent.has_value();
}

bool FolderPaneCoordinator::DeletionHost::pendingIs(const FolderPaneIntent& pending) const {
  return p_.intentIs(pending);
}

// Null unless the pane is current, the pending change is a deletion, its acknowledgement was
// recorded and no load is running. The pointer refers into the pane's change state, so it must not
// be kept past anything that replaces or clears the intent.
const FolderPaneIntent* FolderPaneCoordinator::DeletionHost::acknowledgedDeletion() const {
  const ChangeState& change = p_.change_;
  if (!p_.current() || !change.intent || change.intent->kind != FolderPaneChangeKind::deletion ||
      !change.acknowledgedID || p_.pane_.loading) {
    return nullptr;
  }
  return &*change.intent;
}

nlohmann::json FolderPaneCoordinator::DeletionHost::deletionBody(const json& target) const {
  return p_.changeBody("DELETE", &target, std::nullopt, std::nullopt);
}

void FolderPaneCoordinator::DeletionHost::send(std::string path, json body,
                                               FolderPaneChangeKind kind, bool close) {
  p_.sendChange(std::move(path), std::move(body), kind, close);
}

// Stores the id and moves the phase in one call. From then on acknowledgedDeletion can return the
// intent, while changeIdle is false.
void FolderPaneCoordinator::DeletionHost::acknowledge(const std::string& id) {
  p_.change_.acknowledgedID = id;
  readingBack();
}

// Changes the phase alone, so an acknowledged id already recorded stays valid when the read is
// started again.
void FolderPaneCoordinator::DeletionHost::readingBack() {
  p_.change_.phase = ChangePhase::ackRefresh;
}

void FolderPaneCoordinator::DeletionHost::finishChange() {
  p_.finishChange();
}

// The pane takes ownership of the task handle, replacing the one it held.
void FolderPaneCoordinator::DeletionHost::trackChange(TaskHandle task) {
  p_.change_.busyTask = std::move(task);
}

// The phase remains ackRefresh and the intent is kept, so the pane still counts as busy with a
// deletion that was acknowledged but not yet read back.
void FolderPaneCoordinator::DeletionHost::readBackFailed(std::string message) {
  p_.change_.phase = ChangePhase::ackRefresh;
  p_.change_.pendingMessage = std::move(message);
  p_.publish();
}

// Empty when the pane has no host, so callers must test the result before calling it. The lambda
// holds the host pointer rather than this object; the host has to outlive every copy of it.
FolderDeletionHost::Preparation FolderPaneCoordinator::DeletionHost::preparation() const {
  FolderPaneHost* host = p_.host_;
  if (host == nullptr) return {};
  return [host](std::string settlement, std::function<bool()> isCurrent,
                std::function<void()> commit) {
    return host->prepareDelete(std::move(settlement), std::move(isCurrent), std::move(commit));
  };
}

// Increments first and returns the new number: with the counter at 7 the caller gets 8, and 8 is
// what it later passes to stillReading.
std::int64_t FolderPaneCoordinator::DeletionHost::beginRead() {
  return ++p_.generations_.read;
}

bool FolderPaneCoordinator::DeletionHost::stillReading(std::int64_t owner,
                                                       std::int64_t ticket) const {
  return p_.stillReading(owner, ticket);
}

void FolderPaneCoordinator::DeletionHost::setLoading(bool loading) {
  p_.pane_.loading = loading;
}

void FolderPaneCoordinator::DeletionHost::showMessage(std::string message) {
  p_.pane_.message = std::move(message);
}

void FolderPaneCoordinator::DeletionHost::publish() {
  p_.publish();
}

Task<nlohmann::json> FolderPaneCoordinator::DeletionHost::readFolder(std::string id,
                                                                     std::int64_t owner,
                                                                     std::int64_t ticket) {
  return p_.exactRaw(std::move(id), owner, ticket);
}

Task<std::vector<nlohmann::json>> FolderPaneCoordinator::DeletionHost::readPath(
    json record, std::int64_t owner, std::int64_t ticket) {
  return p_.resolvePath(std::move(record), owner, ticket);
}

// The exception is built in advance and handed to the reader, so a bad reply is reported as an
// invalid response to a confirmation.
FolderListPage FolderPaneCoordinator::DeletionHost::listPage(const json& reply) const {
  return p_.readListPage(reply,
                         std::make_exception_ptr(FolderConfirmationFailure::responseInvalid()));
}

// The open folder wins over the listed row. The result points into pane state, or is null if no
// row matches, and must not be held across a refresh or a wait.
const nlohmann::json* FolderPaneCoordinator::DeletionHost::shownRecord(
    const std::string& id) const {
  if (p_.open_.raw && text(*p_.open_.raw, "id") == id) return &*p_.open_.raw;
  return folderpane::rowWithID(p_.list_.pageRaw, id);
}

std::optional<std::string> FolderPaneCoordinator::DeletionHost::openFolder() const {
  return p_.open_.id;
}

// The open folder is installed first; if that throws, the listed record is still the old one.
void FolderPaneCoordinator::DeletionHost::refreshOpen(const json& record,
                                                      const std::vector<json>& path) {
  p_.installCurrent(record, path);
  if (json* raw = folderpane::rowWithID(p_.list_.pageRaw, text(record, "id"))) *raw = record;
}

// The display row is built before either list is touched, so a failure there leaves items and
// pageRaw agreeing with each other.
void FolderPaneCoordinator::DeletionHost::refreshListed(const json& record) {
  const std::optional<std::string> id = text(record, "id");
  json row = FolderHTTP::item(record, p_.setup_.projection, std::nullopt, true);
  if (json* listed = folderpane::rowWithID(p_.list_.items, id)) *listed = std::move(row);
  if (json* raw = folderpane::rowWithID(p_.list_.pageRaw, id)) *raw = record;
}

void FolderPaneCoordinator::DeletionHost::subtreeDeleted(const std::set<std::string>& deleted) {
  if (p_.host_ != nullptr) p_.host_->deletedSubtree(deleted);
}

// Reads and helpers are stopped before any row goes, so a late answer can't bring deleted folders
// back. With a and b deleted, b open and a and c listed, c stays in the list and the open folder
// is cleared.
void FolderPaneCoordinator::DeletionHost::removeDeleted(
    const std::set<std::string>& deleted, const std::optional<std::string>& returnParent,
    const std::string& id) {
  ++p_.generations_.read;
  p_.notes_->stop();
  p_.candidates_->stop();
  p_.move_->stop(false);
  const auto gone = [&](const json& row) { return deleted.contains(text(row, "id").value_or("")); };
  std::erase_if(p_.list_.items, gone);
  std::erase_if(p_.list_.pageRaw, gone);
  // Only a deleted open folder resets the navigation; otherwise the user stays where they are.
  if (deleted.contains(p_.open_.id.value_or(""))) {
    p_.clearOpenFolder();
    p_.notes_->clearPage();
    p_.open_.navigationPath.clear();
    if (p_.host_ != nullptr) p_.host_->navigationSettled(std::nullopt);
  }
  // The host hears of the deletion in either case, after the lists and the open folder have been
  // updated.
  if (p_.host_ != nullptr) p_.host_->navigationWrote("DELETE", returnParent, std::nullopt, id);
}

// The id is switched before installCurrent runs and put back if it throws, so a failed install
// doesn't leave the new id beside the old folder's data.
void FolderPaneCoordinator::DeletionHost::showFolder(const json& record,
                                                     const std::vector<json>& path) {
  const std::optional<std::string> previous = p_.open_.id;
  p_.open_.id = text(record, "id");
  try {
    p_.installCurrent(record, path);
  } catch (...) {
    p_.open_.id = previous;
    throw;
  }
}

// Shows the page as the start of the root list, hence no cursor and no history. The catalogue
// counts as partial exactly when the page names a next one.
void FolderPaneCoordinator::DeletionHost::showRootList(const FolderListPage& page) {
  p_.clearOpenFolder();
  p_.open_.navigationPath.clear();
  p_.list_.items = page.rows;
  p_.list_.pageRaw = page.records;
  p_.list_.cursor.reset();
  p_.list_.history.clear();
  p_.list_.next = page.next;
  p_.list_.catalogPartial = p_.list_.next.has_value();
}

void FolderPaneCoordinator::DeletionHost::settleShown() {
  p_.settleNavigation();
}

// Loads notes for an open folder, or resolves labels for the listed rows. The labels use the
// current read number and epoch without raising them, so call this after the new folder or list is
// in place.
void FolderPaneCoordinator::DeletionHost::readShown() {
  if (p_.open_.id) {
    p_.notes_->load(false, std::nullopt, std::nullopt);
  } else {
    p_.labels_->resolve(p_.list_.pageRaw, p_.generations_.read, p_.pane_.epoch);
  }
}

}  // namespace norvale
