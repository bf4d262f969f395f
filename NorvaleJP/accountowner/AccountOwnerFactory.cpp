/*
 * Returns a null pointer whatever delegate it is given.
 */
#include "NorvaleJP/account/AccountOwnerFactory.h"

#include "NorvaleJP/account/AccountFlows.h"

namespace norvale {

std::shared_ptr<AccountFlows> makeAccountOwner(AppDelegate&) {
  return nullptr;
}

}  // namespace norvale
