/*
 * Carries the folder panel's results outward: it wakes the folder queue, reports a new folder and
 * refreshes the list.
 */
#include "app/composition/AppNoteFolderActionEnvironment.h"

#include "app/AppOwners.h"
#include "app/DelegateOperations.h"
#include "features/folders/rules/FolderOperationArbiter.h"

namespace norvale {

void AppNoteFolderActionEnvironment::wakeFolderOperations() {
  parts_.folderOperations.wake();
}

void AppNoteFolderActionEnvironment::publishShell() {
  parts_.delegate.publishShell(false);
}

void AppNoteFolderActionEnvironment::folderCreated(const std::string& id) {
  // Records the new folder under its id as a known write of the "CREATE" kind.
  parts_.owners.folders->knownFolderWrite("CREATE", id);
}

void AppNoteFolderActionEnvironment::refreshShownList() {
  // On another screen nothing is refreshed, and the request is not kept for later.
  if (parts_.delegate.shellScreen() == ShellScreen::list) parts_.owners.home->refreshList();
}

}  // namespace norvale
