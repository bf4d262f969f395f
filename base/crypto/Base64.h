#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace norvale::crypto {

// Standard Base64 (RFC 4648 alphabet with "+" and "/"), padded with "=" to a
// multiple of four characters, without line breaks. Stateless; callable
// from any thread.
std::string base64(std::string_view bytes);
// The same text appended to `out`.
void appendBase64(std::string_view bytes, std::string& out);
// The length of the text for `byteCount` bytes.
constexpr std::size_t base64Length(std::size_t byteCount) {
  return (byteCount + 2) / 3 * 4;
}
// The same text written from `to` on (base64Length characters, no
// terminator); returns the end of what was written.
char* encodeBase64To(std::string_view bytes, char* to);

// The bytes of a text in exactly that form, or nothing: a length that is not a
// multiple of four, a character outside the alphabet, line breaks, "=" other
// than one or two at the very end, or padding bits that are not zero (a second
// spelling of the same bytes) are all refused. Untrusted input is fine.
std::optional<std::vector<std::uint8_t>> base64DecodeStrict(std::string_view text);

}  // namespace norvale::crypto
