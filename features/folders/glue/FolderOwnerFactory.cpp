#include "features/folders/glue/FolderOwnerFactory.h"

#include <utility>

#include "features/folders/glue/FolderEnvironment.h"
#include "features/folders/glue/FolderOwner.h"
#include "features/folders/glue/FolderQuitTrap.h"

namespace norvale {

std::shared_ptr<FolderFlows> makeFolderOwner(std::unique_ptr<FolderEnvironment> environment,
                                             FolderNavigationOwner::PopupFactory popups) {
  return std::make_shared<FolderOwner>(std::move(environment), std::move(popups));
}

std::vector<std::shared_ptr<QuitTrap>> folderQuitTraps(std::function<FolderFlows*()> heldOwner) {
  // The owner held when asked: the composition may put another in place of
  // the first one made.
  const auto owner = [heldOwner = std::move(heldOwner)]() -> FolderOwner* {
    return dynamic_cast<FolderOwner*>(heldOwner());
  };
  const auto release = [owner](FolderQuitTrap::Hold hold) {
    FolderOwner* folders = owner();
    return folders != nullptr && folders->releaseQuitHold(hold);
  };
  // Two traps: each is asked once in a quit, and the pane and its
  // documents may both hold one.
  return {std::make_shared<FolderQuitTrap>(FolderQuitTrap::Environment{
              [owner]() -> std::optional<FolderQuitTrap::Hold> {
                FolderOwner* folders = owner();
                return folders != nullptr ? folders->paneQuitHold() : std::nullopt;
              },
              release}),
          std::make_shared<FolderQuitTrap>(FolderQuitTrap::Environment{
              [owner]() -> std::optional<FolderQuitTrap::Hold> {
                FolderOwner* folders = owner();
                return folders != nullptr ? folders->documentsQuitHold() : std::nullopt;
              },
              release})};
}

}  // namespace norvale
