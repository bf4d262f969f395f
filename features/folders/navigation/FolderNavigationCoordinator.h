// Not built yet: an interface with no implementation until folder navigation is built.
#pragma once

#include <functional>
#include <optional>
#include <string>

namespace norvale {

// The folder tree beside the home list: where it stands, the global folder
// catalogue, and folder changes the application made itself. The folder
// navigation subsystem implements it.
//
// Main thread only; members never throw.
class FolderNavigationCoordinator {
 public:
  virtual ~FolderNavigationCoordinator() = default;

  virtual void activate() = 0;
  // Attaches the navigation to `current` (none: detached), reloading its
  // children when it changed.
  virtual void attachCurrent(const std::optional<std::string>& current, bool scoped) = 0;
  virtual void enterGlobalCatalog() = 0;
  // A folder change the application made itself: "CREATE", "MOVE",
  // "DELETE" ... with the old and new parents.
  virtual void knownWrite(const std::string& kind, const std::optional<std::string>& oldParent,
                          const std::optional<std::string>& newParent, const std::string& id) = 0;

  std::function<void()> onChange;
  std::function<void(const std::string& folderID)> onOpen;
  std::function<void()> onBack;
};

}  // namespace norvale
