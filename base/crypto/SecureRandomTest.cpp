/*
 * Checks the lengths and variety of random draws, then forces the source to fail and expects that
 * failure from the draws themselves and from the UUID, key and AES-GCM calls.
 */
#include <gtest/gtest.h>

#include "base/crypto/AESGCM.h"
#include "base/crypto/CryptoError.h"
#include "base/crypto/SecureRandom.h"
#include "base/crypto/SymmetricKey.h"
#include "base/crypto/UUID.h"

namespace norvale::crypto {
namespace {

// A call that returns normally is recorded as a test failure; an exception of another type is not
// caught here and reaches the test framework.
template <typename F>
void expectRandomFailure(F&& call) {
  try {
    call();
    ADD_FAILURE() << "no CryptoError thrown";
  } catch (const CryptoError& error) {
    EXPECT_EQ(error.kind(), CryptoError::Kind::randomSourceFailed);
  }
}

TEST(SecureRandom, DeliversTheRequestedLength) {
  for (std::size_t count : {0u, 1u, 12u, 32u, 4096u}) {
    EXPECT_EQ(secureRandomBytes(count).size(), count);
    const std::string hex = secureRandomHex(count);
    EXPECT_EQ(hex.size(), 2 * count);
    EXPECT_EQ(hex.find_first_not_of("0123456789abcdef"), std::string::npos) << hex;
  }
}

// Two honest draws of 32 bytes match with a chance of 1 in 2^256, so equal results mean a source
// that repeats itself.
TEST(SecureRandom, SuccessiveDrawsDiffer) {
  EXPECT_NE(secureRandomBytes(32), secureRandomBytes(32));
  EXPECT_NE(secureRandomHex(32), secureRandomHex(32));
}

TEST(SecureRandom, SourceFailureThrowsEverywhereAndNeverFallsBack) {
  {
    ScopedRandomFailureForTesting failure;
    expectRandomFailure([] { secureRandomBytes(32); });
    expectRandomFailure([] { secureRandomHex(32); });
    expectRandomFailure([] {
      std::array<std::uint8_t, 8> buffer{};
      fillSecureRandom(buffer);
    });
    expectRandomFailure([] { UUID::random(); });
    expectRandomFailure([] { SymmetricKey::generate(); });
    // fromBytes draws nothing random, so this key can be made while the source is down and the
    // exception must come from sealing.
    const auto key = SymmetricKey::fromBytes(std::vector<std::uint8_t>(32, 7));
    expectRandomFailure([&] { aesGcmSeal(key, {}, {}); });
    { ScopedRandomFailureForTesting nested; }
    // The nested instance is gone by now, and the outer one must still keep the source failing.
    expectRandomFailure([] { secureRandomBytes(1); });
  }
  EXPECT_EQ(secureRandomBytes(16).size(), 16u);
}

}  // namespace
}  // namespace norvale::crypto
