#pragma once

#include <string_view>

namespace norvale {

// Where the documents tab's one write stands ("phase" in its snapshot):
// none running, sending, its outcome unknown after a lost reply, or refused
// because the document changed meanwhile.
enum class FolderFilesPhase { idle, saving, unknown, conflict };

// "IDLE", "SAVING", "UNKNOWN", "CONFLICT".
std::string_view wireText(FolderFilesPhase phase);

}  // namespace norvale
