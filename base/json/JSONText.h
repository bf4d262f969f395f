#pragma once

// Byte-level helpers shared by the readers and the canonical writer; not part
// of the library's interface.

#include <bit>
#include <cstdint>
#include <cstring>
#include <string_view>

namespace norvale::jsontext {

static_assert(std::endian::native == std::endian::little, "the word scans assume little endian");

inline constexpr std::uint64_t kOnes = 0x0101010101010101ULL;
inline constexpr std::uint64_t kHighs = 0x8080808080808080ULL;

// Marks (in the byte's top bit) the bytes of w below n. Only the lowest mark
// is exact (a borrow can mark bytes above a true match), which is all the
// callers use.
constexpr std::uint64_t bytesBelow(std::uint64_t w, std::uint8_t n) {
  return (w - kOnes * n) & ~w & kHighs;
}
constexpr std::uint64_t bytesEqual(std::uint64_t w, std::uint8_t n) {
  return bytesBelow(w ^ (kOnes * n), 1);
}

// The first quote, backslash or control character (below 0x20) at or after
// p, or end: the bytes a JSON string cannot hold as they are.
inline const char* findStringSpecial(const char* p, const char* end) {
  while (end - p >= 8) {
    std::uint64_t w;
    std::memcpy(&w, p, 8);
    std::uint64_t hits = bytesEqual(w, '"') | bytesEqual(w, '\\') | bytesBelow(w, 0x20);
    if (hits != 0) return p + (std::countr_zero(hits) >> 3);
    p += 8;
  }
  while (p < end) {
    unsigned char c = static_cast<unsigned char>(*p);
    if (c < 0x20 || c == '"' || c == '\\') break;
    ++p;
  }
  return p;
}

// Well-formed UTF-8 (RFC 3629): no overlong forms, no encoded surrogates,
// nothing above U+10FFFF, no truncated sequence.
inline bool isValidUtf8(std::string_view text) {
  const unsigned char* p = reinterpret_cast<const unsigned char*>(text.data());
  const unsigned char* end = p + text.size();
  auto continuation = [](unsigned char c) { return (c & 0xC0) == 0x80; };
  while (p != end) {
    while (end - p >= 8) {
      std::uint64_t w;
      std::memcpy(&w, p, 8);
      if ((w & kHighs) != 0) break;
      p += 8;
    }
    if (p == end) break;
    const unsigned char c = *p;
    if (c < 0x80) {
      ++p;
    } else if (c < 0xC2) {
      return false;  // a stray continuation byte, or an overlong two-byte form
    } else if (c < 0xE0) {
      if (end - p < 2 || !continuation(p[1])) return false;
      p += 2;
    } else if (c < 0xF0) {
      if (end - p < 3 || !continuation(p[1]) || !continuation(p[2])) return false;
      if (c == 0xE0 && p[1] < 0xA0) return false;   // overlong
      if (c == 0xED && p[1] >= 0xA0) return false;  // U+D800 ... U+DFFF
      p += 3;
    } else if (c < 0xF5) {
      if (end - p < 4 || !continuation(p[1]) || !continuation(p[2]) || !continuation(p[3])) {
        return false;
      }
      if (c == 0xF0 && p[1] < 0x90) return false;   // overlong
      if (c == 0xF4 && p[1] >= 0x90) return false;  // above U+10FFFF
      p += 4;
    } else {
      return false;
    }
  }
  return true;
}

constexpr bool isDigit(unsigned char c) {
  return c >= '0' && c <= '9';
}

}  // namespace norvale::jsontext
