#pragma once

#include <nlohmann/json_fwd.hpp>

#include "features/session/rules/OAuthTokens.h"

namespace norvale {

// The tokens of the service's reply to a login exchange. Trusts nothing of
// the reply: exactly the keys "access_token", "refresh_token", "expires_in",
// "user_id" and "pilot_status"; tokens of 1 ... 20000 bytes; a lifetime of
// exactly 900 s; a UUID user id (kept in canonical lower case); a known pilot
// status. Anything else throws OAuthFailure(invalidResponse). Any thread.
OAuthTokens oauthTokensFromReply(const nlohmann::json& reply);

}  // namespace norvale
