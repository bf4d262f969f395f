#include "app/owners/folders/FolderOwnerFactory.h"

#include "app/owners/folders/FolderOwner.h"

namespace norvale {

std::shared_ptr<FolderFlows> makeFolderOwner(AppDelegate& delegate) {
  return std::make_shared<FolderOwner>(delegate);
}

}  // namespace norvale
