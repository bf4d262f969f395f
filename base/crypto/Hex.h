#pragma once

#include <cstdint>
#include <span>
#include <string>

namespace norvale::crypto {

// Each byte as two lower-case hexadecimal digits, zero-padded.
std::string lowercaseHex(std::span<const std::uint8_t> bytes);

}  // namespace norvale::crypto
