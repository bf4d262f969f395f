#pragma once

#include <cstddef>
#include <string>

namespace norvale {

// Text rules every draft editor's fields share. Plain functions; any thread.

// Canonical equivalence of two UTF-8 texts (equal after composition); byte
// equality for text that is not well-formed.
bool sameUnicodeText(const std::string& a, const std::string& b);

// Every "\r\n" made "\n" in one pass; a lone "\r" kept.
std::string withUnifiedLineBreaks(const std::string& text);

// At least the length of `text` as a JSON string: every byte written as is,
// the quote and the backslash escaped in two, a control character in at most
// six. Lets a size limit be settled without writing the JSON.
std::size_t escapedJSONSizeBound(const std::string& text);

}  // namespace norvale
