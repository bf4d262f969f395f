#pragma once

#include <memory>

namespace norvale {

class AppDelegate;
class FolderFlows;

// The folders owner of this build. Made once, for the delegate it is given,
// and lives no longer than it.
std::shared_ptr<FolderFlows> makeFolderOwner(AppDelegate& delegate);

}  // namespace norvale
