/*
 * Reduces a device scope key to one hash that all spellings of the same origin and user share. The
 * constructor splits the key at its bar, checks the user id, lets canonicalOrigin validate and
 * normalise the origin, and hashes the two behind a fixed prefix. Parsing relies on refuse not
 * returning: each step takes for granted that the checks before it passed.
 */
#include "features/recording/spool/RetainedSpoolScope.h"

#include <charconv>
#include <optional>

#include "base/crypto/Sha256.h"
#include "base/crypto/UUID.h"
#include "features/recording/spool/SpoolFailures.h"
#include "platform/audio/AudioCaptureFailure.h"

namespace norvale {
namespace {

using spool::refuse;

// Only ASCII letters are changed, so the result, and with it the hash, does not depend on the
// locale.
std::string lowercased(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

bool isSchemeCharacter(char c, bool first) {
  const bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
  if (first) return letter;
  return letter || (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.';
}

// A host of a name or an IPv4 address: letters, digits, "-", "." and "_".
// Bracketed IPv6 and percent-encoded hosts are not service origins here.
bool isPlainHost(std::string_view host) {
  if (host.empty()) return false;
  for (char c : host) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                    c == '-' || c == '.' || c == '_';
    if (!ok) return false;
  }
  return true;
}

// The canonical origin of `text`: "scheme://host[:port]".
std::string canonicalOrigin(std::string_view text) {
  const std::size_t colon = text.find(':');
  if (colon == std::string_view::npos || colon == 0) refuse();
  for (std::size_t i = 0; i < colon; ++i) {
    if (!isSchemeCharacter(text[i], i == 0)) refuse();
  }
  const std::string scheme = lowercased(text.substr(0, colon));
  std::string_view rest = text.substr(colon + 1);
  if (rest.substr(0, 2) != "//") refuse();
  rest.remove_prefix(2);
  // Query and fragment count as present even when empty.
  if (rest.find_first_of("?#") != std::string_view::npos) refuse();
  const std::size_t slash = rest.find('/');
  // Without a slash the count is npos, and substr then takes all that is left; the split at the
  // port colon works the same way.
  std::string_view authority = rest.substr(0, slash);
  if (slash != std::string_view::npos && rest.substr(slash) != "/") refuse();
  if (authority.find('@') != std::string_view::npos) refuse();

  std::optional<unsigned> port;
  const std::size_t portColon = authority.find(':');
  std::string_view hostText = authority.substr(0, portColon);
  if (portColon != std::string_view::npos) {
    const std::string_view digits = authority.substr(portColon + 1);
    // Five digits at most keep the value below 100000, so it cannot overflow. Leading zeros within
    // that length are harmless: "00443" becomes 443.
    if (digits.empty() || digits.size() > 5) refuse();
    unsigned value = 0;
    const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    // from_chars stops at the first character that is no digit, so the end must be compared too,
    // or "80x" would pass as 80.
    if (error != std::errc() || end != digits.data() + digits.size()) refuse();
    if (value < 1 || value > 65535) refuse();
    port = value;
  }
  if (!isPlainHost(hostText)) refuse();
  const std::string host = lowercased(hostText);

  unsigned defaultPort = 0;
  if (scheme == "https") {
    defaultPort = 443;
  } else if (scheme == "http" && host == "127.0.0.1") {
    defaultPort = 80;
  } else {
    refuse();
  }
  std::string origin = scheme + "://" + host;
  // https with 443 loses its port and with 8443 keeps ":8443". The default belongs to the scheme,
  // so http on 443 keeps its port.
  if (port && *port != defaultPort) origin += ":" + std::to_string(*port);
  return origin;
}

}  // namespace

RetainedSpoolScope::RetainedSpoolScope(std::string_view deviceScopeKey) {
  const std::size_t bar = deviceScopeKey.find('|');
  if (bar == std::string_view::npos) refuse();
  const std::string_view originText = deviceScopeKey.substr(0, bar);
  const std::string_view user = deviceScopeKey.substr(bar + 1);
  if (user.find('|') != std::string_view::npos) refuse();
  if (!crypto::UUID::isCanonical(user)) refuse();
  const std::string origin = canonicalOrigin(originText);
  // Neither a newline nor a bar can occur in a checked origin or id, so two different pairs cannot
  // form the same text. Changing any part of this text would cut existing spools off from their
  // scope.
  hash_ = crypto::sha256Hex("quorel.audio-spool.scope.v1\n" + origin + "|" + std::string(user));
}

// Uses the private default constructor because origin and user cannot be recovered from a hash, so
// there is nothing to parse.
RetainedSpoolScope RetainedSpoolScope::fromHash(std::string hash) {
  RetainedSpoolScope scope;
  scope.hash_ = std::move(hash);
  return scope;
}

}  // namespace norvale
