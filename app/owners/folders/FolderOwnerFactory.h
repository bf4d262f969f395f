#pragma once

#include <memory>
#include <vector>

#include "app/owners/folders/FolderNavigationOwner.h"

namespace norvale {

class AppDelegate;
class FolderFlows;
class QuitTrap;

// The folders owner of this build. Made once, for the delegate it is given,
// and lives no longer than it; `popups` shows the folder navigation popup
// (none: the popup closes at once).
std::shared_ptr<FolderFlows> makeFolderOwner(AppDelegate& delegate,
                                             FolderNavigationOwner::PopupFactory popups = {});

// What a quit asks while the folders pane of `delegate`, then its
// documents, hold unfinished work: the folders owner of this build, as the
// delegate holds it when the quit asks (none holds the quit otherwise).
std::vector<std::shared_ptr<QuitTrap>> folderQuitTraps(AppDelegate& delegate);

}  // namespace norvale
