/*
 * Builds the HomeOwner and hands it out as its HomeFlows interface.
 */
#include "NorvaleJP/home/HomeOwnerFactory.h"

#include "NorvaleJP/homeowner/HomeOwner.h"

namespace norvale {

std::shared_ptr<HomeFlows> makeHomeOwner(AppDelegate& delegate) {
  return std::make_shared<HomeOwner>(delegate);
}

}  // namespace norvale
