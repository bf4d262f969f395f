#include "core/crypto/Base64.h"

#include <cstdint>

namespace norvale::crypto {

std::string base64(std::string_view bytes) {
  static constexpr char alphabet[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out((bytes.size() + 2) / 3 * 4, '=');
  // Raw pointers: documents of many megabytes go through here.
  const auto* in = reinterpret_cast<const std::uint8_t*>(bytes.data());
  char* to = out.data();
  std::size_t left = bytes.size();
  for (; left >= 3; left -= 3, in += 3, to += 4) {
    const std::uint32_t v = (std::uint32_t(in[0]) << 16) | (std::uint32_t(in[1]) << 8) | in[2];
    to[0] = alphabet[v >> 18];
    to[1] = alphabet[(v >> 12) & 63];
    to[2] = alphabet[(v >> 6) & 63];
    to[3] = alphabet[v & 63];
  }
  if (left > 0) {
    const std::uint32_t v =
        (std::uint32_t(in[0]) << 16) | (left == 2 ? std::uint32_t(in[1]) << 8 : 0);
    to[0] = alphabet[v >> 18];
    to[1] = alphabet[(v >> 12) & 63];
    if (left == 2) to[2] = alphabet[(v >> 6) & 63];
  }
  return out;
}

namespace {

// 0...63 for an alphabet character, -1 for anything else.
int sextet(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

}  // namespace

std::optional<std::vector<std::uint8_t>> base64DecodeStrict(std::string_view text) {
  if (text.size() % 4 != 0) return std::nullopt;
  std::size_t padding = 0;
  if (!text.empty() && text.back() == '=') padding = text[text.size() - 2] == '=' ? 2 : 1;
  std::vector<std::uint8_t> out;
  out.reserve(text.size() / 4 * 3 - padding);
  for (std::size_t at = 0; at < text.size(); at += 4) {
    const bool last = at + 4 == text.size();
    const std::size_t used = last ? 4 - padding : 4;
    std::uint32_t v = 0;
    for (std::size_t i = 0; i < 4; ++i) {
      int bits = 0;
      if (i < used) {
        bits = sextet(text[at + i]);
        if (bits < 0) return std::nullopt;
      }
      v = (v << 6) | static_cast<std::uint32_t>(bits);
    }
    // The bits of a partial group that no output byte takes must be zero.
    if (used == 3 && (v & 0xFF) != 0) return std::nullopt;
    if (used == 2 && (v & 0xFFFF) != 0) return std::nullopt;
    out.push_back(static_cast<std::uint8_t>(v >> 16));
    if (used >= 3) out.push_back(static_cast<std::uint8_t>(v >> 8));
    if (used == 4) out.push_back(static_cast<std::uint8_t>(v));
  }
  return out;
}

}  // namespace norvale::crypto
