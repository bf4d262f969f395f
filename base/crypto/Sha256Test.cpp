/*
 * Runs known digests through the text overload, the span overload and the raw digest formatted
 * separately, so that the three routes must agree. A last test pins down the hex format itself.
 */
#include <gtest/gtest.h>

#include <string>

#include "base/crypto/Hex.h"
#include "base/crypto/Sha256.h"

namespace norvale::crypto {
namespace {

struct DigestCase {
  const char* name;
  std::string input;
  const char* hex;
};

TEST(Sha256, MatchesKnownVectors) {
  // The "two blocks" input has 56 bytes: with the padding byte and the 8-byte length that SHA-256
  // appends it needs 65, one more than a block holds.
  const DigestCase cases[] = {
      {"empty", "", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {"abc", "abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      {"two blocks", "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
       "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
      {"million a", std::string(1'000'000, 'a'),
       "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::span<const std::uint8_t> bytes(reinterpret_cast<const std::uint8_t*>(c.input.data()),
                                              c.input.size());
    EXPECT_EQ(sha256Hex(std::string_view(c.input)), c.hex);
    EXPECT_EQ(sha256Hex(bytes), c.hex);
    EXPECT_EQ(lowercaseHex(sha256(bytes)), c.hex);
  }
}

TEST(Sha256, HexIsZeroPaddedLowerCase) {
  // 0x00 and 0x0a show that leading zeros are kept, and 0xf0 that the high digit comes first.
  EXPECT_EQ(lowercaseHex(std::array<std::uint8_t, 4>{0x00, 0x0a, 0xf0, 0xff}), "000af0ff");
}

}  // namespace
}  // namespace norvale::crypto
