#pragma once

#include <cstdint>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace norvale {

// The payloads of the folders pane's commands, each read whole by its
// `read` (the rule the bridge admits it by; whether its epoch, revisions and
// tokens are current is the pane's to say). Epochs and revisions are
// integers from 1; ids and tokens canonical lower-case UUIDs. Each payload
// names its action (`action`), so a command is told by its type alone.
// Plain values; any thread.

// The pane's epoch and the projection revision a command was posted
// against.
struct FolderPanePosition {
  std::int64_t folderEpoch = 1;
  std::int64_t projectionRevision = 1;
};

// A folder form's fields as the page holds them: the name (at most 200
// scalars), icon (100) and description (2000), any of them empty, and
// whether an input method is still composing.
struct FolderDraftFields {
  std::int64_t draftRevision = 1;
  std::string name;
  std::string icon;
  std::string description;
  bool composing = false;
};

// {}: "OPEN_FOLDERS" (the list shown again), "NEW_FOLDER" (the create form).
template <typename Tag>
struct FolderBarePayload {
  static constexpr std::string_view action = Tag::action;

  static std::optional<FolderBarePayload> read(const nlohmann::json& payload);
};
struct OpenFoldersTag {
  static constexpr std::string_view action = "OPEN_FOLDERS";
};
struct NewFolderTag {
  static constexpr std::string_view action = "NEW_FOLDER";
};
using OpenFoldersPayload = FolderBarePayload<OpenFoldersTag>;
using NewFolderPayload = FolderBarePayload<NewFolderTag>;

// {"folderEpoch", "modalRevision", the draft's fields}: the create or
// rename form's draft reported ("FOLDER_DRAFT"), saved ("FOLDER_COMMIT") or
// closed ("FOLDER_CLOSE").
template <typename Tag>
struct FolderDraftPayload {
  static constexpr std::string_view action = Tag::action;
  std::int64_t folderEpoch = 1;
  std::int64_t modalRevision = 1;
  FolderDraftFields draft;

  static std::optional<FolderDraftPayload> read(const nlohmann::json& payload);
};
struct FolderDraftTag {
  static constexpr std::string_view action = "FOLDER_DRAFT";
};
struct FolderCommitTag {
  static constexpr std::string_view action = "FOLDER_COMMIT";
};
struct FolderCloseTag {
  static constexpr std::string_view action = "FOLDER_CLOSE";
};
using FolderDraftReportPayload = FolderDraftPayload<FolderDraftTag>;
using FolderCommitPayload = FolderDraftPayload<FolderCommitTag>;
using FolderClosePayload = FolderDraftPayload<FolderCloseTag>;

// {"folderEpoch", "modalRevision"}: the form shown given up
// ("FOLDER_CANCEL", "FOLDER_ABANDON").
template <typename Tag>
struct FolderModalPayload {
  static constexpr std::string_view action = Tag::action;
  std::int64_t folderEpoch = 1;
  std::int64_t modalRevision = 1;

  static std::optional<FolderModalPayload> read(const nlohmann::json& payload);
};
struct FolderCancelTag {
  static constexpr std::string_view action = "FOLDER_CANCEL";
};
struct FolderAbandonTag {
  static constexpr std::string_view action = "FOLDER_ABANDON";
};
using FolderCancelPayload = FolderModalPayload<FolderCancelTag>;
using FolderAbandonPayload = FolderModalPayload<FolderAbandonTag>;

// "FOLDER_QUERY": {"folderEpoch", "query"}, the note candidates' search, at
// most 200 scalars (may be empty).
struct FolderQueryPayload {
  static constexpr std::string_view action = "FOLDER_QUERY";
  std::int64_t folderEpoch = 1;
  std::string query;

  static std::optional<FolderQueryPayload> read(const nlohmann::json& payload);
};

// {position, "id", optionally "navigationToken"}: a folder of the list
// opened ("OPEN_FOLDER"), renamed ("RENAME_FOLDER") or given notes
// ("ADD_FOLDER_NOTES"); the token binds a command posted from the folder
// navigation to the binding it was shown under.
template <typename Tag>
struct FolderTargetPayload {
  static constexpr std::string_view action = Tag::action;
  FolderPanePosition position;
  std::string id;
  std::optional<std::string> navigationToken;

