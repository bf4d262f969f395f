/*
 * Checks verifyEd25519 against published vectors, against altered copies of them and against
 * signatures made with freshly generated keys. The hex constants are decoded to raw bytes before
 * the tests run, and the table derives its rejected cases from them by changing one input at a
 * time. The second test needs no fixed data: it signs with one generated key, then verifies with
 * that key and with another.
 */
#include <gtest/gtest.h>

#include <string>

#include "base/crypto/Ed25519.h"
#include "base/crypto/Ed25519SigningKeyForTesting.h"

namespace norvale::crypto {
namespace {

std::string ed25519TestBytes(std::string_view hex) {
  std::string bytes;
  // Two digits make one byte, so "72" gives the single byte 0x72. The bound i + 1 drops an odd
  // last digit, and std::stoi throws on a pair such as "zz".
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2)
    bytes.push_back(static_cast<char>(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16)));
  return bytes;
}

// RFC 8032, section 7.1, tests 1 and 2.
const std::string kKey1 =
    ed25519TestBytes("d75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511a");
const std::string kSignature1 = ed25519TestBytes(
    "e5564300c360ac729086e2cc806e828a84877f1eb8e5d974d873e065224901555fb8821590a33bacc61e39701cf9b4"
    "6bd25bf5f0595bbe24655141438e7a100b");
const std::string kKey2 =
    ed25519TestBytes("3d4017c3e843895a92b70aa74d1b7ebc9c982ccf2ec4968cc0cd55f12af4660c");
const std::string kMessage2 = ed25519TestBytes("72");
const std::string kSignature2 = ed25519TestBytes(
    "92a009a9f0d4cab8720e820b5f642540a2b27b5416503f8fb3762223ebdb69da085ac1e43e15996e458f3613d0f11d"
    "8c387b2eaeb4302aeeb00d291612bb0c00");

// Takes the bytes by value, so the shared constants stay intact. XOR with 1 changes the byte
// whatever its value; `at` must be below the size.
std::string flipped(std::string bytes, std::size_t at) {
  bytes[at] = static_cast<char>(bytes[at] ^ 0x01);
  return bytes;
}

TEST(Ed25519, AcceptsTheKnownVectorsAndNothingChanged) {
  struct Case {
    const char* name;
    std::string key;
    std::string message;
    std::string signature;
    bool valid;
  };
  // The message of vector 2 is 0x72, the letter r, so "s" (0x73) differs from it in one bit.
  // Lengths of 31, 63 and 65 bytes sit right beside the accepted 32 and 64 and are turned away by
  // the size check, before OpenSSL sees them.
  const Case cases[] = {
      {"vector 1", kKey1, "", kSignature1, true},
      {"vector 2", kKey2, kMessage2, kSignature2, true},
      {"a byte more of message", kKey1, std::string(1, '\0'), kSignature1, false},
      {"changed message", kKey2, "s", kSignature2, false},
      {"first signature byte", kKey2, kMessage2, flipped(kSignature2, 0), false},
      {"last signature byte", kKey2, kMessage2, flipped(kSignature2, 63), false},
      {"another key", kKey1, kMessage2, kSignature2, false},
      {"changed key", flipped(kKey2, 5), kMessage2, kSignature2, false},
      {"short key", kKey2.substr(0, 31), kMessage2, kSignature2, false},
      {"long signature", kKey2, kMessage2, kSignature2 + "x", false},
      {"short signature", kKey2, kMessage2, kSignature2.substr(0, 63), false},
      {"empty signature", kKey2, kMessage2, "", false},
      {"empty key", "", kMessage2, kSignature2, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(verifyEd25519(c.key, c.message, c.signature), c.valid);
  }
}

TEST(Ed25519, AGeneratedTestKeySignsWhatOnlyItsPublicKeyVerifies) {
  const Ed25519SigningKeyForTesting key;
  const Ed25519SigningKeyForTesting other;
  const std::string message = "{\"items\":[]}";
  const std::string signature = key.sign(message);
  ASSERT_EQ(signature.size(), kEd25519SignatureBytes);
  ASSERT_EQ(key.publicKey().size(), kEd25519PublicKeyBytes);
  EXPECT_TRUE(verifyEd25519(key.publicKey(), message, signature));
  // The signature is well formed and the other key is a valid one, so only the mismatch between
  // them can make this false.
  EXPECT_FALSE(verifyEd25519(other.publicKey(), message, signature));
  EXPECT_FALSE(verifyEd25519(key.publicKey(), message + " ", signature));
  EXPECT_NE(key.publicKey(), other.publicKey());
}

}  // namespace
}  // namespace norvale::crypto
