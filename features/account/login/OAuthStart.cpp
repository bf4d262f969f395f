/*
 * Turns the service's start reply into an OAuthStart or throws. fromReply checks the keys, the
 * flow id, the general form of the URL, the expiry and last the provider's own host and path, and
 * the first check that fails decides the kind. An offer that is both out of time and on the wrong
 * host is therefore reported as expired. parseURL splits the URL and decodes host and path once,
 * and the later checks use those parts.
 */
#include "features/account/login/OAuthStart.h"

#include <limits>
#include <nlohmann/json.hpp>
#include <optional>
#include <string_view>
#include <vector>

#include "base/crypto/UUID.h"
#include "base/json/BridgeValues.h"
#include "base/text/ASCII.h"
#include "base/text/InternetDateTime.h"
#include "base/text/URLParts.h"
#include "features/account/login/OAuthFailure.h"
#include "features/account/login/OAuthReplyChecks.h"

namespace norvale {
namespace {

using namespace std::chrono_literals;

constexpr std::size_t kMaximumURLBytes = 20000;
constexpr Nanoseconds kLongestOffer = 660s;

using login::invalid;
[[noreturn]] void expired() {
  throw OAuthFailure(OAuthFailure::Kind::expired);
}

using ascii::isDigit;
using ascii::isHexDigit;

using login::hexValue;

// Only called on text the URL splitter has found well formed.
std::string percentDecodedBytes(std::string_view text) {
  std::string decoded;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%') {
      // "%2F" gives 2 * 16 + 15 = 47, the slash. Both digits are read without a bounds check,
      // which relies on the splitter having refused a truncated escape.
      decoded.push_back(static_cast<char>(hexValue(text[i + 1]) * 16 + hexValue(text[i + 2])));
      i += 2;
    } else {
      decoded.push_back(text[i]);
    }
  }
  return decoded;
}

// What an authorisation page's URL is checked on: its parts as RFC 3986 reads
// them, the host and path percent-decoded.
struct AuthorizationURL {
  // scheme and port are views and own nothing, so the text behind them must outlive this value;
  // host and path are strings because decoding makes new text.
  std::string_view scheme;
  bool hasUserInfo = false;
  std::string host;
  std::optional<std::string_view> port;  // nothing also for ":" without digits
  std::string path;
  bool hasFragment = false;
};

std::optional<AuthorizationURL> parseURL(std::string_view text) {
  const std::optional<URLParts> parts = splitURL(text);
  if (!parts) return std::nullopt;
  if (parts->ipLiteral) {
    // Skips the brackets: for "[::1]" the loop sees "::1". Literals of the "v1." form fail on the
    // "v", which is no hexadecimal digit.
    for (char c : parts->host.substr(1, parts->host.size() - 2)) {
      if (!isHexDigit(c) && c != ':' && c != '.') return std::nullopt;
    }
  }
  AuthorizationURL url;
  url.scheme = parts->scheme;
  url.hasUserInfo = parts->userInfo.has_value();
  url.host = percentDecodedBytes(parts->host);
  if (parts->port && !parts->port->empty()) url.port = parts->port;
  url.path = percentDecodedBytes(parts->path);
  url.hasFragment = parts->fragment.has_value();
  return url;
}

// Without a port https uses 443, so a missing port and a written 443 mean the same.
bool hasAllowedPort(const AuthorizationURL& url) {
  return !url.port || portNumber(*url.port) == 443;
}

// The offer's expiry as time since the Unix epoch: the strict RFC 3339 form,
// within the range a count of nanoseconds holds.
std::optional<Nanoseconds> parseInternetDateTime(std::string_view text) {
  const std::optional<InternetDateTime> parsed = InternetDateTime::parse(text);
  if (!parsed) return std::nullopt;
  const std::optional<std::int64_t> nanoseconds = parsed->unixNanoseconds();
  if (!nanoseconds) return std::nullopt;
  return Nanoseconds(*nanoseconds);
}

// Drops empty pieces, so "//a//b/" gives "a" and "b". The loop also runs with from at the end of
// the path, where it finds nothing and stops. The pieces are views into path, which must outlive
// them.
std::vector<std::string_view> nonEmptyPieces(std::string_view path) {
  std::vector<std::string_view> pieces;
  std::size_t from = 0;
  while (from <= path.size()) {
    std::size_t slash = path.find('/', from);
    if (slash == std::string_view::npos) slash = path.size();
    if (slash > from) pieces.push_back(path.substr(from, slash - from));
    from = slash + 1;
  }
  return pieces;
}

}  // namespace

OAuthStart OAuthStart::fromReply(const nlohmann::json& reply, OAuthProvider provider,
                                 Nanoseconds now) {
  // Has to come first: at() throws an exception of the JSON library for a missing key, not an
  // OAuthFailure.
  if (!keys(reply, {"flow_id", "authorization_url", "expires_at"})) invalid();
  const nlohmann::json& flow = reply.at("flow_id");
  if (!flow.is_string()) invalid();
  const auto flowID = crypto::UUID::parse(flow.get_ref<const std::string&>());
  if (!flowID) invalid();

  const nlohmann::json& urlValue = reply.at("authorization_url");
  if (!urlValue.is_string()) invalid();
  const std::string& url = urlValue.get_ref<const std::string&>();
  // Checked before parsing, so an overlong URL is never split or decoded.
  if (url.size() > kMaximumURLBytes) invalid();
  const std::optional<AuthorizationURL> parts = parseURL(url);
  if (!parts) invalid();
  if (parts->scheme != "https" || parts->hasUserInfo || parts->hasFragment ||
      !hasAllowedPort(*parts)) {
    invalid();
  }

  const nlohmann::json& expiresAt = reply.at("expires_at");
  if (!expiresAt.is_string()) invalid();
  const std::optional<Nanoseconds> expiry =
      parseInternetDateTime(expiresAt.get_ref<const std::string&>());
  if (!expiry) expired();
  // The lower bound is exclusive and the upper inclusive: an offer ending at now is over, one
  // ending exactly 660 seconds later is still accepted.
  if (*expiry <= now || *expiry > now + kLongestOffer) expired();

  switch (provider) {
    case OAuthProvider::google:
      if (parts->host != googleHost || parts->path != "/o/oauth2/v2/auth") invalid();
      break;
    case OAuthProvider::microsoft: {
      if (parts->host != microsoftHost) invalid();
      const std::vector<std::string_view> pieces = nonEmptyPieces(parts->path);
      // The count is tested first because the other conditions index the pieces. The first piece
      // must be a tenant's UUID, so the shared "common" page is refused.
      if (pieces.size() != 4 || !crypto::UUID::parse(pieces[0]) || pieces[1] != "oauth2" ||
          pieces[2] != "v2.0" || pieces[3] != "authorize") {
        invalid();
      }
      break;
    }
  }
  // The flow id goes out in lower case whatever the reply used, and the URL as received, not
  // rebuilt from the decoded parts.
  return OAuthStart{flowID->lowercaseString(), url};
}

}  // namespace norvale
