#pragma once

#include <chrono>
#include <cstdint>
#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/async/Task.h"
#include "base/async/TaskScope.h"
#include "features/folders/rules/FolderChatContext.h"
#include "features/folders/rules/FolderCoordinator.h"
#include "features/folders/rules/FolderDeletionHTTP.h"
#include "features/folders/rules/FolderHTTP.h"
#include "features/folders/rules/FolderListPage.h"
#include "features/folders/rules/FolderMembershipMode.h"
#include "features/folders/rules/FolderNavigationCurrent.h"
#include "features/folders/rules/FolderNodeKind.h"
#include "features/folders/rules/FolderPaneDeparture.h"
#include "features/folders/rules/FolderPaneDialog.h"
#include "features/folders/rules/FolderPaneIntent.h"
#include "features/folders/rules/FolderPaneRequest.h"
#include "features/folders/rules/FolderPreviewPhase.h"
#include "features/session/rules/ContainerProjection.h"

namespace norvale {

class Executor;
class FolderCatalog;
class FolderDraftSaves;
class FolderDeletion;
class FolderMove;
class FolderNoteCandidates;
class FolderOpenNotes;
class FolderPageLabels;
class FolderPaneHost;

// The state machine behind the folders pane: the workspace's folder list,
// the open folder with its path and notes, and the dialogs that create,
// rename, configure, fill, move and delete folders. Every write goes through
// one change protocol: at most one pending change, sent under an
// idempotency key; a failure is either refused or of unknown outcome, and an
// unknown one is only ever resent unchanged by the user's reconcile; an
// accepted change is reported as saved only after it was read back.
//
// One instance serves one workspace and one signed-in user. It owns every
// task it starts (destroying it cancels them); it reaches the service only
// through the two calls it is given, and publishes its state through its
// host's paneChanged(). Commands come from the shell page and are untrusted: each is
// read into its FolderCommand and checked against the pane's state, and one that
// does not fit is ignored without a trace. Service replies go through the
// strict readers of FolderHTTP and FolderDeletionHTTP.
//
// Its parts are classes of their own, each seeing the pane through a small
// host interface and running its tasks in the pane's scope: the add-notes
// dialog's candidate list (FolderNoteCandidates), the open folder's notes
// (FolderOpenNotes), the path labels of the listed folders
// (FolderPageLabels), the move of the open folder (FolderMove), the
// deletion of a folder (FolderDeletion), the saves of a dialog's draft
// (FolderDraftSaves) and the list's return from the navigation
// (FolderCatalog).
//
// Main thread only. Its host is called synchronously from inside the
// operation that caused the call and must not destroy the coordinator.
class FolderPaneCoordinator final : public FolderCoordinator {
 public:
  using json = nlohmann::json;
  using Date = std::chrono::sys_time<std::chrono::microseconds>;

  using Request = FolderPaneRequest;
  using ServiceCall = FolderPaneServiceCall;

  struct Setup {
    std::string workspace;
    std::string actor;
    ContainerProjection projection = ContainerProjection::managementV3;
    FolderMembershipMode membershipMode = FolderMembershipMode::descendants;
    std::function<bool()> authorized;
    ServiceCall call;
    // Container reads and writes.
    ServiceCall managedCall;
    // The wall clock previews expire by.
    std::function<Date()> now;
  };

  // A pending change, the one the change protocol holds.
  using Intent = FolderPaneIntent;

  // `departure` outlives the pane.
  FolderPaneCoordinator(Executor& executor, Setup setup, const FolderPaneDeparture& departure);
  ~FolderPaneCoordinator() override;
  FolderPaneCoordinator(const FolderPaneCoordinator&) = delete;
  FolderPaneCoordinator& operator=(const FolderPaneCoordinator&) = delete;

  // The application the pane reports to, which outlives it or unbinds
  // itself first; none while unbound, and invalidate() unbinds it. Without
  // one a deletion is never sent.
  void setHost(FolderPaneHost* host) { host_ = host; }
  FolderPaneHost* hostForTesting() const { return host_; }

