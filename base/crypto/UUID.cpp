/*
 * Makes version 4 UUIDs from random bytes and converts between the 16 bytes and the 36-character
 * text. random() and randomBatch() both pass their bytes through version4(), while parse() keeps
 * the bits as written, so UUIDs of other versions survive a round trip. format() places hyphens by
 * byte index and isHyphenPosition() by character index; the two describe one layout and must
 * change together.
 */
#include "base/crypto/UUID.h"

#include <algorithm>

#include "base/crypto/SecureRandom.h"

namespace norvale::crypto {

namespace {

constexpr std::size_t textLength = 36;

// Each hyphen shifts the next by one: 8 digits, then 8 + 1 + 4 = 13, 13 + 1 + 4 = 18 and 18 + 1 +
// 4 = 23.
bool isHyphenPosition(std::size_t index) {
  return index == 8 || index == 13 || index == 18 || index == 23;
}

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::string format(const std::array<std::uint8_t, 16>& bytes, const char* digits) {
  std::string text;
  text.reserve(textLength);
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    // Two digits per byte, so a hyphen before bytes 4, 6, 8 and 10 follows 8, 12, 16 and 20
    // digits.
    if (i == 4 || i == 6 || i == 8 || i == 10) text.push_back('-');
    text.push_back(digits[bytes[i] >> 4]);
    text.push_back(digits[bytes[i] & 0x0f]);
  }
  return text;
}

// Six bits are fixed and 122 stay random: 0xff in byte 6 becomes 0x4f, and 0xff in byte 8 becomes
// 0xbf.
std::array<std::uint8_t, 16> version4(std::array<std::uint8_t, 16> bytes) {
  bytes[6] = static_cast<std::uint8_t>((bytes[6] & 0x0f) | 0x40);  // version 4
  bytes[8] = static_cast<std::uint8_t>((bytes[8] & 0x3f) | 0x80);  // variant 10xx
  return bytes;
}

}  // namespace

UUID UUID::random() {
  std::array<std::uint8_t, 16> bytes{};
  fillSecureRandom(bytes);
  return UUID(version4(bytes));
}

std::vector<UUID> UUID::randomBatch(std::size_t count) {
  std::vector<std::uint8_t> random(count * 16);
  fillSecureRandom(random);
  std::vector<UUID> uuids;
  uuids.reserve(count);
  for (std::size_t i = 0; i < count; ++i) {
    std::array<std::uint8_t, 16> bytes;
    // UUID i takes bytes 16 × i to 16 × i + 15 of the draw, so no random byte serves two ids.
    std::copy_n(random.begin() + static_cast<std::ptrdiff_t>(i * 16), 16, bytes.begin());
    uuids.push_back(UUID(version4(bytes)));
  }
  return uuids;
}

bool UUID::isCanonical(std::string_view text) {
  // What parse() accepts and lowercaseString() gives back, checked in place:
  // validators call this for every id of large states.
  if (text.size() != textLength) return false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    // Upper-case letters fail here, although parse() takes them.
    if (isHyphenPosition(i) ? c != '-' : !((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f')))
      return false;
  }
  return true;
}

std::optional<UUID> UUID::parse(std::string_view text) {
  if (text.size() != textLength) return std::nullopt;
  std::array<std::uint8_t, 16> bytes{};
  // Counts digits and not characters, so hyphens do not shift the bytes.
  std::size_t nibble = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (isHyphenPosition(i)) {
      if (text[i] != '-') return std::nullopt;
      continue;
    }
    const int value = hexValue(text[i]);
    if (value < 0) return std::nullopt;
    // An even digit fills the high half and the next one the low half: "3f" stores 0x30, then
    // 0x3f. The OR relies on bytes starting at zero.
    bytes[nibble / 2] =
        static_cast<std::uint8_t>(bytes[nibble / 2] | (nibble % 2 == 0 ? value << 4 : value));
    ++nibble;
  }
  return UUID(bytes);
}

std::string UUID::lowercaseString() const {
  return format(bytes_, "0123456789abcdef");
}

std::string UUID::uppercaseString() const {
  return format(bytes_, "0123456789ABCDEF");
}

}  // namespace norvale::crypto
