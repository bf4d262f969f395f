#pragma once

#include <optional>
#include <string_view>

namespace norvale {

// Whether the passage an answer cites still stands in its document: as
// cited, in a document updated since, or in one deleted since.
enum class FolderCitationState { available, stale, sourceDeleted };

// The state a service text names ("AVAILABLE", "STALE", "SOURCE_DELETED");
// none for any other.
std::optional<FolderCitationState> folderCitationStateFromWire(std::string_view text);
std::string_view wireName(FolderCitationState state);

}  // namespace norvale