  // FolderCoordinator.
  std::optional<FolderChatContext> chatContext() const override;
  bool canLeave() const override;
  bool hasPendingOperation() const override;
  json snapshot() const override;
  // What the snapshot is made of besides the state each publication
  // numbers: the numbers themselves, whether the pane is live, and what the
  // clock alone changes (a preview shown as expired, a confirmation no
  // longer offered). While two stamps are equal, so are the snapshots: a
  // slot built from one may be kept until the stamp moves.
  struct SnapshotStamp {
    std::int64_t epoch = 0;
    std::int64_t revision = 0;
    bool active = false;
    std::int64_t modalRevision = 0;
    std::int64_t draftRevision = 0;
    std::int64_t moveQueryRevision = 0;
    std::int64_t movePreviewRevision = 0;
    std::int64_t deletionPreviewRevision = 0;
    FolderPreviewPhase movePreviewPhase = FolderPreviewPhase::none;
    FolderPreviewPhase deletePreviewPhase = FolderPreviewPhase::none;
    bool moveConfirmable = false;
    bool deleteConfirmable = false;
    bool operator==(const SnapshotStamp&) const = default;
  };
  SnapshotStamp snapshotStamp() const;
  std::optional<std::string> openingTarget(const FolderCommand& command) const override;
  void handle(const FolderCommand& command) override;
  // The same for a payload not read yet: nothing unless it reads as
  // `action`'s.
  void handle(std::string_view action, const json& payload);
  void show() override;
  void showList() override;
  void hide() override;
  void invalidate() override;
  void departureBlocked() override;
  // Whether leaving may give up the pending change: its outcome stayed
  // unknown through the user's reconcile and nothing of it is in flight.
  bool abandonOffered() const;
  // Drops the pending change unsent, closes its dialog and reads again what
  // the pane shows; gives the change dropped.
  std::optional<Intent> abandonPendingChange();
  void navigationOpenFailed(std::exception_ptr error) override;
  Task<json> prepareNavigationTarget(std::string folderID, bool requirePrivate,
                                     std::function<bool()> isCurrent) override;
  Task<void> commitNavigationTarget(json receipt, std::function<bool()> isCurrent) override;
  // The same, done at once: the switch that commits it cannot wait.
  void installNavigationTarget(const json& receipt, const std::function<bool()>& isCurrent);
  void finishNavigationCommit() override;
  std::optional<std::string> navigationCurrent() const override;

  bool navigationBlocked() const;
  // canLeave() without the application's veto: no change pending and no
  // dialog of the pane open.
  bool paneCanLeave() const;
  // Closes the open dialog with its draft unsaved; false while a change is
  // pending or no dialog is open.
  bool discardDialog();
  // Reads the open folder's record again (its version moved on elsewhere);
  // nothing while a change is pending, a dialog is open or a read runs.
  void rereadOpenFolder();
  std::optional<FolderNavigationCurrent> navigationCurrentRecord() const override;
  struct FilesContext {
    std::string id;
    std::int64_t version = 0;
    bool canManage = false;
  };
  std::optional<FilesContext> filesContext() const;
  std::optional<std::string> navigationExactID() const;
  std::optional<std::string> navigationCatalogCursor() const { return list_.cursor; }

  // The folder list as the navigation returns to it: read a page without
  // touching the pane, then install it in one step. The receipt is
  // {"epoch", "ticket", "rows", "projected", "cursor", "next"}.
  Task<json> prepareNavigationCatalog(std::optional<std::string> cursor,
                                      std::function<bool()> isCurrent);
  void commitNavigationCatalog(const json& receipt, const std::function<bool()>& isCurrent);

  ContainerProjection projection() const { return setup_.projection; }
  const std::optional<Intent>& intentForTesting() const { return change_.intent; }

 private:
  struct Pane {
    bool alive = true;
    bool visible = false;
    std::int64_t epoch = 1;
    std::int64_t revision = 1;
    bool loading = false;
    std::string message;
  };
  struct Generations {
    std::int64_t read = 0;
  };
  struct ListState {
    std::vector<json> items;
    std::vector<json> pageRaw;
    std::optional<std::string> cursor;
    std::optional<std::string> next;
    std::vector<std::optional<std::string>> history;
    bool catalogPartial = true;
  };
  struct PathTarget {
    std::string id;
    // None for a kind the service does not name.
    std::optional<FolderNodeKind> kind;
  };
  struct OpenFolder {
    std::optional<std::string> id;
    std::optional<json> raw;
    std::optional<json> row;
    std::vector<json> breadcrumbs;
    std::map<std::string, PathTarget> pathTargets;
    std::vector<json> navigationPath;
    std::int64_t navigationPathRevision = 1;
  };
  struct Editor {
    FolderPaneDialog modal = FolderPaneDialog::none;
    std::int64_t modalRevision = 1;
    std::optional<std::string> modalID;
    std::string name;
    std::string icon;
    std::string description;
    bool composing = false;
    std::int64_t draftRevision = 1;
    bool closeRequested = false;
    std::optional<json> createParent;
    std::map<std::string, std::string> acknowledgedFields;
    std::map<std::string, std::string> failedFields;
    std::map<std::string, std::string> fieldResults;
  };
  // Where the pending change stands: none, sent, sent with its outcome
  // unknown, refused as a conflict, or accepted and being read back.
  enum class ChangePhase { idle, saving, unknown, conflict, ackRefresh };
  // The phase as the shell page names it.
  static const char* changePhaseText(ChangePhase phase);
  struct ChangeState {
    ChangePhase phase = ChangePhase::idle;
    // What the pending change (or the last refused as a conflict) does.
    std::optional<FolderPaneChangeKind> operation;
    std::int64_t completed = 0;
    std::int64_t total = 0;
    std::string pendingMessage;
    std::optional<Intent> intent;
    std::vector<std::string> batch;
    std::optional<std::string> batchFolder;
    std::optional<std::string> acknowledgedID;
    std::optional<std::string> intentSourceKey;
    std::optional<std::string> intentSourceParent;
    TaskHandle busyTask;
    // The key of the pending change the user last reconciled, and of the
    // one leaving was refused for after such a reconcile.
    std::optional<std::string> reconciledKey;
  };
  struct NavigationBinding {
    std::string token;
    std::optional<std::string> bytes;
  };