  static std::optional<FolderTargetPayload> read(const nlohmann::json& payload);
};
struct OpenFolderTag {
  static constexpr std::string_view action = "OPEN_FOLDER";
};
struct RenameFolderTag {
  static constexpr std::string_view action = "RENAME_FOLDER";
};
struct AddFolderNotesTag {
  static constexpr std::string_view action = "ADD_FOLDER_NOTES";
};
using OpenFolderPayload = FolderTargetPayload<OpenFolderTag>;
using RenameFolderPayload = FolderTargetPayload<RenameFolderTag>;
using AddFolderNotesPayload = FolderTargetPayload<AddFolderNotesTag>;

// {position, "id"}: a note of the folder opened ("OPEN_FOLDER_NOTE") or
// taken out of it ("REMOVE_FOLDER_NOTE").
template <typename Tag>
struct FolderNotePayload {
  static constexpr std::string_view action = Tag::action;
  FolderPanePosition position;
  std::string id;

  static std::optional<FolderNotePayload> read(const nlohmann::json& payload);
};
struct OpenFolderNoteTag {
  static constexpr std::string_view action = "OPEN_FOLDER_NOTE";
};
struct RemoveFolderNoteTag {
  static constexpr std::string_view action = "REMOVE_FOLDER_NOTE";
};
using OpenFolderNotePayload = FolderNotePayload<OpenFolderNoteTag>;
using RemoveFolderNotePayload = FolderNotePayload<RemoveFolderNoteTag>;

// "FOLDER_SELECT": {position, "id", "selected"}, a note candidate ticked or
// not.
struct FolderSelectPayload {
  static constexpr std::string_view action = "FOLDER_SELECT";
  FolderPanePosition position;
  std::string id;
  bool selected = false;

  static std::optional<FolderSelectPayload> read(const nlohmann::json& payload);
};

// "FOLDER_SELECT_PAGE": {position, "selected"}, the candidates' page ticked
// or not.
struct FolderSelectPagePayload {
  static constexpr std::string_view action = "FOLDER_SELECT_PAGE";
  FolderPanePosition position;
  bool selected = false;

  static std::optional<FolderSelectPagePayload> read(const nlohmann::json& payload);
};

// "FOLDER_CHAT_LAYOUT": {position, "slotToken", "slotRevision"}, the page
// laid out the folder chat's slot it was given.
struct FolderChatLayoutPayload {
  static constexpr std::string_view action = "FOLDER_CHAT_LAYOUT";
  FolderPanePosition position;
  std::string slotToken;
  std::int64_t slotRevision = 1;

  static std::optional<FolderChatLayoutPayload> read(const nlohmann::json& payload);
};

// "FOLDER_PAGE": {position, "target", "direction"}: a page of the folders
// ("FOLDERS"), the note candidates ("CANDIDATES") or the folder's notes
// ("NOTES"), "NEXT" or "PREVIOUS", and for the notes also "FIRST".
struct FolderPagePayload {
  static constexpr std::string_view action = "FOLDER_PAGE";
  FolderPanePosition position;
  std::string target;
  std::string direction;

  static std::optional<FolderPagePayload> read(const nlohmann::json& payload);
};

// {position}: "FOLDER_ADD_SELECTED", "FOLDER_RECONCILE", "FOLDER_REFRESH",
// "FOLDER_MORE_NOTES".
template <typename Tag>
struct FolderPositionPayload {
  static constexpr std::string_view action = Tag::action;
  FolderPanePosition position;

  static std::optional<FolderPositionPayload> read(const nlohmann::json& payload);
};
struct FolderAddSelectedTag {
  static constexpr std::string_view action = "FOLDER_ADD_SELECTED";
};
struct FolderReconcileTag {
  static constexpr std::string_view action = "FOLDER_RECONCILE";
};
struct FolderRefreshTag {
  static constexpr std::string_view action = "FOLDER_REFRESH";
};
struct FolderMoreNotesTag {
  static constexpr std::string_view action = "FOLDER_MORE_NOTES";
};
using FolderAddSelectedPayload = FolderPositionPayload<FolderAddSelectedTag>;
using FolderReconcilePayload = FolderPositionPayload<FolderReconcileTag>;
using FolderRefreshPayload = FolderPositionPayload<FolderRefreshTag>;
using FolderMoreNotesPayload = FolderPositionPayload<FolderMoreNotesTag>;

