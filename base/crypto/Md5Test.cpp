/*
 * Checks that the digest depends on the bytes fed and not on how they are split, and that an
 * object refuses further use once its digest was taken.
 */
#include <gtest/gtest.h>

#include <string>

#include "base/crypto/CryptoError.h"
#include "base/crypto/Md5.h"

namespace norvale::crypto {
namespace {

std::span<const std::uint8_t> md5InputOf(std::string_view text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

// The RFC 1321 vectors, each fed whole and in uneven pieces: the pieces'
// boundaries must not change the digest (files are read in chunks).
TEST(Md5, MatchesKnownVectorsWhateverThePieces) {
  const struct {
    std::string input;
    const char* hex;
  } cases[] = {
      {"", "d41d8cd98f00b204e9800998ecf8427e"},
      {"abc", "900150983cd24fb0d6963f7d28e17f72"},
      {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
      {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
       "57edf4a22be3c955ac49da2e2107b67a"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.input);
    Md5 whole;
    whole.update(md5InputOf(c.input));
    EXPECT_EQ(whole.hexDigest(), c.hex);
    Md5 pieces;
    // The step grows 1, 3, 7, 15, 31, so the 80-character input is cut at 1, 4, 11, 26 and 57, and
    // substr shortens the last piece to the 23 characters left. Empty input skips the loop, which
    // covers hexDigest() without any update().
    for (std::size_t at = 0, step = 1; at < c.input.size(); at += step, step = step * 2 + 1)
      pieces.update(md5InputOf(std::string_view(c.input).substr(at, step)));
    EXPECT_EQ(pieces.hexDigest(), c.hex);
  }
}

TEST(Md5, TakesNoInputOnceTheDigestWasTaken) {
  Md5 digest;
  digest.update(md5InputOf("abc"));
  digest.hexDigest();
  EXPECT_THROW(digest.update(md5InputOf("d")), CryptoError);
  // A second request must throw as well, since the OpenSSL context cannot be finalised twice.
  EXPECT_THROW(digest.hexDigest(), CryptoError);
}

}  // namespace
}  // namespace norvale::crypto