  // Lifecycle and publication.
  bool active() const;
  bool current() const { return pane_.alive && authorized(); }
  bool authorized() const;
  void publish();
  void settleNavigation();
  void clearOpenFolder();
  Date now() const;

  // Snapshot.
  json hierarchySnapshot(bool active) const;
  json deletionSnapshot(bool active) const;
  const json* currentItem() const;
  const json* modalItem() const;
  void updateFieldResults();
  void updateNavigationBinding();

  // Dispatch.
  // Each command's own step, once handle() found it posted against the pane
  // shown.
  bool changeIdle() const;
  void act(const OpenFoldersPayload& command);
  void act(const NewFolderPayload& command);
  template <typename Tag>
  void act(const FolderDraftPayload<Tag>& command);
  void act(const FolderCancelPayload& command);
  void act(const FolderAbandonPayload& command);
  void act(const FolderQueryPayload& command);
  void act(const OpenFolderPayload& command);
  void act(const RenameFolderPayload& command);
  void act(const AddFolderNotesPayload& command);
  void act(const OpenFolderNotePayload& command);
  void act(const RemoveFolderNotePayload& command);
  void act(const FolderSelectPayload& command);
  void act(const FolderSelectPagePayload& command);
  void act(const FolderPagePayload& command);
  void act(const FolderAddSelectedPayload& command);
  void act(const FolderReconcilePayload& command);
  void act(const FolderRefreshPayload& command);
  void act(const FolderMoreNotesPayload& command);
  void openFolderForm(const std::string& id, bool rename);
  enum class DraftStep { report, commit, close };
  void handleDraft(DraftStep step, std::int64_t modalRevision, const FolderDraftFields& draft);
  const json* knownRow(const std::string& id) const;
  void openModal(FolderPaneDialog modal, std::optional<std::string> id);
  void closeModal();
  void beginChange(FolderPaneChangeKind kind, const std::string& action, const json& folder,
                   std::optional<std::string> meeting, bool close);
  bool draftDirty() const;

  // Navigation building blocks.
  Task<json> exactRaw(std::string id, std::int64_t owner, std::int64_t ticket);
  // exactRaw, or the record `known` already holds for `id` (kept there).
  Task<json> ancestorRaw(std::string id, std::int64_t owner, std::int64_t ticket,
                         std::map<std::string, json>* known);
  // `known`, when given, holds the ancestors already read in this pass and
  // gains the ones read now: the rows of one page share a few parents.
  Task<std::vector<json>> resolvePath(json item, std::int64_t owner, std::int64_t ticket,
                                      std::map<std::string, json>* known = nullptr);
  void installCurrent(const json& raw, const std::vector<json>& path);
  bool stillReading(std::int64_t owner, std::int64_t ticket) const;
  Task<json> prepareNavigationBody(std::string folderID, bool requirePrivate,
                                   std::function<bool()> isCurrent);

  // Loading.
  void loadList(std::optional<std::string> cursor, std::optional<std::string> direction);
  Task<void> runListLoad(std::optional<std::string> cursor, std::optional<std::string> direction,
                         std::int64_t owner, std::int64_t ticket);
  using ListPage = FolderListPage;
  // One page of the folder list; a reply of the wrong shape throws
  // `shapeFailure`, a bad record or cursor the readers' failure.
  ListPage readListPage(const json& reply, const std::exception_ptr& shapeFailure) const;

