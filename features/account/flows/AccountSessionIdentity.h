#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "features/account/flows/AccountSession.h"
#include "features/session/rules/SignedInScope.h"

namespace norvale {

class APIClient;

// The account's session as work started from the application captures it,
// and the one-call checks that tell later whether the account is still
// there. Capture with signedInScope() when the work starts; check with the call whose comparison
// the work needs. Main thread, like the account.

// The scope the account is signed in to now. Without a client its serial is
// 0, which no client has, so no check that compares the client accepts it.
SignedInScope signedInScope(AccountSession account);

// The account is still in `scope`: the same client, session lifetime,
// workspace and user.
bool stillIn(AccountSession account, const SignedInScope& scope);

// SignedInScope::sameSignIn against the account now (the session lifetime
// is not compared); false without a client.
bool stillSignedInAs(AccountSession account, const SignedInScope& scope);

// SignedInScope::sameClientAndWorkspace against the account now; false
// without a client.
bool stillInWorkspace(AccountSession account, const SignedInScope& scope);

// SignedInScope::sameSession against the account now; false without a
// client.
bool stillInSession(AccountSession account, const SignedInScope& scope);

// SignedInScope::sameClient against the account now; false without a
// client.
bool stillOnClient(AccountSession account, const SignedInScope& scope);

// SignedInScope::sameAccount against the account now; needs no client.
bool stillAccount(AccountSession account, const SignedInScope& scope);

// `user` is the account's user now: for a sign-in whose workspace is still
// being resolved (its client is not the account's yet), where the user is
// all there is to compare.
bool isAccountUser(AccountSession account, const std::string& user);

// `client` is the account's client now (an object comparison, for work that
// holds a client rather than a scope: adoption, sign-out, closing a client
// nobody adopted). False for a null client.
bool isAccountClient(AccountSession account, const APIClient* client);
inline bool isAccountClient(AccountSession account, const std::shared_ptr<APIClient>& client) {
  return isAccountClient(account, client.get());
}

// What the chat and note-rewrite environments capture of the account's
// session to tell later whether it is still the same one.

// The serial of the account's client; none without a client.
std::optional<std::uint64_t> accountClientSerial(AccountSession account);

// The text form of the client's session lifetime; none without a client.
std::optional<std::string> accountSessionLifetime(AccountSession account);

}  // namespace norvale
