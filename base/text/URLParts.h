#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace norvale {

// The components of an absolute URL with an authority ("scheme://..."), read
// as RFC 3986 reads them, each a view into the text as written: nothing is
// lower-cased, decoded or repaired.
//
// splitURL() holds the grammar every origin check shares and refuses a text
// that breaks it: a scheme of a letter then letters, digits, "+", "-" or ".";
// "//" after it; user information, a registered name, a path, a query and a
// fragment made of the characters RFC 3986 allows there or well-formed
// percent-encodings; an IP literal closed by "]" and followed only by a port;
// a port of digits only. What each caller accepts on top (schemes, ports,
// paths, case, what is inside the brackets) stays with the caller.
struct URLParts {
  std::string_view scheme;
  std::optional<std::string_view> userInfo;  // before the last "@" of the authority
  std::string_view host;                     // with its brackets for an IP literal; may be empty
  bool ipLiteral = false;
  std::optional<std::string_view> port;  // digits after ":", possibly none
  std::string_view path;
  std::optional<std::string_view> query;     // after "?", possibly empty
  std::optional<std::string_view> fragment;  // after "#", possibly empty
};

std::optional<URLParts> splitURL(std::string_view text);

// Port digits (leading zeros allowed) as a number from 1 to 65535; nothing
// for no digits or a value outside that range.
std::optional<std::uint16_t> portNumber(std::string_view digits);

}  // namespace norvale
