#pragma once

#include <memory>

#include "app/owners/folders/FolderNavigationOwner.h"

namespace norvale {

class AppDelegate;
class FolderFlows;

// The folders owner of this build. Made once, for the delegate it is given,
// and lives no longer than it; `popups` shows the folder navigation popup
// (none: the popup closes at once).
std::shared_ptr<FolderFlows> makeFolderOwner(AppDelegate& delegate,
                                             FolderNavigationOwner::PopupFactory popups = {});

}  // namespace norvale
