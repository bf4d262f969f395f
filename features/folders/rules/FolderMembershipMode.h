#pragma once

#include <optional>
#include <string_view>

namespace norvale {

// How a folder's notes are listed: only those filed directly in it
// ("DIRECT"), or also those of the folders below it ("DESCENDANTS").
enum class FolderMembershipMode { direct, descendants };

inline std::string_view rawValue(FolderMembershipMode mode) {
  return mode == FolderMembershipMode::direct ? "DIRECT" : "DESCENDANTS";
}

inline std::optional<FolderMembershipMode> folderMembershipModeFromRawValue(std::string_view raw) {
  if (raw == "DIRECT") return FolderMembershipMode::direct;
  if (raw == "DESCENDANTS") return FolderMembershipMode::descendants;
  return std::nullopt;
}

}  // namespace norvale
