#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace norvale::crypto {

// A 128-bit UUID value. Immutable and freely copyable; any thread.
// parse() trusts nothing: it accepts only the 36-character hyphenated form
// (groups of 8-4-4-4-12 hexadecimal digits, letters in either case) and refuses
// everything else, braces, URN prefixes and the bare 32-digit form included.
// Validators that demand the canonical lower-case text compare the input with
// lowercaseString() of the parsed value.
class UUID {
 public:
  // Version 4 (random), RFC 4122 variant, from the secure random source.
  // Throws CryptoError(randomSourceFailed) when the source fails.
  static UUID random();
  // `count` such UUIDs from one draw of the secure random source, for callers
  // that make many (one call per id costs more than the id). Same failure.
  static std::vector<UUID> randomBatch(std::size_t count);

  static std::optional<UUID> parse(std::string_view text);
  // `text` is a UUID in its canonical lower-case form.
  static bool isCanonical(std::string_view text);

  std::string lowercaseString() const;
  std::string uppercaseString() const;

  const std::array<std::uint8_t, 16>& bytes() const { return bytes_; }

  // Two word comparisons, inline: the byte-wise comparison is a library call,
  // and ids are compared for every audio buffer.
  bool operator==(const UUID& other) const {
    std::uint64_t mine[2];
    std::uint64_t theirs[2];
    std::memcpy(mine, bytes_.data(), sizeof mine);
    std::memcpy(theirs, other.bytes_.data(), sizeof theirs);
    return ((mine[0] ^ theirs[0]) | (mine[1] ^ theirs[1])) == 0;
  }

 private:
  explicit UUID(const std::array<std::uint8_t, 16>& bytes) : bytes_(bytes) {}

  std::array<std::uint8_t, 16> bytes_;
};

}  // namespace norvale::crypto
