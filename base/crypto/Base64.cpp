#include "base/crypto/Base64.h"

#include <array>
#include <cstdint>
#include <cstring>

namespace norvale::crypto {

namespace {

constexpr char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// The two characters of every 12-bit value, so three bytes take two
// look-ups instead of four: sealed spool chunks put a few hundred kilobytes
// through here on the recording's main thread.
constexpr std::array<std::array<char, 2>, 4096> pairs = [] {
  std::array<std::array<char, 2>, 4096> table{};
  for (std::size_t v = 0; v < table.size(); ++v) table[v] = {alphabet[v >> 6], alphabet[v & 63]};
  return table;
}();

}  // namespace

char* encodeBase64To(std::string_view bytes, char* to) {
  // Raw pointers: documents of many megabytes go through here.
  const auto* in = reinterpret_cast<const std::uint8_t*>(bytes.data());
  std::size_t left = bytes.size();
  for (; left >= 3; left -= 3, in += 3, to += 4) {
    const std::uint32_t v = (std::uint32_t(in[0]) << 16) | (std::uint32_t(in[1]) << 8) | in[2];
    std::memcpy(to, pairs[v >> 12].data(), 2);
    std::memcpy(to + 2, pairs[v & 4095].data(), 2);
  }
  if (left > 0) {
    const std::uint32_t v =
        (std::uint32_t(in[0]) << 16) | (left == 2 ? std::uint32_t(in[1]) << 8 : 0);
    to[0] = alphabet[v >> 18];
    to[1] = alphabet[(v >> 12) & 63];
    to[2] = left == 2 ? alphabet[(v >> 6) & 63] : '=';
    to[3] = '=';
    to += 4;
  }
  return to;
}

void appendBase64(std::string_view bytes, std::string& out) {
  const std::size_t start = out.size();
  out.resize(start + base64Length(bytes.size()));
  encodeBase64To(bytes, out.data() + start);
}

std::string base64(std::string_view bytes) {
  std::string out;
  appendBase64(bytes, out);
  return out;
}

namespace {

// 0...63 for an alphabet character, -1 for anything else.
constexpr int sextet(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

// The same for every byte value, looked up: sealed spool chunks of a few
// hundred kilobytes are decoded here.
constexpr std::array<std::int8_t, 256> sextets = [] {
  std::array<std::int8_t, 256> table{};
  for (int c = 0; c < 256; ++c) table[c] = static_cast<std::int8_t>(sextet(static_cast<char>(c)));
  return table;
}();

}  // namespace

std::optional<std::vector<std::uint8_t>> base64DecodeStrict(std::string_view text) {
  if (text.size() % 4 != 0) return std::nullopt;
  if (text.empty()) return std::vector<std::uint8_t>();
  const std::size_t padding = text.back() != '=' ? 0 : text[text.size() - 2] == '=' ? 2 : 1;
  std::vector<std::uint8_t> out(text.size() / 4 * 3 - padding);
  const auto* in = reinterpret_cast<const std::uint8_t*>(text.data());
  std::uint8_t* to = out.data();
  // Every group but the last is four alphabet characters.
  for (std::size_t at = 0; at + 4 < text.size(); at += 4, in += 4, to += 3) {
    const int a = sextets[in[0]], b = sextets[in[1]], c = sextets[in[2]], d = sextets[in[3]];
    if ((a | b | c | d) < 0) return std::nullopt;
    const auto v = static_cast<std::uint32_t>((a << 18) | (b << 12) | (c << 6) | d);
    to[0] = static_cast<std::uint8_t>(v >> 16);
    to[1] = static_cast<std::uint8_t>(v >> 8);
    to[2] = static_cast<std::uint8_t>(v);
  }
  const std::size_t used = 4 - padding;
  std::uint32_t v = 0;
  for (std::size_t i = 0; i < 4; ++i) {
    int bits = 0;
    if (i < used) {
      bits = sextets[in[i]];
      if (bits < 0) return std::nullopt;
    }
    v = (v << 6) | static_cast<std::uint32_t>(bits);
  }
  // The bits of a partial group that no output byte takes must be zero.
  if (used == 3 && (v & 0xFF) != 0) return std::nullopt;
  if (used == 2 && (v & 0xFFFF) != 0) return std::nullopt;
  to[0] = static_cast<std::uint8_t>(v >> 16);
  if (used >= 3) to[1] = static_cast<std::uint8_t>(v >> 8);
  if (used == 4) to[2] = static_cast<std::uint8_t>(v);
  return out;
}

}  // namespace norvale::crypto
