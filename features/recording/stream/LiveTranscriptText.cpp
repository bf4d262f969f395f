#include "features/recording/stream/LiveTranscriptText.h"

namespace norvale {

namespace {

// The byte length of the scalar starting with `lead`.
std::size_t scalarLength(unsigned char lead) {
  if (lead < 0x80) return 1;
  if ((lead & 0xE0) == 0xC0) return 2;
  if ((lead & 0xF0) == 0xE0) return 3;
  return 4;
}

// Bytes of the longest prefix of at most `characters` scalars and `bytes`
// bytes, and whether the text goes on after it.
std::size_t cut(std::string_view text, std::size_t characters, std::size_t bytes) {
  std::size_t at = 0;
  for (std::size_t counted = 0; counted < characters && at < text.size(); ++counted) {
    const std::size_t length = scalarLength(static_cast<unsigned char>(text[at]));
    if (at + length > bytes || at + length > text.size()) break;
    at += length;
  }
  return at;
}

}  // namespace

std::string LiveTranscriptText::prefix(std::string_view text, std::size_t characters) {
  return std::string(text.substr(0, cut(text, characters, text.size())));
}

std::string LiveTranscriptText::displayText(std::string_view text) {
  const std::size_t kept = cut(text, 4000, 6000);
  if (kept == text.size()) return std::string(text);
  return std::string(text.substr(0, kept)) + "…（表示を省略）";
}

}  // namespace norvale
