#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace norvale {

// The open folder as the folder navigation sees it: its id and parent, its
// label, the label of the top-level folder above it (its own for a
// top-level folder), and the pane epoch and path revision it was taken
// under. A plain value; equal when all six fields are.
struct FolderNavigationCurrent {
  std::string id;
  std::optional<std::string> parent;
  std::string label;
  std::optional<std::string> rootLabel;
  std::int64_t folderEpoch = 0;
  std::int64_t pathRevision = 0;
  bool operator==(const FolderNavigationCurrent&) const = default;
};

}  // namespace norvale
