#include <gtest/gtest.h>

#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "base/files/LaunchEnvironment.h"
#include "features/account/login/OAuthFailure.h"
#include "features/account/login/OAuthStart.h"
#include "features/launch/rules/NativeLaunchConfiguration.h"
#include "features/session/rules/NativeSessionClient.h"
#include "features/session/rules/SessionFailure.h"

namespace norvale {
namespace {

// 2026-01-02T03:04:05Z, five minutes before the offer below expires.
constexpr Nanoseconds kOriginRulesNow = std::chrono::seconds(1767323045);

// The origin the launch configuration makes of a production override, or
// nothing when it refuses it.
std::optional<std::string> launchVerdict(const std::string& url) {
  try {
    const NativeLaunchConfiguration configuration(
        launchEnvironmentFrom(
            {{"NORVALE_API_URL", url}, {"NORVALE_WORKSPACE_MODE", "PERSONAL_DISCOVERY"}}),
        nlohmann::json::object(), false);
    return configuration.origin();
  } catch (const SessionFailure& failure) {
    EXPECT_EQ(failure.kind(), SessionFailure::Kind::invalidConfiguration);
    return std::nullopt;
  }
}

// The origin the session client talks to, or nothing when it refuses it.
std::optional<std::string> sessionVerdict(const std::string& url) {
  try {
    return NativeSessionClient::normalizedOrigin(url);
  } catch (const SessionFailure& failure) {
    EXPECT_EQ(failure.kind(), SessionFailure::Kind::invalidConfiguration);
    return std::nullopt;
  }
}

// Whether a login start reply may send the browser to `url` (for Google).
bool authorizationVerdict(const std::string& url) {
  try {
    OAuthStart::fromReply({{"flow_id", "3f2b8c1e-9a4d-4e6f-8b7a-1c2d3e4f5a6b"},
                           {"authorization_url", url},
                           {"expires_at", "2026-01-02T03:09:05Z"}},
                          OAuthProvider::google, kOriginRulesNow);
    return true;
  } catch (const OAuthFailure& failure) {
    EXPECT_EQ(failure.kind(), OAuthFailure::Kind::invalidResponse);
    return false;
  }
}

struct OriginRulesCase {
  std::string url;
  std::optional<std::string> launch;   // the normalised origin; nothing: refused
  std::optional<std::string> session;  // the normalised origin; nothing: refused
  bool authorization;                  // accepted as the login page
};

// The three checks share one URL grammar and differ only where their jobs do:
// the service origin (launch and session) is a bare origin, the login page a
// full https URL on one fixed host. Rows that refuse everywhere show the
// shared grammar.
TEST(OriginRules, TheThreeURLChecksDifferOnlyWhereTheirJobsDo) {
  const std::string g = "https://accounts.google.com";
  const std::string page = "/o/oauth2/v2/auth";
  const std::optional<std::string> refused;
  const std::vector<OriginRulesCase> cases = {
      // An origin has no path; the login page must have its own.
      {g, g, g, false},
      {g + "/", g, g, false},
      {g + page, refused, refused, true},
      {g + "/o/oauth2/v2/%61uth", refused, refused, true},  // decoded before comparing
      // Only the login page may carry a query, and nobody a fragment.
      {g + page + "?client_id=abc&redirect_uri=https%3A%2F%2Fx", refused, refused, true},
      {g + "/?client_id=abc", refused, refused, false},
      {g + "?", refused, refused, false},
      {g + page + "?a=%zz", refused, refused, false},
      {g + "#", refused, refused, false},
      {g + page + "#top", refused, refused, false},
      // Nobody takes user information.
      {"https://user@accounts.google.com", refused, refused, false},
      {"https://user:secret@accounts.google.com" + page, refused, refused, false},
      {"https://@accounts.google.com" + page, refused, refused, false},
      // Origins are case-insensitive and normalised to lower case; the login
      // page's scheme and host are compared exactly.
      {"HTTPS://Accounts.Google.COM", g, g, false},
      {"HTTPS://accounts.google.com" + page, refused, refused, false},
      {"https://ACCOUNTS.google.com" + page, refused, refused, false},
      // Plain http: never for launch in production nor for the login page;
      // the session client takes it for the loopback address only, and drops
      // http's default port there.
      {"http://accounts.google.com", refused, refused, false},
      {"http://accounts.google.com" + page, refused, refused, false},
      {"http://127.0.0.1:4317", refused, "http://127.0.0.1:4317", false},
      {"http://127.0.0.1:80", refused, "http://127.0.0.1", false},
      {"HTTP://127.0.0.1", refused, "http://127.0.0.1", false},
      // Ports: origins keep any port but https's 443; the login page allows
      // 443 only, and reads ":" without digits as no port.
      {g + ":443", g, g, false},
      {g + ":443" + page, refused, refused, true},
      {g + ":0443", g, g, false},
      {g + ":000443", g, refused, false},  // the session client reads five digits at most
      {g + ":000443" + page, refused, refused, true},
      {g + ":8443", g + ":8443", g + ":8443", false},
      {g + ":8443" + page, refused, refused, false},
      {g + ":80", g + ":80", g + ":80", false},
      {g + ":", refused, refused, false},
      {g + ":" + page, refused, refused, true},
      {g + ":0", refused, refused, false},
      {g + ":65536", refused, refused, false},
      {g + ":65536" + page, refused, refused, false},
      {g + ":4294967739" + page, refused, refused, false},  // 2^32 + 443
      {g + ":x", refused, refused, false},
      // Percent-encoding: an origin must be plain text; the login page's host
      // is decoded before it is compared.
      {"https://accounts.%67oogle.com", refused, refused, false},
      {"https://accounts.%67oogle.com" + page, refused, refused, true},
      {"https://accounts.%6" + page, refused, refused, false},
      // IP literals.
      {"https://[::1]", "https://[::1]", "https://[::1]", false},
      {"https://[2001:DB8::7]:8443/", "https://[2001:db8::7]:8443", "https://[2001:db8::7]:8443",
       false},
      {"https://[::1]" + page, refused, refused, false},
      {"https://[::1", refused, refused, false},
      {"https://[::1]x", refused, refused, false},
      {"https://[::g]" + page, refused, refused, false},
      // No scheme, no authority, no host.
      {"", refused, refused, false},
      {"accounts.google.com", refused, refused, false},
      {"//accounts.google.com" + page, refused, refused, false},
      {"https:accounts.google.com" + page, refused, refused, false},
      {"https:/accounts.google.com" + page, refused, refused, false},
      {"1https://accounts.google.com", refused, refused, false},
      {"https://", refused, refused, false},
      {"https://:443", refused, refused, false},
      {"https://accounts.google.com\\@evil.test" + page, refused, refused, false},
      {"https://accounts.google.com " + page, refused, refused, false},
  };
  for (const OriginRulesCase& c : cases) {
    SCOPED_TRACE(c.url);
    EXPECT_EQ(launchVerdict(c.url), c.launch);
    EXPECT_EQ(sessionVerdict(c.url), c.session);
    EXPECT_EQ(authorizationVerdict(c.url), c.authorization);
  }
}

}  // namespace
}  // namespace norvale
