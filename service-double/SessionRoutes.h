#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace norvale::servicedouble {

class ServiceDouble;
struct Request;

// The double's record of signed-in sessions: which refresh and access tokens
// it accepts and for which user. Refresh tokens rotate: each one works once.
// Tokens it issues are "access-N" and "refresh-N" (N counts up), so tests can
// tell them apart from the ones they registered. Thread-safe: handlers use it
// on the serving thread, tests on their own.
class SessionAccounts {
 public:
  void addRefreshToken(const std::string& token, const std::string& userID,
                       const std::string& pilotStatus = "NONE");
  void addAccessToken(const std::string& token, const std::string& userID);
  // Every access token accepted so far is refused from now on, as if it
  // had expired early on the service's side.
  void expireAccessTokens();
  bool hasRefreshToken(const std::string& token) const;

  // What GET /v1/users/me/profile answers for `userID`; a user without a
  // profile gets null name and e-mail.
  void setProfile(const std::string& userID, std::optional<std::string> displayName,
                  std::optional<std::string> displayEmail);
  struct Profile {
    std::optional<std::string> displayName;
    std::optional<std::string> displayEmail;
  };
  Profile profileOf(const std::string& userID) const;

  // The user whose live access token the request carries as its bearer.
  std::optional<std::string> userOf(const Request& request) const;

  // For the route handlers.
  struct Grant {
    std::string access;
    std::string refresh;
    std::string userID;
    std::string pilotStatus;
  };
  // Spends `refreshToken` and issues the next pair; nothing when the token
  // is unknown or spent.
  std::optional<Grant> rotate(const std::string& refreshToken);
  // Forgets the refresh token and the bearer of `request`; false when the
  // bearer is not a live access token.
  bool revoke(const Request& request, const std::string& refreshToken);

 private:
  struct Holder {
    std::string userID;
    std::string pilotStatus;
  };
  mutable std::mutex mutex_;
  std::map<std::string, Holder> refreshTokens_;
  std::map<std::string, std::string> accessTokens_;
  std::map<std::string, Profile> profiles_;
  unsigned issued_ = 0;
};

// Installs the token endpoints:
//   POST /v1/auth/refresh  {"refresh_token"} -> the five-key grant, or 401
//   POST /v1/auth/logout   bearer + {"refresh_token"} -> {"revoked": true}, or 401
//   GET  /v1/users/me/profile  bearer -> {"user_id","display_name","display_email"}, or 401
// and gives the accounts they serve, for tests to register tokens in.
std::shared_ptr<SessionAccounts> installSessionRoutes(ServiceDouble& service);

}  // namespace norvale::servicedouble
