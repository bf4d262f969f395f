/*
 * Extracts the one-time code from the raw head of the browser's redirect, accepting one narrow
 * form of request and refusing everything else. code() works from the outside in: size, encoding
 * and ending, then the request line, the two query items and the header fields. The helpers build
 * on that order, as decoding relies on the query having been checked. Every refusal goes through
 * refuse() and looks the same to the caller; accepted() turns it into an empty result.
 */
#include "features/account/login/OAuthCallback.h"

#include <optional>
#include <set>
#include <vector>

#include "base/text/ASCII.h"
#include "features/account/login/OAuthFailure.h"
#include "features/account/login/OAuthReplyChecks.h"

namespace norvale {
namespace {

// Being noreturn, it lets callers dereference an optional right after the check that refuses an
// empty one.
[[noreturn]] void refuse() {
  throw OAuthFailure(OAuthFailure::Kind::invalidCallback);
}

// Well-formed UTF-8 (RFC 3629): no overlong forms, no surrogates, nothing
// above U+10FFFF, no truncated sequence.
bool isValidUTF8(std::string_view text) {
  std::size_t i = 0;
  const std::size_t n = text.size();
  auto at = [&](std::size_t k) { return static_cast<unsigned char>(text[k]); };
  // Includes the bounds check, so the later looks at byte i + 1 are in range once this has passed.
  auto continuation = [&](std::size_t k) { return k < n && (at(k) & 0xC0) == 0x80; };
  while (i < n) {
    const unsigned char c = at(i);
    if (c < 0x80) {
      i += 1;
    } else if (c >= 0xC2 && c < 0xE0) {
      if (!continuation(i + 1)) return false;
      i += 2;
    } else if (c >= 0xE0 && c < 0xF0) {
      if (!continuation(i + 1) || !continuation(i + 2)) return false;
      // E0 80 80 would be an overlong form; the first valid sequence is E0 A0 80, which is U+0800.
      if (c == 0xE0 && at(i + 1) < 0xA0) return false;
      // ED A0 80 would be U+D800, the first surrogate.
      if (c == 0xED && at(i + 1) >= 0xA0) return false;
      i += 3;
    } else if (c >= 0xF0 && c < 0xF5) {
      if (!continuation(i + 1) || !continuation(i + 2) || !continuation(i + 3)) return false;
      if (c == 0xF0 && at(i + 1) < 0x90) return false;
      // F4 8F BF BF is U+10FFFF, the last code point, so a second byte of 90 or more is too high.
      if (c == 0xF4 && at(i + 1) >= 0x90) return false;
      i += 4;
    } else {
      // Stray continuation bytes, C0 and C1, which could only start overlong forms, and F5
      // upwards.
      return false;
    }
  }
  return true;
}

// Keeps empty pieces, so "a&&b" gives "a", "" and "b", and the result has at least one piece. The
// separator must not be empty, or the loop would not advance. The pieces are views into the
// caller's text.
std::vector<std::string_view> split(std::string_view text, std::string_view separator) {
  std::vector<std::string_view> pieces;
  std::size_t from = 0;
  while (true) {
    const std::size_t at = text.find(separator, from);
    if (at == std::string_view::npos) {
      pieces.push_back(text.substr(from));
      return pieces;
    }
    pieces.push_back(text.substr(from, at - from));
    from = at + separator.size();
  }
}

using ascii::isHexDigit;

using login::hexValue;

// The characters RFC 3986 allows in a query besides percent-encodings:
// unreserved, sub-delims, ":", "@", "/" and "?".
bool isQueryCharacter(char c) {
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
  return std::string_view("-._~!$&'()*+,;=:@/?").find(c) != std::string_view::npos;
}

// The query must be made of query characters and well-formed percent-encodings,
// as a strict URL parser demands.
bool isWellFormedQuery(std::string_view query) {
  for (std::size_t i = 0; i < query.size(); ++i) {
    const char c = query[i];
    if (c == '%') {
      // In "%4" the index 0 + 2 reaches the size 2, so it is refused; "%41" has size 3 and passes.
      if (i + 2 >= query.size()) return false;
      if (!isHexDigit(query[i + 1]) || !isHexDigit(query[i + 2])) return false;
      i += 2;
    } else if (!isQueryCharacter(c)) {
      return false;
    }
  }
  return true;
}

// Percent-decodes a well-formed query piece; nothing when the result is not
// UTF-8. "+" stays "+": only form decoding turns it into a space.
std::optional<std::string> percentDecodedUTF8(std::string_view piece) {
  std::string decoded;
  decoded.reserve(piece.size());
  for (std::size_t i = 0; i < piece.size(); ++i) {
    if (piece[i] == '%') {
      // Reads two characters ahead without a bounds check, so isWellFormedQuery() must have passed
      // first. Splitting at "&" and "=" cannot cut an escape, since neither is a hex digit.
      decoded.push_back(static_cast<char>(hexValue(piece[i + 1]) * 16 + hexValue(piece[i + 2])));
      i += 2;
    } else {
      decoded.push_back(piece[i]);
    }
  }
  // Checked on the decoded bytes, because one character can span several escapes: "%C3%A9" is
  // valid, "%C3" alone is not.
  if (!isValidUTF8(decoded)) return std::nullopt;
  return decoded;
}

struct QueryItem {
  std::string name;
  std::optional<std::string> value;  // nothing when the item has no "="
};

bool isBase64URLCharacter(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' ||
         c == '-';
}

// The horizontal white space that is trimmed from a field value: tab and the
// Unicode space separators (general category Zs).
constexpr std::string_view kHorizontalSpaces[] = {"\t",           " ",
                                                  "\xC2\xA0",     "\xE1\x9A\x80",
                                                  "\xE2\x80\x80", "\xE2\x80\x81",
                                                  "\xE2\x80\x82", "\xE2\x80\x83",
                                                  "\xE2\x80\x84", "\xE2\x80\x85",
                                                  "\xE2\x80\x86", "\xE2\x80\x87",
                                                  "\xE2\x80\x88", "\xE2\x80\x89",
                                                  "\xE2\x80\x8A", "\xE2\x80\xAF",
                                                  "\xE2\x81\x9F", "\xE3\x80\x80"};

// No entry in the table is the beginning of another, so the order of the table does not matter.
std::size_t leadingSpaceLength(std::string_view text) {
  for (std::string_view space : kHorizontalSpaces) {
    if (text.starts_with(space)) return space.size();
  }
  return 0;
}

std::size_t trailingSpaceLength(std::string_view text) {
  for (std::string_view space : kHorizontalSpaces) {
    if (text.ends_with(space)) return space.size();
  }
  return 0;
}

std::string_view trimmed(std::string_view text) {
  while (std::size_t length = leadingSpaceLength(text)) text.remove_prefix(length);
  while (std::size_t length = trailingSpaceLength(text)) text.remove_suffix(length);
  return text;
}

std::string asciiLowercased(std::string_view text) {
  std::string lowered(text);
  for (char& c : lowered) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return lowered;
}

}  // namespace

std::string OAuthCallback::code(std::string_view header, std::uint16_t port,
                                std::string_view flowID) {
  // Comes first, so that the scans below work on a bounded amount of text.
  if (header.size() > maximumHeadBytes) refuse();
  if (!isValidUTF8(header)) refuse();
  if (!header.ends_with("\r\n\r\n")) refuse();

  const std::vector<std::string_view> lines = split(header, "\r\n");
  const std::vector<std::string_view> requestLine = split(lines.front(), " ");
  // A doubled space adds an empty piece and makes four, so it is refused.
  if (requestLine.size() != 3) refuse();
  if (requestLine[0] != "GET" || requestLine[2] != "HTTP/1.1") refuse();
  const std::string_view target = requestLine[1];
  if (!target.starts_with("/callback?")) refuse();

  // The target begins "/callback?", so the path is "/callback" and the query
  // runs to the fragment, which must not exist.
  if (target.find('#') != std::string_view::npos) refuse();
  const std::string_view query = target.substr(std::string_view("/callback?").size());
  if (!isWellFormedQuery(query)) refuse();

  std::vector<QueryItem> items;
  for (std::string_view piece : split(query, "&")) {
    QueryItem item;
    const std::size_t equals = piece.find('=');
    // Names and values are decoded after the splitting, so an encoded "&" or "=" stays part of its
    // piece. Without "=", the position is npos and the whole piece becomes the name.
    std::optional<std::string> name = percentDecodedUTF8(piece.substr(0, equals));
    if (!name) refuse();
    item.name = std::move(*name);
    if (equals != std::string_view::npos) {
      item.value = percentDecodedUTF8(piece.substr(equals + 1));
      if (!item.value) refuse();
    }
    items.push_back(std::move(item));
  }
  // An empty piece counts as an item, so a trailing "&" is refused here as well.
  if (items.size() != 2) refuse();
  // Pointers into items, which does not grow any more from here on.
  const QueryItem* flowItem = nullptr;
  const QueryItem* codeItem = nullptr;
  for (const QueryItem& item : items) {
    if (item.name == "flow_id" && !flowItem) {
      flowItem = &item;
    } else if (item.name == "one_time_code" && !codeItem) {
      codeItem = &item;
    } else {
      // Takes unknown names and repeated ones. With exactly two items, both pointers are therefore
      // set after the loop.
      refuse();
    }
  }
  if (!flowItem->value || *flowItem->value != flowID) refuse();
  if (!codeItem->value || codeItem->value->size() != 43) refuse();
  for (char c : *codeItem->value) {
    if (!isBase64URLCharacter(c)) refuse();
  }

  std::set<std::string> seen;
  std::optional<std::string_view> host;
  std::optional<std::string_view> contentLength;
  bool transferEncoding = false;
  // The final "\r\n\r\n" leaves two empty strings after the last field line.
  for (std::size_t i = 1; i + 2 < lines.size(); ++i) {
    const std::string_view line = lines[i];
    const std::size_t colon = line.find(':');
    // Also refuses an empty line in the middle of the head, so nothing can follow a first blank
    // line.
    if (colon == std::string_view::npos) refuse();
    if (line.starts_with(' ') || line.starts_with('\t')) refuse();
    std::string name = asciiLowercased(line.substr(0, colon));
    const std::string_view value = trimmed(line.substr(colon + 1));
    // Compared in lower case, so "Host" and "host" count as the same field and the second is
    // refused.
    if (!seen.insert(name).second) refuse();
    if (name == "host") host = value;
    if (name == "transfer-encoding") transferEncoding = true;
    if (name == "content-length") contentLength = value;
  }
  if (!host || *host != "127.0.0.1:" + std::to_string(port)) refuse();
  if (transferEncoding) refuse();
  // Compared as text, so "00" or an empty value is refused too.
  if (contentLength && *contentLength != "0") refuse();
  return *codeItem->value;
}

std::optional<std::string> OAuthCallback::accepted(std::string_view header, std::uint16_t port,
                                                   std::string_view flowID) {
  try {
    // Only an OAuthFailure becomes an empty result; other exceptions, such as a failed allocation,
    // still reach the caller.
    return code(header, port, flowID);
  } catch (const OAuthFailure&) {
    return std::nullopt;
  }
}

}  // namespace norvale
