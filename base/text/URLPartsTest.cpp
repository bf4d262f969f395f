/*
 * Checks splitURL and portNumber against tables of inputs and expected results. The URL table
 * pairs each text with the full set of parts or with nothing for a refusal, and one loop compares
 * the components one by one. The port table does the same with a number or nothing. A new rule
 * needs only a new row, and the traced input tells which row failed.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/text/URLParts.h"

namespace norvale {
namespace {

using Piece = std::optional<std::string_view>;

// Both members hold views, which stay valid because the rows are built from string literals.
struct SplitCase {
  std::string_view url;
  std::optional<URLParts> parts;  // nothing: refused
};

URLParts splitParts(std::string_view scheme, Piece userInfo, std::string_view host, Piece port,
                    std::string_view path, Piece query, Piece fragment) {
  URLParts parts;
  parts.scheme = scheme;
  parts.userInfo = userInfo;
  parts.host = host;
  // Derived from the host, so a row cannot state a flag that disagrees with its brackets.
  parts.ipLiteral = host.starts_with('[');
  parts.port = port;
  parts.path = path;
  parts.query = query;
  parts.fragment = fragment;
  return parts;
}

TEST(URLParts, SplitsTheComponentsAsWrittenOrRefusesTheText) {
  // One name serves both uses in the table: as an absent component inside splitParts and as a
  // refused URL in place of the parts.
  constexpr auto none = std::nullopt;
  const std::vector<SplitCase> cases = {
      {"https://example.test", splitParts("https", none, "example.test", none, "", none, none)},
      {"https://u:p@example.test:8443/a/b?q=1&r#frag",
       splitParts("https", "u:p", "example.test", "8443", "/a/b", "q=1&r", "frag")},
      // Nothing is lower-cased or decoded.
      {"HTTPS://Example.TEST/%7Ea",
       splitParts("HTTPS", none, "Example.TEST", none, "/%7Ea", none, none)},
      {"https://ex%41mple.test", splitParts("https", none, "ex%41mple.test", none, "", none, none)},
      {"svn+ssh.1-x://h", splitParts("svn+ssh.1-x", none, "h", none, "", none, none)},
      // Present but empty is not absent.
      {"https://@h:/?#", splitParts("https", "", "h", "", "/", "", "")},
      {"https://", splitParts("https", none, "", none, "", none, none)},
      // The user information ends at the last "@".
      {"https://a@b@h", none},
      {"https://a%40b@h", splitParts("https", "a%40b", "h", none, "", none, none)},
      // "?" and "#" end the authority; "?" inside a fragment is text.
      {"https://h?x@y/z", splitParts("https", none, "h", none, "", "x@y/z", none)},
      {"https://h#a?b", splitParts("https", none, "h", none, "", none, "a?b")},
      {"https://h/p#a#b", none},
      // IP literals keep their brackets; only a port may follow them.
      {"https://[::1]", splitParts("https", none, "[::1]", none, "", none, none)},
      {"https://[2001:db8::7]:443/",
       splitParts("https", none, "[2001:db8::7]", "443", "/", none, none)},
      {"https://[::1", none},
      {"https://[::1]x", none},
      {"https://[::1]:x", none},
      // The port is digits only; its range is portNumber's business.
      {"https://h:99999", splitParts("https", none, "h", "99999", "", none, none)},
      {"https://h:-1", none},
      {"https://h:1:2", none},
      {"https://h: 1", none},
      // Percent-encodings must be complete.
      {"https://h/%", none},
      {"https://h/%4", none},
      {"https://h/%zz", none},
      {"https://h?%4g", none},
      {"https://h#%", none},
      {"https://u%@h", none},
      {"https://h%2", none},
      // Characters no component may hold raw.
      {"https://h/a b", none},
      {"https://h/\xE3\x81\x82", none},
      {"https://h\\evil.test", none},
      {"https://h/[x]", none},
      {"https://h<", none},
      // No scheme, a malformed scheme, no authority.
      {"", none},
      {"example.test", none},
      {"//example.test", none},
      {"://example.test", none},
      {"1http://h", none},
      {"ht_tp://h", none},
      {"https:example.test", none},
      {"https:/example.test", none},
      {"mailto:someone@example.test", none},
  };
  for (const SplitCase& c : cases) {
    SCOPED_TRACE(std::string(c.url));
    const std::optional<URLParts> actual = splitURL(c.url);
    // Has to be an ASSERT: were the text accepted against a row that expects a refusal, the
    // comparisons below would dereference an empty c.parts.
    ASSERT_EQ(actual.has_value(), c.parts.has_value());
    // Both sides are empty here, so the refusal was expected and there is nothing to compare.
    if (!actual) continue;
    EXPECT_EQ(actual->scheme, c.parts->scheme);
    EXPECT_EQ(actual->userInfo, c.parts->userInfo);
    EXPECT_EQ(actual->host, c.parts->host);
    EXPECT_EQ(actual->ipLiteral, c.parts->ipLiteral);
    EXPECT_EQ(actual->port, c.parts->port);
    EXPECT_EQ(actual->path, c.parts->path);
    EXPECT_EQ(actual->query, c.parts->query);
    EXPECT_EQ(actual->fragment, c.parts->fragment);
  }
}

// The long rows separate leading zeros from large values. Zeros keep the running value at 0
// however many there are, whereas "4294967739" is refused at its sixth digit, when the value
// reaches 429496. The row after it is 2^64 + 443, which would give 443 if a 64-bit sum wrapped
// around.
TEST(URLParts, ReadsPortsFromOneTo65535) {
  const std::vector<std::pair<std::string_view, std::optional<std::uint16_t>>> cases = {
      {"1", 1},
      {"443", 443},
      {"65535", 65535},
      {"0000443", 443},
      {"00000000000000000000065535", 65535},
      {"", std::nullopt},
      {"0", std::nullopt},
      {"000", std::nullopt},
      {"65536", std::nullopt},
      {"99999", std::nullopt},
      {"4294967739", std::nullopt},  // 2^32 + 443: no wrap-around to 443
      {"18446744073709552059", std::nullopt},
      {"44 3", std::nullopt},
      {"+443", std::nullopt},
  };
  // The digits are traced because the rows differ in little else, and a bare mismatch of two
  // optionals would not tell "0" from "000".
  for (const auto& [digits, expected] : cases) {
    SCOPED_TRACE(std::string(digits));
    EXPECT_EQ(portNumber(digits), expected);
  }
}

}  // namespace
}  // namespace norvale
