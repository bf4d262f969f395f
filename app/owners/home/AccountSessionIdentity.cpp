/*
 * Reads two marks of the session from the account's client, its serial and its lifetime key,
 * giving none while no client is set.
 */
#include "app/owners/home/AccountSessionIdentity.h"

#include "features/account/flows/AccountState.h"
#include "features/session/client/APIClient.h"

namespace norvale {

std::optional<std::uint64_t> accountClientSerial(const AccountState& account) {
  if (!account.api) return std::nullopt;
  return account.api->serial();
}

std::optional<std::string> accountSessionLifetime(const AccountState& account) {
  if (!account.api) return std::nullopt;
  return account.api->native().lifetimeIdentity().key();
}

}  // namespace norvale
