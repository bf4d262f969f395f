/*
 * Tests the AES-GCM functions from three sides: round trips under random keys, published vectors
 * with a fixed nonce, and refusals of altered or malformed input. The refusal tests compare the
 * kind of CryptoError, so that a failed authentication stays distinct from a wrong size or a call
 * out of order. The piecewise class is held against the one-shot seal under the same key and
 * nonce, which makes their outputs comparable byte for byte.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "base/crypto/AESGCM.h"
#include "base/crypto/CryptoError.h"
#include "base/crypto/Hex.h"
#include "base/crypto/SymmetricKey.h"

namespace norvale::crypto {
namespace {

// Reads two digits per byte, so "cafe" gives 0xca and 0xfe. The bound i + 1 keeps empty text from
// wrapping and drops an odd last digit.
std::vector<std::uint8_t> fromHex(std::string_view hex) {
  std::vector<std::uint8_t> bytes;
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
    bytes.push_back(
        static_cast<std::uint8_t>(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16)));
  }
  return bytes;
}

std::vector<std::uint8_t> bytesOf(std::string_view text) {
  return {text.begin(), text.end()};
}

// Returns the kind of error that opening throws. If opening succeeds, it records a test failure
// and returns internal, a kind none of the callers expect.
CryptoError::Kind openFailure(const SymmetricKey& key, std::span<const std::uint8_t> combined,
                              std::span<const std::uint8_t> associatedData) {
  try {
    aesGcmOpen(key, combined, associatedData);
  } catch (const CryptoError& error) {
    return error.kind();
  }
  ADD_FAILURE() << "opened without an error";
  return CryptoError::Kind::internal;
}

TEST(AESGCM, SealsAndOpensRoundTrip) {
  const auto key = SymmetricKey::generate();
  const struct {
    const char* name;
    std::vector<std::uint8_t> plaintext;
    std::vector<std::uint8_t> associatedData;
  } cases[] = {
      {"empty both", {}, {}},
      {"empty plaintext", {}, bytesOf("origin|account|item")},
      {"empty associated data", bytesOf("draft text"), {}},
      {"one byte", {0x00}, {0x01}},
      {"several blocks, partial last", std::vector<std::uint8_t>(1000, 0x5a), bytesOf("aad")},
  };
  // A buffer reused from a longer seal holds exactly the new one afterwards.
  std::vector<std::uint8_t> reused(2000, 0xee);
  // The reused buffer starts at 2000 bytes, longer than any sealed form here, the largest being 12
  // + 1000 + 16 = 1028. Each seal into it must therefore shrink it, or stale bytes at the end
  // would be taken for the tag.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto combined = aesGcmSeal(key, c.plaintext, c.associatedData);
    EXPECT_EQ(combined.size(), aesGcmNonceSize + c.plaintext.size() + aesGcmTagSize);
    EXPECT_EQ(aesGcmOpen(key, combined, c.associatedData), c.plaintext);
    aesGcmSealInto(key, c.plaintext, c.associatedData, reused);
    EXPECT_EQ(reused.size(), combined.size());
    EXPECT_EQ(aesGcmOpen(key, reused, c.associatedData), c.plaintext);
  }
}

TEST(AESGCM, EachSealUsesAFreshNonce) {
  const auto key = SymmetricKey::generate();
  const auto plaintext = bytesOf("same text");
  const auto first = aesGcmSeal(key, plaintext, {});
  const auto second = aesGcmSeal(key, plaintext, {});
  // The nonces are compared on their own because they are the cause; with the same key and text,
  // differing nonces are what make the sealed forms differ.
  EXPECT_NE(std::vector(first.begin(), first.begin() + aesGcmNonceSize),
            std::vector(second.begin(), second.begin() + aesGcmNonceSize));
  EXPECT_NE(first, second);
}

TEST(AESGCM, RefusesAnyChangedByte) {
  const auto key = SymmetricKey::generate();
  const auto plaintext = bytesOf("meeting notes that must not be altered");
  const auto associatedData = bytesOf("origin|account|workspace|item");
  const auto combined = aesGcmSeal(key, plaintext, associatedData);
  // The 38 bytes of plaintext make a sealed form of 66, so the ciphertext covers 12 to 49 and the
  // tag 50 to 65. The flips below touch both ends of each region.
  const std::size_t ciphertextEnd = combined.size() - aesGcmTagSize;

  const struct {
    const char* region;
    bool inAssociatedData;
    std::size_t index;
  } flips[] = {
      {"nonce first byte", false, 0},
      {"nonce last byte", false, aesGcmNonceSize - 1},
      {"ciphertext first byte", false, aesGcmNonceSize},
      {"ciphertext last byte", false, ciphertextEnd - 1},
      {"tag first byte", false, ciphertextEnd},
      {"tag last byte", false, combined.size() - 1},
      {"associated data first byte", true, 0},
      {"associated data last byte", true, associatedData.size() - 1},
  };
  for (const auto& flip : flips) {
    SCOPED_TRACE(flip.region);
    // Fresh copies for each case, so that exactly one bit differs from the genuine input each
    // time.
    auto changedCombined = combined;
    auto changedAssociatedData = associatedData;
    (flip.inAssociatedData ? changedAssociatedData : changedCombined)[flip.index] ^= 0x01;
    EXPECT_EQ(openFailure(key, changedCombined, changedAssociatedData),
              CryptoError::Kind::authenticationFailed);
  }

  SCOPED_TRACE("other refusals");
  // A wrong key reports the same kind as altered data, since the tag check cannot tell the two
  // apart.
  EXPECT_EQ(openFailure(SymmetricKey::generate(), combined, associatedData),
            CryptoError::Kind::authenticationFailed);
  EXPECT_EQ(openFailure(key, combined, {}), CryptoError::Kind::authenticationFailed);
  // An appended zero byte must count as well: the tag covers the length of the associated data,
  // not just its contents.
  auto longerAssociatedData = associatedData;
  longerAssociatedData.push_back(0);
  EXPECT_EQ(openFailure(key, combined, longerAssociatedData),
            CryptoError::Kind::authenticationFailed);
  // One byte less is still longer than 28, so the size check passes. The tag is then read one byte
  // too early, from the last ciphertext byte and the first 15 tag bytes, and authentication fails.
  const std::vector<std::uint8_t> truncated(combined.begin(), combined.end() - 1);
  EXPECT_EQ(openFailure(key, truncated, associatedData), CryptoError::Kind::authenticationFailed);
  // The untouched form still opens, which shows that the refusals came from the changes and not
  // from a bad seal.
  EXPECT_EQ(aesGcmOpen(key, combined, associatedData), plaintext);
}

TEST(AESGCM, RefusesFormsShorterThanNonceAndTag) {
  const auto key = SymmetricKey::generate();
  // 12 is a nonce with no tag, and 27 is the longest form that is still too short, one below 12 +
  // 16.
  for (std::size_t length : {0u, 1u, 12u, 27u}) {
    EXPECT_EQ(openFailure(key, std::vector<std::uint8_t>(length), {}),
              CryptoError::Kind::invalidInput)
        << length;
  }
  // Exactly nonce plus tag is a well-formed empty message; forged, it fails authentication.
  EXPECT_EQ(openFailure(key, std::vector<std::uint8_t>(28), {}),
            CryptoError::Kind::authenticationFailed);
}

// Test cases 13, 14 and 16 of the GCM submission (McGrew and Viega), AES-256.
TEST(AESGCM, MatchesKnownAnswerVectors) {
  const struct {
    const char* name;
    const char* key;
    const char* nonce;
    const char* plaintext;
    const char* associatedData;
    const char* ciphertext;
    const char* tag;
  } vectors[] = {
      {"13", "0000000000000000000000000000000000000000000000000000000000000000",
       "000000000000000000000000", "", "", "", "530f8afbc74536b9a963b4f1c4cb738b"},
      {"14", "0000000000000000000000000000000000000000000000000000000000000000",
       "000000000000000000000000", "00000000000000000000000000000000", "",
       "cea7403d4d606b6e074ec5d3baf39d18", "d0d1c8a799996bf0265b98b5d48ab919"},
      {"16", "feffe9928665731c6d6a8f9467308308feffe9928665731c6d6a8f9467308308",
       "cafebabefacedbaddecaf888",
       "d9313225f88406e5a55909c5aff5269a86a7a9531534f7da2e4c303d8a318a72"
       "1c3c0c95956809532fcf0e2449a6b525b16aedf5aa0de657ba637b39",
       "feedfacedeadbeeffeedfacedeadbeefabaddad2",
       "522dc1f099567d07f47f37a32a84427d643a8cdcbfe5c0c97598a2bd2555d1aa"
       "8cb08e48590dbb3da7b08b1056828838c5f61e6393ba7a0abcc9f662",
       "76fc6ece0f4e1768cddf8853bb2d551b"},
  };
  for (const auto& v : vectors) {
    SCOPED_TRACE(v.name);
    const auto key = SymmetricKey::fromBytes(fromHex(v.key));
    const auto combined = aesGcmSealWithNonceForTesting(key, fromHex(v.nonce), fromHex(v.plaintext),
                                                        fromHex(v.associatedData));
    // Comparing the whole form as one string checks the order of nonce, ciphertext and tag along
    // with their values. The vectors are written in lowercase to match lowercaseHex.
    EXPECT_EQ(lowercaseHex(combined), std::string(v.nonce) + v.ciphertext + v.tag);
    EXPECT_EQ(aesGcmOpen(key, combined, fromHex(v.associatedData)), fromHex(v.plaintext));
  }
}

TEST(AESGCM, FixedNonceSealRefusesOtherNonceLengths) {
  const auto key = SymmetricKey::generate();
  // 11 and 13 sit on either side of the one accepted length. GCM itself allows other nonce
  // lengths, so the refusal has to come from the wrapper's own check.
  for (std::size_t length : {0u, 8u, 11u, 13u, 16u}) {
    try {
      aesGcmSealWithNonceForTesting(key, std::vector<std::uint8_t>(length), {}, {});
      ADD_FAILURE() << "accepted a nonce of " << length << " bytes";
    } catch (const CryptoError& error) {
      EXPECT_EQ(error.kind(), CryptoError::Kind::invalidInput);
    }
  }
}

// Pieces of any size, split anywhere (within blocks too), give the one-shot
// seal's ciphertext and tag; the sealed form opens as usual.
TEST(AESGCM, PieceBySealingEqualsOneSeal) {
  const auto key = SymmetricKey::generate();
  const std::vector<std::uint8_t> nonce = fromHex("cafebabefacedbaddecaf888");
  // The pattern i * 7 runs through all 256 byte values before repeating, so a piece taken from the
  // wrong place would most likely show up in the ciphertext.
  std::vector<std::uint8_t> plaintext(100000);
  for (std::size_t i = 0; i < plaintext.size(); ++i)
    plaintext[i] = static_cast<std::uint8_t>(i * 7);
  const std::vector<std::uint8_t> associatedData(1000, 0x3c);
  const auto whole = aesGcmSealWithNonceForTesting(key, nonce, plaintext, associatedData);
  // Sizes 15 and 17 make pieces start and end inside the 16-byte blocks, 16 keeps to their
  // borders, and 100000 is the whole text in one call. With 49152 the last piece is a short one of
  // 1696 bytes.
  for (const std::size_t piece : {1u, 15u, 16u, 17u, 49152u, 100000u}) {
    SCOPED_TRACE(piece);
    AesGcmSealing sealing(key, nonce);
    const std::span<const std::uint8_t> data(associatedData);
    // 1000 bytes in steps of 333 make three full pieces and a last one of a single byte.
    for (std::size_t at = 0; at < data.size(); at += 333)
      sealing.addAssociatedData(data.subspan(at, std::min<std::size_t>(333, data.size() - at)));
    std::vector<std::uint8_t> combined(nonce);
    // Leaves room for nonce and ciphertext only. The tag is appended after finish, when no more
    // writes go through pointers into this buffer, so its storage may move.
    combined.resize(aesGcmNonceSize + plaintext.size());
    for (std::size_t at = 0; at < plaintext.size(); at += piece) {
      const std::size_t size = std::min(piece, plaintext.size() - at);
      sealing.seal(std::span(plaintext).subspan(at, size), combined.data() + aesGcmNonceSize + at);
    }
    const auto tag = sealing.finish();
    combined.insert(combined.end(), tag.begin(), tag.end());
    EXPECT_EQ(combined, whole);
    EXPECT_EQ(aesGcmOpen(key, combined, associatedData), plaintext);
  }
  // Associated data alone: the tag is that of an empty seal (a GMAC).
  AesGcmSealing gmac(key, nonce);
  gmac.addAssociatedData(associatedData);
  const auto tag = gmac.finish();
  const auto empty = aesGcmSealWithNonceForTesting(key, nonce, {}, associatedData);
  // With no plaintext the sealed form is 28 bytes, and its last 16 are the tag to compare.
  EXPECT_TRUE(std::equal(tag.begin(), tag.end(), empty.end() - aesGcmTagSize));
}

TEST(AESGCM, PieceBySealingRefusesUseOutOfOrder) {
  const auto key = SymmetricKey::generate();
  const std::vector<std::uint8_t> nonce(aesGcmNonceSize, 1);
  const std::vector<std::uint8_t> bytes(20, 2);
  std::vector<std::uint8_t> out(20);
  // Runs the given use and returns the kind it throws. A use that throws nothing gives internal,
  // which fails the comparisons with invalidInput below.
  auto kindOf = [](auto&& use) {
    try {
      use();
    } catch (const CryptoError& error) {
      return error.kind();
    }
    return CryptoError::Kind::internal;
  };
  EXPECT_EQ(kindOf([&] { AesGcmSealing(key, std::vector<std::uint8_t>(16)); }),
            CryptoError::Kind::invalidInput);
  // One object goes through its stages in order, so the checks below depend on their sequence: the
  // first seal bars associated data, and finish bars both further plaintext and a second tag.
  AesGcmSealing late(key, nonce);
  late.seal(bytes, out.data());
  EXPECT_EQ(kindOf([&] { late.addAssociatedData(bytes); }), CryptoError::Kind::invalidInput);
  late.finish();
  EXPECT_EQ(kindOf([&] { late.seal(bytes, out.data()); }), CryptoError::Kind::invalidInput);
  EXPECT_EQ(kindOf([&] { late.finish(); }), CryptoError::Kind::invalidInput);
}

}  // namespace
}  // namespace norvale::crypto
