/*
 * Checks the written form of a two-segment token by decoding each segment and encoding it again.
 * It says nothing about whether the service granted the token.
 */
#include "core/transcripts/TranscriptPlaybackTarget.h"

#include <cstdint>
#include <optional>
#include <string>

namespace norvale {

namespace {

// A character's position is its six-bit value: "A" is 0, "_" is 63.
constexpr std::string_view kAlphabet =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";

int sextet(char c) {
  const std::size_t at = kAlphabet.find(c);
  return at == std::string_view::npos ? -1 : static_cast<int>(at);
}

std::optional<std::string> decode(std::string_view text) {
  // A lone last character holds six bits, too few for a byte.
  if (text.size() % 4 == 1) return std::nullopt;
  std::string out;
  std::uint32_t bits = 0;
  int held = 0;
  for (char c : text) {
    const int value = sextet(c);
    if (value < 0) return std::nullopt;
    bits = (bits << 6) | static_cast<std::uint32_t>(value);
    held += 6;
    if (held >= 8) {
      held -= 8;
      out += static_cast<char>((bits >> held) & 0xFF);
    }
  }
  // Leftover bits are dropped unchecked: "AR" and "AQ" both give the byte 1, and re-encoding to
  // "AQ" exposes the first.
  return out;
}

std::string encode(std::string_view bytes) {
  std::string out;
  std::uint32_t bits = 0;
  int held = 0;
  for (char c : bytes) {
    // The cast stops bytes from 0x80 up from being sign-extended over earlier bits.
    bits = (bits << 8) | static_cast<unsigned char>(c);
    held += 8;
    while (held >= 6) {
      held -= 6;
      out += kAlphabet[(bits >> held) & 0x3F];
    }
  }
  // Fills the last sextet with zero bits: after byte 1, the remaining 01 becomes 010000, "Q".
  if (held > 0) out += kAlphabet[(bits << (6 - held)) & 0x3F];
  return out;
}

// Decodes and re-encodes to the very same text: no stray trailing bits.
bool canonicalSegment(std::string_view segment, std::size_t* decodedSize) {
  if (segment.empty()) return false;
  const auto bytes = decode(segment);
  if (!bytes || encode(*bytes) != segment) return false;
  *decodedSize = bytes->size();
  return true;
}

}  // namespace

bool TranscriptPlaybackTarget::canonicalToken(std::string_view token) {
  // 45 is one character, the dot and 43 characters; the upper bound limits the decoding work.
  if (token.size() < 45 || token.size() > 4096) return false;
  const std::size_t dot = token.find('.');
  if (dot == std::string_view::npos || token.find('.', dot + 1) != std::string_view::npos)
    return false;
  const std::string_view first = token.substr(0, dot);
  const std::string_view second = token.substr(dot + 1);
  std::size_t size = 0;
  if (!canonicalSegment(first, &size)) return false;
  if (second.size() != 43 || !canonicalSegment(second, &size)) return false;
  // The second call overwrote size, so this tests the second segment: 43 characters carry 258
  // bits, 32 bytes and two zero bits.
  return size == 32;
}

}  // namespace norvale
