#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace norvale::crypto {

// SHA-256 digests. Stateless; callable from any thread. Throws CryptoError
// (internal) only if the crypto library itself fails.
std::array<std::uint8_t, 32> sha256(std::span<const std::uint8_t> data);

// The digest as 64 lower-case hexadecimal characters.
std::string sha256Hex(std::span<const std::uint8_t> data);
std::string sha256Hex(std::string_view data);

}  // namespace norvale::crypto
