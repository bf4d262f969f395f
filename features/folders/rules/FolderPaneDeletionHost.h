/*
 * Gives folder deletion a narrow way into the pane: questions about its state, the dialog, the
 * change protocol, reads and the final update of what is shown. Deletion code calls the abstract
 * interface, and each call is carried out on the pane's own state, so both sides see the same
 * values at once. A usual course is to take a read number, fetch the record, open the dialog, send
 * the change, acknowledge it, read back and finish.
 */
#pragma once

// Private to the folders pane: how its deletion sees it. Included by the
// pane's own files only.

#include "features/folders/rules/FolderDeletionHost.h"
#include "features/folders/rules/FolderPaneCoordinator.h"

namespace norvale {

// Being nested, it can reach the pane's private members without the pane exposing them more
// widely.
class FolderPaneCoordinator::DeletionHost final : public FolderDeletionHost {
 public:
  explicit DeletionHost(FolderPaneCoordinator& pane) : p_(pane) {}

  bool current() const override;
  bool active() const override;
  std::int64_t epoch() const override;
  bool dialogOpen() const override;
  bool deleteDialogOpen() const override;
  std::int64_t dialogRevision() const override;
  void openDeleteDialog(const std::string& id) override;
  void closeDialog() override;
  bool changeIdle() const override;
  bool quiet() const override;
  bool changePending() const override;
  bool pendingIs(const FolderPaneIntent& pending) const override;
  const FolderPaneIntent* acknowledgedDeletion() const override;
  json deletionBody(const json& target) const override;
  void send(std::string path, json body, FolderPaneChangeKind kind, bool close) override;
  void acknowledge(const std::string& id) override;
  void readingBack() override;
  void finishChange() override;
  void trackChange(TaskHandle task) override;
  void readBackFailed(std::string message) override;
  Preparation preparation() const override;
  std::int64_t beginRead() override;
  bool stillReading(std::int64_t owner, std::int64_t ticket) const override;
  void setLoading(bool loading) override;
  void showMessage(std::string message) override;
  void publish() override;
  Task<json> readFolder(std::string id, std::int64_t owner, std::int64_t ticket) override;
  Task<std::vector<json>> readPath(json record, std::int64_t owner, std::int64_t ticket) override;
  FolderListPage listPage(const json& reply) const override;
  const json* shownRecord(const std::string& id) const override;
  std::optional<std::string> openFolder() const override;
  void refreshOpen(const json& record, const std::vector<json>& path) override;
  void refreshListed(const json& record) override;
  void subtreeDeleted(const std::set<std::string>& deleted) override;
  void removeDeleted(const std::set<std::string>& deleted,
                     const std::optional<std::string>& returnParent,
                     const std::string& id) override;
  void showFolder(const json& record, const std::vector<json>& path) override;
  void showRootList(const FolderListPage& page) override;
  void settleShown() override;
  void readShown() override;

 private:
  // Not owned: the pane must outlive this object, including any coroutine that still uses it.
  FolderPaneCoordinator& p_;
};

}  // namespace norvale
