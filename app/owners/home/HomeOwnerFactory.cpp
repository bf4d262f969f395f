#include "app/owners/home/HomeOwnerFactory.h"

#include "app/owners/home/HomeOwner.h"

namespace norvale {

std::shared_ptr<HomeFlows> makeHomeOwner(AppDelegate& delegate) {
  return std::make_shared<HomeOwner>(delegate);
}

}  // namespace norvale
