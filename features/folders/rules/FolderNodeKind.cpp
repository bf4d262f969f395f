/*
 * Writes a kind as its service text and reads it back by trying wireName() on each listed kind, so
 * both directions agree.
 */
#include "features/folders/rules/FolderNodeKind.h"

namespace norvale {

std::string_view wireName(FolderNodeKind kind) {
  return kind == FolderNodeKind::space ? "SPACE" : "FOLDER";
}

std::optional<FolderNodeKind> folderNodeKindFromWire(std::string_view text) {
  for (const FolderNodeKind kind : {FolderNodeKind::folder, FolderNodeKind::space})
    if (wireName(kind) == text) return kind;
  return std::nullopt;
}

}  // namespace norvale
