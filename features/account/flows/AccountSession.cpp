/*
 * Stores addresses of the state's fields, so a replaced value is seen through them.
 */
#include "features/account/flows/AccountSession.h"

#include "features/account/flows/AccountState.h"

namespace norvale {

AccountSession::AccountSession(const AccountState& account)
    : client_(&account.api), userID_(&account.userID), workspace_(&account.workspace) {}

}  // namespace norvale