// "FOLDER_BREADCRUMB": {position, "pathToken"}, a folder of the open
// folder's path.
struct FolderBreadcrumbPayload {
  static constexpr std::string_view action = "FOLDER_BREADCRUMB";
  FolderPanePosition position;
  std::string pathToken;

  static std::optional<FolderBreadcrumbPayload> read(const nlohmann::json& payload);
};

// "FOLDER_KEEP_EDITING": {position, "modalRevision"}, the close question
// answered with going on.
struct FolderKeepEditingPayload {
  static constexpr std::string_view action = "FOLDER_KEEP_EDITING";
  FolderPanePosition position;
  std::int64_t modalRevision = 1;

  static std::optional<FolderKeepEditingPayload> read(const nlohmann::json& payload);
};

// "FOLDER_SETTINGS_SAVE": {position, "modalRevision", the draft's fields}.
struct FolderSettingsSavePayload {
  static constexpr std::string_view action = "FOLDER_SETTINGS_SAVE";
  FolderPanePosition position;
  std::int64_t modalRevision = 1;
  FolderDraftFields draft;

  static std::optional<FolderSettingsSavePayload> read(const nlohmann::json& payload);
};

// "FOLDER_MOVE_QUERY": {position, "modalRevision", "queryRevision", "query"
// (at most 200 scalars, may be empty), "composing"}: the move form's search.
struct FolderMoveQueryPayload {
  static constexpr std::string_view action = "FOLDER_MOVE_QUERY";
  FolderPanePosition position;
  std::int64_t modalRevision = 1;
  std::int64_t queryRevision = 1;
  std::string query;
  bool composing = false;

  static std::optional<FolderMoveQueryPayload> read(const nlohmann::json& payload);
};

// "FOLDER_MOVE_PAGE": {position, "modalRevision", "queryRevision",
// "direction": "NEXT" or "PREVIOUS"}.
struct FolderMovePagePayload {
  static constexpr std::string_view action = "FOLDER_MOVE_PAGE";
  FolderPanePosition position;
  std::int64_t modalRevision = 1;
  std::int64_t queryRevision = 1;
  std::string direction;

  static std::optional<FolderMovePagePayload> read(const nlohmann::json& payload);
};

// {position, "modalRevision", "previewRevision", "destinationToken"}: a
// destination of the move form chosen ("FOLDER_MOVE_SELECT"), previewed
// ("FOLDER_MOVE_PREVIEW") or moved to ("FOLDER_MOVE_CONFIRM").
template <typename Tag>
struct FolderMoveDestinationPayload {
  static constexpr std::string_view action = Tag::action;
  FolderPanePosition position;
  std::int64_t modalRevision = 1;
  std::int64_t previewRevision = 1;
  std::string destinationToken;

  static std::optional<FolderMoveDestinationPayload> read(const nlohmann::json& payload);
};
struct FolderMoveSelectTag {
  static constexpr std::string_view action = "FOLDER_MOVE_SELECT";
};
struct FolderMovePreviewTag {
  static constexpr std::string_view action = "FOLDER_MOVE_PREVIEW";
};
struct FolderMoveConfirmTag {
  static constexpr std::string_view action = "FOLDER_MOVE_CONFIRM";
};
using FolderMoveSelectPayload = FolderMoveDestinationPayload<FolderMoveSelectTag>;
using FolderMovePreviewPayload = FolderMoveDestinationPayload<FolderMovePreviewTag>;
using FolderMoveConfirmPayload = FolderMoveDestinationPayload<FolderMoveConfirmTag>;

// {position, "modalRevision", "id"}: a form opened on a folder of the list:
// a child folder's ("NEW_CHILD_FOLDER"), the settings ("OPEN_FOLDER_SETTINGS"),
// the move ("OPEN_FOLDER_MOVE") or the deletion ("OPEN_FOLDER_DELETE").
template <typename Tag>
struct FolderFormPayload {
  static constexpr std::string_view action = Tag::action;
  FolderPanePosition position;
  std::int64_t modalRevision = 1;
  std::string id;

