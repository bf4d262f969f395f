#pragma once

#include <cstdint>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <variant>

namespace norvale {

// The payloads of the folder documents' commands, each read whole by its
// `read` (the rule the bridge admits it by; whether its folder, counters and
// tokens are current is the documents' to say). Every one names the folder
// (a canonical lower-case UUID) and the documents' epoch and revision
// (integers from 1). Plain values; any thread.

// The folder and counters every command names.
struct FolderFilesHead {
  std::string folderID;
  std::int64_t epoch;
  std::int64_t revision;
};

// Nothing beside the head: "FILES_OPEN", "FILES_CLOSE", "FILES_IMPORT",
// "FILES_NEW_TEXT", "FILES_REFRESH", "FILES_RECONCILE",
// "FILES_CLEAR_SELECTION".
struct FolderFilesPayload {
  FolderFilesHead head;

  static std::optional<FolderFilesPayload> read(const nlohmann::json& payload);
};

// "FILES_SEARCH": {"query"}, a title search of the page shown, at most 200
// scalars (may be empty).
struct FolderFilesSearchPayload {
  FolderFilesHead head;
  std::string query;

  static std::optional<FolderFilesSearchPayload> read(const nlohmann::json& payload);
};

// "FILES_PAGE": {"direction"}, "NEXT", "PREVIOUS" or "FIRST".
struct FolderFilesPagePayload {
  FolderFilesHead head;
  std::string direction;

  static std::optional<FolderFilesPagePayload> read(const nlohmann::json& payload);
};

// {"id"}: the document a command names: "FILES_OPEN_SOURCE",
// "FILES_EDIT_TEXT", "FILES_DELETE", "FILES_RETRY", "FILES_DOWNLOAD".
struct FolderFilesDocumentPayload {
  FolderFilesHead head;
  std::string id;

  static std::optional<FolderFilesDocumentPayload> read(const nlohmann::json& payload);
};

// {"modalToken"}: the modal a command answers: "FILES_DELETE_CONFIRM",
// "FILES_CANCEL_MODAL", "FILES_TEXT_DISCARD".
struct FolderFilesModalPayload {
  FolderFilesHead head;
  std::string modalToken;

  static std::optional<FolderFilesModalPayload> read(const nlohmann::json& payload);
};

// "FILES_SELECT": {"id", "selected"}, a document chosen for the AI or not.
struct FolderFilesSelectPayload {
  FolderFilesHead head;
  std::string id;
  bool selected;

  static std::optional<FolderFilesSelectPayload> read(const nlohmann::json& payload);
};

// "FILES_TEXT_RESOLVE": {"modalToken", "choice"}, the base a text in
// conflict goes on from: "KEEP_LOCAL" or "USE_CURRENT".
struct FolderFilesResolvePayload {
  FolderFilesHead head;
  std::string modalToken;
  bool useCurrent;

  static std::optional<FolderFilesResolvePayload> read(const nlohmann::json& payload);
};

// "FILES_TEXT_STATUS": {"token", "draftRevision", "dirty", "composing"},
// the text editor's state as the page has it.
struct FolderFilesTextStatusPayload {
  FolderFilesHead head;
  std::string token;
  std::int64_t draftRevision;
  bool dirty;
  bool composing;

  static std::optional<FolderFilesTextStatusPayload> read(const nlohmann::json& payload);
};

// "FILES_TEXT_SAVE", "FILES_TEXT_CLOSE", only on their own channel:
// {"token", "draftRevision", "title", "text", "composing"}, the editor's
// draft, its title at most 200 and its text at most 100000 scalars, not
// while composing.
struct FolderFilesTextPayload {
  FolderFilesHead head;
  std::string token;
  std::int64_t draftRevision;
  std::string title;
  std::string text;

  static std::optional<FolderFilesTextPayload> read(const nlohmann::json& payload);
};

// One command of the documents screen, read.
using FolderFilesCommand =
    std::variant<FolderFilesPayload, FolderFilesSearchPayload, FolderFilesPagePayload,
                 FolderFilesDocumentPayload, FolderFilesModalPayload, FolderFilesSelectPayload,
                 FolderFilesResolvePayload, FolderFilesTextStatusPayload>;

// The command `action` names with `payload`, or nothing when the action is
// not one of the screen's or its payload does not read.
std::optional<FolderFilesCommand> readFolderFilesCommand(std::string_view action,
                                                         const nlohmann::json& payload);

}  // namespace norvale
