#include "features/account/login/OAuthStart.h"

#include <limits>
#include <nlohmann/json.hpp>
#include <optional>
#include <string_view>
#include <vector>

#include "base/crypto/UUID.h"
#include "base/json/BridgeValues.h"
#include "base/text/ASCII.h"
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

bool hasAllowedPort(const AuthorizationURL& url) {
  return !url.port || portNumber(*url.port) == 443;
}

std::optional<int> digits(std::string_view text, std::size_t at, std::size_t count) {
  if (at + count > text.size()) return std::nullopt;
  int value = 0;
  for (std::size_t i = at; i < at + count; ++i) {
    if (!isDigit(text[i])) return std::nullopt;
    value = value * 10 + (text[i] - '0');
  }
  return value;
}

std::int64_t daysFromCivil(std::int64_t year, unsigned month, unsigned day) {
  year -= month <= 2;
  const std::int64_t era = (year >= 0 ? year : year - 399) / 400;
  const unsigned yearOfEra = static_cast<unsigned>(year - era * 400);
  const unsigned dayOfYear = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
  const unsigned dayOfEra = yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear;
  return era * 146097 + static_cast<std::int64_t>(dayOfEra) - 719468;
}

unsigned daysInMonth(int year, int month) {
  static constexpr unsigned kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  return month == 2 && leap ? 29 : kDays[month - 1];
}

// An RFC 3339 internet date-time ("2026-01-02T03:04:05.678Z" or with an
// offset "+09:00"), with or without fractional seconds, as time since the
// Unix epoch.
std::optional<Nanoseconds> parseInternetDateTime(std::string_view text) {
  const auto year = digits(text, 0, 4);
  const auto month = digits(text, 5, 2);
  const auto day = digits(text, 8, 2);
  const auto hour = digits(text, 11, 2);
  const auto minute = digits(text, 14, 2);
  const auto second = digits(text, 17, 2);
  if (!year || !month || !day || !hour || !minute || !second) return std::nullopt;
  if (text[4] != '-' || text[7] != '-' || text[10] != 'T' || text[13] != ':' || text[16] != ':') {
    return std::nullopt;
  }
  if (*month < 1 || *month > 12 || *day < 1 ||
      static_cast<unsigned>(*day) > daysInMonth(*year, *month) || *hour > 23 || *minute > 59 ||
      *second > 59) {
    return std::nullopt;
  }
  std::size_t at = 19;
  std::int64_t fraction = 0;
  if (at < text.size() && text[at] == '.') {
    ++at;
    const std::size_t first = at;
    std::int64_t scale = 100000000;
    while (at < text.size() && isDigit(text[at])) {
      fraction += (text[at] - '0') * scale;
      scale /= 10;
      ++at;
    }
    if (at == first) return std::nullopt;
  }
  std::int64_t offsetSeconds = 0;
  if (at < text.size() && text[at] == 'Z') {
    ++at;
  } else if (at < text.size() && (text[at] == '+' || text[at] == '-')) {
    const int sign = text[at] == '+' ? 1 : -1;
    const auto offsetHour = digits(text, at + 1, 2);
    const auto offsetMinute = digits(text, at + 4, 2);
    if (!offsetHour || !offsetMinute || text[at + 3] != ':' || *offsetHour > 23 ||
        *offsetMinute > 59) {
      return std::nullopt;
    }
    offsetSeconds = sign * (*offsetHour * 3600 + *offsetMinute * 60);
    at += 6;
  } else {
    return std::nullopt;
  }
  if (at != text.size()) return std::nullopt;
  const std::int64_t seconds =
      daysFromCivil(*year, static_cast<unsigned>(*month), static_cast<unsigned>(*day)) * 86400 +
      *hour * 3600 + *minute * 60 + *second - offsetSeconds;
  // Nanoseconds since the epoch reach only from 1677 to 2262; a time outside
  // cannot be an offer's expiry, and converting it would overflow.
  constexpr std::int64_t kLargestSeconds =
      std::numeric_limits<Nanoseconds::rep>::max() / 1'000'000'000 - 1;
  if (seconds > kLargestSeconds || seconds < -kLargestSeconds) return std::nullopt;
  return std::chrono::seconds(seconds) + Nanoseconds(fraction);
}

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
  if (!keys(reply, {"flow_id", "authorization_url", "expires_at"})) invalid();
  const nlohmann::json& flow = reply.at("flow_id");
  if (!flow.is_string()) invalid();
  const auto flowID = crypto::UUID::parse(flow.get_ref<const std::string&>());
  if (!flowID) invalid();

  const nlohmann::json& urlValue = reply.at("authorization_url");
  if (!urlValue.is_string()) invalid();
  const std::string& url = urlValue.get_ref<const std::string&>();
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
  if (*expiry <= now || *expiry > now + kLongestOffer) expired();

  switch (provider) {
    case OAuthProvider::google:
      if (parts->host != googleHost || parts->path != "/o/oauth2/v2/auth") invalid();
      break;
    case OAuthProvider::microsoft: {
      if (parts->host != microsoftHost) invalid();
      const std::vector<std::string_view> pieces = nonEmptyPieces(parts->path);
      if (pieces.size() != 4 || !crypto::UUID::parse(pieces[0]) || pieces[1] != "oauth2" ||
          pieces[2] != "v2.0" || pieces[3] != "authorize") {
        invalid();
      }
      break;
    }
  }
  return OAuthStart{flowID->lowercaseString(), url};
}

}  // namespace norvale
