#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace norvale::unicode {

// Strict UTF-8 to Unicode scalars: overlong forms, surrogates, values past
// U+10FFFF and truncated sequences give nothing.
std::optional<std::u32string> decodeUTF8(std::string_view text);
std::string encodeUTF8(std::u32string_view scalars);
// The canonical composition (NFC) of valid UTF-8; nothing for invalid input.
std::optional<std::string> nfc(std::string_view text);

}  // namespace norvale::unicode
