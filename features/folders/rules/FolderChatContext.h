#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace norvale {

// The folder shown on the folders screen as a chat scope: its id and label,
// the epoch of its contents, and whether it holds notes (none: unknown). A
// plain value.
struct FolderChatContext {
  std::string id;
  std::string label;
  std::int64_t folderEpoch = 0;
  std::optional<bool> hasNotes;
  bool operator==(const FolderChatContext&) const = default;
};

}  // namespace norvale