  static std::optional<FolderFormPayload> read(const nlohmann::json& payload);
};
struct NewChildFolderTag {
  static constexpr std::string_view action = "NEW_CHILD_FOLDER";
};
struct OpenFolderSettingsTag {
  static constexpr std::string_view action = "OPEN_FOLDER_SETTINGS";
};
struct OpenFolderMoveTag {
  static constexpr std::string_view action = "OPEN_FOLDER_MOVE";
};
struct OpenFolderDeleteTag {
  static constexpr std::string_view action = "OPEN_FOLDER_DELETE";
};
using NewChildFolderPayload = FolderFormPayload<NewChildFolderTag>;
using OpenFolderSettingsPayload = FolderFormPayload<OpenFolderSettingsTag>;
using OpenFolderMovePayload = FolderFormPayload<OpenFolderMoveTag>;
using OpenFolderDeletePayload = FolderFormPayload<OpenFolderDeleteTag>;

// {position, "modalRevision", "previewRevision", "targetToken"}: the
// deletion dialog's preview asked ("FOLDER_DELETE_PREVIEW"), confirmed
// ("FOLDER_DELETE_CONFIRM") or the dialog closed ("FOLDER_DELETE_CANCEL").
template <typename Tag>
struct FolderDeletionStepPayload {
  static constexpr std::string_view action = Tag::action;
  FolderPanePosition position;
  std::int64_t modalRevision = 1;
  std::int64_t previewRevision = 1;
  std::string targetToken;

  static std::optional<FolderDeletionStepPayload> read(const nlohmann::json& payload);
};
struct FolderDeletePreviewTag {
  static constexpr std::string_view action = "FOLDER_DELETE_PREVIEW";
};
struct FolderDeleteConfirmTag {
  static constexpr std::string_view action = "FOLDER_DELETE_CONFIRM";
};
struct FolderDeleteCancelTag {
  static constexpr std::string_view action = "FOLDER_DELETE_CANCEL";
};
using FolderDeletePreviewPayload = FolderDeletionStepPayload<FolderDeletePreviewTag>;
using FolderDeleteConfirmPayload = FolderDeletionStepPayload<FolderDeleteConfirmTag>;
using FolderDeleteCancelPayload = FolderDeletionStepPayload<FolderDeleteCancelTag>;

// One command the folders pane carries out, its action told by the
// alternative. The folder chat's layout report is the chat's, not the
// pane's.
using FolderCommand =
    std::variant<OpenFoldersPayload, NewFolderPayload, FolderDraftReportPayload,
                 FolderCommitPayload, FolderClosePayload, FolderCancelPayload, FolderAbandonPayload,
                 FolderQueryPayload, OpenFolderPayload, RenameFolderPayload, AddFolderNotesPayload,
                 OpenFolderNotePayload, RemoveFolderNotePayload, FolderSelectPayload,
                 FolderSelectPagePayload, FolderPagePayload, FolderAddSelectedPayload,
                 FolderReconcilePayload, FolderRefreshPayload, FolderMoreNotesPayload,
                 FolderBreadcrumbPayload, FolderKeepEditingPayload, FolderSettingsSavePayload,
                 FolderMoveQueryPayload, FolderMovePagePayload, FolderMoveSelectPayload,
                 FolderMovePreviewPayload, FolderMoveConfirmPayload, NewChildFolderPayload,
                 OpenFolderSettingsPayload, OpenFolderMovePayload, OpenFolderDeletePayload,
                 FolderDeletePreviewPayload, FolderDeleteConfirmPayload, FolderDeleteCancelPayload>;

// `payload` read as the folders pane's command `action`; none for another
// action or a payload its read refuses.
std::optional<FolderCommand> readFolderCommand(std::string_view action,
                                               const nlohmann::json& payload);

// The action `command` is.
std::string_view folderCommandAction(const FolderCommand& command);

// Calls `visit.template operator()<Payload>()` once for each payload type of
// FolderCommand, in its order: how the dispatch binds each action to its
// struct without writing the list again.
template <typename Visit>
void forEachFolderCommandType(Visit&& visit) {
  [&]<typename... Payloads>(std::variant<Payloads...>*) {
    (visit.template operator()<Payloads>(), ...);
  }(static_cast<FolderCommand*>(nullptr));
}

}  // namespace norvale
