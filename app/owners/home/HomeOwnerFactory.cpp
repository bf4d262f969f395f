#include "app/owners/home/HomeOwnerFactory.h"

#include <utility>

#include "app/owners/home/HomeOwner.h"

namespace norvale {

std::shared_ptr<HomeFlows> makeHomeOwner(AppDelegate& delegate,
                                         std::shared_ptr<HomeNoteSelection> selection,
                                         std::shared_ptr<ChatOwner> chat,
                                         HomeOwnerEnvironments environments) {
  return std::make_shared<HomeOwner>(delegate, std::move(selection), std::move(chat),
                                     std::move(environments));
}

}  // namespace norvale
