/*
 * Asks for the profile through the account's active client and hands the outcome to the account
 * projection under a ticket. loadAccountProfile() checks the session, marks the client's serial
 * and opens the ticket; load() waits for the reply, then looks up owner, account and client afresh
 * before it touches them. A failed call rejects the ticket, and the shell is published after
 * acceptance and rejection alike.
 */
#include "features/account/glue/AccountProfileLoader.h"

#include <nlohmann/json.hpp>

#include "base/async/CancellationError.h"
#include "base/crypto/UUID.h"
#include "features/account/flows/AccountSessionIdentity.h"
#include "features/account/glue/AccountEnvironment.h"
#include "features/account/glue/AccountOwner.h"
#include "features/session/client/APIClient.h"
#include "features/session/rules/SessionState.h"

namespace norvale {

AccountProfileLoader::AccountProfileLoader(AccountEnvironment& environment, AccountOwner& owner)
    : environment_(environment), owner_(owner), scope_(environment.executor()) {}

AccountProfileLoader::~AccountProfileLoader() = default;

void AccountProfileLoader::loadAccountProfile() {
  AccountState& account = environment_.account();
  const std::shared_ptr<APIClient> api = account.api;
  if (!api || api->state() != SessionState::active || account.accountClientSerial == api->serial())
    return;
  const std::optional<crypto::UUID> actor = crypto::UUID::parse(account.userID);
  if (!actor) return;
  // Recorded before the request starts, so a repeated call does nothing while it runs or after it
  // has failed. With 7 stored, client 7 is skipped and client 8 loads.
  account.accountClientSerial = api->serial();
  const AccountProjection::Ticket ticket = account.accountProjection.begin(*actor);
  scope_.spawn(load(api, ticket));
}

Task<void> AccountProfileLoader::load(std::weak_ptr<APIClient> weakClient,
                                      AccountProjection::Ticket ticket) {
  const WeakPtr<AccountOwner> weak = owner_.weakPtr();
  std::optional<nlohmann::json> reply;
  try {
    const std::shared_ptr<APIClient> client = weakClient.lock();
    if (!client) co_return;
    // The client's own call tells its connection-failure handler of a
    // transport failure before the error reaches here.
    reply = co_await client->call("/v1/users/me/profile", "GET");
  } catch (const CancellationError&) {
    co_return;
  } catch (const std::exception&) {
  }
  AccountOwner* owner = weak.get();
  // The strong reference above ended with the try block, so the client must be locked again.
  const std::shared_ptr<APIClient> client = weakClient.lock();
  if (owner == nullptr || !client) co_return;
  AccountEnvironment& d = owner->environment();
  AccountState& account = d.account();
  if (!isAccountClient(account, client) || account.accountClientSerial != client->serial())
    co_return;
  if (reply) {
    // A session that became unusable leaves the ticket neither accepted nor rejected.
    if (!isUsable(client->state())) co_return;
    account.accountProjection.accept(*reply, ticket);
  } else {
    account.accountProjection.reject(ticket);
  }
  d.publishShell(false);
}

}  // namespace norvale
