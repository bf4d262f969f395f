#pragma once

#include <array>
#include <cstdint>
#include <span>

namespace norvale::crypto {

// A 256-bit symmetric key. Owns its 32 bytes inline and wipes them when
// destroyed; every copy wipes its own bytes. Any thread. fromBytes trusts only
// the length of what it is given (exactly 32 bytes, else invalidKey).
class SymmetricKey {
 public:
  static constexpr std::size_t size = 32;

  // A fresh key from the secure random source; throws randomSourceFailed.
  static SymmetricKey generate();
  static SymmetricKey fromBytes(std::span<const std::uint8_t> bytes);

  SymmetricKey(const SymmetricKey&) = default;
  SymmetricKey& operator=(const SymmetricKey&) = default;
  ~SymmetricKey();

  std::span<const std::uint8_t> bytes() const { return bytes_; }

 private:
  SymmetricKey() = default;

  std::array<std::uint8_t, size> bytes_{};
};

}  // namespace norvale::crypto
