#pragma once

#include <functional>
#include <memory>
#include <vector>

#include "features/folders/glue/FolderNavigationOwner.h"

namespace norvale {

class FolderEnvironment;
class FolderFlows;
class QuitTrap;

// The folders owner of this build. Made once; it keeps `environment` for
// its whole life. `popups` shows the folder navigation popup (none: the
// popup closes at once).
std::shared_ptr<FolderFlows> makeFolderOwner(std::unique_ptr<FolderEnvironment> environment,
                                             FolderNavigationOwner::PopupFactory popups = {});

// What a quit asks while the folders pane, then its documents, hold
// unfinished work: the folders owner of this build as `heldOwner` answers
// it when the quit asks (none, or another kind, holds the quit otherwise).
std::vector<std::shared_ptr<QuitTrap>> folderQuitTraps(std::function<FolderFlows*()> heldOwner);

}  // namespace norvale
