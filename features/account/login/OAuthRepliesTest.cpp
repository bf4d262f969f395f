/*
 * Checks the proof key derivation and the readers of the two login replies, the start reply and
 * the token reply. startReply and tokenReply build valid JSON, and the refusal tests change it or
 * pass other values in its place, then compare the kind of the failure. Time is fixed by kNow,
 * which is passed to the reader, so the expiry cases do not depend on the clock.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "features/account/login/OAuthFailure.h"
#include "features/account/login/OAuthPKCE.h"
#include "features/account/login/OAuthStart.h"
#include "features/account/login/OAuthTokensReply.h"

namespace norvale {
namespace {

using namespace std::chrono_literals;
using Kind = OAuthFailure::Kind;

// 2026-01-02T03:04:05Z
constexpr Nanoseconds kNow = std::chrono::seconds(1767323045);
// Ends inside its query, so cases can append a further parameter or a fragment and leave host and
// path as they are.
const std::string kGoogleAuthURL =
    "https://accounts.google.com/o/oauth2/v2/"
    "auth?client_id=abc&redirect_uri=https%3A%2F%2Fx&state=s";
const std::string kTenant = "72f988bf-86f1-41af-91ab-2d7cd011db47";

// Valid unless a case changes it. The flow id is in capitals so that the accepting test can see it
// turned to lower case, and the default expiry lies 300 seconds after kNow, within the 660
// allowed.
nlohmann::json startReply(const std::string& url,
                          const std::string& expiresAt = "2026-01-02T03:09:05Z") {
  return {{"flow_id", "3F2B8C1E-9A4D-4E6F-8B7A-1C2D3E4F5A6B"},
          {"authorization_url", url},
          {"expires_at", expiresAt}};
}

// Nothing means that the reply was accepted. An empty optional equals no Kind, so the comparison
// in the refusal test then fails as it should.
std::optional<Kind> startFailure(const nlohmann::json& reply, OAuthProvider provider) {
  try {
    OAuthStart::fromReply(reply, provider, kNow);
    return std::nullopt;
  } catch (const OAuthFailure& failure) {
    return failure.kind();
  }
}

// The first three bytes can be followed by hand: 116, 24, 223 split into the six-bit values 29, 1,
// 35, 31, which are "dBjf". The expected verifier also contains "-" and "_", the two characters in
// which this alphabet differs from plain base64.
TEST(OAuthPKCE, DerivesTheRFC7636Example) {
  const std::vector<std::uint8_t> bytes = {116, 24,  223, 180, 151, 153, 224, 37,  79,  250, 96,
                                           125, 216, 173, 187, 186, 22,  212, 37,  77,  105, 214,
                                           191, 240, 91,  88,  5,   88,  83,  132, 141, 121};
  const OAuthPKCE pkce = OAuthPKCE::fromBytes(bytes);
  EXPECT_EQ(pkce.verifier, "dBjftJeZ4CVP-mB92K27uhbUJU1p1r_wW1gFWFOEjXk");
  EXPECT_EQ(pkce.challenge, "E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM");
  const OAuthPKCE first = OAuthPKCE::random();
  EXPECT_EQ(first.verifier.size(), 43u);
  // Two draws of 32 random bytes are equal only by a practically impossible chance, so equality
  // points to a source that repeats itself.
  EXPECT_NE(first.verifier, OAuthPKCE::random().verifier);
}

TEST(OAuthStart, AcceptsTheProvidersAuthorisationPages) {
  struct Case {
    const char* name;
    OAuthProvider provider;
    nlohmann::json reply;
  };
  const std::string microsoft =
      "https://login.microsoftonline.com/" + kTenant + "/oauth2/v2.0/authorize?x=1";
  // "12:09:05+09:00" is 03:09:05Z, the default expiry written with an offset. 03:15:05Z is 660
  // seconds after kNow, the last instant accepted. The doubled slashes pass because empty path
  // pieces are dropped for Microsoft, while Google's path is compared as a whole.
  const std::vector<Case> cases = {
      {"google", OAuthProvider::google, startReply(kGoogleAuthURL)},
      {"port 443 written out", OAuthProvider::google,
       startReply("https://accounts.google.com:443/o/oauth2/v2/auth?a=b")},
      {"fractional seconds", OAuthProvider::google,
       startReply(kGoogleAuthURL, "2026-01-02T03:09:05.123456Z")},
      {"offset", OAuthProvider::google, startReply(kGoogleAuthURL, "2026-01-02T12:09:05+09:00")},
      {"660 s ahead", OAuthProvider::google, startReply(kGoogleAuthURL, "2026-01-02T03:15:05Z")},
      {"microsoft", OAuthProvider::microsoft, startReply(microsoft)},
      {"microsoft doubled slashes", OAuthProvider::microsoft,
       startReply("https://login.microsoftonline.com//" + kTenant + "//oauth2//v2.0/authorize")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const OAuthStart start = OAuthStart::fromReply(c.reply, c.provider, kNow);
    EXPECT_EQ(start.flowID, "3f2b8c1e-9a4d-4e6f-8b7a-1c2d3e4f5a6b");
    // The URL must come back exactly as received, with a written ":443" or doubled slashes kept.
    EXPECT_EQ(start.url, c.reply["authorization_url"].get<std::string>());
  }
}

// The expected kind matters as much as the refusal: a wrong shape or URL is invalidResponse, while
// an expiry string that cannot be read or lies outside the window is expired.
TEST(OAuthStart, RefusesEveryOtherReply) {
  struct Case {
    const char* name;
    OAuthProvider provider;
    nlohmann::json reply;
    Kind kind;
  };
  nlohmann::json extraKey = startReply(kGoogleAuthURL);
  extraKey["state"] = "x";
  nlohmann::json noExpiry = startReply(kGoogleAuthURL);
  noExpiry.erase("expires_at");
  nlohmann::json badFlow = startReply(kGoogleAuthURL);
  // The same digits without hyphens, which is not accepted as a UUID.
  badFlow["flow_id"] = "3f2b8c1e9a4d4e6f8b7a1c2d3e4f5a6b";
  nlohmann::json numericExpiry = startReply(kGoogleAuthURL);
  // This is kNow plus 300 seconds, a time that would be valid, so only the JSON type is wrong.
  numericExpiry["expires_at"] = 1767323345;
  // The window is tested at its edges: an expiry equal to kNow is too early and 03:15:06Z, 661
  // seconds ahead, too late. In the last two cases the offset pushes the time further out:
  // "-23:59" moves the end of 9999 into the next year in UTC, and "+23:59" moves the start of year
  // 0 into the year before. The Google host with a further domain behind it shows that the host
  // must match to its end.
  const std::vector<Case> cases = {
      {"extra key", OAuthProvider::google, extraKey, Kind::invalidResponse},
      {"expires_at missing", OAuthProvider::google, noExpiry, Kind::invalidResponse},
      {"flow id not a UUID", OAuthProvider::google, badFlow, Kind::invalidResponse},
      {"expiry not a string", OAuthProvider::google, numericExpiry, Kind::invalidResponse},
      {"not an object", OAuthProvider::google, nlohmann::json::array(), Kind::invalidResponse},
      {"port 8443", OAuthProvider::google,
       startReply("https://accounts.google.com:8443/o/oauth2/v2/auth"), Kind::invalidResponse},
      {"fragment", OAuthProvider::google, startReply(kGoogleAuthURL + "#x"), Kind::invalidResponse},
      {"user information", OAuthProvider::google,
       startReply("https://me@accounts.google.com/o/oauth2/v2/auth"), Kind::invalidResponse},
      {"scheme http", OAuthProvider::google,
       startReply("http://accounts.google.com/o/oauth2/v2/auth"), Kind::invalidResponse},
      {"scheme in upper case", OAuthProvider::google,
       startReply("HTTPS://accounts.google.com/o/oauth2/v2/auth"), Kind::invalidResponse},
      {"space in URL", OAuthProvider::google,
       startReply("https://accounts.google.com/o/oauth2/v2/auth?a=b c"), Kind::invalidResponse},
      {"other host", OAuthProvider::google,
       startReply("https://accounts.google.com.evil.example/o/oauth2/v2/auth"),
       Kind::invalidResponse},
      {"other path", OAuthProvider::google, startReply("https://accounts.google.com/o/oauth2/auth"),
       Kind::invalidResponse},
      {"google page for microsoft", OAuthProvider::microsoft, startReply(kGoogleAuthURL),
       Kind::invalidResponse},
      {"microsoft common tenant", OAuthProvider::microsoft,
       startReply("https://login.microsoftonline.com/common/oauth2/v2.0/authorize"),
       Kind::invalidResponse},
      {"URL over 20000 bytes", OAuthProvider::google,
       startReply(kGoogleAuthURL + "&pad=" + std::string(20000, 'a')), Kind::invalidResponse},
      {"expiry unparseable", OAuthProvider::google, startReply(kGoogleAuthURL, "tomorrow"),
       Kind::expired},
      {"expiry without zone", OAuthProvider::google,
       startReply(kGoogleAuthURL, "2026-01-02T03:09:05"), Kind::expired},
      {"expiry in the past", OAuthProvider::google,
       startReply(kGoogleAuthURL, "2026-01-02T03:04:04Z"), Kind::expired},
      {"expiry equal to now", OAuthProvider::google,
       startReply(kGoogleAuthURL, "2026-01-02T03:04:05Z"), Kind::expired},
      {"expiry 661 s ahead", OAuthProvider::google,
       startReply(kGoogleAuthURL, "2026-01-02T03:15:06Z"), Kind::expired},
      // Past the range of a 64-bit count of nanoseconds since 1970 (1677 to 2262).
      {"expiry far in the future", OAuthProvider::google,
       startReply(kGoogleAuthURL, "4667-01-02T12:09:05.123456+09:00"), Kind::expired},
      {"expiry in the last possible year", OAuthProvider::google,
       startReply(kGoogleAuthURL, "9999-12-31T23:59:59.999999999-23:59"), Kind::expired},
      {"expiry far in the past", OAuthProvider::google,
       startReply(kGoogleAuthURL, "0000-01-01T00:00:00+23:59"), Kind::expired},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(startFailure(c.reply, c.provider), c.kind);
  }
}

// A grant the reader accepts, with the user id in capitals so that the test can see it turned to
// lower case.
nlohmann::json tokenReply() {
  return {{"access_token", "access"},
          {"refresh_token", "refresh"},
          {"expires_in", 900},
          {"user_id", "0F8FAD5B-D9CB-469F-A165-70867728950E"},
          {"pilot_status", "ACTIVE"}};
}

TEST(OAuthTokensReply, ReadsAValidGrant) {
  const OAuthTokens tokens = oauthTokensFromReply(tokenReply());
  EXPECT_EQ(tokens.access, "access");
  EXPECT_EQ(tokens.refresh, "refresh");
  EXPECT_EQ(tokens.userID, "0f8fad5b-d9cb-469f-a165-70867728950e");
  EXPECT_EQ(tokens.pilotStatus, "ACTIVE");
}

// Each case replaces, removes or adds one key of a valid grant, so the refusal can be put down to
// that key.
TEST(OAuthTokensReply, RefusesEveryOtherReply) {
  struct Case {
    const char* name;
    const char* key;
    nlohmann::json value;  // null: the key is removed
  };
  // 899 and 900.5 lie on either side of the accepted 900, and "900" has the right digits in the
  // wrong type. The long refresh token has 20001 characters.
  const std::vector<Case> cases = {
      {"expires_in 899", "expires_in", 899},
      {"expires_in 900.5", "expires_in", 900.5},
      {"expires_in as text", "expires_in", "900"},
      {"pilot status in lower case", "pilot_status", "active"},
      {"empty access token", "access_token", ""},
      {"refresh token too long", "refresh_token", std::string(20001, 'r')},
      {"user id not a UUID", "user_id", "user"},
      {"access token not a string", "access_token", 7},
      {"key missing", "refresh_token", nullptr},
      {"extra key", "scope", "all"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    nlohmann::json reply = tokenReply();
    if (c.value.is_null()) {
      reply.erase(c.key);
    } else {
      // Replaces the value of a key that exists and adds one that does not, which is how "scope"
      // becomes a sixth key.
      reply[c.key] = c.value;
    }
    try {
      oauthTokensFromReply(reply);
      // Reached only when nothing was thrown. It records the failure without leaving the loop, so
      // the remaining cases still run.
      ADD_FAILURE() << "accepted";
    } catch (const OAuthFailure& failure) {
      EXPECT_EQ(failure.kind(), Kind::invalidResponse);
    }
  }
}

}  // namespace
}  // namespace norvale
