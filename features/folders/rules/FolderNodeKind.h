#pragma once

#include <optional>
#include <string_view>

namespace norvale {

// What a node of the folder tree is: a folder, or a space at the root that
// holds folders.
enum class FolderNodeKind { folder, space };

// The kind a service text names ("FOLDER", "SPACE"); none for any other.
std::optional<FolderNodeKind> folderNodeKindFromWire(std::string_view text);
std::string_view wireName(FolderNodeKind kind);

}  // namespace norvale