  // Exact loads.
  void loadExact(std::string id, std::optional<FolderPaneDialog> opening, bool preserveDraft);
  Task<void> runExactLoad(std::string id, std::optional<FolderPaneDialog> opening,
                          bool preserveDraft, std::int64_t owner, std::int64_t ticket,
                          std::int64_t modal);
  void refreshExact(const std::string& id);
  Task<void> runLegacyRefresh(std::string id, std::int64_t owner, std::int64_t ticket,
                              std::int64_t modal);
  void adopt(const json& raw);

  // Change protocol.
  void submit();
  Task<void> runSubmit(Intent intent);
  void acceptReply(const json& reply, const Intent& pending);
  json changeBody(const std::string& action, const json* folder,
                  const std::optional<std::string>& meeting,
                  const std::optional<std::string>& space) const;
  // Makes `kind` the pending change and sends it.
  void sendChange(std::string path, json body, FolderPaneChangeKind kind, bool close);
  // The pending change ended as accepted and shown.
  void finishChange();
  void markAcknowledged(const Intent& intent);
  void mutationFailed(std::exception_ptr error, const Intent& pending);
  void markFailed(const Intent& intent);
  std::string confirmed(const std::string& key) const;
  void refreshAcknowledged();
  Task<void> runAcknowledgedRefresh(std::int64_t owner, std::int64_t ticket,
                                    std::string acknowledged, Intent intent);
  void finishAcknowledged(const json& record, const Intent& intent);
  bool intentIs(const Intent& pending) const;
  // The pending change was reconciled and its outcome is still unknown.
  bool unresolvedAfterReconcile() const;

  // Path labels.
  bool isOwnPrivateSpace(const json& row) const;
  std::optional<std::string> folderPathLabel(const json& row) const;

  // Hierarchy and deletion (FolderPaneHierarchy.cpp): each only where the
  // projection has it.
  bool hierarchyCurrent(const FolderPanePosition& position,
                        std::optional<std::int64_t> modalRevision) const;
  void act(const FolderBreadcrumbPayload& command);
  void act(const FolderKeepEditingPayload& command);
  void act(const FolderSettingsSavePayload& command);
  void act(const NewChildFolderPayload& command);
  void act(const OpenFolderSettingsPayload& command);
  void act(const OpenFolderMovePayload& command);
  template <typename Tag>
  void openHierarchyForm(const FolderFormPayload<Tag>& command, FolderPaneDialog opening);
  void act(const FolderMoveQueryPayload& command);
  void act(const FolderMovePagePayload& command);
  void act(const FolderMoveSelectPayload& command);
  void act(const FolderMovePreviewPayload& command);
  void act(const FolderMoveConfirmPayload& command);
  template <typename Command>
  void moveStep(const Command& command);
  void act(const OpenFolderDeletePayload& command);
  void act(const FolderDeletePreviewPayload& command);
  void act(const FolderDeleteConfirmPayload& command);
  void act(const FolderDeleteCancelPayload& command);
  template <typename Command>
  void deletionStep(const Command& command);

  Setup setup_;
  const FolderPaneDeparture& departure_;
  FolderPaneHost* host_ = nullptr;
  Pane pane_;
  Generations generations_;
  ListState list_;
  OpenFolder open_;
  Editor editor_;
  // What the parts may see and do of the pane.
  class CandidatesHost;
  std::unique_ptr<CandidatesHost> candidatesHost_;
  std::unique_ptr<FolderNoteCandidates> candidates_;
  class NotesHost;
  std::unique_ptr<NotesHost> notesHost_;
  std::unique_ptr<FolderOpenNotes> notes_;
  class LabelsHost;
  std::unique_ptr<LabelsHost> labelsHost_;
  std::unique_ptr<FolderPageLabels> labels_;
  class DeletionHost;
  std::unique_ptr<DeletionHost> deletionHost_;
  std::unique_ptr<FolderDeletion> deletion_;
  class MoveHost;
  std::unique_ptr<MoveHost> moveHost_;
  std::unique_ptr<FolderMove> move_;
  class SavesHost;
  std::unique_ptr<SavesHost> savesHost_;
  std::unique_ptr<FolderDraftSaves> saves_;
  class CatalogHost;
  std::unique_ptr<CatalogHost> catalogHost_;
  std::unique_ptr<FolderCatalog> catalog_;
  ChangeState change_;
  NavigationBinding binding_;
  // Last: destroyed first, so no task outlives the state it touches.
  TaskScope scope_;
};

}  // namespace norvale
