/*
 * Cuts a URL into views of its components and turns port digits into a number. splitURL takes the
 * scheme off the front, then the fragment and the query off the back, and last parts the authority
 * from the path and takes the authority apart. Each piece outside the brackets of an IP literal
 * goes through a character check, and the first failure ends the call with nullopt. portNumber
 * stands apart: splitURL judges a port by its digits, not by its range.
 */
#include "base/text/URLParts.h"

#include "base/text/ASCII.h"

namespace norvale {
namespace {

using ascii::isAlpha;
using ascii::isDigit;
using ascii::isHexDigit;
using ascii::isUnreserved;

bool isSubDelim(char c) {
  // The view leaves out the literal's terminating NUL, so a NUL character in the text does not
  // count as a delimiter.
  return std::string_view("!$&'()*+,;=").find(c) != std::string_view::npos;
}

// Every character is allowed by `allowed` or starts a well-formed
// percent-encoding.
template <class Allowed>
bool wellFormed(std::string_view text, Allowed allowed) {
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%') {
      // Both hex digits must lie inside the text: "%4" has size 2 and fails at i = 0, while "%41"
      // has size 3 and passes.
      if (i + 2 >= text.size() || !isHexDigit(text[i + 1]) || !isHexDigit(text[i + 2]))
        return false;
      i += 2;
    } else if (!allowed(text[i])) {
      return false;
    }
  }
  return true;
}

bool isPathCharacter(char c) {
  return isUnreserved(c) || isSubDelim(c) || c == ':' || c == '@' || c == '/';
}

bool isQueryCharacter(char c) {
  return isPathCharacter(c) || c == '?';
}

bool isSchemeText(std::string_view scheme) {
  if (scheme.empty() || !isAlpha(scheme.front())) return false;
  for (char c : scheme)
    if (!isAlpha(c) && !isDigit(c) && c != '+' && c != '-' && c != '.') return false;
  return true;
}

}  // namespace

std::optional<URLParts> splitURL(std::string_view text) {
  URLParts parts;
  const std::size_t colon = text.find(':');
  if (colon == std::string_view::npos) return std::nullopt;
  parts.scheme = text.substr(0, colon);
  if (!isSchemeText(parts.scheme)) return std::nullopt;
  std::string_view rest = text.substr(colon + 1);

  // The fragment starts at the first "#", the query at the first "?" before
  // it: neither may appear earlier, in the authority or the path.
  const std::size_t hash = rest.find('#');
  if (hash != std::string_view::npos) {
    parts.fragment = rest.substr(hash + 1);
    if (!wellFormed(*parts.fragment, isQueryCharacter)) return std::nullopt;
    rest = rest.substr(0, hash);
  }
  const std::size_t question = rest.find('?');
  if (question != std::string_view::npos) {
    parts.query = rest.substr(question + 1);
    if (!wellFormed(*parts.query, isQueryCharacter)) return std::nullopt;
    rest = rest.substr(0, question);
  }
  if (!rest.starts_with("//")) return std::nullopt;  // no authority, so no host
  rest.remove_prefix(2);
  const std::size_t slash = rest.find('/');
  std::string_view authority = rest.substr(0, slash);
  parts.path = slash == std::string_view::npos ? std::string_view() : rest.substr(slash);
  if (!wellFormed(parts.path, isPathCharacter)) return std::nullopt;

  // The path is already cut off, so an "@" in it cannot count here. Taking the user information
  // off first also keeps its ":" from being read as the port's: "u:p@h:1" leaves "h:1".
  const std::size_t at = authority.rfind('@');
  if (at != std::string_view::npos) {
    parts.userInfo = authority.substr(0, at);
    auto allowed = [](char c) { return isUnreserved(c) || isSubDelim(c) || c == ':'; };
    if (!wellFormed(*parts.userInfo, allowed)) return std::nullopt;
    authority = authority.substr(at + 1);
  }
  if (authority.starts_with('[')) {
    // Colons inside the brackets belong to the address, so a port is looked for only after the
    // "]": "[::1]:443" gives the host "[::1]" and leaves ":443".
    const std::size_t close = authority.find(']');
    if (close == std::string_view::npos) return std::nullopt;
    parts.host = authority.substr(0, close + 1);
    parts.ipLiteral = true;
    const std::string_view after = authority.substr(close + 1);
    if (!after.empty()) {
      if (after.front() != ':') return std::nullopt;
      parts.port = after.substr(1);
    }
  } else {
    const std::size_t portColon = authority.find(':');
    parts.host = authority.substr(0, portColon);
    if (portColon != std::string_view::npos) parts.port = authority.substr(portColon + 1);
    auto allowed = [](char c) { return isUnreserved(c) || isSubDelim(c); };
    if (!wellFormed(parts.host, allowed)) return std::nullopt;
  }
  // An empty port passes. "h:1:2" was cut at its first colon, so its port is "1:2" and fails here
  // on the second.
  if (parts.port) {
    for (char c : *parts.port)
      if (!isDigit(c)) return std::nullopt;
  }
  return parts;
}

std::optional<std::uint16_t> portNumber(std::string_view digits) {
  if (digits.empty()) return std::nullopt;
  std::uint32_t value = 0;
  for (char c : digits) {
    if (!isDigit(c)) return std::nullopt;
    // Stops past the range, so no run of digits can overflow.
    value = value * 10 + static_cast<std::uint32_t>(c - '0');
    if (value > 65535) return std::nullopt;
  }
  if (value < 1) return std::nullopt;
  return static_cast<std::uint16_t>(value);
}

}  // namespace norvale
