/*
 * Captures who is signed in as a scope and compares later states with it. signedInScope builds the
 * snapshot, and most checks build a second one from the account as it is now and compare the parts
 * they need. Checks that involve the client fail without one, while stillAccount and isAccountUser
 * look at ids alone.
 */
#include "features/account/flows/AccountSessionIdentity.h"

#include "features/session/client/APIClient.h"

namespace norvale {

SignedInScope signedInScope(AccountSession account) {
  SignedInScope scope{0, std::nullopt, account.workspace(), account.userID()};
  // Without a client the serial stays 0 and the lifetime empty, but workspace and user are still
  // filled in.
  if (account.client()) {
    scope.clientSerial = account.client()->serial();
    scope.lifetime = account.client()->native().lifetimeIdentity();
  }
  return scope;
}

bool stillIn(AccountSession account, const SignedInScope& scope) {
  // The client is tested first because two scopes taken without one could otherwise compare equal.
  return account.client() && signedInScope(account) == scope;
}

bool stillSignedInAs(AccountSession account, const SignedInScope& scope) {
  return account.client() && signedInScope(account).sameSignIn(scope);
}

bool stillInWorkspace(AccountSession account, const SignedInScope& scope) {
  return account.client() && signedInScope(account).sameClientAndWorkspace(scope);
}

bool stillInSession(AccountSession account, const SignedInScope& scope) {
  return account.client() && signedInScope(account).sameSession(scope);
}

bool stillOnClient(AccountSession account, const SignedInScope& scope) {
  return account.client() && account.client()->serial() == scope.clientSerial;
}

bool stillAccount(AccountSession account, const SignedInScope& scope) {
  return account.workspace() == scope.workspace && account.userID() == scope.user;
}

bool isAccountUser(AccountSession account, const std::string& user) {
  return account.userID() == user;
}

bool isAccountClient(AccountSession account, const APIClient* client) {
  // Without the null test, a null client would match an account that has none.
  return client != nullptr && account.client().get() == client;
}

std::optional<std::uint64_t> accountClientSerial(AccountSession account) {
  if (!account.client()) return std::nullopt;
  return account.client()->serial();
}

std::optional<std::string> accountSessionLifetime(AccountSession account) {
  if (!account.client()) return std::nullopt;
  return account.client()->native().lifetimeIdentity().key();
}

}  // namespace norvale
