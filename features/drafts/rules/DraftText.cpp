/*
 * Compares texts by canonical composition, unifies line breaks and bounds a JSON string's size,
 * each from its arguments alone.
 */
#include "features/drafts/rules/DraftText.h"

#include <optional>

#include "base/text/UnicodeText.h"

namespace norvale {

bool sameUnicodeText(const std::string& a, const std::string& b) {
  // Also the one way ill-formed text can compare equal, since failed decoding below answers false.
  if (a == b) return true;
  std::optional<std::u32string> left = unicodeScalars(a);
  std::optional<std::u32string> right = unicodeScalars(b);
  if (!left || !right) return false;
  std::optional<std::u32string> composedLeft = canonicalComposition(*left);
  std::optional<std::u32string> composedRight = canonicalComposition(*right);
  return composedLeft && composedRight && *composedLeft == *composedRight;
}

std::string withUnifiedLineBreaks(const std::string& text) {
  if (text.find('\r') == std::string::npos) return text;
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    // Drops only the "\r"; the next pass copies the "\n", so "\r\r\n" becomes "\r\n".
    if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') continue;
    out.push_back(text[i]);
  }
  return out;
}

std::size_t escapedJSONSizeBound(const std::string& text) {
  std::size_t size = 2;
  // Unsigned, so bytes of 0x80 and above count one instead of comparing as negative.
  for (unsigned char c : text) size += c < 0x20 ? 6 : (c == '"' || c == '\\') ? 2 : 1;
  return size;
}

}  // namespace norvale
