/*
 * Builds the folders owner behind the FolderFlows interface, along with the traps through which a
 * quit asks it about unfinished work. The traps refer to the owner weakly, so they do not prolong
 * its life.
 */
#include "app/owners/folders/FolderOwnerFactory.h"

#include <utility>

#include "app/owners/folders/FolderOwner.h"
#include "app/owners/folders/FolderQuitTrap.h"

namespace norvale {

std::shared_ptr<FolderFlows> makeFolderOwner(AppDelegate& delegate,
                                             FolderNavigationOwner::PopupFactory popups) {
  return std::make_shared<FolderOwner>(delegate, std::move(popups));
}

// The hold queries belong to FolderOwner, hence the cast; a null pointer or another FolderFlows
// implementation gives an empty list.
std::vector<std::shared_ptr<QuitTrap>> folderQuitTraps(const std::shared_ptr<FolderFlows>& folders) {
  const std::shared_ptr<FolderOwner> owner = std::dynamic_pointer_cast<FolderOwner>(folders);
  if (!owner) return {};
  const std::weak_ptr<FolderOwner> weak = owner;
  // Shared by both traps, with the hold telling the owner which one to release. It answers false
  // once the owner is gone.
  const auto release = [weak](FolderQuitTrap::Hold hold) {
    const std::shared_ptr<FolderOwner> self = weak.lock();
    return self && self->releaseQuitHold(hold);
  };
  // Two traps: each is asked once in a quit, and the pane and its
  // documents may both hold one.
  return {std::make_shared<FolderQuitTrap>(FolderQuitTrap::Environment{
              [weak]() -> std::optional<FolderQuitTrap::Hold> {
                // Locked only for the length of the question; an owner already gone means no hold.
                const std::shared_ptr<FolderOwner> self = weak.lock();
                return self ? self->paneQuitHold() : std::nullopt;
              },
              release}),
          std::make_shared<FolderQuitTrap>(FolderQuitTrap::Environment{
              [weak]() -> std::optional<FolderQuitTrap::Hold> {
                const std::shared_ptr<FolderOwner> self = weak.lock();
                return self ? self->documentsQuitHold() : std::nullopt;
              },
              release})};
}

}  // namespace norvale
