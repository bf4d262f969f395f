/*
 * Turns each phase into its snapshot word through a switch; a value outside the four enumerators
 * falls through to "IDLE".
 */
#include "features/folders/files/FolderFilesPhase.h"

namespace norvale {

std::string_view wireText(FolderFilesPhase phase) {
  switch (phase) {
    case FolderFilesPhase::idle:
      return "IDLE";
    case FolderFilesPhase::saving:
      return "SAVING";
    case FolderFilesPhase::unknown:
      return "UNKNOWN";
    case FolderFilesPhase::conflict:
      return "CONFLICT";
  }
  return "IDLE";
}

}  // namespace norvale
