#include "app/owners/folders/FolderOwnerFactory.h"

#include <utility>

#include "app/owners/folders/FolderOwner.h"

namespace norvale {

std::shared_ptr<FolderFlows> makeFolderOwner(AppDelegate& delegate,
                                             FolderNavigationOwner::PopupFactory popups) {
  return std::make_shared<FolderOwner>(delegate, std::move(popups));
}

}  // namespace norvale
