#pragma once

#include <cstddef>
#include <string_view>

namespace norvale::crypto {

inline constexpr std::size_t kEd25519PublicKeyBytes = 32;
inline constexpr std::size_t kEd25519SignatureBytes = 64;

// Whether `signature` (64 raw bytes) is the Ed25519 signature (RFC 8032, the
// pure form) of `message` under `publicKey` (32 raw bytes). A key or
// signature of another size, a key that is not a curve point and any
// mismatch answer false; nothing is thrown for untrusted input. Throws
// CryptoError(internal) only when the library cannot run the check at all.
// Stateless; any thread.
bool verifyEd25519(std::string_view publicKey, std::string_view message,
                   std::string_view signature);

}  // namespace norvale::crypto
