/*
 * Forwards the trash and restore panel's requests to the folder queue, the delegate and the home
 * owner, which is looked up at call time and must exist by then.
 */
#include "app/composition/AppNoteTrashActionEnvironment.h"

#include "app/AppOwners.h"
#include "app/DelegateOperations.h"
#include "features/folders/rules/FolderOperationArbiter.h"

namespace norvale {

ShellScreen AppNoteTrashActionEnvironment::shellScreen() const {
  return parts_.delegate.shellScreen();
}

void AppNoteTrashActionEnvironment::wakeFolderOperations() {
  parts_.folderOperations.wake();
}

void AppNoteTrashActionEnvironment::publishShell() {
  parts_.delegate.publishShell(false);
}

void AppNoteTrashActionEnvironment::refreshList() {
  parts_.owners.home->refreshList();
}

}  // namespace norvale
