/*
 * Checks that a key keeps the bytes it was given, refuses other lengths, differs from one
 * generation to the next and leaves only zeros behind in memory.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <new>
#include <vector>

#include "base/crypto/CryptoError.h"
#include "base/crypto/SymmetricKey.h"

namespace norvale::crypto {
namespace {

TEST(SymmetricKey, FromBytesKeepsExactly32Bytes) {
  std::vector<std::uint8_t> material(32);
  // The values 1 to 32 are all different and none is zero, so a swapped, missing or unwritten byte
  // would show.
  for (std::size_t i = 0; i < material.size(); ++i) material[i] = static_cast<std::uint8_t>(i + 1);
  const auto key = SymmetricKey::fromBytes(material);
  EXPECT_TRUE(std::ranges::equal(key.bytes(), material));
}

TEST(SymmetricKey, FromBytesRefusesOtherLengths) {
  // 31 and 33 are the nearest misses on either side of the accepted 32.
  for (std::size_t length : {0u, 16u, 31u, 33u, 64u}) {
    try {
      SymmetricKey::fromBytes(std::vector<std::uint8_t>(length, 1));
      ADD_FAILURE() << "accepted " << length << " bytes";
    } catch (const CryptoError& error) {
      EXPECT_EQ(error.kind(), CryptoError::Kind::invalidKey) << length;
    }
  }
}

TEST(SymmetricKey, GeneratedKeysDiffer) {
  const auto a = SymmetricKey::generate();
  const auto b = SymmetricKey::generate();
  EXPECT_EQ(a.bytes().size(), 32u);
  EXPECT_FALSE(std::ranges::equal(a.bytes(), b.bytes()));
}

TEST(SymmetricKey, DestructionWipesTheKeyBytes) {
  // Build the key in storage the test owns, so its bytes can be inspected after the destructor.
  alignas(SymmetricKey) unsigned char storage[sizeof(SymmetricKey)];
  // A non-zero pattern, so that bytes left behind can be told from wiped ones.
  const std::vector<std::uint8_t> material(32, 0xa5);
  auto* key = new (storage) SymmetricKey(SymmetricKey::fromBytes(material));
  // The checks on storage mean something only if the key's array starts where storage does, so the
  // test stops here if it does not.
  ASSERT_EQ(static_cast<const void*>(key->bytes().data()), static_cast<const void*>(storage));
  ASSERT_TRUE(std::ranges::equal(std::span(storage, 32), material));
  // An object made with placement new is not destroyed on its own, so the destructor is called by
  // hand; key must not be used after it.
  key->~SymmetricKey();
  EXPECT_TRUE(std::ranges::all_of(std::span(storage, 32), [](unsigned char b) { return b == 0; }));
}

}  // namespace
}  // namespace norvale::crypto
