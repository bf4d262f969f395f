/*
 * Serves token refresh, logout and the user profile from an in-memory account store. Callers seed
 * the store with tokens and profiles; the handlers look up, rotate and revoke them there. Each
 * handler holds a shared pointer to the same SessionAccounts that the installer returns, so a test
 * can change accounts while the double serves. One mutex guards the maps and the counter, because
 * the two sides may be on different threads.
 */
#include "service-double/SessionRoutes.h"

#include <nlohmann/json.hpp>

#include "service-double/Reply.h"
#include "service-double/Request.h"
#include "service-double/ServiceDouble.h"

namespace norvale::servicedouble {

namespace {

// Gives what follows the scheme: "Bearer abc" yields "abc". The prefix match is case-sensitive,
// and another scheme counts as no token.
std::optional<std::string> bearerOf(const Request& request) {
  const auto header = request.header("Authorization");
  constexpr std::string_view prefix = "Bearer ";
  if (!header || !header->starts_with(prefix)) return std::nullopt;
  return header->substr(prefix.size());
}

// The refresh token of a body that is exactly {"refresh_token": string}.
std::optional<std::string> refreshTokenOf(const Request& request) {
  // Exceptions are off, so malformed text becomes a discarded value that fails the object check.
  const nlohmann::json body = nlohmann::json::parse(request.body, nullptr, false);
  // The order matters: reading a missing key from a const JSON object is not allowed, so
  // contains() has to come before the type check.
  if (!body.is_object() || body.size() != 1 || !body.contains("refresh_token") ||
      !body["refresh_token"].is_string())
    return std::nullopt;
  return body["refresh_token"].get<std::string>();
}

}  // namespace

void SessionAccounts::addRefreshToken(const std::string& token, const std::string& userID,
                                      const std::string& pilotStatus) {
  std::lock_guard lock(mutex_);
  // Adding a known token again replaces its holder.
  refreshTokens_[token] = Holder{userID, pilotStatus};
}

void SessionAccounts::addAccessToken(const std::string& token, const std::string& userID) {
  std::lock_guard lock(mutex_);
  accessTokens_[token] = userID;
}

// Only access tokens go. Refresh tokens stay, so a client answered with 401 can still get a new
// pair.
void SessionAccounts::expireAccessTokens() {
  std::lock_guard lock(mutex_);
  accessTokens_.clear();
}

bool SessionAccounts::hasRefreshToken(const std::string& token) const {
  std::lock_guard lock(mutex_);
  return refreshTokens_.contains(token);
}

// Returns a copy of the user ID, so the result stays valid when another thread clears the tokens
// afterwards.
std::optional<std::string> SessionAccounts::userOf(const Request& request) const {
  const auto bearer = bearerOf(request);
  if (!bearer) return std::nullopt;
  std::lock_guard lock(mutex_);
  const auto found = accessTokens_.find(*bearer);
  if (found == accessTokens_.end()) return std::nullopt;
  return found->second;
}

// Trades a refresh token for a new pair and can do so only once per token. Lookup, removal and
// insertion share one lock, so of two threads presenting the same token only one gets a grant.
// Access tokens issued earlier stay valid.
std::optional<SessionAccounts::Grant> SessionAccounts::rotate(const std::string& refreshToken) {
  std::lock_guard lock(mutex_);
  const auto found = refreshTokens_.find(refreshToken);
  if (found == refreshTokens_.end()) return std::nullopt;
  // Copied before the erase, which invalidates the iterator and destroys the entry.
  const Holder holder = found->second;
  refreshTokens_.erase(found);
  ++issued_;
  // Both names carry the same number, so the fifth grant is access-5 and refresh-5, and a test can
  // predict them.
  Grant grant{"access-" + std::to_string(issued_), "refresh-" + std::to_string(issued_),
              holder.userID, holder.pilotStatus};
  accessTokens_[grant.access] = holder.userID;
  refreshTokens_[grant.refresh] = holder;
  return grant;
}

// The outcome rests on the access token: if the bearer is missing or unknown, nothing is removed.
// Otherwise both tokens go in one step under the lock.
bool SessionAccounts::revoke(const Request& request, const std::string& refreshToken) {
  const auto bearer = bearerOf(request);
  if (!bearer) return false;
  std::lock_guard lock(mutex_);
  if (accessTokens_.erase(*bearer) == 0) return false;
  refreshTokens_.erase(refreshToken);
  return true;
}

void SessionAccounts::setProfile(const std::string& userID, std::optional<std::string> displayName,
                                 std::optional<std::string> displayEmail) {
  std::lock_guard lock(mutex_);
  // Replaces the whole profile: a name or address passed as nullopt clears the earlier one.
  profiles_[userID] = Profile{std::move(displayName), std::move(displayEmail)};
}

SessionAccounts::Profile SessionAccounts::profileOf(const std::string& userID) const {
  std::lock_guard lock(mutex_);
  auto it = profiles_.find(userID);
  // A user without a stored profile gets an empty one, which the profile route shows as null
  // fields and not as an error.
  return it == profiles_.end() ? Profile{} : it->second;
}

std::shared_ptr<SessionAccounts> installSessionRoutes(ServiceDouble& service) {
  auto accounts = std::make_shared<SessionAccounts>();
  // Capturing the pointer by value keeps the store alive as long as the route, even if the caller
  // drops the returned one.
  service.route("POST", "/v1/auth/refresh", [accounts](const Request& request) {
    const auto token = refreshTokenOf(request);
    // Checked before rotate(), so a malformed request doesn't use up a token.
    if (!token) return Reply::error(400, "INVALID_REQUEST");
    const auto grant = accounts->rotate(*token);
    if (!grant) return Reply::error(401, "UNAUTHENTICATED");
    // The 900 is only told to the client. No timer here ends a token: access tokens go through
    // expireAccessTokens() or revoke().
    return Reply::json(200, {{"access_token", grant->access},
                             {"refresh_token", grant->refresh},
                             {"expires_in", 900},
                             {"user_id", grant->userID},
                             {"pilot_status", grant->pilotStatus}});
  });
  service.route("POST", "/v1/auth/logout", [accounts](const Request& request) {
    const auto token = refreshTokenOf(request);
    // The body is judged before the bearer, so a bad body gives 400 even when the Authorization
    // header is missing too.
    if (!token) return Reply::error(400, "INVALID_REQUEST");
    if (!accounts->revoke(request, *token)) return Reply::error(401, "UNAUTHENTICATED");
    return Reply::json(200, {{"revoked", true}});
  });
  service.route("GET", "/v1/users/me/profile", [accounts](const Request& request) {
    const auto userID = accounts->userOf(request);
    if (!userID) return Reply::error(401, "UNAUTHENTICATED");
    const auto profile = accounts->profileOf(*userID);
    // Keeps both keys in the reply with a JSON null for an unset value, instead of leaving the key
    // out.
    auto orNull = [](const std::optional<std::string>& text) {
      return text ? nlohmann::json(*text) : nlohmann::json(nullptr);
    };
    return Reply::json(200, {{"user_id", *userID},
                             {"display_name", orNull(profile.displayName)},
                             {"display_email", orNull(profile.displayEmail)}});
  });
  return accounts;
}

}  // namespace norvale::servicedouble
