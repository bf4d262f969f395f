#pragma once

#include <cstdint>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "base/async/Task.h"
#include "base/async/TaskScope.h"
#include "features/folders/rules/FolderListPage.h"
#include "features/folders/rules/FolderPaneChangeKind.h"
#include "features/folders/rules/FolderPaneIntent.h"

namespace norvale {

// What a folder deletion asks of the folders pane it belongs to: the pane's
// liveness and dialog, its one pending change, its reads, and the folder and
// list it shows. Main thread only.
class FolderDeletionHost {
 public:
  virtual ~FolderDeletionHost() = default;

  using json = nlohmann::json;
  // Settles the user's unsaved input; calls `commit` while `isCurrent` holds.
  using Preparation = std::function<Task<bool>(
      std::string settlement, std::function<bool()> isCurrent, std::function<void()> commit)>;

  // The pane is live and signed in (`current`), and shown (`active`).
  virtual bool current() const = 0;
  virtual bool active() const = 0;
  // The pane's epoch: work begun under another one is stale.
  virtual std::int64_t epoch() const = 0;

  // The dialog: whether one is open, whether it is the deletion's, and the
  // revision that moves whenever it opens or closes.
  virtual bool dialogOpen() const = 0;
  virtual bool deleteDialogOpen() const = 0;
  virtual std::int64_t dialogRevision() const = 0;
  // Opens the deletion's dialog on folder `id`.
  virtual void openDeleteDialog(const std::string& id) = 0;
  // Closes the open dialog (the deletion is reset with it).
  virtual void closeDialog() = 0;

  // No change is being sent or is of unknown outcome (`changeIdle`); and
  // besides, nothing loads and no input is being composed (`quiet`).
  virtual bool changeIdle() const = 0;
  virtual bool quiet() const = 0;
  // A change is pending.
  virtual bool changePending() const = 0;
  // The pending change is `pending`, and the pane still current.
  virtual bool pendingIs(const FolderPaneIntent& pending) const = 0;
  // The pending change when it is an accepted deletion not yet read back
  // and nothing loads; null otherwise.
  virtual const FolderPaneIntent* acknowledgedDeletion() const = 0;
  // The DELETE change body for folder record `target`.
  virtual json deletionBody(const json& target) const = 0;
  // Makes `kind` the pending change and sends it.
  virtual void send(std::string path, json body, FolderPaneChangeKind kind, bool close) = 0;
  // The service accepted the deletion of folder `id`: it is read back next,
  // and again when that read is begun anew.
  virtual void acknowledge(const std::string& id) = 0;
  virtual void readingBack() = 0;
  // The pending change ended as accepted and shown.
  virtual void finishChange() = 0;
  // The pending change's read-back runs as `task`.
  virtual void trackChange(TaskHandle task) = 0;
  // The read-back failed; the change stays pending with `message`.
  virtual void readBackFailed(std::string message) = 0;
  // What settles the user's input before a deletion is sent; empty when
  // the application gave none.
  virtual Preparation preparation() const = 0;

  // Reads: a new one makes every older one stale.
  virtual std::int64_t beginRead() = 0;
  virtual bool stillReading(std::int64_t owner, std::int64_t ticket) const = 0;
  virtual void setLoading(bool loading) = 0;
  // The pane's line under its list.
  virtual void showMessage(std::string message) = 0;
  virtual void publish() = 0;
  // The current record of folder `id` from the service, and its path.
  virtual Task<json> readFolder(std::string id, std::int64_t owner, std::int64_t ticket) = 0;
  virtual Task<std::vector<json>> readPath(json record, std::int64_t owner,
                                           std::int64_t ticket) = 0;
  // A page of the folder list as read from `reply`; throws on a bad one.
  virtual FolderListPage listPage(const json& reply) const = 0;

  // The record the pane shows of folder `id`, open or listed; null if none.
  virtual const json* shownRecord(const std::string& id) const = 0;
  virtual std::optional<std::string> openFolder() const = 0;
  // Takes `record` (with its `path` when it is the open folder) as what
  // the pane shows of it.
  virtual void refreshOpen(const json& record, const std::vector<json>& path) = 0;
  virtual void refreshListed(const json& record) = 0;
  // The service deleted the folders `deleted` (told to the application
  // before anything else), and the pane drops them from what it shows,
  // telling the application where the deletion leaves its navigation.
  virtual void subtreeDeleted(const std::set<std::string>& deleted) = 0;
  virtual void removeDeleted(const std::set<std::string>& deleted,
                             const std::optional<std::string>& returnParent,
                             const std::string& id) = 0;
  // After a deletion: the pane opens `record` at `path`, or shows the root
  // list `page`; then it settles its navigation and reads what it shows.
  virtual void showFolder(const json& record, const std::vector<json>& path) = 0;
  virtual void showRootList(const FolderListPage& page) = 0;
  virtual void settleShown() = 0;
  virtual void readShown() = 0;
};

}  // namespace norvale
