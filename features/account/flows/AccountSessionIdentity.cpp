#include "features/account/flows/AccountSessionIdentity.h"

#include "features/account/flows/AccountState.h"
#include "features/session/client/APIClient.h"

namespace norvale {

SignedInScope signedInScope(const AccountState& account) {
  SignedInScope scope{0, std::nullopt, account.workspace, account.userID};
  if (account.api) {
    scope.clientSerial = account.api->serial();
    scope.lifetime = account.api->native().lifetimeIdentity();
  }
  return scope;
}

bool stillIn(const AccountState& account, const SignedInScope& scope) {
  return account.api && signedInScope(account) == scope;
}

bool stillSignedInAs(const AccountState& account, const SignedInScope& scope) {
  return account.api && signedInScope(account).sameSignIn(scope);
}

bool stillInWorkspace(const AccountState& account, const SignedInScope& scope) {
  return account.api && signedInScope(account).sameClientAndWorkspace(scope);
}

bool stillInSession(const AccountState& account, const SignedInScope& scope) {
  return account.api && signedInScope(account).sameSession(scope);
}

bool stillOnClient(const AccountState& account, const SignedInScope& scope) {
  return account.api && account.api->serial() == scope.clientSerial;
}

bool stillAccount(const AccountState& account, const SignedInScope& scope) {
  return account.workspace == scope.workspace && account.userID == scope.user;
}

bool isAccountUser(const AccountState& account, const std::string& user) {
  return account.userID == user;
}

bool isAccountClient(const AccountState& account, const APIClient* client) {
  return client != nullptr && account.api.get() == client;
}

std::optional<std::uint64_t> accountClientSerial(const AccountState& account) {
  if (!account.api) return std::nullopt;
  return account.api->serial();
}

std::optional<std::string> accountSessionLifetime(const AccountState& account) {
  if (!account.api) return std::nullopt;
  return account.api->native().lifetimeIdentity().key();
}

}  // namespace norvale
