/*
 * Derives the verifier and challenge of a login attempt. random draws 32 bytes and hands them to
 * fromBytes, which encodes them as the verifier, hashes that text and encodes the digest as the
 * challenge.
 */
#include "features/account/login/OAuthPKCE.h"

#include <array>
#include <string_view>
#include <vector>

#include "base/crypto/CryptoError.h"
#include "base/crypto/SecureRandom.h"
#include "base/crypto/Sha256.h"
#include "features/account/login/OAuthFailure.h"

namespace norvale {
namespace {

// Base64 with "-" and "_" for "+" and "/" and no padding.
std::string base64URL(std::span<const std::uint8_t> bytes) {
  static constexpr std::string_view kAlphabet =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
  std::string text;
  // The exact length without padding, rounded up: 32 bytes give (128 + 2) / 3 = 43 characters.
  text.reserve((bytes.size() * 4 + 2) / 3);
  std::size_t i = 0;
  for (; i + 3 <= bytes.size(); i += 3) {
    const std::uint32_t group = (bytes[i] << 16) | (bytes[i + 1] << 8) | bytes[i + 2];
    text.push_back(kAlphabet[(group >> 18) & 63]);
    text.push_back(kAlphabet[(group >> 12) & 63]);
    text.push_back(kAlphabet[(group >> 6) & 63]);
    text.push_back(kAlphabet[group & 63]);
  }
  // One byte left over needs two characters and two bytes need three, with the missing low bits
  // zero. 32 bytes are ten full groups and two bytes, so 40 + 3 characters.
  const std::size_t rest = bytes.size() - i;
  if (rest == 1) {
    const std::uint32_t group = bytes[i] << 16;
    text.push_back(kAlphabet[(group >> 18) & 63]);
    text.push_back(kAlphabet[(group >> 12) & 63]);
  } else if (rest == 2) {
    const std::uint32_t group = (bytes[i] << 16) | (bytes[i + 1] << 8);
    text.push_back(kAlphabet[(group >> 18) & 63]);
    text.push_back(kAlphabet[(group >> 12) & 63]);
    text.push_back(kAlphabet[(group >> 6) & 63]);
  }
  return text;
}

}  // namespace

OAuthPKCE OAuthPKCE::random() {
  std::vector<std::uint8_t> bytes;
  try {
    bytes = crypto::secureRandomBytes(32);
  } catch (const crypto::CryptoError&) {
    throw OAuthFailure(OAuthFailure::Kind::configuration);
  }
  return fromBytes(bytes);
}

OAuthPKCE OAuthPKCE::fromBytes(std::span<const std::uint8_t> bytes) {
  OAuthPKCE pkce;
  pkce.verifier = base64URL(bytes);
  // The hash covers the verifier's characters, not the bytes they encode, because S256 has the
  // server hash the verifier text it is sent.
  const std::array<std::uint8_t, 32> digest = crypto::sha256(std::span<const std::uint8_t>(
      reinterpret_cast<const std::uint8_t*>(pkce.verifier.data()), pkce.verifier.size()));
  pkce.challenge = base64URL(digest);
  return pkce;
}

}  // namespace norvale
