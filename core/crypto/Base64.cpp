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

}  // namespace norvale::crypto
