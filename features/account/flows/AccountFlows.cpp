/*
 * Moves a saved profile into the account projection and ends a leftover restored client.
 */
#include "features/account/flows/AccountFlows.h"

#include <nlohmann/json.hpp>

#include "base/crypto/UUID.h"
#include "features/session/client/APIClient.h"

namespace norvale {

void AccountFlows::acceptSavedProfile(const nlohmann::json& saved, const crypto::UUID& actor) {
  AccountProjection& projection = ownAccountState().accountProjection;
  projection.accept(saved, projection.begin(actor));
}

void AccountFlows::closeRestoringClient() {
  // Taken out of the state before closing, so a repeated call finds nothing.
  if (std::shared_ptr<APIClient> client = takeRestoringClient()) client->close();
}

}  // namespace norvale
