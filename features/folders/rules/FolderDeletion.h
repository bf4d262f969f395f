#pragma once

#include <chrono>
#include <cstdint>
#include <exception>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "base/async/Task.h"
#include "base/async/TaskScope.h"
#include "features/folders/rules/FolderCommands.h"
#include "features/folders/rules/FolderDeletionHTTP.h"
#include "features/folders/rules/FolderPaneChangeKind.h"
#include "features/folders/rules/FolderPaneIntent.h"
#include "features/folders/rules/FolderPaneRequest.h"
#include "features/folders/rules/FolderPreviewPhase.h"

namespace norvale {

class FolderDeletionHost;

// Deleting a folder from the folders pane. The dialog opens on a record
// read fresh from the service; the service's preview is the proof the
// deletion must carry and is offered for confirmation only while it has not
// expired. Before the deletion is sent the application settles the user's
// unsaved input, and the deletion goes out only while nothing moved in the
// meantime (the dialog, the preview, the pane). Once accepted, what remains
// is read again — the open folder when it survived, else the deleted
// folder's parent, else the root list — before the change is finished.
//
// Commands come from the shell page and carry the dialog's and the
// preview's revisions and the target token: one that does not match, or
// arrives while the pane is busy, is ignored.
//
// Main thread only. Its tasks run in the pane's task scope, so they end
// with the pane. It publishes through the host, synchronously.
class FolderDeletion {
 public:
  using json = nlohmann::json;
  using Date = std::chrono::sys_time<std::chrono::microseconds>;

  struct Environment {
    std::string workspace;
    // Container reads.
    FolderPaneServiceCall managedCall;
    // The wall clock previews expire by.
    std::function<Date()> now;
  };

  FolderDeletion(Environment environment, FolderDeletionHost& host, TaskScope& scope);
  FolderDeletion(const FolderDeletion&) = delete;
  FolderDeletion& operator=(const FolderDeletion&) = delete;

  // The commands of the dialog, once the pane found them posted against
  // the pane shown.
  void handle(const OpenFolderDeletePayload& command);
  void handle(const FolderDeletePreviewPayload& command);
  void handle(const FolderDeleteConfirmPayload& command);
  void handle(const FolderDeleteCancelPayload& command);
  // Reads folder `id` again and opens the dialog on it.
  void open(const std::string& id);
  // Forgets the target, its preview and any settlement under way.
  void reset();
  // The target and its preview go; the rest stays for the read-back.
  void dropTarget();
  // The pane was hidden: a settlement under way is given up and the
  // preview with it.
  void interrupt();

  // The pending change `kind` is being sent.
  void sent(FolderPaneChangeKind kind);
  // The service's reply to the preview, or to the deletion itself.
  void acceptPreview(const json& reply, const FolderPaneIntent& pending);
  void acceptDeleted(const json& reply, const FolderPaneIntent& pending);
  // A preview or a deletion failed; `refused` when certainly not applied.
  void failed(const std::exception_ptr& error, bool refused);
  // Reads again what the accepted deletion left.
  void refresh();

  const std::optional<json>& target() const { return target_; }
  const std::string& message() const { return message_; }
  std::int64_t previewRevision() const { return previewRevision_; }
  // Whether the accepted deletion was sent from the dialog of revision
  // `modal` under another epoch than `epoch`.
  bool sentBefore(std::int64_t epoch, std::int64_t modal) const;
  // A preview may be asked for, or confirmed.
  bool ready() const;
  bool confirmable() const;
  // The phase as shown: a ready preview past its expiry shows as expired.
  FolderPreviewPhase shownPhase() const;
  // The "deletion" member of the pane's state; `capabilities` lists the
  // shown folders and whether each may be deleted.
  json snapshot(bool on, json capabilities) const;

 private:
  // The pane quiet and no change of it pending.
  bool idle() const;
  // A step posted against the open dialog, its preview and its target as
  // shown, while idle() and no settlement is under way.
  bool answersDialog(std::int64_t modalRevision, std::int64_t previewRevision,
                     const std::string& targetToken) const;
  Task<void> runOpen(std::string id, std::int64_t owner, std::int64_t ticket, std::int64_t modal);
  void confirm();
  Task<void> runSettlement(std::string settlement, std::int64_t owner, std::int64_t modal,
                           std::int64_t previewRevision, std::optional<std::string> token,
                           json target, FolderDeletionHTTP::Preview proof);
  Task<void> runRefresh(std::optional<std::string> target, std::int64_t owner, std::int64_t ticket,
                        FolderPaneIntent intent, std::int64_t modal, bool origin);
  bool targetDeletable() const;
  Date now() const { return now_(); }

  const std::string workspace_;
  const FolderPaneServiceCall managedCall_;
  const std::function<Date()> now_;
  FolderDeletionHost& host_;
  TaskScope& scope_;

  std::optional<json> target_;
  std::optional<std::string> token_;
  std::optional<FolderDeletionHTTP::Preview> proof_;
  std::int64_t previewRevision_ = 1;
  FolderPreviewPhase phase_ = FolderPreviewPhase::none;
  std::string message_;
  // The settlement under way, if any.
  std::optional<std::string> settlement_;
  // What the sent deletion removes and where it leaves the pane.
  std::set<std::string> affected_;
  std::optional<std::string> returnParent_;
  std::optional<std::int64_t> originEpoch_;
  std::optional<std::int64_t> originModal_;
};

}  // namespace norvale
