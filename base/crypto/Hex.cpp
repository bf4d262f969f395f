/*
 * Looks up two digits per byte, high nibble first, so 0x0a becomes "0a" and 0xf0 becomes "f0".
 */
#include "base/crypto/Hex.h"

namespace norvale::crypto {

std::string lowercaseHex(std::span<const std::uint8_t> bytes) {
  static constexpr char digits[] = "0123456789abcdef";
  std::string text;
  text.reserve(bytes.size() * 2);
  for (std::uint8_t byte : bytes) {
    text.push_back(digits[byte >> 4]);
    text.push_back(digits[byte & 0x0f]);
  }
  return text;
}

}  // namespace norvale::crypto
