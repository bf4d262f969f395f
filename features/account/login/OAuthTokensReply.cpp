#include "features/account/login/OAuthTokensReply.h"

#include <nlohmann/json.hpp>

#include "base/crypto/UUID.h"
#include "base/json/BridgeValues.h"
#include "features/account/login/OAuthFailure.h"
#include "features/account/login/OAuthReplyChecks.h"

namespace norvale {
namespace {

constexpr std::size_t kMaximumTokenBytes = 20000;

using login::invalid;

const std::string& token(const nlohmann::json& reply, const char* key) {
  const nlohmann::json& value = reply.at(key);
  if (!value.is_string()) invalid();
  const std::string& text = value.get_ref<const std::string&>();
  if (text.empty() || text.size() > kMaximumTokenBytes) invalid();
  return text;
}

}  // namespace

OAuthTokens oauthTokensFromReply(const nlohmann::json& reply) {
  if (!keys(reply, {"access_token", "refresh_token", "expires_in", "user_id", "pilot_status"})) {
    invalid();
  }
  OAuthTokens tokens;
  tokens.access = token(reply, "access_token");
  tokens.refresh = token(reply, "refresh_token");
  if (integer(reply.at("expires_in"), 0, kMaxSafeInteger) != 900) invalid();
  const nlohmann::json& user = reply.at("user_id");
  if (!user.is_string()) invalid();
  const auto userID = crypto::UUID::parse(user.get_ref<const std::string&>());
  if (!userID) invalid();
  tokens.userID = userID->lowercaseString();
  const nlohmann::json& pilot = reply.at("pilot_status");
  if (!pilot.is_string()) invalid();
  const std::string& status = pilot.get_ref<const std::string&>();
  if (status != "ACTIVE" && status != "NONE" && status != "REVOKED") invalid();
  tokens.pilotStatus = status;
  return tokens;
}

}  // namespace norvale
