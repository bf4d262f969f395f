#pragma once

#include <cstdint>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <variant>

namespace norvale {

// The payloads of the folder navigation's commands (the tree beside the
// folders and its popup), each read whole by its `read` (the rule the bridge
// admits it by; whether its tokens are current is the navigation's to say).
// Every one names the navigation's epoch and the projection's revision
// ("navigationEpoch", "projectionRevision", integers from 1); its tokens are
// the canonical UUID tokens the navigation gave the page. Plain values; any
// thread.

// "FOLDER_NAV_ROOTS_PAGE": {"scopeToken", "pageToken"}, a page of the roots.
struct FolderNavigationRootsPagePayload {
  std::int64_t epoch;
  std::int64_t revision;
  std::string scopeToken;
  std::string pageToken;

  static std::optional<FolderNavigationRootsPagePayload> read(const nlohmann::json& payload);
};

// "FOLDER_NAV_CHILDREN_PAGE": {"rootToken", "scopeToken", "pageToken"}, a
// page of one expanded root's children.
struct FolderNavigationChildrenPagePayload {
  std::int64_t epoch;
  std::int64_t revision;
  std::string rootToken;
  std::string scopeToken;
  std::string pageToken;

  static std::optional<FolderNavigationChildrenPagePayload> read(const nlohmann::json& payload);
};

// "FOLDER_NAV_TOGGLE": {"rowToken", "expanded"}, a root's disclosure.
struct FolderNavigationTogglePayload {
  std::int64_t epoch;
  std::int64_t revision;
  std::string rowToken;
  bool expanded;

  static std::optional<FolderNavigationTogglePayload> read(const nlohmann::json& payload);
};

// "FOLDER_NAV_POPUP_OPEN": {"openToken"}, the opener the popup opens from.
struct FolderNavigationPopupOpenPayload {
  std::int64_t epoch;
  std::int64_t revision;
  std::string openToken;

  static std::optional<FolderNavigationPopupOpenPayload> read(const nlohmann::json& payload);
};

// "FOLDER_NAV_POPUP_CLOSE": {"popupRevision", "openToken"}, the popup shown
// at that revision closes.
struct FolderNavigationPopupClosePayload {
  std::int64_t epoch;
  std::int64_t revision;
  std::int64_t popupRevision;
  std::string openToken;

  static std::optional<FolderNavigationPopupClosePayload> read(const nlohmann::json& payload);
};

// "FOLDER_NAV_POPUP_PAGE": {"popupRevision", "openToken", "scopeToken",
// "pageToken"}, a page of the popup shown at that revision.
struct FolderNavigationPopupPagePayload {
  std::int64_t epoch;
  std::int64_t revision;
  std::int64_t popupRevision;
  std::string openToken;
  std::string scopeToken;
  std::string pageToken;

  static std::optional<FolderNavigationPopupPagePayload> read(const nlohmann::json& payload);
};

// "FOLDER_NAV_OPEN": {"rowToken"}, the folder of a row opens.
struct FolderNavigationOpenPayload {
  std::int64_t epoch;
  std::int64_t revision;
  std::string rowToken;

  static std::optional<FolderNavigationOpenPayload> read(const nlohmann::json& payload);
};

// "FOLDER_NAV_BACK": {"backToken"}, the way back the page was given.
struct FolderNavigationBackPayload {
  std::int64_t epoch;
  std::int64_t revision;
  std::string backToken;

  static std::optional<FolderNavigationBackPayload> read(const nlohmann::json& payload);
};

// "FOLDER_NAV_RETRY": {"scopeToken"}, a failed list is read again.
struct FolderNavigationRetryPayload {
  std::int64_t epoch;
  std::int64_t revision;
  std::string scopeToken;

  static std::optional<FolderNavigationRetryPayload> read(const nlohmann::json& payload);
};

// One command of the navigation, read: each action has a struct of its own.
using FolderNavigationCommand =
    std::variant<FolderNavigationRootsPagePayload, FolderNavigationChildrenPagePayload,
                 FolderNavigationTogglePayload, FolderNavigationPopupOpenPayload,
                 FolderNavigationPopupClosePayload, FolderNavigationPopupPagePayload,
                 FolderNavigationOpenPayload, FolderNavigationBackPayload,
                 FolderNavigationRetryPayload>;

// The command `action` names with `payload`, or nothing when the action is
// not the navigation's or its payload does not read.
std::optional<FolderNavigationCommand> readFolderNavigationCommand(std::string_view action,
                                                                   const nlohmann::json& payload);

}  // namespace norvale
