/*
 * Maps the open modal to its snapshot text, and gives "NONE" for a value outside the enumerators
 * too.
 */
#include "features/folders/files/FolderFilesModal.h"

namespace norvale {

std::string_view wireText(FolderFilesModal modal) {
  switch (modal) {
    case FolderFilesModal::none:
      return "NONE";
    case FolderFilesModal::detail:
      return "DETAIL";
    case FolderFilesModal::text:
      return "TEXT";
    case FolderFilesModal::deletion:
      return "DELETE";
  }
  return "NONE";
}

}  // namespace norvale
